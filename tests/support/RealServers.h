// The fixtures of the tests in real CIM servers: one library of each model registered alike in zemcim and in a real
// server, a listener for the alerts that the server exports, and a prefix that the product is installed in for
// zem-register. They run when ZEM_CIM_SERVERS names a directory of servers, and only in the optimised build: a server
// cannot load libraries built with the sanitizers.
#pragma once

#include "Fixture.h"
#include "RealCim.h"
#include "server/Schema.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <regex>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace zem::test {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// The nearest ancestor from the DMTF schema.
inline std::string dmtfSuperclass(const server::Class& ours) {
    const server::Class* ancestor = ours.parent;
    while (!ancestor->name.starts_with("CIM_"))
        ancestor = ancestor->parent;
    return ancestor->name;
}

// The answer of a real server, and zemcim's answer less what the server may drop: the keys that a property list leaves
// out. Both have only what a client can tell apart, in one order.
inline std::pair<Reply, Reply> comparable(Reply served, Reply expected, const Words& request) {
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

    // The body of the next request that has not been taken, once it has come; empty after a minute without one.
    std::string next() {
        std::unique_lock lock(mMutex);
        if (!mArrived.wait_for(lock, std::chrono::minutes(1), [&] { return mBodies.size() > mTaken; }))
            return "";
        return mBodies[mTaken++];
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
            // Appended, not added up: GCC 12 takes a sum of these for a write out of bounds.
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/xml; charset=\"utf-8\"\r\n"
                                "CIMExport: MethodResponse\r\nContent-Length: ";
            reply.append(std::to_string(answer.size())).append("\r\nConnection: close\r\n\r\n").append(answer);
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
    std::size_t mTaken = 0;
    std::jthread mThread;
};

// A text of CIM-XML, with its entities and character references read, those beyond ASCII as UTF-8.
inline std::string unescaped(const std::string& text) {
    static const std::regex reference("&(lt|gt|quot|apos|amp|#[0-9]+|#x[0-9a-fA-F]+);");
    static const std::map<std::string, std::string> NAMED{
        {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"amp", "&"}};
    std::string plain;
    auto rest = text.begin();
    for (std::sregex_iterator match(text.begin(), text.end(), reference), end; match != end; ++match) {
        plain.append(rest, (*match)[0].first);
        const std::string name = (*match)[1];
        if (name[0] != '#') {
            plain += NAMED.at(name);
        } else {
            const auto code = static_cast<std::uint32_t>(name[1] == 'x' ? std::stoul(name.substr(2), nullptr, 16)
                                                                        : std::stoul(name.substr(1)));
            if (code < 0x80) {
                plain += static_cast<char>(code);
            } else if (code < 0x800) {
                plain += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
            } else if (code < 0x10000) {
                plain += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (code & 0x3F))};
            } else {
                plain += {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | (code >> 12 & 0x3F)),
                          static_cast<char>(0x80 | (code >> 6 & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
            }
        }
        rest = (*match)[0].second;
    }
    return plain.append(rest, text.end());
}

// The properties of an exported indication, each as the text of its value; a list's values joined by commas.
inline std::map<std::string, std::string> exportedProperties(const std::string& body) {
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
inline std::map<std::string, std::string> textsOf(const Json& properties) {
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
inline std::string createInstance(RealCim& server, const std::string& className,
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
inline void subscribe(RealCim& server, const std::string& listenerPort, const std::string& query,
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

// A small filesystem of its own for a directory, mounted over it with what it held and as it was, and unmounted again
// at the end; for root alone, who may mount a tmpfs.
class SmallFilesystem {
public:
    // free: the room left, in KiB.
    SmallFilesystem(const std::filesystem::path& directory, std::uintmax_t free) : mDirectory(directory) {
        std::uintmax_t used = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
            used += entry.is_regular_file() ? (entry.file_size() + 4095) / 4096 * 4 + 4 : 4; // in KiB, with its inode
        const std::filesystem::path aside = directory.string() + ".aside";
        std::filesystem::rename(directory, aside);
        std::filesystem::create_directory(directory);
        const std::string options = "size=" + std::to_string(used + free + 1024) + "k,mode=755";
        if (mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "mount " + directory.string());
        const Outcome copied = run({"/bin/cp", "-a", aside.string() + "/.", directory});
        if (copied.status != 0)
            throw std::runtime_error("cp: " + copied.errors);
        // What is left is filled up to the room asked for.
        struct statvfs room {};
        statvfs(directory.c_str(), &room);
        const std::uintmax_t left = room.f_bavail * room.f_frsize / 1024;
        if (left > free)
            writeFile(directory / ".filler", std::string((left - free) * 1024, '\0'));
    }
    ~SmallFilesystem() { umount2(mDirectory.c_str(), MNT_DETACH); }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

private:
    std::filesystem::path mDirectory;
};

// A directory with a stand-in for a tool, put first on zem-register's PATH, which holds the first call that it is
// given until the test lets it go on. It says that it is there on the FIFO "arrived", then reads the FIFO "open" to
// its end, and then runs the real tool. Once "passed" is there, calls go straight through.
class Gate {
public:
    // tool: the name on PATH; real: the tool that it stands in for; when: a shell condition on the arguments, for the
    // calls that are held.
    Gate(const std::string& tool, const std::string& real, const std::string& when = "true") {
        for (const char* fifo : {"arrived", "open"}) { // for zem-register as another user, too
            if (mkfifo((directory.path() / fifo).c_str(), 0666) != 0)
                throw std::system_error(errno, std::generic_category(), "mkfifo");
            std::filesystem::permissions(directory.path() / fifo, std::filesystem::perms(0666));
        }
        const std::string d = directory.path().string();
        writeFile(directory.path() / tool, "#!/bin/sh\n"
                                           "if [ ! -e " +
                                               d + "/passed ] && " + when +
                                               "; then\n"
                                               "    echo arrived > " +
                                               d +
                                               "/arrived\n"
                                               "    cat " +
                                               d +
                                               "/open > /dev/null\n"
                                               "fi\n"
                                               "exec " +
                                               real + " \"$@\"\n");
        std::filesystem::permissions(directory.path(), std::filesystem::perms(0755));
        std::filesystem::permissions(directory.path() / tool, std::filesystem::perms(0755));
        watcher.emplace(Words{"/bin/cat", d + "/arrived"});
    }

    // A watcher that no call came to waits to open its FIFO: a writer that comes and goes lets it end.
    ~Gate() {
        if (!mArrived)
            close(::open((directory.path() / "arrived").c_str(), O_RDWR | O_NONBLOCK));
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    std::string path() const { return directory.path().string(); }

    // Whether a call of the run's has come to the gate, once it has: a run of the test's own or one in a thread of its
    // own. False at once where the run has ended without one, and when a minute passes without one: both are
    // failures.
    template <typename Run>
    bool arrived(const Run& run) {
        using namespace std::chrono;
        for (const auto deadline = steady_clock::now() + minutes(1);;) {
            // Looked at before the gate is, so that a call that came just before the end is seen.
            const bool over = ended(run) || steady_clock::now() >= deadline;
            mArrived = watcher->readLine(over ? steady_clock::now() : std::min(deadline, steady_clock::now() + 100ms))
                           .has_value();
            if (mArrived || over)
                return mArrived;
        }
    }

    // Lets the waiting call go on, and any later ones.
    void open() {
        writeFile(directory.path() / "passed", "");
        if (mArrived) // the stand-in's reader is there or coming
            std::ofstream(directory.path() / "open").close();
    }

private:
    static bool ended(const Process& run) { return run.ended(); }
    static bool ended(const std::future<Outcome>& run) {
        return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    TempDir directory;
    std::optional<Process> watcher;
    bool mArrived = false;
};

// Whatever a run says is in its own words: bash's line for a command of the script that failed, as
// ".../bin/zem-register: line 113: echo: write error", is none of them. (A tool's own "on line 1: " may be quoted.)
inline void expectOwnWords(const std::string& said) {
    EXPECT_THAT(said, Not(testing::ContainsRegex("zem-register: line [0-9]+: "))) << "a line of the shell's";
}

// The library that stops a run, copied where any user may load it: the build directory may be closed to the user
// whom a run is, as in a clone under /root, and the loader passes over a library that it cannot open.
inline const std::filesystem::path& stopAtLibrary() {
    static const TempDir directory;
    static const std::filesystem::path copy = [] {
        const std::filesystem::path library = directory.path() / "zem-stop-at.so";
        std::filesystem::copy_file(ZEM_BUILD_DIR "/lib/zem-stop-at.so", library);
        for (const std::filesystem::path& path : {directory.path(), library})
            std::filesystem::permissions(path, std::filesystem::perms(0755));
        return library;
    }();
    return copy;
}

// The environment of a run of zem-register that a signal stops just after it has made, renamed to or removed a path
// that ends as given: to the run alone, or to its process group.
inline Environment stoppedAt(const std::string& end, int signal, bool group = false) {
    Environment variables{
        {"LD_PRELOAD", stopAtLibrary()}, {"ZEM_STOP_AT", end}, {"ZEM_STOP_SIGNAL", std::to_string(signal)}};
    if (group)
        variables["ZEM_STOP_GROUP"] = "1";
    // Built with the sanitizers, the library needs their runtime, which the loader then gives after it.
    if (ZEM_SANITIZED) {
        const char* options = std::getenv("ASAN_OPTIONS");
        variables["ASAN_OPTIONS"] =
            std::string(options ? options : "") + (options ? ":" : "") + "verify_asan_link_order=0";
    }
    return variables;
}

// One library of each model, registered alike in zemcim and in the real server that server() names.
class RealServerFixture : public testing::Test {
protected:
    // "pegasus" or "sfcb", as the test's parameter says.
    virtual std::string server() const = 0;

    void SetUp() override {
        skipWithoutServers();
        if (IsSkipped())
            return;
        served.emplace(server(), environment);
        registerLibraries(zemcim);
        registerLibraries(*served);
    }

    void TearDown() override {
        if (HasFailure() && served)
            std::cout << server() << "'s log:\n" << served->serverLog() << "\nproviders:\n" << served->log();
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
        EXPECT_THAT(served->request(TRAP), ReturnsValue(0));
        const Reply alert = zemcim.request(TRAP);
        ASSERT_THAT(alert.indications, testing::SizeIs(1));
        auto exported = exportedProperties(listener.next());
        auto expected = textsOf(alert.indications[0].at("properties"));
        EXPECT_EQ(exported.erase("IndicationTime"), 1U); // each sends it at its own moment
        expected.erase("IndicationTime");
        if (const auto added = exported.extract("IndicationFilterName")) { // SFCB's own addition
            EXPECT_EQ(added.mapped(), "zem-test");
        }
        EXPECT_EQ(exported, expected);
    }

    const Words TRAP{"invoke",
                     r710("Indication"),
                     "TriggerIndication",
                     "SourceIp=127.0.0.1",
                     "TrapOid=1.3.6.1.4.1.32473.0.216",
                     "MTMNLSN=R710 L5B 78A1234",
                     "TrapSeverity=2",
                     "Description=Drive is hot",
                     "WWNN=5005076300",
                     "zemR710MIBGroupVOLSER=NA0001"};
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

// The same in each server that the test is instantiated for.
class RealServers : public RealServerFixture, public testing::WithParamInterface<std::string> {
protected:
    std::string server() const override { return GetParam(); }
};

// The product installed in a prefix of a scratch directory of its own, for runs of zem-register against the server that
// server() names, "pegasus" or "sfcb": with the server's tools first on PATH, and OpenPegasus's home or SFCB's staging
// area, registration directory and schema, as the fixture that derives from this gives them. Where the test is root,
// zem-register runs as nobody, who may reach all of them.
class ZemRegisterRuns {
protected:
    virtual ~ZemRegisterRuns() = default;

    virtual std::string server() const = 0;
    // The directory of the server's tools; OpenPegasus's home; SFCB's schema.
    virtual std::filesystem::path serverTools() const = 0;
    virtual std::filesystem::path serverHome() const = 0;
    virtual std::filesystem::path cimSchema() const = 0;

    // Installs the product, and makes the staging area and the registration directory; fails the test where the
    // installation fails.
    void install() {
        const Outcome installed = run({"/usr/bin/env", "cmake", "--install", ZEM_BUILD_DIR, "--prefix", prefix()});
        ASSERT_EQ(installed.status, 0) << installed.errors;
        std::filesystem::create_directories(stage());
        std::filesystem::create_directories(registrationDir());
    }

    // Where the test is root, gives the runner what a server of one's own lets one write: SFCB's staging area and
    // repository, and OpenPegasus's home, in which zem-register takes its lock. The scratch directory stays root's, so
    // that a test process killed with it left still has it taken away. A reason to skip the test, where the runner
    // cannot reach the prefix, the tools or the library that stops a run; nothing where it can.
    std::string giveToRunnerWhatARunNeeds() {
        if (geteuid() != 0)
            return "";
        std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
        Words reach = AS_RUNNER;
        reach.insert(reach.end(), {"/bin/sh", "-c", "test -x \"$0\" && test -x \"$1\" && test -r \"$2\"",
                                   prefix() / "bin/zem-register", serverTools(), stopAtLibrary()});
        if (run(reach).status != 0)
            return "nobody, whom zem-register runs as here, cannot reach the temporary directory " +
                   scratch.path().parent_path().string() +
                   ", which holds the installed prefix, the server's tools and the library that stops a run";
        giveToRunner({stage(), registrationDir()});
        if (!sfcb()) {
            EXPECT_EQ(run({"/bin/chown", "nobody:nogroup", serverHome()}).status, 0);
        }
        return "";
    }

    // The start of a command that runs as the user whom zem-register runs as where the test is root.
    static inline const Words AS_RUNNER{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                        "--"};

    bool sfcb() const { return server() == "sfcb"; }
    std::filesystem::path prefix() const { return scratch.path() / "prefix"; }
    std::filesystem::path stage() const { return scratch.path() / "stage"; }
    std::filesystem::path registrationDir() const { return scratch.path() / "registration"; }

    // The installed zem-register, with the server's tools on PATH and OpenPegasus's home; for SFCB, with the
    // staging area, repository and schema of this server.
    // Arguments given later win, so a test's own -t, --stage or PEGASUS_HOME come after these.
    Outcome zemRegister(const Words& arguments, const Environment& extraEnv = {}) {
        const auto [argv, variables] = zemRegisterCommand(arguments, extraEnv);
        const Outcome outcome = run(argv, variables);
        expectOwnWords(outcome.output + outcome.errors);
        return outcome;
    }

    // The same command and environment, for a test that starts it as a Process of its own.
    std::pair<Words, Environment> zemRegisterCommand(const Words& arguments, const Environment& extraEnv = {}) {
        Words argv{prefix() / "bin/zem-register", "-t", server()};
        if (geteuid() == 0)
            argv.insert(argv.begin(), AS_RUNNER.begin(), AS_RUNNER.end());
        if (sfcb())
            argv.insert(argv.end(),
                        {"--stage", stage(), "--registration-dir", registrationDir(), "--cim-schema", cimSchema()});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment environment{{"PATH", serverTools().string() + ":" + std::getenv("PATH")},
                                {"PEGASUS_HOME", serverHome()}};
        for (const auto& [name, value] : extraEnv)
            environment[name] = value;
        return {argv, environment};
    }

    // Gives files to the user whom zem-register runs as: nobody, where the test runs as root.
    static void giveToRunner(const Words& paths) {
        if (geteuid() != 0)
            return;
        Words chown{"/bin/chown", "-R", "nobody:nogroup"};
        chown.insert(chown.end(), paths.begin(), paths.end());
        ASSERT_EQ(run(chown).status, 0);
    }

    // Every file and directory of the staging area and of a registration directory, with the files' contents; the
    // lock, which names the last run that held it, aside.
    static std::string contents(const std::vector<std::filesystem::path>& directories) {
        std::string text;
        for (const std::filesystem::path& directory : directories) {
            if (!std::filesystem::exists(directory))
                continue;
            std::vector<std::filesystem::path> entries;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
                if (entry.path().filename() != ".zem-register.run.lock")
                    entries.push_back(entry.path());
            std::ranges::sort(entries);
            for (const std::filesystem::path& entry : entries) {
                text.append(entry.string()).append(std::filesystem::is_directory(entry) ? "/" : "").append("\n");
                if (!std::filesystem::is_directory(entry))
                    text.append(readFile(entry)).append("\n");
            }
        }
        return text;
    }

    TempDir scratch;
};

// The product installed in a prefix, and a server as it stands before the providers are added to it, with the DMTF
// schema alone in root/zem: OpenPegasus running, and SFCB with a staging area of its own, from which serve builds the
// server's repository with SFCB's sfcbrepos as it starts.
class ZemRegister : public RealServers, protected ZemRegisterRuns {
protected:
    void SetUp() override {
        skipWithoutServers();
        if (IsSkipped())
            return;
        install();
        if (HasFatalFailure())
            return;
        environment["SFCB_STAGE"] = stage();
        served.emplace(GetParam(), environment, ServeSetup{prefix() / "lib", "-", !sfcb()});
        if (sfcb()) {
            copyRuntime(served->runtime() / "share/sfcb/stage", stage());
            // Another package's class keeps root/zem, with the DMTF classes that it needs, once the providers are
            // taken out, so that serve, which asks root/zem for CIM_ManagedElement, finds the server ready.
            writeFile(stage() / "mofs/root/zem/site.mof", "class SITE_Note : CIM_ManagedElement {};\n");
        }
        registerLibraries(zemcim);
        // The runner may read the server, as a server of one's own lets one.
        if (geteuid() == 0)
            for (const std::filesystem::path& directory : {served->home(), served->runtime().parent_path()})
                std::filesystem::permissions(directory, std::filesystem::perms(0755));
        if (const std::string unreachable = giveToRunnerWhatARunNeeds(); !unreachable.empty())
            GTEST_SKIP() << unreachable;
    }

    std::string server() const override { return GetParam(); }
    std::filesystem::path serverTools() const override { return served->runtime() / "bin"; }
    std::filesystem::path serverHome() const override { return served->state(); }
    std::filesystem::path cimSchema() const override { return served->runtime() / "share/sfcb/CIM"; }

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
};

} // namespace zem::test
