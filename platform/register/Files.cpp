// Files and digests, as the steps use them: each path reached through the walk, and links never followed below a
// directory that is removed.
#include "Register.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// The digest of the data in lower-case hexadecimal, by OpenSSL's implementation of the algorithm.
std::string digest(const EVP_MD* algorithm, const std::string& data) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), value, &length, algorithm, nullptr) != 1)
        throw std::runtime_error("cannot compute a digest: " + std::string(EVP_MD_get0_name(algorithm)));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text.append({DIGITS[value[i] >> 4], DIGITS[value[i] & 0xf]});
    return text;
}

} // namespace

std::string sha1(const std::string& data) {
    return digest(EVP_sha1(), data);
}

std::string sha256(const std::string& data) {
    return digest(EVP_sha256(), data);
}

namespace {

// The status of what the path names, through the walk; nothing where it is missing.
std::optional<struct stat> status(Run& run, const std::string& path, bool follow) {
    const Reached reached = run.reach(path, follow, true);
    if (reached.fd < 0)
        return std::nullopt;
    run.release(reached);
    return reached.status;
}

bool is(Run& run, const std::string& path, bool follow, mode_t type) {
    const auto found = status(run, path, follow);
    return found && (found->st_mode & S_IFMT) == type;
}

// Opens the name in the directory that reached holds to write, never through a link, and never blocking on what is
// not a file; what it makes gets mode, whatever the umask.
int openToWrite(const Reached& parent, int flags, mode_t mode) {
    if (parent.fd < 0)
        return -1;
    const int fd = openat(parent.fd, parent.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        if (fchmod(fd, mode) == 0)
            return fd;
        close(fd);
        return -1;
    }
    if (errno != EEXIST)
        return -1;
    const int existing = openat(parent.fd, parent.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    struct stat opened {};
    if (existing >= 0 && (fstat(existing, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        close(existing);
        return -1;
    }
    return existing;
}

bool written(int fd, const std::string& text) {
    if (fd < 0)
        return false;
    const bool whole = writeAll(fd, text);
    return close(fd) == 0 && whole;
}

// Removes the name in the directory open on parent, and all below it, never following a link.
bool removeAt(Run& run, int parent, const std::string& name) {
    run.checkSignals(); // nothing, in the clean-up, which runs with them blocked
    struct stat status {};
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return unlinkat(parent, name.c_str(), 0) == 0;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && fchmodat(parent, name.c_str(), status.st_mode | S_IRWXU, 0) == 0)
        fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        fchmod(fd, status.st_mode | S_IRWXU);
    Texts names;
    if (DIR* opened = fdopendir(dup(fd))) {
        while (const dirent* entry = readdir(opened))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(opened);
    }
    bool whole = true;
    for (const std::string& each : names)
        whole = removeAt(run, fd, each) && whole;
    close(fd);
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && whole;
}

} // namespace

bool Run::exists(const std::string& path) {
    return status(*this, path, true).has_value();
}

bool Run::lexists(const std::string& path) {
    return status(*this, path, false).has_value();
}

bool Run::isFile(const std::string& path) {
    return is(*this, path, true, S_IFREG);
}

bool Run::isDirectory(const std::string& path) {
    return is(*this, path, true, S_IFDIR);
}

bool Run::isLink(const std::string& path) {
    return is(*this, path, false, S_IFLNK);
}

std::optional<struct stat> Run::statusOf(const std::string& path) {
    return status(*this, path, true);
}

bool Run::accessible(const std::string& path, int mode) {
    const Reached reached = reach(path, true, true);
    if (reached.fd < 0)
        return false;
    const bool may =
        faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(reached.fd)).c_str(), mode, AT_EACCESS) == 0;
    release(reached);
    return may;
}

std::optional<std::string> Run::readText(const std::string& path, std::uintmax_t bound) {
    const int fd = openToRead(path, bound);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= bound)
        text.append(buffer, static_cast<std::size_t>(count));
    close(fd);
    if (count < 0 || text.size() > bound)
        return std::nullopt;
    return text;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t written = ::write(fd, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += static_cast<std::size_t>(written);
    }
    return true;
}

