// What zem-register makes, copies and takes away, how signals end it and how it names what it is given, through
// stand-in tools of both servers: small shell scripts first on PATH, so that no real server is needed.
#include "support/Account.h"
#include "support/LockHolder.h"
#include "support/Process.h"
#include "support/ZemRegisterStandIns.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <thread>
#include <unistd.h>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class ZemRegisterScratch : public ZemRegisterStandIns {
protected:
    // The paths below the directories, each with the file's text or the link's target: what a run may change.
    static std::string held(const std::vector<fs::path>& tops) {
        std::string text;
        for (const fs::path& top : tops)
            if (fs::exists(fs::symlink_status(top)))
                for (const auto& entry : fs::recursive_directory_iterator(top)) {
                    text += entry.path().string() + "\n";
                    if (entry.is_symlink())
                        text += "-> " + fs::read_symlink(entry.path()).string() + "\n";
                    else if (entry.is_regular_file())
                        text += readFile(entry.path());
                }
        return text;
    }

    // The run's command, killed after the seconds: a run that would go on without end fails its test soon.
    std::pair<Words, Environment> within(int seconds, const Words& arguments, const Environment& extra = {}) const {
        auto [argv, environment] = command(arguments, extra, "022", false, false);
        argv.insert(argv.begin(), {"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds)});
        return {argv, environment};
    }

    // A run, saying all on its output, that waits for the lock, made as a run makes it, which the holder holds.
    void waitingFor(const fs::path& lock, std::optional<Process>& holder, std::optional<Process>& registering) const {
        writeFile(lock, "");
        fs::permissions(lock, fs::perms(0600));
        holdLock(holder, lock);
        auto [argv, environment] = command({}, {}, "022", true, false); // whose wait is its own child
        argv.insert(argv.begin(), {"/usr/bin/timeout", "-s", "KILL", "30"});
        registering.emplace(argv, environment);
        EXPECT_THAT(registering->readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)),
                    testing::Optional(HasSubstr("waiting for the lock")));
    }
};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterScratch, testing::Values("pegasus", "sfcb"));

// What SFCB's runs alone do: copy the staging area and the repository, and journal what they change, which
// OpenPegasus's do not.
class ZemRegisterScratchForSfcb : public ZemRegisterScratch {};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterScratchForSfcb, testing::Values("sfcb"));

// A TMPDIR that is missing is refused, and nothing is made: not even where another makes it once the run has walked it,
// as SFCB's sfcbrepos may, which tells the defaults after that walk; so no scratch directory of root's is ever made in
// a directory that another user made there.
TEST_P(ZemRegisterScratch, RefusesATmpdirThatIsMissingAndMakesNothing) {
    const fs::path late = scratch.path() / "late";
    std::optional<Account> her;
    if (root())
        her.emplace("zemlate");
    writeTool("sfcbrepos", "mkdir -m 1777 " + late.string() +
                               (her ? " && chown " + her->name() + " " + late.string() : "") +
                               "\necho ' -r specify the registration directory [" + registration().string() + "]'\n");
    const Words arguments = sfcb() ? Words{"--stage", stage(), "--cim-schema", schema()} : Words{};
    const Outcome outcome = zemRegister(arguments, {{"TMPDIR", late}});
    EXPECT_EQ(outcome.status, 1) << outcome;
    EXPECT_THAT(outcome.errors, AllOf(HasSubstr("zem-register: cannot make a temporary directory in " + late.string() +
                                                ": No such file or directory\n"),
                                      HasSubstr("zem-register: nothing was changed\n"), Not(HasSubstr("stands in"))))
        << outcome;
    EXPECT_FALSE(fs::exists(late)) << "made after the walk, and used";
}

