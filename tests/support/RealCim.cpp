#include "RealCim.h"

#include "server/Schema.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// ---- What wbemcli is given: paths as it prints them, arguments typed as the method declares.

std::string wbemPath(const server::Path& path);

std::string wbemValue(const server::Value& value) {
    if (value.type == CMPI_ref)
        return "root/zem:" + wbemPath(*std::get<server::Value::Reference>(value.data));
    const std::string text = toText(value);
    return value.type == CMPI_string ? '"' + text + '"' : text;
}

std::string wbemPath(const server::Path& path) {
    std::string text = path.className;
    for (const auto& [name, value] : path.keys)
        text.append(text.size() == path.className.size() ? "." : ",").append(name).append("=").append(wbemValue(value));
    return text;
}

std::string wbemArguments(const std::string& className, const std::string& methodName, Words::const_iterator begin,
                          Words::const_iterator end) {
    const server::Method* method = nullptr;
    if (const server::Class* found = schema().find(className))
        for (const server::Method& candidate : found->methods)
            method = server::sameName(candidate.name, methodName) ? &candidate : method;
    std::string text = methodName;
    for (auto word = begin; word != end; ++word) {
        const std::string name = word->substr(0, word->find('='));
        const std::string value = word->substr(name.size() + 1);
        bool quoted = true;
        if (method)
            for (const server::Property& parameter : method->parameters)
                quoted = server::sameName(parameter.name, name) ? parameter.type == CMPI_string : quoted;
        text.append(word == begin ? "." : ",").append(name).append("=").append(quoted ? '"' + value + '"' : value);
    }
    return text;
}

// ---- What wbemcli prints with -nl -t: a path a line, each property of an instance on a line of its own after it as
// "-Name=value", with "[]" after the name of an array, "&" after that of a reference and "#" after that of a key.

// A quoted string, TRUE, FALSE or a number; anything else stays text, such as a date and time. An element of a list
// ends at a comma, a whole value at the end of the text.
Json parseScalar(std::string_view& text, bool wholeText) {
    if (text.starts_with('"')) {
        const auto end = text.find('"', 1);
        Json value = std::string(text.substr(1, end - 1));
        text.remove_prefix(std::min(end + 1, text.size()));
        return value;
    }
    const std::string word(wholeText ? text : text.substr(0, text.find(',')));
    text.remove_prefix(word.size());
    if (word == "TRUE" || word == "FALSE")
        return word == "TRUE";
    const Json number = Json::parse(word, nullptr, false);
    return number.is_number() ? number : Json(word);
}

// "host:port/namespace:Class.Key=value,..." or, as the value of a reference, "namespace:Class.Key=value,...".
Json parsePath(std::string_view& text, bool nested) {
    const auto classStart = text.find(':', text.find('/')) + 1;
    const auto classEnd = text.find('.', classStart);
    Json path{{"class", std::string(text.substr(classStart, classEnd - classStart))}, {"keys", Json::object()}};
    text.remove_prefix(std::min(classEnd, text.size()));
    while (text.starts_with('.') || text.starts_with(',')) {
        const auto equals = text.find('=');
        // The keys of a reference are strings: a key that is none belongs to the path that holds the reference.
        if (nested && text.starts_with(',') && text.substr(equals + 1, 1) != "\"")
            break;
        const std::string name(text.substr(1, equals - 1));
        text.remove_prefix(equals + 1);
        const bool reference = !nested && text.find(':') < text.find_first_of(",\"");
        path["keys"][name] = reference ? parsePath(text, true) : parseScalar(text, false);
    }
    return path;
}

Json parsePathLine(std::string_view line) {
    return parsePath(line, false);
}

void addProperty(Json& instance, std::string_view line) {
    const auto equals = line.find('=');
    const std::string_view head = line.substr(1, equals - 1);
    std::string_view text = line.substr(equals + 1);
    const std::string name(head.substr(0, head.find_first_of("[&#")));
    if (text.empty())
        return; // null, or an empty array: wbemcli prints both alike
    if (head.find("[]") == std::string_view::npos) {
        instance["properties"][name] =
            head.find('&') == std::string_view::npos ? parseScalar(text, true) : parsePath(text, true);
        return;
    }
    Json array = Json::array();
    for (; !text.empty(); text.remove_prefix(text.starts_with(',') ? 1 : 0))
        array.push_back(parseScalar(text, false));
    instance["properties"][name] = std::move(array);
}

