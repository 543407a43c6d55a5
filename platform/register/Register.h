// zem-register: adds the installed ZEM providers to an OpenPegasus or SFCB server, or takes them out again. The pieces
// that the steps of both servers call: what the run says and has done, its tools, its scratch directory and locks,
// and the walk, through which every path of the run is reached and held to the rule.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <utility>
#include <vector>

namespace zem::registering {

using Texts = std::vector<std::string>;

// One line of the registration files, "Class Namespace ProviderName Library kind...".
struct Line {
    std::string className, nameSpace, provider, library;
    Texts kinds;
};

// ---- Words
std::string printable(std::string text);
void warn(const std::string& text); // text as it is, on standard error
// A refusal or failure of the run, thrown by fail() from any depth and caught in main, which puts back what the step
// under way had begun and ends the run: the clean-up runs once, never within itself.
struct Failure {
    std::string message;
    int status = 1; // 2 for a command line that is refused before anything is done
};
[[noreturn]] void fail(const std::string& message);
std::string plural(std::size_t count, const std::string& noun, const std::string& nouns = "");
std::string someOf(const Texts& texts);
std::string firstLine(const std::string& text);
std::string joined(const Texts& texts, const std::string& between);
Texts linesOf(const std::string& text);  // without empty ones
Texts fieldsOf(const std::string& line); // as awk splits it at blanks and tabs
Texts partsOf(const std::string& path);  // between its slashes, without empty ones
std::string lower(std::string text);
std::string stripped(std::string text); // without the newlines at its end, as $(...) gives it
bool startsWith(const std::string& text, const std::string& start);
bool endsWith(const std::string& text, const std::string& end);
bool contains(const Texts& texts, const std::string& text);

// ---- Signals: INT, TERM and HUP are taken at the run's own points, never within its clean-up. SIGPIPE is ignored:
// where standard output takes no more, the run fails at its next point, as at a signal.
void keepStandardDescriptors(); // that are closed, as the run starts
void takeSignalsAtOwnPoints();

// ---- Tools
Texts pathDirectories(); // in order, made absolute against the directory that the run started in, as an empty entry
std::string crashed(const std::string& tool, int status);
std::string signalName(int status);

// ---- Digests
std::string sha1(const std::string& data);
std::string sha256(const std::string& data);

// ---- Files
constexpr std::uintmax_t FILE_BOUND = 256 << 20; // more than a real schema's or repository's largest file
bool writeAll(int fd, const std::string& text);
std::string dirName(const std::string& path);
std::string baseName(const std::string& path);
std::string shown(const std::string& path); // with control bytes escaped, as a refusal names it
class Handle;

// What a walk reached: a descriptor opened with O_PATH, or -1 with the error; its resolved path and status.
struct Reached {
    int fd = -1;
    std::string path;
    struct stat status {};
    int error = 0;
    std::string missing; // where a part was missing, the path from there on
    std::string name;    // for the directory that holds a name, the name in it
};
int reopened(int fd, int flags); // the file of an O_PATH descriptor, opened anew

// One run's walk: the directories that passed, kept open by their resolved paths, and the accounts as the rule reads
// them. The run has one; a test makes one of its own.
class Walk {
public:
    Walk(uid_t uid, std::string user); // for the run's user, whose files pass as root's do
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Walks the path from / under the rule, failing the run with the refusal where it does not hold, and returns
    // its resolved absolute path, links followed as the walk followed them.
    std::string walked(const std::string& role, const std::string& path);
    std::string walked(const std::string& role, const std::string& path, bool sticky); // itself sticky or not
    // The same, and all that lies below it, at every depth: each file at most bound bytes.
    std::string walkedTree(const std::string& role, const std::string& path, std::uintmax_t bound = FILE_BOUND);
    // The same for a file that the run reads, of at most bound bytes.
    std::string walkedFile(const std::string& role, const std::string& path, std::uintmax_t bound);
    bool wasWalked(const std::string& path) const; // a resolved path that one of those gave
    // A question about the path, such as whether it is a file: its status, with no part held to the rule; nothing
    // where it is missing.
    std::optional<struct stat> asked(const std::string& path, bool follow);
    // What a rename or removal of the run's own made stale, or another run's, before this run held the lock.
    void forget(const std::string& path, bool itself = true);
    std::string absolute(const std::string& path); // against the current directory, as the walk reaches it
    // A handle of the path, walked under the rule; of the nearest directory on its way where it is missing. Through
    // handles alone the run reaches what it opens, makes, renames, removes, lists and copies.
    Handle handle(const std::string& path);
    // Runs the walks with each kept directory that they pass held to the rule anew, once, as when the run walks
    // again what it reaches once it holds its locks.
    void again(const std::function<void()>& walks);

