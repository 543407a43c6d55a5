// What `cmake --install` leaves under a prefix.

#include "support/Fixture.h"

namespace zem::test {
namespace {

using testing::HasSubstr;

// A failing status is recorded as a test failure together with what the command wrote to standard
// error, and the output is returned all the same.
std::string outputOf(const Words& command, const Environment& environment = {}) {
    const Outcome outcome = run(command, environment);
    EXPECT_EQ(outcome.status, 0) << command.front() << ": " << outcome.errors;
    return outcome.output;
}

TEST(Installation, ServesAllFourModelsWithoutTheBuildTree) {
    const TempDir directory;
    const std::string prefix = directory.path();
    outputOf({"/usr/bin/env", "cmake", "--install", ZEM_BUILD_DIR, "--prefix", prefix});
    // A link would keep the schema tied to the place it was installed from.
    EXPECT_FALSE(std::filesystem::is_symlink(prefix + "/share/zem/schema"));

    // The INFO level is added so that the start message checked below is written at all.
    writeFile(prefix + "/bin/log4cxx.ini", readFile(prefix + "/share/zem/log4cxx.ini") + "log4j.logger.zem=INFO\n");
    const Outcome providers = run({prefix + "/bin/zemcim", "names", "CIM_WBEMService"}, {{"PEGASUS_HOME", prefix}});
    EXPECT_EQ(providers.status, 0);
    for (const std::string model : {"R310", "R320", "R710", "R740"}) {
        EXPECT_THAT(providers.output, HasSubstr(classOf(model, "Provider.")));
        // ldd names the file that the loader would really take, so the common library must be
        // found under the prefix too.
        EXPECT_THAT(outputOf({"/usr/bin/ldd", prefix + "/lib/libZEMSML" + model + "MI.so"}),
                    HasSubstr(prefix + "/lib/libZEMSERVERMI.so"));
    }
    EXPECT_THAT(readFile(prefix + "/zem-providers.log"), HasSubstr("Logger initialization file"));
    EXPECT_THAT(outputOf({prefix + "/bin/zem-register", "--help"}), HasSubstr("usage: zem-register -t pegasus|sfcb"));
    // With the sample in place, what each provider says as it starts is all that goes to standard error.
    EXPECT_THAT(providers.errors, testing::MatchesRegex("(--- _Create_[A-Za-z]+MI\\(\\) broker: 0x[0-9a-f]+\n)+"));
}

} // namespace
} // namespace zem::test