Reply parseAnswer(const std::string& operation, const std::string& out, const std::string& errors, int exitStatus) {
    Reply reply;
    if (const auto at = errors.find("wbemcli: "); at != std::string::npos) {
        std::string message = errors.substr(at + 9, errors.find('\n', at) - at - 9);
        reply.message = message;
        if (message.starts_with("Cim: (")) {
            reply.status = std::stoi(message.substr(6));
            const auto code = message.find(": ", 6);
            reply.message = code == std::string::npos ? "" : message.substr(code + 2);
        }
        return reply;
    }
    if (exitStatus != 0) {
        reply.message = "wbemcli ended with status " + std::to_string(exitStatus) + ": " + errors;
        return reply;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        if (operation == "cm")
            reply.values.push_back(Json::parse(line.substr(line.rfind(": ") + 2)));
        else if (line.starts_with('-'))
            addProperty(reply.instances.back(), line);
        else if (operation == "ein" || operation == "ain" || operation == "rin")
            reply.paths.push_back(parsePathLine(line));
        else
            reply.instances.push_back({{"class", parsePathLine(line).at("class")}, {"properties", Json::object()}});
    }
    reply.status = 0;
    reply.done = true;
    return reply;
}

// ---- HTTP

int connectTo(const std::string& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{AF_INET, htons(static_cast<std::uint16_t>(std::stoi(port))), {htonl(INADDR_LOOPBACK)}, {}};
    if (socket < 0 || connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "connect to 127.0.0.1:" + port);
    return socket;
}

// A chunked body, once all of it has come.
std::optional<std::string> unchunk(std::string_view body) {
    std::string whole;
    for (std::size_t at = 0;;) {
        const std::size_t line = body.find("\r\n", at);
        if (line == std::string_view::npos)
            return std::nullopt;
        const std::size_t size = std::stoul(std::string(body.substr(at, line - at)), nullptr, 16);
        at = line + 2;
        if (body.size() < at + size + 2)
            return std::nullopt;
        if (size == 0)
            return whole;
        whole.append(body.substr(at, size));
        at += size + 2;
    }
}

// Whether the server could not have its port: serve says so when something listens there, the server itself (in its
// log, for SFCB) when something had only bound it.
bool portTaken(const std::string& errors) {
    return errors.find("already in use") != std::string::npos;
}

std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t start = text.ends_with('\n') ? text.size() - 1 : text.size();
    for (std::size_t lines = 0; lines < count && start > 0; ++lines) {
        const std::size_t newline = text.rfind('\n', start - 1);
        start = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(start == 0 ? 0 : start + 1);
}

// SFCB's sfcbrepos passes the instances that it carries over through the fixed file /tmp/sfcbinst.mof, which it
// removes first: two at once, of tests that run in parallel or of another user's, spoil each other's build or carry
// each other's instances over. The copy's sfcbrepos runs them one at a time, under a lock on /tmp itself, which every
// user can open and nobody needs to create.
void oneSfcbreposAtATime(const fs::path& bin) {
    fs::rename(bin / "sfcbrepos", bin / "sfcbrepos.unlocked");
    writeFile(bin / "sfcbrepos", "#!/bin/sh\nexec 9</tmp && flock 9 && exec \"$0.unlocked\" \"$@\"\n");
    fs::permissions(bin / "sfcbrepos", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
}

} // namespace

fs::path realServers() {
    const char* directory = std::getenv("ZEM_CIM_SERVERS");
    return directory ? directory : "";
}

void copyRuntime(const fs::path& from, const fs::path& to) {
    // A walk of our own rather than fs::copy, which gives a copied directory the source's mode: the copy must be
    // writable, to restore links in and to be removed, and a symbolic link has no mode that could be set.
    const auto makeDirectory = [](const fs::path& directory) {
        fs::create_directories(directory);
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add);
    };
    makeDirectory(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path copy = to / entry.path().lexically_relative(from);
        if (entry.is_symlink()) {
            fs::copy_symlink(entry.path(), copy);
            continue;
        }
        if (entry.is_directory()) {
            makeDirectory(copy);
            continue;
        }
        const std::string name = entry.path().filename();
        const std::string target =
            entry.is_regular_file() && name.find(".so") != std::string::npos && entry.file_size() <= 255
                ? readFile(entry.path())
                : "";
        if (!target.empty() && target.find_first_of("/\n\0", 0, 3) == std::string::npos &&
            fs::is_regular_file(entry.path().parent_path() / target)) {
            fs::create_symlink(target, copy);
            continue;
        }
        fs::copy_file(entry.path(), copy);
        fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    }
}

std::string freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
    socklen_t length = sizeof address;
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "bind");
    close(socket);
    return std::to_string(ntohs(address.sin_port));
}

