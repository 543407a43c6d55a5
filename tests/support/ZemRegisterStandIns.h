// zem-register installed in a prefix of a test's own, with stand-ins for the servers' tools: small shell scripts first
// on PATH, so that no real server is needed. For the tests of what a run walks, makes and takes away, as another local
// user would meet them.
#pragma once

#include "Process.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::test {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// "OWNER, group GROUP, mode MODE" of a path itself, as a refusal names it.
inline std::string described(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    const passwd* owner = getpwuid(status.st_uid);
    const group* its = getgrgid(status.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::string(owner ? owner->pw_name : "?") + ", group " + (its ? its->gr_name : "?") + ", mode " + mode;
}

inline mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The product installed in a prefix, with stand-ins for the server's tools, which fail once the run calls them: the
// run has then walked all that it was given and taken its locks. SFCB's staging area, registration directory and
// schema, and OpenPegasus's home, are the runner's.
class ZemRegisterStandIns : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const Outcome install = run({"/usr/bin/env", "cmake", "--install", ZEM_BUILD_DIR, "--prefix", prefix()});
        ASSERT_EQ(install.status, 0) << install.errors;
        for (const char* tool : {"cimmof", "cimcli", "sfcbstage", "sfcbmofpp", "sfcbmof", "sfcbunstage"})
            writeTool(tool, "echo \"$0 stands in\" >&2\nexit 1\n");
        writeFile(stage() / "default.reg", "");
        fs::create_directories(stage() / "regs");
        fs::create_directories(stage() / "mofs/root/zem");
        writeFile(schema() / "CIM_Schema.mof", "");
        fs::create_directories(home() / "repository");
        fs::create_directories(temporary());
        fs::permissions(temporary(), fs::perms(0700));
    }

    bool sfcb() const { return GetParam() == "sfcb"; }
    bool root() const { return geteuid() == 0; }
    fs::path prefix() const { return scratch.path() / "prefix"; }
    fs::path stage() const { return scratch.path() / "stage"; }
    fs::path registration() const { return scratch.path() / "registration"; }
    fs::path schema() const { return scratch.path() / "CIM"; }
    fs::path home() const { return scratch.path() / "home"; }
    fs::path temporary() const { return scratch.path() / "tmp"; }
    fs::path tools() const { return scratch.path() / "tools"; }
    std::string me() const { return getpwuid(geteuid())->pw_name; }

    void writeTool(const std::string& name, const std::string& script) const {
        writeFile(tools() / name, "#!/bin/sh\n" + script);
        fs::permissions(tools() / name, fs::perms(0755));
    }

    // The run, which no wait can hold for long: killed after two minutes; under the umask, and saying all on its
    // output where both. Where it is waited for by a test that stops it itself, the run's own process, unbounded.
    std::pair<Words, Environment> command(const Words& arguments, const Environment& extra = {},
                                          const std::string& umask = "022", bool both = false, bool bounded = true,
                                          const fs::path& current = {}) const {
        Words argv{"/bin/sh",
                   "-c",
                   "umask " + umask + " && exec \"$@\"" + (both ? " 2>&1" : ""),
                   "sh",
                   prefix() / "bin/zem-register",
                   "-t",
                   GetParam()};
        if (bounded)
            argv.insert(argv.begin(), {"/usr/bin/timeout", "-s", "KILL", "120"});
        if (!current.empty())
            argv.insert(argv.begin(), {"/usr/bin/env", "-C", current});
        if (sfcb() && std::ranges::find(arguments, "--stage") == arguments.end())
            argv.insert(argv.end(),
                        {"--stage", stage(), "--registration-dir", registration(), "--cim-schema", schema()});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment environment{
            {"PATH", tools().string() + ":/usr/bin:/bin"}, {"TMPDIR", temporary()}, {"PEGASUS_HOME", home()}};
        for (const auto& [name, value] : extra)
            environment[name] = value;
        return {argv, environment};
    }

    Outcome zemRegister(const Words& arguments, const Environment& extra = {}, const std::string& umask = "022",
                        const fs::path& current = {}) const {
        const auto [argv, environment] = command(arguments, extra, umask, false, true, current);
        return run(argv, environment);
    }

    fs::path directory(const std::string& name, fs::perms mode) const {
        const fs::path made = scratch.path() / name;
        fs::create_directories(made);
        fs::permissions(made, mode);
        return made;
    }

    TempDir scratch;
};

} // namespace zem::test
