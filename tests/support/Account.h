// A login of a test's own, which root alone may make, taken away again at the end; named after the test's process, so
// that tests that run at once make one each. For the tests of what another local user can do to root's runs.
#pragma once

#include "Process.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace zem::test {

class Account {
public:
    explicit Account(const std::string& stem, const std::vector<std::string>& options = {})
        : mName(stem + std::to_string(getpid())) {
        std::vector<std::string> useradd{"/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin"};
        useradd.insert(useradd.end(), options.begin(), options.end());
        useradd.push_back(mName);
        if (const Outcome made = run(useradd); made.status != 0)
            throw std::runtime_error("useradd: " + made.errors);
    }
    ~Account() { run({"/usr/sbin/userdel", mName}); }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    const std::string& name() const { return mName; }
    // Gives it the paths, with the group of its own name; a link itself, not what it leads to.
    void owns(const std::filesystem::path& path) const {
        ASSERT_EQ(run({"/bin/chown", "-h", mName + ":" + mName, path}).status, 0);
    }

private:
    std::string mName;
};

} // namespace zem::test
