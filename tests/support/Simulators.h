// The simulated devices, each a child process that is ready when its object is made and ends with it. Any thread may
// call any member. A text or command that a simulator rejects raises std::runtime_error. The texts' formats and the
// faults are described at the top of the programs in platform/simulators.
#pragma once

#include "Process.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::test {

// The text of a file in platform/simulators/samples.
std::string sample(std::string_view name);

// What the two simulators share: a file that describes the device, and commands that are answered in a line.
class Simulator {
public:
    // Appends lines to the description. They take effect together, before this returns.
    void set(std::string_view lines);

protected:
    explicit Simulator(std::string text);
    ~Simulator() = default;

    // Starts the program, with the description as its last argument, and gives the line that it prints when ready.
    std::string start(std::string_view program, std::vector<std::string> arguments);
    std::string ask(const std::string& command);
    const std::filesystem::path& directory() const { return mDirectory.path(); }

private:
    std::filesystem::path file() const { return directory() / "device"; }
    std::string readAnswer();

    TempDir mDirectory;
    std::recursive_mutex mMutex; // keeps an answer with its command, and guards mText
    std::string mText;
    std::optional<Process> mProcess;
};

class SnmpLibrary : public Simulator {
public:
    explicit SnmpLibrary(std::string address = "127.0.0.1", std::string text = sample("north.snmp"),
                         const std::string& community = "public");

    // A library of drives DRV-1…, each with its package PKG-n and firmware FW-n, of slots SLOT-1…, and of cartridges
    // TAPE-1… spread evenly over the slots. The rest is south.snmp, whose rows name 2 drives and 4 slots.
    static std::string generate(std::size_t drives, std::size_t slots, std::size_t cartridges);

    const std::string& address() const { return mAddress; }
    const std::string& port() const { return mPort; }

    // The names asked for since the last call of either, in order and answered or not; or only their number.
    std::vector<std::string> gets();
    std::size_t countGets();

    void silence(std::size_t afterGets = 0);
    // Answers every GET with this error status; 5 is genErr.
    void refuse(int errorStatus);
    // Answers every GET of an object but a count as if the description gave it this value, or "missing" for none.
    void spoil(const std::string& value);
    void speak();

private:
    std::string mAddress;
    std::string mPort;
};

class LibraryManager : public Simulator {
public:
    struct Request {
        std::string step;   // open, close, address, drives, query or unknown
        std::string header; // in lower-case hexadecimal
        std::string record; // likewise, without its trailing zero bytes
    };

    explicit LibraryManager(std::string text = sample("vault.manager"));

    // A library of drives numbered 1… with the serials 00000001…, and of cartridges 000001….
    static std::string generate(const std::string& alias, std::size_t drives, std::size_t cartridges);

    std::string socket() const { return directory() / "socket"; }

    // The libraries that were opened and that nobody has asked to close.
    std::size_t sessions();
    // Those since the last call.
    std::vector<Request> requests();

    // Spoils the nth connection from now, or every request of a step or about a library: fault(2, "short 4"),
    // fault("open", "refuse -1"), fault("WEST", "short 0").
    void fault(int nth, const std::string& what);
    void fault(const std::string& stepOrAlias, const std::string& what);
    void heal();
};

} // namespace zem::test
