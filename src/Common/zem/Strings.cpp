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

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

/// The length of the valid UTF-8 sequence that starts the text, or 0. The bounds on the second byte rule out the
/// overlong forms, the surrogates and what lies beyond U+10FFFF.
std::size_t validSequenceAt(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (i >= text.size() || (byte(i) & 0xC0) != 0x80)
                return false;
        return true;
    };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (length == 0 || text.size() < 2 || byte(1) < low || byte(1) > high || !continues(1, length))
        return 0;
    return length;
}

} // namespace

std::string toValidText(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n')
                valid += REPLACEMENT;
            else
                valid += text[i];
            ++i;
        } else if (const std::size_t length = validSequenceAt(text.substr(i))) {
            const std::string_view sequence = text.substr(i, length);
            valid += sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF" ? REPLACEMENT : sequence;
            i += length;
        } else {
            valid += REPLACEMENT;
            ++i;
        }
    }
    return valid;
}

bool toBoolean(const std::string& text) {
    for (const char* word : {"true", "yes", "on", "1"})
        if (equalsIgnoreCase(text.c_str(), word))
            return true;
    return false;
}

} // namespace zem
