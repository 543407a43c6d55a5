// Holding a lock file of zem-register's as another run would, and telling when a run waits for it: for the tests of
// the locks that one run at a time takes.
#pragma once

#include "Process.h"

#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace zem::test {

// Holds a lock file with flock(1) until it ends.
inline void holdLock(std::optional<Process>& holder, const std::filesystem::path& lock) {
    holder.emplace(std::vector<std::string>{"/usr/bin/flock", lock, "/bin/sh", "-c", "echo held; exec cat"});
    EXPECT_EQ(holder->readLine(std::chrono::steady_clock::now() + std::chrono::minutes(1)), "held");
}

// Whether a run waits for a lock, once it does: its wait, a flock process of its own, is blocked in the lock. False at
// once where the run has ended, and after a minute without.
inline bool awaitWait(const Process& run) {
    const std::string pid = std::to_string(run.pid());
    const auto waits = [&] {
        std::istringstream children(readFile("/proc/" + pid + "/task/" + pid + "/children"));
        for (std::string child; children >> child;)
            if (readFile("/proc/" + child + "/comm") == "flock\n" &&
                readFile("/proc/" + child + "/wchan").find("lock") != std::string::npos)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!waits() && !run.ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return waits();
}

} // namespace zem::test
