// What the configurations of all library models share: each is one registered library, kept by the CIM server as
// an instance. A configuration is an immutable value whose copies may live in different threads.
#pragma once

#include "Common/zem/Logging.h"
#include "Common/zem/Strings.h"
#include "servermi/Cmpi.h"

#include <optional>
#include <vector>

namespace zem {

inline constexpr auto CONFIG_NAMESPACE = "root/zem";
inline constexpr auto OBJECT_NAMESPACE = "root/zem";

/// The name of a CIM class in the provider library of a model.
template <class Configuration, FixedString NAME>
inline constexpr FixedString CLASSNAME_OF{"ZEMKOSML", Configuration::DESIGNATION, "_", NAME};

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
    /// CmpiStatus where it fails, and another exception for an instance that is no configuration.
    static std::vector<Derived> readConfiguration(const CmpiBroker& broker, const CmpiContext& context) {
        std::vector<Derived> configurations;
        for (CmpiEnumeration names = broker.enumInstanceNames(context, makeClassPath()); names.hasNext();)
            if (const auto instance = fetch(broker, context, CmpiObjectPath(names.getNext())))
                configurations.emplace_back(*instance);
        return configurations;
    }

    /// Inside a catch block: whether the error is a failure of the library itself, which leaves it out of an answer
    /// about all libraries. Unless a model says otherwise, no error is.
    static bool isLibraryFailure() { return false; }

    friend bool operator<(const Derived& a, const Derived& b) { return a.getIdentifier() < b.getIdentifier(); }

private:
    static std::optional<CmpiInstance> fetch(const CmpiBroker& broker, const CmpiContext& context,
                                             CmpiObjectPath name) {
        name.setNameSpace(CONFIG_NAMESPACE);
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
