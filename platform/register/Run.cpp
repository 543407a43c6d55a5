// What the run says, how it ends, the signals that end it, and the tools that it runs.
#include "Register.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// The signals that came, in the order they came: their numbers, a byte each, in a pipe, which the run reads at its own
// points and polls as it waits; and the run's process, as against a tool's before it takes the defaults. The one
// datum at namespace scope but constants, since the signal handler can be given nothing else: set once, before the
// handler is installed, and read only by the handler and the run.
struct Signalling {
    int signals = -1, signalled = -1;
    pid_t own = 0;
};
Signalling signalling;

// The directory that the run started in, before the OpenPegasus run enters the server's home.
const std::string startedIn = [] {
    char* here = getcwd(nullptr, 0);
    const std::string directory = here ? here : "/";
    std::free(here);
    return directory;
}();

// The path made absolute against the directory that the run started in.
std::string fromStart(const std::string& path) {
    return path.starts_with('/') ? path : startedIn + (path.empty() || path == "." ? "" : "/" + path);
}

sigset_t ending() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

[[noreturn]] void stopped(int signal) {
    fail(signal == SIGINT ? "interrupted" : signal == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGHUP");
}

// The first signal that came and was not yet taken, if one did, without waiting.
int pendingSignal(bool failing) {
    if (signalling.signals < 0 || failing)
        return 0;
    unsigned char number = 0;
    if (::read(signalling.signals, &number, 1) == 1)
        return number;
    return 0;
}

// Notes the signal in the pipe: only in the run's own process, as a tool's, before it takes the defaults, is not the
// run.
void noted(int signal) {
    if (getpid() != signalling.own)
        return;
    const int error = errno;
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalling.signalled, &number, 1);
    errno = error;
}

} // namespace

std::string printable(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f)
            c = '?';
    }
    return text;
}

void Run::say(const std::string& text) {
    if (unwritten.empty() && !writeAll(1, printable(text + "\n")))
        unwritten = std::strerror(errno);
}
void warn(const std::string& text) {
    writeAll(2, printable(text));
}

void Run::did(const std::string& text) {
    checkSignals();
    say(text);
    done.push_back(text);
}

void Run::beginStep(const std::string& text) {
    checkSignals();
    done.push_back(text);
}

void Run::endStep(const std::string& text) {
    done.pop_back();
    did(text);
}

void fail(const std::string& message) {
    throw Failure{message};
}

int Run::failed(const std::string& message) {
    const sigset_t set = ending();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    failing = true;
    warn("zem-register: " + message + "\n");
    {
        const Rollback going = std::move(rollback); // puts back what the step under way had begun, as it goes
    }
    if (!done.empty()) {
        std::string text = "zem-register: already done:\n";
        for (const std::string& step : done)
            text += "  " + step + "\n";
        warn(text);
    } else {
        warn("zem-register: nothing was changed\n");
    }
    return 1;
}

int Run::finish(int status) {
    if (status == 0 && !unwritten.empty())
        status = failed("cannot write to standard output: " + unwritten);
    const sigset_t set = ending();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    failing = true;
    scratch.reset();
    held.clear();
    return puttingBackFailed ? 1 : status;
}

namespace {

// Does what puts back, once; a failure of it is said, and ends the run with status 1.
void puttingBack(const std::function<void()>& back, bool& failed) {
    try {
        back();
    } catch (const Failure& again) {
        warn("zem-register: " + again.message + "\n");
        failed = true;
    } catch (const std::exception& again) {
        warn("zem-register: " + std::string(again.what()) + "\n");
        failed = true;
    }
}

} // namespace

Rollback::~Rollback() {
    if (undo)
        puttingBack(undo, *failed);
}

Scratch::~Scratch() {
    puttingBack([this] { in.removeAll(name); }, *failed);
}

std::string plural(std::size_t count, const std::string& noun, const std::string& nouns) {
    return std::to_string(count) + " " + (count == 1 ? noun : nouns.empty() ? noun + "s" : nouns);
}

