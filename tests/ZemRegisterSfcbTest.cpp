// zem-register in SFCB when a run is interrupted, refused, fails or meets another: what the staging area and the
// server's registration directory hold afterwards, and what the server restarted on them serves.
#include "support/RealServers.h"

#include <fcntl.h>
#include <future>
#include <poll.h>
#include <set>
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
        fs::permissions(scratch.path() / "tmp", fs::perms(01777));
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

    // A command run in a mount namespace of its own, on a /tmp of its own that holds only the test's directories, bound
    // in as they are, once the shell lines given have made it ready.
    Words inPrivateTmp(const Words& command, const std::string& ready) const {
        std::set<std::string> kept;
        for (const fs::path& path : {scratch.path(), served->runtime(), served->state()})
            if (const fs::path under = path.lexically_relative("/tmp"); !under.empty() && *under.begin() != "..")
                kept.insert(under.begin()->string());
        std::string bind;
        for (const std::string& name : kept)
            bind += "mkdir /tmp/" + name + " && mount --no-canonicalize --bind /proc/self/fd/3/" + name + " /tmp/" +
                    name + " &&\n";
        Words argv{"/usr/bin/unshare",
                   "-m",
                   "--propagation",
                   "private",
                   "/bin/sh",
                   "-c",
                   "exec 3</tmp && mount -t tmpfs -o mode=1777 tmpfs /tmp &&\n" + bind + "exec 3<&- &&\n" + ready +
                       " || exit 125\nexec \"$@\"\n",
                   "sh"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // A PATH of SFCB's tools without the one missing.
    Environment without(const std::string& missing) const {
        const fs::path directory = scratch.path() / ("without-" + missing);
        fs::create_directories(directory);
        for (const auto& tool : fs::directory_iterator(served->runtime() / "bin"))
            if (tool.path().filename() != missing && !fs::is_symlink(directory / tool.path().filename()))
                fs::create_symlink(tool.path(), directory / tool.path().filename());
        return Environment{{"PATH", directory.string() + ":/usr/bin:/bin"}};
    }

    // The providers registered in the running server, a library of each model, and a subscription of the listener.
    void serveLibrariesAndSubscribe(const Listener& listener) {
        ASSERT_EQ(registerLive({}).status, 0);
        served->restartOnItsState();
        registerLibraries(*served);
        subscribe(*served, listener.port(), "SELECT * FROM " + r710("Indication"));
    }

    // How often each class of the registration files stands in the server's providerRegister, in any letters.
    std::map<std::string, int> registeredClasses() const {
        std::map<std::string, int> count;
        std::map<std::string, std::string> byLowerCase;
        for (const server::Class& registered : schema().classes())
            if (!registered.providers.empty()) {
                count[registered.name] = 0;
                byLowerCase[lowerCase(registered.name)] = registered.name;
            }
        std::istringstream lines(readFile(live() / "providerRegister"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("["))
                continue;
            if (const auto name = byLowerCase.find(lowerCase(line.substr(1, line.find(']') - 1)));
                name != byLowerCase.end())
                ++count[name->second];
        }
        return count;
    }

    static std::string lowerCase(std::string text) {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    std::map<std::string, int> eachOnce() const {
        auto once = registeredClasses();
        for (auto& [name, count] : once)
            count = 1;
        return once;
    }
};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterSfcb, testing::Values("sfcb"));

// sfcbmof builds as ever, cuts its build short, and the run that called it ends as the case says, before sfcbmof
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
        {"Ctrl-C, which reaches the run and sfcbmof", "kill -INT $run; kill -INT $$", 1, {"interrupted", nothing}},
        {"SIGTERM to the run alone, while sfcbmof goes on to its end",
         "kill -TERM $run",
         1,
         {"stopped by SIGTERM", nothing}},
        {"SIGKILL of the run", "kill -KILL $run", 128 + SIGKILL, {}},
        {"SIGKILL of sfcbmof",
         "kill -KILL $$",
         1,
         {"sfcbmof could not rebuild the repository", "ended by SIGKILL", nothing}},
    };
    const auto interrupt = [&](const Words& arguments) {
        for (const Interruption& interruption : interruptions) {
            SCOPED_TRACE(interruption.name);
            standIn("sfcbmof", real("sfcbmof") + " \"$@\"\n" +
                                   "for arg; do\n"
                                   "    [ \"$previous\" = -d ] && repository=$arg\n"
                                   "    [ \"$previous\" = -n ] && namespace=$arg\n"
                                   "    previous=$arg\n"
                                   "done\n"
                                   "truncate -s 1000 \"$repository/$namespace/classSchemas\"\n" +
                                   FIND_RUN + interruption.end + "\n");
            const std::string before = contents({stage(), live()});
            const Outcome interrupted = registerLive(arguments);
            EXPECT_EQ(interrupted.status, interruption.status) << interrupted;
            for (const std::string& text : interruption.texts)
                EXPECT_THAT(interrupted.errors, HasSubstr(text));
            EXPECT_THAT(interrupted.output, Not(HasSubstr("Staged")));
            EXPECT_EQ(contents({stage(), live()}), before);
        }
        fs::remove(tools() / "sfcbmof");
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
// puts everything back itself; killed, the next run does, whatever registration directory it is given itself, and says
// which directories it put back.
TEST_P(ZemRegisterSfcb, ARunStoppedWhileItMovesTheBuildLeavesItAsItWas) {
    ASSERT_EQ(registerLive({}).status, 0);
    const std::string before = contents({stage(), live()});
    // Stopped as the rename of the server's repository aside returns.
    const auto stopWhileMoving = [&](int signal) {
        return registerLive({"-d", "-r", installed("ZEMKOSMLR310.registration")},
                            stoppedAt("/.zem-register.undo/repository", signal));
    };

    const Outcome interrupted = stopWhileMoving(SIGINT);
    EXPECT_EQ(interrupted.status, 1) << interrupted;
    EXPECT_THAT(interrupted.errors,
                AllOf(HasSubstr("zem-register: interrupted"), HasSubstr("zem-register: nothing was changed")));
    EXPECT_THAT(interrupted.output, Not(HasSubstr("Took out")));
    EXPECT_EQ(contents({stage(), live()}), before);

    struct Next {
        std::string name;
        fs::path registration;
        std::string says;
    };
    const std::vector<Next> nextRuns{
        {"the same registration directory", live(), "as they are: nothing to do"},
        {"another registration directory", registrationDir(),
         "Rebuilt the class repository and registrations in " + registrationDir().string()},
    };
    for (const auto& [name, registration, says] : nextRuns) {
        SCOPED_TRACE(name);
        const Outcome killed = stopWhileMoving(SIGKILL);
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed;
        EXPECT_FALSE(fs::exists(live() / "repository"));
        const Outcome next = zemRegister({"--registration-dir", registration}, withTools());
        EXPECT_EQ(next.status, 0) << next;
        EXPECT_THAT(next.output, AllOf(HasSubstr("Put back what a run that was killed had begun to change in " +
                                                 stage().string() + " and " + live().string() + "\n"),
                                       HasSubstr(says)));
        EXPECT_EQ(contents({stage(), live()}), before);
    }
    served->restartOnItsState();
    expectServedAsByZemcim();
}

// The second run waits for the first, which is held in sfcbmof until the second has said so, for the directory that
// both change, and then builds from its own staging area; runs that share no directory do not wait at all, as they
// share no file on the host either.
TEST_P(ZemRegisterSfcb, TwoRunsAtOnceWaitForEachOther) {
    const fs::path ready = scratch.path() / "ready";
    const fs::path go = scratch.path() / "go";
    for (const fs::path& fifo : {ready, go}) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0); // nobody
        }
    }
    const fs::path otherStage = scratch.path() / "other-stage";
    const fs::path otherRegistration = scratch.path() / "other-registration";
    copyRuntime(served->runtime() / "share/sfcb/stage", otherStage);
    fs::create_directories(otherRegistration);
    if (geteuid() == 0) {
        ASSERT_EQ(run({"/bin/chown", "-R", "nobody:nogroup", otherStage, otherRegistration}).status, 0);
    }
    const int goEnd = open(go.c_str(), O_RDWR | O_CLOEXEC); // never waits for a reader
    ASSERT_GE(goEnd, 0);

    struct Pair {
        std::string name;
        Words first, second;
        std::string waitsFor; // the lock, or nothing where the second goes on at once
        std::string secondSays;
        Words thenNothingToDo; // a run that finds the registration directory built from what it stages
    };
    const Words otherStageOnly{"--stage", otherStage};
    const std::vector<Pair> pairs{
        {"one staging area", {}, {}, stage() / ".zem-register.run.lock", "as they are: nothing to do", {}},
        {"two staging areas and one registration directory",
         {"-d"},
         otherStageOnly,
         live() / ".zem-register.run.lock",
         "Staged zem-providers.reg and 5 MOF files for root/zem in " + otherStage.string(),
         otherStageOnly},
        {"two staging areas and two registration directories",
         {"-d", "--stage", otherStage},
         {"--registration-dir", otherRegistration},
         "",
         "Staged zem-providers.reg and 5 MOF files for root/zem in " + stage().string(),
         {"--registration-dir", otherRegistration}},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        // Opened anew for each, as a FIFO that its writer has closed polls readable from then on.
        const int readyEnd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(readyEnd, 0);
        standIn("sfcbmof", "echo ready >" + ready.string() + "\nread line <" + go.string() + "\nexec " +
                               real("sfcbmof") + " \"$@\"\n");
        Words firstArguments{"--registration-dir", live()};
        firstArguments.insert(firstArguments.end(), pair.first.begin(), pair.first.end());
        auto [firstCommand, firstEnvironment] = zemRegisterCommand(firstArguments, withTools());
        const fs::path firstErrors = scratch.path() / "first.err";
        Process first(firstCommand, firstEnvironment, firstErrors);
        pollfd held{readyEnd, POLLIN, 0};
        ASSERT_EQ(poll(&held, 1, 60000), 1) << "the first run did not reach sfcbmof: " << readFile(firstErrors);
        close(readyEnd);
        fs::remove(tools() / "sfcbmof");

        // The second says what it waits for on the output that the test reads.
        Words secondArguments{"--registration-dir", live()};
        secondArguments.insert(secondArguments.end(), pair.second.begin(), pair.second.end());
        auto [secondCommand, secondEnvironment] = zemRegisterCommand(secondArguments, withTools());
        secondCommand.insert(secondCommand.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
        Process second(secondCommand, secondEnvironment);
        std::string secondOutput;
        if (pair.waitsFor.empty()) { // it ends while the first is held
            secondOutput = second.readAll();
            EXPECT_EQ(second.finish(), 0) << secondOutput;
            EXPECT_THAT(secondOutput, Not(HasSubstr("waiting")));
        } else {
            const auto waiting = second.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1));
            EXPECT_THAT(
                waiting.value_or("no line"),
                AllOf(HasSubstr("waiting for the lock " + pair.waitsFor + ", which another process holds (process " +
                                std::to_string(first.pid()) + "); Ctrl-C stops this run, changing nothing")));
        }
        ASSERT_EQ(write(goEnd, "go\n", 3), 3);

        first.readAll();
        EXPECT_EQ(first.finish(), 0) << readFile(firstErrors);
        if (!pair.waitsFor.empty()) {
            secondOutput = second.readAll();
            EXPECT_EQ(second.finish(), 0) << secondOutput;
        }
        EXPECT_THAT(secondOutput, HasSubstr(pair.secondSays));
        if (!pair.thenNothingToDo.empty()) {
            const Outcome again = registerLive(pair.thenNothingToDo);
            EXPECT_EQ(again.status, 0) << again;
            EXPECT_THAT(again.output, HasSubstr("as they are: nothing to do"));
        }
    }
    close(goEnd);

    ASSERT_EQ(registerLive({}).status, 0);
    EXPECT_EQ(registeredClasses(), eachOnce());
    served->restartOnItsState();
    expectServedAsByZemcim();
}

