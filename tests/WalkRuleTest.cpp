// zem-register's walk and its rule, in the test's own process, on a tree of the test's own: what passes and what is
// refused, and in which words, with accounts that the test makes where another user is needed.
#include "Register.h"
#include "support/Account.h"
#include "support/Process.h"

#include <cstring>
#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zem::test {
namespace {

namespace fs = std::filesystem;
namespace reg = zem::registering;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

std::string userName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

// "OWNER, group GROUP, mode MODE" of a path itself, as a refusal names it.
std::string described(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    const group* its = getgrgid(status.st_gid);
    char mode[8];
    // The mask keeps the sticky and set-id bits beside the permissions, so a sticky directory
    // reads 1777 and a plain one 0755. Four digits and the terminator fit in mode.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return userName(status.st_uid) + ", group " + (its ? its->gr_name : "?") + ", mode " + mode;
}

// The path is read when this is called, so call it after the case has set owner and mode, and
// before either changes again.
std::string lets(const fs::path& path) {
    return described(path) + ", which lets another user write in it";
}

void shell(const std::string& script) {
    const Outcome done = run({"/bin/sh", "-c", script});
    // A failed ASSERT leaves this function alone; the case that called it goes on.
    ASSERT_EQ(done.status, 0) << script << "\n" << done.errors;
}

// A tree of the test's own, on a tmpfs where there is one, as that takes large ACLs; the walk and the run's user
// made anew for each case.
class WalkRule : public testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { clear(); }

    void fresh(uid_t as = geteuid()) {
        // What an earlier call left goes first, so a case can start anew at any time. A reference
        // got from walk() does not outlast this.
        clear();
        for (const char* base : {"/dev/shm", "/tmp"}) {
            // mkdtemp() writes over the six X's in place, so the name must be a string that can be
            // changed. Where it fails for one base, the next is tried.
            std::string name = std::string(base) + "/walkrule.XXXXXX";
            if (mkdtemp(name.data())) {
                tree = name;
                break;
            }
        }
        ASSERT_FALSE(tree.empty());
        // mkdtemp() makes the directory for its owner alone. With 0755 other users can pass
        // through it, and writing stays with the owner.
        fs::permissions(tree, fs::perms(0755));
        fs::create_directories(stage() / "mofs/root/zem");
        writeFile(stage() / "default.reg", "");
        writeFile(stage() / "mofs/root/zem/zem.mof", "");
        // The walk judges on behalf of the user given, while the process keeps its own user and
        // makes the tree as that one.
        ours = std::make_unique<reg::Walk>(as, userName(as));
    }
    void clear() {
        ours.reset();
        // An empty path means that there is no tree, so a second call, such as TearDown's after a
        // case's own, removes nothing. remove_all() deletes links themselves and does not follow
        // them.
        if (!tree.empty())
            fs::remove_all(tree);
        tree.clear();
    }

    fs::path stage() const { return tree / "stage"; }
    reg::Walk& walk() const { return *ours; }

    // The refusal of the walks, or nothing where they pass.
    static std::optional<std::string> refusal(const std::function<void()>& walks) {
        // Only a reg::Failure counts as a refusal; another exception passes through and fails the
        // test.
        try {
            walks();
        } catch (const reg::Failure& failure) {
            return failure.message;
        }
        return std::nullopt;
    }
    std::function<void()> stageTree() const {
        return [this] { walk().walkedTree("the staging area", stage()); };
    }

    fs::path tree;
    std::unique_ptr<reg::Walk> ours; // the walk of the case, for its run's user
};

// A chain of links, tree/l1 -> l2 -> ... -> the stage, of that many links.
void chain(const fs::path& tree, int links) {
    // Built from the end: the last link points to the stage and each earlier one to the link made
    // just before it, by relative targets. Two links give l2 -> stage, then l1 -> l2. The += adds
    // the number to the name, where / would start a new part.
    fs::path target = "stage";
    for (int i = links; i >= 1; --i) {
        fs::path link = tree / "l";
        link += std::to_string(i);
        fs::create_symlink(target, link);
        target = link.filename();
    }
}

// The walk's stand-in for fstatfs: the part of that inode on FUSE, the rest as they are.
std::function<int(int, struct statfs*)> fuseAt(const fs::path& part) {
    // The part is known by its inode number, which is taken here, so it must exist by now. The
    // real fstatfs() runs first, so its failures and its other fields come through unchanged.
    struct stat status {};
    lstat(part.c_str(), &status);
    return [inode = status.st_ino](int fd, struct statfs* system) {
        struct stat its {};
        const int result = fstatfs(fd, system);
        if (result == 0 && fstat(fd, &its) == 0 && its.st_ino == inode)
            system->f_type = 0x65735546;
        return result;
    };
}

