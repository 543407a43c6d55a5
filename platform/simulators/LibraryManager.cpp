// zem-library-manager SOCKET FILE
//
// A simulated library-manager daemon on a Unix socket. It prints "ready" when it is, and ends with its standard input.
// A connection carries one request; connections are served one after the other. It shares no code with the providers'
// client, so that the two cannot agree on a mistake.
//
// FILE describes the libraries, and is read again when it changes. Texts may be quoted (\xNN \" \\) and may fill their
// fields; numbers are decimal or 0x-hexadecimal.
//
//     library ALIAS NAME HOST ADDRESS STATUS STATE    opens as ALIAS and reports NAME; replaces one of the same ALIAS
//     drive TYPE MODEL SERIAL NUMBER                  belongs to the library above it
//     cartridge SERIAL CATEGORY ATTRIBUTES CLASS      likewise
//
// Each command on standard input is answered with one line:
//
//     sessions           the number of libraries that were opened and that no client has asked to close
//     requests           those since the last such command, as STEP:HEADER:RECORD with the bytes in hexadecimal and the
//                        record's trailing zeros left out
//     fault N FAULT      spoil the Nth connection from now
//     fault STEP FAULT   spoil every request of a STEP: open, close, address, drives or query
//     fault ALIAS FAULT  spoil every request about the library that opens as ALIAS
//     heal               forget all faults
//     load               read FILE now, and tell what is wrong with it
//
// A FAULT is one of:
//
//     unread             hang up before reading the header (for the Nth connection only)
//     refuse E           send E as the reply word
//     deaf               send the reply word but take no record, so that the client's write breaks the pipe
//     short B            hang up after sending B bytes: 0 is before the reply word, 4 before the record
//     garbage            send noise as the record, but for its result code; if there is no record, as the reply word
//     result E           put E into the result code of a query
//     total T            claim an inventory of T cartridges
//     stuck              name the start of an inventory page as the start of the next

#include "Simulator.h"

#include <endian.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <system_error>

