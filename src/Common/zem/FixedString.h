// A short text put together at compile time, such as a class name from its prefix. One that does not fit
// does not compile.
#pragma once

#include <cstddef>
#include <string_view>

namespace zem {

struct FixedString {
    template <class... Texts>
    consteval FixedString(const Texts&... texts) {
        std::size_t length = 0;
        for (const std::string_view text : {std::string_view(texts)...})
            for (const char c : text)
                characters[length++] = c;
        characters[length] = '\0';
    }

    constexpr operator const char*() const { return characters; }

    char characters[64]{};
};

} // namespace zem
