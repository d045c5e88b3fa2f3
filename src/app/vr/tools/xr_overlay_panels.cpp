// The session's radial menus, wrist HUD pointer, menu panel and toast as one frame step each:
// the overlay builders give the shapes, this file decides when they show, what the right
// pointer hits and what a choice or click changes.
#include "vr/tools/xr_overlay_panels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "edit/class_colours.h"
#include "vr/overlay/drawing_aids.h"
#include "vr/overlay/wrist_hud.h"
#include "vr/text/vr_text_atlas.h"

namespace tolm {

namespace {

// Runs the VR overlay in steps that share XrSessionLogic and XrOverlayState. xrRadialFrame comes
// before locomotion, so an open menu can take the left stick; the pointer and panel steps then
// test the right hand's ray against the panels and apply clicks; xrBuildOverlayPanels comes last
// and draws the state they left. Choices change the session, store a setting in VrShared or raise
// a request counter there, with a request's argument stored before its counter goes up.
bool xopRightRay(const XrSessionLogic& st, glm::vec3& origin, glm::vec3& direction) {
    if (!st.poseValid[1]) return false;
    origin = glm::vec3(st.handMatrix[1][3]);
    direction = -glm::vec3(st.handMatrix[1][2]);
    return glm::length(direction) > 1e-6f;
}

// Read from the live settings, not from remembered menu choices, so a change made elsewhere also
// lights the right item.
RadialLit xopLit(const XrSessionLogic& st, VrShared& shared) {
    RadialLit lit;
    lit.tool = shared.drawTool.load();
    lit.pointSelectOn = shared.ptSelMode.load();
    lit.pointSelectMode = shared.ptSelTool.load();
    lit.brushShape = shared.ptSelShape.load();
    lit.snapMask = uint32_t(shared.snapMode.load());
    lit.continuous = st.continuousDrawing;
    lit.orthoMode = shared.orthoMode.load();
    lit.planeLocked = st.workPlaneLocked;
    return lit;
}

void xopSelect(XrSessionLogic& st, VrShared& shared, int item) {
    static const char* const kShapeToast[3] = {"Point select: SPHERE brush", "Point select: CUBE brush",
                                               "Point select: PYRAMID brush"};
    switch (item) {
        case 0:
            shared.ptSelMode.exchange(false);
            st.showToast("Point select: off", 1.5);
            break;
        case 1: case 2: case 3:
            shared.ptSelMode.exchange(true);
            shared.ptSelTool.exchange(0);
            // Items 1, 2 and 3 are shapes 0, 1 and 2; item 2, for example, sets shape 1, the cube.
            shared.ptSelShape.exchange(item - 1);
            st.showToast(kShapeToast[item - 1], 1.5);
            break;
        case 4:
            shared.ptSelMode.exchange(true);
            shared.ptSelTool.exchange(1);
            st.showToast("Point select: BOX (drag two corners)", 1.5);
            break;
        case 5: {
            const bool remove = !shared.ptSelErase.load();
            shared.ptSelErase.exchange(remove);
            st.showToast(remove ? "Point select: REMOVE" : "Point select: ADD", 1.5);
            break;
        }
        case 6:
            shared.pointDeleteRequests.fetch_add(1);
            st.showToast("Deleting selected points", 1.5);
            break;
        case 7:
            // Zeroes the flags in place, which keeps the list's length; the count has to be reset
            // with them because it is stored apart.
            shared.pointFlags.edit([](std::vector<uint8_t>& f) { std::fill(f.begin(), f.end(), uint8_t(0)); });
            shared.selectedPointCount.exchange(0);
            st.showToast("Point selection cleared", 1.5);
            break;
        default: return;
    }
    st.hapticPulse(0, 0.4f, 0.03f);
}

// Gives no haptic pulse of its own; xrApplyRadialAction pulses after it returns.
void xopExtras(XrSessionLogic& st, VrShared& shared, int item) {
    switch (item) {
        case 0: shared.betaAutoRequests.fetch_add(1); break;
        case 1: case 2: case 3: {
            static const char* const kNames[3] = {"Move", "Copy", "Extrude"};
            shared.moveMode.exchange(item - 1);
            // The tool is set together with the mode, and old picks are dropped, so the next pick
            // is the origin and not the destination of a half-finished move.
            shared.drawTool.exchange(8);
            st.placedPoints.clear();
            st.showToast(std::string(kNames[item - 1]) +
                             (st.lineSelection.empty() ? ": select lines first" : ": pick the origin point"),
                         1.8);
            break;
        }
        case 4:
            shared.planeFromLinesRequests.fetch_add(1);
            st.showToast(st.lineSelection.size() >= 2 ? "Work plane from the selected lines"
                                                      : "Select at least 2 lines for a plane",
                         1.8);
            break;
        case 5: st.showToast(st.createFaceFromSelection(shared), 1.8); break;
        default: return;
    }
}

}  // namespace

void xrOverlayStart(XrOverlayState& ov, VrShared& shared) {
    ov.radial = RadialState{};
    ov.menuPage = MenuMain;
    ov.menuPinned = false;
    ov.hoveredMenuItem = -1;
    ov.menuTriggerWasDown = false;
    // Taking the present mode as seen keeps the first frame from announcing it as a change.
    ov.seenOrthoMode = shared.orthoMode.load();
    ov.dimensionRevisionSeen = ~0ull;
    ClassState cs;
    initClassPalette(cs);
    // Starting colours; xrRadialFrame overwrites those for which the desktop sent its own.
    for (size_t i = 0; i < 256; ++i) ov.classPalette[i] = {cs.palette[i][0], cs.palette[i][1], cs.palette[i][2]};
}

void xrApplyRadialAction(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared, const RadialAction& act) {
    if (act.kind == RadialAction::None || act.item < 0) return;
    const int h = act.item;
    switch (act.menu) {
        case RadialTool:
            // Tool 8 is not offered here; xopExtras sets it along with the move mode.
            if (h > 7) return;
            shared.drawTool.exchange(h);
            st.showToast(std::string("Tool: ") + kVrToolNames[h], 1.5);
            st.hapticPulse(0, 0.4f, 0.03f);
            break;
        case RadialSelect: xopSelect(st, shared, h); break;
        case RadialClass: {
            // The item is a position in classCodes, not a class: with codes 2, 5 and 6, item 1
            // stands for class 5.
            if (size_t(h) >= ov.radial.classCodes.size()) return;
            if (shared.selectedPointCount.load() <= 0) {
                st.showToast("Set class: select points first", 1.5);
                return;
            }
            const int code = ov.radial.classCodes[size_t(h)];
            shared.classifyClass.exchange(code);
            shared.classifyRequests.fetch_add(1);
            st.showToast("Set class " + std::to_string(code) + " on selection", 1.5);
            st.hapticPulse(0, 0.4f, 0.03f);
            break;
        }
        case RadialSnap: {
            static const char* const kNames[6] = {"", "Cloud", "Vert", "Line", "Mid", "Plane"};
            if (h > 5) return;
            if (h == 0) {
                shared.snapMode.exchange(0);
                st.showToast("Snap: OFF", 1.2);
            } else {
                const uint32_t bit = snapItemBit(h);
                // XOR flips one snap and leaves the others: mask 5 with bit 2 becomes 7 and reads
                // ON, and a second choice gives 5 again and reads OFF.
                const uint32_t mask = uint32_t(shared.snapMode.load()) ^ bit;
                shared.snapMode.exchange(int32_t(mask));
                st.showToast(std::string("Snap ") + kNames[h] + ((mask & bit) ? ": ON" : ": OFF"), 1.2);
            }
            st.hapticPulse(0, 0.3f, 0.02f);
            break;
        }
        case RadialHud:
            st.runHudItem(shared, h);
            st.hapticPulse(0, 0.4f, 0.03f);
            break;
        case RadialExtras:
            xopExtras(st, shared, h);
            st.hapticPulse(0, 0.4f, 0.03f);
            break;
        default: break;
    }
}

void xrRadialFrame(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared) {
    // Right B's EXTRAS toggle belongs to the button dispatch later in the frame; the menus
    // follow whatever it left open.
    ov.radial.openRadial = st.openRadial;
    RadialInputs in;
    in.buttons.leftGrip = st.buttonPressed[kXrGrip];
    in.buttons.leftTrigger = st.buttonPressed[kXrTrigger];
    in.buttons.leftX = st.buttonPressed[kXrFaceA];
    in.buttons.leftY = st.buttonPressed[kXrFaceB];
    in.buttons.rightA = st.buttonPressed[6 + kXrFaceA];
    in.buttons.rightB = false;
    in.stickX = st.leftStick.x;
    in.stickY = st.leftStick.y;
    in.menuPanelOpen = st.menuOpen;
    in.guideBusy = st.guideBusy;
    in.pointSelectOn = shared.ptSelMode.load();
    // The class list is copied just on the frame where A goes down with no menu open, which spares
    // the other frames the copying.
    if (in.buttons.rightA && !ov.radial.prev.rightA && st.openRadial == RadialNone) {
        std::vector<int32_t> offered = shared.classes.copy();
        // Copied separately from the codes, so the two may differ in length; the colours are used
        // only when the sizes match. A colour is packed as 0xRRGGBB: 0xFF8000 gives 255, 128, 0.
        const std::vector<uint32_t> colours = shared.classColours.copy();
        for (size_t i = 0; i < offered.size(); ++i) {
            const int32_t c = offered[i];
            // The palette has 256 entries and the codes are handed on as bytes, so values outside
            // that range are left out.
            if (c < 0 || c >= 256) continue;
            in.classCodes.push_back(uint8_t(c));
            // The desktop's own colour when it came with the list (the user may have changed it).
            if (colours.size() == offered.size())
                ov.classPalette[size_t(c)] = {uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i])};
        }
        in.classMenuReady = !in.classCodes.empty();
    }
    in.now = st.now;
    const RadialAction act = radialStep(ov.radial, in);
    st.openRadial = ov.radial.openRadial;
    xrApplyRadialAction(st, ov, shared, act);
    // Cleared after the menu has read it, so the movement that steers a menu does not also fly the
    // user.
    if (st.openRadial != RadialNone || radialHoldsStick(ov.radial, st.now)) st.leftStick = glm::vec2(0.0f);
}

