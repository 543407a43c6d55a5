// zemcim and the stand-in server on their own, with a small schema and no provider.

#include "support/Cim.h"

#include <gmock/gmock.h>

namespace zem::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Runs the built zemcim as a separate process and the server inside the test process, for the most
// part against a small schema that the fixture writes to a temporary directory. The two variables
// from environment() lead them there. Refusals are checked by exit status, a single line of error
// text and empty output. Instances enter the repository through createSetting, which plays the
// provider, and a zemcim given that directory by --repository reads them back. Other tests check
// what the broker's functions hand to a provider and how line mode carries on after bad input.
constexpr const char* CLASSES = R"(
    [Description("Where a device " "is found.")] // two strings are one
    class Setting : Base { string Port = "161"; string Community = "public"; sint32 Version = 1; };
    class Device : Base { uint16 Dedicated[]; uint32 Reset([In] sint32 Delay, [In] string Community); };
    [Association] class Link { [Key] Base REF Near; [Key] Link REF Far; };
)";

// GoogleTest builds a new fixture for each test, so a test may damage these files without touching
// another. mDirectory is built before the constructor's body runs, which writeSchema() relies on.
class ServerTest : public testing::Test {
protected:
    ServerTest() { writeSchema(); }

    // Overwrites the files with their initial content, so it can be called again to undo damage.
    void writeSchema() {
        writeFile(file("schema/dmtf.mof"), "[Abstract] class Base { [Key] string Name; };");
        writeFile(file("schema/Test.mof"), CLASSES);
        // Device is registered for instances and methods but not for indications, and Setting not
        // at all. That is why subscribing to Device and invoking a method of Setting both end with
        // status 7.
        writeFile(file("schema/Test.registration"), "Device root/zem Device_Provider Broken instance method\n");
        // Plain text cannot be loaded as a shared library. The failure shows only when a request
        // needs the provider: names Device ends with status 1, yet classes is answered with this
        // file in place.
        writeFile(file("lib/libBroken.so"), "no library");
    }

    std::filesystem::path file(const char* name) const { return mDirectory.path() / name; }
    Environment environment() const { return {{"ZEM_SCHEMA_DIR", file("schema")}, {"ZEM_PROVIDER_DIR", file("lib")}}; }

    Outcome zemcim(Words words) const {
        words.insert(words.begin(), ZEM_BUILD_DIR "/bin/zemcim");
        return run(words, environment());
    }

    void expectRefusal(const Words& words, int status, const std::string& text) const {
        SCOPED_TRACE(testing::PrintToString(words));
        const Outcome outcome = zemcim(words);
        EXPECT_EQ(outcome.status, status);
        EXPECT_EQ(outcome.output, "");
        // Several cases put the word secret where a value or an argument stands, so this catches a
        // message that quotes its input too freely.
        EXPECT_THAT(outcome.errors, AllOf(HasSubstr(text), Not(HasSubstr("secret"))));
        // The message must stay on one line even when an argument holds a line break, as the class
        // name in one of the cases does.
        EXPECT_EQ(std::ranges::count(outcome.errors, '\n'), 1) << outcome.errors;
    }

private:
    TempDir mDirectory;
};

// Stores a Setting as a provider would.
Reply createSetting(InProcessCim& cim, const server::Fields& keys) {
    return cim.call([&](const CMPIContext* context, const CMPIResult*) {
        const CMPIBroker* broker = cim.server().broker();
        CMPIObjectPath* path = server::makePath({"Setting", keys});
        CMPIInstance* instance = broker->eft->newInstance(broker, path, nullptr);
        // For CMPI_chars the value pointer is the C string itself, not a pointer to a CMPIValue,
        // hence the cast. The lower-case name must still reach the property declared as Community.
        // Name is not set here: it comes from the path alone.
        instance->ft->setProperty(instance, "community", reinterpret_cast<const CMPIValue*>("secret"), CMPI_chars);
        CMPIStatus status{};
        // The broker reports through status, which becomes the status of the reply: 0 when stored,
        // 4 without keys, 11 for a second instance with the same keys.
        broker->bft->createInstance(broker, context, path, instance, &status);
        return status;
    });
}

