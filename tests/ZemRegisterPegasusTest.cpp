// zem-register with OpenPegasus, checked against what the server then holds, and the registration lines that it
// refuses for both servers before it changes anything.
#include "support/RealServers.h"

#include <future>
#include <iterator>
#include <set>

namespace zem::test {
namespace {

using testing::Contains;
using testing::SizeIs;

// A registration of root/PG_InterOp, as the server holds it.
struct Capability {
    std::string module, provider, id, className, namespaces, types;
    bool operator==(const Capability&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Capability& held) {
    return stream << held.module << " " << held.provider << " " << held.id << " " << held.className << " "
                  << held.namespaces << " " << held.types;
}

class ZemRegisterPegasus : public ZemRegister {
protected:
    // The instances of a class of root/PG_InterOp, each as its properties' texts, a list's elements joined by commas.
    std::vector<std::map<std::string, std::string>> interop(const std::string& className) {
        const Outcome listed = run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" ei \"$2\" -n root/PG_InterOp",
                                    served->state(), served->runtime() / "bin/cimcli", className},
                                   {{"PEGASUS_HOME", served->state()}});
        EXPECT_EQ(listed.status, 0) << listed;
        std::vector<std::map<std::string, std::string>> found;
        static const std::regex property(R"(^ +(\w+) = (.*);$)");
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (line.starts_with("instance of "))
                found.emplace_back();
            else if (std::regex_match(line, match, property) && !found.empty()) {
                std::string value = match[2];
                std::erase_if(value, [](char c) { return c == '"' || c == '{' || c == '}' || c == ' '; });
                found.back()[match[1]] = value;
            }
        }
        return found;
    }

    // Our registrations: those of the libraries that the product installs, or of any module that is named ZEM....
    std::vector<Capability> capabilities() {
        std::vector<Capability> ours;
        for (auto& held : interop("PG_ProviderCapabilities"))
            if (held["ProviderModuleName"].starts_with("ZEM"))
                ours.push_back({held["ProviderModuleName"], held["ProviderName"], held["CapabilityID"],
                                held["ClassName"], held["Namespaces"], held["ProviderType"]});
        std::ranges::sort(ours, {}, [](const Capability& held) { return testing::PrintToString(held); });
        return ours;
    }

    Words names(const std::string& className, const std::string& property) {
        Words found;
        for (auto& held : interop(className))
            found.push_back(held[property]);
        return found;
    }

    // The words of each line of the installed registration files, or of one of them.
    std::vector<Words> installedWords(const std::string& file = "") {
        std::vector<Words> lines;
        for (const auto& entry : std::filesystem::directory_iterator(prefix() / "share/zem/schema"))
            if (entry.path().extension() == ".registration" && (file.empty() || entry.path().filename() == file)) {
                std::istringstream text(readFile(entry.path()));
                for (std::string line; std::getline(text, line);) {
                    std::istringstream words(line.substr(0, line.find('#')));
                    Words split{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
                    if (!split.empty())
                        lines.push_back(split);
                }
            }
        return lines;
    }

    // The same as "Class Namespace", one for each registration to be held.
    std::multiset<std::string> installedLines(const std::string& file = "") {
        std::multiset<std::string> lines;
        for (const Words& words : installedWords(file))
            lines.insert(words[0] + " " + words[1]);
        return lines;
    }

    static std::multiset<std::string> linesHeld(const std::vector<Capability>& held) {
        std::multiset<std::string> lines;
        for (const Capability& capability : held)
            lines.insert(capability.className + " " + capability.namespaces);
        return lines;
    }

    // The server holds each installed line once, and serves every class with libraries registered.
    void expectEveryLineOnceAndServed() {
        EXPECT_EQ(linesHeld(capabilities()), installedLines());
        registerLibraries(*served);
        expectSameNamesOfEveryClass();
    }

    std::string schemaFile(const std::string& name) const { return (prefix() / "share/zem/schema" / name).string(); }

    std::string file(const std::string& name, const std::string& text) {
        writeFile(scratch.path() / name, text);
        return (scratch.path() / name).string();
    }

    // zem-register with a gate's stand-in first on PATH.
    Outcome zemRegisterThrough(const Gate& gate, const Words& arguments) {
        return zemRegister(arguments, {{"PATH", gate.path() + ":" + (served->runtime() / "bin").string() + ":" +
                                                    std::getenv("PATH")}});
    }

    std::string tool(const std::string& name) { return (served->runtime() / "bin" / name).string(); }
};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterPegasus, testing::Values("pegasus"));

