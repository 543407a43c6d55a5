// The libraries behind the library manager: what the providers make of them, and what passes over the socket.

#include "R740/comm/TavraR740Interface.h"
#include "R740/comm/libzem.h"
#include "support/Fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

namespace zem::test {
namespace {

using namespace pirn_comm;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::ThrowsMessage;

const std::string LIBRARY = "ZEMKOSMLR740_TapeLibrary";
const std::string ACCESS_POINT = "ZEMKOSMLR740_RemoteServiceAccessPoint";
const std::string AVAILABILITY = "ZEMKOSMLR740_RemoteServiceSAPAvailableForElement";
const std::string DRIVE = "ZEMKOSMLR740_TapeDrive";
const std::string CARTRIDGE = "ZEMKOSMLR740_PhysicalTape";

// The manager hands out the requests that have come since it was last asked, so every call starts
// a new list. Tests rely on this to see the steps of the latest call alone.
Words stepsOf(LibraryManager& manager) {
    Words steps;
    for (const auto& request : manager.requests())
        steps.push_back(request.step);
    return steps;
}

class ManagedLibraries : public testing::Test {
protected:
    // Holds for every test of this fixture: whatever failed on the way, each session that was
    // opened must have been closed. The body of the destructor runs before the members go, so the
    // manager can still be asked.
    ~ManagedLibraries() override { EXPECT_EQ(manager.sessions(), 0) << "a library was left open"; }

    Reply invoke(const std::string& method, const std::string& alias) {
        return configure(cim, "R740", method, {"LibraryAlias=" + alias});
    }

    // The id is the alias for a library and an access point, and alias, colon and number or serial
    // for a drive or cartridge.
    Reply get(const std::string& className, const std::string& id) {
        return cim.request({"get", elementPath(className, id)});
    }

    // For elements that must exist: without an instance, at(0) throws and ends the test.
    Json propertiesOf(const std::string& className, const std::string& id) {
        return get(className, id).instances.at(0).at("properties");
    }

