// zem-register, as an administrator runs it from an install prefix, in real CIM servers.
#include "support/LockHolder.h"
#include "support/RealServers.h"

#include <fcntl.h>
#include <functional>
#include <list>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>

namespace zem::test {
namespace {

INSTANTIATE_TEST_SUITE_P(, ZemRegister, testing::Values("pegasus", "sfcb"));

TEST_P(ZemRegister, AddsEveryProviderOnceAndTakesThemOutAgain) {
    const Outcome added = zemRegister({});
    ASSERT_EQ(added.status, 0) << added.errors;
    EXPECT_THAT(added.output, HasSubstr(sfcb() ? "Restart sfcbd" : "Registered ZEMSMLR710MI"));
    takeUp();
    expectServedAsByZemcim();

    // A second run changes nothing, the libraries registered in the server's repository included. SFCB's is given
    // the running server's registrations, which serve built from the same staging area.
    const std::filesystem::path live = served->state() / "registration";
    const auto staged = [&] {
        std::string files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(stage()))
            files += entry.path().string() + "\n" + readFile(entry.path());
        return files + readFile(live / "providerRegister");
    };
    const std::string before = sfcb() ? staged() : "";
    const Outcome again = zemRegister(sfcb() ? Words{"--registration-dir", live} : Words{});
    ASSERT_EQ(again.status, 0) << again.errors;
    if (sfcb()) {
        EXPECT_EQ(staged(), before);
        EXPECT_THAT(again.output, HasSubstr("as they are: nothing to do"));
    } else {
        EXPECT_THAT(again.output, AllOf(HasSubstr(", 0 of them registered now"), Not(HasSubstr("Registered "))));
    }
    expectSameNamesOfEveryClass();

