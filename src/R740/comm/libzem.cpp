#include "R740/comm/libzem.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

int lib_debug = 0;

namespace zem::pirn_comm {
namespace {

constexpr auto SOCKET_PATH = "/etc/.R740sock";

enum : std::uint8_t { REQUEST_OPEN = 0x20, REQUEST_OPEN_PXR = 0x32, REQUEST_CLOSE = 0x26 };
enum : std::int32_t { RESULT_REFUSED = 38, RESULT_TRANSFER_FAILED = 43 };

struct lib_request {
    std::uint8_t type;
    char name[35];
    std::int32_t argument; // the PXR number of an open, otherwise the descriptor
    std::int32_t processId = getpid();
};
static_assert(sizeof(lib_request) == 44 && offsetof(lib_request, argument) == 36);

struct Command {
    std::uint8_t number;
    std::uint8_t type;
    std::uint16_t length;
    std::optional<std::uint16_t> resultOffset;
};

constexpr Command COMMANDS[] = {
    {0x31, 0x01, 76, 28},    {0x32, 0x02, 76, 28},    {0x33, 0x07, 68, 20},  {0x34, 0x03, 80, 28},
    {0x36, 0x0A, 80, 28},    {0x37, 0x18, 1116, 40},  {0x38, 0x21, 88, 16},  {0x39, 0x0C, 64, 20},
    {0x3A, 0x22, 4132, 20},  {0x40, 0x0D, 596, 24},   {0x41, 0x0E, 596, 24}, {0x42, 0x0F, 72, 28},
    {0x48, 0x35, 46080, {}}, {0x49, 0x36, 35840, {}}, {0x50, 0x37, 108, {}},
};

template <class Value>
void trace(const char* format, Value value) {
    if (lib_debug)
        std::printf(format, value);
}

int fail(int error) {
    errno = error;
    return -1;
}

int OpenSocket() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        trace("libzem: Error %d on socket() call\n", errno);
        return -1;
    }
    const char* path = secure_getenv("ZEM_R740_SOCKET");
    if (!path)
        path = SOCKET_PATH;
    sockaddr_un address{AF_UNIX, {}};
    const std::size_t length = std::strlen(path);
    errno = ENAMETOOLONG;
    if (length < sizeof address.sun_path) {
        std::copy_n(path, length, address.sun_path);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), offsetof(sockaddr_un, sun_path) + length) == 0)
            return fd;
    }
    trace("libzem: Error %d on connect() call\n", errno);
    close(fd);
    return -1;
}

// The two transfers return 0 when the whole length has passed, otherwise an error number.

int WriteFD(int fd, const void* buffer, int length) {
    for (int done = 0; done < length;) {
        // A daemon that has hung up must not raise SIGPIPE in the CIM server.
        const ssize_t written = send(fd, static_cast<const char*>(buffer) + done, length - done, MSG_NOSIGNAL);
        if (const int error = errno; written < 0) {
            trace("libzem: Error %d writing to socket\n", error);
            return error;
        }
        if (written == 0) {
            trace("libzem: Zero bytes written to socket, remaining %d\n", length - done);
            return EIO;
        }
        done += static_cast<int>(written);
    }
    return 0;
}

int ReadFD(int fd, void* buffer, int length) {
    for (int done = 0; done < length;) {
        const ssize_t received = read(fd, static_cast<char*>(buffer) + done, length - done);
        if (const int error = errno; received < 0) {
            trace("libzem: Error %d reading from socket\n", error);
            if (error != EINTR && error != ERESTART)
                return error;
        } else if (received == 0) {
            trace("libzem: Zero bytes read from socket, remaining %d\n", length - done);
            return EIO;
        } else {
            done += static_cast<int>(received);
        }
    }
    return 0;
}

/// One connection: the header, the reply word and, if that is 0, the record there and back. Gives the reply word, or
/// nothing if a transfer failed.
std::optional<std::int32_t> exchange(const lib_request& header, void* record = nullptr, int length = 0) {
    const int fd = OpenSocket();
    if (fd < 0)
        return std::nullopt;
    std::int32_t reply = 0;
    const bool failed = WriteFD(fd, &header, sizeof header) || ReadFD(fd, &reply, sizeof reply) ||
                        (reply == 0 && (WriteFD(fd, record, length) || ReadFD(fd, record, length)));
    close(fd);
    return failed ? std::nullopt : std::optional(reply);
}

} // namespace

std::int32_t open_zemvox(const char* name) {
    trace("open_zemvox: Library %s\n", name);
    lib_request header{REQUEST_OPEN, {}, 0};
    // A name that was cut short, or a number that wrapped, could be another library's.
    const std::size_t length = std::strlen(name);
    if (length > sizeof header.name)
        return fail(ENAMETOOLONG);
    std::copy_n(name, length, header.name);

    const char* suffix = std::strstr(name, "/pxr");
    if (suffix || (suffix = std::strstr(name, "/PXR"))) {
        const long long number = std::strtoll(suffix + 4, nullptr, 10);
        if (!std::in_range<std::int32_t>(number))
            return fail(ERANGE);
        header.type = REQUEST_OPEN_PXR;
        header.argument = static_cast<std::int32_t>(number);
        header.name[suffix - name] = '\0';
    }

    const auto reply = exchange(header);
    if (!reply)
        return fail(EIO);
    return *reply == -1 ? fail(ENODEV) : *reply;
}

int close_zemvox(std::int32_t descriptor) {
    trace("close_zemvox: Library descriptor %d\n", descriptor);
    const std::int32_t error = exchange({REQUEST_CLOSE, {}, descriptor}).value_or(EIO);
    return error ? fail(error) : 0;
}

int ioctl_zemvox(std::int32_t descriptor, std::uint32_t code, void* record) {
    trace("ioctl_zemvox: Library descriptor %d\n", descriptor);
    const Command* command =
        std::ranges::find(COMMANDS, code, [](const Command& c) { return makeCommand(c.number, c.length); });
    if (command == std::end(COMMANDS))
        return fail(EFAULT);

    // The caller's record need not be aligned, so the result code is copied in and out.
    std::int32_t result = 0;
    std::int32_t unseen = 0;
    void* resultWord =
        command->resultOffset ? static_cast<void*>(static_cast<char*>(record) + *command->resultOffset) : &unseen;
    std::memcpy(resultWord, &result, sizeof result);

    const auto reply = exchange({command->type, {}, descriptor}, record, command->length);
    if (reply != 0) {
        result = reply ? RESULT_REFUSED : RESULT_TRANSFER_FAILED;
        std::memcpy(resultWord, &result, sizeof result);
        return fail(reply.value_or(EIO));
    }
    std::memcpy(&result, resultWord, sizeof result);
    return result ? fail(EIO) : 0;
}

} // namespace zem::pirn_comm