// One class in two namespaces has a registration in each, which a second and a third run leave as they are, and the
// class is served in root/zem after each. Those runs load no MOF file either, as root/zem holds their classes already,
// and say none as loaded.
TEST_P(ZemRegisterPegasus, ASecondRunChangesNothingWhateverTheLines) {
    const std::string twice =
        file("twice.registration", r710("TapeDrive") + " root/zemcopy ZEMKOSMLR710_TapeDrive_Provider ZEMSMLR710MI "
                                                       "instance\n");
    Words arguments;
    for (const auto& entry : std::filesystem::directory_iterator(prefix() / "share/zem/schema"))
        if (entry.path().extension() == ".registration")
            arguments.insert(arguments.end(), {"-r", entry.path()});
    arguments.insert(arguments.end(), {"-r", twice});
    auto expected = installedLines();
    expected.insert(r710("TapeDrive") + " root/zemcopy");

    const Outcome first = zemRegister(arguments);
    ASSERT_EQ(first.status, 0) << first;
    EXPECT_THAT(first.output, HasSubstr("The providers serve 98 classes, 98 of them registered now."));
    const std::vector<Capability> registered = capabilities();
    EXPECT_EQ(linesHeld(registered), expected);
    registerLibraries(*served);
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const Outcome again = zemRegister(arguments);
        ASSERT_EQ(again.status, 0) << again;
        EXPECT_THAT(again.output + again.errors,
                    AllOf(HasSubstr(", 0 of them registered now"), Not(HasSubstr("Took out")),
                          Not(HasSubstr("Registered ")), Not(HasSubstr("Loaded"))));
        EXPECT_EQ(capabilities(), registered);
        expectSameAnswer({"names", r710("TapeDrive")});
    }
    expectSameNamesOfEveryClass();
}

// A registration that an earlier version made, whose CapabilityID is the class alone, is replaced by the line's own,
// once, and the run says so.
TEST_P(ZemRegisterPegasus, ReplacesTheOldFormOfCapabilityIdOnce) {
    // As the earlier version wrote them: the module, each provider, and a registration for each line.
    static const std::map<std::string, std::string> TYPES{
        {"instance", "2"}, {"association", "3"}, {"indication", "4"}, {"method", "5"}};
    std::string mof = "instance of PG_ProviderModule { Name = \"ZEMSMLR310MI\"; Location = \"ZEMSMLR310MI\"; Vendor = "
                      "\"ZEM\"; Version = \"1.0.0\"; InterfaceType = \"CMPI\"; InterfaceVersion = \"2.0.0\"; };\n";
    std::set<std::string> providers;
    for (const Words& words : installedWords("ZEMKOSMLR310.registration")) {
        if (providers.insert(words[2]).second)
            mof += "instance of PG_Provider { ProviderModuleName = \"ZEMSMLR310MI\"; Name = \"" + words[2] + "\"; };\n";
        std::string types;
        for (auto kind = words.begin() + 4; kind != words.end(); ++kind)
            types += (types.empty() ? "" : ", ") + TYPES.at(*kind);
        mof += "instance of PG_ProviderCapabilities { ProviderModuleName = \"ZEMSMLR310MI\"; ProviderName = \"" +
               words[2] + "\"; CapabilityID = \"" + words[0] + "\"; ClassName = \"" + words[0] +
               "\"; Namespaces = {\"" + words[1] + "\"}; ProviderType = {" + types + "}; };\n";
    }
    const Outcome old = run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -nroot/PG_InterOp \"$2\"", served->state(),
                             tool("cimmof"), file("old.mof", mof)},
                            {{"PEGASUS_HOME", served->state()}});
    ASSERT_EQ(old.status, 0) << old;
    const auto oldLines = installedLines("ZEMKOSMLR310.registration");
    ASSERT_THAT(capabilities(), SizeIs(oldLines.size()));

    const Outcome replaced = zemRegister({});
    ASSERT_EQ(replaced.status, 0) << replaced;
    EXPECT_EQ(linesWith(replaced.output, "under the old form of CapabilityID, the class alone").size(),
              oldLines.size());
    EXPECT_THAT(replaced.output, HasSubstr("Registered ZEMSMLR310MI: " + std::to_string(oldLines.size()) + " classes"));
    const std::vector<Capability> registered = capabilities();
    EXPECT_EQ(linesHeld(registered), installedLines());
    for (const Capability& held : registered)
        EXPECT_NE(held.id, held.className) << held;

    const Outcome again = zemRegister({});
    ASSERT_EQ(again.status, 0) << again;
    EXPECT_THAT(again.output, AllOf(Not(HasSubstr("old form")), HasSubstr(", 0 of them registered now")));
    EXPECT_EQ(capabilities(), registered);
    expectServedAsByZemcim();
}

