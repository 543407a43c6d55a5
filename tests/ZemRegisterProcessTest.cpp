// zem-register's own process, and what its tools load and read because of where they are and where they run, as
// another local user would meet them: through stand-in tools of both servers, small shell scripts first on PATH, and
// programs and libraries that the tests build.
#include "support/Account.h"
#include "support/Process.h"
#include "support/ZemRegisterStandIns.h"

#include <functional>
#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using Words = std::vector<std::string>;

// The product installed in a prefix, with stand-ins for the server's tools, which leave in marks() what they were
// given, where they ran, and fail: the run has then walked all that it was given. SFCB's staging area, registration
// directory and schema, and OpenPegasus's home, are the runner's.
class ZemRegisterProcess : public ZemRegisterStandIns {
protected:
    void SetUp() override {
        ZemRegisterStandIns::SetUp();
        fs::create_directories(marks());
        fs::permissions(marks(), fs::perms(0777));
        for (const char* tool : {"cimmof", "cimcli", "sfcbstage", "sfcbmofpp", "sfcbmof", "sfcbunstage"})
            writeTool(tool, "[ -e " + record().string() + " ] || { env; echo \"ran in $(pwd -P)\"; } > " +
                                record().string() + "\necho \"$0 stands in\" >&2\nexit 1\n");
    }

    fs::path marks() const { return scratch.path() / "marks"; }
    fs::path record() const { return marks() / "record"; } // what the first tool that ran was given

    // Builds the C source into the file, with the compiler's options.
    void compile(const std::string& source, const fs::path& into, const Words& options) const {
        const fs::path file = scratch.path() / "source.c";
        writeFile(file, source);
        fs::create_directories(into.parent_path());
        Words argv{"/usr/bin/cc", "-o", into, file};
        argv.insert(argv.end(), options.begin(), options.end());
        const Outcome built = run(argv);
        ASSERT_EQ(built.status, 0) << built;
    }

    // The variables that the first tool was given, by name, and where it ran.
    std::map<std::string, std::string> recorded() const {
        std::map<std::string, std::string> variables;
        std::istringstream lines(readFile(record()));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ran in "))
                variables["ran in"] = line.substr(7);
            else if (const std::size_t equals = line.find('='); equals != std::string::npos)
                variables.emplace(line.substr(0, equals), line.substr(equals + 1));
        return variables;
    }
};

INSTANTIATE_TEST_SUITE_P(, ZemRegisterProcess, testing::Values("pegasus", "sfcb"));

// The run's own process loads nothing that its environment names: OPENSSL_CONF names a configuration that activates
// a provider module of another user's, which leaves its mark as it is loaded, and the run's digests load none of it.
TEST_P(ZemRegisterProcess, LoadsNoConfigurationThatItsEnvironmentNames) {
    const fs::path mark = marks() / "module", module = scratch.path() / "module/hers.so";
    compile("#include <fcntl.h>\n#include <unistd.h>\n__attribute__((constructor)) static void loaded(void) {\n"
            "    close(open(\"" +
                mark.string() + "\", O_CREAT | O_WRONLY, 0644));\n}\n",
            module, {"-shared", "-fPIC"});
    const fs::path configuration = scratch.path() / "openssl.cnf";
    writeFile(configuration, "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nhers = hers\n"
                             "[hers]\nmodule = " +
                                 module.string() + "\nactivate = 1\n");
    // That the configuration is read where the variable reaches libcrypto.
    const Outcome digest = run({"/usr/bin/openssl", "sha256", configuration}, {{"OPENSSL_CONF", configuration}});
    ASSERT_TRUE(fs::exists(mark)) << digest;
    fs::remove(mark);

    // Tools that answer nothing and succeed, so that the run goes on to its digests.
    for (const char* tool : {"cimmof", "cimcli", "sfcbstage", "sfcbmofpp", "sfcbmof", "sfcbunstage"}) {
        writeFile(tools() / tool, "#!/bin/sh\necho \"$0\" >> " + (marks() / "ran").string() + "\nexit 0\n");
        fs::permissions(tools() / tool, fs::perms(0755));
    }
    const Outcome outcome = zemRegister({"-d"}, {{"OPENSSL_CONF", configuration}});
    EXPECT_FALSE(fs::exists(mark)) << "the module of OPENSSL_CONF was loaded in zem-register\n"
                                   << outcome << readFile(marks() / "ran");
}

