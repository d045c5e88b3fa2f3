// The one action set of a VR session: its nine actions and the bindings suggested for the two
// controller profiles (the second only where the runtime offers the HP controller extension).
#include "vr/input/xr_input.h"

namespace tolm {

// OpenXR action types: 1 boolean, 2 float, 3 vector2f, 4 pose, 100 vibration output.
const XrActionSpec kXrActions[9] = {
    {"thumbstick", 3}, {"handpose", 4}, {"trigger", 2}, {"grip", 2}, {"thumbclick", 1},
    {"menu", 1},       {"facea", 1},    {"faceb", 1},   {"haptic", 100},
};

std::vector<std::pair<const char*, const char*>> xrSuggestedBindings(bool hpProfile) {
    std::vector<std::pair<const char*, const char*>> b = {
        {"thumbstick", "/user/hand/left/input/thumbstick"},
        {"thumbstick", "/user/hand/right/input/thumbstick"},
        {"handpose", "/user/hand/left/input/grip/pose"},
        {"handpose", "/user/hand/right/input/grip/pose"},
        {"trigger", "/user/hand/left/input/trigger/value"},
        {"trigger", "/user/hand/right/input/trigger/value"},
        {"thumbclick", "/user/hand/left/input/thumbstick/click"},
        {"thumbclick", "/user/hand/right/input/thumbstick/click"},
        {"menu", "/user/hand/left/input/menu/click"},
        {"menu", "/user/hand/right/input/menu/click"},
        {"haptic", "/user/hand/left/output/haptic"},
        {"haptic", "/user/hand/right/output/haptic"},
    };
    if (hpProfile) {
        b.push_back({"grip", "/user/hand/left/input/squeeze/value"});
        b.push_back({"grip", "/user/hand/right/input/squeeze/value"});
        b.push_back({"facea", "/user/hand/left/input/x/click"});
        b.push_back({"faceb", "/user/hand/left/input/y/click"});
        b.push_back({"facea", "/user/hand/right/input/a/click"});
        b.push_back({"faceb", "/user/hand/right/input/b/click"});
    } else {
        b.push_back({"grip", "/user/hand/left/input/squeeze/click"});
        b.push_back({"grip", "/user/hand/right/input/squeeze/click"});
    }
    return b;
}

}  // namespace tolm
