// zem-register --mend on repositories laid out as the servers leave them after a full disk, with no server: what it
// reads of SFCB's indexes, what it takes out, cuts and says, what it leaves, and a run stopped or killed midway.
#include "support/RealServers.h"

namespace zem::test {
namespace {

namespace fs = std::filesystem;

// An index line as SFCB writes it: its length in bytes, CR LF included, in four places, then the keys' length, the
// keys, the record's size and its offset, padded so that the line keeps its length.
std::string line(const std::string& keys, int size, int offset, int padding = 0) {
    const std::string rest = std::to_string(keys.size()) + " " + keys + " " + std::to_string(size) + " " +
                             std::string(static_cast<std::size_t>(padding), ' ') + std::to_string(offset) + "\r\n";
    std::string length = std::to_string(rest.size() + 4);
    return length + std::string(4 - length.size(), ' ') + rest;
}

std::string library(const std::string& id) {
    return "instanceid=\"" + id + "\"";
}

// The installed product, and an SFCB registration directory and an OpenPegasus home of the runner's.
class ZemRegisterMend : public testing::Test {
protected:
    void SetUp() override {
        const Outcome installed = run({"/usr/bin/env", "cmake", "--install", ZEM_BUILD_DIR, "--prefix", prefix()});
        ASSERT_EQ(installed.status, 0) << installed.errors;
        writeFile(registration() / "providerRegister", "[ZEMKOSMLR310_DeviceConfiguration]\n");
        writeFile(zem() / "classSchemas", "ZEMKOSMLR310_DeviceConfiguration\n");
        writeFile(instances() / "ZEMKOSMLR310_DeviceConfiguration.idx", "00000001\n");
    }

    fs::path prefix() const { return scratch.path() / "prefix"; }
    fs::path registration() const { return scratch.path() / "registration"; }
    fs::path zem() const { return registration() / "repository/root/zem"; }
    fs::path home() const { return scratch.path() / "home"; }
    fs::path instances() const { return home() / "repository/root#zem/instances"; }

    Outcome mend(const std::string& server, const Environment& extra = {}) const {
        Words argv{prefix() / "bin/zem-register", "-t", server, "--mend"};
        if (server == "sfcb")
            argv.insert(argv.end(), {"--registration-dir", registration()});
        Environment environment{{"PATH", "/usr/bin:/bin"}, {"PEGASUS_HOME", home()}};
        environment.insert(extra.begin(), extra.end());
        return run(argv, environment);
    }

    // A class's index and its file of records, of that many bytes.
    void writeClass(const std::string& name, const std::string& index, std::size_t bytes) const {
        writeFile(zem() / (name + ".idx"), index);
        writeFile(zem() / name, std::string(bytes, 'r'));
    }

    // Every file below the directory, with what it holds; the lock, which a run leaves where it changed something,
    // aside.
    static std::map<std::string, std::string> filesBelow(const fs::path& directory) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(directory))
            if (entry.path().filename() != ".zem-register.run.lock")
                files[entry.path().lexically_relative(directory)] = entry.is_directory() ? "/" : readFile(entry.path());
        return files;
    }

    TempDir scratch;
};

