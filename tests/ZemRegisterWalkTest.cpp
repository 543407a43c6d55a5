// zem-register's walk, its locks and what it makes, as another local user would meet them, through stand-in tools of
// both servers: small shell scripts first on PATH, so that no real server is needed.
#include "support/Account.h"
#include "support/LockHolder.h"
#include "support/Process.h"
#include "support/ServerSuites.h"
#include "support/ZemRegisterStandIns.h"

#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using Words = std::vector<std::string>;

// What one server's runs alone meet: SFCB's make directories and files outside their scratch directory, and run a
// tool between the walk and the use of what it walked; OpenPegasus's take a path with white space, which SFCB's
// refuse, as its scripts would split it.
ZEM_SUITES_FOR_EACH_SERVER(ZemRegisterWalk, ZemRegisterStandIns);

// Every path that a run reads, writes or runs a tool from, each part on its way and all below the directories that it
// builds from, is root's or the runner's and writable by no one else: a group passes only where it is its owner's own,
// and a directory that anyone may write in only with the sticky bit, on the way or as TMPDIR. What another local user
// may do to reach into a run is refused before anything changes or any tool runs, naming the part that fails, whether
// it is a link or a link's target, and its owner and mode or ACL. Root's runs are tried as another account would
// attack them, one of the test's own and one whose primary group is root, which root alone may make.
TEST_P(ZemRegisterWalk, RefusesWhatAnotherUserMayWriteOrLinkWhereverItLies) {
    struct Case {
        std::string name;
        std::function<std::pair<Words, Environment>()> make; // the run's arguments and environment
        std::function<Words()> said;                         // what its refusal says, in order
        Words absent = {};
        fs::path current = {}; // where the run starts, with PEGASUS_HOME empty
    };
    std::optional<Account> her, rootGroup;
    if (root())
        her.emplace("zemwalk");
    if (root())
        rootGroup.emplace("zemwroot", Words{"--gid", "root"});
    const std::string other = her ? her->name() : geteuid() == 65534 ? "daemon" : "nobody";
    const std::string otherGroup = her ? her->name() : getegid() == 65534 ? "daemon" : "nogroup";
    // Made again before each case, as each begins from SetUp's scratch.
    const fs::path open = scratch.path() / "open", shared = scratch.path() / "shared", theirs = scratch.path() / "hers";
    const auto prepare = [&] {
        directory("open", fs::perms(0777));
        directory("shared", fs::perms(01777));
        writeFile(scratch.path() / "root.registration", "");
        writeFile(scratch.path() / "hers.registration", "not a line\n");
        directory("hers", fs::perms(0755));
        if (her) {
            her->owns(theirs);
            her->owns(scratch.path() / "hers.registration");
        }
    };
    const auto lets = [](const fs::path& part) { return described(part) + ", which lets another user write in it"; };
    std::vector<Case> cases{
        {"TMPDIR, the runner's link to a directory that anyone may write in",
         [&] {
             fs::create_directory_symlink(open, scratch.path() / "tmp-link");
             return std::pair{Words{}, Environment{{"TMPDIR", scratch.path() / "tmp-link"}}};
         },
         [&] {
             return Words{"will not use TMPDIR " + (scratch.path() / "tmp-link").string() + ": " + open.string() +
                          " (the target of the link " + (scratch.path() / "tmp-link").string() + ") belongs to " +
                          lets(open)};
         }},
        {"TMPDIR that anyone may write in, without the sticky bit",
         [&] {
             return std::pair{Words{}, Environment{{"TMPDIR", open}}};
         },
         [&] { return Words{"will not use TMPDIR " + open.string() + ": it belongs to " + lets(open)}; }},
        {"TMPDIR, with a newline and a tab in its name, that anyone may write in",
         [&] {
             directory("new\nline\tand tab", fs::perms(0777));
             return std::pair{Words{}, Environment{{"TMPDIR", scratch.path() / "new\nline\tand tab"}}};
         },
         [&] {
             return Words{"will not use TMPDIR " + (scratch.path() / "new\\nline\\tand tab").string() +
                          ": it belongs to " + lets(scratch.path() / "new\nline\tand tab")};
         }},
        {"a registration file that anyone may write in, of lines that are not valid",
         [&] {
             writeFile(scratch.path() / "open.registration", "not a line\n");
             fs::permissions(scratch.path() / "open.registration", fs::perms(0666));
             return std::pair{Words{"-r", scratch.path() / "open.registration"}, Environment{}};
         },
         [&] {
             return Words{"will not use the registration file " + (scratch.path() / "open.registration").string() +
                          ": it belongs to " + lets(scratch.path() / "open.registration")};
         },
         {"not valid"}},
        {"a sparse registration file of 4 GiB",
         [&] {
             writeFile(scratch.path() / "huge.registration", "");
             fs::resize_file(scratch.path() / "huge.registration", std::uintmax_t(4) << 30);
             return std::pair{Words{"-r", scratch.path() / "huge.registration"}, Environment{}};
         },
         [&] {
             return Words{"will not use the registration file " + (scratch.path() / "huge.registration").string() +
                          ": it holds 4294967296 bytes, more than the 1048576 that any such file needs"};
         }},
        {"an ACL on a directory of the prefix that lets another user write in it",
         [&] {
             EXPECT_EQ(run({"/usr/bin/setfacl", "-m", "u:" + other + ":rwx", prefix() / "share/zem/schema"}).status, 0);
             return std::pair{Words{}, Environment{}};
         },
         [&] {
             return Words{"will not use the installed prefix " + (prefix() / "share/zem/schema").string() +
                          ": it belongs to " + described(prefix() / "share/zem/schema") + ", whose ACL lets user " +
                          other + " write in it"};
         }},
        {"an ACL on a directory of the prefix that lets another group write in it",
         [&] {
             EXPECT_EQ(run({"/usr/bin/setfacl", "-m", "g:" + otherGroup + ":rwx", prefix() / "lib"}).status, 0);
             return std::pair{Words{}, Environment{}};
         },
         [&] {
             return Words{"will not use the installed prefix " + (prefix() / "lib").string() + ": it belongs to " +
                          described(prefix() / "lib") + ", whose ACL lets group " + otherGroup + " write in it"};
         }},
        {"a library of the providers that anyone may write in",
         [&] {
             fs::permissions(prefix() / "lib/libZEMSMLR710MI.so", fs::perms(0666));
             return std::pair{Words{}, Environment{}};
         },
         [&] {
             return Words{"will not use the library " + (prefix() / "lib/libZEMSMLR710MI.so").string() +
                          ": it belongs to " + lets(prefix() / "lib/libZEMSMLR710MI.so")};
         }},
    };
    // SFCB's directories, as the run is given them.
    const auto given = [&](const fs::path& staged, const fs::path& registered) {
        return Words{"--stage", staged, "--registration-dir", registered, "--cim-schema", schema()};
    };
    if (sfcb()) {
        cases.push_back({"a staging area that anyone may write in, though sticky",
                         [&] {
                             writeFile(scratch.path() / "shared-stage/default.reg", "");
                             directory("shared-stage", fs::perms(01777));
                             return std::pair{given(scratch.path() / "shared-stage", registration()), Environment{}};
                         },
                         [&] {
                             const fs::path shared = scratch.path() / "shared-stage";
                             return Words{"will not use the staging area " + shared.string() + ": it belongs to " +
                                          lets(shared)};
                         }});
        cases.push_back({"a registration directory that anyone may write in",
                         [&] {
                             directory("shared-registration", fs::perms(0777));
                             return std::pair{given(stage(), scratch.path() / "shared-registration"), Environment{}};
                         },
                         [&] {
                             const fs::path shared = scratch.path() / "shared-registration";
                             return Words{"will not use the registration directory " + shared.string() +
                                          ": it belongs to " + lets(shared)};
                         }});
        cases.push_back({"the staging area's mofs/root/interop, which anyone may write in",
                         [&] {
                             directory("stage/mofs/root/interop", fs::perms(0777));
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the staging area " + stage().string() + ": " +
                                          (stage() / "mofs/root/interop").string() + " belongs to " +
                                          lets(stage() / "mofs/root/interop")};
                         }});
        cases.push_back({"a MOF file in the staging area that anyone may write in",
                         [&] {
                             writeFile(stage() / "mofs/root/zem/open.mof", "");
                             fs::permissions(stage() / "mofs/root/zem/open.mof", fs::perms(0666));
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the staging area " + stage().string() + ": " +
                                          (stage() / "mofs/root/zem/open.mof").string() + " belongs to " +
                                          lets(stage() / "mofs/root/zem/open.mof")};
                         }});
        cases.push_back({"a FIFO in place of a staged file",
                         [&] {
                             EXPECT_EQ(mkfifo((stage() / "regs/fifo.reg").c_str(), 0600), 0);
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the staging area " + stage().string() + ": " +
                                          (stage() / "regs/fifo.reg").string() +
                                          " is a FIFO, where a file is expected"};
                         }});
        cases.push_back({"a directory of the DMTF schema that anyone may write in",
                         [&] {
                             fs::create_directories(schema() / "Core");
                             fs::permissions(schema() / "Core", fs::perms(0777));
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the DMTF schema " + schema().string() + ": " +
                                          (schema() / "Core").string() + " belongs to " + lets(schema() / "Core")};
                         }});
        cases.push_back({"a link below the staging area to a directory that anyone may write in",
                         [&] {
                             fs::remove(stage() / "regs");
                             fs::create_directory_symlink(open, stage() / "regs");
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the staging area " + stage().string() + ": " + open.string() +
                                          " (the target of the link " + (stage() / "regs").string() + ") belongs to " +
                                          lets(open)};
                         }});
        cases.push_back({"a journal whose other directory anyone may write in",
                         [&] {
                             writeFile(stage() / ".zem-register.undo/registration", open.string() + "\n");
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             const fs::path journal = stage() / ".zem-register.undo/registration";
                             return Words{"will not use the directory that the journal " + journal.string() +
                                          " names " + open.string() + ": it belongs to " + lets(open)};
                         }});
    } else {
        cases.push_back({"no PEGASUS_HOME, in a directory that anyone may write in, as /tmp",
                         [&] {
                             directory("root-shared", fs::perms(01777));
                             return std::pair{Words{}, Environment{{"PEGASUS_HOME", ""}}};
                         },
                         [&] {
                             const fs::path shared = scratch.path() / "root-shared";
                             return Words{"will not use the current directory " + shared.string() + ": it belongs to " +
                                          lets(shared)};
                         },
                         {},
                         scratch.path() / "root-shared"});
        cases.push_back({"PEGASUS_HOME's repository, which anyone may write in",
                         [&] {
                             fs::permissions(home() / "repository", fs::perms(0777));
                             return std::pair{Words{}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the repository of PEGASUS_HOME " +
                                          (home() / "repository").string() + ": it belongs to " +
                                          lets(home() / "repository")};
                         }});
        cases.push_back({"PEGASUS_HOME, the runner's link to a directory that anyone may write in",
                         [&] {
                             fs::create_directory_symlink(open, scratch.path() / "home-link");
                             return std::pair{Words{}, Environment{{"PEGASUS_HOME", scratch.path() / "home-link"}}};
                         },
                         [&] {
                             return Words{"will not use PEGASUS_HOME " + (scratch.path() / "home-link").string() +
                                          ": " + open.string() + " (the target of the link " +
                                          (scratch.path() / "home-link").string() + ") belongs to " + lets(open)};
                         },
                         {"names no directory"}});
    }
    // Her links in a directory that anyone may write in, as /tmp, to what is root's.
    const auto hers = [&](const std::string& name, const fs::path& to) {
        fs::create_symlink(to, shared / name);
        her->owns(shared / name);
        return shared / name;
    };
    const auto herLink = [&](const fs::path& link) {
        return link.string() + " (a link) belongs to " + her->name() + "; run zem-register as " + her->name();
    };
    // Her directory, as she would have it.
    const auto herDirectory = [&](const std::string& name, fs::perms mode) {
        const fs::path made = directory(name, mode);
        her->owns(made);
        fs::permissions(made, mode);
        return made;
    };
    if (her) {
        cases.push_back({"root, with her link to /usr/bin first on PATH",
                         [&] {
                             const fs::path link = hers("bin", "/usr/bin");
                             return std::pair{Words{}, Environment{{"PATH", link.string() + ":" + tools().string() +
                                                                                ":/usr/bin:/bin"}}};
                         },
                         [&] { return Words{herLink(shared / "bin")}; }});
        cases.push_back({"root, with TMPDIR her link to root's directory",
                         [&] {
                             return std::pair{Words{}, Environment{{"TMPDIR", hers("tmp", temporary())}}};
                         },
                         [&] {
                             return Words{"will not use TMPDIR " + (shared / "tmp").string() + ": " +
                                          herLink(shared / "tmp")};
                         }});
        cases.push_back(
            {"root, with -r her link to a registration file of root's",
             [&] {
                 return std::pair{Words{"-r", hers("r", scratch.path() / "root.registration")}, Environment{}};
             },
             [&] {
                 return Words{"will not use the registration file " + (shared / "r").string() + ": " +
                              herLink(shared / "r")};
             }});
        cases.push_back({"root, with -r her registration file",
                         [&] {
                             return std::pair{Words{"-r", scratch.path() / "hers.registration"}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use the registration file " +
                                          (scratch.path() / "hers.registration").string() + ": it belongs to " +
                                          described(scratch.path() / "hers.registration") +
                                          ", which lets another user write in it; run zem-register as " + her->name()};
                         },
                         {"not valid"}});
        cases.push_back(
            {"root, with TMPDIR of another user's",
             [&] {
                 return std::pair{Words{}, Environment{{"TMPDIR", herDirectory("tmp-hers", fs::perms(01777))}}};
             },
             [&] {
                 const fs::path hers = scratch.path() / "tmp-hers";
                 return Words{"will not use TMPDIR " + hers.string() + ": it belongs to " + lets(hers)};
             }});
        // Her directory first on PATH, with a link to a tool that the run runs: the server's, or the lock's wait.
        for (const fs::path& tool : {tools() / (sfcb() ? "sfcbmof" : "cimcli"), fs::path("/usr/bin/flock")}) {
            const std::string name = tool.filename();
            const fs::path hers = scratch.path() / ("tools-hers-" + name);
            cases.push_back({"root, with " + name + " in a directory of another user's first on PATH",
                             [&, tool, name, hers] {
                                 herDirectory(hers.filename(), fs::perms(0755));
                                 fs::create_symlink(tool, hers / name);
                                 return std::pair{Words{}, Environment{{"PATH", hers.string() + ":" + tools().string() +
                                                                                    ":/usr/bin:/bin"}}};
                             },
                             [&, name, hers] {
                                 return Words{"will not use the tool " + (hers / name).string() + ": " + hers.string() +
                                              " belongs to " + lets(hers)};
                             }});
        }
        cases.push_back(
            {"root, with an empty directory of another user's first on PATH",
             [&] {
                 const fs::path hers = herDirectory("path-hers", fs::perms(0755));
                 return std::pair{Words{},
                                  Environment{{"PATH", hers.string() + ":" + tools().string() + ":/usr/bin:/bin"}}};
             },
             [&] {
                 const fs::path hers = scratch.path() / "path-hers";
                 return Words{"will not use the directory on PATH " + hers.string() + ": it belongs to " + lets(hers)};
             }});
        cases.push_back({"root, in a root:root 0775 directory, with an account whose primary group is root",
                         [&] {
                             writeFile(scratch.path() / "root-0775/default.reg", "");
                             const fs::path shared = directory("root-0775", fs::perms(0775));
                             return sfcb() ? std::pair{given(shared, registration()), Environment{}}
                                           : std::pair{Words{}, Environment{{"PEGASUS_HOME", shared}}};
                         },
                         [&] {
                             const fs::path shared = scratch.path() / "root-0775";
                             return Words{"will not use " +
                                          std::string(sfcb() ? "the staging area " : "PEGASUS_HOME ") +
                                          shared.string() + ": it belongs to " + lets(shared)};
                         }});
        cases.push_back({"root, with a directory on LD_LIBRARY_PATH that anyone may write in",
                         [&] {
                             return std::pair{Words{}, Environment{{"LD_LIBRARY_PATH", open.string()}}};
                         },
                         [&] {
                             return Words{"will not use the directory on LD_LIBRARY_PATH " + open.string() +
                                          ": it belongs to " + lets(open)};
                         }});
        cases.push_back({"root, with a relative directory on PATH",
                         [&] {
                             return std::pair{Words{}, Environment{{"PATH", tools().string() + ":bin:/usr/bin:/bin"}}};
                         },
                         [&] { return Words{"will not use the directory on PATH bin: it is relative"}; }});
        if (sfcb()) {
            cases.push_back({"root, with a registration directory of root's in a directory of another user's",
                             [&] {
                                 const fs::path parent = herDirectory("registration-parent-hers", fs::perms(0755));
                                 fs::create_directories(parent / "registration");
                                 return std::pair{given(stage(), parent / "registration"), Environment{}};
                             },
                             [&] {
                                 const fs::path parent = scratch.path() / "registration-parent-hers";
                                 return Words{"will not use the registration directory " +
                                              (parent / "registration").string() + ": " + parent.string() +
                                              " belongs to " + lets(parent)};
                             }});
            cases.push_back({"root, in a staging area of another user's",
                             [&] {
                                 her->owns(stage());
                                 return std::pair{Words{}, Environment{}};
                             },
                             [&] {
                                 return Words{"will not use the staging area " + stage().string() + ": it belongs to " +
                                              lets(stage())};
                             }});
            cases.push_back({"root, with root's link below the staging area to her directory",
                             [&] {
                                 fs::remove(stage() / "regs");
                                 fs::create_directory_symlink(theirs, stage() / "regs");
                                 return std::pair{Words{}, Environment{}};
                             },
                             [&] {
                                 return Words{theirs.string() + " (the target of the link " +
                                              (stage() / "regs").string() + ") belongs to " + described(theirs)};
                             }});
        } else {
            cases.push_back({"root, with a PEGASUS_HOME of another user's",
                             [&] {
                                 her->owns(home());
                                 return std::pair{Words{}, Environment{}};
                             },
                             [&] {
                                 return Words{"will not use PEGASUS_HOME " + home().string() + ": it belongs to " +
                                              lets(home())};
                             }});
            cases.push_back({"root, with PEGASUS_HOME her link to root's home",
                             [&] {
                                 return std::pair{Words{}, Environment{{"PEGASUS_HOME", hers("home", home())}}};
                             },
                             [&] {
                                 return Words{"will not use PEGASUS_HOME " + (shared / "home").string() + ": " +
                                              herLink(shared / "home")};
                             },
                             {"names no directory"}});
        }
    } else {
        std::cout << "The cases of another user's links and files need root, to make that user: not run\n";
    }
    const fs::path lock = (sfcb() ? stage() : home()) / ".zem-register.run.lock";
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        prepare();
        const auto [arguments, environment] = refused.make();
        const Outcome outcome = zemRegister(arguments, environment, "022", refused.current);
        EXPECT_EQ(outcome.status, 1) << outcome;
        for (const std::string& said : refused.said())
            EXPECT_THAT(outcome.errors, HasSubstr(said)) << outcome;
        EXPECT_THAT(outcome.errors, HasSubstr("\nzem-register: nothing was changed\n"));
        EXPECT_THAT(outcome.errors, Not(HasSubstr("stands in"))) << "a tool ran";
        for (const std::string& text : refused.absent)
            EXPECT_THAT(outcome.errors, Not(HasSubstr(text)));
        EXPECT_FALSE(fs::exists(lock));
        // Each case's attack is taken away again, as the next one begins from SetUp's scratch.
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            fs::remove_all(entry.path());
        SetUp();
    }
}

