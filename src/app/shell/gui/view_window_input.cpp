// The input of a Spectator 3D window, in its fixed order: the snap chips and the navigation
// widget first, then the tools of the view one after the other, the wheel, the camera and the
// context menu. All of it runs only while the mouse is over the view image and the view is not
// in first person; a tool that takes a click makes the tools after it stand back.
#include <imgui.h>

#include <algorithm>

#include "registration/workflow/guided_state.h"
#include "render/view_camera.h"
#include "render/view_wheel.h"
#include "drawing/gui/view_drawing_tools.h"
#include "drawing/gui/view_face_to_surface.h"
#include "drawing/gui/view_work_plane_gizmo.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/view_steps.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_window_frame.h"

namespace tolm {

namespace {

glm::vec2 wiGlm(ImVec2 v) {
    return glm::vec2(v.x, v.y);
}

// Rebuilds the widget's layout from the current camera and gizmo axes; the same f.nav then serves
// this frame's hit test, so the layout must exist before any widget input is read.
void buildNavWidget(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const glm::vec3 gizmo[3] = {viewGizmoAxis(sv, 0), viewGizmoAxis(sv, 1), viewGizmoAxis(sv, 2)};
    glm::vec3 axes[3];
    tolm::navWidgetAxes(gizmo, viewGizmoOnPlane(sv), axes);
    float widest = 0.0f;
    // Measured with the current font, so the chip width passed to the layout follows a change of
    // font or text size.
    for (const char* t : {"ISO", "WP", "ORTHO"}) widest = std::max(widest, ImGui::CalcTextSize(t).x);
    const tolm::ViewCamera& cam = view.live.camera;
    f.nav = tolm::navWidgetLayout(wiGlm(f.imageMin), f.imageSize.x, axes, cam.yaw, cam.pitch, widest,
                                  ImGui::GetFontSize(), sv.shared.sectionEnabled.load());
    f.widgetBuilt = true;
}

// The modal steps, the first that takes the frame's input: the control points' pick and
// markers, then the cloud tools; with none engaged, the cloud tools' default state.
bool viewModalToolStep(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    // The order is the priority: the first step that returns true ends the function, and the
    // caller then skips viewToolGestures for this frame.
    if (st.controlPointPickStep(f)) return true;
    if (st.controlPointMarkerClick(f)) return true;
    if (st.cloudToolModalStep(f)) return true;
    // The plane tools take the view's clicks while armed.
    const bool planeTool = sv.view.planeSampleArmed || sv.view.settings.autoPlaneArmed;
    // The default state needs all three: no engaged tool, no armed plane tool and a mouse clear of
    // the chips and widget. False is returned even after it ran, so the ordinary gestures still
    // follow.
    if (!viewToolEngaged(sv) && !planeTool && !f.overWidget) st.cloudToolDefaultState(f);
    return false;
}

bool viewSnapChipInput(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    bool enabled[tolm::kSnapKindCount];
    tolm::snapEnabled(view.settings, enabled);
    int row = -1;
    // Looks the chip up from the enabled flags as they stand before the click; a negative kind
    // means the mouse is on none, and the navigation widget gets its turn.
    int kind = tolm::snapChipAt(enabled, wiGlm(f.imageMin), wiGlm(f.mouseAbs), &row);
    if (kind < 0) return false;
    // Hovering a chip keeps the mouse away from the widget and the tools even without a click.
    f.overWidget = true;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        std::string status =
            tolm::snapChipClicked(view.snaps, tolm::snapFlagsOf(view.settings), kind, ImGui::GetTime());
        // ImGui reports the click to everything that asks during this frame, so it is recorded as
        // consumed under the frame number for the steps that run later.
        tolm::consumeClick(view.clicks, ImGui::GetFrameCount(), false);
        sv.shared.setStatus(status);
    }
    // Mere hovering returns true as well, which makes the caller skip the navigation widget.
    return true;
}

// Relies on the layout built earlier in the frame and does nothing without it. Hovering is enough
// to set overWidget; only a left click changes the camera or a setting.
void viewNavWidgetInput(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (!f.widgetBuilt) return;
    tolm::NavHit hit = tolm::navWidgetHit(f.nav, wiGlm(f.mouseAbs));
    if (!hit.over) return;
    f.overWidget = true;
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
    tolm::ViewCamera& cam = view.live.camera;
    switch (hit.click) {
        case tolm::NavAction::ToggleSect:
            view.live.sectionChip = !view.live.sectionChip;
            break;
        case tolm::NavAction::ToggleWp:
            view.settings.viewsRelativeToPlane = !view.settings.viewsRelativeToPlane;
            break;
        case tolm::NavAction::ToggleOrtho:
            tolm::setOrthographic(view.settings, !view.settings.ortho);
            break;
        case tolm::NavAction::LookAlongTip: {
            glm::vec3 heading = viewGizmoAxis(sv, 0);
            tolm::lookAlong(cam, f.nav.tips[hit.tip].dir, &heading);
            break;
        }
        case tolm::NavAction::Isometric:
            // The sum of the axes leans equally on all three: (1,0,0), (0,1,0) and (0,0,1) give
            // (1,1,1). It is passed on without being normalised, and with no heading.
            tolm::lookAlong(cam, viewGizmoAxis(sv, 0) + viewGizmoAxis(sv, 1) + viewGizmoAxis(sv, 2), nullptr);
            break;
        case tolm::NavAction::None:
            break;
    }
}

}  // namespace

