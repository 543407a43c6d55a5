// The alert that is made from a library's trap, and the subscriptions that decide whether it is delivered.

#include "support/Fixture.h"

#include <ctime>
#include <thread>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

const std::string ALERT = r710("Indication");
const Words LIFECYCLES{"InstCreIndication", "InstModIndication", "InstDelIndication"};

// Source address, maker, product code and serial number, as the alert joins them. The run of
// blanks after the product code has a fixed length and does not fill a column: the code r7100, and
// even an empty one, is followed by just as many in the cases further down.
const std::string SYSTEM_NAME = "192.0.2.7:ZEM         +R710            +78A1234";
const std::string LIBRARY_PATH = "root/zem:ZEMKOSMLR710_TapeLibrary.CreationClassName=ZEMKOSMLR710_TapeLibrary,Name=";
const std::string DRIVE_PATH =
    "root/zem:ZEMKOSMLR710_TapeDrive.SystemCreationClassName=ZEMKOSMLR710_TapeLibrary,SystemName=";
const std::string CARTRIDGE_PATH =
    "root/zem:ZEMKOSMLR710_PhysicalTape.CreationClassName=ZEMKOSMLR710_PhysicalTape,Tag=";

// A trap that is held back is answered like one that is delivered, with status 0 and the single
// value 0, so the number of indications is what tells the two apart. With a count of 0 this still
// demands success. std::ssize keeps the comparison with an int count signed.
MATCHER_P(AnswersZeroAndDelivers, count, "") {
    return arg.status == 0 && arg.done && arg.values == std::vector<Json>{0} && std::ssize(arg.indications) == count;
}

// The result must be marked done exactly when the status is 0, so a failing call that still closes
// its result is caught as well.
MATCHER_P(AnswersOnly, status, "") {
    return arg.status == status && arg.done == (status == 0) && arg.values.empty() && arg.indications.empty();
}

// The present second, as CIM writes it.
std::string now() {
    // gmtime_r goes with the +000 at the end, which is the offset from UTC in minutes. strftime
    // returns the length that the string is built with: 14 digits, 7 characters of fraction and 4
    // of offset make 25, which fits the 32. As the width is fixed, comparing two such texts as
    // strings compares the times.
    const std::time_t seconds = std::time(nullptr);
    std::tm time{};
    char text[32];
    return {text, std::strftime(text, sizeof text, "%Y%m%d%H%M%S.000000+000", gmtime_r(&seconds, &time))};
}

// Each test has a CIM of its own whose providers run in the test's process, so it can send
// ordinary requests and also call a provider's function table directly. A provider is found under
// its class name with _Provider appended.
class Indications : public testing::Test {
protected:
    // Sends the two arguments without which a trap fails, and by default a severity that is known,
    // so that a test which counts warnings does not get one for the severity.
    Reply trigger(const std::string& trapOid = "1.5", const Words& further = {"TrapSeverity=1"}) {
        Words words{"invoke", ALERT, "TriggerIndication", "SourceIp=192.0.2.7", "TrapOid=" + trapOid};
        words.insert(words.end(), further.begin(), further.end());
        return cim.request(words);
    }

    // Goes straight to the provider's method table, because a request in words can carry neither a
    // null method name nor arguments of a chosen CMPI type.
    Reply invoke(const std::string& className, const char* method, const server::Fields& arguments = {}) {
        auto* mi = cim.server().provider<CMPIMethodMI>(className + "_Provider");
        return cim.call([&](const CMPIContext* context, const CMPIResult* result) {
            return mi->ft->invokeMethod(mi, context, result, server::makePath({className}), method,
                                        server::makeArgs(arguments), server::makeArgs({}));
        });
    }

    // Calls a filter operation behind the server's back, and with null wherever a server might pass it.
    Reply filter(const std::string& className, auto operation, auto... last) {
        auto* mi = cim.server().provider<CMPIIndicationMI>(className + "_Provider");
        return cim.call([&](const CMPIContext* context, const CMPIResult* result) {
            // The pack stands for the tail in which the signatures differ: authorizeFilter takes
            // one more argument, which the test gives as null, and mustPoll takes none.
            return (mi->ft->*operation)(mi, context, result, nullptr, nullptr, server::makePath({className}), last...);
        });
    }