    // The second time, there is nothing left to take out. The first time, a registration for each line of the
    // registration files, or the providers' registration and their five MOF files.
    const auto lines = std::ranges::count_if(schema().classes(), [](const server::Class& registered) {
        return !registered.providers.empty(); // a line each
    });
    const std::string firstTime =
        sfcb() ? "Unstaged 6 files of the providers" : "Took out " + std::to_string(lines) + " registrations";
    const std::string secondTime = sfcb() ? "is built without them: nothing to do" : "Took out 0 registrations";
    for (const std::string& said : {firstTime, secondTime}) {
        const Outcome removed = zemRegister({"-d"});
        EXPECT_EQ(removed.status, 0) << removed.errors;
        EXPECT_THAT(removed.output, HasSubstr(said));
    }
    takeUp();
    for (const server::Class* instanceClass : classesWith(server::Kind::Instance))
        EXPECT_THAT(served->request({"names", instanceClass->name}).paths, IsEmpty()) << instanceClass->name;
}

// Each failure names its cause, ends with a non-zero status and says what had been done before it.
TEST_P(ZemRegister, SaysWhatFailedAndWhatWasDoneBeforeIt) {
    const auto file = [&](const std::string& name, const std::string& text) {
        writeFile(scratch.path() / name, text);
        return (scratch.path() / name).string();
    };
    const std::string missing = (scratch.path() / "missing.registration").string();
    const std::string unknownLibrary =
        file("unknown.registration", "# another model\n\n"
                                     "ZEMKOSMLR999_TapeLibrary root/zem ZEMKOSMLR999_Provider ZEMSMLR999MI instance\n");
    const std::string unknownKind =
        file("kind.registration", r710("TapeDrive") + " root/zem P ZEMSMLR710MI instance daemon\n");
    const std::string goodLine = r710("TapeDrive") + " root/zem P ZEMSMLR710MI instance";
    const std::string crlf =
        file("crlf.registration", "# written on Windows\r\n" + goodLine + "\r\n" + goodLine + " method\r\n");
    const std::string mixed =
        file("mixed.registration", goodLine + "\n" + r710("Chassis") + " root/zem P ZEMSMLR710MI instance daemon\n");
    const std::string badMof = file("bad.mof", "class ZEMKO_Broken : {\n");
    const std::string zemko = (prefix() / "share/zem/schema/ZEMKO.mof").string();
    const std::string nothing = "zem-register: nothing was changed";
    // A stand-in for a tool of the server's, first on PATH, which SIGKILL ends where the condition on its arguments
    // holds, and which else runs the tool.
    const auto killing = [&](const std::string& tool, const std::string& condition = "true") {
        const std::filesystem::path directory = scratch.path() / ("killing-" + tool);
        std::filesystem::create_directories(directory);
        writeFile(directory / tool, "#!/bin/sh\nif " + condition + "; then kill -KILL $$; fi\nexec " +
                                        (served->runtime() / "bin" / tool).string() + " \"$@\"\n");
        std::filesystem::permissions(directory / tool, std::filesystem::perms(0755));
        return Environment{
            {"PATH", directory.string() + ":" + (served->runtime() / "bin").string() + ":" + std::getenv("PATH")}};
    };
    struct Case {
        std::string name;
        Words arguments;
        Environment environment;
        int status;
        std::vector<std::string> texts;
        std::vector<std::string> absent = {}; // from what it says
    };
    std::optional<SmallFilesystem> smallTemporary;
    std::vector<Case> cases{
        {"an unknown server", {"-t", "openwbem"}, {}, 2, {"unknown server 'openwbem' for -t"}},
        {"a missing file", {"-r", missing}, {}, 1, {"cannot read " + missing, nothing}},
        {"a library that is not installed",
         {"-r", unknownLibrary},
         {},
         1,
         {"no library libZEMSMLR999MI.so in " + (prefix() / "lib").string(), nothing}},
        {"a kind of provider that no server has",
         {"-r", unknownKind},
         {},
         1,
         {unknownKind + ":1: unknown kind daemon", nothing}},
        {"a file with CRLF line ends",
         {"-r", crlf},
         {},
         1,
         {"the registrations are not valid:\n" + crlf +
              ":1: the file has CRLF line ends, as Windows writes them: give it LF ones, as dos2unix does\n",
          nothing},
         {"expected", "unknown kind", crlf + ":2"}},
        {"a good line before a bad one",
         {"-r", mixed},
         {},
         1,
         {"the registrations are not valid:\n" + mixed + ":2: unknown kind daemon", nothing},
         {goodLine}},
    };
    // A directory that the run may not write in, for its lock: the server's home, or the staging area.
    const std::filesystem::path closed = scratch.path() / "closed";
    if (sfcb())
        copyRuntime(stage(), closed);
    std::filesystem::create_directories(closed);
    std::filesystem::permissions(closed, std::filesystem::perms(0555));
    cases.push_back({"a directory in which the lock cannot be taken",
                     sfcb() ? Words{"--stage", closed} : Words{},
                     sfcb() ? Environment{} : Environment{{"PEGASUS_HOME", closed}},
                     1,
                     {sfcb() ? "cannot write in " + closed.string() + ", the staging area"
                             : "cannot take the lock " + (closed / ".zem-register.run.lock").string(),
                      nothing}});
    if (sfcb()) {
        const std::string nowhere = (scratch.path() / "missing/stage").string();
        cases.push_back({"no staging area, in a directory that is not there either",
                         {"--stage", nowhere},
                         {},
                         1,
                         {"no SFCB staging area in " + nowhere, nothing}});
        const std::string plainFile = file("plain", "");
        // With -d, which finds nothing to unstage, and so builds and compares it with what the path holds.
        cases.push_back({"a registration directory below a regular file",
                         {"-d", "--registration-dir", plainFile + "/registration"},
                         {},
                         1,
                         {"the registration directory " + plainFile + "/registration names no directory: " + plainFile +
                              " is not one",
                          nothing}});
        // Each the directory that the run is given anyway, which it would change without the newline.
        for (const auto& [option, directory] :
             std::map<std::string, std::filesystem::path>{{"--stage", stage()},
                                                          {"--registration-dir", registrationDir()},
                                                          {"--cim-schema", served->runtime() / "share/sfcb/CIM"}}) {
            const std::string given = directory.string();
            cases.push_back({"a path that ends in a newline, for " + option,
                             {option, given + "\n"},
                             {},
                             1,
                             {option + " names no directory: a newline is in '" + given + "\\n'", nothing}});
        }
        cases.push_back({"a MOF that the server refuses",
                         {"-m", zemko, "-m", badMof},
                         {},
                         1,
                         {"sfcbmof could not rebuild the repository from " + stage().string(), nothing}});
        // Where the run stages and builds, in a copy: a tool fails as the filesystem fills up.
        if (whyNoTmpfs(false).empty()) {
            const std::filesystem::path small = scratch.path() / "small-tmp";
            std::filesystem::create_directories(small);
            std::filesystem::permissions(small, std::filesystem::perms(01777));
            smallTemporary.emplace(small, 48);
            cases.push_back(
                {"a temporary directory on a filesystem that fills up",
                 {},
                 {{"TMPDIR", small}},
                 1,
                 {"\nzem-register: the filesystem of " + small.string() + " is full, or nearly: ", nothing}});
        }
        cases.push_back({"sfcbstage killed",
                         {},
                         killing("sfcbstage"),
                         1,
                         {"zem-register: sfcbstage could not stage the providers (sfcbstage was killed by SIGKILL, "
                          "status 137)\n" +
                          nothing}});
        cases.push_back({"sfcbunstage killed",
                         {"-d"},
                         killing("sfcbunstage"),
                         1,
                         {"zem-register: sfcbunstage could not unstage the providers (sfcbunstage was killed by "
                          "SIGKILL, status 137)\n" +
                          nothing}});
    } else {
        const std::filesystem::path silent = scratch.path() / "silent";
        std::filesystem::create_directories(silent);
        giveToRunner({silent});
        for (const Words& arguments : {Words{}, Words{"-d"}})
            cases.push_back(
                {"a server that does not answer",
                 arguments,
                 {{"PEGASUS_HOME", silent}},
                 1,
                 {"the OpenPegasus server does not answer (PEGASUS_HOME=" + silent.string() + ")", nothing}});
        const std::string nowhere = (scratch.path() / "nowhere").string();
        cases.push_back({"a PEGASUS_HOME that does not exist",
                         {},
                         {{"PEGASUS_HOME", nowhere}},
                         1,
                         {"zem-register: PEGASUS_HOME names no directory: " + nowhere, nothing}});
        cases.push_back({"a namespace without the DMTF classes that the MOF needs",
                         {"-m", file("orphan.mof", "class ZEMKO_Orphan : CIM_Nowhere {};\n")},
                         {},
                         1,
                         {"root/zem lacks the DMTF schema, such as CIM_Nowhere", nothing}});
        for (const Words& arguments : {Words{}, Words{"-d"}})
            cases.push_back({"cimcli killed",
                             arguments,
                             killing("cimcli"),
                             1,
                             {"zem-register: cimcli could not list the instances of PG_ProviderCapabilities in "
                              "root/PG_InterOp (cimcli was killed by SIGKILL, status 137)\n" +
                              nothing}});
        const std::string notMof = file("notmof.mof", "These are the classes of the site.\n");
        cases.push_back({"a file that is not MOF",
                         {"-m", notMof},
                         {},
                         1,
                         {"cimmof could not load " + notMof + " into root/zem:\nParsing error:", nothing},
                         {"in part"}});
        cases.push_back({"a MOF that the server refuses",
                         {"-m", zemko, "-m", badMof},
                         {},
                         1,
                         {"cimmof could not load " + badMof + " into root/zem",
                          "already done:\n  Loaded ZEMKO.mof into root/zem"}});
        // The server's own provider serves the class: the refusal comes after cimmof made the module and the
        // provider, which go again.
        cases.push_back(
            {"a line that the server refuses: a class that another provider serves",
             {"-r", file("taken.registration",
                         "PG_OperatingSystem root/cimv2 ZEMKOSMLR710_TapeLibrary_Provider ZEMSMLR710MI instance\n")},
             {},
             1,
             {"the server refused the registrations of ZEMSMLR710MI",
              "took out what cimmof had made of them before it failed: the module ZEMSMLR710MI, the provider "
              "ZEMKOSMLR710_TapeLibrary_Provider",
              // ZEMKO.mof, loaded by the case before, changes nothing now
              "already done:\n  Loaded ZEMKOSMLR310.mof into root/zem\n"},
             {"Loaded ZEMKO.mof"}});
        cases.push_back({"cimmof killed as it registers a library",
                         {"-r", (prefix() / "share/zem/schema/ZEMKO.registration").string()},
                         killing("cimmof", "[ \"$1\" = -nroot/PG_InterOp ]"),
                         1,
                         {nothing, // by this run: the classes are there from the cases before
                          "zem-register: cimmof could not register ZEMSERVERMI (cimmof was killed by SIGKILL, status "
                          "137)\nzem-register: cimmof had made none of them\n"},
                         {"refused", "Loaded"}});
    }
    for (const Case& failure : cases) {
        SCOPED_TRACE(failure.name);
        // Where the run takes its lock: the staging area, or the server's home.
        std::filesystem::path lock = sfcb() ? stage() : served->state();
        if (const auto home = failure.environment.find("PEGASUS_HOME"); home != failure.environment.end())
            lock = home->second;
        lock /= ".zem-register.run.lock";
        const bool locked = std::filesystem::exists(lock);
        const Outcome outcome = zemRegister(failure.arguments, failure.environment);
        EXPECT_EQ(outcome.status, failure.status);
        EXPECT_THAT(outcome.errors, testing::StartsWith("zem-register: ")); // its own word first, not a shell's
        for (const std::string& text : failure.texts)
            EXPECT_THAT(outcome.errors, HasSubstr(text));
        for (const std::string& text : failure.absent)
            EXPECT_THAT(outcome.errors, Not(HasSubstr(text)));
        if (failure.texts.back() != nothing)
            continue;
        EXPECT_EQ(std::filesystem::exists(lock), locked) << "a refused run leaves no lock that it made";
        if (sfcb()) {
            EXPECT_FALSE(std::filesystem::exists(stage() / "regs/zem-providers.reg"));
            EXPECT_THAT(readFile(registrationDir() / "providerRegister"), Not(HasSubstr("ZEM")));
        } else {
            EXPECT_THAT(served->request({"names", "ZEMKO_System"}), FailsWith(5, testing::_));
        }
    }
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all); // for the scratch to go
}

