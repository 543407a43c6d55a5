#include "servermi/Mutex.h"

#include <chrono>

namespace zem {

bool Mutex::lock(std::int32_t timeout) {
    if (timeout < 0) {
        lock();
        return true;
    }
    // On the system clock, because ThreadSanitizer does not see a wait on any other.
    return mMutex.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(timeout));
}

void Mutex::lock() {
    mMutex.lock();
}

void Mutex::unlock() {
    mMutex.unlock();
}

Mutex& getLoggingMutex() {
    static constinit Mutex sMutex("Logging");
    return sMutex;
}

} // namespace zem
