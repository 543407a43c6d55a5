// Tape libraries, their drives and the association between them, and through them the frame of every provider.

#include "support/Fixture.h"

namespace zem::test {
namespace {

using namespace testing;

const std::string LIBRARY = r710("TapeLibrary");
const std::string DRIVE = r710("TapeDrive");
const std::string LIBRARY_DRIVE = r710("LibraryDrive");

const std::string NORTH = "127.0.0.1:north";
const std::string SOUTH = "127.0.0.2:south";
const Words NORTH_DRIVES{"127.0.0.1:DRV-N1", "127.0.0.1:DRV-N2", "127.0.0.1:DRV-N3", "127.0.0.1:DRV-N4"};
const Words SOUTH_DRIVES{"127.0.0.2:DRV-S1", "127.0.0.2:DRV-S2"};

std::string pairPath(const std::string& library, const std::string& drive) {
    return pathText(LIBRARY_DRIVE,
                    {{"GroupComponent", elementPath(LIBRARY, library)}, {"PartComponent", elementPath(DRIVE, drive)}});
}

struct CoreLibraries : SampleLibraries {
    CoreLibraries() { registerBoth(); }

    Reply get(const std::string& className, const std::string& id) {
        return cim.request({"get", elementPath(className, id)});
    }

    Reply follow(const std::string& verb, const std::string& className, const std::string& id,
                 const Words& options = {}) {
        Words words = following(verb, LIBRARY_DRIVE, elementPath(className, id));
        words.insert(words.end(), options.begin(), options.end());
        return cim.request(words);
    }
};

using TapeLibraries = CoreLibraries;
using TapeDrives = CoreLibraries;
using LibraryDrives = CoreLibraries;
using PropertyLists = CoreLibraries;
using SnmpFailures = SampleLibraries;

TEST_F(TapeLibraries, ShowEveryPropertyForOneGetEach) {
    const Reply all = cim.request({"instances", LIBRARY});
    ASSERT_THAT(all, Lists({NORTH, SOUTH}));
    EXPECT_EQ(all.instances[0].at("properties"), with(R"({
        "Caption": "Backup library", "CreationClassName": "ZEMKOSMLR710_TapeLibrary", "Dedicated": [3, 22],
        "Description": "Nightly backups, north machine room", "ElementName": "North library",
        "Name": "127.0.0.1:north", "NameFormat": "HID", "OperationalStatus": [2],
        "PrimaryOwnerContact": "storage@example.org", "PrimaryOwnerName": "Storage operations"})"_json,
                                                      ENABLED_ELEMENT_DEFAULTS));
    EXPECT_EQ(shortGets(north), "PrimaryOwnerContact.0 Description.0 PrimaryOwnerName.0 Name.0 OperationalStatus.0 "
                                "Caption.0 NameFormat.0 ElementName.0");

    const Reply names = cim.request({"names", LIBRARY});
    ASSERT_THAT(names, Lists({NORTH, SOUTH}));
    EXPECT_EQ(names.paths[1].at("keys"), (Json{{"CreationClassName", LIBRARY}, {"Name", SOUTH}}));
    EXPECT_THAT(cim.request({"get", pathText(names.paths[1])}).instances, ElementsAre(all.instances[1]));
    EXPECT_THAT(north.gets(), ElementsAre("computerSystem-Name.0"));
}

TEST_F(TapeLibraries, AreFoundByTheWholeNameWhateverItsBlanks) {
    north.set(R"(computerSystem-Name.0 = "hall  2:north ")");
    EXPECT_THAT(get(LIBRARY, "127.0.0.1:hall 2:north"), Lists({"127.0.0.1:hall  2:north "}));
    for (const std::string id : {"127.0.0.1:Hall 2:north", "127.0.0.1:hall 2", "127.0.0.1::hall 2:north"})
        EXPECT_THAT(get(LIBRARY, id), FailsWith(6, "ComputerSystemR710.id=" + id + " not found"));
    EXPECT_THAT(get(LIBRARY, "127.0.0.3:north"), FailsWith(6, "device configuration with id='127.0.0.3' not found."));
}

