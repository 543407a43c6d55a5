// Beside a library that fails, the other is served in full, and every request about the failing one fails: for every
// class of each model whose libraries can fail. An SNMP-managed library falls silent or answers every GET with genErr,
// or counts its elements but cannot give a row of them, or counts more than any library has; the library manager hangs
// up on, refuses, garbles, ignores or cuts short every request about a managed one. The configuration-only models read
// nothing.
#include "support/Fixture.h"

namespace zem::test {
namespace {

// Two libraries of a model, the second of which can be made to fail.
class Libraries {
public:
    virtual ~Libraries() = default;

    virtual void registerHealthy(CimBase& cim) = 0;
    virtual void registerFailing(CimBase& cim) = 0;
    virtual void fail() = 0;
    // How often the failing library was asked since the last call.
    virtual std::size_t asked() = 0;
    virtual Environment environment() const { return {}; }

    // Whether a path names the failing library or anything of it.
    bool isAbout(const Json& path) const { return pathText(path).find(mFailingId) != std::string::npos; }

protected:
    explicit Libraries(std::string failingId) : mFailingId(std::move(failingId)) {}

private:
    std::string mFailingId;
};

// How an SNMP-managed library fails, and whether a GET of an object is one that fails.
struct SnmpFault {
    std::function<void(SnmpLibrary&)> fail;
    std::function<bool(const std::string&)> fails = [](const std::string&) { return true; };
};

bool isCount(const std::string& name) {
    return name.starts_with("numberOf");
}

class SnmpLibraries : public Libraries {
public:
    explicit SnmpLibraries(SnmpFault fault) : Libraries("127.0.0.2"), mFault(std::move(fault)) {}

    void registerHealthy(CimBase& cim) override { registerLibrary(cim, mNorth); }
    void registerFailing(CimBase& cim) override { registerLibrary(cim, mSouth); }
    void fail() override { mFault.fail(mSouth); }
    // Its GETs from the first that fails on: once the library has failed a request, it is asked nothing more in it.
    std::size_t asked() override {
        const Words gets = mSouth.gets();
        return std::ranges::distance(std::ranges::find_if(gets, mFault.fails), gets.end());
    }

private:
    SnmpFault mFault;
    SnmpLibrary mNorth{"127.0.0.1", sample("north.snmp")};
    SnmpLibrary mSouth{"127.0.0.2", sample("south.snmp")};
};

class ManagedLibraries : public Libraries {
public:
    explicit ManagedLibraries(std::string fault) : Libraries("WEST"), mFault(std::move(fault)) {}

    void registerHealthy(CimBase& cim) override { enrol(cim, "Register", "R740", "VAULT"); }
    void registerFailing(CimBase& cim) override { enrol(cim, "Register", "R740", "WEST"); }
    void fail() override { mManager.fault("WEST", mFault); }
    std::size_t asked() override {
        // The header of an open: its type, then the alias, ended by a zero byte.
        return std::ranges::count_if(mManager.requests(), [](const LibraryManager::Request& request) {
            return request.step == "open" && request.header.starts_with("2057455354"
                                                                        "00");
        });
    }
    Environment environment() const override { return {{"ZEM_R740_SOCKET", mManager.socket()}}; }

private:
    std::string mFault;
    LibraryManager mManager{sample("vault.manager") + LibraryManager::generate("WEST", 2, 3)};
};

struct Failure {
    std::string name;
    std::string model;
    std::function<std::unique_ptr<Libraries>()> make;
    testing::Matcher<const std::string&> text;
    std::string leftOutLine; // logged once for each enumeration that leaves the library out
    bool isSlow;             // each request that reaches the library waits for its time-out
};

void PrintTo(const Failure& failure, std::ostream* stream) {
    *stream << failure.name;
}

auto snmpFailing(SnmpFault fault) {
    return [fault] { return std::make_unique<SnmpLibraries>(fault); };
}

// Every row of every table, and every single element, answers so; the counts answer as they should.
auto spoilt(const std::string& value) {
    return snmpFailing({[value](SnmpLibrary& library) { library.spoil(value); },
                        [](const std::string& name) { return !isCount(name); }});
}

auto managedFailing(const std::string& fault) {
    return [fault] { return std::make_unique<ManagedLibraries>(fault); };
}

const std::string MANAGER_LEFT_OUT = "INFO zem Undefined error in enumerateInstances";
// The library opens, and what it is asked next fails.
const auto CANNOT_GET = testing::MatchesRegex("Cannot get (Library|Cartridge)Data for Library WEST");

const std::string CONNECTIVITY = "WARN zem Connectivity problem with device '127.0.0.2'";

const Failure FAILURES[] = {
    {"Silent", "R710", snmpFailing({[](SnmpLibrary& library) { library.silence(); }}), testing::Eq(TIMED_OUT),
     CONNECTIVITY, true},
    {"GenErr", "R710", snmpFailing({[](SnmpLibrary& library) { library.refuse(5); }}), testing::StartsWith(AGENT_ERROR),
     CONNECTIVITY, false},
    {"SilentRows", "R710", spoilt("silent"), testing::Eq(TIMED_OUT), CONNECTIVITY, true},
    {"ErringRows", "R710", spoilt("error:5"), testing::StartsWith(AGENT_ERROR), CONNECTIVITY, false},
    {"NullRows", "R710", spoilt("null"), testing::Eq(UNDEFINED_VALUE), CONNECTIVITY, false},
    {"RowsOfAnotherType", "R710", spoilt("gauge:7"), testing::Eq(UNDEFINED_VALUE), CONNECTIVITY, false},
    {"RowsNamingAnotherObject", "R710", spoilt("as:.1.3.6.1.2.1.1.1.0"), testing::Eq(FOREIGN_REPLY), CONNECTIVITY,
     false},
    {"RowsNamingAnotherObjectFirst", "R710", spoilt("first:.1.3.6.1.2.1.1.1.0"), testing::Eq(FOREIGN_REPLY),
     CONNECTIVITY, false},
    {"CountsPastTheBound", "R710",
     snmpFailing({[](SnmpLibrary& library) {
                      std::istringstream sample(zem::test::sample("south.snmp"));
                      std::string counts;
                      for (std::string line; std::getline(sample, line);)
                          if (isCount(line))
                              counts += line.substr(0, line.find(' ')) + " = 1000001\n";
                      library.set(counts);
                  },
                  isCount}),
     testing::HasSubstr("Invalid count 1000001"), CONNECTIVITY, false},
    {"HungUpOn", "R740", managedFailing("short 0"), testing::Eq("Cannot connect to DeviceDriver for Library WEST"),
     MANAGER_LEFT_OUT, false},
    {"RefusedBy", "R740", managedFailing("refuse 5"), CANNOT_GET, MANAGER_LEFT_OUT, false},
    {"GarbledBy", "R740", managedFailing("garbage"), CANNOT_GET, MANAGER_LEFT_OUT, false},
    {"DeafTo", "R740", managedFailing("deaf"), CANNOT_GET, MANAGER_LEFT_OUT, false},
    {"CutOffBy", "R740", managedFailing("short 4"), CANNOT_GET, MANAGER_LEFT_OUT, false},
};

// Each class of a model, with each way in which that model's libraries fail.
std::vector<std::tuple<const server::Class*, Failure>> cases() {
    std::vector<std::tuple<const server::Class*, Failure>> all;
    for (const Failure& failure : FAILURES)
        for (const server::Class* served : classesWith(server::Kind::Instance))
            if (served->name.starts_with(classOf(failure.model, "")))
                all.emplace_back(served, failure);
    return all;
}

struct FailingLibrary : testing::TestWithParam<std::tuple<const server::Class*, Failure>> {
    const std::string& className() const { return std::get<0>(GetParam())->name; }
    const Failure& failure() const { return std::get<1>(GetParam()); }

