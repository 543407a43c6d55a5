// The libraries in real CIM servers, asked the same as zemcim on the same devices. They run when ZEM_CIM_SERVERS names
// a directory of servers, and only in the optimised build: a server cannot load libraries built with the sanitizers.
#include "server/Schema.h"
#include "support/Fixture.h"
#include "support/RealCim.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// The nearest ancestor from the DMTF schema.
std::string dmtfSuperclass(const server::Class& ours) {
    const server::Class* ancestor = ours.parent;
    while (!ancestor->name.starts_with("CIM_"))
        ancestor = ancestor->parent;
    return ancestor->name;
}

// The answer of a real server, and zemcim's answer less what the server may drop: the keys that a property list leaves
// out. Both have only what a client can tell apart, in one order.
std::pair<Reply, Reply> comparable(Reply served, Reply expected, const Words& request) {
    const auto filter = std::ranges::find(request, "--properties");
    for (Json& instance : expected.instances)
        if (filter != request.end())
            for (const server::Property& property : schema().get(instance.at("class").get<std::string>()).properties)
                if (property.isKey && filter[1].find(property.name) == std::string::npos)
                    instance.at("properties").erase(property.name);
    for (Reply* reply : {&served, &expected}) {
        reply->message.clear(); // each server words its failures its own way
        reply->done = reply->status == 0;
        // OpenPegasus asks several providers at once, and passes their results on as they come.
        for (auto* list : {&reply->paths, &reply->instances})
            std::ranges::sort(*list, {}, [](const Json& item) { return item.dump(); });
    }
    return {std::move(served), std::move(expected)};
}

MATCHER_P(ReturnsValue, value, "") {
    return arg.status == 0 && arg.values == std::vector<Json>{value};
}

// Takes CIM-XML export requests on a loopback port and answers each with success.
class Listener {
public:
    Listener() : mSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t length = sizeof address;
        if (bind(mSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(mSocket, 8) != 0 ||
            getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "listen");
        mPort = std::to_string(ntohs(address.sin_port));
        mThread = std::jthread([this] { serve(); });
    }
    ~Listener() {
        shutdown(mSocket, SHUT_RDWR);
        mThread.join();
        close(mSocket);
    }

    const std::string& port() const { return mPort; }

