// The input of a Spectator 3D window, in its fixed order: the snap chips and the navigation
// widget first, then the tools of the view one after the other, the wheel, the camera and the
// context menu. All of it runs only while the mouse is over the view image and the view is not
// in first person; a tool that takes a click makes the tools after it stand back.
#include <imgui.h>

#include <algorithm>

#include "cloudstore/gui/cloud_list.h"
#include "registration/workflow/guided_state.h"
#include "render/view_camera.h"
#include "render/view_wheel.h"
#include "drawing/gui/view_drawing_tools.h"
#include "shell/gui/app.h"
#include "shell/gui/view_window_frame.h"

namespace {

glm::vec2 wiGlm(ImVec2 v) {
    return glm::vec2(v.x, v.y);
}

}  // namespace

void App::buildNavWidget(tolm::ViewWindowFrame& f) {
    const glm::vec3 gizmo[3] = {viewGizmoAxis(0), viewGizmoAxis(1), viewGizmoAxis(2)};
    glm::vec3 axes[3];
    tolm::navWidgetAxes(gizmo, viewGizmoOnPlane(), axes);
    float widest = 0.0f;
    for (const char* t : {"ISO", "WP", "ORTHO"}) widest = std::max(widest, ImGui::CalcTextSize(t).x);
    const tolm::ViewCamera& cam = view.live.camera;
    f.nav = tolm::navWidgetLayout(wiGlm(f.imageMin), f.imageSize.x, axes, cam.yaw, cam.pitch, widest,
                                  ImGui::GetFontSize(), shared.sectionEnabled.load());
    f.widgetBuilt = true;
}

// The modal steps, the first that takes the frame's input: the control points' pick and
// markers, then the cloud tools; with none engaged, the cloud tools' default state.
bool App::viewModalToolStep(tolm::ViewWindowFrame& f) {
    if (controlPointPickStep(f)) return true;
    if (controlPointMarkerClick(f)) return true;
    tolm::AppServices s = services();
    if (tolm::cloudToolModalStep(*cloudList, s, f)) return true;
    // The plane tools take the view's clicks while armed.
    const bool planeTool = view.planeSampleArmed || view.settings.autoPlaneArmed;
    if (!viewToolEngaged() && !planeTool && !f.overWidget) tolm::cloudToolDefaultState(*cloudList, s, f);
    return false;
}

void App::viewWindowInput(tolm::ViewWindowFrame& f) {
    const ImGuiIO& io = ImGui::GetIO();
    int frame = ImGui::GetFrameCount();
    f.mouseAbs = io.MousePos;
    f.mouse = glm::vec2(io.MousePos.x - f.imageMin.x, io.MousePos.y - f.imageMin.y);
    f.firstPersonAtStart = view.live.camera.firstPerson;
    tolm::doubleClickStep(view.clicks, ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
    if (!f.firstPersonAtStart) buildNavWidget(f);
    if (f.firstPersonAtStart || !f.hovered) {
        viewContextMenu(f);
        return;
    }
    // Snap chips, else the navigation widget, before any tool.
    if (!viewSnapChipInput(f)) viewNavWidgetInput(f);
    f.escape = ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    f.rightClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    f.leftClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    f.leftReleased = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    f.enter = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    tolm::clickReleaseStep(view.clicks, frame, f.leftReleased);
    // One modal state, the first that applies; otherwise the tools' gestures.
    tolm::AppServices sv = services();
    if (!viewModalToolStep(f)) tolm::viewToolGestures(sv, f);
    viewInstantSectionClicks(f);
    viewWheel(f);
    if (!io.WantTextInput) viewPointToolKeys(f);
    viewFaceToSurfaceKeys(f);
    viewEscapeTools(f);
    viewPointToolInput(f);
    viewPlaneSampleTools(f);
    tolm::viewEditGestures(sv, f);
    tolm::viewDimensionHandleDrag(sv, f);
    viewWorkPlaneGizmo(f);
    tolm::viewSelectionClick(sv, f);
    viewCloudDrag(f);
    viewOrbitAndPan(f);
    viewDoubleClick(f);
    viewFrameKey(f);
    tolm::viewLineToolInput(sv, f);
    viewContextMenu(f);
}

bool App::viewSnapChipInput(tolm::ViewWindowFrame& f) {
    bool enabled[tolm::kSnapKindCount];
    tolm::snapEnabled(view.settings, enabled);
    int row = -1;
    int kind = tolm::snapChipAt(enabled, wiGlm(f.imageMin), wiGlm(f.mouseAbs), &row);
    if (kind < 0) return false;
    // Hovering a chip keeps the mouse away from the widget and the tools even without a click.
    f.overWidget = true;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        std::string status =
            tolm::snapChipClicked(view.snaps, tolm::snapFlagsOf(view.settings), kind, ImGui::GetTime());
        tolm::consumeClick(view.clicks, ImGui::GetFrameCount(), false);
        shared.setStatus(status);
    }
    return true;
}

void App::viewNavWidgetInput(tolm::ViewWindowFrame& f) {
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
            glm::vec3 heading = viewGizmoAxis(0);
            tolm::lookAlong(cam, f.nav.tips[hit.tip].dir, &heading);
            break;
        }
        case tolm::NavAction::Isometric:
            tolm::lookAlong(cam, viewGizmoAxis(0) + viewGizmoAxis(1) + viewGizmoAxis(2), nullptr);
            break;
        case tolm::NavAction::None:
            break;
    }
}

void App::setViewNote(const std::string& note) {
    view.transientNote = note;
    view.transientNoteTime = ImGui::GetTime();
}

void App::viewWheel(tolm::ViewWindowFrame&) {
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
    c.guidedRegistration = guided->active;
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
            view.settings.pointSize = viewCloudStyle.pointSize = t.pointSize;
            for (CloudSlot& s : clouds) s.style.pointSize = t.pointSize;
            break;
        case tolm::WheelEffect::PointSize:
            view.settings.pointSize = viewCloudStyle.pointSize = t.pointSize;
            break;
        case tolm::WheelEffect::BaseDistance:
            view.settings.baseDistance = viewCloudStyle.baseDistance = t.baseDistance;
            break;
        case tolm::WheelEffect::Zoom:
            view.live.camera.distance = t.orbitDistance;
            view.lastCameraChange = ImGui::GetTime();
            break;
        case tolm::WheelEffect::None:
            break;
    }
    if (!r.note.empty()) setViewNote(r.note);
}
