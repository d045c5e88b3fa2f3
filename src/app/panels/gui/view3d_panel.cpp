// The "View 3D" panel: the settings of the desktop 3D view, card by card. Every control edits
// a field of the view, the App or the shared block in place; the view reads them when it draws
// its next frame.
#include <imgui.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "drawing/camera_framing.h"
#include "panels/gui/vr_copies_state.h"
#include "render/cloud_draw.h"
#include "render/gui/spectator_view.h"
#include "render/gui/vulkan_context.h"
#include "render/view_camera.h"
#include "panels/gui/panel_cards.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// Lays out the View 3D panel as a sequence of cards, each opened with an accent colour, filled by
// its own draw function and closed only if it was opened. The camera, detail and point-budget
// cards are defined here too. Camera and view settings are mostly edited in place, while mode
// switches that touch more than one field go through helper calls. Detail settings are kept as a
// local copy and pushed to the shared block on a change, and the point budget is read from the
// shared block afresh each frame. The enumerators index the accent palette, so their order must
// match it.
enum V3dAccent { kV3dBlue = 0, kV3dTeal, kV3dGreen, kV3dRed, kV3dOrange, kV3dPurple, kV3dAmber, kV3dSky, kV3dPink, kV3dSlate };

// Indexes the palette without a bounds check, so callers pass V3dAccent values. The pointer is
// fetched on each call rather than kept, so a changed palette colour shows on the next draw.
const float* v3dColour(int accent) {
    return tolm::accentPalette()[accent].live;
}

// Button tinted with an accent: three quarters of the colour at rest and the full colour under the
// mouse, so a channel of 0.8 rests at 0.6. The pressed colour stays the theme's.
bool v3dButton(const char* label, int accent, ImVec2 size) {
    const float* c = v3dColour(accent);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(c[0] * 0.75f, c[1] * 0.75f, c[2] * 0.75f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(c[0], c[1], c[2], 1.0f));
    const bool hit = ImGui::Button(label, size);
    // Must equal the number of pushes above, or the tint would leak into later widgets.
    ImGui::PopStyleColor(2);
    return hit;
}

}  // namespace

