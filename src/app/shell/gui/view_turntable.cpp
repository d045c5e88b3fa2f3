// The main 3D view's auto orbit ("Auto Orbit" on the View 3D panel): the frame loop turns the
// camera a little every frame and keeps drawing at full rate while it turns. A mouse drag or
// a wheel turn pauses it for a moment, so orbiting, panning and zooming by hand still work.
#include <imgui.h>
#include <GLFW/glfw3.h>

#include "panels/gui/panel_layout_state.h"
#include "render/view_camera.h"
#include "shell/gui/app.h"

namespace {

tolm::ViewCamera& turntableMainCamera(SpectatorView& v) {
    return v.activeSlot == 0 ? v.live.camera : v.slots[0].camera;
}

}  // namespace

bool App::turntableAnimating() const {
    const tolm::ViewCamera& cam = view.activeSlot == 0 ? view.live.camera : view.slots[0].camera;
    return view.autoOrbit && cloud && !cloud->points.empty() && panels.spectator3d && !cam.firstPerson &&
           !view.settings.followHeadset;
}

void App::turnTurntable() {
    if (!turntableAnimating()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const double now = ImGui::GetTime();
    bool touched = io.MouseWheel != 0.0f;
    for (int b = 0; b < 3; ++b) touched = touched || io.MouseDown[b];
    if (touched) turntableHeldUntil = now + 0.4;
    if (now < turntableHeldUntil) return;
    tolm::turntableStep(turntableMainCamera(view), view.autoOrbitSpeed, io.DeltaTime);
}
