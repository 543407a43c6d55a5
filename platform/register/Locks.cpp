// The run's scratch directory, and its locks: one run at a time for a directory that it changes.
#include "Register.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

struct Held {
    std::string path;
    int fd;
    bool made;
};
std::vector<Held> held;

// Takes the lock open on fd, which lock names, for what; where another process holds it, says which, where the lock
// names one, then
// waits, for as long as no signal stops the run. The wait is a flock of its own, a second at a time, so that a run
// that is killed leaves no wait that outlives it for long.
void takeLock(int fd, const std::string& lock, const std::string& what) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return;
    // Shown only where it is what a run writes there, a process's number.
    char text[33] = {};
    const ssize_t count = pread(fd, text, 32, 0);
    const std::string holder = stripped(std::string(text, count > 0 ? static_cast<std::size_t>(count) : 0));
    const bool number = std::regex_match(holder, std::regex("[0-9]{1,10}"));
    warn("zem-register: waiting for the lock " + lock + ", which another process holds" +
         (number ? " (process " + holder + ")" : "") + "; Ctrl-C stops this run, changing nothing\n");
    int status = 75;
    while (status == 75)
        status = runTool({"flock", "-E", "75", "-w", "1", "3"}, nullptr, true, fd);
    if (status != 0)
        fail("cannot take the lock " + lock + " for " + what);
}

// The file open on fd is the one that path names still.
bool stillNamed(int fd, const std::string& path) {
    struct stat opened {
    }, named{};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

std::string temporaryDirectory() {
    const char* given = std::getenv("TMPDIR");
    return given && *given ? given : "/tmp";
}

// When the process started, in the kernel's ticks since boot; nothing where there is none, or it has ended and waits
// only to be reaped.
std::string started(const std::string& pid) {
    const std::string stat = readText("/proc/" + pid + "/stat").value_or("");
    const std::size_t end = stat.rfind(") ");
    if (end == std::string::npos)
        return "";
    std::istringstream fields(stat.substr(end + 2));
    std::string field, state;
    fields >> state;
    for (int i = 1; i < 20 && fields >> field; ++i) {
    }
    return state == "Z" || state == "X" ? "" : field;
}

// The scratch directory, 0700, named for the run's process and when it started, so that a later run tells one that a
// live run holds from one that a dead run left, whenever it died, with no lock: those go.
void makeWork() {
    const std::string temporary = temporaryDirectory();
    const std::string pid = std::to_string(getpid());
    std::string pattern = temporary + "/zem-register." + pid + "-" + started(pid) + ".XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("cannot make a temporary directory in " + temporary + ": " + std::strerror(errno) + fullNote({temporary}));
    run.work = pattern;
    static const std::regex named(R"(zem-register\.([0-9]+)-([0-9]+)\.......)");
    for (const std::string& left : glob(temporary + "/zem-register.*-*.??????")) {
        std::smatch owner;
        const std::string name = baseName(left);
        struct stat status {};
        if (left != run.work && std::regex_match(name, owner, named) && started(owner[1]) != owner[2] &&
            lstat(left.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid())
            removeAll(left);
    }
}

// One run at a time for what, whose directory holds the lock. A second run waits for the first, and says whom it waits
// for. The lock is made 0600, the run's user's, so that no one else may open it and hold a run up; it is never
// truncated but through the descriptor that the run holds. Earlier versions made a lock of another name, which others
// may have held open since: it goes where it is the run's user's.
void exclusive(const std::string& directory, const std::string& what) {
    const std::string lock = directory + "/.zem-register.run.lock";
    int fd = -1;
    bool made = false;
    while (true) {
        made = false;
        fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made = true;
        } else if (errno == EEXIST) {
            fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                fail("cannot take the lock " + lock + " for " + what + ": cannot read it");
        } else {
            fail("cannot take the lock " + lock + " for " + what + ": cannot write in " + directory);
        }
        takeLock(fd, lock, what);
        // The run that held it may have taken the file away, as releaseLocks does: then the lock is a new file.
        if (stillNamed(fd, lock))
            break;
        close(fd);
    }
    const std::string old = directory + "/.zem-register.lock";
    struct stat status {};
    if (lstat(old.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid())
        unlink(old.c_str());
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    } else if (const int writer = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
               writer >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writer, pid.data(), pid.size());
        close(writer);
    }
    held.push_back({lock, fd, made});
}

// As the run ends, a lock names its holder only while it is held; and one that the run made goes again where the run
// changed nothing, as when it was refused, so that it leaves nothing behind. Taken away while it is still held, so
// that a run that waits for it knows to take another.
void releaseLocks() {
    for (const Held& lock : held) {
        if (run.done.empty() && lock.made && stillNamed(lock.fd, lock.path)) {
            unlink(lock.path.c_str());
        } else if (ftruncate(lock.fd, 0) != 0) {
            const int writer =
                ::open(("/proc/self/fd/" + std::to_string(lock.fd)).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (writer >= 0)
                close(writer);
        }
    }
}

} // namespace zem::registering