std::string postCimXml(const std::string& port, const std::string& method, const std::string& nameSpace,
                       const std::string& body) {
    const std::string request =
        "POST /cimom HTTP/1.1\r\nHost: 127.0.0.1:" + port +
        "\r\nContent-Type: application/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\nCIMOperation: MethodCall\r\n"
        "CIMMethod: " +
        method + "\r\nCIMObject: " + nameSpace + "\r\n\r\n" + body;
    const int socket = connectTo(port);
    send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    const HttpMessage reply = readHttp(socket);
    close(socket);
    if (!reply.head.starts_with("HTTP/1.1 200"))
        throw std::runtime_error(method + " failed: " + reply.head + "\r\n\r\n" + reply.body);
    return reply.body;
}

HttpMessage readHttp(int socket) {
    std::string data;
    const auto readMore = [&] {
        char buffer[16384];
        const ssize_t count = TEMP_FAILURE_RETRY(read(socket, buffer, sizeof buffer));
        data.append(buffer, std::max<ssize_t>(count, 0));
        return count > 0;
    };
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore())
            throw std::runtime_error("an HTTP message ended in its head: " + data);
    HttpMessage message{data.substr(0, headEnd), {}};
    std::string head = message.head;
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto length = head.find("\r\ncontent-length:");
    const bool chunked = head.find("\r\ntransfer-encoding: chunked") != std::string::npos;
    for (bool more = true;; more = readMore()) {
        const std::string_view body = std::string_view(data).substr(headEnd + 4);
        if (chunked) {
            if (auto whole = unchunk(body)) {
                message.body = std::move(*whole);
                return message;
            }
        } else if (length == std::string::npos ? !more : body.size() >= std::stoul(head.substr(length + 17))) {
            message.body = body;
            return message;
        }
        if (!more)
            throw std::runtime_error("an HTTP message ended early: " + data);
    }
}

RealCim::RealCim(std::string server, Environment extraEnv, ServeSetup setup)
    : CimBase(std::move(extraEnv)), mName(std::move(server)), mSetup(std::move(setup)) {
    const fs::path from = realServers() / mName;
    if (!fs::is_regular_file(from / "serve"))
        throw std::runtime_error("ZEM_CIM_SERVERS is " + realServers().string() + ", which holds no " + mName +
                                 " runtime: there is no " + (from / "serve").string());
    copyRuntime(from, runtime());
    if (mName == "sfcb")
        oneSfcbreposAtATime(runtime() / "bin");
    if (mSetup.startNow)
        restart();
}

void RealCim::stop() {
    if (mServe && mServe->finish() != 0)
        throw std::runtime_error(mName + " did not stop cleanly:\n" + readFile(home() / "serve.err"));
    mServe.reset();
}

void RealCim::restart() {
    startAgain(false);
}

void RealCim::restartOnItsState(const std::function<void()>& meanwhile) {
    startAgain(true, meanwhile);
}

std::string RealCim::stopAsAdministrator() {
    std::string said;
    if (mName == "pegasus") {
        // Its tools reach the server through the socket in its home, relative to where they run.
        const Outcome stopped =
            run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -s", state(), runtime() / "bin/cimserver"},
                {{"PEGASUS_HOME", state()}});
        if (stopped.status != 0 || stopped.output.find("CIM Server stopped.") == std::string::npos)
            said = "cimserver -s: " + stopped.output + stopped.errors;
        mServe->readAll(); // serve ends once it sees the server gone
    }
    mServe->finish(); // SFCB: serve sends sfcbd SIGTERM, as an administrator does
    mServe.reset();
    const std::string errors = readFile(home() / "serve.err");
    if (errors.find("still there") != std::string::npos || errors.find("survived") != std::string::npos)
        said += errors;
    return said;
}