// The run's command, for a Process of its own, which says all on its output, as on a terminal.
std::pair<Words, Environment> sayingAllOnItsOutput(std::pair<Words, Environment> command) {
    command.first.insert(command.first.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
    return command;
}

// Once a child of the test has ended, left unreaped; what it started may live on.
void awaitEnd(const Process& child) {
    siginfo_t info{};
    TEMP_FAILURE_RETRY(waitid(P_PID, child.pid(), &info, WEXITED | WNOWAIT));
}

// The run's command in a process group of its own, which a signal to the group reaches as Ctrl-C reaches a command
// at a terminal, its tools too.
std::pair<Words, Environment> inAGroupOfItsOwn(std::pair<Words, Environment> command) {
    command.first.insert(command.first.begin(), "/usr/bin/setsid");
    return command;
}

// A stand-in for a tool, a shell script, in a directory that a test puts first on the run's PATH.
void writeTool(const std::filesystem::path& tool, const std::string& script) {
    writeFile(tool, "#!/bin/sh\n" + script);
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
}

// A run that was killed leaves its scratch directory behind, which the next run takes away, however it was killed: by
// a tool that it started once it held its lock; right after the directory was made; as it waited for another run's
// lock, whose wait lives on; and in SFCB, in the build, whose tool lives on. The next run starts while what the killed
// one started lives, and takes away the scratch directory all the same: nothing of a killed run holds it. That of a
// run which lives stays.
TEST_P(ZemRegister, TakesAwayTheScratchDirectoryOfARunThatWasKilled) {
    const std::filesystem::path temporary = scratch.path() / "tmp";
    std::filesystem::create_directories(temporary);
    std::filesystem::permissions(temporary, std::filesystem::perms(01777));
    const std::filesystem::path lock = (sfcb() ? stage() : served->state()) / ".zem-register.run.lock";
    const auto left = [&] {
        Words names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary))
            names.push_back(entry.path().filename());
        return names;
    };
    // With a directory of stand-ins first on PATH.
    const auto withFirst = [&](const std::string& directory) {
        return Environment{
            {"TMPDIR", temporary},
            {"PATH", directory + ":" + (served->runtime() / "bin").string() + ":" + std::getenv("PATH")}};
    };
    // Each kills a run, and gives what lets the rest of it go on: a holder of the lock, or a tool held.
    struct Killing {
        std::string name;
        std::function<std::function<void()>()> kill;
    };
    std::optional<Process> killed, holder;
    std::vector<Killing> killings{
        {"by the first tool that it calls once it holds its lock, which then ends",
         [&]() -> std::function<void()> {
             const std::filesystem::path tools = scratch.path() / "tools";
             const std::filesystem::path tool = tools / (sfcb() ? "sfcbstage" : "cimcli");
             writeTool(tool, "kill -KILL \"$(cat " + lock.string() + ")\"\nexit 1\n");
             const Outcome outcome = zemRegister({}, withFirst(tools));
             EXPECT_EQ(outcome.status, 128 + SIGKILL) << outcome;
             return [] {};
         }},
        {"right after it made its scratch directory, with all that it started",
         [&]() -> std::function<void()> {
             Environment environment = stoppedAt("XXXXXX", SIGKILL, true); // the template's end
             environment["TMPDIR"] = temporary;
             const auto [argv, variables] = inAGroupOfItsOwn(zemRegisterCommand({}, environment));
             const Outcome outcome = run(argv, variables);
             EXPECT_EQ(outcome.status, 128 + SIGKILL) << outcome;
             return [] {};
         }},
        {"as it waits for the lock that another run holds",
         [&]() -> std::function<void()> {
             writeFile(lock, "");
             std::filesystem::permissions(lock, std::filesystem::perms(0600)); // as a run makes it
             giveToRunner({lock});
             holdLock(holder, lock);
             const auto [argv, variables] = sayingAllOnItsOutput(zemRegisterCommand({}, {{"TMPDIR", temporary}}));
             killed.emplace(argv, variables);
             EXPECT_THAT(killed->readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)),
                         testing::Optional(HasSubstr("waiting for the lock")));
             // Killed once its wait is a process of its own, the flock that outlives it.
             EXPECT_TRUE(awaitWait(*killed)) << "the run does not wait for the lock";
             kill(killed->pid(), SIGKILL);
             awaitEnd(*killed);
             return [&] { holder->finish(); };
         }},
    };
    std::optional<Gate> building; // SFCB's sfcbmof, which the first call holds
    if (sfcb())
        killings.push_back({"in the build, while sfcbmof goes on", [&]() -> std::function<void()> {
                                building.emplace("sfcbmof", (served->runtime() / "bin/sfcbmof").string());
                                const auto [argv, variables] =
                                    sayingAllOnItsOutput(zemRegisterCommand({"-d"}, withFirst(building->path())));
                                killed.emplace(argv, variables);
                                EXPECT_TRUE(building->arrived(*killed))
                                    << "the run built nothing: " << killed->readAll();
                                EXPECT_EQ(readFile(lock), std::to_string(killed->pid()) + "\n");
                                kill(killed->pid(), SIGKILL);
                                awaitEnd(*killed);
                                return [&] { building->open(); };
                            }});

    // A run that lives, held in its first tool, keeps its scratch directory while a later one, which waits for it,
    // takes away that of a run killed meanwhile.
    const auto names = [&] {
        const Words listed = left();
        return std::set<std::string>(listed.begin(), listed.end());
    };
    const std::string tool = sfcb() ? "sfcbstage" : "cimcli";
    Gate first(tool, (served->runtime() / "bin" / tool).string());
    const auto [liveArgv, liveVariables] = zemRegisterCommand({}, withFirst(first.path()));
    Process live(liveArgv, liveVariables);
    ASSERT_TRUE(first.arrived(live)) << "the run called no tool: " << live.readAll();
    const std::set<std::string> held = names();
    ASSERT_THAT(held, testing::SizeIs(1));
    killings[1].kill(); // right after the scratch directory was made
    std::set<std::string> dead = names();
    dead.erase(*held.begin());
    ASSERT_THAT(dead, testing::SizeIs(1));
    {
        const auto [argv, variables] = sayingAllOnItsOutput(zemRegisterCommand({}, {{"TMPDIR", temporary}}));
        Process next(argv, variables);
        EXPECT_THAT(next.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)),
                    testing::Optional(HasSubstr("waiting for the lock")));
        EXPECT_THAT(names(), AllOf(testing::Contains(*held.begin()), Not(testing::Contains(*dead.begin()))));
        first.open();
        const std::string said = next.readAll();
        EXPECT_EQ(next.finish(), 0) << said;
        live.readAll();
        EXPECT_EQ(live.finish(), 0);
        EXPECT_THAT(left(), IsEmpty());
    }

    for (const Killing& killing : killings) {
        SCOPED_TRACE(killing.name);
        const std::function<void()> goOn = killing.kill();
        ASSERT_THAT(left(), ElementsAre(testing::StartsWith("zem-register.")));
        // What the killed run started goes on once the next run waits for it, if it does.
        const auto [argv, variables] = sayingAllOnItsOutput(zemRegisterCommand({}, {{"TMPDIR", temporary}}));
        Process next(argv, variables);
        std::string said;
        bool wentOn = false;
        while (const auto line = next.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1))) {
            said += *line + "\n";
            if (!wentOn && line->find("waiting for the lock") != std::string::npos) {
                goOn();
                wentOn = true;
            }
        }
        EXPECT_EQ(next.finish(), 0) << said;
        expectOwnWords(said);
        EXPECT_THAT(left(), IsEmpty());
        if (!wentOn)
            goOn();
        if (killed) {
            EXPECT_EQ(killed->finish(), 128 + SIGKILL);
            killed.reset();
        }
    }
}