void xrHudPointerFrame(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared) {
    // Reset first, so an invalid pose or a hidden panel leaves nothing hovered from the frame
    // before.
    st.hoveredChip = -1;
    st.guideHovered = false;
    glm::vec3 o, d;
    if (!xopRightRay(st, o, d)) return;
    float lx = 0, ly = 0;
    if (shared.hudVisible.load() && st.poseValid[0] && st.openRadial == RadialNone && !st.menuOpen &&
        rayPanelHit(o, d, hudPanelMatrix(st.handMatrix[0]), lx, ly))
        st.hoveredChip = hudChipAt(lx, ly);
    // The 0.7 and 0.02 must equal those used for guidePanel in xrBuildOverlayPanels, so the close
    // mark is hit where it is drawn.
    if (st.guideShown && rayPanelHit(o, d, headPanelMatrix(st.headPosition, st.headOrientation, 0.7f, 0.02f), lx, ly))
        st.guideHovered = guideCloseAt(lx, ly);
    (void)ov;
}

// Runs a clicked button by its id. Fixed buttons are handled in the switch, and the numbered plane
// rows fall through to the ranges below; an id that matches neither does nothing.
void xrRunMenuButton(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared, int32_t id) {
    using namespace menu_id;
    auto pulse = [&] { st.hapticPulse(1, 0.5f, 0.03f); };
    auto deselect = [&] { st.clearLineSelection(shared); };
    switch (id) {
        case Main: ov.menuPage = MenuMain; return;
        case Guides: ov.menuPage = MenuGuides; return;
        case Planes: ov.menuPage = MenuPlanes; return;
        case Close:
            st.menuOpen = false;
            st.guideShown = false;
            return;
        case Pin:
            ov.menuPinned = !ov.menuPinned;
            if (ov.menuPinned) {
                // Freezes the position xopMenuMatrix stored for this frame's panel, so pinning
                // does not move it elsewhere.
                ov.menuPinPosition = ov.menuPanelPosition;
                ov.menuPinOrientation = st.headOrientation;
            }
            return;
        case Help: st.guideShown = !st.guideShown; return;
        case Desel: deselect(); return;
        // Cycles 0, 1, 2, 0. The clamp runs first, so a stray 7 counts as 2 and goes on to 0.
        case Ortho: shared.orthoMode.exchange((std::clamp(shared.orthoMode.load(), 0, 2) + 1) % 3); return;
        case Plane: st.runCommand(shared, 14, 1); return;
        case Section: shared.sectionEnabled.exchange(!shared.sectionEnabled.load()); return;
        case LineDel: case LineDupl: case LineArray: case LineMirr: case LineOffs: {
            const int op = id == LineDel ? 0 : id == LineDupl ? 1 : id == LineArray ? 2 : id == LineMirr ? 3 : 4;
            shared.pendingLineOp.exchange(op);
            shared.lineOpRequests.fetch_add(1);
            pulse();
            return;
        }
        // The selection holds list indices, and undo may bring back a list where they mean other
        // lines, so it is dropped.
        case Undo: st.undo(shared); deselect(); pulse(); return;
        case Redo: st.redo(shared); deselect(); pulse(); return;
        case menu_id::Layer: st.runCommand(shared, 17, 1); pulse(); return;
        case GuideExtend: case GuideParallel: case GuidePerp: {
            static const char* const kCast[3] = {"Guides: extended selection", "Guides: parallel pair",
                                                 "Guides: perpendicular at ends"};
            // Relies on the three guide ids being consecutive in this order, as the mode and the
            // toast are both found by subtraction.
            shared.guideCastMode.exchange(id - GuideExtend);
            shared.guidesCastRequests.fetch_add(1);
            st.showToast(st.lineSelection.empty() ? "Select lines to cast guides from" : kCast[id - GuideExtend], 1.6);
            pulse();
            return;
        }
        case GuidesClear:
            shared.guidesClearRequests.fetch_add(1);
            st.showToast("Guides cleared", 1.4);
            pulse();
            return;
        default: break;
    }
    // Seven rows, the most that xopMenuButtons lists; PlaneRow + 2 activates saved plane 2,
    // counted from 0.
    if (id >= PlaneRow && id < PlaneRow + 7) {
        shared.activatePlaneIndex.exchange(id - PlaneRow);
        shared.activatePlaneRequests.fetch_add(1);
        st.showToast("Work plane activated", 1.4);
        pulse();
    } else if (id >= PlaneDelete && id < PlaneDelete + 7) {
        shared.deletePlaneIndex.exchange(id - PlaneDelete);
        shared.deletePlaneRequests.fetch_add(1);
        st.showToast("Work plane deleted", 1.4);
        pulse();
    }
}

