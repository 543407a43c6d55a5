// SFCB, through its staging area.
//
// A run makes the staging area as it wants it in a copy, builds from that copy into a scratch directory as sfcbrepos
// does, and changes the staging area and the server's registration directory only once that build has succeeded.
// Each change is journalled first, in a directory .zem-register.undo beside it, so that a run that fails or is
// stopped puts everything back, and a run that was killed is put back by the next one.
#include "Register.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::registering {

namespace {

// The providers' one registration in the staging area: each run puts the entries of its lines in it, or takes them
// out, and keeps the others.
const std::string REG = "zem-providers.reg";
// What sfcbinst2mof reads the server's configuration from.
const std::string CONFIGURATION = "/etc/sfcb/sfcb.cfg";
// Below the scratch directory: the staging area as the run leaves it, and what it builds from that.
const std::string COPY = "stage";
const std::string BUILD = "registration";

// The directory given, or else the one that sfcbrepos takes without the option, as its help tells.
std::string directoryOf(const std::string& given, const std::string& option, const std::string& help) {
    if (!given.empty())
        return given;
    const std::regex told(".*" + option + " specify .* \\[(.*)\\]$");
    Texts found;
    for (const std::string& line : linesOf(help)) {
        std::smatch match;
        if (std::regex_match(line, match, told))
            found.push_back(match[1]);
    }
    const std::string directory = joined(found, "\n");
    if (directory.empty())
        fail("sfcbrepos does not tell its default for " + option + ": give the directory");
    return directory;
}

// SFCB's scripts split the paths that they are given at white space and expand '*', '?' and '[' in them, so that such
// a path would name other files than the one meant.
void plain(const std::string& what, const Texts& paths) {
    for (const std::string& path : paths)
        if (path.find_first_of(" \t\n\v\f\r*?[") != std::string::npos)
            fail("SFCB's tools split or expand white space, '*', '?' and '[' in file names, as in " + what + " '" +
                 shown(path) + "'");
}

// The nearest name on the way to the name below the directory that exists, itself where it does; "" where none does.
std::string nearest(const Handle& directory, std::string name) {
    while (!name.empty() && !directory.exists(name))
        name = name.find('/') == std::string::npos ? "" : dirName(name);
    return name;
}

// The directory is one, or is missing where the nearest path on its way is one.
void onDirectory(const std::string& what, const Handle& directory) {
    const Handle nearest = directory.nearest();
    if (!nearest.isDirectory())
        fail(what + " " + directory.path() + " names no directory: " + nearest.path() + " is not one");
}

// The name below the directory, or where it is missing the nearest directory on its way, takes new files.
void writable(const Handle& directory, const std::string& name, const std::string& what) {
    const std::string at = nearest(directory, name);
    const Handle from = at.empty() ? directory.nearest() : directory;
    if (!from.isDirectory(at) || !from.accessible(at, W_OK | X_OK))
        fail("cannot write in " + (from / at) + ", " + what);
}

// One that holds anything but what a run leaves is SFCB's: a providerRegister, and a repository, if any, of namespace
// directories whose files stand beside a classSchemas. Any other, such as another server's home, would be built over,
// and its files taken for instances.
void registrationDirectory(const Handle& directory) {
    if (!directory.isDirectory())
        return;
    if (std::ranges::all_of(directory.entries(),
                            [](const std::string& name) { return startsWith(name, ".zem-register."); }))
        return;
    if (!directory.isFile("providerRegister"))
        fail(directory.path() + " is not an SFCB registration directory: it holds no providerRegister; give the one "
                                "that sfcbd's registrationDir names");
    if (!directory.exists("repository"))
        return;
    std::set<std::string> holders;
    for (const std::string& file : directory.findBelow("repository", false))
        holders.insert(dirName("repository/" + file));
    std::string strange;
    for (const std::string& holder : holders)
        if (!directory.isFile(holder + "/classSchemas") && !directory.isFile(holder + "/classSchemas.gz")) {
            strange = directory / holder;
            break;
        }
    if (!directory.isDirectory("repository") || !strange.empty())
        fail(directory.path() + " is not an SFCB registration directory: its repository is not laid out as SFCB's" +
             (strange.empty() ? "" : " (files without a classSchemas in " + strange + ")") +
             "; give the one that sfcbd's registrationDir names");
}

// Renames a name into place, and takes a signal that came meanwhile, once the rename is done.
bool moved(Run& run, const Handle& from, const std::string& name, const Handle& to, const std::string& toName) {
    const bool done = from.renamed(name, to, toName);
    run.checkSignals();
    return done;
}

Texts sorted(Texts texts) {
    std::ranges::sort(texts);
    return texts;
}

// The repository's files that a build makes, less the instances that the server keeps there as it runs.
Texts builtFiles(const Handle& directory) {
    Texts files;
    for (const std::string& file : directory.findBelow("repository", false)) {
        const std::string name = baseName(file);
        if (name == "classSchemas" || name == "qualifiers" || name == "qualifiers.idx")
            files.push_back("repository/" + file);
    }
    return sorted(files);
}

std::string digestLine(const Handle& directory, const std::string& file) {
    const auto text = directory.readText(file);
    return text ? sha256(*text) + "  " + file + "\n" : "";
}

// What the registration directory holds and what it is built from, by content.
std::string stamp(const Handle& staged, const Handle& built) {
    std::string text = "staged:\n";
    Texts files;
    if (staged.isFile("default.reg"))
        files.push_back("default.reg");
    for (const char* top : {"regs", "mofs"})
        for (const std::string& file : staged.findBelow(top, false))
            if (endsWith(file, ".reg") || endsWith(file, ".mof"))
                files.push_back(std::string(top) + "/" + file);
    for (const std::string& file : sorted(files))
        text += digestLine(staged, file);
    text += "built:\n";
    if (const std::string registered = digestLine(built, "providerRegister"); !registered.empty()) {
        text += registered;
        for (const std::string& file : builtFiles(built))
            text += digestLine(built, file);
    }
    return stripped(text);
}

// What two builds of the same staged files share: the registrations, and the size of each built file. sfcbmof stores
// addresses of its own memory, and leftovers of it, in what it writes, so that two builds differ in their bytes; but a
// build cut short, the fault that a build over the old one may leave, is shorter.
std::string likeness(const Handle& directory) {
    std::string text = digestLine(directory, "providerRegister");
    if (text.empty())
        return "";
    for (const std::string& file : builtFiles(directory)) {
        if (const auto status = directory.statusOf(file))
            text += file + " " + std::to_string(status->st_size) + "\n";
    }
    return stripped(text);
}
std::string entry(const Line& line) {
    return "[" + line.className + "]\n   provider: " + line.provider + "\n   location: " + line.library +
           "\n   type: " + joined(line.kinds, " ") + "\n   namespace: " + line.nameSpace + "\n   group: zem\n#\n";
}

// The providers' registration with the entries of the run's lines in it, each in place of an entry of its class and
// namespace, which compare without regard to case, or after the others; with -d, without them. The others stay as
// they are.
std::string merged(const std::string& old, const std::vector<Line>& lines, bool remove) {
    std::map<std::string, const Line*> ours;
    for (const Line& line : lines)
        ours[lower(line.className + " " + line.nameSpace)] = &line;
    std::set<std::string> done;
    std::string out, text, key, className;
    bool open = false;
    const auto flush = [&] {
        if (!open)
            return;
        open = false;
        const auto line = ours.find(key);
        if (line == ours.end()) {
            out += text;
        } else if (!remove && !done.contains(key)) {
            out += entry(*line->second);
            done.insert(key);
        }
    };
    std::size_t at = 0;
    while (at < old.size()) {
        const std::size_t end = std::min(old.find('\n', at), old.size());
        const std::string line = old.substr(at, end - at);
        at = end + 1;
        if (startsWith(line, "[")) {
            flush();
            open = true;
            const std::size_t close = line.find(']');
            className = close == std::string::npos ? "" : line.substr(1, close - 1);
            text.clear();
            key = lower(className) + " ";
        }
        const Texts fields = fieldsOf(line);
        if (open && !fields.empty() && fields[0] == "namespace:")
            key = lower(className + " " + (fields.size() > 1 ? fields[1] : ""));
        (open ? text : out) += line + "\n";
    }
    flush();
    for (const Line& line : lines)
        if (!remove && !done.contains(lower(line.className + " " + line.nameSpace))) {
            out += entry(line);
            done.insert(lower(line.className + " " + line.nameSpace));
        }
    return out;
}

// The classes that the MOF files of the directory below declare.
Texts classesIn(const Handle& in, const std::string& directory) {
    std::vector<Handle> files;
    for (const std::string& file : in.glob(directory + "/*.mof"))
        files.push_back(in.below(file));
    return mofClasses(files);
}

// A line for each instance that the repository below holds, "namespace class keys", as the index of its class,
// CLASS.idx in the namespace's directory, holds it: "length keylength keys size offset", with CR LF. The keys are taken
// by their length, so that a record whose end a full disk cut is still the instance that it names.
Texts instancesOf(const Handle& in, const std::string& repository) {
    Texts found;
    if (!in.isDirectory(repository))
        return found;
    static const std::regex record("^[0-9]+ +([0-9]+) ");
    Texts files;
    for (const std::string& file : in.findBelow(repository, false))
        if (endsWith(file, ".idx") && baseName(file) != "qualifiers.idx")
            files.push_back(file);
    for (const std::string& file : sorted(files)) {
        const std::string className = baseName(file).substr(0, baseName(file).size() - 4);
        const std::string nameSpace = dirName(file);
        const std::string text = in.readText(joinedName(repository, file)).value_or("");
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            std::smatch match;
            if (!std::regex_search(line, match, record))
                continue;
            const std::size_t length = std::stoul(match[1].str().substr(0, 9));
            const std::string keys = line.substr(match[0].length(), length);
            if (keys.size() < length || keys.empty())
                continue;
            found.push_back(nameSpace + " " + className + " " + keys);
        }
    }
    return found;
}

