// Registering SNMP-managed libraries, and loading what has been registered.

#include "support/Fixture.h"

#include <dlfcn.h>
#include <functional>
#include <thread>

namespace zem::test {
namespace {

using namespace testing;

const std::string CONFIGURATION = r710("DeviceConfiguration");
const std::string LIBRARY = r710("TapeLibrary");
const std::string NORTH = "127.0.0.1:north";
const std::string SOUTH = "127.0.0.2:south";

// The methods return 0 whatever their status, and close the result when they succeed.
Matcher<const Reply&> Answers(int status) {
    return AllOf(status == 0 ? Matcher<const Reply&>(Succeeds()) : FailsWith(status, _),
                 Field(&Reply::values, ElementsAre(0)));
}

using RegistrationR710 = SampleLibraries;

TEST_F(RegistrationR710, TakesEffectAtOnceAndLastsAcrossARestart) {
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({}));
    registerLibrary(cim, south);
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({SOUTH}));
    registerLibrary(cim, north);
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({NORTH, SOUTH}));
    cim.restart();
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({NORTH, SOUTH}));

    EXPECT_THAT(configure(cim, "R710", "DeregisterR710Library", {"IpAddress=127.0.0.1", "Other=ignored"}), Answers(0));
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({SOUTH}));
    cim.restart();
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({SOUTH}));
}

TEST_F(RegistrationR710, StoresTheArgumentsUnderTheAddressAndLeavesTheRestToTheClass) {
    const std::pair<Words, std::string> cases[] = {
        {{"IpAddress=a"}, "a:161/****/v1"},
        {{"Port=1161", "IpAddress=b"}, "b:1161/****/v1"},
        {{"IpAddress=c", "Port=", "Community=x"}, "c:/****/v1"},
        {{"Other=ignored", "SnmpVersion=4", "Community=x", "Port=7", "IpAddress=d"}, "d:7/****/v4"},
    };
    for (const auto& [arguments, loaded] : cases) {
        EXPECT_THAT(configure(cim, "R710", "registerr710LIBRARY", arguments), Answers(0));
        EXPECT_THAT(loggedAs(cim, "INFO zem"),
                    Contains("R710 Configuration loaded '" + loaded + "'. loadConfiguration"));
    }
    EXPECT_THAT(cim.request({"names", CONFIGURATION}), Lists({"a", "b", "c", "d"}));
}

TEST_F(RegistrationR710, ARefusedCallChangesAndReloadsNothing) {
    registerLibrary(cim, north);
    const Reply before = cim.request({"instances", CONFIGURATION});
    const Words loaded = loggedAs(cim, "INFO zem");

    EXPECT_THAT(configure(cim, "R710", "RegisterR710Library"), Answers(6));
    EXPECT_THAT(configure(cim, "R710", "DeregisterR710Library"), Answers(6));
    EXPECT_THAT(configure(cim, "R710", "RegisterR710Library", {"IpAddress=127.0.0.1", "Port=9"}), Answers(11));
    EXPECT_THAT(configure(cim, "R710", "RegisterR710Library", {"IpAddress=a", "Community=without a port"}),
                Answers(12));
    EXPECT_THAT(configure(cim, "R710", "DeregisterR710Library", {"IpAddress=a"}), Answers(6));
    EXPECT_THAT(configure(cim, "R710", "RegisterR710LibraryNow", {"IpAddress=a"}),
                AllOf(FailsWith(17, ""), Field(&Reply::values, IsEmpty())));

    EXPECT_EQ(cim.request({"instances", CONFIGURATION}), before);
    EXPECT_EQ(loggedAs(cim, "INFO zem"), loaded);
    EXPECT_THAT(loggedAs(cim, "ERROR pirn_cim.ProviderMethodMI"),
                ElementsAre("CMPI Exception=CMPI_RC_ERR_ALREADY_EXISTS invokeMethod",
                            "CMPI Exception=CMPI_RC_ERR_NO_SUCH_PROPERTY invokeMethod",
                            "CMPI Exception=CMPI_RC_ERR_NOT_FOUND invokeMethod"));
}

