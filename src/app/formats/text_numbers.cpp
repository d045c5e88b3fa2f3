/*
 * Turns text into doubles without the user's locale: readNumberPrefix parses one number and
 * returns where it stopped, and readLeadingNumbers calls it repeatedly from that place. toLower
 * stands apart and changes only the letters A to Z, so bytes of 128 and above pass through
 * untouched.
 */
#include "formats/text_numbers.h"

#include <charconv>
#include <cmath>

namespace tolm {

namespace {

inline bool numbersIsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

const char* readNumberPrefix(const char* p, const char* end, double* value) {
    if (p < end && *p == '+') {
        // from_chars takes no '+'; a second sign after it is no number.
        if (p + 1 >= end || p[1] == '-' || p[1] == '+') return nullptr;
        ++p;
    }
    double v = 0.0;
    auto res = std::from_chars(p, end, v, std::chars_format::general);
    if (res.ec == std::errc::invalid_argument) return nullptr;
    // from_chars leaves v unset here, so the text decides: "1e-400" has a negative exponent and
    // gives 0, "-1e400" gives -HUGE_VAL.
    if (res.ec == std::errc::result_out_of_range) {
        // strtod gives +-HUGE_VAL or 0 here; the caller's range checks then apply.
        bool negative = *p == '-';
        bool tiny = false;
        for (const char* q = p; q < res.ptr; ++q)
            if ((*q == 'e' || *q == 'E') && q + 1 < res.ptr && q[1] == '-') tiny = true;
        v = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    if (value) *value = v;
    return res.ptr;
}

// For "12 7.5x 3" it stores 12 and 7.5, stops at the x and returns 2; entries of out past the
// count keep their old values.
int readLeadingNumbers(std::string_view line, double* out, int maxCount) {
    const char* p = line.data();
    const char* end = p + line.size();
    int n = 0;
    while (n < maxCount) {
        while (p < end && numbersIsBlank(*p)) ++p;
        if (p == end) break;
        double v = 0.0;
        const char* next = readNumberPrefix(p, end, &v);
        if (!next) break;
        out[n++] = v;
        p = next;
    }
    return n;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tolm