TEST_F(WalkRule, HoldsEachPartToTheRuleAndRefusesWhatItCannotRead) {
    const bool root = geteuid() == 0;
    std::optional<Account> her;
    if (root)
        her.emplace("walkher");
    // make runs on a fresh tree, and walks after it. expected is a function, not a list, because
    // its paths, owners and modes are settled only once make has run. Each of its texts must occur
    // in the refusal.
    struct Case {
        std::string name;
        bool needsRoot;
        std::function<void()> make;
        std::function<void()> walks;                        // the stage's tree where none
        std::function<std::vector<std::string>()> expected; // passes where none
    };
    const auto mofs = [&] { return stage() / "mofs"; };
    std::string skip; // why a case cannot be set up here
    const std::vector<Case> cases{
        {"a tree of the run's own", false, [] {}, nullptr, nullptr},
        {"a link below to a tree with a directory that anyone may write in", false,
         [&] {
             fs::create_directories(tree / "other/open");
             fs::permissions(tree / "other/open", fs::perms(0777));
             fs::create_directory_symlink(tree / "other", mofs() / "link");
         },
         nullptr,
         [&] {
             return std::vector<std::string>{"will not use the staging area " + stage().string() + ": " +
                                             (tree / "other/open").string() + " (below the target of the link " +
                                             (mofs() / "link").string() + ") belongs to " + lets(tree / "other/open")};
         }},
        {"a link below to a sticky directory that TMPDIR passed", false,
         [&] {
             fs::create_directory(tree / "sticky");
             fs::permissions(tree / "sticky", fs::perms(01777));
             fs::create_directory_symlink(tree / "sticky", mofs() / "tmp");
         },
         [&] {
             // As TMPDIR, a sticky directory that anyone may write in passes. That must not carry
             // over: the same directory, reached as a part of the staging area, is judged again
             // and refused.
             walk().walked("TMPDIR", tree / "sticky");
             walk().walkedTree("the staging area", stage());
         },
         [&] {
             return std::vector<std::string>{(tree / "sticky").string() + " (the target of the link " +
                                             (mofs() / "tmp").string() + ") belongs to " + lets(tree / "sticky")};
         }},
        {"the staging area in the TMPDIR that passed", false,
         [&] {
             fs::create_directory(tree / "sticky");
             fs::permissions(tree / "sticky", fs::perms(01777));
         },
         [&] {
             walk().walked("TMPDIR", tree / "sticky");
             walk().walked("the staging area", tree / "sticky");
         },
         [&] {
             return std::vector<std::string>{"will not use the staging area " + (tree / "sticky").string() +
                                             ": it belongs to " + lets(tree / "sticky")};
         }},
        {"a staging area in TMPDIR, with a directory that anyone may write in", false,
         [&] {
             // The sticky directory is just on the way to the staging area and may pass; the open
             // one lies inside it and may not.
             fs::create_directories(tree / "tmp/st/mofs/root/interop");
             fs::permissions(tree / "tmp", fs::perms(01777));
             fs::permissions(tree / "tmp/st/mofs/root/interop", fs::perms(0777));
         },
         [&] {
             walk().walked("TMPDIR", tree / "tmp");
             walk().walkedTree("the staging area", tree / "tmp/st");
         },
         [&] {
             // The line feed at the end of the expected text meets the one that the loop adds to
             // the refusal, so the advice must be the last thing said.
             const fs::path open = tree / "tmp/st/mofs/root/interop";
             return std::vector<std::string>{"will not use the staging area " + (tree / "tmp/st").string() + ": " +
                                             open.string() + " belongs to " + lets(open) + "; chmod go-w " +
                                             open.string() + "\n"};
         }},
        {"an ACL whose group:: entry writes, of a group not the owner's alone", true,
         [&] {
             const group* daemon = getgrnam("daemon");
             ASSERT_NE(daemon, nullptr);
             ASSERT_EQ(chown(mofs().c_str(), 0, daemon->gr_gid), 0);
             // With an ACL, the group bits of the mode show its mask, so 0775 alone does not tell
             // who may write. Here the group:: entry lets daemon in, while the named user has r-x.
             shell("setfacl -m g::rwx,u:nobody:r-x,m::rwx " + mofs().string());
         },
         nullptr,
         [&] {
             return std::vector<std::string>{mofs().string() + " belongs to root, group daemon, mode 0775, whose ACL "
                                                               "lets group daemon write in it"};
         }},
        {"an ACL of 1,100 entries, one of them another user's that writes", true,
         [&] {
             // Her entry and those of the users 200000 to 201098 make 1,100, and hers is the one
             // among them that writes. setfacl works out the mask from the entries, which turns
             // the mode into 0775.
             std::string entries = "u:" + her->name() + ":rwx\n";
             for (int i = 0; i < 1099; ++i)
                 entries += "u:" + std::to_string(200000 + i) + ":r-x\n";
             writeFile(tree / "acl", entries);
             const Outcome set = run({"/usr/bin/setfacl", "-M", tree / "acl", mofs()});
             if (set.status != 0)
                 skip = "the tree's filesystem takes no ACL of 1,100 entries: " + set.errors;
         },
         nullptr,
         [&] {
             return std::vector<std::string>{mofs().string() +
                                             " belongs to root, group root, mode 0775, whose ACL "
                                             "lets user " +
                                             her->name() + " write in it"};
         }},
        {"40 links of the run's in a chain", false, [&] { chain(tree, 40); },
         [&] { EXPECT_EQ(walk().walked("the staging area", tree / "l1"), stage()); }, nullptr},
        {"41 links of the run's in a chain", false, [&] { chain(tree, 41); },
         [&] { walk().walked("the staging area", tree / "l1"); },
         [&] {
             // The first 40 links are followed, and the refusal names the one after them, l41. The
             // case before shows that 40 links still lead to the stage.
             return std::vector<std::string>{"will not use the staging area " + (tree / "l1").string() + ": " +
                                                 (tree / "l41").string() + " (a link)",
                                             "more than the 40 that a path may lead through"};
         }},
        {"the run's own link below to an ancestor", false,
         [&] { fs::create_directory_symlink("../..", mofs() / "root/up"); }, nullptr, nullptr},
        {"the run's own links below in a loop", false,
         [&] {
             fs::create_symlink("b", mofs() / "a");
             fs::create_symlink("a", mofs() / "b");
         },
         nullptr, [&] { return std::vector<std::string>{"more than the 40 that a path may lead through"}; }},
        {"a part that cannot be reached for another cause than being missing", false, [] {},
         [&] { walk().walked("the staging area", stage() / std::string(300, 'x')); },
         [&] {
             // A name of 300 characters is longer than the 255 bytes that the filesystem takes, so
             // the error is ENAMETOOLONG and not the ENOENT of a missing part.
             return std::vector<std::string>{"will not use the staging area " +
                                             (stage() / std::string(300, 'x')).string() +
                                             ": it cannot be reached: " + std::strerror(ENAMETOOLONG)};
         }},
        {"a FIFO below", false, [&] { ASSERT_EQ(mkfifo((mofs() / "fifo").c_str(), 0644), 0); }, nullptr,
         [&] {
             return std::vector<std::string>{(mofs() / "fifo").string() +
                                             " is a FIFO, where a file is expected; remove it"};
         }},
        {"her link below", true,
         [&] {
             // The target is the run's own file and the link itself is hers, so it is the owner of
             // the link that gets it refused.
             fs::create_symlink("root/zem/zem.mof", mofs() / "hers.mof");
             her->owns(mofs() / "hers.mof");
         },
         nullptr,
         [&] {
             return std::vector<std::string>{(mofs() / "hers.mof").string() + " (a link) belongs to " + her->name() +
                                             "; run zem-register as " + her->name()};
         }},
        {"a staged link whose target lies in her home", true,
         [&] {
             // The directory is hers, so she can replace the file in it, whoever owns that file.
             // The refusal names the directory and the staged link that led there.
             fs::create_directory(tree / "her");
             writeFile(tree / "her/x.mof", "");
             her->owns(tree / "her");
             fs::create_symlink(tree / "her/x.mof", mofs() / "root/zem/x.mof");
         },
         nullptr,
         [&] {
             return std::vector<std::string>{"will not use the staging area " + stage().string() + ": " +
                                             (tree / "her").string() + " (on the way to the target of the link " +
                                             (mofs() / "root/zem/x.mof").string() + ") belongs to " +
                                             lets(tree / "her") + "; run zem-register as " + her->name()};
         }},
        {"a part on FUSE that no mount option says root mounted", false, [&] { walk().fileSystemOf = fuseAt(mofs()); },
         nullptr,
         [&] {
             // Just the filesystem's type is replaced in this case, and the mount options name no
             // user. The mode is not the cause, so the text uses described() and not lets().
             return std::vector<std::string>{mofs().string() + " belongs to " + described(mofs()) +
                                             ", which lies on a FUSE filesystem that an unknown user mounted"};
         }},
        {"a part on FUSE that another user mounted", false,
         [&] {
             walk().fileSystemOf = fuseAt(mofs());
             // user_id is the option that names who mounted the filesystem. The expected text goes
             // through userName(), as the name of 65534 differs between systems.
             walk().mountOptionsOf = [](int) { return "rw,user_id=65534,group_id=65534,allow_other"; };
         },
         nullptr,
         [&] {
             return std::vector<std::string>{mofs().string() + " belongs to " + described(mofs()) +
                                             ", which lies on a FUSE filesystem that " + userName(65534) +
                                             " mounted; use a directory on a filesystem that root mounted"};
         }},
        {"a part on FUSE that root mounted", false,
         [&] {
             walk().fileSystemOf = fuseAt(mofs());
             // With user_id=0 the same part passes: it is who mounted it that counts, not FUSE
             // itself.
             walk().mountOptionsOf = [](int) { return "rw,user_id=0,group_id=0,allow_other"; };
         },
         nullptr, nullptr},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.needsRoot && !root) {
            std::cout << "skipped " << each.name << ": needs root\n";
            continue;
        }
        // The new walk has kept nothing from the last case and has lost the functions that it
        // replaced.
        fresh();
        skip.clear();
        each.make();
        if (!skip.empty()) {
            std::cout << "skipped " << each.name << ": " << skip << "\n";
            continue;
        }
        const std::optional<std::string> refused = refusal(each.walks ? each.walks : stageTree());
        if (!each.expected) {
            EXPECT_EQ(refused, std::nullopt);
            continue;
        }
        if (!refused) {
            ADD_FAILURE() << "passed";
            continue;
        }
        for (const std::string& text : each.expected())
            EXPECT_THAT(*refused + "\n", HasSubstr(text));
        // The refusal must speak of the use that failed, the staging area, even where the same
        // directory was walked as TMPDIR before.
        EXPECT_THAT(*refused, Not(HasSubstr("TMPDIR")));
    }
}