// A line for each file of the repository below that holds instances, with its digest, so that two copies compare by
// what they hold.
Texts instanceFiles(const Handle& in, const std::string& repository) {
    Texts lines;
    Texts files;
    for (const std::string& file : in.findBelow(repository, false)) {
        const std::string name = baseName(file);
        if (name != "classSchemas" && !startsWith(name, "classSchemas.") && name != "qualifiers" &&
            name != "qualifiers.idx")
            files.push_back(file);
    }
    for (const std::string& file : sorted(files))
        lines.push_back(sha256(in.readText(joinedName(repository, file)).value_or("")) + "  ./" + file);
    return lines;
}

// The class, whose files are named in small letters, as the namespace's classes spell it.
std::string spelled(const Handle& in, const std::string& repository, const std::string& nameSpace,
                    const std::string& className) {
    const std::string schemas = in.readText(joinedName(repository, nameSpace + "/classSchemas")).value_or("");
    std::size_t at = 0;
    while (at < schemas.size()) {
        const std::size_t end = std::min(schemas.find_first_of(std::string("\n\0", 2), at), schemas.size());
        const std::string name = schemas.substr(at, end - at);
        if (lower(name) == lower(className))
            return name;
        at = end + 1;
    }
    return className;
}

// For lines of instancesOf, the count of each class as in "2 ZEMKOSMLR310_DeviceConfiguration in root/zem", with the
// class spelled as the repository's classes spell it (its index is in small letters), joined by commas.
std::string counted(const Handle& in, const std::string& repository, const Texts& lines) {
    std::map<std::string, std::size_t> counts;
    for (const std::string& line : lines) {
        const Texts fields = fieldsOf(line);
        if (!fields.empty())
            ++counts[fields[0] + " " + (fields.size() > 1 ? fields[1] : "")];
    }
    Texts texts;
    for (const auto& [pair, count] : counts) {
        const std::size_t space = pair.find(' ');
        const std::string nameSpace = pair.substr(0, space);
        texts.push_back(std::to_string(count) + " " + spelled(in, repository, nameSpace, pair.substr(space + 1)) +
                        " in " + nameSpace);
    }
    return joined(texts, ", ");
}

// Whether the path is the directory or lies below it.
bool inside(const std::string& path, const std::string& directory) {
    return path == directory || startsWith(path, directory == "/" ? "/" : directory + "/");
}

// A tree that the run copies or rebuilds holds neither TMPDIR, into which it is copied, nor a link to a directory that
// holds it or TMPDIR: a copy of it would never end. Links are followed as a copy follows them.
void copiedOnce(Run& run, const std::string& role, const Handle& tree, const std::string& temporary) {
    if (inside(temporary, tree.path()))
        fail("will not use TMPDIR " + shown(temporary) + ": it lies in " + role + " " + shown(tree.path()) +
             ", which the run copies into it or rebuilds; set TMPDIR to a directory outside it");
    Texts on{tree.path()}; // the directories that the copy is in, at each depth
    // Each directory by its name below the tree, and as the walk resolved it, by which the words name what is in it.
    const std::function<void(const std::string&, const std::string&)> below = [&](const std::string& directory,
                                                                                  const std::string& at) {
        for (const std::string& name : tree.entries(directory)) {
            run.checkSignals();
            const std::string relative = joinedName(directory, name), path = at + "/" + name;
            const Reached link = tree.reach(relative, false, true);
            const bool isLink = link.fd >= 0 && S_ISLNK(link.status.st_mode);
            tree.release(link);
            const Reached target = tree.reach(relative, true, true);
            const bool isDirectory = target.fd >= 0 && S_ISDIR(target.status.st_mode);
            const std::string to = target.path;
            tree.release(target);
            if (!isDirectory)
                continue;
            if (isLink) {
                std::string held = inside(temporary, to) ? "TMPDIR " + shown(temporary) : "";
                for (const std::string& each : on)
                    if (held.empty() && inside(each, to))
                        held = shown(each);
                if (!held.empty())
                    fail("will not use " + role + " " + shown(tree.path()) + ": the link " + shown(path) +
                         " leads to " + shown(to) + ", which holds " + held +
                         ", so that a copy of it would never end; remove the link");
            }
            on.push_back(to);
            below(relative, to);
            on.pop_back();
        }
    };
    below("", tree.path());
}

