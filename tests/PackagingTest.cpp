// The chassis, the drive packages, the products and the firmware of an R710 library.
#include "support/Fixture.h"

namespace zem::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Registration comes first here because the requests below find an element by the library it
// belongs to. A test that changes an agent's values with set() does so after both libraries are
// known.
struct Packaging : SampleLibraries {
    void SetUp() override { registerBoth(); }

    Reply names(const std::string& className) { return cim.request({"names", r710(className)}); }

    Reply get(const std::string& className, const std::string& id) {
        return cim.request({"get", elementPath(r710(className), id)});
    }
};

// One row of expectations for the parameterized tests. The counts and fetchGets concern north
// alone, so south's share of an enumeration has to be left out when a row is added.
struct Kind {
    std::string className;
    Words ids;         // of both libraries
    Json properties;   // of one of north's elements
    // The first key has to be the one that holds the element's identifier, because the fixture
    // takes the id it fetches from keys.front().
    Words keys;        // those among them that make its path
    Words fetchGets;   // in order
    int namesGets;     // of north
    int instancesGets; // likewise
    std::string missing;
};

// Googletest finds this by argument-dependent lookup and shows the class name for a parameter
// instead of its raw bytes.
void PrintTo(const Kind& kind, std::ostream* stream) {
    *stream << kind.className;
}

// Both product classes expect the same values and differ in the class name alone. Listing names
// costs four gets, one for each key; instances need ElementName too, which makes five. Caption and
// Description appear in no get.
Kind product(const std::string& className) {
    return {className,
            {"127.0.0.1:710-N-48213", "127.0.0.2:710-S-90577"},
            {{"Caption", "ZEM Kolvane Tape Library."},
             {"Description", "An ZEM Kolvane Tape Library"},
             {"ElementName", "North library product"},
             {"IdentifyingNumber", "127.0.0.1:710-N-48213"},
             {"Name", "R710 Tape Library"},
             {"Vendor", "ZEM"},
             {"Version", "4.2"}},
            {"IdentifyingNumber", "Name", "Vendor", "Version"},
            {"product-Version.0", "product-IdentifyingNumber.0", "product-Name.0", "product-ElementName.0",
             "product-Vendor.0"},
            4,
            5,
            className + "R710.id=127.0.0.1:none not found"};
}

// KINDS is built from these two strings during static initialization, which runs in order of
// declaration within a file, so they must stay above it.
const std::string FIRMWARE = "softwareElementEntry.softwareElement-";
const std::string PACKAGE = "physicalPackageEntry.physicalPackage-";

// The library's own firmware is the last row of the software table. North counts five elements, so
// row 5 is read without searching the others: names take the count and InstanceID.5, which is 2
// gets, and instances add Version.5 and Manufacturer.5, which makes 4.
Kind lastFirmware(const std::string& className) {
    return {
        className,
        {"127.0.0.1:FW-NLIB", "127.0.0.2:FW-SLIB"},
        with({{"InstanceID", "127.0.0.1:FW-NLIB"}, {"Manufacturer", "ZEM Robotics"}, {"VersionString", "12.0.6"}},
             SOFTWARE_DEFAULTS),
        {"InstanceID"},
        {"numberOfSoftwareElements.0", FIRMWARE + "Version.5", FIRMWARE + "InstanceID.5", FIRMWARE + "Manufacturer.5"},
        2,
        4,
        className + "R710.id=127.0.0.1:none not found"};
}

