// zem-register in SFCB when a run is interrupted, refused, fails or meets another: what the staging area and the
// server's registration directory hold afterwards, and what the server restarted on them serves.
#include "support/RealServers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// zem-register given the running server's own registration directory, so that the server restarted on its state
// serves what a run left there; with its temporary files in the test's, where a killed run leaves them, and a
// directory of stand-ins for SFCB's tools first on its PATH.
class ZemRegisterSfcb : public ZemRegister {
protected:
    void SetUp() override {
        ZemRegister::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        served->restart(); // serve builds its registration directory from the staging area, with SFCB's sfcbrepos
        fs::create_directories(tools());
        fs::create_directories(scratch.path() / "tmp");
        fs::permissions(scratch.path() / "tmp", fs::perms::all);
        if (geteuid() == 0) {
            ASSERT_EQ(run({"/bin/chown", "-R", "nobody:nogroup", live(), tools()}).status, 0);
        }
    }

    fs::path live() const { return served->state() / "registration"; }
    fs::path tools() const { return scratch.path() / "tools"; }
    fs::path installed(const std::string& name) const { return prefix() / "share/zem/schema" / name; }

    Environment withTools(const Environment& more = {}) const {
        Environment variables{
            {"PATH", tools().string() + ":" + (served->runtime() / "bin").string() + ":/usr/bin:/bin"},
            {"TMPDIR", scratch.path() / "tmp"}};
        for (const auto& [name, value] : more)
            variables[name] = value;
        return variables;
    }

    Outcome registerLive(Words arguments, const Environment& extraEnv = {}) {
        arguments.insert(arguments.begin(), {"--registration-dir", live()});
        return zemRegister(arguments, withTools(extraEnv));
    }

    // A stand-in for one of SFCB's tools, first on the PATH of withTools(): a shell script.
    void standIn(const std::string& tool, const std::string& script) {
        writeFile(tools() / tool, "#!/bin/sh\n" + script);
        fs::permissions(tools() / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    }

    // Shell lines that set $run to the process of the run of zem-register that started the stand-in.
    static constexpr auto FIND_RUN = "run=$PPID\n"
                                     "while parent=$(awk '$1 == \"PPid:\" { print $2 }' /proc/$run/status) &&\n"
                                     "    tr '\\0' ' ' </proc/$parent/cmdline | grep -q zem-register; do\n"
                                     "    run=$parent\n"
                                     "done\n";

    std::string real(const std::string& tool) const { return (served->runtime() / "bin" / tool).string(); }

    // Every file and directory of the staging area and of a registration directory, with the files' contents; the
    // lock, which names the last run that held it, aside.
    static std::string contents(const std::vector<fs::path>& directories) {
        std::string text;
        for (const fs::path& directory : directories) {
            if (!fs::exists(directory))
                continue;
            std::vector<fs::path> entries;
            for (const auto& entry : fs::recursive_directory_iterator(directory))
                if (entry.path().filename() != ".zem-register.lock")
                    entries.push_back(entry.path());
            std::ranges::sort(entries);
            for (const fs::path& entry : entries) {
                text.append(entry.string()).append(fs::is_directory(entry) ? "/" : "").append("\n");
                if (!fs::is_directory(entry))
                    text.append(readFile(entry)).append("\n");
            }
        }
        return text;
    }

    // How often each class of the registration files stands in the server's providerRegister.
    std::map<std::string, int> registeredClasses() const {
        std::map<std::string, int> count;
        for (const server::Class& registered : schema().classes())
            if (!registered.providers.empty())
                count[registered.name] = 0;
        std::istringstream lines(readFile(live() / "providerRegister"));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("[") && count.contains(line.substr(1, line.find(']') - 1)))
                ++count[line.substr(1, line.find(']') - 1)];
        return count;
    }

    std::map<std::string, int> eachOnce() const {
        auto once = registeredClasses();
        for (auto& [name, count] : once)
            count = 1;
        return once;
    }
};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterSfcb, testing::Values("sfcb"));

