/*
 * Runs child processes that are spoken to in lines, and provides the temporary directories and
 * files that go with them. The constructor of Process spawns the child; writeLine() works under
 * the input's mutex, while readLine() and finish() share the output's, under which readMore()
 * fills mUnread. Where a bound is given, reading and finishing poll against it, and once it has
 * passed endOverdue() kills the child with its descendants. After that the waits are unbounded, as
 * the end is certain. run() puts the whole sequence together for a single command.
 */
#include "Process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zem::test {
namespace {

// Reports the errno of the call whose result is passed in, so nothing that may change errno
// belongs between the two.
void check(bool succeeded, const std::string& what) {
    if (!succeeded)
        throw std::system_error(errno, std::generic_category(), what);
}

std::vector<std::string> environmentWith(const Environment& extra) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : extra)
        entries.push_back(name + "=" + value);
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // An inherited variable that extra also names is left out, so that the child never finds
        // two entries for one name.
        if (!extra.contains(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    return entries;
}

// The pointers lead into the strings' own buffers, so the strings must outlive their use and stay
// unchanged. The null at the end is the terminator that exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Constant initialization puts this in place before any dynamic initializer runs, so a bound given
// by one in another source file is not overwritten. It is read without a lock: give the bound
// before threads wait on children.
constinit WaitBound bound{};

std::optional<std::chrono::steady_clock::time_point> waitDeadline() {
    return bound.deadline ? bound.deadline() : std::nullopt;
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point moment) {
    using namespace std::chrono;
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a poll that returns too
    // early. A past moment gives 0, because poll() takes a negative time as no limit.
    return std::max(ceil<milliseconds>(moment - steady_clock::now()), milliseconds(0));
}

// Each directory is named after the process that made it: one that was killed, as CTest kills a test at its time-out,
// leaves its directories, and the next process to make one removes them, with any filesystem that it left mounted in
// them. A name whose process still runs, or that another user owns, is left as it is.
constexpr std::string_view TEMP_PREFIX = "zem-";

// Deepest first, so that each comes off before the one that holds it.
void unmountWithin(const std::filesystem::path& directory) {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> within;
    // The slash keeps out siblings whose names merely begin alike: "/tmp/zem-12-ab/m" is not
    // within "/tmp/zem-12-a".
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
        if (point.starts_with(directory.string() + "/"))
            within.push_back(point);
    // A longer path sorts after its own beginning, so in descending order "/d/a/b" precedes
    // "/d/a".
    std::ranges::sort(within, std::greater());
    for (const std::string& point : within)
        umount2(point.c_str(), MNT_DETACH);
}

void removeThoseOfEndedProcesses(const std::filesystem::path& temporary) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, error)) {
        const std::string name = entry.path().filename();
        // In "zem-123-AbCdEf" the search starts at 4 and finds the dash at 7, which leaves "123"
        // as the process.
        const auto dash = name.find('-', TEMP_PREFIX.size());
        if (!name.starts_with(TEMP_PREFIX) || dash == std::string::npos || dash == TEMP_PREFIX.size())
            continue;
        const std::string pid = name.substr(TEMP_PREFIX.size(), dash - TEMP_PREFIX.size());
        // Nine digits fit an int, so std::stoi() below cannot throw.
        if (!std::ranges::all_of(pid, ::isdigit) || pid.size() > 9)
            continue;
        struct stat status {};
        // lstat() does not follow a symbolic link, so a link with a fitting name is passed over,
        // whatever it leads to.
        if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
            continue;
        // Signal 0 sends nothing and just asks whether the process exists. ESRCH alone means that
        // it is gone; EPERM would mean that it runs under another user.
        if (kill(std::stoi(pid), 0) != 0 && errno == ESRCH) {
            // This has to come first: remove_all() would otherwise descend into a mounted
            // filesystem and could not remove its mount point.
            unmountWithin(entry.path());
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

} // namespace

TempDir::TempDir() {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    static std::once_flag cleared;
    std::call_once(cleared, removeThoseOfEndedProcesses, temporary);
    std::string name = temporary / (std::string(TEMP_PREFIX) + std::to_string(getpid()) + "-XXXXXX");
    // mkdtemp() writes the final letters over the X's in name itself, which is why name is the
    // path afterwards.
    check(mkdtemp(name.data()) != nullptr, name);
    mPath = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::string readFile(const std::filesystem::path& file) {
    std::ostringstream text;
    // Reads to the end without asking for the size, which files under /proc give as 0.
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(std::filesystem::absolute(file).parent_path());
    // The thread's id keeps two writers of one file from sharing a draft. The draft lies beside
    // the file, so that the rename stays within one filesystem and replaces the file in one step.
    const std::string draft = file.string() + "." + std::to_string(gettid());
    std::ofstream stream(draft, std::ios::binary);
    stream << text;
    // Closing flushes the buffer, so a write that fails this late still shows in the check and the
    // old file stays.
    stream.close();
    check(stream.good(), draft);
    std::filesystem::rename(draft, file);
}

void boundWaits(WaitBound given) {
    bound = given;
}

Process::Process(std::vector<std::string> argv, Environment extraEnv, std::filesystem::path stderrFile) {
    for (const std::string& word : argv)
        mCommand.append(mCommand.empty() ? "" : " ").append(word);
    // The input is a socket, so that writing to a dead child raises no SIGPIPE in the test.
    int input[2];
    int output[2];
    // Close-on-exec keeps these ends out of other children that are spawned meanwhile; one that
    // held this child's input would keep it from ever seeing the end. The copies made by dup2
    // below lose the flag and so reach the child.
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0, "socketpair");
    check(pipe2(output, O_CLOEXEC) == 0, "pipe");
    mInput = input[1];
    mOutput = output[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
    auto environment = environmentWith(extraEnv);
    const int error = posix_spawnp(&mPid, argv.at(0).c_str(), &actions, nullptr, pointersTo(argv).data(),
                                   pointersTo(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // While the test itself held the writing end, reading would never come to the end of the
    // output.
    close(output[1]);
    // posix_spawnp() returns its error instead of setting errno. As the constructor throws, the
    // destructor will not run, so the remaining ends are closed here.
    if (error != 0) {
        close(mInput);
        close(mOutput);
        throw std::system_error(error, std::generic_category(), argv[0]);
    }
}

Process::~Process() {
    finish();
    close(mOutput);
}

void Process::writeLine(std::string_view line) {
    const std::string text = std::string(line) + '\n';
    // Held for the whole line, so that lines from several threads do not mix even where send()
    // takes just a part.
    const std::lock_guard lock(mInputMutex);
    for (std::string_view rest = text; mInput >= 0 && !rest.empty();) {
        const ssize_t count = TEMP_FAILURE_RETRY(send(mInput, rest.data(), rest.size(), MSG_NOSIGNAL));
        if (count < 0)
            return;
        rest.remove_prefix(count);
    }
}

std::optional<std::string> Process::readLine(std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::lock_guard lock(mOutputMutex);
    while (mUnread.find('\n') == std::string::npos && readMore(deadline)) {
    }
    const bool late = deadline && std::chrono::steady_clock::now() >= *deadline;
    // At the end of the output an unfinished last line is still given: "a\nb" yields "a", then
    // "b". A complete line is given even when the deadline has passed.
    if (mUnread.empty() || (late && mUnread.find('\n') == std::string::npos)) // a part of a line waits for the rest
        return std::nullopt;
    std::string line = mUnread.substr(0, mUnread.find('\n'));
    mUnread.erase(0, line.size() + 1);
    return line;
}

std::string Process::readAll() {
    std::string text;
    while (const auto line = readLine())
        text += *line + '\n';
    return text;
}

int Process::finish() {
    {
        // The input is closed before the output's mutex is asked for: a reader may hold that one
        // until the child ends, and the child ends when its input does. The -1 stops later writes
        // and a second close.
        const std::lock_guard lock(mInputMutex);
        if (mInput >= 0)
            close(std::exchange(mInput, -1));
    }
    const std::lock_guard lock(mOutputMutex);
    if (!mStatus) {
        while (readMore()) { // a child cannot end while it waits for room in the pipe
        }
        // One that has closed its output may still go on.
        if (const auto deadline = mOverdue ? std::nullopt : waitDeadline()) {
            // A pidfd becomes readable when the process ends, which allows a wait with a time
            // limit that does not reap the child.
            pollfd end{static_cast<int>(syscall(SYS_pidfd_open, mPid, 0)), POLLIN, 0};
            if (end.fd >= 0 && TEMP_FAILURE_RETRY(poll(&end, 1, static_cast<int>(until(*deadline).count()))) == 0)
                endOverdue();
            close(end.fd);
        }
        int status = 0;
        TEMP_FAILURE_RETRY(waitpid(mPid, &status, 0));
        // Kept, since a child can be reaped just once. One ended by SIGKILL, signal 9, gives 137.
        mStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    return *mStatus;
}

bool Process::ended() const {
    siginfo_t info{};
    // WNOWAIT leaves the child to finish(). While it runs, waitid() succeeds and si_pid stays 0.
    // No lock is taken, so this answers even while another thread blocks in a read.
    return waitid(P_PID, mPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0; // reaped, or not yet
}

// True when text was added to mUnread; false at the end of the output, on an error or at the
// caller's deadline. The caller holds mOutputMutex.
bool Process::readMore(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        const auto limit = mOverdue ? std::nullopt : waitDeadline();
        if (deadline || limit) {
            // The earlier moment ends the poll. With the bound 2 s away and the caller's deadline
            // 5 s, the child is ended after 2 s, and the loop goes on reading with the caller's 3
            // s left.
            const auto end = deadline && limit ? std::min(*deadline, *limit) : deadline ? *deadline : *limit;
            pollfd output{mOutput, POLLIN, 0};
            if (TEMP_FAILURE_RETRY(poll(&output, 1, static_cast<int>(until(end).count()))) == 0) {
                if (!limit || until(*limit).count() > 0)
                    return false; // the caller's deadline
                endOverdue();
                continue; // to what it wrote before its end
            }
        }
        char buffer[16384];
        const ssize_t count = TEMP_FAILURE_RETRY(read(mOutput, buffer, sizeof buffer));
        if (count > 0)
            mUnread.append(buffer, count);
        return count > 0;
    }
}

void Process::endOverdue() {
    // Each is stopped before its children are listed, so that it starts no more.
    std::vector<pid_t> tree{mPid};
    // Goes by index because the vector grows, and may move, during the loop; the children found
    // are visited in their turn.
    for (std::size_t next = 0; next < tree.size(); ++next) {
        kill(tree[next], SIGSTOP);
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(tree[next]) + "/task";
        // The kernel lists a child under the thread that started it, so every thread is looked at.
        // A process that has gone meanwhile just gives an empty list.
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::istringstream children(readFile(task.path() / "children"));
            for (pid_t child; children >> child;)
                tree.push_back(child);
        }
    }
    for (const pid_t pid : tree)
        kill(pid, SIGKILL);
    // Without this the passed bound would time out the next poll at once and lead back here.
    mOverdue = true;
    if (bound.overdue)
        bound.overdue(mCommand);
}

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
    return stream << "status " << outcome.status << ", output \"" << outcome.output << "\", errors \"" << outcome.errors
                  << '"';
}

Outcome run(const std::vector<std::string>& argv, const Environment& extraEnv) {
    // Declared before the process, so it is removed after the child has ended. Standard error goes
    // to a file because a second pipe, unread while readAll() waits, could fill up and block the
    // child.
    const TempDir directory;
    const std::filesystem::path errors = directory.path() / "stderr";
    Process process(argv, extraEnv, errors);
    std::string output = process.readAll();
    const int status = process.finish();
    return {status, std::move(output), readFile(errors)};
}

std::string whyNoTmpfs(bool ownNamespace) {
    // Only root may mount; without CAP_SYS_ADMIN, as in a container that drops it, root may not either. A namespace of
    // the test's own, as unshare --mount makes, needs a root directory that is a mount point, which a chroot's is not.
    static const auto tried = [](bool inNamespace) -> std::string {
        if (geteuid() != 0)
            return "only root may mount one";
        const TempDir directory;
        if (inNamespace) {
            // The new namespace ends with the command and takes the mount along, so nothing needs
            // unmounting here.
            const Outcome made = run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/mount", "-t",
                                      "tmpfs", "tmpfs", directory.path()});
            const std::string said = made.errors.substr(0, made.errors.find('\n'));
            return made.status == 0 ? "" : "no mount namespace of its own could be made here: " + said;
        }
        if (mount("tmpfs", directory.path().c_str(), "tmpfs", 0, "size=4k") != 0)
            return std::string("mount: ") + std::strerror(errno);
        umount2(directory.path().c_str(), MNT_DETACH);
        return "";
    };
    // Two separate statics, so that a kind is tried when it is first asked for and its answer is
    // kept for the life of the process.
    if (ownNamespace) {
        static const std::string inNamespace = tried(true);
        return inNamespace;
    }
    static const std::string plain = tried(false);
    return plain;
}

} // namespace zem::test
