// Changers, I/O ports, slots, magazines and cartridges, and the caches through which they are found.

#include "support/Fixture.h"

#include <thread>

namespace zem::test {
namespace {

using namespace testing;

const std::string CHANGER = r710("ChangerDevice");
const std::string PORT = r710("LimitedAccessPort");
const std::string SLOT = r710("StorageMediaLocation");
const std::string MAGAZINE = r710("Magazine");
const std::string TAPE = r710("PhysicalTape");

// Ends in a hyphen because the last part of a column's name is appended to it, as in SLOT_COLUMN +
// "Tag".
const std::string SLOT_COLUMN = "storageMediaLocationEntry.storageMediaLocation-";

// The lines that put a cartridge into a slot, or empty it.
std::string place(int row, const std::string& tag) {
    // The label is made from the row, so that a test can tell which slot a fetch read: after
    // place(1, "ND0128") the label is "row 1". An empty tag writes 2 as the presence instead of 1,
    // and the row stays in the table.
    return "table storageMediaLocationEntry PhysicalMediaPresent PhysicalMedia-Tag PhysicalMedia-PhysicalLabel\n" +
           std::to_string(row) + (tag.empty() ? " 2 \"" : " 1 \"") + tag + "\" \"row " + std::to_string(row) + "\"\n";
}

// Tests on this fixture start with both libraries registered, so enumerations list the north's
// elements first and then the south's.
struct ElementLibraries : SampleLibraries {
    ElementLibraries() { registerBoth(); }

    Reply get(const std::string& className, const std::string& id) {
        return cim.request({"get", elementPath(className, id)});
    }

    // Checks that the class has so many elements in the two libraries, and that one of the north's has these
    // properties whether it is listed or fetched. The fetch finds its row cached, and makes these reads.
    void expectElement(const std::string& className, std::size_t count, std::size_t position, const Json& properties,
                       const std::string& reads) {
        // The position counts from 0 in the whole listing. The north comes first, so position 2
        // among the slots is row 3 of its table.
        const Reply all = cim.request({"instances", className});
        ASSERT_THAT(all.instances, SizeIs(count));
        EXPECT_EQ(all.instances[position].at("properties"), properties);
        const Reply names = cim.request({"names", className});
        ASSERT_THAT(names, Lists(idsOf(all)));
        // Besides comparing each fetch with the listing, this loop leaves the row cached for the
        // counted fetch below.
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_THAT(cim.request({"get", pathText(names.paths[i])}).instances, ElementsAre(all.instances[i]));
        // Drops the GETs made so far, so that only those of the next fetch are compared.
        north.gets();
        cim.request({"get", pathText(names.paths[position])});
        EXPECT_EQ(shortGets(north), reads);
    }
};

using LibraryElements = ElementLibraries;

// The first DeviceID.1 confirms the cached row. Name.0 and the second DeviceID.1 then supply the
// keys SystemName and DeviceID, and the rest are one read for each remaining property that is not
// constant.
TEST_F(LibraryElements, AChangerShowsEveryProperty) {
    expectElement(CHANGER, 3, 0,
                  with(R"({
        "Caption": "Main accessor", "CreationClassName": "ZEMKOSMLR710_ChangerDevice",
        "Description": "Accessor with two grippers", "DeviceID": "127.0.0.1:CHG-N1", "ElementName": "Left robot",
        "MediaFlipSupported": true, "OperationalStatus": [5], "SystemCreationClassName": "ZEMKOSMLR710_TapeLibrary",
        "SystemName": "north"})"_json,
                       ENABLED_ELEMENT_DEFAULTS),
                  "DeviceID.1 Name.0 DeviceID.1 Description.1 OperationalStatus.1 Caption.1 MediaFlipSupported.1 "
                  "ElementName.1");
    // The second changer has the opposite value, which shows that the flag is read and not fixed.
    EXPECT_EQ(get(CHANGER, "127.0.0.1:CHG-N2").instances.at(0).at("properties").at("MediaFlipSupported"), false);
}

