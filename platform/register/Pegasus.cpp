// OpenPegasus, through the running server that its own cimmof and cimcli reach.
#include "Register.h"

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sys/stat.h>

namespace zem::registering {

namespace {

const std::string INTEROP = "root/PG_InterOp";

// The server's home, where it is set, as the run's words name it.
std::string homeSet() {
    const char* given = std::getenv("PEGASUS_HOME");
    return given && *given ? " (PEGASUS_HOME=" + shown(given) + ")" : "";
}

std::string capabilityPath(const std::string& module, const std::string& provider, const std::string& id) {
    return "PG_ProviderCapabilities.CapabilityID=\"" + id + "\",ProviderModuleName=\"" + module + "\",ProviderName=\"" +
           provider + "\"";
}

std::string providerPath(const std::string& module, const std::string& provider) {
    return "PG_Provider.Name=\"" + provider + "\",ProviderModuleName=\"" + module + "\"";
}

std::string words(const Texts& texts) {
    return joined(texts, " ");
}

std::string types(const Texts& kinds) {
    Texts numbers;
    for (const std::string& kind : kinds)
        numbers.push_back(kind == "instance" ? "2" : kind == "association" ? "3" : kind == "indication" ? "4" : "5");
    return joined(numbers, ",");
}

Texts sortedUnique(Texts texts) {
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::erase(texts, "");
    return texts;
}

// The lines of wanted that before has and now has not.
Texts gone(const Texts& before, const Texts& now, const Texts& wanted) {
    const Texts was = sortedUnique(before), is = sortedUnique(now), want = sortedUnique(wanted);
    Texts both, result;
    std::ranges::set_intersection(want, was, std::back_inserter(both));
    std::ranges::set_difference(both, is, std::back_inserter(result));
    return result;
}

// A run against the server, which it reaches through the server's own cimcli: what root/PG_InterOp holds, and what the
// run takes out of it. The steps of a run are those of the two kinds below, Registration and Deregistration.
class PegasusRun {
public:
    PegasusRun(Run& run, const Handle& home) : run(run), home(home) {}

protected:
    std::optional<Texts> listed(const std::string& className, const Texts& properties, std::string& failure);
    Texts instances(const std::string& className, const Texts& properties);
    std::string fullNote();
    void remove(const std::string& path, const std::string& what);

    Run& run;
    const Handle& home; // the server's, in which its tools run
};

// A line for each instance of the class in root/PG_InterOp, with the values of the properties, a list's elements
// joined by commas; nothing where the server does not answer, with why in failure.
std::optional<Texts> PegasusRun::listed(const std::string& className, const Texts& properties, std::string& failure) {
    const int status = run.quietly({"cimcli", "ei", className, "-n", INTEROP});
    if (const std::string ended = crashed("cimcli", status); !ended.empty()) {
        failure = "cimcli could not list the instances of " + className + " in " + INTEROP + ended;
        return std::nullopt;
    }
    if (status != 0) {
        failure = "the OpenPegasus server does not answer" + homeSet() + ": " + firstLine(run.said);
        return std::nullopt;
    }
    static const std::regex property("^ +([A-Za-z]+) = (.*);$");
    Texts found;
    std::map<std::string, std::string> value;
    for (const std::string& line : linesOf(run.said)) {
        std::smatch match;
        if (startsWith(line, "instance of ")) {
            value.clear();
        } else if (std::regex_match(line, match, property)) {
            std::string text = match[2];
            std::erase_if(text, [](char c) { return c == '{' || c == '}' || c == '"' || c == ' '; });
            value[match[1]] = text;
        } else if (line == "};") {
            Texts values;
            for (const std::string& name : properties)
                values.push_back(value[name]);
            found.push_back(joined(values, " "));
        }
    }
    return found;
}

Texts PegasusRun::instances(const std::string& className, const Texts& properties) {
    std::string failure;
    const auto found = listed(className, properties, failure);
    if (!found)
        fail(failure);
    return *found;
}

// Where the server's tools failed on the repository or home, which of their filesystems is full; and the empty class
// files that the server leaves in its repository where space ran out as it wrote them, which fail every later load
// of their classes until they go.
std::string PegasusRun::fullNote() {
    std::string note = run.fullNote({home / "repository", home.path()});
    Texts empty;
    for (const std::string& file : home.findBelow("repository", false))
        if (const auto status = home.statusOf("repository/" + file);
            ("/" + file).find("/classes/") != std::string::npos && status && status->st_size == 0)
            empty.push_back(home / ("repository/" + file));
    if (!empty.empty())
        note += "\nzem-register: the repository holds empty class files, which the server leaves where space ran out "
                "as it wrote them: stop the server, remove them, start it and run zem-register again: " +
                someOf(empty);
    return note;
}

void PegasusRun::remove(const std::string& path, const std::string& what) {
    const int status = run.quietly({"cimcli", "di", path, "-n", INTEROP});
    if (status != 0)
        fail("cannot take out " + what + crashed("cimcli", status) + ": " + firstLine(run.said) + fullNote());
}

// A run that adds: loads the MOF files into root/zem, then registers in root/PG_InterOp what each module lacks of
// its lines, a module at one cimmof run, taking back what a refused one had made.
class Registration : public PegasusRun {
public:
    using PegasusRun::PegasusRun;
    void readServer();
    void loadClasses();
    void registerModules();

private:
    using Definitions = std::map<std::string, std::string>;
    // What the registration of a module makes: the MOF of the instances that the server lacks, the path of each
    // and what the run's words call it, and how many classes it registers.
    struct Made {
        std::string mof;
        Texts paths, names;
        std::size_t classes = 0;
    };

