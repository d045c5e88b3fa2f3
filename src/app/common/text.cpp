#include "common/text.h"

#include <cstring>

namespace tolm {

size_t utf8CutPoint(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string cutUtf8(const std::string& s, size_t maxBytes) { return s.substr(0, utf8CutPoint(s, maxBytes)); }

void copyUtf8Field(char* field, size_t n, const std::string& text) {
    if (n == 0) return;
    const size_t len = utf8CutPoint(text, n - 1);
    std::memcpy(field, text.data(), len);
    std::memset(field + len, 0, n - len);
}

}  // namespace tolm