// A lock of another mode than 0600, which others may have opened to hold the run up, is replaced before the run waits
// for it: another process's hold on it through a descriptor of its own holds no run up.
TEST_P(ZemRegisterWalk, ReplacesALockThatOthersMayOpenRatherThanWaitForIt) {
    const fs::path lock = (sfcb() ? stage() : home()) / ".zem-register.run.lock";
    writeFile(lock, "");
    fs::permissions(lock, fs::perms(0644));
    Process holder({"/usr/bin/flock", "-s", lock, "/bin/sh", "-c", "echo held; exec cat"});
    ASSERT_EQ(holder.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)), "held");
    const auto [argv, environment] = command({}, {}, "022", true);
    Process registering(argv, environment);
    std::string said;
    while (const auto line = registering.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(2))) {
        said += *line + "\n";
        if (line->find("waiting for the lock") != std::string::npos)
            holder.finish(); // so that the run goes on
    }
    EXPECT_EQ(registering.finish(), 1) << said;
    EXPECT_THAT(said, AllOf(HasSubstr("stands in"), Not(HasSubstr("waiting for the lock"))));
    if (fs::exists(lock)) {
        EXPECT_EQ(modeOf(lock), 0600U);
    }
    holder.finish();
}

// Each lock is the runner's and 0600 while the run holds it, so that no one else may open it to hold a run up; a lock
// of the name that earlier versions made, 0644, which others may hold through a descriptor of their own, holds up no
// run, and goes. The server's first tool tells the locks as it finds them.
TEST_P(ZemRegisterWalk, TakesLocksThatNoOneElseMayOpen) {
    const fs::path old = (sfcb() ? stage() : home()) / ".zem-register.lock";
    writeFile(old, "");
    fs::permissions(old, fs::perms(0644));
    std::optional<Process> reader;
    holdLock(reader, old); // through a descriptor that only reads
    const Words locks = sfcb() ? Words{stage() / ".zem-register.run.lock", registration() / ".zem-register.run.lock"}
                               : Words{home() / ".zem-register.run.lock"};
    const fs::path told = scratch.path() / "told";
    std::string listed;
    for (const std::string& lock : locks)
        listed += " " + lock;
    writeTool(sfcb() ? "sfcbstage" : "cimcli",
              "stat -c '%F %a %u'" + listed + " > " + told.string() + "\necho \"$0 stands in\" >&2\nexit 1\n");
    fs::create_directories(registration());
    const auto [argv, environment] = command({}, {}, "022", true);
    Process registering(argv, environment);
    std::string said;
    while (const auto line = registering.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(2))) {
        said += *line + "\n";
        if (line->find("waiting for") != std::string::npos)
            reader->finish(); // so that the run goes on
    }
    EXPECT_EQ(registering.finish(), 1) << said;
    EXPECT_THAT(said, AllOf(HasSubstr("stands in"), Not(HasSubstr("waiting for"))));
    reader->finish();
    EXPECT_FALSE(fs::exists(old));
    const std::string mine = "regular file 600 " + std::to_string(geteuid()) + "\n";
    EXPECT_EQ(readFile(told), sfcb() ? mine + mine : mine);
}

