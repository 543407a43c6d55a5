// All four provider libraries in one server, under load, with devices that lie and with requests that make no sense.
// What a quiet server answers is checked class by class elsewhere; here it is the truth that the rest is held against.

#include "support/Fixture.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <thread>

namespace zem::test {
namespace {

using namespace testing;
using Requests = std::vector<Words>;
using Replies = std::vector<Reply>;
using Texts = std::multiset<std::string>;

bool matches(const std::string& text, const char* pattern) {
    return Value(text, ContainsRegex(pattern));
}

std::string spell(const Words& request) {
    return Json(request).dump();
}

Texts objectsOf(const Reply& reply) {
    Texts objects;
    for (const auto* list : {&reply.paths, &reply.instances})
        for (const Json& object : *list)
            objects.insert(object.dump());
    return objects;
}

// A success that is closed, or a failure that is not and says why.
MATCHER(IsOrderly, "") {
    return arg.status == 0 ? arg.done : (arg.status == 1 || arg.status == 6) && !arg.done && !arg.message.empty();
}

Replies ask(CimBase& cim, const Requests& requests) {
    Replies replies;
    for (const Words& request : requests)
        replies.push_back(cim.request(request));
    return replies;
}

void expectReplies(CimBase& cim, const Requests& requests, const Replies& expected) {
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(cim.request(requests[i]), expected[i]) << spell(requests[i]);
}

// Every kind of read of every class with this prefix, at its first and at its last object.
Requests survey(CimBase& cim, const std::string& prefix = "") {
    Requests requests;
    for (const server::Class* served : classesWith(server::Kind::Instance)) {
        if (!served->name.starts_with(prefix))
            continue;
        requests.push_back({"names", served->name});
        requests.push_back({"instances", served->name});
        const std::vector<Json> paths = cim.request({"names", served->name}).paths;
        for (const std::string& path : std::set{pathText(paths.at(0)), pathText(paths.back())}) {
            requests.push_back({"get", path});
            if (!served->providers.contains(server::Kind::Association))
                for (const char* verb : {"associators", "references"})
                    requests.push_back({verb, path});
        }
    }
    return requests;
}

// Each model has a resident library, which nothing ever happens to, and a guest, which everything happens to.
struct Site : Test {
    static bool isGuest(const std::string& text) {
        return text.find("127.0.0.2") != std::string::npos || text.find("guest") != std::string::npos;
    }

    static Texts residentsOf(const Reply& reply) {
        Texts objects = objectsOf(reply);
        std::erase_if(objects, isGuest);
        return objects;
    }

    void registerAll(CimBase& cim) const {
        registerLibrary(cim, north, 1);
        enrol(cim, "Register", "R740", "VAULT");
        for (const char* model : {"R310", "R320"})
            enrol(cim, "Register", model, "192.0.2.1");
        registerGuests(cim);
    }

    void registerGuests(CimBase& cim) const {
        registerLibrary(cim, south);
        for (const char* model : {"R740", "R310", "R320"})
            enrol(cim, "Register", model, "guest");
    }

    void deregisterGuests(CimBase& cim) const {
        enrol(cim, "Deregister", "R710", south.address());
        for (const char* model : {"R740", "R310", "R320"})
            enrol(cim, "Deregister", model, "guest");
    }

    Environment environment() const { return {{"ZEM_R740_SOCKET", manager.socket()}}; }

    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    SnmpLibrary south{"127.0.0.2", sample("south.snmp")};
    LibraryManager manager{sample("vault.manager") + LibraryManager::generate("guest", 2, 3)};
};

// ---- Load

// The site goes round four states: step by step a cartridge moves to and fro, and the guests go and come.
class SiteThreads : public Site {
protected:
    static constexpr std::size_t STATES = 4;
    static constexpr std::size_t SILENT_STEP = 8 * STATES;

    void takeStep(CimBase& server, std::size_t step) {
        const std::string slots = "table storageMediaLocationEntry PhysicalMediaPresent PhysicalMedia-Tag\n";
        switch (step % STATES) {
        case 0: // past the other cartridge, so that both change their numbers
            return south.set(slots + "2 2 \"\"\n4 1 \"SA0450\"");
        case 1:
            return deregisterGuests(server);
        case 2:
            return registerGuests(server);
        default:
            return south.set(slots + "4 2 \"\"\n2 1 \"SA0450\"");
        }
    }

    // In another process, so that the server under test meets the load with its repository filled but no provider
    // loaded.
    void learnTruths() {
        Cim quiet(environment());
        registerAll(quiet);
        mRequests = survey(quiet);
        for (std::size_t step = 0; step < STATES; ++step) {
            mTruths.push_back(ask(quiet, mRequests));
            takeStep(quiet, step);
        }
        server::Repository stored(cim.server().schema(), quiet.repository());
        for (const server::Class& definition : cim.server().schema().classes())
            for (const server::Instance& configuration : stored.instancesOf(definition))
                cim.server().repository().create(configuration.path(), configuration);
    }

    // Two GETs in a row that time out make the requests behind them give up on the lock.
    void fallSilent() {
        south.silence();
        south.countGets();
        for (std::size_t unanswered = 0; unanswered < 2; unanswered += south.countGets())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        south.speak();
        while (cim.request({"get", elementPath(r710("Chassis"), "127.0.0.2:FRAME-S1")}).status != 0) {
        }
    }

    // The words for an element that is not found depend on what is still cached.
    static Reply withoutMessage(Reply reply) {
        reply.message.clear();
        return reply;
    }

    void work(const std::stop_token& stop, std::mt19937 random) {
        while (!stop.stop_requested()) {
            const std::size_t i = random() % mRequests.size();
            const std::size_t before = mClock;
            const Reply reply = cim.request(mRequests[i]);
            const std::size_t after = mClock;
            SCOPED_TRACE(spell(mRequests[i]));
            if (before == after && before % 2 == 0) {
                EXPECT_EQ(withoutMessage(reply), withoutMessage(mTruths[before / 2 % STATES][i]));
                ++mUndisturbed;
                mUndisturbed.notify_all();
            } else {
                judgeDisturbed(i, reply, before <= 2 * SILENT_STEP + 1 && after > 2 * SILENT_STEP);
            }
        }
    }

