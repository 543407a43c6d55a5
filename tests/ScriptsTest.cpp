// What the scripts at the top of the tree say to someone who has only cloned it.
#include "support/Process.h"

#include <gmock/gmock.h>

namespace zem::test {
namespace {

using testing::EndsWith;
using testing::IsEmpty;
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

} // namespace
} // namespace zem::test
