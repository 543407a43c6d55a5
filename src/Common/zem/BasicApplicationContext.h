// The registered libraries of one provider library. There is one context, created by the first provider and never
// destroyed; any thread may use it, and gets copies. A reading of the libraries that failed, or that could not be kept,
// is never kept as their list: the next request that needs them reads them again, through the server's broker and
// context of that request. One reading runs at a time, and a request that finds one under way takes its outcome. The
// context also counts the registrations and deregistrations under way in the process, by library.
#pragma once

#include "Common/zem/BasicDeviceConfiguration.h"
#include "Common/zem/Lock.h"
#include "Common/zem/ObjectNotFound_error.h"
#include "Common/zem/ServerRequest.h"
#include "Common/zem/Strings.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <strings.h>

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

    /// A registration or deregistration of one library in this process, from before the list is had for it until the
    /// list has been read again after it. It tells whether another change of a library has overlapped it: what
    /// the list shows of that library may then be the other change's doing.
    class Change {
    public:
        /// Raises where the context mutex cannot be had in time.
        Change(BasicApplicationContext& libraries, std::string id) : mLibraries(libraries), mId(std::move(id)) {
            const Mutex::Lock lock(sMutex);
            mBegan = ++libraries.mChangeClock;
            ++libraries.mChanges[mId].underWay;
            ++libraries.mChangesUnderWay;
        }
        ~Change() {
            sMutex.lock(); // without limit, and without a Lock, which raises: a destructor could not report either
            if (const auto found = mLibraries.mChanges.find(mId); found != mLibraries.mChanges.end()) {
                --found->second.underWay;
                found->second.lastEnded = ++mLibraries.mChangeClock;
            }
            if (--mLibraries.mChangesUnderWay == 0)
                mLibraries.mChanges.clear(); // the next change begins after every one of these has ended
            sMutex.unlock();
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        /// Whether another change of the library of that identifier, in any case, has been under way since this one
        /// began. Raises where the context mutex cannot be had in time.
        bool metAnotherOf(const std::string& id) const {
            const Mutex::Lock lock(sMutex);
            const auto found = mLibraries.mChanges.find(id);
            if (found == mLibraries.mChanges.end())
                return false;
            const auto& [underWay, lastEnded] = found->second;
            return underWay > (equalsIgnoreCase(id, mId) ? 1U : 0U) || lastEnded > mBegan;
        }

    private:
        BasicApplicationContext& mLibraries;
        const std::string mId;
        std::uint64_t mBegan = 0; // on the context's clock of changes
    };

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

    /// The changes of one library, by its identifier in any case, that have begun in this process.
    struct Changes {
        unsigned underWay = 0;
        std::uint64_t lastEnded = 0; // when the last one ended, on the clock of changes
    };
    struct IgnoringCase {
        bool operator()(const std::string& a, const std::string& b) const {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };

    std::optional<Configurations> mDeviceConfigurations;   // under sMutex, as all below but mStale
    std::uint64_t mReadings = 0;                           // that have been kept
    std::atomic<bool> mStale = false;                      // set outside sMutex by a reading that may not be kept
    std::uint64_t mChangeClock = 0;                        // ticks as a change begins or ends
    std::map<std::string, Changes, IgnoringCase> mChanges; // since the last moment that none was under way
    unsigned mChangesUnderWay = 0;
};

} // namespace zem