TEST_F(LibraryElements, APortShowsEveryProperty) {
    expectElement(PORT, 3, 0,
                  with(R"({
        "Caption": "Import port", "CreationClassName": "ZEMKOSMLR710_LimitedAccessPort",
        "Description": "Station in the front door", "DeviceID": "127.0.0.1:IO-N1", "ElementName": "Upper station",
        "Extended": true, "OperationalStatus": [0], "SystemCreationClassName": "ZEMKOSMLR710_TapeLibrary",
        "SystemName": "north"})"_json,
                       ENABLED_ELEMENT_DEFAULTS),
                  "DeviceID.1 DeviceID.1 Name.0 Description.1 Extended.1 Caption.1 ElementName.1");
    EXPECT_EQ(get(PORT, "127.0.0.1:IO-N2").instances.at(0).at("properties").at("Extended"), false);
}

TEST_F(LibraryElements, ASlotShowsEveryProperty) {
    expectElement(SLOT, 12, 2,
                  with(R"({
        "CreationClassName": "ZEMKOSMLR710_StorageMediaLocation", "LocationCoordinates": "F1,C2,R1", "LocationType": 6,
        "MediaCapacity": 13, "MediaTypesSupported": [53], "Tag": "127.0.0.1:SLOT-N3", "Manufacturer": "Zemcorp",
        "Model": "R710"})"_json,
                       PHYSICAL_DEFAULTS),
                  "Tag.3 LocationCoordinates.3 MediaCapacity.3 LocationType.3 Tag.3 MediaTypesSupported.3");
}

// Reads the same row 3 as the slot test and gives the same Tag, but adds the label of the
// cartridge lying in that slot.
TEST_F(LibraryElements, EverySlotIsAlsoAMagazineThatShowsEveryProperty) {
    expectElement(MAGAZINE, 12, 2,
                  with(R"({
        "CreationClassName": "ZEMKOSMLR710_Magazine", "LabelFormats": [0], "LabelStates": [0],
        "LocationCoordinates": "F1,C2,R1", "LocationType": 6, "MediaCapacity": 13, "MediaTypesSupported": [53],
        "PhysicalLabels": ["NB0342Z7"], "Tag": "127.0.0.1:SLOT-N3", "Manufacturer": "Zemcorp", "Model": "R710"})"_json,
                       PHYSICAL_DEFAULTS),
                  "Tag.3 LocationCoordinates.3 Tag.3 MediaTypesSupported.3 LocationType.3 MediaCapacity.3 "
                  "PhysicalMedia-PhysicalLabel.3");
}

// Position 1 is the second cartridge, not the second slot. The north's slot 1 is empty, so the
// cartridges begin in row 2 and NB0342 is read from row 3.
TEST_F(LibraryElements, ACartridgeShowsEveryProperty) {
    expectElement(TAPE, 7, 1,
                  with(R"({
        "Capacity": 6000000000000, "CleanerMedia": false, "CreationClassName": "ZEMKOSMLR710_PhysicalTape",
        "DualSided": true, "LabelFormats": [0], "LabelStates": [0], "MediaDescription": "Data cartridge, 6 TB",
        "MediaType": 63, "PhysicalLabels": ["NB0342Z7"], "Tag": "127.0.0.1:NB0342"})"_json,
                       PHYSICAL_DEFAULTS),
                  "PhysicalMedia-Tag.3 PhysicalMedia-Capacity.3 PhysicalMedia-MediaDescription.3 "
                  "PhysicalMedia-CleanerMedia.3 PhysicalMedia-PhysicalLabel.3 PhysicalMedia-Tag.3 "
                  "PhysicalMedia-MediaType.3 PhysicalMedia-DualSided.3");
    // The cleaning cartridge has both flags the other way round from the data cartridge above.
    const Json cleaner = get(TAPE, "127.0.0.1:CLN001").instances.at(0).at("properties");
    EXPECT_EQ(cleaner.at("CleanerMedia"), true);
    EXPECT_EQ(cleaner.at("DualSided"), false);
}