// A TMPDIR inside a tree that the run copies or rebuilds, SFCB's staging area or registration directory, is refused at
// once, and so is a link below one whose target holds the tree or TMPDIR, as "up -> ../.." below regs: the copy would
// copy itself without end. Each run ends promptly with status 1, never by a signal, and changes nothing.
TEST_P(ZemRegisterScratchForSfcb, RefusesATreeThatItWouldCopyIntoItself) {
    struct Case {
        std::string name;
        std::function<fs::path()> make; // TMPDIR
        std::function<std::string()> said;
    };
    const auto madeAt = [](const fs::path& directory, fs::perms mode) {
        fs::create_directories(directory);
        fs::permissions(directory, mode);
        return directory;
    };
    const auto link = [&](const fs::path& to, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(to, at);
        return temporary();
    };
    const auto lies = [&](const fs::path& tmp, const std::string& role, const fs::path& tree) {
        return "will not use TMPDIR " + tmp.string() + ": it lies in " + role + " " + tree.string();
    };
    const auto leads = [&](const fs::path& at, const fs::path& to, const std::string& holds) {
        return ": the link " + at.string() + " leads to " + to.string() + ", which holds " + holds;
    };
    const std::vector<Case> cases{
        {"TMPDIR in the staging area", [&] { return madeAt(stage() / "tmp", fs::perms(0700)); },
         [&] { return lies(stage() / "tmp", "the staging area", stage()); }},
        {"TMPDIR in the staging area's regs", [&] { return madeAt(stage() / "regs/tmp", fs::perms(0700)); },
         [&] { return lies(stage() / "regs/tmp", "the staging area", stage()); }},
        {"TMPDIR, a directory that anyone may write in, in the staging area's mofs/root/interop",
         [&] { return madeAt(stage() / "mofs/root/interop/tmp", fs::perms(01777)); },
         [&] { return std::string("will not use "); }},
        {"TMPDIR in the registration directory", [&] { return madeAt(registration() / "tmp", fs::perms(0700)); },
         [&] { return lies(registration() / "tmp", "the registration directory", registration()); }},
        {"a link below regs to an ancestor, which holds TMPDIR", [&] { return link("../..", stage() / "regs/up"); },
         [&] { return leads(stage() / "regs/up", scratch.path(), "TMPDIR " + temporary().string()); }},
        {"a link in the staging area to TMPDIR", [&] { return link(temporary(), stage() / "mofs/tmp"); },
         [&] { return leads(stage() / "mofs/tmp", temporary(), "TMPDIR " + temporary().string()); }},
        {"a link deep in the staging area to the staging area",
         [&] { return link("../../..", stage() / "mofs/root/zem/back"); },
         [&] { return leads(stage() / "mofs/root/zem/back", stage(), stage().string()); }},
        {"two links in the staging area that lead to each other's directory",
         [&] {
             link("../mofs", stage() / "regs/mofs");
             return link("../regs", stage() / "mofs/regs");
         },
         [&] { return std::string("so that a copy of it would never end"); }},
        {"a link in the registration directory's repository to the registration directory",
         [&] { return link("../..", registration() / "repository/root/up"); },
         [&] {
             return "will not use the registration directory " + registration().string() +
                    leads(registration() / "repository/root/up", registration(), registration().string());
         }},
    };
    for (const Case& loop : cases) {
        SCOPED_TRACE(loop.name);
        const fs::path tmp = loop.make();
        const std::string before = held({stage(), registration(), temporary()});
        const auto [argv, environment] = within(30, {}, {{"TMPDIR", tmp}});
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = run(argv, environment);
        EXPECT_EQ(outcome.status, 1) << outcome;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_THAT(outcome.errors, AllOf(HasSubstr(loop.said()), HasSubstr("zem-register: nothing was changed\n"),
                                          Not(HasSubstr("stands in"))))
            << outcome;
        EXPECT_EQ(held({stage(), registration(), temporary()}), before);
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            fs::remove_all(entry.path());
        SetUp();
    }
}

// Such a link made while the run waits for the staging area's lock, as by the run that holds it, is refused as well,
// before the run copies anything.
TEST_P(ZemRegisterScratchForSfcb, RefusesALinkBackIntoTheTreeMadeWhileItWaited) {
    std::optional<Process> holder, registering;
    waitingFor(stage() / ".zem-register.run.lock", holder, registering);
    fs::create_directory_symlink("../..", stage() / "regs/up");
    const std::string before = held({stage(), registration()});
    holder->finish();
    const std::string said = registering->readAll();
    EXPECT_EQ(registering->finish(), 1) << said;
    EXPECT_THAT(said, AllOf(HasSubstr("will not use the staging area " + stage().string() + ": the link " +
                                      (stage() / "regs/up").string() + " leads to " + scratch.path().string()),
                            Not(HasSubstr("stands in"))))
        << said;
    EXPECT_EQ(held({stage(), registration()}), before);
}

// What another user was let write in while the run waited for the lock, as by the run that holds it, is refused
// before anything changes, though the run itself never opens what lies there: only the server's tools read the DMTF
// schema, and OpenPegasus's repository. All that the run reaches is walked again once it holds its lock.
TEST_P(ZemRegisterScratch, RefusesWhatAnotherMayWriteMadeWhileItWaited) {
    const fs::path opened = sfcb() ? schema() : home() / "repository";
    const std::string role = sfcb() ? "the DMTF schema" : "the repository of PEGASUS_HOME";
    std::optional<Process> holder, registering;
    waitingFor((sfcb() ? stage() : home()) / ".zem-register.run.lock", holder, registering);
    fs::permissions(opened, fs::perms(0777));
    const std::string before = held({stage(), registration(), home()});
    holder->finish();
    const std::string said = registering->readAll();
    EXPECT_EQ(registering->finish(), 1) << said;
    EXPECT_THAT(said, AllOf(HasSubstr("will not use " + role + " " + opened.string() + ": it belongs to "),
                            HasSubstr("mode 0777, which lets another user write in it"), Not(HasSubstr("stands in"))))
        << said;
    EXPECT_EQ(held({stage(), registration(), home()}), before);
}