    // The filesystem of a part, and the options of the mount that it lies on, for whom mounted it: a test stands in
    // for them where no filesystem of another user's can be mounted.
    std::function<int(int fd, struct statfs* status)> fileSystemOf;
    std::function<std::optional<std::string>(int fd)> mountOptionsOf;
    std::function<void()> checkpoint = [] {}; // in each long walk below, where the run takes its signals

private:
    friend class Handle;
    // From the directory open on fd, at the path at, the relative path walked, as a handle reaches what lies below it;
    // with ask, no part is held to the rule.
    Reached reachBelow(int fd, const std::string& at, const std::string& relative, bool follow, bool ask = false);
    void release(const Reached& reached); // closes its descriptor, unless the walk keeps it
    // The file that reached holds, opened to read: refused where it is none or is larger than bound.
    int opened(const Reached& reached, const std::string& as, std::uintmax_t bound);

    struct State;
    std::unique_ptr<State> state;
};

// A directory or file that the walk reached, by a descriptor of its own and the path that the walk resolved. All that
// the run opens, makes, renames, removes, lists and copies is reached through one, by a name below it, walked from its
// descriptor a part at a time under the rule; a name never leads above it, as ".." or a path from / would. One taken
// where its path was missing holds the nearest directory on its way, and the rest, which a walk through it may make.
// It stays with what it was given where another rename or removal of the run's makes the walk close what it kept.
class Handle {
public:
    Handle() = default;
    const std::string& path() const { return whole; } // as words and the tools' arguments name it
    std::string operator/(const std::string& name) const;
    Handle below(const std::string& name) const; // what lies at the name, as a handle of its own
    int duplicate() const; // its descriptor, O_PATH, anew: the caller's to close; -1 where there is none
    // The nearest directory or file on its way that exists now, through the same descriptor: itself where it exists.
    Handle nearest() const;

    // ---- Questions, following links, but where said
    std::optional<struct stat> statusOf(const std::string& name = "") const;
    bool exists(const std::string& name = "") const;
    bool lexists(const std::string& name = "") const; // the name itself
    bool isFile(const std::string& name = "") const;
    bool isDirectory(const std::string& name = "") const;
    bool isLink(const std::string& name = "") const;
    bool accessible(const std::string& name, int mode) const;
    bool sameFile(const std::string& name, const Handle& other, const std::string& otherName) const;
    // What the name reaches, for a question of its own, with ask as Walk::reach has it; released through the walk.
    Reached reach(const std::string& name, bool follow, bool ask = false) const;
    void release(const Reached& reached) const;

    // ---- Reading
    std::optional<std::string> readText(const std::string& name = "", std::uintmax_t bound = FILE_BOUND) const;
    int openToRead(const std::string& name, std::uintmax_t bound) const; // a file, refused where it is none or larger
    Texts entries(const std::string& name = "") const;                   // its names, but . and .., unsorted
    Texts glob(const std::string& pattern) const; // in one directory, as names below this; sorted; the pattern itself
                                                  // where nothing matches
    Texts findBelow(const std::string& name, bool directories, bool depthFirst = false) const; // relative, unsorted

