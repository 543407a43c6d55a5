// What a test process that is killed, as CTest kills one at its time-out, leaves behind for the next one.
#include "support/Process.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// A process killed with its temporary directory left, with a tmpfs still mounted in it where it may mount one: the
// next test process that makes a temporary directory removes it, and leaves one of a process that still runs.
TEST(Temporaries, ThoseOfAKilledTestProcessGoWithTheNextOne) {
    const bool mounting = whyNoTmpfs(false).empty();
    Process killed({"/bin/sh", "-c",
                    std::string("left=$0-$$-left && mkdir -p $left/mounted && ") +
                        (mounting ? "mount -t tmpfs -o size=16k tmpfs $left/mounted && " : "") +
                        "echo made >$left/mounted/file && echo made && exec sleep 600",
                    (fs::temp_directory_path() / "zem").string()});
    const fs::path left = fs::temp_directory_path() / ("zem-" + std::to_string(killed.pid()) + "-left");
    const fs::path kept = fs::temp_directory_path() / ("zem-" + std::to_string(getpid()) + "-kept");
    fs::create_directory(kept);
    ASSERT_EQ(killed.readLine(), "made");
    ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
    killed.finish();

    const Outcome next = run({ZEM_BUILD_DIR "/bin/zemtests", "--gtest_filter=Scripts.DemoPrints*"});
    EXPECT_EQ(next.status, 0) << next;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(kept));

    umount2((left / "mounted").c_str(), MNT_DETACH); // where the test failed, nothing is left of it either
    std::error_code ignored;
    fs::remove_all(left, ignored);
    fs::remove_all(kept, ignored);
}

} // namespace
} // namespace zem::test