// Every signal that ends a run says so in the run's own words, and what it had changed, wherever it comes: as a tool
// runs whose errors the run puts aside, such as cimcli reading root/zem's classes, as the staging area is copied, and
// as the server's own compiler runs. The signal comes to the run's process group, as Ctrl-C sends it: from the tool
// itself, or as the run makes the copy of the staging area.
TEST_P(ZemRegister, EverySignalThatEndsARunSaysWhatItHadChanged) {
    struct Moment {
        std::string name, tool, real, when; // the tool's call that the signal comes in
        std::string made = {};              // or else the path that the run makes, by its end
    };
    const auto bin = [&](const std::string& tool) { return (served->runtime() / "bin" / tool).string(); };
    const std::string path = (served->runtime() / "bin").string() + ":" + std::getenv("PATH");
    std::vector<Moment> moments;
    if (sfcb()) {
        moments.push_back({"as the staging area is copied", "", "", "", "/stage"});
        moments.push_back({"as sfcbmof builds", "sfcbmof", bin("sfcbmof"), "true"});
    } else {
        moments.push_back({"as cimcli reads root/zem's classes", "cimcli", bin("cimcli"), "[ \"$1\" = ec ]"});
        moments.push_back({"as cimmof loads a MOF file", "cimmof", bin("cimmof"), "[ \"$1\" = -uc ]"});
    }
    const std::vector<std::pair<int, std::string>> signals{
        {SIGINT, "interrupted"}, {SIGTERM, "stopped by SIGTERM"}, {SIGHUP, "stopped by SIGHUP"}};
    for (const Moment& moment : moments)
        for (const auto& [signal, words] : signals) {
            SCOPED_TRACE(moment.name + ", " + words);
            Environment environment;
            if (moment.made.empty()) {
                const std::filesystem::path tools = scratch.path() / ("tools-" + moment.tool + std::to_string(signal));
                writeTool(tools / moment.tool, "if " + moment.when + "; then kill -" + std::to_string(signal) +
                                                   " 0; fi\nexec " + moment.real + " \"$@\"\n");
                environment["PATH"] = tools.string() + ":" + path;
            } else {
                environment = stoppedAt(moment.made, signal, true);
            }
            const auto [argv, variables] = inAGroupOfItsOwn(zemRegisterCommand({}, environment));
            const Outcome stopped = run(argv, variables);
            EXPECT_EQ(stopped.status, 1) << stopped;
            EXPECT_THAT(stopped.errors, testing::ContainsRegex("zem-register: " + words +
                                                               "\nzem-register: (nothing was changed|already done:)"));
            EXPECT_THAT(stopped.output + stopped.errors, Not(HasSubstr("Terminated")));
            expectOwnWords(stopped.output + stopped.errors);
        }
}

