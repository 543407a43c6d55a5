// The small parts whose corners no request reaches.

#include "Common/zem/Lock.h"
#include "Common/zem/StringTokenizer.h"
#include "Common/zem/Strings.h"
#include "Common/zem/shared_ptr.h"
#include "R710/comm/SnmpClient.h"
#include "support/Cim.h"
#include "support/Simulators.h"

#include <gmock/gmock.h>

// net-snmp's headers depend on this order.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <array>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace zem::test {
namespace {

using namespace pirn_comm;
using namespace std::string_literals;
using namespace testing;

// A run of blanks becomes one blank, but the run at the end goes altogether, so a text of blanks
// alone, which is one trailing run, becomes empty. Tabs and line ends do not count as blanks here.
// In the comparison a leading blank still matters and sorts below "a", and so does case.
TEST(Strings, OnlyRunsOfBlanksAndTrailingBlanksAreFolded) {
    EXPECT_EQ(flattenSpaces("  one   two  "), " one two");
    EXPECT_EQ(flattenSpaces("   "), "");
    EXPECT_EQ(flattenSpaces("a\t\t\r\n"), "a\t\t\r\n");
    EXPECT_EQ(compareIgnoreWhiteSpace("a  b ", "a b"), 0);
    EXPECT_LT(compareIgnoreWhiteSpace(" a", "a"), 0);
    EXPECT_GT(compareIgnoreWhiteSpace("a", "A"), 0);
}

// One U+FFFD stands for each bad byte, not for each bad sequence, so the counts given to Rs are
// byte counts: the overlong row has sequences of 2, 2, 3 and 4 bytes and expects 11.
TEST(Strings, FromDevicesBecomeValidXmlTextWithEachBadByteReplaced) {
    const std::string R = "\uFFFD";
    const auto Rs = [&](std::size_t count) {
        std::string replacements;
        while (count--)
            replacements += R;
        return replacements;
    };
    const std::pair<std::string, std::string> texts[] = {
        {"", ""},
        {"DRV-1 \t\n~\x7f", "DRV-1 \t\n~\x7f"}, // tab, line feed and DEL are XML characters
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xbc\xf4\x8f\xbf\xbf",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xbc\xf4\x8f\xbf\xbf"},                 // of each length, up to U+10FFFF
        {"\xc2\x85\xef\xbf\xbd\xee\x80\x80", "\xc2\x85\xef\xbf\xbd\xee\x80\x80"}, // C1, U+FFFD, private use
        {std::string("a\0b", 3), "a" + R + "b"},
        {"\x01\r\x1b[2J\x1f", Rs(3) + "[2J" + R},                 // other C0 controls, carriage return among them
        {"\x80x\xbf", R + "x" + R},                               // stray continuation bytes
        {"\xe2\x82", Rs(2)},                                      // a sequence cut by the end
        {"\xe2\x82z\xf0\x9f\x93", Rs(2) + "z" + Rs(3)},           // or by another character
        {"\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf", Rs(11)}, // overlong forms
        {"\xed\xa0\x80\xed\xbf\xbf", Rs(6)},                      // surrogates
        {"\xf4\x90\x80\x80\xf5\x80\xff\xfe", Rs(8)},              // beyond U+10FFFF, and bytes that start nothing
        {"\xef\xbf\xbe\xef\xbf\xbf", Rs(2)},                      // the non-characters U+FFFE and U+FFFF
    };
    for (const auto& [text, valid] : texts) {
        EXPECT_EQ(toValidText(text), valid) << escapeControls(text);
        EXPECT_EQ(toValidText(valid), valid) << escapeControls(text); // nothing more to mend
    }
}

TEST(Strings, AreReadAsBooleansAndNumbers) {
    for (const char* text : {"tRUE", "Yes", "ON", "1"})
        EXPECT_TRUE(toBoolean(text)) << text;
    // What is not one of the true words is false, without an error; "11" and "true " with its
    // blank are not cut down to a match.
    for (const char* text : {"", "0", "2", "11", "true ", "False"})
        EXPECT_FALSE(toBoolean(text)) << text;
    // Reading passes over leading blanks and stops at the first character that is no digit. The
    // leading zero of the second text does not make it octal, and its value is the largest that 64
    // bits hold.
    EXPECT_EQ(toNumber<std::int32_t>("  -42abc"), -42);
    EXPECT_EQ(toNumber<std::uint64_t>("018446744073709551615"), UINT64_MAX);
}