    // The body of the first request, once it has come; empty after a minute without one.
    std::string first() {
        std::unique_lock lock(mMutex);
        mArrived.wait_for(lock, std::chrono::minutes(1), [&] { return !mBodies.empty(); });
        return mBodies.empty() ? "" : mBodies.front();
    }

private:
    void serve() {
        for (int connection; (connection = accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(connection)) {
            const timeval patience{10, 0}; // so that a sender that stalls cannot keep the test from ending
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            std::string body;
            try {
                body = readHttp(connection).body;
            } catch (const std::runtime_error&) {
                continue; // not an export request: the loop closes the connection
            }
            const std::string answer =
                R"(<?xml version="1.0" encoding="utf-8"?><CIM CIMVERSION="2.0" DTDVERSION="2.0">)"
                R"(<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEEXPRSP><EXPMETHODRESPONSE NAME="ExportIndication">)"
                R"(<IRETURNVALUE></IRETURNVALUE></EXPMETHODRESPONSE></SIMPLEEXPRSP></MESSAGE></CIM>)";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/xml; charset=\"utf-8\"\r\n"
                                      "CIMExport: MethodResponse\r\nContent-Length: " +
                                      std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            const std::lock_guard lock(mMutex);
            mBodies.push_back(body);
            mArrived.notify_all();
        }
    }

    int mSocket;
    std::string mPort;
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<std::string> mBodies;
    std::jthread mThread;
};

// A text of CIM-XML, with its entities and character references read.
std::string unescaped(const std::string& text) {
    static const std::regex reference("&(lt|gt|quot|apos|amp|#[0-9]+);");
    static const std::map<std::string, char> NAMED{
        {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}};
    std::string plain;
    auto rest = text.begin();
    for (std::sregex_iterator match(text.begin(), text.end(), reference), end; match != end; ++match) {
        plain.append(rest, (*match)[0].first);
        const std::string name = (*match)[1];
        if (name[0] != '#')
            plain += NAMED.at(name);
        else if (const int code = std::stoi(name.substr(1)); code < 0x80) // as OpenPegasus writes blanks
            plain += static_cast<char>(code);
        else
            throw std::runtime_error("a character beyond ASCII: " + name);
        rest = (*match)[0].second;
    }
    return plain.append(rest, text.end());
}

// The properties of an exported indication, each as the text of its value; a list's values joined by commas.
std::map<std::string, std::string> exportedProperties(const std::string& body) {
    std::map<std::string, std::string> properties;
    const std::regex property(R"re(<PROPERTY(?:\.ARRAY)? NAME="(\w+)"[^>]*>([\s\S]*?)</PROPERTY)re");
    const std::regex value("<VALUE>([^<]*)</VALUE>");
    for (std::sregex_iterator match(body.begin(), body.end(), property), end; match != end; ++match) {
        const std::string content = (*match)[2];
        std::string text;
        for (std::sregex_iterator item(content.begin(), content.end(), value); item != end; ++item)
            text.append(text.empty() ? "" : ",").append(unescaped((*item)[1]));
        if (content.find("<VALUE") != std::string::npos)
            properties[(*match)[1]] = text;
    }
    return properties;
}

// The same for an indication in a reply of zemcim.
std::map<std::string, std::string> textsOf(const Json& properties) {
    std::map<std::string, std::string> texts;
    for (const auto& [name, value] : properties.items()) {
        std::string text;
        for (const Json& item : value.is_array() ? value : Json::array({value}))
            text.append(text.empty() ? "" : ",")
                .append(item.is_string()    ? item.get<std::string>()
                        : item.is_boolean() ? (item ? "TRUE" : "FALSE")
                                            : item.dump());
        texts[name] = text;
    }
    return texts;
}

// A CIM-XML instance of the interop namespace, by its properties: a number (the enumerations are uint16), a string, or
// an instance name's XML for a reference. Gives the new instance's name.
std::string createInstance(RealCim& server, const std::string& className,
                           const std::vector<std::pair<std::string, std::string>>& properties) {
    std::string body = R"(<?xml version="1.0" encoding="utf-8"?><CIM CIMVERSION="2.0" DTDVERSION="2.0">)"
                       R"(<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="CreateInstance">)"
                       "<LOCALNAMESPACEPATH>";
    std::istringstream parts(server.interopNamespace());
    for (std::string part; std::getline(parts, part, '/');)
        body += "<NAMESPACE NAME=\"" + part + "\"/>";
    body += "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"NewInstance\"><INSTANCE CLASSNAME=\"" + className + "\">";
    for (const auto& [name, value] : properties)
        body += value.starts_with("<INSTANCENAME") ? "<PROPERTY.REFERENCE NAME=\"" + name + "\"><VALUE.REFERENCE>" +
                                                         value + "</VALUE.REFERENCE></PROPERTY.REFERENCE>"
                                                   : "<PROPERTY NAME=\"" + name + "\" TYPE=\"" +
                                                         (std::ranges::all_of(value, ::isdigit) ? "uint16" : "string") +
                                                         "\"><VALUE>" + value + "</VALUE></PROPERTY>";
    body += "</INSTANCE></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
    const std::string reply = postCimXml(server.port(), "CreateInstance", server.interopNamespace(), body);
    const auto start = reply.find("<INSTANCENAME");
    const auto end = reply.find("</INSTANCENAME>");
    if (start == std::string::npos || end == std::string::npos)
        throw std::runtime_error("CreateInstance " + className + ": " + reply);
    return reply.substr(start, end + 15 - start);
}

// Filter, destination and subscription, as the server's own documentation says.
void subscribe(RealCim& server, const std::string& listenerPort, const std::string& query,
               const std::string& name = "zem-test") {
    const auto instance = [&](const std::string& className, std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.begin(), {{"SystemCreationClassName", "CIM_ComputerSystem"},
                                   {"SystemName", "localhost"},
                                   {"CreationClassName", className},
                                   {"Name", name}});
        return createInstance(server, className, more);
    };
    const std::string filter =
        instance("CIM_IndicationFilter", {{"Query", query}, {"QueryLanguage", "WQL"}, {"SourceNamespace", "root/zem"}});
    const std::string handler =
        instance("CIM_ListenerDestinationCIMXML",
                 {{"Destination", "http://127.0.0.1:" + listenerPort}, {"PersistenceType", "3"}});
    createInstance(server, "CIM_IndicationSubscription",
                   {{"Filter", filter}, {"Handler", handler}, {"SubscriptionState", "2"}});
}

