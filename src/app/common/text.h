// Text helpers every role uses: UTF-8 text is only ever cut between characters, so a name
// squeezed into a fixed field or a message trimmed to fit stays valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolm {

// The largest length <= maxBytes at which s can be cut without splitting a character.
size_t utf8CutPoint(const std::string& s, size_t maxBytes);

// s cut to at most maxBytes, on a character boundary.
std::string cutUtf8(const std::string& s, size_t maxBytes);

// Copies text into a fixed field of n bytes: at most n - 1 bytes, never splitting a UTF-8
// character, always zero-terminated.
void copyUtf8Field(char* field, size_t n, const std::string& text);

// One code point as UTF-8.
std::string utf8Of(char32_t c);

// A point count as people read it: below a million in full with thousands separators
// ("3,901"), from a million on in millions with the given decimals and suffix ("1.25M").
std::string pointCountText(unsigned long long n, int decimals = 1, const char* millions = " M");

// "1 cloud", "2 clouds": a count with its noun in the singular or the plural.
std::string countedText(size_t n, const char* singular, const char* plural);

// A size on disk: "12 KB" below a megabyte (at least 1 KB), "%.0f MB" below a gigabyte,
// else "%.1f GB".
std::string diskSizeText(double bytes);

// Text broken into lines no wider than width (as measure gives it), only at blanks: Dear
// ImGui's own wrapping also breaks after a point, splitting "0.184 m/px" into "0." and "184".
// A word wider than width has a line of its own; a newline always breaks.
std::vector<std::string> wrapAtBlanks(const std::string& text, float width, float (*measure)(const std::string&));

}  // namespace tolm