TEST_F(TapeLibraries, OneThatIsDeadIsLeftOutWithAWarning) {
    north.silence();
    EXPECT_THAT(cim.request({"instances", LIBRARY}), Lists({SOUTH}));
    EXPECT_EQ(north.countGets(), 1u);
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre(std::string("Connectivity problem with device '127.0.0.1': ") + TIMED_OUT));

    north.speak();
    EXPECT_THAT(cim.request({"instances", LIBRARY}), Lists({NORTH, SOUTH}));
}

TEST_F(TapeLibraries, ARequestLogsItsEntryItsReadsAndItsExit) {
    ASSERT_THAT(cim.request({"names", LIBRARY}), Succeeds());
    ASSERT_THAT(get(LIBRARY, "nowhere:x"), FailsWith(6, _));
    EXPECT_THAT(loggedAs(cim, "INFO pirn_cim.InstanceMI"),
                ElementsAre("Entry >>> enumInstanceNames root/zem:" + LIBRARY, "Exit  <<< enumInstanceNames",
                            "Entry >>> getInstance root/zem:" + elementPath(LIBRARY, "nowhere:x")));
    EXPECT_THAT(loggedAs(cim, "ERROR pirn_cim.InstanceMI"),
                ElementsAre("Exception=device configuration with id='nowhere' not found. getInstance"));
    EXPECT_THAT(loggedAs(cim, "INFO pirn_comm.SnmpClient"),
                ElementsAre((cim.home() / "bin/log4cxx.ini").string() + " Logger file initialization SnmpClient",
                            "Host:Port=127.0.0.1:" + north.port() + " Community=**** SNMPVersion=2 SnmpClient",
                            "OID=computerSystem-Name.0 snmpGet", "result=north snmpGet",
                            "Host:Port=127.0.0.2:" + south.port() + " Community=**** SNMPVersion=2 SnmpClient",
                            "OID=computerSystem-Name.0 snmpGet", "result=south snmpGet"));
}

// A line feed from a device or a client is written as \n, so that it can neither end a line of the log nor forge one.
// The reply carries the text unchanged.
TEST_F(TapeLibraries, WriteWhatTheyAreToldIntoTheLogOnOneLine) {
    north.set(R"(computerSystem-Name.0 = "north\x0aERROR|zem|forged")");
    EXPECT_THAT(cim.request({"names", LIBRARY}), Lists({"127.0.0.1:north\nERROR|zem|forged", SOUTH}));
    const std::string id = "127.0.0.1:x\r\nERROR|zem|forged";
    EXPECT_THAT(get(LIBRARY, id), FailsWith(6, "ComputerSystemR710.id=" + id + " not found"));
    const std::string logged = R"(127.0.0.1:x\r\nERROR|zem|forged)";
    EXPECT_THAT(
        logLines(cim, "forged"),
        ElementsAre(R"(INFO pirn_comm.SnmpClient result=north\nERROR|zem|forged snmpGet)",
                    "INFO pirn_cim.InstanceMI Entry >>> getInstance root/zem:" + LIBRARY + ".Name=\"" + logged +
                        "\",CreationClassName=\"any\"",
                    R"(INFO pirn_comm.SnmpClient result=north\nERROR|zem|forged snmpGet)",
                    "ERROR pirn_cim.InstanceMI Exception=ComputerSystemR710.id=" + logged + " not found getInstance"));
}

TEST_F(TapeDrives, ShowEveryPropertyForOneGetEach) {
    const Reply all = cim.request({"instances", DRIVE});
    ASSERT_THAT(all, Lists({"127.0.0.1:DRV-N1", "127.0.0.1:DRV-N2", "127.0.0.1:DRV-N3", "127.0.0.1:DRV-N4",
                            "127.0.0.2:DRV-S1", "127.0.0.2:DRV-S2"}));
    EXPECT_EQ(all.instances[1].at("properties"), with(R"({
        "Availability": 10, "CreationClassName": "ZEMKOSMLR710_TapeDrive", "DeviceID": "127.0.0.1:DRV-N2",
        "MountCount": 5000000000, "NeedsCleaning": true, "OperationalStatus": [3], "PowerOnHours": 422,
        "SystemCreationClassName": "ZEMKOSMLR710_TapeLibrary", "SystemName": "north",
        "TotalPowerOnHours": 27422})"_json,
                                                      ENABLED_ELEMENT_DEFAULTS));
    EXPECT_EQ(north.countGets(), 1u + 4 * 8);

    const Reply names = cim.request({"names", DRIVE});
    EXPECT_EQ(north.countGets(), 1u + 4 * 2);
    EXPECT_THAT(cim.request({"get", pathText(names.paths.at(1))}).instances, ElementsAre(all.instances[1]));
    EXPECT_EQ(shortGets(north), "numberOfMediaAccessDevices.0 DeviceID.1 DeviceID.2 PowerOnHours.2 Name.0 DeviceID.2 "
                                "Availability.2 MountCount.2 NeedsCleaning.2 OperationalStatus.2 TotalPowerOnHours.2");
}