    // ---- Changing: never through a link at the name itself, nor below a directory that is removed
    bool writeText(const std::string& name, const std::string& text, mode_t mode = 0644) const;
    bool appendText(const std::string& name, const std::string& text) const;
    bool removeAll(const std::string& name) const;
    bool removeFile(const std::string& name) const;                 // a missing one too
    bool makeDirectory(const std::string& name, mode_t mode) const; // a new one, of that mode
    bool makeDirectories(const std::string& name = "", mode_t mode = 0755) const;
    bool changeMode(const std::string& name, mode_t mode) const;
    bool changeOwner(const std::string& name, uid_t uid, gid_t gid) const;
    bool renamed(const std::string& name, const Handle& to, const std::string& toName) const;
    bool linked(const std::string& name, const Handle& to, const std::string& toName) const; // a hard link
    bool copyFile(const std::string& name, const Handle& to, const std::string& toName, bool preserve,
                  std::optional<mode_t> mode = {}) const;
    bool copyTree(const std::string& name, const Handle& to, const std::string& toName, bool preserve) const;

private:
    friend class Walk;
    Handle(Walk& walk, int fd, std::string base, std::string rest);
    std::string relative(const std::string& name) const; // from the descriptor's directory
    Reached reachParent(const std::string& name) const;  // the directory that holds the name, and its name there

    Walk* walk = nullptr;
    std::shared_ptr<const int> fd; // O_PATH
    std::string base;              // the path of what fd is open on
    std::string rest;              // from there to what the handle names, where that was missing
    std::string whole;
};

Texts pathsOf(const std::vector<Handle>& handles); // as words and the tools' arguments name them
std::string joinedName(const std::string& directory, const std::string& name); // below a handle, "" naming it

// A path that the run reaches, as it declares it: what for, and how deep the rule holds it there. Each is walked as
// it is declared, and the whole table again once the run holds its locks, before anything changes.
struct Reach {
    enum Depth {
        Itself,  // the path itself, and each part on the way
        File,    // a file of at most bound bytes
        Tree,    // and all below it, at every depth, each file of at most bound bytes
        Entries, // each entry of the directory, but a socket, as the OpenPegasus home holds them
    };
    std::string role, path;
    Depth depth = Itself;
    std::uintmax_t bound = FILE_BOUND;
    bool sticky = false; // the path itself may be sticky and world-writable, as TMPDIR
    bool operator==(const Reach&) const = default;
};

// What the run has begun, each an object that puts it back as it goes, once: main lets them go once the failure, if
// any, has been said, with the run's signals blocked. A failure as one puts back is said, and ends the run with
// status 1.

// What the step under way has begun to change, which the step's own putting back puts back where the run fails
// before the step is complete; the step installs it, and takes it away as it completes.
class Rollback {
public:
    explicit Rollback(bool& failed) : failed(&failed) {}
    Rollback(Rollback&& other) noexcept : undo(std::exchange(other.undo, nullptr)), failed(other.failed) {}
    Rollback& operator=(std::function<void()> begun) {
        undo = std::move(begun);
        return *this;
    }
    ~Rollback();

private:
    std::function<void()> undo;
    bool* failed; // set where it could not put back
};

// The run's scratch directory, the name in TMPDIR that the run made, which goes with it.
class Scratch {
public:
    Scratch(Handle in, std::string name, bool& failed) : in(std::move(in)), name(std::move(name)), failed(&failed) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

private:
    Handle in;
    std::string name;
    bool* failed; // set where it could not remove it
};

// A lock that the run holds, by its path: as it goes, it names its holder no more, and one that the run made goes
// too where the run changed nothing.
class Lock {
public:
    Lock(std::string path, int directory, int fd, bool made, const Texts& done)
        : path(std::move(path)), directory(directory), fd(fd), made(made), done(&done) {}
    Lock(Lock&& other) noexcept
        : path(std::move(other.path)), directory(std::exchange(other.directory, -1)), fd(std::exchange(other.fd, -1)),
          made(other.made), done(other.done) {}
    ~Lock();

private:
    std::string path;
    int directory; // the descriptor of the directory that holds it, by which its name is reached
    int fd;
    bool made;
    const Texts* done; // what the run did
};

// What the whole run knows: its arguments, and what it has done so far; what it says, the tools that it runs, and
// the files that it reaches, each through its walk.
struct Run {
    std::string prefix, schema;
    std::string program; // the run's own file, where /proc/self/exe names it
    std::string server;  // as -t names it: pegasus or sfcb
    bool remove = false, dropInstances = false, mend = false;
    Texts registrationArguments, mofArguments; // as -r and -m give them
    std::vector<Handle> registrations, mofs;   // as the run declared them, in that order
    bool mofsGiven = false;
    std::string stageGiven, registrationGiven, schemaGiven;
    std::vector<Line> lines;
    Texts libraries; // in the order of the lines
    uid_t uid = 0;
    std::string user;
    Texts done;                           // what was done, said again where the run fails
    bool puttingBackFailed = false;       // once what the run had begun could not be put back
    Rollback rollback{puttingBackFailed}; // what the step under way had begun to change
    std::string said;                     // what the last tool said
    Handle temporary;                     // TMPDIR
    Handle work;                          // the scratch directory in it
    std::shared_ptr<Walk> walk;           // through which every path is reached; made at its first use
    Texts tools;                          // those that the run needs, found on PATH
    int toolsIn = -1;                     // the directory that the tools run in, where not the run's own current one
    bool failing = false;                 // once the run is failing: no signal is taken, nor a refused write
    std::string unwritten;                // why standard output took no more, once it did not
    std::vector<Lock> held;               // the locks, in the order they were taken
    std::optional<Scratch> scratch;       // which goes as the run ends
    std::optional<Texts> toolVariables;   // the tools' environment, but TMPDIR, once it is made
    std::map<std::string, std::string> toolFiles; // each tool as found, by the file that the walk resolved
    std::vector<Reach> reaches;                   // all that the run reaches, in the order it was declared

