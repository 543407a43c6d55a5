// The classes and the providers of a configuration-only library. This is built once for each model, with its class
// prefix in ZEM_PREFIX.
#include "Common/cim/CommonClasses.h"
#include "Common/cim/LibraryMappings.h"
#include "Common/cim/RegistrationMI.h"
#include "ConfigOnly/device/Factories.h"

namespace zem::pirn_cim {

struct ProviderMethodMI : RegistrationMI<ProviderMethodMI, DeviceConfiguration> {};

struct Model {
    using TapeLibrary = LibrarySummaryMapping<pirn_device::ComputerSystemFactory>;
    using AccessPoint = AccessPointMapping<pirn_device::RemoteServiceAccessPointFactory>;
    using ProfileFactory = pirn_device::RegisteredProfileFactory;
    using SubProfileFactory = pirn_device::AccessPointsSubProfileFactory<DeviceConfiguration>;
    static constexpr auto HANDLE = "ZEMSML" ZEM_DESIGNATION "MI";
    template <class Class>
    using HostedMI = HostLoadingMI<Class>;
};

#define ZEM_PROVIDERS(Prefix)                                                                                          \
    using Prefix##_ProviderMethodMI = ProviderMethodMI;                                                                \
    using Prefix##_TapeLibrary = Model::TapeLibrary;                                                                   \
    ZEM_METHOD_PROVIDER(Prefix)                                                                                        \
    ZEM_INSTANCE_PROVIDER(Prefix##_TapeLibrary)                                                                        \
    ZEM_COMMON_PROVIDERS(Prefix, Model)
// One more step, so that the prefix is expanded before it is pasted.
#define ZEM_PROVIDERS_OF(Prefix) ZEM_PROVIDERS(Prefix)

ZEM_PROVIDERS_OF(ZEM_PREFIX)

} // namespace zem::pirn_cim