// The run's table of what it reaches: each row is walked as it is declared, and all of them again once the run holds
// its locks, each directory held to the rule anew though the walk kept it, as its mode may have changed meanwhile.
TEST_F(WalkRule, WalksWhatTheRunDeclaredAgainHoldingEachKeptDirectoryAnew) {
    const fs::path mofs = stage() / "mofs";
    reg::Run run;
    run.uid = geteuid();
    run.user = userName(run.uid);
    EXPECT_EQ(refusal([&] { run.declared({"the staging area", stage(), reg::Reach::Tree}); }), std::nullopt);
    EXPECT_EQ(run.reaches.size(), 1U);
    EXPECT_EQ(refusal([&] { run.declared({"the staging area", stage(), reg::Reach::Tree}); }), std::nullopt);
    EXPECT_EQ(run.reaches.size(), 1U) << "a row declared twice is walked again at the lock once";
    EXPECT_EQ(refusal([&] { run.walkAgain(); }), std::nullopt);
    // The mode changes after the walks that passed, so a walk that went by what it had kept would
    // pass once more. The whole refusal is compared, advice included.
    fs::permissions(mofs, fs::perms(0777));
    EXPECT_EQ(refusal([&] { run.walkAgain(); }), "will not use the staging area " + stage().string() + ": " +
                                                     mofs.string() + " belongs to " + lets(mofs) + "; chmod go-w " +
                                                     mofs.string());
}

