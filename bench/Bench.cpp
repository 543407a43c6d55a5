// zembench
//
// The devices' protocols fix how often a request goes over the wire, so the wire is the limit. This times whole
// requests through `zemcim --json`, with logging at WARN, against bare loops that do nothing but the same exchanges
// with the same simulator. It ends with status 1 if a figure misses its limit, and with 2 if it could not measure.

#include "support/Simulators.h"

// net-snmp's headers depend on this order.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace zem::bench {
namespace {

using namespace test;
using Words = std::vector<std::string>;

constexpr int ROUNDS = 11;
constexpr double RATIO_LIMIT = 1.15;
constexpr double GROWTH_LIMIT = 2; // MiB

void require(bool condition, const std::string& what) {
    if (!condition)
        throw std::runtime_error(what);
}

// The settings of this process, which the servers inherit.
void setUpEnvironment(const std::filesystem::path& home) {
    writeFile(home / "bin/log4cxx.ini", "log4j.rootLogger=WARN, file\n"
                                        "log4j.appender.file=org.apache.log4j.FileAppender\n"
                                        "log4j.appender.file.layout=org.apache.log4j.SimpleLayout\n"
                                        "log4j.appender.file.File=${PEGASUS_HOME}/providers.log\n");
    create_directories(home / "cert_indexes"); // or net-snmp announces that it made it
    for (const char* name : {"PEGASUS_HOME", "SNMPCONFPATH", "SNMP_PERSISTENT_DIR"})
        setenv(name, home.c_str(), 1);
    setenv("MIBDIRS", ZEM_SOURCE_DIR "/platform/mib", 1);
    setenv("MIBS", "ALL", 1);
}

// Children inherit this too. Across processors, the time it takes to wake the other side would vary by more than all
// that is measured here, and would flatter the ratios.
void stayOnOneProcessor() {
    cpu_set_t processors;
    CPU_ZERO(&processors);
    CPU_SET(std::max(sched_getcpu(), 0), &processors);
    sched_setaffinity(0, sizeof processors, &processors);
}

class Server {
public:
    explicit Server(const Environment& environment = {})
        : mProcess({ZEM_BUILD_DIR "/bin/zemcim", "--json", "-"}, environment, "/dev/null") {}

    // The request must succeed with so many results.
    void request(const Words& words, std::size_t results) {
        std::string line;
        for (const std::string& word : words)
            line += (line.empty() ? "[\"" : ", \"") + word + '"';
        mProcess.writeLine(line + ']');
        std::size_t count = 0;
        while (!(line = mProcess.readLine().value_or(R"({"status": none)")).starts_with(R"({"status")"))
            ++count;
        require(line.starts_with(R"({"status": 0,)") && count == results,
                words.at(1) + " gave " + std::to_string(count) + " results and " + line);
    }

