// The registered libraries, read through a server that cannot answer the providers at first, as one that is still
// starting cannot.

#include "support/Fixture.h"

#include <functional>
#include <thread>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::AnyOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::Eq;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Lt;
using testing::Not;
using testing::ResultOf;
using testing::SizeIs;
using testing::StartsWith;
using Loss = server::Server::Loss;

// Makes the reads of a class fail from the moment that the next change of one of its instances is made, so that the
// server can say what it holds before the change and not after it. The change is to be made while the thread given
// runs.
std::jthread failReadsOnceChanged(InProcessCim& cim, const std::string& className) {
    cim.server().holdChangesOf(className, true);
    return std::jthread([&cim, className] {
        while (cim.server().heldChanges() == 0)
            std::this_thread::yield();
        cim.server().answerReadsOf(className, CMPI_RC_ERR_FAILED);
        cim.server().holdChangesOf(className, false);
    });
}

// One library of the model registered before the server starts, and a server that refuses to read the model's
// configuration class until the test lets it.
class UnreadableConfigurations : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::map<std::string, std::string> KEYS{
            {"R710", R"(InstanceID="127.0.0.1",Community="public",SnmpVersion="2",Port=")" + north.port() + '"'},
            {"R740", R"(InstanceID="VAULT")"},
            {"R310", R"(InstanceID="192.0.2.31")"},
            {"R320", R"(InstanceID="192.0.2.32")"}};
        writeFile(cim.repository() / "instances", configuration + '.' + KEYS.at(model) + "\n# end\n");
        for (const server::Class* served : classesWith(server::Kind::Instance))
            if (served->name.starts_with(classOf(model, "")))
                classes.push_back(served->name);
    }

    const std::string model = GetParam();
    const std::string configuration = classOf(model, "DeviceConfiguration");
    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    LibraryManager manager;
    InProcessCim cim{{{"ZEM_R740_SOCKET", manager.socket()}}};
    Words classes;
};

INSTANTIATE_TEST_SUITE_P(AllModels, UnreadableConfigurations, testing::Values("R710", "R740", "R310", "R320"));

// While they cannot be read, every request that needs them fails and says so, rather than tell of no library; the
// first request after the server answers again reads them, and every class answers with the library.
TEST_P(UnreadableConfigurations, FailTheRequestsThatNeedThemUntilTheServerAnswersAndAreThenReadAgain) {
    cim.server().answerReadsOf(configuration, CMPI_RC_ERR_FAILED);
    if (model == "R710") { // a subscription starts a provider, which reads them first
        EXPECT_EQ(cim.request({"subscribe", r710("Indication")}).status, 0);
    }
    const auto UNREADABLE = FailsWith(1, "The registered libraries could not be read from " + configuration + ".");
    std::map<std::string, Reply> refused;
    for (const std::string& className : classes) {
        refused[className] = cim.request({"names", className});
        // A failed reading is not kept either: the next request fails the same way.
        EXPECT_EQ(cim.request({"names", className}), refused[className]) << className;
    }
    EXPECT_THAT(refused.at(classOf(model, "TapeLibrary")), UNREADABLE);
    EXPECT_THAT(loggedAs(cim, "ERROR zem"), Contains("Exception CmpiStatus '1'. loadConfiguration"));
    EXPECT_THAT(logLines(cim, "Configuration loaded"), IsEmpty());

    // The first request after it may be one that follows an association.
    const Reply profiles = cim.request({"names", classOf(model, "RegisteredProfile")});
    ASSERT_THAT(profiles.paths, Not(IsEmpty()));
    const Words conformant =
        following("associator-names", classOf(model, "ElementConformsToProfile"), pathText(profiles.paths.front()));
    EXPECT_THAT(cim.request(conformant), UNREADABLE);
    cim.server().answerReadsOf(configuration, CMPI_RC_OK);
    const Reply followed = cim.request(conformant);
    EXPECT_THAT(followed.paths, Contains(cim.request({"names", classOf(model, "TapeLibrary")}).paths.at(0)));
    for (const std::string& className : classes) {
        const Reply answer = cim.request({"names", className});
        EXPECT_THAT(answer, Succeeds()) << className;
        EXPECT_THAT(answer.paths, Not(IsEmpty())) << className;
        // What did not need the libraries answered as it does now.
        EXPECT_THAT(refused.at(className), AnyOf(UNREADABLE, Eq(answer))) << className;
    }
    EXPECT_THAT(logLines(cim, "Configuration loaded"), Not(IsEmpty()));
}

