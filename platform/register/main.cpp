// zem-register: adds the installed ZEM providers to an OpenPegasus or SFCB server, or takes them out again.
#include "Register.h"
#include "server/MofReader.h"

#include <algorithm>
#include <map>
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

// Each line of the registration files, checked, as "Class Namespace ProviderName Library kind...": every fault of
// every file is said, and the lines are taken only where there is none.
void readRegistrations() {
    std::string refusals;
    std::map<std::string, std::string> first;
    bool bad = false;
    for (const std::string& file : run.registrations) {
        const std::string text = readText(file).value_or("");
        std::size_t at = 0;
        for (int number = 1; at < text.size(); ++number) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            bool wrong = false;
            const auto refuse = [&](const std::string& why) {
                refusals += shown(file) + ":" + std::to_string(number) + ": " + why + "\n";
                bad = wrong = true;
            };
            // Every line of such a file would be refused for the CR at its end: said once, for the file.
            if (endsWith(line, "\r")) {
                refuse("the file has CRLF line ends, as Windows writes them: give it LF ones, as dos2unix does");
                break;
            }
            const Texts fields = server::registrationWords(line);
            if (fields.empty())
                continue;
            if (fields.size() < 5) {
                refuse("expected \"Class Namespace ProviderName Library kind...\"");
                continue;
            }
            // The longest names that both servers take. SFCB reads a line of its providerRegister, "[Class]" or
            // "   namespace: NAME" and so on, into 1,023 characters, and sfcbd ends as it starts on a longer one;
            // OpenPegasus cimmof takes values of 1,024 characters, misreads longer ones and crashes on those of a
            // few thousand. A library is a file, libNAME.so, whose name has 255 bytes at most.
            const std::pair<std::size_t, const char*> bounds[] = {
                {1021, "class name"}, {1009, "namespace"}, {1010, "provider name"}, {249, "library name"}};
            for (std::size_t i = 0; i < 4; ++i)
                if (fields[i].size() > bounds[i].first)
                    refuse("a " + std::string(bounds[i].second) + " of " + std::to_string(fields[i].size()) +
                           " characters: the servers take " + std::to_string(bounds[i].first) + " at most");
                else if (!(i == 1 ? isNamespace(fields[i]) : isName(fields[i])))
                    refuse("not a name: " + fields[i]);
            // A class has one line in a namespace: SFCB does not start with two, and OpenPegasus takes a second
            // provider of one kind for it only as a refusal, after its module and provider were made.
            const std::string key = lower(fields[1]) + " " + lower(fields[0]);
            if (const auto earlier = first.find(key); earlier != first.end())
                refuse(fields[0] + " in " + fields[1] + " twice: its line is " + earlier->second);
            else
                first[key] = file + ":" + std::to_string(number);
            Texts seen;
            for (std::size_t i = 4; i < fields.size(); ++i) {
                static const Texts known{"instance", "association", "indication", "method"};
                if (!contains(known, fields[i]))
                    refuse("unknown kind " + fields[i] + ": instance, association, indication or method");
                else if (contains(seen, fields[i]))
                    refuse("kind " + fields[i] + " twice");
                seen.push_back(fields[i]);
            }
            if (!wrong)
                run.lines.push_back(
                    {fields[0], fields[1], fields[2], fields[3], Texts(fields.begin() + 4, fields.end())});
        }
    }
    if (bad)
        fail("the registrations are not valid:\n" + stripped(refusals));
    if (run.lines.empty())
        fail("no registration lines in " + shown(joined(run.registrations, " ")));
    for (const Line& line : run.lines)
        if (!contains(run.libraries, line.library))
            run.libraries.push_back(line.library);
    for (const std::string& library : run.libraries)
        if (!isFile(run.prefix + "/lib/lib" + library + ".so"))
            fail("no library lib" + library + ".so in " + run.prefix + "/lib, beside the registrations");
}

// The current directory as the shell names it: PWD, where it is this directory.
std::string currentDirectory() {
    const char* pwd = std::getenv("PWD");
    if (pwd && *pwd == '/' && sameFile(pwd, "."))
        return pwd;
    char here[4096];
    return getcwd(here, sizeof here) ? here : absolute(".");
}

// The most that a registration file or a MOF file of the run may hold: ours hold a few kilobytes.
constexpr std::uintmax_t REGISTRATIONS_BOUND = 1 << 20, MOF_BOUND = 16 << 20;

} // namespace

namespace {

// The run, from its arguments to its end: its exit status where it does not fail.
int registering(int argc, char** argv) {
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
    run.prefix = length > 0 ? dirName(dirName(std::string(self, static_cast<std::size_t>(length)))) : "/usr/local";
    run.schema = run.prefix + "/share/zem/schema";

    std::string server;
    bool stageOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            say(std::string(USAGE).substr(1, std::string(USAGE).size() - 2));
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
        static const Texts valued{"-t", "-r", "-m", "--stage", "--registration-dir", "--cim-schema"};
        if (!contains(valued, option))
            badUsage("unknown argument '" + option + "'");
        if (i + 1 >= argc || !*argv[i + 1])
            badUsage(option + " needs a value");
        const std::string value = argv[++i];
        if (startsWith(option, "--") && value.find('\n') != std::string::npos)
            fail(option + " names no directory: a newline is in '" + shown(value) + "'");
        if (option == "-t")
            server = value;
        else if (option == "-r")
            run.registrations.push_back(value);
        else if (option == "-m")
            run.mofs.push_back(value);
        else {
            stageOptions = true;
            (option == "--stage"              ? run.stageGiven
             : option == "--registration-dir" ? run.registrationGiven
                                              : run.schemaGiven) = absolute(value);
        }
    }
    if (server.empty())
        badUsage("-t names no server: pegasus or sfcb");
    if (server != "pegasus" && server != "sfcb")
        badUsage("unknown server '" + server + "' for -t: pegasus or sfcb");
    if (server != "sfcb" && stageOptions)
        badUsage("--stage, --registration-dir and --cim-schema are for sfcb");
    if (server != "sfcb" && run.dropInstances)
        badUsage("--drop-instances is for sfcb");