// A zemcim process of its own, with a home of its own, on a repository that another process may share.
Outcome zemcimOn(const std::filesystem::path& repository, const Words& request) {
    const TempDir home;
    Words words{ZEM_BUILD_DIR "/bin/zemcim", "--repository", repository};
    words.insert(words.end(), request.begin(), request.end());
    return run(words, {{"PEGASUS_HOME", home.path()},
                       {"ZEM_SCHEMA_DIR", ZEM_BUILD_DIR "/share/zem/schema"},
                       {"ZEM_PROVIDER_DIR", ZEM_BUILD_DIR "/lib"}});
}

// zemcim's output for people gives a failed call its failure alone, without the 0 that the method returns whatever its
// status, as a real server answers; a call that succeeds prints the 0.
TEST(RegistrationCommand, PrintsTheFailureAloneAndTheValueOfASuccess) {
    TempDir home;
    const auto repository = home.path() / "repository";
    const auto zemcim = [&](const Words& arguments) {
        Words words{"invoke", classOf("R310", "DeviceConfiguration"), "RegisterR310Library"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return zemcimOn(repository, words);
    };
    // A draft of the repository that cannot be replaced, by root either.
    std::filesystem::create_directories(repository / "instances.new/held");
    const std::tuple<const char*, Words, int, std::string> cases[] = {
        {"that cannot be stored", {"IpAddress=192.0.2.31"}, 1, "zemcim: failed (1): "},
        {"stored", {"IpAddress=192.0.2.31"}, 0, ""},
        {"of a registered library", {"IpAddress=192.0.2.31"}, 11, "zemcim: already exists (11)"},
        {"without arguments", {}, 6, "zemcim: not found (6)"},
    };
    for (const auto& [name, arguments, status, failure] : cases) {
        SCOPED_TRACE(name);
        const Outcome outcome = zemcim(arguments);
        EXPECT_EQ(outcome.status, status);
        EXPECT_EQ(outcome.output, status == 0 ? "0\n" : "");
        EXPECT_THAT(linesWith(outcome.errors, "zemcim:"),
                    failure.empty() ? Matcher<Words>(IsEmpty()) : ElementsAre(StartsWith(failure)))
            << outcome.errors;
        std::filesystem::remove_all(repository / "instances.new");
    }
}

// A change is held to what the server holds as it begins, not to the list that the providers read before: a library
// that another client has taken away since then is not lost.
TEST(RegistrationCommand, HoldsAChangeToWhatTheServerHoldsAsItBegins) {
    const std::string configuration = classOf("R310", "DeviceConfiguration");
    const std::pair<std::string, std::string> cases[] = {{"Register", "192.0.2.33"}, {"Deregister", "192.0.2.31"}};
    for (const auto& [verb, address] : cases) {
        SCOPED_TRACE(verb);
        Cim cim;
        for (const char* registered : {"IpAddress=192.0.2.31", "IpAddress=192.0.2.32"})
            EXPECT_THAT(configure(cim, "R310", "RegisterR310Library", {registered}), Answers(0));
        const Outcome other =
            zemcimOn(cim.repository(), {"invoke", configuration, "DeregisterR310Library", "IpAddress=192.0.2.32"});
        ASSERT_EQ(other.status, 0) << other.errors;

        EXPECT_THAT(configure(cim, "R310", verb + "R310Library", {"IpAddress=" + address}), Answers(0));
        EXPECT_THAT(cim.request({"names", configuration}),
                    Lists(verb == "Register" ? Words{"192.0.2.31", "192.0.2.33"} : Words{}));
        EXPECT_THAT(cim.request({"names", classOf("R310", "TapeLibrary")}),
                    Lists(verb == "Register" ? Words{"192.0.2.31", "192.0.2.33"} : Words{}));
    }
}

// A library that another client removes while a change is under way is gone from the list read after the change, as
// one that a full repository loses: the answer gives both causes.
TEST(RegistrationCommand, NamesAnotherClientsRemovalBesideAFullRepositoryAsTheCauseOfALoss) {
    const std::string configuration = classOf("R310", "DeviceConfiguration");
    InProcessCim cim;
    for (const char* registered : {"IpAddress=192.0.2.31", "IpAddress=192.0.2.32"})
        EXPECT_THAT(configure(cim, "R310", "RegisterR310Library", {registered}), Answers(0));
    cim.server().holdChangesOf(configuration, true);
    Reply registering;
    {
        const std::jthread call(
            [&] { registering = configure(cim, "R310", "RegisterR310Library", {"IpAddress=192.0.2.33"}); });
        while (cim.server().heldChanges() == 0)
            std::this_thread::yield();
        cim.server().repository().remove(schema().parsePath(pathText(configuration, {{"InstanceID", "192.0.2.32"}})));
        cim.server().holdChangesOf(configuration, false);
    }
    EXPECT_THAT(registering,
                FailsWith(1, "The server accepted the library, but no longer holds 1 other library that it held "
                             "before: '192.0.2.32'. Its repository may be full, or another client may have removed it: "
                             "make room in the repository where it is full, see what " +
                                 configuration + " holds, and register it again unless it was meant to go."));
}

// An identifier that a server may store so that it cannot read it back, as SFCB stores a double quote, is refused
// before anything is asked of the server, in each model: nothing is made or read again, and the words name the
// character. The same call without it registers the library.
TEST(RegistrationCommand, RefusesAnIdentifierThatAServerMayNotKeepWhole) {
    Cim cim;
    for (const std::string model : {"R710", "R740", "R310", "R320"}) {
        SCOPED_TRACE(model);
        const std::string configuration = classOf(model, "DeviceConfiguration");
        const std::string argument = model == "R740" ? "LibraryAlias" : "IpAddress";
        const Reply before = cim.request({"instances", configuration});
        const Words loaded = logLines(cim, "Configuration loaded");
        for (const std::string identifier : {"VAULT\"4", "\"", "192.0.2.7\""}) {
            EXPECT_THAT(configure(cim, model, "Register" + model + "Library", {argument + "=" + identifier}),
                        AllOf(FailsWith(4, "Nothing was registered: " + argument + " '" + identifier +
                                               "' holds a double quote (\"), which a server may store so that it "
                                               "can read back none of the model's libraries, as SFCB does. Give one "
                                               "without it."),
                              Field(&Reply::values, ElementsAre(0))));
        }
        EXPECT_EQ(cim.request({"instances", configuration}), before);
        EXPECT_EQ(logLines(cim, "Configuration loaded"), loaded);
        EXPECT_THAT(configure(cim, model, "Register" + model + "Library", {argument + "=VAULT4"}), Answers(0));
        EXPECT_THAT(cim.request({"names", configuration}), Lists({"VAULT4"}));
    }
}

TEST_F(RegistrationR710, AnAddressSelectsItsLibraryInAnyCase) {
    configure(cim, "R710", "RegisterR710Library", {"IpAddress=localhost", "Port=" + north.port()});
    EXPECT_THAT(cim.request({"get", elementPath(r710("TapeDrive"), "LocalHost:DRV-N2")}), Lists({"localhost:DRV-N2"}));
    EXPECT_THAT(cim.request({"get", elementPath(LIBRARY, "LocalHost:north")}),
                FailsWith(6, "ComputerSystemR710.id=LocalHost:north not found"));
}

TEST(CommunityString, ReachesTheAgentAndNoText) {
    const std::string secret = "open-sesame";
    SnmpLibrary north("127.0.0.1", sample("north.snmp"), secret);
    Cim cim;
    const auto add = [&](const std::string& address, const std::string& version) {
        return configure(
            cim, "R710", "RegisterR710Library",
            {"IpAddress=" + address, "Port=" + north.port(), "Community=" + secret, "SnmpVersion=" + version});
    };
    std::ostringstream texts;
    texts << add("127.0.0.1", "2") << add("127.0.0.1", "1") << add("127.0.0.2", "4") << add("127.0.0.3", "3");
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({NORTH}));

    north.set("computerSystem-Name.0 = error:5");
    for (const char* id : {"127.0.0.1:north", "127.0.0.2:north", "127.0.0.3:north"}) {
        const Reply reply = cim.request({"get", elementPath(LIBRARY, id)});
        EXPECT_THAT(reply, FailsWith(1, HasSubstr("comm/SnmpClient")));
        texts << reply;
    }
    EXPECT_THAT(texts.str() + cim.log() + cim.errors(), AllOf(HasSubstr("Community=****"), Not(HasSubstr(secret))));
}