    // Declared before the CIM, which needs its socket and, being destroyed first, is gone before
    // the manager is.
    LibraryManager manager;
    Cim cim{{{"ZEM_R740_SOCKET", manager.socket()}}};
};

TEST_F(ManagedLibraries, AreRegisteredByAliasAndListedInOrder) {
    for (const std::string& className : {LIBRARY, DRIVE, CARTRIDGE})
        EXPECT_THAT(cim.request({"names", className}), Lists({}));
    // With nothing registered an enumeration does not even connect.
    EXPECT_THAT(stepsOf(manager), IsEmpty());

    manager.set(LibraryManager::generate("ANNEX", 1, 0));
    // The method name is taken in any case.
    const Reply registered = invoke("registerr740LIBRARY", "VAULT");
    EXPECT_EQ(registered.status, 0);
    EXPECT_THAT(registered.values, ElementsAre(0));
    EXPECT_THAT(logLines(cim, "Configuration loaded"),
                ElementsAre("INFO zem R740 Configuration loaded 'VAULT'. loadConfiguration"));
    enrol(cim, "Register", "R740", "ANNEX");
    // What was registered must outlast the process that registered it.
    cim.restart();
    // Libraries come in the order of their aliases, not of their registration: ANNEX was added
    // last. Within a library the drives keep the order in which the manager reports them, which is
    // why 17 stands before 4.
    EXPECT_THAT(cim.request({"names", DRIVE}), Lists({"ANNEX:1", "VAULT:17", "VAULT:4", "VAULT:260"}));

    EXPECT_EQ(invoke("DeregisterR740Library", "VAULT").status, 0);
    // The manager still has the library; it has merely left the configuration, and that is what an
    // enumeration goes by.
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({"ANNEX"}));
}

TEST_F(ManagedLibraries, ARegistrationWithoutArgumentsFailsAsTheServerSays) {
    const Reply reply = configure(cim, "R740", "RegisterR740Library");
    EXPECT_EQ(reply.status, 12);
    // A return value of 0 comes back along with the failing status, so a caller has to look at the
    // status.
    EXPECT_THAT(reply.values, ElementsAre(0));
    EXPECT_THAT(logLines(cim, "ERROR"),
                ElementsAre(testing::MatchesRegex("ERROR pirn_cim.ProviderMethodR740 CMPI Exception=.+ invokeMethod")));
}

TEST_F(ManagedLibraries, ShowEveryPropertyAndCostThreeConnectionsARequest) {
    // For each class the request made between open and close, the ids in the manager's order, and
    // the full properties of the last element. The last one is compared because reaching it means
    // that the whole list was stepped through correctly.
    const struct {
        std::string className;
        std::string step;
        Words ids;
        Json lastProperties;
    } cases[] = {
        {LIBRARY,
         "address",
         {"VAULT"},
         with({{"CreationClassName", LIBRARY},
               {"Name", "VAULT"},
               {"Caption", "192.0.2.40"},
               {"ElementName", "192.0.2.40"},
               {"OperationalStatus", {2}},
               {"StatusDescriptions", {"Online"}}},
              ENABLED_ELEMENT_DEFAULTS)},
        {DRIVE,
         "drives",
         {"VAULT:17", "VAULT:4", "VAULT:260"},
         with({{"CreationClassName", DRIVE},
               {"DeviceID", "VAULT:260"},
               {"SystemCreationClassName", LIBRARY},
               {"SystemName", "VAULT"},
               {"Name", "7400305"},
               {"OtherIdentifyingInfo", Words{"V100E", "D3"}}},
              ENABLED_ELEMENT_DEFAULTS)},
        {CARTRIDGE,
         "query",
         {"VAULT:VA0123", "VAULT:VB0456", "VAULT:VC0789", "VAULT:VD0012", "VAULT:VE0345"},
         with({{"CreationClassName", CARTRIDGE},
               {"Tag", "VAULT:VE0345"},
               {"MediaDescription", "V100 Model K72/K74"},
               {"LabelStates", {0}},
               {"StatusDescriptions", {"inaccessible"}}},
              PHYSICAL_DEFAULTS)},
    };
    enrol(cim, "Register", "R740", "VAULT");
    for (const auto& [className, step, ids, lastProperties] : cases) {
        const Reply all = cim.request({"instances", className});
        ASSERT_THAT(all, Lists(ids));
        EXPECT_EQ(all.instances.back().at("properties"), lastProperties);
        EXPECT_THAT(stepsOf(manager), ElementsAre("open", step, "close"));

        // A single element costs the same as all of them: the fetch reads the whole list and picks
        // its element out of it.
        EXPECT_EQ(propertiesOf(className, ids.back()), lastProperties);
        EXPECT_THAT(stepsOf(manager), ElementsAre("open", step, "close"));

        // No class has a property of this name, so what remains is the keys, the same as those
        // given by names.
        const Reply keysOnly = cim.request({"instances", className, "--properties", "Nothing"});
        EXPECT_EQ(keysOnly.instances.back().at("properties"),
                  cim.request({"names", className}).paths.back().at("keys"));
        // Throws away the steps of the last two requests, which would otherwise be counted in the
        // next round.
        manager.requests();
    }
}

TEST_F(ManagedLibraries, TranslateTheStatusByte) {
    // The byte of the address record, the number and the text that it becomes. Known values end at
    // 2; all beyond, up to 255, share one answer.
    const std::tuple<std::string, int, std::string> cases[] = {{"0", 1, "Not configured"},
                                                               {"1", 13, "Offline"},
                                                               {"2", 2, "Online"},
                                                               {"3", 0, "Unknown"},
                                                               {"255", 0, "Unknown"}};
    for (const auto& [byte, number, text] : cases) {
        manager.set("library L L HOST 192.0.2.1 " + byte + " 0");
        // The library is not registered. A fetch by id goes to the manager directly, so setting
        // the manager up is enough.
        const Json properties = propertiesOf(LIBRARY, "L");
        EXPECT_EQ(properties.at("OperationalStatus"), Json{number}) << byte;
        EXPECT_EQ(properties.at("StatusDescriptions"), Json{text}) << byte;
    }
}

TEST_F(ManagedLibraries, TranslateACartridgesAttributesAndClass) {
    // The first column holds the attribute byte and the class. LabelStates is 1 exactly where bit
    // 0x04 is set: 0x04, 0x64 and 0xC4. The state depends on more than that bit, since 0x64 is
    // mounted and just the plain 0x04 is called an unreadable label. The classes have gaps, as 18
    // between 17 and 19 shows, so an unlisted one must become Unknown and not its neighbour.
    const std::tuple<std::string, std::string, int, std::string> cases[] = {
        {"0x00 0", "no failure", 0, "V100 Model K72/K74"},
        {"0x01 1", "manual ejected", 0, "V100 Model K30/K50 or V100E Models D3T, D4T, G3T"},
        {"0x03 2", "manual mode", 0, "Unknown"},
        {"0x04 17", "unreadable label", 1, "V200 Model L2T"},
        {"0x0B 18", "misplaced", 0, "Unknown"},
        {"0x18 19", "ejecting", 0, "V200 Model M2T"},
        {"0x30 20", "eject pending", 0, "V200 Model N2T"},
        {"0x64 32", "mounted", 1, "V300 Model P3T"},
        {"0xC4 255", "inaccessible", 1, "Unknown"},
    };
    for (const auto& [bytes, state, unreadable, description] : cases) {
        manager.set(LibraryManager::generate("L", 0, 0) + "cartridge T 0x0010 " + bytes);
        EXPECT_EQ(propertiesOf(CARTRIDGE, "L:T"), with({{"CreationClassName", CARTRIDGE},
                                                        {"Tag", "L:T"},
                                                        {"MediaDescription", description},
                                                        {"LabelStates", {unreadable}},
                                                        {"StatusDescriptions", {state}}},
                                                       PHYSICAL_DEFAULTS));
    }
}

TEST_F(ManagedLibraries, ATextThatFillsItsFieldEndsWithIt) {
    // The fields have fixed widths: 32 for the name, 8 for the host, 16 for the address, 6, 3 and
    // 8 for type, model and serial of a drive, and 6 for a cartridge. A full field has no zero
    // behind it, so a reader that looked for one would run into the next field. The cartridge's
    // other bytes are 0x41, the letter A, to make that visible.
    const std::string name(32, 'N');
    manager.set("library " + name + ' ' + name + " HOSTHOST 0123456789abcdef 2 0\n" +
                "drive TYPE66 MO3 SERIAL88 -2\n"
                "cartridge SERIAL 0x4141 0x41 0x41");
    EXPECT_EQ(propertiesOf(LIBRARY, name).at("Caption"), "0123456789abcdef");
    // The number of a drive is signed. -2 is an ordinary one; in the list, -1 marks the end.
    const Json drive = propertiesOf(DRIVE, name + ":-2");
    EXPECT_EQ(drive.at("OtherIdentifyingInfo"), (Words{"TYPE66", "MO3"}));
    EXPECT_EQ(drive.at("Name"), "SERIAL88");
    EXPECT_THAT(get(CARTRIDGE, name + ":SERIAL"), Succeeds());
}

TEST_F(ManagedLibraries, ListAnyNumberOfDrivesUpToAFullList) {
    enrol(cim, "Register", "R740", "L");
    // The record for drives has 35840 bytes, and at 28 a drive that is 1280 entries. A full list
    // has no room for the entry that ends it, so the reader has to stop at the end of the record;
    // an empty list begins with that entry.
    for (const int count : {0, 1280}) {
        manager.set(LibraryManager::generate("L", count, 0));
        Words ids;
        for (int number = 1; number <= count; ++number)
            ids.push_back("L:" + std::to_string(number));
        EXPECT_THAT(cim.request({"names", DRIVE}), Lists(ids));
    }
}

TEST_F(ManagedLibraries, ReadTheInventoryInPagesOfAHundred) {
    // The total is taken anew from every page. 250 cartridges need the pages from 0, 100 and 200;
    // exactly 100 need no second page, while an empty inventory still costs one. With the open as
    // connection 1, connection 4 is the third page: when it reports 220 in all, 20 of its entries
    // count and 220 are listed. When the second page reports 50, less than its start at 100, it
    // adds nothing and reading ends.
    const struct {
        int cartridges;
        int faultyConnection; // the first is the open
        std::string fault;
        int listed;
        int pages;
    } cases[] = {
        {0, 0, "", 0, 1},
        {100, 0, "", 100, 1},
        {250, 0, "", 250, 3},
        {250, 4, "total 220", 220, 3},
        {250, 3, "total 50", 100, 2}, // the inventory has shrunk below the page's start
        {130, 3, "total -1", 130, 2}, // a blank serial ends it, whatever the total
        {250, 4, "result 7", 0, 3},   // a page that fails takes the earlier ones with it
    };
    enrol(cim, "Register", "R740", "L");
    for (const auto& [cartridges, connection, fault, listed, pages] : cases) {
        SCOPED_TRACE(std::to_string(cartridges) + ' ' + fault);
        manager.set(LibraryManager::generate("L", 0, cartridges));
        // Connection 0 stands for no fault. Connections are counted from the moment the fault is
        // set, so the numbers hold in every round.
        if (connection)
            manager.fault(connection, fault);
        Words ids;
        // Adding a million and dropping the first digit pads the number to six places: 7 becomes
        // 000007, as long as a serial is.
        for (int number = 1; number <= listed; ++number)
            ids.push_back("L:" + std::to_string(1'000'000 + number).substr(1));
        EXPECT_THAT(cim.request({"names", CARTRIDGE}), Lists(ids));
        // The number of pages is checked too, because a reader that asked for one page too many
        // would still list the right cartridges.
        EXPECT_EQ(std::ranges::count(stepsOf(manager), "query"), pages);
    }
}

TEST_F(ManagedLibraries, AFetchAsksTheManagerWhetherOrNotTheLibraryIsRegistered) {
    // After the word library come the name it is opened by, the name it reports and the rest. The
    // first two differ here, in case for the one library and in blanks for the other.
    manager.set(R"(library vault VAULT HOST 192.0.2.1 2 0
                   drive V200 L2T 1 17
                   library "A B" "A   B  " HOST 192.0.2.2 2 0
                   cartridge "T  1  " 0x0010 0 17)");
    // Blanks behind the number are passed over, and the id in the answer is built afresh without
    // them.
    EXPECT_THAT(get(DRIVE, "VAULT:4  "), Lists({"VAULT:4"}));
    // The drive's system name is the spelling in which the library was asked for, not the one that
    // it reports.
    EXPECT_EQ(propertiesOf(DRIVE, "vault:17").at("SystemName"), "vault");
    // Serials and names are compared with runs of blanks taken as one and those at the end left
    // off, but the answer carries the manager's own spelling.
    EXPECT_THAT(get(CARTRIDGE, "A B:T 1"), Lists({"A B:T  1  "}));
    EXPECT_THAT(get(LIBRARY, "A B"), Lists({"A   B  "}));

    // All of these end in status 6, not found, with the kind of record in the message: a drive
    // number that is not there, an id without a colon, a library the manager does not know, and a
    // serial in the wrong case.
    const std::tuple<std::string, std::string, std::string> missing[] = {
        {LIBRARY, "vault", "LibraryDataR740"}, // it opens, but reports another name
        {ACCESS_POINT, "vault", "LibraryDataR740"}, {ACCESS_POINT, "c", "LibraryDataR740"},
        {DRIVE, "VAULT:1", "DriveDataR740"},        {DRIVE, "VAULT", "DriveDataR740"},
        {DRIVE, "OTHER:17", "DriveDataR740"},       {CARTRIDGE, "VAULT:va0123", "PhysicalMediaR740"},
    };
    for (const auto& [className, id, record] : missing)
        EXPECT_THAT(get(className, id), FailsWith(6, record + ".id=" + id + " not found"));
    // As the id of a library this one letter, in either case, fails with 1 and a text of its own,
    // whereas the access point with the same id above is simply not found.
    for (const char* id : {"c", "C"})
        EXPECT_THAT(get(LIBRARY, id), FailsWith(1, testing::HasSubstr("thanks")));
}

TEST_F(ManagedLibraries, AnAccessPointIsTiedToItsLibraryByAliasInAnyCaseButWithItsOwnBlanks) {
    enrol(cim, "Register", "R740", "VAULT");
    // Goes from the access point to its library. This path looks the id up in the configuration,
    // so the library has to be registered, unlike for a fetch.
    const auto libraryOf = [&](const std::string& id) {
        return cim.request({"associator-names", elementPath(ACCESS_POINT, id), "--assoc-class", AVAILABILITY});
    };
    EXPECT_THAT(libraryOf("vault"), Lists({"VAULT"}));
    // The blank at the end belongs to the id here, though the fetches of libraries above pass over
    // such blanks.
    EXPECT_THAT(libraryOf("VAULT "), FailsWith(1, "device configuration with id='VAULT ' not found."));
    // This fault is tied to a step by its name and not to a connection by its number, so it
    // strikes wherever the address is asked for.
    manager.fault("address", "refuse 5");
    EXPECT_THAT(libraryOf("VAULT"), FailsWith(1, "Cannot get LibraryData for Library VAULT"));
}

// The manager may spell a library otherwise than its alias; the library's own requests then find nothing.
TEST_F(ManagedLibraries, AnEnumerationLeavesOutALibraryThatItsNameDoesNotFind) {
    // The second library is opened as LIB01 but reports that name with blanks behind it.
    manager.set(sample("vault.manager") + "library LIB01 \"LIB01     \" HOST02 192.0.2.2 2 0\n");
    enrol(cim, "Register", "R740", "VAULT");
    const Reply alone = cim.request({"instances", AVAILABILITY});
    ASSERT_THAT(alone, Lists({"VAULT -> VAULT"}));
    enrol(cim, "Register", "R740", "LIB01");
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({"LIB01     ", "VAULT"}));
    // Same reply with and without LIB01, although its name has just been listed. The log names the
    // library that was left out, once.
    EXPECT_EQ(cim.request({"instances", AVAILABILITY}), alone);
    EXPECT_THAT(logLines(cim, "Connectivity problem with device 'LIB01     '"), testing::SizeIs(1));
}

