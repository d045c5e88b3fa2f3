/*
 * Cuts and encodes UTF-8, turns numbers into short readable strings and wraps text. utf8CutPoint
 * decides where text may end, and both cutUtf8 and copyUtf8Field rely on it. The other functions
 * stand alone and keep no state; wrapAtBlanks gets its widths from the caller's measure function.
 */
#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tolm {

size_t utf8CutPoint(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    // s[n] is the first byte left out. For "aé", three bytes, and a limit of 2, s[2] is a
    // continuation byte, so the cut moves back to 1.
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string cutUtf8(const std::string& s, size_t maxBytes) { return s.substr(0, utf8CutPoint(s, maxBytes)); }

void copyUtf8Field(char* field, size_t n, const std::string& text) {
    // With n at 0, n - 1 would wrap to the largest size_t.
    if (n == 0) return;
    const size_t len = utf8CutPoint(text, n - 1);
    std::memcpy(field, text.data(), len);
    // Clearing the whole remainder supplies the terminator and leaves no old bytes in the field.
    std::memset(field + len, 0, n - len);
}

std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string pointCountText(unsigned long long n, int decimals, const char* millions) {
    if (n >= 1000000ull) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.*f%s", std::clamp(decimals, 0, 6), static_cast<double>(n) / 1e6, millions);
        return buf;
    }
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the number of digits left is a multiple of three: 12345 gets one
        // at i = 2, giving 12,345.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string countedText(size_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string diskSizeText(double bytes) {
    char buf[48];
    // Kilobytes round up, so 1025 bytes show as 2 KB.
    if (bytes < 1048576.0)
        std::snprintf(buf, sizeof buf, "%.0f KB", std::max(1.0, std::ceil(bytes / 1024.0)));
    else if (bytes < 1073741824.0)
        std::snprintf(buf, sizeof buf, "%.0f MB", bytes / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1073741824.0);
    return buf;
}

std::vector<std::string> wrapAtBlanks(const std::string& text, float width, float (*measure)(const std::string&)) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The <= lets empty text, or text ending in a newline, still yield a last empty line.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line;
        size_t at = start;
        while (at < end) {
            const size_t blank = std::min(text.find(' ', at), end);
            const std::string word = text.substr(at, blank - at);
            // The first word of a line is not measured, so an overwide word is accepted instead of
            // leaving an empty line before it.
            if (!line.empty() && measure(line + " " + word) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line += (line.empty() ? "" : " ") + word;
            }
            at = blank + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace tolm
