// The run's scratch directory, and its locks: one run at a time for a directory that it changes.
#include "Register.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zem::registering {

namespace {

const std::string LOCK = ".zem-register.run.lock";

// Takes the lock open on fd, which lock names, for what; where another process holds it, says which, where the lock
// names one, then
// waits, for as long as no signal stops the run. The wait is a flock of its own, a second at a time, so that a run
// that is killed leaves no wait that outlives it for long.
void takeLock(Run& run, int fd, const std::string& lock, const std::string& what) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return;
    // Shown only where it is what a run writes there, a process's number.
    char text[33] = {};
    const ssize_t count = pread(fd, text, 32, 0);
    const std::string holder = stripped(std::string(text, count > 0 ? static_cast<std::size_t>(count) : 0));
    const bool number = std::regex_match(holder, std::regex("[0-9]{1,10}"));
    warn("zem-register: waiting for the lock " + shown(lock) + ", which another process holds" +
         (number ? " (process " + holder + ")" : "") + "; Ctrl-C stops this run, changing nothing\n");
    int status = 75;
    while (status == 75)
        status = run.runTool({"flock", "-E", "75", "-w", "1", "3"}, nullptr, true, fd);
    if (status != 0)
        fail("cannot take the lock " + shown(lock) + " for " + what);
}

