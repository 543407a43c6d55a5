// zem-register: adds the installed ZEM providers to an OpenPegasus or SFCB server, or takes them out again. The pieces
// that the steps of both servers call: what the run says and has done, its tools, its scratch directory and locks,
// and the rule that every path of the run is held to at the door.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zem::registering {

using Texts = std::vector<std::string>;

// One line of the registration files, "Class Namespace ProviderName Library kind...".
struct Line {
    std::string className, nameSpace, provider, library;
    Texts kinds;
};

// What the whole run knows: its arguments, and what it has done so far.
struct Run {
    std::string prefix, schema;
    bool remove = false, dropInstances = false;
    Texts registrations, mofs;
    bool mofsGiven = false;
    std::string stageGiven, registrationGiven, schemaGiven;
    std::vector<Line> lines;
    Texts libraries; // in the order of the lines
    uid_t uid = 0;
    std::string user;
    Texts done;                     // what was done, said again where the run fails
    std::function<void()> rollback; // puts back what the step under way had begun to change
    std::string said;               // what the last tool said
    std::string work;               // the scratch directory
};
extern Run run;

// ---- Words
std::string printable(std::string text);
void say(const std::string& text);  // a line on standard output
void warn(const std::string& text); // text as it is, on standard error
void did(const std::string& text);  // says a step as it is done, and remembers it
void beginStep(const std::string& text);
void endStep(const std::string& text);
[[noreturn]] void fail(const std::string& message);
[[noreturn]] void finish(int status);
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
void checkSignals();
int signalDescriptor();

// ---- Tools, found on PATH and run by that file's path, with no descriptor of the run's open but those given, and an
// environment of their own.
Texts pathDirectories(); // in order, made absolute against the directory that the run started in, as an empty entry
std::optional<std::string> onPath(const std::string& tool);
// Runs the tool; its output (and standard error, where both) in output; the status as a shell gives it.
int runTool(const Texts& argv, std::string* output, bool both = true, int keep = -1);
int quietly(const Texts& argv); // leaves what it said in run.said
std::string crashed(const std::string& tool, int status);
std::string signalName(int status);
void warnings(const std::string& tool, const std::string& what);
std::string fullNote(const Texts& directories);

// ---- Digests
std::string sha1(const std::string& data);
std::string sha256(const std::string& data);

// ---- Files
bool exists(const std::string& path);  // following links
bool lexists(const std::string& path); // the path itself
bool isFile(const std::string& path);
bool isDirectory(const std::string& path);
bool isLink(const std::string& path);
std::optional<std::string> readText(const std::string& path);
bool writeText(const std::string& path, const std::string& text, mode_t mode = 0644);
bool appendText(const std::string& path, const std::string& text);
bool writeAll(int fd, const std::string& text);
Texts entriesOf(const std::string& directory); // its names, but . and .., unsorted
std::string dirName(const std::string& path);
std::string baseName(const std::string& path);
std::string absolute(const std::string& path);
std::string resolved(const std::string& path, bool follow); // as realpath -m, or -ms
bool removeAll(const std::string& path);
bool removeFile(const std::string& path); // a missing one too
bool makeDirectories(const std::string& path);
bool copyTree(const std::string& from, const std::string& to, bool preserve);
bool copyFile(const std::string& from, const std::string& to, bool preserve, std::optional<mode_t> mode = {});
bool sameFile(const std::string& one, const std::string& other);
Texts glob(const std::string& pattern); // sorted; the pattern itself where nothing matches, as bash leaves it
Texts findBelow(const std::string& directory, bool directories, bool depthFirst = false); // relative, unsorted
bool accessible(const std::string& path, int mode);

// ---- The door: every path that the run reads, writes or runs a tool from, checked once before anything changes.
void admit(const std::string& role, const Texts& paths);
void door(std::function<void()> then = {});
bool doorChecked(const std::string& path);
// Walks the path from / under the rule, failing the run with the refusal where it does not hold, and returns
// its resolved absolute path, links followed as the walk followed them.
std::string walked(const std::string& role, const std::string& path);

// ---- The scratch directory and the locks
std::string temporaryDirectory(); // TMPDIR, or /tmp where it is not set
void makeWork();
void exclusive(const std::string& directory, const std::string& what);
void releaseLocks();

// ---- MOF
Texts mofClasses(const Texts& files); // the classes that the files declare, in their order
Texts mofParents(const Texts& files); // the classes that those derive from
std::string capabilityId(const std::string& className, const std::string& nameSpace);

// ---- The servers' steps
void need(const std::string& server, const Texts& tools);
void admitPath();
void pegasusRegister();
void pegasusDeregister();
void sfcbDirectories();
void sfcbStage();

} // namespace zem::registering