namespace {

std::vector<MenuSlider> xopSliders(const XrSessionLogic& st, const XrOverlayState& ov, VrShared& shared) {
    const int axis = std::clamp(shared.sectionAxis.load(), 0, 2);
    // The section slider runs from 0 to the cloud's size on that axis: bounds from -3 to 7 give 0
    // to 10. The floor keeps the range from being empty in a flat cloud.
    const float extent = std::max(st.boundsMax[axis] - st.boundsMin[axis], 0.01f);
    // Ranges and values share one order, point size, scale, line thickness, grid and section; an
    // entry moved in one has to move in the other.
    const float ranges[5][2] = {{1, 24}, {st.scaleMin, st.scaleMax}, {1, 12}, {0.05f, 2}, {0, extent}};
    const float values[5] = {st.pointSize, st.worldScale, shared.lineThickness.load(), shared.gridSpacing.load(),
                             shared.sectionPosM.load()};
    return menuSliders(ov.menuPage, !st.lineSelection.empty(), shared.sectionEnabled.load(), ranges, values);
}

void xopSetSlider(XrSessionLogic& st, VrShared& shared, int32_t id, float v) {
    using namespace menu_id;
    switch (id) {
        case SliderPt:
            st.pointSize = st.pointSizeRead = v;
            shared.pointSize.exchange(v);
            break;
        case SliderScale:
            v = std::clamp(v, st.scaleMin, st.scaleMax);
            // The target is set too; left at its old value it would disagree with the scale just
            // chosen.
            st.worldScale = st.scaleTarget = st.worldScaleRead = v;
            shared.worldScale.exchange(v);
            break;
        case SliderThick: shared.lineThickness.exchange(v); break;
        case SliderGrid: shared.gridSpacing.exchange(v); break;
        case SliderSect: shared.sectionPosM.exchange(v); break;
        default: break;
    }
}

void xopMenuButtons(const XrSessionLogic& st, XrOverlayState& ov, VrShared& shared) {
    ov.menuButtons = buildMenuPanel(ov.menuPage, !st.lineSelection.empty(), shared.orthoMode.load() != 0,
                                    st.workPlaneLocked, shared.sectionEnabled.load());
    if (ov.menuPage == MenuPlanes) {
        std::vector<std::string> names;
        {
            // The names are copied out under the lock, so the rows can be built after it is
            // released.
            std::lock_guard<RankedMutex> g(shared.savedPlanes.mutex);
            for (size_t i = 0; i < shared.savedPlanes.items.size() && i < 7; ++i)
                names.push_back(fixedText(shared.savedPlanes.items[i].name));
        }
        appendSavedPlaneRows(ov.menuButtons, names, shared.activeSavedPlane.load());
    }
}

glm::mat4 xopMenuMatrix(const XrSessionLogic& st, XrOverlayState& ov) {
    glm::mat4 m = ov.menuPinned ? glm::translate(glm::mat4(1.0f), ov.menuPinPosition) * glm::mat4_cast(ov.menuPinOrientation)
                                : headPanelMatrix(st.headPosition, st.headOrientation, 0.6f, -0.05f);
    // Kept for the Pin button, which takes the panel's position from here.
    ov.menuPanelPosition = glm::vec3(m[3]);
    return m;
}

}  // namespace

