#include "R710/comm/SnmpClient.h"

#include "Common/zem/FailedLibraries.h"
#include "Common/zem/Lock.h"
#include "Common/zem/Logging.h"
#include "Common/zem/Strings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

// The paths and line numbers in the messages below are fixed text: they tell the failures apart in a log.

namespace zem::pirn_comm {
namespace {

constexpr long SESSION_TIMEOUT = 3'000'000; // microseconds

constinit Mutex sMutex("SnmpClient");

const LoggerPtr& logger() {
    return getLogger<"pirn_comm.SnmpClient">();
}

void initializeOnce() {
    static std::once_flag sIsInitialized;
    std::call_once(sIsInitialized, [] {
        init_snmp("snmpapp");
        if (const auto path = configureLogging())
            ZEM_LOG(Info, logger(), *path << " Logger file initialization SnmpClient");
    });
}

long toProtocolVersion(int version) {
    switch (version) {
    case 1:
        return SNMP_VERSION_1;
    case 2:
        return SNMP_VERSION_2c;
    case 3:
        return SNMP_VERSION_3;
    default:
        throw SnmpInit_error("comm/SnmpClient : 90 in SnmpClient(): No valid SNMP Version specified.",
                             err::API_ERR_BAD_VERSION);
    }
}

/// Whether an address can only name the agent over UDP/IPv4, once net-snmp is told that transport. The host may name no
/// other transport (a colon would end its prefix, or open an IPv6 address), and neither the host nor the port may be
/// taken for the other: alone, net-snmp reads a number as a port.
bool isUdpAddress(const std::string& host, const std::string& port) {
    const bool isNumber = !host.empty() && std::ranges::all_of(host, [](unsigned char c) { return std::isdigit(c); });
    return host.find(':') == std::string::npos && port.find(':') == std::string::npos && !(port.empty() && isNumber);
}

using Pdu = std::unique_ptr<netsnmp_pdu, decltype([](netsnmp_pdu* pdu) { snmp_free_pdu(pdu); })>;

[[noreturn]] void failExchange(int number, const std::string& detail = {}) {
    throw SnmpApiRuntime_error("comm/SnmpClient : 168 snmpGet(const string& aOidString):" +
                                   (snmp_api_errstring(number) + detail),
                               err::mapSnmpError(number));
}

[[noreturn]] void failAnswer(bool noSuchInstance, const std::string& message, int number) {
    if (noSuchInstance)
        throw SnmpNoSuchInstance_error(message, err::mapSnmpError(number));
    throw SnmpPdu_error(message, err::mapSnmpError(number));
}

/// The numbers of a MIB object's instance.
struct Identifier {
    std::array<oid, MAX_OID_LEN> numbers;
    std::size_t length = numbers.size();

    explicit Identifier(const std::string& name) {
        if (!get_node(name.c_str(), numbers.data(), &length))
            failExchange(SNMPERR_UNKNOWN_OBJID, " " + name);
    }

