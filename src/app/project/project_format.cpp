/*
 * Appends numbers to a caller's string independently of the locale, and forwards progress to a
 * callback that may be empty.
 */
#include "project/project_format.h"

#include <charconv>

namespace tolm {

void reportProgress(const ProjectProgress& progress, float fraction, const char* text) {
    if (progress) progress(fraction, text);
}

void appendDouble(std::string& out, double v) {
    // The longest 17-digit text, such as -1.2345678901234567e-308, takes 24 characters, so the
    // conversion always has room.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

void appendInteger(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDoubleList(std::string& out, const double* v, size_t n) {
    out += '[';
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        appendDouble(out, v[i]);
    }
    out += ']';
}

}  // namespace tolm
