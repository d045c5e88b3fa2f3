// The mouse wheel over a 3D view image: it zooms the orbit camera or, with a modifier or a
// tool engaged, changes one size setting and says so in a short note over the image.
#pragma once

#include <string>

namespace tolm {

struct WheelContext {
    bool brushTool = false;    // the point tool is the brush
    bool polygonTool = false;  // the point tool is the polygon (its points are screen points)
    bool alt = false, ctrl = false, shift = false;
    bool smoothEdit = false;
    bool autoPlaneArmed = false;
    bool guidedRegistration = false;
    bool biggerWhenClose = false;
    bool orthographic = false;
};

// The values the wheel may change.
struct WheelTargets {
    float brushRadius = 40.0f;       // pixels
    float smoothRadius = 1.0f;       // metres
    float planeSampleRadius = 0.1f;  // metres
    float pointSize = 1.0f;          // pixels
    float baseDistance = 8.0f;       // metres
    float orbitDistance = 3.0f;      // metres
};

enum class WheelEffect {
    None,
    BrushRadius,
    SmoothRadius,
    PlaneSampleRadius,
    PointSizeEveryCloud,
    BaseDistance,
    PointSize,
    Zoom,
};

struct WheelResult {
    WheelEffect effect = WheelEffect::None;
    std::string note;  // the transient note to show; empty for none
};

// One frame's wheel amount (positive away from the user), the first rule that applies.
WheelResult applyWheel(const WheelContext& c, WheelTargets& t, float wheel);

}  // namespace tolm
