// The associations among the elements of an R710 library: what each pairs, what that costs, and how it fails.
#include "support/Fixture.h"

#include <deque>
#include <set>
#include <thread>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// An identifier is the library's address, a colon and the element's own name. The tables below
// leave this prefix out, and the helpers put it before both names of a pair.
const std::string NORTH = "127.0.0.1:";
const std::string SOUTH = "127.0.0.2:";

// For requests that must fail before the first result goes out. A request that sends while it
// reads can fail with results already delivered, and there the test looks at the paths themselves.
const auto EMPTY_SNMP_FAILURE = AllOf(SNMP_FAILURE, Field(&Reply::paths, IsEmpty()));

struct End {
    std::string className;
    std::string missing; // how the error text begins for an element that north does not have
};

// In the first seven the reported identifier keeps the library's address, and in the others it is
// the element's name alone. So for an element called none a drive's error reads
// MediaAccessDeviceR710.id=none not found, while a chassis's has the address before none.
const End LIBRARY{"TapeLibrary", "ComputerSystemR710.id=127.0.0.1:"};
const End CHASSIS{"Chassis", "ChassisR710.id=127.0.0.1:"};
const End LIBRARY_PRODUCT{"TapeLibraryProduct", "TapeLibraryProductR710.id=127.0.0.1:"};
const End DRIVE_PRODUCT{"TapeDriveProduct", "TapeDriveProductR710.id=127.0.0.1:"};
const End LIBRARY_FIRMWARE{"TapeLibrarySoftwareIdentity", "TapeLibrarySoftwareIdentityR710.id=127.0.0.1:"};
const End CHANGER_FIRMWARE{"ChangerDeviceSoftwareIdentity", "ChangerDeviceSoftwareIdentityR710.id=127.0.0.1:"};
const End CARTRIDGE{"PhysicalTape", "PhysicalMediaR710.id=127.0.0.1:"};
const End DRIVE{"TapeDrive", "MediaAccessDeviceR710.id="};
const End DRIVE_FIRMWARE{"TapeDriveSoftwareIdentity", "TapeDriveSoftwareIdentityR710.id="};
const End PACKAGE{"DrivesPhysicalPackage", "DrivesPhysicalPackageR710.id="};
const End CHANGER{"ChangerDevice", "ChangerDeviceR710.id="};
const End IO_PORT{"LimitedAccessPort", "LimitedAccessPortR710.id="};
const End SLOT{"StorageMediaLocation", "StorageMediaLocationR710.id="};
const End MAGAZINE{"Magazine", "MagazineR710.id="};
const End CONTROLLER{"SCSIProtocolController", "SCSIProtocolControllerR710.id="};
const End ENDPOINT{"SCSIProtocolEndpoint", "SCSIProtocolEndpointR710.id="};
const End FC_PORT{"FCPort", "FCPortR710.id="};

using Pair = std::array<std::string, 2>; // the primary end, then the secondary
using Pairs = std::vector<Pair>;

// The test that asks by DMTF class compares an association's roles with this pair to tell whether
// it lies below CIM_Component or CIM_Dependency.
const Pair COMPONENT{"GroupComponent", "PartComponent"};
const Pair DEPENDENCY{"Antecedent", "Dependent"};

Pairs oneWith(const std::string& primary, const Words& secondaries) {
    Pairs pairs;
    for (const std::string& secondary : secondaries)
        pairs.push_back({primary, secondary});
    return pairs;
}

// For associations whose two ends bear the same identifier, such as a slot that is listed both as
// a magazine and as a media location: SLOT-N1 gives the pair SLOT-N1, SLOT-N1.
Pairs eachWithItself(const Words& ids) {
    Pairs pairs;
    for (const std::string& id : ids)
        pairs.push_back({id, id});
    return pairs;
}

// Position counts: SLOT-N5 is row 5, and the links set in the tests name slots by such numbers.
const Words NORTH_SLOTS{"SLOT-N1", "SLOT-N2", "SLOT-N3", "SLOT-N4", "SLOT-N5", "SLOT-N6", "SLOT-N7", "SLOT-N8"};
const Words SOUTH_SLOTS{"SLOT-S1", "SLOT-S2", "SLOT-S3", "SLOT-S4"};

// Only BY_ROW is told apart in the test code: there, asking for the associators of an element that
// does not exist must fail, while for the two other shapes it must give the same answer as for one
// that does.
enum Shape {
    SYSTEM_SCOPE, // paired by library; an enumeration goes on without a library that cannot be read
    BY_LIBRARY,   // likewise, but such a library fails the enumeration
    BY_ROW,       // one end's row says which the other is
};

// The GETs that north receives with both libraries registered and the row caches filled. All but the enumeration are
// for the last of north's pairs, and ask for names.
struct Gets {
    std::size_t enumeration;
    std::size_t fetch;
    // The index is the side, as in roles and ends. For LibraryDrive the 9 and 1 mean nine GETs
    // from the library to its drives and one from a drive to its library.
    std::array<std::size_t, 2> associators; // from the primary end, from the secondary
    std::array<std::size_t, 2> references;
};

struct Association {
    std::string name;
    Shape shape;
    Pair roles;
    std::array<End, 2> ends;
    Gets gets;
    // Pairs are in the order in which an enumeration sends them, without the address. The last one
    // also stands for its library in the counting and refusal tests, so a new order here changes
    // which elements the numbers in gets belong to.
    Pairs north;
    Pairs south;
    // What an instance has besides its two references, for instance a DeviceNumber. It is expected
    // in the instance and not in the path.
    Json furtherProperties = Json::object();
};

// GoogleTest finds this by argument-dependent lookup when it prints a test's parameter; without it
// the parameter would be shown as raw bytes.
void PrintTo(const Association& association, std::ostream* stream) {
    *stream << association.name;
}

