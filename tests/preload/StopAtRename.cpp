// Preloaded into a run of zem-register, stops it with the signal that ZEM_STOP_SIGNAL names (INT or KILL) just after
// it has renamed a directory to the path ending in ZEM_STOP_AFTER: a moment between two of its steps that no tool of
// the servers' marks.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string_view>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const int renamed = real(from, to);
    const char* after = std::getenv("ZEM_STOP_AFTER");
    const char* signal = std::getenv("ZEM_STOP_SIGNAL");
    if (renamed == 0 && after && signal && std::string_view(to).ends_with(after))
        kill(getpid(), std::strcmp(signal, "KILL") == 0 ? SIGKILL : SIGINT);
    return renamed;
}
