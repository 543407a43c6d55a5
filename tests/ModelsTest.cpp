// The two configuration-only provider libraries, and all four side by side.

#include "support/Fixture.h"

#include <latch>
#include <set>
#include <thread>

namespace zem::test {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

MATCHER_P(ReturnsZeroWithStatus, status, "") {
    return arg.status == status && arg.done == (status == 0) && arg.values == std::vector<Json>{0};
}

class ConfigurationOnly : public testing::TestWithParam<std::string> {
protected:
    Reply change(const std::string& verb, const Words& arguments) {
        return configure(cim, model, verb + model + "Library", arguments);
    }

    const std::string model = GetParam();
    const std::string library = classOf(model, "TapeLibrary");
    Cim cim;
};

INSTANTIATE_TEST_SUITE_P(BothModels, ConfigurationOnly, testing::Values("R310", "R320"));

TEST_P(ConfigurationOnly, DescribesAnyAddressButListsOnlyTheRegisteredOnes) {
    const Json expected{{"class", library},
                        {"properties", with({{"CreationClassName", library},
                                             {"Name", "192.0.2.9"},
                                             {"Caption", "192.0.2.9"},
                                             {"ElementName", "192.0.2.9"},
                                             {"OperationalStatus", {2}},
                                             {"StatusDescriptions", {"Online"}}},
                                            ENABLED_ELEMENT_DEFAULTS)}};
    EXPECT_THAT(cim.request({"get", elementPath(library, "192.0.2.9")}).instances, ElementsAre(expected));
    EXPECT_THAT(cim.request({"get", elementPath(classOf(model, "RemoteServiceAccessPoint"), "192.0.2.9")}),
                Lists({"192.0.2.9"}));
    EXPECT_THAT(cim.request({"instances", library}), Lists({}));

    EXPECT_THAT(change("Register", {"IpAddress=192.0.2.9"}), ReturnsZeroWithStatus(0));
    EXPECT_THAT(cim.request({"instances", library}).instances, ElementsAre(expected));
    EXPECT_THAT(logLines(cim, "Configuration loaded"),
                ElementsAre("INFO zem " + model + " Configuration loaded '192.0.2.9'. loadConfiguration"));

    cim.restart();
    EXPECT_THAT(cim.request({"names", library}), Lists({"192.0.2.9"}));
    EXPECT_THAT(change("dEREGISTER", {"IpAddress=192.0.2.9"}), ReturnsZeroWithStatus(0));
    EXPECT_THAT(cim.request({"names", library}), Lists({}));
}

TEST_P(ConfigurationOnly, AFailedRegistrationChangesNothing) {
    change("Register", {"IpAddress=192.0.2.9"});
    EXPECT_THAT(change("Register", {}), ReturnsZeroWithStatus(6));
    EXPECT_THAT(change("Deregister", {}), ReturnsZeroWithStatus(6));
    EXPECT_THAT(change("Register", {"LibraryAlias=192.0.2.8"}), ReturnsZeroWithStatus(12));
    EXPECT_THAT(change("Register", {"IpAddress=192.0.2.9"}), ReturnsZeroWithStatus(11));
    EXPECT_THAT(change("Deregister", {"IpAddress=192.0.2.8"}), ReturnsZeroWithStatus(6));
    const Reply foreign =
        configure(cim, model, model == "R310" ? "RegisterR320Library" : "RegisterR310Library", {"IpAddress=192.0.2.8"});
    EXPECT_THAT(foreign, FailsWith(17, ""));
    EXPECT_THAT(foreign.values, testing::IsEmpty());

    EXPECT_THAT(cim.request({"names", library}), Lists({"192.0.2.9"}));
    const auto logged =
        testing::MatchesRegex("ERROR pirn_cim.ProviderMethod" + model + " CMPI Exception=.+ invokeMethod");
    EXPECT_THAT(logLines(cim, "ERROR"), ElementsAre(logged, logged, logged));
}

// The server loads the libraries with RTLD_GLOBAL, so whatever one of them exported would stand in for the others'.
TEST(AllModels, KeepTheirOwnLibrariesProfilesAndHandlesInOneProcess) {
    SnmpLibrary north;
    LibraryManager manager;
    Cim cim({{"ZEM_R740_SOCKET", manager.socket()}});
    configure(cim, "R310", "RegisterR310Library", {"IpAddress=192.0.2.31"});
    configure(cim, "R320", "RegisterR320Library", {"IpAddress=192.0.2.32"});
    configure(cim, "R740", "RegisterR740Library", {"LibraryAlias=VAULT"});
    registerLibrary(cim, north);

    EXPECT_THAT(
        idsOf(cim.request({"names", "CIM_ElementConformsToProfile"})),
        UnorderedElementsAre("ZEMSMLR310MI:Tape Library -> 192.0.2.31", "ZEMSMLR320MI:Tape Library -> 192.0.2.32",
                             "SNIA:Storage Library -> 127.0.0.1:north", "ZEMSMLR740MI:Storage Library -> VAULT"));
    for (const auto& [model, handle] : {std::pair{"R310", "ZEMSMLR310MI"},
                                        {"R320", "ZEMSMLR320MI"},
                                        {"R710", "ZEMSERVERMI"},
                                        {"R740", "ZEMSMLR740MI"}})
        EXPECT_EQ(cim.request({"instances", classOf(model, "Provider")}).instances.at(0).at("properties").at("Handle"),
                  handle);

    configure(cim, "R310", "DeregisterR310Library", {"IpAddress=192.0.2.31"});
    EXPECT_THAT(idsOf(cim.request({"associator-names", pathText(cim.request({"names", "ZEMKO_System"}).paths.at(0))})),
                UnorderedElementsAre("192.0.2.32", "127.0.0.1:north", "VAULT"));
}

// The first requests of every library come at once, each library's first provider starting meanwhile, and the log set
// up as shipped: it writes warnings alone, so that no line of a request orders the threads.
TEST(AllModelsThreads, StartUpAtTheSameTime) {
    InProcessCim cim;
    std::filesystem::copy_file(ZEM_SOURCE_DIR "/platform/config/log4cxx.ini", cim.home() / "bin/log4cxx.ini",
                               std::filesystem::copy_options::overwrite_existing);
    std::latch start(16);
    std::vector<std::jthread> clients;
    for (const char* model : {"R310", "R320", "R710", "R740"})
        for (const char* name : {"RegisteredProfile", "ProviderInObjectManager"})
            for (const char* operation : {"names", "instances"})
                clients.emplace_back([&, className = classOf(model, name), operation] {
                    start.arrive_and_wait();
                    const Reply reply = cim.request({operation, className});
                    EXPECT_THAT(reply, Succeeds());
                    EXPECT_EQ(reply.paths.size() + reply.instances.size(), 1) << operation << ' ' << className;
                });
}

// The last word of every line that a tool prints about a library.
std::set<std::string> inspect(Words tool, const std::string& library) {
    tool.push_back(ZEM_BUILD_DIR "/lib/lib" + library + ".so");
    Process process(tool);
    std::set<std::string> found;
    while (const auto line = process.readLine())
        found.insert(line->substr(line->rfind(' ') + 1));
    EXPECT_EQ(process.finish(), 0);
    return found;
}

TEST(AllModels, ExportExactlyTheEntryPointsThatAreRegistered) {
    using server::Kind;
    const std::map<Kind, std::string> suffixes{{Kind::Instance, "_Create_InstanceMI"},
                                               {Kind::Association, "_Create_AssociationMI"},
                                               {Kind::Method, "_Create_MethodMI"},
                                               {Kind::Indication, "_Create_IndicationMI"}};
    const server::Schema schema(ZEM_SOURCE_DIR "/platform/schema");
    std::map<std::string, std::set<std::string>> expected;
    for (const server::Class& definition : schema.classes())
        for (const auto& [kind, provider] : definition.providers)
            expected[schema.libraryByProvider().at(provider)].insert(provider + suffixes.at(kind));

    const std::map<std::string, std::size_t> counts{
        {"ZEMSMLR710MI", 98}, {"ZEMSMLR740MI", 18}, {"ZEMSMLR310MI", 16}, {"ZEMSMLR320MI", 16}};
    for (const auto& [library, count] : counts) {
        EXPECT_EQ(expected[library].size(), count) << library;
        if (library == "ZEMSMLR740MI")
            expected[library].insert("lib_debug");
        EXPECT_EQ(inspect({"nm", "--dynamic", "--defined-only"}, library), expected[library]);
    }
}

TEST(AllModels, OnlyTheSnmpModelLinksNetSnmp) {
    for (const std::string library : {"ZEMSMLR710MI", "ZEMSMLR740MI", "ZEMSMLR310MI", "ZEMSMLR320MI", "ZEMSERVERMI"})
        EXPECT_EQ(testing::Value(inspect({"readelf", "--dynamic"}, library),
                                 testing::Contains(testing::StartsWith("[libnetsnmp"))),
                  library == "ZEMSMLR710MI")
            << library;
}

} // namespace
} // namespace zem::test