// clang-format off
const Association ASSOCIATIONS[] = {
    {"LibraryDrive", SYSTEM_SCOPE, COMPONENT, {LIBRARY, DRIVE}, {32, 15, {9, 1}, {31, 9}},
     oneWith("north", {"DRV-N1", "DRV-N2", "DRV-N3", "DRV-N4"}), oneWith("south", {"DRV-S1", "DRV-S2"})},
    {"LibraryChangerDevice", SYSTEM_SCOPE, COMPONENT, {LIBRARY, CHANGER}, {12, 7, {5, 1}, {11, 5}},
     oneWith("north", {"CHG-N1", "CHG-N2"}), {{"south", "CHG-S1"}}},
    {"LibraryIOPort", SYSTEM_SCOPE, COMPONENT, {LIBRARY, IO_PORT}, {12, 7, {5, 1}, {11, 5}},
     oneWith("north", {"IO-N1", "IO-N2"}), {{"south", "IO-S1"}}},
    {"LibraryToSCSIController", SYSTEM_SCOPE, COMPONENT, {LIBRARY, CONTROLLER}, {42, 17, {11, 1}, {41, 10}},
     oneWith("north", {"CTL-N1", "CHG-N1", "CTL-N3", "CTL-N4", "CHG-N2"}), oneWith("south", {"CTL-S1", "CHG-S1"})},
    {"SCSIEndpointHostedAccessPoint", SYSTEM_SCOPE, DEPENDENCY, {LIBRARY, ENDPOINT}, {42, 17, {11, 1}, {41, 10}},
     oneWith("north", {"Target N1", "Target N2", "Target N3", "Target N4", "Target N5"}),
     oneWith("south", {"Target S1", "Target S2"})},
    {"LibraryFCPort", SYSTEM_SCOPE, COMPONENT, {LIBRARY, FC_PORT}, {52, 19, {16, 1}, {51, 11}},
     oneWith("north", {"FC-N1", "FC-N2", "FC-N3", "FC-N4", "FC-N5"}), {{"south", "FC-S1"}}},
    {"TapeLibraryInstalledSoftwareIdentity", SYSTEM_SCOPE, {"System", "InstalledSoftware"}, {LIBRARY, LIBRARY_FIRMWARE},
     {6, 6, {2, 1}, {5, 4}}, {{"north", "FW-NLIB"}}, {{"south", "FW-SLIB"}}},
    {"DrivesProductPhysicalComponent", SYSTEM_SCOPE, COMPONENT, {DRIVE_PRODUCT, PACKAGE}, {40, 17, {5, 4}, {39, 11}},
     oneWith("710-N-48213", {"PKG-N1", "PKG-N2", "PKG-N3", "PKG-N4"}), oneWith("710-S-90577", {"PKG-S1", "PKG-S2"})},
    {"LibrarysProductPhysicalComponent", SYSTEM_SCOPE, COMPONENT, {LIBRARY_PRODUCT, CHASSIS}, {7, 7, {1, 4}, {6, 6}},
     {{"710-N-48213", "FRAME-N1"}}, {{"710-S-90577", "FRAME-S1"}}},
    {"ProductLibraryDrive", SYSTEM_SCOPE, {"Parent", "Child"}, {LIBRARY_PRODUCT, DRIVE_PRODUCT},
     {10, 10, {4, 4}, {9, 9}}, eachWithItself({"710-N-48213"}), eachWithItself({"710-S-90577"})},

    {"LibraryPackage", BY_LIBRARY, DEPENDENCY, {CHASSIS, LIBRARY}, {4, 4, {1, 1}, {3, 3}},
     {{"FRAME-N1", "north"}}, {{"FRAME-S1", "south"}}},
    {"ChassisContainsMagazine", BY_LIBRARY, COMPONENT, {CHASSIS, MAGAZINE}, {26, 6, {9, 1}, {25, 4}},
     oneWith("FRAME-N1", NORTH_SLOTS), oneWith("FRAME-S1", SOUTH_SLOTS)},
    {"ChassisRealizesChangerDevice", BY_LIBRARY, DEPENDENCY, {CHASSIS, CHANGER}, {10, 7, {5, 1}, {9, 5}},
     oneWith("FRAME-N1", {"CHG-N1", "CHG-N2"}), {{"FRAME-S1", "CHG-S1"}}},
    {"ChassisRealizesLimitedAccessPort", BY_LIBRARY, DEPENDENCY, {CHASSIS, IO_PORT}, {10, 7, {5, 1}, {9, 5}},
     oneWith("FRAME-N1", {"IO-N1", "IO-N2"}), {{"FRAME-S1", "IO-S1"}}},
    {"DrivePackageInChassis", BY_LIBRARY, COMPONENT, {CHASSIS, PACKAGE}, {28, 14, {5, 1}, {27, 8}},
     oneWith("FRAME-N1", {"PKG-N1", "PKG-N2", "PKG-N3", "PKG-N4"}), oneWith("FRAME-S1", {"PKG-S1", "PKG-S2"})},
    // Looking through north's slots takes 15 GETs: once from its chassis, and once for each library in an enumeration.
    {"ChassisPacksPhysicalTape", BY_LIBRARY, COMPONENT, {CHASSIS, CARTRIDGE}, {42, 2, {21, 1}, {26, 2}},
     oneWith("FRAME-N1", {"NA0017", "NB0342", "CLN001", "NC0905", "ND0128"}),
     oneWith("FRAME-S1", {"SA0450", "SB0071"})},
    {"ChgDeviceElementSoftwareIdentity", BY_LIBRARY, DEPENDENCY, {CHANGER_FIRMWARE, CHANGER}, {13, 9, {5, 2}, {11, 7}},
     oneWith("FW-NLIB", {"CHG-N1", "CHG-N2"}), {{"FW-SLIB", "CHG-S1"}}},

    {"MediaLocationRealizesTapeDrive", BY_ROW, DEPENDENCY, {SLOT, DRIVE}, {43, 17, {9, 7}, {17, 16}},
     {{"SLOT-N5", "DRV-N1"}, {"SLOT-N7", "DRV-N2"}, {"SLOT-N1", "DRV-N3"}, {"SLOT-N2", "DRV-N4"}},
     {{"SLOT-S3", "DRV-S1"}, {"SLOT-S1", "DRV-S2"}}},
    {"MediaLocationRealizesChangerDevice", BY_ROW, DEPENDENCY, {SLOT, CHANGER}, {11, 9, {7, 3}, {11, 8}},
     {{"SLOT-N6", "CHG-N1"}}, {{"SLOT-S4", "CHG-S1"}}},
    {"MagazineRealizesLimitedAccessPort", BY_ROW, DEPENDENCY, {MAGAZINE, IO_PORT}, {13, 9, {6, 3}, {9, 7}},
     {{"SLOT-N8", "IO-N1"}, {"SLOT-N3", "IO-N2"}}, {{"SLOT-S2", "IO-S1"}}},
    {"MagazineContainsMediaLocation", BY_ROW, COMPONENT, {MAGAZINE, SLOT}, {50, 8, {2, 3}, {6, 7}},
     eachWithItself(NORTH_SLOTS), eachWithItself(SOUTH_SLOTS)},
    {"PhysicalMediaInLocation", BY_ROW, DEPENDENCY, {SLOT, CARTRIDGE}, {51, 6, {5, 2}, {7, 4}},
     {{"SLOT-N2", "NA0017"}, {"SLOT-N3", "NB0342"}, {"SLOT-N4", "CLN001"}, {"SLOT-N7", "NC0905"},
      {"SLOT-N8", "ND0128"}},
     {{"SLOT-S2", "SA0450"}, {"SLOT-S3", "SB0071"}}},
    {"DrivePhysicalPackageRealizesTapeDrive", BY_ROW, DEPENDENCY, {PACKAGE, DRIVE}, {53, 21, {8, 10}, {18, 21}},
     {{"PKG-N1", "DRV-N3"}, {"PKG-N2", "DRV-N1"}, {"PKG-N3", "DRV-N4"}, {"PKG-N4", "DRV-N2"}},
     {{"PKG-S1", "DRV-S2"}, {"PKG-S2", "DRV-S1"}}},
    {"TapeDriveElementSoftwareIdentity", BY_ROW, DEPENDENCY, {DRIVE_FIRMWARE, DRIVE}, {53, 19, {10, 7}, {19, 17}},
     {{"FW-N2", "DRV-N1"}, {"FW-N3", "DRV-N2"}, {"FW-N4", "DRV-N3"}, {"FW-N1", "DRV-N4"}},
     {{"FW-S2", "DRV-S1"}, {"FW-S1", "DRV-S2"}}},
    {"ControllerSAPAvailableForElement", BY_ROW, {"AvailableSAP", "ManagedElement"}, {ENDPOINT, CONTROLLER},
     {71, 30, {9, 9}, {24, 24}},
     {{"Target N1", "CTL-N1"}, {"Target N2", "CHG-N1"}, {"Target N3", "CTL-N3"}, {"Target N4", "CTL-N4"},
      {"Target N5", "CHG-N2"}},
     {{"Target S1", "CTL-S1"}, {"Target S2", "CHG-S1"}}},
    {"ProtocolControllerForPort", BY_ROW, DEPENDENCY, {CONTROLLER, FC_PORT}, {65, 24, {20, 9}, {28, 21}},
     {{"CTL-N4", "FC-N1"}, {"CTL-N1", "FC-N2"}, {"CTL-N4", "FC-N3"}, {"CHG-N1", "FC-N4"}}, {{"CHG-S1", "FC-S1"}}},
    {"FCPortDeviceSAPImplementation", BY_ROW, DEPENDENCY, {FC_PORT, ENDPOINT}, {65, 24, {9, 20}, {21, 28}},
     {{"FC-N1", "Target N4"}, {"FC-N2", "Target N1"}, {"FC-N3", "Target N4"}, {"FC-N4", "Target N2"}},
     {{"FC-S1", "Target S2"}}},
    {"DriveProtocolControllerForUnit", BY_ROW, DEPENDENCY, {CONTROLLER, DRIVE}, {74, 26, {9, 15}, {22, 38}},
     {{"CTL-N1", "DRV-N4"}, {"CHG-N1", "DRV-N3"}, {"CTL-N3", "DRV-N1"}, {"CTL-N4", "DRV-N2"}, {"CHG-N2", "DRV-N3"}},
     {{"CTL-S1", "DRV-S2"}, {"CHG-S1", "DRV-S1"}}, {{"DeviceNumber", "0"}}},
    // From a changer, each controller's changer link is read as well as its DeviceID.
    {"ChgDeviceProtocolControllerForUnit", BY_ROW, DEPENDENCY, {CONTROLLER, CHANGER}, {37, 20, {9, 15}, {19, 25}},
     eachWithItself({"CHG-N1", "CHG-N2"}), eachWithItself({"CHG-S1"}), {{"DeviceNumber", "1"}}},
};
// clang-format on