// There is one note at a time: a new one replaces the old and restarts its time, even if the text
// is the same.
void setViewNote(SpectatorView& view, const std::string& note) {
    view.transientNote = note;
    view.transientNoteTime = ImGui::GetTime();
}

namespace {

// Copies the modifiers and tool states into a context and the adjustable values into targets, lets
// applyWheel work on those copies, then writes back only the value its effect names. A new wheel
// target therefore needs both its copy in and its case below.
void viewWheel(AppServices& sv, ViewWindowFrame&) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseWheel == 0.0f) return;
    tolm::WheelContext c;
    c.alt = io.KeyAlt;
    c.ctrl = io.KeyCtrl;
    c.shift = io.KeyShift;
    c.smoothEdit = view.settings.smoothEdit;
    c.biggerWhenClose = view.settings.biggerWhenClose;
    c.orthographic = view.settings.ortho;
    c.brushTool = view.pointTool.tool == tolm::ToolBrush;
    c.polygonTool = view.pointTool.tool == tolm::ToolPolygon;
    c.autoPlaneArmed = view.settings.autoPlaneArmed;
    c.guidedRegistration = sv.guided.active;
    tolm::WheelTargets t;
    t.brushRadius = view.settings.brushRadius;
    t.smoothRadius = view.settings.smoothRadius;
    t.planeSampleRadius = shared.planeSampleRadius.load();
    t.pointSize = view.settings.pointSize;
    t.baseDistance = view.settings.baseDistance;
    t.orbitDistance = view.live.camera.distance;
    tolm::WheelResult r = tolm::applyWheel(c, t, io.MouseWheel);
    switch (r.effect) {
        case tolm::WheelEffect::BrushRadius:
            view.settings.brushRadius = t.brushRadius;
            break;
        case tolm::WheelEffect::SmoothRadius:
            view.settings.smoothRadius = t.smoothRadius;
            break;
        case tolm::WheelEffect::PlaneSampleRadius:
            shared.planeSampleRadius.store(t.planeSampleRadius);
            break;
        case tolm::WheelEffect::PointSizeEveryCloud:
            // The view keeps its own copy of the active style beside the settings, so both are
            // written together; the loop then carries the size to every open cloud's slot.
            view.settings.pointSize = sv.viewCloudStyle.pointSize = t.pointSize;
            for (CloudSlot& s : sv.clouds) s.style.pointSize = t.pointSize;
            break;
        case tolm::WheelEffect::PointSize:
            // Here the slots' own styles are left alone, unlike in the case above.
            view.settings.pointSize = sv.viewCloudStyle.pointSize = t.pointSize;
            break;
        case tolm::WheelEffect::BaseDistance:
            view.settings.baseDistance = sv.viewCloudStyle.baseDistance = t.baseDistance;
            break;
        case tolm::WheelEffect::Zoom:
            view.live.camera.distance = t.orbitDistance;
            // Zoom is the one wheel effect that moves the camera, so it alone stamps the time of
            // the last camera change.
            view.lastCameraChange = ImGui::GetTime();
            break;
        case tolm::WheelEffect::None:
            break;
    }
    if (!r.note.empty()) setViewNote(view, r.note);
}

}  // namespace