TEST(Strings, ControlBytesAreWrittenOutAndNothingElse) {
    // The literal that starts with a zero byte needs its s suffix, without which it would be an
    // empty text. As a backslash is not doubled, a line feed written out and a backslash followed
    // by n look alike in the result, which cannot be turned back.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"R710 L5B 78A1234", "R710 L5B 78A1234"},
        {"a\nERROR|zem|forged", "a\\nERROR|zem|forged"},
        {"\r\n\t", "\\r\\n\\t"},
        {"\0\x01\x1b[2J\x1f\x7f"s, "\\x00\\x01\\x1b[2J\\x1f\\x7f"},
        {" ~\\n\\\"", " ~\\n\\\""},                   // a backslash stays one
        {"K\u00e4se \xff\x80", "K\u00e4se \xff\x80"}, // as are bytes beyond ASCII
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(escapeControls(text), escaped) << text;
}

TEST(Tokenizer, PassesOverRunsOfDelimitersAndRefusesToGoPastTheEnd) {
    const std::string text = ":one:;two;";
    // Each character of the second argument is a delimiter by itself. The ":;" between the words
    // is one run and gives no empty token, nor do the delimiters at either end.
    StringTokenizer tokens(text, ":;");
    EXPECT_EQ(tokens.countRemainingTokens(), 2);
    EXPECT_EQ(*tokens, "one");
    EXPECT_EQ(*++tokens, "two");
    EXPECT_EQ((++tokens).getCurrentPosition(), tokens.end().getCurrentPosition());
    EXPECT_EQ(tokens.countRemainingTokens(), 0);
    EXPECT_THAT([&] { *tokens; },
                ThrowsMessage<std::logic_error>(StrEq("StringTokenizer: cannot dereference end() iterator.")));
    EXPECT_THAT([&] { ++tokens; }, ThrowsMessage<std::out_of_range>(StrEq("StringTokenizer: no more tokens.")));
}

TEST(LockThreads, ALockThatCannotBeHadInTimeRaisesAndHoldsNothing) {
    Mutex mutex;
    const auto lockBriefly = [&] { const Mutex::Lock lock(mutex, 1); };
    {
        const Mutex::Lock held(mutex);
        // Another thread tries while this one holds the mutex, and join() keeps held alive until
        // both attempts are over. The second attempt shows that the first failure left the mutex
        // as it was.
        std::jthread([&] {
            for (int attempt = 0; attempt < 2; ++attempt)
                EXPECT_THAT(lockBriefly, ThrowsMessage<std::runtime_error>(StrEq("Failed to lock mutex.")));
        }).join();
    }
    EXPECT_NO_THROW(lockBriefly());
}

// An object that is in a set for as long as it lives.
struct Tracked {
    explicit Tracked(std::set<const Tracked*>& aLiving) : living(aLiving) { living.insert(this); }
    // erase() gives 0 for an address that is no longer in the set, so an object destroyed twice
    // shows up as a failure.
    ~Tracked() { EXPECT_EQ(living.erase(this), 1u); }

    // The set is referred to, not owned, and must outlive the objects; the tests declare it
    // outside the block that holds the owners.
    std::set<const Tracked*>& living;
};

template <class Model>
struct SharedPointer : Test {};
using Models = Types<shared_ptr_models::reference_counted_mt, shared_ptr_models::reference_chained>;
TYPED_TEST_SUITE(SharedPointer, Models);

// Five owners meet every case soon: an owner and itself, neighbours in a ring, two rings, and null.
TYPED_TEST(SharedPointer, KeepsExactlyTheObjectsThatHaveAnOwner) {
    std::set<const Tracked*> living;
    {
        std::array<shared_ptr<Tracked, TypeParam>, 5> owners;
        std::array<Tracked*, 5> expected{};
        // The fixed seed gives the same sequence in each run, so the step that a failure prints
        // can be reached again.
        std::mt19937 random(1);
        for (int step = 0; step < 5000; ++step) {
            const std::size_t a = random() % owners.size();
            const std::size_t b = random() % owners.size();
            switch (random() % 4) {
            case 0:
                owners[a] = owners[b];
                expected[a] = expected[b];
                break;
            case 1:
                owners[a].swap(owners[b]);
                std::swap(expected[a], expected[b]);
                break;
            case 2:
                owners[a] = std::move(owners[b]);
                // Where a == b, exchange() empties the slot and the assignment puts the old
                // pointer back: a move onto itself is expected to keep the object.
                expected[a] = std::exchange(expected[b], nullptr);
                break;
            default:
                // With a == b the owner is reset to the pointer that it already holds, which must
                // not destroy the object. Otherwise it takes a new one, and its former object must
                // go unless another slot owns it.
                owners[a].reset(a == b ? expected[a] : expected[a] = new Tracked(living));
            }
            for (std::size_t i = 0; i < owners.size(); ++i)
                ASSERT_EQ(owners[i].operator->(), expected[i]) << step;
            // Slots that share an object count once in a set, and null stands for no object. One
            // missing from living was destroyed too early; one too many was kept without an owner.
            std::set<const Tracked*> owned(expected.begin(), expected.end());
            owned.erase(nullptr);
            ASSERT_EQ(living, owned) << step;
        }
    }
    EXPECT_THAT(living, IsEmpty());
}

