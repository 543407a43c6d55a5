// Class mappings: how the native records of a factory appear in CIM. A mapping states its name and its properties,
// or its two ends, and the bases here derive the rest. Mappings keep no state; a Path or an Instance is a value that
// belongs to one request.
#pragma once

#include "Common/cim/Conversions.h"
#include "Common/device/AssociationFactory.h"

#include <functional>
#include <tuple>

namespace zem::pirn_cim {

using pirn_device::PropertySet;

enum class Role { VALUE, KEY, IDENTIFIER };

/// One line of a mapping's PROPERTIES: a native field and how it is converted, or a constant.
template <Role ROLE, class Source, class Conversion = std::identity>
struct Property {
    static constexpr bool IS_KEY = ROLE != Role::VALUE;
    static constexpr bool IS_IDENTIFIER = ROLE == Role::IDENTIFIER;
    static constexpr bool IS_CONSTANT = !std::is_member_object_pointer_v<Source>;

    decltype(auto) valueOf(const auto& record) const {
        if constexpr (IS_CONSTANT)
            return source;
        else
            return convert(record.*source);
    }

    const char* name;
    Source source;
    Conversion convert{};
};

template <class Record, class T, class Conversion = std::identity>
constexpr auto property(const char* name, T Record::*field, Conversion convert = {}) {
    return Property<Role::VALUE, T Record::*, Conversion>{name, field, convert};
}

template <class T>
constexpr auto constant(const char* name, T value) {
    return Property<Role::VALUE, T>{name, value};
}

template <class Record, class T>
constexpr auto key(const char* name, T Record::*field) {
    return Property<Role::KEY, T Record::*>{name, field};
}

/// The key by which the factory finds the element. The other keys of a request are not compared with anything.
template <class Record, class T>
constexpr auto identifierKey(const char* name, T Record::*field) {
    return Property<Role::IDENTIFIER, T Record::*>{name, field};
}

constexpr auto constantKey(const char* name, const char* text) {
    return Property<Role::KEY, const char*>{name, text};
}

template <std::uint16_t... VALUES>
inline constexpr std::array<std::uint16_t, sizeof...(VALUES)> UINT16_ARRAY{VALUES...};

/// Whether a request's property list asks for a property. CIM names ignore case.
inline bool isListed(CmpiPropertyList list, const char* name) {
    for (; list && *list; ++list)
        if (equalsIgnoreCase(*list, name))
            return true;
    return !list;
}

/// The native properties that a path of the class is made from.
template <class Mapping>
PropertySet keyNativesOf() {
    return Mapping::mapPropertyListToNative(Mapping::KEYS.data());
}

template <class Derived, class FactoryType>
struct ClassMapping {
    using Factory = FactoryType;

    static constexpr auto NAMESPACE = OBJECT_NAMESPACE;

protected:
    static CmpiObjectPath makeClassPath() { return {NAMESPACE, Derived::CLASSNAME}; }

    /// Raises the bare code, which no handler knows: a path of another class fails without a message.
    static void requireClass(const CmpiObjectPath& path) {
        if (!path.classPathIsA(Derived::CLASSNAME))
            throw CMPI_RC_ERR_INVALID_CLASS;
    }

    static CmpiInstance makeFiltered(CmpiPropertyList properties, const auto& setProperties) {
        return CmpiInstance::makeFiltered(makeClassPath(), properties, Derived::KEYS.data(), setProperties);
    }
};

/// Derived supplies CLASSNAME and PROPERTIES.
template <class Derived, class Factory>
class ElementMapping : public ClassMapping<Derived, Factory> {
    static constexpr void forEachProperty(auto visit) {
        std::apply([&](const auto&... properties) { (visit(properties), ...); }, Derived::PROPERTIES);
    }

    /// Visits the keys, each with its position in KEYS.
    static constexpr void forEachKey(auto visit) {
        std::size_t position = 0;
        forEachProperty([&]<class P>(const P& property) {
            if constexpr (P::IS_KEY)
                visit(property, position++);
        });
    }

    static constexpr KeyList listKeys() {
        KeyList keys{};
        forEachKey([&](const auto& key, std::size_t position) { keys[position] = key.name; });
        return keys.back() ? throw "too many keys" : keys;
    }

public:
    using Native = typename Factory::Record;

    static constexpr KeyList KEYS = listKeys();

    struct Path {
        Path() = default;

        explicit Path(const CmpiObjectPath& path) {
            ElementMapping::requireClass(path);
            forEachKey([&](const auto& key, std::size_t i) { values[i] = toCpp<std::string>(path.getKey(key.name)); });
        }

        CmpiObjectPath makeCmpiInstancePath() const {
            CmpiObjectPath path = ElementMapping::makeClassPath();
            forEachKey([&](const auto& key, std::size_t i) { path.setKey(key.name, toCmpi(values[i])); });
            return path;
        }

        std::array<std::string, KeyList().size() - 1> values;
    };