// One SFCB run: the directories that it resolved, and what it has done to them, which its rollback puts back. The
// rollback that it installs holds it, since main calls that once the failure has unwound past the steps.
class SfcbRun : public std::enable_shared_from_this<SfcbRun> {
public:
    explicit SfcbRun(Run& run) : run(run) {}
    void directories();
    void stage();
    void putBack(const Handle& directory);

private:
    // The steps of stage(), in order.
    void checkInputs();
    void lockAndPutBack();
    void stageInCopy();
    void findChanges();
    bool builtAsItStands();
    void holdInstances();
    void sayAndCommit();
    // And the steps of commit(), in order.
    void commit();
    void copyBuildIn(const std::string& fresh);
    bool stageJournal();
    bool registrationJournal();
    void stageFiles();
    void moveBuildIn(const std::string& fresh, const std::string& stamped);
    void complete();

    Texts mofNames();
    void copyStage();
    std::string stageProviders();
    std::string unstageProviders();
    void buildAnew();
    void copyPrevious();
    void holdLost(const Texts& lostLines);
    void holdGained(Texts extra);
    void noteChanges();
    void leaveOut(const std::string& previous);
    void changedMeanwhile(const std::string& repository);
    int sfcbQuietly(const Texts& argv);
    void says(const std::string& tool);
    std::string toolFailed(const std::string& text, const std::string& tool, int status);
    void build(const Handle& staged, const Handle& directory, bool carry);
    void carryOver(const Handle& directory, const std::string& nameSpace);
    std::optional<Handle> declareNamed(const Handle& directory, const std::string& journal);
    Handle named(const Handle& directory, const std::string& journal);
    bool settlePair(const Handle& staged, const Handle& directory);
    bool settle(const Handle& staged, const Handle& directory);
    void rollback();
    bool keepModes();

    Handle copy() const { return run.work.below(COPY); }   // once it is made
    Handle built() const { return run.work.below(BUILD); } // once it is made

    Run& run;
    Handle mStage, mRegistration, mSchemas; // as the walk resolved them
    std::vector<Handle> mDirectories;       // those, and the ones that the journals name, as they were declared
    Texts mNames;                           // of the MOF files, as the staging area holds them
    Texts mChanged, mGone;                  // the staged files that the copy changes, and those that it lacks
    std::string mLost;                      // the instances that the rebuild drops, with --drop-instances
    Texts mChanges;                         // what changes, said once it has
    Texts mPutBack;                         // where a run that was killed was put back
    std::string mLeft;                      // the instances left out with their classes
};

// Takes the instances of the classes that this run takes out of root/zem from the copy of the repository that the
// build carries instances over from, below the scratch directory, which cannot take them without their classes; and
// says so in mLeft.
void SfcbRun::leaveOut(const std::string& previous) {
    std::set<std::string> kept;
    for (const std::string& name : classesIn(run.work, COPY + "/mofs/root/zem"))
        kept.insert(lower(name));
    Texts dropped;
    std::optional<Texts> held; // the repository's instances, read once, where a class is left out
    for (const std::string& name : classesIn(mStage, "mofs/root/zem")) {
        if (kept.contains(lower(name)))
            continue;
        const std::string file = previous + "/root/zem/" + lower(name);
        if (!run.work.isFile(file + ".idx"))
            continue;
        if (!held)
            held = instancesOf(run.work, previous);
        for (const std::string& line : *held)
            if (startsWith(line, "root/zem " + lower(name) + " "))
                dropped.push_back(line);
        if (!run.work.removeFile(file) || !run.work.removeFile(file + ".idx"))
            fail("cannot leave out the instances of " + name + " from " + (run.work / previous));
    }
    if (!dropped.empty())
        mLeft = "Left out the instances of the classes taken out of root/zem: " + counted(run.work, previous, dropped);
}

// Fails where the instances of the server's repository, below the registration directory, are no longer those of the
// copy that the build started from, as where sfcbd took a change from a client while the run went, which the build
// would lose.
void SfcbRun::changedMeanwhile(const std::string& repository) {
    const Texts now = instanceFiles(mRegistration, repository);
    const Texts before = linesOf(run.work.readText("instances.before").value_or(""));
    Texts differ;
    std::ranges::set_symmetric_difference(sorted(now), sorted(before), std::back_inserter(differ));
    std::set<std::string> classes;
    for (const std::string& line : differ) {
        const Texts fields = fieldsOf(line);
        if (fields.size() < 2)
            continue;
        std::string name = fields[1];
        if (startsWith(name, "./"))
            name = name.substr(2);
        if (endsWith(name, ".idx"))
            name.resize(name.size() - 4);
        classes.insert(dirName(name) + " " + baseName(name));
    }
    Texts changed;
    for (const std::string& pair : classes) {
        const std::size_t space = pair.find(' ');
        changed.push_back(spelled(mRegistration, repository, pair.substr(0, space), pair.substr(space + 1)) + " in " +
                          pair.substr(0, space));
    }
    if (!changed.empty())
        fail("the instances in " + mRegistration.path() +
             " changed while the rebuild ran, as where sfcbd takes a change "
             "from a client (of " +
             someOf(changed) +
             "), and the build would lose that change: stop sfcbd, or make "
             "no change through it, while zem-register runs, and run it again");
}

// Runs one of SFCB's tools on the scratch copy of the staging area, as quietly does, and names the staging area in
// place of the copy in what it said.
int SfcbRun::sfcbQuietly(const Texts& argv) {
    const int status = run.quietly(argv);
    const std::string copy = run.work / COPY;
    for (std::size_t at = 0; (at = run.said.find(copy, at)) != std::string::npos; at += mStage.path().size())
        run.said.replace(at, copy.size(), mStage.path());
    return status;
}

// Shows what a tool that succeeded said, which is warnings.
void SfcbRun::says(const std::string& tool) {
    if (!run.said.empty())
        warn("zem-register: " + tool + " says:\n" + run.said + "\n");
}

std::string SfcbRun::toolFailed(const std::string& text, const std::string& tool, int status) {
    return text + crashed(tool, status) + (run.said.empty() ? "" : ":\n" + run.said) +
           run.fullNote({dirName(run.work.path())});
}