TEST(SharedPointerThreads, CountedOwnersComeAndGoInSeveralThreads) {
    std::set<const Tracked*> living;
    {
        const shared_ptr<Tracked, shared_ptr_models::reference_counted_mt> first(new Tracked(living));
        std::array<std::jthread, 4> threads;
        for (std::jthread& thread : threads)
            thread = std::jthread([mine = first] {
                // Four threads make and destroy 80,000 copies in all. A change of the count lost
                // between them could end the object early or leave it alive after the block.
                for (int i = 0; i < 20000; ++i)
                    const auto copy = mine;
            });
        // Assigning empty threads joins the running ones, so the copies that their lambdas held
        // are gone and first alone keeps the object when it is counted.
        threads = {};
        EXPECT_THAT(living, SizeIs(1));
    }
    EXPECT_THAT(living, IsEmpty());
}

SnmpResult resultOf(long value, u_char type = ASN_INTEGER) {
    variable_list variable{};
    variable.type = type;
    // The variable points at the parameter, which ends with this call, so the result must not
    // depend on either of them afterwards.
    variable.val.integer = &value;
    variable.val_len = sizeof value;
    return SnmpResult(&variable);
}

SnmpResult resultOf(std::string bytes, u_char type = ASN_OCTET_STR) {
    variable_list variable{};
    variable.type = type;
    variable.val.string = reinterpret_cast<u_char*>(bytes.data());
    variable.val_len = bytes.size();
    return SnmpResult(&variable);
}

TEST(SnmpValues, AreReadAsNumbersAndAsTextWhateverTheirType) {
    // Each row has a value, then its 32-bit, 64-bit and text forms. An OCTET STRING with a zero
    // byte is read as a big-endian number: 01 2c is 1 * 256 + 44 = 300. The 32-bit form keeps the
    // low bits, so 2^32 gives 0 and 2^56 - 1 gives -1; as 64 unsigned bits, -5 is 2^64 - 5.
    const std::tuple<SnmpResult, std::int32_t, std::uint64_t, std::string> cases[] = {
        {resultOf(-5), -5, UINT64_MAX - 4, "-5"},
        {resultOf("1234"), 1234, 1234, "1234"},
        {resultOf("\0\0\0\0\0\0\x01\x2c"s), 300, 300, "300"},
        {resultOf("\0\x01\0\0\0\0"s), 0, 4294967296, "4294967296"},
        {resultOf("\0\xff\xff\xff\xff\xff\xff\xff"s), -1, (1ull << 56) - 1, "72057594037927935"},
        // A text is valid XML text, whatever the agent sent; a zero byte makes a number of an OCTET STRING alone.
        {resultOf("7\0z"s, ASN_BIT_STR), 7, 7, "7\uFFFDz"},
        {resultOf("12\r\n\xff\xc3"), 12, 12, "12\uFFFD\n\uFFFD\uFFFD"},
    };
    for (const auto& [result, narrow, wide, text] : cases) {
        EXPECT_TRUE(result.isValid()) << text;
        EXPECT_EQ(result.toLong(), narrow);
        EXPECT_EQ(result.toUint64(), wide);
        EXPECT_EQ(result.toString(), text);
    }
    EXPECT_EQ(resultOf("").toString(), "");
    // Narrowing keeps the low bits and raises nothing: 65537 - 65536 is 1, and -1 becomes the
    // largest 32-bit number.
    EXPECT_EQ(snmp2cpp<std::uint16_t>(resultOf(65537)), 1);
    EXPECT_EQ(snmp2cpp<std::uint32_t>(resultOf(-1)), UINT32_MAX);
}