// For slots and magazines "a  b " becomes "a b": the run of blanks shrinks to one and the trailing
// blank goes. The other classes keep the text as reported.
TEST_F(LibraryElements, BlanksAreFoldedInTheTagsOfSlotsButNeverInARequest) {
    north.set(SLOT_COLUMN +
              "Tag.1 = \"a  b \"\n"
              "changerDeviceEntry.changerDevice-DeviceID.1 = \"a  b \"\n"
              "limitedAccessPortEntry.limitedAccessPort-DeviceID.1 = \"a  b \"\n" +
              place(2, "a  b "));
    const std::string asReported = "127.0.0.1:a  b ";
    const std::string folded = "127.0.0.1:a b";
    for (const std::string& className : {SLOT, MAGAZINE, CHANGER, PORT, TAPE}) {
        SCOPED_TRACE(className);
        const bool folds = className == SLOT || className == MAGAZINE;
        const std::string& id = folds ? folded : asReported;
        EXPECT_THAT(get(className, id), Lists({id}));
        // The other spelling must fail in both directions. A request's id is compared as it
        // stands, so a slot cannot be fetched even by the text that its library reports.
        EXPECT_THAT(get(className, folds ? asReported : folded), FailsWith(6, _));
    }
}

// Both classes read the same Tag column, yet the magazine fetch scans the south again after the
// slot fetch has done so. The south's GETs are taken in between, so the ones compared belong to
// the magazine alone.
TEST_F(LibraryElements, SlotsAndMagazinesHaveSeparateCaches) {
    ASSERT_THAT(get(SLOT, "127.0.0.1:SLOT-N1"), Succeeds());
    south.gets();
    ASSERT_THAT(get(MAGAZINE, "127.0.0.1:SLOT-N1"), Succeeds());
    EXPECT_EQ(shortGets(south), "numberOfStorageMediaLocations.0 Tag.1 Tag.2 Tag.3 Tag.4");
}

// What differs between the classes whose rows are cached. The row numbers must agree with the
// sample libraries, and keyGets is what reading an element's keys costs once its row is known: two
// for changers and ports (Name.0 and DeviceID), one for slots and magazines (Tag).
struct Table {
    std::string className, record, kind, count, column, stem;
    std::size_t northRows, southRows, keyGets;

    friend void PrintTo(const Table& table, std::ostream* stream) { *stream << table.record; }
};

struct CachedRows : SampleLibraries, WithParamInterface<Table> {
    Reply fetch(const std::string& id) {
        return cim.request({"get", elementPath(table.className, id), "--properties", ""});
    }

    // The GETs that it takes the north library to find one of its elements, less those for the element's keys.
    std::size_t costOfFinding(const std::string& part) {
        // Starts from an empty record and subtracts the key reads, so the result is comparable
        // between classes. A cached changer takes three GETs, one to confirm the row and two for
        // its keys, which gives 1.
        north.gets();
        EXPECT_THAT(fetch("127.0.0.1:" + part), Lists({"127.0.0.1:" + part}));
        return north.countGets() - table.keyGets;
    }

    // The message names the element without its library's address, unlike the one for a cartridge,
    // which gives the whole id.
    auto IsNotFound(const std::string& part) const { return FailsWith(6, table.record + ".id=" + part + " not found"); }

    std::string cell(std::size_t row) const { return table.column + '.' + std::to_string(row); }
    void setRow(std::size_t row, const std::string& part) { north.set(cell(row) + " = \"" + part + '"'); }
    // Signed, so that a test can also report a negative count.
    void setCount(std::int64_t count) { north.set(table.count + ".0 = " + std::to_string(count)); }

    // Takes away the cell and lowers the count together, as a table that really shrinks would. The
    // member rows keeps the original number, so a later call for the same sample removes the same
    // row.
    void removeLastRow() {
        north.set("remove " + cell(rows));
        setCount(rows - 1);
    }

    // Must stay above the members below, which are initialised from it in the order of
    // declaration.
    const Table& table = GetParam();
    const std::size_t rows = table.northRows;
    const std::string first = table.stem + "N1";
    const std::string last = table.stem + 'N' + std::to_string(rows);
};