const Association& associationNamed(const std::string& name) {
    // A misspelt name throws and so fails the test that used it. The reference is into the
    // constant table and stays valid for the whole run.
    for (const Association& association : ASSOCIATIONS)
        if (association.name == name)
            return association;
    throw std::out_of_range(name);
}

std::string endPath(const Association& association, int side, const std::string& id) {
    return elementPath(r710(association.ends[side].className), id);
}

// The key of an association is two references, so the path holds a whole element path under each
// role. Nothing checks here that the ends exist or belong together, which lets the tests ask for
// pairs that must be refused.
Words fetching(const Association& association, const std::string& primary, const std::string& secondary) {
    return {"get", pathText(r710(association.name), {{association.roles[0], endPath(association, 0, primary)},
                                                     {association.roles[1], endPath(association, 1, secondary)}})};
}

// Both lists are compared whole and in order, and the one that a request should not fill is given
// as empty. A names request that also sent instances would fail.
auto Returns(const std::vector<Json>& paths, const std::vector<Json>& instances) {
    return AllOf(Succeeds(), Field(&Reply::paths, paths), Field(&Reply::instances, instances));
}

struct Associations : SampleLibraries {
    void SetUp() override { registerBoth(); }

    // From an element of north.
    Reply associators(const std::string& association, const End& end, const std::string& id) {
        return cim.request(
            following("associator-names", r710(association), elementPath(r710(end.className), NORTH + id)));
    }

    Reply references(const std::string& association, const End& end, const std::string& id) {
        return cim.request(
            following("reference-names", r710(association), elementPath(r710(end.className), NORTH + id)));
    }

    Reply fetch(const std::string& association, const std::string& primary, const std::string& secondary) {
        return cim.request(fetching(associationNamed(association), NORTH + primary, NORTH + secondary));
    }

    Reply names(const std::string& className) { return cim.request({"names", r710(className)}); }
};

struct EachAssociation : Associations, testing::WithParamInterface<Association> {
    struct Object {
        Json path;
        Json instance;
    };

    // Every element of an end's class as its own provider has it, by identifier.
    std::map<std::string, Object> elementsOf(const End& end) {
        // Two requests whose replies are matched by position, so paths and instances must come in
        // the same order. The call of at throws if there are fewer instances than paths.
        const Reply paths = names(end.className);
        const Reply instances = cim.request({"instances", r710(end.className)});
        std::map<std::string, Object> elements;
        for (std::size_t i = 0; i < paths.paths.size(); ++i)
            elements[idOf(paths.paths[i])] = {paths.paths[i], instances.instances.at(i)};
        return elements;
    }

    // Expects the first request to give the objects' paths, and the second their instances.
    void expectObjects(const Words& forPaths, const Words& forInstances, const std::vector<Object>& objects) {
        std::vector<Json> paths, instances;
        for (const Object& object : objects) {
            paths.push_back(object.path);
            instances.push_back(object.instance);
        }
        EXPECT_THAT(cim.request(forPaths), Returns(paths, {})) << forPaths[0];
        EXPECT_THAT(cim.request(forInstances), Returns({}, instances)) << forInstances[0];
    }

    Pairs allPairs() const {
        Pairs pairs;
        for (const auto& [library, own] : {std::pair{NORTH, association.north}, {SOUTH, association.south}})
            for (const auto& [primary, secondary] : own)
                pairs.push_back({library + primary, library + secondary});
        return pairs;
    }

    // Must stay above the two pairs: members are initialised in the order of declaration, and both
    // pairs read it.
    const Association& association = GetParam();
    const Pair northPair{NORTH + association.north.back()[0], NORTH + association.north.back()[1]};
    const Pair southPair{SOUTH + association.south.back()[0], SOUTH + association.south.back()[1]};
};

INSTANTIATE_TEST_SUITE_P(R710, EachAssociation, testing::ValuesIn(ASSOCIATIONS));

// Takes each end's path and instance from that element's own provider and builds the expected
// links from them, so an association that spells an end differently from the element itself fails
// here.
TEST_P(EachAssociation, IsEnumeratedFetchedAndFollowedFromEveryElementAtBothEnds) {
    const std::string className = r710(association.name);
    const std::array elements{elementsOf(association.ends[0]), elementsOf(association.ends[1])};
    const Pairs pairs = allPairs();

    std::vector<Object> links;
    for (const Pair& pair : pairs) {
        // The calls of at throw when the table names an element that its class does not list, so a
        // wrong table row ends the test rather than being passed over.
        const Json keys{{association.roles[0], elements[0].at(pair[0]).path},
                        {association.roles[1], elements[1].at(pair[1]).path}};
        Json properties = keys;
        properties.update(association.furtherProperties);
        links.push_back({{{"class", className}, {"keys", keys}}, {{"class", className}, {"properties", properties}}});
        EXPECT_THAT(cim.request(fetching(association, pair[0], pair[1])), Returns({}, {links.back().instance}));
    }
    expectObjects({"names", className}, {"instances", className}, links);

    // The other end is 1 - side. Each listed element is asked, also one in no pair: SLOT-N3 holds
    // no drive, so from it MediaLocationRealizesTapeDrive must give four empty replies that
    // succeed.
    for (const int side : {0, 1}) {
        for (const auto& [id, element] : elements[side]) {
            SCOPED_TRACE("from the " + association.roles[side] + ' ' + id);
            std::vector<Object> ownLinks, partners;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                // An element may be in several pairs, and the partners must come in table order:
                // DRV-N3 leads to CHG-N1 and then to CHG-N2 through
                // DriveProtocolControllerForUnit.
                if (pairs[i][side] == id) {
                    ownLinks.push_back(links[i]);
                    partners.push_back(elements[1 - side].at(pairs[i][1 - side]));
                }
            }
            const std::string path = pathText(element.path);
            const auto request = [&](const char* operation) {
                return following(operation, r710(association.name), path);
            };
            expectObjects(request("associator-names"), request("associators"), partners);
            expectObjects(request("reference-names"), request("references"), ownLinks);
        }
    }
}

