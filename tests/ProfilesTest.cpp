// The classes by which every provider library describes itself: profiles, provider, access points and their
// associations.

#include "support/Fixture.h"

#include <sys/utsname.h>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// The initializers in MODELS are designated, and C++ wants those in the order of declaration, so a
// field moved here must move there as well.
struct Model {
    struct SubProfile {
        std::string id;
        std::string name;
    };
    // The id is the name of the library's access point and the url its AccessInfo.
    struct Library {
        std::string id;
        std::string url;
    };

    std::string designation;
    std::string profile;
    std::string profileRecord; // as the error texts call it
    std::vector<SubProfile> subProfiles;
    std::string handle;
    std::string accessPointSystem;
    // In the order in which the lists return them, whatever the order of registration.
    // expectInstances compares by position, so a swapped pair fails.
    std::array<Library, 2> libraries;
};

// Googletest prints a parameter with this operator, so that a failure shows the designation.
std::ostream& operator<<(std::ostream& stream, const Model& model) {
    return stream << model.designation;
}

const Model MODELS[] = {
    {.designation = "R710",
     .profile = "SNIA:Storage Library",
     .profileRecord = "RegisteredProfileR710",
     .subProfiles = {{"SNIA:Access Points", "Access Points"},
                     {"SNIA:Storage Library:FC Target Ports", "FC Target Ports"},
                     {"SNIA:Storage Library:Software", "Software"},
                     {"SNIA:Storage Library:Storage Library Limited Access Port Elements",
                      "Storage Library Limited Access Port Elements"}},
     .handle = "ZEMSERVERMI",
     .accessPointSystem = "ZEM Tape Library",
     .libraries = {{{"127.0.0.1:north", "http://127.0.0.1"}, {"127.0.0.2:south", "http://127.0.0.2"}}}},
    {.designation = "R740",
     .profile = "ZEMSMLR740MI:Storage Library",
     .profileRecord = "RegisteredProfile",
     .subProfiles = {{"ZEMSMLR740MI:Access Points", "Access Points"}},
     .handle = "ZEMSMLR740MI",
     .accessPointSystem = "ZEM R740 Tape Library",
     .libraries = {{{"ANNEX", "http://192.0.2.41"}, {"VAULT", "http://192.0.2.40"}}}},
    {.designation = "R310",
     .profile = "ZEMSMLR310MI:Tape Library",
     .profileRecord = "RegisteredProfileR310",
     .subProfiles = {{"ZEMSMLR310MI:Access Points", "Access Points"}},
     .handle = "ZEMSMLR310MI",
     .accessPointSystem = "ZEM R310 Tape Library",
     .libraries = {{{"192.0.2.31", "http://192.0.2.31"}, {"Tape.example", "http://Tape.example"}}}},
    // These two differ only after a colon, which means nothing to this model.
    {.designation = "R320",
     .profile = "ZEMSMLR320MI:Tape Library",
     .profileRecord = "RegisteredProfileR320",
     .subProfiles = {{"ZEMSMLR320MI:Access Points", "Access Points"}},
     .handle = "ZEMSMLR320MI",
     .accessPointSystem = "ZEM R320 Tape Library",
     .libraries = {{{"192.0.2.32:80", "http://192.0.2.32:80"}, {"192.0.2.32:81", "http://192.0.2.32:81"}}}},
};

// The host end of the hosting association is expected under this name. The struct is zeroed first,
// so the result would be an empty string if uname() failed.
std::string hostName() {
    utsname host{};
    uname(&host);
    return host.nodename;
}

// The role is both the name of the association's reference property and the value that a walk
// passes as --role.
struct End {
    std::string role;
    std::string className;
};

// Shared by the expectations and by requests for pairs that do not exist: path() builds the text
// from two identifiers without looking at any element, so even "neither" and "nor" give a
// well-formed path.
struct Association {
    std::string path(const std::string& primaryId, const std::string& secondaryId) const {
        return pathText(className, {{primary.role, elementPath(primary.className, primaryId)},
                                    {secondary.role, elementPath(secondary.className, secondaryId)}});
    }

    // The order of these three matters twice: the associations in Classes are initialized by
    // position, and expectPairs takes them apart with a structured binding.
    std::string className;
    End primary;
    End secondary;
};