// sfcbrepos builds as ever, cuts its build short, and the run that called it ends as the case says, before sfcbrepos
// has ended.
TEST_P(ZemRegisterSfcb, AnInterruptedRebuildLeavesTheServerWhole) {
    struct Interruption {
        std::string name;
        std::string end; // of the stand-in, with $run the run's process
        int status;
        std::vector<std::string> texts;
    };
    const std::string nothing = "zem-register: nothing was changed";
    const std::vector<Interruption> interruptions{
        {"Ctrl-C, which reaches the run and sfcbrepos", "kill -INT $run; kill -INT $$", 1, {"interrupted", nothing}},
        {"SIGTERM to the run alone, while sfcbrepos goes on to its end",
         "kill -TERM $run",
         1,
         {"stopped by SIGTERM", nothing}},
        {"SIGKILL of the run", "kill -KILL $run", 128 + SIGKILL, {}},
        {"SIGKILL of sfcbrepos",
         "kill -KILL $$",
         1,
         {"sfcbrepos could not rebuild the repository", "ended by SIGKILL", nothing}},
    };
    const auto interrupt = [&](const Words& arguments) {
        for (const Interruption& interruption : interruptions) {
            SCOPED_TRACE(interruption.name);
            standIn("sfcbrepos", real("sfcbrepos") + " \"$@\"\n" +
                                     "for arg; do [ \"$previous\" = -r ] && registration=$arg; previous=$arg; done\n"
                                     "for built in \"$registration\"/repository/*/*/classSchemas; do\n"
                                     "    truncate -s 1000 \"$built\"\n"
                                     "done\n" +
                                     FIND_RUN + interruption.end + "\n");
            const std::string before = contents({stage(), live()});
            const Outcome interrupted = registerLive(arguments);
            EXPECT_EQ(interrupted.status, interruption.status) << interrupted;
            for (const std::string& text : interruption.texts)
                EXPECT_THAT(interrupted.errors, HasSubstr(text));
            EXPECT_THAT(interrupted.output, Not(HasSubstr("Staged")));
            EXPECT_EQ(contents({stage(), live()}), before);
        }
        fs::remove(tools() / "sfcbrepos");
    };

    interrupt({});
    const Outcome added = registerLive({});
    ASSERT_EQ(added.status, 0) << added;
    EXPECT_THAT(added.output,
                AllOf(HasSubstr("Staged zem-providers.reg and 5 MOF files for root/zem in " + stage().string()),
                      HasSubstr("Rebuilt the class repository and registrations in " + live().string())));
    EXPECT_EQ(registeredClasses(), eachOnce());
    interrupt({"-d"});

    // A build cut short by another, as a run of earlier versions left it, is built again, though nothing is staged.
    fs::resize_file(live() / "repository/root/zem/classSchemas", 1000000);
    const Outcome again = registerLive({});
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_THAT(again.output, AllOf(HasSubstr("Rebuilt"), Not(HasSubstr("Staged"))));
    served->restartOnItsState();
    expectServedAsByZemcim();
}

// A run stopped after it has moved the server's repository aside, the new one not yet in its place: interrupted, it
// puts everything back itself; killed, the next run does, and then finds everything as it was before.
TEST_P(ZemRegisterSfcb, ARunStoppedWhileItMovesTheBuildLeavesItAsItWas) {
    ASSERT_EQ(registerLive({}).status, 0);
    const std::string before = contents({stage(), live()});
    const auto stopWhileMoving = [&](const std::string& signal) {
        standIn("mv", std::string(FIND_RUN) +
                          "/bin/mv \"$@\"\n"
                          "case $2 in */.zem-register.undo/repository) kill -" +
                          signal + " $run ;; esac\n");
        const Outcome stopped = registerLive({"-d", "-r", installed("ZEMKOSMLR310.registration")});
        fs::remove(tools() / "mv");
        return stopped;
    };

    const Outcome interrupted = stopWhileMoving("INT");
    EXPECT_EQ(interrupted.status, 1) << interrupted;
    EXPECT_THAT(interrupted.errors,
                AllOf(HasSubstr("zem-register: interrupted"), HasSubstr("zem-register: nothing was changed")));
    EXPECT_THAT(interrupted.output, Not(HasSubstr("Took out")));
    EXPECT_EQ(contents({stage(), live()}), before);

    const Outcome killed = stopWhileMoving("KILL");
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed;
    EXPECT_FALSE(fs::exists(live() / "repository"));
    const Outcome next = registerLive({});
    EXPECT_EQ(next.status, 0) << next;
    EXPECT_THAT(next.output, AllOf(HasSubstr("Put back what a run that was killed had begun to change in " +
                                             stage().string() + " and " + live().string()),
                                   HasSubstr("as they are: nothing to do")));
    EXPECT_EQ(contents({stage(), live()}), before);
    served->restartOnItsState();
    expectServedAsByZemcim();
}

