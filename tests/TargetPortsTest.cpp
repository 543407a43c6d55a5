// The SCSI protocol controllers, Fibre Channel ports and endpoints of an R710 library, and what is peculiar to their
// associations. AssociationsTest.cpp has the pairs.
#include "support/Fixture.h"

#include <future>
#include <thread>

namespace zem::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Drives requests for ports, controllers, endpoints and their associations against a simulated
// SNMP library whose rows a test can change, remove or turn into errors. The fixture registers the
// library, and its request() narrows the GETs and the log to one request, so that tests can check
// the answer together with what it cost and what was logged. Endpoints have no table of their own:
// they are read from the controllers' rows, and a port finds its controller through the PORT_LINK
// column. Much of what is checked is how a bad row affects a list, a search for one element and a
// walk along an association, which differ.
const std::string CONTROLLER = "SCSIProtocolController";
const std::string ENDPOINT = "SCSIProtocolEndpoint";
const std::string PORT = "FCPort";
// The column names stop short of the row: tests append a number that counts from 1, as in
// DeviceID.1.
const std::string CONTROLLER_COLUMN = "scsiProtocolControllerEntry.scsiProtocolController-";
const std::string PORT_COLUMN = "fCPortEntry.fCPort-";
// Holds the row of the port's controller, or 0 when the port has none. FC-N1 holds 4 and so
// belongs to CTL-N4.
const std::string PORT_LINK = PORT_COLUMN + "Realizes-scsiProtocolControllerIndex";
const std::string WWNN = "DeviceID of the scsiProtocolController, its WWNN.  This is deprecated";

std::string northPath(const std::string& className, const std::string& id) {
    // Identifiers start with the address of their library, which keeps the elements of two
    // libraries apart.
    return elementPath(r710(className), "127.0.0.1:" + id);
}

struct TargetPorts : testing::Test {
    void SetUp() override { registerLibrary(cim, north); }

    // Afterwards the library's GETs and `logged` are those of this request alone.
    Reply request(Words words) {
        // Called for its effect: reading the count also starts a new one, so GETs from earlier
        // requests are not included.
        north.countGets();
        // The log only grows, so what lies beyond this length was written during the request.
        const std::size_t before = cim.log().size();
        Reply reply = cim.request(std::move(words));
        logged = cim.log().substr(before);
        return reply;
    }

    Reply names(const std::string& className) { return request({"names", r710(className)}); }
    Reply instances(const std::string& className) { return request({"instances", r710(className)}); }
    Reply get(const std::string& className, const std::string& id) {
        return request({"get", northPath(className, id)});
    }

    Json propertiesOf(const std::string& className, const std::string& id) {
        // at(0) throws when the request failed or found nothing, which ends the test here instead
        // of comparing an empty object.
        return get(className, id).instances.at(0).at("properties");
    }

    Reply associators(const std::string& association, const std::string& className, const std::string& id) {
        // Asks for paths only, so the instances at the far end are not fetched in full.
        return request(following("associator-names", r710(association), northPath(className, id)));
    }

    // The keys that all three classes share, and the given properties.
    static Json inNorth(const std::string& className, Json properties) {
        properties.update({{"CreationClassName", r710(className)},
                           {"SystemCreationClassName", "ZEMKOSMLR710_TapeLibrary"},
                           {"SystemName", "north"}});
        return properties;
    }

    // Declared before cim and therefore destroyed after it, so the library is still there while
    // cim shuts down.
    SnmpLibrary north;
    Cim cim;
    std::string logged;
};

