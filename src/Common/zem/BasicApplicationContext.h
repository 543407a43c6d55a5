// The registered libraries of one provider library. There is one context, created by the first provider and never
// destroyed; any thread may use it, and gets copies. A reading of the libraries that failed, or that could not be kept,
// is never kept as their list: the next request that needs them reads them again, through the server's broker and
// context of that request. One reading runs at a time, and a request that finds one under way takes its outcome. The
// context also keeps, by library, when each registration and deregistration in the process began and ended, on one
// clock of changes, and the clock's value as each reading was kept.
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

    /// A kept reading of the list, and the clock of changes as it was kept: no change that began after that moment can
    /// have shaped it.
    struct Reading {
        Configurations libraries;
        std::uint64_t at = 0;
    };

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
    Reading updateContext(const CmpiBroker& broker, const CmpiContext& context) {
        return read(broker, context, std::nullopt);
    }

    /// A registration or deregistration of one library in this process, from before the server is asked what it holds
    /// until the list has been read again after it. It tells whether another change of a library has overlapped it:
    /// what the server holds of that library may then be the other change's doing.
    class Change {
    public:
        /// Raises where the context mutex cannot be had in time.
        Change(BasicApplicationContext& libraries, std::string id) : mLibraries(libraries), mId(std::move(id)) {
            const Mutex::Lock lock(sMutex);
            mBegan = ++libraries.mChangeClock;
            libraries.mChanges[mId].push_back({mBegan});
            ++libraries.mChangesUnderWay;
        }
        ~Change() {
            sMutex.lock(); // without limit, and without a Lock, which raises: a destructor could not report either
            const std::uint64_t ended = ++mLibraries.mChangeClock;
            if (--mLibraries.mChangesUnderWay == 0)
                mLibraries.mChanges.clear(); // the next change begins after every one of these has ended
            else
                mLibraries.forgetChangesEndedBefore(mBegan, ended);
            sMutex.unlock();
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        /// Whether another change of the library of that identifier, in any case, overlapped this one up to the
        /// moment `at` on the clock of changes: it began by then, and had not ended when this one began. Raises where
        /// the context mutex cannot be had in time.
        bool metAnotherOf(const std::string& id, std::uint64_t at) const {
            const Mutex::Lock lock(sMutex);
            const auto found = mLibraries.mChanges.find(id);
            return found != mLibraries.mChanges.end() && std::ranges::any_of(found->second, [&](const Span& other) {
                       return other.began != mBegan && other.began <= at && (other.ended == 0 || other.ended > mBegan);
                   });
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
        return read(request->broker, request->context, readings).libraries;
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
    Reading read(const CmpiBroker& broker, const CmpiContext& context, std::optional<std::uint64_t> readings) {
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
        mReadAt = mChangeClock;
        return outcome();
    }

    /// Under the lock: the list as the last reading left it, or its failure.
    Reading outcome() const {
        if (!mDeviceConfigurations || mStale)
            throw unreadable();
        return {*mDeviceConfigurations, mReadAt};
    }

    /// Under the lock, as the change that began at `began` ends at `ended`: marks it ended, and forgets every change
    /// that ended before the first one still under way began, which no change under way or to come can have met.
    void forgetChangesEndedBefore(std::uint64_t began, std::uint64_t ended) {
        std::uint64_t oldest = ended;
        for (auto& entry : mChanges)
            for (Span& span : entry.second) {
                if (span.began == began)
                    span.ended = ended;
                else if (span.ended == 0)
                    oldest = std::min(oldest, span.began);
            }
        for (auto entry = mChanges.begin(); entry != mChanges.end();) {
            std::erase_if(entry->second, [&](const Span& span) { return span.ended != 0 && span.ended < oldest; });
            entry = entry->second.empty() ? mChanges.erase(entry) : std::next(entry);
        }
    }

    static inline constinit std::atomic<BasicApplicationContext*> sApplicationContext = nullptr;
    static inline constinit Mutex sMutex;
    static inline constinit Mutex sReadingMutex; // held by a reading through the server, the first one included

    /// One change of a library in this process, on the clock of changes.
    struct Span {
        std::uint64_t began;
        std::uint64_t ended = 0; // none while it is under way
    };
    struct IgnoringCase {
        bool operator()(const std::string& a, const std::string& b) const {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };

    std::optional<Configurations> mDeviceConfigurations; // under sMutex, as all below but mStale
    std::uint64_t mReadings = 0;                         // that have been kept
    std::atomic<bool> mStale = false;                    // set outside sMutex by a reading that may not be kept
    std::uint64_t mReadAt = 0;                           // the clock of changes as the last reading was kept
    std::uint64_t mChangeClock = 0;                      // ticks as a change begins or ends
    std::map<std::string, std::vector<Span>, IgnoringCase> mChanges; // by library, that one under way may have met
    unsigned mChangesUnderWay = 0;
};

} // namespace zem