TEST_F(ServerTest, BadInputGetsOneLineWithoutSecrets) {
    std::string deep = "Link";
    // Each round wraps the path so far as the Far key of another Link, which gives twelve levels
    // around the innermost class name. The schema allows this because Far refers to Link itself.
    for (int level = 0; level < 12; ++level)
        deep = pathText("Link", {{"Far", deep}});
    // The statuses are CIM codes: 1 failed, 4 invalid parameter, 5 invalid class, 6 not found, 7
    // not supported. Delay is a sint32, so 2147483648 is one more than it can hold. Name and name
    // count as the same key and are therefore repeated.
    const std::tuple<Words, int, const char*> cases[] = {
        {{}, 4, "no request"},
        {{"-"}, 4, "--json"},
        {{"--verbose", "classes"}, 4, "unknown option '--verbose'"},
        {{"--repository"}, 4, "needs a directory"},
        {{"Community=secret"}, 4, "unknown request"},
        {{"names"}, 4, "names CLASS"},
        {{"names", "No\nSuch"}, 5, "unknown class"},
        {{"names", "Setting", "--properties", "Port"}, 4, "unexpected '--properties'"},
        {{"instances", "Setting", "--properties"}, 4, "too few words"},
        {{"associators", "Setting", "--result-class", "Other"}, 5, "unknown class 'Other'"},
        {{"get", "Setting.Community=secret"}, 4, "malformed path"},
        {{"get", R"(Setting.Community="secret)"}, 4, "malformed path"},
        {{"get", R"(Setting.Name="a\)"}, 4, "malformed path"},
        {{"get", R"(Setting.Name="a",)"}, 4, "malformed path"},
        {{"get", R"(Setting.Name="a",name="b")"}, 4, "repeated"},
        {{"get", deep}, 4, "nested too deeply"},
        {{"get", R"(Setting.Name="absent")"}, 6, "not found"},
        {{"invoke", "Device", "Reset", "secret"}, 4, "argument 1 is not Name=value"},
        {{"invoke", "Device", "Reset", "Community=secret", "Delay=2147483648"}, 4, "'Delay'"},
        {{"invoke", "Setting", "Reset"}, 7, "no method provider"},
        {{"subscribe", "Device"}, 7, "no indication provider"},
        {{"names", "Device"}, 1, "libBroken.so"},
    };
    for (const auto& [words, status, text] : cases)
        expectRefusal(words, status, text);
}

TEST_F(ServerTest, HelpAnswersToEitherSpelling) {
    const Outcome help = zemcim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.output, HasSubstr("usage: zemcim"));
    EXPECT_THAT(help.output, HasSubstr("Without --repository DIR, nothing is kept from one zemcim to the next"));
    // -h wins over a request that follows it and over --json before it: the same plain text is
    // printed in both cases.
    for (const Words& words : {Words{"-h"}, Words{"--json", "-h", "classes"}}) {
        SCOPED_TRACE(testing::PrintToString(words));
        const Outcome outcome = zemcim(words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, help.output);
        EXPECT_EQ(outcome.errors, "");
    }
}

TEST_F(ServerTest, DamagedSchemaIsNamedWithItsLine) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"schema/Test.mof", "\nclass A : Missing {};", "Test.mof:2: unknown class 'Missing'"},
        {"schema/Test.mof", "class A { string B;", "Test.mof:1"},
        {"schema/Test.mof", "class A { text B; };", "unknown type"},
        {"schema/Test.mof", "class A { uint8 B = 256; };", "does not fit"},
        {"schema/Test.mof", "class A { string B = \"open\\", "does not end"},
        {"schema/Test.mof", "/* open", "does not end"},
        {"schema/Test.mof", "class base {};", "declared twice"},
        {"schema/Test.registration", "# one\nDevice root/zem P L", "Test.registration:2"},
        {"schema/Test.registration", "Device root/zem P L property", "kind 'property'"},
    };
    for (const auto& [name, content, text] : cases) {
        // The cases damage two different files. Without this, the last damaged Test.mof would
        // still be in place when the registration cases run.
        writeSchema();
        writeFile(file(name), content);
        expectRefusal({"classes"}, 1, text);
    }
}

TEST_F(ServerTest, DamagedRepositoryIsLeftAsItIs) {
    InProcessCim running(environment());
    const auto stored = running.repository() / "instances";
    // Among these are a file cut off before its end line, a property that Setting does not
    // declare, an instance without its key, and text after the end line.
    for (const char* content : {"", "Setting.Name=\"cut short\"\n", "Setting.Name=\"a\",secret=\"\"\n# end\n",
                                "Setting.Port=\"no key\"\n# end\n", "# end\nmore"}) {
        writeFile(stored, content);
        expectRefusal({"--repository", running.repository(), "names", "Setting"}, 1, "damaged repository");
        // The server was started before the damage, so it must look at the file again when it
        // stores. A refused store must not replace the content either, as the next check shows.
        EXPECT_EQ(createSetting(running, {{"Name", server::stringValue("new")}}).status, 1);
        EXPECT_EQ(readFile(stored), content);
    }
}

TEST_F(ServerTest, StoredInstanceOfAnyBytesIsPrintedMaskedAndItsPathPastesBack) {
    InProcessCim cim(environment());
    // The name holds a quote, a backslash, a line break, a byte that is not valid UTF-8 and a
    // letter that is.
    const server::Fields keys{{"Name", server::stringValue("a\"\\\n\xffé")}};
    EXPECT_EQ(createSetting(cim, {}).status, 4);
    EXPECT_EQ(createSetting(cim, keys).status, 0);
    EXPECT_EQ(createSetting(cim, keys).status, 11);
    using std::filesystem::perms;
    // status is found through its argument's namespace, std::filesystem. Only the owner may read
    // the file, which keeps the community.
    EXPECT_EQ(status(cim.repository() / "instances").permissions(), perms::owner_read | perms::owner_write);

    // In a raw string these are the escapes as printed: the line break becomes \x0a and the stray
    // byte \xff, while the valid letter stays. The same text is then given to get, which must find
    // the instance.
    const std::string path = R"(Setting.Name="a\"\\\x0a\xffé")";
    EXPECT_EQ(zemcim({"--repository", cim.repository(), "names", "Setting"}).output, path + '\n');
    EXPECT_THAT(zemcim({"--repository", cim.repository(), "get", path}).output, HasSubstr("Community = \"****\""));
    // JSON text must be valid Unicode, so the stray byte arrives as U+FFFD. Port and Version were
    // never set and show the defaults of the schema.
    const Json expected{{"Name", "a\"\\\n\uFFFDé"}, {"Port", "161"}, {"Community", "****"}, {"Version", 1}};
    EXPECT_EQ(cim.request({"get", path}).instances.at(0).at("properties"), expected);
}

