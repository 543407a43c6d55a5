// What one request has learnt of the libraries that it reads: which of them failed it, and how. A library that has
// failed a request is read no more in it, so that a silent device is waited for once, and an answer about all libraries
// can leave out exactly those that failed. It lives on the request's thread, and only while an operation holds a
// Scope open: outside one nothing is remembered.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zem {

class FailedLibraries {
    struct Failure {
        std::string library;
        std::exception_ptr error;
        bool reported = false;
    };

public:
    /// One request's. A request made while another waits on the same thread has a scope of its own, and what it learns
    /// is forgotten as it closes.
    class Scope {
    public:
        Scope() : mOuter(std::exchange(tFailures, {})) { ++tDepth; }
        ~Scope() {
            --tDepth;
            tFailures = std::move(mOuter);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::vector<Failure> mOuter;
    };

    /// Inside a catch block: remembers the failure being handled as the library's, unless it has one already.
    static void record(const std::string& library) {
        if (tDepth > 0 && !find(library))
            tFailures.push_back({library, std::current_exception()});
    }

    /// Raises the failure that the library has caused in this request, if it has.
    static void rethrowIfFailed(const std::string& library) {
        if (const Failure* failure = find(library))
            std::rethrow_exception(failure->error);
    }

    static bool hasFailed(const std::string& library) { return find(library); }

    /// Whether the library is to be reported as left out: only the first time in a request.
    static bool isFirstLeftOut(const std::string& library) {
        Failure* failure = find(library);
        return !failure || !std::exchange(failure->reported, true);
    }

private:
    static Failure* find(const std::string& library) {
        for (Failure& failure : tFailures)
            if (failure.library == library)
                return &failure;
        return nullptr;
    }

    static inline thread_local int tDepth = 0;
    static inline thread_local std::vector<Failure> tFailures;
};

} // namespace zem