// A MOF that sfcbmof cannot build leaves the staging area and the server's repository as they were, and is not
// staged, so that later runs do not fail for it; warnings of SFCB's tools are shown.
TEST_P(ZemRegisterSfcb, AMofThatDoesNotBuildLeavesTheServerServing) {
    ASSERT_EQ(registerLive({}).status, 0);
    served->restartOnItsState();
    const std::vector<std::pair<std::string, std::string>> broken{
        {"class ZEMKO_Broken : {\n", "syntax error"},
        {"class CIM_ManagedElement { string Foo; };\n", "redefinition of class CIM_ManagedElement"},
        {"These are notes, not MOF.\n", "syntax error"},
    };
    for (const auto& [text, error] : broken) {
        SCOPED_TRACE(error);
        writeFile(scratch.path() / "broken.mof", text);
        const std::string before = contents({stage(), live()});
        const Outcome failed = registerLive({"-m", installed("ZEMKO.mof"), "-m", scratch.path() / "broken.mof"});
        EXPECT_EQ(failed.status, 1);
        EXPECT_THAT(failed.errors, AllOf(HasSubstr("sfcbmof could not rebuild the repository from " + stage().string()),
                                         HasSubstr(error), HasSubstr("zem-register: nothing was changed")));
        EXPECT_EQ(contents({stage(), live()}), before);
    }
    // A build of root/zem that lacks classes of the staged files, as where sfcbmof compiled only some of them, fails.
    standIn("sfcbmof", "for arg; do\n"
                       "    shift\n"
                       "    case $arg in */ZEMKOSML*.mof) ;; *) set -- \"$@\" \"$arg\" ;; esac\n"
                       "done\n"
                       "exec " +
                           real("sfcbmof") + " \"$@\"\n");
    writeFile(scratch.path() / "extra.mof", "class SITE_Extra : CIM_ManagedElement {};\n");
    const std::string before = contents({stage(), live()});
    const Outcome partial = registerLive({"-m", scratch.path() / "extra.mof"});
    fs::remove(tools() / "sfcbmof");
    EXPECT_EQ(partial.status, 1) << partial;
    EXPECT_THAT(partial.errors, AllOf(HasSubstr("sfcbmof built root/zem without "),
                                      HasSubstr(" of the classes that the MOF files staged for it declare, such as "
                                                "ZEMKOSMLR"),
                                      HasSubstr("zem-register: nothing was changed")));
    EXPECT_EQ(contents({stage(), live()}), before);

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
    const std::string notNamedMof = copy("ZEMKO.txt", "ZEMKO.mof");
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
        {"a MOF file not named *.mof, which sfcbrepos would not compile",
         {"-m", notNamedMof},
         {},
         {"not named *.mof, which alone sfcbrepos compiles: the MOF file " + notNamedMof}},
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
// Each rebuild keeps every instance of the repository: the libraries registered before, and a subscription.
TEST_P(ZemRegisterSfcb, TakesOutOneModelAloneAndAddsItBack) {
    Listener listener;
    serveLibrariesAndSubscribe(listener);
    if (HasFatalFailure())
        return;
    const std::string r310 = installed("ZEMKOSMLR310.registration");
    std::istringstream lines(readFile(r310));
    int r310Lines = 0;
    for (std::string line; std::getline(lines, line);)
        r310Lines += !line.empty() && !line.starts_with('#');
    const Outcome removed = registerLive({"-d", "-r", r310});
    ASSERT_EQ(removed.status, 0) << removed;
    EXPECT_THAT(removed.output, AllOf(HasSubstr("Took out " + std::to_string(r310Lines) +
                                                " registrations from zem-providers.reg in " + stage().string()),
                                      Not(HasSubstr("Unstaged")), Not(HasSubstr("Dropped"))));
    served->restartOnItsState();
    for (const server::Class* instanceClass : classesWith(server::Kind::Instance))
        if (instanceClass->name.starts_with("ZEMKOSMLR310_"))
            EXPECT_THAT(served->request({"names", instanceClass->name}).paths, IsEmpty()) << instanceClass->name;
        else
            expectSameAnswer({"names", instanceClass->name});
    expectAlertDelivered(&listener);

    const Outcome added = registerLive({"-r", r310});
    ASSERT_EQ(added.status, 0) << added;
    EXPECT_THAT(added.output,
                AllOf(HasSubstr("Staged zem-providers.reg in " + stage().string()), Not(HasSubstr("MOF"))));
    EXPECT_EQ(registeredClasses(), eachOnce());
    served->restartOnItsState();
    expectSameNamesOfEveryClass(); // the R310 library too, registered before it was taken out
}

// Where the rebuilt repository would lack instances of the old one, as without sfcbinst2mof, the run is refused and
// says which, unless --drop-instances says to go on; the instances of the classes that a run takes out go with them.
TEST_P(ZemRegisterSfcb, SaysWhichInstancesARebuildWouldLose) {
    Listener listener;
    serveLibrariesAndSubscribe(listener);
    if (HasFatalFailure())
        return;
    const Environment withoutSfcbinst2mof = without("sfcbinst2mof");
    const std::string r310 = installed("ZEMKOSMLR310.registration");
    const std::string subscription = "1 CIM_IndicationFilter in root/interop, 1 CIM_IndicationSubscription in "
                                     "root/interop, 1 CIM_ListenerDestinationCIMXML in root/interop";
    std::string libraries;
    for (const std::string model : {"R310", "R320", "R710", "R740"})
        libraries += ", 1 ZEMKOSML" + model + "_DeviceConfiguration in root/zem";
    const std::string every = subscription + libraries;
    struct Rebuild {
        std::string name;
        Words arguments;
        Environment environment;
        int status;
        std::vector<std::string> texts;
        std::string notSaid = {};
        std::string emptied = {}; // a class whose instances the server restarted on the state no longer holds
    };
    const std::vector<Rebuild> rebuilds{
        {"without sfcbinst2mof",
         {"-d", "-r", r310},
         withoutSfcbinst2mof,
         1,
         {"zem-register: the rebuilt repository would lack 7 instances that " + live().string() + " holds: " + every +
              " (SFCB's sfcbinst2mof, which carries them over, is not on PATH); give --drop-instances to rebuild "
              "without them",
          "zem-register: nothing was changed"}},
        {"without sfcbinst2mof, with --drop-instances",
         {"-d", "-r", r310, "--drop-instances"},
         withoutSfcbinst2mof,
         0,
         {"Dropped 7 instances that " + live().string() + " holds: " + every},
         "Left out",
         r710("DeviceConfiguration")},
        {"-d of every provider, whose classes go",
         {"-d"},
         {},
         0,
         {"Left out the instances of the classes taken out of root/zem: " + libraries.substr(2)},
         "Dropped"},
    };
    const fs::path saved = scratch.path() / "saved";
    fs::create_directories(saved);
    ASSERT_EQ(run({"/bin/cp", "-a", stage(), live(), saved}).status, 0);
    for (const Rebuild& rebuild : rebuilds) {
        SCOPED_TRACE(rebuild.name);
        const std::string before = contents({stage(), live()});
        if (!rebuild.emptied.empty()) {
            ASSERT_THAT(served->request({"names", rebuild.emptied}).paths, Not(IsEmpty()));
        }
        const Outcome outcome = registerLive(rebuild.arguments, rebuild.environment);
        EXPECT_EQ(outcome.status, rebuild.status) << outcome;
        const std::string said = outcome.output + outcome.errors;
        for (const std::string& text : rebuild.texts)
            EXPECT_THAT(said, HasSubstr(text));
        if (rebuild.status != 0) {
            EXPECT_EQ(contents({stage(), live()}), before);
        }
        if (!rebuild.notSaid.empty()) {
            EXPECT_THAT(said, Not(HasSubstr(rebuild.notSaid)));
        }
        if (!rebuild.emptied.empty()) {
            served->restartOnItsState();
            EXPECT_THAT(served->request({"names", rebuild.emptied}).paths, IsEmpty());
        }
        fs::remove_all(stage());
        fs::remove_all(live());
        ASSERT_EQ(run({"/bin/cp", "-a", saved / "stage", stage().parent_path()}).status, 0);
        ASSERT_EQ(run({"/bin/cp", "-a", saved / "registration", live().parent_path()}).status, 0);
    }
}

// A class given again in other letters, or in a namespace so given, is the one registered before: its entry is
// replaced, not added.
TEST_P(ZemRegisterSfcb, AClassInOtherLettersKeepsOneEntry) {
    ASSERT_EQ(registerLive({}).status, 0);
    const std::vector<std::pair<std::string, std::string>> spellings{
        {"zemko_system", "root/zem"}, {"ZEMKO_SYSTEM", "root/zem"}, {"ZEMKO_System", "ROOT/Zem"}};
    for (const auto& [spelled, namespaceName] : spellings) {
        SCOPED_TRACE(spelled + " " + namespaceName);
        writeFile(scratch.path() / "other.registration",
                  spelled + " " + namespaceName + " ZEMKO_System_Provider ZEMSERVERMI instance\n");
        const Outcome again = registerLive({"-r", scratch.path() / "other.registration"});
        EXPECT_EQ(again.status, 0) << again;
        EXPECT_EQ(registeredClasses(), eachOnce());
        EXPECT_THAT(readFile(live() / "providerRegister"),
                    HasSubstr("[" + spelled +
                              "]\n   provider: ZEMKO_System_Provider\n   location: ZEMSERVERMI\n"
                              "   type: instance\n   namespace: " +
                              namespaceName + "\n"));
    }
    ASSERT_EQ(registerLive({"-r", installed("ZEMKO.registration")}).status, 0);
    EXPECT_EQ(registeredClasses(), eachOnce());
    served->restartOnItsState();
    expectServedAsByZemcim();
}

// The rebuild passes no instance through /tmp: it keeps every one where /tmp is an empty read-only filesystem, and
// takes none from a /tmp/sfcbinst.mof that another user made there first. Each in a /tmp of the run's own mount
// namespace.
TEST_P(ZemRegisterSfcb, ARebuildPassesNoInstanceThroughTmp) {
    if (const std::string why = whyNoTmpfs(true); !why.empty())
        GTEST_SKIP() << "a /tmp of its own for a run is a tmpfs in a mount namespace, and " << why;
    Listener listener;
    serveLibrariesAndSubscribe(listener);
    if (HasFatalFailure())
        return;
    const std::string planted = "192.0.2.66"; // a library at the other user's address
    const std::vector<std::pair<std::string, std::string>> temporaries{
        {"an empty read-only /tmp", "mount -o remount,ro /tmp"},
        {"a /tmp in which another user made sfcbinst.mof first, as sticky as /tmp",
         "echo 'instance of ZEMKOSMLR310_DeviceConfiguration { InstanceID = \"" + planted +
             "\"; };' >/tmp/sfcbinst.mof && chown daemon:daemon /tmp/sfcbinst.mof"},
    };
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        const auto& [name, ready] = temporaries[i];
        SCOPED_TRACE(name);
        // A class of another package's, new each time, so that each run rebuilds.
        const fs::path site = scratch.path() / ("site" + std::to_string(i) + ".mof");
        writeFile(site, "class SITE_Class" + std::to_string(i) + " : CIM_ManagedElement {};\n");
        const auto [argv, variables] = zemRegisterCommand({"--registration-dir", live(), "-m", site}, withTools());
        const Outcome rebuilt = run(inPrivateTmp(argv, ready), variables);
        expectOwnWords(rebuilt.output + rebuilt.errors);
        EXPECT_EQ(rebuilt.status, 0) << rebuilt;
        EXPECT_THAT(rebuilt.output, HasSubstr("Rebuilt the class repository and registrations in " + live().string()));
        served->restartOnItsState();
        EXPECT_THAT(served->request({"names", "ZEMKOSMLR310_DeviceConfiguration"}).paths,
                    Not(Contains(testing::ResultOf([](const Json& path) { return path.dump(); }, HasSubstr(planted)))));
        expectSameNamesOfEveryClass();
        expectAlertDelivered(&listener);
    }
}