// Each index is read by its bytes, with the blanks that SFCB pads a line with, and CR LF: a whole repository is left
// as it is, with nothing said; the records that the file of records cuts go from the index, each named by its keys,
// and the file is cut to the end of those left. A last line that the end of the index cuts goes too, named as far as
// its keys go. A line that cannot be read elsewhere changes nothing, in any file, and is named with its index.
TEST_F(ZemRegisterMend, TakesOutOfSfcbsIndexesTheRecordsThatAFullDiskCut) {
    const std::string deposit = "D\xc3\x89P\xc3\x94T"; // DÉPÔT, 7 bytes in 5 characters
    const std::string padded = line(library("192.0.2.11"), 312, 0, 2) + line(library("192.0.2.13"), 312, 312) +
                               line(library("192.0.2.14"), 312, 624, 1);
    const std::string two = line(library("VAULT"), 312, 0) + line(library(deposit), 312, 312);
    const std::string wholeFirst = line(library("192.0.2.11"), 312, 0);
    struct Case {
        std::string name, index;
        std::size_t bytes;
        int status;
        Words said;          // in order, each line after the file's path
        std::string indexed; // what the index then holds
        std::size_t left;    // and the file's size
    };
    const std::string cut = "zemkosmlr310_deviceconfiguration: ";
    const std::vector<Case> cases{
        {"a whole index that SFCB padded", padded, 936, 0, {}, padded, 936},
        {"a padded index whose last record the file cuts",
         padded,
         700,
         0,
         {cut + "the record of instanceid=\"192.0.2.14\" is cut", cut + "700 bytes, cut to 624"},
         padded.substr(0, padded.rfind("41 ")),
         624},
        {"a file cut within its first record",
         padded,
         200,
         0,
         {cut + "the record of instanceid=\"192.0.2.11\" is cut",
          cut + "the record of instanceid=\"192.0.2.13\" is cut",
          cut + "the record of instanceid=\"192.0.2.14\" is cut", cut + "200 bytes, cut to 0"},
         "",
         0},
        {"a key that is no ASCII, whole", two, 624, 0, {}, two, 624},
        {"a key that is no ASCII, cut",
         two,
         400,
         0,
         {cut + "the record of instanceid=\"" + deposit + "\" is cut", cut + "400 bytes, cut to 312"},
         line(library("VAULT"), 312, 0),
         312},
        {"a file longer than its records", padded, 1000, 0, {cut + "1000 bytes, cut to 936"}, padded, 936},
        {"a last line cut within its keys",
         wholeFirst + "43  24 inst",
         400,
         0,
         {cut + "the last line of its index is cut within its keys, which begin inst: taken out; register again the "
                "library whose keys begin so",
          cut + "400 bytes, cut to 312"},
         wholeFirst,
         312},
        {"a last line cut before its keys",
         wholeFirst + "4",
         312,
         0,
         {cut + "the last line of its index is cut before its keys: taken out; register again the library whose "
                "change met the full disk"},
         wholeFirst,
         312},
        {"a last line cut after its keys",
         wholeFirst + line(library("192.0.2.12"), 312, 312).substr(0, 37),
         624,
         0,
         {cut + "the record of instanceid=\"192.0.2.12\" is cut", cut + "624 bytes, cut to 312"},
         wholeFirst,
         312},
        {"a line that is not SFCB's in the middle",
         wholeFirst + "broken\r\n" + padded,
         700,
         1,
         {"zemkosmlr310_deviceconfiguration.idx: line 2 cannot be read"},
         wholeFirst + "broken\r\n" + padded,
         700},
        {"a line with more after its size and offset",
         padded.substr(0, padded.size() - 2) + " 7\r\n" + wholeFirst,
         700,
         1,
         {"zemkosmlr310_deviceconfiguration.idx: line 3 cannot be read: it holds more after its size and offset"},
         padded.substr(0, padded.size() - 2) + " 7\r\n" + wholeFirst,
         700},
        {"a line whose keys would run to the end",
         "41  999 instanceid=\"192.0.2.11\" 312 0\r\n" + padded,
         700,
         1,
         {"zemkosmlr310_deviceconfiguration.idx: line 1 cannot be read"},
         "41  999 instanceid=\"192.0.2.11\" 312 0\r\n" + padded,
         700},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(registration() / "repository");
        writeClass("zemkosmlr310_deviceconfiguration", each.index, each.bytes);
        // Another model's file, which a full disk cut too, and which a line that cannot be read leaves as it is.
        const std::string r320 = line(library("192.0.2.32"), 312, 0) + line(library("192.0.2.33"), 312, 312);
        writeClass("zemkosmlr320_deviceconfiguration", r320, 500);
        const auto before = filesBelow(registration());
        const Outcome mended = mend("sfcb", {{"LANG", "C.UTF-8"}});
        EXPECT_EQ(mended.status, each.status) << mended;
        std::string said = each.status == 0 ? mended.output : mended.errors;
        for (const std::string& text : each.said) {
            const std::size_t at = said.find(text);
            ASSERT_NE(at, std::string::npos) << text << "\n" << mended;
            said = said.substr(at + text.size());
        }
        if (each.status != 0) {
            EXPECT_EQ(mended.output, "");
            EXPECT_THAT(mended.errors, HasSubstr("zem-register: nothing was changed"));
            EXPECT_EQ(filesBelow(registration()), before);
            continue;
        }
        EXPECT_EQ(readFile(zem() / "zemkosmlr310_deviceconfiguration.idx"), each.indexed);
        EXPECT_EQ(fs::file_size(zem() / "zemkosmlr310_deviceconfiguration"), each.left);
        EXPECT_EQ(readFile(zem() / "zemkosmlr320_deviceconfiguration.idx"), line(library("192.0.2.32"), 312, 0));
        EXPECT_EQ(readFile(zem() / "zemkosmlr320_deviceconfiguration"), std::string(312, 'r'));
        EXPECT_THAT(mended.output,
                    HasSubstr(zem().string() + "/zemkosmlr320_deviceconfiguration: 500 bytes, cut to 312"));
        EXPECT_EQ(mended.errors, "");
        const auto after = filesBelow(registration());
        EXPECT_EQ(mend("sfcb"), (Outcome{0, "", ""})) << "run again, it finds nothing to mend";
        EXPECT_EQ(filesBelow(registration()), after);
    }
}

