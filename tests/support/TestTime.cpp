// Bounds the tests' waits on their children by the time that CTest gives a test: a child still running 30 s before
// that, or before ZEM_TEST_TIMEOUT seconds where it is set, is ended, and the test fails, naming it, while it can
// still say so and stop what else it started. Outside a test, nothing is bounded.
#include "Process.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>

namespace zem::test {
namespace {

std::optional<std::chrono::steady_clock::time_point> testDeadline() {
    using namespace std::chrono;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return std::nullopt;
    const char* given = std::getenv("ZEM_TEST_TIMEOUT");
    const seconds limit(given ? std::atoi(given) : ZEM_TEST_TIMEOUT);
    const system_clock::time_point started(milliseconds(test->result()->start_timestamp()));
    return steady_clock::now() + (started + limit - seconds(30) - system_clock::now());
}

// The first names the child that the test waited for; the others, which the test's end then stops at once, need no
// word of their own.
void failOverdue(const std::string& command) {
    static std::atomic<const testing::TestInfo*> told = nullptr;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (told.exchange(test) != test)
        ADD_FAILURE() << "The test's time ran out while it waited for " << command
                      << ", which was still running: it was ended, with all that it started, and so is what the "
                         "test still has running.";
}

const bool bounded = (boundWaits({testDeadline, failOverdue}), true);

} // namespace
} // namespace zem::test