// A second run waits for the first, which holds the server's home, and then finds every line registered.
TEST_P(ZemRegisterPegasus, TwoRunsAtOnceRegisterEachLineOnce) {
    Gate first("cimcli", tool("cimcli"));
    const Outcome where = run({"/bin/sh", "-c", "command -v flock"});
    ASSERT_EQ(where.status, 0);
    Gate second("flock", where.output.substr(0, where.output.find('\n')), "[ \"$1\" != -n ]");

    auto firstRun = std::async(std::launch::async, [&] { return zemRegisterThrough(first, {}); });
    ASSERT_TRUE(first.arrived(firstRun)) << "the first run asked the server nothing: " << firstRun.get();
    auto secondRun = std::async(std::launch::async, [&] { return zemRegisterThrough(second, {}); });
    const auto waiting = second.arrived(secondRun);
    first.open();
    second.open();
    const Outcome one = firstRun.get();
    const Outcome other = secondRun.get();
    ASSERT_TRUE(waiting) << "the second run did not wait for the lock: " << other;

    EXPECT_EQ(one.status, 0) << one;
    EXPECT_EQ(other.status, 0) << other;
    EXPECT_THAT(one.output, HasSubstr("The providers serve 97 classes, 97 of them registered now."));
    EXPECT_THAT(other.errors, HasSubstr("zem-register: waiting for the lock"));
    EXPECT_THAT(other.output, HasSubstr("The providers serve 97 classes, 0 of them registered now."));
    expectEveryLineOnceAndServed();
}