TEST_F(ServerTest, EnumerationMarksItsElementsNullAndSetsTheirTypeAndPointer) {
    InProcessCim cim(environment());
    ASSERT_EQ(createSetting(cim, {{"Name", server::stringValue("a")}}).status, 0);
    cim.call([&](const CMPIContext* context, const CMPIResult*) {
        const CMPIBroker* broker = cim.server().broker();
        CMPIEnumeration* names =
            broker->bft->enumerateInstanceNames(broker, context, server::makePath({"Setting"}), nullptr);
        EXPECT_TRUE(names->ft->hasNext(names, nullptr));
        const CMPIData element = names->ft->getNext(names, nullptr);
        EXPECT_EQ(element.type, CMPI_ref);
        // The state says null although value.ref holds the path that the next check reads, so a
        // provider cannot go by the state here.
        EXPECT_EQ(element.state, CMPI_nullValue);
        EXPECT_EQ(server::toText(server::pathOf(element.value.ref)),
                  server::toText(server::Path{"Setting", {{"Name", server::stringValue("a")}}}));
        EXPECT_FALSE(names->ft->hasNext(names, nullptr));
        return CMPIStatus{CMPI_RC_OK, nullptr};
    });
}

TEST_F(ServerTest, InstanceRefusesWhatItsClassDoesNotDeclareAndDropsWhatIsFiltered) {
    InProcessCim cim(environment());
    const Reply reply = cim.call([&](const CMPIContext*, const CMPIResult* result) {
        const CMPIBroker* broker = cim.server().broker();
        CMPIInstance* instance = broker->eft->newInstance(broker, server::makePath({"Setting"}), nullptr);
        const auto set = [&](const char* name) {
            return instance->ft->setProperty(instance, name, reinterpret_cast<const CMPIValue*>("x"), CMPI_chars).rc;
        };
        EXPECT_EQ(set("Colour"), 12);
        // Version is a sint32 and is given characters, hence 13 for a type mismatch, where an
        // undeclared name gives 12.
        EXPECT_EQ(set("Version"), 13);
        EXPECT_EQ(set("Name"), 0);
        const char* properties[] = {"PORT", nullptr};
        // The array ends with a null pointer and serves as both the property list and the key
        // list. From here on, setting Community reports success but has no effect.
        instance->ft->setPropertyFilter(instance, properties, properties);
        EXPECT_EQ(set("port"), 0);
        EXPECT_EQ(set("Community"), 0);
        return result->ft->returnInstance(result, instance);
    });
    // Name was set before the filter and is dropped as well. PORT in the filter and port in the
    // call both mean Port.
    EXPECT_EQ(reply.instances.at(0).at("properties"), (Json{{"Port", "x"}}));
    // The function returned an instance but never called returnDone.
    EXPECT_FALSE(reply.done);
}

TEST_F(ServerTest, LineModeGoesOnAfterABadLine) {
    Process process({ZEM_BUILD_DIR "/bin/zemcim", "--json", "-"}, environment());
    const auto answer = [&](const std::string& line) {
        process.writeLine(line);
        Reply reply;
        // Reads on until the reply is complete. If the process has ended, value() throws, so the
        // test fails instead of waiting.
        while (!reply.add(process.readLine().value())) {
        }
        return reply;
    };
    // This is well-formed JSON, 100,000 arrays deep, which a parser that recurses without a limit
    // could not survive.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    for (const std::string& line : Words{"", "classes", "[]", "[1]", "[\"\xff\"]", R"(["names","A\u0000"])", deep})
        EXPECT_EQ(answer(line).status, 4) << line.substr(0, 20);
    // The same process still answers after seven refused lines. The classes come in the order of
    // their declaration, with Base from dmtf.mof first.
    EXPECT_THAT(answer(R"(["classes"])").values, ElementsAre("Base", "Setting", "Device", "Link"));
    EXPECT_EQ(process.finish(), 0);
}

TEST_F(ServerTest, FindsTheProductSchemaBesideTheProgram) {
    // This leaves out the fixture's environment(), so the class looked for cannot come from the
    // small schema, which does not declare it.
    Cim cim(Environment{{"ZEM_SCHEMA_DIR", ""}});
    EXPECT_THAT(cim.request({"classes"}).values, testing::Contains("ZEMKOSMLR710_TapeLibrary"));
}

} // namespace
} // namespace zem::test