// Whatever the provider that a request reaches, and whatever it asks, the first request after a reading that failed
// reads them again: here the readings after a registration and a deregistration that the server made, and then could
// not say what it held.
TEST_P(UnreadableConfigurations, AreReadAgainByTheFirstRequestOfEveryKind) {
    const Reply libraries = cim.request({"names", classOf(model, "TapeLibrary")});
    ASSERT_THAT(libraries.paths, SizeIs(1));
    const std::string library = libraries.paths[0].at("keys").at("Name");
    const Reply profiles = cim.request({"names", classOf(model, "RegisteredProfile")});
    ASSERT_THAT(profiles.paths, Not(IsEmpty()));
    const std::string profile = pathText(profiles.paths.front());
    const std::string conformance = classOf(model, "ElementConformsToProfile");
    const auto UNREADABLE = FailsWith(1, "The registered libraries could not be read from " + configuration + ".");
    for (const Words& request :
         {Words{"names", classOf(model, "TapeLibrary")}, Words{"instances", classOf(model, "TapeLibrary")},
          Words{"get", pathText(libraries.paths[0])}, following("associator-names", conformance, profile),
          following("associators", conformance, profile), following("reference-names", conformance, profile),
          following("references", conformance, profile)}) {
        SCOPED_TRACE(testing::PrintToString(request));
        const std::string argument = (model == "R740" ? "LibraryAlias=" : "IpAddress=") + std::string("192.0.2.99");
        for (const char* verb : {"Register", "Deregister"}) {
            const std::jthread failing = failReadsOnceChanged(cim, configuration);
            EXPECT_THAT(configure(cim, model, verb + model + "Library", {argument}),
                        FailsWith(1, testing::EndsWith("then: The registered libraries could not be read from " +
                                                       configuration + ".")));
            cim.server().answerReadsOf(configuration, CMPI_RC_OK);
        }
        cim.server().answerReadsOf(configuration, CMPI_RC_ERR_FAILED);
        const Reply refused = cim.request(request);
        cim.server().answerReadsOf(configuration, CMPI_RC_OK);
        const Reply answer = cim.request(request);
        EXPECT_THAT(answer, Succeeds());
        EXPECT_THAT(Json(answer.paths).dump() + Json(answer.instances).dump(), HasSubstr(library));
        // The models without a device describe any library that a path names, without the registered ones.
        if (model == "R710" || request[0] != "get") {
            EXPECT_THAT(refused, UNREADABLE);
        } else {
            EXPECT_EQ(refused, answer);
        }
    }
}

// A server that accepts a registration or a deregistration and then does not keep it, or cannot read the libraries
// after it: the method answers what the server holds, and the next request reads the libraries again.
class ChangesThatTheServerDoesNotKeep : public testing::TestWithParam<std::string> {
protected:
    // The library, and what a second one is called.
    Words arguments(const std::string& name) const {
        if (model == "R740")
            return {"LibraryAlias=" + name};
        if (model == "R710")
            return {"IpAddress=" + name, "Port=" + north.port(), "Community=public", "SnmpVersion=2"};
        return {"IpAddress=" + name};
    }

    Reply change(const std::string& verb, const std::string& name) {
        Words given = arguments(name);
        if (verb == "Deregister")
            given.resize(1);
        return configure(cim, model, verb + model + "Library", given);
    }

    Words listed() { return idsOf(cim.request({"names", classOf(model, "TapeLibrary")})); }

    const std::string model = GetParam();
    const std::string configuration = classOf(model, "DeviceConfiguration");
    const std::string name = model == "R740" ? "VAULT" : model == "R710" ? "127.0.0.1" : "192.0.2.9";
    const std::string other = model == "R740" ? "ANNEX" : "127.0.0.2";
    const std::string library = model == "R710" ? "127.0.0.1:north" : name;
    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    LibraryManager manager;
    InProcessCim cim{{{"ZEM_R740_SOCKET", manager.socket()}}};
    std::jthread failing;
};

INSTANTIATE_TEST_SUITE_P(AllModels, ChangesThatTheServerDoesNotKeep, testing::Values("R710", "R740", "R310", "R320"));

