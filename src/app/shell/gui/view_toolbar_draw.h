// The furniture drawn over a 3D view image: the navigation widget with its chips, the snap
// chips with their flash, and the readouts of the drawing's dimensions and point markers.
#pragma once

#include <vector>

#include "drawing/drawing_types.h"
#include "imgui.h"
#include "render/view_input_state.h"
#include "shell/view_picking.h"
#include "render/view_toolbar.h"

namespace tolm {

// What the view chips show as active.
struct ViewChipStates {
    bool viewsRelativeToPlane = false;
    bool workPlaneActive = false;
    bool orthographic = false;
    bool sectionClipsThisView = false;
};
void drawNavWidget(ImDrawList* dl, const NavWidgetLayout& nav, ImVec2 mouse, const ViewChipStates& chips);
void drawSnapChips(ImDrawList* dl, ImVec2 imageMin, const bool enabled[kSnapKindCount],
                   const SnapFlash& flash, ImVec2 mouse, double now);
// Dimensions and point markers of the drawing; selected is the selected dimension (-1 none)
// and grabbedGrip the grip held on it (-1 none).
void drawDimensionReadouts(const ViewMatrices& vm, const glm::dvec3& origin, ImVec2 o, ImDrawList* dl,
                           const std::vector<Dimension>& dims, int selected, int grabbedGrip);

}  // namespace tolm