    // A request that overlaps a change may fail for that reason, and may show the guests partly before and partly
    // after it. It invents nothing, and if it succeeds, it has all there is about the residents.
    void judgeDisturbed(std::size_t i, const Reply& reply, bool metSilence) const {
        Texts everTrue;
        for (const Replies& truth : mTruths) {
            if (reply == truth[i])
                return;
            everTrue.merge(objectsOf(truth[i]));
        }
        for (const std::string& object : objectsOf(reply)) {
            // A slot is read a column at a time, and the cartridge may leave in between.
            const bool mayBeTorn = isGuest(object) && matches(object, "R710_PhysicalTape");
            EXPECT_TRUE(everTrue.contains(object) || mayBeTorn) << object;
        }
        EXPECT_THAT(reply, IsOrderly());
        if (reply.status == 0) {
            if (!isGuest(spell(mRequests[i]))) {
                EXPECT_EQ(residentsOf(reply), residentsOf(mTruths[0][i]));
            }
        } else if (matches(reply.message, "Timeout|Failed to lock mutex")) {
            EXPECT_TRUE(metSilence && reply.status == 1) << reply;
        } else {
            // Some texts name only the south library's element, or the number of its cartridge, or nothing.
            const bool blamesGuest =
                isGuest(reply.message) || matches(reply.message, "[- ]S[0-9] not found|=[12] invalid|R710 not found $");
            EXPECT_TRUE(isGuest(spell(mRequests[i])) || (reply.status == 1 && blamesGuest)) << reply;
        }
    }

    void awaitUndisturbedAnswers(std::size_t count) {
        for (std::size_t seen = mUndisturbed, goal = seen + count; seen < goal; seen = mUndisturbed)
            mUndisturbed.wait(seen);
    }

    InProcessCim cim{environment()};
    Requests mRequests;
    std::vector<Replies> mTruths;
    std::atomic<std::size_t> mClock = 0; // twice the steps taken, and odd during one
    std::atomic<std::size_t> mUndisturbed = 0;
};

TEST_F(SiteThreads, EveryAnswerIsRightOrAnHonestFailureWhileEverythingChanges) {
    learnTruths();
    std::vector<std::jthread> workers;
    for (unsigned seed = 0; seed < 8; ++seed)
        workers.emplace_back([this, seed](const std::stop_token& stop) { work(stop, std::mt19937(seed)); });

    for (std::size_t step = 0; step < 2 * SILENT_STEP && !HasFailure(); ++step) {
        awaitUndisturbedAnswers(20);
        ++mClock;
        takeStep(cim, step);
        if (step == SILENT_STEP)
            fallSilent();
        ++mClock;
    }
    workers.clear();

    expectReplies(cim, mRequests, mTruths[0]);
}

// A library that is deregistered while an enumeration walks it is left out, wherever the walk comes upon its going: in
// every class of every model.
struct RegistrationThreads : Site {};

TEST_F(RegistrationThreads, EveryEnumerationKeepsTheOthersWhileALibraryComesAndGoes) {
    InProcessCim cim{environment()};
    registerAll(cim);
    Requests enumerations;
    for (const server::Class* served : classesWith(server::Kind::Instance))
        enumerations.push_back({"names", served->name});
    const Replies truths = ask(cim, enumerations);

    const std::jthread churn([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            deregisterGuests(cim);
            registerGuests(cim);
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < enumerations.size(); ++i) {
            SCOPED_TRACE(spell(enumerations[i]));
            const Reply reply = cim.request(enumerations[i]);
            ASSERT_EQ(reply.status, 0) << reply;
            EXPECT_EQ(residentsOf(reply), residentsOf(truths[i]));
        }
    }
}

// Residents of every model stay registered while two threads register and deregister a guest of every model each, and
// readers enumerate every class at once. An answer that succeeds holds every row of the residents: exactly those that
// their devices describe, where the table below gives them, and otherwise those that it held before any guest came.
struct ResidentsAmongGuestsThreads : Site {
    static constexpr int ROUNDS = 3; // of every class, for each reader
    static constexpr int READERS = 6;

    struct Guests {
        const SnmpLibrary& r710;
        std::string name; // of the others
    };

    static bool isAnyGuest(const std::string& text) {
        return isGuest(text) || text.find("127.0.0.3") != std::string::npos;
    }

    static Words residentIdsOf(const Reply& reply) {
        Words ids = idsOf(reply);
        std::erase_if(ids, isAnyGuest);
        std::ranges::sort(ids);
        return ids;
    }

    static void churn(CimBase& cim, const Guests& guests, bool registers) {
        const std::string verb = registers ? "Register" : "Deregister";
        Words r710{"IpAddress=" + guests.r710.address()};
        if (registers)
            r710.insert(r710.end(), {"Port=" + guests.r710.port(), "Community=public", "SnmpVersion=2"});
        // A call may fail, as one that finds the library already there after a failure, but it says why.
        const auto expectOrderly = [](const Reply& reply) {
            EXPECT_TRUE(reply.status == 0 ? reply.done : !reply.done && !reply.message.empty()) << reply;
        };
        expectOrderly(configure(cim, "R710", verb + "R710Library", r710));
        for (const std::string model : {"R740", "R310", "R320"})
            expectOrderly(configure(cim, model, verb + model + "Library",
                                    {(model == "R740" ? "LibraryAlias=" : "IpAddress=") + guests.name}));
    }