// Slots and magazines share count, column and stem, and differ in class, record name and kind.
// That lets the same steps be run against each of the two caches.
INSTANTIATE_TEST_SUITE_P(Elements, CachedRows,
                         Values(Table{CHANGER, "ChangerDeviceR710", "changer device", "numberOfChangerDevices",
                                      "changerDeviceEntry.changerDevice-DeviceID", "CHG-", 2, 1, 2},
                                Table{PORT, "LimitedAccessPortR710", "limited access port",
                                      "numberOflimitedAccessPorts", "limitedAccessPortEntry.limitedAccessPort-DeviceID",
                                      "IO-", 2, 1, 2},
                                Table{SLOT, "StorageMediaLocationR710", "SML", "numberOfStorageMediaLocations",
                                      SLOT_COLUMN + "Tag", "SLOT-", 8, 4, 1},
                                Table{MAGAZINE, "MagazineR710", "magazine", "numberOfStorageMediaLocations",
                                      SLOT_COLUMN + "Tag", "SLOT-", 8, 4, 1}));

TEST_P(CachedRows, AreBuiltForAllLibrariesAndThenCostOneGet) {
    registerBoth();
    // One GET for the count, one for each row and one to confirm the row found: 10 for the eight
    // slots.
    EXPECT_EQ(costOfFinding(last), 1 + rows + 1);
    // The south is scanned too, although the element asked for is in the north. It has no row to
    // confirm.
    EXPECT_EQ(south.countGets(), 1 + table.southRows);
    EXPECT_EQ(costOfFinding(first), 1u);

    EXPECT_THAT(fetch("127.0.0.1:absent"), IsNotFound("absent"));
    // An id that is not cached makes its library be scanned once more, with nothing to confirm
    // afterwards. The south is left alone: its GETs from this fetch would otherwise appear in the
    // sum below.
    EXPECT_EQ(north.countGets(), 1 + rows);
    // An address that is not registered is refused without asking either library.
    EXPECT_THAT(fetch("127.0.0.3:" + first), FailsWith(6, "device configuration with id='127.0.0.3' not found."));
    EXPECT_EQ(north.countGets() + south.countGets(), 0u);
}

TEST_P(CachedRows, FollowATableThatGrowsAndIsReordered) {
    registerLibrary(cim, north);
    costOfFinding(first);
    setRow(rows + 1, "new");
    setCount(rows + 1);
    // The count and the rows + 1 rows that there are now. Unlike after the first build, the row
    // that the scan finds is not confirmed again.
    EXPECT_EQ(costOfFinding("new"), 1 + rows + 1); // a scan
    EXPECT_EQ(costOfFinding("new"), 1u);

    // The name now stands in row 1 and in row rows + 1. Fetching the element that row 1 used to
    // hold finds the cached row wrong, and the rebuild that follows also picks up the new name, so
    // finding it costs one GET.
    setRow(1, "new");
    EXPECT_THAT(fetch("127.0.0.1:" + first), IsNotFound(first));
    EXPECT_EQ(costOfFinding("new"), 1u);
    fetch("127.0.0.1:new");
    EXPECT_EQ(north.gets().at(0), cell(1)); // the lower of its two rows

    // The cache still has this element in row rows, where another name now stands.
    setRow(1, last);
    setRow(rows, "new");
    EXPECT_EQ(costOfFinding(last), 1 + (1 + rows + 1) + 1); // a rebuild between two confirmations
    // A stale row that a rebuild puts right is not worth a warning.
    EXPECT_THAT(loggedAs(cim, "WARN zem"), IsEmpty());
}

TEST_P(CachedRows, FollowATableThatShrinksUnderEitherProtocolVersion) {
    // Under version 1 a GET of a missing row is answered with an error, under version 2 with a
    // special value in place of the row's. Both must be taken to mean that the row is gone.
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        registerLibrary(cim, north, version);
        for (const bool movesUp : {true, false}) {
            // Brings back the whole table, since the pass before removed its last row.
            north.set(sample("north.snmp"));
            cim.restart();
            costOfFinding(last);
            removeLastRow();
            if (movesUp) {
                setRow(1, last);
                // The GET of the removed row, then the count and the rows - 1 rows left, then the
                // confirmation: for eight slots 1 + 1 + 7 + 1 = 10.
                EXPECT_EQ(costOfFinding(last), 1 + rows + 1);
            } else {
                EXPECT_THAT(fetch("127.0.0.1:" + last), IsNotFound(last));
            }
        }
        // The next round registers the same address again, with the other version.
        enrol(cim, "Deregister", "R710", "127.0.0.1");
    }
}

