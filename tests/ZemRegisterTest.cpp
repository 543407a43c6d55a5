// zem-register, as an administrator runs it from an install prefix, in real CIM servers.
#include "support/RealServers.h"

#include <fcntl.h>
#include <sys/file.h>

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
                             : "cannot take the lock " + (closed / ".zem-register.lock").string(),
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
                             {option + " names no directory: a newline is in '" + given + "\n'", nothing}});
        }
        cases.push_back({"a MOF that the server refuses",
                         {"-m", zemko, "-m", badMof},
                         {},
                         1,
                         {"sfcbmof could not rebuild the repository from " + stage().string(), nothing}});
        // Where the run stages and builds, in a copy: a tool fails as the filesystem fills up.
        if (geteuid() == 0) {
            const std::filesystem::path small = scratch.path() / "small-tmp";
            std::filesystem::create_directories(small);
            std::filesystem::permissions(small, std::filesystem::perms::all);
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
        for (const Words& arguments : {Words{}, Words{"-d"}})
            cases.push_back(
                {"a server that does not answer",
                 arguments,
                 {{"PEGASUS_HOME", scratch.path()}},
                 1,
                 {"the OpenPegasus server does not answer (PEGASUS_HOME=" + scratch.path().string() + ")", nothing}});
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
        lock /= ".zem-register.lock";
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

// A run that was killed leaves its scratch directory behind, which the next run takes away. (That a run takes away
// none of a run that lives, the tests of two runs at once show: the first would fail.)
TEST_P(ZemRegister, TakesAwayTheScratchDirectoryOfARunThatWasKilled) {
    const std::filesystem::path temporary = scratch.path() / "tmp";
    std::filesystem::create_directories(temporary);
    std::filesystem::permissions(temporary, std::filesystem::perms::all);
    // The first tool that a run calls once it holds its lock kills the run that the lock names.
    const std::filesystem::path tools = scratch.path() / "tools";
    const std::string tool = sfcb() ? "sfcbstage" : "cimcli";
    const std::filesystem::path lock = (sfcb() ? stage() : served->state()) / ".zem-register.lock";
    std::filesystem::create_directories(tools);
    writeFile(tools / tool, "#!/bin/sh\nkill -KILL \"$(cat " + lock.string() + ")\"\nexit 1\n");
    std::filesystem::permissions(tools / tool, std::filesystem::perms(0755));
    const auto left = [&] {
        Words names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary))
            names.push_back(entry.path().filename());
        return names;
    };

    const Outcome killed = zemRegister(
        {}, {{"TMPDIR", temporary},
             {"PATH", tools.string() + ":" + (served->runtime() / "bin").string() + ":" + std::getenv("PATH")}});
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed;
    const Words leftBehind = left();
    ASSERT_THAT(leftBehind, ElementsAre(testing::StartsWith("zem-register.")));
    // Once the stand-in that the run started, which holds the run's lock on the directory too, has ended.
    const int held = open((temporary / leftBehind[0] / ".held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (flock(held, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    close(held); // and the lock with it
    const Outcome next = zemRegister({}, {{"TMPDIR", temporary}});
    EXPECT_EQ(next.status, 0) << next;
    EXPECT_THAT(left(), IsEmpty());
}

} // namespace
} // namespace zem::test
