// What a test process that is killed, as CTest kills one at its time-out, leaves behind for the next one; and how a
// test's waits on its children end, short of that time-out.
#include "support/RealServers.h"

#include <csignal>
#include <future>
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

// Run by the test below, which gives it a time of 1 s: the child and the sleep that it started outlive it.
TEST(Waits, DISABLED_OnAChildThatOutlivesTheTest) {
    run({"/bin/sh", "-c", "sleep 600 & echo $! >\"$0\"; wait", std::getenv("ZEM_SLEEP_PID")});
}

// A child that is still running when the test's time runs out is ended, with what it started, and the test fails,
// naming it.
TEST(Waits, EndAChildThatOutlivesTheTestNamingIt) {
    const TempDir directory;
    const fs::path sleeping = directory.path() / "sleep";
    const Outcome outcome = run({ZEM_BUILD_DIR "/bin/zemtests", "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=Waits.DISABLED_OnAChildThatOutlivesTheTest"},
                                {{"ZEM_TEST_TIMEOUT", "31"}, {"ZEM_SLEEP_PID", sleeping}});
    EXPECT_EQ(outcome.status, 1) << outcome;
    EXPECT_THAT(outcome.output, testing::HasSubstr("The test's time ran out while it waited for /bin/sh -c sleep 600"));
    const std::string pid = readFile(sleeping).substr(0, readFile(sleeping).find('\n'));
    ASSERT_FALSE(pid.empty());
    // Once the system has reaped it: a zombie still has its entry, in state Z.
    const auto gone = [&] {
        return readFile("/proc/" + pid + "/stat").find(") Z ") != std::string::npos || !fs::exists("/proc/" + pid);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(gone()) << "the sleep that the child started lives on";
}

// A gate that a run never came to gives up at once where the run has ended, whether the test or a thread of its own
// runs it; one that the run comes to lets it through.
TEST(Waits, AtAGateEndAtOnceWhereTheRunHasEnded) {
    Gate gate("zem-tool", "/bin/echo");
    const auto start = std::chrono::steady_clock::now();
    Process ended({"/bin/sh", "-c", "exit 3"});
    EXPECT_FALSE(gate.arrived(ended));
    auto inAThread = std::async(std::launch::async, [] { return run({"/bin/sh", "-c", "exit 3"}); });
    EXPECT_FALSE(gate.arrived(inAThread));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it waited for a run that ended";
    Process calling({"/bin/sh", "-c", "zem-tool through"}, {{"PATH", gate.path() + ":/usr/bin:/bin"}});
    EXPECT_TRUE(gate.arrived(calling));
    gate.open();
    EXPECT_EQ(calling.readAll(), "through\n");
    EXPECT_EQ(calling.finish(), 0);
}

} // namespace
} // namespace zem::test
