// The nine snap kinds of the drawing tools, in key order F1 to F9. The view keeps one enable
// flag per row; the chips, the F keys and the status texts all read this one table.
#pragma once

#include <cstdint>

namespace tolm {

struct SnapKindInfo {
    const char* chip;  // three-letter chip label
    const char* name;
    const char* key;
    uint32_t rgb;  // 0xRRGGBB
};

inline constexpr int kSnapKindCount = 9;

inline constexpr SnapKindInfo kSnapKinds[kSnapKindCount] = {
    {"END", "Line endpoints", "F1", 0xFFD24Au}, {"MID", "Midpoints", "F2", 0x5AD2FFu},
    {"INT", "Intersections", "F3", 0xFF7ADCu},  {"GDE", "Construction guides", "F4", 0x8CE06Au},
    {"LIN", "On line", "F5", 0xFF9B4Au},        {"PLN", "Work plane", "F6", 0x6E9BFFu},
    {"CLD", "Cloud points", "F7", 0xD8DEE9u},   {"SRF", "Surface points", "F8", 0x5FE0C0u},
    {"GRD", "Grid (plane)", "F9", 0xB08CFFu},
};

}  // namespace tolm