// One library of each model, registered alike in zemcim and in a real server.
class RealServers : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        skipWithoutServers();
        if (IsSkipped())
            return;
        served.emplace(GetParam(), environment);
        registerLibraries(zemcim);
        registerLibraries(*served);
    }

    void TearDown() override {
        if (HasFailure() && served)
            std::cout << GetParam() << "'s log:\n" << served->serverLog() << "\nproviders:\n" << served->log();
    }

    static void skipWithoutServers() {
        if (ZEM_SANITIZED)
            GTEST_SKIP() << "a server cannot load libraries built with the sanitizers";
        if (realServers().empty())
            GTEST_SKIP() << "ZEM_CIM_SERVERS names no directory of CIM servers";
    }

    void registerLibraries(CimBase& cim) {
        for (const auto& [model, arguments] : LIBRARIES)
            EXPECT_THAT(configure(cim, model, "Register" + model + "Library", arguments), ReturnsValue(0)) << model;
    }

    // Expects the real server to answer as zemcim does.
    void expectSameAnswer(const Words& request) {
        const auto [real, ours] = comparable(served->request(request), zemcim.request(request), request);
        EXPECT_EQ(real, ours) << testing::PrintToString(request);
    }

    void expectSameNamesOfEveryClass() {
        for (const server::Class* instanceClass : classesWith(server::Kind::Instance))
            expectSameAnswer({"names", instanceClass->name});
    }

    // Expects an alert that the server is asked for to reach a listener subscribed through it, as zemcim builds it:
    // the listener given, whose subscription the server holds already, or else a new one.
    void expectAlertDelivered(Listener* subscribed = nullptr) {
        std::optional<Listener> own;
        Listener& listener = subscribed ? *subscribed : own.emplace();
        if (!subscribed)
            subscribe(*served, listener.port(), "SELECT * FROM " + r710("Indication"));
        ASSERT_EQ(zemcim.request({"subscribe", r710("Indication")}).status, 0);
        const Words trap{"invoke",
                         r710("Indication"),
                         "TriggerIndication",
                         "SourceIp=127.0.0.1",
                         "TrapOid=1.3.6.1.4.1.32473.0.216",
                         "MTMNLSN=R710 L5B 78A1234",
                         "TrapSeverity=2",
                         "Description=Drive is hot",
                         "WWNN=5005076300",
                         "zemR710MIBGroupVOLSER=NA0001"};
        EXPECT_THAT(served->request(trap), ReturnsValue(0));
        const Reply alert = zemcim.request(trap);
        ASSERT_THAT(alert.indications, testing::SizeIs(1));
        auto exported = exportedProperties(listener.first());
        auto expected = textsOf(alert.indications[0].at("properties"));
        EXPECT_EQ(exported.erase("IndicationTime"), 1U); // each sends it at its own moment
        expected.erase("IndicationTime");
        if (const auto added = exported.extract("IndicationFilterName")) { // SFCB's own addition
            EXPECT_EQ(added.mapped(), "zem-test");
        }
        EXPECT_EQ(exported, expected);
    }

    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    LibraryManager manager;
    Environment environment{{"ZEM_R740_SOCKET", manager.socket()}};
    const std::vector<std::pair<std::string, Words>> LIBRARIES{
        {"R710", {"IpAddress=127.0.0.1", "Port=" + north.port(), "Community=public", "SnmpVersion=2"}},
        {"R740", {"LibraryAlias=VAULT"}},
        {"R310", {"IpAddress=192.0.2.31"}},
        {"R320", {"IpAddress=192.0.2.32"}}};
    Cim zemcim{environment};
    std::optional<RealCim> served;
};