// The second run waits for the first, which is held in sfcbrepos until the second has said so, and then finds
// nothing to do.
TEST_P(ZemRegisterSfcb, TwoRunsAtOnceRegisterEachLineOnce) {
    const fs::path ready = scratch.path() / "ready";
    const fs::path go = scratch.path() / "go";
    for (const fs::path& fifo : {ready, go}) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0); // nobody
        }
    }
    standIn("sfcbrepos", "echo ready >" + ready.string() + "\nread line <" + go.string() + "\nexec " +
                             real("sfcbrepos") + " \"$@\"\n");
    const int readyEnd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int goEnd = open(go.c_str(), O_RDWR | O_CLOEXEC); // never waits for a reader
    ASSERT_GE(readyEnd, 0);
    ASSERT_GE(goEnd, 0);

    auto [firstCommand, firstEnvironment] = zemRegisterCommand({"--registration-dir", live()}, withTools());
    const fs::path firstErrors = scratch.path() / "first.err";
    Process first(firstCommand, firstEnvironment, firstErrors);
    pollfd held{readyEnd, POLLIN, 0};
    ASSERT_EQ(poll(&held, 1, 60000), 1) << "the first run did not reach sfcbrepos: " << readFile(firstErrors);

    // The second, without the stand-in, says what it waits for on the output that the test reads.
    Environment plain = withTools({{"PATH", (served->runtime() / "bin").string() + ":/usr/bin:/bin"}});
    auto [secondCommand, secondEnvironment] = zemRegisterCommand({"--registration-dir", live()}, plain);
    secondCommand.insert(secondCommand.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
    Process second(secondCommand, secondEnvironment);
    const auto waiting = second.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1));
    EXPECT_THAT(waiting.value_or("no line"),
                HasSubstr("waiting for the run that holds " + (stage() / ".zem-register.lock").string() + " (process " +
                          std::to_string(first.pid()) + ")"));
    ASSERT_EQ(write(goEnd, "go\n", 3), 3);

    const std::string firstOutput = first.readAll();
    EXPECT_EQ(first.finish(), 0) << readFile(firstErrors);
    EXPECT_THAT(firstOutput, HasSubstr("Staged zem-providers.reg and 5 MOF files"));
    const std::string secondOutput = second.readAll();
    EXPECT_EQ(second.finish(), 0) << secondOutput;
    EXPECT_THAT(secondOutput, HasSubstr("as they are: nothing to do"));
    close(readyEnd);
    close(goEnd);

    EXPECT_EQ(registeredClasses(), eachOnce());
    served->restartOnItsState();
    expectServedAsByZemcim();
}