// Builds the class repository and providerRegister of the directory from the staging area, as SFCB's sfcbrepos does,
// with sfcbmof; with carry, with the instances of its repository.previous in each namespace that it builds, which
// sfcbinst2mof writes out, where it is on PATH. sfcbrepos passes those through one fixed file in /tmp, which every
// user may replace or read; here it is the run's own.
void SfcbRun::build(const Handle& staged, const Handle& directory, bool carry) {
    const std::string repository = directory / "repository", carried = run.work / "carried.mof";
    bool made = directory.makeDirectories("repository/root/cimv2") &&
                directory.makeDirectories("repository/root/interop") &&
                staged.copyFile("default.reg", directory, "providerRegister", false);
    for (const std::string& file : staged.glob("regs/*.reg"))
        made = made &&
               (!staged.isFile(file) || directory.appendText("providerRegister", staged.readText(file).value_or("")));
    if (!made)
        fail("cannot make the new build in " + directory.path() + run.fullNote({directory.path()}));
    Texts global;
    for (const std::string& file : staged.glob("mofs/*.mof"))
        if (staged.isFile(file))
            global.push_back(staged / file);
    const bool carrying = carry && run.onPath("sfcbinst2mof");
    for (const std::string& relative : sorted(staged.findBelow("mofs", true))) {
        const Texts mofs = staged.glob("mofs/" + relative + "/*.mof");
        if (!staged.isFile(mofs.front()))
            continue;
        const std::string& nameSpace = relative;
        run.work.removeFile("carried.mof");
        if (carrying && directory.isDirectory("repository.previous/" + nameSpace))
            carryOver(directory, nameSpace);
        Texts argv{"sfcbmof",      "-d", repository + "/", "-n", nameSpace,       "-o",
                   "classSchemas", "-I", mSchemas.path(),  "-i", "CIM_Schema.mof"};
        if (run.work.isFile("carried.mof"))
            argv.insert(argv.end(), {"-m", carried});
        for (const std::string& mof : mofs)
            argv.push_back(staged / mof);
        argv.insert(argv.end(), global.begin(), global.end());
        if (const int status = sfcbQuietly(argv); status != 0) {
            if (status > 128)
                run.said += (run.said.empty() ? "" : "\n") + std::string("(ended by ") + signalName(status) + ")";
            fail("sfcbmof could not rebuild the repository from " + mStage.path() + " with the providers' files (" +
                 nameSpace + "):\n" + run.said + run.fullNote({run.work.path()}));
        }
        says("sfcbmof");
    }
    // A tool that ran out of room may still end with success, its files cut.
    if (const std::string note = run.fullNote({run.work.path()}); !note.empty())
        fail("cannot build the repository in " + run.work.path() + ":" +
             note.substr(std::string("\nzem-register:").size()));
}

// The instances of each class of the namespace in the directory's old repository, written out into the carried file
// of the scratch directory.
void SfcbRun::carryOver(const Handle& directory, const std::string& nameSpace) {
    const std::string previous = directory / "repository.previous", carried = run.work / "carried.mof";
    for (const std::string& file : directory.glob("repository.previous/" + nameSpace + "/*")) {
        const std::string name = baseName(file);
        if (!directory.isFile(file) || name == "classSchemas" || name == "qualifiers" || endsWith(name, ".idx"))
            continue;
        if (const int status = sfcbQuietly({"sfcbinst2mof", "-n", nameSpace, "-c", name, "-o", carried, "-r",
                                            previous + "/", "-g", CONFIGURATION});
            status != 0)
            fail("sfcbinst2mof could not write out the instances of " + name + " in " + nameSpace +
                 crashed("sfcbinst2mof", status) + ":\n" + run.said + run.fullNote({run.work.path()}));
    }
}

// ---- The journals

// The journal in the directory, where there is one, names only paths inside it, with no '..' and no link on the way,
// and as the other directory one that the walk has passed. Any other is not this command's, and is refused before
// anything is put back.
void journalOurs(Run& run, const Handle& directory) {
    const std::string undo = ".zem-register.undo", journal = directory / undo;
    if (!directory.lexists(undo))
        return;
    Texts named;
    for (const char* list : {"new", "dirs"})
        for (const std::string& line : linesOf(directory.readText(undo + "/" + list).value_or("")))
            named.push_back(line);
    for (const char* name : {"files", "repository", "providerRegister", ".zem-register.built"})
        named.push_back(undo + "/" + name);
    if (directory.isDirectory(undo + "/files") && !directory.isLink(undo + "/files"))
        for (const std::string& file : directory.findBelow(undo + "/files", false)) {
            named.push_back(file);
            named.push_back(undo + "/files/" + file);
        }
    for (const std::string& relative : named) {
        std::string name;
        std::size_t at = 0;
        while (at <= relative.size() && !relative.empty()) {
            const std::size_t end = std::min(relative.find('/', at), relative.size());
            const std::string part = relative.substr(at, end - at);
            name = joinedName(name, part);
            if (startsWith(relative, "/") || part == ".." || directory.isLink(name))
                fail("the journal " + journal + " is not this command's: it names " + relative + ", outside " +
                     directory.path() + " or through a link; see what it holds, and remove it");
            at = end + 1;
        }
    }
    for (const char* name : {"stage", "registration"}) {
        const std::string file = undo + "/" + name;
        if (!directory.exists(file))
            continue;
        const std::string other = stripped(directory.readText(file).value_or(""));
        if (!startsWith(other, "/") || !run.wasWalked(other))
            fail("the journal " + journal + " is not this command's: it names " + other +
                 ", which this run has not checked");
    }
}

// Puts back the files of the staging area that a run had begun to change, as its journal holds them.
bool undoStage(const Handle& staged) {
    const std::string journal = ".zem-register.undo";
    staged.removeAll(journal + ".new");
    if (!staged.isDirectory(journal))
        return true;
    bool whole = true;
    for (const std::string& relative : linesOf(staged.readText(journal + "/new").value_or("")))
        whole = staged.removeFile(relative) && whole;
    for (const std::string& relative : staged.findBelow(journal + "/files", false))
        whole = staged.copyFile(journal + "/files/" + relative, staged, relative + ".zem-register-new", true) &&
                staged.renamed(relative + ".zem-register-new", staged, relative) && whole;
    for (const std::string& relative : linesOf(staged.readText(journal + "/dirs").value_or(""))) // the deepest first
        if (staged.entries(relative).empty())
            staged.removeAll(relative);
    return whole && staged.removeAll(journal);
}

// Puts back the repository, providerRegister and stamp that a run had begun to replace, as its journal holds them.
bool undoRegistration(const Handle& directory) {
    const std::string journal = ".zem-register.undo";
    directory.removeAll(".zem-register.new");
    directory.removeAll(journal + ".new");
    directory.removeAll(".zem-register.built.new");
    if (!directory.isDirectory(journal))
        return true;
    if (directory.isDirectory(journal + "/repository")) {
        if (!directory.removeAll("repository") || !directory.renamed(journal + "/repository", directory, "repository"))
            return false;
    } else if (!directory.exists(journal + "/had-repository") && !directory.removeAll("repository")) {
        return false;
    }
    for (const char* name : {"providerRegister", ".zem-register.built"}) {
        const std::string kept = journal + "/" + name;
        const bool put = !directory.exists(kept)                     ? directory.removeFile(name)
                         : directory.sameFile(kept, directory, name) ? directory.removeFile(kept)
                                                                     : directory.renamed(kept, directory, name);
        if (!put)
            return false;
    }
    return directory.removeAll(journal);
}

