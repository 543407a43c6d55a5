// Holds a mutex for a scope, or raises if it cannot be had in time.
#pragma once

#include "servermi/Mutex.h"

#include <stdexcept>

namespace zem {

class Mutex::Lock {
public:
    static constexpr std::int32_t DEFAULT_TIMEOUT = 5000;

    explicit Lock(Mutex& mutex, std::int32_t timeout = DEFAULT_TIMEOUT) : mMutex(mutex) {
        if (!mMutex.lock(timeout))
            throw std::runtime_error("Failed to lock mutex.");
    }
    Lock(const Lock&) = delete;
    ~Lock() { mMutex.unlock(); }

private:
    Mutex& mMutex;
};

} // namespace zem
