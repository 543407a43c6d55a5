// The server's broker and context of the request that a thread is serving, for what must call the server back in
// the middle of it, far from the provider that the server called. It lives on the request's thread, and only while
// the provider holds it open; a request made while another waits on the same thread has one of its own.
#pragma once

#include "servermi/Cmpi.h"

#include <utility>

namespace zem {

class ServerRequest {
public:
    ServerRequest(const CmpiBroker& broker, const CmpiContext& context)
        : broker(broker), context(context), mOuter(std::exchange(tCurrent, this)) {}
    ~ServerRequest() { tCurrent = mOuter; }
    ServerRequest(const ServerRequest&) = delete;
    ServerRequest& operator=(const ServerRequest&) = delete;

    /// The innermost request of this thread, or null outside one.
    static const ServerRequest* current() { return tCurrent; }

    const CmpiBroker& broker;
    const CmpiContext& context;

private:
    const ServerRequest* mOuter;
    static inline thread_local const ServerRequest* tCurrent = nullptr;
};

} // namespace zem