std::string someOf(const Texts& texts) {
    Texts first(texts.begin(), texts.begin() + static_cast<long>(std::min<std::size_t>(texts.size(), 5)));
    std::string text = joined(first, ", ");
    if (texts.size() > 5)
        text += ", and " + std::to_string(texts.size() - 5) + " more";
    return text;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string joined(const Texts& texts, const std::string& between) {
    std::string text;
    for (const std::string& each : texts)
        text += (&each == &texts.front() ? "" : between) + each;
    return text;
}

Texts fieldsOf(const std::string& line) {
    Texts fields;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t\n", at)) != std::string::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t\n", at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

Texts partsOf(const std::string& path) {
    Texts parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

Texts linesOf(const std::string& text) {
    Texts lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string stripped(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.starts_with(start);
}
bool endsWith(const std::string& text, const std::string& end) {
    return text.ends_with(end);
}
bool contains(const Texts& texts, const std::string& text) {
    return std::ranges::find(texts, text) != texts.end();
}

void keepStandardDescriptors() {
    // One that is closed is held by /dev/null, opened for reading: a file that the run opens never takes its number,
    // and what is written to it fails, as it would have.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
}

void takeSignalsAtOwnPoints() {
    // A closed output fails its writes, and the run says so, instead of ending at once with a step half done.
    signal(SIGPIPE, SIG_IGN);
    // Each is noted as it comes, so that the first is named, though the kernel hands on pending ones lowest first;
    // without a pipe to note them in, they end the run as they come.
    const sigset_t set = ending();
    if (int ends[2]; pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        signalling.signals = ends[0];
        signalling.signalled = ends[1];
        signalling.own = getpid();
        struct sigaction action {};
        action.sa_handler = noted;
        action.sa_mask = set; // one at a time
        action.sa_flags = SA_RESTART;
        for (const int each : {SIGINT, SIGTERM, SIGHUP})
            sigaction(each, &action, nullptr);
    }
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void Run::checkSignals() {
    if (const int signal = pendingSignal(failing))
        stopped(signal);
    if (!unwritten.empty() && !failing)
        fail("cannot write to standard output: " + unwritten);
}

namespace {

// The directories of a list such as PATH, in order, each made absolute: an empty entry is the current directory.
Texts directoriesOf(const std::string& list) {
    Texts found;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        found.push_back(fromStart(list.substr(at, end - at)));
        at = end + 1;
    }
    return found;
}

} // namespace

Texts pathDirectories() {
    const char* path = std::getenv("PATH");
    return directoriesOf(path ? path : "/usr/local/bin:/usr/bin:/bin");
}

std::optional<std::string> Run::onPath(const std::string& tool) {
    for (const std::string& directory : pathDirectories()) {
        const std::string candidate = directory + "/" + tool;
        if (const auto found = asked(candidate);
            found && S_ISREG(found->st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

namespace {

// A list of directories as a root run hands it on: each as the walk resolved it.
std::string walkedList(Run& run, const std::string& role, const Texts& directories) {
    Texts walkedOnes;
    for (const std::string& directory : directories)
        walkedOnes.push_back(run.declared({role, directory}).path());
    return joined(walkedOnes, ":");
}

// The environment of the tools, reset as for a command that root runs: the server's home, the user's home and
// locale, the run's scratch directory, and the directories of PATH and LD_LIBRARY_PATH; in a root run, those as the
// walk resolved them, once. Nothing else of the run's own environment reaches them, as a BASH_ENV or LD_PRELOAD would.
Texts toolEnvironment(Run& run) {
    std::optional<Texts>& fixed = run.toolVariables;
    if (!fixed) {
        Texts kept;
        const auto keep = [&](const std::string& name, const std::string& value) {
            kept.push_back(name + "=" + value);
        };
        keep("PATH", run.uid == 0 ? walkedList(run, "the directory on PATH", pathDirectories())
                                  : joined(pathDirectories(), ":"));
        for (char** variable = environ; *variable; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('='));
            const std::string value = entry.substr(std::min(name.size() + 1, entry.size()));
            const bool asGiven = name == "HOME" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
                                 (name == "LD_LIBRARY_PATH" && run.uid != 0);
            if (asGiven)
                kept.push_back(entry);
            else if (name == "PEGASUS_HOME" && !value.empty())
                keep(name, run.uid == 0 ? run.declared({"PEGASUS_HOME", fromStart(value)}).path() : fromStart(value));
            else if (name == "LD_LIBRARY_PATH" && !value.empty())
                keep(name, walkedList(run, "the directory on LD_LIBRARY_PATH", directoriesOf(value)));
        }
        fixed = std::move(kept);
    }
    Texts environment = *fixed;
    if (!run.work.path().empty())
        environment.push_back("TMPDIR=" + run.work.path());
    return environment;
}

// The file that runs for the tool: one named by a path, or the first of the name on PATH; in a root run, as the
// walk resolved it, once.
std::optional<std::string> toolFile(Run& run, const std::string& tool) {
    return run.walkedTool(tool);
}

// What the kernel runs the file with, where it is not run by itself: a script's interpreter, or an ELF program's
// loader (PT_INTERP); nothing for a program linked statically, or what the kernel would not run.
struct Interpreter {
    std::string file;
    bool script = false;
};
std::optional<Interpreter> interpreterOf(const Handle& file) {
    const int fd = file.openToRead("", FILE_BOUND);
    if (fd < 0)
        return std::nullopt;
    std::string found;
    bool script = false;
    char head[256] = {};
    Elf64_Ehdr header{};
    const ssize_t count = pread(fd, head, sizeof head - 1, 0);
    if (count > 2 && head[0] == '#' && head[1] == '!') {
        script = true;
        const std::string line(head + 2, std::strcspn(head + 2, "\n"));
        const std::size_t at = line.find_first_not_of(" \t");
        if (at != std::string::npos)
            found = line.substr(at, line.find_first_of(" \t", at) - at);
    } else if (count >= static_cast<ssize_t>(sizeof header) && std::memcmp(head, ELFMAG, SELFMAG) == 0 &&
               head[EI_CLASS] == ELFCLASS64) {
        std::memcpy(&header, head, sizeof header);
        for (unsigned i = 0; i < header.e_phnum && found.empty(); ++i) {
            Elf64_Phdr program{};
            if (pread(fd, &program, sizeof program,
                      static_cast<off_t>(header.e_phoff + std::uint64_t{i} * header.e_phentsize)) !=
                static_cast<ssize_t>(sizeof program))
                break;
            if (program.p_type == PT_INTERP && program.p_filesz > 1 && program.p_filesz < 4096) {
                std::string name(program.p_filesz, '\0');
                if (pread(fd, name.data(), name.size(), static_cast<off_t>(program.p_offset)) ==
                    static_cast<ssize_t>(name.size()))
                    found = name.c_str();
            }
        }
    }
    close(fd);
    return found.empty() ? std::nullopt : std::optional(Interpreter{found, script});
}

// For a root run, what the loader would give the program, as it resolves RPATH, RUNPATH, $ORIGIN and LD_LIBRARY_PATH
// under the tools' environment: each directory that it searches, since a library put there first would be taken, and
// each library that it finds, as the loader itself tells them, listing what it would load without running any of it.
void walkLibraries(Run& run, const std::string& tool, const std::string& file, const std::string& loader) {
    std::string said;
    run.runTool({loader, "--list", file}, &said, true, -1, {"LD_DEBUG=libs"});
    std::set<std::string> seen;
    for (const std::string& line : linesOf(said)) {
        if (const std::size_t at = line.find("search path="); at != std::string::npos) {
            const std::string list = line.substr(at + 12, line.find('\t', at) - at - 12);
            for (std::size_t from = 0; from <= list.size();) {
                const std::size_t end = std::min(list.find(':', from), list.size());
                const std::string directory = list.substr(from, end - from);
                from = end + 1;
                if (directory.empty() || !seen.insert(directory).second)
                    continue;
                if (!directory.starts_with('/'))
                    fail("will not use the library directory of " + tool + " " + shown(directory) +
                         ": it is relative, and names another directory in each directory that the tool runs in");
                run.declared({"the library directory of " + tool, directory});
            }
        } else if (const std::size_t cache = line.find("search cache="); cache != std::string::npos) {
            if (seen.insert(line.substr(cache + 13)).second)
                run.declared({"the loader's cache of " + tool, line.substr(cache + 13), Reach::File});
        } else if (const std::size_t arrow = line.find(" => /"); arrow != std::string::npos) {
            const std::string library = line.substr(arrow + 4, line.rfind(" (0x") - arrow - 4);
            if (seen.insert(library).second)
                run.declared({"the library of " + tool, library, Reach::File});
        }
    }
}

} // namespace

std::optional<std::string> Run::walkedTool(const std::string& tool) {
    std::map<std::string, std::string>& walkedTools = toolFiles;
    const std::optional<std::string> found = tool.find('/') != std::string::npos ? fromStart(tool) : onPath(tool);
    if (!found || uid != 0)
        return found;
    if (const auto known = walkedTools.find(*found); known != walkedTools.end())
        return known->second;
    const Handle walked = declared({"the tool", *found});
    const std::string& file = walked.path();
    walkedTools.emplace(*found, file); // before its interpreter, which may be a tool of the run's too
    if (const auto interpreter = interpreterOf(walked)) {
        // The kernel takes a relative one from the directory that the tool runs in.
        if (!interpreter->file.starts_with('/'))
            fail("will not use the tool " + shown(file) + ": it runs with " + shown(interpreter->file) +
                 ", which is relative, and names another file in each directory that the tool runs in");
        const auto ran = walkedTool(interpreter->file);
        if (ran && !interpreter->script)
            walkLibraries(*this, tool, file, *ran);
    }
    return file;
}

namespace {

// What execve takes: a pointer to each of the texts, which must outlive it, then a null one.
std::vector<char*> pointers(Texts& texts) {
    std::vector<char*> found;
    for (std::string& text : texts)
        found.push_back(text.data());
    found.push_back(nullptr);
    return found;
}

void closePipe(const int pipe[2]) {
    close(pipe[0]);
    close(pipe[1]);
}

// In the child, after the fork: the tool started as from a shell, in the directory that the tools run in, with its
// output where the run takes it and no descriptor of the run's open but the one kept, as 3.
[[noreturn]] void startTool(int toolsIn, const std::string& file, char* const* words, char* const* variables,
                            const int pipe[2], std::string* output, bool both, int keep) {
    if (toolsIn >= 0 && fchdir(toolsIn) != 0)
        _exit(126);
    // The tool starts as from a shell: the signals that end it at their defaults, and none blocked.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (output) {
        dup2(pipe[1], 1);
        if (both)
            dup2(pipe[1], 2);
        else if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
            dup2(null, 2);
    }
    int first = 3;
    if (keep >= 0) {
        if (keep != 3)
            dup2(keep, 3);
        else
            fcntl(3, F_SETFD, 0);
        first = 4;
    }
    syscall(SYS_close_range, first, ~0U, 0);
    execve(file.c_str(), words, variables);
    _exit(errno == ENOENT ? 127 : 126);
}

// Until the tool ends, through its descriptor, its output read from the pipe where the run takes it: the first signal
// that came meanwhile, or 0.
int waitForTool(bool failing, pid_t pid, int process, const int pipe[2], std::string* output, int keep) {
    bool reading = output != nullptr, ended = false;
    int signal = 0;
    while (reading || !ended) {
        std::vector<pollfd> waits;
        if (reading)
            waits.push_back({pipe[0], POLLIN, 0});
        if (!reading)
            waits.push_back({process, POLLIN, 0});
        if (!failing && signalling.signals >= 0)
            waits.push_back({signalling.signals, POLLIN, 0});
        if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR)
            break;
        // A tool of the server's ends its work first; a wait for a lock ends at once.
        if (const int came = pendingSignal(failing); came && !signal) {
            signal = came;
            if (keep >= 0)
                kill(pid, SIGTERM);
        }
        if (reading && (waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            const ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
            if (count > 0)
                output->append(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || errno != EINTR)
                reading = false;
        } else if (!reading && (waits[0].revents & POLLIN)) {
            ended = true;
        }
    }
    return signal;
}

} // namespace

int Run::runTool(const Texts& argv, std::string* output, bool both, int keep, const Texts& extra) {
    checkSignals();
    const std::optional<std::string> file = toolFile(*this, argv.at(0));
    if (!file)
        return 127; // as a shell gives it for a command that it does not find
    Texts given = argv, environment = toolEnvironment(*this);
    environment.insert(environment.end(), extra.begin(), extra.end());
    const std::vector<char*> words = pointers(given), variables = pointers(environment);
    int pipe[2] = {-1, -1};
    if (output && pipe2(pipe, O_CLOEXEC) != 0)
        return 126;
    const pid_t pid = fork();
    if (pid < 0) {
        if (output)
            closePipe(pipe);
        return 126;
    }
    if (pid == 0)
        startTool(toolsIn, *file, words.data(), variables.data(), pipe, output, both, keep);
    // The end of the tool is waited for through its descriptor, beside the signals' own: without one, a wait
    // that no signal could end is not begun.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (output)
            closePipe(pipe);
        return 126;
    }
    if (output) {
        close(pipe[1]);
        output->clear();
    }
    int signal = waitForTool(failing, pid, process, pipe, output, keep);
    if (output)
        close(pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!signal)
        signal = pendingSignal(failing); // one that came as the tool ended
    close(process);
    if (signal)
        stopped(signal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Run::quietly(const Texts& argv) {
    const int status = runTool(argv, &said);
    said = stripped(said);
    return status;
}

std::string signalName(int status) {
    const char* name = sigabbrev_np(status - 128);
    return std::string("SIG") + (name ? name : std::to_string(status - 128));
}

std::string crashed(const std::string& tool, int status) {
    if (status <= 128 || status > 128 + 64)
        return "";
    const std::string name = signalName(status);
    const bool own = name == "SIGSEGV" || name == "SIGBUS" || name == "SIGILL" || name == "SIGFPE" ||
                     name == "SIGABRT" || name == "SIGSYS" || name == "SIGTRAP";
    return " (" + tool + (own ? " crashed: killed by " : " was killed by ") + name + ", status " +
           std::to_string(status) + ")";
}

void Run::warnings(const std::string& tool, const std::string& what) {
    if (said.empty())
        return;
    std::string text = "zem-register: " + tool + " warned, on " + what + ":\n";
    std::size_t at = 0;
    while (at <= said.size()) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        text += "  " + said.substr(at, end - at) + "\n";
        at = end + 1;
    }
    warn(text);
}

std::string Run::fullNote(const Texts& directories) {
    for (const std::string& directory : directories) {
        struct statvfs room {};
        if (const auto found = asked(directory);
            !found || !S_ISDIR(found->st_mode) || statvfs(directory.c_str(), &room) != 0)
            continue;
        const unsigned long long free = (room.f_bavail * room.f_frsize + 1023) / 1024;
        if (free < 1024 || (room.f_files != 0 && room.f_favail == 0)) {
            char* real = realpath(directory.c_str(), nullptr);
            const std::string name = real ? real : directory;
            std::free(real);
            return "\nzem-register: the filesystem of " + name + " is full, or nearly: " + std::to_string(free) +
                   " KiB and " + std::to_string(room.f_favail) + " inodes free; make room on it";
        }
    }
    return "";
}

} // namespace zem::registering