// A run that waits for another's lock says which, that Ctrl-C stops it, and the holder's process only where the lock
// holds a number: never another text of the file, nor a control byte. A signal stops it at once once it waits, in its
// own words, having changed nothing and run no tool of the server's, while the holder holds on.
TEST_P(ZemRegisterWalk, AWaitingRunShowsOnlyTheHoldersNumberAndStopsAtASignal) {
    struct Case {
        std::string name;
        std::string held; // in the lock file
        int signal;
        std::vector<std::string> said, unsaid;
    };
    const std::vector<Case> cases{
        {"a number, then SIGTERM", "4242\n", SIGTERM, {"(process 4242)", "zem-register: stopped by SIGTERM\n"}, {}},
        {"words and an escape sequence, then SIGINT, as Ctrl-C",
         "4242 -- an innocent rebuild\x1b[31m",
         SIGINT,
         {"zem-register: interrupted\n"},
         {"(process", "innocent"}},
        {"a number, then SIGHUP, as when the terminal goes",
         "4242\n",
         SIGHUP,
         {"zem-register: stopped by SIGHUP\n"},
         {}},
    };
    const fs::path lock = (sfcb() ? stage() : home()) / ".zem-register.run.lock";
    // All that the run may change, with the files' contents.
    const auto held = [&] {
        std::string text;
        for (const fs::path& top : {stage(), home(), registration()})
            if (fs::exists(top))
                for (const auto& entry : fs::recursive_directory_iterator(top))
                    text += entry.path().string() + "\n" + (entry.is_regular_file() ? readFile(entry.path()) : "");
        return text;
    };
    for (const Case& waiting : cases) {
        SCOPED_TRACE(waiting.name);
        writeFile(lock, waiting.held);
        fs::permissions(lock, fs::perms(0600)); // as a run makes it
        std::optional<Process> holder;
        holdLock(holder, lock);
        const std::string before = held();
        const auto [argv, environment] = command({}, {}, "022", true, false);
        Process waiter(argv, environment);
        std::string said =
            waiter.readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)).value_or("no line") + "\n";
        EXPECT_THAT(said, AllOf(HasSubstr("zem-register: waiting for the lock " + lock.string() +
                                          ", which another process holds"),
                                HasSubstr("Ctrl-C stops")));
        EXPECT_TRUE(awaitWait(waiter)) << "the run does not wait for the lock";
        kill(waiter.pid(), waiting.signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (const auto line = waiter.readLine(deadline))
            said += *line + "\n";
        const bool promptly = std::chrono::steady_clock::now() < deadline;
        const int other = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the holder lost its lock";
        close(other);
        holder->finish(); // so that a run that did not stop goes on
        said += waiter.readAll();
        EXPECT_TRUE(promptly) << "the run waited on after the signal";
        EXPECT_EQ(waiter.finish(), 1) << said;
        EXPECT_THAT(said, AllOf(HasSubstr("zem-register: nothing was changed"), Not(HasSubstr("stands in"))));
        for (const std::string& text : waiting.said)
            EXPECT_THAT(said, HasSubstr(text));
        for (const std::string& text : waiting.unsaid)
            EXPECT_THAT(said, Not(HasSubstr(text)));
        EXPECT_EQ(std::ranges::count_if(said, [](unsigned char c) { return c < 0x20 && c != '\n' && c != '\t'; }), 0)
            << said;
        EXPECT_EQ(held(), before);
    }
}

