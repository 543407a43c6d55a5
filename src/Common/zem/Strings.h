// Comparing and converting texts. Nothing here keeps state, and nothing depends on the locale.
#pragma once

#include <concepts>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

namespace zem {

/// Folds every run of blanks into one and cuts trailing blanks. Other white space is left alone.
std::string flattenSpaces(const std::string& text);
/// Compares byte by byte after flattenSpaces; 0 means equal.
int compareIgnoreWhiteSpace(const std::string& a, const std::string& b);

bool equalsIgnoreCase(const char* a, const char* b);
bool equalsIgnoreCase(const std::string& a, const std::string& b);

/// An outside text as it may go into a log line: a line feed becomes \n, a carriage return \r, a tab \t and every
/// other control byte \xhh, so that the text can neither end its line nor start another. All else stays as it is,
/// backslashes and bytes beyond ASCII included, so that a text without control bytes reads as it always has; the
/// price is that a backslash and an n read like an escaped line feed.
std::string escapeControls(std::string_view text);

/// A device's text as it may go into an instance, and so into any XML reply: valid UTF-8, without the characters that
/// XML forbids. Each byte that starts no valid UTF-8 sequence (a stray continuation byte, a cut sequence, an overlong
/// form, a surrogate, beyond U+10FFFF), each control character below U+0020 but tab and line feed, and the
/// non-characters U+FFFE and U+FFFF become U+FFFD. A valid text stays as it is.
std::string toValidText(std::string_view text);

/// True for "true", "yes", "on" and "1", in any case.
bool toBoolean(const std::string& text);

std::string toString(std::integral auto value) {
    return std::to_string(value);
}

/// The decimal number that the text begins with; 0 if there is none.
template <std::integral Number>
Number toNumber(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    Number number = 0;
    stream >> number;
    return number;
}

} // namespace zem