TEST_F(TapeDrives, NeedCleaningOnlyWhenTheDeviceSaysOne) {
    north.set("mediaAccessDeviceEntry.mediaAccessDevice-NeedsCleaning.4 = 3");
    std::vector<bool> flags;
    for (const Json& drive : follow("associators", LIBRARY, NORTH).instances)
        flags.push_back(drive.at("properties").at("NeedsCleaning"));
    EXPECT_THAT(flags, ElementsAre(false, true, false, false)); // 2, 1, 0 and 3
}

TEST_F(TapeDrives, AreFoundByTheirOwnPartOfTheIdentifier) {
    north.set(R"(mediaAccessDeviceEntry.mediaAccessDevice-DeviceID.3 = "bay  3:top ")");
    for (const char* id : {"127.0.0.1:bay 3:top", "127.0.0.1::bay   3:top", ":127.0.0.1:bay 3:top  "})
        EXPECT_THAT(get(DRIVE, id), Lists({"127.0.0.1:bay  3:top "})) << id;

    EXPECT_THAT(get(DRIVE, "127.0.0.1:drv-n1"), FailsWith(6, "MediaAccessDeviceR710.id=drv-n1 not found"));
    EXPECT_THAT(get(DRIVE, "127.0.0.1:DRV-S1"), FailsWith(6, "MediaAccessDeviceR710.id=DRV-S1 not found"));
    EXPECT_THAT(get(DRIVE, "127.0.0.1"), FailsWith(6, "MediaAccessDeviceR710.id= not found"));
    for (const char* id : {"", "::"})
        EXPECT_THAT(get(DRIVE, id), FailsWith(1, "StringTokenizer: cannot dereference end() iterator."));
}

TEST_F(TapeDrives, ALibraryWithoutAUsableCountHasNone) {
    for (const char* count : {"0", "-1", "gauge:4"}) {
        north.set(std::string("numberOfMediaAccessDevices.0 = ") + count);
        EXPECT_THAT(cim.request({"names", DRIVE}), Lists(SOUTH_DRIVES)) << count;
    }
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre("Invalid count -1 returned from snmpGet( numberOfMediaAccessDevices )",
                            std::string("Connectivity problem with device '127.0.0.1': ") + UNDEFINED_VALUE));
    // A count that cannot be read is no count of nothing.
    EXPECT_THAT(get(DRIVE, NORTH_DRIVES[0]), FailsWith(1, UNDEFINED_VALUE));
    north.set("numberOfMediaAccessDevices.0 = 0");
    EXPECT_THAT(get(DRIVE, NORTH_DRIVES[0]), FailsWith(6, "MediaAccessDeviceR710.id=DRV-N1 not found"));
}

TEST_F(TapeDrives, OneOfALibraryThatCannotBeReachedFailsToBeFetchedRatherThanGoMissing) {
    north.silence();
    EXPECT_THAT(get(DRIVE, NORTH_DRIVES[0]), FailsWith(1, TIMED_OUT));
    EXPECT_THAT(north.gets(), ElementsAre("numberOfMediaAccessDevices.0"));
    north.speak();
    EXPECT_THAT(get(DRIVE, NORTH_DRIVES[0]), Lists({NORTH_DRIVES[0]}));
}