// What the run makes for SFCB is given the modes that SFCB's own tools give theirs, 0755 and 0644, whatever the umask
// that it is given: not open to all under umask 000, nor to the group under 002, which may hold other accounts. Here a
// new registration directory, its repository and providerRegister, and in the staging area a new mofs/root/zem and
// the files staged in it, made by stand-ins for sfcbstage and sfcbmof that stage and build as the real ones lay out.
TEST_P(ZemRegisterWalkForSfcb, MakesWhatItMakesWithItsOwnModesWhateverTheUmask) {
    writeTool("sfcbstage",
              "while [ $# -gt 0 ]; do case $1 in -s) s=$2; shift 2;; -n) n=$2; shift 2;;\n"
              "  -r) r=$2; shift 2;; *) break;; esac; done\n"
              "mkdir -p \"$s/regs\" \"$s/mofs/$n\" && cp \"$r\" \"$s/regs/\" && cp \"$@\" \"$s/mofs/$n/\"\n");
    writeTool("sfcbmof", "while [ $# -gt 0 ]; do case $1 in -d) d=$2; shift 2;; -n) n=$2; shift 2;;\n"
                         "  -o|-I|-i|-m) shift 2;; *) break;; esac; done\n"
                         "mkdir -p \"$d/$n\" && sed -n 's/^ *class  *\\([A-Za-z0-9_]*\\).*/\\1/p' \"$@\" > "
                         "\"$d/$n/classSchemas\"\n");
    for (const std::string umask : {"000", "002", "022"}) {
        SCOPED_TRACE("umask " + umask);
        fs::remove_all(registration());
        fs::remove_all(stage() / "mofs/root/zem");
        fs::remove_all(stage() / "regs/zem-providers.reg");
        const Outcome outcome = zemRegister({}, {}, umask);
        ASSERT_EQ(outcome.status, 0) << outcome;
        std::vector<std::pair<fs::path, mode_t>> made{{registration(), 0755},
                                                      {registration() / "providerRegister", 0644},
                                                      {stage() / "mofs/root/zem", 0755},
                                                      {stage() / "regs/zem-providers.reg", 0644}};
        for (const fs::path& below : {registration() / "repository", stage() / "mofs/root/zem"})
            for (const auto& entry : fs::recursive_directory_iterator(below))
                made.emplace_back(entry.path(), entry.is_directory() ? 0755 : 0644);
        ASSERT_GT(made.size(), 6U) << "nothing was built";
        for (const auto& [path, mode] : made)
            EXPECT_EQ(modeOf(path), mode) << path;
    }
}