// The counts are exact, so one GET saved fails the test just as one too many does, and the table
// must then be changed.
TEST_P(EachAssociation, ReadsNoMoreThanItNeeds) {
    ASSERT_THAT(cim.request(fetching(association, northPair[0], northPair[1])), Succeeds()); // fills the caches
    // countGets gives the number since its last call, so the first call throws away what came
    // before and the second returns this request's share alone.
    const auto getsOf = [&](const Words& request) {
        north.countGets();
        EXPECT_THAT(cim.request(request), Succeeds());
        return north.countGets();
    };

    EXPECT_EQ(getsOf({"names", r710(association.name)}), association.gets.enumeration);
    EXPECT_EQ(getsOf({"instances", r710(association.name)}), association.gets.enumeration);
    // The enumerations above read south as well. Its count is dropped here so that the check at
    // the end covers only requests about north, which must not reach south at all.
    south.countGets();
    EXPECT_EQ(getsOf(fetching(association, northPair[0], northPair[1])), association.gets.fetch);
    for (const int side : {0, 1}) {
        SCOPED_TRACE("from the " + association.roles[side]);
        const std::string path = endPath(association, side, northPair[side]);
        EXPECT_EQ(getsOf(following("associator-names", r710(association.name), path)),
                  association.gets.associators[side]);
        EXPECT_EQ(getsOf(following("reference-names", r710(association.name), path)),
                  association.gets.references[side]);
    }
    EXPECT_THAT(south.gets(), IsEmpty());
}

TEST_P(EachAssociation, RefusesEndsOfTwoLibrariesAndEndsThatDoNotExist) {
    for (const auto& [primary, secondary] : {Pair{northPair[0], southPair[1]}, Pair{southPair[0], northPair[1]}})
        EXPECT_THAT(cim.request(fetching(association, primary, secondary)),
                    FailsWith(6, "association of '" + primary + "' with '" + secondary + "' not found"));

    for (const int side : {0, 1}) {
        SCOPED_TRACE("the " + association.roles[side]);
        const End& end = association.ends[side];
        const std::string missing = end.missing + "none not found";

        // Where the library alone decides, associators take the source on trust; references have to read its keys.
        if (association.shape == BY_ROW)
            EXPECT_THAT(associators(association.name, end, "none"), FailsWith(1, missing));
        else
            EXPECT_THAT(associators(association.name, end, "none"),
                        Lists(idsOf(associators(association.name, end, association.north.back()[side]))));
        if (end.className == CARTRIDGE.className)
            continue; // whose only key is its identifier, so that nothing is read
        EXPECT_THAT(references(association.name, end, "none"), FailsWith(1, missing));
        // Only one end is replaced, so the error has to be about that one. A fetch reports it with
        // code 6, CMPI_RC_ERR_NOT_FOUND, the references above with 1 and the same text.
        Pair ids = northPair;
        ids[side] = NORTH + "none";
        EXPECT_THAT(cim.request(fetching(association, ids[0], ids[1])), FailsWith(6, missing));

        // The part before the colon picks the library, and that lookup fails before the x is of
        // any account. So even the associations that take their source on trust need a registered
        // library.
        const std::string unregistered = "device configuration with id='192.0.2.1' not found.";
        EXPECT_THAT(
            cim.request(following("associators", r710(association.name), endPath(association, side, "192.0.2.1:x"))),
            FailsWith(1, unregistered));
    }
}

TEST_P(EachAssociation, EnumerationLeavesOutALibraryThatCannotBeRead) {
    const Reply healthy = names(association.name); // also fills the caches, whose rebuilding reads every library
    const SnmpLibrary blank("127.0.0.10", "");     // sorts between the other two
    registerLibrary(cim, blank);

    EXPECT_THAT(names(association.name), Returns(healthy.paths, {}));
    EXPECT_THAT(cim.log(), HasSubstr("WARN zem Connectivity problem with device '127.0.0.10': comm/SnmpClient"));
}

// Goes breadth first from a profile, each time asking without an association class, and finally
// checks that nothing which the enumerations list was left unmet.
TEST_F(Associations, AWalkFromTheProfileReachesEveryElementAndCanFetchAllThatItMeets) {
    std::set<std::string> met;
    std::deque<std::string> pending;
    const auto meet = [&](const Json& path) {
        // The insertion tells whether the path is new, so each one is fetched a single time
        // however often it turns up.
        const bool isNew = met.insert(pathText(path)).second;
        if (isNew) {
            EXPECT_THAT(cim.request({"get", pathText(path)}), Succeeds()) << path;
        }
        return isNew;
    };
    pending.push_back(pathText(names("RegisteredProfile").paths.at(0)));
    // The front is taken off only after the body, which still reads it. Adding at the back of a
    // deque leaves references to its elements valid.
    for (; !pending.empty(); pending.pop_front()) {
        const Reply links = cim.request({"reference-names", pending.front()});
        const Reply neighbours = cim.request({"associator-names", pending.front()});
        ASSERT_THAT((std::array{links, neighbours}), testing::Each(Succeeds())) << pending.front();
        // Links are fetched but not followed from. A neighbour is queued only when it is new, and
        // that is what ends the walk, since associations also lead back.
        std::ranges::for_each(links.paths, meet);
        for (const Json& path : neighbours.paths)
            if (meet(path))
                pending.push_back(pathText(path));
    }

    // The classes that no row of the table has at an end; the rest are added from it.
    std::set<std::string> classes{"RegisteredProfile", "RegisteredSubProfile", "RemoteServiceAccessPoint"};
    for (const Association& association : ASSOCIATIONS)
        classes.insert({association.name, association.ends[0].className, association.ends[1].className});
    for (const std::string& className : classes) {
        const Reply all = names(className);
        // Without this a class that lists nothing would pass, as there would be no path to look
        // for.
        EXPECT_THAT(all.paths, testing::Not(IsEmpty())) << className;
        for (const Json& path : all.paths)
            EXPECT_TRUE(met.contains(pathText(path))) << path;
    }
}

TEST_F(Associations, ADmtfClassOrNoClassAsksEveryAssociationBelowIt) {
    const std::string drive = elementPath(r710(DRIVE.className), NORTH + "DRV-N1");
    // A multiset because the order in which several associations are asked is left open, while an
    // identifier that comes by two of them must be counted twice.
    const auto idsBy = [&](Words request) {
        const Reply reply = cim.request(request);
        EXPECT_THAT(reply, Succeeds()) << testing::PrintToString(request);
        const Words ids = idsOf(reply);
        return std::multiset<std::string>(ids.begin(), ids.end());
    };
    for (const std::string operation : {"associator-names", "reference-names"}) {
        std::map<std::string, std::multiset<std::string>> expected; // by the class asked for, "" for none
        // Five associations have a drive at one end: LibraryDrive below CIM_Component and four
        // below CIM_Dependency. So the associators of DRV-N1 are one and four identifiers, and
        // five with no class.
        for (const Association& association : ASSOCIATIONS)
            if (association.ends[0].className == DRIVE.className || association.ends[1].className == DRIVE.className)
                for (const std::string& id : idsBy(following(operation, r710(association.name), drive)))
                    for (const std::string asked :
                         {association.roles == COMPONENT ? "CIM_Component" : "CIM_Dependency", ""})
                        expected[asked].insert(id);
        // Guards against comparing two empty sets, which would pass; five identifiers are there
        // with the sample data.
        ASSERT_THAT(expected[""], testing::SizeIs(testing::Ge(4U)));
        EXPECT_EQ(idsBy({operation, drive}), expected[""]);
        for (const char* asked : {"CIM_Component", "CIM_Dependency"}) {
            SCOPED_TRACE(operation + " " + asked);
            EXPECT_EQ(idsBy(following(operation, asked, drive)), expected[asked]);
        }
    }
}

