/*
 * Answers instance requests for a computer system and an object manager without reading any store.
 * A request enters through an exported entry point and reaches the class template that serves both
 * providers, which takes a record from the factory, turns it into a path or instance through the
 * mapping, and returns it as the single result. Paths and instances get their keys from one shared
 * helper, so the two forms agree. The only state is the host name, read once.
 */
#include "servermi/HostClasses.h"

#include "servermi/CmpiProvider.h"

#include <sys/utsname.h>

namespace {

constexpr auto NAMESPACE = "root/zem";

const char* hostName() {
    // Initialized once, even when several threads arrive together, and kept until exit, so the
    // returned pointer stays valid. The structure starts zeroed, so a failing uname leaves an
    // empty name.
    static const utsname sHost = [] {
        utsname host{};
        uname(&host);
        return host;
    }();
    return sHost.nodename;
}

} // namespace

namespace zem::pirn_device {

template <class Record>
const HostFactory<Record>& HostFactory<Record>::getFactory() {
    static constexpr HostFactory sFactory;
    return sFactory;
}

template <class Record>
std::vector<Record> HostFactory<Record>::enumerateInstances(const PropertySet&) const {
    return {Record{std::is_same_v<Record, System> ? hostName() : "ZEMSERVERMI"}};
}

template <class Record>
Record HostFactory<Record>::getInstance(const std::string& id, const PropertySet& properties) const {
    // There is exactly one record, so front() is valid.
    Record record = enumerateInstances(properties).front();
    if (record.Name != id)
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND, id + " not found");
    return record;
}

// The member bodies are visible only here, so other sources link against these instantiations.
// Another record type needs its own line.
template struct HostFactory<System>;
template struct HostFactory<ObjectManager>;

} // namespace zem::pirn_device

namespace zem::pirn_cim {
namespace {

template <class Mapping, class Setter>
void setKeys(const std::string& name, Setter set) {
    const std::array<const char*, 4> values{Mapping::CLASSNAME, name.c_str(), ZEMKO_System::CLASSNAME, hostName()};
    // Keys and values pair by position, so their order must match KEYS. The null entry ends the
    // loop: ZEMKO_System takes two values, ZEMKO_ObjectManager all four, the last two naming its
    // system.
    for (std::size_t i = 0; i < values.size() && Mapping::KEYS[i]; ++i)
        set(Mapping::KEYS[i], values[i]);
}

template <class Mapping>
class HostMI : public CmpiInstanceMI {
    CmpiStatus enumInstanceNames(const CmpiContext&, const CmpiResult& result, const CmpiObjectPath&) override {
        return answer(result, Mapping::mapNativeToPath(theRecord()).makeCmpiInstancePath());
    }

    CmpiStatus enumInstances(const CmpiContext&, const CmpiResult& result, const CmpiObjectPath&,
                             CmpiPropertyList properties) override {
        return answer(result, Mapping::mapNativeToInstance(theRecord()).makeCmpiInstance(properties));
    }

    CmpiStatus getInstance(const CmpiContext&, const CmpiResult& result, const CmpiObjectPath& path,
                           CmpiPropertyList properties) override {
        // Raises "not found" unless the path's Name equals the record's, so nothing has been
        // returned by then.
        const auto record = Mapping::Factory::getFactory().getInstance(typename Mapping::Path(path).Name, {});
        return answer(result, Mapping::mapNativeToInstance(record).makeCmpiInstance(properties));
    }

    static auto theRecord() { return Mapping::Factory::getFactory().enumerateInstances({}).front(); }

    static CmpiStatus answer(const CmpiResult& result, const auto& object) {
        result.returnData(object);
        result.returnDone();
        return CMPI_RC_OK;
    }
};

} // namespace

template <class Derived, class Record>
HostMapping<Derived, Record>::Path::Path(const CmpiObjectPath& path) {
    if (!path.classPathIsA(Derived::CLASSNAME))
        throw CMPI_RC_ERR_INVALID_CLASS;
    Name = std::string(path.getKey("Name"));
}

template <class Derived, class Record>
CmpiObjectPath HostMapping<Derived, Record>::Path::makeCmpiInstancePath() const {
    CmpiObjectPath path(NAMESPACE, Derived::CLASSNAME);
    setKeys<Derived>(Name, [&](const char* key, const char* value) { path.setKey(key, value); });
    return path;
}

template <class Derived, class Record>
CmpiInstance HostMapping<Derived, Record>::Path::makeCmpiInstance(CmpiPropertyList properties) const {
    // A server may leave the filter to the provider.
    return CmpiInstance::makeFiltered(
        CmpiObjectPath(NAMESPACE, Derived::CLASSNAME), properties, Derived::KEYS.data(), [&](CmpiInstance& instance) {
            setKeys<Derived>(Name, [&](const char* key, const char* value) { instance.setProperty(key, value); });
        });
}

template struct HostMapping<ZEMKO_System, pirn_device::System>;
template struct HostMapping<ZEMKO_ObjectManager, pirn_device::ObjectManager>;

// Must precede the entry point, which refers to this object by its pasted name. Each provider name
// has its own.
ZEM_PROVIDER_BASE(ZEMKO_System_Provider)
ZEM_ENTRY_POINT(ZEMKO_System_Provider, HostMI<ZEMKO_System>, Instance, "instance")

ZEM_PROVIDER_BASE(ZEMKO_ObjectManager_Provider)
ZEM_ENTRY_POINT(ZEMKO_ObjectManager_Provider, HostMI<ZEMKO_ObjectManager>, Instance, "instance")

} // namespace zem::pirn_cim