TEST_P(CachedRows, ALibraryThatCannotBeReadIsLeftOutOfARebuildAndFailsOnlyItsOwnFetches) {
    registerBoth();
    south.set(table.count + ".0 = error:5");
    EXPECT_EQ(costOfFinding(first), 1 + rows + 1);
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre(StartsWith(std::string("Connectivity problem with device '127.0.0.2': ") + AGENT_ERROR)));
    // The rebuild that left the south out still counts as complete for the north, so its rows are
    // cached.
    EXPECT_EQ(costOfFinding(last), 1u);
    const std::string southFirst = "127.0.0.2:" + table.stem + "S1";
    EXPECT_THAT(fetch(southFirst), FailsWith(1, StartsWith(AGENT_ERROR)));

    south.set(table.count + ".0 = " + std::to_string(table.southRows));
    EXPECT_THAT(fetch(southFirst), Lists({southFirst}));
    // Taking in the recovered south has not cost the north its cached rows.
    EXPECT_EQ(costOfFinding(first), 1u);

    // A value of the wrong type is a failure to read and not a sign that the row has moved. The
    // fetch reports it after a single GET and does not rebuild.
    north.set(cell(1) + " = gauge:1");
    EXPECT_THAT(fetch("127.0.0.1:" + first), FailsWith(1, UNDEFINED_VALUE));
    EXPECT_EQ(north.countGets(), 1u);
}

TEST_P(CachedRows, ANegativeCountIsAnEmptyTable) {
    registerBoth();
    setCount(-7);
    EXPECT_THAT(fetch("127.0.0.1:" + first), IsNotFound(first));
    EXPECT_THAT(cim.request({"names", table.className}).paths, SizeIs(table.southRows));
    // The fetch and the enumeration make two GETs between them, so no row is tried, and the
    // warning below appears once.
    EXPECT_EQ(north.countGets(), 2u);
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre("Invalid count -7 returned from snmpGet( " + table.count + " )"));
}

// Of two addresses that differ only in case, one library answers for both, and so contradicts the other's rows.
TEST_P(CachedRows, ARowThatIsWrongEvenAfterARebuildIsWarnedOf) {
    SnmpLibrary twin("127.0.0.1", sample("south.snmp"));
    for (const auto& [address, port] : {std::pair{"localhost", twin.port()}, {"LOCALHOST", north.port()}})
        configure(cim, "R710", "RegisterR710Library", {std::string("IpAddress=") + address, "Port=" + port});
    const std::string part = table.stem + "S1";
    EXPECT_THAT(fetch("localhost:" + part), IsNotFound(part));
    // The rebuild records the same contradicted entry again. The lookup then gives up with one
    // warning and a plain "not found", where rebuilding until the row agreed would never end.
    EXPECT_THAT(loggedAs(cim, "WARN zem"), ElementsAre("Bad entry found in " + table.kind +
                                                       " map: index=1, objectId=" + part + ", deviceId=localhost"));
}

// The last row is the one that a shrunk table would lack, so silence about it could be mistaken
// for that. The single GET shows that no rebuild was tried.
TEST_F(LibraryElements, ATimeOutIsNotTakenForATableThatHasShrunk) {
    ASSERT_THAT(get(SLOT, "127.0.0.1:SLOT-N8"), Succeeds());
    north.gets();
    north.silence();
    EXPECT_THAT(get(SLOT, "127.0.0.1:SLOT-N8"), FailsWith(1, TIMED_OUT));
    EXPECT_EQ(shortGets(north), "Tag.8");
}

struct TapesInSlots : ElementLibraries {
    // Two GETs, one for each slot and one for each cartridge: 15 for the north's eight slots and
    // five cartridges, 8 for the south's four and two.
    static constexpr std::size_t NORTH_REBUILD = 2 + 8 + 5;
    static constexpr std::size_t SOUTH_REBUILD = 2 + 4 + 2;

