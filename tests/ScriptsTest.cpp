// What the scripts at the top of the tree say to someone who has only cloned it.
#include "support/Process.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <iterator>
#include <unistd.h>

namespace zem::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// Lines "WORD N", for N from `from` + 1 to `to`, each with its line end.
std::string numbered(const std::string& word, int to, int from = 0) {
    std::string lines;
    for (int n = from + 1; n <= to; ++n)
        lines += word + " " + std::to_string(n) + "\n";
    return lines;
}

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

    // With the test's tools first on PATH, and without what a run of the tests, as in CI, may have set.
    Environment withTools(Environment environment = {}) const {
        environment["PATH"] = (scratch.path() / "tools").string() + ":" + std::getenv("PATH");
        for (const char* name : {"CI", "ZEM_CIM_SERVERS", "ZEM_TEST_RUNNER"})
            environment.try_emplace(name, "");
        return environment;
    }

    // Tools that let scripts/test pass over its build: every package installed, and nothing for CMake to do.
    void withoutBuilding() {
        tool("cmake", "exit 0");
        tool("dpkg-query", "printf installed");
    }

    // A build directory of the clone's, with a test of CTest's for each shell script given, as
    // gtest_discover_tests makes them: one whose output says "[  SKIPPED ]" has skipped. Each is named as given, or
    // else "Test.Case/" and its number.
    void tests(const std::string& directory, const std::vector<std::string>& scripts,
               const std::vector<std::string>& names = {}) const {
        std::string file;
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            const std::string name = i < names.size() ? names[i] : "Test.Case/" + std::to_string(i);
            file += "add_test([==[" + name + "]==] /bin/sh -c [==[" + scripts[i] + "]==])\nset_tests_properties([==[" +
                    name + "]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n";
        }
        writeFile(clone() / directory / "CTestTestfile.cmake", file);
    }

    // A test that GoogleTest skips, with this reason.
    static std::string skipping(const std::string& reason) {
        return "printf '%s\\n' 'Test.cpp:1: Skipped' '" + reason + "' '[  SKIPPED ] Test.Case'";
    }

    // The command run as a user who is not root, who may write the clone: nobody, where the test runs as root.
    std::vector<std::string> asUser(std::vector<std::string> argv) const {
        if (geteuid() != 0)
            return argv;
        std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
        EXPECT_EQ(run({"/bin/chown", "-R", "nobody:nogroup", clone()}).status, 0);
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        return argv;
    }

    const TempDir scratch;
};

// scripts/demo --help: its own usage, then zemcim's words on paths and requests as zemcim --help ends, at once,
// without building or installing anything on the way; and the same on standard error, with status 2, for an option
// that neither the demo nor zemcim knows.
TEST_F(Scripts, DemoPrintsItsUsageAndZemcimsRequestsWithoutBuilding) {
    // Each tool on the way to a build or an installation says that it was called, and fails.
    const std::filesystem::path calls = scratch.path() / "calls";
    for (const char* name : {"cmake", "ninja", "dpkg-query", "apt-get", "sudo"})
        tool(name, "echo \"$0 $*\" >>'" + calls.string() + "'\nexit 1");
    const Outcome zemcim = run({ZEM_BUILD_DIR "/bin/zemcim", "--help"});
    ASSERT_EQ(zemcim.status, 0) << zemcim;
    const std::string usage = zemcim.output.substr(zemcim.output.find("A PATH is "));

    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string said; // before the usage, on standard error; none for --help, which writes it to standard output
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"-x"}, 2, "scripts/demo: unknown option -x\n"},
        {{"--json", "--propertys", "Name"}, 2, "scripts/demo: unknown option --propertys\n"},
    };
    for (const auto& [arguments, status, said] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::vector<std::string> argv{clone() / "scripts/demo"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Outcome outcome = run(argv, withTools());
        EXPECT_EQ(outcome.status, status) << outcome;
        const std::string& text = said.empty() ? outcome.output : outcome.errors;
        EXPECT_THAT(text, StartsWith(said + "usage: scripts/demo "));
        EXPECT_THAT(text, EndsWith("\n\n" + usage));
        EXPECT_THAT(said.empty() ? outcome.errors : outcome.output, IsEmpty());
    }
    EXPECT_THAT(readFile(calls), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(clone() / "build"));
}

