// The Control points panel as the interface holds it: the fits' settings, the last command's
// text, the armed pick in the 3D view and the selected point. The App owns one; the points
// themselves are shared with the VR thread (VrShared::controlPoints).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

struct ControlPointsState {
    int cpReference = -1;  // slot of the initial fit's reference; -1 the active cloud
    bool cpLevelled = true;
    bool cpSolveScale = false;
    bool cpRobust = false;
    bool cpMoveLocked = true;
    float cpSigmaH = 0.02f;
    float cpSigmaV = 0.04f;
    float cpSigmaLink = 0.01f;
    std::string cpMessage;
    int cpPickIndex = -1;
    bool cpPickAnyVisible = false;
    glm::vec2 cpPickHoverMouse{-1e9f, -1e9f};
    bool cpPickHoverHit = false;
    glm::vec2 cpPickHoverPixel{0.0f};
    int cpSelected = -1;
    bool cpShowInView = true;
    std::vector<uint64_t> cpCloudsToLoad;
    bool cpLoadOpen = false;  // the "Load control points from a cloud" pop-up
};

}  // namespace tolm
