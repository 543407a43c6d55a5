// A mutex whose wait can be bounded. It is not recursive.
#pragma once

#include <cstdint>
#include <mutex>

namespace zem {

class Mutex {
public:
    class Lock;

    static constexpr std::int32_t WAIT_FOREVER = -1;

    /// The name is only for a debugger, and must outlive the mutex.
    constexpr explicit Mutex(const char* name = nullptr) : mName(name) {}

    /// False when the mutex was not free within the time-out, in milliseconds.
    [[nodiscard]] bool lock(std::int32_t timeout);
    /// Waits without limit, for code that could not report a time-out.
    void lock();
    void unlock();

private:
    std::timed_mutex mMutex;
    [[maybe_unused]] const char* mName;
};

/// All provider libraries in a process share one logger hierarchy, and set it up one at a time under this mutex.
Mutex& getLoggingMutex();

} // namespace zem
