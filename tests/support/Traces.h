// What a request leaves behind in the log and at an agent, in forms that are short to compare.
#pragma once

#include "Fixture.h"

#include <sstream>

namespace zem::test {

// The texts of the log's lines of one "LEVEL logger", in order.
inline Words loggedAs(const CimBase& cim, const std::string& levelAndLogger) {
    Words texts;
    std::istringstream log(cim.log());
    for (std::string line; std::getline(log, line);)
        if (line.starts_with(levelAndLogger + ' '))
            texts.push_back(line.substr(levelAndLogger.size() + 1));
    return texts;
}

// The library's latest GETs as one text, each less its table: "numberOfChangerDevices.0 DeviceID.1 Name.0".
inline std::string shortGets(SnmpLibrary& library) {
    std::string text;
    for (const std::string& name : library.gets())
        text.append(text.empty() ? "" : " ").append(name.substr(name.find('-') + 1));
    return text;
}

// The start of the message for an agent's error status, and the whole messages for no usable value and for no answer.
inline constexpr auto AGENT_ERROR = "comm/SnmpClient : 159 snmpGet(const std::string& aOidString):";
inline constexpr auto UNDEFINED_VALUE = "comm/SnmpClient : 185 snmpGet(): Undefined SNMP value ";
inline constexpr auto TIMED_OUT = "comm/SnmpClient : 168 snmpGet(const string& aOidString):Timeout";

} // namespace zem::test
