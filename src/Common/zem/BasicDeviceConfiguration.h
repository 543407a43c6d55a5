// What the configurations of all library models share: each is one registered library, kept by the CIM server as
// an instance. A configuration is an immutable value whose copies may live in different threads.
#pragma once

#include "Common/zem/Logging.h"
#include "Common/zem/Strings.h"
#include "servermi/Cmpi.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace zem {

inline constexpr auto CONFIG_NAMESPACE = "root/zem";
inline constexpr auto OBJECT_NAMESPACE = "root/zem";

/// The name of a CIM class in the provider library of a model.
template <class Configuration, FixedString NAME>
inline constexpr FixedString CLASSNAME_OF{"ZEMKOSML", Configuration::DESIGNATION, "_", NAME};

/// A library that the server lists and then does not give, as one whose record a full disk has cut: it answers that
/// there is no such instance, or gives another library's instead.
struct UnreadableLibrary : std::runtime_error {
    UnreadableLibrary(std::string listed, std::optional<std::string> given)
        : std::runtime_error("'" + escapeControls(listed) + "' is listed, but cannot be read"),
          listed(std::move(listed)), given(std::move(given)) {}

    std::string listed;
    std::optional<std::string> given; // the identifier of the instance given in its place, if any
};

/// Derived supplies DESIGNATION, a constructor from the server's instance, getIdentifier and toString.
template <class Derived>
class BasicDeviceConfiguration {
public:
    /// The path of the class that holds the configurations.
    static CmpiObjectPath makeClassPath() { return {CONFIG_NAMESPACE, CLASSNAME_OF<Derived, "DeviceConfiguration">}; }

    /// The registered configurations, or none where they could not all be read, which is logged.
    static std::optional<std::vector<Derived>> loadConfiguration(const CmpiBroker& broker, const CmpiContext& context) {
        try {
            std::vector<Derived> configurations = readConfiguration(broker, context);
            for (const Derived& loaded : configurations)
                ZEM_LOG(Info, getGlobalLogger(),
                        Derived::DESIGNATION << " Configuration loaded '" << escapeControls(loaded.toString()) << "'. "
                                             << __func__);
            return configurations;
        } catch (const CmpiStatus& status) {
            logBrokerFailure(status, __func__);
        } catch (const std::exception& error) {
            ZEM_LOG(Error, getGlobalLogger(), "Exception=" << escapeControls(error.what()) << ' ' << __func__);
        }
        return std::nullopt;
    }

    /// The configurations that the server holds now, read through it, and logged nowhere. Raises the server's
    /// CmpiStatus where it fails, and another exception for an instance that is no configuration. A listed library that
    /// the server then does not give is left out, as one deregistered since it was listed. Where every listed library
    /// must be read, that raises UnreadableLibrary instead, unless it is read again as another client's change would
    /// leave it: listed again and then given, or no longer listed. A library that is listed and not there in two
    /// readings in a row is one whose record cannot be read.
    static std::vector<Derived> readConfiguration(const CmpiBroker& broker, const CmpiContext& context,
                                                  bool everyListed = false) {
        std::vector<Derived> configurations;
        for (CmpiEnumeration names = broker.enumInstanceNames(context, makeClassPath()); names.hasNext();) {
            CmpiObjectPath name(names.getNext());
            name.setNameSpace(CONFIG_NAMESPACE);
            const std::string id(name.getKey("InstanceID"));
            std::optional<Derived> configuration = read(broker, context, name);
            // Deregistered and registered again by another client between the list and the fetch, or still missing.
            if (!configuration && everyListed) {
                if (!isListed(broker, context, id))
                    continue;
                configuration = read(broker, context, name);
                if (!configuration)
                    throw UnreadableLibrary(id, std::nullopt);
            }
            // A server may give another library's instance for a record that it cannot read whole.
            if (configuration && equalsIgnoreCase(configuration->getIdentifier(), id))
                configurations.push_back(std::move(*configuration));
            else if (everyListed && configuration)
                throw UnreadableLibrary(id, configuration->getIdentifier());
        }
        return configurations;
    }

    /// Inside a catch block: whether the error is a failure of the library itself, which leaves it out of an answer
    /// about all libraries. Unless a model says otherwise, no error is.
    static bool isLibraryFailure() { return false; }

    friend bool operator<(const Derived& a, const Derived& b) { return a.getIdentifier() < b.getIdentifier(); }

private:
    static bool isListed(const CmpiBroker& broker, const CmpiContext& context, const std::string& id) {
        for (CmpiEnumeration names = broker.enumInstanceNames(context, makeClassPath()); names.hasNext();)
            if (equalsIgnoreCase(std::string(CmpiObjectPath(names.getNext()).getKey("InstanceID")), id))
                return true;
        return false;
    }

    /// The configuration that the name leads to, or none where the server answers that it has no such instance.
    static std::optional<Derived> read(const CmpiBroker& broker, const CmpiContext& context,
                                       const CmpiObjectPath& name) {
        if (const auto instance = fetch(broker, context, name))
            return Derived(*instance);
        return std::nullopt;
    }

    static std::optional<CmpiInstance> fetch(const CmpiBroker& broker, const CmpiContext& context,
                                             const CmpiObjectPath& name) {
        try {
            return broker.getInstance(context, name, nullptr);
        } catch (const CmpiStatus& status) {
            // Deregistered since it was listed, which must not cost the libraries after it.
            if (status.rc() == CMPI_RC_ERR_NOT_FOUND)
                return std::nullopt;
            throw;
        }
    }
};

} // namespace zem
