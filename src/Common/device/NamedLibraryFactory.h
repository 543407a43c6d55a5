// The factories of the models whose libraries are known by a name alone. They keep no state, and finish a list
// before they return it.
#pragma once

#include "Common/device/Factory.h"
#include "Common/device/LibraryRecords.h"

#include <iterator>

namespace zem::pirn_device {

/// Derived supplies readLibrary, which lists the records of the library with a given name.
template <class Derived, class Record, class Configuration>
class NamedLibraryFactory : public ElementFactory<Derived, Record, Configuration> {
public:
    /// A library that fails is left out.
    std::vector<Record> enumerateInstances(const PropertySet& properties) const {
        std::vector<Record> records;
        for (const Configuration& configuration : this->getConfigurations()) {
            try {
                std::ranges::move(enumerateInstances(configuration, properties), std::back_inserter(records));
            } catch (const ObjectNotFound_error& error) {
                ZEM_LOG(Info, getGlobalLogger(), escapeControls(error.what()) << " in " << __func__);
            } catch (...) {
                ZEM_LOG(Info, getGlobalLogger(), "Undefined error in " << __func__);
            }
        }
        return records;
    }

    std::vector<Record> enumerateInstances(const Configuration& configuration, const PropertySet&) const {
        return this->self().readLibrary(configuration.getIdentifier());
    }
};

/// One record per library, identified by the library's name. Derived supplies getInstance.
template <class Derived, class Record, class Configuration>
class NamedSingleRecordFactory : public NamedLibraryFactory<Derived, Record, Configuration> {
public:
    static std::string extractDeviceId(const std::string& id) { return id; }

    std::vector<Record> readLibrary(const std::string& name) const { return {this->self().getInstance(name, {})}; }
};

} // namespace zem::pirn_device