TEST_F(TargetPorts, EachRowIsListedWithItsKeysForOneGetAProperty) {
    struct Case {
        std::string className;
        std::string key;
        Words ids;
        std::size_t namesGets;
        std::size_t instancesGets;
    };
    // The leading 1 is the GET for the row count, the rest is rows times GETs for each row. Ports
    // take 1 + 5 * 3 = 16 for names, and 1 + 4 * 9 + 8 = 45 for instances. A change in these
    // numbers means that a column is read more or less often than before.
    for (const auto& [className, key, ids, namesGets, instancesGets] : std::initializer_list<Case>{
             {CONTROLLER, "DeviceID", {"CTL-N1", "CHG-N1", "CTL-N3", "CTL-N4", "CHG-N2"}, 1 + 5 * 2, 1 + 5 * 6},
             // The last port has no controller to ask for its identifier.
             {PORT, "DeviceID", {"FC-N1", "FC-N2", "FC-N3", "FC-N4", "FC-N5"}, 1 + 5 * 3, 1 + 4 * 9 + 8},
             {ENDPOINT,
              "Name",
              {"Target N1", "Target N2", "Target N3", "Target N4", "Target N5"},
              1 + 5 * 2,
              1 + 5 * 3},
         }) {
        SCOPED_TRACE(className);
        const Reply paths = names(className);
        EXPECT_THAT(paths, ListsInNorth(ids));
        EXPECT_EQ(paths.paths.at(0).at("keys"), inNorth(className, {{key, "127.0.0.1:" + ids[0]}}));
        // This also restarts the count, as request() does before the instances are asked for.
        EXPECT_EQ(north.countGets(), namesGets);
        EXPECT_THAT(instances(className), ListsInNorth(ids));
        EXPECT_EQ(north.countGets(), instancesGets);
    }
}

TEST_F(TargetPorts, AControllerShowsItsRow) {
    EXPECT_EQ(propertiesOf(CONTROLLER, "CHG-N1"),
              with(inNorth(CONTROLLER, {{"Availability", 4},
                                        {"Description", "SCSI over Fibre Channel control path"},
                                        {"DeviceID", "127.0.0.1:CHG-N1"},
                                        {"ElementName", "Target N2"},
                                        {"OperationalStatus", {5}}}),
                   ENABLED_ELEMENT_DEFAULTS));
    // The search reads DeviceID row by row until row 2 matches. The row is then read from the
    // start, DeviceID included, which takes six GETs more: 1 + 2 + 6 = 9.
    EXPECT_THAT(north.gets(),
                ElementsAre("numberOfSCSIProtocolControllers.0", CONTROLLER_COLUMN + "DeviceID.1",
                            CONTROLLER_COLUMN + "DeviceID.2", CONTROLLER_COLUMN + "Availability.2",
                            CONTROLLER_COLUMN + "DeviceID.2", "computerSystem-Name.0",
                            CONTROLLER_COLUMN + "Description.2", CONTROLLER_COLUMN + "OperationalStatus.2",
                            CONTROLLER_COLUMN + "ElementName.2"));
}

TEST_F(TargetPorts, APortShowsItsRowAndItsControllersIdentifier) {
    EXPECT_EQ(propertiesOf(PORT, "FC-N1"), with(inNorth(PORT, {{"DeviceID", "127.0.0.1:FC-N1"},
                                                               {"OperationalStatus", {2}},
                                                               {"PermanentAddress", "5000ABC000001A01"},
                                                               {"UsageRestriction", 2},
                                                               {"Description", "8 Gb/s short wave"},
                                                               {"ElementName", "Port N1"},
                                                               {"Caption", "Fabric A link"},
                                                               {"OtherIdentifyingInfo", {"CTL-N4"}},
                                                               {"IdentifyingDescriptions", {WWNN}}}),
                                                ENABLED_ELEMENT_DEFAULTS));
    // The link column of row 1 holds 4, hence the DeviceID of controller 4 among the port's own
    // columns. One GET for the count, one for the search and nine for the row make 11.
    EXPECT_THAT(north.gets(),
                ElementsAre("numberOffCPorts.0", PORT_COLUMN + "DeviceID.1", PORT_LINK + ".1",
                            PORT_COLUMN + "DeviceID.1", "computerSystem-Name.0", PORT_COLUMN + "Description.1",
                            CONTROLLER_COLUMN + "DeviceID.4", PORT_COLUMN + "PermanentAddress.1",
                            "fCPortEntry.fCPortController-OperationalStatus.1", PORT_COLUMN + "ElementName.1",
                            PORT_COLUMN + "Caption.1"));

    // The link of FC-N5 is 0. Both arrays are still there with one element each, so a reader need
    // not expect them to be absent.
    const Json unused = propertiesOf(PORT, "FC-N5");
    EXPECT_EQ(unused.at("OtherIdentifyingInfo"), Json::array({""}));
    EXPECT_EQ(unused.at("IdentifyingDescriptions"), Json::array({""}));
}