// The first signal that came names the end of the run, though another came after it: here SIGINT, then SIGHUP, while
// the run is held writing a tool's long warnings to an output that is not read meanwhile.
TEST_P(ZemRegisterScratch, NamesTheFirstSignalThatCame) {
    const std::string warnings = "head -c 200000 /dev/zero | tr '\\0' w; echo; exit 0\n";
    Words arguments;
    if (sfcb()) {
        writeTool("sfcbstage", warnings);
    } else {
        writeTool("cimcli", "exit 0\n");
        writeTool("cimmof", warnings);
        writeFile(scratch.path() / "own.mof", "class ZEM_Own {};\n");
        arguments = {"-m", scratch.path() / "own.mof"};
    }
    const auto [argv, environment] = command(arguments, {}, "022", true, false);
    Process registering(argv, environment);
    // Held in its write of them, which the output's pipe cannot take whole.
    const std::string syscall = "/proc/" + std::to_string(registering.pid()) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!readFile(syscall).starts_with("1 0x2 ") && !registering.ended() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(readFile(syscall).starts_with("1 0x2 ")) << "the run is not held in its write";
    kill(registering.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(registering.pid(), SIGHUP);
    const std::string said = registering.readAll();
    EXPECT_EQ(registering.finish(), 1) << said.substr(said.size() - std::min<std::size_t>(said.size(), 2000));
    EXPECT_THAT(said, AllOf(HasSubstr("\nzem-register: interrupted\n"), Not(HasSubstr("stopped by SIGHUP"))));
}

// A relative argument is the current directory's, however deep that lies: here -r, from a directory whose path is
// longer than the kernel tells, never the file of that name in /.
TEST_P(ZemRegisterScratch, ResolvesARelativeArgumentFromADeepCurrentDirectory) {
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    const std::string part(200, 'd');
    fs::path deep = scratch.path();
    for (int i = 0; i < 22; ++i) {
        ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
        deep /= part;
    }
    const int file = open("deep.registration", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "not a line\n", 11), 11);
    close(file);
    const Outcome outcome = zemRegister({"-r", "deep.registration"});
    ASSERT_EQ(chdir("/"), 0);
    run({"/bin/rm", "-rf", scratch.path() / part});
    EXPECT_EQ(outcome.status, 1) << outcome.errors.substr(0, 300);
    EXPECT_THAT(outcome.errors, HasSubstr("\n" + (deep / "deep.registration").string() +
                                          ":1: expected \"Class Namespace ProviderName Library kind...\""))
        << outcome.errors.substr(0, 300);
}

// Every option's value is said as a path is, escaped: a newline in it, or in an unknown argument, starts no line of
// the run's own.
TEST_P(ZemRegisterScratch, EscapesEveryOptionsValue) {
    const std::vector<std::pair<Words, std::string>> cases{
        {{"-t", "pegasus\nzem-register: done"}, "unknown server 'pegasus\\nzem-register: done' for -t"},
        {{"--forged\nzem-register: done"}, "unknown argument '--forged\\nzem-register: done'"},
    };
    for (const auto& [arguments, said] : cases) {
        SCOPED_TRACE(said);
        const Outcome outcome = zemRegister(arguments);
        EXPECT_EQ(outcome.status, 2) << outcome;
        EXPECT_THAT(outcome.errors, AllOf(HasSubstr(said), Not(HasSubstr("\nzem-register: done")))) << outcome;
    }
}

// Putting back the repository of a run that was killed takes the live one away without following a link in it: the
// link's target, outside the registration directory, stays whole.
TEST_P(ZemRegisterScratchForSfcb, PuttingBackAKilledRunsRepositoryFollowsNoLink) {
    const fs::path outside = scratch.path() / "outside";
    writeFile(outside / "precious", "kept\n");
    writeFile(registration() / "providerRegister", "");
    writeFile(registration() / "repository/root/cimv2/classSchemas", "live\n");
    fs::create_directory_symlink(outside, registration() / "repository/root/cimv2/linked");
    // As a run leaves it that was killed once it had moved the repository aside.
    writeFile(registration() / ".zem-register.undo/stage", stage().string() + "\n");
    writeFile(registration() / ".zem-register.undo/repository/root/cimv2/classSchemas", "old\n");
    const Outcome outcome = zemRegister({});
    EXPECT_THAT(outcome.output, HasSubstr("Put back what a run that was killed had begun to change in")) << outcome;
    EXPECT_THAT(outcome.errors, HasSubstr("sfcbstage stands in")) << outcome;
    EXPECT_EQ(readFile(outside / "precious"), "kept\n");
    EXPECT_EQ(readFile(registration() / "repository/root/cimv2/classSchemas"), "old\n");
}