// OpenPegasus's mend does what the README's commands did: each empty rollback file goes, each file of instances is cut
// to the end of what its index covers, deleted records too, and one short of it is named and left.
TEST_F(ZemRegisterMend, MendsOpenPegasusAsItsCommandsDid) {
    const std::string index = "00000001\n0 2293F5F5 0 198 ZEMKOSMLR310_DeviceConfiguration.InstanceID=\"192.0.2.10\"\n"
                              "1 2293F5FA 198 198 ZEMKOSMLR310_DeviceConfiguration.InstanceID=\"192.0.2.11\"\n";
    const fs::path data = instances() / "ZEMKOSMLR310_DeviceConfiguration.instances";
    writeFile(instances() / "ZEMKOSMLR310_DeviceConfiguration.idx", index);
    writeFile(data, std::string(396, 'i') + "<INSTANCE CLASSNAME=");
    writeFile(data.string() + ".rollback", "");
    writeFile(instances() / "ZEMKOSMLR320_DeviceConfiguration.idx", index);
    writeFile(instances() / "ZEMKOSMLR320_DeviceConfiguration.instances", std::string(300, 'i'));
    const Outcome mended = mend("pegasus");
    EXPECT_EQ(mended.status, 0) << mended;
    EXPECT_EQ(mended.output, data.string() + ".rollback: 0 bytes, removed\n" + data.string() +
                                 ": 416 bytes, cut to 396\n" + instances().string() +
                                 "/ZEMKOSMLR320_DeviceConfiguration.instances: 300 bytes, short of 396\n");
    EXPECT_FALSE(fs::exists(data.string() + ".rollback"));
    EXPECT_EQ(readFile(data), std::string(396, 'i'));
    EXPECT_EQ(readFile(instances() / "ZEMKOSMLR320_DeviceConfiguration.instances"), std::string(300, 'i'));
    EXPECT_EQ(
        mend("pegasus"),
        (Outcome{0, instances().string() + "/ZEMKOSMLR320_DeviceConfiguration.instances: 300 bytes, short of 396\n",
                 ""}))
        << "run again, it only names the short file";
}

// A mend takes the server and, for SFCB, the registration directory alone; anything else that would change the server
// is refused as the command line is read, and a directory without a repository before anything is made in it.
TEST_F(ZemRegisterMend, RefusesWhatAMendDoesNotTake) {
    const fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty);
    const std::string other = "--mend takes no -d, -r, -m, --stage, --cim-schema or --drop-instances";
    const std::vector<std::tuple<Words, int, std::string>> cases{
        {{"-t", "sfcb", "--mend"}, 2, "--mend for sfcb needs --registration-dir"},
        {{"-t", "sfcb", "--registration-dir", registration(), "--mend", "-d"}, 2, other},
        {{"-t", "sfcb", "--registration-dir", registration(), "--mend", "--stage", empty}, 2, other},
        {{"-t", "sfcb", "--registration-dir", registration(), "--mend", "--drop-instances"}, 2, other},
        {{"-t", "pegasus", "--mend", "-r", "x.registration"}, 2, other},
        {{"-t", "sfcb", "--registration-dir", empty, "--mend"}, 1, empty.string() + " holds no repository"},
    };
    for (const auto& [arguments, status, said] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        Words argv{prefix() / "bin/zem-register"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Outcome refused = run(argv, {{"PATH", "/usr/bin:/bin"}, {"PEGASUS_HOME", home()}});
        EXPECT_EQ(refused.status, status) << refused;
        EXPECT_THAT(refused.errors, HasSubstr("zem-register: " + said));
        EXPECT_TRUE(fs::is_empty(empty));
    }
}