// scripts/test run by an ordinary user, with the real servers, ends by saying how to include the tests that skipped
// because they need root. Its build is left out, and CTest runs tests that skip as GoogleTest's do, with these reasons.
TEST_F(Scripts, TestSaysHowToIncludeTheTestsThatNeedRoot) {
    withoutBuilding();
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
    for (const auto& [reasons, hint] : cases) {
        SCOPED_TRACE(testing::PrintToString(reasons));
        std::vector<std::string> scripts;
        std::ranges::transform(reasons, std::back_inserter(scripts), skipping);
        tests("build", scripts);
        const Outcome outcome =
            run(asUser({clone() / "scripts/test"}), withTools({{"ZEM_CIM_SERVERS", "/opt/servers"}}));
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

// A relative ZEM_CIM_SERVERS names the directory from where scripts/test was run, for each test, which CTest runs
// elsewhere. The hint for root, who runs in a clone of its own, names the directory that the tests reached, resolved:
// without "." or "..", and past a link where the link leads, so that ".." goes up from there.
TEST_F(Scripts, TestTakesARelativeDirectoryOfServersFromWhereItWasRun) {
    withoutBuilding();
    const std::filesystem::path top = std::filesystem::canonical(scratch.path());
    std::filesystem::create_directories(top / "servers/pegasus");
    std::filesystem::create_directories(top / "deep/servers/pegasus");
    std::filesystem::create_directories(top / "deep/down");
    std::filesystem::create_directory_symlink(top / "deep/down", top / "link");
    tests("build",
          {"test -d \"$ZEM_CIM_SERVERS/pegasus\"", skipping("a small filesystem needs root, to mount a tmpfs")});
    const struct {
        std::string from, servers;
        std::filesystem::path resolved;
    } cases[] = {
        {".", "servers", top / "servers"},
        {"clone", "../servers", top / "servers"},
        {"clone", "./.././servers/", top / "servers"},
        {".", "link/../servers", top / "deep/servers"},
        {".", (top / "clone/../servers").string(), top / "servers"},
    };
    for (const auto& [from, servers, resolved] : cases) {
        SCOPED_TRACE("ZEM_CIM_SERVERS=" + servers + " from " + from);
        const Outcome outcome =
            run(asUser({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", top / from, clone() / "scripts/test"}),
                withTools({{"ZEM_CIM_SERVERS", servers}}));
        EXPECT_EQ(outcome.status, 0) << outcome;
        EXPECT_THAT(outcome.output,
                    HasSubstr("To include the test that needs root: run ZEM_CIM_SERVERS=" + resolved.string() +
                              " scripts/test as root, in a clone that root owns.\n"))
            << outcome;
    }
}

// .ci/run's hints name .ci/run, and the servers beside the clone by a path without "..". Its tests in real servers run
// in its first phase, so that its runs under the sanitizers, which skip them, give no hint to include them. The clone
// has a directory of servers beside it; the second phase fails, and ends the run.
TEST_F(Scripts, CiRunSaysHowToIncludeTheTestsThatNeedRootInItself) {
    withoutBuilding();
    std::filesystem::create_directories(scratch.path() / "shared/servers");
    tests("build", {skipping("a small filesystem needs root, to mount a tmpfs")});
    tests("build-address-undefined", {skipping("a server cannot load libraries built with the sanitizers"), "exit 1"});
    const Outcome outcome = run(asUser({clone() / ".ci/run"}), withTools());
    EXPECT_NE(outcome.status, 0) << outcome;
    EXPECT_THAT(outcome.output, HasSubstr("######## 2/5 "));
    EXPECT_THAT(outcome.output, HasSubstr("To include the test that needs root: run ZEM_CIM_SERVERS=" +
                                          (scratch.path() / "shared/servers").string() +
                                          " .ci/run as root, in a clone that root owns."));
    EXPECT_THAT(outcome.output, Not(HasSubstr("To include the tests in real servers")));
}

// A failed test's failures, however far from its end, come again at the end of scripts/test: each from GoogleTest's
// "FILE:LINE: Failure" to its next line of its own, within 30 lines, then the test's last 10 lines; for a test without
// any, those alone, also where its name holds blanks, as a parameter's may.
TEST_F(Scripts, TestShowsEachFailedTestsFailuresAndItsEnd) {
    withoutBuilding();
    const std::string LONG = "Test.cpp:7: Failure\nValue of: long\n" + numbered("detail", 40);
    const std::string SHORT = "Test.cpp:9: Failure\nExpected equality of these values:\n  1\n  2\n";
    const std::string output = "[ RUN      ] Test.Case\n" + LONG + numbered("INFO", 3000) + SHORT +
                               "[  FAILED  ] Test.Case (1 ms)\n" + numbered("after", 20);
    writeFile(scratch.path() / "output", output);
    writeFile(scratch.path() / "silent", numbered("line", 30));
    const std::string blanks = R"(Test.Case/("pegasus", "ZEMSMLR310MI"))";
    tests("build",
          {"cat '" + (scratch.path() / "output").string() + "'; exit 1",
           "cat '" + (scratch.path() / "silent").string() + "'; exit 1"},
          {"Test.Case/0", blanks});
    const Outcome outcome = run(asUser({clone() / "scripts/test"}), withTools());
    EXPECT_EQ(outcome.status, 8) << outcome; // CTest's own, for a failed test
    const std::string summary = outcome.output.substr(std::min(outcome.output.find("==== "), outcome.output.size()));
    EXPECT_EQ(summary, "==== failure 1 of Test.Case/0\n" + LONG.substr(0, LONG.find("detail 29\n")) +
                           "[... the rest of this failure is left out]\n"
                           "==== failure 2 of Test.Case/0\n" +
                           SHORT + "==== the end of what Test.Case/0 printed\n" + numbered("after", 20, 10) +
                           "==== the end of what " + blanks + " printed\n" + numbered("line", 30, 20));
}

} // namespace
} // namespace zem::test