TEST_F(ManagedLibraries, AnEnumerationSkipsALibraryThatFails) {
    manager.set(LibraryManager::generate("WEST", 1, 1));
    enrol(cim, "Register", "R740", "VAULT");
    enrol(cim, "Register", "R740", "WEST");
    const std::string notFound = "INFO zem LibraryDataR740.id=VAULT not found in enumerateInstances";
    // What the log says when the open is refused differs by class: libraries and access points are
    // reported as not found, drives and cartridges are passed over in silence.
    const std::tuple<std::string, std::string, Words> cases[] = {{LIBRARY, "WEST", {notFound}},
                                                                 {ACCESS_POINT, "WEST", {notFound}},
                                                                 {DRIVE, "WEST:1", {}},
                                                                 {CARTRIDGE, "WEST:000001", {}}};
    // Grows over the whole test, since the log is compared from its beginning each time.
    Words log;
    for (const auto& [className, survivor, linesIfUnopened] : cases) {
        SCOPED_TRACE(className);
        // VAULT comes before WEST, so the first connection is the open of VAULT. A descriptor of
        // -1 means that the manager does not know the library.
        manager.fault(1, "refuse -1");
        EXPECT_THAT(cim.request({"names", className}), Lists({survivor}));
        log.insert(log.end(), linesIfUnopened.begin(), linesIfUnopened.end());

        // Now VAULT opens and the request after it is refused. That is an error and not an
        // absence, so every class logs it, and WEST must still be reached.
        manager.fault(2, "refuse 5");
        EXPECT_THAT(cim.request({"names", className}), Lists({survivor}));
        log.push_back("INFO zem Undefined error in enumerateInstances");
        EXPECT_EQ(logLines(cim, " in enumerateInstances"), log);
    }
}

