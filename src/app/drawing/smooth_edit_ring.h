// The sculpt radius of the smooth edit, drawn round the cursor while surface points can be
// dragged: an outer ring at the radius, a faint inner ring at half of it and a centre dot. The
// shape is worked out here so the rule on when it shows holds without a window.
#pragma once

#include <array>
#include <cstdint>

namespace tolm {

struct RingCircle {
    float radius = 0.0f;  // pixels
    std::array<uint8_t, 4> rgba{};
    int segments = 0;     // 0 for the filled dot
    float thickness = 0.0f;
    bool filled = false;
};

struct SmoothEditRing {
    std::array<RingCircle, 3> circles{};  // outer ring, inner ring, centre dot
};

// The ring for a sculpt radius of radiusPx pixels at its anchor. False (nothing to draw) unless
// the radius lies strictly between 1 and 8000 pixels: below, it would hide under the dot; above,
// it lies off screen and only costs segments.
bool smoothEditRing(double radiusPx, SmoothEditRing* out);

}  // namespace tolm