TEST_F(TargetPorts, IdentifyingDescriptionsIsTheSameWhenAskedForAloneAndCostsNothing) {
    // The keys come back as well, although only one property is named.
    const Reply reply = request({"instances", r710(PORT), "--properties", "IdentifyingDescriptions"});
    EXPECT_EQ(reply.instances.at(0).at("properties"),
              inNorth(PORT, {{"DeviceID", "127.0.0.1:FC-N1"}, {"IdentifyingDescriptions", {WWNN}}}));
    EXPECT_EQ(reply.instances.at(4).at("properties").at("IdentifyingDescriptions"), Json::array({""}));
    // The text depends only on whether the port has a controller. The link column says so and is
    // read for the names too, so this takes 16 GETs instead of 45.
    EXPECT_EQ(north.countGets(), 1 + 5 * 3); // as for the names
}

TEST_F(TargetPorts, AnEndpointIsItsControllersRowAndSaysSoInTheLog) {
    // The doubled and the trailing blank do not keep the name from matching Target N1, and the
    // answer shows the name as the library has it.
    EXPECT_EQ(propertiesOf(ENDPOINT, "Target  N1 "), with(inNorth(ENDPOINT, {{"ConnectionType", 2},
                                                                             {"Name", "127.0.0.1:Target N1"},
                                                                             {"ProtocolIFType", 1},
                                                                             {"OtherTypeDescription", "SCSI"},
                                                                             {"Role", 3}}),
                                                          ENDPOINT_DEFAULTS));
    // After the match on ElementName the row is read again from the start. Description is needed
    // only for the ConnectionType.
    EXPECT_THAT(north.gets(), ElementsAre("numberOfSCSIProtocolControllers.0", CONTROLLER_COLUMN + "ElementName.1",
                                          "computerSystem-Name.0", CONTROLLER_COLUMN + "ElementName.1",
                                          CONTROLLER_COLUMN + "Description.1"));
    EXPECT_THAT(logged, HasSubstr("WARN zem property: ConnectionType for SPE 1\n"
                                  "WARN zem property: ElementName for SPE 1\n"
                                  "WARN zem property: computerSystemName for SPE 1\n"));
    // The type is worked out from this description, and its number is logged with it: Fibre gives
    // 2.
    EXPECT_THAT(logged, HasSubstr("WARN zem ConnectionType: Fibre Channel drive target 2\n"));
}

TEST_F(TargetPorts, TheConnectionTypeIsFibreBeforeScsiBeforeOtherAndMindsCase) {
    north.set(CONTROLLER_COLUMN + "Description.4 = \"fibre or scsi\"");
    std::vector<int> types;
    for (const Json& endpoint : instances(ENDPOINT).instances)
        types.push_back(endpoint.at("properties").at("ConnectionType"));
    // Row 2 reads SCSI over Fibre Channel control path and gets 2, since Fibre is looked for
    // before SCSI. Row 3 gets 3. The new text of row 4 has both words in lower case, matches
    // neither and falls to 1.
    EXPECT_THAT(types, ElementsAre(2, 2, 3, 1, 1));
}

TEST_F(TargetPorts, ATableWithANegativeOrUnreadableCountIsEmpty) {
    // Endpoints and controllers share one count, because they share one table.
    for (const auto& [className, count] : {std::pair{CONTROLLER, std::string("numberOfSCSIProtocolControllers")},
                                           {ENDPOINT, "numberOfSCSIProtocolControllers"},
                                           {PORT, "numberOffCPorts"}}) {
        north.set(count + ".0 = -1");
        EXPECT_THAT(names(className), Lists({}));
        EXPECT_THAT(logged, HasSubstr("WARN zem Invalid count -1 returned from snmpGet( " + count + " )\n"));
        // Now the count cannot be read at all. A get still ends with 6, as for an empty table, and
        // only the log tells of the failed read.
        north.set("remove " + count + ".0");
        EXPECT_THAT(get(className, "x"), FailsWith(6, className + "R710.id=x not found"));
        EXPECT_THAT(logged, HasSubstr("WARN zem Connectivity problem with device '127.0.0.1': comm/SnmpClient"));
    }
}