// The names of one model's classes.
struct Classes {
    // Has to stay first. The initializers below read it, and members are initialized in order of
    // declaration; for the same reason the class names must precede the associations that use
    // them. Giving the prefix alone fills in all the rest.
    std::string prefix;
    std::string profile = prefix + "RegisteredProfile";
    std::string subProfile = prefix + "RegisteredSubProfile";
    std::string provider = prefix + "Provider";
    std::string library = prefix + "TapeLibrary";
    std::string accessPoint = prefix + "RemoteServiceAccessPoint";
    Association requirement{prefix + "RequiresProfile", {"Antecedent", profile}, {"Dependent", subProfile}};
    Association conformance{
        prefix + "ElementConformsToProfile", {"ConformantStandard", profile}, {"ManagedElement", library}};
    // The object manager, like the system in the next association, is a class of the server and
    // shared by the models, so it does not take the prefix.
    Association membership{
        prefix + "ProviderInObjectManager", {"GroupComponent", "ZEMKO_ObjectManager"}, {"PartComponent", provider}};
    Association hosting{
        prefix + "RemoteServiceHostedAccessPoint", {"Antecedent", "ZEMKO_System"}, {"Dependent", accessPoint}};
    Association availability{
        prefix + "RemoteServiceSAPAvailableForElement", {"AvailableSAP", accessPoint}, {"ManagedElement", library}};
};

class SelfDescription : public testing::TestWithParam<Model>, protected Classes {
protected:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // An empty class name yields the bare prefix. GetParam() is called directly because the bases
    // are initialized before the member model.
    SelfDescription() : Classes{classOf(GetParam().designation, "")} {}

    // In reverse order, which the lists must not show.
    void registerBoth() {
        // The R710 libraries are agents started by this fixture and are registered as objects. The
        // other models are enrolled by identifier alone.
        if (model.designation == "R710") {
            registerLibrary(cim, south);
            registerLibrary(cim, north);
            return;
        }
        for (const std::string& id : {second, first})
            enrol(cim, "Register", model.designation, id);
    }

    // The class has instances with exactly these properties, and each of its names fetches the instance.
    void expectInstances(const std::string& className, const std::vector<Json>& properties) {
        const Reply instances = cim.request({"instances", className});
        const Reply names = cim.request({"names", className});
        // The four assertions guard the loop: a failed one returns from this helper, so that
        // properties[i] and names.paths[i] are not read out of range. The caller carries on
        // regardless.
        ASSERT_THAT(instances, Succeeds());
        ASSERT_THAT(names, Succeeds());
        ASSERT_EQ(instances.instances.size(), properties.size());
        ASSERT_EQ(names.paths.size(), properties.size());
        for (std::size_t i = 0; i < properties.size(); ++i) {
            const Json expected{{"class", className}, {"properties", properties[i]}};
            EXPECT_EQ(instances.instances[i], expected);
            // Fetching by the path just listed proves that names and get agree on the keys, which
            // a path built here would not show.
            EXPECT_THAT(cim.request({"get", pathText(names.paths[i])}).instances, ElementsAre(expected));
            for (const auto& [key, value] : names.paths[i].at("keys").items())
                EXPECT_EQ(value, properties[i].at(key));
        }
    }

    // The path under which the end's own class lists an element.
    Json nameOf(const End& end, const std::string& id) {
        // Takes the complete path from the class itself, since an element can have more keys than
        // its identifier. An element that is missing throws, which googletest reports as a failure
        // of the test.
        for (const Json& path : cim.request({"names", end.className}).paths)
            if (idOf(path) == id)
                return path;
        throw std::runtime_error(end.className + " does not list " + id);
    }

    // The association has exactly these pairs, however it is asked.
    void expectPairs(const Association& association, const Pairs& pairs) {
        const auto& [className, primary, secondary] = association;
        SCOPED_TRACE(className);
        std::vector<Json> links;
        // An association has no properties but its two references, and both are keys. One link
        // therefore serves as the expected properties, as the keys of the path and as the source
        // of each walk.
        for (const auto& [from, to] : pairs)
            links.push_back({{primary.role, nameOf(primary, from)}, {secondary.role, nameOf(secondary, to)}});
        expectInstances(className, links);
        // Each link is followed from both ends. An end shared by several links, such as the
        // profile of two libraries, is walked once for each of them, with the same expected
        // answer.
        for (const Json& link : links) {
            expectFollowed(className, links, link.at(primary.role), primary.role, secondary.role);
            expectFollowed(className, links, link.at(secondary.role), secondary.role, primary.role);
        }
    }

