#include "R710/zem/DeviceConfigurationR710.h"

#include "Common/zem/Lock.h"
#include "Common/zem/Strings.h"

namespace zem {

DeviceConfigurationR710::DeviceConfigurationR710(const CmpiInstance& instance)
    : mImpl(new implR710{std::string(instance.getProperty("InstanceID")), std::string(instance.getProperty("Port")),
                         std::string(instance.getProperty("Community")),
                         std::int32_t(instance.getProperty("SnmpVersion"))}) {}

std::string DeviceConfigurationR710::toString() const {
    return mImpl->mInstanceID + ':' + mImpl->mPort + '/' + pirn_comm::COMMUNITY_MASK + "/v" +
           zem::toString(mImpl->mSnmpVersion);
}

const pirn_comm::SnmpClient& DeviceConfigurationR710::getSnmpSession() const {
    implR710& impl = *mImpl;
    if (const auto* client = impl.mSnmpClient.load())
        return *client;
    const Mutex::Lock lock(impl.mMutex);
    if (!impl.mSnmpClient)
        impl.mSnmpClient = new pirn_comm::SnmpClient(impl.mInstanceID, impl.mPort, impl.mCommunity, impl.mSnmpVersion);
    return *impl.mSnmpClient;
}

bool DeviceConfigurationR710::isLibraryFailure() {
    try {
        throw;
    } catch (const pirn_comm::Snmp_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zem
