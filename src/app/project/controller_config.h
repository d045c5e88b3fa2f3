// The VR controllers' button bindings and cursor size travel between machines in a small JSON
// file. Reading is a key search, not a JSON parse, so hand-edited files with any key order or
// spacing still load; a file that cannot be trusted changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolm {

class VrShared;

// The cursor ranges of the View VR panel; loaded values are held inside them.
inline constexpr float kCursorSizeMin = 0.2f, kCursorSizeMax = 3.0f;
inline constexpr float kCursorThicknessMin = 1.0f, kCursorThicknessMax = 12.0f;
// Larger files are refused before being read whole.
inline constexpr uint64_t kControllerConfigMaxBytes = 1u << 20;

// Writes the bindings and cursor settings through a temporary file; a failed write keeps the
// old file and says why.
bool writeControllerConfig(const std::string& path, const VrShared& shared, std::string* error);
// Loads them; on failure nothing is changed.
bool readControllerConfig(const std::string& path, VrShared& shared, std::string* error);

// The file's seven lines for the given values (numbers in the "C" locale).
std::string controllerConfigText(float cursorSize, float cursorThickness, const int32_t tap[12],
                                 const int32_t hold[12]);

// The number after the first quoted key's next ':' read as atof would (0 when there is none);
// false when the key or the colon is missing. Not-a-number and overflow give a non-finite value.
bool findConfigNumber(std::string_view text, std::string_view key, float* out);
// The integers between the '[' and ']' after the first quoted key, commas as blanks, up to the
// first token that is not an integer (a decimal counts its whole part and ends the list).
bool findConfigIntArray(std::string_view text, std::string_view key, std::vector<int32_t>* out);

}  // namespace tolm
