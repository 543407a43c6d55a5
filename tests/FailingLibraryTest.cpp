// Beside a library that fails, the other is served in full, and every request about the failing one fails: for every
// class of the SNMP-managed model, with a library that is silent and with one that answers every GET with genErr.
#include "support/Fixture.h"

namespace zem::test {
namespace {

using testing::HasSubstr;

struct Failure {
    std::string name;
    void (*fail)(SnmpLibrary&);
    testing::Matcher<const std::string&> text;
    bool isSlow; // each request that reaches the library waits for its time-out
};

void PrintTo(const Failure& failure, std::ostream* stream) {
    *stream << failure.name;
}

const Failure FAILURES[] = {
    {"Silent", [](SnmpLibrary& library) { library.silence(); }, testing::Eq(TIMED_OUT), true},
    {"GenErr", [](SnmpLibrary& library) { library.refuse(5); }, testing::StartsWith(AGENT_ERROR), false},
};

std::vector<const server::Class*> r710Classes() {
    std::vector<const server::Class*> classes;
    for (const server::Class* served : classesWith(server::Kind::Instance))
        if (served->name.starts_with("ZEMKOSMLR710_"))
            classes.push_back(served);
    return classes;
}

bool isSouths(const Json& path) {
    return pathText(path).find("127.0.0.2") != std::string::npos;
}

struct FailingLibrary : testing::TestWithParam<std::tuple<const server::Class*, Failure>> {
    const std::string& className() const { return std::get<0>(GetParam())->name; }
    const Failure& failure() const { return std::get<1>(GetParam()); }

    // The request's reply, and whether it asked south anything.
    std::pair<Reply, std::size_t> ask(const Words& request) {
        south.countGets();
        Reply reply = cim.request(request);
        return {std::move(reply), south.countGets()};
    }

    std::size_t southWarnings(std::size_t from) const {
        return logLines(cim, "WARN zem Connectivity problem with device '127.0.0.2'").size() - from;
    }

    SnmpLibrary north{"127.0.0.1", sample("north.snmp")};
    SnmpLibrary south{"127.0.0.2", sample("south.snmp")};
    Cim cim;
};

TEST_P(FailingLibrary, LeavesItOutOfEveryEnumerationAndFailsEveryRequestAboutIt) {
    // What is enumerated with north alone, and how much of that reads south once it is registered too.
    Words enumerations{"names"};
    if (!failure().isSlow)
        enumerations.push_back("instances");
    std::map<std::string, std::pair<Reply, std::size_t>> alone;
    registerLibrary(cim, north);
    for (const std::string& verb : enumerations)
        alone[verb].first = cim.request({verb, className()});
    registerLibrary(cim, south);
    for (const std::string& verb : enumerations)
        alone[verb].second = ask({verb, className()}).second;

    // The requests about south's elements, and their answers while it is well: a fetch of the first and the last,
    // and, through an association, the operations from each of south's ends of its first pair.
    std::vector<Json> souths;
    for (const Json& path : cim.request({"names", className()}).paths)
        if (isSouths(path))
            souths.push_back(path);
    std::vector<Words> requests;
    if (!souths.empty()) {
        requests.push_back({"get", pathText(souths.front())});
        if (souths.size() > 1 && !failure().isSlow)
            requests.push_back({"get", pathText(souths.back())});
        for (const auto& [role, end] : souths.front().at("keys").items()) {
            if (!end.is_object() || !isSouths(end))
                continue;
            for (const char* operation : {"associator-names", "references", "associators", "reference-names"}) {
                requests.push_back(following(operation, className(), pathText(end)));
                if (failure().isSlow)
                    break;
            }
        }
    }
    std::vector<std::pair<Reply, std::size_t>> well;
    for (const Words& request : requests)
        well.push_back(ask(request));

    failure().fail(south);
    for (const std::string& verb : enumerations) {
        SCOPED_TRACE(verb);
        const auto& [reply, reads] = alone.at(verb);
        const std::size_t warned = southWarnings(0);
        const auto [failing, asked] = ask({verb, className()});
        EXPECT_EQ(failing, reply);
        EXPECT_EQ(asked, reads ? 1U : 0U);
        EXPECT_EQ(southWarnings(warned), reads ? 1U : 0U);
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(requests[i]));
        const auto [failing, asked] = ask(requests[i]);
        if (well[i].second == 0) {
            EXPECT_EQ(failing, well[i].first); // answered in full without the library
        } else {
            EXPECT_THAT(failing, FailsWith(1, failure().text));
            EXPECT_EQ(asked, 1U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, FailingLibrary,
                         testing::Combine(testing::ValuesIn(r710Classes()), testing::ValuesIn(FAILURES)),
                         [](const auto& info) {
                             return std::get<0>(info.param)->name.substr(13) + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace zem::test
