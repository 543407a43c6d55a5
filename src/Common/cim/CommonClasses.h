// The classes by which every provider library describes itself: its profile, the provider, and the way from those to
// its libraries and their access points. A Model says what is the library's own:
//
//     TapeLibrary, AccessPoint            the mappings of its libraries and of their access points
//     ProfileFactory, SubProfileFactory   its two tables
//     HANDLE                              the provider's Handle
//     HostedMI<Class>                     the provider of an association with one of the host's classes
#pragma once

#include "Common/cim/AssociationMI.h"
#include "Common/device/FixedTableFactory.h"

namespace zem::pirn_cim {

constexpr auto profileProperties(const char* description) {
    using Native = pirn_device::ProfileRecord;
    return std::tuple{
        constant("AdvertiseTypes", UINT16_ARRAY<3>), // SLP
        property("Caption", &Native::name),
        constant("Description", description),
        property("ElementName", &Native::name),
        identifierKey("InstanceID", &Native::id),
        property("RegisteredName", &Native::reg_name),
        constant("RegisteredOrganization", std::uint16_t{11}), // SNIA
        property("RegisteredVersion", &Native::reg_version),
    };
}

template <class Derived, class Primary, class Secondary>
using FixedEndMapping =
    AssociationMapping<Derived, Primary, Secondary,
                       pirn_device::FixedEndAssociationFactory<typename Primary::Factory, typename Secondary::Factory>>;

template <class Derived, class Primary, class Secondary>
using SystemScopeMapping = AssociationMapping<
    Derived, Primary, Secondary,
    pirn_device::SystemScopeAssociationFactory<typename Primary::Factory, typename Secondary::Factory>>;

template <class Model>
struct CommonClasses {
    using TapeLibrary = typename Model::TapeLibrary;
    using RemoteServiceAccessPoint = typename Model::AccessPoint;
    using Configuration = typename TapeLibrary::Factory::Configuration;

    struct RegisteredProfile : ElementMapping<RegisteredProfile, typename Model::ProfileFactory> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "RegisteredProfile">;
        static constexpr auto PROPERTIES = profileProperties(
            "A RegisteredProfile describes a set of CIM Schema classes with required properties and/or methods, "
            "necessary to manage a real-world entity or to support a usage scenario, in an interoperable fashion. "
            "RegisteredProfiles can be defined by the DMTF or other standards organizations.");
    };

    struct RegisteredSubProfile : ElementMapping<RegisteredSubProfile, typename Model::SubProfileFactory> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "RegisteredSubProfile">;
        static constexpr auto PROPERTIES =
            profileProperties("A RegisteredSubProfile subclasses RegisteredProfile to indicate that a scoping profile "
                              "is required to provide context.");
    };

    struct Provider : ElementMapping<Provider, pirn_device::ProviderTableFactory<Configuration>> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "Provider">;
        static constexpr auto PROPERTIES = std::tuple{
            constantKey("CreationClassName", CLASSNAME),
            constant("Description", pirn_device::AGENT_NAME),
            constant("ElementName", pirn_device::AGENT_NAME),
            constant("Handle", Model::HANDLE),
            identifierKey("Name", &pirn_device::ProviderRecord::name),
            constant("OperationalStatus", UINT16_ARRAY<2>),
            constant("Started", false),
            constant("StatusDescriptions", std::array{"OK"}),
            constantKey("SystemCreationClassName", CLASSNAME),
            constantKey("SystemName", pirn_device::AGENT_NAME),
        };
    };

    struct RequiresProfile : FixedEndMapping<RequiresProfile, RegisteredProfile, RegisteredSubProfile> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "RequiresProfile">;
        static constexpr KeyList KEYS{"Antecedent", "Dependent"};
    };

    struct ElementConformsToProfile : FixedEndMapping<ElementConformsToProfile, RegisteredProfile, TapeLibrary> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "ElementConformsToProfile">;
        static constexpr KeyList KEYS{"ConformantStandard", "ManagedElement"};
    };

    struct ProviderInObjectManager : FixedEndMapping<ProviderInObjectManager, ZEMKO_ObjectManager, Provider> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "ProviderInObjectManager">;
        static constexpr KeyList KEYS{"GroupComponent", "PartComponent"};
    };

    struct RemoteServiceHostedAccessPoint
        : FixedEndMapping<RemoteServiceHostedAccessPoint, ZEMKO_System, RemoteServiceAccessPoint> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "RemoteServiceHostedAccessPoint">;
        static constexpr KeyList KEYS{"Antecedent", "Dependent"};
    };

    struct RemoteServiceSAPAvailableForElement
        : SystemScopeMapping<RemoteServiceSAPAvailableForElement, RemoteServiceAccessPoint, TapeLibrary> {
        static constexpr const char* CLASSNAME = CLASSNAME_OF<Configuration, "RemoteServiceSAPAvailableForElement">;
        static constexpr KeyList KEYS{"AvailableSAP", "ManagedElement"};
    };
};