TEST_F(ManagedLibraries, AFetchSurvivesEveryFaultAtEveryStepAndLeaksNothing) {
    // For each class a fetch that works, the message when the library or element is not there, and
    // the one when the manager fails to answer. A drive shares the text of the library, a
    // cartridge has its own.
    const struct {
        std::string className;
        std::string id;
        std::string notFound;
        std::string failure;
    } cases[] = {
        {LIBRARY, "VAULT", "LibraryDataR740.id=VAULT not found", "Cannot get LibraryData for Library VAULT"},
        {ACCESS_POINT, "VAULT", "LibraryDataR740.id=VAULT not found", "Cannot get LibraryData for Library VAULT"},
        {DRIVE, "VAULT:4", "DriveDataR740.id=VAULT:4 not found", "Cannot get LibraryData for Library VAULT"},
        {CARTRIDGE, "VAULT:VA0123", "PhysicalMediaR740.id=VAULT:VA0123 not found",
         "Cannot get CartridgeData for Library VAULT"},
    };
    ASSERT_THAT(get(LIBRARY, "VAULT"), Succeeds()); // opens the log
    // Counted after the first fetch, because the log that it opens stays open and would look like
    // a leak.
    const std::ptrdiff_t files = cim.countOpenFiles();
    for (const auto& row : cases) {
        // Whatever the outcome, after each fault no session may remain at the manager and no file
        // or socket in the server.
        const auto expect = [&](int connection, const Words& faults, const testing::Matcher<const Reply&>& outcome) {
            for (const std::string& fault : faults) {
                SCOPED_TRACE(row.className + ", connection " + std::to_string(connection) + ": " + fault);
                manager.fault(connection, fault);
                EXPECT_THAT(get(row.className, row.id), outcome);
                EXPECT_EQ(manager.sessions(), 0);
                EXPECT_EQ(cim.countOpenFiles(), files);
            }
        };
        // The sole failure of an open that means not found. When the conversation breaks off
        // instead, nothing is known about the library, and the fetch must fail with 1.
        expect(1, {"refuse -1"}, FailsWith(6, row.notFound));
        expect(1, {"unread", "short 0", "short 3"},
               FailsWith(1, "Cannot connect to DeviceDriver for Library " + row.id.substr(0, 5)));
        // A reply is a result of 4 bytes and then the record. The lengths end it before and inside
        // the result, right behind it, and one byte before the end of an address reply, which has
        // 4 + 108 = 112.
        expect(2, {"unread", "refuse 5", "deaf", "short 0", "short 3", "short 4", "short 111"},
               FailsWith(1, row.failure));
        // Either outcome is accepted for such a record. What counts is that the fetch ends in one
        // of the two and leaves nothing open.
        expect(2, {"garbage"}, testing::AnyOf(FailsWith(6, row.notFound), FailsWith(1, row.failure)));
        // The third connection is the close. By then the element has been read, so a failure there
        // must not spoil the answer.
        expect(3, {"refuse 5", "short 0", "short 3"}, Lists({row.id}));
    }
}