bool Run::writeText(const std::string& path, const std::string& text, mode_t mode) {
    const Reached parent = reachParent(path);
    const int fd = openToWrite(parent, O_TRUNC, mode);
    release(parent);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return false;
    }
    return written(fd, text);
}

bool Run::appendText(const std::string& path, const std::string& text) {
    const Reached parent = reachParent(path);
    const int fd = openToWrite(parent, O_APPEND, 0644);
    release(parent);
    return written(fd, text); // at the end: a file made now is empty
}

std::string dirName(const std::string& path) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return ".";
    text.resize(slash);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? "/" : text;
}

std::string baseName(const std::string& path) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos || text == "/" ? text : text.substr(slash + 1);
}

std::string Run::absolute(const std::string& path) {
    return walking().absolute(path);
}

Texts Run::entriesOf(const std::string& directory) {
    Texts names;
    const Reached reached = reach(directory, true);
    if (reached.fd < 0 || !S_ISDIR(reached.status.st_mode)) {
        release(reached);
        return names;
    }
    const int fd = openat(reached.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    release(reached);
    if (DIR* opened = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (const dirent* entry = readdir(opened))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(opened);
    } else if (fd >= 0) {
        close(fd);
    }
    return names;
}

bool Run::removeAll(const std::string& path) {
    const Reached parent = reachParent(path);
    if (parent.fd < 0)
        return parent.error == ENOENT;
    forget(path);
    const bool whole = removeAt(*this, parent.fd, parent.name);
    release(parent);
    return whole;
}

bool Run::removeFile(const std::string& path) {
    const Reached parent = reachParent(path);
    if (parent.fd < 0)
        return parent.error == ENOENT;
    const bool removed = unlinkat(parent.fd, parent.name.c_str(), 0) == 0 || errno == ENOENT;
    release(parent);
    return removed;
}

bool Run::makeDirectory(const std::string& path, mode_t mode) {
    const Reached parent = reachParent(path);
    bool made = parent.fd >= 0 && mkdirat(parent.fd, parent.name.c_str(), mode) == 0;
    if (made) {
        const int fd = openat(parent.fd, parent.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made = fd >= 0 && fchmod(fd, mode) == 0;
        if (fd >= 0)
            close(fd);
    }
    const int error = errno;
    release(parent);
    errno = error;
    return made;
}

bool Run::makeDirectories(const std::string& path, mode_t mode) {
    if (isDirectory(path))
        return true;
    if (path != "/" && path != "." && !makeDirectories(dirName(path), mode))
        return false;
    return makeDirectory(path, mode) || (errno == EEXIST && isDirectory(path));
}

namespace {

// Does what the call does with the two names, each in its directory as the walk reaches it.
template <typename Call>
bool betweenNames(Run& run, const std::string& from, const std::string& to, Call call) {
    const Reached source = run.reachParent(from), target = run.reachParent(to);
    const bool done = source.fd >= 0 && target.fd >= 0 && call(source, target);
    run.release(source);
    run.release(target);
    return done;
}

} // namespace

bool Run::renamed(const std::string& from, const std::string& to) {
    forget(from);
    forget(to);
    return betweenNames(*this, from, to, [](const Reached& source, const Reached& target) {
        return renameat(source.fd, source.name.c_str(), target.fd, target.name.c_str()) == 0;
    });
}

bool Run::linked(const std::string& from, const std::string& to) {
    return betweenNames(*this, from, to, [](const Reached& source, const Reached& target) {
        return linkat(source.fd, source.name.c_str(), target.fd, target.name.c_str(), 0) == 0;
    });
}

bool Run::changeMode(const std::string& path, mode_t mode) {
    const Reached reached = reach(path, false);
    const bool changed = reached.fd >= 0 && !S_ISLNK(reached.status.st_mode) &&
                         chmod(("/proc/self/fd/" + std::to_string(reached.fd)).c_str(), mode) == 0;
    release(reached);
    return changed;
}

bool Run::changeOwner(const std::string& path, uid_t uid, gid_t gid) {
    const Reached reached = reach(path, false);
    const bool changed =
        reached.fd >= 0 && fchownat(reached.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
    release(reached);
    return changed;
}

bool Run::copyFile(const std::string& from, const std::string& to, bool preserve, std::optional<mode_t> mode) {
    const int in = openToRead(from, FILE_BOUND);
    if (in < 0)
        return false;
    struct stat status {};
    fstat(in, &status);
    const mode_t made = mode.value_or(status.st_mode & 07777);
    const Reached parent = reachParent(to);
    const int out = openToWrite(parent, O_TRUNC, made & 0777);
    release(parent);
    bool whole = out >= 0 && ftruncate(out, 0) == 0;
    char buffer[65536];
    ssize_t count = 0;
    while (whole && (count = ::read(in, buffer, sizeof buffer)) > 0)
        whole = writeAll(out, std::string(buffer, static_cast<std::size_t>(count)));
    whole = whole && count == 0;
    if (whole && (preserve || mode))
        whole = fchmod(out, made) == 0;
    if (whole && preserve) {
        if (geteuid() == 0)
            whole = fchown(out, status.st_uid, status.st_gid) == 0;
        const timespec times[2] = {status.st_atim, status.st_mtim};
        futimens(out, times);
    }
    close(in);
    return out >= 0 && close(out) == 0 && whole;
}

// A link is copied as what it leads to, which the walk holds to the rule, so that nothing done to the copy reaches
// through it.
bool Run::copyTree(const std::string& from, const std::string& to, bool preserve) {
    checkSignals();
    const auto found = statusOf(from);
    if (!found)
        return false;
    if (!S_ISDIR(found->st_mode))
        return S_ISREG(found->st_mode) && copyFile(from, to, preserve);
    if (!makeDirectory(to, 0700) && !(errno == EEXIST && isDirectory(to)))
        return false;
    if (!accessible(from, R_OK | X_OK))
        return false;
    bool whole = true;
    for (const std::string& name : entriesOf(from))
        whole = whole && copyTree(from + "/" + name, to + "/" + name, preserve);
    const mode_t mode = found->st_mode & 07777;
    whole = whole && changeMode(
                         to, preserve ? mode : mode & ~[] {
                             const mode_t mask = umask(0);
                             umask(mask);
                             return mask;
                         }());
    if (whole && preserve) {
        if (geteuid() == 0)
            whole = changeOwner(to, found->st_uid, found->st_gid);
        const Reached reached = reach(to, false);
        const timespec times[2] = {found->st_atim, found->st_mtim};
        if (reached.fd >= 0)
            utimensat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(reached.fd)).c_str(), times, 0);
        release(reached);
    }
    return whole;
}

bool Run::sameFile(const std::string& one, const std::string& other) {
    const auto a = statusOf(one), b = statusOf(other);
    return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

Texts Run::glob(const std::string& pattern) {
    const std::string directory = dirName(pattern), name = baseName(pattern);
    Texts paths;
    for (const std::string& entry : entriesOf(directory))
        if (fnmatch(name.c_str(), entry.c_str(), FNM_PERIOD) == 0)
            paths.push_back((directory == "/" ? "" : directory) + "/" + entry);
    if (paths.empty())
        paths.push_back(pattern);
    std::ranges::sort(paths);
    return paths;
}

Texts Run::findBelow(const std::string& directory, bool directories, bool depthFirst) {
    Texts found;
    const std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        checkSignals();
        for (const std::string& name : entriesOf(directory + (relative.empty() ? "" : "/" + relative))) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            const auto entry = status(*this, directory + "/" + path, false);
            if (!entry)
                continue;
            const bool isDir = S_ISDIR(entry->st_mode);
            if (isDir && !depthFirst && directories)
                found.push_back(path);
            if (!isDir && !directories && S_ISREG(entry->st_mode))
                found.push_back(path);
            if (isDir)
                walk(path);
            if (isDir && depthFirst && directories)
                found.push_back(path);
        }
    };
    walk("");
    return found;
}

} // namespace zem::registering