TEST_F(Associations, AFetchAsksOnlyThatBothEndsExistAndSpellsThemAsTheLibraryDoes) {
    // PKG-N1 belongs to DRV-N3 and not to DRV-N1, but both exist, and a fetch does not look at
    // whether they are linked.
    EXPECT_THAT(fetch("DrivePhysicalPackageRealizesTapeDrive", "PKG-N1", "DRV-N1"),
                Lists({"127.0.0.1:PKG-N1 -> 127.0.0.1:DRV-N1"}));
    // White space in an identifier is not compared strictly, and the reply has Target N1 as the
    // library spells it. These two ends are not linked either.
    EXPECT_THAT(fetch("ControllerSAPAvailableForElement", "Target   N1 ", "CTL-N3"),
                Lists({"127.0.0.1:Target N1 -> 127.0.0.1:CTL-N3"}));
    EXPECT_THAT(references("LibraryPackage", CHASSIS, "FRAME-N1  "), Lists({"127.0.0.1:FRAME-N1 -> 127.0.0.1:north"}));
    // The cartridge end is not read at all, so a tag that no slot holds comes back as it was asked
    // for.
    EXPECT_THAT(fetch("ChassisPacksPhysicalTape", "FRAME-N1", "unchecked"),
                Lists({"127.0.0.1:FRAME-N1 -> 127.0.0.1:unchecked"}));
}

TEST_F(Associations, AFetchWithAnEndOfTheWrongClassFailsWithoutAMessage) {
    // A copy, as the table is constant. SLOT-N1 is the name of a magazine and of a media location
    // alike, so only the class of the second end is wrong.
    Association wrong = associationNamed("ChassisContainsMagazine");
    wrong.ends[1] = SLOT;
    EXPECT_THAT(cim.request(fetching(wrong, NORTH + "FRAME-N1", NORTH + "SLOT-N1")), FailsWith(1, ""));
}

// The pairs of one library as an enumeration lists them.
Words pairsOf(const std::string& library, const std::string& associationName) {
    const Association& association = associationNamed(associationName);
    Words ids;
    for (const Pair& pair : library == NORTH ? association.north : association.south)
        ids.push_back(library + pair[0] + " -> " + library + pair[1]);
    return ids;
}

TEST_F(Associations, AFailingRowLeavesItsLibraryOutOfAnEnumerationFromThereOnAndFailsARequestAboutIt) {
    // Breaks the third package row alone. An association that sends each row as it reads it has by
    // then sent two; one that reads its rows first has sent none.
    north.set("remove physicalPackageEntry.physicalPackage-Tag.3");

    const Reply lazy = associators("DrivesProductPhysicalComponent", DRIVE_PRODUCT, "710-N-48213");
    EXPECT_THAT(lazy, SNMP_FAILURE);
    EXPECT_THAT(idsOf(lazy), ElementsAre("127.0.0.1:PKG-N1", "127.0.0.1:PKG-N2"));
    // The rows sent before the failure stay; the rest of north is left out, and south follows.
    Words sent = pairsOf(NORTH, "DrivesProductPhysicalComponent");
    sent.resize(2);
    std::ranges::copy(pairsOf(SOUTH, "DrivesProductPhysicalComponent"), std::back_inserter(sent));
    EXPECT_THAT(names("DrivesProductPhysicalComponent"), Lists(sent));

    EXPECT_THAT(associators("DrivePackageInChassis", CHASSIS, "FRAME-N1"), EMPTY_SNMP_FAILURE);
    for (const char* association : {"DrivePackageInChassis", "DrivePhysicalPackageRealizesTapeDrive"})
        EXPECT_THAT(names(association), Lists(pairsOf(SOUTH, association))) << association;
}

TEST_F(Associations, ACountThatCannotBeReadMeansNoElementsButTheCartridgeCountAndSingleElementsMustBeRead) {
    north.set("remove numberOfChangerDevices.0\n"
              "remove numberOfPhysicalMedias.0\n"
              "remove numberOfSoftwareElements.0");

    // A missing count is taken as zero: the request succeeds and lists nothing.
    EXPECT_THAT(associators("LibraryChangerDevice", LIBRARY, "north"), Lists({}));
    EXPECT_THAT(references("ChassisRealizesChangerDevice", CHASSIS, "FRAME-N1"), Lists({}));
    EXPECT_THAT(names("ChassisRealizesChangerDevice"), Lists({"127.0.0.2:FRAME-S1 -> 127.0.0.2:CHG-S1"}));
    // Cartridges are the exception, from the chassis as well as from a slot: with no count there
    // is a failure rather than an empty answer.
    EXPECT_THAT(associators("ChassisPacksPhysicalTape", CHASSIS, "FRAME-N1"), EMPTY_SNMP_FAILURE);
    EXPECT_THAT(associators("PhysicalMediaInLocation", SLOT, "SLOT-N2"), EMPTY_SNMP_FAILURE);
    EXPECT_THAT(names("TapeLibraryInstalledSoftwareIdentity"),
                Lists(pairsOf(SOUTH, "TapeLibraryInstalledSoftwareIdentity")));
}

// An element of north and its link to the other end's row.
struct Link {
    std::string association;
    End end;
    std::string id;
    // A column and its row in north's data. The tests append a value to it, 99 or 0, and hand the
    // line to set.
    std::string link;
};

// The number at the end of each link is the row of the element named beside it. Controllers are
// counted with those of the changers among them, as CTL-N1, CHG-N1, CTL-N3, so the link of CHG-N1
// is in row 2.
const Link LINKS[] = {
    {"MediaLocationRealizesTapeDrive", DRIVE, "DRV-N2",
     "mediaAccessDeviceEntry.mediaAccessDevice-Realizes-StorageLocationIndex.2"},
    {"TapeDriveElementSoftwareIdentity", DRIVE, "DRV-N2",
     "mediaAccessDeviceEntry.mediaAccessDevice-Realizes-softwareElementIndex.2"},
    {"MagazineRealizesLimitedAccessPort", IO_PORT, "IO-N2",
     "limitedAccessPortEntry.limitedAccessPort-Realizes-StorageLocationIndex.2"},
    {"DrivePhysicalPackageRealizesTapeDrive", PACKAGE, "PKG-N2",
     "physicalPackageEntry.physicalPackage-Realizes-MediaAccessDeviceIndex.2"},
    {"DriveProtocolControllerForUnit", CONTROLLER, "CTL-N3",
     "scsiProtocolControllerEntry.scsiProtocolController-Realizes-MediaAccessDeviceIndex.3"},
    {"MediaLocationRealizesChangerDevice", CHANGER, "CHG-N1",
     "changerDeviceEntry.changerDevice-Realizes-StorageLocationIndex.1"},
    {"ChgDeviceProtocolControllerForUnit", CONTROLLER, "CHG-N1",
     "scsiProtocolControllerEntry.scsiProtocolController-Realizes-ChangerDeviceIndex.2"},
};

// A port that names a row beyond the controllers is passed over; TargetPortsTest.cpp has that.
const Link PORT_LINKS[] = {
    {"ProtocolControllerForPort", FC_PORT, "FC-N2", "fCPortEntry.fCPort-Realizes-scsiProtocolControllerIndex.2"},
    {"FCPortDeviceSAPImplementation", FC_PORT, "FC-N2", "fCPortEntry.fCPort-Realizes-scsiProtocolControllerIndex.2"},
};