INSTANTIATE_TEST_SUITE_P(, RealServers, testing::Values("pegasus", "sfcb"));

TEST_P(RealServers, AnswerForEveryClassAsTheStandInDoes) {
    for (const server::Class* instanceClass : classesWith(server::Kind::Instance)) {
        SCOPED_TRACE(instanceClass->name);
        const Reply names = zemcim.request({"names", instanceClass->name});
        expectSameAnswer({"names", instanceClass->name});
        expectSameAnswer({"instances", instanceClass->name});
        expectSameAnswer({"instances", instanceClass->name, "--properties", "Name"});
        if (!names.paths.empty())
            expectSameAnswer({"get", pathText(names.paths.front())});
    }
    expectSameAnswer({"instances", r710("TapeDrive"), "--properties", "NeedsCleaning,MountCount"});
    expectSameAnswer({"get", elementPath(r710("TapeDrive"), "127.0.0.1:DRV-N2"), "--properties", "DeviceID,Name"});
    expectSameAnswer({"get", elementPath(r710("TapeDrive"), "127.0.0.1:DRV-N9")});
}

TEST_P(RealServers, FollowEveryAssociationFromBothEndsAsTheStandInDoes) {
    for (const server::Class* association : classesWith(server::Kind::Association)) {
        const Reply pairs = zemcim.request({"names", association->name});
        ASSERT_FALSE(pairs.paths.empty()) << association->name << " joins nothing on these devices";
        for (const auto& [role, end] : pairs.paths.front().at("keys").items()) {
            const std::string from = pathText(end);
            SCOPED_TRACE(association->name + " from " + from);
            const Words classNames{"", association->name, dmtfSuperclass(*association)};
            for (const std::string& className : classNames)
                for (const char* operation : {"associator-names", "associators", "reference-names", "references"})
                    expectSameAnswer(className.empty() ? Words{operation, from}
                                                       : following(operation, className, from));
        }
    }
}

TEST_P(RealServers, RegisterALibraryOnce) {
    for (const auto& [model, arguments] : LIBRARIES)
        EXPECT_THAT(configure(*served, model, "Register" + model + "Library", arguments), FailsWith(11, testing::_))
            << model;
}

TEST_P(RealServers, DeliverAnAlertToAListenerSubscribedThroughTheServer) {
    expectAlertDelivered();
}

TEST_P(RealServers, ForgetWhatHangsOnADeregisteredLibrary) {
    for (CimBase* cim : {static_cast<CimBase*>(&zemcim), static_cast<CimBase*>(&*served)})
        for (const auto& [model, arguments] : LIBRARIES)
            EXPECT_THAT(configure(*cim, model, "Deregister" + model + "Library", {arguments.front()}), ReturnsValue(0))
                << model;
    for (const server::Class* instanceClass : classesWith(server::Kind::Instance)) {
        const Reply names = served->request({"names", instanceClass->name});
        for (const char* library : {"127.0.0.1", "VAULT", "192.0.2.31", "192.0.2.32"})
            EXPECT_THAT(Json(names.paths).dump(), testing::Not(testing::HasSubstr(library))) << instanceClass->name;
        expectSameAnswer({"names", instanceClass->name});
    }
}

