// OpenPegasus, through the running server that its own cimmof and cimcli reach.
#include "Register.h"

#include <algorithm>
#include <map>
#include <regex>
#include <sys/stat.h>

namespace zem::registering {

namespace {

const std::string INTEROP = "root/PG_InterOp";

// The server's home, where it is set, as the run's words name it.
std::string home() {
    const char* given = std::getenv("PEGASUS_HOME");
    return given && *given ? " (PEGASUS_HOME=" + shown(given) + ")" : "";
}

// A line for each instance of the class in root/PG_InterOp, with the values of the properties, a list's elements
// joined by commas; nothing where the server does not answer, with why in failure.
std::optional<Texts> listed(const std::string& className, const Texts& properties, std::string& failure) {
    const int status = quietly({"cimcli", "ei", className, "-n", INTEROP});
    if (const std::string ended = crashed("cimcli", status); !ended.empty()) {
        failure = "cimcli could not list the instances of " + className + " in " + INTEROP + ended;
        return std::nullopt;
    }
    if (status != 0) {
        failure = "the OpenPegasus server does not answer" + home() + ": " + firstLine(run.said);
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

Texts instances(const std::string& className, const Texts& properties) {
    std::string failure;
    const auto found = listed(className, properties, failure);
    if (!found)
        fail(failure);
    return *found;
}

// Where the server's tools failed on the repository or home, which of their filesystems is full; and the empty class
// files that the server leaves in its repository where space ran out as it wrote them, which fail every later load
// of their classes until they go.
std::string fullNote() {
    std::string note = registering::fullNote({"repository", "."});
    Texts empty;
    const std::string repository = absolute("repository");
    for (const std::string& file : findBelow(repository, false))
        if (const auto status = statusOf(repository + "/" + file);
            ("/" + file).find("/classes/") != std::string::npos && status && status->st_size == 0)
            empty.push_back(repository + "/" + file);
    if (!empty.empty())
        note += "\nzem-register: the repository holds empty class files, which the server leaves where space ran out "
                "as it wrote them: stop the server, remove them, start it and run zem-register again: " +
                someOf(empty);
    return note;
}

void remove(const std::string& path, const std::string& what) {
    const int status = quietly({"cimcli", "di", path, "-n", INTEROP});
    if (status != 0)
        fail("cannot take out " + what + crashed("cimcli", status) + ": " + firstLine(run.said) + fullNote());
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

// What was done when cimmof failed on the MOF, whose classes before the error are loaded: the classes of the MOF
// that root/zem now holds, as the server tells, before being those that it held before the load; or nothing, where it
// holds none of them, as when the file is not MOF at all.
void loadedInPart(const std::string& mof, const Texts& before) {
    const Texts ours = mofClasses({mof});
    const std::string text = "Loaded " + shown(baseName(mof)) + " into root/zem in part, it may be";
    if (quietly({"cimcli", "nc", "-n", "root/zem", "-di"}) != 0) {
        endStep(text + ": the server does not tell which of its classes it holds (" + firstLine(run.said) + ")");
        return;
    }
    std::set<std::string> there, earlier;
    const auto firstField = [](const std::string& line) {
        const std::size_t at = std::min(line.find_first_not_of(" \t"), line.size());
        return lower(line.substr(at, line.find_first_of(" \t", at) - at));
    };
    for (const std::string& line : linesOf(run.said))
        there.insert(firstField(line));
    for (const std::string& line : before)
        earlier.insert(firstField(line));
    Texts held, fresh;
    for (const std::string& name : ours)
        if (there.contains(lower(name))) {
            held.push_back(name);
            if (!earlier.contains(lower(name)))
                fresh.push_back(name);
        }
    if (held.empty())
        run.done.pop_back(); // nothing of it was loaded
    else
        endStep(text + ": root/zem holds these of its classes: " + words(held) +
                "; new among them: " + (fresh.empty() ? "none" : words(fresh)));
}

// After cimmof failed on the registrations of the module, takes out what it had made of them before the failure, and
// says what it took out. What it cannot take out is named in what was done.
std::string takeBack(const std::string& module, const Texts& made, const Texts& madeWhat) {
    Texts taken, left;
    for (std::size_t i = made.size(); i-- > 0;) {
        if (quietly({"cimcli", "di", made[i], "-n", INTEROP}) == 0)
            taken.insert(taken.begin(), madeWhat[i]);
        else if (run.said.find("CIM_ERR_NOT_FOUND") == std::string::npos)
            left.insert(left.begin(), madeWhat[i]);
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

// Each class of root/zem, as the server holds it: its name in small letters, and its definition, as cimcli gives it;
// nothing where root/zem is not there. Kept in the scratch directory.
std::map<std::string, std::string> definitions(const std::string& file) {
    std::map<std::string, std::string> classes;
    std::string text;
    if (quietly({"cimcli", "ec", "-n", "root/zem", "-di"}) == 0) {
        std::string name;
        for (std::size_t at = 0; at < run.said.size();) {
            const std::size_t end = std::min(run.said.find('\n', at), run.said.size());
            const std::string line = run.said.substr(at, end - at);
            at = end + 1;
            if (startsWith(line, "class ")) {
                std::string named = line.substr(6);
                named.erase(0, std::min(named.find_first_not_of(" \t"), named.size()));
                name = lower(named.substr(0, named.find_first_of(" \t")));
                classes[name];
            } else if (!name.empty()) {
                classes[name] += "\001" + line;
            }
        }
    }
    for (const auto& [name, definition] : classes)
        text += name + " " + definition + "\n";
    if (!writeText(file, text))
        fail("cannot write in " + run.work + registering::fullNote({run.work}));
    return classes;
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

// What the server held of ours as a -d run began, and what the run is taking out, where it is under way.
struct Before {
    Texts held, providers, modules;
    std::string deleting;
} before;

// What a -d run that ends on the way has taken out, as the server tells, in place of what the run counted, since a
// deletion that it was stopped in may have been done: the registrations of the lines, providers and modules that the
// server held as the run began and holds no more. Where it does not answer, the run's count stands.
void takenOut() {
    std::string failure;
    const auto now = listed("PG_ProviderCapabilities", {"ProviderModuleName", "ProviderName", "CapabilityID"}, failure);
    const auto providers = now ? listed("PG_Provider", {"ProviderModuleName", "Name"}, failure) : std::nullopt;
    const auto modules = providers ? listed("PG_ProviderModule", {"Name"}, failure) : std::nullopt;
    if (!modules) {
        if (!before.deleting.empty())
            run.done.push_back("It may be that " + before.deleting + " is taken out as well: the server does not tell");
        return;
    }
    Texts keys, pairs;
    for (const Line& line : run.lines) {
        keys.push_back(line.library + " " + line.provider + " " + capabilityId(line.className, line.nameSpace));
        keys.push_back(line.library + " " + line.provider + " " + line.className);
        pairs.push_back(line.library + " " + line.provider);
    }
    const std::size_t count = gone(before.held, *now, keys).size();
    run.done.clear();
    if (count)
        run.done.push_back("Took out " + plural(count, "registration"));
    for (const std::string& pair : gone(before.providers, *providers, pairs)) {
        const std::size_t space = pair.find(' ');
        run.done.push_back("Took out the provider " + pair.substr(space + 1) + " of " + pair.substr(0, space));
    }
    for (const std::string& module : gone(before.modules, *modules, run.libraries))
        run.done.push_back("Took out " + module);
}

} // namespace

void pegasusRegister() {
    Texts held = instances("PG_ProviderCapabilities", {"ProviderModuleName", "ProviderName", "CapabilityID",
                                                       "ClassName", "Namespaces", "ProviderType"});
    Texts classes;
    if (const int status = quietly({"cimcli", "nc", "-n", "root/zem", "-di"}); status == 0)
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

    // A load that changes no class is no change: said only where root/zem's classes differ after it.
    const std::string file = run.work + "/definitions";
    const auto definedBefore = definitions(file + ".before");
    const std::size_t first = run.done.size();
    Texts loaded = classes, loads;
    for (const std::string& mof : run.mofs) {
        beginStep("Loaded " + shown(baseName(mof)) +
                  " into root/zem, in part it may be: the run ended while cimmof loaded it");
        if (const int status = quietly({"cimmof", "-uc", "-nroot/zem", mof}); status != 0) {
            const std::string refusal = run.said;
            loadedInPart(mof, loaded);
            fail("cimmof could not load " + shown(mof) + " into root/zem" + crashed("cimmof", status) +
                 (refusal.empty() ? "" : ":\n" + refusal) + fullNote());
        }
        run.done.back() = "Loaded " + shown(baseName(mof)) + " into root/zem";
        for (const std::string& name : mofClasses({mof}))
            loaded.push_back(name);
        warnings("cimmof", mof);
    }
    const auto definedAfter = definitions(file + ".after");
    for (const std::string& mof : run.mofs) {
        const Texts names = mofClasses({mof});
        if (std::ranges::any_of(names, [&](const std::string& name) {
                const auto after = definedAfter.find(lower(name));
                const auto was = definedBefore.find(lower(name));
                return after == definedAfter.end() || was == definedBefore.end() || was->second != after->second;
            }))
            loads.push_back("Loaded " + shown(baseName(mof)) + " into root/zem");
    }
    run.done.resize(first);
    run.done.insert(run.done.end(), loads.begin(), loads.end());
    if (!loads.empty())
        for (const std::string& load : loads)
            say(load);
    else
        say("root/zem holds the classes of the MOF files as they declare them: nothing to load.");

    const Texts modules = instances("PG_ProviderModule", {"Name"});
    Texts providers = instances("PG_Provider", {"ProviderModuleName", "Name"});
    std::size_t total = 0, fresh = 0;
    for (const std::string& module : run.libraries) {
        std::string mof;
        std::size_t added = 0;
        Texts made, madeWhat;
        if (!contains(modules, module)) {
            mof += "instance of PG_ProviderModule { Name = \"" + module + "\";\n    Location = \"" + module +
                   "\"; Vendor = \"ZEM\"; Version = \"1.0.0\"; InterfaceType = \"CMPI\"; InterfaceVersion = "
                   "\"2.0.0\"; };\n";
            made.push_back("PG_ProviderModule.Name=\"" + module + "\"");
            madeWhat.push_back("the module " + module);
        }
        for (const Line& line : run.lines) {
            if (line.library != module)
                continue;
            const std::string& provider = line.provider;
            if (!contains(providers, module + " " + provider)) {
                mof += "instance of PG_Provider { ProviderModuleName = \"" + module + "\"; Name = \"" + provider +
                       "\"; };\n";
                providers.push_back(module + " " + provider);
                made.push_back(providerPath(module, provider));
                madeWhat.push_back("the provider " + provider);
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
                continue;
            // Registered otherwise before, by an earlier version: replaced.
            if (!same.empty()) {
                remove(capabilityPath(module, provider, id), "the old registration of " + line.className);
                did("Took out the old registration of " + line.className + " in " + line.nameSpace);
            }
            // Registered under the old form of its CapabilityID, the class alone, which the lines of one class
            // shared: replaced once, for all of them.
            const std::string oldForm = module + " " + provider + " " + line.className + " " + line.className + " ";
            if (std::ranges::any_of(held,
                                    [&](const std::string& registered) { return startsWith(registered, oldForm); })) {
                remove(capabilityPath(module, provider, line.className), "the old registration of " + line.className);
                did("Took out the registration of " + line.className +
                    " under the old form of CapabilityID, the class alone");
                std::erase_if(held, [&](const std::string& registered) { return startsWith(registered, oldForm); });
            }
            mof += "instance of PG_ProviderCapabilities { ProviderModuleName = \"" + module + "\"; ProviderName = \"" +
                   provider + "\";\n    CapabilityID = \"" + id + "\"; ClassName = \"" + line.className +
                   "\"; Namespaces = {\"" + line.nameSpace + "\"}; ProviderType = {" + kinds + "}; };\n";
            made.push_back(capabilityPath(module, provider, id));
            madeWhat.push_back("the registration of " + line.className + " in " + line.nameSpace);
            ++added;
        }
        if (!mof.empty()) {
            const std::string registration = run.work + "/registration.mof";
            if (!writeText(registration, mof))
                fail("cannot write " + registration + registering::fullNote({run.work}));
            beginStep("Registered " + module + " in part, it may be: the run ended while cimmof registered it");
            if (const int status = quietly({"cimmof", "-n" + INTEROP, registration}); status != 0) {
                const std::string refusal = run.said.empty() ? "" : ":\n" + run.said;
                // A server that no longer answers may hold what cimmof had made before it went, which no one can take
                // out now; a later run, once it runs again, registers the rest.
                if (quietly({"cimcli", "ei", "PG_ProviderModule", "-n", INTEROP}) != 0) {
                    run.done.back() = "Registered " + module +
                                      " in part, it may be: the server stopped answering as cimmof registered it";
                    fail("the OpenPegasus server stopped answering" + home() + " as cimmof registered " + module +
                         refusal + "\nzem-register: once it runs again, run zem-register again to register the rest");
                }
                const std::string takenBack = takeBack(module, made, madeWhat);
                const std::string ended = crashed("cimmof", status);
                const std::string what = ended.empty() ? "the server refused the registrations of " + module
                                                       : "cimmof could not register " + module + ended;
                fail(what + refusal + fullNote() + "\nzem-register: " + takenBack);
            }
            endStep("Registered " + module + ": " + plural(added, "class", "classes"));
            warnings("cimmof", "the registrations of " + module);
        }
        fresh += added;
    }
    say("The providers serve " + plural(total, "class", "classes") + ", " + std::to_string(fresh) +
        " of them registered now.");
}

void pegasusDeregister() {
    const Texts capability{"ProviderModuleName", "ProviderName", "CapabilityID"};
    Texts held = instances("PG_ProviderCapabilities", capability);
    before.held = held;
    before.providers = instances("PG_Provider", {"ProviderModuleName", "Name"});
    before.modules = instances("PG_ProviderModule", {"Name"});
    run.rollback = takenOut;
    std::size_t count = 0;
    for (const Line& line : run.lines) {
        // Each line's registration, and one under the old form of CapabilityID, the class alone, where there is.
        for (const std::string& id : {capabilityId(line.className, line.nameSpace), line.className}) {
            const std::string key = line.library + " " + line.provider + " " + id;
            if (!contains(held, key))
                continue;
            before.deleting = "the registration of " + line.className + " in " + line.nameSpace;
            remove(capabilityPath(line.library, line.provider, id), "the registration of " + line.className);
            std::erase(held, key);
            ++count;
            run.done = {"Took out " + plural(count, "registration")};
        }
    }
    // Then the providers and the modules that serve nothing more.
    const Texts serving = instances("PG_ProviderCapabilities", {"ProviderModuleName", "ProviderName"});
    const Texts providers = instances("PG_Provider", {"ProviderModuleName", "Name"});
    Texts pairs;
    for (const Line& line : run.lines)
        pairs.push_back(line.library + " " + line.provider);
    for (const std::string& pair : sortedUnique(pairs)) {
        if (!contains(providers, pair) || contains(serving, pair))
            continue;
        const std::size_t space = pair.find(' ');
        const std::string module = pair.substr(0, space), provider = pair.substr(space + 1);
        before.deleting = "the provider " + provider + " of " + module;
        remove(providerPath(module, provider), "the provider " + provider);
        did("Took out the provider " + provider + " of " + module);
    }
    const Texts modulesServing = instances("PG_Provider", {"ProviderModuleName"});
    const Texts modules = instances("PG_ProviderModule", {"Name"});
    for (const std::string& module : run.libraries) {
        if (!contains(modules, module) || contains(modulesServing, module))
            continue;
        before.deleting = "the module " + module;
        remove("PG_ProviderModule.Name=\"" + module + "\"", "the module " + module);
        did("Took out " + module);
    }
    run.rollback = nullptr;
    say("Took out " + plural(count, "registration") + "; the classes stay in root/zem.");
}

} // namespace zem::registering
