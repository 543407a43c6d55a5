// Steps through the tokens of a text. The text must outlive the tokenizer and its copies, and a tokenizer
// belongs to one thread.
#pragma once

#include <stdexcept>
#include <string>

namespace zem {

class StringTokenizer {
public:
    using Position = std::string::const_iterator;

    static constexpr auto WHITESPACE = " \t\r\n";

    /// Each character of `delimiters` separates tokens, and a run of them counts as one.
    StringTokenizer(const std::string& text, std::string delimiters)
        : StringTokenizer(text, text.begin(), std::move(delimiters)) {}

    StringTokenizer(const std::string& text, Position start, std::string delimiters)
        : mString(text), mDelimiters(std::move(delimiters)), mPosition(skip(start, true)) {}

    std::string operator*() const {
        if (atEnd())
            throw std::logic_error("StringTokenizer: cannot dereference end() iterator.");
        return {mPosition, skip(mPosition, false)};
    }

    StringTokenizer& operator++() {
        if (atEnd())
            throw std::out_of_range("StringTokenizer: no more tokens.");
        mPosition = skip(skip(mPosition, false), true);
        return *this;
    }

    int countRemainingTokens() const {
        int count = 0;
        for (StringTokenizer rest = *this; !rest.atEnd(); ++rest)
            ++count;
        return count;
    }

    StringTokenizer end() const { return {mString, mString.end(), WHITESPACE}; }
    Position getCurrentPosition() const { return mPosition; }
    bool isDelimiter(Position position) const { return mDelimiters.find(*position) != std::string::npos; }

private:
    bool atEnd() const { return mPosition == mString.end(); }

    /// Passes over delimiters, or over everything else.
    Position skip(Position position, bool delimiters) const {
        while (position != mString.end() && isDelimiter(position) == delimiters)
            ++position;
        return position;
    }

    const std::string& mString;
    std::string mDelimiters;
    Position mPosition;
};

} // namespace zem