bool SfcbRun::settlePair(const Handle& staged, const Handle& directory) {
    if (directory.isDirectory(".zem-register.done")) {
        bool whole = staged.removeAll(".zem-register.undo");
        whole = staged.removeAll(".zem-register.undo.new") && whole;
        whole = directory.removeAll(".zem-register.new") && whole;
        return directory.removeAll(".zem-register.done") && whole;
    }
    for (const Handle* each : {&staged, &directory})
        if (each->isDirectory(".zem-register.undo") && !contains(mPutBack, each->path()))
            mPutBack.push_back(each->path());
    return undoRegistration(directory) && undoStage(staged);
}

// Declares the directory that the journal in the directory names, where it holds one, and keeps its handle.
std::optional<Handle> SfcbRun::declareNamed(const Handle& directory, const std::string& journal) {
    if (!directory.isFile(journal))
        return std::nullopt;
    mDirectories.push_back(run.declared({"the directory that the journal " + shown(directory / journal) + " names",
                                         stripped(directory.readText(journal, 4096).value_or(""))}));
    return mDirectories.back();
}

// The directory that the journal in the directory names, which journalOurs found walked, by the handle that declaring
// it gave; one that another run's journal names, which it wrote while this run waited for the lock, declared now.
Handle SfcbRun::named(const Handle& directory, const std::string& journal) {
    const std::string other = stripped(directory.readText(journal).value_or(""));
    for (const Handle& each : mDirectories)
        if (each.path() == other)
            return each;
    mDirectories.push_back(
        run.declared({"the directory that the journal " + shown(directory / journal) + " names", other}));
    return mDirectories.back();
}

// Finishes what a run had begun in them. It is done once the registration directory's journal is renamed
// .zem-register.done; until then, each journal puts back what it holds. Each journal names the other's directory,
// which a later run may not be given. Fails where it could not put something back.
bool SfcbRun::settle(const Handle& staged, const Handle& directory) {
    journalOurs(run, staged);
    journalOurs(run, directory);
    Handle otherStage = staged, otherRegistration = directory;
    if (staged.isFile(".zem-register.undo/registration"))
        otherRegistration = named(staged, ".zem-register.undo/registration");
    if (directory.isFile(".zem-register.undo/stage"))
        otherStage = named(directory, ".zem-register.undo/stage");
    journalOurs(run, otherStage);
    journalOurs(run, otherRegistration);
    return settlePair(staged, otherRegistration) && settlePair(otherStage, directory);
}

// Puts back what the run had begun to change, when it fails or is stopped, or finishes it once it is done; and says
// what it could not put back.
void SfcbRun::rollback() {
    if (mRegistration.isDirectory(".zem-register.done") && !contains(run.done, mChanges.back()))
        run.done.insert(run.done.end(), mChanges.begin(), mChanges.end());
    if (!settle(mStage, mRegistration)) {
        run.done.push_back("Left " + mStage.path() + " and " + mRegistration.path() +
                           " half changed: their journals, .zem-register.undo in each,");
        run.done.push_back("hold what they held, and the next run puts that back");
    }
}

mode_t modeOf(const Handle& directory, const std::string& name) {
    const auto status = directory.statusOf(name);
    return status ? status->st_mode & 07777 : 0;
}

