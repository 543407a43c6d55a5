// One SNMP session with one library. Any thread may use it. net-snmp is not reentrant, so everything that touches it
// runs under one mutex for the whole process.
#pragma once

#include "R710/comm/SnmpError.h"
#include "R710/comm/SnmpResult.h"

struct snmp_session;

namespace zem::pirn_comm {

/// Stands in for the community string in every text.
inline constexpr auto COMMUNITY_MASK = "****";

class SnmpClient {
public:
    /// An empty port leaves the choice to net-snmp. The version is 1, 2 (for 2c) or 3.
    SnmpClient(std::string host, const std::string& port, std::string community, int version);
    SnmpClient(const SnmpClient&) = delete;
    ~SnmpClient();

    /// One GET of a MIB object, by name and instance. The result is valid, or the call raises. Once the library has
    /// failed a request, by any error but its saying that it has no such instance, the rest of that request's GETs
    /// raise the same at once.
    SnmpResult snmpGet(const std::string& name) const;
    SnmpResult snmpGet(std::string_view name, std::uint32_t index) const;

    const std::string& getHostName() const { return mHost; }

    std::string getStateStream() const;
    static std::string getVersion();

private:
    SnmpResult exchange(const std::string& name) const;

    snmp_session* mSession = nullptr;
    std::string mHost;
    std::string mHostPort;
};

} // namespace zem::pirn_comm
