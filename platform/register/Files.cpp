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

} // namespace

std::optional<struct stat> Run::asked(const std::string& path, bool follow) {
    return status(*this, path, follow);
}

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

namespace {

// The directory that holds the path, as a handle, and the path's name in it.
std::pair<Handle, std::string> parentOf(Run& run, const std::string& path) {
    const std::string whole = run.absolute(path);
    return {run.walking().handle(dirName(whole)), baseName(whole)};
}

} // namespace

bool Run::writeText(const std::string& path, const std::string& text, mode_t mode) {
    const auto [in, name] = parentOf(*this, path);
    return in.writeText(name, text, mode);
}

bool Run::appendText(const std::string& path, const std::string& text) {
    const auto [in, name] = parentOf(*this, path);
    return in.appendText(name, text);
}

bool Run::removeAll(const std::string& path) {
    const auto [in, name] = parentOf(*this, path);
    return in.removeAll(name);
}

bool Run::removeFile(const std::string& path) {
    const auto [in, name] = parentOf(*this, path);
    return in.removeFile(name);
}

bool Run::makeDirectory(const std::string& path, mode_t mode) {
    const auto [in, name] = parentOf(*this, path);
    return in.makeDirectory(name, mode);
}

bool Run::makeDirectories(const std::string& path, mode_t mode) {
    return walking().handle("/").makeDirectories(absolute(path).substr(1), mode);
}

bool Run::renamed(const std::string& from, const std::string& to) {
    const auto [in, name] = parentOf(*this, from);
    const auto [into, toName] = parentOf(*this, to);
    return in.renamed(name, into, toName);
}

bool Run::linked(const std::string& from, const std::string& to) {
    const auto [in, name] = parentOf(*this, from);
    const auto [into, toName] = parentOf(*this, to);
    return in.linked(name, into, toName);
}

bool Run::changeMode(const std::string& path, mode_t mode) {
    const auto [in, name] = parentOf(*this, path);
    return in.changeMode(name, mode);
}

bool Run::changeOwner(const std::string& path, uid_t uid, gid_t gid) {
    const auto [in, name] = parentOf(*this, path);
    return in.changeOwner(name, uid, gid);
}

bool Run::copyFile(const std::string& from, const std::string& to, bool preserve, std::optional<mode_t> mode) {
    const auto [in, name] = parentOf(*this, from);
    const auto [into, toName] = parentOf(*this, to);
    return in.copyFile(name, into, toName, preserve, mode);
}

bool Run::copyTree(const std::string& from, const std::string& to, bool preserve) {
    const auto [in, name] = parentOf(*this, from);
    const auto [into, toName] = parentOf(*this, to);
    return in.copyTree(name, into, toName, preserve);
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