TEST_F(Associations, NamingARowThatDoesNotExistFailsTheRequestAndLeavesTheLibraryOutOfAnEnumeration) {
    for (const auto& [association, end, id, link] : LINKS) {
        SCOPED_TRACE(link);
        // 99 is beyond north's rows, so the link is set and yet leads nowhere.
        north.set(link + " = 99");
        // One such row costs north all of its pairs, also those of the rows before it.
        EXPECT_THAT(names(association), Lists(pairsOf(SOUTH, association)));
        EXPECT_THAT(associators(association, end, id), EMPTY_SNMP_FAILURE);
        EXPECT_THAT(references(association, end, id), EMPTY_SNMP_FAILURE);
        north.set(sample("north.snmp"));
    }
}

// The pairs of both libraries as an enumeration lists them, less those of one element of north.
Words pairsWithout(const std::string& associationName, const std::string& id) {
    // For DRV-N2 in MediaLocationRealizesTapeDrive this drops SLOT-N7 with DRV-N2 and keeps five:
    // three of north's and south's two. South's pairs are kept whatever their names.
    const Association& association = associationNamed(associationName);
    Words ids;
    for (const auto& [library, pairs] : {std::pair{NORTH, &association.north}, {SOUTH, &association.south}})
        for (const Pair& pair : *pairs)
            if (library != NORTH || (pair[0] != id && pair[1] != id))
                ids.push_back(library + pair[0] + " -> " + library + pair[1]);
    return ids;
}

TEST_F(Associations, ALinkOfZeroNamesNothingAndNothingNamesAnIndexOfZero) {
    std::vector<Link> links(std::begin(LINKS), std::end(LINKS));
    links.insert(links.end(), std::begin(PORT_LINKS), std::end(PORT_LINKS));
    for (const auto& [association, end, id, link] : links) {
        SCOPED_TRACE(link);
        // Zero is a proper value, unlike 99: the element loses its pair and the rest of north is
        // still listed.
        north.set(link + " = 0");
        EXPECT_THAT(names(association), Lists(pairsWithout(association, id)));
        EXPECT_THAT(associators(association, end, id), Lists({}));
        EXPECT_THAT(references(association, end, id), Lists({}));
        north.set(sample("north.snmp"));
    }
    // A controller that names no changer is not the changer's either, though it bears its DeviceID.
    north.set("scsiProtocolControllerEntry.scsiProtocolController-Realizes-ChangerDeviceIndex.2 = 0");
    EXPECT_THAT(associators("ChgDeviceProtocolControllerForUnit", CHANGER, "CHG-N1"), Lists({}));
    north.set(sample("north.snmp"));

    // The second changer and the last port name nothing, and are not found from an element whose index is 0.
    for (const auto& [association, end, id, index] : std::initializer_list<Link>{
             {"MediaLocationRealizesChangerDevice", SLOT, "SLOT-N1",
              "storageMediaLocationEntry.storageMediaLocationIndex.1"},
             {"ProtocolControllerForPort", CONTROLLER, "CTL-N3",
              "scsiProtocolControllerEntry.scsiProtocolControllerIndex.3"},
             {"FCPortDeviceSAPImplementation", ENDPOINT, "Target N3",
              "scsiProtocolControllerEntry.scsiProtocolControllerIndex.3"},
         }) {
        // In these rows the fourth text is the index column of the element itself, not a link. The
        // changes are not undone between rounds, so the zeros add up.
        SCOPED_TRACE(index);
        north.set(index + " = 0");
        EXPECT_THAT(associators(association, end, id), Lists({}));
        EXPECT_THAT(references(association, end, id), Lists({}));
    }
    // Slot 1 still has index 0 from the first round above. The link of 0 that DRV-N2 now has must
    // not be matched with it, and DRV-N3, which names slot 1, no longer is.
    north.set("mediaAccessDeviceEntry.mediaAccessDevice-Realizes-StorageLocationIndex.2 = 0");
    EXPECT_THAT(associators("MediaLocationRealizesTapeDrive", SLOT, "SLOT-N1"), Lists({}));
}

TEST_F(Associations, ASharedRowLeadsToAllWhoNameItButASlotOnlyToItsFirstDrive) {
    // Doubles five links: DRV-N3 joins DRV-N1 in slot 5 and at firmware 2, CHG-N2 joins CHG-N1 in
    // slot 6, IO-N2 joins IO-N1 in slot 8, and PKG-N4 joins PKG-N1 at drive 3.
    north.set("mediaAccessDeviceEntry.mediaAccessDevice-Realizes-StorageLocationIndex.3 = 5\n"
              "mediaAccessDeviceEntry.mediaAccessDevice-Realizes-softwareElementIndex.3 = 2\n"
              "changerDeviceEntry.changerDevice-Realizes-StorageLocationIndex.2 = 6\n"
              "limitedAccessPortEntry.limitedAccessPort-Realizes-StorageLocationIndex.2 = 8\n"
              "physicalPackageEntry.physicalPackage-Realizes-MediaAccessDeviceIndex.4 = 3");

    // Two drives now name slot 5, but from the slot only the first row that does is given. The
    // next line shows that the second drive still leads to it.
    EXPECT_THAT(associators("MediaLocationRealizesTapeDrive", SLOT, "SLOT-N5"), ListsInNorth({"DRV-N1"}));
    EXPECT_THAT(associators("MediaLocationRealizesTapeDrive", DRIVE, "DRV-N3"), ListsInNorth({"SLOT-N5"}));
    EXPECT_THAT(associators("TapeDriveElementSoftwareIdentity", DRIVE_FIRMWARE, "FW-N2"),
                ListsInNorth({"DRV-N1", "DRV-N3"}));
    EXPECT_THAT(associators("MediaLocationRealizesChangerDevice", SLOT, "SLOT-N6"), ListsInNorth({"CHG-N1", "CHG-N2"}));
    EXPECT_THAT(associators("MagazineRealizesLimitedAccessPort", MAGAZINE, "SLOT-N8"),
                ListsInNorth({"IO-N1", "IO-N2"}));
    EXPECT_THAT(associators("DrivePhysicalPackageRealizesTapeDrive", DRIVE, "DRV-N3"),
                ListsInNorth({"PKG-N1", "PKG-N4"}));
}

TEST_F(Associations, ANamedEndIsReachedByItsRowButLeadsBackByItsIndexColumn) {
    // Makes the index column differ from the row: slot row 8 says 7, drive row 1 says 3 and
    // firmware row 1 says 4. Where the two agree, a test cannot tell which of them is used.
    north.set("storageMediaLocationEntry.storageMediaLocationIndex.8 = 7\n"
              "mediaAccessDeviceEntry.mediaAccessDeviceIndex.1 = 3\n"
              "softwareElementEntry.softwareElementIndex.1 = 4");

    // The drive's link is 7 and is taken as a row, so SLOT-N7 is found although row 8 now claims 7
    // too.
    EXPECT_THAT(associators("MediaLocationRealizesTapeDrive", DRIVE, "DRV-N2"), ListsInNorth({"SLOT-N7"}));
    // The other way, the slot's index column is read first: SLOT-N8 says 7, and DRV-N2 is the
    // drive whose link is 7.
    EXPECT_THAT(associators("MediaLocationRealizesTapeDrive", SLOT, "SLOT-N8"), ListsInNorth({"DRV-N2"}));
    EXPECT_THAT(associators("MagazineContainsMediaLocation", MAGAZINE, "SLOT-N8"), ListsInNorth({"SLOT-N8"}));
    // Row 8 says 7, and row 7 is the magazine SLOT-N7. The way out above went by row 8 and gave
    // SLOT-N8, so the two directions differ.
    EXPECT_THAT(associators("MagazineContainsMediaLocation", SLOT, "SLOT-N8"), ListsInNorth({"SLOT-N7"}));
    EXPECT_THAT(associators("DrivePhysicalPackageRealizesTapeDrive", PACKAGE, "PKG-N2"), ListsInNorth({"DRV-N1"}));
    EXPECT_THAT(associators("DrivePhysicalPackageRealizesTapeDrive", DRIVE, "DRV-N1"), ListsInNorth({"PKG-N1"}));
    EXPECT_THAT(associators("TapeDriveElementSoftwareIdentity", DRIVE, "DRV-N4"), ListsInNorth({"FW-N1"}));
    EXPECT_THAT(associators("TapeDriveElementSoftwareIdentity", DRIVE_FIRMWARE, "FW-N1"), ListsInNorth({"DRV-N3"}));
    // A magazine has no index but its row.
    EXPECT_THAT(associators("MagazineRealizesLimitedAccessPort", MAGAZINE, "SLOT-N8"), ListsInNorth({"IO-N1"}));
}