    // Works out the answers to all four association operations from the links, then asks for them.
    // With two libraries, a walk from the profile along the conformance expects two results, and
    // one from a library expects one.
    void expectFollowed(const std::string& className, const std::vector<Json>& links, const Json& source,
                        const std::string& role, const std::string& farRole) {
        SCOPED_TRACE("from " + pathText(source));
        Reply associatorNames;
        // Status 0 and done mark a successful, finished answer. The other three replies are copied
        // from this one before any results are added.
        associatorNames.status = 0;
        associatorNames.done = true;
        Reply associators = associatorNames;
        Reply referenceNames = associatorNames;
        Reply references = associatorNames;
        for (const Json& link : links) {
            if (link.at(role) != source)
                continue;
            associatorNames.paths.push_back(link.at(farRole));
            // Associators return whole elements, so the far end is fetched with a request of its
            // own. at(0) throws if that returned nothing.
            associators.instances.push_back(cim.request({"get", pathText(link.at(farRole))}).instances.at(0));
            referenceNames.paths.push_back({{"class", className}, {"keys", link}});
            references.instances.push_back({{"class", className}, {"properties", link}});
        }
        // The reference operations return the association itself, so its class is given as the
        // result class; the associator operations return the far end and take it as a filter on
        // the way.
        const auto ask = [&](const char* verb, const char* classOption) {
            return cim.request({verb, pathText(source), classOption, className, "--role", role});
        };
        // Whole replies are compared, so status, order and the absence of anything further count
        // as well as the results.
        EXPECT_EQ(ask("associator-names", "--assoc-class"), associatorNames);
        EXPECT_EQ(ask("associators", "--assoc-class"), associators);
        EXPECT_EQ(ask("reference-names", "--result-class"), referenceNames);
        EXPECT_EQ(ask("references", "--result-class"), references);
    }

    // The two identifiers below are initialized from this reference, so it must precede them.
    const Model& model = GetParam();
    const std::string first = model.libraries[0].id;
    const std::string second = model.libraries[1].id;
    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    SnmpLibrary south{"127.0.0.2", sample("south.snmp")};
    // Adds the second R740 library, ANNEX, to the sample; its address is the one that MODELS
    // expects in the url.
    LibraryManager manager{sample("vault.manager") + "library ANNEX ANNEX HOST08 192.0.2.41 2 0\n"};
    // Declared after the manager, whose socket it is given. Members are destroyed in reverse
    // order, so the manager outlives it.
    Cim cim{{{"ZEM_R740_SOCKET", manager.socket()}}};
};

