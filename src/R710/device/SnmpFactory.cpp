#include "R710/device/SnmpFactory.h"

namespace zem::pirn_device {
namespace {

void warnInvalid(std::int32_t count, const char* object) {
    ZEM_LOG(Warn, getGlobalLogger(), "Invalid count " << count << " returned from snmpGet( " << object << " )");
}

} // namespace

std::int32_t readBoundedCount(const SnmpClient& client, const char* object) {
    const std::int32_t count = client.snmpGet(object, 0).toLong();
    if (count <= MAX_COUNT)
        return count;
    warnInvalid(count, object);
    try {
        throw pirn_comm::SnmpPdu_error("comm/SnmpClient : snmpGet(): Invalid count " + toString(count) + " of " +
                                           object,
                                       pirn_comm::err::PDU_ERR_BADVALUE);
    } catch (const Snmp_error&) {
        FailedLibraries::record(client.getHostName()); // so that the library is read no more in the request
        throw;
    }
}

std::uint32_t readCount(const SnmpClient& client, const char* object) {
    const std::int32_t count = readBoundedCount(client, object);
    if (count >= 0)
        return count;
    warnInvalid(count, object);
    return 0;
}

} // namespace zem::pirn_device