// A signal to the run's process group as it ends, while its scratch directory goes, cuts that short no more: the
// directory goes, with the instances that it may hold, and the run says nothing more.
TEST_P(ZemRegister, ASignalAsTheRunEndsLeavesNoScratchDirectory) {
    const std::filesystem::path temporary = scratch.path() / "tmp";
    std::filesystem::create_directories(temporary);
    std::filesystem::permissions(temporary, std::filesystem::perms(01777));
    // As the first of its files that goes only then goes.
    Environment environment = stoppedAt(sfcb() ? "/instances.before" : "/definitions.before", SIGTERM, true);
    environment["TMPDIR"] = temporary;
    const auto [argv, variables] = inAGroupOfItsOwn(zemRegisterCommand({}, environment));
    const Outcome outcome = run(argv, variables);
    EXPECT_EQ(outcome.status, 0) << outcome;
    EXPECT_THAT(outcome.output + outcome.errors, Not(HasSubstr("Terminated")));
    expectOwnWords(outcome.output + outcome.errors);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// What a run says names each thing once, in its own words, and counts it right: a relative name that begins with a
// dash, a TMPDIR that is missing or closed to the run, an OpenPegasus home that is not set; one registration, one
// class and one file.
TEST_P(ZemRegister, SaysWhatItMeetsInWordsOfItsOwn) {
    namespace fs = std::filesystem;
    struct Case {
        std::string name;
        Words arguments;
        Environment environment;
        int status;
        std::vector<std::string> said;
        std::string unsaid = {};
        bool homeless = false; // with PEGASUS_HOME unset
    };
    const fs::path here = scratch.path() / "here", closed = scratch.path() / "closed";
    const std::string nowhere = (scratch.path() / "nowhere").string();
    writeFile(here / "-x.registration", "# no line\n");
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms(0555));
    giveToRunner({here});
    const std::string schema = (prefix() / "share/zem/schema").string() + "/";
    const std::string system = "ZEMKO_System root/zem ZEMKO_System_Provider ZEMSERVERMI instance\n";
    writeFile(here / "one.registration", system);
    writeFile(here / "two.registration",
              system + "ZEMKO_ObjectManager root/zem ZEMKO_ObjectManager_Provider ZEMSERVERMI instance\n");
    const Words one{"-r", "one.registration", "-m", schema + "ZEMKO.mof"};
    const Words two{"-r", "two.registration", "-m", schema + "ZEMKO.mof"};
    Words oneOut = one;
    oneOut.insert(oneOut.begin(), "-d");
    const std::string staged = "Staged zem-providers.reg and 1 MOF file for root/zem in " + stage().string() + "\n";
    std::vector<Case> cases{
        {"-r with a relative name that begins with a dash",
         {"-r", "-x.registration"},
         {},
         1,
         {"zem-register: no registration lines in " + (here / "-x.registration").string() + "\n"},
         "invalid option"},
        {"a TMPDIR that does not exist",
         {},
         {{"TMPDIR", nowhere}},
         1,
         {"zem-register: cannot make a temporary directory in " + nowhere + ": No such file or directory\n"}},
        {"a TMPDIR that the run may not write in",
         {},
         {{"TMPDIR", closed}},
         1,
         {"zem-register: cannot make a temporary directory in " + closed.string() + ": Permission denied\n"}},
        {"two lines", two, {}, 0, {sfcb() ? staged : "Registered ZEMSERVERMI: 2 classes\n"}},
        {"one of them taken out",
         oneOut,
         {},
         0,
         sfcb() ? Words{"Took out 1 registration from zem-providers.reg in " + stage().string() + "\n",
                        "Unstaged 1 file of the providers from " + stage().string() + "\n"}
                : Words{"Took out 1 registration; the classes stay in root/zem.\n"}},
        {"one line registered",
         one,
         {},
         0,
         sfcb()
             ? Words{staged}
             : Words{"Registered ZEMSERVERMI: 1 class\n", "The providers serve 1 class, 1 of them registered now.\n"}},
    };
    if (!sfcb())
        cases.push_back({"no PEGASUS_HOME, where no server listens",
                         {},
                         {},
                         1,
                         {"zem-register: the OpenPegasus server does not answer: "},
                         "PEGASUS_HOME",
                         true});
    for (const Case& meeting : cases) {
        SCOPED_TRACE(meeting.name);
        auto [argv, variables] = zemRegisterCommand(meeting.arguments, meeting.environment);
        // With no input: a run that took a name for none would read its lines from the terminal.
        argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" </dev/null", here});
        if (meeting.homeless)
            argv.insert(argv.begin(), {"/usr/bin/env", "-u", "PEGASUS_HOME"});
        const Outcome outcome = run(argv, variables);
        EXPECT_EQ(outcome.status, meeting.status) << outcome;
        const std::string said = outcome.output + outcome.errors;
        for (const std::string& text : meeting.said)
            EXPECT_THAT(said, HasSubstr(text));
        if (!meeting.unsaid.empty()) {
            EXPECT_THAT(said, Not(HasSubstr(meeting.unsaid)));
        }
        expectOwnWords(said);
    }
}

