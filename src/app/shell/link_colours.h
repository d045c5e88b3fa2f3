// Colours of the registration links and cloud markers of the 3D view, packed as Dear ImGui
// packs them (red in the lowest byte, then green, blue, alpha) without needing Dear ImGui.
#pragma once

#include <cstdint>

namespace tolm {

inline uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16) | ((a & 0xFFu) << 24);
}

// The colour with its alpha replaced by clamp(factor x 255, 0, 255), truncated.
uint32_t withAlpha(uint32_t colour, float factor);

// A link label's colour: red (0) through yellow (0.5) to green (1) with a value, a neutral
// blue-grey without one or when the confidence is not a number; alpha round(alpha x 230).
uint32_t confidenceColour(bool hasValue, double confidence, float alpha);

}  // namespace tolm