// A MOF that cimmof does not load whole: what root/zem holds of it is said, and nothing claims that nothing changed.
TEST_P(ZemRegisterPegasus, SaysWhatAMofThatFailedLeftAndWhatCimmofWarned) {
    const std::string zemko = schemaFile("ZEMKO.mof");
    struct Case {
        std::string name;
        std::string mof;
        int status;
        std::vector<std::string> texts;
        Words loaded, absent;
    };
    const std::vector<Case> cases{
        {"an error after two classes, one of them held already",
         "class ZEMTEST_Before : CIM_ManagedElement { string Name; };\n"
         "class ZEMKO_System : CIM_System {};\n"
         "class ZEMTEST_After : {\n",
         1,
         {"cimmof could not load " + (scratch.path() / "0.mof").string() + " into root/zem:\nParsing error:",
          "already done:\n  Loaded ZEMKO.mof into root/zem\n"
          "  Loaded 0.mof into root/zem in part, it may be: root/zem holds these of its classes: ZEMTEST_Before "
          "ZEMKO_System; new among them: ZEMTEST_Before\n"},
         {"ZEMTEST_Before"},
         {"ZEMTEST_After"}},
        {"a value longer than cimmof takes, on which it crashes",
         "[Description(\"" + std::string(3000, 'x') + "\")] class ZEMTEST_Long : CIM_ManagedElement {};\n",
         1,
         {"cimmof could not load " + (scratch.path() / "1.mof").string() +
              " into root/zem (cimmof crashed: killed by SIGSEGV, status 139)",
          "already done:\n  Loaded ZEMKO.mof into root/zem\n"},
         {},
         {"ZEMTEST_Long"}},
        {"a missing include and a DMTF class that is not updated",
         "#pragma include (\"nowhere.mof\")\n"
         "class CIM_ManagedElement { string Other; };\n"
         "class ZEMTEST_Warned : CIM_ManagedElement {};\n",
         0,
         {"zem-register: cimmof warned, on " + (scratch.path() / "2.mof").string() +
              ":\n  Could not open include file nowhere.mof\n",
          "Class CIM_ManagedElement was not added or updated"},
         {"ZEMTEST_Warned"},
         {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& failure = cases[i];
        SCOPED_TRACE(failure.name);
        const Outcome outcome = zemRegister(
            {"-m", zemko, "-m", file(std::to_string(i) + ".mof", failure.mof), "-r", schemaFile("ZEMKO.registration")});
        EXPECT_EQ(outcome.status, failure.status) << outcome;
        for (const std::string& text : failure.texts)
            EXPECT_THAT(outcome.errors, HasSubstr(text));
        EXPECT_THAT(outcome.errors, Not(HasSubstr("nothing was changed")));
        EXPECT_THAT(outcome.errors, Not(HasSubstr("1.mof into root/zem in part"))); // of which nothing was loaded
        for (const std::string& className : failure.loaded)
            EXPECT_EQ(served->request({"names", className}).status, 0) << className;
        for (const std::string& className : failure.absent)
            EXPECT_THAT(served->request({"names", className}), FailsWith(5, testing::_)) << className;
    }
}

// The refusal comes after cimmof made the module, a provider and a registration of the line before: those go again,
// and the run says so; the library registered before stays, as the run says too.
TEST_P(ZemRegisterPegasus, TakesBackWhatARefusedRegistrationMade) {
    const std::string refused =
        file("refused.registration", r710("TapeDrive") + " root/zem ZEMKOSMLR710_TapeDrive_Provider ZEMSMLR710MI "
                                                         "instance\n"
                                                         "PG_OperatingSystem root/cimv2 ZEMTEST_Provider ZEMSMLR710MI "
                                                         "instance\n");
    const Outcome outcome = zemRegister({"-r", schemaFile("ZEMKO.registration"), "-r", refused});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.errors,
                AllOf(HasSubstr("the server refused the registrations of ZEMSMLR710MI:\nParsing error:"),
                      HasSubstr("A provider is already registered for the specified capability."),
                      HasSubstr("zem-register: took out what cimmof had made of them before it failed: the module "
                                "ZEMSMLR710MI, the provider ZEMKOSMLR710_TapeDrive_Provider, the registration of " +
                                r710("TapeDrive") + " in root/zem, the provider ZEMTEST_Provider\n"),
                      HasSubstr("  Registered ZEMSERVERMI: 2 classes\n"), Not(HasSubstr("Registered ZEMSMLR710MI")),
                      Not(HasSubstr("Left, from"))));
    EXPECT_EQ(linesHeld(capabilities()), installedLines("ZEMKO.registration"));
    EXPECT_THAT(names("PG_ProviderModule", "Name"), AllOf(Contains("ZEMSERVERMI"), Not(Contains("ZEMSMLR710MI"))));
    EXPECT_THAT(names("PG_Provider", "ProviderModuleName"), Not(Contains("ZEMSMLR710MI")));
}

// Where cimcli cannot take out what cimmof made before the refusal, the run says what is left, once, naming the first
// of them and counting the rest.
TEST_P(ZemRegisterPegasus, SaysOnceWhatARefusedRegistrationLeft) {
    const auto words = installedWords("ZEMKOSMLR710.registration");
    ASSERT_GE(words.size(), 8U);
    std::string lines;
    for (auto line = words.begin(); line != words.begin() + 8; ++line)
        lines += (*line)[0] + " " + (*line)[1] + " " + (*line)[2] + " ZEMSMLR710MI " + (*line)[4] + "\n";
    lines += "PG_OperatingSystem root/cimv2 ZEMTEST_Provider ZEMSMLR710MI instance\n";
    const std::filesystem::path tools = scratch.path() / "tools";
    writeFile(tools / "cimcli",
              "#!/bin/sh\nif [ \"$1\" = di ]; then echo 'CIM_ERR_ACCESS_DENIED: not now' >&2; exit 1; fi\n"
              "exec " +
                  tool("cimcli") + " \"$@\"\n");
    std::filesystem::permissions(tools / "cimcli", std::filesystem::perms(0755));

    const Outcome outcome = zemRegister(
        {"-r", file("refused.registration", lines)},
        {{"PATH", tools.string() + ":" + (served->runtime() / "bin").string() + ":" + std::getenv("PATH")}});
    EXPECT_EQ(outcome.status, 1);
    // The module, and for each line its provider and its registration, the refused one too, in the order made: 19, of
    // which 5 are named.
    const std::string left = "Left, from the failed registration of ZEMSMLR710MI (cannot take them out: "
                             "CIM_ERR_ACCESS_DENIED: not now): the module ZEMSMLR710MI, the provider " +
                             words[0][2] + ", the registration of " + words[0][0] + " in root/zem, the provider " +
                             words[1][2] + ", the registration of " + words[1][0] + " in root/zem, and 14 more\n";
    EXPECT_THAT(outcome.errors,
                AllOf(HasSubstr("the server refused the registrations of ZEMSMLR710MI"),
                      HasSubstr("zem-register: could take out none of what cimmof may have made of them\n"),
                      HasSubstr("already done:\n  Loaded ZEMKO.mof into root/zem\n"), HasSubstr("\n  " + left)));
    EXPECT_EQ(linesWith(outcome.errors + outcome.output, "Left, from").size(), 1U);
}

// -d -r of one model's registration file takes out that model's registrations alone: the others still serve.
TEST_P(ZemRegisterPegasus, TakesOutOneModelAloneAndTheOthersStillServe) {
    const Outcome added = zemRegister({});
    ASSERT_EQ(added.status, 0) << added;
    registerLibraries(*served);
    const auto r740 = installedLines("ZEMKOSMLR740.registration");
    const Outcome removed = zemRegister({"-d", "-r", schemaFile("ZEMKOSMLR740.registration")});
    ASSERT_EQ(removed.status, 0) << removed;
    EXPECT_THAT(removed.output, HasSubstr("Took out " + std::to_string(r740.size()) + " registrations"));
    for (const Words& words : installedWords("ZEMKOSMLR740.registration"))
        EXPECT_THAT(removed.output, HasSubstr("Took out the provider " + words[2] + " of ZEMSMLR740MI\n"));
    auto rest = installedLines();
    for (const std::string& line : r740)
        rest.erase(line);
    EXPECT_EQ(linesHeld(capabilities()), rest);
    EXPECT_THAT(names("PG_ProviderModule", "Name"), AllOf(Contains("ZEMSMLR710MI"), Not(Contains("ZEMSMLR740MI"))));

    for (const server::Class* instanceClass : classesWith(server::Kind::Instance)) {
        if (r740.contains(instanceClass->name + " root/zem"))
            EXPECT_THAT(served->request({"names", instanceClass->name}).paths, IsEmpty()) << instanceClass->name;
        else
            expectSameAnswer({"names", instanceClass->name});
    }
}

// Interrupted while cimmof registers a library, a run says that it may have registered it in part; the next run
// registers what is missing, and each line once.
TEST_P(ZemRegisterPegasus, AnInterruptedRunSaysWhatItMayHaveDone) {
    Gate gate("cimmof", tool("cimmof"), "[ \"$1\" = -nroot/PG_InterOp ]");
    auto interrupted = std::async(std::launch::async, [&] { return zemRegisterThrough(gate, {}); });
    ASSERT_TRUE(gate.arrived(interrupted)) << "the run registered nothing: " << interrupted.get();
    // The run that holds the server's home says who it is in its lock.
    const std::string holder = readFile(served->state() / ".zem-register.run.lock");
    const bool signalled = !holder.empty() && kill(std::stoi(holder), SIGTERM) == 0;
    gate.open();
    const Outcome stopped = interrupted.get();
    ASSERT_TRUE(signalled) << "no process in the lock: " << holder;
    EXPECT_EQ(stopped.status, 1);
    EXPECT_THAT(stopped.errors,
                AllOf(HasSubstr("zem-register: stopped by SIGTERM\nzem-register: already done:\n"),
                      HasSubstr("  Loaded ZEMKOSMLR740.mof into root/zem\n  Registered ZEMSERVERMI in part, it may "
                                "be: the run ended while cimmof registered it\n")));

    const Outcome resumed = zemRegister({});
    ASSERT_EQ(resumed.status, 0) << resumed;
    expectEveryLineOnceAndServed();
}

// The server dies as cimmof registers a library, when it has made the first half of its instances: the run says that
// the server stopped answering and that it may have registered the library in part, which the server, started again,
// shows; and the next run registers the rest, each line once.
TEST_P(ZemRegisterPegasus, SaysThatTheServerStoppedAnsweringAsALibraryWasRegistered) {
    // Held once cimmof has given the server the first half of the library's instances; the rest follow.
    Gate gate("cimmof", tool("cimmof"),
              "[ \"$1\" = -nroot/PG_InterOp ] && grep -q 'Name = \"ZEMSMLR710MI\"' \"$2\" && "
              "half=$(($(grep -c '^instance of' \"$2\") / 2)) && "
              "awk -v half=$half -v first=\"$2.first\" -v rest=\"$2.rest\" "
              "'/^instance of/ { n++ } { print > (n <= half ? first : rest) }' \"$2\" && " +
                  tool("cimmof") + " \"$1\" \"$2.first\" >/dev/null && mv \"$2.rest\" \"$2\"");
    auto registering = std::async(std::launch::async, [&] { return zemRegisterThrough(gate, {}); });
    ASSERT_TRUE(gate.arrived(registering)) << "the run did not register ZEMSMLR710MI: " << registering.get();
    const bool killed = served->killServer();
    gate.open();
    const Outcome failed = registering.get();
    ASSERT_TRUE(killed);
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.errors,
                AllOf(HasSubstr("zem-register: the OpenPegasus server stopped answering (PEGASUS_HOME=" +
                                served->state().string() + ") as cimmof registered ZEMSMLR710MI"),
                      HasSubstr("once it runs again, run zem-register again to register the rest\n"),
                      HasSubstr("\n  Registered ZEMSMLR710MI in part, it may be: the server stopped answering as "
                                "cimmof registered it\n"),
                      Not(HasSubstr("refused")), Not(HasSubstr("none of them")), Not(HasSubstr("Left"))));

    served->restartOnItsState();
    std::size_t held = 0, ofTheLibrary = 0;
    for (const Capability& capability : capabilities()) {
        ++held;
        ofTheLibrary += capability.module == "ZEMSMLR710MI";
    }
    const auto lines = installedLines("ZEMKOSMLR710.registration").size();
    EXPECT_GT(ofTheLibrary, 0U);
    EXPECT_LT(ofTheLibrary, lines);
    const Outcome resumed = zemRegister({});
    ASSERT_EQ(resumed.status, 0) << resumed;
    EXPECT_THAT(resumed.output,
                HasSubstr("The providers serve " + std::to_string(installedLines().size()) + " classes, " +
                          std::to_string(installedLines().size() - held) + " of them registered now."));
    expectEveryLineOnceAndServed();
}