    // Every path of the run is walked before anything changes, and each file before it is read.
    walked("the installed prefix", run.prefix);
    walked("the installed prefix", run.prefix + "/lib");
    walked("the installed prefix", run.schema);
    if (run.registrations.empty())
        run.registrations = glob(run.schema + "/*.registration");
    run.mofsGiven = !run.mofs.empty();
    if (!run.mofsGiven) {
        run.mofs = {run.schema + "/ZEMKO.mof"};
        for (const std::string& mof : glob(run.schema + "/ZEMKOSML*.mof"))
            run.mofs.push_back(mof);
    }
    // The tools may run elsewhere: every path is absolute.
    for (const auto& [files, role, bound] :
         {std::tuple{&run.registrations, "the registration file", REGISTRATIONS_BOUND},
          std::tuple{&run.mofs, "the MOF file", MOF_BOUND}})
        for (std::string& file : *files) {
            file = walkedFile(role, file, bound);
            if (!accessible(file, R_OK))
                fail("cannot read " + shown(file));
        }
    readRegistrations();
    for (const std::string& library : run.libraries)
        walkedFile("the library", run.prefix + "/lib/lib" + library + ".so", FILE_BOUND);
    run.temporary = walked("TMPDIR", temporaryDirectory());
    // The tools, for a root run, before one of them tells SFCB's defaults.
    need("util-linux", {"flock"}); // which waits for a lock
    if (server == "pegasus") {
        need("OpenPegasus", {"cimmof", "cimcli"});
        walkPath();
        // The server's tools find its local socket in PEGASUS_HOME, or else in the current directory: its home, in
        // which one run at a time changes it.
        const char* given = std::getenv("PEGASUS_HOME");
        std::string here = given ? given : "";
        if (!here.empty()) {
            here = walked("PEGASUS_HOME", here);
            if (!isDirectory(here))
                fail("PEGASUS_HOME names no directory: " + shown(given));
        } else {
            here = walked("the current directory", currentDirectory());
        }
        walkedTree("the repository of PEGASUS_HOME", here + "/repository");
        makeWork();
        const Reached home = reach(here, true);
        if (home.fd < 0 || fchdir(home.fd) != 0)
            fail("cannot enter PEGASUS_HOME: " + shown(here));
        done(home);
        setenv("PWD", here.c_str(), 1);
        exclusive(here, "the OpenPegasus server of " + here);
        walkedTree("the repository of PEGASUS_HOME", here + "/repository");
        if (run.remove)
            pegasusDeregister();
        else
            pegasusRegister();
    } else {
        // sfcbstage calls sfcbmofpp; sfcbrepos tells the defaults.
        need("SFCB",
             run.remove ? Texts{"sfcbstage", "sfcbunstage", "sfcbmof"} : Texts{"sfcbstage", "sfcbmofpp", "sfcbmof"});
        if (run.stageGiven.empty() || run.registrationGiven.empty() || run.schemaGiven.empty())
            need("SFCB", {"sfcbrepos"});
        if (onPath("sfcbinst2mof"))
            need("SFCB", {"sfcbinst2mof"});
        walkPath();
        sfcbRun(run);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    try {
        status = registering(argc, argv);
    } catch (const Failure& failure) {
        if (failure.status == 2) {
            warn("zem-register: " + failure.message + "\n");
            _exit(2);
        }
        status = failed(failure.message);
    } catch (const std::exception& error) {
        status = failed(error.what()); // as where memory ran out
    }
    _exit(finish(status));
}

namespace zem::registering {

// Each must be on PATH; for a root run, the file that it runs is walked.
void need(const std::string& server, const Texts& tools) {
    for (const std::string& tool : tools) {
        const auto found = onPath(tool);
        if (!found)
            fail(tool + ", a tool of " + server + "'s, is not on PATH");
        if (run.uid == 0)
            walked("the tool", *found);
    }
}

// For a root run, every directory on PATH, after the tools found there: a tool runs by its name, and so do those
// that the servers' own scripts run, so that one that another user put in a directory before it would run instead.
// And those that the loader takes libraries from, and the libraries that it loads first of all. A relative entry
// names another directory once the run or a tool changes directory, and is refused.
void walkPath() {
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
        walked("the directory on PATH", directory);
    for (const std::string& directory : listed("LD_LIBRARY_PATH", ":;", false))
        walked("the directory on LD_LIBRARY_PATH", directory);
    for (const std::string& library : listed("LD_PRELOAD", ": ", false))
        if (startsWith(library, "/"))
            walkedFile("the library of LD_PRELOAD", library, FILE_BOUND);
}

namespace {

// The headings of the classes that the MOF files declare, in their order; those of a file up to its first fault.
std::vector<server::Heading> headings(const Texts& files) {
    std::vector<server::Heading> found;
    for (const std::string& file : files) {
        server::MofReader reader(readText(file).value_or(""));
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
Texts mofClasses(const Texts& files) {
    Texts classes;
    for (server::Heading& heading : headings(files))
        classes.push_back(std::move(heading.name));
    return classes;
}

// The classes that those derive from.
Texts mofParents(const Texts& files) {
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
