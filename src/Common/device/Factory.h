// The bases of the factories, which turn what a device says into native records. Each factory is a singleton that
// any thread may use; its records are plain values that belong to the caller. A base calls every step through
// Derived, so a factory that differs from its shape declares just that step again.
#pragma once

#include "Common/zem/BasicApplicationContext.h"
#include "Common/zem/FailedLibraries.h"
#include "Common/zem/StringTokenizer.h"
#include "servermi/HostClasses.h"

namespace zem::pirn_device {

/// Inside a catch block: whether the error is one library's failing to give a row, which leaves the rest of that
/// library out of an answer about all libraries: an error of its device, now or earlier in the request.
template <class Configuration>
bool isFailureOf(const std::string& library) {
    return FailedLibraries::hasFailed(library) || Configuration::isLibraryFailure();
}

/// Inside a catch block: whether the error leaves one library's whole part out of an answer about all libraries. Beside
/// its failing, that is anything of it not being found, the library itself included: the part is built from what its
/// device has just listed, or spelt as the device spells it. Any other error fails the request.
template <class Configuration>
bool isPartFailureOf(const std::string& library) {
    if (isFailureOf<Configuration>(library))
        return true;
    try {
        throw;
    } catch (const ObjectNotFound_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// Inside a catch block: whether the error leaves one library out of an answer that reaches it from elsewhere, as from
/// a fixed end: the library's failing, or its being registered no longer. Any other error is the answer's.
template <class Configuration>
bool isFailedOrGone(const std::string& library) {
    if (isFailureOf<Configuration>(library))
        return true;
    try {
        BasicApplicationContext<Configuration>::getContext().getDeviceConfiguration(library);
        return false;
    } catch (const ObjectNotFound_error&) {
        return true;
    }
}

/// Inside a catch block for such a failure: remembers it as the library's, so that the library is read no more in the
/// request, and warns once a request.
inline void leaveOut(const std::string& library) {
    FailedLibraries::record(library);
    warnUnreachable(library);
}

/// Reads one library's part of an answer about all of them, and gives whether it could. A library that fails the
/// request is left out, after a warning, and the others are read all the same; any other error fails the request.
template <class Configuration>
bool readOrLeaveOut(const std::string& library, auto read) {
    try {
        read();
        return true;
    } catch (...) {
        if (!isPartFailureOf<Configuration>(library))
            throw;
        leaveOut(library);
        return false;
    }
}

template <class Configuration>
bool readOrLeaveOut(const Configuration& configuration, auto read) {
    return readOrLeaveOut<Configuration>(configuration.getIdentifier(), read);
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
    /// The identifier of the library that a record comes from.
    static std::string getLibrary(const Record& record) { return Derived::extractDeviceId(Derived::getId(record)); }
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

    /// The same among these libraries.
    static const Configuration& findConfiguration(const std::vector<Configuration>& configurations,
                                                  const std::string& id) {
        return BasicApplicationContext<Configuration>::find(configurations, Derived::extractDeviceId(id));
    }
};

} // namespace zem::pirn_device
