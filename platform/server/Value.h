// CIM values, object paths and their texts, as the server keeps them. All are plain values that own their content.
#pragma once

#include "cmpi/cmpi.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zem::server {

inline constexpr const char* NAMESPACE = "root/zem";
inline constexpr int DATE_TIME_LENGTH = 25; // yyyymmddhhmmss.mmmmmm+utc

// A refusal. Its text never holds a value, since a value may be a secret.
struct Error : std::runtime_error {
    Error(CMPIrc aCode, const std::string& text) : std::runtime_error(text), code(aCode) {}
    CMPIrc code;
};

struct Path;

struct Value {
    using Reference = std::shared_ptr<const Path>;
    using Array = std::vector<Value>;

    CMPIType type = CMPI_null; // never CMPI_chars: that is kept as CMPI_string
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Reference, Array> data;

    bool isNull() const { return data.index() == 0; }
};

// A key, a property or an argument.
struct Field {
    std::string name;
    Value value;
};
using Fields = std::vector<Field>;

struct Path {
    std::string className;
    Fields keys = {};
    std::string nameSpace = NAMESPACE;
};

inline Value stringValue(std::string text) {
    return {CMPI_string, std::move(text)};
}

inline Value referenceValue(Path path) {
    return {CMPI_ref, std::make_shared<const Path>(std::move(path))};
}

// CIM names ignore case.
bool sameName(std::string_view left, std::string_view right);

// The item of that name, or null.
template <class Items>
auto* findNamed(Items& items, std::string_view name) {
    for (auto& item : items)
        if (sameName(item.name, name))
            return &item;
    return static_cast<decltype(items.data())>(nullptr);
}

// Replaces the item of the same name, or adds one.
template <class Item>
void putNamed(std::vector<Item>& items, Item item) {
    if (Item* present = findNamed(items, item.name))
        *present = std::move(item);
    else
        items.push_back(std::move(item));
}

// Calls visit with the member of CMPIValue that holds a number of this type; false for any other type.
template <class Visit>
bool visitNumber(CMPIType type, Visit visit) {
    const auto match = [&](CMPIType candidate, auto member) { return type == candidate && (visit(member), true); };
    return match(CMPI_uint8, &CMPIValue::uint8) || match(CMPI_uint16, &CMPIValue::uint16) ||
           match(CMPI_uint32, &CMPIValue::uint32) || match(CMPI_uint64, &CMPIValue::uint64) ||
           match(CMPI_sint8, &CMPIValue::sint8) || match(CMPI_sint16, &CMPIValue::sint16) ||
           match(CMPI_sint32, &CMPIValue::sint32) || match(CMPI_sint64, &CMPIValue::sint64) ||
           match(CMPI_real32, &CMPIValue::real32) || match(CMPI_real64, &CMPIValue::real64) ||
           match(CMPI_char16, &CMPIValue::char16);
}

// The alternative of Value::data that holds a Number.
template <class Number>
using Widened = std::conditional_t<std::is_floating_point_v<Number>, double,
                                   std::conditional_t<std::is_signed_v<Number>, std::int64_t, std::uint64_t>>;

// Reads a value that is neither a reference nor an array. The name is for the error text.
Value parseScalar(std::string_view name, CMPIType type, std::string_view text);

// The length of the UTF-8 character that opens a text, or 0 when there is no valid one.
std::size_t characterLength(std::string_view text);

// Spells control characters and bytes that are not UTF-8 as \xNN.
std::string printable(std::string_view text);

// As a value stands in a path: in double quotes, printable, with \" and \\.
std::string quote(std::string_view text);

// A word of the caller's for an error text, less whatever follows "=".
std::string mention(std::string_view word);

// What may be shown of a field: a mask in place of a secret.
const Value& shownValue(const Field& field);

std::string toText(const Value& value); // a string is its bare text
std::string toText(const Path& path);   // secrets are masked

} // namespace zem::server
