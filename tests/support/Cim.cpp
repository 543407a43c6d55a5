/*
 * Lets tests send requests to the CIM server and check the answers, either through a zemcim
 * process that reads a JSON line for each request or through a server inside the test's own
 * process. Both ways turn the answer into the same JSON lines and feed them to Reply::add until
 * the status line completes the Reply. CimBase comes first in either case, as the server needs its
 * home directory and environment in place when it starts.
 */
#include "Cim.h"

#include "server/Output.h"

#include <gtest/gtest.h>

namespace zem::test {
namespace {

// Ends in an open "File=", to which CimBase appends the log's path.
constexpr const char* LOG_CONFIGURATION = R"(log4j.rootLogger=INFO, file
log4j.appender.file=org.apache.log4j.FileAppender
log4j.appender.file.layout=org.apache.log4j.PatternLayout
log4j.appender.file.layout.ConversionPattern=%p %c %m%n
log4j.appender.file.File=)";

// Builds a reply from the very lines that zemcim would print.
class Recorder : public server::JsonOutput {
public:
    // The base is built before mReply, which the lambda fills, so nothing may be printed until
    // construction is over.
    explicit Recorder(CMPIrc deliveryAnswer)
        : JsonOutput([this](std::string_view line) { mReply.add(line); }), mDeliveryAnswer(deliveryAnswer) {}

    // With an answer other than CMPI_RC_OK the indication is refused and leaves no trace in the
    // reply.
    CMPIrc indication(const server::Instance& indication) override {
        return mDeliveryAnswer == CMPI_RC_OK ? JsonOutput::indication(indication) : mDeliveryAnswer;
    }

    // Call it last and once: the status line goes through the same lambda as the others, and the
    // reply is then moved out.
    Reply finish(const server::Status& outcome) {
        status(outcome);
        return std::move(mReply);
    }

private:
    Reply mReply;
    CMPIrc mDeliveryAnswer;
};

} // namespace

// Returns true once the reply is complete. Any other line is filed by its first key, so {"value":
// 5} adds 5 to values; an unknown key throws std::out_of_range.
bool Reply::add(std::string_view line) {
    Json object = Json::parse(line);
    if (object.contains("status")) {
        status = object.at("status");
        message = object.at("message");
        done = object.at("done");
        return true;
    }
    const std::map<std::string, std::vector<Json>*> lists{
        {"path", &paths}, {"instance", &instances}, {"indication", &indications}, {"value", &values}};
    lists.at(object.begin().key())->push_back(std::move(object.front()));
    return false;
}

std::ostream& operator<<(std::ostream& stream, const Reply& reply) {
    stream << "status " << reply.status << " \"" << reply.message << (reply.done ? "\", done" : "\", not done");
    for (const auto* list : {&reply.paths, &reply.instances, &reply.indications, &reply.values})
        for (const Json& item : *list)
            stream << "\n  " << item;
    return stream;
}

std::string pathText(const std::string& className, const std::vector<std::pair<std::string, std::string>>& keys) {
    server::Path path{className};
    for (const auto& [name, value] : keys)
        path.keys.push_back({name, server::stringValue(value)});
    return toText(path);
}

// A key that is itself a path is turned into text by recursion. Strings are taken as they are,
// since dump() would put quotes around them; a number such as 5 becomes "5".
std::string pathText(const Json& path) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [name, value] : path.at("keys").items())
        keys.emplace_back(name, value.is_object()   ? pathText(value)
                                : value.is_string() ? value.get<std::string>()
                                                    : value.dump());
    return pathText(path.at("class"), keys);
}

const server::Schema& schema() {
    static const server::Schema instance(ZEM_SOURCE_DIR "/platform/schema");
    return instance;
}

std::vector<const server::Class*> classesWith(server::Kind kind) {
    std::vector<const server::Class*> classes;
    for (const server::Class& definition : schema().classes())
        if (definition.providers.contains(kind))
            classes.push_back(&definition);
    return classes;
}

CimBase::CimBase(Environment extraEnv) : mEnvironment(std::move(extraEnv)) {
    writeFile(home() / "bin/log4cxx.ini", LOG_CONFIGURATION + (home() / "providers.log").string() + '\n');
    writeFile(home() / "snmp/snmp.conf", "retries 0\n");
    create_directories(home() / "snmp-state/cert_indexes"); // or net-snmp announces that it made it
    // insert() leaves names already present alone, so the test's extraEnv wins over these
    // defaults.
    mEnvironment.insert({{"PEGASUS_HOME", home()},
                         {"MIBDIRS", ZEM_SOURCE_DIR "/platform/mib"},
                         {"MIBS", "ALL"},
                         {"SNMPCONFPATH", home() / "snmp"},
                         {"SNMP_PERSISTENT_DIR", home() / "snmp-state"},
                         {"ZEM_SCHEMA_DIR", ZEM_BUILD_DIR "/share/zem/schema"},
                         {"ZEM_PROVIDER_DIR", ZEM_BUILD_DIR "/lib"}});
}

Cim::Cim(Environment extraEnv) : CimBase(std::move(extraEnv)) {
    start();
}

Cim::~Cim() {
    stop();
}

// The lock is held until the status line, because nothing in a reply's lines tells which request
// they answer. If the output ends early, the test fails and gets what had arrived.
Reply Cim::request(Words words) {
    const std::lock_guard lock(mMutex);
    mProcess->writeLine(Json(words).dump());
    Reply reply;
    while (const auto line = mProcess->readLine())
        if (reply.add(*line))
            return reply;
    ADD_FAILURE() << "zemcim ended without a status line:\n" << errors();
    return reply;
}

void Cim::restart() {
    const std::lock_guard lock(mMutex);
    stop();
    start();
}

// The iterator's own descriptor belongs to the test's process, so it is not counted.
std::ptrdiff_t Cim::countOpenFiles() const {
    return std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(mProcess->pid()) + "/fd"), {});
}

void Cim::start() {
    mProcess.emplace(Words{ZEM_BUILD_DIR "/bin/zemcim", "--repository", repository(), "--json", "-"}, environment(),
                     home() / "stderr");
}

// Finishes the process before reading its errors, so that they are complete. A status above 128,
// such as 139 for 128 + 11, counts as a crash; the text is searched too, as a sanitizer may report
// an error and let the process run on.
void Cim::stop() {
    const int status = mProcess->finish();
    const std::string text = errors();
    if (status > 128 || text.find("Sanitizer") != std::string::npos ||
        text.find(": runtime error: ") != std::string::npos)
        ADD_FAILURE() << "zemcim ended with status " << status << ":\n" << text;
}

InProcessCim::InProcessCim(Environment extraEnv) : CimBase(std::move(extraEnv)) {
    if (sServer)
        throw std::logic_error("this test needs a process of its own: run it through ctest or with --gtest_filter");
    // Set before the server is built, so that code running in this process finds them with getenv.
    for (const auto& [name, value] : environment())
        setenv(name.c_str(), value.c_str(), 1);
    sServer =
        new server::Server({environment().at("ZEM_SCHEMA_DIR"), environment().at("ZEM_PROVIDER_DIR"), repository()});
}

Reply InProcessCim::request(Words words) {
    Recorder recorder(mDeliveryAnswer);
    return recorder.finish(sServer->execute(words, recorder));
}

// Runs the operation without going through sServer's execute(), yet records its output and status
// as request() does.
Reply InProcessCim::call(const server::Call::Operation& operation) {
    Recorder recorder(mDeliveryAnswer);
    return recorder.finish(server::Call::run(recorder, operation));
}

} // namespace zem::test
