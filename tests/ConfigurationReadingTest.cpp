// The registered libraries, read through a server that cannot answer the providers at first, as one that is still
// starting cannot.

#include "support/Fixture.h"

namespace zem::test {
namespace {

using testing::AnyOf;
using testing::Contains;
using testing::Eq;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

// One library of the model registered before the server starts, and a server that refuses to read the model's
// configuration class until the test lets it.
class UnreadableConfigurations : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::map<std::string, std::string> KEYS{
            {"R710", R"(InstanceID="127.0.0.1",Community="public",SnmpVersion="2",Port=")" + north.port() + '"'},
            {"R740", R"(InstanceID="VAULT")"},
            {"R310", R"(InstanceID="192.0.2.31")"},
            {"R320", R"(InstanceID="192.0.2.32")"}};
        writeFile(cim.repository() / "instances", configuration + '.' + KEYS.at(model) + "\n# end\n");
        for (const server::Class* served : classesWith(server::Kind::Instance))
            if (served->name.starts_with(classOf(model, "")))
                classes.push_back(served->name);
    }

    const std::string model = GetParam();
    const std::string configuration = classOf(model, "DeviceConfiguration");
    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    LibraryManager manager;
    InProcessCim cim{{{"ZEM_R740_SOCKET", manager.socket()}}};
    Words classes;
};

INSTANTIATE_TEST_SUITE_P(AllModels, UnreadableConfigurations, testing::Values("R710", "R740", "R310", "R320"));

// While they cannot be read, every request that needs them fails and says so, rather than tell of no library; the
// first request after the server answers again reads them, and every class answers with the library.
TEST_P(UnreadableConfigurations, FailTheRequestsThatNeedThemUntilTheServerAnswersAndAreThenReadAgain) {
    cim.server().answerReadsOf(configuration, CMPI_RC_ERR_FAILED);
    if (model == "R710") { // a subscription starts a provider, which reads them first
        EXPECT_EQ(cim.request({"subscribe", r710("Indication")}).status, 0);
    }
    const auto UNREADABLE = FailsWith(1, "The registered libraries could not be read from " + configuration + ".");
    std::map<std::string, Reply> refused;
    for (const std::string& className : classes) {
        refused[className] = cim.request({"names", className});
        // A failed reading is not kept either: the next request fails the same way.
        EXPECT_EQ(cim.request({"names", className}), refused[className]) << className;
    }
    EXPECT_THAT(refused.at(classOf(model, "TapeLibrary")), UNREADABLE);
    EXPECT_THAT(loggedAs(cim, "ERROR zem"), Contains("Exception CmpiStatus '1'. loadConfiguration"));
    EXPECT_THAT(logLines(cim, "Configuration loaded"), IsEmpty());

    // The first request after it may be one that follows an association.
    const Reply profiles = cim.request({"names", classOf(model, "RegisteredProfile")});
    ASSERT_THAT(profiles.paths, Not(IsEmpty()));
    const Words conformant =
        following("associator-names", classOf(model, "ElementConformsToProfile"), pathText(profiles.paths.front()));
    EXPECT_THAT(cim.request(conformant), UNREADABLE);
    cim.server().answerReadsOf(configuration, CMPI_RC_OK);
    const Reply followed = cim.request(conformant);
    EXPECT_THAT(followed.paths, Contains(cim.request({"names", classOf(model, "TapeLibrary")}).paths.at(0)));
    for (const std::string& className : classes) {
        const Reply answer = cim.request({"names", className});
        EXPECT_THAT(answer, Succeeds()) << className;
        EXPECT_THAT(answer.paths, Not(IsEmpty())) << className;
        // What did not need the libraries answered as it does now.
        EXPECT_THAT(refused.at(className), AnyOf(UNREADABLE, Eq(answer))) << className;
    }
    EXPECT_THAT(logLines(cim, "Configuration loaded"), Not(IsEmpty()));
}

// Whatever the provider that a request reaches, and whatever it asks, the first request after a reading that failed
// reads them again: here the reloads of a registration and a deregistration made while the server refused.
TEST_P(UnreadableConfigurations, AreReadAgainByTheFirstRequestOfEveryKind) {
    const Reply libraries = cim.request({"names", classOf(model, "TapeLibrary")});
    ASSERT_THAT(libraries.paths, SizeIs(1));
    const std::string library = libraries.paths[0].at("keys").at("Name");
    const Reply profiles = cim.request({"names", classOf(model, "RegisteredProfile")});
    ASSERT_THAT(profiles.paths, Not(IsEmpty()));
    const std::string profile = pathText(profiles.paths.front());
    const std::string conformance = classOf(model, "ElementConformsToProfile");
    const auto UNREADABLE = FailsWith(1, "The registered libraries could not be read from " + configuration + ".");
    for (const Words& request :
         {Words{"names", classOf(model, "TapeLibrary")}, Words{"instances", classOf(model, "TapeLibrary")},
          Words{"get", pathText(libraries.paths[0])}, following("associator-names", conformance, profile),
          following("associators", conformance, profile), following("reference-names", conformance, profile),
          following("references", conformance, profile)}) {
        SCOPED_TRACE(testing::PrintToString(request));
        cim.server().answerReadsOf(configuration, CMPI_RC_ERR_FAILED);
        enrol(cim, "Register", model, "192.0.2.99");
        enrol(cim, "Deregister", model, "192.0.2.99");
        const Reply refused = cim.request(request);
        cim.server().answerReadsOf(configuration, CMPI_RC_OK);
        const Reply answer = cim.request(request);
        EXPECT_THAT(answer, Succeeds());
        EXPECT_THAT(Json(answer.paths).dump() + Json(answer.instances).dump(), HasSubstr(library));
        // The models without a device describe any library that a path names, without the registered ones.
        if (model == "R710" || request[0] != "get") {
            EXPECT_THAT(refused, UNREADABLE);
        } else {
            EXPECT_EQ(refused, answer);
        }
    }
}

} // namespace
} // namespace zem::test