struct ConfigurationLoading : Test {
    // What the provider library's broker gives for the fetch of one configuration, or null with the status set; from
    // then on, in place of the server's answer.
    using Answer = std::function<CMPIInstance*(const CMPIBroker* real, const CMPIContext*, const CMPIObjectPath*,
                                               const char** properties, CMPIStatus*)>;

    // Gives the provider library a broker that answers the fetch of the configuration of that address as told. The
    // first call comes before the providers load; a later one changes the answer.
    void answerFetchOf(const std::string& address, Answer answer) {
        static const CMPIBroker* sReal = cim.server().broker();
        static CMPIBrokerFT sTable = *sReal->bft;
        static CMPIBroker sBroker = *sReal;
        sAddress = address;
        sAnswer = std::move(answer);
        if (sBroker.bft == &sTable)
            return;
        sBroker.bft = &sTable;
        sTable.getInstance = [](const CMPIBroker*, const CMPIContext* context, const CMPIObjectPath* path,
                                const char** properties, CMPIStatus* status) -> CMPIInstance* {
            if (!sAnswer || toText(server::pathOf(path).keys.at(0).value) != sAddress)
                return sReal->bft->getInstance(sReal, context, path, properties, status);
            return sAnswer(sReal, context, path, properties, status);
        };

        void* library = dlopen(ZEM_BUILD_DIR "/lib/libZEMSMLR710MI.so", RTLD_NOW);
        const auto create = reinterpret_cast<CMPIMethodMI* (*)(const CMPIBroker*, const CMPIContext*)>(
            dlsym(library, "ZEMKOSMLR710_Method_Provider_Create_MethodMI"));
        ASSERT_NE(create, nullptr);
        cim.call([&](const CMPIContext* context, const CMPIResult*) {
            create(&sBroker, context);
            return CMPIStatus{};
        });
    }