    // ---- Words
    void say(const std::string& text); // a line on standard output
    void did(const std::string& text); // says a step as it is done, and remembers it
    void beginStep(const std::string& text);
    void endStep(const std::string& text);
    // How the run ends: said, put back and cleaned up once, whatever failed on the way; the exit status.
    int failed(const std::string& message);
    int finish(int status);
    void checkSignals();

    // ---- Tools, found on PATH and run by that file's path, with no descriptor of the run's open but those given,
    // and an environment of their own.
    std::optional<std::string> onPath(const std::string& tool);
    // Runs the tool; its output (and standard error, where both) in output; the status as a shell gives it.
    int runTool(const Texts& argv, std::string* output, bool both = true, int keep = -1, const Texts& variables = {});
    // For a root run, the file that runs for the tool, walked, and what the loader would load with it.
    std::optional<std::string> walkedTool(const std::string& tool);
    int quietly(const Texts& argv); // leaves what it said in said
    void warnings(const std::string& tool, const std::string& what);
    std::string fullNote(const Texts& directories);

    // A question of a path that the run has not declared, as which file a tool name finds on PATH: its status, by
    // the walk, with no part held to the rule; nothing where it is missing.
    std::optional<struct stat> asked(const std::string& path, bool follow = true);

    std::string absolute(const std::string& path); // against the current directory, as the walk reaches it

    // ---- The walk: the run's own, as Walk's methods say. All that the run reaches, it reaches through the handles
    // of what it declared.
    // Declares what the run reaches, walks it, and gives its handle, as Walk::walked and Walk::handle do.
    Handle declared(const Reach& reach);
    void walkAgain(); // each that was declared, once more, in order, as the run holds its locks
    Walk& walking();
    bool wasWalked(const std::string& path);

    // ---- The scratch directory and the locks
    Handle walkedTemporary(); // TMPDIR walked: refused where it is missing
    void makeWork();
    void exclusive(const Handle& directory, const std::string& what);
};

// ---- The scratch directory
std::string temporaryDirectory(); // TMPDIR, or /tmp where it is not set

// ---- MOF
Texts mofClasses(const std::vector<Handle>& files); // the classes that the files declare, in their order
Texts mofParents(const std::vector<Handle>& files); // the classes that those derive from
std::string capabilityId(const std::string& className, const std::string& nameSpace);

// ---- The servers' steps
void need(Run& run, const std::string& server, const Texts& tools);
void walkPath(Run& run);
void pegasusRegister(Run& run, const Handle& home);
void pegasusDeregister(Run& run, const Handle& home);
void sfcbRun(Run& run); // walks SFCB's directories, makes the scratch directory, and stages
// Mending a repository after a full disk, with the server stopped; and what a killed run had begun, put back first.
void sfcbPutBack(Run& run, const Handle& directory);
void sfcbMend(Run& run);
void pegasusMend(Run& run, const Handle& home);
void refuseHalfMended(const Handle& home);

} // namespace zem::registering