// Each file and directory of the new build takes the mode and owner of the one that it replaces in the registration
// directory; one that is new, the owner of the old repository, and the mode that SFCB's own tools give it, 0755 or
// 0644, no more open than the old repository's own. A new repository is the run's user's, with those modes.
bool SfcbRun::keepModes() {
    const auto old = mRegistration.statusOf("repository");
    const bool replacing = old && S_ISDIR(old->st_mode);
    const mode_t mode = replacing ? old->st_mode & 07777 : 07777;
    Texts paths;
    for (const std::string& file : run.work.findBelow(BUILD + "/repository", true, true))
        paths.push_back("repository/" + file);
    for (const std::string& file : run.work.findBelow(BUILD + "/repository", false))
        paths.push_back("repository/" + file);
    std::ranges::sort(paths, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    paths.push_back("repository");
    paths.push_back("providerRegister");
    for (const std::string& relative : paths) {
        const std::string made = BUILD + "/" + relative;
        const auto replaced = replacing ? mRegistration.statusOf(relative) : std::nullopt;
        const auto own = run.work.statusOf(made);
        if (!own)
            return false;
        const mode_t fresh = (S_ISDIR(own->st_mode) ? 0755 : 0644) & mode;
        if (!run.work.changeMode(made, replaced ? replaced->st_mode & 07777 : fresh))
            return false;
        const auto owner = replaced ? replaced : old;
        if (run.uid == 0 && replacing && !run.work.changeOwner(made, owner->st_uid, owner->st_gid))
            return false;
    }
    return true;
}

// Stages the files of the copy that differ, takes out those that it lacks, and moves the build into place; then the
// changes are done.
void SfcbRun::commit() {
    const std::string fresh = ".zem-register.new"; // below the registration directory
    const std::string stamped = stamp(copy(), built());
    if (!keepModes())
        fail("cannot give the new build the modes and owners of what it replaces in " + mRegistration.path());
    changedMeanwhile("repository");
    // Put back by main, once, where the run fails from here on; it holds the run until then.
    run.rollback = [self = shared_from_this()] { self->rollback(); };
    copyBuildIn(fresh);
    if (!stageJournal())
        fail("cannot write a journal in " + mStage.path() + run.fullNote({mStage.path()}));
    if (!registrationJournal())
        fail("cannot write a journal in " + mRegistration.path() + run.fullNote({mRegistration.path()}));
    stageFiles();
    moveBuildIn(fresh, stamped);
    complete();
}

void SfcbRun::copyBuildIn(const std::string& fresh) {
    if (!mRegistration.makeDirectories(fresh) ||
        !run.work.copyTree(BUILD + "/repository", mRegistration, fresh + "/repository", true) ||
        !run.work.copyFile(BUILD + "/providerRegister", mRegistration, fresh + "/providerRegister", true))
        fail("cannot copy the new build into " + mRegistration.path() + run.fullNote({mRegistration.path()}));
}

// The journal of the staging area: the files as they were, those that are new and the directories made.
bool SfcbRun::stageJournal() {
    const std::string journal = ".zem-register.undo";
    const std::string next = journal + ".new";
    if (!mStage.makeDirectories(next + "/files", 0700) || !mStage.writeText(next + "/new", "") ||
        !mStage.writeText(next + "/dirs", "") || !mStage.writeText(next + "/registration", mRegistration.path() + "\n"))
        return false;
    Texts dirs;
    for (const Texts* files : {&mChanged, &mGone})
        for (const std::string& relative : *files) {
            if (!mStage.appendText(next + "/new", relative + ".zem-register-new\n"))
                return false;
            if (mStage.exists(relative)) {
                if (!mStage.makeDirectories(next + "/files/" + dirName(relative), 0700) ||
                    !mStage.copyFile(relative, mStage, next + "/files/" + relative, true))
                    return false;
            } else if (!mStage.appendText(next + "/new", relative + "\n")) {
                return false;
            }
            for (std::string directory = dirName(relative); !mStage.isDirectory(directory);
                 directory = dirName(directory))
                if (!contains(dirs, directory)) {
                    dirs.push_back(directory);
                    if (!mStage.appendText(next + "/dirs", directory + "\n"))
                        return false;
                }
        }
    return moved(run, mStage, next, mStage, journal);
}

// And that of the registration directory: what it holds now, by hard links, so that a file replaced stays.
bool SfcbRun::registrationJournal() {
    const std::string undo = ".zem-register.undo";
    const std::string next = undo + ".new";
    if (!mRegistration.makeDirectory(next, 0700) || !mRegistration.writeText(next + "/stage", mStage.path() + "\n") ||
        (mRegistration.isDirectory("repository") && !mRegistration.writeText(next + "/had-repository", "")))
        return false;
    for (const char* name : {"providerRegister", ".zem-register.built"}) {
        const std::string kept = next + "/" + name;
        if (mRegistration.exists(name) && !mRegistration.linked(name, mRegistration, kept) &&
            !mRegistration.copyFile(name, mRegistration, kept, true))
            return false;
    }
    return moved(run, mRegistration, next, mRegistration, undo);
}

void SfcbRun::stageFiles() {
    for (const std::string& relative : mChanged) {
        const std::string fresh = relative + ".zem-register-new";
        // A new one as SFCB's own tools make it.
        const mode_t mode = mStage.exists(relative) ? modeOf(mStage, relative) : 0644;
        if (!mStage.makeDirectories(dirName(relative)) ||
            !run.work.copyFile(COPY + "/" + relative, mStage, fresh, false, mode) ||
            !moved(run, mStage, fresh, mStage, relative))
            fail("cannot stage " + (mStage / relative) + run.fullNote({mStage.path()}));
    }
    for (const std::string& relative : mGone)
        if (!mStage.removeFile(relative))
            fail("cannot unstage " + (mStage / relative));
}

// The build, from fresh below the registration directory, in place.
void SfcbRun::moveBuildIn(const std::string& fresh, const std::string& stamped) {
    const std::string undo = ".zem-register.undo", stampFile = ".zem-register.built";
    if (!mRegistration.removeFile(stampFile))
        fail("cannot replace " + (mRegistration / stampFile));
    if (mRegistration.isDirectory("repository")) {
        changedMeanwhile("repository");
        if (!moved(run, mRegistration, "repository", mRegistration, undo + "/repository"))
            fail("cannot move " + (mRegistration / "repository") + " aside");
        // A change that came in as it was checked is in the repository moved aside.
        changedMeanwhile(undo + "/repository");
    }
    if (!moved(run, mRegistration, fresh + "/repository", mRegistration, "repository") ||
        !moved(run, mRegistration, fresh + "/providerRegister", mRegistration, "providerRegister"))
        fail("cannot move the new build into " + mRegistration.path());
    // Written only once the build is in place: a repository that is not whole is never taken as built.
    if (!mRegistration.writeText(stampFile + ".new", stamped + "\n") ||
        !moved(run, mRegistration, stampFile + ".new", mRegistration, stampFile))
        fail("cannot write " + (mRegistration / stampFile) + run.fullNote({mRegistration.path()}));
}

// Done: from here on the journals are only removed.
void SfcbRun::complete() {
    if (!moved(run, mRegistration, ".zem-register.undo", mRegistration, ".zem-register.done"))
        fail("cannot remove the journal " + (mRegistration / ".zem-register.undo"));
    run.done.insert(run.done.end(), mChanges.begin(), mChanges.end());
    for (const std::string& change : mChanges)
        run.say(change);
    settle(mStage, mRegistration);
    run.rollback = nullptr;
}

Texts without(const Texts& from, const Texts& less) {
    Texts result;
    std::ranges::set_difference(sorted(from), sorted(less), std::back_inserter(result));
    return result;
}

// The entries of a registration file below the directory.
std::size_t entries(const Handle& directory, const std::string& file) {
    const Texts lines = linesOf(directory.readText(file).value_or(""));
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [](const std::string& l) { return startsWith(l, "["); }));
}

// Walks the staging area, registration directory and DMTF schema, all that they hold, the other directory that a
// journal in either names, whose files are reached through the walk as they are put back, and SFCB's configuration
// file, which sfcbinst2mof reads; the tools, walked before, tell the defaults.
void SfcbRun::directories() {
    std::string help;
    if (run.stageGiven.empty() || run.registrationGiven.empty() || run.schemaGiven.empty())
        run.runTool({"sfcbrepos", "-h"}, &help, false);
    mSchemas = run.declared({"the DMTF schema", directoryOf(run.schemaGiven, "-c", help), Reach::Tree});
    mStage = run.declared({"the staging area", directoryOf(run.stageGiven, "-s", help), Reach::Tree});
    mRegistration =
        run.declared({"the registration directory", directoryOf(run.registrationGiven, "-r", help), Reach::Tree});
    mDirectories = {mStage, mRegistration};
    declareNamed(mStage, ".zem-register.undo/registration");
    declareNamed(mRegistration, ".zem-register.undo/stage");
    // Nothing is declared of it yet: whether it is there at all.
    if (run.onPath("sfcbinst2mof") && run.asked(CONFIGURATION, false))
        run.declared({"SFCB's configuration file", CONFIGURATION, Reach::File, 1 << 20});
    copiedOnce(run, "the staging area", mStage, run.temporary.path());
    copiedOnce(run, "the registration directory", mRegistration, run.temporary.path());
}

// For a run given the registration directory alone, as a mend: what a run that was killed had begun to change there,
// and in the staging area that its journal names, put back.
void SfcbRun::putBack(const Handle& directory) {
    mDirectories.push_back(directory);
    Handle staged = directory;
    for (const char* journal : {".zem-register.undo/stage", ".zem-register.done/stage"})
        if (const auto named = declareNamed(directory, journal))
            staged = *named;
    if (!settle(staged, directory))
        fail("cannot put back what a run that was killed had begun to change in " + directory.path());
    if (!mPutBack.empty())
        run.did("Put back what a run that was killed had begun to change in " + joined(mPutBack, " and "));
}