    bool isNamedBy(const netsnmp_variable_list& variable) const {
        return snmp_oid_compare(variable.name, variable.name_length, numbers.data(), length) == 0;
    }
};

Pdu makeRequest(const Identifier& identifier) {
    Pdu request(snmp_pdu_create(SNMP_MSG_GET));
    if (!request || !snmp_add_null_var(request.get(), identifier.numbers.data(), identifier.length))
        throw std::bad_alloc();
    return request;
}

/// Whether the answer holds the object asked for alone. Any other variable's value would pass for that object's.
bool answersAlone(const netsnmp_pdu& response, const Identifier& identifier) {
    const netsnmp_variable_list* variable = response.variables;
    return variable && !variable->next_variable && identifier.isNamedBy(*variable);
}

} // namespace

SnmpClient::SnmpClient(std::string host, const std::string& port, std::string community, int version)
    : mHost(std::move(host)), mHostPort(port.empty() ? mHost : mHost + ':' + port) {
    initializeOnce();
    ZEM_LOG(Info, logger(),
            "Host:Port=" << escapeControls(mHostPort) << " Community=" << COMMUNITY_MASK << " SNMPVersion=" << version
                         << " SnmpClient");
    const long protocolVersion = toProtocolVersion(version);

    if (!isUdpAddress(mHost, port))
        throw SnmpInit_error("error while initializing net-snmp API in comm/SnmpClient(110)",
                             err::SNMPCLIENT_INIT_ERROR);
    // The prefix chooses the transport, so no other transport's parser ever sees the address: a stream one would stall
    // while it connects, and net-snmp frees such a session without telling its owner when the peer hangs up.
    std::string peer = "udp:" + mHostPort;
    const Mutex::Lock lock(sMutex);
    snmp_session settings;
    snmp_sess_init(&settings);
    settings.version = protocolVersion;
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = std::strlen(community.c_str());
    settings.timeout = SESSION_TIMEOUT;
    mSession = snmp_open(&settings);
    if (!mSession)
        throw SnmpInit_error("error while initializing net-snmp API in comm/SnmpClient(110)",
                             err::SNMPCLIENT_INIT_ERROR);
}

SnmpClient::~SnmpClient() {
    // A destructor cannot report a time-out, and every holder of the mutex lets go in the end.
    const std::lock_guard lock(sMutex);
    snmp_close(mSession);
}

SnmpResult SnmpClient::snmpGet(const std::string& name) const {
    // A library that has failed this request is not asked again in it: a silent one would be waited for each time.
    FailedLibraries::rethrowIfFailed(mHost);
    try {
        return exchange(name);
    } catch (const SnmpNoSuchInstance_error&) {
        throw;
    } catch (const Snmp_error&) {
        FailedLibraries::record(mHost);
        throw;
    }
}

SnmpResult SnmpClient::exchange(const std::string& name) const {
    ZEM_LOG(Info, logger(), "OID=" << name << " snmpGet");
    const Mutex::Lock lock(sMutex);
    netsnmp_pdu* answer = nullptr;
    const Identifier identifier(name);
    const int status = snmp_synch_response(mSession, makeRequest(identifier).release(), &answer);
    const Pdu response(answer);
    if (status != STAT_SUCCESS)
        failExchange(mSession->s_snmp_errno);

    if (!response || response->errstat != SNMP_ERR_NOERROR) {
        const int number = response ? static_cast<int>(response->errstat) : 0;
        const std::string text = response ? snmp_errstring(number) : "no response..";
        // Only version 1 says with an error status that a row is missing; any other status is a failure.
        failAnswer(number == SNMP_ERR_NOSUCHNAME && mSession->version == SNMP_VERSION_1,
                   "comm/SnmpClient : 159 snmpGet(const std::string& aOidString):" + text, number);
    }

    if (!answersAlone(*response, identifier))
        throw SnmpPdu_error("comm/SnmpClient : 177 snmpGet(): reply names another object", err::API_ERR_INVALID_MSG);

    const netsnmp_variable_list* variable = response->variables;
    SnmpResult result(variable);
    if (!result.isValid()) {
        const bool missing = variable && (variable->type == SNMP_NOSUCHINSTANCE || variable->type == SNMP_NOSUCHOBJECT);
        failAnswer(missing, "comm/SnmpClient : 185 snmpGet(): Undefined SNMP value ", mSession->s_snmp_errno);
    }
    ZEM_LOG(Info, logger(), "result=" << escapeControls(result.toString()) << " snmpGet");
    return result;
}

SnmpResult SnmpClient::snmpGet(std::string_view name, std::uint32_t index) const {
    std::string instance;
    instance.reserve(name.size() + sizeof ".4294967295");
    return snmpGet(instance.append(name).append(1, '.').append(toString(index)));
}

std::string SnmpClient::getStateStream() const {
    return "Session State: \nHost and Port :" + mHostPort + "\nCommunity: " + COMMUNITY_MASK + '\n';
}

std::string SnmpClient::getVersion() {
    return "Component: ZEMsnmpWrapper.dll\nVersion 1.3\nCreation date: " __DATE__ "\nCreation time: " __TIME__;
}

} // namespace zem::pirn_comm