TEST_F(TapeDrives, ARowThatCannotBeReadLeavesTheRestOfItsLibraryOutAndTheNextLibraryFollows) {
    north.set("remove mediaAccessDeviceEntry.mediaAccessDevice-MountCount.3");
    north.gets();
    Words expected{NORTH_DRIVES[0], NORTH_DRIVES[1]};
    expected.insert(expected.end(), std::begin(SOUTH_DRIVES), std::end(SOUTH_DRIVES));
    EXPECT_THAT(cim.request({"instances", DRIVE}), Lists(expected));
    EXPECT_THAT(shortGets(north), EndsWith(" DeviceID.3 Availability.3 MountCount.3")); // and read no more
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre(std::string("Connectivity problem with device '127.0.0.1': ") + UNDEFINED_VALUE));
    EXPECT_THAT(loggedAs(cim, "ERROR pirn_cim.InstanceMI"), IsEmpty());

    // A request about that library fails there.
    const Reply reply = follow("associators", LIBRARY, NORTH);
    EXPECT_THAT(reply, FailsWith(1, UNDEFINED_VALUE));
    EXPECT_THAT(idsOf(reply), ElementsAre(NORTH_DRIVES[0], NORTH_DRIVES[1]));
}

TEST_F(PropertyLists, KeepTheKeysIgnoreCaseAndSaveTheOtherReads) {
    Json expected{{"CreationClassName", DRIVE},
                  {"DeviceID", "127.0.0.2:DRV-S1"},
                  {"SystemCreationClassName", LIBRARY},
                  {"SystemName", "south"}};
    const std::string path = elementPath(DRIVE, SOUTH_DRIVES[0]);
    EXPECT_EQ(cim.request({"get", path, "--properties", ""}).instances.at(0).at("properties"), expected);

    expected["MountCount"] = 95;
    for (const char* list : {"MountCount", "mountcount,NoSuchProperty"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(cim.request({"get", path, "--properties", list}).instances.at(0).at("properties"), expected);
        EXPECT_EQ(cim.request({"instances", DRIVE, "--properties", list}).instances.at(4).at("properties"), expected);
        south.gets();
        EXPECT_EQ(follow("associators", LIBRARY, SOUTH, {"--properties", list}).instances.at(0).at("properties"),
                  expected);
        EXPECT_EQ(shortGets(south),
                  "numberOfMediaAccessDevices.0 Name.0 DeviceID.1 MountCount.1 Name.0 DeviceID.2 MountCount.2");
    }
}

TEST_F(PropertyLists, KeepBothEndsOfAnAssociation) {
    const std::string pair = SOUTH + " -> 127.0.0.2:DRV-S2";
    EXPECT_THAT(cim.request({"get", pairPath(SOUTH, SOUTH_DRIVES[1]), "--properties", ""}), Lists({pair}));
    EXPECT_THAT(follow("references", DRIVE, SOUTH_DRIVES[1], {"--properties", "PartComponent"}), Lists({pair}));
}

TEST_F(LibraryDrives, PairEachLibraryWithItsOwnDrives) {
    const Words pairs{NORTH + " -> 127.0.0.1:DRV-N1", NORTH + " -> 127.0.0.1:DRV-N2", NORTH + " -> 127.0.0.1:DRV-N3",
                      NORTH + " -> 127.0.0.1:DRV-N4", SOUTH + " -> 127.0.0.2:DRV-S1", SOUTH + " -> 127.0.0.2:DRV-S2"};
    EXPECT_THAT(cim.request({"instances", LIBRARY_DRIVE}), Lists(pairs));
    const Reply names = cim.request({"names", LIBRARY_DRIVE});
    ASSERT_THAT(names, Lists(pairs));
    EXPECT_EQ(names.paths[4].at("keys"), (Json{{"GroupComponent", cim.request({"names", LIBRARY}).paths.at(1)},
                                               {"PartComponent", cim.request({"names", DRIVE}).paths.at(4)}}));

    for (const char* verb : {"references", "reference-names"}) {
        EXPECT_THAT(follow(verb, LIBRARY, SOUTH), Lists({pairs[4], pairs[5]}));
        EXPECT_THAT(follow(verb, DRIVE, NORTH_DRIVES[2]), Lists({pairs[2]}));
    }
    EXPECT_THAT(follow("associator-names", LIBRARY, NORTH), Lists(NORTH_DRIVES));
    EXPECT_THAT(follow("associator-names", DRIVE, SOUTH_DRIVES[0]), Lists({SOUTH}));
    EXPECT_EQ(follow("associators", DRIVE, SOUTH_DRIVES[0]).instances, get(LIBRARY, SOUTH).instances);

    north.set("numberOfMediaAccessDevices.0 = 0");
    EXPECT_THAT(cim.request({"names", LIBRARY_DRIVE}), Lists({pairs[4], pairs[5]}));
    EXPECT_THAT(follow("references", LIBRARY, NORTH), Lists({}));
}

TEST_F(LibraryDrives, CostAKnownNumberOfGetsForTwelveDrives) {
    north.set(SnmpLibrary::generate(12, 4, 0) + R"(computerSystem-Name.0 = "north")");
    EXPECT_THAT(cim.request({"names", LIBRARY_DRIVE}).paths, SizeIs(12 + 2));
    EXPECT_EQ(north.countGets(), 140u);
    EXPECT_THAT(follow("reference-names", LIBRARY, NORTH).paths, SizeIs(12));
    EXPECT_EQ(north.countGets(), 139u);
    EXPECT_THAT(follow("associator-names", LIBRARY, NORTH).paths, SizeIs(12));
    EXPECT_EQ(north.countGets(), 25u);
}

TEST_F(LibraryDrives, AreFetchedOnlyWhenBothEndsExistInOneLibrary) {
    const auto fetch = [&](const std::string& library, const char* drive) {
        return cim.request({"get", pairPath(library, drive)});
    };
    EXPECT_THAT(fetch(NORTH, "127.0.0.2:DRV-S1"),
                FailsWith(6, "association of '127.0.0.1:north' with '127.0.0.2:DRV-S1' not found"));
    EXPECT_EQ(shortGets(north), "Name.0");
    EXPECT_EQ(shortGets(south), "numberOfMediaAccessDevices.0 DeviceID.1 DeviceID.1");

    EXPECT_THAT(fetch("127.0.0.1:west", "127.0.0.1:DRV-X"),
                FailsWith(6, "ComputerSystemR710.id=127.0.0.1:west not found"));
    EXPECT_THAT(fetch(NORTH, "127.0.0.1:DRV-X"), FailsWith(6, "MediaAccessDeviceR710.id=DRV-X not found"));
    EXPECT_THAT(fetch(NORTH + "  ", "127.0.0.1::DRV-N2"), Lists({NORTH + " -> 127.0.0.1:DRV-N2"}));
}

TEST_F(LibraryDrives, AssociatorsUseOnlyTheAddressOfTheirSource) {
    EXPECT_THAT(follow("associator-names", LIBRARY, "127.0.0.2:anything"), Lists(SOUTH_DRIVES));
    EXPECT_THAT(follow("associator-names", DRIVE, "127.0.0.1:anything"), Lists({NORTH}));
    EXPECT_EQ(shortGets(north), "Name.0");
    EXPECT_THAT(follow("associator-names", DRIVE, "nowhere:DRV-N1"),
                FailsWith(1, "device configuration with id='nowhere' not found."));
    EXPECT_THAT(loggedAs(cim, "ERROR pirn_cim.AssociationMI"),
                ElementsAre("Exception=device configuration with id='nowhere' not found. associatorsFromSecondary"));
}

TEST_F(LibraryDrives, AnEndThatIsNotFoundAgainIsSkippedByEnumerationsButEndsReferences) {
    // A leading colon is lost when the identifier is split, so this drive is listed and then never found.
    north.set("numberOfMediaAccessDevices.0 = 3\n"
              R"(mediaAccessDeviceEntry.mediaAccessDevice-DeviceID.2 = ":lost")");
    south.set("numberOfMediaAccessDevices.0 = 0");
    const Words pairs{NORTH + " -> 127.0.0.1:DRV-N1", NORTH + " -> 127.0.0.1:DRV-N3"};
    EXPECT_THAT(cim.request({"names", LIBRARY_DRIVE}), Lists(pairs));
    EXPECT_THAT(cim.request({"instances", LIBRARY_DRIVE}), Lists(pairs));
    const std::string skipped = ": Object in result set not found, path=root/zem:" + LIBRARY_DRIVE;
    EXPECT_THAT(loggedAs(cim, "WARN pirn_cim.InstanceMI"), ElementsAre("enumInstanceNames" + skipped));
    EXPECT_THAT(loggedAs(cim, "INFO pirn_cim.InstanceMI"), Contains("enumInstances" + skipped));

    const Reply references = follow("references", LIBRARY, NORTH);
    EXPECT_THAT(references, FailsWith(1, "MediaAccessDeviceR710.id=lost not found"));
    EXPECT_THAT(idsOf(references), ElementsAre(pairs[0]));
    EXPECT_THAT(loggedAs(cim, "INFO pirn_cim.AssociationMI"),
                ElementsAre(StartsWith("Entry >>> references "), StartsWith("Entry >>> referencesFromPrimary "),
                            "Exit  <<< RC=CMPI_RC_ERR_FAILED references"));
}

TEST_F(LibraryDrives, ARequestLogsBothOfItsOperations) {
    ASSERT_THAT(follow("associators", LIBRARY, NORTH), Succeeds());
    const std::string path = " root/zem:" + elementPath(LIBRARY, NORTH);
    EXPECT_THAT(loggedAs(cim, "INFO pirn_cim.AssociationMI"),
                ElementsAre("Entry >>> associators" + path, "Entry >>> associatorsFromPrimary" + path,
                            "Exit  <<< associatorsFromPrimary", "Exit  <<< RC=CMPI_RC_OK associators"));
}

TEST_F(SnmpFailures, AMissingObjectIsReportedInTheWayOfEachProtocolVersion) {
    registerLibrary(cim, north, 1);
    registerLibrary(cim, south, 2);
    EXPECT_THAT(cim.request({"instances", LIBRARY}), Lists({NORTH, SOUTH}));
    north.set("remove computerSystem-Caption.0");
    south.set("remove computerSystem-Caption.0");
    EXPECT_THAT(cim.request({"get", elementPath(LIBRARY, NORTH)}),
                FailsWith(1, StartsWith(AGENT_ERROR + std::string("(noSuchName)"))));
    EXPECT_THAT(cim.request({"get", elementPath(LIBRARY, SOUTH)}), FailsWith(1, UNDEFINED_VALUE));
}

TEST_F(SnmpFailures, ASessionThatCannotBeOpenedFailsAFetchAndIsLeftOutOfEnumerations) {
    registerLibrary(cim, north, 4);
    registerLibrary(cim, south);
    configure(cim, "R710", "RegisterR710Library", {"IpAddress=127.0.0.3", "Port=99999"});
    EXPECT_THAT(cim.request({"get", elementPath(DRIVE, NORTH_DRIVES[0])}),
                FailsWith(1, "comm/SnmpClient : 90 in SnmpClient(): No valid SNMP Version specified."));
    EXPECT_THAT(cim.request({"get", elementPath(DRIVE, "127.0.0.3:DRV-1")}),
                FailsWith(1, "error while initializing net-snmp API in comm/SnmpClient(110)"));
    EXPECT_THAT(cim.request({"names", DRIVE}), Lists(SOUTH_DRIVES));
    EXPECT_THAT(loggedAs(cim, "WARN zem"), SizeIs(2));
}

// A value under another object's name is that object's, so it answers nothing: not for a column of a row, nor for a
// count, which would otherwise make drives vanish or appear.
TEST_F(SnmpFailures, AReplyThatNamesAnotherObjectFailsItsLibraryAlone) {
    const std::string column = "mediaAccessDeviceEntry.mediaAccessDevice-DeviceID.";
    const std::string count = "numberOfMediaAccessDevices.0";
    const std::string sysDescr = ".1.3.6.1.2.1.1.1.0";
    const struct {
        std::string object, form;
    } replies[] = {
        {column + "1", "as:" + column + "2"},                                      // the next row
        {column + "1", "as:mediaAccessDeviceEntry.mediaAccessDeviceObjectType.1"}, // another column
        {column + "1", "as:" + sysDescr},                                          // another module's object
        {column + "1", "first:" + column + "2"},                                   // another placed first
        {count, "as:numberOfMediaAccessDevices.1"},                                // the next instance
        {count, "as:numberOfSoftwareElements.0"},                                  // another count
        {count, "as:" + sysDescr},                                                 // another module's object
        {count, "first:numberOfSoftwareElements.0"},                               // another placed first
    };
    registerBoth();
    const Reply truth = cim.request({"instances", DRIVE});
    ASSERT_THAT(truth.instances, SizeIs(NORTH_DRIVES.size() + SOUTH_DRIVES.size()));
    std::map<std::string, Json> truths;
    for (const Json& instance : truth.instances)
        truths[idOf(instance)] = instance;

    for (const auto& [object, form] : replies) {
        SCOPED_TRACE(object + " = " + form);
        south.set(object + " = " + form);
        for (const std::string& drive : SOUTH_DRIVES)
            EXPECT_THAT(cim.request({"get", elementPath(DRIVE, drive)}), FailsWith(1, FOREIGN_REPLY));
        EXPECT_THAT(cim.request({"get", elementPath(DRIVE, NORTH_DRIVES[0])}), Lists({NORTH_DRIVES[0]}));
        // Whatever an enumeration makes of the failure, no drive shows what the device said of another object.
        const Reply names = cim.request({"names", DRIVE});
        const Words ids = idsOf(names);
        EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), ids.size()) << names;
        for (const std::string& id : ids)
            EXPECT_TRUE(truths.contains(id)) << id;
        for (const Json& instance : cim.request({"instances", DRIVE}).instances)
            EXPECT_EQ(instance, truths[idOf(instance)]);
        south.set(object + " = " + (object == count ? "2" : "\"DRV-S1\""));
    }
}

