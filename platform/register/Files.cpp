// Files and digests, as the steps use them: links are never followed below a directory that is copied or removed.
#include "Register.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

template <std::size_t N>
using Words32 = std::array<std::uint32_t, N>;

std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The message padded as both digests pad it, in blocks of 64 bytes.
std::string padded(const std::string& data) {
    std::string message = data;
    message += '\x80';
    while (message.size() % 64 != 56)
        message += '\0';
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bits >> shift) & 0xff);
    return message;
}

std::uint32_t wordAt(const std::string& message, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word = (word << 8) | static_cast<unsigned char>(message[at + i]);
    return word;
}

template <std::size_t N>
std::string hex(const Words32<N>& state) {
    std::string text;
    for (const std::uint32_t word : state) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", word);
        text += part;
    }
    return text;
}

} // namespace

std::string sha1(const std::string& data) {
    Words32<5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::string message = padded(data);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        Words32<80> w{};
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = wordAt(message, block + i * 4);
        for (std::size_t i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        auto [a, b, c, d, e] = h;
        for (std::size_t i = 0; i < 80; ++i) {
            std::uint32_t f = 0, k = 0;
            if (i < 20)
                f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40)
                f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else
                f = b ^ c ^ d, k = 0xCA62C1D6;
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    return hex(h);
}

std::string sha256(const std::string& data) {
    static constexpr Words32<64> K{
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    Words32<8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const std::string message = padded(data);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        Words32<64> w{};
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = wordAt(message, block + i * 4);
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto v = h;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + K[i] + w[i];
            const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::rotate(v.rbegin(), v.rbegin() + 1, v.rend());
            v[4] += t1;
            v[0] = t1 + s0 + maj;
        }
        for (std::size_t i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    return hex(h);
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