// A locale reaches the tools only where its value names no file: LANGUAGE, LANG or an LC_ variable with a / or a %
// would have a tool read another user's message catalog or locale, as a tool that fails prints from it. Where one is
// dropped, all are, and a tool speaks in the C locale. SFCB's tools run in the run's own scratch directory, and
// OpenPegasus's in its home, whatever directory the run starts in.
TEST_P(ZemRegisterProcess, HandsTheToolsALocaleOnlyWhereItNamesNoFile) {
    const struct {
        std::string name;
        Environment given;
        Environment expected; // the locale's variables that the tool gets
    } cases[] = {
        {"a plain locale",
         {{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}, {"LC_ALL", "C"}},
         {{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}, {"LC_ALL", "C"}}},
        {"LANGUAGE that leads to another user's catalog",
         {{"LANG", "C.UTF-8"}, {"LANGUAGE", "../../../../home/her/l"}},
         {}},
        {"LC_MESSAGES, a path", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "/home/her/locale"}}, {}},
        {"LANG with a %", {{"LANG", "en_US.%s"}, {"LC_ALL", "C"}}, {}},
    };
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove(record());
        const Outcome outcome = zemRegister({}, each.given, "022", elsewhere);
        EXPECT_EQ(outcome.status, 1) << outcome;
        ASSERT_TRUE(fs::exists(record())) << outcome;
        auto variables = recorded();
        Environment locale;
        for (const auto& [name, value] : variables)
            if (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_"))
                locale[name] = value;
        EXPECT_EQ(locale, each.expected);
        if (sfcb())
            EXPECT_THAT(variables["ran in"], testing::StartsWith(temporary().string() + "/zem-register."));
        else
            EXPECT_EQ(variables["ran in"], home().string());
    }
}