// A rebuild that would hold an instance which neither the old repository held nor the run made, as one that another
// hand put among those carried over, is refused, with --drop-instances too, and changes nothing.
TEST_P(ZemRegisterSfcb, RefusesAnInstanceThatNeitherTheRepositoryHeldNorTheRunMade) {
    Listener listener;
    serveLibrariesAndSubscribe(listener);
    if (HasFatalFailure())
        return;
    standIn("sfcbinst2mof",
            real("sfcbinst2mof") + " \"$@\" || exit\n" +
                "for arg; do\n"
                "    [ \"$previous\" = -o ] && written=$arg\n"
                "    [ \"$previous\" = -n ] && namespace=$arg\n"
                "    previous=$arg\n"
                "done\n"
                "if [ \"$namespace\" = root/zem ] && ! grep -q 192.0.2.99 \"$written\"; then\n"
                "    echo 'instance of ZEMKOSMLR310_DeviceConfiguration { InstanceID = \"192.0.2.99\"; };' "
                ">>\"$written\"\n"
                "fi\n");
    const std::string r320 = installed("ZEMKOSMLR320.registration");
    for (const Words& arguments : {Words{"-d", "-r", r320}, Words{"-d", "-r", r320, "--drop-instances"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const std::string before = contents({stage(), live()});
        const Outcome refused = registerLive(arguments);
        EXPECT_EQ(refused.status, 1) << refused;
        EXPECT_THAT(refused.errors, AllOf(HasSubstr("that neither "), HasSubstr("zem-register: nothing was changed")));
        EXPECT_EQ(contents({stage(), live()}), before);
    }
}

// A registration directory that holds files and is not SFCB's, such as OpenPegasus's home, is refused before anything
// changes, with --drop-instances too: its files are no instances to carry over, nor to drop.
TEST_P(ZemRegisterSfcb, RefusesARegistrationDirectoryThatIsNotSfcbs) {
    // OpenPegasus's home: a repository of classes and instances in a directory each, and no providerRegister.
    const fs::path home = scratch.path() / "pegasus-home";
    writeFile(home / "cimserver_current.conf", "enableHttpConnection=true\n");
    writeFile(home / "repository/root#PG_InterOp/classes/PG_ProviderModule.CIM_LogicalElement",
              "<CLASS NAME=\"PG_ProviderModule\" SUPERCLASS=\"CIM_LogicalElement\"></CLASS>\n");
    writeFile(home / "repository/root#PG_InterOp/instances/PG_ProviderModule.idx",
              "0 123 0 PG_ProviderModule.Name=\"ZEMSMLR310MI\"\n");
    writeFile(home / "repository/root#PG_InterOp/instances/PG_ProviderModule.instances",
              "<INSTANCE CLASSNAME=\"PG_ProviderModule\"></INSTANCE>\n");
    writeFile(home / "repository/root#zem/instances/ZEMKOSMLR310_DeviceConfiguration.idx",
              "0 87 0 ZEMKOSMLR310_DeviceConfiguration.InstanceID=\"192.0.2.31\"\n");
    // A providerRegister beside a repository of OpenPegasus's layout.
    const fs::path mixed = scratch.path() / "mixed";
    writeFile(mixed / "providerRegister", readFile(live() / "providerRegister"));
    writeFile(mixed / "repository/root#zem/classes/ZEMKO_System.CIM_System", "<CLASS NAME=\"ZEMKO_System\"></CLASS>\n");
    writeFile(mixed / "repository/root#zem/instances/ZEMKOSMLR310_DeviceConfiguration.idx",
              "0 87 0 ZEMKOSMLR310_DeviceConfiguration.InstanceID=\"192.0.2.31\"\n");
    giveToRunner({home, mixed});
    for (const fs::path& directory : {home, mixed})
        for (const Words& more : {Words{}, Words{"--drop-instances"}}) {
            SCOPED_TRACE(directory.filename().string() + " " + testing::PrintToString(more));
            const std::string before = contents({stage(), directory});
            Words arguments{"--registration-dir", directory};
            arguments.insert(arguments.end(), more.begin(), more.end());
            const Outcome refused = zemRegister(arguments);
            EXPECT_EQ(refused.status, 1) << refused;
            EXPECT_THAT(refused.errors, AllOf(HasSubstr(directory.string() + " is not an SFCB registration directory"),
                                              HasSubstr("zem-register: nothing was changed")));
            EXPECT_EQ(contents({stage(), directory}), before);
        }
}

// A registration directory that is missing, below another that is missing too, is made where the nearest directory on
// its way takes new files, and built; where that one takes none, the run is refused, naming it, and makes nothing.
TEST_P(ZemRegisterSfcb, MakesAMissingRegistrationDirectoryWhereTheNearestDirectoryTakesIt) {
    const fs::path closed = scratch.path() / "closed", open = scratch.path() / "open";
    fs::create_directories(closed);
    fs::create_directories(open);
    giveToRunner({closed, open});
    fs::permissions(closed, fs::perms(0555));
    const std::string before = contents({stage(), closed});
    const Outcome refused = zemRegister({"--registration-dir", closed / "deep/registration"});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_THAT(refused.errors, AllOf(HasSubstr("cannot write in " + closed.string() + ", the registration directory"),
                                      HasSubstr("zem-register: nothing was changed")));
    EXPECT_EQ(contents({stage(), closed}), before);

    const fs::path made = open / "deep/registration";
    const Outcome built = zemRegister({"--registration-dir", made});
    EXPECT_EQ(built.status, 0) << built;
    EXPECT_THAT(built.output, HasSubstr("Rebuilt the class repository and registrations in " + made.string()));
    EXPECT_TRUE(fs::is_regular_file(made / "providerRegister"));
    EXPECT_TRUE(fs::is_regular_file(made / "repository/root/zem/classSchemas"));
    EXPECT_TRUE(fs::is_regular_file(made / ".zem-register.run.lock")) << "made to hold its lock before the build";
}

// A change that the running server takes while a rebuild goes, as a library registered through it, fails the run,
// rather than going with the old repository: the server restarted on its state still serves that library.
TEST_P(ZemRegisterSfcb, FailsWhereTheServerChangedTheRepositoryMeanwhile) {
    ASSERT_EQ(registerLive({}).status, 0);
    served->restartOnItsState();
    writeFile(scratch.path() / "site.mof", "class SITE_Class : CIM_ManagedElement {};\n");
    Gate gate("sfcbmof", real("sfcbmof"));
    auto rebuilding = std::async(std::launch::async, [&] {
        return registerLive({"-m", scratch.path() / "site.mof"},
                            {{"PATH", gate.path() + ":" + withTools().at("PATH")}});
    });
    ASSERT_TRUE(gate.arrived(rebuilding)) << "the run built nothing: " << rebuilding.get();
    EXPECT_THAT(configure(*served, "R310", "RegisterR310Library", {"IpAddress=192.0.2.77"}), ReturnsValue(0));
    gate.open();
    const Outcome failed = rebuilding.get();
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_THAT(failed.errors, HasSubstr("changed while the rebuild ran"));
    served->restartOnItsState();
    EXPECT_THAT(served->request({"names", "ZEMKOSMLR310_DeviceConfiguration"}).paths,
                Contains(testing::ResultOf([](const Json& path) { return path.dump(); }, HasSubstr("192.0.2.77"))));
}

// A record of an index that a full disk cut short, as when a second library was registered with no room left, names no
// instance: a rebuild counts it neither lost nor dropped, and the library of the whole record stays served.
TEST_P(ZemRegisterSfcb, TakesARecordThatAFullDiskCutShortForNoInstance) {
    ASSERT_EQ(registerLive({}).status, 0);
    served->restartOnItsState();
    registerLibraries(*served);
    EXPECT_THAT(configure(*served, "R310", "RegisterR310Library", {"IpAddress=192.0.2.33"}), ReturnsValue(0));
    writeFile(scratch.path() / "site.mof", "class SITE_Class : CIM_ManagedElement {};\n");
    Outcome rebuilt{};
    served->restartOnItsState([&] {
        // The last record, of the second library, ends within its keys.
        const fs::path index = live() / "repository/root/zem/zemkosmlr310_deviceconfiguration.idx";
        const std::string records = readFile(index);
        fs::resize_file(index, records.find("192.0.2.33") + 5);
        rebuilt = registerLive({"-m", scratch.path() / "site.mof"});
    });
    EXPECT_EQ(rebuilt.status, 0) << rebuilt;
    EXPECT_THAT(rebuilt.output + rebuilt.errors, AllOf(Not(HasSubstr("lack")), Not(HasSubstr("Dropped"))));
    expectSameNamesOfEveryClass();
}

// A mend is refused while an sfcbd runs on the registration directory, naming its first process, and changes nothing,
// though a record is cut; with sfcbd stopped, it takes that record out. Root's run, which can tell root's sfcbd.
TEST_P(ZemRegisterSfcb, RefusesToMendWhileSfcbdRunsOnTheDirectory) {
    ASSERT_EQ(registerLive({}).status, 0);
    served->restartOnItsState();
    registerLibraries(*served);
    if (geteuid() == 0) {
        ASSERT_EQ(run({"/bin/chown", "-R", "root:root", live()}).status, 0);
    }
    const fs::path cut = live() / "repository/root/zem/zemkosmlr310_deviceconfiguration";
    fs::resize_file(cut, fs::file_size(cut) - 50);
    const auto mend = [&] {
        Words argv{prefix() / "bin/zem-register", "-t", "sfcb", "--registration-dir", live(), "--mend"};
        const Outcome outcome = run(argv, {{"PATH", "/usr/bin:/bin"}});
        expectOwnWords(outcome.output + outcome.errors);
        return outcome;
    };
    const std::string before = contents({live()});
    const Outcome refused = mend();
    EXPECT_EQ(refused.status, 1) << refused;
    std::smatch first;
    ASSERT_TRUE(std::regex_search(
        refused.errors, first,
        std::regex("zem-register: sfcbd runs on " + live().string() + " \\(its first process ([0-9]+)\\)")))
        << refused;
    EXPECT_EQ(fs::read_symlink("/proc/" + first[1].str() + "/exe").filename(), "sfcbd");
    std::ifstream stat("/proc/" + first[1].str() + "/stat");
    std::string parent((std::istreambuf_iterator<char>(stat)), {});
    parent = parent.substr(parent.rfind(") ") + 2);
    parent = parent.substr(2, parent.find(' ', 2) - 2);
    EXPECT_NE(fs::read_symlink("/proc/" + parent + "/exe").filename(), "sfcbd") << "not the first process";
    EXPECT_THAT(refused.errors, HasSubstr("\nzem-register: nothing was changed"));
    EXPECT_EQ(contents({live()}), before);
    Outcome mended;
    served->restartOnItsState([&] { mended = mend(); });
    EXPECT_EQ(mended.status, 0) << mended;
    EXPECT_THAT(mended.output, HasSubstr(cut.string() + ": the record of instanceid=\"192.0.2.31\" is cut"));
    EXPECT_THAT(served->request({"names", classOf("R310", "DeviceConfiguration")}).paths, IsEmpty());
}

// A rebuild keeps the mode and owner of each directory and file of the repository that it replaces, such as one that
// its administrator keeps to its owner, with the instances' files: the registered libraries' communities among them.
// What is new is no more open than the repository's top directory.
TEST_P(ZemRegisterSfcb, ARebuildKeepsTheModesOfThePrivateRepository) {
    ASSERT_EQ(registerLive({}).status, 0);
    served->restartOnItsState();
    registerLibraries(*served); // files of instances
    served->stopAsAdministrator();
    giveToRunner({live()}); // as the server's own files are
    fs::permissions(live() / "providerRegister", fs::perms(0600));
    for (const auto& entry : fs::recursive_directory_iterator(live() / "repository"))
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0700 : 0600));
    fs::permissions(live() / "repository", fs::perms(0700));
    // Takes out a model's classes, and adds them back: each time a repository is built anew.
    for (const Words& arguments : {Words{"-d", "-r", installed("ZEMKOSMLR310.registration")}, Words{}}) {
        const Outcome rebuilt = registerLive(arguments);
        ASSERT_EQ(rebuilt.status, 0) << rebuilt;
        ASSERT_THAT(rebuilt.output, HasSubstr("Rebuilt the class repository"));
        std::vector<std::string> open;
        for (const fs::path& path : {live() / "providerRegister", live() / "repository"})
            if (fs::status(path).permissions() != fs::perms(fs::is_directory(path) ? 0700 : 0600))
                open.push_back(path.string());
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(live() / "repository")) {
            ++files;
            struct stat status {};
            ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
            if ((status.st_mode & 07777) != (entry.is_directory() ? 0700U : 0600U) ||
                status.st_uid != (geteuid() == 0 ? 65534U : geteuid()))
                open.push_back(entry.path().string());
        }
        EXPECT_GT(files, 10U);
        EXPECT_THAT(open, IsEmpty());
    }
    served->restartOnItsState();
    expectSameNamesOfEveryClass();
}

