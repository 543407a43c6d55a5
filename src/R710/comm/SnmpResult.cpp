/*
 * Turns one net-snmp variable into a value that outlives the response and can be read as a number
 * or as text. The constructor has represent choose one of four forms by the variable's ASN.1 type,
 * and the readers visit whichever form is held. A null variable or an unhandled type gives the
 * undefined form: isValid reports it, toNumber raises on it and toString returns a fixed text.
 */
#include "R710/comm/SnmpResult.h"

#include "Common/zem/Strings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdexcept>

namespace zem::pirn_comm {

constexpr auto UNDEFINED = "Undefined SNMP value";

SnmpResult::SnmpResult() : SnmpResult(nullptr) {}

SnmpResult::SnmpResult(const variable_list* variable)
    : mRepresentation(new SnmpInternalRepresentation(represent(variable))) {}

SnmpResult::SnmpInternalRepresentation SnmpResult::represent(const variable_list* variable) {
    // net-snmp holds the integer as a long, so the cast brings it back to the 32 bits of an SNMP
    // INTEGER.
    if (variable && variable->type == ASN_INTEGER)
        return static_cast<SnmpIntegerRepresentation>(*variable->val.integer);
    if (!variable || (variable->type != ASN_BIT_STR && variable->type != ASN_OCTET_STR))
        return {};
    std::string bytes(variable->val.string, variable->val.string + variable->val_len);
    // Whatever the agent sends, a text goes on as valid XML text: else a reply would fail for every library's elements.
    if (variable->type == ASN_BIT_STR || bytes.find('\0') == std::string::npos)
        return toValidText(bytes);
    // SNMPv1 has no 64-bit type, so the library sends such numbers as big-endian octets.
    SnmpUint64Representation number = 0;
    // The octets 00 00 01 02 give 1 << 8 | 2 = 258. Without the cast, an octet from 0x80 up would
    // be negative where char is signed, and its sign bits would overwrite the higher octets.
    for (const char byte : bytes)
        number = number << 8 | static_cast<std::uint8_t>(byte);
    return number;
}

// An empty text and the number 0 are valid values; only the undefined form is not.
bool SnmpResult::isValid() const {
    return !std::holds_alternative<SnmpUndefinedRepresentation>(*mRepresentation);
}

template <class Number>
Number SnmpResult::toNumber() const {
    return std::visit(
        []<class T>(const T& value) -> Number {
            // A held number is cast without a range check, while a text is parsed.
            if constexpr (std::is_integral_v<T>)
                return static_cast<Number>(value);
            else if constexpr (std::is_same_v<T, SnmpStringRepresentation>)
                return zem::toNumber<Number>(value);
            else
                throw std::runtime_error(UNDEFINED);
        },
        *mRepresentation);
}

std::int32_t SnmpResult::toLong() const {
    return toNumber<std::int32_t>();
}

std::uint64_t SnmpResult::toUint64() const {
    return toNumber<std::uint64_t>();
}

std::string SnmpResult::toString() const {
    return std::visit(
        []<class T>(const T& value) -> std::string {
            if constexpr (std::is_integral_v<T>)
                return zem::toString(value);
            else if constexpr (std::is_same_v<T, SnmpStringRepresentation>)
                return value;
            else
                return UNDEFINED;
        },
        *mRepresentation);
}

} // namespace zem::pirn_comm
