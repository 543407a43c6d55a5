// The registered libraries of one provider library. There is one context, created by the first provider and never
// destroyed; any thread may use it, and gets copies. A reading of the libraries that failed, or that could not be kept,
// is never kept as their list: the next request that needs them reads them again, through the server's broker and
// context of that request. One reading runs at a time, and a request that finds one under way takes its outcome.
#pragma once

#include "Common/zem/BasicDeviceConfiguration.h"
#include "Common/zem/Lock.h"
#include "Common/zem/ObjectNotFound_error.h"
#include "Common/zem/ServerRequest.h"
#include "Common/zem/Strings.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace zem {

template <class Configuration>
class BasicApplicationContext {
public:
    using Configurations = std::vector<Configuration>;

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
        // As long as that first reading takes: the providers created meanwhile wait for it.
        const std::lock_guard reading(sReadingMutex);
        if (!sApplicationContext.load(std::memory_order_relaxed))
            sApplicationContext.store(new BasicApplicationContext(broker, context), std::memory_order_release);
    }

    /// Reads the list again, after a change of what the server holds, and gives what it read. Raises where it could
    /// not be read or kept; the next request that needs the list then reads it again.
    Configurations updateContext(const CmpiBroker& broker, const CmpiContext& context) {
        return read(broker, context, std::nullopt);
    }

    /// In ascending order of their identifiers.
    Configurations getDeviceConfigurations() {
        std::uint64_t readings = 0;
        {
            const Mutex::Lock lock(sMutex);
            if (mDeviceConfigurations && !mStale)
                return *mDeviceConfigurations;
            readings = mReadings;
        }
        const ServerRequest* request = ServerRequest::current();
        if (!request)
            throw unreadable();
        return read(request->broker, request->context, readings);
    }

    /// The identifier may be in any case.
    Configuration getDeviceConfiguration(const std::string& id) { return find(getDeviceConfigurations(), id); }

    /// The library of that identifier, in any case, among these.
    static const Configuration& find(const Configurations& configurations, const std::string& id) {
        for (const Configuration& configuration : configurations)
            if (equalsIgnoreCase(configuration.getIdentifier(), id))
                return configuration;
        throw pirn_device::ObjectNotFound_error("device configuration with id='" + id + "' not found.");
    }

    /// The reason given where the list could not be read.
    static std::runtime_error unreadable() {
        return std::runtime_error(std::string("The registered libraries could not be read from ") +
                                  CLASSNAME_OF<Configuration, "DeviceConfiguration">.characters + ".");
    }

private:
    BasicApplicationContext(const CmpiBroker& broker, const CmpiContext& context) {
        initializeLogger();
        mDeviceConfigurations = load(broker, context);
    }

    /// None where they could not all be read; the reason is logged.
    static std::optional<Configurations> load(const CmpiBroker& broker, const CmpiContext& context) {
        auto configurations = Configuration::loadConfiguration(broker, context);
        if (configurations)
            std::sort(configurations->begin(), configurations->end());
        return configurations;
    }

    /// Reads the list through the server and keeps it, unless a reading has ended since the caller saw `readings`
    /// of them: then that reading's outcome is the caller's too. The server is asked under the reading mutex alone,
    /// so that the list can be copied all the while, and a request waits for a reading however long it takes.
    Configurations read(const CmpiBroker& broker, const CmpiContext& context, std::optional<std::uint64_t> readings) {
        // Outlives the locks: closing a device session may wait for a slow device, and others should not.
        std::optional<Configurations> former;
        const std::lock_guard reading(sReadingMutex);
        if (readings) {
            const Mutex::Lock lock(sMutex);
            if (mReadings != *readings)
                return outcome();
        }
        // From here until the reading is kept, no request takes the list that it replaces.
        mStale = true;
        std::optional<Configurations> loaded = load(broker, context);
        const Mutex::Lock lock(sMutex); // where this fails, the list stays stale, and is read again
        former = std::exchange(mDeviceConfigurations, std::move(loaded));
        mStale = false;
        ++mReadings;
        return outcome();
    }

    /// Under the lock: the list as the last reading left it, or its failure.
    Configurations outcome() const {
        if (!mDeviceConfigurations || mStale)
            throw unreadable();
        return *mDeviceConfigurations;
    }

    static inline constinit std::atomic<BasicApplicationContext*> sApplicationContext = nullptr;
    static inline constinit Mutex sMutex;
    static inline constinit Mutex sReadingMutex; // held by a reading through the server, the first one included

    std::optional<Configurations> mDeviceConfigurations; // under sMutex, as the two below
    std::uint64_t mReadings = 0;                         // that have been kept
    std::atomic<bool> mStale = false;                    // set outside sMutex by a reading that may not be kept
};

} // namespace zem