std::vector<pid_t> RealCim::processesLoading(const std::string& file) const {
    // The processes that descend from serve, found through each one's parent.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::ranges::all_of(name, ::isdigit))
            continue;
        const std::string stat = readFile(entry.path() / "stat");
        if (const auto end = stat.rfind(')'); end != std::string::npos) {
            std::istringstream rest(stat.substr(end + 2));
            char state;
            pid_t parent;
            if (rest >> state >> parent)
                parents[std::stoi(name)] = parent;
        }
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        pid_t ancestor = parent;
        while (ancestor > 1 && ancestor != mServe->pid())
            ancestor = parents.contains(ancestor) ? parents.at(ancestor) : 0;
        if (ancestor == mServe->pid() &&
            readFile("/proc/" + std::to_string(pid) + "/maps").find("/" + file + "\n") != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

void RealCim::startAgain(bool keepState, const std::function<void()>& meanwhile) {
    stop();
    if (meanwhile)
        meanwhile();
    // The port was free when freePort() let it go, but another process may have taken it since: then another port.
    constexpr int ATTEMPTS = 5;
    for (int attempt = 1; !start(keepState, attempt == ATTEMPTS); ++attempt) {
    }
}

bool RealCim::start(bool keepState, bool lastAttempt) {
    using namespace std::chrono;
    const fs::path errors = home() / "serve.err";
    fs::remove(errors);
    if (!keepState) {
        fs::remove_all(state()); // serve wants a state directory that no server has used
        writeFile(state() / "bin/log4cxx.ini", readFile(home() / "bin/log4cxx.ini"));
    }
    mPort = freePort();
    mServe.emplace(Words{runtime() / "serve", state(), mPort, mSetup.providers, keepState ? "-" : mSetup.schema},
                   environment(), errors);
    // Well beyond a server's slowest start, but short of CTest's time-out, which would say nothing of why.
    const auto deadline = steady_clock::now() + minutes(2);
    while (const auto line = mServe->readLine(deadline))
        if (*line == "ready")
            return true;
    const bool late = steady_clock::now() >= deadline;
    if (late)
        kill(mServe->pid(), SIGTERM); // serve then stops whatever it started
    mServe->finish();
    const std::string text = readFile(errors);
    if (!late && !lastAttempt && portTaken(text + serverLog()))
        return false;
    throw std::runtime_error(mName + (late ? " did not say ready within two minutes" : " did not start") +
                             "; the end of what it wrote to stderr:\n" + lastLines(text, 20));
}

RealCim::~RealCim() {
    if (const int status = mServe ? mServe->finish() : 0; status != 0)
        ADD_FAILURE() << mName << " ended with status " << status << ":\n" << readFile(home() / "serve.err");
}

bool RealCim::killServer() {
    if (!mServe)
        return false;
    // The server is the one child of serve as it runs: setsid and setpriv become it.
    bool killed = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::ranges::all_of(name, ::isdigit))
            continue;
        const std::string stat = readFile(entry.path() / "stat");
        const auto end = stat.rfind(')');
        std::istringstream rest(end == std::string::npos ? "" : stat.substr(end + 2));
        char state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == mServe->pid())
            killed = ::kill(std::stoi(name), SIGKILL) == 0 || killed;
    }
    mServe->finish(); // serve fails, as it sees the server die
    mServe.reset();
    return killed;
}

std::string RealCim::serverLog() const {
    return readFile(state() / "sfcbd.log") + readFile(state() / "logs/PegasusStandard.log") +
           readFile(state() / "logs/cimserver.err");
}

std::string RealCim::url(const std::string& target) const {
    return "http://127.0.0.1:" + mPort + "/root/zem:" + target;
}

Reply RealCim::request(Words words) {
    static const std::map<std::string, std::string> OPERATIONS{
        {"names", "ein"},      {"instances", "ei"},        {"get", "gi"},        {"associator-names", "ain"},
        {"associators", "ai"}, {"reference-names", "rin"}, {"references", "ri"}, {"invoke", "cm"},
        {"delete", "di"}};
    static const std::map<std::string, std::string> OPTIONS{
        {"--assoc-class", "-ac"}, {"--result-class", "-arc"}, {"--role", "-ar"}, {"--result-role", "-arr"}};
    static std::atomic<int> calls = 0;

    const std::string& operation = OPERATIONS.at(words.at(0));
    Words argv{"wbemcli", operation, "-nl", "-t"};
    std::string properties;
    for (auto word = words.begin() + 2; operation != "cm" && word != words.end(); word += 2)
        if (*word == "--properties")
            properties = word[1];
        else
            argv.insert(argv.end(), {OPTIONS.at(*word), word[1]});
    if (operation == "cm") {
        argv.push_back(url(words.at(1)));
        argv.push_back(wbemArguments(words.at(1), words.at(2), words.begin() + 3, words.end()));
    } else {
        const bool byClass = operation == "ein" || operation == "ei";
        argv.push_back(url(byClass ? words.at(1) : wbemPath(schema().parsePath(words.at(1)))));
    }
    if (!properties.empty())
        argv.push_back(properties);

    const fs::path errors = home() / ("wbemcli-" + std::to_string(++calls) + ".err");
    Process wbemcli(argv, {}, errors);
    // A server that hangs is reported as that, within a test's time, rather than as the test's own time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string out;
    while (const auto line = wbemcli.readLine(deadline))
        out += *line + '\n';
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (late)
        ::kill(wbemcli.pid(), SIGKILL);
    const int status = wbemcli.finish();
    const std::string text = readFile(errors);
    fs::remove(errors);
    if (late) {
        Reply hung;
        hung.message = mName + " gave no answer within 90 s to " + testing::PrintToString(words);
        return hung;
    }
    return parseAnswer(operation, out, text, status);
}

} // namespace zem::test
