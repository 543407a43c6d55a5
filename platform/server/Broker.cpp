/*
 * Answers the calls that CMPI providers make back into the server, through two constant tables of
 * functions that makeBroker joins to one Server. An entry finds that Server again from the
 * broker's handle where it needs it, turns the CMPI arguments into the server's own types, and
 * runs its body inside guarded, where failures are thrown as Error. Reads become a Request that
 * the Server executes into a collecting sink. Creating and deleting go straight to the repository,
 * but inside Server::change and only for classes that repositoryFor admits.
 */
#include "Broker.h"

#include "Server.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace zem::server {
namespace {

// The untyped handle holds the Server pointer that makeBroker put there, so the cast holds only
// for a broker made by it.
Server& serverOf(const CMPIBroker* broker) {
    return *static_cast<Server*>(broker->hdl);
}

// Copies what it is given, since the sink sees each result only by reference and the results are
// used after execute has returned.
struct Collected : Sink {
    void path(const Path& given) override { paths.push_back(given); }
    void instance(const Instance& given) override { instances.push_back(given); }

    std::vector<Path> paths;
    std::vector<Instance> instances;
};

// Where the request fails, the throw drops whatever results had already arrived: a caller sees the
// full answer or an Error.
Collected collect(const CMPIBroker* broker, const Request& request) {
    Collected results;
    if (const Status status = serverOf(broker).execute(request, results); status.code != CMPI_RC_OK)
        throw Error(status.code, status.message);
    return results;
}

// Creating and deleting call this before Server::change, so that an abstract class, or one with an
// instance provider, is refused before a change begins.
Repository& repositoryFor(const CMPIBroker* broker, const CMPIObjectPath* path) {
    const Class& definition = serverOf(broker).schema().classOf(pathOf(path));
    if (definition.isAbstract || definition.providers.contains(Kind::Instance))
        throw Error(CMPI_RC_ERR_NOT_SUPPORTED, definition.name + " is not kept in the repository");
    return serverOf(broker).repository();
}

// Gives the CIM text of a point in time (UTC) or of a length of time. For 90,061,000,000
// microseconds, which is 1 day, 1 hour, 1 minute and 1 second, an interval reads
// 00000001010101.000000:000 and a timestamp 19700102010101.000000+000.
std::string dateTimeText(std::uint64_t microseconds, bool isInterval) {
    constexpr std::uint64_t MILLION = 1'000'000;
    constexpr std::uint64_t SECONDS_A_DAY = 86'400;
    const auto seconds = static_cast<std::time_t>(microseconds / MILLION);
    std::tm time{};
    gmtime_r(&seconds, &time);
    // The epoch began at midnight, so gmtime_r's hours, minutes and seconds serve an interval too;
    // only the first eight digits differ, a count of days or the date as one number: 1970 * 10,000
    // + 1 * 100 + 2 = 19700102.
    const std::uint64_t day = isInterval
                                  ? seconds / SECONDS_A_DAY
                                  : (time.tm_year + 1900ULL) * 10'000 + (time.tm_mon + 1ULL) * 100 + time.tm_mday;
    char text[64];
    // The 08 is a least width, not a limit: a year past 9999 or 100,000,000 days makes the text
    // longer, and the length check refuses it.
    if (std::snprintf(text, sizeof text, "%08" PRIu64 "%02d%02d%02d.%06" PRIu64 "%c000", day, time.tm_hour, time.tm_min,
                      time.tm_sec, microseconds % MILLION, isInterval ? ':' : '+') != DATE_TIME_LENGTH)
        throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "a time is out of range");
    return text;
}

CMPIStatus deliverIndication(const CMPIBroker* broker, const CMPIContext*, const char* nameSpace,
                             const CMPIInstance* instance) {
    return guarded([&] {
        const Server& server = serverOf(broker);
        const Instance& indication = instanceOf(instance);
        const Class& definition = server.schema().classOf({indication.definition->name, {}, required(nameSpace)});
        // An indication without a subscription, or raised outside a call, is dropped without an
        // error to the provider.
        if (!server.isSubscribed(definition) || !Call::current())
            return;
        if (const CMPIrc answer = Call::current()->sink.indication(indication); answer != CMPI_RC_OK)
            throw Error(answer, "the indication was refused");
    });
}

CMPIEnumeration* enumerateInstanceNames(const CMPIBroker* broker, const CMPIContext*, const CMPIObjectPath* path,
                                        CMPIStatus* status) {
    return guarded(status, [&] {
        const Request request{Verb::Names, pathOf(path)};
        serverOf(broker).checkRead(request.target.className, false);
        return makeEnumeration(collect(broker, request).paths);
    });
}

