// zem-register: adds the installed ZEM providers to an OpenPegasus or SFCB server, or takes them out again.
#include "Register.h"
#include "server/MofReader.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <openssl/crypto.h>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace zem::registering;
namespace server = zem::server;

namespace {

const char* const USAGE = R"(
usage: zem-register -t pegasus|sfcb [-d] [-r FILE]... [-m FILE]... [--stage DIR] [--registration-dir DIR]
                    [--cim-schema DIR] [--drop-instances]
       zem-register -t pegasus --mend
       zem-register -t sfcb --registration-dir DIR --mend

Adds the ZEM providers to a CIM server: their classes to root/zem, and a registration for each line of the
registration files ("Class Namespace ProviderName Library kind...").

  -t pegasus   Through the running OpenPegasus server that its own cimmof and cimcli reach, found on PATH, with
               the server's PEGASUS_HOME: loads the MOF files into root/zem, which must hold the DMTF schema, and
               registers each line in root/PG_InterOp.
  -t sfcb      Puts an entry for each line in the providers' registration in SFCB's staging area,
               zem-providers.reg, keeping the entries of other lines, and stages it and the MOF files for root/zem
               with sfcbstage; rebuilds the class repository and registrations as sfcbrepos does, with sfcbmof,
               carrying the instances of the old repository over with SFCB's sfcbinst2mof through a file of its
               own, and moves them into place only once that has succeeded. One run at a time for a staging area
               and for a registration directory. Stop sfcbd, or change nothing through it, while the run goes;
               restart it afterwards.
  -d           Takes the registrations of the lines out again: OpenPegasus's from root/PG_InterOp (the classes
               stay in root/zem); SFCB's from zem-providers.reg, and the MOF files with the last of them, or those
               that -m names, and rebuilds.
  -r FILE      A registration file, in place of PREFIX/share/zem/schema/*.registration: its lines are added, or
               with -d taken out, and the other providers keep theirs. May be repeated.
  -m FILE      A MOF file, in place of ZEMKO.mof and each model's MOF there. May be repeated; loaded in order.
  --stage DIR, --registration-dir DIR, --cim-schema DIR
               SFCB's staging area, repository and DMTF schema; without them, sfcbrepos's own defaults hold.
  --drop-instances
               Rebuilds SFCB's repository though it then lacks instances of the old one, such as registered
               libraries or subscriptions, as it does where sfcbinst2mof is not on PATH; without it, such a run is
               refused.
  --mend       Mends the server's repository after a full disk, with the server stopped, and changes nothing
               else. OpenPegasus's, in PEGASUS_HOME (or the current directory): removes each empty rollback file,
               cuts each .instances file to the end of what its .idx covers, and names one that is short of it.
               SFCB's, in DIR's repository, refused while an sfcbd runs on DIR: reads every class's index whole,
               takes out of it the records that its instance file cuts, naming each by its keys, and cuts the file
               to the end of the records left; where a line cannot be read, changes nothing. Prints a line for
               each library taken out and each file changed, and nothing where all is whole. Register again each
               library that it names, with its own settings.
  -h, --help   This text.

PREFIX is where this command is installed; the libraries that the lines name must be in PREFIX/lib. A second run
changes nothing. No root is needed for a server of one's own.
)";

[[noreturn]] void badUsage(const std::string& why) {
    throw Failure{why + "; try --help", 2};
}

// Whether the word is a name of a class, provider or library: a letter or underscore first, then those and digits.
bool isName(const std::string& word) {
    return !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) &&
           std::ranges::all_of(word, [](char c) { return server::isNameCharacter(c); });
}

// A namespace is names of letters, digits and underscores, set apart by slashes.
bool isNamespace(const std::string& word) {
    return !word.empty() && !word.starts_with('/') && !word.ends_with('/') && word.find("//") == std::string::npos &&
           std::ranges::all_of(word, [](char c) { return c == '/' || server::isNameCharacter(c); });
}

// The faults of the registration files as they are read, each said with its file and line, and where the line of
// each class in a namespace is.
struct Checking {
    std::string refusals;
    std::map<std::string, std::string> first;

    void refuse(const std::string& file, int number, const std::string& why) {
        refusals += shown(file) + ":" + std::to_string(number) + ": " + why + "\n";
    }
};

// What is wrong with the names of a line's fields: a name too long for the servers, or no name.
Texts nameFaults(const Texts& fields) {
    // The longest names that both servers take. SFCB reads a line of its providerRegister, "[Class]" or
    // "   namespace: NAME" and so on, into 1,023 characters, and sfcbd ends as it starts on a longer one;
    // OpenPegasus cimmof takes values of 1,024 characters, misreads longer ones and crashes on those of a
    // few thousand. A library is a file, libNAME.so, whose name has 255 bytes at most.
    const std::pair<std::size_t, const char*> bounds[] = {
        {1021, "class name"}, {1009, "namespace"}, {1010, "provider name"}, {249, "library name"}};
    Texts faults;
    for (std::size_t i = 0; i < 4; ++i)
        if (fields[i].size() > bounds[i].first)
            faults.push_back("a " + std::string(bounds[i].second) + " of " + std::to_string(fields[i].size()) +
                             " characters: the servers take " + std::to_string(bounds[i].first) + " at most");
        else if (!(i == 1 ? isNamespace(fields[i]) : isName(fields[i])))
            faults.push_back("not a name: " + fields[i]);
    return faults;
}

// What is wrong with a line's kinds: one that is not known, or one twice.
Texts kindFaults(const Texts& fields) {
    Texts faults, seen;
    for (std::size_t i = 4; i < fields.size(); ++i) {
        static const Texts known{"instance", "association", "indication", "method"};
        if (!contains(known, fields[i]))
            faults.push_back("unknown kind " + fields[i] + ": instance, association, indication or method");
        else if (contains(seen, fields[i]))
            faults.push_back("kind " + fields[i] + " twice");
        seen.push_back(fields[i]);
    }
    return faults;
}

// A line of a registration file, checked, as "Class Namespace ProviderName Library kind...": nothing where it is
// blank or has a fault, each fault said in checking.
std::optional<Line> checkedLine(const std::string& line, const std::string& file, int number, Checking& checking) {
    const Texts fields = server::registrationWords(line);
    if (fields.empty())
        return std::nullopt;
    if (fields.size() < 5) {
        checking.refuse(file, number, "expected \"Class Namespace ProviderName Library kind...\"");
        return std::nullopt;
    }
    Texts faults = nameFaults(fields);
    // A class has one line in a namespace: SFCB does not start with two, and OpenPegasus takes a second provider of
    // one kind for it only as a refusal, after its module and provider were made.
    const std::string key = lower(fields[1]) + " " + lower(fields[0]);
    if (const auto earlier = checking.first.find(key); earlier != checking.first.end())
        faults.push_back(fields[0] + " in " + fields[1] + " twice: its line is " + earlier->second);
    else
        checking.first[key] = file + ":" + std::to_string(number);
    for (const std::string& fault : kindFaults(fields))
        faults.push_back(fault);
    for (const std::string& fault : faults)
        checking.refuse(file, number, fault);
    if (!faults.empty())
        return std::nullopt;
    return Line{fields[0], fields[1], fields[2], fields[3], Texts(fields.begin() + 4, fields.end())};
}

// The lines of a registration file that have no fault.
void readRegistrationFile(const Handle& registrations, Checking& checking, std::vector<Line>& lines) {
    const std::string& file = registrations.path();
    const std::string text = registrations.readText().value_or("");
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // Every line of such a file would be refused for the CR at its end: said once, for the file.
        if (endsWith(line, "\r")) {
            checking.refuse(file, number,
                            "the file has CRLF line ends, as Windows writes them: give it LF ones, as dos2unix does");
            break;
        }
        if (auto checked = checkedLine(line, file, number, checking))
            lines.push_back(std::move(*checked));
    }
}

// Each line of the registration files, checked, as "Class Namespace ProviderName Library kind...": every fault of
// every file is said, and the lines are taken only where there is none.
void readRegistrations(Run& run, const Handle& libraries) {
    Checking checking;
    for (const Handle& file : run.registrations)
        readRegistrationFile(file, checking, run.lines);
    if (!checking.refusals.empty())
        fail("the registrations are not valid:\n" + stripped(checking.refusals));
    if (run.lines.empty())
        fail("no registration lines in " + shown(joined(pathsOf(run.registrations), " ")));
    for (const Line& line : run.lines)
        if (!contains(run.libraries, line.library))
            run.libraries.push_back(line.library);
    for (const std::string& library : run.libraries)
        if (!libraries.isFile("lib" + library + ".so"))
            fail("no library lib" + library + ".so in " + run.prefix + "/lib, beside the registrations");
}

// The current directory as the shell names it: PWD, where it is this directory.
std::string currentDirectory(Run& run) {
    const char* pwd = std::getenv("PWD");
    const auto named = pwd && *pwd == '/' ? run.asked(pwd) : std::nullopt, here = run.asked(".");
    if (named && here && named->st_dev == here->st_dev && named->st_ino == here->st_ino)
        return pwd;
    return run.absolute(".");
}

// The run's own environment, reset as it starts, before any library reads it, for every run, whoever runs it: a
// variable such as OPENSSL_CONF, which stays in root's shell after su, names code that a library would load. Kept are
// those that the run and its tools use; a locale only where its value names no file, as a catalog of messages or a
// locale of another user's would be, and where one is dropped, all are, so that the tools speak in the C locale.
void resetEnvironment() {
    static const Texts kept{"PATH", "HOME", "PWD", "TMPDIR", "PEGASUS_HOME", "LD_LIBRARY_PATH", "LD_PRELOAD"};
    std::vector<std::pair<std::string, std::string>> keeping;
    bool localeDropped = false;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = entry.substr(0, equals), value = entry.substr(equals + 1);
        const bool locale = name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
        if (locale && value.find_first_of("/%") != std::string::npos)
            localeDropped = true;
        else if (locale || contains(kept, name))
            keeping.emplace_back(name, value);
    }
    clearenv();
    for (const auto& [name, value] : keeping)
        if (!localeDropped || !(name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_")))
            setenv(name.c_str(), value.c_str(), 0); // the first of a name, as getenv gives it
}

// For a root run, an entry of LD_LIBRARY_PATH with a $: the loader expands $ORIGIN, $LIB and $PLATFORM in it for each
// tool, to a directory of that tool's that no walk of the entry as written sees.
void refuseExpandedLibraryPath(Run& run) {
    const char* value = std::getenv("LD_LIBRARY_PATH");
    if (run.uid != 0 || !value)
        return;
    const std::string list = value;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find_first_of(":;", at), list.size());
        if (const std::string entry = list.substr(at, end - at); entry.find('$') != std::string::npos)
            fail("will not use the directory on LD_LIBRARY_PATH " + shown(entry) +
                 ": the loader expands the $ in it for each tool, to a directory that it names for that tool alone; "
                 "take it off LD_LIBRARY_PATH, or give the directory as it is");
        at = end + 1;
    }
}

// The most that a registration file or a MOF file of the run may hold: ours hold a few kilobytes.
constexpr std::uintmax_t REGISTRATIONS_BOUND = 1 << 20, MOF_BOUND = 16 << 20;

} // namespace

namespace {

// The process as the run starts it: its environment, descriptors, umask, limits and signals; who runs it, and where
// it is installed.
void startProcess(Run& run) {
    resetEnvironment();
    // The digests' library loads no configuration, of root's or of anyone's.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    keepStandardDescriptors();
    // What the run makes is no one else's, whatever the umask that it is given; each thing made is given its mode.
    umask(077);
    // The walk keeps a descriptor of each directory that passed, a schema's hundreds among them.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    takeSignalsAtOwnPoints();
    run.uid = geteuid();
    const passwd* me = getpwuid(run.uid);
    run.user = me ? me->pw_name : std::to_string(run.uid);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        run.program = std::string(self, static_cast<std::size_t>(length));
    run.prefix = length > 0 ? dirName(dirName(run.program)) : "/usr/local";
    run.schema = run.prefix + "/share/zem/schema";
}

// The arguments, read into the run: the exit status where they end it, as --help does.
std::optional<int> parseArguments(int argc, char** argv, Run& run) {
    std::string& server = run.server;
    bool stageOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            run.say(std::string(USAGE).substr(1, std::string(USAGE).size() - 2));
            return 0;
        }
        if (option == "-d") {
            run.remove = true;
            continue;
        }
        if (option == "--drop-instances") {
            run.dropInstances = true;
            continue;
        }
        if (option == "--mend") {
            run.mend = true;
            continue;
        }
        static const Texts valued{"-t", "-r", "-m", "--stage", "--registration-dir", "--cim-schema"};
        if (!contains(valued, option))
            badUsage("unknown argument '" + shown(option) + "'");
        if (i + 1 >= argc || !*argv[i + 1])
            badUsage(option + " needs a value");
        const std::string value = argv[++i];
        if (startsWith(option, "--") && value.find('\n') != std::string::npos)
            fail(option + " names no directory: a newline is in '" + shown(value) + "'");
        if (option == "-t")
            server = value;
        else if (option == "-r")
            run.registrationArguments.push_back(value);
        else if (option == "-m")
            run.mofArguments.push_back(value);
        else {
            stageOptions = true;
            (option == "--stage"              ? run.stageGiven
             : option == "--registration-dir" ? run.registrationGiven
                                              : run.schemaGiven) = run.absolute(value);
        }
    }
    if (server.empty())
        badUsage("-t names no server: pegasus or sfcb");
    if (server != "pegasus" && server != "sfcb")
        badUsage("unknown server '" + shown(server) + "' for -t: pegasus or sfcb");
    if (server != "sfcb" && stageOptions)
        badUsage("--stage, --registration-dir and --cim-schema are for sfcb");
    if (server != "sfcb" && run.dropInstances)
        badUsage("--drop-instances is for sfcb");
    if (run.mend && (run.remove || run.dropInstances || !run.registrationArguments.empty() ||
                     !run.mofArguments.empty() || !run.stageGiven.empty() || !run.schemaGiven.empty()))
        badUsage("--mend takes no -d, -r, -m, --stage, --cim-schema or --drop-instances");
    if (run.mend && server == "sfcb" && run.registrationGiven.empty())
        badUsage("--mend for sfcb needs --registration-dir: the directory that sfcbd's registrationDir names");
    return std::nullopt;
}

// Every path of the run is walked before anything changes, and each file before it is read.
void walkReached(Run& run) {
    refuseExpandedLibraryPath(run);
    run.declared({"the installed prefix", run.prefix});
    const Handle libraries = run.declared({"the installed prefix", run.prefix + "/lib"});
    const Handle schema = run.declared({"the installed prefix", run.schema});
    Texts registrations = run.registrationArguments, mofs = run.mofArguments;
    if (registrations.empty())
        for (const std::string& name : schema.glob("*.registration"))
            registrations.push_back(schema / name);
    run.mofsGiven = !mofs.empty();
    if (!run.mofsGiven) {
        mofs = {schema / "ZEMKO.mof"};
        for (const std::string& name : schema.glob("ZEMKOSML*.mof"))
            mofs.push_back(schema / name);
    }
    // The tools may run elsewhere: every path is absolute.
    for (const auto& [files, handles, role, bound] :
         {std::tuple{&registrations, &run.registrations, "the registration file", REGISTRATIONS_BOUND},
          std::tuple{&mofs, &run.mofs, "the MOF file", MOF_BOUND}})
        for (const std::string& file : *files) {
            handles->push_back(run.declared({role, file, Reach::File, bound}));
            if (!handles->back().accessible("", R_OK))
                fail("cannot read " + shown(handles->back().path()));
        }
    readRegistrations(run, libraries);
    for (const std::string& library : run.libraries)
        run.declared({"the library", libraries / ("lib" + library + ".so"), Reach::File});
    // And all else that the package installed: the server runs each of its libraries, whichever the lines name.
    if (!run.program.empty())
        run.declared({"the installed prefix", run.program, Reach::File});
    for (const std::string& library : libraries.glob("libZEM*"))
        if (libraries.lexists(library))
            run.declared({"the installed prefix", libraries / library});
    run.declared({"the installed prefix", run.prefix + "/share/zem", Reach::Tree});
    run.temporary = run.walkedTemporary();
}

// OpenPegasus: its tools, its home and repository, and its steps in its home, one run at a time: a mend, or else a
// refusal of a half-mended home before a change.
void pegasusSteps(Run& run) {
    need(run, "OpenPegasus", run.mend ? Texts{} : Texts{"cimmof", "cimcli"});
    walkPath(run);
    // The server's tools find its local socket in PEGASUS_HOME, or else in the current directory: its home, in
    // which one run at a time changes it.
    const char* given = std::getenv("PEGASUS_HOME");
    Handle home;
    if (given && *given) {
        home = run.declared({"PEGASUS_HOME", given});
        if (!home.isDirectory())
            fail("PEGASUS_HOME names no directory: " + shown(given));
    } else {
        home = run.declared({"the current directory", currentDirectory(run)});
    }
    const std::string& here = home.path();
    run.declared({"the repository of PEGASUS_HOME", home / "repository", Reach::Tree});
    run.declared({"what PEGASUS_HOME holds", here, Reach::Entries});
    run.makeWork();
    const int entered = home.duplicate();
    const bool in = entered >= 0 && fchdir(entered) == 0;
    if (entered >= 0)
        close(entered);
    if (!in)
        fail("cannot enter PEGASUS_HOME: " + shown(here));
    setenv("PWD", here.c_str(), 1);
    run.exclusive(home, "the OpenPegasus server of " + here);
    run.walkAgain();
    if (run.mend) {
        pegasusMend(run, home);
    } else {
        refuseHalfMended(home);
        if (run.remove)
            pegasusDeregister(run, home);
        else
            pegasusRegister(run, home);
    }
}

void sfcbSteps(Run& run) {
    // sfcbstage calls sfcbmofpp; sfcbrepos tells the defaults.
    need(run, "SFCB",
         run.remove ? Texts{"sfcbstage", "sfcbunstage", "sfcbmof"} : Texts{"sfcbstage", "sfcbmofpp", "sfcbmof"});
    if (run.stageGiven.empty() || run.registrationGiven.empty() || run.schemaGiven.empty())
        need(run, "SFCB", {"sfcbrepos"});
    if (run.onPath("sfcbinst2mof"))
        need(run, "SFCB", {"sfcbinst2mof"});
    walkPath(run);
    sfcbRun(run);
}

void serverSteps(Run& run) {
    // The tools, for a root run, before one of them tells SFCB's defaults.
    need(run, "util-linux", {"flock"}); // which waits for a lock
    if (run.server == "pegasus") {
        pegasusSteps(run);
    } else if (run.mend) {
        walkPath(run);
        sfcbMend(run);
    } else {
        sfcbSteps(run);
    }
}

// The run, from its arguments to its end: its exit status where it does not fail.
int registering(Run& run, int argc, char** argv) {
    startProcess(run);
    if (const auto status = parseArguments(argc, argv, run))
        return *status;
    walkReached(run);
    serverSteps(run);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Run run; // the run's one state, passed down to each of its steps
    int status = 0;
    try {
        status = registering(run, argc, argv);
    } catch (const Failure& failure) {
        if (failure.status == 2) {
            warn("zem-register: " + failure.message + "\n");
            _exit(2);
        }
        status = run.failed(failure.message);
    } catch (const std::exception& error) {
        status = run.failed(error.what()); // as where memory ran out
    }
    _exit(run.finish(status));
}

namespace zem::registering {

// Each must be on PATH; for a root run, the file that it runs is walked, and with the directories of PATH, what the
// loader would load with it.
void need(Run& run, const std::string& server, const Texts& tools) {
    for (const std::string& tool : tools) {
        const auto found = run.onPath(tool);
        if (!found)
            fail(tool + ", a tool of " + server + "'s, is not on PATH");
        if (run.uid == 0)
            run.declared({"the tool", *found});
        run.tools.push_back(tool);
    }
}

// For a root run, every directory on PATH, after the tools found there: a tool runs by its name, and so do those
// that the servers' own scripts run, so that one that another user put in a directory before it would run instead.
// And those that the loader takes libraries from, and the libraries that it loads first of all. A relative entry
// names another directory once the run or a tool changes directory, and is refused.
void walkPath(Run& run) {
    if (run.uid != 0)
        return;
    const auto listed = [](const char* name, const char* between, bool empties) {
        Texts entries;
        const char* value = std::getenv(name);
        const std::string list = value ? value : "";
        for (std::size_t at = 0; at < list.size() || (empties && at == list.size() && !list.empty());) {
            const std::size_t end = std::min(list.find_first_of(between, at), list.size());
            if (end > at || empties)
                entries.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return entries;
    };
    for (const std::string& entry : listed("PATH", ":", true))
        if (!startsWith(entry, "/"))
            fail("will not use the directory on PATH " + shown(entry.empty() ? "''" : entry) +
                 ": it is relative, and names another directory in each directory that a tool runs in; take it off "
                 "PATH, or give it as an absolute path");
    for (const std::string& directory : pathDirectories())
        run.declared({"the directory on PATH", directory});
    for (const std::string& directory : listed("LD_LIBRARY_PATH", ":;", false))
        run.declared({"the directory on LD_LIBRARY_PATH", directory});
    for (const std::string& library : listed("LD_PRELOAD", ": ", false))
        if (startsWith(library, "/"))
            run.declared({"the library of LD_PRELOAD", library, Reach::File});
    for (const std::string& tool : run.tools)
        run.walkedTool(tool);
}

namespace {

// The headings of the classes that the MOF files declare, in their order; those of a file up to its first fault.
std::vector<server::Heading> headings(const std::vector<Handle>& files) {
    std::vector<server::Heading> found;
    for (const Handle& file : files) {
        server::MofReader reader(file.readText().value_or(""));
        try {
            while (auto heading = reader.nextHeading())
                found.push_back(std::move(*heading));
        } catch (const std::runtime_error&) {
            // The server's compiler says what is wrong with the file.
        }
    }
    return found;
}

} // namespace

// The classes that the MOF files declare, in their order.
Texts mofClasses(const std::vector<Handle>& files) {
    Texts classes;
    for (server::Heading& heading : headings(files))
        classes.push_back(std::move(heading.name));
    return classes;
}

// The classes that those derive from.
Texts mofParents(const std::vector<Handle>& files) {
    Texts parents;
    for (server::Heading& heading : headings(files))
        if (!heading.parent.empty())
            parents.push_back(std::move(heading.parent));
    return parents;
}

// The CapabilityID of a line's registration. It is the line's own, since a class has one line in a namespace, and the
// same at every run, so that a second run finds it: a digest of the namespace and the class, which CIM compares
// without regard to case. A digest stays short whatever the names, as cimmof needs.
std::string capabilityId(const std::string& className, const std::string& nameSpace) {
    return "ZEM-" + sha1(lower(nameSpace) + ":" + lower(className)).substr(0, 24);
}

} // namespace zem::registering