namespace zem::simulator {
namespace {

using Bytes = std::string;

constexpr std::size_t HEADER_SIZE = 44;
constexpr std::size_t ADDRESS_SIZE = 108;
constexpr std::size_t DRIVE_SIZE = 28;
constexpr std::size_t MAX_DRIVES = 1280;
constexpr std::size_t QUERY_SIZE = 1116;
constexpr std::size_t QUERY_RESULT = 40;
constexpr std::size_t QUERY_DATA = 88;
constexpr std::uint32_t PAGE_ENTRIES = 100;

struct Step {
    std::uint8_t type;
    std::string_view name;
    std::size_t recordSize;
};

constexpr std::array STEPS{Step{0x20, "open", 0},
                           Step{0x32, "open", 0},
                           Step{0x26, "close", 0},
                           Step{0x37, "address", ADDRESS_SIZE},
                           Step{0x36, "drives", (MAX_DRIVES * DRIVE_SIZE)},
                           Step{0x18, "query", QUERY_SIZE}};

struct Fault {
    std::string kind; // empty if there is none
    std::int32_t argument = 0;
};

/// A library, in the bytes that it is sent as.
struct Library {
    Bytes address;
    std::uint16_t state = 0;
    Bytes drives;
    std::vector<Bytes> cartridges;
};

template <typename Integer>
Bytes bytesOf(Integer value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

template <typename Integer>
Integer integerAt(const Bytes& bytes, std::size_t offset) {
    Integer value{};
    std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}

void put(Bytes& record, std::size_t offset, const Bytes& bytes) {
    record.replace(offset, bytes.size(), bytes);
}

Bytes padded(Bytes bytes, std::size_t width) {
    if (bytes.size() > width)
        throw unexpected(bytes, "at most " + std::to_string(width) + " bytes");
    bytes.resize(width);
    return bytes;
}

std::string hexadecimal(const Bytes& bytes) {
    std::string digits;
    for (const unsigned char byte : bytes)
        digits += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
    return digits;
}

std::map<std::string, Library> parseLibraries(WatchedFile& file) {
    std::map<std::string, Library> libraries;
    Library* library = nullptr;
    file.read([&](const Words& words) {
        const auto field = [&](std::size_t i, std::size_t width) { return padded(text(words[i]), width); };
        const auto byte = [&](std::size_t i) { return bytesOf(number<std::uint8_t>(words[i])); };
        if (words.size() == 7 && words[0] == "library") {
            library = &(libraries[text(words[1])] = {});
            library->address = padded(field(2, 32) + field(3, 8) + field(4, 16) + byte(5), ADDRESS_SIZE);
            library->state = number<std::uint16_t>(words[6]);
        } else if (words.size() == 5 && words[0] == "drive" && library) {
            if (library->drives.size() == MAX_DRIVES * DRIVE_SIZE)
                throw std::runtime_error("more drives than the drive list holds");
            // The unused bytes are not zero, so that a text read past its field shows.
            library->drives +=
                field(1, 6) + field(2, 3) + field(3, 8) + "???" + bytesOf(number<std::int32_t>(words[4])) + "????";
        } else if (words.size() == 5 && words[0] == "cartridge" && library) {
            library->cartridges.push_back(bytesOf(htobe16(number<std::uint16_t>(words[2]))) + field(1, 6) + byte(3) +
                                          byte(4));
        } else {
            throw unexpected(words[0], "a library, or a drive or cartridge below one, with all its fields");
        }
    });
    return libraries;
}

Bytes driveList(const Library& library) {
    Bytes record = padded(library.drives, MAX_DRIVES * DRIVE_SIZE);
    if (library.drives.size() < record.size())
        put(record, library.drives.size() + 20, bytesOf(std::int32_t{-1}));
    return record;
}

Bytes inventoryPage(const std::vector<Bytes>& cartridges, std::uint32_t start, const Fault& fault) {
    const auto total = static_cast<std::uint32_t>(fault.kind == "total" ? fault.argument : cartridges.size());
    Bytes page = Bytes(4, 0) + bytesOf(htobe32(total)) + Bytes(2, 0);
    for (std::uint64_t i = start; i < std::uint64_t{start} + PAGE_ENTRIES; ++i)
        page += i < cartridges.size() ? cartridges[i] : Bytes(2, 0) + "      " + Bytes(2, 0);
    return page + bytesOf(htobe32(fault.kind == "stuck" ? start : start + PAGE_ENTRIES));
}

Bytes query(const Library& library, Bytes record, const Fault& fault) {
    enum : std::int32_t { LIBRARY = 2, WHOLE_INVENTORY = 4, CATEGORY_INVENTORY = 5 };
    const auto start = integerAt<std::uint32_t>(record, 12);
    const auto subcommand = integerAt<std::int32_t>(record, 16);
    const Bytes category = bytesOf(htobe16(integerAt<std::uint16_t>(record, 20)));
    if (subcommand == LIBRARY) {
        put(record, QUERY_DATA + 1, bytesOf(htobe16(library.state)));
    } else if (subcommand == WHOLE_INVENTORY) {
        put(record, QUERY_DATA, inventoryPage(library.cartridges, start, fault));
    } else if (subcommand == CATEGORY_INVENTORY) {
        auto cartridges = library.cartridges;
        std::erase_if(cartridges, [&](const Bytes& cartridge) { return !cartridge.starts_with(category); });
        put(record, QUERY_DATA, inventoryPage(cartridges, start, fault));
    } else {
        put(record, QUERY_RESULT, bytesOf(std::int32_t{EINVAL}));
    }
    if (fault.kind == "result")
        put(record, QUERY_RESULT, bytesOf(fault.argument));
    return record;
}

Fault parseFault(const Words& words) {
    static const std::map<std::string_view, std::size_t> WORDS{{"unread", 1},  {"refuse", 2}, {"deaf", 1},
                                                               {"short", 2},   {"result", 2}, {"total", 2},
                                                               {"garbage", 1}, {"stuck", 1}};
    const auto found = WORDS.find(words[0]);
    if (found == WORDS.end() || found->second != words.size())
        throw unexpected(words[0], "a fault, with its number if it takes one");
    return {std::string(words[0]), words.size() == 2 ? number<std::int32_t>(words[1]) : 0};
}

/// One client's connection. A client that stalls is given up, since the others are waiting.
class Connection {
public:
    explicit Connection(int listener) : mSocket(::accept(listener, nullptr, nullptr), "accept") {
        const timeval patience{.tv_sec = 30, .tv_usec = 0};
        for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO})
            ::setsockopt(mSocket.get(), SOL_SOCKET, option, &patience, sizeof patience);
    }

