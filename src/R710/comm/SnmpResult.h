// The value of one SNMP variable, readable as a number or as text whatever its type. It never changes, and it and
// its copies belong to one thread.
#pragma once

#include "Common/zem/shared_ptr.h"

#include <cstdint>
#include <string>
#include <variant>

struct variable_list;

namespace zem::pirn_comm {

class SnmpResult {
public:
    /// A result without a value.
    SnmpResult();
    /// Copies the value, so the response may be freed at once.
    explicit SnmpResult(const variable_list* variable);

    bool isValid() const;
    // The two numbers raise when the result is not valid.
    std::int32_t toLong() const;
    std::uint64_t toUint64() const;
    std::string toString() const;

private:
    using SnmpUndefinedRepresentation = std::monostate;
    using SnmpIntegerRepresentation = std::int32_t;
    using SnmpStringRepresentation = std::string;
    using SnmpUint64Representation = std::uint64_t;
    using SnmpInternalRepresentation = std::variant<SnmpUndefinedRepresentation, SnmpIntegerRepresentation,
                                                    SnmpStringRepresentation, SnmpUint64Representation>;

    static SnmpInternalRepresentation represent(const variable_list* variable);

    template <class Number>
    Number toNumber() const;

    shared_ptr<const SnmpInternalRepresentation, shared_ptr_models::reference_chained> mRepresentation;
};

/// The value as the type of a native field; a narrow field takes the low bits.
template <class T>
T snmp2cpp(const SnmpResult& result) {
    if constexpr (std::is_same_v<T, std::string>)
        return result.toString();
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return result.toUint64();
    else
        return static_cast<T>(result.toLong());
}

} // namespace zem::pirn_comm