// A MOF that sfcbrepos cannot build leaves the staging area and the server's repository as they were, and is not
// staged, so that later runs do not fail for it; warnings of SFCB's tools are shown.
TEST_P(ZemRegisterSfcb, AMofThatDoesNotBuildLeavesTheServerServing) {
    ASSERT_EQ(registerLive({}).status, 0);
    served->restartOnItsState();
    const std::vector<std::pair<std::string, std::string>> broken{
        {"class ZEMKO_Broken : {\n", "syntax error"},
        {"class CIM_ManagedElement { string Foo; };\n", "redefinition of class CIM_ManagedElement"},
    };
    for (const auto& [text, error] : broken) {
        SCOPED_TRACE(error);
        writeFile(scratch.path() / "broken.mof", text);
        const std::string before = contents({stage(), live()});
        const Outcome failed = registerLive({"-m", installed("ZEMKO.mof"), "-m", scratch.path() / "broken.mof"});
        EXPECT_EQ(failed.status, 1);
        EXPECT_THAT(failed.errors,
                    AllOf(HasSubstr("sfcbrepos could not rebuild the repository from " + stage().string()),
                          HasSubstr(error), HasSubstr("zem-register: nothing was changed")));
        EXPECT_EQ(contents({stage(), live()}), before);
    }
    const Outcome unchanged = registerLive({});
    EXPECT_EQ(unchanged.status, 0) << unchanged;
    EXPECT_THAT(unchanged.output, HasSubstr("as they are: nothing to do"));

    // sfcbmofpp warns of an include that it cannot find, and stages the rest.
    writeFile(scratch.path() / "site.mof",
              "#pragma include (\"nowhere.mof\")\nclass SITE_Other : CIM_ManagedElement {};\n");
    Words mofs;
    for (const std::string name : {"ZEMKO", "ZEMKOSMLR710", "ZEMKOSMLR740", "ZEMKOSMLR310", "ZEMKOSMLR320"})
        mofs.insert(mofs.end(), {"-m", installed(name + ".mof")});
    mofs.insert(mofs.end(), {"-m", scratch.path() / "site.mof"});
    const Outcome warned = registerLive(mofs);
    EXPECT_EQ(warned.status, 0) << warned;
    EXPECT_THAT(warned.errors, AllOf(HasSubstr("sfcbstage says"), HasSubstr("File not found: #pragma include")));
    EXPECT_THAT(warned.output, HasSubstr("Staged 1 MOF file for root/zem in " + stage().string()));

    served->restartOnItsState();
    expectServedAsByZemcim();
    EXPECT_EQ(served->request({"names", "SITE_Other"}).status, 0);
}

