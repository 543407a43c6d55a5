// Digests, paths as texts, and the questions that the run asks of a path before it declares it.
#include "Register.h"

#include <cerrno>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// The digest of the data in lower-case hexadecimal, by OpenSSL's implementation of the algorithm.
std::string digest(const EVP_MD* algorithm, const std::string& data) {
    // The elements must be unsigned: a signed byte such as 0xaf would shift to a negative index
    // into DIGITS.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), value, &length, algorithm, nullptr) != 1)
        throw std::runtime_error("cannot compute a digest: " + std::string(EVP_MD_get0_name(algorithm)));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    // `length` is what the algorithm really wrote: 20 bytes for SHA-1 give 40 digits, 32 for
    // SHA-256 give 64. The high half comes first, so 0xaf becomes "af".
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

std::optional<struct stat> Run::asked(const std::string& path, bool follow) {
    return walking().asked(path, follow);
}

// One write may take just part of the text, so the loop goes on from there. On false, a part may
// already be written; an empty text succeeds without touching fd.
bool writeAll(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t written = ::write(fd, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (written <= 0)
            return false;
        at += static_cast<std::size_t>(written);
    }
    return true;
}

// "/a//b/" gives "/a", "b" gives "." and "/a" gives "/". The root is its own parent, which ends
// the door's climb.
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

// "/a/b/" gives "b"; "/" and an empty path come back unchanged.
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

} // namespace zem::registering
