// The CMPI objects that providers handle, and the call that owns them. An object belongs to the thread that made it
// and lives until it is released or its call ends; what a getter hands out goes with its parent at the latest. A clone
// belongs to no call: any thread may read it, and it must be released.
#pragma once

#include "Sink.h"

#include <functional>
#include <list>
#include <optional>

namespace zem::server {

using Names = std::vector<std::string>;

struct Object;
using Objects = std::list<std::unique_ptr<Object>>;

struct Object {
    virtual ~Object() = default;

    Objects* owner = nullptr;
    Objects::iterator position; // in the owner, so that a release need not search
    Objects children;
};

// One call into a provider. Calls nest when a provider's question to the broker is answered by another provider.
class Call {
public:
    using Operation = std::function<CMPIStatus(const CMPIContext*, const CMPIResult*)>;

    // Runs the operation with a result that feeds the sink. An exception that leaves it ends the process, as it would
    // in a server written in C.
    static Status run(Sink& sink, const Operation& operation) noexcept;

    // The innermost call of this thread, if any.
    static Call* current() { return sCurrent; }

    Sink& sink;
    bool done = false;
    Objects objects;

private:
    explicit Call(Sink& aSink) : sink(aSink) {}

    static inline thread_local Call* sCurrent = nullptr;
};

// Each of these makes an object in the current call.
CMPIString* makeString(std::string text);
CMPIObjectPath* makePath(Path path);
CMPIInstance* makeInstance(Instance instance);
CMPIArgs* makeArgs(Fields arguments);
CMPIArray* makeArray(CMPICount size, CMPIType elementType);
CMPIDateTime* makeDateTime(std::string text);
CMPIEnumeration* makeEnumeration(std::vector<Path> paths);
CMPISelectExp* makeSelectExp(std::string query);

// Each of these raises an Error for a null pointer.
const Path& pathOf(const CMPIObjectPath* path);
const Instance& instanceOf(const CMPIInstance* instance);
const char* required(const char* text);

// Runs an action on behalf of a provider, which must get a status and never an exception.
template <class Action>
CMPIStatus guarded(Action action) noexcept {
    try {
        action();
        return {CMPI_RC_OK, nullptr};
    } catch (const std::exception&) {
        const Status failure = currentFailure();
        return {failure.code, Call::current() ? makeString(failure.message) : nullptr};
    }
}

// The same for an action with a result, which is empty after a failure.
template <class Action>
auto guarded(CMPIStatus* status, Action action) noexcept {
    decltype(action()) result{};
    if constexpr (std::is_same_v<decltype(result), CMPIData>)
        result.state = CMPI_notFound | CMPI_nullValue;
    const CMPIStatus outcome = guarded([&] { result = action(); });
    if (status)
        *status = outcome;
    return result;
}

inline constexpr int TABLE_VERSION = 100;

} // namespace zem::server