TEST_F(TargetPorts, AnAbsurdCountOfRowsThatAreSkippedIsBounded) {
    // Only the first five rows exist. The others are missing and are skipped one by one, so
    // without a limit a request would send a GET for each of a million rows.
    north.set("numberOffCPorts.0 = 1000000\nnumberOfSCSIProtocolControllers.0 = 1000000");
    EXPECT_THAT(names(PORT), ListsInNorth({"FC-N1", "FC-N2", "FC-N3", "FC-N4", "FC-N5"}));
    // The last GET shows where the walk stops: at row 4096. It is for the link column because that
    // is the first one read of a port, as ElementName is of an endpoint.
    EXPECT_EQ(north.gets().back(), PORT_LINK + ".4096");
    EXPECT_THAT(names(ENDPOINT), ListsInNorth({"Target N1", "Target N2", "Target N3", "Target N4", "Target N5"}));
    EXPECT_EQ(north.gets().back(), CONTROLLER_COLUMN + "ElementName.4096");
}

TEST_F(TargetPorts, ARowThatCannotBeReadEndsTheControllersButIsSkippedAmongTheEndpoints) {
    north.set("remove " + CONTROLLER_COLUMN + "Description.2");

    // The list keeps what came before row 2 and drops the sound rows after it.
    EXPECT_THAT(instances(CONTROLLER), ListsInNorth({"CTL-N1"}));
    EXPECT_THAT(instances(ENDPOINT), ListsInNorth({"Target N1", "Target N3", "Target N4", "Target N5"}));
    EXPECT_THAT(logged, HasSubstr("WARN zem : SNMP error while constructing SCSI Protocol Endpoint 2\n"));
    // The search finds row 2 by its ElementName, which is still readable. Building the endpoint
    // then fails on the Description, and that counts as not found.
    EXPECT_THAT(get(ENDPOINT, "Target N2"), FailsWith(6, "SCSIProtocolEndpointR710 not found "));

    // The search for an endpoint is not so lenient, nor is the list of its pairs with the controllers, which leaves
    // the library out.
    north.set("remove " + CONTROLLER_COLUMN + "ElementName.2");
    // The search reads ElementName row by row, so it fails on row 2 before it gets to Target N3 in
    // row 3.
    EXPECT_THAT(get(ENDPOINT, "Target N3"), SNMP_FAILURE);
    EXPECT_THAT(names("ControllerSAPAvailableForElement"), Lists({}));
}

TEST_F(TargetPorts, APortWhoseControllerRowCannotBeReadIsSkipped) {
    north.set("remove " + PORT_LINK + ".1");

    EXPECT_THAT(instances(PORT), ListsInNorth({"FC-N2", "FC-N3", "FC-N4", "FC-N5"}));
    EXPECT_THAT(logged, HasSubstr("WARN zem Could not get SCSI protocol table index for FCport 1: comm/SnmpClient"));
    // DeviceID.1 still matches, but the port cannot be built without its link, so the answer is 6
    // and not an SNMP failure.
    EXPECT_THAT(get(PORT, "FC-N1"), FailsWith(6, "FCPortR710.id=FC-N1 not found"));

    // Of five ports, FC-N1 is skipped and FC-N5 has no controller, which leaves three pairs.
    EXPECT_THAT(idsOf(names("ProtocolControllerForPort")), testing::SizeIs(3));
    EXPECT_THAT(logged, HasSubstr("WARN zem enumerateInstances: Could not get fcPort 1\n"));
    // CTL-N4 normally has the ports FC-N1 and FC-N3. The walk passes over the first and goes on to
    // the second.
    EXPECT_THAT(associators("ProtocolControllerForPort", CONTROLLER, "CTL-N4"), ListsInNorth({"FC-N3"}));
    EXPECT_THAT(logged, HasSubstr("WARN zem associatorsFromPrimary: Could not get fcPort 1\n"));

    // The two associations skip the same port but log it at different levels and in different
    // words. Following this one from an endpoint logs nothing about it.
    EXPECT_THAT(idsOf(names("FCPortDeviceSAPImplementation")), testing::SizeIs(3));
    EXPECT_THAT(logged, HasSubstr("INFO zem enumerateInstances: Failed to get fcPort at index 1\n"));
    EXPECT_THAT(associators("FCPortDeviceSAPImplementation", ENDPOINT, "Target N4"), ListsInNorth({"FC-N3"}));
    EXPECT_THAT(logged, Not(HasSubstr("fcPort")));

    // Following the library to its ports skips nothing.
    EXPECT_THAT(associators("LibraryFCPort", "TapeLibrary", "north"),
                FailsWith(1, "FCPortR710 1 not found on device127.0.0.1"));
}