// A device's text with control characters and bytes that are no UTF-8 reaches the client in a reply that a conforming
// XML parser takes whole, with U+FFFD where each bad byte or character was.
TEST_P(RealServers, SendDevicesTextsAsValidXml) {
    const std::string garble = R"(\x01\x0d\x1b\xff\xc3\x28\xed\xa0\x80\xef\xbf\xbe)";
    const std::string ungarbled = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD";
    north.set("mediaAccessDeviceEntry.mediaAccessDevice-DeviceID.2 = \"DRV-N2" + garble + "\"");
    manager.set(R"(drive V200 L2T "7\x01\xff\x0d\xc3(" 9)");
    const struct {
        std::string className, property, text;
    } cases[] = {
        {r710("TapeDrive"), "DeviceID", "127.0.0.1:DRV-N2" + ungarbled},
        {classOf("R740", "TapeDrive"), "Name", "7\uFFFD\uFFFD\uFFFD\uFFFD("}, // its serial
    };
    for (const auto& [className, property, text] : cases) {
        SCOPED_TRACE(className);
        const std::string reply =
            postCimXml(served->port(), "EnumerateInstances", "root/zem",
                       R"(<?xml version="1.0" encoding="utf-8"?><CIM CIMVERSION="2.0" DTDVERSION="2.0">)"
                       R"(<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="EnumerateInstances">)"
                       R"(<LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="zem"/></LOCALNAMESPACEPATH>)"
                       R"(<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME=")" +
                           className + R"("/></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>)");
        const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
            xmlReadMemory(reply.data(), static_cast<int>(reply.size()), "reply.xml", nullptr, XML_PARSE_NONET),
            xmlFreeDoc);
        ASSERT_TRUE(document) << server::printable(reply);
        const std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
            xmlXPathNewContext(document.get()), xmlXPathFreeContext);
        const std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> values(
            xmlXPathEvalExpression(
                reinterpret_cast<const xmlChar*>(("//INSTANCE/PROPERTY[@NAME='" + property + "']/VALUE").c_str()),
                context.get()),
            xmlXPathFreeObject);
        ASSERT_TRUE(values && values->nodesetval);
        Words texts;
        for (int i = 0; i < values->nodesetval->nodeNr; ++i) {
            xmlChar* content = xmlNodeGetContent(values->nodesetval->nodeTab[i]);
            texts.emplace_back(reinterpret_cast<const char*>(content));
            xmlFree(content);
        }
        EXPECT_THAT(texts, testing::Contains(text));
        EXPECT_EQ(texts.size(), zemcim.request({"names", className}).paths.size()); // every element, the others too
    }
}

// ---- zem-register, as an administrator runs it from an install prefix

// The product installed in a prefix, and a server as it stands before the providers are added to it, with the DMTF
// schema alone in root/zem: OpenPegasus running, and SFCB with a staging area of its own, from which serve builds the
// server's repository with SFCB's sfcbrepos as it starts.
class ZemRegister : public RealServers {
protected:
    void SetUp() override {
        skipWithoutServers();
        if (IsSkipped())
            return;
        const Outcome install = run({"/usr/bin/env", "cmake", "--install", ZEM_BUILD_DIR, "--prefix", prefix()});
        ASSERT_EQ(install.status, 0) << install.errors;
        environment["SFCB_STAGE"] = stage();
        served.emplace(GetParam(), environment, ServeSetup{prefix() / "lib", "-", !sfcb()});
        if (sfcb()) {
            copyRuntime(served->runtime() / "share/sfcb/stage", stage());
            // Another package's class keeps root/zem, with the DMTF classes that it needs, once the providers are
            // taken out, so that serve, which asks root/zem for CIM_ManagedElement, finds the server ready.
            writeFile(stage() / "mofs/root/zem/site.mof", "class SITE_Note : CIM_ManagedElement {};\n");
        }
        registerLibraries(zemcim);
        if (geteuid() != 0)
            return;
        // zem-register runs as a user who is not root, who may read the prefix and the server and write SFCB's
        // staging area and repository, as a server of one's own lets one.
        for (const std::filesystem::path& directory : {scratch.path(), served->home(), served->runtime().parent_path()})
            std::filesystem::permissions(directory, std::filesystem::perms(0755));
        std::filesystem::create_directories(stage());
        std::filesystem::create_directories(registrationDir());
        ASSERT_EQ(run({"/bin/chown", "-R", "nobody:nogroup", stage(), registrationDir()}).status, 0);
    }