TEST(AbsentLibraryManager, LeavesTheProfileButNoLibrary) {
    Cim cim(Environment{{"ZEM_R740_SOCKET", "/nonexistent/socket"}});
    // Registering stores the alias and needs no manager.
    ASSERT_EQ(configure(cim, "R740", "RegisterR740Library", {"LibraryAlias=L"}).status, 0);
    // An enumeration succeeds with an empty list, in contrast to the fetches below, which fail.
    for (const std::string& className :
         {LIBRARY, ACCESS_POINT, AVAILABILITY, DRIVE, CARTRIDGE, "ZEMKOSMLR740_ElementConformsToProfile"s})
        EXPECT_THAT(cim.request({"instances", className}), Lists({})) << className;
    // Whatever it says of the library, a manager that cannot be asked has not said it.
    const auto unasked = FailsWith(1, "Cannot connect to DeviceDriver for Library L");
    EXPECT_THAT(cim.request({"get", elementPath(DRIVE, "L:1")}), unasked);
    EXPECT_THAT(cim.request({"get", elementPath(LIBRARY, "L")}), unasked);
    EXPECT_THAT(cim.request({"associator-names", elementPath(LIBRARY, "L"), "--assoc-class", AVAILABILITY}), unasked);
    // The profile depends on no library, so it is listed even now.
    EXPECT_THAT(cim.request({"names", "ZEMKOSMLR740_RegisteredProfile"}), Lists({"ZEMSMLR740MI:Storage Library"}));
}

// ---- The client on its own, for what no provider shows

using Bytes = std::string;