// Where rows are searched, a fetch reads the count and then identifiers until one matches: for
// PKG-N2 these are Tag.1 and Tag.2, after which row 2 is read in full, its tag a second time. An
// enumeration of north's four rows costs the count plus four identifiers, 5 gets, or the count
// plus three objects a row, 13. CreationClassName is a key that costs no get, so the chassis is
// named with one.
const Kind KINDS[] = {
    {"Chassis",
     {"127.0.0.1:FRAME-N1", "127.0.0.2:FRAME-S1"},
     with({{"CreationClassName", "ZEMKOSMLR710_Chassis"},
           {"ElementName", "North base frame"},
           {"IsLocked", false},
           {"LockPresent", true},
           {"Manufacturer", "ZEM Enclosures"},
           {"Model", "R710-F42"},
           {"SecurityBreach", 3},
           {"SerialNumber", "CH7730915"},
           {"Tag", "127.0.0.1:FRAME-N1"}},
          PHYSICAL_DEFAULTS),
     {"Tag", "CreationClassName"},
     {"chassis-SerialNumber.0", "chassis-IsLocked.0", "chassis-SecurityBreach.0", "chassis-Model.0", "chassis-Tag.0",
      "chassis-Manufacturer.0", "chassis-LockPresent.0", "chassis-ElementName.0"},
     1,
     8,
     "ChassisR710.id=127.0.0.1:none not found"},
    {"DrivesPhysicalPackage",
     {"127.0.0.1:PKG-N1", "127.0.0.1:PKG-N2", "127.0.0.1:PKG-N3", "127.0.0.1:PKG-N4", "127.0.0.2:PKG-S1",
      "127.0.0.2:PKG-S2"},
     with({{"CreationClassName", "ZEMKOSMLR710_DrivesPhysicalPackage"},
           {"Manufacturer", "ZEM Drives West"},
           {"Model", "TD-82"},
           {"Tag", "127.0.0.1:PKG-N2"}},
          PHYSICAL_DEFAULTS),
     {"Tag", "CreationClassName"},
     {"numberOfPhysicalPackages.0", PACKAGE + "Tag.1", PACKAGE + "Tag.2", PACKAGE + "Model.2", PACKAGE + "Tag.2",
      PACKAGE + "Manufacturer.2"},
     1 + 4,
     1 + 4 * 3,
     "DrivesPhysicalPackageR710.id=none not found"},
    product("TapeLibraryProduct"),
    product("TapeDriveProduct"),
    lastFirmware("TapeLibrarySoftwareIdentity"),
    lastFirmware("ChangerDeviceSoftwareIdentity"),
    {"TapeDriveSoftwareIdentity",
     {"127.0.0.1:FW-N1", "127.0.0.1:FW-N2", "127.0.0.1:FW-N3", "127.0.0.1:FW-N4", "127.0.0.2:FW-S1", "127.0.0.2:FW-S2"},
     with({{"InstanceID", "127.0.0.1:FW-N2"}, {"Manufacturer", "ZEM Firmware B"}, {"VersionString", "8.2.3"}},
          SOFTWARE_DEFAULTS),
     {"InstanceID"},
     {"numberOfMediaAccessDevices.0", FIRMWARE + "InstanceID.1", FIRMWARE + "InstanceID.2", FIRMWARE + "Version.2",
      FIRMWARE + "InstanceID.2", FIRMWARE + "Manufacturer.2"},
     1 + 4,
     1 + 4 * 3,
     "TapeDriveSoftwareIdentityR710.id=none not found"},
};

struct EachPackagingClass : Packaging, testing::WithParamInterface<Kind> {
    // Declared before id, whose initializer reads it; members are initialized in order of
    // declaration.
    const Kind& kind = GetParam();
    const std::string id = kind.properties.at(kind.keys.front());
};

INSTANTIATE_TEST_SUITE_P(R710, EachPackagingClass, testing::ValuesIn(KINDS));

TEST_P(EachPackagingClass, IsListedAndFetchedWithOneGetForEachProperty) {
    const Json instance{{"class", r710(kind.className)}, {"properties", kind.properties}};
    Json path{{"class", r710(kind.className)}};
    for (const std::string& key : kind.keys)
        path["keys"][key] = kind.properties.at(key);
    // Each call returns the gets since the last one and starts again from zero, so this one
    // discards whatever went before.
    north.countGets();

    const Reply paths = names(kind.className);
    EXPECT_THAT(paths, Lists(kind.ids));
    // Contains suffices because the row describes just one of the elements, while the line before
    // has checked the identifiers of both libraries.
    EXPECT_THAT(paths.paths, testing::Contains(path));
    EXPECT_EQ(north.countGets(), kind.namesGets);

    const Reply instances = cim.request({"instances", r710(kind.className)});
    EXPECT_THAT(instances, Lists(kind.ids));
    EXPECT_THAT(instances.instances, testing::Contains(instance));
    EXPECT_EQ(north.countGets(), kind.instancesGets);

    EXPECT_THAT(get(kind.className, id).instances, ElementsAre(instance));
    EXPECT_THAT(north.gets(), ElementsAreArray(kind.fetchGets));
}

TEST_P(EachPackagingClass, IsFoundDespiteTrailingBlanksAndOtherwiseNamedInTheError) {
    // The answer carries the identifier without the two blanks, so it comes from the library and
    // is not an echo of the request.
    EXPECT_THAT(get(kind.className, id + "  "), Lists({id}));
    // Code 6 is CMPI's "not found". Classes whose rows are searched name the bare id in the text,
    // the others the id with its address.
    EXPECT_THAT(get(kind.className, "127.0.0.1:none"), FailsWith(6, kind.missing));
}