// An association followed from its fixed end reaches every library: one that is deregistered while the answer goes
// out never fails it, and the answer succeeds with the others.
TEST_P(SelfDescription, NeverFailsAWalkFromAFixedEndForALibraryDeregisteredMeanwhile) {
    // The library has to vanish between two results of one answer. That takes a server in this
    // process, whose sink can act as each result arrives; a request through cim returns once the
    // answer is complete.
    InProcessCim inProcess{{{"ZEM_R740_SOCKET", manager.socket()}}};
    const auto enrolEach = [&](const std::string& verb, const std::vector<std::string>& ids) {
        for (const std::string& id : ids)
            if (model.designation != "R710")
                enrol(inProcess, verb, model.designation, id);
            else if (verb == "Register")
                registerLibrary(inProcess, id == first ? north : south);
            else
                enrol(inProcess, verb, "R710", (id == first ? north : south).address());
    };
    // Takes the texts of the results, and deregisters the second library as the first arrives.
    struct Deregistering : server::Sink {
        void path(const server::Path& given) override { take(toText(given)); }
        void instance(const server::Instance& given) override { take(toText(given.path())); }
        void take(std::string text) {
            // Checked before the text is added, so deregistering happens at the first result and
            // not again at the second.
            if (texts.empty())
                deregister();
            texts.push_back(std::move(text));
        }
        std::function<void()> deregister;
        Words texts;
    };
    enrolEach("Register", {second, first});
    // Both associations start at an element that exists without any library: the profile and the
    // host. Availability has a library behind either end and so offers no such start.
    for (const Association& association : {conformance, hosting}) {
        const std::string from = pathText(inProcess.request({"names", association.primary.className}).paths.at(0));
        for (const char* operation : {"references", "reference-names"}) {
            SCOPED_TRACE(association.className + ' ' + operation);
            const Words request = following(operation, association.className, from);
            // First without interference: two results here show that a shorter answer below is due
            // to the deregistering.
            const Reply both = inProcess.request(request);
            ASSERT_THAT(both, Succeeds());
            // "references" fills the instances and "reference-names" the paths, so the sum holds
            // for either.
            ASSERT_EQ(both.paths.size() + both.instances.size(), 2U) << both;
            Deregistering sink;
            // Set before execute(), since the first result calls it at once.
            sink.deregister = [&] { enrolEach("Deregister", {second}); };
            const server::Status status = inProcess.server().execute(request, sink);
            EXPECT_EQ(status.code, CMPI_RC_OK) << status.message;
            EXPECT_TRUE(status.done);
            // The first library's row went out before; the second's only where its end was read before it went, as
            // the models without a device read none.
            ASSERT_THAT(sink.texts, testing::SizeIs(testing::AllOf(testing::Ge(1U), testing::Le(2U))));
            EXPECT_THAT(sink.texts[0], testing::HasSubstr(first));
            // The next round expects two results again, so the library that was removed has to
            // come back first.
            enrolEach("Register", {second});
        }
    }
    enrolEach("Deregister", {first, second});
}

// Covers the tests further down as well, because googletest combines tests and parameters when it
// starts.
INSTANTIATE_TEST_SUITE_P(EveryModel, SelfDescription, testing::ValuesIn(MODELS));

// The kind begins with a blank because it is appended to the name: "Access Points" and "
// Subprofile" give the caption "Access Points Subprofile". RegisteredName keeps the bare name.
Json profileProperties(const std::string& id, const std::string& name, const char* kind, const char* description) {
    return {{"InstanceID", id},
            {"AdvertiseTypes", {3}},
            {"Caption", name + kind},
            {"Description", description},
            {"ElementName", name + kind},
            {"RegisteredName", name},
            {"RegisteredOrganization", 11},
            {"RegisteredVersion", "1.1.0"}};
}

// Nothing is registered here, so whatever is listed comes from the provider itself. The four
// classes that depend on a library succeed with empty lists.
TEST_P(SelfDescription, AdvertisesTheProfileAndItsSubProfilesWithoutAnyLibrary) {
    expectInstances(
        profile,
        {profileProperties(model.profile, "Storage Library", " Profile",
                           "A RegisteredProfile describes a set of CIM Schema classes with required properties and/or "
                           "methods, necessary to manage a real-world entity or to support a usage scenario, in an "
                           "interoperable fashion. RegisteredProfiles can be defined by the DMTF or other standards "
                           "organizations.")});
    std::vector<Json> subProfiles;
    Pairs pairs;
    // The same loop collects the expected pairs, each from the one profile to a subprofile, so
    // R710 expects four and the other models one.
    for (const auto& [id, name] : model.subProfiles) {
        subProfiles.push_back(profileProperties(id, name, " Subprofile",
                                                "A RegisteredSubProfile subclasses RegisteredProfile to indicate that "
                                                "a scoping profile is required to provide context."));
        pairs.emplace_back(model.profile, id);
    }
    expectInstances(subProfile, subProfiles);
    expectPairs(requirement, pairs);

    for (const std::string& className : {accessPoint, conformance.className, hosting.className, availability.className})
        EXPECT_THAT(cim.request({"instances", className}), Lists({})) << className;
    // The manager's socket is configured for every model, yet even R740 does not contact it while
    // no library is registered.
    EXPECT_THAT(manager.requests(), IsEmpty());
}