TEST_F(SnmpFailures, NothingIsSentForANameThatNoMibDefines) {
    Cim withoutMib(Environment{{"MIBS", ""}});
    registerLibrary(withoutMib, north);
    EXPECT_THAT(withoutMib.request({"get", elementPath(LIBRARY, NORTH)}),
                FailsWith(1, HasSubstr("computerSystem-PrimaryOwnerContact.0")));
    EXPECT_THAT(withoutMib.request({"names", LIBRARY}), Lists({}));
    EXPECT_EQ(north.countGets(), 0u);
}

// Calls that the stand-in server would not make of its own accord.
struct ProviderFrame : Test {
    ProviderFrame() { registerLibrary(cim, south); }

    CMPIObjectPath* makePath(const std::string& text) {
        return server::makePath(cim.server().schema().parsePath(text));
    }

    template <class MI>
    MI* providerOf(const std::string& className) {
        return cim.server().provider<MI>(className + "_Provider");
    }

    // Calls an entry of a provider's function table with a path and whatever follows it.
    template <class MI>
    Reply call(MI* mi, auto operation, const std::string& path, auto... arguments) {
        return cim.call([&](const CMPIContext* context, const CMPIResult* result) {
            return (mi->ft->*operation)(mi, context, result, makePath(path), arguments...);
        });
    }

