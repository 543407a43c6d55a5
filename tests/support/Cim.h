// The front door of the provider tests: a stand-in server with a home, a log and a repository of its own, all removed
// with it. Any thread may send requests.
#pragma once

#include "Process.h"
#include "server/Server.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace zem::test {

using Json = nlohmann::json;
using Words = std::vector<std::string>;

struct Reply {
    int status = -1; // until a status line arrives
    std::string message;
    bool done = false;
    std::vector<Json> paths;       // {"class": ..., "keys": {...}}
    std::vector<Json> instances;   // {"class": ..., "properties": {...}}
    std::vector<Json> indications; // likewise
    std::vector<Json> values;

    // Takes in a line of JSON output; true for the status line.
    bool add(std::string_view line);

    bool operator==(const Reply&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Reply& reply);

// The PATH of a class and its keys. The value of a reference key is another pathText.
std::string pathText(const std::string& className, const std::vector<std::pair<std::string, std::string>>& keys);

// The PATH of a path in a reply.
std::string pathText(const Json& path);

// The classes of platform/schema, as a server reads them.
const server::Schema& schema();
// Those of its classes that have a provider of this kind, in the schema's order.
std::vector<const server::Class*> classesWith(server::Kind kind);

// What the two kinds of server have in common.
class CimBase {
public:
    virtual ~CimBase() = default;

    virtual Reply request(Words words) = 0;

    // What the providers have logged so far, as lines of "LEVEL logger text".
    std::string log() const { return readFile(home() / "providers.log"); }

    // PEGASUS_HOME. It holds bin/log4cxx.ini and snmp/snmp.conf, which a test may replace before its first request.
    const std::filesystem::path& home() const { return mHome.path(); }
    std::filesystem::path repository() const { return home() / "repository"; }

protected:
    explicit CimBase(Environment extraEnv);
    const Environment& environment() const { return mEnvironment; }

private:
    TempDir mHome;
    Environment mEnvironment;
};

// zemcim as a child. The test fails if it ends by a signal or with a sanitizer's report.
class Cim : public CimBase {
public:
    explicit Cim(Environment extraEnv = {});
    ~Cim() override;

    Reply request(Words words) override;

    // A new process on the same repository and log.
    void restart();

    std::string errors() const { return readFile(home() / "stderr"); }
    std::ptrdiff_t countOpenFiles() const;

private:
    void start();
    void stop();

    std::mutex mMutex;
    std::optional<Process> mProcess;
};

// The server within the test's process, for requests that run in parallel and for calls that no request can make.
// It sets the process's environment, so make it before any thread. Providers keep their state for the life of the
// process, so a second one is refused: CTest gives each test a process.
class InProcessCim : public CimBase {
public:
    explicit InProcessCim(Environment extraEnv = {});

    Reply request(Words words) override;

    // Runs a raw call on a provider from server().provider<MI>(name); server::makePath and makeArgs work within it.
    Reply call(const server::Call::Operation& operation);

    // What a provider is told from now on when it delivers an indication. A refused one is in no reply.
    void answerDeliveriesWith(CMPIrc answer) { mDeliveryAnswer = answer; }

    server::Server& server() { return *sServer; }

private:
    static inline server::Server* sServer = nullptr; // never destroyed, since the providers keep its broker
    std::atomic<CMPIrc> mDeliveryAnswer = CMPI_RC_OK;
};

} // namespace zem::test