    void loadMof(const Handle& mof);
    void loadedInPart(const Handle& mof);
    Definitions definitions(const std::string& file);
    Texts changing(const Definitions& before, const Definitions& after);
    void registerModule(const std::string& module);
    void addLine(const Line& line, Made& made);
    void replaceOld(const Line& line, const std::string& id, bool otherwise);
    void commit(const std::string& module, const Made& made);
    [[noreturn]] void refused(const std::string& module, const Made& made, int status);
    std::string takeBack(const std::string& module, const Made& made);

    Texts held;                       // root/PG_InterOp's registrations, less the old ones that the run took out
    Texts classes;                    // root/zem's as the run began, and then those of each MOF file loaded
    Texts modules, providers;         // as root/PG_InterOp held them before the registrations, and those made
    std::size_t total = 0, fresh = 0; // the classes that the providers serve, and those registered now
};

// What the server holds: root/PG_InterOp's registrations, and root/zem's classes, which must hold what the MOF files
// derive from.
void Registration::readServer() {
    held = instances("PG_ProviderCapabilities",
                     {"ProviderModuleName", "ProviderName", "CapabilityID", "ClassName", "Namespaces", "ProviderType"});
    if (const int status = run.quietly({"cimcli", "nc", "-n", "root/zem", "-di"}); status == 0)
        classes = linesOf(run.said);
    else if (run.said.find("CIM_ERR_INVALID_NAMESPACE") == std::string::npos)
        fail("cannot list the classes of root/zem" + crashed("cimcli", status) + ": " + firstLine(run.said));
    // What the MOF files derive from but do not define comes from the DMTF schema.
    const Texts defined = mofClasses(run.mofs), parents = mofParents(run.mofs);
    Texts known = defined;
    known.insert(known.end(), classes.begin(), classes.end());
    Texts missing;
    std::ranges::set_difference(sortedUnique(parents), sortedUnique(known), std::back_inserter(missing));
    if (!missing.empty())
        fail("root/zem lacks the DMTF schema, such as " + missing.front() +
             ": load the server's own\n  DMTF schema 2.41 into it first, as in: cimmof -nroot/zem "
             "cim_schema_2.41.0.mof");
}

// A load that changes no class is no change: said only where root/zem's classes differ after it.
void Registration::loadClasses() {
    const auto definedBefore = definitions("definitions.before");
    const std::size_t first = run.done.size();
    for (const Handle& mof : run.mofs)
        loadMof(mof);
    const Texts loads = changing(definedBefore, definitions("definitions.after"));
    run.done.resize(first);
    run.done.insert(run.done.end(), loads.begin(), loads.end());
    if (!loads.empty())
        for (const std::string& load : loads)
            run.say(load);
    else
        run.say("root/zem holds the classes of the MOF files as they declare them: nothing to load.");
}

void Registration::loadMof(const Handle& mof) {
    run.beginStep("Loaded " + shown(baseName(mof.path())) +
                  " into root/zem, in part it may be: the run ended while cimmof loaded it");
    if (const int status = run.quietly({"cimmof", "-uc", "-nroot/zem", mof.path()}); status != 0) {
        const std::string refusal = run.said;
        loadedInPart(mof);
        fail("cimmof could not load " + shown(mof.path()) + " into root/zem" + crashed("cimmof", status) +
             (refusal.empty() ? "" : ":\n" + refusal) + fullNote());
    }
    run.done.back() = "Loaded " + shown(baseName(mof.path())) + " into root/zem";
    for (const std::string& name : mofClasses({mof}))
        classes.push_back(name);
    run.warnings("cimmof", mof.path());
}

// What was done when cimmof failed on the MOF, whose classes before the error are loaded: the classes of the MOF
// that root/zem now holds, as the server tells, before being those that it held before the load; or nothing, where it
// holds none of them, as when the file is not MOF at all.
void Registration::loadedInPart(const Handle& mof) {
    const Texts ours = mofClasses({mof});
    const std::string text = "Loaded " + shown(baseName(mof.path())) + " into root/zem in part, it may be";
    if (run.quietly({"cimcli", "nc", "-n", "root/zem", "-di"}) != 0) {
        run.endStep(text + ": the server does not tell which of its classes it holds (" + firstLine(run.said) + ")");
        return;
    }
    std::set<std::string> there, earlier;
    const auto firstField = [](const std::string& line) {
        const std::size_t at = std::min(line.find_first_not_of(" \t"), line.size());
        return lower(line.substr(at, line.find_first_of(" \t", at) - at));
    };
    for (const std::string& line : linesOf(run.said))
        there.insert(firstField(line));
    for (const std::string& line : classes)
        earlier.insert(firstField(line));
    Texts holds, fresh;
    for (const std::string& name : ours)
        if (there.contains(lower(name))) {
            holds.push_back(name);
            if (!earlier.contains(lower(name)))
                fresh.push_back(name);
        }
    if (holds.empty())
        run.done.pop_back(); // nothing of it was loaded
    else
        run.endStep(text + ": root/zem holds these of its classes: " + words(holds) +
                    "; new among them: " + (fresh.empty() ? "none" : words(fresh)));
}

// Each class of root/zem, as the server holds it: its name in small letters, and its definition, as cimcli gives it;
// nothing where root/zem is not there. Kept in the scratch directory, as the file of that name.
Registration::Definitions Registration::definitions(const std::string& file) {
    Definitions found;
    std::string text;
    if (run.quietly({"cimcli", "ec", "-n", "root/zem", "-di"}) == 0) {
        std::string name;
        for (std::size_t at = 0; at < run.said.size();) {
            const std::size_t end = std::min(run.said.find('\n', at), run.said.size());
            const std::string line = run.said.substr(at, end - at);
            at = end + 1;
            if (startsWith(line, "class ")) {
                std::string named = line.substr(6);
                named.erase(0, std::min(named.find_first_not_of(" \t"), named.size()));
                name = lower(named.substr(0, named.find_first_of(" \t")));
                found[name];
            } else if (!name.empty()) {
                found[name] += "\001" + line;
            }
        }
    }
    for (const auto& [name, definition] : found)
        text += name + " " + definition + "\n";
    if (!run.work.writeText(file, text))
        fail("cannot write in " + run.work.path() + run.fullNote({run.work.path()}));
    return found;
}

// The loads that changed root/zem: of each MOF file a class that is new after them, or defined otherwise.
Texts Registration::changing(const Definitions& before, const Definitions& after) {
    Texts loads;
    for (const Handle& mof : run.mofs) {
        const Texts names = mofClasses({mof});
        if (std::ranges::any_of(names, [&](const std::string& name) {
                const auto now = after.find(lower(name));
                const auto was = before.find(lower(name));
                return now == after.end() || was == before.end() || was->second != now->second;
            }))
            loads.push_back("Loaded " + shown(baseName(mof.path())) + " into root/zem");
    }
    return loads;
}

void Registration::registerModules() {
    modules = instances("PG_ProviderModule", {"Name"});
    providers = instances("PG_Provider", {"ProviderModuleName", "Name"});
    for (const std::string& module : run.libraries)
        registerModule(module);
    run.say("The providers serve " + plural(total, "class", "classes") + ", " + std::to_string(fresh) +
            " of them registered now.");
}

void Registration::registerModule(const std::string& module) {
    Made made;
    if (!contains(modules, module)) {
        made.mof += "instance of PG_ProviderModule { Name = \"" + module + "\";\n    Location = \"" + module +
                    "\"; Vendor = \"ZEM\"; Version = \"1.0.0\"; InterfaceType = \"CMPI\"; InterfaceVersion = "
                    "\"2.0.0\"; };\n";
        made.paths.push_back("PG_ProviderModule.Name=\"" + module + "\"");
        made.names.push_back("the module " + module);
    }
    for (const Line& line : run.lines)
        if (line.library == module)
            addLine(line, made);
    if (!made.mof.empty())
        commit(module, made);
    fresh += made.classes;
}

// The line's provider and registration, where the server lacks them or holds them otherwise.
void Registration::addLine(const Line& line, Made& made) {
    const std::string &module = line.library, &provider = line.provider;
    if (!contains(providers, module + " " + provider)) {
        made.mof +=
            "instance of PG_Provider { ProviderModuleName = \"" + module + "\"; Name = \"" + provider + "\"; };\n";
        providers.push_back(module + " " + provider);
        made.paths.push_back(providerPath(module, provider));
        made.names.push_back("the provider " + provider);
    }
    const std::string kinds = types(line.kinds);
    const std::string id = capabilityId(line.className, line.nameSpace);
    const std::string wanted =
        module + " " + provider + " " + id + " " + line.className + " " + line.nameSpace + " " + kinds;
    ++total;
    Texts same;
    for (const std::string& registered : held)
        if (startsWith(registered, module + " " + provider + " " + id + " "))
            same.push_back(registered);
    if (joined(same, "\n") == wanted)
        return;
    replaceOld(line, id, !same.empty());
    made.mof += "instance of PG_ProviderCapabilities { ProviderModuleName = \"" + module + "\"; ProviderName = \"" +
                provider + "\";\n    CapabilityID = \"" + id + "\"; ClassName = \"" + line.className +
                "\"; Namespaces = {\"" + line.nameSpace + "\"}; ProviderType = {" + kinds + "}; };\n";
    made.paths.push_back(capabilityPath(module, provider, id));
    made.names.push_back("the registration of " + line.className + " in " + line.nameSpace);
    ++made.classes;
}

// Takes out what an earlier version registered for the line, before the line's own registration is made.
void Registration::replaceOld(const Line& line, const std::string& id, bool otherwise) {
    const std::string &module = line.library, &provider = line.provider;
    // Registered otherwise before, by an earlier version: replaced.
    if (otherwise) {
        remove(capabilityPath(module, provider, id), "the old registration of " + line.className);
        run.did("Took out the old registration of " + line.className + " in " + line.nameSpace);
    }
    // Registered under the old form of its CapabilityID, the class alone, which the lines of one class shared:
    // replaced once, for all of them.
    const std::string oldForm = module + " " + provider + " " + line.className + " " + line.className + " ";
    if (std::ranges::any_of(held, [&](const std::string& registered) { return startsWith(registered, oldForm); })) {
        remove(capabilityPath(module, provider, line.className), "the old registration of " + line.className);
        run.did("Took out the registration of " + line.className +
                " under the old form of CapabilityID, the class alone");
        std::erase_if(held, [&](const std::string& registered) { return startsWith(registered, oldForm); });
    }
}

void Registration::commit(const std::string& module, const Made& made) {
    const std::string registration = run.work / "registration.mof";
    if (!run.work.writeText("registration.mof", made.mof))
        fail("cannot write " + registration + run.fullNote({run.work.path()}));
    run.beginStep("Registered " + module + " in part, it may be: the run ended while cimmof registered it");
    if (const int status = run.quietly({"cimmof", "-n" + INTEROP, registration}); status != 0)
        refused(module, made, status);
    run.endStep("Registered " + module + ": " + plural(made.classes, "class", "classes"));
    run.warnings("cimmof", "the registrations of " + module);
}

// Where cimmof failed on the registrations of the module: what it had made of them is taken back, where the server
// still answers.
void Registration::refused(const std::string& module, const Made& made, int status) {
    const std::string refusal = run.said.empty() ? "" : ":\n" + run.said;
    // A server that no longer answers may hold what cimmof had made before it went, which no one can take out now; a
    // later run, once it runs again, registers the rest.
    if (run.quietly({"cimcli", "ei", "PG_ProviderModule", "-n", INTEROP}) != 0) {
        run.done.back() =
            "Registered " + module + " in part, it may be: the server stopped answering as cimmof registered it";
        fail("the OpenPegasus server stopped answering" + homeSet() + " as cimmof registered " + module + refusal +
             "\nzem-register: once it runs again, run zem-register again to register the rest");
    }
    const std::string takenBack = takeBack(module, made);
    const std::string ended = crashed("cimmof", status);
    const std::string what = ended.empty() ? "the server refused the registrations of " + module
                                           : "cimmof could not register " + module + ended;
    fail(what + refusal + fullNote() + "\nzem-register: " + takenBack);
}

// After cimmof failed on the registrations of the module, takes out what it had made of them before the failure, and
// says what it took out. What it cannot take out is named in what was done.
std::string Registration::takeBack(const std::string& module, const Made& made) {
    Texts taken, left;
    for (std::size_t i = made.paths.size(); i-- > 0;) {
        if (run.quietly({"cimcli", "di", made.paths[i], "-n", INTEROP}) == 0)
            taken.insert(taken.begin(), made.names[i]);
        else if (run.said.find("CIM_ERR_NOT_FOUND") == std::string::npos)
            left.insert(left.begin(), made.names[i]);
    }
    // Said once, among what was done.
    run.done.pop_back();
    if (!left.empty())
        run.done.push_back("Left, from the failed registration of " + module +
                           " (cannot take them out: " + firstLine(run.said) + "): " + someOf(left));
    if (!taken.empty())
        return "took out what cimmof had made of them before it failed: " + someOf(taken);
    return left.empty() ? "cimmof had made none of them" : "could take out none of what cimmof may have made of them";
}

// A -d run: takes out the registrations of the lines, then the providers and the modules that serve nothing more.
// Where it ends on the way, its own takenOut says what it took out, as the server tells.
class Deregistration : public PegasusRun {
public:
    using PegasusRun::PegasusRun;
    void readServer();
    std::size_t takeOutLines();
    void takeOutProviders();
    void takeOutModules();
    void takenOut();

private:
    // What the server held of ours as the run began, and what the run is taking out, where it is under way.
    Texts held, providers, modules;
    std::string deleting;
};

void Deregistration::readServer() {
    held = instances("PG_ProviderCapabilities", {"ProviderModuleName", "ProviderName", "CapabilityID"});
    providers = instances("PG_Provider", {"ProviderModuleName", "Name"});
    modules = instances("PG_ProviderModule", {"Name"});
}

// Each line's registration, and one under the old form of CapabilityID, the class alone, where there is: how many
// were taken out.
std::size_t Deregistration::takeOutLines() {
    Texts left = held;
    std::size_t count = 0;
    for (const Line& line : run.lines) {
        for (const std::string& id : {capabilityId(line.className, line.nameSpace), line.className}) {
            const std::string key = line.library + " " + line.provider + " " + id;
            if (!contains(left, key))
                continue;
            deleting = "the registration of " + line.className + " in " + line.nameSpace;
            remove(capabilityPath(line.library, line.provider, id), "the registration of " + line.className);
            std::erase(left, key);
            ++count;
            run.done = {"Took out " + plural(count, "registration")};
        }
    }
    return count;
}

void Deregistration::takeOutProviders() {
    const Texts serving = instances("PG_ProviderCapabilities", {"ProviderModuleName", "ProviderName"});
    const Texts now = instances("PG_Provider", {"ProviderModuleName", "Name"});
    Texts pairs;
    for (const Line& line : run.lines)
        pairs.push_back(line.library + " " + line.provider);
    for (const std::string& pair : sortedUnique(pairs)) {
        if (!contains(now, pair) || contains(serving, pair))
            continue;
        const std::size_t space = pair.find(' ');
        const std::string module = pair.substr(0, space), provider = pair.substr(space + 1);
        deleting = "the provider " + provider + " of " + module;
        remove(providerPath(module, provider), "the provider " + provider);
        run.did("Took out the provider " + provider + " of " + module);
    }
}

void Deregistration::takeOutModules() {
    const Texts serving = instances("PG_Provider", {"ProviderModuleName"});
    const Texts now = instances("PG_ProviderModule", {"Name"});
    for (const std::string& module : run.libraries) {
        if (!contains(now, module) || contains(serving, module))
            continue;
        deleting = "the module " + module;
        remove("PG_ProviderModule.Name=\"" + module + "\"", "the module " + module);
        run.did("Took out " + module);
    }
}

// What a -d run that ends on the way has taken out, as the server tells, in place of what the run counted, since a
// deletion that it was stopped in may have been done: the registrations of the lines, providers and modules that the
// server held as the run began and holds no more. Where it does not answer, the run's count stands.
void Deregistration::takenOut() {
    std::string failure;
    const auto now = listed("PG_ProviderCapabilities", {"ProviderModuleName", "ProviderName", "CapabilityID"}, failure);
    const auto providersNow = now ? listed("PG_Provider", {"ProviderModuleName", "Name"}, failure) : std::nullopt;
    const auto modulesNow = providersNow ? listed("PG_ProviderModule", {"Name"}, failure) : std::nullopt;
    if (!modulesNow) {
        if (!deleting.empty())
            run.done.push_back("It may be that " + deleting + " is taken out as well: the server does not tell");
        return;
    }
    Texts keys, pairs;
    for (const Line& line : run.lines) {
        keys.push_back(line.library + " " + line.provider + " " + capabilityId(line.className, line.nameSpace));
        keys.push_back(line.library + " " + line.provider + " " + line.className);
        pairs.push_back(line.library + " " + line.provider);
    }
    const std::size_t count = gone(held, *now, keys).size();
    run.done.clear();
    if (count)
        run.done.push_back("Took out " + plural(count, "registration"));
    for (const std::string& pair : gone(providers, *providersNow, pairs)) {
        const std::size_t space = pair.find(' ');
        run.done.push_back("Took out the provider " + pair.substr(space + 1) + " of " + pair.substr(0, space));
    }
    for (const std::string& module : gone(modules, *modulesNow, run.libraries))
        run.done.push_back("Took out " + module);
}

} // namespace

void pegasusRegister(Run& run, const Handle& home) {
    Registration pegasus(run, home);
    pegasus.readServer();
    pegasus.loadClasses();
    pegasus.registerModules();
}

void pegasusDeregister(Run& run, const Handle& home) {
    const auto pegasus = std::make_shared<Deregistration>(run, home);
    pegasus->readServer();
    // Where the run ends on the way, main puts this back once, after the failure has unwound past here, so the
    // object lives on in it: what was taken out, as the server tells.
    run.rollback = [pegasus] { pegasus->takenOut(); };
    const std::size_t count = pegasus->takeOutLines();
    pegasus->takeOutProviders();
    pegasus->takeOutModules();
    run.rollback = nullptr;
    run.say("Took out " + plural(count, "registration") + "; the classes stay in root/zem.");
}

} // namespace zem::registering