// A mend stopped midway, as it replaces a file, puts the repository back as it was, byte for byte. Killed there, the
// next mend puts it back first, and mends it. So does, for SFCB, a run that registers the providers, as it settles what
// its own runs left, before it fails at a tool; a run that registers them in OpenPegasus, whose server runs, is
// refused.
TEST_F(ZemRegisterMend, AMendStoppedOrKilledMidwayIsPutBack) {
    const std::string index = line(library("192.0.2.11"), 312, 0) + line(library("192.0.2.12"), 312, 312);
    // Stand-ins for the servers' tools, which fail: a run that registers has then settled what it found.
    const fs::path tools = scratch.path() / "tools";
    for (const char* tool : {"cimmof", "cimcli", "sfcbstage", "sfcbmofpp", "sfcbmof"}) {
        writeFile(tools / tool, "#!/bin/sh\nexit 1\n");
        fs::permissions(tools / tool, fs::perms(0755));
    }
    writeFile(scratch.path() / "stage/default.reg", "");
    writeFile(scratch.path() / "CIM/CIM_Schema.mof", "");
    const auto registering = [&](const std::string& server) {
        Words argv{prefix() / "bin/zem-register", "-t", server};
        if (server == "sfcb")
            argv.insert(argv.end(), {"--stage", scratch.path() / "stage", "--registration-dir", registration(),
                                     "--cim-schema", scratch.path() / "CIM"});
        return run(argv, {{"PATH", tools.string() + ":/usr/bin:/bin"}, {"PEGASUS_HOME", home()}});
    };
    for (const std::string server : {"sfcb", "pegasus"}) {
        SCOPED_TRACE(server);
        const bool sfcb = server == "sfcb";
        const fs::path directory = sfcb ? registration() : home();
        const fs::path cut = sfcb ? zem() / "zemkosmlr310_deviceconfiguration"
                                  : instances() / "ZEMKOSMLR310_DeviceConfiguration.instances";
        const std::string replaced = sfcb ? "zemkosmlr310_deviceconfiguration.idx" : "Configuration.instances";
        if (sfcb) {
            writeClass("zemkosmlr310_deviceconfiguration", index, 500);
        } else {
            writeFile(cut, std::string(500, 'i'));
            writeFile(cut.string() + ".rollback", "");
        }
        const auto before = filesBelow(directory);
        const Outcome stopped = mend(server, stoppedAt(replaced, SIGTERM));
        EXPECT_EQ(stopped.status, 1) << stopped;
        EXPECT_THAT(stopped.errors, AllOf(HasSubstr("stopped by SIGTERM"), HasSubstr("nothing was changed")));
        EXPECT_EQ(filesBelow(directory), before);
        const Outcome killed = mend(server, stoppedAt(replaced, SIGKILL));
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed;
        EXPECT_NE(filesBelow(directory), before);
        const Outcome registered = registering(server);
        EXPECT_EQ(registered.status, 1) << registered;
        if (sfcb) {
            EXPECT_THAT(registered.output,
                        HasSubstr("Put back what a run that was killed had begun to change in " + directory.string()));
            EXPECT_EQ(filesBelow(directory), before);
            EXPECT_EQ(mend(server, stoppedAt(replaced, SIGKILL)).status, 128 + SIGKILL);
        } else {
            EXPECT_THAT(registered.errors,
                        HasSubstr("zem-register: a mend of " + directory.string() + "/repository was stopped midway"));
        }
        const Outcome next = mend(server);
        EXPECT_EQ(next.status, 0) << next;
        EXPECT_THAT(next.output,
                    AllOf(HasSubstr("Put back what a run that was killed had begun to change in " + directory.string()),
                          HasSubstr(cut.string() + ": 500 bytes, cut to ")));
        EXPECT_EQ(fs::file_size(cut), sfcb ? 312U : 0U);
        EXPECT_FALSE(fs::exists(directory / ".zem-register.undo"));
    }
}

} // namespace
} // namespace zem::test