TEST_F(Associations, APairWhoseEndCannotBeFoundAgainIsSkippedByAnEnumerationAndFailsReferences) {
    // The last row is the library's firmware, where no drive firmware is looked for.
    north.set("mediaAccessDeviceEntry.mediaAccessDevice-Realizes-softwareElementIndex.1 = 5");
    const std::string association = "TapeDriveElementSoftwareIdentity";

    const Reply all = names(association);
    EXPECT_THAT(all, Succeeds());
    // Six pairs less that of DRV-N1 leave five: the enumeration logs the end that it cannot find
    // and goes on.
    EXPECT_THAT(idsOf(all), AllOf(testing::SizeIs(5), testing::Not(testing::Contains(HasSubstr("DRV-N1")))));
    EXPECT_THAT(cim.log(), HasSubstr("WARN pirn_cim.InstanceMI enumInstanceNames: Object in result set not found"));
    // Associators only follow the link and so reach the row, whatever kind of firmware is in it.
    // References have to name the end as drive firmware, and there it is not found.
    EXPECT_THAT(associators(association, DRIVE, "DRV-N1"), ListsInNorth({"FW-NLIB"}));
    EXPECT_THAT(references(association, DRIVE, "DRV-N1"),
                FailsWith(1, "TapeDriveSoftwareIdentityR710.id=FW-NLIB not found"));
}

// With no row cached yet, and south silent.
TEST_F(Associations, ALibraryThatCannotBeReachedIsLeftOutOfEveryRebuildAndFailsOnlyItsOwnRequests) {
    // Done before the first request, so that building a cache has to try south and give up on it.
    south.silence();
    EXPECT_THAT(names("LibraryChangerDevice"),
                Lists({"127.0.0.1:north -> 127.0.0.1:CHG-N1", "127.0.0.1:north -> 127.0.0.1:CHG-N2"}));
    EXPECT_THAT(associators("MediaLocationRealizesChangerDevice", SLOT, "SLOT-N6"), ListsInNorth({"CHG-N1"}));
    EXPECT_THAT(references("PhysicalMediaInLocation", CARTRIDGE, "NA0017"),
                Lists({"127.0.0.1:SLOT-N2 -> 127.0.0.1:NA0017"}));
    const std::string unreachable = std::string("Connectivity problem with device '127.0.0.2': ") + TIMED_OUT;
    // Once a request: the association, the slot's search (its rebuild, then the changers'), the cartridge's.
    EXPECT_THAT(loggedAs(cim, "WARN zem"), ElementsAre(unreachable, unreachable, unreachable));

    const std::string southSlot = elementPath(r710(SLOT.className), SOUTH + "SLOT-S1");
    EXPECT_THAT(cim.request({"get", southSlot}), FailsWith(1, TIMED_OUT));
    // The failure is not remembered: the same request succeeds as soon as south answers, without
    // south being registered again.
    south.speak();
    EXPECT_THAT(cim.request({"get", southSlot}), Lists({SOUTH + "SLOT-S1"}));
}

TEST_F(Associations, ALibraryWhoseTwoSlotCountsDisagreeHasNoMagazinePairs) {
    ASSERT_THAT(names("MagazineContainsMediaLocation"), Succeeds()); // fills the caches
    // One request left unanswered makes the two readings of the slot count differ. North then has
    // no pairs, the reply still succeeds, and south's four remain.
    north.silence(1);
    const Reply reply = names("MagazineContainsMediaLocation");
    EXPECT_THAT(reply, Succeeds());
    EXPECT_THAT(idsOf(reply), AllOf(testing::SizeIs(4), testing::Each(StartsWith(SOUTH))));
}

// The lines that put a cartridge into a slot, or with no tag empty it.
std::string slotHolds(int row, const std::string& tag) {
    // For row 6 and NA0017 the second line is the row, a 1 and the tag; for row 2 and no tag it is
    // the row, a 2 and an empty tag. The text ends in a line break, so several can be joined.
    return "table storageMediaLocationEntry PhysicalMediaPresent PhysicalMedia-Tag\n" + std::to_string(row) +
           (tag.empty() ? " 2 \"" : " 1 \"") + tag + "\"\n";
}

// For tests that add or remove cartridges, since slotHolds changes the slots and not the count.
std::string cartridgeCount(int count) {
    return std::string("numberOfPhysicalMedias.0 = ").append(std::to_string(count)).append(1, '\n');
}

// Each test begins with the provider knowing where the cartridges were.
struct MovingCartridges : Associations {
    void SetUp() override {
        Associations::SetUp();
        ASSERT_THAT(names("PhysicalTape"), Succeeds());
    }

    const std::string inChassis = "ChassisPacksPhysicalTape";
    const std::string inSlot = "PhysicalMediaInLocation";
};

TEST_F(MovingCartridges, AChassisListsWhatItHoldsNowWithoutReadingOtherLibraries) {
    south.countGets();
    // Cartridges are listed by slot and not by tag: NA0017 moves from slot 2 to 6 and so from
    // first to third place, between CLN001 of slot 4 and NC0905 of slot 7.
    north.set(slotHolds(2, "") + slotHolds(6, "NA0017"));
    EXPECT_THAT(associators(inChassis, CHASSIS, "FRAME-N1"),
                ListsInNorth({"NB0342", "CLN001", "NA0017", "NC0905", "ND0128"}));

    north.set(slotHolds(3, "") + slotHolds(4, "") + slotHolds(7, "") + slotHolds(8, "") + slotHolds(1, "NEW001") +
              cartridgeCount(2));
    EXPECT_THAT(references(inChassis, CHASSIS, "FRAME-N1"),
                Lists({"127.0.0.1:FRAME-N1 -> 127.0.0.1:NEW001", "127.0.0.1:FRAME-N1 -> 127.0.0.1:NA0017"}));
    EXPECT_THAT(south.gets(), IsEmpty());
}

TEST_F(MovingCartridges, ASlotAnswersWithWhatItHoldsNow) {
    north.set(slotHolds(2, "") + slotHolds(6, "NA0017"));
    EXPECT_THAT(associators(inSlot, SLOT, "SLOT-N2"), Lists({}));

    north.set(slotHolds(6, "") + slotHolds(5, "NA0017"));
    EXPECT_THAT(references(inSlot, SLOT, "SLOT-N5"), Lists({"127.0.0.1:SLOT-N5 -> 127.0.0.1:NA0017"}));

    north.set(slotHolds(5, "ND0128") + slotHolds(8, "NA0017")); // the same slots are full as before
    // Neither the count nor which slots are full has changed, so only reading the tags again shows
    // that the two cartridges were exchanged.
    EXPECT_THAT(associators(inSlot, SLOT, "SLOT-N5"), ListsInNorth({"ND0128"}));
    EXPECT_THAT(associators(inSlot, CARTRIDGE, "NA0017"), ListsInNorth({"SLOT-N8"}));
}