TEST(SnmpValues, OfAnyOtherTypeAreUndefined) {
    // Each result is given the value 7, so it is the type that makes it undefined. As text it has
    // a fixed wording, but reading it as a number throws.
    for (const u_char type : {ASN_COUNTER, ASN_GAUGE, ASN_TIMETICKS, SNMP_NOSUCHINSTANCE}) {
        const SnmpResult result = resultOf(7, type);
        EXPECT_FALSE(result.isValid());
        EXPECT_EQ(result.toString(), "Undefined SNMP value");
        EXPECT_THAT([&] { result.toLong(); }, ThrowsMessage<std::runtime_error>(StrEq("Undefined SNMP value")));
        EXPECT_THROW(result.toUint64(), std::runtime_error);
    }
}

TEST(SnmpErrorCodes, AnAgentsStatusesLieBelowThoseOfTheLibrary) {
    // 0 and the library's codes down to -63 pass unchanged. The agent's statuses go below them: up
    // to 11 the rows fit -63 - number, so 11 gives -74; from 12 on they fit -64 - number, so 12
    // gives -76 and -75 is left out.
    for (const auto& [number, code] :
         {std::pair{-63, -63}, {0, 0}, {1, -64}, {2, -65}, {11, -74}, {12, -76}, {18, -82}})
        EXPECT_EQ(err::mapSnmpError(number), code) << number;
    // One below the codes that pass unchanged and one above the highest status above: both raise
    // an error with a code of its own, -84.
    for (const int number : {-64, 19})
        EXPECT_THAT([&] { err::mapSnmpError(number); },
                    Throws<SnmpApiRuntime_error>(
                        AllOf(Property(&Snmp_error::getErrorCode, -84),
                              Property(&Snmp_error::what,
                                       StrEq("comm/SnmpClientErrorMapper (145): No such mapping for error number")))));
}

TEST(SnmpDiagnostics, NameThePeerAndTheVersionButNotTheCommunity) {
    const InProcessCim cim; // for its environment, which keeps net-snmp away from the host's files
    EXPECT_EQ(SnmpClient("127.0.0.1", "1161", "open-sesame", 2).getStateStream(),
              "Session State: \nHost and Port :127.0.0.1:1161\nCommunity: ****\n");
    EXPECT_THAT(SnmpClient("127.0.0.1", "", "", 1).getStateStream(), HasSubstr("Host and Port :127.0.0.1\n"));
    EXPECT_THAT(SnmpClient::getVersion(),
                MatchesRegex("Component: ZEMsnmpWrapper.dll\nVersion 1.3\nCreation date: .+\nCreation time: .+"));
}

// An identifier as ".1.3.6…".
std::string spellNumbers(const oid* identifier, std::size_t length) {
    std::ostringstream text;
    for (std::size_t i = 0; i < length; ++i)
        text << '.' << identifier[i];
    return text.str();
}

