#include "Common/zem/Strings.h"

#include <strings.h>

namespace zem {

std::string flattenSpaces(const std::string& text) {
    std::string flat;
    for (const char c : text)
        if (c != ' ' || !flat.ends_with(' '))
            flat += c;
    if (flat.ends_with(' '))
        flat.pop_back();
    return flat;
}

int compareIgnoreWhiteSpace(const std::string& a, const std::string& b) {
    return flattenSpaces(a).compare(flattenSpaces(b));
}

bool equalsIgnoreCase(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return equalsIgnoreCase(a.c_str(), b.c_str());
}

std::string escapeControls(std::string_view text) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f)
            escaped += c;
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\t')
            escaped += "\\t";
        else
            escaped.append("\\x").append(1, DIGITS[byte >> 4]).append(1, DIGITS[byte & 0xf]);
    }
    return escaped;
}

bool toBoolean(const std::string& text) {
    for (const char* word : {"true", "yes", "on", "1"})
        if (equalsIgnoreCase(text.c_str(), word))
            return true;
    return false;
}

} // namespace zem