    struct Instance {
        CmpiInstance makeCmpiInstance(CmpiPropertyList properties) const {
            return ElementMapping::makeFiltered(properties, [&](CmpiInstance& instance) {
                forEachProperty(
                    [&](const auto& property) { setProperty(instance, property.name, property.valueOf(record)); });
            });
        }

        Native record;
    };

    static Path mapNativeToPath(const Native& record) {
        Path path;
        forEachKey([&](const auto& key, std::size_t i) { path.values[i] = key.valueOf(record); });
        return path;
    }

    static Instance mapNativeToInstance(Native record) { return {std::move(record)}; }

    static std::string mapPathToNativeId(const Path& path) {
        std::string id;
        forEachKey([&]<class P>(const P&, std::size_t i) {
            if (P::IS_IDENTIFIER)
                id = path.values[i];
        });
        return id;
    }

    /// This decides what a request costs: each native property is one read from the device.
    static PropertySet mapPropertyListToNative(CmpiPropertyList list) {
        PropertySet natives;
        forEachProperty([&]<class P>(const P& property) {
            if constexpr (!P::IS_CONSTANT)
                if (isListed(list, property.name))
                    Factory::addNativeName(natives, property.source);
        });
        return natives;
    }
};

/// Derived supplies CLASSNAME, and KEYS with the roles of the primary and of the secondary end.
template <class Derived, class PrimaryMapping, class SecondaryMapping, class Factory>
struct AssociationMapping : ClassMapping<Derived, Factory> {
    using Primary = PrimaryMapping;
    using Secondary = SecondaryMapping;
    using Native = pirn_device::AssociationRecord;

    static_assert(std::is_same_v<typename Primary::Factory, typename Factory::Primary> &&
                  std::is_same_v<typename Secondary::Factory, typename Factory::Secondary>);

    struct Path {
        Path(typename Primary::Path first, typename Secondary::Path second)
            : primary(std::move(first)), secondary(std::move(second)) {}

        explicit Path(const CmpiObjectPath& path)
            : primary(toCpp<CmpiObjectPath>(path.getKey(Derived::KEYS[0]))),
              secondary(toCpp<CmpiObjectPath>(path.getKey(Derived::KEYS[1]))) {
            AssociationMapping::requireClass(path);
        }

        CmpiObjectPath makeCmpiInstancePath() const {
            CmpiObjectPath path = AssociationMapping::makeClassPath();
            path.setKey(Derived::KEYS[0], primary.makeCmpiInstancePath());
            path.setKey(Derived::KEYS[1], secondary.makeCmpiInstancePath());
            return path;
        }

        typename Primary::Path primary;
        typename Secondary::Path secondary;
    };

    struct Instance {
        CmpiInstance makeCmpiInstance(CmpiPropertyList properties) const {
            return AssociationMapping::makeFiltered(properties, [&](CmpiInstance& instance) {
                instance.setProperty(Derived::KEYS[0], path.primary.makeCmpiInstancePath());
                instance.setProperty(Derived::KEYS[1], path.secondary.makeCmpiInstancePath());
                Derived::setFurtherProperties(instance);
            });
        }

        Path path;
    };

    /// Reads both ends again, the primary one first, so that the references hold the keys as the device has them now.
    static Path mapNativeToPath(const Native& record) {
        auto primary =
            Primary::mapNativeToPath(Derived::template readEnd<Primary>(record.PrimaryId, record.PrimaryIndex));
        auto secondary =
            Secondary::mapNativeToPath(Derived::template readEnd<Secondary>(record.SecondaryId, record.SecondaryIndex));
        return {std::move(primary), std::move(secondary)};
    }

    static Instance mapNativeToInstance(const Native& record) { return {mapNativeToPath(record)}; }

    static pirn_device::AssociationId mapPathToNativeId(const Path& path) {
        return {Primary::mapPathToNativeId(path.primary), Secondary::mapPathToNativeId(path.secondary)};
    }

    static PropertySet mapPropertyListToNative(CmpiPropertyList) { return {"PrimaryId", "SecondaryId"}; }

    template <class End>
    static auto readEnd(const std::string& id, std::uint32_t) {
        return End::Factory::getFactory().getInstance(id, keyNativesOf<End>());
    }

    static void setFurtherProperties(CmpiInstance&) {}
};

/// An association that reads an end again by its row, where the record has one, instead of searching for it.
template <class Derived, class Primary, class Secondary, class Factory>
struct IndexedAssociationMapping : AssociationMapping<Derived, Primary, Secondary, Factory> {
    template <class End>
    static auto readEnd(const std::string& id, std::uint32_t index) {
        const auto& factory = End::Factory::getFactory();
        const PropertySet keys = keyNativesOf<End>();
        return index ? factory.getInstanceFromIndex(factory.findConfiguration(id), index, keys)
                     : factory.getInstance(id, keys);
    }
};

} // namespace zem::pirn_cim