TEST_P(ChangesThatTheServerDoesNotKeep, FailWithWhatTheServerHolds) {
    const std::string unreadable = "The registered libraries could not be read from " + configuration + ".";
    const struct {
        const char* fault;
        std::function<void(bool)> set;
        std::string registered, deregistered; // the messages
        bool kept;                            // whether the change is there after all
    } cases[] = {
        {"the change is lost",
         [&](bool on) { cim.server().loseChangesOf(configuration, on ? Loss::TheChange : Loss::Nothing); },
         "The server accepted the library, but does not hold it: its repository may be full.",
         "The server deleted the library, but still holds it.", false},
        {"the libraries cannot be read after it",
         [&](bool on) {
             if (on)
                 failing = failReadsOnceChanged(cim, configuration);
             else
                 cim.server().answerReadsOf(configuration, CMPI_RC_OK);
         },
         "The server accepted the library, but then: " + unreadable,
         "The server deleted the library, but then: " + unreadable, true},
    };
    for (const auto& [fault, set, registered, deregistered, kept] : cases) {
        SCOPED_TRACE(fault);
        set(true);
        const Reply registering = change("Register", name);
        set(false);
        EXPECT_THAT(registering, FailsWith(1, registered));
        EXPECT_EQ(listed(), kept ? Words{library} : Words{});
        if (kept) {
            EXPECT_THAT(change("Deregister", name), Succeeds());
        }

        EXPECT_THAT(change("Register", name), Succeeds());
        set(true);
        const Reply deregistering = change("Deregister", name);
        set(false);
        EXPECT_THAT(deregistering, FailsWith(1, deregistered));
        EXPECT_EQ(listed(), kept ? Words{} : Words{library});
        if (!kept) {
            EXPECT_THAT(change("Deregister", name), Succeeds());
        }
    }
    EXPECT_THAT(listed(), IsEmpty());
}

