// A real CIM server of those that ZEM_CIM_SERVERS holds, run from a copy of its runtime and asked through wbemcli, so
// that a test can put the same words to it as to zemcim and get the same kind of Reply. Any thread may send requests;
// each is a wbemcli process of its own. The server ends with the object.
#pragma once

#include "Cim.h"

#include <functional>
#include <netinet/in.h>

namespace zem::test {

// The directory that ZEM_CIM_SERVERS names, or an empty path when it is unset.
std::filesystem::path realServers();

// Copies a server's runtime, writable, and restores its shared-object links. A delivery may have flattened each link
// into a small regular file whose text is the name of its target, which the loader then refuses as "file too short";
// intact links are copied as they are.
void copyRuntime(const std::filesystem::path& from, const std::filesystem::path& to);

// A loopback TCP port that nothing listened on a moment ago.
std::string freePort();

struct HttpMessage {
    std::string head; // up to the blank line
    std::string body; // less its chunking
};

// Reads one HTTP message, as far as its own framing says: a peer may hold the connection open after it.
HttpMessage readHttp(int socket);

// A CIM-XML request over HTTP, for what wbemcli cannot send. Gives the reply's body; a status other than 200 raises.
std::string postCimXml(const std::string& port, const std::string& method, const std::string& nameSpace,
                       const std::string& body);

// What serve is given: the directory of the provider libraries, and that of the schema and registrations, or "-"
// for a server as it stands before its administrator adds the providers. Without startNow, the server first
// starts at restart(), so that its administrator's tools can prepare it.
struct ServeSetup {
    std::filesystem::path providers = ZEM_BUILD_DIR "/lib";
    std::string schema = ZEM_SOURCE_DIR "/platform/schema";
    bool startNow = true;
};

class RealCim : public CimBase {
public:
    // server: "pegasus" or "sfcb", a folder of realServers().
    explicit RealCim(std::string server, Environment extraEnv = {}, ServeSetup setup = {});
    ~RealCim() override;

    // Also takes "delete PATH", which the server answers itself, as for any client, where no provider serves the
    // class.
    Reply request(Words words) override;

    const std::string& name() const { return mName; }
    const std::string& port() const { return mPort; }
    // Where it keeps its indication subscriptions.
    std::string interopNamespace() const { return mName == "pegasus" ? "root/PG_InterOp" : "root/interop"; }
    // What the server and the providers' processes wrote to their logs.
    std::string serverLog() const;
    // Kills the server, as a crash does, and serve with it, which ends what the server started; restartOnItsState()
    // starts it again. False where no server ran.
    bool killServer();

    // The copy of the server's runtime, with its administrator's tools in bin/.
    std::filesystem::path runtime() const { return mRuntime.path() / mName; }
    // Its state, and OpenPegasus's PEGASUS_HOME.
    std::filesystem::path state() const { return home() / "server"; }

    // Stops the server, if it runs, and starts it on a new state, as an administrator restarts it to take up a change.
    void restart();
    // Stops the server and starts it again on the state that it left, as a restart of the host or of the server
    // does: its classes, registrations, registered libraries and subscriptions are kept. What is given runs while the
    // server is stopped, as an administrator's work on its state does.
    void restartOnItsState(const std::function<void()>& meanwhile = {});
    // Stops the server as its administrator does, OpenPegasus with cimserver -s and SFCB with SIGTERM to sfcbd, and
    // gives what was said of a stop that was not clean or in time (by cimserver, or by serve, which ends what is left
    // of a server after 10 s); nothing for a clean one. restartOnItsState() starts it again.
    std::string stopAsAdministrator();

    // The processes that the server started which have loaded the file (by its name), such as a provider library.
    // Their command lines would not tell: sfcbd writes a provider's name over its own.
    std::vector<pid_t> processesLoading(const std::string& file) const;

private:
    // Starts serve on a free port, on a new state or on the one it left. Gives false when it found the port taken,
    // unless this is the last attempt.
    bool start(bool keepState, bool lastAttempt);
    // Stops the server, if it runs, and starts it until a start finds its port free.
    void startAgain(bool keepState, const std::function<void()>& meanwhile = {});
    void stop();
    std::string url(const std::string& target) const;

    std::string mName;
    ServeSetup mSetup;
    TempDir mRuntime;
    std::string mPort;
    std::optional<Process> mServe;
};

} // namespace zem::test
