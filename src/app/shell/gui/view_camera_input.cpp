// The camera of a Spectator 3D window under the mouse and keys: Ctrl / Shift drags that move
// the active cloud, orbit and pan drags, the double click that re-centres the orbit, F that
// frames the selection or the clouds, Shift+F into first person, and the first-person mouse
// look and flight, which run outside the windows while the cursor is captured.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "panels/gui/panel_layout_state.h"
#include "render/view_camera.h"
#include "render/view_camera_input.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/view_steps.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_window_frame.h"

namespace tolm {

namespace {

// The window that hosts the main Spectator 3D window: without platform windows every panel
// lives in the application window.
GLFWwindow* ciHostWindow(GLFWwindow* stored, GLFWwindow* appWindow) {
    return stored ? stored : appWindow;
}

// A work-plane gizmo arrow is being dragged: the same left drag must not also turn the camera
// (the plane would slide along an axis that turns under the mouse) nor move the cloud.
bool ciPlaneDragging(const tolm::ViewToolState& t) {
    return t.gizmoAxis >= 0;
}

void frameShownCloudsInView(AppServices& sv) {
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    tolm::FrameCandidate active;
    if (cloud && !cloud->points.empty()) {
        active.counts = sv.viewCloudStyle.visible && !sv.activeLayerHidden;
        active.mn = cloud->boundsMin;
        active.mx = cloud->boundsMax;
    }
    std::vector<tolm::FrameCandidate> others;
    for (const tolm::CloudDraw& d : view.otherClouds) {
        // A cloud without points has no bounds to give: it would pull the box to its origin.
        if (!d.cloud || !d.visible || d.cloud == cloud.get() || d.cloud->points.empty()) continue;
        others.push_back({d.cloud->boundsMin, d.cloud->boundsMax, true});
    }
    glm::vec3 mn, mx;
    if (tolm::frameShownClouds(active, others, &mn, &mx) == tolm::FrameAllResult::FrameBox)
        viewFrameBox(sv, mn, mx);
    else
        viewClearCameraSet(view);  // the next frame frames the active cloud itself
}

}  // namespace

void viewCloudDrag(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    std::vector<CloudSlot>& clouds = sv.clouds;
    const int& activeCloud = sv.activeCloud;
    f.cloudMoved = false;
    const ImGuiIO& io = ImGui::GetIO();
    bool slotOk = activeCloud >= 0 && activeCloud < int(clouds.size()) && clouds[size_t(activeCloud)].cloud;
    bool enabled = view.cloudDragOption && slotOk && !clouds[size_t(activeCloud)].pose.transformLocked &&
                   !viewPointToolArmed(sv) && (io.KeyCtrl || io.KeyShift) && !io.KeyAlt && !f.overWidget &&
                   !viewToolEngaged(sv) && !ciPlaneDragging(view.tools);
    bool left = ImGui::IsMouseDragging(ImGuiMouseButton_Left),
         right = ImGui::IsMouseDragging(ImGuiMouseButton_Right);
    if (enabled && (left || right)) {
        CloudSlot& slot = clouds[size_t(activeCloud)];
        if (!view.cloudDragging) view.cloudDragBefore = slot.transform;
        tolm::CloudDragStep step = tolm::cloudDragStep(view.live.camera, view.model, io.KeyCtrl, io.KeyShift,
                                                       left, right, io.MouseDelta.x, io.MouseDelta.y);
        if (step.move) {
            slot.pose.tx += step.localMove.x;
            slot.pose.ty += step.localMove.y;
            slot.pose.tz += step.localMove.z;
        } else if (step.rotate) {
            slot.pose.rz += step.rotateZDegrees;
        }
        if (step.move || step.rotate) {
            st.moveDraggedCloud(activeCloud, true);
            view.cloudDragging = true;
            f.cloudMoved = true;
        }
    }
    // A pause of the mouse ends the drag: one undo step per stretch of motion.
    if (view.cloudDragging && !f.cloudMoved) {
        view.cloudDragging = false;
        if (activeCloud >= 0 && activeCloud < int(clouds.size())) {
            st.moveDraggedCloud(activeCloud, false);
            st.pushCloudMoveUndo(activeCloud, view.cloudDragBefore, "drag");
        }
    }
}

void viewOrbitAndPan(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (f.cloudMoved) return;
    const ImGuiIO& io = ImGui::GetIO();
    tolm::ViewCamera& cam = view.live.camera;
    int orbitButton = std::clamp(int(view.settings.orbitButton), 0, 2);
    int panButton = std::clamp(int(view.settings.panButton), 0, 2);
    if (!viewToolEngaged(sv) && !viewPointToolArmed(sv) && !f.overWidget && !ciPlaneDragging(view.tools) &&
        ImGui::IsMouseDragging(orbitButton)) {
        tolm::orbitDrag(cam, io.MouseDelta.x, io.MouseDelta.y);
        view.lastCameraChange = ImGui::GetTime();
    }
    // Panning works whatever tool is on.
    if (ImGui::IsMouseDragging(panButton)) tolm::panDrag(cam, io.MouseDelta.x, io.MouseDelta.y);
}

void viewDoubleClick(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (!ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) return;
    if (viewToolEngaged(sv) || viewPointToolArmed(sv) || viewLineToolOn(sv) || view.settings.followHeadset ||
        f.overWidget || view.clicks.doubleClickUsed || ciPlaneDragging(view.tools))
        return;
    glm::vec3 hit;
    if (viewPickPointAllClouds(sv, f, &hit)) tolm::orbitToViewPoint(view.live.camera, hit);
    view.lastCameraChange = ImGui::GetTime();
    view.clicks.doubleClickUsed = true;
    cancelDeferredDeselect(sv);
}

void viewFrameKey(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    VrShared& shared = sv.shared;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || !ImGui::IsKeyPressed(ImGuiKey_F, false)) return;
    if (io.KeyShift) {
        size_t selectedLines = shared.selection.copy().size();
        if (selectedLines >= 2) {
            createFaceFromSelectedLines(sv);
            return;
        }
        if (!f.mainView) {
            shared.setStatus(
                "First-person works in the main Spectator 3D window (extra views stay in orbit).");
            return;
        }
        startFirstPerson(st, sv);
        return;
    }
    if (!hasCurrentCloud(sv)) {
        st.frameDrawingPending = st.drawingOnlyIsCurrent();  // frames the drawing again
        return;
    }
    if (viewFrameSelection(sv)) return;
    frameShownCloudsInView(sv);
}

