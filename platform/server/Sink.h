// Takes the results of one request as they arrive, on the thread that made it. What it is handed is only lent.
#pragma once

#include "Schema.h"

namespace zem::server {

struct Status {
    CMPIrc code = CMPI_RC_OK;
    std::string message = {};
    bool done = false; // the request reached a provider, and each one that it reached called returnDone
};

class Sink {
public:
    virtual ~Sink() = default;

    virtual void path(const Path&) {}
    virtual void instance(const Instance&) {}
    virtual void value(const Value&) {}

    // The provider gets the answer as that of its delivery.
    virtual CMPIrc indication(const Instance&) { return CMPI_RC_OK; }
};

// What to answer for the exception that is being handled.
inline Status currentFailure() {
    try {
        throw;
    } catch (const Error& error) {
        return {error.code, error.what()};
    } catch (const std::exception& error) {
        return {CMPI_RC_ERR_FAILED, error.what()};
    }
}

} // namespace zem::server
