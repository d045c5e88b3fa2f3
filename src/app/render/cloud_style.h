// How one cloud's points are drawn: what the View 3D panel's point settings edit per cloud.
#pragma once

#include <cstdint>

namespace tolm {

struct CloudStyle {
    bool visible = true;
    float pointSize = 2.5f;        // pixels
    bool biggerWhenClose = false;  // perspective point sizing
    float baseDistance = 8.0f;     // metres: the range at which a point draws at full size
    bool roundPoints = true;
    float opacity = 1.0f;
    int32_t mixingMode = 1;  // while opacity < 1: 0 Normal, 1 Glow, 2 Screen, 3 Lighten, 4 Darken, 5 Multiply
    float glowAmount = 0.5f;
    bool intensityColouring = false;
    int32_t intensityScale = 0;  // 0..4 the built-in ramps, then the user's scales
};

}  // namespace tolm
