// The two classes that describe the host itself: the computer system and the object manager on it. Each has
// one instance, made of its keys alone, which is constant for the life of the process. They offer what a
// provider library's own factories and mappings offer, so that they can stand at the end of an association.
#pragma once

#include "servermi/Cmpi.h"

#include <array>
#include <set>
#include <string_view>
#include <vector>

namespace zem::pirn_device {

/// Names of native properties. The names are literals.
using PropertySet = std::set<std::string_view>;

struct System {
    std::string Name;
};

struct ObjectManager {
    std::string Name;
};

template <class RecordType>
struct HostFactory {
    using Record = RecordType;

    static const HostFactory& getFactory();
    static PropertySet getIdPropertyList() { return {"Name"}; }
    static std::string getId(const Record& record) { return record.Name; }

    std::vector<Record> enumerateInstances(const PropertySet&) const;
    /// Raises the status "not found" for any other name.
    Record getInstance(const std::string& id, const PropertySet&) const;
};

using SystemFactory = HostFactory<System>;
using ObjectManagerFactory = HostFactory<ObjectManager>;

} // namespace zem::pirn_device

namespace zem::pirn_cim {

/// The key properties of a class, ended by a null entry.
using KeyList = std::array<const char*, 5>;

template <class Derived, class Record>
struct HostMapping {
    using Factory = pirn_device::HostFactory<Record>;
    using Native = Record;

    struct Path {
        explicit Path(const Native& record) : Name(record.Name) {}
        explicit Path(const CmpiObjectPath& path);
        CmpiObjectPath makeCmpiInstancePath() const;
        CmpiInstance makeCmpiInstance(CmpiPropertyList) const;

        std::string Name;
    };
    using Instance = Path;

    static Path mapNativeToPath(const Native& record) { return Path(record); }
    static Instance mapNativeToInstance(const Native& record) { return Instance(record); }
    static std::string mapPathToNativeId(const Path& path) { return path.Name; }
    static pirn_device::PropertySet mapPropertyListToNative(CmpiPropertyList) { return Factory::getIdPropertyList(); }
};

struct ZEMKO_System : HostMapping<ZEMKO_System, pirn_device::System> {
    static constexpr auto CLASSNAME = "ZEMKO_System";
    static constexpr KeyList KEYS{"CreationClassName", "Name"};
};

struct ZEMKO_ObjectManager : HostMapping<ZEMKO_ObjectManager, pirn_device::ObjectManager> {
    static constexpr auto CLASSNAME = "ZEMKO_ObjectManager";
    static constexpr KeyList KEYS{"CreationClassName", "Name", "SystemCreationClassName", "SystemName"};
};

} // namespace zem::pirn_cim