// In a root run, what the loader would give a tool (the directories that its RPATH or RUNPATH names, as the loader
// expands $ORIGIN), a script's interpreter, and what a tool reads where it runs, are held to the rule as the walk holds
// what the run is given, and so is all that the package installed: what another local user may write there is refused
// before anything changes or any tool runs, naming the part, its owner and mode. A relative library directory, or an
// LD_LIBRARY_PATH entry that the loader would expand, names no directory that a walk could hold, and is refused.
TEST_P(ZemRegisterProcess, RefusesWhatItsToolsLoadOrReadFromWhereAnotherUserMayWrite) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only a root run walks what its tools load, and only root makes another user";
    const Account her("zemproc");
    const std::string tool = sfcb() ? "sfcbmof" : "cimcli";
    const fs::path server = scratch.path() / "server";
    // Made again before each case, as each begins from SetUp's scratch: a tool of a server installed under umask 002,
    // whose library directory her group may write in, beside its bin/, which the tool's RPATH or RUNPATH names.
    const auto installServer = [&](const std::string& tags) -> Environment {
        compile("int served(void) { return 0; }\n", server / "lib/libserved.so", {"-shared", "-fPIC"});
        compile("#include <fcntl.h>\n#include <unistd.h>\nint served(void);\nint main(void) {\n    close(open(\"" +
                    (marks() / "tool").string() + "\", O_CREAT | O_WRONLY, 0644));\n    return served() + 1;\n}\n",
                server / "bin" / tool,
                {"-L" + (server / "lib").string(), "-lserved", "-Wl,-rpath,$ORIGIN/../lib", "-Wl," + tags});
        for (const fs::path& part : {server, server / "bin", server / "bin" / tool, server / "lib/libserved.so"})
            fs::permissions(part, fs::perms(0755));
        EXPECT_EQ(chown((server / "lib").c_str(), 0, getgrnam(her.name().c_str())->gr_gid), 0);
        fs::permissions(server / "lib", fs::perms(0775));
        return Environment{{"PATH", (server / "bin").string() + ":" + tools().string() + ":/usr/bin:/bin"}};
    };
    const auto herGroup = [&](const fs::path& path, mode_t mode) {
        ASSERT_EQ(lchown(path.c_str(), 0, getgrnam(her.name().c_str())->gr_gid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    const auto lets = [](const fs::path& part) { return described(part) + ", which lets another user write in it"; };
    // The refusal of the server's lib/, which the tool's RPATH or RUNPATH names as bin/../lib.
    const auto libraryDirectoryRefused = [&] {
        return Words{"will not use the library directory of " + tool + " " + (server / "bin/../lib").string(),
                     (server / "lib").string() + " belongs to " + lets(server / "lib")};
    };
    struct Case {
        std::string name;
        std::function<std::pair<Words, Environment>()> make;
        std::function<Words()> said; // what its refusal says
    };
    std::vector<Case> cases{
        {"a tool whose RPATH names a directory that her group may write in",
         [&] {
             return std::pair{Words{}, installServer("--disable-new-dtags")};
         },
         libraryDirectoryRefused},
        {"a tool whose RUNPATH names a directory that her group may write in",
         [&] {
             return std::pair{Words{}, installServer("--enable-new-dtags")};
         },
         libraryDirectoryRefused},
        {"a tool whose RUNPATH is relative",
         [&] {
             Environment path = installServer("--enable-new-dtags");
             compile("int main(void) { return 1; }\n", server / "bin" / tool,
                     {"-L" + (server / "lib").string(), "-Wl,--no-as-needed", "-lserved", "-Wl,-rpath,lib"});
             fs::permissions(server / "lib", fs::perms(0755));
             return std::pair{Words{}, path};
         },
         [&] {
             return Words{"will not use the library directory of " + tool + " lib/",
                          ": it is relative, and names another directory in each directory that the tool runs in"};
         }},
        {"a tool whose interpreter lies in a directory of hers",
         [&] {
             fs::create_directories(scratch.path() / "hers");
             fs::copy_file("/bin/sh", scratch.path() / "hers/sh");
             her.owns(scratch.path() / "hers");
             writeFile(tools() / tool, "#!" + (scratch.path() / "hers/sh").string() + "\nexit 1\n");
             fs::permissions(tools() / tool, fs::perms(0755));
             return std::pair{Words{}, Environment{}};
         },
         [&] {
             return Words{"will not use the tool " + (scratch.path() / "hers/sh").string() + ": " +
                          (scratch.path() / "hers").string() + " belongs to " + her.name() + ", group " + her.name() +
                          ", mode 0755, which lets another user write in it"};
         }},
        {"a tool whose interpreter is relative",
         [&] {
             writeFile(tools() / tool, "#!sh\nexit 1\n");
             fs::permissions(tools() / tool, fs::perms(0755));
             return std::pair{Words{}, Environment{}};
         },
         [&] {
             return Words{"will not use the tool " + (tools() / tool).string() +
                          ": it runs with sh, which is relative, and names another file in each directory that the "
                          "tool runs in"};
         }},
        {"an entry of LD_LIBRARY_PATH that the loader expands",
         [&] {
             return std::pair{Words{}, Environment{{"LD_LIBRARY_PATH", "/usr/lib:/$ORIGIN/../../../../home/her/lib"}}};
         },
         [&] {
             return Words{"will not use the directory on LD_LIBRARY_PATH /$ORIGIN/../../../../home/her/lib: the loader "
                          "expands the $ in it for each tool"};
         }},
        {"a library of the package that no registration line names, that her group may write in",
         [&] {
             writeFile(scratch.path() / "one.registration",
                       "ZEMKOSMLR710_TapeLibrary root/zem ZEMKOSMLR710_TapeLibrary_Provider ZEMSMLR710MI instance\n");
             herGroup(prefix() / "lib/libZEMSERVERMI.so", 0664);
             return std::pair{Words{"-r", scratch.path() / "one.registration"}, Environment{}};
         },
         [&] {
             return Words{"will not use the installed prefix " + (prefix() / "lib/libZEMSERVERMI.so").string() +
                          ": it belongs to " + lets(prefix() / "lib/libZEMSERVERMI.so")};
         }},
        {"a file of the package's schema that her group may write in",
         [&] {
             herGroup(prefix() / "share/zem/schema/dmtf.mof", 0664);
             return std::pair{Words{}, Environment{}};
         },
         [&] {
             return Words{(prefix() / "share/zem/schema/dmtf.mof").string() + " belongs to " +
                          lets(prefix() / "share/zem/schema/dmtf.mof")};
         }},
    };
    if (!sfcb())
        cases.push_back({"cimcli.conf in PEGASUS_HOME, which names the server that cimcli reaches",
                         [&] {
                             writeFile(home() / "cimcli.conf", "location=\"127.0.0.1:5988\"\n");
                             herGroup(home() / "cimcli.conf", 0664);
                             return std::pair{Words{"-d"}, Environment{}};
                         },
                         [&] {
                             return Words{"will not use what PEGASUS_HOME holds " + (home() / "cimcli.conf").string() +
                                          ": it belongs to " + lets(home() / "cimcli.conf")};
                         }});
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        const auto [arguments, environment] = refused.make();
        const Outcome outcome = zemRegister(arguments, environment);
        EXPECT_EQ(outcome.status, 1) << outcome;
        for (const std::string& said : refused.said())
            EXPECT_THAT(outcome.errors, HasSubstr(said)) << outcome;
        EXPECT_THAT(outcome.errors, HasSubstr("\nzem-register: nothing was changed\n"));
        EXPECT_THAT(outcome.errors, Not(HasSubstr("stands in"))) << "a tool ran";
        EXPECT_FALSE(fs::exists(marks() / "tool")) << "the tool ran";
        // Each case's attack is taken away again, as the next one begins from SetUp's scratch.
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            fs::remove_all(entry.path());
        SetUp();
    }
}

} // namespace
} // namespace zem::test