// Places the panel, finds the button under the ray, handles a click and then a slider drag; the
// order matters because the hit test needs this frame's matrix and buttons.
void xrMenuPanelFrame(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared) {
    ov.menuOnPanel = false;
    if (!st.menuOpen) {
        // The trigger that clicked the panel shut is still the panel's: its release places no point.
        if (ov.menuTriggerWasDown) st.rightTriggerWasDown = false;
        // Stays set until the trigger is let go. On the frame of the release it is still true at
        // the check above, so the release is hidden there, and then it drops to false.
        ov.menuTriggerWasDown = ov.menuTriggerWasDown && st.rightTriggerDown;
        ov.hoveredMenuItem = -1;
        return;
    }
    ov.menuPanel.model = xopMenuMatrix(st, ov);
    xopMenuButtons(st, ov, shared);
    int hovered = -1;
    glm::vec3 o, d;
    if (xopRightRay(st, o, d) && rayPanelHit(o, d, ov.menuPanel.model, ov.menuLx, ov.menuLy)) {
        ov.menuOnPanel = true;
        ov.menuHitPoint = glm::vec3(ov.menuPanel.model * glm::vec4(ov.menuLx, ov.menuLy, 0.0f, 1.0f));
        hovered = hitXrLabel(ov.menuButtons, ov.menuLx, ov.menuLy);
    }
    const bool trigger = st.rightTriggerDown && ov.menuOnPanel;
    // Pulses on entering an item, not while resting on it, and not for one with a negative id.
    if (hovered >= 0 && hovered != ov.hoveredMenuItem && ov.menuButtons[size_t(hovered)].id >= 0)
        st.hapticPulse(1, 0.18f, 0.01f);
    ov.hoveredMenuItem = hovered;
    // A click needs the trigger to go down while on a button. The next line records the trigger
    // even off the panel, so dragging a held trigger onto a button does not click.
    const bool click = st.rightTriggerDown && !ov.menuTriggerWasDown && hovered >= 0;
    ov.menuTriggerWasDown = st.rightTriggerDown;
    if (click) {
        xrRunMenuButton(st, ov, shared, ov.menuButtons[size_t(hovered)].id);
        // The click may have closed the menu, after which there is nothing left to rebuild or
        // drag.
        if (!st.menuOpen) return;
        xopMenuButtons(st, ov, shared);  // the drawing shows the click's result this frame
    }
    // Works on a held trigger, without a fresh press, so a slider follows the ray from frame to
    // frame.
    if (trigger)
        for (const MenuSlider& s : xopSliders(st, ov, shared)) {
            float v = 0;
            if (menuSliderDrag(s, ov.menuLx, ov.menuLy, v)) xopSetSlider(st, shared, s.id, v);
        }
}

