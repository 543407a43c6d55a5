// The bases of the factories, which turn what a device says into native records. Each factory is a singleton that
// any thread may use; its records are plain values that belong to the caller. A base calls every step through
// Derived, so a factory that differs from its shape declares just that step again.
#pragma once

#include "Common/zem/BasicApplicationContext.h"
#include "Common/zem/FailedLibraries.h"
#include "Common/zem/StringTokenizer.h"
#include "servermi/HostClasses.h"

namespace zem::pirn_device {

/// Inside a catch block for an error in reading a library that is left out of an answer: remembers the error as the
/// library's failure, if it is one, and warns once a request.
template <class Configuration>
void leaveOut(const Configuration& configuration) {
    if (Configuration::isLibraryFailure())
        FailedLibraries::record(configuration.getIdentifier());
    warnUnreachable(configuration.getIdentifier());
}

/// Reads one library's part of an answer about all of them, and gives whether it could. A library that fails the
/// request is left out, after a warning, and the others are read all the same; any other error fails the request.
template <class Configuration>
bool readOrLeaveOut(const Configuration& configuration, auto read) {
    try {
        read();
        return true;
    } catch (...) {
        if (!FailedLibraries::hasFailed(configuration.getIdentifier()) && !Configuration::isLibraryFailure())
            throw;
        leaveOut(configuration);
        return false;
    }
}

/// The same for a count of rows: a library that is left out has none.
inline auto countOrLeaveOut(auto count) {
    return [count](const auto& configuration) {
        std::uint32_t rows = 0;
        readOrLeaveOut(configuration, [&] { rows = count(configuration); });
        return rows;
    };
}

template <class Derived, class RecordType, class ConfigurationType>
class Factory {
public:
    using Record = RecordType;
    using Configuration = ConfigurationType;

    static const Derived& getFactory() {
        // Never destroyed: the server's threads may still be at work when the process exits.
        static const Derived& sSingletonInstance = *new Derived;
        return sSingletonInstance;
    }

protected:
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    static std::vector<Configuration> getConfigurations() {
        return BasicApplicationContext<Configuration>::getContext().getDeviceConfigurations();
    }
};

/// Derived supplies ID, the field that identifies a record, and NAME, the record's name in error texts.
template <class Derived, class Record, class Configuration>
class ElementFactory : public Factory<Derived, Record, Configuration> {
public:
    static std::string getId(const Record& record) { return record.*Derived::ID; }
    static PropertySet getIdPropertyList() { return select(Derived::ID); }

    /// The native properties that a read needs in order to fill these fields.
    static PropertySet select(auto... fields) {
        PropertySet properties;
        (Derived::addNativeName(properties, fields), ...);
        return properties;
    }

    /// Unless a factory says otherwise its records come whole, and no field has to be asked for.
    static void addNativeName(PropertySet&, auto) {}

    // An identifier is the library's, a colon, and the element's own, which may hold further colons.
    static std::string extractDeviceId(const std::string& id) { return *StringTokenizer(id, ":"); }
    static std::string extractObjectId(const std::string& id) {
        return {(++StringTokenizer(id, ":")).getCurrentPosition(), id.end()};
    }

    /// The library that an element belongs to.
    static Configuration findConfiguration(const std::string& id) {
        return BasicApplicationContext<Configuration>::getContext().getDeviceConfiguration(
            Derived::extractDeviceId(id));
    }
};

} // namespace zem::pirn_device