TEST_P(SelfDescription, DescribesTheProviderInItsObjectManager) {
    expectInstances(provider, {with({{"CreationClassName", provider},
                                     {"Name", "ZEM Korvath"},
                                     {"SystemCreationClassName", provider},
                                     {"SystemName", "ZEM Korvath"},
                                     {"Description", "ZEM Korvath"},
                                     {"ElementName", "ZEM Korvath"},
                                     {"Handle", model.handle},
                                     {"OperationalStatus", {2}},
                                     {"Started", false},
                                     {"StatusDescriptions", {"OK"}}},
                                    ENABLED_ELEMENT_DEFAULTS)});
    // The object manager has the same name for each model, even where the provider's own Handle
    // differs.
    expectPairs(membership, {{"ZEMSERVERMI", "ZEM Korvath"}});

    // Property names are matched without regard to case: "started" selects Started. The four keys
    // are returned although they were not asked for.
    EXPECT_EQ(cim.request({"instances", provider, "--properties", "started"}).instances.at(0).at("properties"),
              (Json{{"CreationClassName", provider},
                    {"Name", "ZEM Korvath"},
                    {"SystemCreationClassName", provider},
                    {"SystemName", "ZEM Korvath"},
                    {"Started", false}}));
}

TEST_P(SelfDescription, GivesEachLibraryAnAccessPoint) {
    registerBoth();
    std::vector<Json> accessPoints;
    for (const auto& [id, url] : model.libraries) {
        accessPoints.push_back(with({{"CreationClassName", accessPoint},
                                     {"Name", id},
                                     {"SystemCreationClassName", library},
                                     {"SystemName", model.accessPointSystem},
                                     {"AccessInfo", url},
                                     {"InfoFormat", 200},
                                     {"AccessContext", 0}},
                                    ENABLED_ELEMENT_DEFAULTS));
        // R710 alone gives its access points an ElementName of their own; the others keep what the
        // defaults say.
        if (model.designation == "R710")
            accessPoints.back()["ElementName"] = "ZEM Tape Library RSAP";
    }
    expectInstances(accessPoint, accessPoints);
}

TEST_P(SelfDescription, TiesEachLibraryToTheProfileAndEachAccessPointToTheHostAndToItsOwnLibrary) {
    registerBoth();
    // One profile and one host are shared by both libraries, whereas availability ties each access
    // point to the library of the same id.
    expectPairs(conformance, {{model.profile, first}, {model.profile, second}});
    expectPairs(hosting, {{hostName(), first}, {hostName(), second}});
    expectPairs(availability, {{first, first}, {second, second}});
    // Both ends of this path exist, so the error names the association and not an element.
    EXPECT_THAT(cim.request({"get", availability.path(first, second)}),
                FailsWith(6, "association of '" + first + "' with '" + second + "' not found"));
}

// A trailing blank, a different case or a doubled blank is enough to miss a fixed element. This is
// stricter than for library names, where blanks are evened out.
TEST_P(SelfDescription, FindsItsFixedElementsOnlyByTheirExactIdentifiers) {
    const std::string noProfile = model.profileRecord + ".id=";
    const std::string noSubProfile = "RegisteredSubProfile" + model.designation + ".id=";
    const std::string noProvider = "Provider" + model.designation + ".id=";
    const std::pair<std::string, std::string> cases[] = {
        {elementPath(profile, model.profile + " "), noProfile + model.profile + " "},
        {elementPath(subProfile, model.profile), noSubProfile + model.profile},
        {elementPath(provider, "zem korvath"), noProvider + "zem korvath"},
        {elementPath(provider, "ZEM  Korvath"), noProvider + "ZEM  Korvath"},
        {requirement.path("neither", "nor"), noProfile + "neither"},
        {requirement.path(model.profile, "nor"), noSubProfile + "nor"},
        {conformance.path("neither", "nor"), noProfile + "neither"},
        {membership.path("neither", "nor"), "neither"},
        {membership.path("ZEMSERVERMI", "nor"), noProvider + "nor"},
        {hosting.path("neither", "nor"), "neither"},
    };
    for (const auto& [path, subject] : cases)
        EXPECT_THAT(cim.request({"get", path}), FailsWith(6, subject + " not found")) << path;
}