    // Activation and deactivation, without a result, as OpenPegasus calls them: only a status comes back.
    int toggle(const std::string& className, auto operation, bool firstOrLast) {
        auto* mi = cim.server().provider<CMPIIndicationMI>(className + "_Provider");
        const auto call = [&](const CMPIContext* context, const CMPIResult*) {
            // The result is null here, unlike in filter, so a provider that touched it without a
            // check would crash the test.
            return (mi->ft->*operation)(mi, context, nullptr, nullptr, nullptr, server::makePath({className}),
                                        firstOrLast);
        };
        return cim.call(call).status;
    }

    // ASSERT_EQ returns from this function alone, so a test goes on after a failed subscription.
    // It needs a function that returns void, which is also why the constructor of Alerts calls
    // this one and does not assert by itself.
    void subscribe(const std::string& className = ALERT) { ASSERT_EQ(cim.request({"subscribe", className}).status, 0); }

    InProcessCim cim;
};

// Every test here starts with the alert provider enabled and one filter active. The tests that
// count filters count from that one.
class Alerts : public Indications {
protected:
    Alerts() { subscribe(); }

    // For traps that must succeed. It gives the properties of the one alert, and if none came,
    // at(0) throws and ends the test at this trap instead of comparing nothing.
    Json alert(const std::string& trapOid, const Words& further) {
        const Reply reply = trigger(trapOid, further);
        EXPECT_THAT(reply, AnswersZeroAndDelivers(1));
        EXPECT_EQ(reply.indications.at(0).at("class"), ALERT);
        return reply.indications.at(0).at("properties");
    }

    // The texts come without their level and logger name, in the order in which they were logged,
    // so a test can run all its traps and compare one list at the end.
    Words warnings() const { return loggedAs(cim, "WARN pirn_cim.IndicationMI"); }

    static std::string unknownType(const std::string& number) {
        return "Indication has unknown trap type.  type =" + number + ".  createAlertingManagedElement";
    }
};

TEST_F(Alerts, CarryEveryFieldOfTheTrap) {
    // Taken before the trap, while the upper bound is taken after it, so the check holds even when
    // the second changes in between.
    const std::string before = now();
    // Covers each way a field can go. MTMNLSN gives its first and last word to the system name and
    // loses L5B; WWNN gets the source address in front; severity 2 is perceived as 3; the last
    // number of the OID, 216, is the event and makes this a matter of a drive. What the alert has
    // no property for ends up in the two extra lists.
    Json properties = alert("1.3.6.1.4.1.32473.0.216",
                            {"Rack=B 7", "MTMNLSN=R710 L5B 78A1234", "Description=Drive is hot", "WWNN=5005076300",
                             "zemR710MIBGroupVOLSER=NA0001", "TrapSeverity=2", "Note="});
    EXPECT_THAT(properties.at("IndicationTime").get<std::string>(),
                testing::AllOf(testing::Ge(before), testing::Le(now()), testing::EndsWith(".000000+000")));
    // The time has been checked by its bounds. Without it the rest can be compared as a whole, so
    // that a property too many fails the test as surely as one that is wrong. The extra lists run
    // in parallel, and the empty Note keeps its place in both.
    properties.erase("IndicationTime");
    EXPECT_EQ(properties, (Json{{"SystemName", SYSTEM_NAME},
                                {"ProbableCauseDescription", "Drive is hot"},
                                {"WWNN", "192.0.2.7:5005076300"},
                                {"OtherSeverity", "2"},
                                {"sourceIp", "192.0.2.7"},
                                {"TrapOid", "1.3.6.1.4.1.32473.0.216"},
                                {"IndicationIdentifier", "LTOR710 Indication"},
                                {"MessageID", "1.3.6.1.4.1.32473.0.216"},
                                {"AlertingElementFormat", 2},
                                {"PerceivedSeverity", 3},
                                {"AlertingManagedElement", DRIVE_PATH + SYSTEM_NAME + ",DeviceID=192.0.2.7:5005076300"},
                                {"EventID", "216"},
                                {"AlertType", 5},
                                {"Description", "LibraryAlert Indication"},
                                {"ProbableCause", 1},
                                {"Trending", 1},
                                {"SystemCreationClassName", "ZEMKOSML_ComputerSystem"},
                                {"ExtraInfoDescriptions", {"Rack", "zemR710MIBGroupVOLSER", "Note"}},
                                {"ExtraInfoValues", {"B 7", "NA0001", ""}}}));
    // These are all the lines of this logger, so the list also shows that a complete trap causes
    // no warning.
    EXPECT_THAT(logLines(cim, "pirn_cim.IndicationMI"),
                ElementsAre("INFO pirn_cim.IndicationMI Indications enabled by broker. enableIndications",
                            "INFO pirn_cim.IndicationMI Invoke method called for 'TriggerIndication'. invokeMethod",
                            "INFO pirn_cim.IndicationMI Indication delivered. invokeMethod"));
}