// Only an agent that says it has no such row makes a row missing.
TEST_F(TargetPorts, AnAgentsErrorOnARowFailsTheRequestsThatWouldSkipAMissingRow) {
    const auto AGENT_FAILURE = FailsWith(1, testing::StartsWith(AGENT_ERROR));
    // The agent now answers this GET with error status 5, a general error, where a removed value
    // means that there is no such row.
    north.set(PORT_LINK + ".2 = error:5");
    // FC-N1 had been delivered before row 2 failed, so it stays in the answer.
    EXPECT_THAT(names(PORT), ListsInNorth({"FC-N1"}));
    EXPECT_THAT(get(PORT, "FC-N2"), AGENT_FAILURE);
    // A finished list can still leave the library out.
    for (const char* association : {"ProtocolControllerForPort", "FCPortDeviceSAPImplementation"})
        EXPECT_THAT(names(association), Lists({}));
    EXPECT_THAT(associators("ProtocolControllerForPort", CONTROLLER, "CTL-N4"), AGENT_FAILURE);
    EXPECT_THAT(associators("FCPortDeviceSAPImplementation", ENDPOINT, "Target N4"), AGENT_FAILURE);
    EXPECT_THAT(logged, Not(HasSubstr("fcPort")));

    // Loading the sample again puts the link of port 2 back, so only the new error on the
    // controllers' table is left.
    north.set(sample("north.snmp") + CONTROLLER_COLUMN + "Description.2 = error:5");
    EXPECT_THAT(instances(ENDPOINT), ListsInNorth({"Target N1"}));
    EXPECT_THAT(get(ENDPOINT, "Target N2"), AGENT_FAILURE);
}

TEST_F(TargetPorts, AnyOtherColumnOfAPortEndsEnumerationsButNotTheSearchForALaterPort) {
    // Here the link is readable but the DeviceID is not. That ends a list, whereas a missing link
    // only skips the port.
    north.set("remove " + PORT_COLUMN + "DeviceID.2");
    EXPECT_THAT(names(PORT), ListsInNorth({"FC-N1"}));
    for (const char* association : {"ProtocolControllerForPort", "FCPortDeviceSAPImplementation"})
        EXPECT_THAT(names(association), Lists({})) << association;
    // The search compares DeviceIDs row by row and passes over the unreadable one in row 2.
    EXPECT_THAT(get(PORT, "FC-N3"), ListsInNorth({"FC-N3"}));
}

TEST_F(TargetPorts, APortThatNamesNoControllerLeadsNowhereAndOneThatNamesAMissingOneFails) {
    // There are five controllers, so 6 is one beyond the last row.
    north.set(PORT_LINK + ".2 = 6");

    // FC-N2 with index 6 and FC-N5 with index 0 drop out of the five ports. Both are logged as
    // invalid here, while the other association drops them silently.
    EXPECT_THAT(idsOf(names("ProtocolControllerForPort")), testing::SizeIs(3));
    EXPECT_THAT(logged, HasSubstr("WARN zem Invalid SCSI protocol controller index 6 for fcPort 2\n"));
    EXPECT_THAT(logged, HasSubstr("WARN zem Invalid SCSI protocol controller index 0 for fcPort 5\n"));
    EXPECT_THAT(idsOf(names("FCPortDeviceSAPImplementation")), testing::SizeIs(3));
    EXPECT_THAT(logged, Not(HasSubstr("fcPort")));

    // The only reference left is the one from the library to its port.
    EXPECT_THAT(request({"reference-names", northPath(PORT, "FC-N5")}), Lists({"127.0.0.1:north -> 127.0.0.1:FC-N5"}));
    // Following the port reads row 6, which does not exist. The list checks the index against the
    // count first, but this walk does not, so it fails.
    EXPECT_THAT(associators("ProtocolControllerForPort", PORT, "FC-N2"), SNMP_FAILURE);
    EXPECT_THAT(associators("FCPortDeviceSAPImplementation", PORT, "FC-N2"),
                FailsWith(1, "SCSIProtocolEndpointR710 not found "));
}