// The server's repository on a filesystem that fills up as cimmof loads the classes: the run says that it is full,
// and names the empty class file that the server left, which fails every later run until it goes. Once the
// administrator has done as the run says, a run registers everything.
TEST_P(ZemRegisterPegasus, SaysThatTheRepositorysFilesystemIsFull) {
    if (const std::string why = whyNoTmpfs(false); !why.empty())
        GTEST_SKIP() << "a small filesystem of its own for the server's repository is a tmpfs, and " << why;
    const std::filesystem::path repository = served->state() / "repository";
    ASSERT_TRUE(served->killServer());
    std::optional<SmallFilesystem> small;
    ASSERT_NO_THROW(small.emplace(repository, 64));
    served->restartOnItsState();
    const auto emptyFiles = [&] {
        Words empty;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(repository))
            if (entry.is_regular_file() && entry.file_size() == 0)
                empty.push_back(entry.path());
        return empty;
    };
    const std::string leftEmpty =
        "the repository holds empty class files, which the server leaves where space ran out "
        "as it wrote them: stop the server, remove them, start it and run zem-register again: ";

    const Outcome full = zemRegister({});
    EXPECT_EQ(full.status, 1);
    const Words empty = emptyFiles();
    ASSERT_THAT(empty, SizeIs(1)) << full;
    EXPECT_THAT(full.errors,
                AllOf(HasSubstr("cimmof could not load "),
                      HasSubstr("\nzem-register: the filesystem of " + repository.string() + " is full, or nearly: "),
                      HasSubstr("\nzem-register: " + leftEmpty + empty[0] + "\n")));

    // With room again, the run still fails on the empty file, and says so, no more that the filesystem is full.
    std::filesystem::remove(repository / ".filler");
    const Outcome roomy = zemRegister({});
    EXPECT_EQ(roomy.status, 1);
    EXPECT_THAT(roomy.errors, AllOf(HasSubstr(leftEmpty + empty[0] + "\n"), Not(HasSubstr("is full"))));

    ASSERT_TRUE(served->killServer());
    std::filesystem::remove(empty[0]);
    served->restartOnItsState();
    const Outcome resumed = zemRegister({});
    ASSERT_EQ(resumed.status, 0) << resumed;
    expectEveryLineOnceAndServed();
}