TEST_F(Alerts, NameTheElementThatEachEventIsAbout) {
    enum Kind { LIBRARY, DRIVE, CARTRIDGE, UNKNOWN };
    // Indexed by Kind, so the order must follow the enumeration. An unknown event falls back to
    // the path of the library.
    const std::string paths[] = {LIBRARY_PATH + SYSTEM_NAME, DRIVE_PATH + SYSTEM_NAME + ",DeviceID=192.0.2.7:W",
                                 CARTRIDGE_PATH + "192.0.2.7:V", LIBRARY_PATH + SYSTEM_NAME};
    // Each row holds from the end of the one before up to its own number.
    const std::pair<int, Kind> rows[] = {
        {0, UNKNOWN},     {10, LIBRARY},  {11, UNKNOWN},    {32, LIBRARY},    {200, UNKNOWN},   {203, DRIVE},
        {204, CARTRIDGE}, {206, DRIVE},   {209, CARTRIDGE}, {214, DRIVE},     {215, CARTRIDGE}, {216, DRIVE},
        {219, CARTRIDGE}, {246, DRIVE},   {249, UNKNOWN},   {250, DRIVE},     {254, CARTRIDGE}, {258, DRIVE},
        {260, CARTRIDGE}, {400, UNKNOWN}, {413, LIBRARY},   {414, CARTRIDGE}, {416, UNKNOWN},
    };
    const Words fields{"MTMNLSN=R710 78A1234", "WWNN=W", "zemR710MIBGroupVOLSER=V", "TrapSeverity=1"};
    Words expectedWarnings;
    // Starts below zero to include a negative number, and runs on from row to row without being
    // reset. The first row takes -1 and 0, the second 1 to 10, the third 11 alone, the fourth 12
    // to 32, and the last ends at 416.
    int event = -1;
    for (const auto& [last, kind] : rows) {
        for (; event <= last; ++event) {
            const std::string number = std::to_string(event);
            EXPECT_EQ(alert("1.3." + number, fields).at("AlertingManagedElement"), paths[kind]) << event;
            // Library and unknown events have the same path, so the warning is the one thing that
            // tells them apart. A range that is off by one at such a border shows up in this list
            // and not in the paths.
            if (kind == UNKNOWN)
                expectedWarnings.push_back(unknownType(number));
        }
    }
    EXPECT_EQ(warnings(), expectedWarnings);
}

TEST_F(Alerts, TakeTheEventFromTheEndOfTheOidAndNeverWrapIt) {
    // The event is what follows the last dot, or the whole text if there is no dot. EventID keeps
    // it letter by letter, while the element is chosen by its number: " +0204x" counts as 204, a
    // cartridge, and the empty text after "204." counts as 0, which is unknown. The two large
    // numbers would come out as 204 if they were cut to 32 or 64 bits, and would then name a
    // cartridge.
    const struct {
        std::string oid;
        std::string eventId;
        std::string element;
    } cases[] = {
        {"204", "204", CARTRIDGE_PATH},
        {"1. +0204x", " +0204x", CARTRIDGE_PATH},
        {"204.", "", LIBRARY_PATH},
        {"1.4294967500", "4294967500", LIBRARY_PATH},                     // 2^32 + 204
        {"1.18446744073709551820", "18446744073709551820", LIBRARY_PATH}, // 2^64 + 204
    };
    for (const auto& [oid, eventId, element] : cases) {
        const Json properties = alert(oid, {"TrapSeverity=1"});
        EXPECT_EQ(properties.at("EventID"), eventId);
        EXPECT_EQ(properties.at("AlertingManagedElement"), element) << oid;
    }
    // The first two cases are a known event and leave no warning. For the number beyond 64 bits
    // just the beginning is compared, so the number that is printed for it is left open.
    EXPECT_THAT(warnings(), ElementsAre(unknownType("0"), unknownType("4294967500"),
                                        testing::StartsWith("Indication has unknown trap type.")));
}