TEST_F(MovingCartridges, ASlotLooksThroughTheLibraryOnceWhenTheCountHasChanged) {
    // The count goes to 6 with the sixth cartridge, and it is the new count that makes the
    // provider look again.
    north.set(slotHolds(1, "NEW001") + cartridgeCount(6));
    ASSERT_THAT(cim.request({"get", elementPath(r710(SLOT.className), NORTH + "SLOT-N7")}), Succeeds());
    // The first request takes the usual 5 GETs and 16 for looking through the library, 21 in all;
    // a look takes 15 with five cartridges and one more for the sixth. The second request needs no
    // look and takes 5.
    for (const std::size_t gets : {5 + 2 + 8 + 6, 5}) {
        north.countGets();
        EXPECT_THAT(associators(inSlot, SLOT, "SLOT-N7"), ListsInNorth({"NC0905"}));
        EXPECT_EQ(north.countGets(), gets);
    }
}

TEST_F(MovingCartridges, AFetchConfirmsACartridgeOnlyInTheSlotThatHoldsIt) {
    // The refusal is about the pair, with code 6, even when the tag is in no slot. This
    // association goes by what the slot holds, unlike that of a chassis and its cartridge.
    const auto isRefused = [&](const std::string& slot, const std::string& tag) {
        EXPECT_THAT(fetch(inSlot, slot, tag),
                    FailsWith(6, "association of '" + NORTH + slot + "' with '" + NORTH + tag + "' not found"));
    };
    isRefused("SLOT-N2", "NB0342");
    isRefused("SLOT-N2", "none");
    // An empty tag must not match a slot that holds nothing.
    isRefused("SLOT-N1", "");

    // The slot that was left still shows the tag.
    north.set("storageMediaLocationEntry.storageMediaLocation-PhysicalMediaPresent.2 = 2\n" + slotHolds(6, "NA0017"));
    // Slot 2 is marked empty, and the mark outweighs the tag that is still in its row.
    isRefused("SLOT-N2", "NA0017");
    EXPECT_THAT(fetch(inSlot, "SLOT-N6", "NA0017"), Lists({"127.0.0.1:SLOT-N6 -> 127.0.0.1:NA0017"}));
}

TEST_F(MovingCartridges, MoreCountedThanFoundFailsTheLibrarysListButNotASlot) {
    // Five cartridges are in the slots, so the sixth cannot be found.
    north.set(cartridgeCount(6));
    // Which leave that library out, and that library alone: the other's cartridges are found through the same cache.
    EXPECT_THAT(names(inChassis),
                Lists({"127.0.0.2:FRAME-S1 -> 127.0.0.2:SA0450", "127.0.0.2:FRAME-S1 -> 127.0.0.2:SB0071"}));
    EXPECT_THAT(names(inSlot),
                Lists({"127.0.0.2:SLOT-S2 -> 127.0.0.2:SA0450", "127.0.0.2:SLOT-S3 -> 127.0.0.2:SB0071"}));
    // The chassis needs the whole list, so it fails, naming the number that was not found, and
    // sends nothing first.
    EXPECT_THAT(associators(inChassis, CHASSIS, "FRAME-N1"),
                AllOf(FailsWith(1, "PhysicalMedia.id=6 invalid"), Field(&Reply::paths, IsEmpty())));
    EXPECT_THAT(associators(inSlot, SLOT, "SLOT-N1"), Lists({}));
    EXPECT_THAT(associators(inSlot, SLOT, "SLOT-N8"), ListsInNorth({"ND0128"}));
}

// An association followed from a fixed end to every library leaves out one that is deregistered while the answer is
// being sent, as an enumeration does, and keeps the others.
TEST(AssociationsOverAllLibraries, LeaveOutALibraryThatIsDeregisteredMeanwhile) {
    // Declared before cim and so destroyed after it, which keeps both libraries there for as long
    // as the provider may ask.
    SnmpLibrary north("127.0.0.1", sample("north.snmp"));
    SnmpLibrary south("127.0.0.2", sample("south.snmp"));
    InProcessCim cim;
    // Takes the texts of the results, and deregisters south as the first arrives.
    struct Deregistering : server::Sink {
        void path(const server::Path& given) override { take(toText(given)); }
        void instance(const server::Instance& given) override { take(toText(given.path())); }
        // Runs inside execute, between one result and the next. Only the first result finds texts
        // empty, so south is deregistered once, while the rest of the answer is still to come.
        void take(std::string text) {
            if (texts.empty())
                enrol(*cim, "Deregister", "R710", "127.0.0.2");
            texts.push_back(std::move(text));
        }
        // A local struct cannot use the automatic variables of the function around it, hence the
        // pointer, which must be set before execute.
        InProcessCim* cim;
        Words texts;
    };
    for (const auto& [association, fixedEnd] :
         {std::pair{r710("ElementConformsToProfile"), r710("RegisteredProfile")},
          {r710("RemoteServiceHostedAccessPoint"), std::string("ZEMKO_System")}}) {
        registerLibrary(cim, north);
        registerLibrary(cim, south);
        const std::string from = pathText(cim.request({"names", fixedEnd}).paths.at(0));
        for (const char* operation : {"references", "reference-names"}) {
            SCOPED_TRACE(association + ' ' + operation);
            const Words request = following(operation, association, from);
            const Reply both = cim.request(request);
            ASSERT_THAT(both, Succeeds());
            ASSERT_EQ(both.paths.size() + both.instances.size(), 2U) << both;
            Deregistering sink;
            sink.cim = &cim;
            // Goes to the server directly, since cim.request returns only the finished reply and
            // the sink has to act while results are being sent.
            const server::Status status = cim.server().execute(request, sink);
            EXPECT_EQ(status.code, CMPI_RC_OK) << status.message;
            EXPECT_TRUE(status.done);
            ASSERT_EQ(sink.texts.size(), 1U) << testing::PrintToString(sink.texts);
            EXPECT_THAT(sink.texts[0], AllOf(HasSubstr("north"), testing::Not(HasSubstr("south"))));
            registerLibrary(cim, south);
        }
        for (const std::string& library : {north.address(), south.address()})
            enrol(cim, "Deregister", "R710", library);
    }
}

TEST(AssociationThreads, ASlotNeverAnswersWithAnotherSlotsCartridgeWhileOthersRenumberThem) {
    SnmpLibrary north;
    InProcessCim cim;
    registerLibrary(cim, north);

    // A cartridge that hops from one side of the slot to the other changes the number of the one in it.
    const std::jthread mover([&](const std::stop_token& stop) {
        // With NA0017 in slot 2, CLN001 in slot 4 is the third cartridge; with NA0017 in slot 6 it
        // is the second. An answer that combined an old number with a new list would give another
        // cartridge.
        for (bool low = false; !stop.stop_requested(); low = !low) {
            north.set(slotHolds(2, low ? "NA0017" : "") + slotHolds(6, low ? "" : "NA0017"));
            EXPECT_THAT(cim.request({"names", r710(CARTRIDGE.className)}), Succeeds());
        }
    });
    const std::string slot = elementPath(r710(SLOT.className), NORTH + "SLOT-N4");
    for (int i = 0; i < 200; ++i)
        ASSERT_THAT(cim.request(following("associator-names", r710("PhysicalMediaInLocation"), slot)),
                    ListsInNorth({"CLN001"}));
}

} // namespace
} // namespace zem::test