// What a run meets is said in its own words, once: a filesystem that fills up, without the lines of the tools that
// failed on it; and in SFCB, where the last providers go and no other class keeps root/zem, the build without it.
TEST_P(ZemRegister, SaysWhatItMeetsInItsOwnWordsOnce) {
    struct Case {
        std::string name;
        Words arguments;
        Environment environment;
        int status;
        std::string said; // once
        std::function<void()> before = {};
    };
    std::vector<Case> cases;
    std::list<SmallFilesystem> small;
    const auto temporary = [&](const std::string& name, std::uintmax_t free) {
        const std::filesystem::path directory = scratch.path() / name;
        std::filesystem::create_directories(directory);
        small.emplace_back(directory, free);
        std::filesystem::permissions(directory, std::filesystem::perms(01777));
        return Environment{{"TMPDIR", directory}};
    };
    const std::string noTmpfs = whyNoTmpfs(false);
    const bool mountable = noTmpfs.empty();
    if (sfcb()) {
        // A repository with every class, which a run copies into the temporary directory and builds anew there.
        const auto built = [&] { ASSERT_EQ(zemRegister({}).status, 0); };
        const auto without = [&](const std::string& model) {
            return Words{"-d", "-r", (prefix() / "share/zem/schema" / ("ZEMKOSML" + model + ".registration")).string()};
        };
        cases.push_back({"-d of the last providers, with no other class to keep root/zem",
                         {"-d"},
                         {},
                         0,
                         "Unstaged 6 files of the providers",
                         [&] {
                             built();
                             std::filesystem::remove(stage() / "mofs/root/zem/site.mof");
                         }});
        if (mountable) {
            // 8 MiB in all: room for the copies, not for the build too.
            cases.push_back({"a temporary directory on a filesystem that the build fills", without("R310"),
                             temporary("tmp-8m", 7 * 1024), 1, "is full", built});
            cases.push_back(
                {"a registration directory on a filesystem that is full", without("R320"), {}, 1, "is full", [&] {
                     small.emplace_back(registrationDir(), 64);
                     giveToRunner({registrationDir()});
                 }});
        }
    } else if (mountable) {
        cases.push_back({"a temporary directory that is full", {}, temporary("tmp-full", 0), 1, "is full"});
    }
    if (cases.empty())
        GTEST_SKIP() << "a small filesystem of its own for a directory is a tmpfs, and " << noTmpfs;
    for (const Case& meeting : cases) {
        SCOPED_TRACE(meeting.name);
        if (meeting.before)
            meeting.before();
        const Outcome outcome = zemRegister(meeting.arguments, meeting.environment);
        EXPECT_EQ(outcome.status, meeting.status) << outcome;
        const std::string said = outcome.output + outcome.errors;
        EXPECT_THAT(linesWith(said, meeting.said), testing::SizeIs(1)) << said;
        EXPECT_THAT(linesWith(said, "cp: "), IsEmpty());
    }
}

} // namespace
} // namespace zem::test