TEST_P(SelfDescription, LooksUpTheSourceOfReferencesButNotThatOfAssociators) {
    registerBoth();
    const std::string unknownProfile = elementPath(profile, "unknown");
    // An associator walk returns only far ends, so an unknown source goes unnoticed and both
    // libraries are listed. References contain the source and must read it, and what a get reports
    // with code 6 fails the walk with code 1.
    EXPECT_THAT(cim.request({"associator-names", unknownProfile, "--assoc-class", conformance.className}),
                Lists({first, second}));
    EXPECT_THAT(cim.request({"references", unknownProfile, "--result-class", conformance.className}),
                FailsWith(1, model.profileRecord + ".id=unknown not found"));

    // The way to the access point leads through the library's configuration, the way to the profile does not.
    const std::string unknownLibrary = elementPath(library, "unknown");
    EXPECT_THAT(cim.request({"associator-names", unknownLibrary, "--assoc-class", conformance.className}),
                Lists({model.profile}));
    EXPECT_THAT(cim.request({"associator-names", unknownLibrary, "--assoc-class", availability.className}),
                FailsWith(1, "device configuration with id='unknown' not found."));
}

// The registration written over the copied one assigns the server's two classes to a library named
// Missing, so that they cannot be served. The copy keeps the source tree unchanged.
TEST_P(SelfDescription, StaysInServiceWhenTheServerCannotListItsOwnClasses) {
    const TempDir schema;
    std::filesystem::copy(ZEM_SOURCE_DIR "/platform/schema", schema.path());
    writeFile(schema.path() / "ZEMKO.registration",
              "ZEMKO_System root/zem ZEMKO_System_Provider Missing instance\n"
              "ZEMKO_ObjectManager root/zem ZEMKO_ObjectManager_Provider Missing instance\n");
    Cim broken({{"ZEM_SCHEMA_DIR", schema.path()}});

    // The object manager's name is known without asking its class, so the pair is still listed.
    // The hosting list is empty because no library is registered.
    EXPECT_THAT(broken.request({"names", membership.className}), Lists({"ZEMSERVERMI -> ZEM Korvath"}));
    EXPECT_THAT(broken.request({"names", hosting.className}), Lists({}));
    // R740 logs no error in this situation; the other models log the same line twice.
    const std::size_t asked = model.designation == "R740" ? 0 : 2;
    EXPECT_EQ(logLines(broken, "ERROR"), Words(asked, "ERROR zem Exception CmpiStatus '1'. initialize"));
}

// What only a library that is read over SNMP can show.
struct SnmpSelfDescription : SampleLibraries, Classes {
    SnmpSelfDescription() : Classes{r710("")} { registerBoth(); }

    const std::string profileId = "SNIA:Storage Library";
    const std::string northId = "127.0.0.1:north";
};

TEST_F(SnmpSelfDescription, ReadsNothingButTheSystemNameAndThatNoMoreOftenThanNeeded) {
    const auto follow = [](const char* verb, const std::string& className, const std::string& id,
                           const Association& association) {
        // The source is built from its id rather than listed, because listing it would add gets to
        // the count.
        return following(verb, association.className, elementPath(className, id));
    };
    // References cost more than associators from the same end, as they look up the source too:
    // from the profile 2 gets instead of 1, from a library 1 instead of 0. Availability has a
    // library at both ends, so its list takes 4 gets where conformance and hosting take 2.
    const std::pair<Words, std::size_t> cases[] = {
        {{"instances", profile}, 0},
        {{"instances", requirement.className}, 0},
        {{"instances", membership.className}, 0},
        {{"instances", accessPoint}, 1},
        {{"instances", conformance.className}, 2},
        {{"get", conformance.path(profileId, northId)}, 2},
        {follow("associator-names", profile, profileId, conformance), 1},
        {follow("references", profile, profileId, conformance), 2},
        {follow("associators", library, northId, conformance), 0},
        {follow("references", library, northId, conformance), 1},
        {{"instances", hosting.className}, 2},
        {{"get", hosting.path(hostName(), northId)}, 2},
        {follow("associators", "ZEMKO_System", hostName(), hosting), 1},
        {follow("associators", accessPoint, northId, hosting), 0},
        {follow("references", accessPoint, northId, hosting), 1},
        {{"instances", availability.className}, 4},
        {{"get", availability.path(northId, northId)}, 4},
        {follow("associator-names", accessPoint, northId, availability), 1},
        {follow("references", accessPoint, northId, availability), 3},
        {follow("associators", library, northId, availability), 1},
        {follow("references", library, northId, availability), 3},
    };
    for (const auto& [words, gets] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_THAT(cim.request(words), Succeeds());
        // Compares with that many copies of the one object, so a get of anything else fails too.
        // Reading the gets also empties the record for the next case.
        EXPECT_EQ(north.gets(), Words(gets, "computerSystem-Name.0"));
    }
}