// One run at a time is inside the server's tools: a run that waited for a lock that its holder took away as it ended,
// as a run does, takes a lock that is named, so that a third run that comes meanwhile waits for it, and is never inside
// with it. In SFCB, the third builds into another registration directory, whose lock holds no one up.
TEST_P(ZemRegisterScratch, NoTwoRunsAreInsideTheToolsTogether) {
    const fs::path lock = (sfcb() ? stage() : home()) / ".zem-register.run.lock";
    const fs::path inside = scratch.path() / "inside", together = scratch.path() / "together",
                   go = scratch.path() / "go";
    writeTool(sfcb() ? "sfcbstage" : "cimcli", "mkdir " + inside.string() + " 2>/dev/null || echo together >> " +
                                                   together.string() + "\ni=0; while [ ! -e " + go.string() +
                                                   " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                                   "rmdir " +
                                                   inside.string() +
                                                   " 2>/dev/null\necho \"$0 stands in\" >&2\nexit 1\n");
    writeFile(lock, "");
    fs::permissions(lock, fs::perms(0600)); // as a run makes it
    std::optional<Process> holder;
    holdLock(holder, lock);
    const auto [argv, environment] = command({}, {}, "022", true, false); // whose wait is its own child
    Process second(argv, environment);
    EXPECT_THAT(second.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)),
                testing::Optional(HasSubstr("waiting for the lock")));
    ASSERT_TRUE(awaitWait(second)) << "the run does not wait for the lock";
    fs::remove(lock); // as the holder, a run, takes it away as it ends
    holder->finish();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(inside) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(inside)) << "the run that waited did not go on";
    // For SFCB, with a registration directory of its own, so that the staging area's lock alone keeps it out.
    const Words others{"--stage",      stage(), "--registration-dir", scratch.path() / "registration2",
                       "--cim-schema", schema()};
    const auto [thirdArgv, thirdEnvironment] = command(sfcb() ? others : Words{}, {}, "022", true, false);
    Process third(thirdArgv, thirdEnvironment);
    std::string said;
    bool waited = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!waited && !fs::exists(together) && std::chrono::steady_clock::now() < deadline)
        if (const auto line = third.readLine(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
            said += *line + "\n";
            waited = line->find("waiting for the lock") != std::string::npos;
        }
    writeFile(go, "");
    said += third.readAll();
    second.readAll();
    EXPECT_EQ(second.finish(), 1);
    EXPECT_EQ(third.finish(), 1) << said;
    EXPECT_TRUE(waited) << said;
    EXPECT_FALSE(fs::exists(together)) << "two runs were inside the tool together";
}

// The scratch directories that dead runs left go where they are the run's user's, and only those: root keeps out of
// another user's of such a name, and of a filesystem mounted at one, which need never answer (here a tmpfs, in the
// run's own mount namespace, in place of such a user's FUSE mount).
TEST_P(ZemRegisterScratch, TakesAwayOnlyItsOwnScratchDirectoriesOfDeadRuns) {
    if (!root())
        GTEST_SKIP() << "another user's directory needs root, to make that user";
    if (const std::string why = whyNoTmpfs(true); !why.empty())
        GTEST_SKIP() << why;
    const Account her("zemscratch");
    const fs::path shared = scratch.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    const fs::path hers = shared / "zem-register.999999-1.AAAAAA", mine = shared / "zem-register.999998-1.BBBBBB",
                   mounted = shared / "zem-register.999997-1.CCCCCC";
    writeFile(hers / "hers", "kept\n");
    her.owns(hers);
    her.owns(hers / "hers");
    writeFile(mine / "mine", "");
    fs::create_directories(mounted);
    auto [argv, environment] = within(60, {}, {{"TMPDIR", shared}});
    argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                               "mount -t tmpfs -o mode=0700 zemscratch " + mounted.string() + " && echo x > " +
                                   mounted.string() + "/inside || exit 99\n\"$@\"; status=$?\n[ -e " +
                                   mounted.string() + "/inside ] && echo \"the mount's file stays\"\nexit $status\n",
                               "sh"});
    const Outcome outcome = run(argv, environment);
    EXPECT_EQ(outcome.status, 1) << outcome;
    EXPECT_THAT(outcome.errors, HasSubstr("stands in")) << outcome;
    EXPECT_THAT(outcome.output, HasSubstr("the mount's file stays")) << outcome;
    EXPECT_EQ(readFile(hers / "hers"), "kept\n");
    EXPECT_FALSE(fs::exists(mine)) << "a dead run's scratch directory of root's stays";
}

} // namespace
} // namespace zem::test
