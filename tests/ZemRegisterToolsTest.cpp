// zem-register's tools, signals and output, and its readers of what it is given, in real CIM servers.
#include "server/MofReader.h"
#include "support/RealServers.h"
#include "support/ServerSuites.h"

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>

namespace zem::test {
namespace {

// What one server's runs alone have. OpenPegasus's registrations have a CapabilityID, and its run puts back what it
// began through its tools, where SFCB's run puts its files back itself, between no two points of its own. SFCB's
// repository is rebuilt by the run, where OpenPegasus's is the server's to write.
ZEM_SUITES_FOR_EACH_SERVER(ZemRegisterTools, ZemRegister);

// A stand-in for a tool, a shell script, in a directory that a test puts on the run's PATH. (bash keeps the signal mask
// that it starts with, where sh clears it.)
void writeTool(const std::filesystem::path& tool, const std::string& script, const std::string& shell = "/bin/sh") {
    writeFile(tool, "#!" + shell + "\n" + script);
    std::filesystem::permissions(tool.parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
}

// A directory in which a stand-in for a tool leaves its marks, whichever user runs it.
std::filesystem::path marks(const TempDir& scratch) {
    const std::filesystem::path directory = scratch.path() / "marks";
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms(0777));
    return directory;
}

// The variables of an environment that `env` printed, by name.
std::map<std::string, std::string> variablesOf(const std::string& printed) {
    std::map<std::string, std::string> variables;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t equals = line.find('='); equals != std::string::npos)
            variables.emplace(line.substr(0, equals), line.substr(equals + 1));
    return variables;
}

// Whether the signal is in a mask as /proc/PID/status shows it, "SigBlk:\t0000000000010002".
bool inMask(const std::string& status, const std::string& mask, int signal) {
    const std::size_t at = status.find(mask + ":\t");
    if (at == std::string::npos)
        throw std::runtime_error("no " + mask + " in " + status);
    const unsigned long long bits = std::stoull(status.substr(at + mask.size() + 2, 16), nullptr, 16);
    return ((bits >> (signal - 1)) & 1U) != 0;
}

// Runs the command with its standard output closed, or else a pipe whose reading end is closed already, and its
// standard error in a file; the output is then nothing.
Outcome runWithoutReader(const Words& argv, const Environment& extraEnv, bool closed,
                         const std::filesystem::path& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe[2] = {-1, -1};
    if (closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        if (pipe2(pipe, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        close(pipe[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words(argv.begin(), argv.end()), environment;
    for (const auto& [name, value] : extraEnv)
        environment.push_back(name + "=" + value);
    for (char** entry = environ; *entry; ++entry)
        if (const std::string text = *entry; !extraEnv.contains(text.substr(0, text.find('='))))
            environment.push_back(text);
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> pointed;
        for (std::string& text : texts)
            pointed.push_back(text.data());
        pointed.push_back(nullptr);
        return pointed;
    };
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, words[0].c_str(), &actions, nullptr, pointers(words).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (!closed)
        close(pipe[1]);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), words[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", readFile(errors)};
}

// The headings of the classes of a MOF text, as zem-register reads them: what comments and strings hold is no class,
// and instances, qualifier types and directives are passed over; the classes before a fault are read.
TEST(MofHeadings, AreThoseOfTheClassesDeclared) {
    server::MofReader reader(R"(#pragma locale ("en_US")
// class ZEM_Commented : CIM_Nothing {};
/* class ZEM_Hidden : CIM_Nothing {};
*/
qualifier Note : string = null, scope(class);
[Description("a { and \"class ZEM_Quoted : CIM_Nothing\""), ValueMap{"1", "2"}]
class ZEM_One : CIM_ManagedElement {
    [Key] string Name = "x;};";
    uint16 Sizes[] = {1, 2};
    boolean Do([IN] string How);
};
instance of ZEM_One { Name = "class ZEM_Instance : CIM_Nothing {};"; };
class ZEM_Two{};
class ZEM_Broken : {};
class ZEM_After : CIM_ManagedElement {};
)");
    std::vector<std::pair<std::string, std::string>> read;
    EXPECT_THROW(while (auto heading = reader.nextHeading()) read.emplace_back(heading->name, heading->parent),
                 server::Error);
    EXPECT_THAT(read, ElementsAre(std::pair{"ZEM_One", "CIM_ManagedElement"}, std::pair{"ZEM_Two", ""}));
    EXPECT_EQ(reader.line(), 14); // ZEM_Broken's
}

// Each tool runs by the file that PATH leads to, from the directory that the run started in, with only the
// variables that it needs, the run's scratch directory as TMPDIR, and the signals that end it unblocked and at their
// defaults, though the run was started with them ignored. A relative directory on PATH is the one where the run
// started, also once the OpenPegasus run has entered the server's home, where a tool of that name waits in vain.
TEST_P(ZemRegisterTools, AToolRunsWithAnEnvironmentOfItsOwn) {
    const std::string tool = sfcb() ? "sfcbstage" : "cimcli";
    const std::filesystem::path record = marks(scratch) / "record", decoy = marks(scratch) / "decoy";
    const std::filesystem::path temporary = scratch.path() / "tmp";
    std::filesystem::create_directories(temporary);
    std::filesystem::permissions(temporary, std::filesystem::perms(01777));
    writeTool(scratch.path() / "tools" / tool,
              "[ -e " + record.string() + " ] || { env; grep '^Sig' /proc/self/status; } > " + record.string() +
                  "\nexec " + (served->runtime() / "bin" / tool).string() + " \"$@\"\n",
              "/bin/bash");
    if (!sfcb())
        writeTool(served->state() / "tools" / tool, "echo here > " + decoy.string() + "\nexit 1\n");
    const std::string path = (served->runtime() / "bin").string() + ":/usr/bin:/bin";
    Environment given{{"PATH", "tools:" + path},
                      {"BASH_ENV", scratch.path() / "bash_env"},
                      {"ENV", scratch.path() / "env"},
                      {"LD_PRELOAD", std::string(ZEM_BUILD_DIR) + "/lib/zem-stop-at.so"},
                      {"IFS", "/"},
                      {"ZEM_OTHER", "not for the tools"},
                      {"HOME", "/nonexistent/home"},
                      {"LANG", "C.UTF-8"},
                      {"LC_ALL", "C"},
                      {"TMPDIR", temporary}};
    auto [argv, variables] = zemRegisterCommand({}, given);
    argv.insert(argv.begin(), {"/usr/bin/env", "-C", scratch.path(), "--ignore-signal=INT,TERM,HUP,PIPE"});
    const Outcome outcome = run(argv, variables);
    ASSERT_EQ(outcome.status, 0) << outcome;
    EXPECT_FALSE(std::filesystem::exists(decoy)) << "the tool of PEGASUS_HOME/tools ran";

    const std::string said = readFile(record);
    auto environment = variablesOf(said);
    for (const char* dropped : {"BASH_ENV", "ENV", "LD_PRELOAD", "IFS", "ZEM_OTHER"})
        EXPECT_FALSE(environment.contains(dropped)) << dropped << " reached " << tool;
    EXPECT_EQ(environment["PATH"], (scratch.path() / "tools").string() + ":" + path);
    EXPECT_EQ(environment["HOME"], "/nonexistent/home");
    EXPECT_EQ(environment["LANG"], "C.UTF-8");
    EXPECT_EQ(environment["LC_ALL"], "C");
    EXPECT_EQ(environment["PEGASUS_HOME"], served->state().string());
    EXPECT_THAT(environment["TMPDIR"], testing::StartsWith(temporary.string() + "/zem-register."));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        EXPECT_FALSE(inMask(said, "SigBlk", signal)) << strsignal(signal) << " is blocked:\n" << said;
        EXPECT_FALSE(inMask(said, "SigIgn", signal)) << strsignal(signal) << " is ignored:\n" << said;
    }
}

// An output that takes nothing, closed or a pipe that nobody reads, fails the run where it first writes, as a signal
// would: it puts back what it had begun, says so on standard error, and ends with status 1; nothing is left half
// done, and the next run does the rest.
TEST_P(ZemRegisterTools, AnOutputThatTakesNothingFailsTheRunWithNothingHalfDone) {
    const struct {
        std::string name;
        bool closed;
        std::string why;
    } cases[] = {{"closed", true, "Bad file descriptor"}, {"a pipe without a reader", false, "Broken pipe"}};
    std::string said; // by the runs before the last, for a fault that only the last one's outcome shows
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto [argv, variables] = zemRegisterCommand({});
        const Outcome outcome = runWithoutReader(argv, variables, each.closed, scratch.path() / "errors");
        said += each.name + ":\n" + outcome.errors;
        EXPECT_EQ(outcome.status, 1) << outcome;
        EXPECT_THAT(outcome.errors,
                    testing::ContainsRegex("zem-register: cannot write to standard output: " + each.why +
                                           "\nzem-register: (nothing was changed|already done:)"));
        expectOwnWords(outcome.errors);
        for (const std::filesystem::path& directory : {stage(), registrationDir()})
            EXPECT_FALSE(std::filesystem::exists(directory / ".zem-register.undo")) << directory;
    }
    const Outcome rest = zemRegister({});
    ASSERT_EQ(rest.status, 0) << rest;
    if (sfcb()) {
        ASSERT_TRUE(std::filesystem::exists(stage() / "regs/zem-providers.reg")) << said << rest;
    }
    takeUp();
    registerLibraries(*served);
    expectSameNamesOfEveryClass();
}

// A name far longer than any server takes is refused by its bound, in the words for any name that is too long,
// however long it is.
TEST_P(ZemRegisterTools, RefusesANameOfAnyLengthByItsBound) {
    const struct {
        std::string line, refusal;
    } cases[] = {
        {"Z" + std::string(200'000, 'c') + " root/zem P ZEMSMLR710MI instance",
         "a class name of 200001 characters: the servers take 1021 at most"},
        {r710("TapeDrive") + " root/" + std::string(200'000, 'n') + " P ZEMSMLR710MI instance",
         "a namespace of 200005 characters: the servers take 1009 at most"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.refusal);
        writeFile(scratch.path() / "long.registration", each.line + "\n");
        giveToRunner({scratch.path() / "long.registration"});
        const Outcome outcome = zemRegister({"-r", scratch.path() / "long.registration"});
        EXPECT_EQ(outcome.status, 1) << outcome.errors.substr(0, 2000);
        EXPECT_THAT(outcome.errors, HasSubstr("long.registration:1: " + each.refusal + "\n"));
        EXPECT_THAT(outcome.errors, HasSubstr("nothing was changed"));
    }
}

// The CapabilityID of a line's registration in OpenPegasus stays what earlier versions made it, on which the
// registrations that servers hold rely: "ZEM-" and the first 24 digits of the SHA-1 of "root/zem:zemko_system", as
// `printf %s root/zem:zemko_system | sha1sum` gives it.
TEST_P(ZemRegisterToolsForPegasus, KeepsTheDigestOfTheCapabilityIds) {
    ASSERT_EQ(zemRegister({}).status, 0);
    const Outcome listed = run({"/usr/bin/env", "-C", served->state(), (served->runtime() / "bin/cimcli").string(),
                                "ni", "PG_ProviderCapabilities", "-n", "root/PG_InterOp"},
                               {{"PEGASUS_HOME", served->state()}});
    ASSERT_EQ(listed.status, 0) << listed;
    EXPECT_THAT(listed.output,
                testing::ContainsRegex("CapabilityID=\"ZEM-204b5de57d30e7af82aa329f\",ProviderModuleName="
                                       "\"ZEMSERVERMI\",ProviderName=\"ZEMKO_System_Provider\""));
}

// A second signal, as the run puts back what it had begun after the first, does not cut that short: the run says
// once that it was stopped, and what it had done, as the server tells it then.
TEST_P(ZemRegisterToolsForPegasus, ASecondSignalLetsTheCleanUpFinish) {
    ASSERT_EQ(zemRegister({}).status, 0);
    const std::filesystem::path first = marks(scratch) / "first", second = marks(scratch) / "second";
    // The first registration that is taken out brings SIGTERM; the first listing after it, as the run tells what the
    // server still holds, another.
    writeTool(scratch.path() / "tools/cimcli",
              "if [ \"$1\" = di ] && [ ! -e " + first.string() + " ]; then : > " + first.string() +
                  "; kill -TERM $PPID\n"
                  "elif [ \"$1\" = ei ] && [ -e " +
                  first.string() + " ] && [ ! -e " + second.string() + " ]; then : > " + second.string() +
                  "; kill -TERM $PPID\nfi\nexec " + (served->runtime() / "bin/cimcli").string() + " \"$@\"\n");
    const Outcome outcome =
        zemRegister({"-d"}, {{"PATH", (scratch.path() / "tools").string() + ":" + (served->runtime() / "bin").string() +
                                          ":/usr/bin:/bin"}});
    ASSERT_TRUE(std::filesystem::exists(second)) << outcome;
    EXPECT_EQ(outcome.status, 1) << outcome;
    EXPECT_THAT(outcome.errors, HasSubstr("zem-register: stopped by SIGTERM\n"
                                          "zem-register: already done:\n"
                                          "  Took out 1 registration\n"));
    EXPECT_EQ(outcome.errors.find("stopped by"), outcome.errors.rfind("stopped by")) << outcome;
}

// A group made for a test, and taken away again.
class Group {
public:
    Group() {
        const Outcome made = run({"/usr/sbin/groupadd", mName});
        if (made.status != 0)
            throw std::runtime_error("groupadd: " + made.errors);
        mId = getgrnam(mName.c_str())->gr_gid;
    }
    ~Group() { run({"/usr/sbin/groupdel", mName}); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    const std::string& name() const { return mName; }
    gid_t id() const { return mId; }

private:
    std::string mName = "zemtest" + std::to_string(getpid());
    gid_t mId = 0;
};

// A root run rebuilds SFCB's repository with the owner, group and mode of each file and directory that it replaces:
// root's, of a group of its own, 0750 and 0640.
TEST_P(ZemRegisterToolsForSfcb, ARootRunKeepsTheOwnerGroupAndModeOfTheRepository) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may run zem-register as root";
    const Group group;
    const auto asRoot = [&](const Words& arguments) {
        auto [argv, variables] = zemRegisterCommand(
            arguments, {{"PATH", (served->runtime() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
        argv.erase(argv.begin(), std::ranges::find(argv, "--") + 1); // without the step down to nobody
        const Outcome outcome = run(argv, variables);
        expectOwnWords(outcome.output + outcome.errors);
        return outcome;
    };
    ASSERT_EQ(run({"/bin/chown", "-R", "root:root", stage(), registrationDir()}).status, 0);
    ASSERT_EQ(run({"/bin/chmod", "-R", "go-w", stage()}).status, 0);
    const Outcome built = asRoot({});
    ASSERT_EQ(built.status, 0) << built;
    const std::filesystem::path registration = registrationDir();
    std::vector<std::filesystem::path> rebuilt{registration / "providerRegister", registration / "repository"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(registration / "repository"))
        rebuilt.push_back(entry.path());
    for (const std::filesystem::path& path : rebuilt) {
        ASSERT_EQ(chown(path.c_str(), 0, group.id()), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), std::filesystem::is_directory(path) ? 0750 : 0640), 0) << path;
    }

    const Outcome again = asRoot({"-d"});
    ASSERT_EQ(again.status, 0) << again;
    ASSERT_THAT(again.output, HasSubstr("Rebuilt the class repository"));
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(registration)) {
        const std::string relative = entry.path().lexically_relative(registration).string();
        if (relative != "providerRegister" && !relative.starts_with("repository"))
            continue;
        struct stat status {};
        ASSERT_EQ(lstat(entry.path().c_str(), &status), 0) << relative;
        EXPECT_EQ(status.st_uid, 0U) << relative;
        EXPECT_EQ(status.st_gid, group.id()) << relative << " is not of " << group.name();
        EXPECT_EQ(status.st_mode & 07777, entry.is_directory() ? 0750U : 0640U) << relative;
        ++checked;
    }
    EXPECT_GT(checked, 2U);
}

} // namespace
} // namespace zem::test