    // Answers the fetch of one configuration with this code.
    void refuseFetchOf(const std::string& address, CMPIrc code) {
        answerFetchOf(address,
                      [code](const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char**,
                             CMPIStatus* status) -> CMPIInstance* {
                          *status = {code, nullptr};
                          return nullptr;
                      });
    }

    void registerThree() {
        registerLibrary(cim, north);
        configure(cim, "R710", "RegisterR710Library", {"IpAddress=between"});
        registerLibrary(cim, south);
    }

    static inline std::string sAddress;
    static inline Answer sAnswer;
    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    SnmpLibrary south{"127.0.0.2", sample("south.snmp")};
    InProcessCim cim;
};

// The list that requests answer from leaves out a library that the server lists and then says it does not hold, as
// one deregistered in between, and goes on with the rest.
TEST_F(ConfigurationLoading, GoesOnAfterOneThatHasJustBeenRemoved) {
    std::string stored;
    for (const auto& [address, port] :
         {std::pair{"127.0.0.1", north.port()}, {"between", "161"}, {"127.0.0.2", south.port()}})
        stored += CONFIGURATION + ".InstanceID=\"" + address + R"(",Community="public",SnmpVersion="2",Port=")" + port +
                  "\"\n";
    writeFile(cim.repository() / "instances", stored + "# end\n");
    refuseFetchOf("between", CMPI_RC_ERR_NOT_FOUND);
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({NORTH, SOUTH}));
    EXPECT_THAT(loggedAs(cim, "ERROR zem"), IsEmpty());
}