// -d stopped on the way says what the server no longer holds of what the run was to take out, the deletion that the
// signal came in included, and names each provider that it took out.
TEST_P(ZemRegisterPegasus, ADeregistrationStoppedOnTheWaySaysWhatItTookOut) {
    struct Stop {
        std::string name;
        int signal;
        std::string className; // whose deletion cimcli is held in, and at which of them
        int nth;
        std::string said;
    };
    const std::vector<Stop> stops{
        {"SIGTERM as cimcli takes out the ninth registration", SIGTERM, "PG_ProviderCapabilities", 9,
         "stopped by SIGTERM"},
        {"SIGINT as cimcli takes out the first provider", SIGINT, "PG_Provider", 1, "interrupted"},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        ASSERT_EQ(zemRegister({}).status, 0);
        const std::vector<Capability> registered = capabilities();
        const Words providers = names("PG_Provider", "Name");
        const std::string count = file("count-" + std::to_string(stop.signal), ""); // a line for each call held
        std::filesystem::permissions(count, std::filesystem::perms(0666));          // for zem-register as another user
        Gate gate("cimcli", tool("cimcli"),
                  "[ \"$1\" = di ] && case \"$2\" in " + stop.className + ".*) ;; *) false ;; esac && echo >>" + count +
                      " && [ $(wc -l <" + count + ") -eq " + std::to_string(stop.nth) + " ]");
        auto deregistering = std::async(std::launch::async, [&] { return zemRegisterThrough(gate, {"-d"}); });
        ASSERT_TRUE(gate.arrived(deregistering))
            << "the run took out no " << stop.className << ": " << deregistering.get();
        const std::string holder = readFile(served->state() / ".zem-register.run.lock");
        const bool signalled = !holder.empty() && kill(std::stoi(holder), stop.signal) == 0;
        gate.open();
        const Outcome stopped = deregistering.get();
        ASSERT_TRUE(signalled) << "no process in the lock: " << holder;
        EXPECT_EQ(stopped.status, 1) << stopped;

        // As the server holds them now: the deletion that was held went on, and is said with the rest.
        const std::size_t taken = registered.size() - capabilities().size();
        EXPECT_EQ(taken, stop.className == "PG_Provider" ? installedLines().size() : std::size_t(stop.nth));
        std::string done = "zem-register: " + stop.said + "\nzem-register: already done:\n  Took out " +
                           std::to_string(taken) + " registrations\n";
        const Words left = names("PG_Provider", "Name");
        for (const std::string& provider : providers)
            if (std::ranges::find(left, provider) == left.end())
                done += "  Took out the provider " + provider + " of ";
        EXPECT_EQ(providers.size() - left.size(), stop.className == "PG_Provider" ? 1U : 0U);
        EXPECT_THAT(stopped.errors, HasSubstr(done));
    }
}

