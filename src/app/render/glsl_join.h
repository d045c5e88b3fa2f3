// Joins string constants at compile time, so that programs sharing GLSL code are still plain
// constant texts.
#pragma once

#include <array>
#include <cstddef>

namespace tolm {

template <size_t... N>
constexpr auto glslJoin(const char (&... parts)[N]) {
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    size_t at = 0;
    auto append = [&](const char* p, size_t n) {
        for (size_t i = 0; i + 1 < n; ++i) out[at++] = p[i];
    };
    (append(parts, N), ...);
    out[at] = '\0';
    return out;
}

}  // namespace tolm