TEST_F(TargetPorts, APortEnumerationCountsItsPrimaryEndFirst) {
    north.set("numberOffCPorts.0 = 0");
    EXPECT_THAT(names("ProtocolControllerForPort"), Lists({}));
    // With no ports both ends are still counted and no row is read. The order shows which end is
    // primary: the controllers in this association, the ports in the next.
    EXPECT_THAT(north.gets(), ElementsAre("numberOfSCSIProtocolControllers.0", "numberOffCPorts.0"));
    EXPECT_THAT(names("FCPortDeviceSAPImplementation"), Lists({}));
    EXPECT_THAT(north.gets(), ElementsAre("numberOffCPorts.0", "numberOfSCSIProtocolControllers.0"));
}

TEST_F(TargetPorts, AControllerAndItsEndpointAreListedByRowButFollowedByTheirIndexColumn) {
    // Row 1 now claims index 4, so a lookup by row and one by index column give different answers.
    north.set("scsiProtocolControllerEntry.scsiProtocolControllerIndex.1 = 4");
    const std::string association = "ControllerSAPAvailableForElement";

    // The list pairs the endpoint and the controller of the same row and ignores the index column.
    EXPECT_THAT(idsOf(names(association)), Contains("127.0.0.1:Target N1 -> 127.0.0.1:CTL-N1"));
    EXPECT_THAT(associators(association, ENDPOINT, "Target N1"), ListsInNorth({"CTL-N4"}));
    EXPECT_THAT(associators(association, CONTROLLER, "CTL-N1"), ListsInNorth({"Target N4"}));
    // CTL-N1 now goes by index 4 and so gets the ports whose link is 4, which are otherwise those
    // of CTL-N4.
    EXPECT_THAT(associators("ProtocolControllerForPort", CONTROLLER, "CTL-N1"), ListsInNorth({"FC-N1", "FC-N3"}));
    // In the other direction the port's link is taken as a row number, so the changed index column
    // has no effect.
    EXPECT_THAT(associators("ProtocolControllerForPort", PORT, "FC-N2"), ListsInNorth({"CTL-N1"}));
}

TEST_F(TargetPorts, AControllerFindsItsChangerByRowButAChangerItsControllersByIdentifier) {
    // Rows 1 and 2 now name changers 1 and 2, and row 5 names none. Row 2 is the telling one: its
    // DeviceID is CHG-N1, but its column points to CHG-N2.
    north.set(CONTROLLER_COLUMN + "Realizes-ChangerDeviceIndex.1 = 1\n" + //
              CONTROLLER_COLUMN + "Realizes-ChangerDeviceIndex.2 = 2\n" + //
              CONTROLLER_COLUMN + "Realizes-ChangerDeviceIndex.5 = 0");
    const std::string association = "ChgDeviceProtocolControllerForUnit";

    EXPECT_THAT(names(association),
                Lists({"127.0.0.1:CTL-N1 -> 127.0.0.1:CHG-N1", "127.0.0.1:CHG-N1 -> 127.0.0.1:CHG-N2"}));
    EXPECT_THAT(logged, HasSubstr("INFO zem enumerateInstances: No Changer device in SCSI Protocol controller5\n"));
    EXPECT_THAT(associators(association, CONTROLLER, "CTL-N1"), ListsInNorth({"CHG-N1"}));
    EXPECT_THAT(associators(association, CONTROLLER, "CHG-N1"), ListsInNorth({"CHG-N2"}));
    // The changer looks for a controller with its own DeviceID and finds row 2, although that row
    // names the other changer. Each controller that does not match is logged with both
    // identifiers.
    EXPECT_THAT(associators(association, "ChangerDevice", "CHG-N1"), ListsInNorth({"CHG-N1"}));
    EXPECT_THAT(logged, HasSubstr("WARN zem P.DeviceID=127.0.0.1:CTL-N4, S.DeviceID=127.0.0.1:CHG-N1\n"));
    // The controller that bears its DeviceID names no changer.
    EXPECT_THAT(associators(association, CONTROLLER, "CHG-N2"), Lists({}));
    EXPECT_THAT(associators(association, "ChangerDevice", "CHG-N2"), Lists({}));
}