CMPIInstance* getInstance(const CMPIBroker* broker, const CMPIContext*, const CMPIObjectPath* path,
                          const char** properties, CMPIStatus* status) {
    return guarded(status, [&] {
        Request request{Verb::Get, pathOf(path)};
        serverOf(broker).checkRead(request.target.className, true);
        // A null list leaves the properties unset, while a list holding only its terminating null
        // still sets them, to an empty list.
        if (properties)
            for (Names& names = request.properties.emplace(); *properties; ++properties)
                names.emplace_back(*properties);
        Collected results = collect(broker, request);
        // A request can succeed and yield nothing, and front() needs at least one instance.
        if (results.instances.empty())
            throw Error(CMPI_RC_ERR_NOT_FOUND, "no such instance of " + request.target.className);
        return makeInstance(std::move(results.instances.front()));
    });
}

CMPIObjectPath* createInstance(const CMPIBroker* broker, const CMPIContext*, const CMPIObjectPath* path,
                               const CMPIInstance* instance, CMPIStatus* status) {
    return guarded(status, [&] {
        Repository& repository = repositoryFor(broker, path);
        Path created = pathOf(path);
        // The caller gets the path that the repository returns, not the one it passed in.
        serverOf(broker).change(pathOf(path), [&] { created = repository.create(pathOf(path), instanceOf(instance)); });
        return makePath(std::move(created));
    });
}

CMPIStatus deleteInstance(const CMPIBroker* broker, const CMPIContext*, const CMPIObjectPath* path) {
    return guarded([&] {
        Repository& repository = repositoryFor(broker, path);
        serverOf(broker).change(pathOf(path), [&] { repository.remove(pathOf(path)); });
    });
}

// Servers differ in whether the path's keys become properties. Here they do not, so that no provider relies on it.
// As in SFCB, a new instance holds the class's defaults, and only the provider's own property filter takes them away
// again: the server filters nothing for a provider.
CMPIInstance* newInstance(const CMPIBroker* broker, const CMPIObjectPath* path, CMPIStatus* status) {
    return guarded(status, [&] {
        // The instance points to the schema's class rather than copying it, so the schema must
        // outlive it.
        Instance instance{&serverOf(broker).schema().classOf(pathOf(path))};
        instance.setDefaults();
        return makeInstance(std::move(instance));
    });
}

CMPIObjectPath* newObjectPath(const CMPIBroker*, const char* nameSpace, const char* className, CMPIStatus* status) {
    // Null names become empty ones, and the class is not looked up here.
    return guarded(status, [&] { return makePath({className ? className : "", {}, nameSpace ? nameSpace : ""}); });
}

CMPIString* newString(const CMPIBroker*, const char* text, CMPIStatus* status) {
    return guarded(status, [&] { return makeString(required(text)); });
}

CMPIArray* newArray(const CMPIBroker*, CMPICount size, CMPIType elementType, CMPIStatus* status) {
    return guarded(status, [&] { return makeArray(size, elementType); });
}

CMPIDateTime* newDateTimeFromBinary(const CMPIBroker*, std::uint64_t microseconds, CMPIBoolean interval,
                                    CMPIStatus* status) {
    return guarded(status, [&] { return makeDateTime(dateTimeText(microseconds, interval)); });
}

CMPIBoolean classPathIsA(const CMPIBroker* broker, const CMPIObjectPath* path, const char* className,
                         CMPIStatus* status) {
    return guarded(status, [&]() -> CMPIBoolean {
        // Uses find, not classOf, so that an unknown class answers false. The path's namespace
        // plays no part.
        const Class* definition = serverOf(broker).schema().find(pathOf(path).className);
        return definition && definition->isA(required(className));
    });
}

// Services that are not assigned here stay null pointers, from the table's value initialization.
constexpr CMPIBrokerFT SERVICES = [] {
    CMPIBrokerFT table{};
    table.brokerVersion = TABLE_VERSION;
    table.brokerName = "zemcim";
    table.deliverIndication = deliverIndication;
    table.enumerateInstanceNames = enumerateInstanceNames;
    table.getInstance = getInstance;
    table.createInstance = createInstance;
    table.deleteInstance = deleteInstance;
    return table;
}();

constexpr CMPIBrokerEncFT FACTORIES = [] {
    CMPIBrokerEncFT table{};
    table.ftVersion = TABLE_VERSION;
    table.newInstance = newInstance;
    table.newObjectPath = newObjectPath;
    table.newString = newString;
    table.newArray = newArray;
    table.newDateTimeFromBinary = newDateTimeFromBinary;
    table.classPathIsA = classPathIsA;
    return table;
}();

} // namespace

// The broker borrows the server, which must outlive it; the tables are shared by every broker.
CMPIBroker makeBroker(Server& server) {
    return {&server, &SERVICES, &FACTORIES, nullptr, nullptr};
}

} // namespace zem::server
