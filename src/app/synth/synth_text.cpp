/*
 * Formats into a stack buffer first and into the string itself when the text is longer; the number
 * appender uses std::to_chars and falls back on that formatter.
 */
#include "synth/synth_text.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace tolm {

std::string strFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap, so the second pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

void appendFixed(std::string& out, double v, int decimals) {
    // The largest double has 309 integer digits, so 400 bytes run out only for large decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec == std::errc()) {
        out.append(buf, res.ptr);
    } else {
        out += strFormat("%.*f", decimals, v);
    }
}

}  // namespace tolm
