// The registration methods and the self-description of this provider library.
#include "Common/cim/CommonClasses.h"
#include "Common/cim/RegistrationMI.h"
#include "R710/cim/Library.h"
#include "R710/device/Profiles.h"

namespace zem::pirn_cim {

struct ZEMKOSMLR710_ProviderMethodMI : RegistrationMI<ZEMKOSMLR710_ProviderMethodMI, DeviceConfigurationR710> {
    static constexpr FixedString LOGGER = "pirn_cim.ProviderMethodMI";

    /// The number of arguments decides how many of the names are looked for. The class has defaults for the rest.
    static void setSettings(CmpiInstance& instance, const CmpiArgs& in) {
        const CMPICount count = in.getArgCount();
        if (count >= 2)
            instance.setProperty("Port", toCpp<std::string>(in.getArg("Port")));
        if (count >= 3)
            instance.setProperty("Community", toCpp<std::string>(in.getArg("Community")));
        if (count >= 4)
            instance.setProperty("SnmpVersion", toCpp<std::int32_t>(in.getArg("SnmpVersion")));
    }
};
ZEM_METHOD_PROVIDER(ZEMKOSMLR710)

struct ModelR710 {
    using TapeLibrary = ZEMKOSMLR710_TapeLibrary;
    using AccessPoint = ZEMKOSMLR710_RemoteServiceAccessPoint;
    using ProfileFactory = pirn_device::RegisteredProfileR710Factory;
    using SubProfileFactory = pirn_device::RegisteredSubProfileR710Factory;
    static constexpr auto HANDLE = "ZEMSERVERMI";
    template <class Class>
    using HostedMI = HostLoadingMI<Class>;
};
ZEM_COMMON_PROVIDERS(ZEMKOSMLR710, ModelR710)

} // namespace zem::pirn_cim