// A change that costs the server the model's other libraries, as one that SFCB writes into an empty file on a full disk
// does, fails, saying how many and which the server no longer holds, and what to do; the providers' log names every one
// of them, in one line at WARN with the change that showed the loss. The next change is held to what the server holds
// then. A name read from the server goes into the text within bounds, and into both without its control bytes.
TEST_P(ChangesThatTheServerDoesNotKeep, FailWhereTheServerNoLongerHoldsTheOtherLibraries) {
    const auto registered = [&] { return idsOf(cim.request({"names", configuration})); };
    const auto warnings = [&] { return logLines(cim, "WARN "); };
    // A full repository and another client's removal look the same from here: the advice names both.
    const auto advice = [&](bool one) {
        return std::string(" Its repository may be full, or another client may have removed ") + (one ? "it" : "them") +
               ": make room in the repository where it is full, see what " + configuration + " holds, and " +
               (one ? "register it again unless it was meant to go."
                    : "register again those that were not meant to go.");
    };
    Words seven;
    for (int host = 101; host <= 107; ++host)
        seven.push_back("192.0.2." + std::to_string(host));
    const std::string strange = "192.0.2.100\\x1b[2J\\r" + std::string(10'000, 'x');
    const struct {
        Words others;
        std::string verb;
        testing::Matcher<std::string> message;
        std::string logged; // after the change's own words
    } cases[] = {
        {{"192.0.2.101"},
         "Register",
         "The server accepted the library, but no longer holds 1 other library that it held before: '192.0.2.101'." +
             advice(true),
         "1 other library of " + configuration + " that it held before: '192.0.2.101'."},
        {seven, "Deregister",
         "The server deleted the library, but no longer holds 7 other libraries that it held before: '192.0.2.101', "
         "'192.0.2.102', '192.0.2.103', '192.0.2.104', '192.0.2.105' and 2 more." +
             advice(false) + " The providers' log names all 7, at WARN.",
         "7 other libraries of " + configuration +
             " that it held before: '192.0.2.101', '192.0.2.102', '192.0.2.103', '192.0.2.104', '192.0.2.105', "
             "'192.0.2.106', '192.0.2.107'."},
        {{"192.0.2.100\x1b[2J\r" + std::string(10'000, 'x')},
         "Register",
         AllOf(StartsWith("The server accepted the library, but no longer holds 1 other library that it held before: "
                          "'192.0.2.100"),
               HasSubstr(advice(true)), ResultOf([](const std::string& text) { return text.size(); }, Lt(1000U)),
               ResultOf(
                   [](const std::string& text) {
                       return std::ranges::count_if(text, [](unsigned char c) { return std::iscntrl(c); });
                   },
                   0)),
         "1 other library of " + configuration + " that it held before: '" + strange + "'."},
    };
    for (const auto& [others, verb, message, logged] : cases) {
        SCOPED_TRACE(verb + " beside " + testing::PrintToString(others.size()));
        for (const std::string& library : others)
            EXPECT_THAT(change("Register", library), Succeeds());
        if (verb == "Deregister") {
            EXPECT_THAT(change("Register", name), Succeeds());
        }
        const auto warned = static_cast<std::ptrdiff_t>(warnings().size());
        cim.server().loseChangesOf(configuration, Loss::TheOthers);
        const Reply changed = change(verb, name);
        cim.server().loseChangesOf(configuration, Loss::Nothing);
        EXPECT_THAT(changed, FailsWith(1, message));
        const Words warnedNow = warnings();
        EXPECT_THAT(Words(warnedNow.begin() + warned, warnedNow.end()),
                    ElementsAre(AllOf(StartsWith("WARN pirn_cim.ProviderMethod"),
                                      EndsWith(' ' + verb + "ing '" + name + "': the server no longer holds " + logged +
                                               " invokeMethod"))));
        EXPECT_EQ(registered(), verb == "Register" ? Words{name} : Words{});
        // Nothing else was held before the next change, which loses nothing then.
        EXPECT_THAT(change("Register", other), Succeeds());
        EXPECT_THAT(change("Deregister", other), Succeeds());
        if (verb == "Register") {
            EXPECT_THAT(change("Deregister", name), Succeeds());
        }
    }
}

// A change for which the server cannot say which libraries it holds is not made, as it could be held to nothing: it
// fails, saying so in the server's words, and the server holds what it held. Where those are a failure and no more, as
// SFCB's answer where a cut record of the class crashes its InternalProvider, the words name the cut record as a
// possible cause, and what to do.
TEST_P(ChangesThatTheServerDoesNotKeep, AreNotMadeWhereTheServerCannotSayWhatItHolds) {
    EXPECT_THAT(change("Register", other), Succeeds());
    const std::string refusal = "Nothing was changed: the registered libraries could not be read from " +
                                configuration + ". The server answered ";
    const std::string cut = " Its repository may hold a record of that class that is cut short, as on a full disk: "
                            "make room, stop the server, mend the repository (SFCB's: zem-register -t sfcb "
                            "--registration-dir DIR --mend), start the server, and make the change again.";
    const std::pair<CMPIrc, std::string> answers[] = {
        {CMPI_RC_ERR_FAILED, "CMPI_RC_ERR_FAILED: the server cannot read " + configuration + " now." + cut},
        {CMPI_RC_ERR_NOT_FOUND, "CMPI_RC_ERR_NOT_FOUND: the server cannot read " + configuration + " now." + cut},
        {CMPI_RC_ERR_ACCESS_DENIED, "CMPI_RC_ERR_ACCESS_DENIED: the server cannot read " + configuration + " now."},
    };
    for (const auto& [code, answered] : answers) {
        SCOPED_TRACE(answered);
        cim.server().answerReadsOf(configuration, code);
        EXPECT_THAT(change("Register", name), FailsWith(1, refusal + answered));
        EXPECT_THAT(change("Deregister", other), FailsWith(1, refusal + answered));
        cim.server().answerReadsOf(configuration, CMPI_RC_OK);
        EXPECT_EQ(idsOf(cim.request({"names", configuration})), Words{other});
    }
}

// While a reading of the libraries takes longer than a request waits for a lock, the registrations and the requests
// behind it wait for it, and each answers with what the server holds.
TEST_P(ChangesThatTheServerDoesNotKeep, WaitForAReadingThatTakesLongerThanALockIsWaitedFor) {
    // The providers are there, with the libraries read once.
    EXPECT_THAT(listed(), IsEmpty());
    EXPECT_THAT(change("Deregister", name), FailsWith(6, testing::_));
    cim.server().holdChangesOf(configuration, true);
    Reply first, second, names;
    {
        // Held as it reads the libraries after its change.
        const std::jthread registering([&] { first = change("Register", name); });
        while (cim.server().heldChanges() == 0)
            std::this_thread::yield();
        cim.server().holdReadsOf(configuration, true);
        cim.server().holdChangesOf(configuration, false);
        while (cim.server().heldReads() == 0)
            std::this_thread::yield();
        const std::jthread registeringAnother([&] { second = change("Register", other); });
        const std::jthread reading([&] { names = cim.request({"names", classOf(model, "TapeLibrary")}); });
        // Past the 5 s for which a request waits for a lock of the providers.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        cim.server().holdReadsOf(configuration, false);
    }
    EXPECT_THAT(first, Succeeds());
    EXPECT_THAT(second, Succeeds());
    EXPECT_THAT(names, Succeeds());
    EXPECT_THAT(idsOf(names), Contains(library));
    EXPECT_THAT(listed(), Contains(library));
    EXPECT_THAT(change("Register", other), FailsWith(11, testing::_));
}

// Two changes at once through one provider process, each held by the server once it is made, so that the lists read
// after them show both. The call that the other has undone says that another change of its library came in between,
// never that the server may have lost it; and neither counts as lost a library that the other took away.
using ChangeThreads = ChangesThatTheServerDoesNotKeep;

INSTANTIATE_TEST_SUITE_P(AllModels, ChangeThreads, testing::Values("R710", "R740", "R310", "R320"));

TEST_P(ChangeThreads, TheCallThatAnotherChangeUndidSaysThatItCameInBetween) {
    const std::string between = "another change of that library came in between.";
    const struct {
        std::string registered;           // before the two
        std::string firstVerb, firstName; // held first
        std::string secondVerb, secondName;
        testing::Matcher<const Reply&> firstReply;
    } cases[] = {
        {"", "Register", name, "Deregister", name,
         FailsWith(1, "The server accepted the library, but does not hold it now: " + between)},
        {name, "Deregister", name, "Register", name,
         FailsWith(1, "The server deleted the library, but holds it now: " + between)},
        {other, "Register", name, "Deregister", other, Succeeds()},
    };
    for (const auto& [registered, firstVerb, firstName, secondVerb, secondName, firstReply] : cases) {
        SCOPED_TRACE(firstVerb + ' ' + firstName + ", then " + secondVerb + ' ' + secondName);
        if (!registered.empty()) {
            EXPECT_THAT(change("Register", registered), Succeeds());
        }
        cim.server().holdChangesOf(configuration, true);
        Reply first, second;
        {
            const std::jthread firstCall([&] { first = change(firstVerb, firstName); });
            while (cim.server().heldChanges() == 0)
                std::this_thread::yield();
            const std::jthread secondCall([&] { second = change(secondVerb, secondName); });
            while (cim.server().heldChanges() == 1)
                std::this_thread::yield();
            cim.server().holdChangesOf(configuration, false);
        }
        EXPECT_THAT(first, firstReply);
        EXPECT_THAT(second, Succeeds());
        for (const std::string& left : idsOf(cim.request({"names", configuration})))
            EXPECT_THAT(change("Deregister", left), Succeeds());
    }
}

// A change of a library that the server has lost, begun only after the list was read after the change that lost it, is
// none of that loss: that change fails, naming the library, whenever the other one ends.
TEST_P(ChangeThreads, AChangeBegunAfterTheListWasReadHidesNoLoss) {
    EXPECT_THAT(change("Register", other), Succeeds());
    cim.server().loseChangesOf(configuration, Loss::TheOthers);
    cim.server().holdChangesOf(configuration, true);
    Reply first, second;
    {
        const std::jthread firstCall([&] { first = change("Register", name); });
        while (cim.server().heldChanges() == 0)
            std::this_thread::yield();
        cim.server().loseChangesOf(configuration, Loss::Nothing);
        // Another client takes the first one's library away too, so that the first, finding it in no list, asks the
        // server for it alone, and waits there.
        cim.server().repository().remove(schema().parsePath(pathText(configuration, {{"InstanceID", name}})));
        cim.server().holdGetsOf(configuration, true);
        cim.server().holdChangesOf(configuration, false);
        while (cim.server().heldReads() == 0)
            std::this_thread::yield();
        // The second registers the lost library again, and waits as it reads the list after its change.
        const std::jthread secondCall([&] { second = change("Register", other); });
        while (cim.server().heldReads() == 1)
            std::this_thread::yield();
        cim.server().holdGetsOf(configuration, false);
    }
    EXPECT_THAT(first,
                FailsWith(1, "The server accepted the library, but does not hold it: its repository may be full. "
                             "It no longer holds 1 other library that it held before: '" +
                                 other +
                                 "'. Its repository may be full, or another client may have removed it: make "
                                 "room in the repository where it is full, see what " +
                                 configuration + " holds, and register it again unless it was meant to go."));
    EXPECT_THAT(second, Succeeds());
    EXPECT_EQ(idsOf(cim.request({"names", configuration})), Words{other});
}

} // namespace
} // namespace zem::test