// Lines that a server would not take, for both servers: refused with file and line before anything changes. The
// longest names that both take are registered, and served where the server starts with them.
class ZemRegisterLines : public ZemRegisterPegasus {};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterLines, testing::Values("pegasus", "sfcb"));

TEST_P(ZemRegisterLines, RefusesWhatAServerWouldNotTakeBeforeChangingAnything) {
    const std::string drive = r710("TapeDrive");
    const std::string provider = "ZEMKOSMLR710_TapeDrive_Provider";
    const auto line = [&](const std::string& className, const std::string& nameSpace, const std::string& name,
                          const std::string& library) {
        return className + " " + nameSpace + " " + name + " " + library + " instance\n";
    };
    const std::string first = file("first.registration", line(drive, "root/zem", provider, "ZEMSMLR710MI"));
    struct Case {
        std::string name;
        Words arguments;
        std::string refusal;
    };
    const auto refused = [&](const std::string& name, const std::string& text) {
        return (scratch.path() / name).string() + ":" + text;
    };
    const std::vector<Case> cases{
        {"one class on two lines of one namespace, of two kinds",
         {"-r", file("kinds.registration", line(drive, "root/zem", provider, "ZEMSMLR710MI") + drive +
                                               " root/zem ZEMTEST_Other ZEMSMLR710MI association\n")},
         refused("kinds.registration", "2: " + drive + " in root/zem twice: its line is " + scratch.path().string() +
                                           "/kinds.registration:1")},
        {"one class in two files, written in other cases",
         {"-r", first, "-r",
          file("case.registration", line("zemkosmlr710_tapedrive", "ROOT/ZEM", provider, "ZEMSMLR710MI"))},
         refused("case.registration", "1: zemkosmlr710_tapedrive in ROOT/ZEM twice: its line is " + first + ":1")},
        {"a class name longer than SFCB takes",
         {"-r", file("class.registration", line("Z" + std::string(1021, 'c'), "root/zem", provider, "ZEMSMLR710MI"))},
         refused("class.registration", "1: a class name of 1022 characters: the servers take 1021 at most")},
        {"a namespace longer than SFCB takes",
         {"-r",
          file("namespace.registration", line(drive, "root/" + std::string(1005, 'n'), provider, "ZEMSMLR710MI"))},
         refused("namespace.registration", "1: a namespace of 1010 characters: the servers take 1009 at most")},
        {"a provider name longer than SFCB takes",
         {"-r", file("provider.registration", line(drive, "root/zem", "P" + std::string(1010, 'p'), "ZEMSMLR710MI"))},
         refused("provider.registration", "1: a provider name of 1011 characters: the servers take 1010 at most")},
        {"a library name longer than a file's name may be",
         {"-r", file("library.registration", line(drive, "root/zem", provider, "L" + std::string(249, 'l')))},
         refused("library.registration", "1: a library name of 250 characters: the servers take 249 at most")},
    };
    // What a run may change: SFCB's staging area and repository, or OpenPegasus's registrations and classes.
    const auto state = [&] {
        std::string files;
        if (sfcb())
            for (const std::filesystem::path& directory : {stage(), registrationDir()})
                for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
                    files += entry.path().string() + "\n" + readFile(entry.path());
        return files;
    };
    const std::string before = state();
    for (const Case& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const Outcome outcome = zemRegister(refusal.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.errors,
                    AllOf(HasSubstr("zem-register: the registrations are not valid:\n"),
                          HasSubstr(refusal.refusal + "\n"), HasSubstr("zem-register: nothing was changed")));
        if (sfcb()) {
            EXPECT_EQ(state(), before);
        } else {
            EXPECT_THAT(capabilities(), IsEmpty());
            EXPECT_THAT(served->request({"names", "ZEMKO_System"}), FailsWith(5, testing::_));
        }
    }
}

