// The libraries in real CIM servers, asked the same as zemcim on the same devices.
#include "support/RealServers.h"

#include <fstream>
#include <sys/mount.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>

namespace zem::test {
namespace {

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

// The provider library of a class of associations.
std::string libraryOf(const server::Class& association) {
    return schema().libraryByProvider().at(association.providers.at(server::Kind::Association));
}

// Those that serve associations.
std::vector<std::string> associationLibraries() {
    std::set<std::string> libraries;
    for (const server::Class* association : classesWith(server::Kind::Association))
        libraries.insert(libraryOf(*association));
    return {libraries.begin(), libraries.end()};
}

// The associations of one provider library, in a server: a test for each, so that each ends well within its time.
class RealServersByLibrary : public RealServerFixture,
                             public testing::WithParamInterface<std::tuple<std::string, std::string>> {
protected:
    std::string server() const override { return std::get<0>(GetParam()); }
    const std::string& library() const { return std::get<1>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(, RealServersByLibrary,
                         testing::Combine(testing::Values("pegasus", "sfcb"),
                                          testing::ValuesIn(associationLibraries())));

// Each class from both ends of the first pair that it joins, by its own name, by its DMTF superclass and by none. A
// request that classes of the library share, as one by no class from an end that they share, is asked once: it is
// the same question of the same server.
TEST_P(RealServersByLibrary, FollowEveryAssociationFromBothEndsAsTheStandInDoes) {
    std::set<Words> asked;
    for (const server::Class* association : classesWith(server::Kind::Association)) {
        if (libraryOf(*association) != library())
            continue;
        const Reply pairs = zemcim.request({"names", association->name});
        ASSERT_FALSE(pairs.paths.empty()) << association->name << " joins nothing on these devices";
        for (const auto& [role, end] : pairs.paths.front().at("keys").items()) {
            const std::string from = pathText(end);
            SCOPED_TRACE(association->name + " from " + from);
            const Words classNames{"", association->name, dmtfSuperclass(*association)};
            for (const std::string& className : classNames)
                for (const char* operation : {"associator-names", "associators", "reference-names", "references"})
                    if (Words request =
                            className.empty() ? Words{operation, from} : following(operation, className, from);
                        asked.insert(request).second)
                        expectSameAnswer(request);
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

// A server stopped by its administrator stops cleanly and in time, the providers loaded and asked to clean up. Started
// again on its state, with a subscription to the alerts that it starts an indication provider for before it answers
// requests, it serves the libraries registered before as ever, and delivers the alerts.
TEST_P(RealServers, ServeTheLibrariesAndTheAlertsAsBeforeOnceRestartedWithASubscription) {
    Listener listener;
    subscribe(*served, listener.port(), "SELECT * FROM " + r710("Indication"));
    expectAlertDelivered(&listener);
    EXPECT_EQ(served->stopAsAdministrator(), "");
    served->restartOnItsState();
    expectSameNamesOfEveryClass();
    expectSameAnswer({"instances", r710("TapeDrive")});
    expectAlertDelivered(&listener);
}

// SFCB, which ends a provider process that has been idle for its providerTimeoutInterval where its providers let it,
// here after a second.
class Sfcb : public RealServers {
protected:
    void SetUp() override {
        environment["SFCB_PROVIDER_TIMEOUT"] = "1";
        environment["SFCB_PROVIDER_SAMPLE"] = "1";
        RealServers::SetUp();
    }

    // The process of our providers (SFCB runs them all in one), or -1 for none or several.
    pid_t providers() const {
        const std::vector<pid_t> found = served->processesLoading("libZEMSMLR710MI.so");
        return found.size() == 1 ? found.front() : -1;
    }

    // Subscribes the listener to the alerts and has one delivered, which loads the providers; gives their process.
    pid_t deliverAnAlertTo(Listener& listener) {
        subscribe(*served, listener.port(), "SELECT * FROM " + r710("Indication"));
        expectAlertDelivered(&listener);
        return providers();
    }
};

INSTANTIATE_TEST_SUITE_P(, Sfcb, testing::Values("sfcb"));

// SFCB hands the providers a number of its own, not a null, for an R710's SnmpVersion that wbemcli sends empty or that
// is no number, as the README says: the library is registered with it.
TEST_P(Sfcb, HandsTheProviders5888ForAnSnmpVersionThatIsNoNumber) {
    for (const std::string version : {"", "abc"}) {
        SCOPED_TRACE(version);
        EXPECT_THAT(configure(*served, "R710", "RegisterR710Library",
                              {"IpAddress=192.0.2.7", "Port=161", "Community=public", "SnmpVersion=" + version}),
                    ReturnsValue(0));
        const Reply held =
            served->request({"get", pathText(r710("DeviceConfiguration"), {{"InstanceID", "192.0.2.7"}})});
        ASSERT_THAT(held.instances, testing::SizeIs(1)) << held;
        EXPECT_EQ(held.instances[0].at("properties").value("SnmpVersion", Json()), 5888);
        EXPECT_THAT(configure(*served, "R710", "DeregisterR710Library", {"IpAddress=192.0.2.7"}), ReturnsValue(0));
    }
}

TEST_P(Sfcb, KeepsTheProvidersAndDeliversTheAlertsHoweverLongItIsIdle) {
    Listener listener;
    const pid_t loaded = deliverAnAlertTo(listener);
    ASSERT_GT(loaded, 0);
    for (const char* time : {"first", "second"}) {
        SCOPED_TRACE(std::string("idle a ") + time + " time");
        // A process that SFCB keeps shows no sign of it: SFCB stops watching it. So the test idles for the shortest
        // timeout and two samples, in which SFCB would have ended a process that let it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(providers(), loaded);
        expectAlertDelivered(&listener);
    }
}

// SFCB starts a killed provider process anew without telling it of the subscriptions: an alert then fails, saying what
// to do, where an answer of 0 would say that it went out. Started again, sfcbd delivers it.
TEST_P(Sfcb, FailsAnAlertThatTheProvidersStartedAnewCannotSendUntilItIsRestarted) {
    Listener listener;
    const pid_t killed = deliverAnAlertTo(listener);
    ASSERT_GT(killed, 0);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    while (providers() == killed) // until it has ended (and has no more files loaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_THAT(served->request(TRAP), FailsWith(1, HasSubstr("restart the server")));
    EXPECT_THAT(served->log(), HasSubstr("WARN pirn_cim.IndicationMI No alert was sent"));
    // sfcbd says that it is ready before it has taken up the subscriptions that it holds.
    const auto enabled = [&] { return logLines(*served, "IndicationMI Indications enabled by broker.").size(); };
    const auto before = enabled();
    served->restartOnItsState();
    while (enabled() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    expectAlertDelivered(&listener);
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

// A change is held to what the server holds as it begins: a library that another client deleted since the providers
// last read the list is not lost.
TEST_P(RealServers, HoldAChangeToWhatTheServerHoldsAsItBegins) {
    const std::string configuration = classOf("R310", "DeviceConfiguration");
    EXPECT_THAT(configure(*served, "R310", "RegisterR310Library", {"IpAddress=192.0.2.33"}), ReturnsValue(0));
    const Reply deleted = served->request({"delete", pathText(configuration, {{"InstanceID", "192.0.2.33"}})});
    ASSERT_EQ(deleted.status, 0) << deleted;
    const Reply registered = configure(*served, "R310", "RegisterR310Library", {"IpAddress=192.0.2.34"});
    EXPECT_THAT(registered, ReturnsValue(0)) << registered;
    EXPECT_EQ(idsOf(served->request({"names", classOf("R310", "TapeLibrary")})), (Words{"192.0.2.31", "192.0.2.34"}));
}

// A text as CIM-XML carries it whole: markup and control bytes as character references, which both servers read.
std::string xmlText(const std::string& text) {
    std::string escaped;
    for (const unsigned char c : text)
        escaped +=
            c < 0x20 || c == 0x7f || std::string_view("<>&\"'").find(static_cast<char>(c)) != std::string_view::npos
                ? "&#" + std::to_string(c) + ';'
                : std::string(1, static_cast<char>(c));
    return escaped;
}

const std::string NAMESPACE_PATH =
    R"(<LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="zem"/></LOCALNAMESPACEPATH>)";

std::string cimXmlRequest(const std::string& request) {
    return R"(<?xml version="1.0" encoding="utf-8"?><CIM CIMVERSION="2.0" DTDVERSION="2.0">)"
           R"(<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ>)" +
           request + "</SIMPLEREQ></MESSAGE></CIM>";
}

// A registration method with its one argument, called through CIM-XML, which sends any text whole, as wbemcli cannot:
// the status and the server's description of a failure, or the value returned.
Reply changeByXml(RealCim& server, const std::string& model, const std::string& verb, const std::string& argument,
                  const std::string& value) {
    const std::string className = classOf(model, "DeviceConfiguration"), method = verb + model + "Library";
    const std::string reply = postCimXml(
        server.port(), method, "root%2Fzem%3A" + className,
        cimXmlRequest(R"(<METHODCALL NAME=")" + method + R"("><LOCALCLASSPATH>)" + NAMESPACE_PATH +
                      R"(<CLASSNAME NAME=")" + className + R"("/></LOCALCLASSPATH><PARAMVALUE NAME=")" + argument +
                      R"(" PARAMTYPE="string"><VALUE>)" + xmlText(value) + "</VALUE></PARAMVALUE></METHODCALL>"));
    Reply answer;
    std::smatch match;
    if (std::regex_search(reply, match, std::regex(R"re(<ERROR CODE="([0-9]+)"(?: DESCRIPTION="([^"]*)")?)re"))) {
        answer.status = std::stoi(match[1]);
        answer.message = unescaped(match[2]);
    } else if (std::regex_search(reply, match, std::regex(R"(<RETURNVALUE[^>]*>\s*<VALUE>([0-9]+)</VALUE>)"))) {
        answer.status = 0;
        answer.done = true;
        answer.values.push_back(std::stoi(match[1]));
    } else {
        answer.message = "no answer in " + server::printable(reply);
    }
    return answer;
}

// The instance names of a class as the server sends them, through CIM-XML: the key of each, whole.
Words namesByXml(RealCim& server, const std::string& className) {
    const std::string reply =
        postCimXml(server.port(), "EnumerateInstanceNames", "root/zem",
                   cimXmlRequest(R"(<IMETHODCALL NAME="EnumerateInstanceNames">)" + NAMESPACE_PATH +
                                 R"(<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME=")" + className +
                                 R"("/></IPARAMVALUE></IMETHODCALL>)"));
    if (reply.find("<ERROR") != std::string::npos)
        return {"failed: " + server::printable(reply)};
    Words names;
    static const std::regex key("<KEYVALUE[^>]*>([^<]*)</KEYVALUE>");
    for (std::sregex_iterator match(reply.begin(), reply.end(), key), end; match != end; ++match)
        names.push_back(unescaped((*match)[1]));
    return names;
}

// An identifier that SFCB would store so that it could read back none of the model's libraries, as it stores a double
// quote, is refused by each model in both servers, and nothing is made; every other byte that SFCB keeps whole in a key
// is taken, and the library is held under it. A plain library of each model is then registered and held, and every
// class answers as the stand-in does.
TEST_P(RealServers, RefuseAnIdentifierThatSfcbCannotKeepWhole) {
    for (const auto& [model, arguments] : LIBRARIES) {
        SCOPED_TRACE(model);
        const std::string configuration = classOf(model, "DeviceConfiguration");
        const std::string argument = arguments.front().substr(0, arguments.front().find('='));
        const Words before = namesByXml(*served, configuration);
        for (const std::string identifier : {"VAULT\"4", "\"", "192.0.2.3\""}) {
            EXPECT_THAT(changeByXml(*served, model, "Register", argument, identifier),
                        FailsWith(4, HasSubstr("Nothing was registered: " + argument + " '" + identifier +
                                               "' holds a double quote")))
                << identifier;
            EXPECT_EQ(namesByXml(*served, configuration), before) << identifier;
        }
        for (const std::string identifier : {"K\\X", "\\", "K\nX", "K\rX", "K\tX", "K\x01X", "K\x1b[2JX", "K\x7fX",
                                             "K\u00e9X", "K\u20acX", "K,instanceid=X", "K'X"}) {
            const Reply registered = changeByXml(*served, model, "Register", argument, identifier);
            EXPECT_THAT(registered, ReturnsValue(0)) << testing::PrintToString(identifier);
            EXPECT_THAT(namesByXml(*served, configuration), testing::Contains(identifier))
                << testing::PrintToString(identifier);
            EXPECT_THAT(changeByXml(*served, model, "Deregister", argument, identifier), ReturnsValue(0))
                << testing::PrintToString(identifier);
        }
        EXPECT_EQ(namesByXml(*served, configuration), before);
        // The R710 north again, under another name.
        const std::string plain = model == "R740" ? "ANNEX" : model == "R710" ? "localhost" : "192.0.2.44";
        Words registering = arguments;
        registering.front() = argument + "=" + plain;
        for (CimBase* cim : {static_cast<CimBase*>(&zemcim), static_cast<CimBase*>(&*served)})
            EXPECT_THAT(configure(*cim, model, "Register" + model + "Library", registering), ReturnsValue(0));
        EXPECT_THAT(namesByXml(*served, configuration), testing::UnorderedElementsAreArray([&] {
                        Words held = before;
                        held.push_back(plain);
                        return held;
                    }()));
    }
    expectSameNamesOfEveryClass();
}

// A directory moved onto a filesystem of its own, which holds what is there and a little more, until the object ends.
// Only root may mount one; then fill() leaves no room at all.
class SmallFilesystem {
public:
    explicit SmallFilesystem(std::filesystem::path directory) : mDirectory(std::move(directory)) {
        TempDir saved;
        const auto copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
            const Outcome copied = run({"/bin/cp", "-a", "--", from.string() + "/.", to});
            if (copied.status != 0)
                throw std::runtime_error("cp: " + copied.errors);
        };
        copy(mDirectory, saved.path());
        std::uintmax_t bytes = 1 << 20;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mDirectory))
            if (entry.is_regular_file())
                bytes += entry.file_size() + 4096;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", mDirectory.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "mount a tmpfs on " + mDirectory.string());
        copy(saved.path(), mDirectory);
    }
    ~SmallFilesystem() { umount2(mDirectory.c_str(), MNT_DETACH); }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    // Takes up all the room that is left but this many bytes.
    void fill(std::uintmax_t spare) const {
        const std::filesystem::path file = mDirectory / "filler";
        {
            std::ofstream filler(file, std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
            }
        }
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - spare);
    }

    // Gives back the room that fill() took, as an administrator frees space.
    void freeUp() const { std::filesystem::remove(mDirectory / "filler"); }

private:
    std::filesystem::path mDirectory;
};

// A server whose repository's filesystem fills up may accept changes that it cannot store, in part or at all, and may
// lose the other libraries of the model as it takes one, as SFCB does when it writes the model's instance file anew and
// the file comes out empty. Libraries are registered until the server refuses one, then one is deregistered and more
// registered. Each change that answers success leaves every library served before it served, less the one
// deregistered, and the one registered served too; the others say why not, and the log names every library lost.
TEST_P(RealServers, AnswerARegistrationThatAFullDiskLosesWithAFailure) {
    if (const std::string why = whyNoTmpfs(false); !why.empty())
        GTEST_SKIP() << "a full filesystem is a small tmpfs mounted for the server's state, and " << why;
    const std::filesystem::path repository =
        served->state() / (GetParam() == "pegasus" ? "repository" : "registration/repository");
    ASSERT_TRUE(std::filesystem::is_directory(repository)) << repository;
    std::optional<SmallFilesystem> full;
    served->restartOnItsState([&] { full.emplace(repository); });
    // OpenPegasus ends where not a byte is left: the server's own fault, kept clear of by the room left.
    full->fill(GetParam() == "pegasus" ? 16384 : 0);
    const auto servedNow = [&] { return idsOf(served->request({"names", classOf("R310", "TapeLibrary")})); };
    const auto change = [&](const std::string& verb, const std::string& address) {
        const Words before = servedNow();
        const Reply reply = configure(*served, "R310", verb + "R310Library", {"IpAddress=" + address});
        if (reply.status != 0) {
            // The log names every library that the failure counts as lost, in one line with the change.
            if (reply.message.find("no longer holds") != std::string::npos) {
                const Words warned = linesWith(served->log(), verb + "ing '" + address + "': the server no longer");
                EXPECT_THAT(warned, testing::ElementsAre(testing::StartsWith("WARN "))) << reply;
                const Words now = servedNow();
                for (const std::string& held : before)
                    if (held != address && std::ranges::count(now, held) == 0) {
                        EXPECT_THAT(warned, testing::Each(testing::HasSubstr('\'' + held + '\''))) << held;
                    }
            }
            return reply;
        }
        const Words after = servedNow();
        for (const std::string& held : before)
            if (verb == "Register" || held != address) {
                EXPECT_THAT(after, testing::Contains(held)) << verb << ' ' << address << " answered success";
            }
        EXPECT_EQ(std::ranges::count(after, address), verb == "Register" ? 1 : 0) << verb << ' ' << address;
        return reply;
    };
    Reply refused;
    Words accepted;
    // SFCB's InternalProvider may crash as it reads an instance file that the full disk has cut, and the provider's
    // call to it then never returns: a change goes on only until the first refusal and the deregistration after it.
    const int mostRefusals = GetParam() == "sfcb" ? 1 : 4;
    for (int host = 100, refusals = 0; host < 200 && refusals < mostRefusals; ++host) {
        const std::string address = "192.0.2." + std::to_string(host);
        if (const Reply reply = change("Register", address); reply.status == 0) {
            accepted.push_back(address);
        } else if (++refusals == 1) {
            refused = reply;
            if (!accepted.empty())
                change("Deregister", accepted.back());
        }
    }
    // The server's own refusal, or the method's: the disk fills up, and the answer says so.
    EXPECT_THAT(refused, FailsWith(1, Not(IsEmpty()))) << accepted.size();
    served->restartOnItsState([&] { full.reset(); }); // back on the repository as it was before the disk filled up
}

// SFCB, which keeps the configurations of each model in one file of instances with a text index beside it; a test for
// each model, in a server of its own.
class SfcbRepository : public RealServerFixture, public testing::WithParamInterface<std::string> {
protected:
    std::string server() const override { return "sfcb"; }
    const std::string& model() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(, SfcbRepository, testing::Values("R710", "R740", "R310", "R320"));

// A full disk cuts the model's file of instances short, within its last record, whose library SFCB still lists from
// the index, while it cannot give its instance. A registration or a deregistration of that model then changes nothing,
// and says that the libraries could not be read; every file of the repository stays as it was, byte for byte, also
// once the server has started again on them.
TEST_P(SfcbRepository, ChangeNothingWhereAFullDiskHasCutTheModelsFile) {
    const std::map<std::string, std::tuple<Words, Words, Words>> LIBRARY{
        // one more whole library, the library whose record is cut, and one to register then
        {"R710",
         {{"IpAddress=127.0.0.3", "Port=161", "Community=public", "SnmpVersion=1"},
          {"IpAddress=127.0.0.4", "Port=1161", "Community=private", "SnmpVersion=2"},
          {"IpAddress=127.0.0.5", "Port=1161", "Community=public", "SnmpVersion=1"}}},
        {"R740", {{"LibraryAlias=DEPOT"}, {"LibraryAlias=ANNEX"}, {"LibraryAlias=ATTIC"}}},
        {"R310", {{"IpAddress=192.0.2.39"}, {"IpAddress=192.0.2.40"}, {"IpAddress=192.0.2.41"}}},
        {"R320", {{"IpAddress=192.0.2.39"}, {"IpAddress=192.0.2.40"}, {"IpAddress=192.0.2.41"}}},
    };
    const auto& [more, cut, added] = LIBRARY.at(model());
    const std::string configuration = classOf(model(), "DeviceConfiguration");
    const std::filesystem::path directory = served->state() / "registration/repository/root/zem";
    std::string name = configuration;
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Words& arguments : {more, cut})
        ASSERT_THAT(configure(*served, model(), "Register" + model() + "Library", arguments), ReturnsValue(0));
    ASSERT_TRUE(std::filesystem::is_regular_file(directory / name)) << directory / name;
    const std::string whole = readFile(directory / name);
    std::filesystem::resize_file(directory / name, whole.size() - 50);
    const auto files = [&] {
        std::map<std::string, std::string> held;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            held[entry.path().filename()] = readFile(entry.path());
        return held;
    };
    // The files that are not as they were, byte for byte, or have come or gone.
    const auto changedSince = [&](const std::map<std::string, std::string>& before) {
        const auto now = files();
        Words changed;
        for (const auto& [file, bytes] : now)
            if (!before.contains(file) || before.at(file) != bytes)
                changed.push_back(file);
        for (const auto& [file, bytes] : before)
            if (!now.contains(file))
                changed.push_back(file);
        return changed;
    };
    const auto asCut = files();
    // The fixture's library, whose record is whole.
    const Words& kept = std::ranges::find(LIBRARIES, model(), &std::pair<std::string, Words>::first)->second;
    // SFCB itself may crash the process of the providers as they read the cut record's instance, in its own code (its
    // getProperty), and then answers so: that changes nothing either.
    const auto refused = testing::AnyOf(
        FailsWith(1, testing::StartsWith("Nothing was changed: the registered libraries could not be read from " +
                                         configuration)),
        FailsWith(1, HasSubstr("exiting due to a SIGSEGV signal")));
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as the disk cut it");
        if (restarted) {
            // Where that crash comes as a new process loads the libraries, the request that started it gets no answer
            // at all: the server starts again on the files as they were before the cut, the providers load them, and
            // then the cut file is back, as it was.
            served->restartOnItsState([&] { writeFile(directory / name, whole); });
            served->request({"names", classOf(model(), "TapeLibrary")});
            writeFile(directory / name, asCut.at(name));
        }
        const Reply registering = configure(*served, model(), "Register" + model() + "Library", added);
        EXPECT_THAT(registering, refused);
        if (registering.message.find("SIGSEGV") == std::string::npos) { // the same process, with the libraries loaded
            EXPECT_THAT(configure(*served, model(), "Deregister" + model() + "Library", {kept.front()}), refused);
        }
        EXPECT_THAT(changedSince(asCut), IsEmpty());
    }
}

// The shell commands of the README's part on a full disk, a script for each of its code blocks, in order.
Words fullDiskSteps() {
    std::istringstream readme(readFile(ZEM_SOURCE_DIR "/README.md"));
    Words scripts;
    bool inPart = false, inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("- A full disk under a server's repository"))
            inPart = true;
        else if (!line.empty() && line[0] != ' ')
            inPart = false;
        const bool code = inPart && line.starts_with("        ");
        if (code && !inBlock)
            scripts.emplace_back();
        if (code)
            scripts.back() += line.substr(8) + '\n';
        inBlock = code;
    }
    return scripts;
}

// The contents of each file of a directory, by name.
std::map<std::string, std::string> filesIn(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename()] = readFile(entry.path());
    return files;
}

// The properties of the configuration instance that a registration with these arguments makes: the address or alias
// is its InstanceID, and the R710's version is a number.
Json registeredAs(const Words& arguments) {
    Json properties = Json::object();
    for (const std::string& argument : arguments) {
        const std::string name = argument.substr(0, argument.find('=')), value = argument.substr(name.size() + 1);
        if (name == "IpAddress" || name == "LibraryAlias")
            properties["InstanceID"] = value;
        else if (name == "SnmpVersion")
            properties[name] = std::stoi(value);
        else
            properties[name] = value;
    }
    return properties;
}

// A server that a full repository has damaged, mended as the README says, then changed from two clients at once,
// holds every library that it had accepted: the one that the clients change comes and goes, and the rest are there
// once each. The class's instance file is first grown to nearly a page, so that the change that finds the disk full
// writes it in part, as where the disk fills up at any other time. In SFCB each model's file is grown so and cut,
// among libraries whose settings are their own, R740s by aliases that are no ASCII among them, after a deregistration
// with room that SFCB padded its index for, which the mend leaves as it is while all is whole; and the index's last
// line of one model is cut as well, as a full disk may leave it, while a line that cannot be read within an index
// changes nothing.
TEST_P(RealServers, HoldEveryLibraryOnceAFullDiskIsMendedAsTheReadmeSays) {
    if (const std::string why = whyNoTmpfs(false); !why.empty())
        GTEST_SKIP() << "a full filesystem is a small tmpfs mounted for the server's state, and " << why;
    const Words steps = fullDiskSteps();
    ASSERT_EQ(steps.size(), 2U) << "OpenPegasus's mending, then SFCB's";
    const bool pegasus = GetParam() == "pegasus";
    TempDir installed;
    const Outcome install = run({"/usr/bin/env", "cmake", "--install", ZEM_BUILD_DIR, "--prefix", installed.path()});
    ASSERT_EQ(install.status, 0) << install.errors;
    const std::filesystem::path repository = served->state() / (pegasus ? "repository" : "registration/repository");
    const std::filesystem::path zem = repository / "root/zem";
    const std::filesystem::path instances =
        pegasus ? repository / "root#zem/instances/ZEMKOSMLR310_DeviceConfiguration.instances"
                : zem / "zemkosmlr310_deviceconfiguration";
    const std::string configuration = classOf("R310", "DeviceConfiguration");
    // The clients' words are UTF-8, as an R740's alias may be.
    setenv("LANG", "C.UTF-8", 1);
    const auto registerLibrary = [&](const std::string& address) {
        return configure(*served, "R310", "RegisterR310Library", {"IpAddress=" + address});
    };
    // Whether a file of this many records has room for one more of their size in its first page.
    const auto roomInAPage = [](const std::filesystem::path& file, std::size_t records) {
        return std::filesystem::file_size(file) * (records + 1) / records <= 4096;
    };
    // The libraries of each model, by the arguments of their registration, the fixture's first; each model's file
    // grown to nearly a page, in SFCB, each library with settings of its own.
    std::map<std::string, std::vector<Words>> libraries;
    for (const auto& [model, arguments] : LIBRARIES)
        libraries[model].push_back(arguments);
    const auto r710 = [](int host) {
        const std::string number = std::to_string(host);
        return Words{"IpAddress=192.0.2." + number, "Port=" + std::to_string(1000 + host), "Community=c" + number,
                     "SnmpVersion=" + std::to_string(host % 2 + 1)};
    };
    const std::map<std::string, std::function<Words(int)>> made{
        {"R310", [](int host) { return Words{"IpAddress=192.0.2." + std::to_string(host)}; }},
        {"R320", [](int host) { return Words{"IpAddress=192.0.2." + std::to_string(host)}; }},
        {"R710", r710},
        {"R740",
         [](int host) {
             return Words{"LibraryAlias=" + std::string(host % 2 ? "D\xc3\x89P\xc3\x94T" : "VAULT") +
                          std::to_string(host)};
         }},
    };
    const auto fileOf = [&](const std::string& model) {
        std::string name = classOf(model, "DeviceConfiguration");
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        return pegasus ? instances : zem / name;
    };
    for (const auto& [model, arguments] : made) {
        if (pegasus && model != "R310")
            continue;
        for (int host = model == "R310" ? 50 : 200, deregistered = 0;; ++host) {
            if (!roomInAPage(fileOf(model), libraries[model].size())) {
                if (model != "R310" || pegasus || deregistered++ > 0)
                    break;
                // In SFCB, a deregistration with room, after which it pads the offsets that it writes anew in the
                // index, as it shifts them below 1,000; and the page is filled again.
                ASSERT_THAT(configure(*served, model, "DeregisterR310Library", {"IpAddress=192.0.2.50"}),
                            ReturnsValue(0));
                libraries[model].erase(libraries[model].begin() + 1);
            }
            libraries[model].push_back(arguments(host));
            ASSERT_THAT(configure(*served, model, "Register" + model + "Library", arguments(host)), ReturnsValue(0));
        }
    }
    std::optional<SmallFilesystem> full;
    const Environment home{{"HOME", served->home()}, {"PEGASUS_HOME", served->state()}, {"PATH", "/usr/bin:/bin"}};
    const auto step = [&](std::size_t index) {
        std::string script = steps.at(index);
        for (const auto& [name, value] :
             {std::pair{std::string("HOST:5988"), "127.0.0.1:" + served->port()},
              std::pair{std::string("/opt/zem"), installed.path().string()},
              std::pair{std::string("/var/lib/sfcb/registration"), (served->state() / "registration").string()}})
            for (std::size_t at; (at = script.find(name)) != std::string::npos;)
                script.replace(at, name.size(), value);
        return run({"/bin/sh", "-c", script}, home);
    };
    // Two clients change one R310 at once, and every other R310 is there once.
    const auto twoClients = [&] {
        Words held;
        for (const Words& arguments : libraries["R310"])
            held.push_back(arguments.front().substr(std::string("IpAddress=").size()));
        const auto change = [&] {
            for (int round = 0; round < 40; ++round)
                for (const char* verb : {"Register", "Deregister"})
                    configure(*served, "R310", std::string(verb) + "R310Library", {"IpAddress=192.0.2.77"});
        };
        { const std::jthread one(change), other(change); }
        configure(*served, "R310", "DeregisterR310Library", {"IpAddress=192.0.2.77"});
        EXPECT_THAT(idsOf(served->request({"names", classOf("R310", "TapeLibrary")})),
                    testing::UnorderedElementsAreArray(held));
        EXPECT_THAT(idsOf(served->request({"instances", configuration})), testing::UnorderedElementsAreArray(held));
        served->restartOnItsState([&] { full.reset(); });
    };
    // A whole repository, its index padded: the mend says nothing and changes nothing.
    Outcome whole;
    std::map<std::string, std::string> before, after;
    served->restartOnItsState([&] {
        before = filesIn(pegasus ? instances.parent_path() : zem);
        whole = step(pegasus ? 0 : 1);
        after = filesIn(pegasus ? instances.parent_path() : zem);
        full.emplace(repository);
    });
    if (!pegasus) {
        EXPECT_THAT(before.at("zemkosmlr310_deviceconfiguration.idx"), testing::ContainsRegex("[0-9]  +[0-9]+\r\n"))
            << "SFCB padded no offset";
    }
    EXPECT_EQ(whole, (Outcome{0, "", ""}));
    EXPECT_TRUE(before == after) << "the mend changed a whole repository";
    if (pegasus) {
        // Each time the server dies at the change, which gets no answer, and then does not start until it is mended.
        for (const char* address : {"192.0.2.100", "192.0.2.101", "192.0.2.102"}) {
            SCOPED_TRACE(address);
            full->fill(0);
            EXPECT_THAT(registerLibrary(address), FailsWith(-1, HasSubstr("Http Exception")));
            served->killServer();
            EXPECT_THAT([&] { served->restartOnItsState([&] { full->freeUp(); }); },
                        testing::ThrowsMessage<std::runtime_error>(HasSubstr("The rollback operation failed.")));
            served->killServer();
            Outcome mended, again;
            served->restartOnItsState([&] {
                mended = step(0);
                again = step(0);
            });
            EXPECT_THAT(mended.output,
                        AllOf(HasSubstr(".instances.rollback: 0 bytes, removed\n"),
                              HasSubstr("ZEMKOSMLR310_DeviceConfiguration.instances: 4096 bytes, cut to")))
                << mended;
            EXPECT_EQ(again, (Outcome{0, "", ""})) << "run again, the mend finds nothing to mend";
        }
        twoClients();
        return;
    }
    // SFCB takes each change in part, and the answer says so in one of the two ways that the README names; the next
    // registration onto any of the files could crash its InternalProvider.
    full->fill(0);
    const auto cutShort = FailsWith(1, testing::AnyOf(HasSubstr("half-written"), HasSubstr("but then:")));
    const std::map<std::string, Words> cut{{"R310", {"IpAddress=192.0.2.100"}},
                                           {"R320", {"IpAddress=192.0.2.150"}},
                                           {"R710", r710(250)},
                                           {"R740", {"LibraryAlias=VO\xc3\x9bTE"}}};
    for (const auto& [model, arguments] : cut)
        EXPECT_THAT(configure(*served, model, "Register" + model + "Library", arguments), cutShort) << model;
    const std::filesystem::path r320 = zem / "zemkosmlr320_deviceconfiguration.idx";
    Outcome unreadable, junk, mended, again;
    bool unchanged = true;
    served->restartOnItsState([&] {
        full->freeUp();
        // The last line of the R320's index cut within its keys.
        const std::string lines = readFile(r320);
        ASSERT_NE(lines.find("192.0.2.150"), std::string::npos) << lines;
        writeFile(r320, lines.substr(0, lines.rfind("192.0.2.150") + 5));
        // A middle line of the R310's that is no line of SFCB's, and one with more after its size and offset.
        const std::filesystem::path r310 = zem / "zemkosmlr310_deviceconfiguration.idx";
        const std::string records = readFile(r310);
        const std::size_t second = records.find('\n') + 1, third = records.find('\n', second) + 1;
        for (const auto& [broken, outcome] :
             {std::pair{records.substr(0, second) + "broken\r\n" + records.substr(third), &unreadable},
              std::pair{records.substr(0, third - 2) + " 7\r\n" + records.substr(third), &junk}}) {
            writeFile(r310, broken);
            const auto before = filesIn(zem);
            *outcome = step(1);
            unchanged = unchanged && before == filesIn(zem);
        }
        writeFile(r310, records);
        mended = step(1);
        again = step(1);
    });
    EXPECT_THAT(unreadable, AllOf(testing::Field(&Outcome::status, 1),
                                  testing::Field(&Outcome::errors,
                                                 HasSubstr("zemkosmlr310_deviceconfiguration.idx: line 2 cannot be "
                                                           "read"))))
        << unreadable;
    EXPECT_THAT(junk, AllOf(testing::Field(&Outcome::status, 1),
                            testing::Field(&Outcome::errors,
                                           HasSubstr("zemkosmlr310_deviceconfiguration.idx: line 2 cannot be read: "
                                                     "it holds more after its size and offset"))))
        << junk;
    EXPECT_TRUE(unchanged) << "the files were changed where an index could not be read";
    EXPECT_EQ(mended.status, 0) << mended;
    for (const auto& [model, arguments] : cut)
        EXPECT_THAT(mended.output,
                    testing::ContainsRegex(fileOf(model).filename().string() + ": 4096 bytes, cut to [0-9]+\n"))
            << mended;
    Words named;
    static const std::regex record(R"re(: the record of instanceid="([^"]*)" is cut)re");
    for (std::sregex_iterator match(mended.output.begin(), mended.output.end(), record), end; match != end; ++match)
        named.push_back((*match)[1]);
    EXPECT_THAT(named, testing::UnorderedElementsAre("192.0.2.100", "192.0.2.250", "VO\xc3\x9bTE")) << mended;
    EXPECT_THAT(mended.output, HasSubstr("zemkosmlr320_deviceconfiguration: the last line of its index is cut within "
                                         "its keys, which begin instanceid=\"192.0"))
        << mended;
    EXPECT_EQ(again, (Outcome{0, "", ""})) << "run again, the mend finds nothing to mend";
    // Every library whose record was whole is held with its own settings; those named, registered again, are back.
    for (const bool registeredAgain : {false, true}) {
        SCOPED_TRACE(registeredAgain ? "registered again" : "as mended");
        for (const auto& [model, arguments] : cut) {
            if (registeredAgain) {
                EXPECT_THAT(configure(*served, model, "Register" + model + "Library", arguments), ReturnsValue(0));
                libraries[model].push_back(arguments);
            }
        }
        for (const auto& [model, registrations] : libraries) {
            std::vector<Json> expected, properties;
            for (const Words& arguments : registrations)
                expected.push_back(registeredAs(arguments));
            for (const Json& instance : served->request({"instances", classOf(model, "DeviceConfiguration")}).instances)
                properties.push_back(instance.at("properties"));
            EXPECT_THAT(properties, testing::UnorderedElementsAreArray(expected)) << model;
        }
    }
    twoClients();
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