    Reply fetch(const std::string& tag) {
        // Written in lower case on purpose or not, it selects the property that labelOf reads as
        // PhysicalLabels, since names of CIM properties ignore case.
        return cim.request({"get", elementPath(TAPE, "127.0.0.1:" + tag), "--properties", "physicallabels"});
    }

    Json labelOf(const std::string& tag) {
        return fetch(tag).instances.at(0).at("properties").at("PhysicalLabels").at(0);
    }

    // The south's two cartridges are fixed here, so this suits only tests that leave the south's
    // cartridges as they are.
    auto ListsNorthAndSouth(const Words& northTags) {
        Words ids;
        for (const std::string& tag : northTags)
            ids.push_back("127.0.0.1:" + tag);
        ids.insert(ids.end(), {"127.0.0.2:SA0450", "127.0.0.2:SB0071"});
        return Lists(ids);
    }
};

TEST_F(TapesInSlots, AreLookedForAgainByEveryEnumerationButNotByAFetch) {
    // The second round costs as much as the first, which shows that an enumeration does not rely
    // on the slots found before it.
    for (int round = 0; round < 2; ++round) {
        EXPECT_THAT(cim.request({"names", TAPE}),
                    ListsNorthAndSouth({"NA0017", "NB0342", "CLN001", "NC0905", "ND0128"}));
        EXPECT_EQ(north.countGets(), NORTH_REBUILD + 1 + 5);
        EXPECT_EQ(south.countGets(), SOUTH_REBUILD + 1 + 2);
    }
    EXPECT_EQ(labelOf("NC0905"), "NC0905Z9");
    // Confirms the cached slot, then reads the label and the key. The south, which a rebuild would
    // have scanned, is not asked.
    EXPECT_EQ(shortGets(north), "PhysicalMedia-Tag.7 PhysicalMedia-PhysicalLabel.7 PhysicalMedia-Tag.7");
    EXPECT_EQ(south.countGets(), 0u);
}

TEST_F(TapesInSlots, AreFollowedWhenMovedImportedAndExportedForOneRebuildEach) {
    EXPECT_EQ(labelOf("ND0128"), "ND0128ZW");
    EXPECT_EQ(south.countGets(), SOUTH_REBUILD);

    // The cartridge goes from slot 8 to slot 1, while the cache still has it in slot 8.
    north.set(place(8, "") + place(1, "ND0128"));
    north.gets();
    EXPECT_EQ(labelOf("ND0128"), "row 1");
    // The failed confirmation, the rebuild, the confirmation in the new slot, and the label and
    // tag: 1 + 15 + 1 + 2 = 19.
    EXPECT_EQ(north.countGets(), 1 + NORTH_REBUILD + 1 + 2);
    EXPECT_EQ(labelOf("NA0017"), "NA0017Z8"); // in its old slot, under a new number
    // Covers both fetches since the move. One rebuild was enough, because it also renewed the
    // entry for NA0017.
    EXPECT_EQ(south.countGets(), SOUTH_REBUILD);

    north.set(place(5, "NEW:01") + "numberOfPhysicalMedias.0 = 6");
    EXPECT_EQ(labelOf("NEW:01"), "row 5");
    EXPECT_EQ(south.countGets(), SOUTH_REBUILD);

    north.set(place(3, "") + "numberOfPhysicalMedias.0 = 5");
    EXPECT_THAT(fetch("NB0342"), FailsWith(6, "PhysicalMediaR710.id=127.0.0.1:NB0342 not found"));
    EXPECT_EQ(south.countGets(), SOUTH_REBUILD);
    // The order is that of the slots: 1, 2, 4, 5 and 7.
    EXPECT_THAT(cim.request({"names", TAPE}), ListsNorthAndSouth({"ND0128", "NA0017", "CLN001", "NEW:01", "NC0905"}));
}

