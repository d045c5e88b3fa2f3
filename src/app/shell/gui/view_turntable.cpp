// The main 3D view's auto orbit ("Auto Orbit" on the View 3D panel): the frame loop turns the
// camera a little every frame and keeps drawing at full rate while it turns. A mouse drag or
// a wheel turn pauses it for a moment, so orbiting, panning and zooming by hand still work.
#include <imgui.h>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "render/view_camera.h"
#include "shell/gui/app_services.h"
#include "shell/gui/view_steps.h"

namespace tolm {

namespace {

ViewCamera& turntableMainCamera(SpectatorView& v) {
    return v.activeSlot == 0 ? v.live.camera : v.slots[0].camera;
}

}  // namespace

bool turntableAnimating(const AppServices& sv) {
    const SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const ViewCamera& cam = view.activeSlot == 0 ? view.live.camera : view.slots[0].camera;
    return view.autoOrbit && cloud && !cloud->points.empty() && sv.spectatorPanelShown && !cam.firstPerson &&
           !view.settings.followHeadset;
}

void turnTurntable(ViewWindowState& st, AppServices& sv) {
    if (!turntableAnimating(sv)) return;
    const ImGuiIO& io = ImGui::GetIO();
    const double now = ImGui::GetTime();
    bool touched = io.MouseWheel != 0.0f;
    for (int b = 0; b < 3; ++b) touched = touched || io.MouseDown[b];
    if (touched) st.turntableHeldUntil = now + 0.4;
    if (now < st.turntableHeldUntil) return;
    turntableStep(turntableMainCamera(sv.view), sv.view.autoOrbitSpeed, io.DeltaTime);
}

}  // namespace tolm