// The forms of the simulated agent that spoil an answer, as a raw session receives them: each variable of the reply is
// "name type value", by the identifiers' numbers.
TEST(SimulatedAgent, SendsTheSpoiledAnswersThatItsFormsDescribe) {
    const InProcessCim cim; // for its environment, which leads net-snmp to the module
    SnmpLibrary library("127.0.0.1", sample("south.snmp"));
    init_snmp("zemtests");
    // The length is the room going in and the count coming out. A failed get_node() may have
    // changed it, so it is set back before snmp_parse_oid() tries the same name.
    const auto numbers = [](const std::string& name) {
        std::array<oid, MAX_OID_LEN> identifier{};
        std::size_t length = identifier.size();
        if (!get_node(name.c_str(), identifier.data(), &length) &&
            (length = identifier.size(), !snmp_parse_oid(name.c_str(), identifier.data(), &length)))
            throw std::invalid_argument(name);
        return spellNumbers(identifier.data(), length);
    };
    snmp_session settings;
    // This fills in the defaults, so it has to come before the settings below, which it would
    // overwrite.
    snmp_sess_init(&settings);
    const std::string peer = "127.0.0.1:" + library.port();
    settings.peername = const_cast<char*>(peer.c_str());
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    settings.community_len = 6;
    // In microseconds, so 0.3 s; without retries an object that stays silent costs that wait once.
    settings.timeout = 300'000;
    settings.retries = 0;
    snmp_session* session = snmp_open(&settings);
    ASSERT_NE(session, nullptr);
    // The variables of the reply to a GET of one object, or "no answer".
    const auto ask = [&](const std::string& name) {
        std::array<oid, MAX_OID_LEN> identifier{};
        std::size_t length = identifier.size();
        get_node(name.c_str(), identifier.data(), &length);
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(request, identifier.data(), length);
        netsnmp_pdu* response = nullptr;
        // The library disposes of the request, which leaves the response to be freed here. An
        // error reads as "no answer" just as a time-out does.
        if (snmp_synch_response(session, request, &response) != STAT_SUCCESS)
            return Words{"no answer"};
        Words variables;
        for (const auto* variable = response->variables; variable; variable = variable->next_variable) {
            // An integer is written as a number, and other types are taken as bytes by their
            // length. A null has no bytes, so its text ends in the blank after the type, as the
            // expected texts do.
            variables.push_back(spellNumbers(variable->name, variable->name_length) + " " +
                                std::to_string(variable->type) + " " +
                                (variable->type == ASN_INTEGER
                                     ? std::to_string(*variable->val.integer)
                                     : std::string(variable->val.string, variable->val.string + variable->val_len)));
        }
        snmp_free_pdu(response);
        return variables;
    };
    const std::string octets = std::to_string(ASN_OCTET_STR) + " ", null = std::to_string(ASN_NULL) + " ";
    const std::string drive = "mediaAccessDeviceEntry.mediaAccessDevice-DeviceID.";
    // "silent" sends nothing. "as:" sends another object's name and value in place of the one
    // asked for, and "first:" puts that variable in front of the one asked for, which then follows
    // as null. Identifiers given in numbers come with the value "x".
    const struct {
        std::string object, form;
        Words reply;
    } forms[] = {
        {"chassis-Tag.0", "silent", {"no answer"}},
        {"chassis-Model.0", "null", {numbers("chassis-Model.0") + " " + null}},
        {"chassis-Manufacturer.0",
         "as:chassis-SerialNumber.0",
         {numbers("chassis-SerialNumber.0") + " " + octets + "CH2204468"}},
        {drive + "1", "as:" + drive + "2", {numbers(drive + "2") + " " + octets + "DRV-S2"}},
        {"chassis-ElementName.0", "as:.1.3.6.1.2.1.1.1.0", {".1.3.6.1.2.1.1.1.0 " + octets + "x"}},
        {"product-Name.0",
         "first:product-Vendor.0",
         {numbers("product-Vendor.0") + " " + octets + "ZEM", numbers("product-Name.0") + " " + null}},
        {"product-Version.0",
         "first:.1.3.6.1.2.1.1.1.0",
         {".1.3.6.1.2.1.1.1.0 " + octets + "x", numbers("product-Version.0") + " " + null}},
    };
    // All forms are set before the first question, so each row is asked while the others are in
    // force too.
    for (const auto& [object, form, reply] : forms)
        library.set(object + " = " + form);
    for (const auto& [object, form, reply] : forms) {
        EXPECT_EQ(ask(object), reply) << form;
        // Only the GETs of that object are spoiled.
        EXPECT_EQ(ask("chassis-LockPresent.0"),
                  Words{numbers("chassis-LockPresent.0") + " " + std::to_string(ASN_INTEGER) + " 2"})
            << form;
    }
    snmp_close(session);
}

TEST(Simulators, PrintTheirUsageWhenAskedAndRefuseBadArguments) {
    const auto call = [](const std::string& program, const std::string& argument) {
        return run({ZEM_BUILD_DIR "/bin/" + program, argument});
    };
    const std::pair<std::string, std::string> simulators[] = {
        {"zem-snmp-library", "[--address 127.0.0.1] [--port N] [--community public] FILE"},
        {"zem-library-manager", "SOCKET FILE"},
    };
    for (const auto& [program, syntax] : simulators) {
        SCOPED_TRACE(program);
        const Outcome help = call(program, "--help");
        EXPECT_EQ(help,
                  (Outcome{0, "usage: " + program + " " + syntax + "\n       " + program + " -h | --help\n", ""}));
        EXPECT_EQ(call(program, "-h"), help);
        // Refused arguments turn it round: the usage goes to the errors and the output stays
        // empty. Any status but 0 will do.
        const auto [status, output, errors] = call(program, "--bogus");
        EXPECT_NE(status, 0);
        EXPECT_EQ(output, "");
        EXPECT_EQ(errors, program + ": usage: " + syntax + "\n");
    }
}

} // namespace
} // namespace zem::test