void SfcbRun::stage() {
    checkInputs();
    lockAndPutBack();
    stageInCopy();
    findChanges();
    if (builtAsItStands()) {
        if (!run.remove)
            run.say("The providers are staged in " + mStage.path() + " and built into " + mRegistration.path() +
                    " as they are: nothing to do.");
        else
            run.say("The providers are not staged in " + mStage.path() + ", and " + mRegistration.path() +
                    " is built without them: nothing to do.");
        return;
    }
    // Where the files go must take them, before anything changes.
    writable(mStage, "regs", "the staging area's registrations");
    writable(mStage, "mofs/root/zem", "the staging area's MOF files for root/zem");
    writable(mRegistration, "", "the registration directory");
    holdInstances();
    sayAndCommit();
}

void SfcbRun::checkInputs() {
    plain("the MOF file", pathsOf(run.mofs));
    plain("the registration file", pathsOf(run.registrations));
    plain("the staging area", {mStage.path()});
    plain("the registration directory", {mRegistration.path()});
    plain("the schema's directory", {mSchemas.path()});
    plain("the temporary directory", {run.work.path()});
    if (!mStage.isFile("default.reg"))
        fail("no SFCB staging area in " + mStage.path() + ": it has no default.reg");
    if (!mSchemas.isFile("CIM_Schema.mof"))
        fail("no DMTF schema in " + mSchemas.path() + ": it has no CIM_Schema.mof");
    onDirectory("the registration directory", mRegistration);
    registrationDirectory(mRegistration);
    mNames = mofNames();
    writable(mStage, "", "the staging area");
}

Texts SfcbRun::mofNames() {
    // Staged under their names, two MOF files of one name would be one.
    // Staged under their names, two MOF files of one name would be one.
    std::map<std::string, std::string> byName;
    Texts names;
    for (const std::string& file : pathsOf(run.mofs)) {
        const std::string name = baseName(file);
        if (const auto other = byName.find(name); other != byName.end())
            fail("two MOF files of one name, " + name + ", which the staging area holds once: " + other->second +
                 " and " + file);
        // sfcbrepos compiles the staged files named *.mof alone, and would build root/zem without the others.
        if (!run.remove && !endsWith(name, ".mof"))
            fail("not named *.mof, which alone sfcbrepos compiles: the MOF file " + file);
        byName[name] = file;
        names.push_back(name);
    }
    return names;
}

void SfcbRun::lockAndPutBack() {
    run.exclusive(mStage, "SFCB's staging area " + mStage.path());
    // And the registration directory, which runs with other staging areas may build into; always second, so that two
    // runs never wait for each other. It is made, where it is missing, to hold its lock. One that this run may not
    // write in cannot change either, and finds only whether it is built from the staging area as it stands.
    const bool apart = mRegistration.path() != mStage.path();
    if (apart && !mRegistration.exists()) {
        writable(mRegistration, "", "the registration directory");
        if (!mRegistration.makeDirectories())
            fail("cannot make the registration directory " + mRegistration.path());
    }
    if (apart && mRegistration.accessible("", W_OK))
        run.exclusive(mRegistration, "SFCB's registration directory " + mRegistration.path());
    // What another run changed while this one waited is held to the rule as the first walk held what was there.
    run.walkAgain();
    copiedOnce(run, "the staging area", mStage, run.temporary.path());
    copiedOnce(run, "the registration directory", mRegistration, run.temporary.path());
    // A run that was killed while it changed them has left its journals.
    if (!settle(mStage, mRegistration))
        fail("cannot put back what a run that was killed had begun to change in " + mStage.path() + " and " +
             mRegistration.path());
    if (!mPutBack.empty()) {
        std::string text = joined(mPutBack, ", ");
        if (mPutBack.size() > 1)
            text = joined(Texts(mPutBack.begin(), mPutBack.end() - 1), ", ") + " and " + mPutBack.back();
        run.did("Put back what a run that was killed had begun to change in " + text);
    }
}

// The staging area as this run leaves it, in a copy, made by SFCB's own tools.
void SfcbRun::stageInCopy() {
    copyStage();
    const std::string registrations = "regs/" + REG;
    const auto oldText = mStage.isFile(registrations) ? mStage.readText(registrations) : std::optional(std::string());
    if (!oldText || !run.work.writeText(REG, merged(*oldText, run.lines, run.remove)))
        fail("cannot read " + (mStage / registrations) + " into " + run.work.path() + run.fullNote({run.work.path()}));
    says(run.remove ? unstageProviders() : stageProviders());
}

void SfcbRun::copyStage() {
    bool copied = run.work.makeDirectory(COPY, 0700);
    for (const std::string& name : mStage.entries())
        copied = copied && mStage.copyTree(name, run.work, COPY + "/" + name, false);
    if (copied) {
        for (const std::string& directory : run.work.findBelow(COPY, true))
            run.work.changeMode(COPY + "/" + directory, modeOf(run.work, COPY + "/" + directory) | S_IWUSR);
        for (const std::string& file : run.work.findBelow(COPY, false))
            run.work.changeMode(COPY + "/" + file, modeOf(run.work, COPY + "/" + file) | S_IWUSR);
        for (const std::string& lock : run.work.glob(COPY + "/.zem-register*.lock"))
            run.work.removeFile(lock);
    }
    if (!copied)
        fail("cannot copy the staging area " + mStage.path() + " into " + run.work.path() +
             run.fullNote({dirName(run.work.path())}));
}

// Each returns the tool that said what the copy's staging said, or nothing where no tool ran.
std::string SfcbRun::stageProviders() {
    Texts argv{"sfcbstage", "-s", run.work / COPY, "-n", "root/zem", "-r", run.work / REG};
    for (const Handle& mof : run.mofs)
        argv.push_back(mof.path());
    if (const int status = sfcbQuietly(argv); status != 0)
        fail(toolFailed("sfcbstage could not stage the providers", "sfcbstage", status));
    return "sfcbstage";
}

std::string SfcbRun::unstageProviders() {
    std::string saidBy;
    const std::string copied = run.work / COPY, merge = run.work / REG;
    Texts unstage;
    if (entries(run.work, REG) > 0) {
        if (const int status = sfcbQuietly({"sfcbstage", "-s", copied, "-r", merge}); status != 0)
            fail(toolFailed("sfcbstage could not stage the providers' registration", "sfcbstage", status));
        saidBy = "sfcbstage";
    } else {
        unstage = {"-r", REG};
    }
    // The classes go with the last of the providers, or where they are named.
    if (!unstage.empty() || run.mofsGiven)
        unstage.insert(unstage.end(), mNames.begin(), mNames.end());
    if (!unstage.empty()) {
        // sfcbunstage says what it could not remove, but ends with success.
        Texts argv{"sfcbunstage", "-s", copied, "-n", "root/zem"};
        argv.insert(argv.end(), unstage.begin(), unstage.end());
        const int status = sfcbQuietly(argv);
        if (status != 0 || run.said.find("Error") != std::string::npos)
            fail(toolFailed("sfcbunstage could not unstage the providers", "sfcbunstage", status));
        saidBy = "sfcbunstage";
    }
    return saidBy;
}