// A word in the host's byte order.
template <class Integer = std::int32_t>
Bytes word(std::type_identity_t<Integer> value) {
    // type_identity keeps the type from being deduced, so an argument of any type becomes four
    // bytes unless another integer is named: word(EBUSY) has 4 and word<std::uint16_t>(category)
    // has 2.
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

// Zeros, but for the fields at their offsets.
Bytes record(std::size_t size, std::initializer_list<std::pair<std::size_t, Bytes>> fields = {}) {
    Bytes bytes(size, '\0');
    // A field must fit between its offset and the end. One that ran over the end would lengthen
    // the record, and an offset beyond it would throw.
    for (const auto& [offset, field] : fields)
        bytes.replace(offset, field.size(), field);
    return bytes;
}

Bytes header(char type, std::int32_t argument, const Bytes& name = "") {
    // Every request begins with these 44 bytes: the type, 35 bytes for a name, the argument at 36
    // and the process id at 40. The argument is a descriptor or the pxr number. getpid fits
    // because the client runs in this same process.
    return record(44, {{0, {type}}, {1, name}, {36, word(argument)}, {40, word(getpid())}});
}

std::pair<int, int> withErrno(int result) {
    // The client's call is the argument and is finished before errno is read here. Written as a
    // pair at the call, the two could be evaluated in either order.
    return {result, errno};
}

// The client is called in the test's own process. It finds the socket through the environment,
// which it reads on every call, as the tests that change the variable between calls show.
class ManagerClient : public testing::Test {
protected:
    ManagerClient() { setenv("ZEM_R740_SOCKET", manager.socket().c_str(), 1); }

    LibraryManager manager;
};

TEST_F(ManagerClient, ASessionOpensOnceAndTriesAgainAfterAFailure) {
    {
        // Making the session does not connect; the first request opens it. The list at the end has
        // no open besides the two that belong to requests.
        TavraR740Interface session("VAULT");
        // The open is refused, so the session stays closed and the next request has to open again.
        manager.fault(1, "refuse -1");
        EXPECT_THAT([&] { session.getDrives(); },
                    ThrowsMessage<std::runtime_error>("Cannot connect to DeviceDriver for Library VAULT"));
        // Connection 1 is that second open, connection 2 the query. The query fails but the
        // session remains open, so the one after it goes out alone.
        manager.fault(2, "result 7");
        EXPECT_THAT([&] { session.getLibraryQueryData(); },
                    ThrowsMessage<std::runtime_error>("Cannot get LibraryData for Library VAULT"));
        // False because the session is open already; nothing is sent for it.
        EXPECT_FALSE(session.open());
        EXPECT_EQ(session.getLibraryQueryData().getOperationalState(), 0x0102);
        session.close();
    }
    // One close, although the session was closed by hand and then destroyed: the destructor does
    // not repeat it.
    EXPECT_THAT(stepsOf(manager), ElementsAre("open", "open", "query", "query", "close"));
}

TEST_F(ManagerClient, TheInventoryOfACategoryEndsWhenItsStartDoesNotAdvance) {
    // The cartridge of another category comes on top of the 250, so a count of 251 would mean that
    // the category was ignored.
    manager.set(LibraryManager::generate("L", 0, 250) + "cartridge OTHER 0x0020 0 17");
    TavraR740Interface session("L");
    EXPECT_EQ(session.getCartridges(0x0010).size(), 250);
    // The session is open by now, so connection 1 is the first page and 2 the second. The second
    // page counts, but the start that it gives is no further on, and reading stops at 200 instead
    // of asking for the same page forever.
    manager.fault(2, "stuck");
    EXPECT_EQ(session.getCartridges(0x0010).size(), 200);
}

TEST_F(ManagerClient, RefusesWhatItCannotSendWithoutConnecting) {
    Bytes address = record(108);
    // The valid code is 0x006C6D50, with the record's length of 108, or 0x6C, in its upper half.
    // This one says 107.
    EXPECT_THAT(withErrno(ioctl_R740(1, 0x006B6D50, address.data())), Pair(-1, EFAULT)); // a wrong length
    EXPECT_THAT(withErrno(ioctl_R740(1, 0x006C6D51, address.data())), Pair(-1, EFAULT)); // a wrong number
    // A name has room for 35 bytes in the request, and this one is a byte longer.
    EXPECT_THAT(withErrno(open_R740(std::string(36, 'N').c_str())), Pair(-1, ENAMETOOLONG));
    // One more than the largest 32-bit number. The second number, read as an unsigned 64-bit one,
    // would wrap round to 1 and seem valid.
    EXPECT_THAT(withErrno(open_R740("VAULT/pxr2147483648")), Pair(-1, ERANGE));
    EXPECT_THAT(withErrno(open_R740("VAULT/pxr-18446744073709551615")), Pair(-1, ERANGE));
    EXPECT_THAT(stepsOf(manager), IsEmpty());
}

TEST_F(ManagerClient, ReportsEachFailureInErrnoAndInTheResultCode) {
    // With the default action, writing to a socket whose far end has closed would kill the
    // process. The fault deaf provokes such a write, so this shows that the client guards against
    // the signal by itself.
    std::signal(SIGPIPE, SIG_DFL); // it might have been inherited as ignored
    const std::int32_t descriptor = open_R740("VAULT");
    const auto query = [&] {
        // Offset 16 holds the subcommand and offset 40 the result code, which is returned next to
        // the return value and errno.
        Bytes bytes = record(1116, {{16, word(2)}});
        const auto outcome = withErrno(ioctl_R740(descriptor, 0x045C6D37, bytes.data()));
        return std::pair{outcome, bytes.substr(40, 4)};
    };
    // A conversation that breaks off gives EIO and 43. A refusal puts the manager's own word into
    // errno, even -1, and 38 into the record. When the exchange works but the record itself
    // reports an error, errno is EIO and the manager's 7 is left as it came. A full reply has 4 +
    // 1116 = 1120 bytes, so 1119 lacks the last.
    const std::tuple<std::string, int, int> cases[] = {{"unread", EIO, 43},     {"deaf", EIO, 43},
                                                       {"short 1119", EIO, 43}, {"refuse 16", 16, 38},
                                                       {"refuse -1", -1, 38},   {"result 7", EIO, 7}};
    for (const auto& [fault, error, resultCode] : cases) {
        manager.fault(1, fault);
        EXPECT_THAT(query(), Pair(Pair(-1, error), word(resultCode))) << fault;
    }
    EXPECT_THAT(withErrno(open_R740("OTHER")), Pair(-1, ENODEV));
    EXPECT_THAT(withErrno(close_R740(descriptor + 1)), Pair(-1, EBADF));

    // One socket that does not exist, and one path too long for a socket address, which has to
    // fail like the first and not be cut short.
    for (const std::string& path : {"/nonexistent/socket"s, std::string(200, 'x')}) {
        setenv("ZEM_R740_SOCKET", path.c_str(), 1);
        EXPECT_THAT(withErrno(open_R740("VAULT")), Pair(-1, EIO));
        EXPECT_THAT(query(), Pair(Pair(-1, EIO), word(43)));
        EXPECT_THAT(withErrno(close_R740(descriptor)), Pair(-1, EIO));
    }
}

TEST_F(ManagerClient, TracesOnlyWhileTheSwitchIsOn) {
    const auto output = [&] {
        testing::internal::CaptureStdout();
        // Set on every run, since the end of the lambda leaves the variable pointing at a socket
        // that is not there.
        setenv("ZEM_R740_SOCKET", manager.socket().c_str(), 1);
        Bytes address = record(108);
        // One of the four bytes of the descriptor arrives, hence the remaining 3 in the trace.
        manager.fault(1, "short 1");
        open_R740("VAULT");
        // The open in the argument is connection 1 and the command is connection 2, which is the
        // one that fails.
        manager.fault(2, "deaf");
        ioctl_R740(open_R740("VAULT"), 0x006C6D50, address.data());
        setenv("ZEM_R740_SOCKET", "/nonexistent/socket", 1);
        close_R740(9);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(output(), "");
    // The switch is a global of the client. The same calls are first run without it and must print
    // nothing.
    lib_debug = 1;
    EXPECT_EQ(output(), "open_zemvox: Library VAULT\n"
                        "libzem: Zero bytes read from socket, remaining 3\n"
                        "open_zemvox: Library VAULT\n"
                        "ioctl_zemvox: Library descriptor 2\n"
                        "libzem: Error 32 writing to socket\n"
                        "close_zemvox: Library descriptor 9\n"
                        "libzem: Error 2 on connect() call\n");
    // Put back for the tests that run after this one in the same process.
    lib_debug = 0;
}

// The far end is a thread that sends the bytes it is given, so that no mistake can be shared with the simulator.
class ManagerWireThreads : public testing::Test {
protected:
    // Here and not in a constructor, because ASSERT_EQ needs a function that returns void.
    void SetUp() override {
        // The address starts out as zeros and at most one byte less than the field is copied, so
        // the path ends with a zero.
        sockaddr_un address{AF_UNIX, {}};
        (mDirectory.path() / "socket").string().copy(address.sun_path, sizeof address.sun_path - 1);
        setenv("ZEM_R740_SOCKET", address.sun_path, 1);
        ASSERT_EQ(bind(mListener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(mListener, 1), 0);
        // The limit also applies to accept, which then fails, and the answering thread ends
        // instead of hanging the test.
        const timeval patience{.tv_sec = 30, .tv_usec = 0}; // for a client that never comes
        setsockopt(mListener, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }

    ~ManagerWireThreads() override { close(mListener); }

    // Answers one connection with each reply, and gives all that came in on each.
    std::future<std::vector<Bytes>> answer(
        std::vector<Bytes> replies, std::function<void()> beforeReply = [] {}) {
        // The future of std::async waits for its thread when it is destroyed, so the fixture
        // outlives the thread even if a test does not ask for the requests.
        return std::async(std::launch::async, [this, replies = std::move(replies), beforeReply] {
            std::vector<Bytes> requests;
            for (const Bytes& reply : replies) {
                const int client = accept(mListener, nullptr, nullptr);
                // The list of requests then comes out shorter than that of replies, and the
                // comparison in the test fails.
                if (client < 0)
                    break;
                // Every request has a header of 44 bytes, and the client waits for an answer once
                // it has sent that. Reading more at this point would leave both sides waiting.
                requests.push_back(receive(client, 44));
                beforeReply();
                send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                // Closing this direction tells the client that no more will come, while the rest
                // of its request can still be read. That read lasts until the client closes its
                // end.
                shutdown(client, SHUT_WR);
                requests.back() += receive(client, 65536);
                close(client);
            }
            return requests;
        });
    }

private:
    static Bytes receive(int client, std::size_t atMost) {
        // MSG_WAITALL waits for the full count or the end of the stream. An error, -1, is raised
        // to 0 and gives an empty text.
        Bytes bytes(atMost, '\0');
        return bytes.substr(0, std::max<ssize_t>(recv(client, bytes.data(), atMost, MSG_WAITALL), 0));
    }

    TempDir mDirectory;
    int mListener = socket(AF_UNIX, SOCK_STREAM, 0);
};

TEST_F(ManagerWireThreads, AnOpenCarriesTheNameAndItsPxrNumber) {
    const std::string fullName(35, 'N');
    // A suffix counts when it is /pxr or /PXR, not in mixed case. Its slash becomes a zero, the
    // type changes from 0x20 to 0x32 and the number behind it goes into the argument: none gives
    // 0, and text after the digits is ignored. With two suffixes, the name is split at the second.
    // A name of 35 letters fills its field with no zero behind it.
    const std::pair<std::string, Bytes> cases[] = {
        {"LIB01", header(0x20, 0, "LIB01")},
        {fullName, header(0x20, 0, fullName)},
        {"LIB01/pxr3", header(0x32, 3, "LIB01\0pxr3"s)},
        {"LIB01/pxr", header(0x32, 0, "LIB01\0pxr"s)},
        {"LIB01/PXR -2147483648x", header(0x32, INT32_MIN, "LIB01\0PXR -2147483648x"s)},
        {"LIB01/Pxr3", header(0x20, 0, "LIB01/Pxr3")},
        {"L/PXR1/pxr2", header(0x32, 2, "L/PXR1\0pxr2"s)},
    };
    for (const auto& [name, expected] : cases) {
        auto requests = answer({word(-2)}); // anything but -1 is a descriptor
        EXPECT_EQ(open_R740(name.c_str()), -2);
        EXPECT_THAT(requests.get(), ElementsAre(expected));
    }
}

TEST_F(ManagerWireThreads, EveryCommandHasItsTypeLengthAndResultCode) {
    // The code contains the length: 0x045C6D37 has 0x045C = 1116 in its upper half, then 0x6D and
    // the number 0x37. The type on the wire follows no such rule, so it has to be listed. The last
    // three records have no result code.
    const struct {
        std::uint32_t code;
        char type;
        std::size_t length;
        std::size_t resultOffset; // 0 for none
    } commands[] = {
        {0x004C6D31, 0x01, 76, 28},   {0x004C6D32, 0x02, 76, 28},   {0x00446D33, 0x07, 68, 20},
        {0x00506D34, 0x03, 80, 28},   {0x00506D36, 0x0A, 80, 28},   {0x045C6D37, 0x18, 1116, 40},
        {0x00586D38, 0x21, 88, 16},   {0x00406D39, 0x0C, 64, 20},   {0x10246D3A, 0x22, 4132, 20},
        {0x02546D40, 0x0D, 596, 24},  {0x02546D41, 0x0E, 596, 24},  {0x00486D42, 0x0F, 72, 28},
        {0xB4006D48, 0x35, 46080, 0}, {0x8C006D49, 0x36, 35840, 0}, {0x006C6D50, 0x37, 108, 0},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(testing::Message() << std::hex << command.code);
        // A record full of one letter, with the result code in its place if the command has one.
        // Any byte that is moved, lost or left over then shows.
        const auto filled = [&](char filler, std::int32_t resultCode) {
            Bytes bytes(command.length, filler);
            return command.resultOffset ? bytes.replace(command.resultOffset, 4, word(resultCode)) : bytes;
        };
        // First a success, a zero and then the record; then a refusal, which is the error number
        // alone.
        auto requests = answer({word(0) + filled('a', 0), word(EBUSY)});
        // The old result code of 99 must not go out: the request compared below carries 0 in its
        // place. Everything else is sent as the caller left it.
        Bytes bytes = filled('q', 99);
        EXPECT_EQ(ioctl_R740(7, command.code, bytes.data()), 0);
        EXPECT_EQ(bytes, filled('a', 0));
        // After a refusal errno holds the manager's number and the record keeps its contents, but
        // for a result code of 38.
        EXPECT_THAT(withErrno(ioctl_R740(7, command.code, bytes.data())), Pair(-1, EBUSY));
        EXPECT_EQ(bytes, filled('a', 38));
        // The record follows the header only after the manager has agreed, so the refused command
        // has sent nothing but its header.
        EXPECT_THAT(requests.get(), ElementsAre(header(command.type, 7) + filled('q', 0), header(command.type, 7)));
    }
}

TEST_F(ManagerWireThreads, ASessionReadsTheAddressTheDrivesAndTheStateFromTheirOffsets) {
    // Name, host and address stand side by side at 0, 32 and 40, and the status byte follows at
    // 56. Nothing separates HOSTHOST from the address, so the host must be cut at 8 characters.
    const Bytes address = record(108, {{0, "LIB01"}, {32, "HOSTHOST"}, {40, "192.0.2.1"}, {56, "\1"}});
    // A drive takes 28 bytes, with its number at 20: 17, then 0, then the -1 that ends the list.
    // The xxx after the serial belongs to no field and must not appear.
    const Bytes drives = record(35840, {{0, "TYPE66MO3SERIAL88xxx"}, {20, word(17)}, {48, word(0)}, {76, word(-1)}});
    // The state is at 89 and 90 with the high byte first, so it is 0x8102. The 0xAA on either side
    // would show a read that is off by one.
    const Bytes state = record(1116, {{88, "\xAA\x81\x02\xAA"}});
    auto requests = answer({word(7), word(0) + address, word(0) + drives, word(0) + state, word(0)});
    {
        TavraR740Interface session("LIB01");
        const LibraryData data = session.getLibraryData();
        EXPECT_THAT(
            (Words{data.getLibraryName(), data.getHostIdentification(), data.getPrimaryIP(), data.getPrimaryStatus()}),
            ElementsAre("LIB01", "HOSTHOST", "192.0.2.1", "Offline"));
        Words listed;
        for (const Drive& drive : session.getDrives())
            listed.push_back(drive.getDevNumber() + ' ' + drive.getType() + ' ' + drive.getModel() + ' ' +
                             drive.getSerial());
        // Number 0 with empty texts is a drive like any other, not the end of the list.
        EXPECT_THAT(listed, ElementsAre("17 TYPE66 MO3 SERIAL88", "0   "));
        EXPECT_EQ(session.getLibraryQueryData().getOperationalState(), 0x8102);
    }
    // The descriptor 7 from the open is the argument of all that follows, and the destructor sends
    // the close, of type 0x26.
    EXPECT_THAT(requests.get(),
                ElementsAre(header(0x20, 0, "LIB01"), header(0x37, 7) + record(108), header(0x36, 7) + record(35840),
                            header(0x18, 7) + record(1116, {{16, word(2)}}), header(0x26, 7)));
}

// A reply with a hundred entries alike. The total and the next start are big-endian.
Bytes inventoryPage(const Bytes& total, const Bytes& nextStart) {
    // An entry has ten bytes: two of category, six of serial, then attributes 0x40 and class 0x11,
    // which is 17.
    Bytes entries;
    for (int i = 0; i < 100; ++i)
        entries += "xxSERIAL\x40\x11";
    // The inventory begins at 88 in the record: the total at 4, the entries from 10 and, after a
    // hundred times ten bytes, the next start at 1010.
    return word(0) + record(1116, {{88 + 4, total}, {88 + 10, entries}, {88 + 1010, nextStart}});
}

TEST_F(ManagerWireThreads, TheWholeInventoryAdvancesByAHundredAndThatOfACategoryAsTheManagerSays) {
    const Bytes page = inventoryPage("\0\0\0\xFA"s, "\0\0\0\xF0"s); // 250 in all; go on at 240
    // The open, three pages for the whole inventory, two for the category, and the close.
    auto requests = answer({word(7), page, page, page, page, page, word(0)});
    {
        TavraR740Interface session("LIB01");
        // Asks from 0, 100 and 200 and pays no heed to the next start of 240. Each page holds 100
        // entries, but 50 of the last are within the total of 250.
        const std::vector<Cartridge> all = session.getCartridges();
        ASSERT_EQ(all.size(), 250);
        // The last entry of a page shows that the entries are stepped through in tens without
        // drifting.
        EXPECT_THAT((Words{all[99].getSerial(), all[99].getState(), all[99].getClass()}),
                    ElementsAre("SERIAL", "mounted", "V200 Model L2T"));
        // The first page gives 100 and sends the reader on to 240, where 250 - 240 = 10 more
        // count, so the result is 110.
        EXPECT_EQ(session.getCartridges(0xFF01).size(), 110);
    }
    // Start at 12, subcommand at 16 and category at 20, in the host's byte order, though the
    // numbers in the reply are big-endian. Subcommand 4 asks for everything and 5 for one
    // category.
    const auto query = [](std::int32_t start, std::int32_t subcommand, std::uint16_t category) {
        return header(0x18, 7) +
               record(1116, {{12, word(start)}, {16, word(subcommand)}, {20, word<std::uint16_t>(category)}});
    };
    EXPECT_THAT(requests.get(),
                ElementsAre(header(0x20, 0, "LIB01"), query(0, 4, 0), query(100, 4, 0), query(200, 4, 0),
                            query(0, 5, 0xFF01), query(240, 5, 0xFF01), header(0x26, 7)));
}

TEST_F(ManagerWireThreads, AnInventoryFailsOnceItGoesOnPastAMillionCartridges) {
    // The total is the largest possible and the serials do not run out, so nothing in the replies
    // ends the reading. After the open there are 10,000 pages of 100, exactly a million
    // cartridges, and then the close.
    std::vector<Bytes> replies(1 + 10'000 + 1, inventoryPage("\xFF\xFF\xFF\xFF", ""));
    replies.front() = word(7);
    replies.back() = word(0);
    auto requests = answer(std::move(replies));
    EXPECT_THAT([] { TavraR740Interface("LIB01").getCartridges(); },
                ThrowsMessage<std::runtime_error>("Cannot get CartridgeData for Library LIB01"));
    // The last connection was the close: the limit stops the reader before another query, and the
    // session is closed as the exception leaves it.
    EXPECT_EQ(requests.get().back(), header(0x26, 7));
}

TEST_F(ManagerWireThreads, AReadGoesOnAfterASignal) {
    struct sigaction interrupting {};
    // The handler does nothing, but it must exist, as the default action would end the process.
    // SA_RESTART is not set, so a blocked read returns with EINTR and the client has to repeat it.
    interrupting.sa_handler = [](int) {};
    sigaction(SIGUSR1, &interrupting, nullptr);
    // pthread_self is evaluated here, in the test's thread, which is the one that waits in the
    // client. Called inside the lambda it would name the answering thread.
    auto requests = answer({word(7)}, [client = pthread_self()] {
        // Runs after the header has come in and before the reply goes out, so the signals fall
        // while the client waits for its descriptor.
        for (int i = 0; i < 10'000; ++i) {
            pthread_kill(client, SIGUSR1);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(open_R740("LIB01"), 7);
}

} // namespace
} // namespace zem::test
