// What one Spectator 3D window frame hands from step to step: where the image is, the mouse
// over it, the navigation widget built for this frame and the input snapshot the tools read.
#pragma once

#include <glm/vec2.hpp>

#include "imgui.h"
#include "render/view_toolbar.h"

namespace tolm {

struct ViewWindowFrame {
    int slot = 0;
    bool mainView = true;
    bool hasImage = false;
    ImVec2 imageMin{0.0f, 0.0f};
    ImVec2 imageSize{0.0f, 0.0f};
    ImVec2 mouseAbs{0.0f, 0.0f};
    glm::vec2 mouse{0.0f};  // relative to the image's top-left corner
    bool hovered = false;   // the image is hovered
    bool firstPersonAtStart = false;
    bool widgetBuilt = false;  // the navigation widget (not in first person)
    NavWidgetLayout nav;
    bool overWidget = false;  // over a snap chip or the navigation widget
    ImDrawList* dl = nullptr;
    // The input snapshot (presses of this frame, no repeat).
    bool escape = false, rightClicked = false, leftClicked = false, leftReleased = false, enter = false;
    bool cloudMoved = false;  // the cloud drag moved the cloud in this frame
};

}  // namespace tolm