// A link that the walk followed may be pointed elsewhere once the walk has passed it, as by a tool that the run calls
// meanwhile: the run goes on with what it walked, never the name again. Here SFCB's sfcbrepos, which tells the
// registration directory's default after the walk of TMPDIR, points TMPDIR's link at another directory; the run's
// scratch directory is made in the first all the same.
TEST_P(ZemRegisterWalkForSfcb, GoesOnWithWhatItWalkedThoughALinkOnTheWayIsPointedElsewhere) {
    const fs::path first = directory("tmp-first", fs::perms(0700)), second = directory("tmp-second", fs::perms(0700));
    const fs::path link = scratch.path() / "tmp-link";
    fs::create_directory_symlink(first, link);
    writeTool("sfcbrepos", "ln -sfn " + second.string() + " " + link.string() +
                               "\necho ' -r specify the registration directory [" + registration().string() + "]'\n");
    const fs::path copied = scratch.path() / "copied";
    writeTool("sfcbstage", "while [ $# -gt 0 ]; do [ \"$1\" = -s ] && echo \"$2\" > " + copied.string() +
                               "; shift; done\necho \"$0 stands in\" >&2\nexit 1\n");
    const Outcome outcome = zemRegister({"--stage", stage(), "--cim-schema", schema()}, {{"TMPDIR", link}});
    EXPECT_THAT(outcome.errors, HasSubstr("sfcbstage stands in")) << outcome;
    EXPECT_THAT(readFile(copied), testing::StartsWith((first / "zem-register.").string()));
    EXPECT_TRUE(fs::is_empty(second));
}

// A path with a newline or another control byte in it is said on one line, escaped, wherever the run names it: here
// OpenPegasus's home, as the run says that the server does not answer.
TEST_P(ZemRegisterWalkForPegasus, SaysAPathWithControlBytesInItOnOneLine) {
    const fs::path odd = directory("home\nnext\x1b[31m", fs::perms(0755));
    const Outcome outcome = zemRegister({}, {{"PEGASUS_HOME", odd}});
    EXPECT_THAT(outcome.errors,
                HasSubstr("does not answer (PEGASUS_HOME=" + (scratch.path() / "home\\nnext\\x1b[31m").string() + ")"))
        << outcome;
    EXPECT_THAT(outcome.errors, Not(HasSubstr("\nnext")));
}

} // namespace
} // namespace zem::test