// Here the cached slot cannot be read at all, rather than being empty or holding another
// cartridge. That too must lead to a rebuild and not to a failed fetch.
TEST_F(TapesInSlots, AreFollowedOutOfASlotThatIsGone) {
    EXPECT_EQ(labelOf("ND0128"), "ND0128ZW");
    north.set(place(1, "ND0128") + "numberOfStorageMediaLocations.0 = 7\n"
                                   "remove storageMediaLocationEntry.storageMediaLocation-PhysicalMedia-Tag.8");
    EXPECT_EQ(labelOf("ND0128"), "row 1");
}

// The listing keeps slot order, so the two stand where CLN001 and NC0905 were. They share one
// path, and a fetch by it can reach only one of them.
TEST_F(TapesInSlots, OfTwoWithOneTagBothAreListedAndTheLowerIsFetched) {
    north.set(place(4, "TWIN") + place(7, "TWIN"));
    EXPECT_THAT(cim.request({"names", TAPE}), ListsNorthAndSouth({"NA0017", "NB0342", "TWIN", "TWIN", "ND0128"}));
    EXPECT_EQ(labelOf("TWIN"), "row 4");
}

TEST_F(TapesInSlots, AWrongCountLimitsTheEnumerationButNotAFetch) {
    const Words all{"NA0017", "NB0342", "CLN001", "NC0905", "ND0128"};
    // With a count of 2 the listing stops after the first two cartridges, though five are in the
    // slots. ND0128, the last of them, can still be fetched.
    const std::pair<std::string, Words> cases[] = {{"1000000", all}, {"2", {"NA0017", "NB0342"}}, {"-1", {}}};
    for (const auto& [count, tags] : cases) {
        north.set("numberOfPhysicalMedias.0 = " + count);
        EXPECT_THAT(cim.request({"names", TAPE}), ListsNorthAndSouth(tags)) << count;
        EXPECT_EQ(labelOf("ND0128"), "ND0128ZW") << count;
    }
    EXPECT_THAT(loggedAs(cim, "WARN pirn_cim.InstanceMI"), SizeIs(4096));
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre("Invalid count -1 returned from snmpGet( numberOfPhysicalMedias )"));

    // The count of cartridges would allow one, but with no slots to search the north lists none.
    north.set("numberOfPhysicalMedias.0 = 1\nnumberOfStorageMediaLocations.0 = -1");
    EXPECT_THAT(cim.request({"names", TAPE}), ListsNorthAndSouth({}));
}

TEST_F(TapesInSlots, ALibraryThatFailsIsLeftOutAndFailsItsOwnFetches) {
    south.set("numberOfStorageMediaLocations.0 = error:5");
    EXPECT_THAT(cim.request({"instances", TAPE}), ListsInNorth({"NA0017", "NB0342", "CLN001", "NC0905", "ND0128"}));
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre(StartsWith(std::string("Connectivity problem with device '127.0.0.2': ") + AGENT_ERROR)));
    // Fails with the library's own error and code 1, not with the code 6 of a cartridge that is
    // known to be absent.
    EXPECT_THAT(get(TAPE, "127.0.0.2:SA0450"), FailsWith(1, StartsWith(AGENT_ERROR)));
}

// Neither property needs the library, so the reply repeats the requested id without proof that
// such a cartridge exists. Even an id without an address is accepted.
TEST_F(TapesInSlots, AFetchOfNothingButTheTagReadsNothing) {
    EXPECT_THAT(cim.request({"get", elementPath(TAPE, "no such tape"), "--properties", "Tag,LabelFormats"}),
                Lists({"no such tape"}));
    EXPECT_EQ(north.countGets() + south.countGets(), 0u);
}

TEST_F(TapesInSlots, AFetchThatCannotBeProvenSaysWhy) {
    EXPECT_THAT(get(TAPE, ""), FailsWith(1, "StringTokenizer: cannot dereference end() iterator."));
    // An address that was never registered gives the cartridge as not found. The south,
    // deregistered below after fetches were made while it was known, gives the missing device
    // configuration instead.
    EXPECT_THAT(get(TAPE, "nowhere:NA0017"), FailsWith(6, "PhysicalMediaR710.id=nowhere:NA0017 not found"));
    EXPECT_THAT(get(TAPE, "127.0.0.1::NA0017"),
                FailsWith(1, "PhysicalMediaR710.id=127.0.0.1::NA0017 couldn't be found but must exist nevertheless"));
    enrol(cim, "Deregister", "R710", "127.0.0.2");
    EXPECT_THAT(get(TAPE, "127.0.0.2:SA0450"), FailsWith(6, "device configuration with id='127.0.0.2' not found."));
}