    SnmpLibrary south{"127.0.0.2", sample("south.snmp")};
    InProcessCim cim;
    const std::string library = elementPath(LIBRARY, SOUTH);
    const std::string drive = elementPath(DRIVE, SOUTH_DRIVES[0]);
    const Reply filteredOut{0, "", true, {}, {}, {}, {}}; // no failure and no result
};

TEST_F(ProviderFrame, AssociatorsAreFilteredByResultClassAndBothRoles) {
    struct Case {
        std::string source;
        const char *resultClass, *role, *resultRole;
        Words expected;
    };
    const Case cases[] = {
        {library, "CIM_MediaAccessDevice", "groupCOMPONENT", "partcomponent", SOUTH_DRIVES},
        {library, LIBRARY.c_str(), nullptr, nullptr, {}},
        {library, nullptr, "PartComponent", nullptr, {}},
        {library, nullptr, nullptr, "GroupComponent", {}},
        {drive, LIBRARY.c_str(), "PartComponent", "GroupComponent", {SOUTH}},
        {drive, DRIVE.c_str(), nullptr, nullptr, {}},
        {drive, nullptr, "GroupComponent", nullptr, {}},
        {drive, nullptr, nullptr, "PartComponent", {}},
    };
    auto* mi = providerOf<CMPIAssociationMI>(LIBRARY_DRIVE);
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        const Matcher<const Reply&> isRight = c.expected.empty() ? Eq(filteredOut) : Lists(c.expected);
        const char* unheeded = "CIM_Realizes";
        EXPECT_THAT(
            call(mi, &CMPIAssociationMIFT::associatorNames, c.source, unheeded, c.resultClass, c.role, c.resultRole),
            isRight);
        EXPECT_THAT(call(mi, &CMPIAssociationMIFT::associators, c.source, unheeded, c.resultClass, c.role, c.resultRole,
                         nullptr),
                    isRight);
    }
}