void xrBuildOverlayPanels(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared) {
    // Cleared for hidden panels too, so what they showed last frame is not drawn again.
    for (XrPanelLists* p : {&ov.radialPanel, &ov.hudPanel, &ov.menuPanel, &ov.guidePanel, &ov.toastPanel}) p->clear();
    ov.menuLaser.clear();
    xrBuildDrawingAids(st, ov, shared);
    // An empty atlas for when none is set, so the builders can take a reference in both cases.
    static const VrTextAtlas kNoAtlas;
    const VrTextAtlas& atlas = ov.atlas ? *ov.atlas : kNoAtlas;
    // An ortho change from either side is announced once.
    const int32_t ortho = shared.orthoMode.load();
    if (ortho != ov.seenOrthoMode) {
        const char* msg = orthoModeMessage(ortho);
        if (msg && *msg) st.showToast(msg, 1.8);
        ov.seenOrthoMode = ortho;
    }
    if (st.openRadial != RadialNone && st.poseValid[0]) {
        ov.radialPanel.model = glm::translate(glm::mat4(1.0f), glm::vec3(st.handMatrix[0][3])) *
                               glm::mat4_cast(st.headOrientation);
        buildRadialMenu(ov.radial, xopLit(st, shared), ov.classPalette, atlas, ov.radialPanel.geom, ov.radialPanel.text);
    }
    if (shared.hudVisible.load() && st.poseValid[0] && st.openRadial == RadialNone) {
        HudView v;
        v.tool = std::clamp(shared.drawTool.load(), 0, 8);
        v.colour = shared.drawColor.load();
        v.snapOn = shared.snapMode.load() != 0;
        v.deselOn = !st.lineSelection.empty();
        v.contOn = st.continuousDrawing;
        v.planOn = st.workPlaneLocked;
        v.orthoMode = shared.orthoMode.load();
        v.hoveredChip = st.hoveredChip;
        ov.hudPanel.model = hudPanelMatrix(st.handMatrix[0]);
        buildWristHud(v, atlas, ov.hudPanel.geom, ov.hudPanel.text);
    }
    if (st.menuOpen) {
        // Read again here because a drag earlier in the frame may have changed a value.
        const std::vector<MenuSlider> sliders = xopSliders(st, ov, shared);
        buildMenuPanelDrawing(ov.menuButtons, sliders, ov.hoveredMenuItem, ov.menuOnPanel, ov.menuLx, ov.menuLy,
                              st.baseScale, atlas, ov.menuPanel.geom, ov.menuPanel.text);
    }
    glm::vec3 o, d;
    if (xopRightRay(st, o, d)) {
        if (st.menuOpen) {
            // Off the panel the beam ends 2 units out, which needs the normalised direction.
            const glm::vec3 end = ov.menuOnPanel ? ov.menuHitPoint : o + 2.0f * glm::normalize(d);
            ov.menuLaser.push_back({o.x, o.y, o.z, 120, 180, 255, 255});
            ov.menuLaser.push_back({end.x, end.y, end.z, 120, 180, 255, 255});
        } else if (st.reach > 0.0f) {
            // The cursor is kept in local space, while the hand and the beam are in world space,
            // so it goes through worldMatrix.
            const glm::vec3 end = glm::vec3(st.worldMatrix * glm::vec4(st.cursor[1], 1.0f));
            ov.menuLaser.push_back({o.x, o.y, o.z, 120, 220, 255, 255});
            ov.menuLaser.push_back({end.x, end.y, end.z, 120, 220, 255, 255});
        }
    }
    if (st.guideShown) {
        std::array<int32_t, 12> tap{}, hold{};
        for (size_t i = 0; i < 12; ++i) {
            tap[i] = shared.buttonTapAction[i].load();
            hold[i] = shared.buttonHoldAction[i].load();
        }
        ov.guidePanel.model = headPanelMatrix(st.headPosition, st.headOrientation, 0.7f, 0.02f);
        buildControllerGuide(tap, hold, st.guideHovered, atlas, ov.guidePanel.geom, ov.guidePanel.text);
    }
    ov.toastPanel.model = headPanelMatrix(st.headPosition, st.headOrientation, 0.7f, 0.12f);
    // Built last, so a toast raised above for an ortho change shows in the same frame.
    buildToast(st.toastText, st.toastUntil, st.now, atlas, ov.toastPanel.geom, ov.toastPanel.text);
}

}  // namespace tolm
