// Preloaded into a run of zem-register, stops it with the signal that ZEM_STOP_SIGNAL names (its number) just after it
// has made, renamed to or removed a path that ends in ZEM_STOP_AT, where an XXXXXX at its end stands for any six
// characters, as a temporary directory's name ends: a moment between two of its own steps, which no tool of the
// servers' marks; never in those tools. With ZEM_STOP_GROUP set, the signal goes to the run's process group, as Ctrl-C
// sends it.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The variables as the process starts: zem-register resets its environment before it does anything.
struct Stop {
    const char* at = std::getenv("ZEM_STOP_AT");
    const char* signal = std::getenv("ZEM_STOP_SIGNAL");
    bool group = std::getenv("ZEM_STOP_GROUP") != nullptr;
};
const Stop stop = [] {
    Stop read;
    for (const char** each : {&read.at, &read.signal})
        if (*each)
            *each = strdup(*each);
    return read;
}();

// Whether the path ends as the end given does, an XXXXXX at its end standing for any six characters.
bool endsAs(std::string_view path, std::string_view end) {
    const std::size_t any = end.ends_with("XXXXXX") ? 6 : 0;
    return path.size() >= end.size() &&
           path.substr(path.size() - end.size(), end.size() - any) == end.substr(0, end.size() - any);
}

// Whatever the call did, once it succeeded on the path.
int stoppingAt(const char* path, int result) {
    if (result == 0 && stop.at && stop.signal && endsAs(path, stop.at) &&
        std::string_view(program_invocation_short_name) == "zem-register") // not the tools that it runs
        kill(stop.group ? 0 : getpid(), std::atoi(stop.signal));
    return result;
}

// The path of a name in the directory open on fd, as the calls of a directory's descriptor give them.
std::string pathAt(int fd, const char* name) {
    if (fd == AT_FDCWD || name[0] == '/')
        return name;
    char directory[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), directory, sizeof directory);
    return std::string(directory, length > 0 ? static_cast<std::size_t>(length) : 0) + "/" + name;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to) {
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    return stoppingAt(to, call(from, to));
}

extern "C" int mkdir(const char* path, mode_t mode) {
    static const auto call = real<int (*)(const char*, mode_t)>("mkdir");
    return stoppingAt(path, call(path, mode));
}

extern "C" int unlink(const char* path) {
    static const auto call = real<int (*)(const char*)>("unlink");
    return stoppingAt(path, call(path));
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) {
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    return stoppingAt(pathAt(toFd, to).c_str(), call(fromFd, from, toFd, to));
}

extern "C" int mkdirat(int fd, const char* path, mode_t mode) {
    static const auto call = real<int (*)(int, const char*, mode_t)>("mkdirat");
    return stoppingAt(pathAt(fd, path).c_str(), call(fd, path, mode));
}

extern "C" int unlinkat(int fd, const char* path, int flags) {
    static const auto call = real<int (*)(int, const char*, int)>("unlinkat");
    return stoppingAt(pathAt(fd, path).c_str(), call(fd, path, flags));
}