    SnmpLibrary west{"127.0.0.3", sample("south.snmp")};
};

TEST_F(ResidentsAmongGuestsThreads, AnAnswerThatSucceedsHoldsEveryRowOfTheResidents) {
    // A third I/O port, so that the resident R710 has 2 changers and 3 ports.
    north.set("numberOflimitedAccessPorts.0 = 3\n"
              "table limitedAccessPortEntry DeviceID ElementName Caption Description Extended "
              "Realizes-StorageLocationIndex\n"
              "3  \"IO-N3\"  \"Roof station\"  \"Import port\"  \"Station in the roof\"  1  5\n");
    manager.set(LibraryManager::generate("guest2", 1, 2));
    InProcessCim cim{environment()};
    registerLibrary(cim, north);
    enrol(cim, "Register", "R740", "VAULT");
    for (const char* model : {"R310", "R320"})
        enrol(cim, "Register", model, "192.0.2.1");

    const std::string NORTH = "127.0.0.1:north";
    const std::map<std::string, Words> ROWS{
        {r710("LimitedAccessPort"), {"127.0.0.1:IO-N1", "127.0.0.1:IO-N2", "127.0.0.1:IO-N3"}},
        {r710("ChangerDevice"), {"127.0.0.1:CHG-N1", "127.0.0.1:CHG-N2"}},
        {r710("LibraryIOPort"),
         {NORTH + " -> 127.0.0.1:IO-N1", NORTH + " -> 127.0.0.1:IO-N2", NORTH + " -> 127.0.0.1:IO-N3"}},
        {r710("LibraryChangerDevice"), {NORTH + " -> 127.0.0.1:CHG-N1", NORTH + " -> 127.0.0.1:CHG-N2"}},
        {r710("StorageMediaLocation"),
         {"127.0.0.1:SLOT-N1", "127.0.0.1:SLOT-N2", "127.0.0.1:SLOT-N3", "127.0.0.1:SLOT-N4", "127.0.0.1:SLOT-N5",
          "127.0.0.1:SLOT-N6", "127.0.0.1:SLOT-N7", "127.0.0.1:SLOT-N8"}},
        {r710("PhysicalTape"),
         {"127.0.0.1:CLN001", "127.0.0.1:NA0017", "127.0.0.1:NB0342", "127.0.0.1:NC0905", "127.0.0.1:ND0128"}},
        {r710("TapeLibrary"), {NORTH}},
        {classOf("R740", "TapeLibrary"), {"VAULT"}},
        {classOf("R740", "TapeDrive"), {"VAULT:17", "VAULT:260", "VAULT:4"}},
        {classOf("R310", "TapeLibrary"), {"192.0.2.1"}},
        {classOf("R320", "TapeLibrary"), {"192.0.2.1"}},
    };
    Requests enumerations;
    std::map<std::string, Words> residents;
    for (const server::Class* served : classesWith(server::Kind::Instance)) {
        enumerations.push_back({"names", served->name});
        const Reply before = cim.request(enumerations.back());
        ASSERT_THAT(before, Succeeds()) << served->name;
        residents[served->name] = residentIdsOf(before);
    }
    for (const auto& [className, ids] : ROWS) {
        Words sorted = ids;
        std::ranges::sort(sorted);
        ASSERT_EQ(residents.at(className), sorted) << className;
    }

    std::atomic<std::size_t> answered = 0;
    {
        std::vector<std::jthread> churners;
        for (const Guests& guests : {Guests{south, "guest"}, Guests{west, "guest2"}})
            churners.emplace_back([&cim, guests](const std::stop_token& stop) {
                while (!stop.stop_requested()) {
                    churn(cim, guests, true);
                    churn(cim, guests, false);
                }
            });
        std::vector<std::jthread> readers;
        for (int reader = 0; reader < READERS; ++reader)
            readers.emplace_back([&, reader] {
                for (int round = 0; round < ROUNDS && !HasFailure(); ++round) {
                    for (std::size_t i = 0; i < enumerations.size(); ++i) {
                        const Words& request = enumerations[(i + reader * 13) % enumerations.size()];
                        const Reply reply = cim.request(request);
                        EXPECT_THAT(reply, IsOrderly()) << spell(request);
                        if (reply.status == 0) {
                            ++answered;
                            EXPECT_EQ(residentIdsOf(reply), residents.at(request[1])) << spell(request);
                        }
                    }
                }
            });
    }
    // Most answers succeed: the test holds them against the residents, rather than only failures against nothing.
    EXPECT_GT(answered, READERS * ROUNDS * enumerations.size() / 2);
}

// ---- Devices that lie

struct Lie {
    const char* name;
    const char* objects; // a pattern for the names of those that are replaced
    std::string value;   // none removes them
    const char* shownBy; // a class whose enumeration gives the lie away,
    int status;          // how that ends,
    Words guestIds;      // and what it lists of the liar
};

void PrintTo(const Lie& lie, std::ostream* stream) {
    *stream << lie.name;
}

const std::string LONG_TEXT(20'000, 'x');

const Lie LIES[] = {
    {"NegativeCounts", "^numberOf", "-2147483648", "TapeDrive", 0, {}},
    {"CountsAtTheBound", "^numberOf", "1000000", "TapeDrive", 0, {"DRV-S1", "DRV-S2"}},
    {"CountsPastTheBound", "^numberOf", "1000001", "TapeDrive", 0, {}},
    {"HugeCounts", "^numberOf", "2147483647", "StorageMediaLocation", 0, {}},
    {"HugeCartridgeCount", "^numberOfPhysicalMedias", "2147483647", "PhysicalTape", 0, {}},
    {"CountsInWords", "^numberOf", R"("many")", "Magazine", 0, {}},
    {"CountsOfAnotherType", "^numberOf", "gauge:2", "FCPort", 0, {}},
    {"ColumnsOfAnotherType", "Entry", "gauge:2", "ChangerDevice", 0, {}},
    {"NumbersForEverything", ".", "1", "TapeDrive", 0, {"1"}},
    {"ErrorsForEverything", ".", "error:5", "Chassis", 0, {}},
    {"AnotherObjectForEverything", ".", "as:.1.3.6.1.2.1.1.1.0", "Chassis", 0, {}},
    {"AnotherObjectFirstForEverything", ".", "first:.1.3.6.1.2.1.1.1.0", "Chassis", 0, {}},
    {"UnheardOfErrors", "Entry", "error:99", "TapeDrive", 0, {}},
    {"MissingFirstRows", R"(Entry.*\.1$)", "", "SCSIProtocolEndpoint", 0, {"Target S2"}},
    {"MissingSecondRows", R"(Entry.*\.2$)", "", "StorageMediaLocation", 0, {"SLOT-S1"}},
    {"EmptyTexts", "^[^n]", R"("")", "TapeDrive", 0, {"", ""}},
    {"ColonsForNames", "(Tag|ID|Name|Number)\\.", R"(":::")", "Chassis", 0, {":::"}},
    {"OverlongTexts", "^[^n]", '"' + LONG_TEXT + '"', "ChangerDevice", 0, {LONG_TEXT}},
    {"BinaryTexts", "^[^n]", R"("%n\xff\x01\"\\")", "ChangerDevice", 0, {"%n\uFFFD\uFFFD\"\\"}},
    {"OverlongNumbers", "^[^n]", R"("\xff\xff\x00\x00\x00\x00\x00\x00\x01\x00")", "ChangerDevice", 0, {"256"}},
    {"BitsWithZeros", "^[^n]", R"(bits:"\x01a\x00b")", "ChangerDevice", 0, {"\uFFFDa\uFFFDb"}},
    {"RowsPastTheEnd", "Index\\.", "2147483647", "MediaLocationRealizesTapeDrive", 0, {}},
    {"NegativeRows", "Index\\.", "-1", "ProtocolControllerForPort", 0, {}},
    {"RowsOfZero", "Index\\.", "0", "TapeDriveElementSoftwareIdentity", 0, {}},
};

struct LyingAgent : Site, WithParamInterface<Lie> {
    void tell(const Lie& lie) {
        const Words asked = south.gets();
        std::string lines;
        for (const std::string& name : std::set(asked.begin(), asked.end()))
            if (matches(name, lie.objects))
                lines += (lie.value.empty() ? "remove " + name : name + " = " + lie.value) + '\n';
        south.set(lines);
    }