TEST_F(ProviderFrame, ReferencesAreFilteredByRoleAlone) {
    auto* mi = providerOf<CMPIAssociationMI>(LIBRARY_DRIVE);
    const auto isRight = Lists({SOUTH + " -> 127.0.0.2:DRV-S1"});
    EXPECT_THAT(call(mi, &CMPIAssociationMIFT::referenceNames, drive, "CIM_Realizes", "partcomponent"), isRight);
    EXPECT_THAT(call(mi, &CMPIAssociationMIFT::references, drive, "CIM_Realizes", "PartComponent", nullptr), isRight);
    EXPECT_EQ(call(mi, &CMPIAssociationMIFT::referenceNames, drive, nullptr, "GroupComponent"), filteredOut);
    EXPECT_EQ(call(mi, &CMPIAssociationMIFT::references, library, nullptr, "PartComponent", nullptr), filteredOut);
}

TEST_F(ProviderFrame, APathOfAnotherClassOrWithoutAKeyIsRefusedBeforeAnyRead) {
    const std::string changer = elementPath(r710("ChangerDevice"), "127.0.0.2:CHG-S1");
    EXPECT_THAT(call(providerOf<CMPIAssociationMI>(LIBRARY_DRIVE), &CMPIAssociationMIFT::referenceNames, changer,
                     nullptr, nullptr),
                Eq(filteredOut));
    auto* drives = providerOf<CMPIInstanceMI>(DRIVE);
    EXPECT_THAT(call(drives, &CMPIInstanceMIFT::getInstance, changer, nullptr), FailsWith(1, ""));
    EXPECT_THAT(call(drives, &CMPIInstanceMIFT::getInstance, pathText(DRIVE, {{"DeviceID", SOUTH_DRIVES[0]}}), nullptr),
                FailsWith(12, _));
    EXPECT_THAT(
        loggedAs(cim, "ERROR pirn_cim.InstanceMI"),
        ElementsAre("Unspecialized Exception getInstance", "CMPI Exception=CMPI_RC_ERR_NO_SUCH_PROPERTY getInstance"));
    EXPECT_EQ(south.countGets(), 0u);
}