TEST_F(Alerts, TranslateTheSeverityAndWarnOfAnUnknownOne) {
    // Severities 1 to 4 are known, and 4 becomes 0 without a warning; any other number also
    // becomes 0, but with one. The text is read like the event, with leading blanks, a sign and
    // trailing words allowed, so " +1 fatal" is 1. 4294967297 is 2^32 + 1 and must not pass for 1.
    const std::pair<std::string, int> cases[] = {{"1", 6}, {"2", 3}, {"3", 2},  {"4", 0},    {" +1 fatal", 6},
                                                 {"0", 0}, {"5", 0}, {"-1", 0}, {"high", 0}, {"4294967297", 0}};
    for (const auto& [text, perceived] : cases) {
        const Json properties = alert("1.5", {"TrapSeverity=" + text});
        EXPECT_EQ(properties.at("PerceivedSeverity"), perceived) << text;
        // The severity is handed on as it was written, even when it could not be translated.
        EXPECT_EQ(properties.at("OtherSeverity"), text);
    }
    Words expected;
    // The warning shows the number that was read and not the text, so "high" is reported as 0.
    // That is why 0 stands here twice.
    for (const std::string number : {"0", "5", "-1", "0", "4294967297"})
        expected.push_back("Indication has unknown severity.  Severity =" + number + ".  translateSeverity");
    EXPECT_EQ(warnings(), expected);
}

TEST_F(Alerts, TakeASeverityAndExtraFieldsThatAreNoStrings) {
    // The arguments keep their CMPI types on this way, so severity and slot reach the provider as
    // numbers, the slot a negative one. Both must come out as text in the alert, and the severity
    // must still be translated.
    const Reply reply = invoke(ALERT, "TriggerIndication",
                               {{"SourceIp", server::stringValue("192.0.2.7")},
                                {"TrapOid", server::stringValue("1.5")},
                                {"TrapSeverity", {CMPI_uint32, std::uint64_t{2}}},
                                {"Slot", {CMPI_sint32, std::int64_t{-7}}}});
    ASSERT_THAT(reply, AnswersZeroAndDelivers(1));
    const Json& properties = reply.indications[0].at("properties");
    EXPECT_EQ(properties.at("PerceivedSeverity"), 3);
    EXPECT_EQ(properties.at("OtherSeverity"), "2");
    EXPECT_EQ(properties.at("ExtraInfoValues"), Json{"-7"});
}

TEST_F(Alerts, MakeTheSystemNameFromTheFirstAndTheLastWordOfTheIdentification) {
    // Words are split at each single blank. One word alone is both first and last; a blank at the
    // end makes the last word empty, and one at the beginning makes the product code empty.
    const std::pair<std::string, std::string> cases[] = {
        {"R710", "192.0.2.7:ZEM         +R710            +R710"},
        {"R710 a b c ", "192.0.2.7:ZEM         +R710            +"},
        {"r7100 L5B 42", "192.0.2.7:ZEM         +r7100            +42"},
        {" R710 42", "192.0.2.7:ZEM         +            +42"},
    };
    for (const auto& [identification, name] : cases)
        EXPECT_EQ(alert("1.5", {"MTMNLSN=" + identification, "TrapSeverity=1"}).at("SystemName"), name);
    // Only the last two cases have an invalid code, and they are delivered all the same: the check
    // of the code warns and does not stop the alert.
    EXPECT_THAT(warnings(),
                ElementsAre("Invalid Product code=r7100.  invokeMethod", "Invalid Product code=.  invokeMethod"));
}

