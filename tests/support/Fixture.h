// The words that the provider tests are written in: class names, paths by identifier, matchers for replies, and a
// server with the two sample libraries.
#pragma once

#include "Cim.h"
#include "Simulators.h"

#include <gmock/gmock.h>

namespace zem::test {

inline std::string r710(const std::string& name) {
    return "ZEMKOSMLR710_" + name;
}

// The PATH of an element of any model. Providers look only at the identifier, so the other keys get stand-in values.
std::string elementPath(const std::string& className, const std::string& id);

// The identifier in a path or instance of a reply. That of an association is its two ends', as "primary -> secondary".
std::string idOf(const Json& object);
// The same for everything in a reply, in order.
Words idsOf(const Reply& reply);

// The lines of the providers' log that hold a text, in order.
Words logLines(const CimBase& cim, const std::string& text);

void registerLibrary(CimBase& cim, const SnmpLibrary& library, int snmpVersion = 2);

MATCHER(Succeeds, "has status 0 and is done") {
    return arg.status == 0 && arg.done;
}

// The message is a text or a matcher.
MATCHER_P2(FailsWith, status, message, "") {
    return arg.status == status && !arg.done && testing::Value(arg.message, message);
}

// Succeeds with exactly these identifiers, in this order.
testing::Matcher<const Reply&> Lists(const Words& ids);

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