// Runs every frame, even with the panel closed, because the render dialog has to be drawn either
// way. The order of the calls is the order of the cards on screen.
void tolm::drawView3d(AppServices& sv, bool& open) {
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    tolm::AppServices& s = sv;
    tolm::drawView3dRenderDialog(s);  // the save dialog of the render card lives outside the panel
    if (!open) return;
    if (tolm::beginPanel("View 3D", &open)) {
        if (tolm::beginCard("Camera", v3dColour(kV3dBlue), true)) {
            tolm::drawView3dCamera(sv);
            tolm::endCard();
        }
        if (tolm::beginCard("Performance (LOD)", v3dColour(kV3dGreen), true)) {
            tolm::drawView3dLod(sv);
            tolm::endCard();
        }
        std::string points = "Points";
        // The index is checked at both ends, so -1 or an index past the end of the list leaves the
        // plain title.
        if (activeCloud >= 0 && activeCloud < int(clouds.size())) points += " - " + clouds[size_t(activeCloud)].name;
        // ImGui takes the ID only from "###" onwards, so "Points - A" and "Points - B" count as
        // the same card.
        points += "###ptsSec";  // the open state stays whatever cloud is selected
        if (tolm::beginCard(points.c_str(), v3dColour(kV3dTeal), true, "Points")) {
            tolm::drawView3dPoints(sv);
            tolm::endCard();
        }
        if (tolm::beginCard("Point Cloud", v3dColour(kV3dSky), true)) {
            tolm::drawView3dPointCloud(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Lines", v3dColour(kV3dAmber), true)) {
            tolm::drawView3dLines(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Display & background", v3dColour(kV3dSlate), true)) {
            tolm::drawView3dDisplay(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Shading (EDL / SSAO)", v3dColour(kV3dPurple), false)) {
            tolm::drawView3dShading(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Faces", v3dColour(kV3dSky), false)) {
            tolm::drawView3dFaces(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Surfaces", v3dColour(kV3dTeal), false)) {
            tolm::drawView3dSurfaces(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Work plane", v3dColour(kV3dPurple), false, "Work plane##v3d")) {
            tolm::drawView3dWorkPlane(s);
            tolm::endCard();
        }
        if (tolm::beginCard("Renders & orthophotos", v3dColour(kV3dPurple), false)) {
            tolm::drawView3dRenders(s);
            tolm::endCard();
        }
    }
    tolm::endPanel();
}

// Works on the live camera as well as the settings, so the buttons take effect without an apply
// step. Where a checkbox edits a local copy, the change needs more than a flag and is carried out
// by the code under it.
void tolm::drawView3dCamera(AppServices& sv) {
    auto& view = sv.view;
    auto& window = sv.window;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& shared = sv.shared;
    auto& vrRunning = sv.vrRunning;
    const auto& startFirstPerson = sv.startFirstPerson;
    const auto& viewGizmoAxis = sv.viewGizmoAxis;
    const auto& workPlaneActive = sv.workPlaneActive;
    const auto& currentViewModel = sv.currentViewModel;
    tolm::ViewSettings& s = view.settings;
    tolm::ViewCamera& cam = view.live.camera;
    // A copy, because both directions need extra work: entering is left to startFirstPerson, and
    // leaving is done below.
    bool fp = cam.firstPerson;
    if (ImGui::Checkbox("First-person (WASD + mouse)", &fp)) {
        if (fp) {
            startFirstPerson();
        } else {
            cam.firstPerson = false;
            // The cursor must be given back on leaving, or the user would be left without a
            // pointer to work the panel.
            glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
            // Orbiting needs a target, so it is worked out from where the eye stands now, after
            // the first-person flag is cleared.
            tolm::orbitFromEye(cam);
        }
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "Free-fly like the VR mirror: WASD/QE move, mouse looks, Shift slows, and the WHEEL sets the fly speed (15% "
        "a notch -- there is nothing to zoom towards when the camera IS the viewpoint). Esc or right-click releases "
        "the mouse. Otherwise the view orbits: left-drag orbit, double-click a point to orbit it, middle-drag pan, "
        "wheel zoom (single click selects vertices).");
    ImGui::Checkbox("Invert look X", &s.invertLookX);
    ImGui::SameLine();
    ImGui::Checkbox("Invert look Y", &s.invertLookY);
    ImGui::SameLine();
    tolm::helpMarker("Flip the first-person mouse-look horizontally / vertically.");
    ImGui::TextDisabled("Orbit / pan mouse buttons: Controls panel.");
    ImGui::Checkbox("Auto Orbit", &view.autoOrbit);
    ImGui::SameLine();
    tolm::helpMarker(
        "The view turns about its target; a negative speed turns the other way. Drag-orbiting pauses it and it "
        "resumes on release; zoom, pan and every tool keep working; first-person and Follow headset take priority; "
        "extra 3D view windows never auto-orbit. While it is on the program keeps drawing at full rate instead of "
        "idling (minimised it still sleeps).");
    // The speed row exists only while auto orbit is on; the value is kept when it is hidden.
    if (view.autoOrbit)
        tolm::propSliderFloat("Orbit speed", &view.autoOrbitSpeed, -90.0f, 90.0f, "%.1f\xC2\xB0/s",
                              ImGuiSliderFlags_AlwaysClamp);
    ImGui::Checkbox("Views relative to work plane", &s.viewsRelativeToPlane);
    // Edited as a copy and handed to setOrthographic, which changes other settings too. The
    // point-size fields are copied to the cloud style only after that call, so that they carry its
    // results.
    bool ortho = s.ortho;
    if (ImGui::Checkbox("Orthographic projection", &ortho)) {
        tolm::setOrthographic(s, ortho);
        // Leaving orthographic projection resets the selected cloud's point sizing too.
        viewCloudStyle.pointSize = s.pointSize;
        viewCloudStyle.biggerWhenClose = s.biggerWhenClose;
        viewCloudStyle.baseDistance = s.baseDistance;
    }

    // Near clip: each mode keeps its own value.
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Near clip");
    ImGui::SameLine(tolm::kPropColumn);
    static const char* const kClipModes[2] = {"%", "Mts"};
    // Mode 0 is a percentage and mode 1 is metres; the code below treats anything other than 1 as
    // a percentage. Each mode writes its own field, so switching back and forth loses neither
    // value.
    tolm::choiceButtons("##nearclipmode", &s.clipMode, kClipModes, 2, 2, tolm::kPropColumn);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x, 90.0f, 230.0f));
    if (s.clipMode == 1)
        ImGui::DragFloat("##nearclipm", &s.clipMetres, 0.02f, 0.0f, 10000.0f, "%.2f m", ImGuiSliderFlags_AlwaysClamp);
    else
        ImGui::SliderFloat("##nearclippc", &s.clipPercent, 0.0f, 95.0f, "%.0f %%", ImGuiSliderFlags_AlwaysClamp);
    const float active = s.clipMode == 1 ? s.clipMetres : s.clipPercent;
    // The note needs both a non-zero value in the chosen mode and a clip the view reports as
    // active.
    if (active > 0.0f && view.depthClip.active) ImGui::TextDisabled("%s", tolm::nearClipNote(view.depthClip).c_str());

    ImGui::TextDisabled("View:");
    // Six buttons with five gaps between them: 630 px with 6 px spacing gives 100 px each. Adding
    // a button means changing both numbers.
    const float w = (ImGui::GetContentRegionAvail().x - 5 * ImGui::GetStyle().ItemSpacing.x) / 6;
    // Moves nothing by itself: clearing the flag leaves the framing to be done later by the view.
    if (v3dButton("Frame", kV3dBlue, ImVec2(w, 0))) cam.framed = false;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Re-frame the visible cloud (F). After a crop or a delete this frames what is left, not the original "
            "extent.");
    // One reference axis shared by Top, Front and Right, so the three views agree on heading.
    const glm::vec3 yawRef = viewGizmoAxis(0);
    ImGui::SameLine();
    if (v3dButton("Top", kV3dBlue, ImVec2(w, 0))) tolm::lookAlong(cam, viewGizmoAxis(1), &yawRef);
    ImGui::SameLine();
    if (v3dButton("Front", kV3dBlue, ImVec2(w, 0))) tolm::lookAlong(cam, viewGizmoAxis(2), &yawRef);
    ImGui::SameLine();
    if (v3dButton("Right", kV3dBlue, ImVec2(w, 0))) tolm::lookAlong(cam, viewGizmoAxis(0), &yawRef);
    ImGui::SameLine();
    if (v3dButton("Iso", kV3dBlue, ImVec2(w, 0)))
        tolm::lookAlong(cam, viewGizmoAxis(0) + viewGizmoAxis(1) + viewGizmoAxis(2), nullptr);
    ImGui::SameLine();
    ImGui::BeginDisabled(!workPlaneActive());
    if (v3dButton("Plane", kV3dTeal, ImVec2(w, 0))) tolm::viewWorkPlane(cam, currentViewModel(), shared);
    ImGui::EndDisabled();

    // Only the switch is greyed when VR is not running. The rows below depend on the setting
    // itself, so they stay visible if it was left on.
    ImGui::BeginDisabled(!vrRunning);
    ImGui::Checkbox("Follow headset", &s.followHeadset);
    ImGui::EndDisabled();
    if (s.followHeadset) {
        ImGui::TextDisabled("Match headset:");
        ImGui::SameLine();
        ImGui::Checkbox("X##m", &s.matchX);
        ImGui::SameLine();
        ImGui::Checkbox("Y##m", &s.matchY);
        ImGui::SameLine();
        ImGui::Checkbox("Z##m", &s.matchZ);
        // The count is copied out under the lock, and the lock is released before the buttons are
        // drawn and before a click calls replace.
        size_t guides = 0;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.guides.mutex);
            guides = shared.guides.items.size();
        }
        ImGui::SameLine();
        // The suffix gives "0 guides", "1 guide" and "2 guides".
        ImGui::TextDisabled("(%zu guide%s)", guides, guides == 1 ? "" : "s");
        ImGui::SameLine();
        ImGui::BeginDisabled(guides == 0);
        if (v3dButton("Clear guides", kV3dRed, ImVec2(0, 0))) shared.guides.replace({});
        ImGui::EndDisabled();
    }
}

// The checkbox and slider edit the vrCopies fields, and the shared atomics are written only when a
// widget reports a change. Code that changes the shared values elsewhere has to update these
// copies too, since they are not read back here.
void tolm::drawView3dLod(AppServices& sv) {
    auto& vrCopies = sv.vrCopies;
    auto& shared = sv.shared;
    if (ImGui::Checkbox("LOD culling", &vrCopies.lodCulling)) shared.lodCulling.exchange(vrCopies.lodCulling);
    ImGui::SameLine();
    tolm::helpMarker(
        "Skips octree nodes outside the view and reduces detail far away. Big FPS win on large clouds; disable to "
        "always draw every loaded point.");
    // Turning culling off hides the point budget as well as the detail slider.
    if (!vrCopies.lodCulling) return;
    // On a logarithmic scale equal travel means an equal ratio: halfway between 0.2 and 4.0 is
    // about 0.89, not 2.1.
    if (tolm::propSliderFloat("LOD detail", &vrCopies.lodDetail, 0.2f, 4.0f, "%.2fx", ImGuiSliderFlags_Logarithmic))
        shared.lodDetail.exchange(vrCopies.lodDetail);
    ImGui::SameLine();
    tolm::helpMarker("How far fine detail stays visible. Higher = sharper at distance but slower; lower = faster.");
    tolm::drawView3dPointBudget(sv);
}

// One shared number holds both the mode and the value: above zero it is a manual budget in
// millions of points, otherwise the budget is automatic. No separate flag is stored.
void tolm::drawView3dPointBudget(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    float millions = shared.drawBudgetM.load();
    // Written as a negated comparison so that NaN counts as automatic too, along with zero and
    // negative values.
    bool automatic = !(millions > 0.0f);
    const bool cpu = tolm::renderDeviceIsCpu();
    // Worked out before the checkbox, because unticking it needs the budget in force as its
    // starting value.
    const uint64_t now = tolm::framePointBudget(millions, cpu);
    if (ImGui::Checkbox("Auto point budget", &automatic)) {
        // Leaving automatic carries on from the current budget: 12,000,000 points become 12.0, so
        // the view does not jump. Returning to automatic stores 0.
        millions = automatic ? 0.0f : float(double(now) / 1e6);
        shared.drawBudgetM.exchange(millions);
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "The most points drawn in a frame, over every cloud shown: the octree nodes largest on screen are drawn "
        "first, so the view stays an even overview with the finest detail nearest the camera, and the window stays "
        "responsive zoomed in on a dense scan. Auto suits the device (fewer on a software renderer). A cloud "
        "opened as a reduced overview reads its finer nodes from its octree folder near the camera within the "
        "same budget, and lets them go when far. Captures and orthophotos draw every loaded node whatever the "
        "budget.");
    if (automatic) {
        ImGui::TextDisabled("   %.1f M points a frame", double(now) / 1e6);
    } else if (tolm::propSliderFloat("Point budget", &millions, 0.5f, 500.0f, "%.1f M", ImGuiSliderFlags_Logarithmic)) {
        // The floor matters beyond the slider's own range, because a stored 0 would switch the
        // budget back to automatic.
        shared.drawBudgetM.exchange(std::max(0.5f, millions));
    }
    // Shown in both modes, but only when the view has drawn some of these points.
    if (view.detailPointsDrawn > 0)
        ImGui::TextDisabled("   %.2f M of them finer detail read from the folders", double(view.detailPointsDrawn) / 1e6);
}
