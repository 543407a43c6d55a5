// Shared ownership of one object. The model says how the owners know of each other, and with that whether they
// may live in different threads; one owner is only ever used by one thread at a time. Nothing here raises.
#pragma once

#include "servermi/Mutex.h"

#include <cassert>
#include <new>
#include <utility>

namespace zem {
namespace shared_ptr_models {

/// A counter under a mutex, for owners in several threads. The first copy creates it, without a lock.
class reference_counted_mt {
protected:
    reference_counted_mt() = default;

    reference_counted_mt(const reference_counted_mt& source) noexcept {
        if (source.mCounter)
            source.mCounter->add(1);
        else
            source.mCounter = makeCounter();
        mCounter = source.mCounter;
    }

    /// Gives up this owner's share; true if it was the last.
    bool remove() noexcept {
        if (mCounter && mCounter->add(-1) == 0)
            delete std::exchange(mCounter, nullptr);
        return !mCounter;
    }

    void swap_base(reference_counted_mt& other) noexcept { std::swap(mCounter, other.mCounter); }

private:
    class counter {
    public:
        std::int32_t add(std::int32_t owners) noexcept {
            const std::lock_guard lock(mMutex);
            return mCount += owners;
        }

    private:
        std::int32_t mCount = 2;
        Mutex mMutex;
    };

    static counter* makeCounter() noexcept {
        if (counter* fresh = new (std::nothrow) counter)
            return fresh;
        // Out of memory: join a count that never falls to zero, and so leak the object rather than crash.
        static counter sImmortal;
        sImmortal.add(2);
        return &sImmortal;
    }

    mutable counter* mCounter = nullptr;
};

/// A ring of owners, all in one thread. It neither allocates nor locks.
class reference_chained {
protected:
    reference_chained() = default;
    reference_chained(const reference_chained& source) noexcept { join(source); }

    /// Leaves the ring; true if this owner was alone in it.
    bool remove() const noexcept {
        if (mNext == this) {
            assert(mLast == mNext);
            return true;
        }
        mLast->mNext = mNext;
        mNext->mLast = mLast;
        mLast = mNext = this;
        return false;
    }

    void swap_base(reference_chained& other) noexcept {
        const reference_chained placeholder(*this);
        remove();
        join(other);
        other.remove();
        other.join(placeholder);
        placeholder.remove();
    }

private:
    /// This owner, which is alone, enters the ring right after the other.
    void join(const reference_chained& other) const noexcept {
        mLast = &other;
        mNext = other.mNext;
        mLast->mNext = mNext->mLast = this;
    }

    mutable const reference_chained* mLast = this;
    mutable const reference_chained* mNext = this;
};

} // namespace shared_ptr_models

template <class T, class Model>
class shared_ptr : Model {
public:
    explicit shared_ptr(T* object = nullptr) noexcept : mObject(object) {}
    shared_ptr(const shared_ptr& other) noexcept : Model(other), mObject(other.mObject) {}
    shared_ptr(shared_ptr&& other) noexcept : shared_ptr() { swap(other); }

    ~shared_ptr() {
        if (Model::remove())
            delete mObject;
    }

    shared_ptr& operator=(shared_ptr other) noexcept {
        swap(other);
        return *this;
    }

    void reset(T* object) noexcept {
        if (object != mObject)
            shared_ptr(object).swap(*this);
    }

    void swap(shared_ptr& other) noexcept {
        std::swap(mObject, other.mObject);
        Model::swap_base(other);
    }

    T* operator->() const noexcept { return mObject; }
    T& operator*() const noexcept { return *mObject; }

private:
    T* mObject;
};

} // namespace zem