// A change is held to a list of every library that the server lists: where one of them cannot be read, as a record
// that a full disk has cut, which the server may answer as missing in two readings in a row or with another library's
// instance, nothing is changed. A library that is missing once and then listed and given again, as one that another
// client has deregistered and registered again between the readings, or that the server no longer lists when asked
// again, as one deregistered in between, lets the change be made.
TEST_F(ConfigurationLoading, MakesNoChangeWhereALibraryThatTheServerListsCannotBeRead) {
    answerFetchOf("between", {});
    registerThree();
    const std::string refusal = "Nothing was changed: the registered libraries could not be read from "
                                "ZEMKOSMLR710_DeviceConfiguration. The server lists 'between', but ";
    const std::string cut = " for it: its record may be cut short, as on a full disk.";
    const std::pair<const char*, Answer> refused[] = {
        {"answers CMPI_RC_ERR_NOT_FOUND",
         [](const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char**, CMPIStatus* status) {
             *status = {CMPI_RC_ERR_NOT_FOUND, nullptr};
             return static_cast<CMPIInstance*>(nullptr);
         }},
        {"gives the instance of '127.0.0.1'",
         [](const CMPIBroker* real, const CMPIContext* context, const CMPIObjectPath* path, const char** properties,
            CMPIStatus* status) {
             CMPIInstance* other = real->bft->getInstance(real, context, path, properties, status);
             CMPIValue id{.string = real->eft->newString(real, "127.0.0.1", nullptr)};
             other->ft->setProperty(other, "InstanceID", &id, CMPI_string);
             return other;
         }},
    };
    const std::string stored = readFile(cim.repository() / "instances");
    for (const auto& [answered, answer] : refused) {
        SCOPED_TRACE(answered);
        answerFetchOf("between", answer);
        EXPECT_THAT(configure(cim, "R710", "RegisterR710Library", {"IpAddress=added"}),
                    FailsWith(1, refusal + answered + cut));
        EXPECT_THAT(configure(cim, "R710", "DeregisterR710Library", {"IpAddress=127.0.0.2"}),
                    FailsWith(1, refusal + answered + cut));
        EXPECT_EQ(readFile(cim.repository() / "instances"), stored);
    }
    // Another client's changes after the server has listed it, answered as missing by the first fetch alone.
    const auto firstFetch = [](bool deregistered, bool registeredAgain) -> Answer {
        return [fetches = std::make_shared<int>(0), deregistered,
                registeredAgain](const CMPIBroker* real, const CMPIContext* context, const CMPIObjectPath* path,
                                 const char** properties, CMPIStatus* status) -> CMPIInstance* {
            if (++*fetches > 1)
                return real->bft->getInstance(real, context, path, properties, status);
            CMPIInstance* held = real->bft->getInstance(real, context, path, properties, status);
            if (deregistered)
                *status = real->bft->deleteInstance(real, context, path);
            if (registeredAgain)
                real->bft->createInstance(real, context, path, held, status);
            if (status->rc == CMPI_RC_OK)
                *status = {CMPI_RC_ERR_NOT_FOUND, nullptr};
            return nullptr;
        };
    };
    const std::tuple<const char*, Answer, Words> goneOn[] = {
        {"missing once", firstFetch(false, false), {"127.0.0.1", "127.0.0.2", "added", "between"}},
        {"deregistered and registered again", firstFetch(true, true), {"127.0.0.1", "127.0.0.2", "added", "between"}},
        {"deregistered", firstFetch(true, false), {"127.0.0.1", "127.0.0.2", "added"}},
    };
    for (const auto& [changed, answer, held] : goneOn) {
        SCOPED_TRACE(changed);
        answerFetchOf("between", answer);
        EXPECT_THAT(configure(cim, "R710", "RegisterR710Library", {"IpAddress=added"}), Answers(0));
        EXPECT_THAT(idsOf(cim.request({"names", CONFIGURATION})), UnorderedElementsAreArray(held));
        answerFetchOf("between", {});
        EXPECT_THAT(configure(cim, "R710", "DeregisterR710Library", {"IpAddress=added"}), Answers(0));
    }
}