TEST_F(ProviderFrame, ChangesAndQueriesAreNotSupported) {
    auto* mi = providerOf<CMPIInstanceMI>(DRIVE);
    EXPECT_THAT(call(mi, &CMPIInstanceMIFT::createInstance, drive, nullptr), FailsWith(7, "createInstance"));
    EXPECT_THAT(call(mi, &CMPIInstanceMIFT::setInstance, drive, nullptr, nullptr), FailsWith(7, "setInstance"));
    EXPECT_THAT(call(mi, &CMPIInstanceMIFT::deleteInstance, drive), FailsWith(7, "deleteInstance"));
    EXPECT_THAT(call(mi, &CMPIInstanceMIFT::execQuery, drive, "SELECT *", "WQL"), FailsWith(7, "execQuery"));
    EXPECT_THAT(cim.log(), Not(HasSubstr("pirn_cim.InstanceMI")));
}

TEST_F(ProviderFrame, TheEntryPointsOfANameShareOneProviderThatOutlivesItsCleanup) {
    internal::CaptureStderr();
    auto* instance = providerOf<CMPIInstanceMI>(LIBRARY_DRIVE);
    auto* association = providerOf<CMPIAssociationMI>(LIBRARY_DRIVE);
    EXPECT_THAT(internal::GetCapturedStderr(), MatchesRegex("--- _Create_InstanceMI\\(\\) broker: 0x[0-9a-f]+\n"
                                                            "--- _Create_AssociationMI\\(\\) broker: 0x[0-9a-f]+\n"));
    EXPECT_EQ(instance->hdl, association->hdl);
    EXPECT_EQ(instance->ft->miName, "instance" + LIBRARY_DRIVE + "_Provider");
    EXPECT_EQ(association->ft->miName, "association" + LIBRARY_DRIVE + "_Provider");
    EXPECT_EQ(instance->ft->ftVersion, 90);
    EXPECT_EQ(instance->ft->miVersion, 90);

    const Reply cleanup = cim.call([&](const CMPIContext* context, const CMPIResult*) {
        association->ft->cleanup(association, context);
        return instance->ft->cleanup(instance, context);
    });
    EXPECT_EQ(cleanup.status, CMPI_RC_NEVER_UNLOAD); // a provider that is not unloadable says so
    EXPECT_THAT(cim.request({"names", LIBRARY_DRIVE}).paths, SizeIs(2));
}

} // namespace
} // namespace zem::test