// The four lists drop north, keep south and succeed, each with one warning. A get for north alone
// fails with code 1 instead of 6, since an agent that answers with an error says nothing about
// whether the element exists.
TEST_F(SnmpSelfDescription, LeavesOutALibraryThatFailsButDoesNotCallItNotFound) {
    north.set("computerSystem-Name.0 = error:5");
    EXPECT_THAT(cim.request({"names", accessPoint}), Lists({"127.0.0.2:south"}));
    EXPECT_THAT(cim.request({"names", conformance.className}), Lists({profileId + " -> 127.0.0.2:south"}));
    EXPECT_THAT(cim.request({"names", hosting.className}), Lists({hostName() + " -> 127.0.0.2:south"}));
    EXPECT_THAT(cim.request({"names", availability.className}), Lists({"127.0.0.2:south -> 127.0.0.2:south"}));
    EXPECT_THAT(logLines(cim, "WARN"),
                AllOf(testing::SizeIs(4),
                      testing::Each(StartsWith("WARN zem Connectivity problem with device '127.0.0.1': "))));

    for (const std::string& path : {elementPath(accessPoint, northId), conformance.path(profileId, northId),
                                    hosting.path(hostName(), northId), availability.path(northId, northId)})
        EXPECT_THAT(cim.request({"get", path}), FailsWith(1, StartsWith(AGENT_ERROR))) << path;
}

TEST_F(SnmpSelfDescription, ALibraryThatFallsSilentAfterItWasListedIsLeftOutOfLazyAndFinishedListsAlike) {
    // This one reads the library's end again as it sends each pair.
    south.silence(1);
    EXPECT_THAT(cim.request({"names", hosting.className}), Lists({hostName() + " -> " + northId}));
    // Checked before the second half, which would add a warning of its own.
    EXPECT_THAT(loggedAs(cim, "WARN zem"),
                ElementsAre("Connectivity problem with device '127.0.0.2': " + std::string(TIMED_OUT)));

    // This one reads both ends of every pair before it returns the first.
    south.silence(1);
    EXPECT_THAT(cim.request({"names", availability.className}), Lists({northId + " -> " + northId}));
}

TEST_F(SnmpSelfDescription, KnowsALibraryByTheNameThatItReportsNow) {
    north.set(R"(computerSystem-Name.0 = "far north")");
    // Runs of blanks count as one and trailing blanks are ignored, so both spellings find "far
    // north". The answer gives the name as the library reports it.
    EXPECT_THAT(cim.request({"get", availability.path("127.0.0.1:far   north", "127.0.0.1:far north ")}),
                Lists({"127.0.0.1:far north -> 127.0.0.1:far north"}));

    // The address is right and the name is the old one. A get compares the whole identifier and
    // fails with code 6, for the pair as well as for the access point.
    const std::string outdated = elementPath(accessPoint, northId);
    const std::string notFound = "RemoteServiceAccessPointR710.id=127.0.0.1:north not found";
    EXPECT_THAT(cim.request({"get", outdated}), FailsWith(6, notFound));
    EXPECT_THAT(cim.request({"get", availability.path(northId, northId)}), FailsWith(6, notFound));
    // References look up their source, which fails with code 1. The associators below get by with
    // the address in the id and return the library under its present name.
    EXPECT_THAT(cim.request({"references", outdated, "--result-class", availability.className}),
                FailsWith(1, notFound));
    EXPECT_THAT(cim.request({"associators", outdated, "--assoc-class", availability.className}),
                Lists({"127.0.0.1:far north"}));

    // An address that is not registered fails earlier, at the configuration, before any name can
    // be compared.
    EXPECT_THAT(cim.request({"get", elementPath(accessPoint, "127.0.0.3:north")}),
                FailsWith(6, "device configuration with id='127.0.0.3' not found."));
    // The id is split at its colons. "::" leaves no piece at all, so taking the first one fails
    // with code 1 instead of "not found".
    EXPECT_THAT(cim.request({"get", elementPath(accessPoint, "::")}),
                FailsWith(1, "StringTokenizer: cannot dereference end() iterator."));
}

} // namespace
} // namespace zem::test
