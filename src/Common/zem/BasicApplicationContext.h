// The registered libraries of one provider library. There is one context, created by the first provider and never
// destroyed; any thread may use it, and gets copies. A reading of the libraries that failed is never kept as their
// list: the next request that needs them reads them again, through the server's broker and context of that request.
#pragma once

#include "Common/zem/BasicDeviceConfiguration.h"
#include "Common/zem/Lock.h"
#include "Common/zem/ObjectNotFound_error.h"
#include "Common/zem/ServerRequest.h"
#include "Common/zem/Strings.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>

namespace zem {

template <class Configuration>
class BasicApplicationContext {
public:
    static BasicApplicationContext& getContext() {
        if (auto* context = sApplicationContext.load(std::memory_order_acquire))
            return *context;
        throw std::logic_error("Attempt to use context before initialization.");
    }

    /// Sets up logging and loads the configurations, unless that has been done. Never fails for a reading of them
    /// that fails.
    static void initializeContext(const CmpiBroker& broker, const CmpiContext& context) {
        if (sApplicationContext.load(std::memory_order_acquire))
            return;
        const Mutex::Lock lock(sMutex);
        if (!sApplicationContext.load(std::memory_order_relaxed))
            sApplicationContext.store(new BasicApplicationContext(broker, context), std::memory_order_release);
    }

    void updateContext(const CmpiBroker& broker, const CmpiContext& context) {
        // Outlives the lock: closing a device session may wait for a slow device, and readers should not.
        std::optional<std::vector<Configuration>> former;
        const Mutex::Lock lock(sMutex);
        former = std::exchange(mDeviceConfigurations, load(broker, context));
    }

    /// In ascending order of their identifiers.
    std::vector<Configuration> getDeviceConfigurations() {
        const Mutex::Lock lock(sMutex);
        return loaded();
    }

    /// The identifier may be in any case.
    Configuration getDeviceConfiguration(const std::string& id) {
        const Mutex::Lock lock(sMutex);
        for (const Configuration& configuration : loaded())
            if (equalsIgnoreCase(configuration.getIdentifier(), id))
                return configuration;
        throw pirn_device::ObjectNotFound_error("device configuration with id='" + id + "' not found.");
    }

private:
    BasicApplicationContext(const CmpiBroker& broker, const CmpiContext& context) {
        initializeLogger();
        mDeviceConfigurations = load(broker, context);
    }

    /// None where they could not all be read; the reason is logged.
    static std::optional<std::vector<Configuration>> load(const CmpiBroker& broker, const CmpiContext& context) {
        auto configurations = Configuration::loadConfiguration(broker, context);
        if (configurations)
            std::sort(configurations->begin(), configurations->end());
        return configurations;
    }

    /// Under the lock: the list, read again in the current request where the last reading failed.
    const std::vector<Configuration>& loaded() {
        if (const ServerRequest* request = ServerRequest::current(); !mDeviceConfigurations && request)
            mDeviceConfigurations = load(request->broker, request->context);
        if (!mDeviceConfigurations)
            throw std::runtime_error(std::string("The registered libraries could not be read from ") +
                                     CLASSNAME_OF<Configuration, "DeviceConfiguration">.characters + ".");
        return *mDeviceConfigurations;
    }

    static inline constinit std::atomic<BasicApplicationContext*> sApplicationContext = nullptr;
    static inline constinit Mutex sMutex;

    std::optional<std::vector<Configuration>> mDeviceConfigurations;
};

} // namespace zem
