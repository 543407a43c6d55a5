// The classes and the providers of the libraries behind the library manager.
#include "Common/cim/CommonClasses.h"
#include "Common/cim/LibraryMappings.h"
#include "Common/cim/RegistrationMI.h"
#include "R740/device/Factories.h"

namespace zem::pirn_cim {

using ZEMKOSMLR740_TapeLibrary = LibrarySummaryMapping<pirn_device::LibraryDataR740Factory>;
ZEM_INSTANCE_PROVIDER(ZEMKOSMLR740_TapeLibrary)

struct ZEMKOSMLR740_TapeDrive : ElementMapping<ZEMKOSMLR740_TapeDrive, pirn_device::DriveDataR740Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR740_TapeDrive";
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        identifierKey("DeviceID", &Native::DeviceID),
        constantKey("SystemCreationClassName", ZEMKOSMLR740_TapeLibrary::CLASSNAME),
        key("SystemName", &Native::SystemName),
        property("Name", &Native::Name),
        property("OtherIdentifyingInfo", &Native::OtherIdentifyingInfo),
    };
};
ZEM_INSTANCE_PROVIDER(ZEMKOSMLR740_TapeDrive)

struct ZEMKOSMLR740_PhysicalTape : ElementMapping<ZEMKOSMLR740_PhysicalTape, pirn_device::PhysicalMediaR740Factory> {
    static constexpr auto CLASSNAME = "ZEMKOSMLR740_PhysicalTape";
    static constexpr auto PROPERTIES = std::tuple{
        constantKey("CreationClassName", CLASSNAME),
        identifierKey("Tag", &Native::Tag),
        property("MediaDescription", &Native::MediaDescription),
        property("LabelStates", &Native::LabelStates),
        property("StatusDescriptions", &Native::StatusDescriptions),
    };
};
ZEM_INSTANCE_PROVIDER(ZEMKOSMLR740_PhysicalTape)

struct ZEMKOSMLR740_ProviderMethodMI : RegistrationMI<ZEMKOSMLR740_ProviderMethodMI, DeviceConfigurationR740> {
    static constexpr auto IDENTIFIER_ARGUMENT = "LibraryAlias";

    /// A call without arguments fails like any other that lacks the alias.
    static bool isEmptyCall(const CmpiArgs&) { return false; }
};
ZEM_METHOD_PROVIDER(ZEMKOSMLR740)

struct ModelR740 {
    using TapeLibrary = ZEMKOSMLR740_TapeLibrary;
    using AccessPoint = AccessPointMapping<pirn_device::RemoteServiceAccessPointLibraryDataFactory>;
    using ProfileFactory = pirn_device::RegisteredProfileFactory;
    using SubProfileFactory = pirn_device::AccessPointsSubProfileFactory<DeviceConfigurationR740>;
    static constexpr auto HANDLE = "ZEMSMLR740MI";
    template <class Class>
    using HostedMI = AssociationMI<Class>;
};
ZEM_COMMON_PROVIDERS(ZEMKOSMLR740, ModelR740)

} // namespace zem::pirn_cim