// South answers as many GETs as it takes to count, and then falls silent: a lazy answer and a finished list alike
// leave it out.
TEST_F(SampleLibraries, ALibraryThatFallsSilentAfterCountingIsLeftOut) {
    registerBoth();
    // The number is how many counts a request reads before its first row: one for a plain class,
    // two for the association, which counts both ends.
    for (const auto& [className, counts] : std::initializer_list<std::pair<std::string, std::size_t>>{
             {PORT, 1}, {ENDPOINT, 1}, {"ProtocolControllerForPort", 2}}) {
        SCOPED_TRACE(className);
        // Collected while both libraries still answer, so the expected list is exactly what north
        // contributes to the same request.
        Words northAlone;
        for (const std::string& id : idsOf(cim.request({"names", r710(className)})))
            if (id.starts_with("127.0.0.1:"))
                northAlone.push_back(id);
        // South answers this many GETs and no more, so it fails on its first row and not on the
        // count.
        south.silence(counts);
        EXPECT_THAT(cim.request({"names", r710(className)}), Lists(northAlone));
        // The next round needs south's full answer again.
        south.speak();
    }
}

// Version 1 has no other way to say that a row is missing; in version 2c that status is an agent's error like any
// other.
TEST(TargetPortVersions, NoSuchNameMakesARowMissingOnlyInVersionOne) {
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        SnmpLibrary north;
        Cim cim;
        registerLibrary(cim, north, version);
        // Error status 2 is noSuchName, which a version 1 agent sends for a missing value. Version
        // 2c has a separate answer for that.
        north.set(PORT_LINK + ".1 = error:2");
        const Reply fetched = cim.request({"get", northPath(PORT, "FC-N1")});
        const Reply listed = cim.request({"names", r710(PORT)});
        if (version == 1) {
            EXPECT_THAT(fetched, FailsWith(6, "FCPortR710.id=FC-N1 not found"));
            EXPECT_THAT(listed, ListsInNorth({"FC-N2", "FC-N3", "FC-N4", "FC-N5"}));
        } else {
            EXPECT_THAT(fetched, FailsWith(1, testing::StartsWith(AGENT_ERROR)));
            // The error is in row 1, so no port had been delivered before it.
            EXPECT_THAT(listed, Lists({})); // the library's failure
        }
    }
}

TEST(TargetPortThreads, ASearchThatCannotGetAtTheLibraryFailsRatherThanMissThePort) {
    SnmpLibrary north;
    SnmpLibrary south("127.0.0.2", sample("south.snmp"));
    InProcessCim cim;
    writeFile(cim.home() / "snmp/snmp.conf", "retries 3\n"); // a silent library outlasts the patience of others
    registerLibrary(cim, north);
    registerLibrary(cim, south);
    // Rows that do not exist are skipped, so each search for the unknown id goes on to row 4096
    // and leaves many chances for the lock to be refused.
    north.set("numberOffCPorts.0 = 4096"); // so that nearly every GET of a search is for a row
    south.silence();

    std::atomic<bool> isOver = false;
    auto search = std::async(std::launch::async, [&] {
        Reply reply;
        // Status 6 is the honest answer while the lock is free, so the search repeats until it
        // gets another status. isOver ends the loop if the blocker finishes first, and the test
        // then fails instead of hanging.
        do
            reply = cim.request({"get", northPath(PORT, "none")});
        while (reply.status == 6 && !isOver);
        return reply;
    });
    // Waits until the search is sending GETs, so that the blocker comes in the middle of one.
    while (north.countGets() == 0)
        std::this_thread::yield();
    // The silent library keeps this request waiting through its retries. The thread is declared
    // last and so joined first, while cim, the libraries and isOver still exist.
    const std::jthread blocker([&] {
        cim.request({"get", elementPath(r710("Chassis"), "127.0.0.2:FRAME-S1")});
        isOver = true;
    });

    // A row that could not be read for want of the lock must not pass for a missing one, or the
    // answer would be 6 for a port that may be there.
    EXPECT_THAT(search.get(), FailsWith(1, "Failed to lock mutex."));
    // Lets the blocked request get its answer, so the join at the end of the test need not wait
    // for the remaining retries.
    south.speak();
}

} // namespace
} // namespace zem::test
