// The words that the provider tests are written in: class names, paths by identifier, common requests, what a request
// leaves behind in the log and at an agent, matchers for replies, and a server with the two sample libraries.
#pragma once

#include "Cim.h"
#include "Simulators.h"

#include <gmock/gmock.h>

namespace zem::test {

inline std::string classOf(const std::string& model, const std::string& name) {
    return "ZEMKOSML" + model + "_" + name;
}

inline std::string r710(const std::string& name) {
    return classOf("R710", name);
}

// What a server fills in where a provider sets nothing: the defaults that the DMTF schema declares, by the class that
// declares them.
inline const Json ENABLED_ELEMENT_DEFAULTS{
    {"EnabledState", 5}, {"RequestedState", 12}, {"EnabledDefault", 2}, {"TransitioningToState", 12}};
inline const Json PHYSICAL_DEFAULTS{{"RemovalConditions", 2}}; // of packages and components
// An endpoint declares its EnabledState again, without a default.
inline const Json ENDPOINT_DEFAULTS{{"RequestedState", 12}, {"EnabledDefault", 2}, {"TransitioningToState", 12}};
inline const Json SOFTWARE_DEFAULTS{{"IsEntity", false}, {"IsLargeBuildNumber", false}};

inline Json with(Json properties, const Json& defaults) {
    properties.update(defaults);
    return properties;
}

// The PATH of an element of any model. Providers look only at the identifier, so the other keys get stand-in values.
std::string elementPath(const std::string& className, const std::string& id);

// The identifier in a path or instance of a reply. That of an association is its two ends', as "primary -> secondary".
std::string idOf(const Json& object);
// The same for everything in a reply, in order.
Words idsOf(const Reply& reply);

// The lines of a text that hold another, in order.
Words linesWith(const std::string& lines, const std::string& text);
// The lines of the providers' log that hold a text, in order.
Words logLines(const CimBase& cim, const std::string& text);
// The texts of the log's lines of one "LEVEL logger", in order.
Words loggedAs(const CimBase& cim, const std::string& levelAndLogger);

// The library's latest GETs as one text, each less its table: "numberOfChangerDevices.0 DeviceID.1 Name.0".
std::string shortGets(SnmpLibrary& library);

// The request that follows one association, with any of the four operations.
Words following(const std::string& operation, const std::string& associationClass, const std::string& path);

// Calls a method of a model's configuration class.
Reply configure(CimBase& cim, const std::string& model, const std::string& method, Words arguments = {});
// Expects a library to be registered or deregistered, as the verb says, by its address or alias alone.
void enrol(CimBase& cim, const std::string& verb, const std::string& model, const std::string& name);
void registerLibrary(CimBase& cim, const SnmpLibrary& library, int snmpVersion = 2);

// The start of the message for an agent's error status, and the whole messages for no usable value, for no answer and
// for a reply that holds another variable than the one asked for.
inline constexpr auto AGENT_ERROR = "comm/SnmpClient : 159 snmpGet(const std::string& aOidString):";
inline constexpr auto UNDEFINED_VALUE = "comm/SnmpClient : 185 snmpGet(): Undefined SNMP value ";
inline constexpr auto FOREIGN_REPLY = "comm/SnmpClient : 177 snmpGet(): reply names another object";
inline constexpr auto TIMED_OUT = "comm/SnmpClient : 168 snmpGet(const string& aOidString):Timeout";

MATCHER(Succeeds, "has status 0 and is done") {
    return arg.status == 0 && arg.done;
}

// The message is a text or a matcher.
MATCHER_P2(FailsWith, status, message, "") {
    return arg.status == status && !arg.done && testing::Value(arg.message, message);
}

inline const auto SNMP_FAILURE = FailsWith(1, testing::StartsWith("comm/SnmpClient"));

// Succeeds with exactly these identifiers, in this order.
testing::Matcher<const Reply&> Lists(const Words& ids);
// The same for elements of north, each given without the address.
testing::Matcher<const Reply&> ListsInNorth(Words ids);

// Nothing is registered until a test does so.
struct SampleLibraries : testing::Test {
    void registerBoth() {
        registerLibrary(cim, north);
        registerLibrary(cim, south);
    }

    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    SnmpLibrary south{"127.0.0.2", sample("south.snmp")};
    Cim cim;
};

} // namespace zem::test