/// An association provider that makes the server load the provider of the host's class at its primary end.
template <class CimAssociation>
class HostLoadingMI : public AssociationMI<CimAssociation> {
public:
    CmpiStatus initialize(const CmpiContext& context) override {
        AssociationMI<CimAssociation>::initialize(context);
        try {
            this->getBroker().enumInstanceNames(context, {OBJECT_NAMESPACE, CimAssociation::Primary::CLASSNAME});
            return CMPI_RC_OK;
        } catch (const CmpiStatus& status) {
            logBrokerFailure(status, __func__);
            return status;
        }
    }
};

} // namespace zem::pirn_cim

#define ZEM_COMMON_CLASS(Prefix, Model, Name) using Prefix##_##Name = CommonClasses<Model>::Name;

// clang-format off
/// Gives the common classes their names in one provider library, and exports their entry points.
#define ZEM_COMMON_PROVIDERS(Prefix, Model) \
    ZEM_COMMON_CLASS(Prefix, Model, RegisteredProfile) \
    ZEM_COMMON_CLASS(Prefix, Model, RegisteredSubProfile) \
    ZEM_COMMON_CLASS(Prefix, Model, Provider) \
    ZEM_COMMON_CLASS(Prefix, Model, RemoteServiceAccessPoint) \
    ZEM_COMMON_CLASS(Prefix, Model, RequiresProfile) \
    ZEM_COMMON_CLASS(Prefix, Model, ElementConformsToProfile) \
    ZEM_COMMON_CLASS(Prefix, Model, RemoteServiceSAPAvailableForElement) \
    ZEM_COMMON_CLASS(Prefix, Model, ProviderInObjectManager) \
    ZEM_COMMON_CLASS(Prefix, Model, RemoteServiceHostedAccessPoint) \
    ZEM_INSTANCE_PROVIDER(Prefix##_RegisteredProfile) \
    ZEM_INSTANCE_PROVIDER(Prefix##_RegisteredSubProfile) \
    ZEM_INSTANCE_PROVIDER(Prefix##_Provider) \
    ZEM_INSTANCE_PROVIDER(Prefix##_RemoteServiceAccessPoint) \
    ZEM_ASSOCIATION_PROVIDER(Prefix##_RequiresProfile) \
    ZEM_ASSOCIATION_PROVIDER(Prefix##_ElementConformsToProfile) \
    ZEM_ASSOCIATION_PROVIDER(Prefix##_RemoteServiceSAPAvailableForElement) \
    ZEM_ASSOCIATION_PROVIDER_AS(Prefix##_ProviderInObjectManager, Model::HostedMI<Prefix##_ProviderInObjectManager>) \
    ZEM_ASSOCIATION_PROVIDER_AS(Prefix##_RemoteServiceHostedAccessPoint, Model::HostedMI<Prefix##_RemoteServiceHostedAccessPoint>)
// clang-format on