TEST_P(ZemRegisterLines, RegistersTheLongestNamesThatBothServersTake) {
    const std::string longest = "Z" + std::string(1020, 'c') + " root/" + std::string(1004, 'n') + " P" +
                                std::string(1009, 'p') + " ZEMSMLR710MI instance\n";
    Words arguments{"-r", file("longest.registration", longest)};
    for (const auto& entry : std::filesystem::directory_iterator(prefix() / "share/zem/schema"))
        if (entry.path().extension() == ".registration")
            arguments.insert(arguments.end(), {"-r", entry.path()});
    const Outcome outcome = zemRegister(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome;
    if (sfcb()) {
        takeUp(); // serve builds its repository and registrations from the staging area, and sfcbd starts on them
        EXPECT_THAT(readFile(served->state() / "registration/providerRegister"),
                    AllOf(HasSubstr("[Z" + std::string(1020, 'c') + "]\n"),
                          HasSubstr("   provider: P" + std::string(1009, 'p') + "\n"),
                          HasSubstr("   namespace: root/" + std::string(1004, 'n') + "\n")));
    } else {
        auto expected = installedLines();
        expected.insert("Z" + std::string(1020, 'c') + " root/" + std::string(1004, 'n'));
        EXPECT_EQ(linesHeld(capabilities()), expected);
        EXPECT_THAT(names("PG_Provider", "Name"), Contains("P" + std::string(1009, 'p')));
    }
    registerLibraries(*served);
    expectSameNamesOfEveryClass();
}

// The words of a line may be set apart by any white space: each line of the installed files, written with tabs and
// runs of blanks, is registered with all its kinds, and served.
TEST_P(ZemRegisterLines, TakesAnyWhiteSpaceBetweenTheWords) {
    const Words separators{"\t", "  ", " \t ", "\t\t"}; // one after another, from line to line
    static const std::map<std::string, std::string> TYPES{
        {"instance", "2"}, {"association", "3"}, {"indication", "4"}, {"method", "5"}};
    Words arguments;
    std::set<std::string> expected; // as OpenPegasus holds each line's registration: class, namespace and types
    std::size_t line = 0;
    for (const auto& entry : std::filesystem::directory_iterator(prefix() / "share/zem/schema")) {
        if (entry.path().extension() != ".registration")
            continue;
        std::string text;
        for (const Words& words : installedWords(entry.path().filename())) {
            std::string types;
            for (std::size_t i = 0; i < words.size(); ++i) {
                text += (i == 0 ? "" : separators[line % separators.size()]) + words[i];
                if (i >= 4)
                    types += (types.empty() ? "" : ",") + TYPES.at(words[i]);
            }
            text += line++ % 2 ? "\n" : " \t\n"; // and white space at the end of every other line
            expected.insert(words[0] + " " + words[1] + " " + types);
        }
        arguments.insert(arguments.end(), {"-r", file(entry.path().filename(), text)});
    }
    const Outcome outcome = zemRegister(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome;
    if (!sfcb()) {
        std::set<std::string> held;
        for (const Capability& capability : capabilities())
            held.insert(capability.className + " " + capability.namespaces + " " + capability.types);
        EXPECT_EQ(held, expected);
    }
    takeUp();
    expectServedAsByZemcim();
}

} // namespace
} // namespace zem::test