// The file open on fd is the one that the name in the directory holds still.
bool stillNamed(int fd, int directory, const std::string& name) {
    struct stat opened {
    }, named{};
    return fstat(fd, &opened) == 0 && fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

std::string temporaryDirectory() {
    const char* given = std::getenv("TMPDIR");
    return given && *given ? given : "/tmp";
}

// When the process started, in the kernel's ticks since boot; nothing where there is none, or it has ended and waits
// only to be reaped.
std::string started(const std::string& pid) {
    // The kernel's own file, read by name: /proc/PID belongs to whoever runs that process.
    std::string stat(1024, '\0');
    const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t count = fd >= 0 ? ::read(fd, stat.data(), stat.size()) : -1;
    if (fd >= 0)
        close(fd);
    stat.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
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

Handle Run::walkedTemporary() {
    const Handle temporary = declared({"TMPDIR", temporaryDirectory(), Reach::Itself, FILE_BOUND, true});
    // One that is missing is never made, nor used once another has made it: what the walk kept, or nothing.
    const Reached directory = temporary.reach("", true);
    const int error = directory.fd < 0 ? directory.error : S_ISDIR(directory.status.st_mode) ? 0 : ENOTDIR;
    temporary.release(directory);
    if (error != 0)
        fail("cannot make a temporary directory in " + shown(temporary.path()) + ": " + std::strerror(error));
    return temporary;
}

namespace {

// Six letters or digits, as a template's XXXXXX is filled.
std::string randomName() {
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        fail("cannot name a temporary directory: " + std::string(std::strerror(errno)));
    std::string name;
    for (const unsigned char byte : bytes)
        name += LETTERS[byte % (sizeof LETTERS - 1)];
    return name;
}

// Whether the name in the directory open on fd is a directory of the run's user's on that directory's own
// filesystem: asked without a word to the filesystem that may be mounted there, which need never answer.
bool ownDirectoryHere(int fd, const std::string& name) {
    struct stat here {};
    struct statx status {};
    return fstat(fd, &here) == 0 &&
           statx(fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID,
                 &status) == 0 &&
           !(status.stx_attributes & STATX_ATTR_MOUNT_ROOT) && S_ISDIR(status.stx_mode) &&
           makedev(status.stx_dev_major, status.stx_dev_minor) == here.st_dev && status.stx_uid == geteuid();
}

} // namespace

// The scratch directory, 0700, named for the run's process and when it started, so that a later run tells one that a
// live run holds from one that a dead run left, whenever it died, with no lock: those go, where they are the run's
// user's. It is made only through the descriptor that the walk of TMPDIR kept.
void Run::makeWork() {
    if (temporary.path().empty())
        temporary = walkedTemporary();
    const std::string pid = std::to_string(getpid());
    const std::string stem = "zem-register." + pid + "-" + started(pid) + ".";
    const Reached directory = temporary.reach("", true);
    if (directory.fd < 0)
        fail("cannot make a temporary directory in " + shown(temporary.path()) + ": " + std::strerror(errno));
    std::string name;
    for (int tries = 0; name.empty(); ++tries) {
        const std::string candidate = stem + randomName();
        if (mkdirat(directory.fd, candidate.c_str(), 0700) == 0)
            name = candidate;
        else if (errno != EEXIST || tries == 100) {
            const int error = errno;
            temporary.release(directory);
            fail("cannot make a temporary directory in " + shown(temporary.path()) + ": " + std::strerror(error) +
                 fullNote({temporary.path()}));
        }
    }
    work = temporary.below(name);
    scratch.emplace(temporary, name, puttingBackFailed);
    static const std::regex named(R"(zem-register\.([0-9]+)-([0-9]+)\.......)");
    for (const std::string& each : temporary.entries()) {
        std::smatch owner;
        // Those of other users are theirs, and are not walked into; nor is a filesystem mounted at such a name.
        if (each != name && std::regex_match(each, owner, named) && started(owner[1]) != owner[2] &&
            ownDirectoryHere(directory.fd, each))
            temporary.removeAll(each);
    }
    temporary.release(directory);
}

// One run at a time for what, whose directory holds the lock. A second run waits for the first, and says whom it waits
// for. The lock is made 0600, the run's user's, so that no one else may open it and hold a run up; it is never
// truncated but through the descriptor that the run holds. Earlier versions made a lock of another name, which others
// may have held open since: it goes where it is the run's user's.
void Run::exclusive(const Handle& directory, const std::string& what) {
    const std::string lock = directory / LOCK;
    const Reached reached = directory.reach("", true);
    const int at = reached.fd >= 0 ? fcntl(reached.fd, F_DUPFD_CLOEXEC, 0) : -1;
    directory.release(reached);
    if (at < 0)
        fail("cannot take the lock " + shown(lock) + " for " + what + ": cannot reach " + shown(directory.path()));
    int fd = -1;
    bool made = false;
    while (true) {
        made = false;
        fd = openat(at, LOCK.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made = true;
        } else if (errno == EEXIST) {
            // Never blocking, on a FIFO in its place.
            fd = openat(at, LOCK.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EACCES)
                fd = openat(at, LOCK.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                continue; // taken away meanwhile, as the run that held it does as it ends: a new one is made
            if (fd < 0)
                fail("cannot take the lock " + shown(lock) + " for " + what + ": cannot read it");
        } else {
            fail("cannot take the lock " + shown(lock) + " for " + what + ": cannot write in " +
                 shown(directory.path()));
        }
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            fail("cannot take the lock " + shown(lock) + " for " + what + ": it is not a file; remove it");
        // One that others could open to hold the run up is replaced, and one made 0600 where it cannot be: a
        // descriptor that another opened before stays hers, but the lock that the run takes is then another file.
        if (made && fchmod(fd, 0600) != 0)
            fail("cannot take the lock " + shown(lock) + " for " + what + ": cannot make it 0600");
        if (!made && (status.st_mode & 07777) != 0600) {
            const bool replaced = stillNamed(fd, at, LOCK) && unlinkat(at, LOCK.c_str(), 0) == 0;
            if (replaced || fchmod(fd, 0600) != 0) {
                close(fd);
                if (!replaced)
                    fail("cannot take the lock " + shown(lock) + " for " + what +
                         ": others may open it, and it can be neither replaced nor made 0600");
                continue;
            }
        }
        takeLock(*this, fd, shown(lock), what);
        // The run that held it may have taken the file away, as releaseLocks does: then the lock is a new file.
        if (stillNamed(fd, at, LOCK))
            break;
        close(fd);
    }
    const std::string old = ".zem-register.lock";
    struct stat status {};
    if (fstatat(at, old.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == geteuid())
        unlinkat(at, old.c_str(), 0);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    } else if (const int writer = reopened(fd, O_WRONLY | O_TRUNC); writer >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writer, pid.data(), pid.size());
        close(writer);
    }
    held.emplace_back(lock, at, fd, made, done);
    // Another run may have changed what lies below while this one waited: it is walked anew where it is used.
    walking().forget(directory.path(), false);
}

// As the run ends, a lock names its holder only while it is held; and one that the run made goes again where the run
// changed nothing, as when it was refused, so that it leaves nothing behind. Taken away while it is still held, so
// that a run that waits for it knows to take another.
Lock::~Lock() {
    if (fd < 0)
        return;
    if (done->empty() && made && stillNamed(fd, directory, LOCK)) {
        unlinkat(directory, LOCK.c_str(), 0);
    } else if (ftruncate(fd, 0) != 0) {
        if (const int writer = reopened(fd, O_WRONLY | O_TRUNC); writer >= 0)
            close(writer);
    }
    close(fd);
    close(directory);
}

} // namespace zem::registering
