// One registered SNMP-managed library: where its agent is and how to talk to it. Copies share the settings and the
// one SNMP client, and may live in different threads.
#pragma once

#include "Common/zem/BasicDeviceConfiguration.h"
#include "Common/zem/shared_ptr.h"
#include "R710/comm/SnmpClient.h"

#include <atomic>

namespace zem {

class DeviceConfigurationR710 : public BasicDeviceConfiguration<DeviceConfigurationR710> {
public:
    static constexpr auto DESIGNATION = "R710";

    explicit DeviceConfigurationR710(const CmpiInstance& instance);

    /// The library's network address, as it was registered.
    const std::string& getIdentifier() const { return mImpl->mInstanceID; }
    /// With the community masked.
    std::string toString() const;
    /// Opened on first use, and valid for as long as any copy of the configuration exists.
    const pirn_comm::SnmpClient& getSnmpSession() const;

    /// Inside a catch block: any error of the SNMP layer. In an answer about all libraries even a library's saying that
    /// it has no such instance is its failure: it has just counted it, or every library has one.
    static bool isLibraryFailure();

private:
    struct implR710 {
        ~implR710() { delete mSnmpClient.load(); }

        const std::string mInstanceID;
        const std::string mPort;
        const std::string mCommunity;
        const std::int32_t mSnmpVersion;
        Mutex mMutex = Mutex(); // guards the creation of the client
        std::atomic<const pirn_comm::SnmpClient*> mSnmpClient = nullptr;
    };

    shared_ptr<implR710, shared_ptr_models::reference_counted_mt> mImpl;
};

} // namespace zem