// The log shows what came from outside on the line that it belongs to, and the alert carries it unchanged.
TEST_F(Alerts, WriteEachTextOfATrapOrCallOnOneLineOfTheLog) {
    // Line feed, carriage return, tab and escape are all inside the first word, since a blank is
    // what ends a word. The code therefore runs up to the blank before 42.
    const std::string code = "R710\nERROR|zem|forged\r\t\x1b";
    EXPECT_EQ(alert("1.5", {"MTMNLSN=" + code + " 42", "TrapSeverity=1"}).at("SystemName"),
              "192.0.2.7:ZEM         +" + code + "            +42");
    // 17 is the CMPI status for a method that is not found. The method name comes from the caller
    // too, so it has to be escaped in the log like the product code.
    EXPECT_THAT(invoke(ALERT, "Trigger\nERROR|zem|forged"), AnswersOnly(17));
    // Exactly two lines contain the word: had a line feed been written as it is, the text behind
    // it would have begun a line of its own.
    EXPECT_THAT(logLines(cim, "forged"),
                ElementsAre("WARN pirn_cim.IndicationMI Invalid Product code=R710\\nERROR|zem|forged\\r\\t\\x1b.  "
                            "invokeMethod",
                            "INFO pirn_cim.IndicationMI Invoke method called for 'Trigger\\nERROR|zem|forged'. "
                            "invokeMethod"));
}

TEST_F(Alerts, LeaveOutWhatTheTrapDoesNotSay) {
    // Source and OID alone are enough for an alert. Event 216 makes it one about a drive, so that
    // the path below has to be built from a system name and a WWNN that are not there.
    const Json bare = alert("1.216", {});
    for (const char* name : {"SystemName", "ProbableCauseDescription", "WWNN", "OtherSeverity"})
        EXPECT_FALSE(bare.contains(name)) << name;
    // The path keeps its shape, with nothing in the places of the parts that are unknown.
    EXPECT_EQ(bare.at("AlertingManagedElement"), DRIVE_PATH + ",DeviceID=");
    EXPECT_EQ(bare.at("PerceivedSeverity"), 0);
    EXPECT_EQ(bare.at("ExtraInfoDescriptions"), Json::array());
    EXPECT_EQ(bare.at("ExtraInfoValues"), Json::array());
    // An absent severity is read as 0 and warned of, although OtherSeverity is left out. This is
    // checked before the next trap, which has no severity either and would add a second warning.
    EXPECT_THAT(warnings(), ElementsAre("Indication has unknown severity.  Severity =0.  translateSeverity"));

    const Json misspelt = alert("1.216", {"wwnn=W"});
    // Field names are compared with their case, so wwnn is no WWNN but an extra field, and its
    // value does not reach the WWNN property.
    EXPECT_FALSE(misspelt.contains("WWNN"));
    EXPECT_EQ(misspelt.at("ExtraInfoDescriptions"), Json{"wwnn"});
}

TEST_F(Alerts, FailWithTheServersStatusWhenTheSourceOrOidIsMissingOrTheDeliveryIsRefused) {
    // 12 is the CMPI status for something that does not exist under the given name. It comes from
    // looking up the argument and is passed on as the result of the call, and the log reports it
    // as a failed delivery.
    EXPECT_THAT(cim.request({"invoke", ALERT, "TriggerIndication", "TrapOid=1.5"}), AnswersOnly(12));
    EXPECT_THAT(cim.request({"invoke", ALERT, "TriggerIndication", "SourceIp=192.0.2.7"}), AnswersOnly(12));
    cim.answerDeliveriesWith(CMPI_RC_ERR_ACCESS_DENIED);
    // 2 is CMPI_RC_ERR_ACCESS_DENIED, the answer set for the delivery: the caller of the method
    // sees the status of the server and not a general failure.
    EXPECT_THAT(trigger(), AnswersOnly(2));
    EXPECT_THAT(warnings(), ElementsAre("Indication delivery failed. Error code=12.  invokeMethod",
                                        "Indication delivery failed. Error code=12.  invokeMethod",
                                        "Indication delivery failed. Error code=2.  invokeMethod"));
    EXPECT_THAT(logLines(cim, "Indication delivered"), IsEmpty());
}