// A key is delivered even if the list does not name it, so InstanceID comes along with
// VersionString. Manufacturer is neither asked for nor read, which saves one of the four gets.
TEST_F(Packaging, APropertyListDecidesWhatIsRead) {
    north.countGets();
    const Reply firmware = cim.request({"get", elementPath(r710("TapeLibrarySoftwareIdentity"), "127.0.0.1:FW-NLIB"),
                                        "--properties", "VersionString"});
    EXPECT_EQ(firmware.instances.at(0).at("properties"),
              (Json{{"InstanceID", "127.0.0.1:FW-NLIB"}, {"VersionString", "12.0.6"}}));
    EXPECT_THAT(north.gets(),
                ElementsAre("numberOfSoftwareElements.0", FIRMWARE + "Version.5", FIRMWARE + "InstanceID.5"));

    EXPECT_THAT(cim.request({"instances", r710("TapeDriveProduct"), "--properties", "Caption"}), Succeeds());
    // The gets() above emptied the record, or the three gets of the firmware would count here too
    // and make 7.
    EXPECT_EQ(north.countGets(), 4); // the keys
}

TEST_F(Packaging, OnlyOneMeansLockedAndABreachOfZeroIsUnknown) {
    struct Case {
        int value;
        bool flag;
        int breach;
    };
    // The first element names its type so that the compiler can deduce the list's; the others are
    // converted to it. A value of 2 shows the difference between the objects: it is false for both
    // flags but passes through as the breach, just as 7 does, while 0 becomes 2.
    for (const auto& [value, flag, breach] : {Case{0, false, 2}, {1, true, 1}, {2, false, 2}, {7, false, 7}}) {
        SCOPED_TRACE(value);
        for (const std::string object : {"IsLocked", "LockPresent", "SecurityBreach"})
            north.set("chassis-" + object + ".0 = " + std::to_string(value));
        const Json chassis = get("Chassis", "127.0.0.1:FRAME-N1").instances.at(0).at("properties");
        EXPECT_EQ(chassis.at("IsLocked"), flag);
        EXPECT_EQ(chassis.at("LockPresent"), flag);
        EXPECT_EQ(chassis.at("SecurityBreach"), breach);
    }
}

TEST_F(Packaging, EveryEnumerationLeavesOutALibraryThatCannotBeRead) {
    // An agent without any objects fails at the first get. Its place in the middle proves that the
    // enumeration goes on to south after the failure.
    const SnmpLibrary blank("127.0.0.10", ""); // sorts between the other two
    registerLibrary(cim, blank);

    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.className);
        // The log grows with each class, so only the text after this point is searched; otherwise
        // the warning of an earlier class would satisfy the check.
        const std::size_t logged = cim.log().size();
        const Reply reply = names(kind.className);
        EXPECT_THAT(reply, Lists(kind.ids));
        EXPECT_THAT(cim.log().substr(logged),
                    HasSubstr("WARN zem Connectivity problem with device '127.0.0.10': comm/SnmpClient"));
    }

    // A table that cannot be counted is empty, but what a library has once is read before anything is compared.
    EXPECT_THAT(get("DrivesPhysicalPackage", "127.0.0.10:x"), FailsWith(6, "DrivesPhysicalPackageR710.id=x not found"));
    EXPECT_THAT(get("Chassis", "127.0.0.10:x"), SNMP_FAILURE);
}

// North's firmware table keeps its rows while the counts change. One drive leaves just row 1,
// FW-N1, and FW-N2 is no longer found although its row is still there. Three software elements
// make row 3, FW-N3, the library's own. South's count of -1 is logged and taken as empty, and its
// 0 leaves no last row to read.
TEST_F(Packaging, DriveFirmwareIsCountedByTheDrivesAndTheLibrarysIsInTheLastRow) {
    north.set("numberOfMediaAccessDevices.0 = 1\nnumberOfSoftwareElements.0 = 3");
    south.set("numberOfMediaAccessDevices.0 = -1\nnumberOfSoftwareElements.0 = 0");

    EXPECT_THAT(names("TapeDriveSoftwareIdentity"), Lists({"127.0.0.1:FW-N1"}));
    EXPECT_THAT(cim.log(), HasSubstr("WARN zem Invalid count -1 returned from snmpGet( numberOfMediaAccessDevices )"));
    EXPECT_THAT(get("TapeDriveSoftwareIdentity", "127.0.0.1:FW-N2"),
                FailsWith(6, "TapeDriveSoftwareIdentityR710.id=FW-N2 not found"));
    EXPECT_THAT(names("TapeLibrarySoftwareIdentity"), Lists({"127.0.0.1:FW-N3"}));
}

// PKG-N1 is complete before row 2 fails, so it stays in the answer, while PKG-N3 and PKG-N4 are
// dropped though they could be read. South is not affected.
TEST_F(Packaging, APackageThatCannotBeReadLeavesTheRestOfItsLibraryOut) {
    north.set("remove " + PACKAGE + "Model.2");
    EXPECT_THAT(cim.request({"instances", r710("DrivesPhysicalPackage")}),
                Lists({"127.0.0.1:PKG-N1", "127.0.0.2:PKG-S1", "127.0.0.2:PKG-S2"}));
}

} // namespace
} // namespace zem::test