// A handle reaches what lies below it through its own descriptor, a part at a time under the rule: never above it,
// and never what its name leads to once the walk has let that name go, as a rename of the run's makes it.
TEST_F(WalkRule, ReachesOnlyBelowAHandleThroughItsOwnDescriptor) {
    const fs::path zem = stage() / "mofs/root/zem";
    writeFile(zem / "zem.mof", "ours");
    ASSERT_EQ(refusal(stageTree()), std::nullopt);
    const reg::Handle staged = walk().handle(stage());
    // The first two names come back into the stage, yet are refused for the step above it on the
    // way; the last is absolute.
    for (const std::string name : {"../stage/default.reg", "mofs/../../stage/default.reg", "/etc/passwd"})
        EXPECT_EQ(refusal([&] { staged.readText(name); }),
                  "will not reach " + name + " below " + stage().string() + ": it leads outside");

    // This handle has the directory itself open. After the rename its descriptor leads to
    // tree/moved, while the old name belongs to a new directory with another text.
    const reg::Handle held = staged.below("mofs/root/zem");
    fs::rename(zem, tree / "moved");
    fs::create_directory(zem);
    writeFile(zem / "zem.mof", "another's");
    // This comes after the new directory is in place and before staged reads, so that staged looks
    // the name up again and finds the new file.
    walk().forget(zem);
    EXPECT_EQ(held.readText("zem.mof"), "ours");
    EXPECT_EQ(staged.readText("mofs/root/zem/zem.mof"), "another's");

    // Made after the tree was walked, so the rule has to be applied as the handle goes down, and
    // before anything is written: no file may be left behind.
    const fs::path open = stage() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0777));
    EXPECT_EQ(refusal([&] { staged.writeText("open/made.mof", ""); }),
              "will not use the staging area " + stage().string() + ": " + open.string() + " belongs to " + lets(open) +
                  "; chmod go-w " + open.string());
    EXPECT_FALSE(fs::exists(open / "made.mof"));

    // Where the path was missing, the handle holds the nearest directory, and makes the rest through it.
    const reg::Handle missing = walk().handle(tree / "made/below");
    EXPECT_FALSE(missing.isDirectory());
    EXPECT_TRUE(missing.makeDirectories());
    EXPECT_TRUE(missing.writeText("file", "text"));
    EXPECT_EQ(missing.path(), (tree / "made/below").string());
    EXPECT_EQ(readFile(tree / "made/below/file"), "text");
}