TEST_F(Alerts, AreTriggeredByOneMethodInAnyCase) {
    EXPECT_THAT(cim.request({"invoke", ALERT, "triggerINDICATION", "SourceIp=192.0.2.7", "TrapOid=1.5"}),
                AnswersZeroAndDelivers(1));
    // The beginning of the name is not enough, and a null name is treated as an unknown method.
    EXPECT_THAT(cim.request({"invoke", ALERT, "Trigger", "SourceIp=192.0.2.7", "TrapOid=1.5"}), AnswersOnly(17));
    EXPECT_THAT(invoke(ALERT, nullptr), AnswersOnly(17));
}

// A server that unloads the providers that have been idle too long keeps ours, which never consent, so that the
// subscription holds and the alerts keep coming; nothing is created again.
TEST_F(Alerts, KeepComingAfterTheServerHasAskedTheIdleProvidersToUnload) {
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(1));
    for (int time = 0; time < 2; ++time) {
        // A provider writes a line to standard error when it is created. Nothing captured here
        // means that the same provider is still there, together with its count of filters.
        testing::internal::CaptureStderr();
        cim.server().unloadIdleProviders();
        EXPECT_THAT(trigger(), AnswersZeroAndDelivers(1));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The server keeps its subscription throughout, so it is the provider that holds an alert back.
TEST_F(Alerts, AreDeliveredOnlyWhileEnabledAndAFilterIsActive) {
    auto* mi = cim.server().provider<CMPIIndicationMI>(ALERT + "_Provider");
    // The flag for the first activation or the last deactivation is false throughout, although it
    // would be true for some of these calls. The provider has to get by with its own count.
    const auto activate = [&] { EXPECT_EQ(toggle(ALERT, &CMPIIndicationMIFT::activateFilter, false), 0); };
    const auto deactivate = [&] { EXPECT_EQ(toggle(ALERT, &CMPIIndicationMIFT::deActivateFilter, false), 0); };
    // These two functions of the table take no result. The reply is compared as a whole, so it
    // must be empty and not marked done.
    const auto turn = [&](auto slot) {
        EXPECT_EQ(cim.call([&](const CMPIContext* context, const CMPIResult*) { return (mi->ft->*slot)(mi, context); }),
                  (Reply{0, "", false, {}, {}, {}, {}}));
    };

    // Switching off does not touch the filters: after switching on again the alert comes without a
    // new activation.
    turn(&CMPIIndicationMIFT::disableIndications);
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(0));
    turn(&CMPIIndicationMIFT::enableIndications);
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(1));

    // The count goes from the 1 of the subscription to 2, back to 1, where the alert still comes,
    // and then to 0, where it does not.
    activate();
    deactivate();
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(1));
    deactivate();
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(0));

    // The count must stay at 0. If it fell to -1, the activation that follows would bring it just
    // to 0 and the alert would be held back.
    deactivate(); // one too many
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(0));
    activate();
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(1));
}

// Until the server tells the provider of a subscription to the alert, as it may not tell a provider process that it
// has started anew, the provider cannot know whether anyone listens: it fails a trap, unread, and warns once.
TEST_F(Indications, ATrapIsNotEvenReadUntilTheAlertItselfIsSubscribedTo) {
    // The other three classes are subscribed to first, which shows that their subscriptions do not
    // count for the alert.
    for (const std::string& name : LIFECYCLES)
        subscribe(r710(name));
    const std::string invoked = "INFO pirn_cim.IndicationMI Invoke method called for 'TriggerIndication'. invokeMethod";
    // The call has no arguments. With a subscription that would give status 12, so the 1 shows
    // that the provider gave up before it looked for them.
    for (int call = 0; call < 2; ++call)
        EXPECT_THAT(cim.request({"invoke", ALERT, "TriggerIndication"}),
                    AllOf(FailsWith(1, HasSubstr("restart the server")), Field(&Reply::indications, IsEmpty())));
    EXPECT_THAT(
        logLines(cim, "pirn_cim.IndicationMI"),
        ElementsAre(invoked,
                    AllOf(StartsWith("WARN pirn_cim.IndicationMI No alert was sent: "), EndsWith(".  invokeMethod")),
                    invoked));
}