// Runs a second enumeration in the middle of the first. The inner one rebuilds while the south
// fails and so leaves it out; the outer one must still deliver the south's cartridges, from what
// it found before the interruption.
TEST(TapeEnumeration, SurvivesAnotherRequestsFailedRebuild) {
    SnmpLibrary north("127.0.0.1", sample("north.snmp"));
    SnmpLibrary south("127.0.0.2", sample("south.snmp"));
    InProcessCim cim;
    registerLibrary(cim, north);
    registerLibrary(cim, south);

    struct Interrupter : server::Sink {
        void path(const server::Path&) override {
            // Interrupts at the first path only, when the rest of the listing is still to come.
            if (++count == 1)
                interrupt();
        }
        std::function<void()> interrupt;
        int count = 0;
    } sink;
    sink.interrupt = [&] {
        south.set("numberOfStorageMediaLocations.0 = error:5");
        EXPECT_THAT(cim.request({"names", TAPE}), ListsInNorth({"NA0017", "NB0342", "CLN001", "NC0905", "ND0128"}));
        // Put right before the outer enumeration goes on, so that it can read the south's
        // cartridges.
        south.set("numberOfStorageMediaLocations.0 = 4");
    };
    EXPECT_TRUE(cim.server().execute({"names", TAPE}, sink).done);
    // Five from the north and two from the south; a listing that took over the inner request's
    // result would end at five.
    EXPECT_EQ(sink.count, 5 + 2);
}

TEST(ElementThreads, LookupsAndEnumerationsRunWhileTheCachesAreRebuilt) {
    SnmpLibrary library("127.0.0.1", SnmpLibrary::generate(2, 12, 12));
    InProcessCim cim;
    registerLibrary(cim, library);
    const auto expectFound = [&](const std::string& className, const std::string& part) {
        EXPECT_THAT(cim.request({"get", elementPath(className, "127.0.0.1:" + part)}), Lists({"127.0.0.1:" + part}));
    };

    // Declared after the library, the server and expectFound, so it is destroyed before them. The
    // destructor of each jthread requests a stop and joins, and no reader outlives what it uses.
    std::vector<std::jthread> readers;
    const auto repeat = [&](auto request) {
        // Copies the request, which is a parameter of repeat and gone once the call returns. The
        // loop tests for a stop at its end, so each reader makes at least one request.
        readers.emplace_back([request](const std::stop_token& stop) {
            do
                request();
            while (!stop.stop_requested());
        });
    };
    // The readers fetch from rows that the loop below does not touch, and the number of cartridges
    // stays at 12. Their answers must therefore hold at any moment, whatever state the rebuilds
    // are in.
    repeat([&] { expectFound(SLOT, "SLOT-12"); });
    repeat([&] { expectFound(MAGAZINE, "SLOT-7"); });
    repeat([&] { expectFound(TAPE, "TAPE-9"); });
    repeat([&] { EXPECT_THAT(cim.request({"names", TAPE}).paths, SizeIs(12)); });

    // The first two rows change places again and again, so each of these lookups finds its cache wrong.
    for (int round = 1; round <= 10; ++round) {
        // Odd rounds put SLOT-1 and TAPE-1 into row 2 and SLOT-2 and TAPE-2 into row 1; even
        // rounds put them back.
        library.set(std::string("table storageMediaLocationEntry Tag PhysicalMedia-Tag\n") + (round % 2 ? '2' : '1') +
                    " \"SLOT-1\" \"TAPE-1\"\n" + (round % 2 ? '1' : '2') + " \"SLOT-2\" \"TAPE-2\"");
        expectFound(SLOT, "SLOT-1");
        expectFound(MAGAZINE, "SLOT-2");
        expectFound(TAPE, "TAPE-1");
    }
}

} // namespace
} // namespace zem::test