// Only the registration methods read through the broker that refuses, and answer that they could not: the one whose
// change the server made, after it, and the next one, which is then not made, before it. A request reads again what
// they could not.
TEST_F(ConfigurationLoading, KeepsNothingOfAReadingThatAnyOtherFailureEnds) {
    refuseFetchOf("between", CMPI_RC_ERR_ACCESS_DENIED);
    registerLibrary(cim, north);
    EXPECT_THAT(configure(cim, "R710", "RegisterR710Library", {"IpAddress=between"}),
                FailsWith(1, "The server accepted the library, but then: The registered libraries could not be read "
                             "from ZEMKOSMLR710_DeviceConfiguration."));
    EXPECT_THAT(configure(cim, "R710", "RegisterR710Library",
                          {"IpAddress=" + south.address(), "Port=" + south.port(), "Community=public"}),
                FailsWith(1, "Nothing was changed: the registered libraries could not be read from "
                             "ZEMKOSMLR710_DeviceConfiguration. The server answered CMPI_RC_ERR_ACCESS_DENIED."));
    EXPECT_THAT(loggedAs(cim, "ERROR zem"), Contains("Exception CmpiStatus '2'. loadConfiguration"));
    EXPECT_THAT(cim.request({"get", elementPath(LIBRARY, NORTH)}), Lists({NORTH}));
    EXPECT_THAT(cim.request({"names", CONFIGURATION}), Lists({"127.0.0.1", "between"}));
}

TEST_F(ConfigurationLoading, DoesWithoutAHomeForTheLogger) {
    unsetenv("PEGASUS_HOME");
    internal::CaptureStderr();
    registerLibrary(cim, north);
    EXPECT_THAT(internal::GetCapturedStderr(), HasSubstr("initializeLogger(128): Unable to initialize logger.\n"));
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({NORTH}));
}

using ConfigurationThreads = ConfigurationLoading;

TEST_F(ConfigurationThreads, ProvidersThatStartTogetherLoadOnceAndShareOneSession) {
    writeFile(cim.repository() / "instances",
              CONFIGURATION + R"(.InstanceID="127.0.0.1",Community="public",SnmpVersion="2",Port=")" + north.port() +
                  "\"\n# end\n");
    std::vector<std::jthread> threads;
    for (const auto& [name, count] :
         {std::pair{"TapeLibrary", 1}, {"TapeDrive", 4}, {"TapeDrive", 4}, {"LibraryDrive", 4}, {"Magazine", 8}})
        threads.emplace_back([this, name = name, count = count] {
            const Reply reply = cim.request({"names", r710(name)});
            EXPECT_THAT(reply.paths, SizeIs(count)) << reply;
        });
    threads.clear();

    const std::string file = cim.home() / "bin/log4cxx.ini";
    EXPECT_THAT(loggedAs(cim, "INFO zem"),
                ElementsAre("Logger initialization file '" + file + "' loaded. initializeLogger",
                            "R710 Configuration loaded '127.0.0.1:" + north.port() + "/****/v2'. loadConfiguration"));
    EXPECT_THAT(loggedAs(cim, "INFO pirn_comm.SnmpClient"), Contains(StartsWith("Host:Port=")).Times(1));
}

// Every reload replaces all sessions, so they are opened and closed while other threads are in the middle of a GET.
TEST_F(ConfigurationThreads, ReloadsDoNotDisturbRunningRequests) {
    registerLibrary(cim, north);
    const Words request{"references", elementPath(LIBRARY, NORTH), "--result-class", r710("LibraryDrive")};
    const Reply expected = cim.request(request);
    ASSERT_THAT(expected.instances, SizeIs(4));

    std::vector<std::jthread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&](const std::stop_token& stop) {
            do
                EXPECT_EQ(cim.request(request), expected);
            while (!stop.stop_requested());
        });
    for (int round = 0; round < 10; ++round) {
        registerLibrary(cim, south);
        EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({NORTH, SOUTH}));
        EXPECT_THAT(configure(cim, "R710", "DeregisterR710Library", {"IpAddress=127.0.0.2"}), Answers(0));
    }
}

} // namespace
} // namespace zem::test