void SfcbRun::findChanges() {
    Texts relatives{"regs/" + REG};
    for (const std::string& name : mNames)
        relatives.push_back("mofs/root/zem/" + name);
    for (const std::string& relative : relatives) {
        if (run.work.isFile(COPY + "/" + relative)) {
            if (run.work.readText(COPY + "/" + relative) != mStage.readText(relative))
                mChanged.push_back(relative);
        } else if (mStage.exists(relative)) {
            mGone.push_back(relative);
        }
    }
}

// Nothing to stage, and built from it as it stands: by the stamp of the last build of this command, or where
// another built it, by a likeness to a build made now.
bool SfcbRun::builtAsItStands() {
    const bool unchanged = mChanged.empty() && mGone.empty();
    if (unchanged && mRegistration.isFile(".zem-register.built") &&
        stamp(copy(), mRegistration) == stripped(mRegistration.readText(".zem-register.built").value_or("")))
        return true;
    buildAnew();
    return unchanged && likeness(built()) == likeness(mRegistration);
}

void SfcbRun::buildAnew() {
    if (!run.work.makeDirectory(BUILD, 0700) || !run.work.writeText("instances.before", ""))
        fail("cannot make " + (run.work / BUILD) + run.fullNote({run.work.path()}));
    copyPrevious();
    const Texts declared = classesIn(run.work, COPY + "/mofs/root/zem");
    build(copy(), built(), true);
    // A namespace that the server would serve without some of its classes is no build.
    std::set<std::string> there;
    const std::string schemasBuilt = run.work.readText(BUILD + "/repository/root/zem/classSchemas").value_or("");
    std::size_t at = 0;
    while (at < schemasBuilt.size()) {
        const std::size_t end = std::min(schemasBuilt.find_first_of(std::string("\n\0", 2), at), schemasBuilt.size());
        there.insert(lower(schemasBuilt.substr(at, end - at)));
        at = end + 1;
    }
    Texts missing;
    for (const std::string& name : declared)
        if (!there.contains(lower(name)))
            missing.push_back(name);
    if (!missing.empty())
        fail("sfcbmof built root/zem without " + std::to_string(missing.size()) +
             " of the classes that the MOF files staged for it declare, such as " + missing.front() +
             run.fullNote({run.work.path()}));
}

// The repository that the build replaces, in a copy, from which the instances are carried over and with which the
// build is compared; and the instances that the server held as it was copied.
void SfcbRun::copyPrevious() {
    if (!mRegistration.isDirectory("repository"))
        return;
    const std::string previous = BUILD + "/repository.previous"; // below the scratch directory
    bool copied = mRegistration.copyTree("repository", run.work, previous, true);
    if (copied) {
        const Texts held = instanceFiles(run.work, previous);
        copied = run.work.writeText("instances.before", joined(held, "\n") + (held.empty() ? "" : "\n"));
    }
    if (!copied)
        fail("cannot copy " + (mRegistration / "repository") + " into " + run.work.path() +
             run.fullNote({run.work.path()}));
    leaveOut(previous);
}

// The instances that the build lacks, which the server would lose, and those that it gains.
void SfcbRun::holdInstances() {
    const Texts oldInstances = sorted(instancesOf(run.work, BUILD + "/repository.previous")),
                newInstances = sorted(instancesOf(run.work, BUILD + "/repository"));
    holdLost(without(oldInstances, newInstances));
    holdGained(without(newInstances, oldInstances));
}

// Those that it lacks: with the administrator's word alone.
void SfcbRun::holdLost(const Texts& lostLines) {
    if (lostLines.empty())
        return;
    mLost = plural(lostLines.size(), "instance") + " that " + mRegistration.path() +
            " holds: " + counted(run.work, BUILD + "/repository.previous", lostLines);
    if (!run.dropInstances) {
        if (!run.onPath("sfcbinst2mof"))
            mLost += " (SFCB's sfcbinst2mof, which carries them over, is not on PATH)";
        fail("the rebuilt repository would lack " + mLost + "; give --drop-instances to rebuild without them");
    }
}

// And those that it holds which neither the old repository held nor the staged MOF files declare, as a build
// without them holds them: whoever put them there, this run did not.
void SfcbRun::holdGained(Texts extra) {
    if (!extra.empty()) {
        if (!run.work.makeDirectory("plain", 0700))
            fail("cannot make " + (run.work / "plain") + run.fullNote({run.work.path()}));
        build(copy(), run.work.below("plain"), false);
        extra = without(extra, instancesOf(run.work, "plain/repository"));
    }
    if (!extra.empty())
        fail("the rebuilt repository would hold " + plural(extra.size(), "instance") + " that neither " +
             mRegistration.path() + " held nor this run made: " + counted(run.work, BUILD + "/repository", extra));
}
void SfcbRun::sayAndCommit() {
    noteChanges();
    commit();
    run.say("Restart sfcbd for it to take them up.");
}

// What changes, said once it has.
void SfcbRun::noteChanges() {
    const auto mofCount = static_cast<std::size_t>(
        std::ranges::count_if(mChanged, [](const std::string& relative) { return !startsWith(relative, "regs/"); }));
    const bool registrations = contains(mChanged, "regs/" + REG);
    if (!run.remove) {
        Texts what;
        if (registrations)
            what.push_back(REG);
        if (mofCount)
            what.push_back(plural(mofCount, "MOF file") + " for root/zem");
        if (!what.empty())
            mChanges.push_back("Staged " + joined(what, " and ") + " in " + mStage.path());
    } else {
        if (registrations)
            mChanges.push_back(
                "Took out " +
                plural(entries(mStage, "regs/" + REG) - entries(run.work, COPY + "/regs/" + REG), "registration") +
                " from " + REG + " in " + mStage.path());
        if (!mGone.empty())
            mChanges.push_back("Unstaged " + plural(mGone.size(), "file") + " of the providers from " + mStage.path());
    }
    mChanges.push_back("Rebuilt the class repository and registrations in " + mRegistration.path());
    if (!mLeft.empty())
        mChanges.push_back(mLeft);
    if (!mLost.empty())
        mChanges.push_back("Dropped " + mLost);
}

} // namespace

// The steps of an SFCB run, in order; the scratch directory is made once the directories are walked.
void sfcbRun(Run& run) {
    const auto sfcb = std::make_shared<SfcbRun>(run);
    // SFCB's tools run in a directory of the run's own, where nothing that they might read is another's.
    run.toolsIn = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    sfcb->directories();
    run.makeWork();
    const int root = run.toolsIn;
    if ((run.toolsIn = run.work.duplicate()) < 0)
        fail("cannot enter the scratch directory " + shown(run.work.path()));
    close(root);
    sfcb->stage();
}

void sfcbPutBack(Run& run, const Handle& directory) {
    std::make_shared<SfcbRun>(run)->putBack(directory);
}

} // namespace zem::registering
