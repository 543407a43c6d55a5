// The errors of the SNMP layer. No message ever holds a community string.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zem::pirn_comm {

class Snmp_error : public std::logic_error {
public:
    Snmp_error(const std::string& message, std::int32_t errorCode) : logic_error(message), mErrorCode(errorCode) {}

    std::int32_t getErrorCode() const { return mErrorCode; }

private:
    std::int32_t mErrorCode;
};

/// The session cannot be set up.
struct SnmpInit_error : Snmp_error {
    using Snmp_error::Snmp_error;
};

/// The exchange failed, most often by a time-out.
struct SnmpApiRuntime_error : Snmp_error {
    using Snmp_error::Snmp_error;
};

/// The agent's answer holds no usable value.
struct SnmpPdu_error : Snmp_error {
    using Snmp_error::Snmp_error;
};

/// The agent says that it has no such row, in the way of either protocol version.
struct SnmpNoSuchInstance_error : SnmpPdu_error {
    using SnmpPdu_error::SnmpPdu_error;
};

namespace err {

enum : std::int32_t {
    // net-snmp's own error numbers
    API_ERR_SUCCESS = 0,
    API_ERR_GENERR = -1,
    API_ERR_BAD_LOCPORT = -2,
    API_ERR_BAD_ADDRESS = -3,
    API_ERR_BAD_SESSION = -4,
    API_ERR_TOO_LONG = -5,
    API_ERR_NO_SOCKET = -6,
    API_ERR_V2_IN_V1 = -7,
    API_ERR_V1_IN_V2 = -8,
    API_ERR_BAD_REPEATERS = -9,
    API_ERR_BAD_REPETITIONS = -10,
    API_ERR_BAD_ASN1_BUILD = -11,
    API_ERR_BAD_SENDTO = -12,
    API_ERR_BAD_PARSE = -13,
    API_ERR_BAD_VERSION = -14,
    API_ERR_BAD_SRC_PARTY = -15,
    API_ERR_BAD_DST_PARTY = -16,
    API_ERR_BAD_CONTEXT = -17,
    API_ERR_BAD_COMMUNITY = -18,
    API_ERR_NOAUTH_DESPRIV = -19,
    API_ERR_BAD_ACL = -20,
    API_ERR_BAD_PARTY = -21,
    API_ERR_ABORT = -22,
    API_ERR_UNKNOWN_PDU = -23,
    API_ERR_TIMEOUT = -24,
    API_ERR_BAD_RECVFROM = -25,
    API_ERR_BAD_ENG_ID = -26,
    API_ERR_BAD_SEC_NAME = -27,
    API_ERR_BAD_SEC_LEVEL = -28,
    API_ERR_ASN_PARSE_ERR = -29,
    API_ERR_UNKNOWN_SEC_MODEL = -30,
    API_ERR_INVALID_MSG = -31,
    API_ERR_UNKNOWN_ENG_ID = -32,
    API_ERR_UNKNOWN_USER_NAME = -33,
    API_ERR_UNSUPPORTED_SEC_LEVEL = -34,
    API_ERR_AUTHENTICATION_FAILURE = -35,
    API_ERR_NOT_IN_TIME_WINDOW = -36,
    API_ERR_DECRYPTION_ERR = -37,
    API_ERR_SC_GENERAL_FAILURE = -38,
    API_ERR_SC_NOT_CONFIGURED = -39,
    API_ERR_KT_NOT_AVAILABLE = -40,
    API_ERR_UNKNOWN_REPORT = -41,
    API_ERR_USM_GENERICERROR = -42,
    API_ERR_USM_UNKNOWNSECURITYNAME = -43,
    API_ERR_USM_UNSUPPORTEDSECURITYLEVEL = -44,
    API_ERR_USM_ENCRYPTIONERROR = -45,
    API_ERR_USM_AUTHENTICATIONFAILURE = -46,
    API_ERR_USM_PARSEERROR = -47,
    API_ERR_USM_UNKNOWNENGINEID = -48,
    API_ERR_USM_NOTINTIMEWINDOW = -49,
    API_ERR_USM_DECRYPTIONERROR = -50,
    API_ERR_NOMIB = -51,
    API_ERR_RANGE = -52,
    API_ERR_MAX_SUBID = -53,
    API_ERR_BAD_SUBID = -54,
    API_ERR_LONG_OID = -55,
    API_ERR_BAD_NAME = -56,
    API_ERR_VALUE = -57,
    API_ERR_UNKNOWN_OBJID = -58,
    API_ERR_NULL_PDU = -59,
    API_ERR_NO_VARS = -60,
    API_ERR_VAR_TYPE = -61,
    API_ERR_MALLOC = -62,
    API_ERR_KRB5 = -63,

    // An agent's error statuses, moved below those
    PDU_ERR_TOOBIG = -64,
    PDU_ERR_NOSUCHNAME = -65,
    PDU_ERR_BADVALUE = -66,
    PDU_ERR_READONLY = -67,
    PDU_ERR_GENERR = -68,
    PDU_ERR_NOACCESS = -69,
    PDU_ERR_WRONGTYPE = -70,
    PDU_ERR_WRONGLENGTH = -71,
    PDU_ERR_WRONGENCODING = -72,
    PDU_ERR_WRONGVALUE = -73,
    PDU_ERR_NOCREATION = -74,
    PDU_ERR_INCONSISTENTVALUE = -76,
    PDU_ERR_RESOURCEUNAVAILABLE = -77,
    PDU_ERR_COMMITFAILED = -78,
    PDU_ERR_UNDOFAILED = -79,
    PDU_ERR_AUTHORIZATIONERROR = -80,
    PDU_ERR_NOTWRITABLE = -81,
    PDU_ERR_INCONSISTENTNAME = -82,

    // This layer's own
    RES_ERR_NOT_A_NUMBER = -83,
    ERRMAPPER_DOES_NOT_MATCH = -84,
    RES_ERR_UNSUPPORTED_TYPE = -85,
    SNMPCLIENT_INIT_ERROR = -86,
    PDU_ERR_NOERROR = 1,
};

/// The code for an error number of net-snmp or an error status of an agent.
inline std::int32_t mapSnmpError(int number) {
    if (number >= API_ERR_KRB5 && number <= API_ERR_SUCCESS)
        return number;
    if (number >= 1 && number <= 11)
        return PDU_ERR_TOOBIG - (number - 1);
    if (number >= 12 && number <= 18)
        return PDU_ERR_INCONSISTENTVALUE - (number - 12);
    throw SnmpApiRuntime_error("comm/SnmpClientErrorMapper (145): No such mapping for error number",
                               ERRMAPPER_DOES_NOT_MATCH);
}

} // namespace err
} // namespace zem::pirn_comm
