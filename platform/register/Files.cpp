// Files and digests, as the steps use them: links are never followed below a directory that is copied or removed.
#include "Register.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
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

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

bool lexists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isLink(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool accessible(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

std::optional<std::string> readText(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    close(fd);
    if (count < 0)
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

namespace {

bool written(int fd, const std::string& text) {
    if (fd < 0)
        return false;
    const bool whole = writeAll(fd, text);
    return close(fd) == 0 && whole;
}

} // namespace

bool writeText(const std::string& path, const std::string& text, mode_t mode) {
    return written(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode), text);
}

bool appendText(const std::string& path, const std::string& text) {
    return written(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644), text);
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

std::string absolute(const std::string& path) {
    if (startsWith(path, "/"))
        return path;
    char here[4096];
    const std::string current = getcwd(here, sizeof here) ? here : ".";
    return current + "/" + path;
}

std::string resolved(const std::string& path, bool follow) {
    Texts parts, rest = partsOf(absolute(path));
    std::reverse(rest.begin(), rest.end());
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.back();
        rest.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
        if (!follow)
            continue;
        const std::string here = "/" + joined(parts, "/");
        char target[4096];
        const ssize_t length = readlink(here.c_str(), target, sizeof target - 1);
        if (length <= 0 || ++links > 40)
            continue;
        const std::string to(target, static_cast<std::size_t>(length));
        parts.pop_back();
        if (startsWith(to, "/"))
            parts.clear();
        const Texts more = partsOf(to);
        rest.insert(rest.end(), more.rbegin(), more.rend());
    }
    return "/" + joined(parts, "/");
}

Texts entriesOf(const std::string& directory) {
    Texts names;
    if (DIR* opened = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(opened))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(opened);
    }
    return names;
}

bool removeAll(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return unlink(path.c_str()) == 0;
    bool whole = true;
    if (access(path.c_str(), R_OK | X_OK) != 0 && chmod(path.c_str(), status.st_mode | S_IRWXU) != 0)
        return false;
    for (const std::string& name : entriesOf(path))
        whole = removeAll(path + "/" + name) && whole;
    return rmdir(path.c_str()) == 0 && whole;
}

bool removeFile(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool makeDirectories(const std::string& path) {
    if (isDirectory(path))
        return true;
    if (path != "/" && path != "." && !makeDirectories(dirName(path)))
        return false;
    return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(path));
}

bool copyFile(const std::string& from, const std::string& to, bool preserve, std::optional<mode_t> mode) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat status {};
    fstat(in, &status);
    const mode_t made = mode.value_or(status.st_mode & 07777);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, made & 0777);
    bool whole = out >= 0;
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

bool copyTree(const std::string& from, const std::string& to, bool preserve) {
    struct stat status {};
    if (lstat(from.c_str(), &status) != 0)
        return false;
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
        return length >= 0 && symlink(std::string(target, static_cast<std::size_t>(length)).c_str(), to.c_str()) == 0;
    }
    if (!S_ISDIR(status.st_mode))
        return copyFile(from, to, preserve);
    if (mkdir(to.c_str(), 0700) != 0 && !(errno == EEXIST && isDirectory(to)))
        return false;
    if (access(from.c_str(), R_OK | X_OK) != 0)
        return false;
    bool whole = true;
    for (const std::string& name : entriesOf(from))
        whole = whole && copyTree(from + "/" + name, to + "/" + name, preserve);
    const mode_t mode = status.st_mode & 07777;
    whole = whole && chmod(
                         to.c_str(), preserve ? mode : mode & ~[] {
                             const mode_t mask = umask(0);
                             umask(mask);
                             return mask;
                         }()) == 0;
    if (whole && preserve) {
        if (geteuid() == 0)
            whole = lchown(to.c_str(), status.st_uid, status.st_gid) == 0;
        const timespec times[2] = {status.st_atim, status.st_mtim};
        utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return whole;
}

bool sameFile(const std::string& one, const std::string& other) {
    struct stat a {
    }, b{};
    return stat(one.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Texts glob(const std::string& pattern) {
    glob_t found{};
    Texts paths;
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            paths.emplace_back(found.gl_pathv[i]);
    globfree(&found);
    if (paths.empty())
        paths.push_back(pattern);
    std::ranges::sort(paths);
    return paths;
}

Texts findBelow(const std::string& directory, bool directories, bool depthFirst) {
    Texts found;
    const std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        for (const std::string& name : entriesOf(directory + (relative.empty() ? "" : "/" + relative))) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            struct stat status {};
            if (lstat((directory + "/" + path).c_str(), &status) != 0)
                continue;
            const bool isDir = S_ISDIR(status.st_mode);
            if (isDir && !depthFirst && directories)
                found.push_back(path);
            if (!isDir && !directories && S_ISREG(status.st_mode))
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
