// What the scripts at the top of the tree say to someone who has only cloned it.
#include "support/Process.h"

#include <gmock/gmock.h>
#include <unistd.h>

namespace zem::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// A copy of the tree as a clone has it, without a build directory, and tools of the test's own that come first on
// PATH.
class Scripts : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(clone());
        for (const auto& entry : std::filesystem::directory_iterator(ZEM_SOURCE_DIR)) {
            const std::string name = entry.path().filename();
            if (!name.starts_with("build") && name != ".git")
                std::filesystem::copy(entry, clone() / name, std::filesystem::copy_options::recursive);
        }
    }

    std::filesystem::path clone() const { return scratch.path() / "clone"; }

    // A tool of that name, a shell script with this body.
    void tool(const std::string& name, const std::string& body) {
        const std::filesystem::path file = scratch.path() / "tools" / name;
        writeFile(file, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(file, std::filesystem::perms(0755));
    }

    Environment withTools(Environment environment = {}) const {
        environment["PATH"] = (scratch.path() / "tools").string() + ":" + std::getenv("PATH");
        return environment;
    }

    const TempDir scratch;
};

// scripts/demo --help: its own usage, then zemcim's words on paths and requests as zemcim --help ends, at once,
// without building or installing anything on the way.
TEST_F(Scripts, DemoPrintsItsUsageAndZemcimsRequestsWithoutBuilding) {
    // Each tool on the way to a build or an installation says that it was called, and fails.
    const std::filesystem::path calls = scratch.path() / "calls";
    for (const char* name : {"cmake", "ninja", "dpkg-query", "apt-get", "sudo"})
        tool(name, "echo \"$0 $*\" >>'" + calls.string() + "'\nexit 1");

    const Outcome help = run({clone() / "scripts/demo", "--help"}, withTools());
    const Outcome zemcim = run({ZEM_BUILD_DIR "/bin/zemcim", "--help"});

    ASSERT_EQ(zemcim.status, 0) << zemcim;
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_THAT(help.output, StartsWith("usage: scripts/demo "));
    EXPECT_THAT(help.output, EndsWith("\n\n" + zemcim.output.substr(zemcim.output.find("A PATH is "))));
    EXPECT_THAT(readFile(calls), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(clone() / "build"));
}

// scripts/test run by an ordinary user, with the real servers, ends by saying how to include the tests that skipped
// because they need root. Its build is left out, and CTest runs tests that skip as GoogleTest's do, with these reasons.
TEST_F(Scripts, TestSaysHowToIncludeTheTestsThatNeedRoot) {
    tool("cmake", "exit 0");
    tool("dpkg-query", "printf installed");
    const std::filesystem::path build = clone() / "build";
    writeFile(build / "skip", "#!/bin/sh\nprintf '%s\\n' 'Test.cpp:1: Skipped' \"$1\" '[  SKIPPED ] Test.Skips'\n");
    std::filesystem::permissions(build / "skip", std::filesystem::perms(0755));
    const std::string NEEDS_ROOT = "a small filesystem needs root, to mount a tmpfs";
    const std::string ONLY_ROOT = "which only root may mount";
    const std::string ELSEWHERE = "the class is in root/zem alone";
    const struct {
        std::vector<std::string> reasons;
        std::string hint; // empty for none
    } cases[] = {
        {{NEEDS_ROOT, ONLY_ROOT, ONLY_ROOT, ELSEWHERE}, "To include the 3 tests that need root: "},
        {{NEEDS_ROOT}, "To include the test that needs root: "},
        {{ELSEWHERE}, ""},
    };
    // As root, the script runs as nobody, who may write the build directory.
    std::vector<std::string> asUser;
    if (geteuid() == 0) {
        asUser = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
        std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
        ASSERT_EQ(run({"/bin/chown", "-R", "nobody:nogroup", build}).status, 0);
    }
    for (const auto& [reasons, hint] : cases) {
        SCOPED_TRACE(testing::PrintToString(reasons));
        std::string tests;
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            const std::string name = "Test.Skips/" + std::to_string(i);
            tests += "add_test([==[" + name + "]==] [==[" + (build / "skip").string() + "]==] [==[" + reasons[i] +
                     "]==])\nset_tests_properties([==[" + name +
                     "]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n";
        }
        writeFile(build / "CTestTestfile.cmake", tests);
        std::vector<std::string> argv = asUser;
        argv.push_back(clone() / "scripts/test");
        const Outcome outcome = run(argv, withTools({{"ZEM_CIM_SERVERS", "/opt/servers"}}));
        ASSERT_EQ(outcome.status, 0) << outcome;
        EXPECT_THAT(outcome.output, HasSubstr(std::to_string(reasons.size()) +
                                              (reasons.size() == 1 ? " test was" : " tests were") + " skipped"));
        if (hint.empty())
            EXPECT_THAT(outcome.output, Not(HasSubstr("root:")));
        else
            EXPECT_THAT(
                outcome.output,
                HasSubstr(hint + "run ZEM_CIM_SERVERS=/opt/servers scripts/test as root, in a clone that root owns."));
    }
}

} // namespace
} // namespace zem::test