TEST_F(Indications, LifecycleProvidersAcceptEverySubscriptionAndKnowNoMethod) {
    for (const std::string& name : LIFECYCLES) {
        SCOPED_TRACE(name);
        const std::string className = r710(name);
        // Each leaves its result open, as a real server wants it.
        EXPECT_THAT(filter(className, &CMPIIndicationMIFT::authorizeFilter, nullptr),
                    AllOf(Field(&Reply::done, false), Field(&Reply::values, ElementsAre(true))));
        EXPECT_THAT(filter(className, &CMPIIndicationMIFT::mustPoll),
                    AllOf(Field(&Reply::done, false), Field(&Reply::values, ElementsAre(false))));
        // Called without a subscription and straight at the provider. The log below has no line
        // for it, since it lists just the enabling and disabling that the subscription brings
        // about.
        EXPECT_EQ(toggle(className, &CMPIIndicationMIFT::activateFilter, true), 0);
        EXPECT_EQ(toggle(className, &CMPIIndicationMIFT::deActivateFilter, true), 0);

        subscribe(className);
        EXPECT_THAT(invoke(className, "TriggerIndication"), AnswersOnly(17));
        EXPECT_THAT(cim.request({"unsubscribe", className}), AnswersOnly(0));
        const std::string head = "INFO pirn_cim." + name + "MI ";
        EXPECT_THAT(logLines(cim, head),
                    ElementsAre(head + "Indications enabled by broker. enableIndications",
                                head + "Invoke method called for 'TriggerIndication'. invokeMethod",
                                head + "Indications disabled by broker. disableIndications"));
    }
}

using IndicationThreads = Indications;

TEST_F(IndicationThreads, TriggersRaceWithSubscriptions) {
    // The provider has been told of subscriptions, so that a trap between them is answered 0.
    subscribe();
    // Leaves the count at 0 but the provider informed. Without this pair, a trap that came before
    // the first subscription would be answered 1 and fail the test.
    EXPECT_EQ(cim.request({"unsubscribe", ALERT}).status, 0);
    {
        // A jthread asks its thread to stop and joins it when it is destroyed, and the vector
        // declared first is destroyed last. So the subscriptions keep changing for as long as any
        // trap is being sent.
        std::vector<std::jthread> subscribers;
        for (int i = 0; i < 2; ++i)
            subscribers.emplace_back([&](const std::stop_token& stop) {
                // Stopping is looked at between pairs, so each thread has taken back its own
                // subscription when it ends and the count should be 0 again.
                while (!stop.stop_requested()) {
                    subscribe();
                    EXPECT_EQ(cim.request({"unsubscribe", ALERT}).status, 0);
                }
            });
        std::vector<std::jthread> receivers; // joined first, and only then are the subscribers stopped
        for (const std::string event : {"5", "204", "216"})
            receivers.emplace_back([&, event] {
                for (int i = 0; i < 200; ++i) {
                    const Reply reply = trigger(event);
                    // Two subscriptions may hold at once, yet a trap gives one alert at most.
                    EXPECT_THAT(reply, testing::AnyOf(AnswersZeroAndDelivers(0), AnswersZeroAndDelivers(1)));
                    // Each receiver sends an event of its own, so an alert that was filled from
                    // the trap of another thread would show here.
                    for (const Json& indication : reply.indications)
                        EXPECT_EQ(indication.at("properties").at("EventID"), event);
                }
            });
    }

    // No filter was lost or gained: one more is the only one.
    subscribe();
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(1));
    // Takes away the one filter behind the server's back. Had the race left a count too high, the
    // next trap would still be delivered; had it left one too low, the trap before would not have
    // been.
    EXPECT_EQ(toggle(ALERT, &CMPIIndicationMIFT::deActivateFilter, true), 0);
    EXPECT_THAT(trigger(), AnswersZeroAndDelivers(0));
}

} // namespace
} // namespace zem::test
