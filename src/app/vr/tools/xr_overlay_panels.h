// The session's panels as logic: the radial menus on the left hand and what their choices do,
// the wrist HUD's pointer test, the floating menu panel's pointer, clicks and sliders, and the
// per-frame vertex lists of every panel and the toast. Kept apart from the tools so the same
// frame can be driven in unit tests without a headset; the session only copies the lists.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "vr/input/xr_logic_state.h"
#include "vr/overlay/menu_panel.h"
#include "vr/overlay/radial_menus.h"

namespace tolm {

class VrTextAtlas;

// One panel's lists of a frame, drawn with its model matrix (tracking space).
struct XrPanelLists {
    glm::mat4 model{1.0f};
    std::vector<PointVertex> geom;
    std::vector<TextVertex> text;
    void clear() {
        geom.clear();
        text.clear();
    }
};

struct XrOverlayState {
    RadialState radial;
    std::array<RadialRgb, 256> classPalette{};
    // The menu panel.
    int32_t menuPage = MenuMain;
    bool menuPinned = false;
    glm::vec3 menuPinPosition{0.0f}, menuPanelPosition{0.0f};
    glm::quat menuPinOrientation{1, 0, 0, 0};
    int32_t hoveredMenuItem = -1;
    bool menuTriggerWasDown = false;
    bool menuOnPanel = false;
    float menuLx = 0, menuLy = 0;
    glm::vec3 menuHitPoint{0.0f};
    std::vector<XrLabel> menuButtons;
    int32_t seenOrthoMode = 0;
    // What the scene pass draws this frame.
    XrPanelLists radialPanel, hudPanel, menuPanel, guidePanel, toastPanel;
    std::vector<PointVertex> menuLaser;
    // Drawing aids: cloud-local lists (drawn with the scene's matrix) and tracking-space labels.
    std::vector<PointVertex> previewTubes, previewOutline, gridLines, dimensionLines, dialLines;
    std::vector<TextVertex> dimensionText, dialText;
    XrPanelLists segmentLabel;
    uint64_t dimensionRevisionSeen = ~0ull;
    // Set by the session once its atlas is built; no text without it.
    const VrTextAtlas* atlas = nullptr;
};

// At session start: the menus closed, the class colours from the LAS palette.
void xrOverlayStart(XrOverlayState& ov, VrShared& shared);
// The radial menus of a frame, before the sticks fly: opens, closes, highlights and applies the
// choice; an open menu (and the half second after a choice) keeps the left stick from flying.
void xrRadialFrame(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared);
// What a radial choice or flick does.
void xrApplyRadialAction(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared, const RadialAction& act);
// The wrist HUD chip and the guide's close button under the right pointer.
void xrHudPointerFrame(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared);
// The menu panel's placement, pointer, click and sliders while it is open.
void xrMenuPanelFrame(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared);
// What a menu-panel button does.
void xrRunMenuButton(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared, int32_t id);
// Fills every panel's lists for the scene pass (after the tools).
void xrBuildOverlayPanels(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared);
// Fills the drawing aids' lists: shape preview, work-plane grid, dimensions and their labels,
// the angle dial and the live segment length.
void xrBuildDrawingAids(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared);

}  // namespace tolm