    Cim cim{environment()};
};

TEST_P(LyingAgent, HarmsNoOtherLibraryAndLeavesNoTrace) {
    const Lie& lie = GetParam();
    registerAll(cim);
    const Requests requests = survey(cim, r710(""));
    const Replies truths = ask(cim, requests);
    tell(lie);
    cim.restart(); // so that the first lookup of each kind rebuilds its cache from both libraries

    const Reply shown = cim.request({"names", r710(lie.shownBy)});
    Words guestIds;
    for (const std::string& id : idsOf(shown))
        if (isGuest(id))
            guestIds.push_back(id.substr(id.find(':') + 1));
    EXPECT_EQ(shown.status, lie.status) << shown.message;
    EXPECT_EQ(guestIds, lie.guestIds);

    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(spell(requests[i]));
        const Reply reply = cim.request(requests[i]);
        if (reply == truths[i])
            continue;
        const Texts residents = residentsOf(truths[i]);
        // Neither an enumeration nor about the liar, nor does the truth hold anything of it.
        const bool isResidentsAlone = requests[i][0] != "names" && requests[i][0] != "instances" &&
                                      !isGuest(spell(requests[i])) && residents == objectsOf(truths[i]);
        EXPECT_FALSE(isResidentsAlone) << reply;
        EXPECT_THAT(reply, IsOrderly());
        // An answer about all libraries keeps the others whatever the liar says.
        if (requests[i][0] == "names" || requests[i][0] == "instances") {
            EXPECT_EQ(reply.status, 0) << reply;
        }
        if (reply.status == 0) {
            EXPECT_EQ(residentsOf(reply), residents);
        } else {
            EXPECT_TRUE(std::ranges::includes(residents, residentsOf(reply))) << reply;
            EXPECT_TRUE(reply.status == 1 || isGuest(spell(requests[i]))) << reply;
        }
    }

    south.set(sample("south.snmp"));
    expectReplies(cim, requests, truths);
}

INSTANTIATE_TEST_SUITE_P(, LyingAgent, ValuesIn(LIES));

TEST_F(Site, ADaemonThatSendsGarbageOrBreaksOffLeavesNoTrace) {
    Cim cim(environment());
    registerAll(cim);
    const Requests requests = survey(cim, "ZEMKOSMLR740_");
    const Replies truths = ask(cim, requests);

    for (const std::string fault : {"garbage", "unread", "deaf", "short 2", "short 50", "refuse -2147483648"}) {
        std::size_t noticed = 0;
        for (const int connection : {1, 2, 3, 5}) { // an open, its command, its close, and the next command
            for (std::size_t i = 0; i < requests.size(); ++i) {
                SCOPED_TRACE(fault + " on connection " + std::to_string(connection) + " of " + spell(requests[i]));
                manager.fault(connection, fault);
                const Reply reply = cim.request(requests[i]);
                manager.heal();
                if (reply == truths[i])
                    continue;
                ++noticed;
                EXPECT_THAT(reply, IsOrderly());
                // Nothing tells noise from a list of drives or cartridges.
                if (fault != "garbage" || !matches(requests[i][1], "TapeDrive|PhysicalTape")) {
                    EXPECT_TRUE(std::ranges::includes(objectsOf(truths[i]), objectsOf(reply))) << reply;
                }
            }
        }
        EXPECT_GT(noticed, 0U) << fault;
    }
    expectReplies(cim, requests, truths);
}

// Control characters, a carriage return among them, and bytes that are no UTF-8: a lone byte, a cut sequence, a
// surrogate and the non-character U+FFFE, as escapes of the simulators' files; then what a text must show for them.
constexpr auto GARBLE = R"(\x01\x0d\x1b\xff\xc3\x28\xed\xa0\x80\xef\xbf\xbe)";
const std::string UNGARBLED = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD";

// Every text of a request's results, the keys of references included, as the provider gave them to the server.
class TextSink : public server::Sink {
public:
    void path(const server::Path& path) override {
        ++results;
        take(path);
    }
    void instance(const server::Instance& instance) override {
        ++results;
        for (const server::Field& field : instance.properties)
            take(field.value);
    }

    std::size_t results = 0;
    Words texts;

private:
    void take(const server::Path& path) {
        for (const server::Field& key : path.keys)
            take(key.value);
    }
    void take(const server::Value& value) {
        if (const auto* text = std::get_if<std::string>(&value.data))
            texts.push_back(*text);
        else if (const auto* reference = std::get_if<server::Value::Reference>(&value.data))
            take(**reference);
        else if (const auto* array = std::get_if<server::Value::Array>(&value.data))
            for (const server::Value& element : *array)
                take(element);
    }
};

// UTF-8 with no character that XML forbids.
bool isXmlText(std::string_view text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        const std::size_t length = server::characterLength(text);
        const std::string_view character = text.substr(0, length);
        if (length == 0 || (byte < 0x20 && byte != '\t' && byte != '\n') || character == "\uFFFE" ||
            character == "\uFFFF")
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// A sample file with the garbage at the end of each quoted text that is not empty.
std::string garbleTexts(const std::string& sample) {
    std::string garbled;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const bool opens = sample[i] == '"' && i > 0 && (sample[i - 1] == ' ' || sample[i - 1] == '\t');
        const std::size_t close = opens ? sample.find_first_of("\"\\\n", i + 1) : std::string::npos;
        if (close != std::string::npos && close > i + 1 && sample[close] == '"') {
            garbled.append(sample, i, close - i).append(GARBLE);
            i = close - 1;
        } else {
            garbled += sample[i];
        }
    }
    return garbled;
}

