// Text helpers every role uses: UTF-8 text is only ever cut between characters, so a name
// squeezed into a fixed field or a message trimmed to fit stays valid UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace tolm {

// The largest length <= maxBytes at which s can be cut without splitting a character.
size_t utf8CutPoint(const std::string& s, size_t maxBytes);

// s cut to at most maxBytes, on a character boundary.
std::string cutUtf8(const std::string& s, size_t maxBytes);

// Copies text into a fixed field of n bytes: at most n - 1 bytes, never splitting a UTF-8
// character, always zero-terminated.
void copyUtf8Field(char* field, size_t n, const std::string& text);

}  // namespace tolm