    // The request's reply, and how often it asked the failing library.
    std::pair<Reply, std::size_t> ask(const Words& request) {
        libraries->asked();
        Reply reply = cim.request(request);
        return {std::move(reply), libraries->asked()};
    }

    std::size_t leftOutLines() const { return logLines(cim, failure().leftOutLine).size(); }

    std::unique_ptr<Libraries> libraries = failure().make();
    Cim cim{libraries->environment()};
};

TEST_P(FailingLibrary, LeavesItOutOfEveryEnumerationAndFailsEveryRequestAboutIt) {
    // What is enumerated with the healthy library alone, and with both while the other is well.
    Words enumerations{"names"};
    if (!failure().isSlow)
        enumerations.push_back("instances");
    std::map<std::string, std::pair<Reply, Reply>> answers;
    libraries->registerHealthy(cim);
    for (const std::string& verb : enumerations)
        answers[verb].first = cim.request({verb, className()});
    libraries->registerFailing(cim);
    for (const std::string& verb : enumerations)
        answers[verb].second = cim.request({verb, className()});

    // The requests about the other library's elements, and their answers while it is well: a fetch of the first and the
    // last, and, through an association, the operations from each of its ends of its first pair.
    std::vector<Json> its;
    for (const Json& path : cim.request({"names", className()}).paths)
        if (libraries->isAbout(path))
            its.push_back(path);
    std::vector<Words> requests;
    if (!its.empty()) {
        requests.push_back({"get", pathText(its.front())});
        if (its.size() > 1 && !failure().isSlow)
            requests.push_back({"get", pathText(its.back())});
        for (const auto& [role, end] : its.front().at("keys").items()) {
            if (!end.is_object() || !libraries->isAbout(end))
                continue;
            for (const char* operation : {"associator-names", "references", "associators", "reference-names"}) {
                requests.push_back(following(operation, className(), pathText(end)));
                if (failure().isSlow)
                    break;
            }
        }
    }
    std::vector<Reply> well;
    for (const Words& request : requests)
        well.push_back(cim.request(request));

    // A request that meets the failure asks that once and no more. One that does not, because it reads nothing that
    // fails, answers as it did while the library was well.
    libraries->fail();
    for (const std::string& verb : enumerations) {
        SCOPED_TRACE(verb);
        const auto& [alone, both] = answers.at(verb);
        const std::size_t logged = leftOutLines();
        const auto [failing, asked] = ask({verb, className()});
        EXPECT_EQ(failing, asked ? alone : both);
        EXPECT_LE(asked, 1U);
        EXPECT_EQ(leftOutLines() - logged, asked);
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(requests[i]));
        const auto [failing, asked] = ask(requests[i]);
        if (asked == 0) {
            EXPECT_EQ(failing, well[i]);
        } else {
            EXPECT_THAT(failing, FailsWith(1, failure().text));
            EXPECT_EQ(asked, 1U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, FailingLibrary, testing::ValuesIn(cases()), [](const auto& info) {
    return std::get<0>(info.param)->name.substr(13) + std::get<1>(info.param).name;
});

} // namespace
} // namespace zem::test
