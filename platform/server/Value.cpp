/*
 * Converts text to CIM scalars, and values and paths to text for display. toText visits a value
 * with TextOf, which calls toText again for references and array elements, so nested values come
 * out whole. quote and mention both finish with printable, which relies on characterLength to tell
 * valid UTF-8 from stray bytes.
 */
#include "Value.h"

#include <algorithm>
#include <charconv>
#include <strings.h>

namespace zem::server {
namespace {

struct TextOf {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const Value::Reference& path) const { return toText(*path); }

    std::string operator()(const Value::Array& elements) const {
        std::string text;
        for (const Value& element : elements) {
            // Strings are quoted so that a comma inside one cannot pass for a separator: {"a, b",
            // "c"}. An empty string still adds two quotes, so an empty text always means the first
            // element.
            const bool isText = std::holds_alternative<std::string>(element.data);
            text.append(text.empty() ? "" : ", ").append(isText ? quote(toText(element)) : toText(element));
        }
        return '{' + text + '}';
    }

    std::string operator()(auto number) const {
        // Enough for any 64-bit integer and for the shortest exact form of a double, which
        // to_chars writes whatever the locale.
        char digits[32];
        return {digits, std::to_chars(digits, std::end(digits), number).ptr};
    }
};

} // namespace

// An empty view may hold a null pointer, so it never reaches strncasecmp.
bool sameName(std::string_view left, std::string_view right) {
    return left.size() == right.size() && (left.empty() || strncasecmp(left.data(), right.data(), left.size()) == 0);
}

Value parseScalar(std::string_view name, CMPIType type, std::string_view text) {
    Value value{type, {}};
    if (type == CMPI_string || (type == CMPI_dateTime && text.size() == DATE_TIME_LENGTH))
        value.data = std::string(text);
    else if (type == CMPI_boolean && (sameName(text, "true") || sameName(text, "false")))
        value.data = sameName(text, "true");
    // The number is read in its own type and widened afterwards, so 300 is refused for a uint8.
    // Text left over refuses it too, as in "12x".
    visitNumber(type, [&]<class Number>(Number CMPIValue::*) {
        Number number{};
        const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
        if (error == std::errc{} && end == text.end())
            value.data = Widened<Number>{number};
    });
    // Whatever did not fit has left the value null, so one check covers all types. An empty string
    // passes, because it is held as a string.
    if (value.isNull())
        throw Error(CMPI_RC_ERR_INVALID_PARAMETER, "the value of " + mention(name) + " does not fit its type");
    return value;
}

// The text must not be empty, since its first byte is read at once.
std::size_t characterLength(std::string_view text) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead < 0xC2 || lead > 0xF4 || text.size() < length)
        return 0;
    // The second byte's range rules out overlong forms, surrogates and whatever lies beyond U+10FFFF.
    const unsigned lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < lowest || byte(1) > highest)
        return 0;
    // Starts at 2 because the second byte has passed its narrower range. For E2 82 AC the length
    // is 3, 82 lies within 80 to BF, and AC is a continuation byte, so the result is 3.
    for (std::size_t index = 2; index < length; ++index)
        if ((byte(index) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string printable(std::string_view text) {
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string result;
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        const std::size_t length = byte < 0x20 || byte == 0x7F ? 0 : characterLength(text);
        if (length == 0)
            result += {'\\', 'x', HEX[byte / 16], HEX[byte % 16]};
        result += text.substr(0, length);
        // An invalid byte is spelled out alone and skipped alone, so the loop always advances and
        // the bytes after it get their own chance. A line feed becomes \x0a.
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return result;
}

std::string quote(std::string_view text) {
    std::string escaped;
    for (const char character : text) {
        if (character == '"' || character == '\\')
            escaped += '\\';
        escaped += character;
    }
    // printable comes last, so the backslashes that it adds are not doubled.
    return '"' + printable(escaped) + '"';
}

std::string mention(std::string_view word) {
    constexpr std::size_t LONGEST = 100;
    // "Key=abc" is shown as 'Key...', and a longer word is cut after 100 bytes. If the cut splits
    // a character, printable spells out its remaining bytes.
    std::string shown(word.substr(0, std::min(word.find('='), LONGEST)));
    if (shown.size() < word.size())
        shown += "...";
    return '\'' + printable(shown) + '\'';
}

// Returns a reference into the field unless it is masked, so the field must outlive its use.
const Value& shownValue(const Field& field) {
    static const Value MASK = stringValue("****");
    return sameName(field.name, "Community") ? MASK : field.value;
}

std::string toText(const Value& value) {
    return std::visit(TextOf{}, value.data);
}

std::string toText(const Path& path) {
    std::string text = path.className;
    for (const Field& key : path.keys)
        text += (&key == path.keys.data() ? '.' : ',') + key.name + '=' + quote(toText(shownValue(key)));
    return text;
}

} // namespace zem::server