    // In MiB.
    double peakMemory() const {
        std::ifstream status("/proc/" + std::to_string(mProcess.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:"))
                return std::stod(line.substr(line.find(':') + 1)) / 1024;
        throw std::runtime_error("the server's peak memory is unknown");
    }

private:
    Process mProcess;
};

struct Figures {
    std::size_t exchanges;
    double bare;   // seconds
    double served; // likewise
    double ratio;
    double memory; // MiB
};

double secondsOf(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two sides take turns, so that whatever else the machine does slows both alike. The round with the median ratio
// counts. `countExchanges` gives the number that the simulator has seen since it was last asked.
Figures race(const std::function<void()>& bare, const std::function<void()>& served, const Server& server,
             const std::function<std::size_t()>& countExchanges) {
    std::array<Figures, ROUNDS> rounds{};
    for (Figures& round : rounds) {
        round.bare = secondsOf(bare);
        round.exchanges = countExchanges();
        round.served = secondsOf(served);
        require(countExchanges() == round.exchanges, "the two sides did not make the same number of exchanges");
        round.ratio = round.served / round.bare;
    }
    std::ranges::sort(rounds, {}, &Figures::ratio);
    rounds[ROUNDS / 2].memory = server.peakMemory();
    return rounds[ROUNDS / 2];
}

// Like the providers it asks by name, one object a GET.
void getAll(const SnmpLibrary& library, const Words& names) {
    std::string peer = library.address() + ':' + library.port();
    std::string community = "public";
    snmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    const std::unique_ptr<snmp_session, decltype(&snmp_close)> session(snmp_open(&settings), snmp_close);
    require(session != nullptr, "cannot open a session with " + peer);
    for (const std::string& name : names) {
        std::array<oid, MAX_OID_LEN> identifier;
        std::size_t length = identifier.size();
        if (!get_node(name.c_str(), identifier.data(), &length))
            throw std::runtime_error("unknown object " + name);
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(request, identifier.data(), length);
        netsnmp_pdu* response = nullptr;
        if (snmp_synch_response(session.get(), request, &response) != STAT_SUCCESS)
            throw std::runtime_error("no answer for " + name);
        snmp_free_pdu(response);
    }
}

Figures enumerateOverSnmp(const std::string& className, std::size_t results, const std::string& description) {
    SnmpLibrary library("127.0.0.1", description);
    Server server;
    server.request({"invoke", "ZEMKOSMLR710_DeviceConfiguration", "RegisterR710Library", "IpAddress=127.0.0.1",
                    "Port=" + library.port(), "Community=public", "SnmpVersion=2"},
                   1);
    const auto served = [&] { server.request({"instances", "ZEMKOSMLR710_" + className}, results); };
    served(); // the first also fills the caches of rows
    library.countGets();
    served();
    const Words names = library.gets();
    return race([&] { getAll(library, names); }, served, server, [&] { return library.countGets(); });
}

// One connection with the library manager, as the simulator saw it.
struct Exchange {
    explicit Exchange(const LibraryManager::Request& request)
        : header(fromHexadecimal(request.header)), record(fromHexadecimal(request.record)) {
        constexpr std::size_t QUERY_SIZE = 1116;
        record.resize(request.step == "query" ? QUERY_SIZE : 0);
    }

    static std::string fromHexadecimal(const std::string& digits) {
        std::string bytes;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
        return bytes;
    }

    std::string header;
    std::string record;
};

// The first exchange opens the library, and the rest carry the descriptor that it gets.
void exchangeAll(const std::string& socketPath, std::vector<Exchange> exchanges) {
    constexpr std::size_t DESCRIPTOR_OFFSET = 36;
    sockaddr_un address{AF_UNIX, {}};
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    std::string descriptor;
    for (auto& [header, record] : exchanges) {
        header.replace(DESCRIPTOR_OFFSET, descriptor.size(), descriptor);
        const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
        const auto trade = [&](const std::string& out, std::string& in) {
            return send(connection, out.data(), out.size(), MSG_NOSIGNAL) == std::ssize(out) &&
                   recv(connection, in.data(), in.size(), MSG_WAITALL) == std::ssize(in);
        };
        std::string reply(4, 0);
        const bool succeeded = connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                               trade(header, reply) && (record.empty() || trade(record, record));
        close(connection);
        if (!succeeded)
            throw std::runtime_error("the library manager broke off");
        if (descriptor.empty())
            descriptor = reply;
    }
}

Figures takeInventory(std::size_t cartridges) {
    LibraryManager manager(LibraryManager::generate("VAULT", 0, cartridges));
    Server server({{"ZEM_R740_SOCKET", manager.socket()}});
    server.request({"invoke", "ZEMKOSMLR740_DeviceConfiguration", "RegisterR740Library", "LibraryAlias=VAULT"}, 1);
    const auto served = [&] { server.request({"instances", "ZEMKOSMLR740_PhysicalTape"}, cartridges); };
    served();
    const auto requests = manager.requests();
    const std::vector<Exchange> exchanges(requests.begin(), requests.end());
    return race([&] { exchangeAll(manager.socket(), exchanges); }, served, server,
                [&] { return manager.requests().size(); });
}

const char* verdict(bool isMet) {
    return isMet ? "met" : "MISSED";
}

// Tells whether the ratio keeps its limit, if it has one.
bool printRow(const char* title, const Figures& figures, std::optional<double> limit = std::nullopt) {
    std::printf("%-38s %9zu %9.1f %9.1f %7.2f %9.1f", title, figures.exchanges, figures.bare * 1000,
                figures.served * 1000, figures.ratio, figures.memory);
    const bool isMet = !limit || figures.ratio <= *limit;
    if (limit)
        std::printf("   %.2f %s", *limit, verdict(isMet));
    std::puts("");
    std::fflush(stdout);
    return isMet;
}

bool run() {
    const TempDir home;
    setUpEnvironment(home.path());
    stayOnOneProcessor();
    init_snmp("zembench");

    std::printf("%-38s %9s %9s %9s %7s %9s   %s\n", "all instances of", "GETs", "bare ms", "zemcim ms", "ratio",
                "peak MiB", "limit");
    const Figures few = enumerateOverSnmp("StorageMediaLocation", 200, SnmpLibrary::generate(2, 200, 0));
    printRow("200 slots", few);
    const Figures many = enumerateOverSnmp("StorageMediaLocation", 10'000, SnmpLibrary::generate(2, 10'000, 0));
    bool isMet = printRow("10,000 slots", many, RATIO_LIMIT);
    isMet &= printRow("4,000 cartridges in 6,000 slots",
                      enumerateOverSnmp("PhysicalMediaInLocation", 4'000, SnmpLibrary::generate(2, 6'000, 4'000)),
                      RATIO_LIMIT);
    isMet &= printRow("firmware of 100 drives",
                      enumerateOverSnmp("TapeDriveElementSoftwareIdentity", 100, SnmpLibrary::generate(100, 100, 0)),
                      RATIO_LIMIT);
    printRow("10,000 R740 cartridges (connections)", takeInventory(10'000));

    const bool staysSmall = many.memory - few.memory <= GROWTH_LIMIT;
    std::printf("\nPeak memory for 10,000 slots within %.0f MiB of that for 200: %s\n", GROWTH_LIMIT,
                verdict(staysSmall));
    return isMet && staysSmall;
}

} // namespace
} // namespace zem::bench

int main() try { return zem::bench::run() ? 0 : 1; } catch (const std::exception& error) {
    std::fprintf(stderr, "zembench: %s\n", error.what());
    return 2;
}
