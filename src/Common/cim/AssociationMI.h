// The provider of an association class, made from its mapping. Like an instance provider it keeps no state, takes no
// lock and collects nothing; unlike one, it skips nothing of the library that it starts from when it follows the
// association.
#pragma once

#include "Common/cim/InstanceMI.h"

namespace zem::pirn_cim {

/// Finds the end at which a request stands and applies the request's filters.
class BasicAssociationMI : public CmpiAssociationMI {
public:
    CmpiStatus associators(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* assocClass,
                           const char* resultClass, const char* role, const char* resultRole,
                           CmpiPropertyList) override;
    CmpiStatus associatorNames(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* assocClass,
                               const char* resultClass, const char* role, const char* resultRole) override;
    CmpiStatus references(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* resultClass,
                          const char* role, CmpiPropertyList) override;
    CmpiStatus referenceNames(const CmpiContext&, const CmpiResult&, const CmpiObjectPath&, const char* resultClass,
                              const char* role) override;

protected:
    /// One way of following the association from one end.
    struct Walk {
        const char* name;
        void (*run)(const CmpiObjectPath& source, const Reply& reply);
    };

    struct End {
        const char* className;
        const char* role;
        Walk associators;
        Walk references;
    };

    BasicAssociationMI(const End& primary, const End& secondary) : mPrimary(primary), mSecondary(secondary) {}

private:
    struct Filter;

    CmpiStatus dispatch(const CmpiContext& context, const char* name, const CmpiObjectPath& path, const Filter& filter,
                        Walk End::*walk, const Reply& reply) const;

    End mPrimary;
    End mSecondary;
};

template <class CimAssociation>
class AssociationMI : public BasicAssociationMI, public InstanceMI<CimAssociation> {
    using Primary = typename CimAssociation::Primary;
    using Secondary = typename CimAssociation::Secondary;
    using Factory = typename CimAssociation::Factory;
    using Configuration = typename Factory::Configuration;

    static_assert(CimAssociation::KEYS[0] && CimAssociation::KEYS[1], "Null key property names");

    /// The library of an identifier or a record of the class; none for the host's classes, which belong to none.
    template <class Mapping>
    static std::string libraryOf(const auto& idOrRecord) {
        using EndFactory = typename Mapping::Factory;
        if constexpr (requires { EndFactory::getLibrary(idOrRecord); })
            return EndFactory::getLibrary(idOrRecord);
        else if constexpr (requires { EndFactory::extractDeviceId(idOrRecord); })
            return EndFactory::extractDeviceId(idOrRecord);
        else
            return {};
    }

    /// From an object of the class Source, through an operation of the factory, to objects of the class Built. Where
    /// the walk reaches other libraries than the source's, as from a profile to every library, one that fails or goes
    /// away meanwhile is left out, as an enumeration leaves it out.
    template <class Source, auto OPERATION, class Built>
    static void walk(const CmpiObjectPath& source, const Reply& reply) {
        const PropertySet natives = reply.nativesOf<Built>();
        const std::string id = Source::mapPathToNativeId(typename Source::Path(source));
        const std::string sourceLibrary = libraryOf<Source>(id);
        for (auto record : (Factory::getFactory().*OPERATION)(id, natives)) {
            const std::string library = libraryOf<Built>(record);
            try {
                reply.add<Built>(std::move(record));
            } catch (...) {
                if (library.empty() || library == sourceLibrary || !pirn_device::isFailedOrGone<Configuration>(library))
                    throw;
                pirn_device::leaveOut(library);
            }
        }
    }

public:
    AssociationMI()
        : BasicAssociationMI(
              {Primary::CLASSNAME,
               CimAssociation::KEYS[0],
               {"associatorsFromPrimary", walk<Primary, &Factory::associatorsFromPrimary, Secondary>},
               {"referencesFromPrimary", walk<Primary, &Factory::referencesFromPrimary, CimAssociation>}},
              {Secondary::CLASSNAME,
               CimAssociation::KEYS[1],
               {"associatorsFromSecondary", walk<Secondary, &Factory::associatorsFromSecondary, Primary>},
               {"referencesFromSecondary", walk<Secondary, &Factory::referencesFromSecondary, CimAssociation>}}) {}
};

} // namespace zem::pirn_cim

/// Exports the two entry points of an association, which share one object of the class Provider.
#define ZEM_ASSOCIATION_PROVIDER_AS(Class, Provider)                                                                   \
    using Class##MI = Provider;                                                                                        \
    ZEM_PROVIDER_BASE(Class##_Provider)                                                                                \
    ZEM_ENTRY_POINT(Class##_Provider, Class##MI, Association, "association")                                           \
    ZEM_ENTRY_POINT(Class##_Provider, Class##MI, Instance, "instance")

#define ZEM_ASSOCIATION_PROVIDER(Class) ZEM_ASSOCIATION_PROVIDER_AS(Class, AssociationMI<Class>)
