#include "R710/device/SnmpFactory.h"

namespace zem::pirn_device {

std::uint32_t readCount(const DeviceConfigurationR710& configuration, const char* object) {
    const std::int32_t count = configuration.getSnmpSession().snmpGet(object, 0).toLong();
    if (count >= 0)
        return count;
    LOG4CXX_WARN(getGlobalLogger(), "Invalid count " << count << " returned from snmpGet( " << object << " )");
    return 0;
}

} // namespace zem::pirn_device