    /// Fewer bytes than asked for mean that no more will come.
    Bytes receive(std::size_t size) {
        Bytes bytes(size, 0);
        bytes.resize(std::max<ssize_t>(::recv(mSocket.get(), bytes.data(), size, MSG_WAITALL), 0));
        return bytes;
    }

    /// Tells whether all was sent.
    bool send(const Bytes& bytes) {
        const std::size_t size = std::min(bytes.size(), mAllowance);
        mAllowance -= size;
        return ::send(mSocket.get(), bytes.data(), size, MSG_NOSIGNAL) == std::ssize(bytes);
    }

    void suffer(const Fault& fault) {
        if (fault.kind == "short")
            mAllowance = static_cast<std::size_t>(fault.argument);
        if (fault.kind == "deaf")
            ::shutdown(mSocket.get(), SHUT_RD);
    }

private:
    Descriptor mSocket;
    std::size_t mAllowance = SIZE_MAX;
};

/// The daemon. It owns its socket file.
class LibraryManager final : public Device {
public:
    explicit LibraryManager(std::string path)
        : mPath(std::move(path)), mListener(::socket(AF_UNIX, SOCK_STREAM, 0), "socket") {
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        if (mPath.copy(address.sun_path, sizeof address.sun_path - 1) != mPath.size())
            throw unexpected(mPath, "a shorter path");
        if (::bind(mListener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(mListener.get(), SOMAXCONN) != 0)
            throw std::system_error(errno, std::generic_category(), mPath);
    }
    ~LibraryManager() override { ::unlink(mPath.c_str()); }

    int socket() const override { return mListener.get(); }
    void load(WatchedFile& file) override { mLibraries = parseLibraries(file); }

    void serveRequest() override {
        Connection client(mListener.get());
        const auto planned = mConnectionFaults.extract(++mConnections);
        if (planned && planned.mapped().kind == "unread")
            return;
        const Bytes header = client.receive(HEADER_SIZE);
        const auto step = std::ranges::find(STEPS, header[0], &Step::type);
        const bool known = header.size() == HEADER_SIZE && step != STEPS.end();
        mRequests.push_back(std::string(known ? step->name : "unknown") + ":" + hexadecimal(header) + ":");
        if (!known) {
            client.send(bytesOf(std::int32_t{EINVAL}));
            return;
        }

        const auto descriptor = integerAt<std::int32_t>(header, 36);
        const std::string alias = step->name == "open"             ? header.substr(1, ::strnlen(&header[1], 35))
                                  : mSessions.contains(descriptor) ? mSessions[descriptor]
                                                                   : "";
        const auto libraryFault = mLibraryFaults.find(alias);
        const Fault fault = planned                                ? planned.mapped()
                            : libraryFault != mLibraryFaults.end() ? libraryFault->second
                                                                   : mStepFaults[step->name];
        client.suffer(fault);
        if (step->name == "open")
            open(client, alias, fault);
        else if (step->name == "close")
            reply(client, mSessions.erase(descriptor) != 0 ? 0 : EBADF, fault);
        else
            command(client, descriptor, *step, fault);
    }

    std::string obey(const Words& command) override {
        if (command == Words{"sessions"})
            return std::to_string(mSessions.size());
        if (command == Words{"requests"}) {
            std::string line;
            for (const auto& request : std::exchange(mRequests, {}))
                line += (line.empty() ? "" : " ") + request;
            return line;
        }
        if (command.size() >= 3 && command[0] == "fault") {
            plan(command[1], parseFault({command.begin() + 2, command.end()}));
        } else if (command == Words{"heal"}) {
            mConnectionFaults.clear();
            mStepFaults.clear();
            mLibraryFaults.clear();
        } else {
            throw unexpected(command[0], "sessions, requests, fault N|STEP|ALIAS FAULT, heal or load");
        }
        return "ok";
    }

private:
    void plan(std::string_view when, const Fault& fault) {
        const auto step = std::ranges::find(STEPS, when, &Step::name);
        if (step != STEPS.end() && fault.kind != "unread")
            mStepFaults[step->name] = fault;
        else if (mLibraries.contains(std::string(when)) && fault.kind != "unread")
            mLibraryFaults[std::string(when)] = fault;
        else
            mConnectionFaults[mConnections + number<std::uint32_t>(when)] = fault;
    }

    Bytes noise(std::size_t size) {
        Bytes bytes(size, 0);
        std::ranges::generate(bytes, [this] { return static_cast<char>(mRandom()); });
        return bytes;
    }

    /// Sends the reply word of a request without a record, and tells whether the client got it unspoilt.
    bool reply(Connection& client, std::int32_t word, const Fault& fault) {
        const Bytes sent =
            fault.kind == "garbage" ? noise(sizeof word) : bytesOf(fault.kind == "refuse" ? fault.argument : word);
        return client.send(sent) && sent == bytesOf(word);
    }

    void open(Connection& client, const std::string& alias, const Fault& fault) {
        if (!mLibraries.contains(alias))
            reply(client, -1, fault);
        else if (reply(client, mNextDescriptor, fault))
            mSessions[mNextDescriptor++] = alias;
    }

    void command(Connection& client, std::int32_t descriptor, const Step& step, const Fault& fault) {
        const auto session = mSessions.find(descriptor);
        const auto library = session != mSessions.end() ? mLibraries.find(session->second) : mLibraries.end();
        const std::int32_t error = fault.kind == "refuse" ? fault.argument : library == mLibraries.end() ? EBADF : 0;
        if (!client.send(bytesOf(error)) || error != 0 || library == mLibraries.end())
            return;
        const Bytes record = client.receive(step.recordSize);
        mRequests.back() += hexadecimal(record.substr(0, record.find_last_not_of('\0') + 1));
        if (record.size() == step.recordSize)
            client.send(answer(library->second, step, record, fault));
    }

    Bytes answer(const Library& library, const Step& step, const Bytes& record, const Fault& fault) {
        if (fault.kind == "garbage")
            return step.name == "query" ? record.substr(0, QUERY_DATA) + noise(QUERY_SIZE - QUERY_DATA)
                                        : noise(step.recordSize);
        if (step.name == "query")
            return query(library, record, fault);
        return step.name == "drives" ? driveList(library) : library.address;
    }

    std::string mPath;
    Descriptor mListener;
    std::map<std::string, Library> mLibraries;
    std::map<std::int32_t, std::string> mSessions;
    std::int32_t mNextDescriptor = 1;
    std::vector<std::string> mRequests;
    std::uint64_t mConnections = 0;
    std::map<std::uint64_t, Fault> mConnectionFaults;
    std::map<std::string_view, Fault> mStepFaults;
    std::map<std::string, Fault> mLibraryFaults;
    std::mt19937 mRandom; // the same noise in every run
};

} // namespace
} // namespace zem::simulator

int main(int argc, char** argv) try {
    constexpr std::string_view SYNTAX = "SOCKET FILE";
    if (zem::simulator::printUsageIfAsked({argv + 1, argv + argc}, "zem-library-manager", SYNTAX))
        return 0;
    if (argc != 3)
        throw std::runtime_error("usage: " + std::string(SYNTAX));
    zem::simulator::LibraryManager daemon(argv[1]);
    zem::simulator::run(daemon, argv[2], "ready");
} catch (const std::exception& error) {
    std::cerr << "zem-library-manager: " << error.what() << '\n';
    return 1;
}