void startFirstPerson(ViewWindowState& st, AppServices& sv) {
    SpectatorView& view = sv.view;
    tolm::ViewCamera& cam = view.live.camera;
    cam.firstPerson = true;
    // The mouse cannot drive the virtual headset and the desktop camera at once.
    sv.shared.mouseDriveOn.store(false);
    tolm::updateOrbitEye(cam);
    GLFWwindow* host = ciHostWindow(st.mainViewHostWindow, sv.window);
    glfwSetInputMode(host, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    glfwGetCursorPos(host, &st.firstPersonCursor[0], &st.firstPersonCursor[1]);
}

// While first person runs in the main window: the mouse turns the look, the wheel sets the
// speed and W A S D Q E fly. Escape, a right click, the window losing the focus or the main
// window being closed end it.
void firstPersonCursorMode(ViewWindowState& st, AppServices& sv) {
    SpectatorView& view = sv.view;
    double (&firstPersonCursor)[2] = st.firstPersonCursor;
    tolm::ViewCamera& cam = view.live.camera;  // the main window's set is live here
    if (!cam.firstPerson) return;
    const ImGuiIO& io = ImGui::GetIO();
    GLFWwindow* host = ciHostWindow(st.mainViewHostWindow, sv.window);
    bool keep = sv.spectatorPanelShown && !ImGui::IsKeyPressed(ImGuiKey_Escape, false) &&
                !ImGui::IsMouseClicked(ImGuiMouseButton_Right) && glfwGetWindowAttrib(host, GLFW_FOCUSED);
    if (!keep) {
        cam.firstPerson = false;
        glfwSetInputMode(host, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        tolm::orbitFromEye(cam);
        return;
    }
    double x = 0, y = 0;
    glfwGetCursorPos(host, &x, &y);
    float dx = float(x - firstPersonCursor[0]), dy = float(y - firstPersonCursor[1]);
    firstPersonCursor[0] = x;
    firstPersonCursor[1] = y;
    tolm::firstPersonLook(cam, view.settings.invertLookX, view.settings.invertLookY, dx, dy);
    if (io.MouseWheel != 0.0f) {
        cam.flySpeed = tolm::firstPersonWheel(cam.flySpeed, io.MouseWheel);
        view.settings.firstPersonSpeed = cam.flySpeed;
    }
    auto held = [](ImGuiKey k) { return ImGui::IsKeyDown(k) ? 1.0f : 0.0f; };
    float forward = held(ImGuiKey_W) - held(ImGuiKey_S);
    float right = held(ImGuiKey_D) - held(ImGuiKey_A);
    float up = held(ImGuiKey_E) - held(ImGuiKey_Q);
    float factor = io.KeyShift ? 0.3f : 1.0f;
    tolm::flyMove(cam, forward, right, up, cam.flySpeed * factor * io.DeltaTime);
}

}  // namespace tolm