// A journal that names a path outside its directory, through '..' or a link, is not this command's: the run refuses
// it, and changes nothing, in the directory or outside it. Root's run, as another account's journal would be met.
TEST_P(ZemRegisterSfcb, RefusesAJournalThatNamesAPathOutsideItsDirectory) {
    const fs::path own = scratch.path() / "own-stage"; // of whoever runs the test, who runs zem-register here
    copyRuntime(stage(), own);
    const fs::path outside = scratch.path() / "outside";
    writeFile(outside / "victim", "a file of its own\n");
    fs::permissions(outside / "victim", fs::perms(0600));
    fs::create_directory(outside / "made");
    fs::create_directories(own / "regs");
    fs::create_directory_symlink(outside, own / "regs/link");
    struct Forgery {
        std::string name;
        std::string file; // of the journal
        std::string text;
    };
    const std::vector<Forgery> forgeries{
        {"a new file to take away, through '..'", "new", "mofs/../../outside/victim\n"},
        {"a new file to take away, through a link", "new", "regs/link/victim\n"},
        {"a file to put back, through a link", "files/regs/link/planted", "hers\n"},
        {"a directory made, through a link", "dirs", "regs/link/made\n"},
    };
    const auto outsideHolds = [&] { return contents({outside}); };
    const std::string before = outsideHolds();
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.name);
        const fs::path journal = own / ".zem-register.undo";
        fs::remove_all(journal);
        writeFile(journal / "new", "");
        writeFile(journal / "dirs", "");
        fs::create_directories(journal / "files");
        writeFile(journal / forgery.file, forgery.text);
        const std::string stageBefore = contents({own});
        auto [argv, variables] = zemRegisterCommand({"--stage", own, "--registration-dir", scratch.path() / "own"});
        if (geteuid() == 0) // root's own run, without setpriv and its words
            argv.erase(argv.begin(), std::ranges::find(argv, "--") + 1);
        const Outcome refused = run(argv, variables);
        expectOwnWords(refused.output + refused.errors);
        EXPECT_EQ(refused.status, 1) << refused;
        EXPECT_THAT(refused.errors, AllOf(HasSubstr("zem-register: the journal " + journal.string() +
                                                    " is not this command's: it names "),
                                          HasSubstr("\nzem-register: nothing was changed")));
        EXPECT_EQ(outsideHolds(), before);
        EXPECT_EQ(contents({own}), stageBefore);
    }
}

} // namespace
} // namespace zem::test