struct GarbledTexts : Site, WithParamInterface<std::string> {
    GarbledTexts() {
        // Each text of the guests gets the garbage, the library manager's in the width of its field.
        south.set(garbleTexts(sample("south.snmp")));
        // The name must stay the alias, as which the library is registered, or it is not found.
        manager.set(std::string(R"(library guest guest "H\x01\xff\x0d" "1.2)") + GARBLE + R"(" 2 0)" + "\n" +
                    R"(drive "V\x01\xff" "L\xc3\x0d" "7\x01\xff\x0d\xc3(" 7)" + "\n" +
                    R"(cartridge "G\x01\xff\x0d" 0x0010 0x00 17)" + "\n" +
                    R"(cartridge "G\xed\xa0\x80" 0x0010 0x00 17)");
        registerAll(cim);
    }

    // The request's results, whose texts must all be valid.
    TextSink ask(const Words& request) {
        TextSink sink;
        const server::Status status = cim.server().execute(request, sink);
        EXPECT_EQ(status.code, CMPI_RC_OK) << spell(request) << ": " << status.message;
        for (const std::string& text : sink.texts)
            EXPECT_TRUE(isXmlText(text)) << spell(request) << ": " << server::printable(text);
        return sink;
    }

    InProcessCim cim{environment()};
};

TEST_P(GarbledTexts, ReachEveryInstanceAsValidTextAndStillFindTheirElements) {
    bool garbledAny = false;
    for (const server::Class* served : classesWith(server::Kind::Instance)) {
        if (!served->name.starts_with(classOf(GetParam(), "")))
            continue;
        SCOPED_TRACE(served->name);
        for (const std::string& text : ask({"instances", served->name}).texts)
            garbledAny = garbledAny || text.find("\uFFFD") != std::string::npos;
        // A key made of such a text fetches its element again, and leads on from it.
        for (const Json& path : cim.request({"names", served->name}).paths) {
            if (!isGuest(pathText(path)))
                continue;
            EXPECT_EQ(ask({"get", pathText(path)}).results, 1U) << pathText(path);
            if (!served->providers.contains(server::Kind::Association))
                ask({"associator-names", pathText(path)});
        }
    }
    EXPECT_TRUE(garbledAny);
}

TEST_F(Site, AGarbledTextShowsOneReplacementForEachBadByteOrCharacter) {
    south.set(std::string("computerSystem-Name.0 = \"south") + GARBLE + "\"");
    manager.set(std::string(R"(library guest guest HOST01 "1.2)") + GARBLE + R"(" 2 0)");
    Cim cim(environment());
    registerAll(cim);
    EXPECT_THAT(cim.request({"names", r710("TapeLibrary")}), Lists({"127.0.0.1:north", "127.0.0.2:south" + UNGARBLED}));
    const Reply libraries = cim.request({"instances", classOf("R740", "TapeLibrary")});
    ASSERT_THAT(libraries, Succeeds());
    Words names;
    for (const Json& library : libraries.instances)
        names.push_back(library.at("properties").value("ElementName", ""));
    EXPECT_THAT(names, Contains("1.2" + UNGARBLED)); // its address
}

INSTANTIATE_TEST_SUITE_P(, GarbledTexts, Values("R710", "R740"));

// ---- Hostile requests

using server::Fields;
using server::makeArgs;
using server::Path;

const server::Value WRONG_TYPES[] = {
    {CMPI_uint64, std::uint64_t{7}},
    {CMPI_boolean, true},
    {CMPI_string | CMPI_ARRAY, server::Value::Array{server::stringValue("127.0.0.1")}},
};

const std::string HOSTILE_IDS[] = {"", ":", ":::", " ", "127.0.0.1:", ":VAULT:", "%n%s\xff", LONG_TEXT};

// A path that names nothing, or none at all, and the status that it earns.
struct BadPath {
    std::optional<Path> path;
    CMPIrc status;

    CMPIObjectPath* make() const { return path ? server::makePath(*path) : nullptr; }
    std::string text() const { return path ? toText(*path) : "no path"; }
};

// Every way to damage one key of a good path, the keys of its references included.
std::vector<BadPath> withDamagedKeys(const Path& good) {
    std::vector<BadPath> paths;
    for (std::size_t i = 0; i < good.keys.size(); ++i) {
        const auto& [name, value] = good.keys[i];
        if (good.className.starts_with("ZEMKO_") && name != "Name")
            continue; // the host's classes read no other
        const auto replace = [&](server::Value replacement, CMPIrc status) {
            paths.emplace_back(good, status).path->keys[i].value = std::move(replacement);
        };
        Fields& keys = paths.emplace_back(good, CMPI_RC_ERR_NO_SUCH_PROPERTY).path->keys;
        keys.erase(keys.begin() + std::ptrdiff_t(i));
        replace({value.type, {}}, CMPI_RC_ERR_NOT_FOUND);
        for (const server::Value& wrong : WRONG_TYPES)
            replace(wrong, CMPI_RC_ERR_TYPE_MISMATCH);
        if (value.type != CMPI_ref) {
            replace(referenceValue(good), CMPI_RC_ERR_TYPE_MISMATCH);
            continue;
        }
        replace(server::stringValue(toText(value)), CMPI_RC_ERR_TYPE_MISMATCH);
        replace(good.keys[1 - i].value, CMPI_RC_ERR_FAILED); // the class of the other end
        for (const BadPath& end : withDamagedKeys(*std::get<server::Value::Reference>(value.data)))
            replace(referenceValue(*end.path), end.status);
    }
    return paths;
}

std::vector<BadPath> badPaths(const Path& good, CMPIrc forAnotherClass) {
    std::vector<BadPath> paths = withDamagedKeys(good);
    paths.emplace_back(std::nullopt, CMPI_RC_ERR_INVALID_HANDLE);
    for (const char* className : {"ZEMKOSMLR710_Indication", "NoSuchClass", ""})
        paths.emplace_back(Path{className, good.keys}, forAnotherClass);
    return paths;
}

Path withEveryKey(Path path, const std::string& text) {
    for (auto& [name, value] : path.keys) {
        const auto* end = std::get_if<server::Value::Reference>(&value.data);
        value = end ? referenceValue(withEveryKey(**end, text)) : server::stringValue(text);
    }
    return path;
}

// These go past the server's own checks, straight to the providers. An exception that escapes ends the process.
// A property list keeps the listed properties and the keys, and nothing else: not even a default that the server would
// fill in, which only the provider's own filter takes away.
TEST_F(Site, EveryClassKeepsOnlyTheListedPropertiesAndTheKeys) {
    Cim cim(environment());
    registerAll(cim);
    for (const server::Class* served : classesWith(server::Kind::Instance)) {
        SCOPED_TRACE(served->name);
        std::set<std::string> keys;
        for (const server::Property& property : served->properties)
            if (property.isKey)
                keys.insert(property.name);
        for (const std::string listed : {"Name", "elementname", "Nothing"}) {
            const auto kept = [&](const Json& instance) {
                for (const auto& [name, value] : instance.at("properties").items())
                    if (!keys.contains(name) && strcasecmp(name.c_str(), listed.c_str()) != 0)
                        return false;
                return true;
            };
            const Reply all = cim.request({"instances", served->name, "--properties", listed});
            ASSERT_THAT(all, Succeeds());
            EXPECT_THAT(all.instances, Each(ResultOf(kept, true))) << listed;
            const Reply one = cim.request(
                {"get", pathText(cim.request({"names", served->name}).paths.at(0)), "--properties", listed});
            EXPECT_THAT(one.instances, ElementsAre(ResultOf(kept, true))) << listed;
        }
    }
}

struct HostileRequests : Site {
    HostileRequests() { registerAll(cim); }

    Path firstOf(const server::Class& served) {
        return schema().parsePath(pathText(cim.request({"names", served.name}).paths.at(0)));
    }

    template <class MI>
    MI* provider(const server::Class& served, server::Kind kind) {
        return cim.server().provider<MI>(served.providers.at(kind));
    }

    static auto IsRefusedWith(auto status) {
        return AllOf(Field(&Reply::status, status), Field(&Reply::done, false), ResultOf(objectsOf, IsEmpty()));
    }
    static auto AnswersNothing() { return AllOf(Succeeds(), ResultOf(objectsOf, IsEmpty())); }

    InProcessCim cim{environment()};
};

TEST_F(HostileRequests, EveryInstanceProviderRefusesThem) {
    for (const server::Class* served : classesWith(server::Kind::Instance)) {
        SCOPED_TRACE(served->name);
        auto* mi = provider<CMPIInstanceMI>(*served, server::Kind::Instance);
        const Path good = firstOf(*served);
        for (const BadPath& bad : badPaths(good, CMPI_RC_ERR_FAILED)) {
            const Reply reply = cim.call([&](auto* context, auto* result) {
                return mi->ft->getInstance(mi, context, result, bad.make(), nullptr);
            });
            EXPECT_THAT(reply, IsRefusedWith(bad.status)) << bad.text();
        }

        // The configuration-only models describe any address.
        const bool knowsAnyName = matches(served->name, "R3.0_(TapeLibrary|RemoteServiceAccessPoint|RemoteServiceSAP)");
        for (const std::string& id : HOSTILE_IDS) {
            const Reply reply = cim.request({"get", toText(withEveryKey(good, id))});
            EXPECT_THAT(reply, Conditional(knowsAnyName, Succeeds(), IsRefusedWith(AnyOf(1, 6)))) << id.substr(0, 20);
        }

        const auto withNulls = [&](auto operation, auto... nulls) {
            return cim.call([&](auto*, auto*) { return operation(mi, nullptr, nullptr, nullptr, nulls...); });
        };
        const CMPIInstanceMIFT& table = *mi->ft;
        EXPECT_THAT((Replies{withNulls(table.enumInstanceNames), withNulls(table.enumInstances, nullptr)}),
                    Each(IsRefusedWith(CMPI_RC_ERR_INVALID_HANDLE)));
        EXPECT_THAT((Replies{withNulls(table.createInstance, nullptr), withNulls(table.setInstance, nullptr, nullptr),
                             withNulls(table.deleteInstance), withNulls(table.execQuery, nullptr, nullptr)}),
                    Each(IsRefusedWith(CMPI_RC_ERR_NOT_SUPPORTED)));
    }
}

TEST_F(HostileRequests, EveryAssociationProviderRefusesThemAtBothEnds) {
    for (const server::Class* served : classesWith(server::Kind::Association)) {
        SCOPED_TRACE(served->name);
        auto* mi = provider<CMPIAssociationMI>(*served, server::Kind::Association);
        // All four operations, with one text for every filter.
        const auto follow = [&](const BadPath& from, const char* filter = nullptr) {
            const auto run = [&](auto operation, auto... rest) {
                return cim.call(
                    [&](auto* context, auto* result) { return operation(mi, context, result, from.make(), rest...); });
            };
            return Replies{run(mi->ft->associators, filter, filter, filter, filter, nullptr),
                           run(mi->ft->associatorNames, filter, filter, filter, filter),
                           run(mi->ft->references, filter, filter, nullptr),
                           run(mi->ft->referenceNames, filter, filter)};
        };
        for (const auto& [role, reference] : firstOf(*served).keys) {
            const Path& end = *std::get<server::Value::Reference>(reference.data);
            for (const BadPath& bad : badPaths(end, CMPI_RC_OK))
                EXPECT_THAT(follow(bad),
                            Each(bad.status == CMPI_RC_OK ? testing::Matcher<const Reply&>(AnswersNothing())
                                                          : IsRefusedWith(bad.status)))
                    << bad.text();
            for (const std::string& text : HOSTILE_IDS) {
                SCOPED_TRACE(role + " " + text.substr(0, 20));
                // Many associations do not verify their source, so these need not fail.
                EXPECT_THAT(follow({withEveryKey(end, text), {}}), Each(IsOrderly()));
                EXPECT_THAT(follow({end, {}}, text.c_str()), Each(AnswersNothing()));
            }
        }
    }
}

TEST_F(HostileRequests, EveryMethodProviderRefusesThemAndChangesNothing) {
    cim.request({"subscribe", r710("Indication")});
    for (const server::Class* served : classesWith(server::Kind::Method)) {
        SCOPED_TRACE(served->name);
        auto* mi = provider<CMPIMethodMI>(*served, server::Kind::Method);
        const auto invoke = [&](const char* method, const std::optional<Fields>& in) {
            const Reply reply = cim.call([&](auto* context, auto* result) {
                return mi->ft->invokeMethod(mi, context, result, nullptr, method, in ? makeArgs(*in) : nullptr,
                                            nullptr);
            });
            EXPECT_THAT(reply.indications, IsEmpty());
            return reply.status;
        };
        const Reply before = cim.request({"instances", served->name});
        for (const char* method : {static_cast<const char*>(nullptr), "", "%n", LONG_TEXT.c_str()})
            EXPECT_EQ(invoke(method, std::nullopt), CMPI_RC_ERR_METHOD_NOT_FOUND);
        for (const auto& [name, parameters] : served->methods) {
            SCOPED_TRACE(name);
            const std::string& first = parameters.front().name;
            EXPECT_EQ(invoke(name.c_str(), std::nullopt), CMPI_RC_ERR_NOT_FOUND);
            EXPECT_EQ(invoke(name.c_str(), Fields{{first, {CMPI_string, {}}}}), CMPI_RC_ERR_NOT_FOUND);
            EXPECT_EQ(invoke(name.c_str(), Fields{{"", server::stringValue("")}}), CMPI_RC_ERR_NO_SUCH_PROPERTY);
            for (const server::Value& wrong : WRONG_TYPES) {
                Fields arguments;
                for (const server::Property& parameter : parameters)
                    arguments.push_back({parameter.name, wrong});
                EXPECT_EQ(invoke(name.c_str(), arguments), CMPI_RC_ERR_TYPE_MISMATCH);
            }
        }
        EXPECT_EQ(cim.request({"instances", served->name}), before);
    }
}

TEST_F(HostileRequests, IndicationProvidersNeedNothingOfAFilter) {
    for (const server::Class* served : classesWith(server::Kind::Indication)) {
        auto* mi = provider<CMPIIndicationMI>(*served, server::Kind::Indication);
        const auto withNulls = [&](auto operation, auto... last) {
            return cim.call([&](auto*, auto* result) {
                return operation(mi, nullptr, result, nullptr, nullptr, nullptr, last...);
            });
        };
        EXPECT_THAT((Replies{withNulls(mi->ft->deActivateFilter, true), withNulls(mi->ft->authorizeFilter, nullptr),
                             withNulls(mi->ft->mustPoll), withNulls(mi->ft->activateFilter, false)}),
                    Each(Field(&Reply::status, 0)))
            << served->name;
    }
}

// A line feed from a client or a device is written as \n: every line of the log is one that a provider began.
TEST_F(HostileRequests, NoTextOfAClientOrADeviceAddsALineToTheLog) {
    const std::string forged = "x\nERROR|zem|forged";
    const Requests requests = survey(cim);
    std::vector<std::pair<const char*, Path>> reads; // of an instance, and from each end of an association
    for (const server::Class* served : classesWith(server::Kind::Instance))
        reads.emplace_back("get", firstOf(*served));
    for (const server::Class* served : classesWith(server::Kind::Association))
        for (const auto& [role, end] : firstOf(*served).keys)
            reads.emplace_back("associators", *std::get<server::Value::Reference>(end.data));
    std::string lies;
    for (const std::string& name : south.gets())
        if (!name.starts_with("numberOf"))
            lies += name + R"( = "x\x0aERROR|zem|forged")" + '\n';
    south.set(lies);
    ask(cim, requests);

    for (const std::string& id : {forged, "127.0.0.2:" + forged, "guest:" + forged})
        for (const auto& [verb, path] : reads)
            cim.request({verb, toText(withEveryKey(path, id))});
    configure(cim, "R710", "RegisterR710Library", {"IpAddress=" + forged});
    enrol(cim, "Register", "R740", forged);
    ask(cim, requests);

    const Words lines = logLines(cim, "forged");
    EXPECT_THAT(lines, Each(HasSubstr(R"(x\nERROR|zem|forged)")));
    for (const char* head : {"INFO zem R710 Configuration loaded 'x\\n", "INFO zem R740 Configuration loaded 'x\\n",
                             "INFO pirn_comm.SnmpClient Host:Port=x\\n", "INFO pirn_comm.SnmpClient result=x\\n",
                             "WARN zem Connectivity problem with device 'x\\n", "WARN zem P.DeviceID=127.0.0.2:x\\n",
                             "INFO pirn_cim.InstanceMI Entry >>> getInstance ", "ERROR pirn_cim.InstanceMI Exception=",
                             "INFO pirn_cim.AssociationMI Entry >>> associators ",
                             "ERROR pirn_cim.AssociationMI Exception=", "INFO zem LibraryDataR740.id=x\\n"})
        EXPECT_THAT(lines, Contains(StartsWith(head)));
}

// A loopback TCP port that takes no connection: the queue of one that it never accepts is full, so that any other
// connection waits, and waits again, for the handshake.
class DeafListener {
public:
    DeafListener() {
        sockaddr_in stream{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t length = sizeof stream;
        auto* address = reinterpret_cast<sockaddr*>(&stream);
        if (bind(mListener, address, length) != 0 || listen(mListener, 0) != 0 ||
            getsockname(mListener, address, &length) != 0 || connect(mQueued, address, length) != 0)
            throw std::system_error(errno, std::system_category(), "cannot listen");
        mPort = std::to_string(ntohs(stream.sin_port));
    }
    DeafListener(const DeafListener&) = delete;
    ~DeafListener() {
        close(mQueued);
        close(mListener);
    }

    const std::string& port() const { return mPort; }

private:
    int mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int mQueued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string mPort;
};

std::ptrdiff_t countOwnOpenFiles() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

TEST_F(HostileRequests, ALibraryThatIsRegisteredWithNonsenseIsMerelyUnreachable) {
    const DeafListener deaf;
    const struct {
        std::string address, port, community, failure;
    } cases[] = {
        {":::", "161", "public", "error while initializing"},
        {LONG_TEXT, "161", "public", "error while initializing"},
        {"127.0.0.3", "junk", "public", "error while initializing"},
        {"127.0.0.3", "99999", "public", "error while initializing"},
        {"127.0.0.3", "161:162", "public", "error while initializing"},
        {"1161", "", "public", "error while initializing"}, // a port, to net-snmp
        // Any other transport is refused before it is tried: a stream one would stall while it connects, or have
        // net-snmp free the session when the peer hangs up, and the secure ones leak.
        {"tcp:127.0.0.1", deaf.port(), "public", "error while initializing"},
        {"tcp:127.0.0.1:" + deaf.port(), "", "public", "error while initializing"},
        {"tcp6:[::1]", deaf.port(), "public", "error while initializing"},
        {"tlstcp:127.0.0.1", deaf.port(), "public", "error while initializing"},
        {"dtlsudp:127.0.0.1", "161", "public", "error while initializing"},
        {"unix:/tmp/x", "", "public", "error while initializing"},
        {"udp6:[::1]", "161", "public", "error while initializing"},
        {"ipx:00000000:000000000000", "161", "public", "error while initializing"},
        {"udp:127.0.0.3", "161", "public", "error while initializing"},
        {"127.0.0.3", "161", std::string(70'000, 'c'), "snmpGet"}, // opens a session, so it comes last
    };
    const Words TAPES{"127.0.0.1:NA0017", "127.0.0.1:NB0342", "127.0.0.1:CLN001", "127.0.0.1:NC0905",
                      "127.0.0.1:ND0128", "127.0.0.2:SA0450", "127.0.0.2:SB0071"};
    for (const auto& [name, port, community, failure] : cases) {
        SCOPED_TRACE(name.substr(0, 20) + " " + port);
        configure(cim, "R710", "RegisterR710Library", {"IpAddress=" + name, "Port=" + port, "Community=" + community});
        EXPECT_THAT(cim.request({"names", r710("Chassis")}), Lists({"127.0.0.1:FRAME-N1", "127.0.0.2:FRAME-S1"}));
        // The other libraries' sessions are open now, and each request tries that library's again.
        const std::ptrdiff_t files = countOwnOpenFiles();
        const std::size_t logged = cim.log().size();
        EXPECT_THAT(cim.request({"names", r710("PhysicalTape")}), Lists(TAPES));
        EXPECT_THAT(cim.log().substr(logged), HasSubstr(failure));
        EXPECT_THAT(cim.request({"get", elementPath(r710("TapeLibrary"), name + ":north")}), Not(Succeeds()));
        if (failure.starts_with("error while initializing")) {
            EXPECT_EQ(countOwnOpenFiles(), files); // no session was left open
        }
        enrol(cim, "Deregister", "R710", name);
    }
}

// ---- A full disk

// A log that cannot be written costs no answer: every read, failure, registration and alert comes out as it does with
// a log, and the server's standard error is told once that lines are lost.
TEST_F(Site, ALogThatCannotBeWrittenCostsNoAnswer) {
    const std::string NOTICE = "Unable to write the log, so lines are lost: IO Exception : status code = 28(No space "
                               "left on device)";
    Cim logged(environment());
    Cim unlogged(environment());
    const std::filesystem::path settings = unlogged.home() / "bin/log4cxx.ini";
    const std::string file = unlogged.home() / "providers.log";
    std::string text = readFile(settings);
    writeFile(settings, text.replace(text.find(file), file.size(), "/dev/full"));

    for (Cim* cim : {&logged, &unlogged}) {
        registerAll(*cim);
        cim->request({"subscribe", r710("Indication")});
    }
    Requests requests = survey(logged);
    requests.push_back({"get", elementPath(r710("TapeDrive"), "127.0.0.1:NOPE")});
    requests.push_back({"associators", elementPath(r710("TapeLibrary"), "127.0.0.9:north")});
    requests.push_back({"invoke", r710("Indication"), "TriggerIndication", "SourceIp=127.0.0.1", "TrapOid=1.3.201"});
    requests.push_back({"invoke", r710("Indication"), "TriggerIndication", "SourceIp=127.0.0.1", "TrapOid=x"});
    requests.push_back({"invoke", r710("DeviceConfiguration"), "DeregisterR710Library", "IpAddress=127.0.0.2"});
    requests.push_back({"names", r710("TapeLibrary")});
    const auto untimed = [](Reply reply) {
        for (Json& indication : reply.indications)
            indication.at("properties").erase("IndicationTime");
        return reply;
    };
    for (const Words& request : requests)
        EXPECT_EQ(untimed(unlogged.request(request)), untimed(logged.request(request))) << spell(request);
    EXPECT_THAT(logged.log(), HasSubstr("ERROR pirn_cim."));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_THAT(linesWith(unlogged.errors(), "Unable to write the log"),
                ElementsAre(NOTICE, NOTICE, NOTICE, NOTICE)); // one of each library
}

// ---- Leaks

// Leaked memory is LeakSanitizer's to find, when the server ends.
TEST_F(Site, ThousandsOfRequestsLeakNothingWhetherTheySucceedOrFail) {
    Cim cim(environment());
    registerAll(cim);
    Requests requests = survey(cim);
    cim.request({"subscribe", r710("Indication")});
    requests.push_back({"invoke", r710("Indication"), "TriggerIndication", "SourceIp=127.0.0.1", "TrapOid=1.3.201"});
    requests.push_back({"invoke", r710("Indication"), "TriggerIndication", "SourceIp=127.0.0.1"});
    const auto countFailures = [&] { return std::ranges::count_if(ask(cim, requests), &Reply::status); };
    const auto alwaysFailing = countFailures();
    const auto descriptors = cim.countOpenFiles();

    for (const char* fault : {"short 2", "short 50", "deaf", "refuse 5"}) {
        south.set("mediaAccessDeviceEntry.mediaAccessDevice-DeviceID.2 = error:5\n"
                  "chassis-Tag.0 = gauge:1\n"
                  "remove storageMediaLocationEntry.storageMediaLocation-PhysicalMediaPresent.3");
        for (const char* step : {"address", "drives", "query"})
            manager.fault(step, fault);
        EXPECT_GT(countFailures(), alwaysFailing);

        deregisterGuests(cim);
        EXPECT_GT(countFailures(), alwaysFailing);

        south.set(sample("south.snmp"));
        manager.heal();
        registerGuests(cim);
        EXPECT_EQ(countFailures(), alwaysFailing);
        EXPECT_EQ(cim.countOpenFiles(), descriptors);
        EXPECT_EQ(manager.sessions(), 0U);
    }
}

} // namespace
} // namespace zem::test