// Each is refused with its file and reason before anything changes: the staging area and the registration directory
// stay as they were, byte for byte.
TEST_P(ZemRegisterSfcb, RefusesBeforeAnythingChanges) {
    const auto copy = [&](const std::string& name, const std::string& from) {
        writeFile(scratch.path() / name, readFile(installed(from)));
        return (scratch.path() / name).string();
    };
    const std::string zemko = installed("ZEMKO.mof");
    const auto without = [&](const std::string& missing) {
        const fs::path directory = scratch.path() / ("without-" + missing);
        fs::create_directories(directory);
        for (const auto& tool : fs::directory_iterator(served->runtime() / "bin"))
            if (tool.path().filename() != missing && !fs::is_symlink(directory / tool.path().filename()))
                fs::create_symlink(tool.path(), directory / tool.path().filename());
        return Environment{{"PATH", directory.string() + ":/usr/bin:/bin"}};
    };
    const std::string split = "SFCB's tools split or expand white space, '*', '?' and '[' in file names";
    struct Refusal {
        std::string name;
        Words arguments;
        Environment environment;
        std::vector<std::string> texts;
        fs::path readOnly = {};
    };
    const std::string blank = copy("with blank.mof", "ZEMKO.mof");
    const std::string star = copy("ZEMKO*.mof", "ZEMKO.mof");
    const std::string inDirectory = copy("a folder/ZEMKO.mof", "ZEMKO.mof");
    const std::string registration = copy("with blank.registration", "ZEMKO.registration");
    const std::string otherZemko = copy("other/ZEMKO.mof", "ZEMKOSMLR310.mof");
    const std::string blankStage = (scratch.path() / "a stage").string();
    const std::vector<Refusal> refusals{
        {"a MOF file's name with a blank", {"-m", blank}, {}, {split, "the MOF file '" + blank + "'"}},
        {"a MOF file's name with '*'", {"-m", star}, {}, {split, "the MOF file '" + star + "'"}},
        {"a MOF file's name with '?'", {"-m", copy("ZEMKO?.mof", "ZEMKO.mof")}, {}, {split, "ZEMKO?.mof'"}},
        {"a MOF file's name with '['", {"-m", copy("ZEMKO[.mof", "ZEMKO.mof")}, {}, {split, "ZEMKO[.mof'"}},
        {"a MOF file in a directory with a blank", {"-m", inDirectory}, {}, {split, "'" + inDirectory + "'"}},
        {"a registration file's name with a blank",
         {"-r", registration},
         {},
         {split, "the registration file '" + registration + "'"}},
        {"a staging area with a blank", {"--stage", blankStage}, {}, {split, "the staging area '" + blankStage + "'"}},
        {"-d of a MOF whose name sfcbunstage would expand", {"-d", "-m", star}, {}, {split, star}},
        {"two MOF files of one name",
         {"-m", zemko, "-m", otherZemko},
         {},
         {"two MOF files of one name, ZEMKO.mof, which the staging area holds once: " + zemko + " and " + otherZemko}},
        {"sfcbmofpp missing", {}, without("sfcbmofpp"), {"sfcbmofpp, a tool of SFCB's, is not on PATH"}},
        {"sfcbmof missing", {}, without("sfcbmof"), {"sfcbmof, a tool of SFCB's, is not on PATH"}},
        {"sfcbmof missing, to take out", {"-d"}, without("sfcbmof"), {"sfcbmof, a tool of SFCB's, is not on PATH"}},
        {"the staging area's MOF folder read-only",
         {},
         {},
         {"cannot write in " + (stage() / "mofs/root/zem").string()},
         stage() / "mofs/root/zem"},
        {"the registration directory read-only",
         {},
         {},
         {"cannot write in " + registrationDir().string()},
         registrationDir()},
    };
    fs::create_directories(registrationDir());
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const std::string before = contents({stage(), registrationDir()});
        if (!refusal.readOnly.empty())
            fs::permissions(refusal.readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        const Outcome refused = zemRegister(refusal.arguments, refusal.environment);
        if (!refusal.readOnly.empty())
            fs::permissions(refusal.readOnly, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(refused.status, 1);
        for (const std::string& text : refusal.texts)
            EXPECT_THAT(refused.errors, HasSubstr(text));
        EXPECT_THAT(refused.errors, HasSubstr("zem-register: nothing was changed"));
        EXPECT_EQ(contents({stage(), registrationDir()}), before);
    }
}

// -d -r takes out the providers of that file alone, whose classes stay; -r adds them back, and the others keep theirs.
TEST_P(ZemRegisterSfcb, TakesOutOneModelAloneAndAddsItBack) {
    ASSERT_EQ(registerLive({}).status, 0);
    const std::string r310 = installed("ZEMKOSMLR310.registration");
    std::istringstream lines(readFile(r310));
    int r310Lines = 0;
    for (std::string line; std::getline(lines, line);)
        r310Lines += !line.empty() && !line.starts_with('#');
    const Outcome removed = registerLive({"-d", "-r", r310});
    ASSERT_EQ(removed.status, 0) << removed;
    EXPECT_THAT(removed.output, AllOf(HasSubstr("Took out " + std::to_string(r310Lines) +
                                                " registrations from zem-providers.reg in " + stage().string()),
                                      Not(HasSubstr("Unstaged"))));
    served->restartOnItsState();
    for (const auto& [model, arguments] : LIBRARIES)
        if (model != "R310") {
            EXPECT_THAT(configure(*served, model, "Register" + model + "Library", arguments), ReturnsValue(0)) << model;
        }
    for (const server::Class* instanceClass : classesWith(server::Kind::Instance))
        if (instanceClass->name.starts_with("ZEMKOSMLR310_"))
            EXPECT_THAT(served->request({"names", instanceClass->name}).paths, IsEmpty()) << instanceClass->name;
        else
            expectSameAnswer({"names", instanceClass->name});

    const Outcome added = registerLive({"-r", r310});
    ASSERT_EQ(added.status, 0) << added;
    EXPECT_THAT(added.output,
                AllOf(HasSubstr("Staged zem-providers.reg in " + stage().string()), Not(HasSubstr("MOF"))));
    EXPECT_EQ(registeredClasses(), eachOnce());
    served->restartOnItsState();
    // The rebuild kept the libraries registered meanwhile: they go, so that all four are registered anew below.
    for (const auto& [model, arguments] : LIBRARIES)
        if (model != "R310") {
            EXPECT_THAT(configure(*served, model, "Deregister" + model + "Library", {arguments.front()}),
                        ReturnsValue(0))
                << model;
        }
    expectServedAsByZemcim();
}

} // namespace
} // namespace zem::test