// Runs one frame of input in a fixed order. Steps share their results through f and view.clicks,
// so moving a call changes which tool gets a click first.
void viewWindowInput(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const ImGuiIO& io = ImGui::GetIO();
    int frame = ImGui::GetFrameCount();
    // The mouse position is stored before the early return below, so f holds it even when the
    // image is not hovered.
    f.mouseAbs = io.MousePos;
    f.mouse = glm::vec2(io.MousePos.x - f.imageMin.x, io.MousePos.y - f.imageMin.y);
    f.firstPersonAtStart = view.live.camera.firstPerson;
    // Also ahead of the early return, so the double-click state advances on frames when the mouse
    // is off the image.
    tolm::doubleClickStep(view.clicks, ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
    if (!f.firstPersonAtStart) buildNavWidget(sv, f);
    // In first person or off the image only the context menu step runs, and the key and click
    // flags of f keep their false defaults.
    if (f.firstPersonAtStart || !f.hovered) {
        viewContextMenu(st, sv, f);
        return;
    }
    // Snap chips, else the navigation widget, before any tool.
    if (!viewSnapChipInput(sv, f)) viewNavWidgetInput(sv, f);
    f.escape = ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    f.rightClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    f.leftClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    f.leftReleased = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    f.enter = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    // Must come before the tools, so that they meet click state already updated for this frame's
    // release.
    tolm::clickReleaseStep(view.clicks, frame, f.leftReleased);
    // One modal state, the first that applies; otherwise the tools' gestures.
    if (!viewModalToolStep(st, sv, f)) viewToolGestures(sv, f);
    // From here on the steps run even if a modal step took the input; only viewToolGestures was
    // skipped, so each step has to decide for itself whether to stand back.
    viewInstantSectionClicks(sv, f);
    viewWheel(sv, f);
    // While a text field has the keyboard, typed letters must not act as tool keys.
    if (!io.WantTextInput) viewPointToolKeys(sv, f);
    viewFaceToSurfaceKeys(sv, f);
    viewEscapeTools(sv, f);
    viewPointToolInput(sv, f);
    viewPlaneSampleTools(sv, f);
    viewEditGestures(sv, f);
    viewDimensionHandleDrag(sv, f);
    // The conditions are passed as callbacks, so they are evaluated when the gizmo step asks,
    // after the steps above may have changed the tools. The lock test takes the saved planes'
    // mutex, so it must not be called with that mutex held. Both capture sv by reference.
    viewWorkPlaneGizmo(
        sv, f, [&sv] { return viewToolEngaged(sv) || viewLineToolOn(sv) || viewPointToolArmed(sv); },
        [&sv] { return activePlaneLocked(sv); });
    viewSelectionClick(sv, f);
    viewCloudDrag(st, sv, f);
    viewOrbitAndPan(sv, f);
    viewDoubleClick(sv, f);
    viewFrameKey(st, sv, f);
    viewLineToolInput(sv, f);
    // Together with the call before the early return, this gives the context menu one call per
    // frame on either path, here after the tools have had the input.
    viewContextMenu(st, sv, f);
}

}  // namespace tolm