    bool sfcb() const { return GetParam() == "sfcb"; }
    std::filesystem::path prefix() const { return scratch.path() / "prefix"; }
    std::filesystem::path stage() const { return scratch.path() / "stage"; }
    std::filesystem::path registrationDir() const { return scratch.path() / "registration"; }

    // The installed zem-register, with the server's tools on PATH and OpenPegasus's home; for SFCB, with the
    // staging area, repository and schema of this server.
    // Arguments given later win, so a test's own -t, --stage or PEGASUS_HOME come after these.
    Outcome zemRegister(const Words& arguments, const Environment& extraEnv = {}) {
        Words argv{prefix() / "bin/zem-register", "-t", GetParam()};
        if (geteuid() == 0)
            argv.insert(argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        if (sfcb())
            argv.insert(argv.end(), {"--stage", stage(), "--registration-dir", registrationDir(), "--cim-schema",
                                     served->runtime() / "share/sfcb/CIM"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment environment{{"PATH", (served->runtime() / "bin").string() + ":" + std::getenv("PATH")},
                                {"PEGASUS_HOME", served->state()}};
        for (const auto& [name, value] : extraEnv)
            environment[name] = value;
        return run(argv, environment);
    }

    // What zem-register did reaches OpenPegasus at once, and SFCB when it starts again.
    void takeUp() {
        if (sfcb())
            served->restart();
    }

    // Every registration works: each class's instances, one association of each class from one of its ends, each
    // method provider, the registration methods, a subscription to each indication class, and an alert.
    void expectServedAsByZemcim() {
        registerLibraries(*served);
        expectSameNamesOfEveryClass();
        for (const server::Class* association : classesWith(server::Kind::Association)) {
            const Reply pairs = zemcim.request({"names", association->name});
            ASSERT_FALSE(pairs.paths.empty()) << association->name;
            const std::string from = pathText(pairs.paths.front().at("keys").begin().value());
            expectSameAnswer(following("associator-names", association->name, from));
        }
        // A method that no class declares reaches each method provider, which answers method not found (17); a
        // server without the provider answers otherwise.
        for (const server::Class* withMethods : classesWith(server::Kind::Method))
            EXPECT_THAT(served->request({"invoke", withMethods->name, "Undeclared"}), FailsWith(17, testing::_))
                << withMethods->name;
        // Each indication class takes a subscription, which OpenPegasus refuses for a class that no provider serves.
        Listener listener;
        for (const server::Class* indication : classesWith(server::Kind::Indication))
            EXPECT_NO_THROW(subscribe(*served, listener.port(), "SELECT * FROM " + indication->name, indication->name))
                << indication->name;
        expectAlertDelivered();
    }

    TempDir scratch;
};

INSTANTIATE_TEST_SUITE_P(, ZemRegister, testing::Values("pegasus", "sfcb"));

TEST_P(ZemRegister, AddsEveryProviderOnceAndTakesThemOutAgain) {
    const Outcome added = zemRegister({});
    ASSERT_EQ(added.status, 0) << added.errors;
    EXPECT_THAT(added.output, HasSubstr(sfcb() ? "Restart sfcbd" : "Registered ZEMSMLR710MI"));
    takeUp();
    expectServedAsByZemcim();

    // A second run changes nothing, the libraries registered in the server's repository included. SFCB's is given
    // the running server's registrations, which serve built from the same staging area.
    const std::filesystem::path live = served->state() / "registration";
    const auto staged = [&] {
        std::string files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(stage()))
            files += entry.path().string() + "\n" + readFile(entry.path());
        return files + readFile(live / "providerRegister");
    };
    const std::string before = sfcb() ? staged() : "";
    const Outcome again = zemRegister(sfcb() ? Words{"--registration-dir", live} : Words{});
    ASSERT_EQ(again.status, 0) << again.errors;
    if (sfcb()) {
        EXPECT_EQ(staged(), before);
        EXPECT_THAT(again.output, HasSubstr("as they are: nothing to do"));
    } else {
        EXPECT_THAT(again.output, AllOf(HasSubstr(", 0 of them registered now"), Not(HasSubstr("Registered "))));
    }
    expectSameNamesOfEveryClass();

    // The second time, there is nothing left to take out. The first time, a registration for each line of the
    // registration files, or the providers' registration and their five MOF files.
    const auto lines = std::ranges::count_if(schema().classes(), [](const server::Class& registered) {
        return !registered.providers.empty(); // a line each
    });
    const std::string firstTime =
        sfcb() ? "Unstaged 6 files of the providers" : "Took out " + std::to_string(lines) + " registrations";
    const std::string secondTime = sfcb() ? "is built without them: nothing to do" : "Took out 0 registrations";
    for (const std::string& said : {firstTime, secondTime}) {
        const Outcome removed = zemRegister({"-d"});
        EXPECT_EQ(removed.status, 0) << removed.errors;
        EXPECT_THAT(removed.output, HasSubstr(said));
    }
    takeUp();
    for (const server::Class* instanceClass : classesWith(server::Kind::Instance))
        EXPECT_THAT(served->request({"names", instanceClass->name}).paths, IsEmpty()) << instanceClass->name;
}

// Each failure names its cause, ends with a non-zero status and says what had been done before it.
TEST_P(ZemRegister, SaysWhatFailedAndWhatWasDoneBeforeIt) {
    const auto file = [&](const std::string& name, const std::string& text) {
        writeFile(scratch.path() / name, text);
        return (scratch.path() / name).string();
    };
    const std::string missing = (scratch.path() / "missing.registration").string();
    const std::string unknownLibrary =
        file("unknown.registration", "# another model\n\n"
                                     "ZEMKOSMLR999_TapeLibrary root/zem ZEMKOSMLR999_Provider ZEMSMLR999MI instance\n");
    const std::string unknownKind =
        file("kind.registration", r710("TapeDrive") + " root/zem P ZEMSMLR710MI instance daemon\n");
    const std::string badMof = file("bad.mof", "class ZEMKO_Broken : {\n");
    const std::string zemko = (prefix() / "share/zem/schema/ZEMKO.mof").string();
    const std::string nothing = "zem-register: nothing was changed";
    struct Case {
        std::string name;
        Words arguments;
        Environment environment;
        int status;
        std::vector<std::string> texts;
    };
    std::vector<Case> cases{
        {"an unknown server", {"-t", "openwbem"}, {}, 2, {"unknown server 'openwbem' for -t"}},
        {"a missing file", {"-r", missing}, {}, 1, {"cannot read " + missing, nothing}},
        {"a library that is not installed",
         {"-r", unknownLibrary},
         {},
         1,
         {"no library libZEMSMLR999MI.so in " + (prefix() / "lib").string(), nothing}},
        {"a kind of provider that no server has",
         {"-r", unknownKind},
         {},
         1,
         {unknownKind + ":1: unknown kind daemon", nothing}},
    };
    if (sfcb()) {
        const std::string nowhere = (scratch.path() / "missing/stage").string();
        cases.push_back({"no staging area, in a directory that is not there either",
                         {"--stage", nowhere},
                         {},
                         1,
                         {"no SFCB staging area in " + nowhere, nothing}});
        cases.push_back(
            {"a MOF that the server refuses",
             {"-m", zemko, "-m", badMof},
             {},
             1,
             {"sfcbrepos could not rebuild the repository from " + stage().string(),
              "already done:\n  Staged zem-providers.reg and 2 MOF files for root/zem in " + stage().string()}});
    } else {
        for (const Words& arguments : {Words{}, Words{"-d"}})
            cases.push_back(
                {"a server that does not answer",
                 arguments,
                 {{"PEGASUS_HOME", scratch.path()}},
                 1,
                 {"the OpenPegasus server does not answer (PEGASUS_HOME=" + scratch.path().string() + ")", nothing}});
        cases.push_back({"a namespace without the DMTF classes that the MOF needs",
                         {"-m", file("orphan.mof", "class ZEMKO_Orphan : CIM_Nowhere {};\n")},
                         {},
                         1,
                         {"root/zem lacks the DMTF schema, such as CIM_Nowhere", nothing}});
        cases.push_back({"a MOF that the server refuses",
                         {"-m", zemko, "-m", badMof},
                         {},
                         1,
                         {"cimmof could not load " + badMof + " into root/zem",
                          "already done:\n  Loaded ZEMKO.mof into root/zem"}});
        cases.push_back(
            {"a line that the server refuses: a class that another provider serves",
             {"-r", file("taken.registration",
                         r710("TapeDrive") + " root/zem ZEMKOSMLR710_TapeLibrary_Provider ZEMSMLR710MI instance\n" +
                             r710("TapeDrive") + " root/zem Another_Provider ZEMSMLR710MI instance\n")},
             {},
             1,
             {"the server refused the registrations of ZEMSMLR710MI",
              "already done:\n  Loaded ZEMKO.mof into root/zem\n"}});
    }
    for (const Case& failure : cases) {
        SCOPED_TRACE(failure.name);
        const Outcome outcome = zemRegister(failure.arguments, failure.environment);
        EXPECT_EQ(outcome.status, failure.status);
        for (const std::string& text : failure.texts)
            EXPECT_THAT(outcome.errors, HasSubstr(text));
        if (failure.texts.back() != nothing)
            continue;
        if (sfcb()) {
            EXPECT_FALSE(std::filesystem::exists(stage() / "regs/zem-providers.reg"));
            EXPECT_THAT(readFile(registrationDir() / "providerRegister"), Not(HasSubstr("ZEM")));
        } else {
            EXPECT_THAT(served->request({"names", "ZEMKO_System"}), FailsWith(5, testing::_));
        }
    }
}

// A runtime as a user installs it, with its links, and as a delivery may flatten them, read-only either way: the copy
// is writable and its links lead to their libraries. A small file that names no library of its folder stays a file.
TEST(RealServerRuntime, CopiesAreWritableAndTheirLinksWorkWhetherTheSourceHadLinksOrFlattenedThem) {
    namespace fs = std::filesystem;
    for (const bool flattened : {false, true}) {
        SCOPED_TRACE(flattened ? "flattened" : "intact");
        TempDir source;
        const fs::path lib = source.path() / "lib";
        writeFile(lib / "libpart.so.1", "the library");
        writeFile(lib / "libnote.so", "libmissing.so.2");
        if (flattened)
            writeFile(lib / "libpart.so", "libpart.so.1");
        else
            fs::create_symlink("libpart.so.1", lib / "libpart.so");
        const auto setModes = [&](fs::perms directories, fs::perms files) {
            for (const fs::path& file : {lib / "libpart.so.1", lib / "libnote.so"})
                fs::permissions(file, files);
            if (flattened)
                fs::permissions(lib / "libpart.so", files);
            for (const fs::path& directory : {lib, source.path()})
                fs::permissions(directory, directories);
        };
        setModes(fs::perms::owner_read | fs::perms::owner_exec, fs::perms::owner_read);
        TempDir target;
        const fs::path copy = target.path() / "runtime";
        EXPECT_NO_THROW(copyRuntime(source.path(), copy));
        setModes(fs::perms::owner_all, fs::perms::owner_all); // for the source to be removed
        EXPECT_TRUE(fs::is_symlink(copy / "lib/libpart.so"));
        EXPECT_EQ(readFile(copy / "lib/libpart.so"), "the library");
        EXPECT_FALSE(fs::is_symlink(copy / "lib/libnote.so"));
        EXPECT_NO_THROW(writeFile(copy / "lib/libpart.so.1", "rebuilt"));
    }
}

} // namespace
} // namespace zem::test
