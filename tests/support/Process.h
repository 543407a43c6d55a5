// Temporary directories, files and child processes for tests. Each object owns what it made and removes or ends it
// on destruction. Failures raise std::system_error.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zem::test {

using Environment = std::map<std::string, std::string>;

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

// A file that does not exist reads as empty.
std::string readFile(const std::filesystem::path& file);

// Makes the directories on the way. A reader sees the old text or the new, never a part.
void writeFile(const std::filesystem::path& file, std::string_view text);

// What bounds every wait on a child, where it is given: the moment, or none; and what is told of a child, by its
// command line, that was ended there with all that it started. The tests give one (TestTime.cpp), others none.
struct WaitBound {
    std::optional<std::chrono::steady_clock::time_point> (*deadline)() = nullptr;
    void (*overdue)(const std::string& command) = nullptr;
};
void boundWaits(WaitBound bound);

// A child that is spoken to in lines and is expected to end when its input does. Any thread may call any member.
// No wait on it outlasts the bound that boundWaits() gave.
class Process {
public:
    // The child's standard error is appended to stderrFile, or shared with the test when none is given.
    explicit Process(std::vector<std::string> argv, Environment extraEnv = {}, std::filesystem::path stderrFile = {});
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Does nothing once the child is gone: the reader learns of that.
    void writeLine(std::string_view line);

    // Waits for a line; gives none at the end of the output, or once the deadline has passed: the clock tells which.
    // What was unread at finish() can still be read.
    std::optional<std::string> readLine(std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // All further lines, each with its line end.
    std::string readAll();

    pid_t pid() const { return mPid; }
    // Its command line, to name it by.
    const std::string& command() const { return mCommand; }
    // Whether it has ended; it is not reaped, so that finish() still gives its status.
    bool ended() const;

    // Closes the child's input and waits. Gives the exit status, or 128 plus the signal, as often as it is asked.
    int finish();

private:
    bool readMore(std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // Ends the child and all that it started, once the bound has passed.
    void endOverdue();

    std::string mCommand;
    pid_t mPid = -1;
    std::mutex mInputMutex;
    int mInput = -1;
    std::mutex mOutputMutex; // also guards mUnread and mStatus
    int mOutput = -1;
    std::string mUnread;
    std::optional<int> mStatus;
    bool mOverdue = false;
};

// What a command did that ran to its end: its exit status, as Process::finish() gives it, and all that it wrote to
// standard output and to standard error.
struct Outcome {
    int status;
    std::string output;
    std::string errors;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome);

// Runs a command as a Process, and waits for it to end.
Outcome run(const std::vector<std::string>& argv, const Environment& extraEnv = {});

// Why this system cannot mount a tmpfs for a test, or nothing where it can: in the test's own mount namespace, or in
// that of the system. Each kind is tried once.
std::string whyNoTmpfs(bool ownNamespace);

} // namespace zem::test