// The owner's own group lets no one else in: a directory that it may write in passes only where no other account
// has it as primary group, is its member or administrator, or may join it by a password.
TEST_F(WalkRule, TakesAGroupAsTheOwnersAloneOnlyWhereNoOneElseMayJoinIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make accounts";
    struct Case {
        std::string name;
        // The account returned is kept until its case is over; null means that the case needs no
        // second one.
        std::function<std::unique_ptr<Account>(const std::string& group)> make; // the other account, where one
        bool passes;
    };
    const std::vector<Case> cases{
        {"no one else", [](const std::string&) { return std::unique_ptr<Account>(); }, true},
        {"another account's primary group",
         [](const std::string& group) {
             // A primary group is recorded with the account, so the group's own list of members
             // does not show this one; -G in the next case adds to that list.
             return std::make_unique<Account>("walkb", std::vector<std::string>{"-g", group});
         },
         false},
        {"a group with another account as a member",
         [](const std::string& group) {
             return std::make_unique<Account>("walkb", std::vector<std::string>{"-G", group});
         },
         false},
        {"a group with another account as its administrator",
         [](const std::string& group) {
             auto other = std::make_unique<Account>("walkb");
             // An administrator need not be a member, but can add members to the group.
             shell("gpasswd -A " + other->name() + " " + group);
             return other;
         },
         false},
        {"a group with a password",
         [](const std::string& group) {
             // A group password lets someone who knows it join with newgrp without being a member.
             shell("groupmod -p '$6$salt$c2VjcmV0' " + group);
             return std::unique_ptr<Account>();
         },
         false},
        {"a group with a locked password",
         [](const std::string& group) {
             // With the ! in front no password matches, so nobody can join by one and the group
             // stays the owner's alone.
             shell("groupmod -p '!$6$salt$c2VjcmV0' " + group);
             return std::unique_ptr<Account>();
         },
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Declared before other and so destroyed after it, as the second account may have the
        // owner's group as its primary one.
        const Account owner("walka");
        const std::unique_ptr<Account> other = each.make(owner.name());
        // The walk judges for the owner, while the process and the rest of the tree are root's.
        // One directory is then handed to the owner and opened to the group.
        fresh(getpwnam(owner.name().c_str())->pw_uid);
        const fs::path directory = stage() / "mofs/root/zem";
        owner.owns(directory);
        fs::permissions(directory, fs::perms(0775));
        const std::optional<std::string> refused = refusal(stageTree());
        if (each.passes)
            EXPECT_EQ(refused, std::nullopt);
        else
            EXPECT_EQ(refused, "will not use the staging area " + stage().string() + ": " + directory.string() +
                                   " belongs to " + lets(directory) + "; chmod go-w " + directory.string());
        // The tree goes while the accounts that own parts of it still exist.
        clear();
    }
}

} // namespace
} // namespace zem::test
