// The "View VR" panel: starts and stops the VR session, with a headset or in virtual VR, and
// the settings the session takes at its start. The session runs on its own thread; nothing
// here waits for it.
#include <algorithm>
#include <cmath>

#include "cloudstore/loaded_octree.h"
#include "imgui.h"
#include "panels/gui/view_vr_cards.h"
#include "panels/gui/view_vr_panel.h"
#include "panels/gui/vr_copies_state.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// Starts and stops the VR session and draws the View VR panel, whose values come partly from the
// atomics in VrShared and partly from the working copies in sv.vrCopies. The buttons lead to
// startVrSession, which publishes the headset kind and point size and then calls startSession with
// the cloud. While a session runs, the shared point size is copied back into the working copy;
// while none runs, the working copy is what the next start uses. The drawing, point style and
// display rows come from the cards' functions.
constexpr float kVrCardGreen[3] = {0.27f, 0.66f, 0.35f};
constexpr float kVrCardBlue[3] = {0.30f, 0.52f, 0.90f};

// A width of -1 stretches the button to the right edge. The two pushed colours must be popped
// before returning, or they would tint every later button; the pressed colour is not pushed and
// stays the theme's.
bool vrTintedButton(const char* label, ImVec4 base, ImVec4 hovered, float height) {
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    bool clicked = ImGui::Button(label, ImVec2(-1, height));
    ImGui::PopStyleColor(2);
    return clicked;
}

}  // namespace

void tolm::stopVrSession(AppServices& sv) {
    VrShared& shared = sv.shared;
    shared.stopSession();
}

// The VR session comes with the headset road; until then the menu says so instead of doing
// nothing.
void tolm::startVrChecked(AppServices& sv) {
    // Stricter than startVrSession: an octree without points is refused here with a status text,
    // whereas the panel's buttons accept it and show the drawing alone.
    if (!sv.cloud || sv.cloud->points.empty()) {
        sv.shared.setStatus("Open a point cloud before starting VR.");
        return;
    }
    startVrSession(sv, false);
}

void tolm::startVrSession(AppServices& sv, bool virtualHeadset) {
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    VrDisplayCopies& vrCopies = sv.vrCopies;
    // A missing cloud ends the call silently; an empty one passes.
    if (!cloud) return;
    const VrDisplayCopies& c = vrCopies;
    // Both settings are stored before startSession, so the session it starts finds them already in
    // place.
    shared.virtualVr.store(virtualHeadset);
    shared.pointSize.store(c.pointSize);
    // Copying the shared_ptr adds an owner without duplicating any points, so the octree stays
    // alive through the call even if sv.cloud is replaced.
    std::shared_ptr<tolm::LoadedOctree> copy = cloud;
    shared.startSession(copy, c.initialSize, c.pointSize);
}

void tolm::drawViewVr(AppServices& sv, bool& open) {
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    VrDisplayCopies& vrCopies = sv.vrCopies;
    const bool& vrRunning = sv.vrRunning;
    if (!tolm::beginPanel("View VR", &open)) return;
    VrDisplayCopies& c = vrCopies;
    if (tolm::beginCard("VR session", kVrCardGreen, true)) {
        if (vrRunning) {
            if (vrTintedButton("Stop VR", ImVec4(0.55f, 0.18f, 0.18f, 1), ImVec4(0.68f, 0.22f, 0.22f, 1), 42.0f))
                shared.requestStop();
        } else {
            const bool haveCloud = static_cast<bool>(cloud);
            ImGui::BeginDisabled(!haveCloud);
            // Records the choice, 0 for none, 1 for a headset and 2 for virtual, and acts on it
            // after EndDisabled, so the start does not run between the paired ImGui calls.
            int start = 0;
            if (vrTintedButton("Start VR", ImVec4(0.16f, 0.5f, 0.22f, 1), ImVec4(0.2f, 0.62f, 0.28f, 1), 42.0f))
                start = 1;
            if (ImGui::Button("Start VIRTUAL VR (no headset)", ImVec2(-1, 0))) start = 2;
            ImGui::SameLine();
            tolm::helpMarker(
                "Runs the REAL VR session -- the same loop, tools, radial menus and rendering -- against a simulated "
                "headset instead of OpenXR. The VR mirror panel shows the left eye; the 'Virtual VR drive' controls "
                "below it move the head and press the controller buttons.\n\nFor testing VR features and measuring VR "
                "performance at the desk. Frame timings appear in the status overlay at the bottom of the 3D view and "
                "behave like the headset's (same code path), minus the compositor wait.");
            ImGui::EndDisabled();
            if (start && haveCloud) startVrSession(sv, start == 2);
            if (haveCloud && cloud->points.empty()) ImGui::TextDisabled("No cloud loaded -- VR shows your drawing only.");
        }
        const std::string status = shared.sessionStatusText();
        if (!status.empty()) {
            // Passed through "%s" so that a percent sign in the status is printed and not read as
            // a format.
            ImGui::TextWrapped("%s", status.c_str());
            tolm::reportText("vr_status", status.c_str());
        }
        // Resolution and MSAA are locked during a session because they take effect only at a
        // start.
        ImGui::BeginDisabled(vrRunning);
        float percent = c.vrResolution * 100.0f;
        if (tolm::propSliderFloat("VR resolution", &percent, 30.0f, 150.0f, "%.0f%%")) {
            // The slider works in percent and the settings in fractions: 60 is stored as 0.6. The
            // working copy and the shared value are written together so they stay equal.
            c.vrResolution = std::clamp(percent, 30.0f, 150.0f) / 100.0f;
            shared.renderScale.store(c.vrResolution);
        }
        ImGui::SameLine();
        tolm::helpMarker("Per-eye render resolution as a percentage of the headset's recommended size. Higher is "
                         "sharper but costs performance; dropping below 90 fps causes reprojection artefacts. Applied "
                         "when you next start VR.");
        static const char* const kMsaa[] = {"Off", "2x", "4x", "8x"};
        static const int kMsaaSamples[] = {1, 2, 4, 8};
        const int samples = shared.msaaSamples.load();
        // A sample count that matches no entry shows as 4x, index 2, without being stored. Picking
        // a button stores the count, not the index: index 3 stores 8.
        int choice = 2;
        for (int i = 0; i < 4; ++i)
            if (kMsaaSamples[i] == samples) choice = i;
        if (tolm::propChoiceButtons("MSAA##vr", &choice, kMsaa, 4, 4)) shared.msaaSamples.store(kMsaaSamples[choice]);
        ImGui::SameLine();
        tolm::helpMarker("Multisample anti-aliasing: smooths edges of points and lines. Clamped to what the GPU "
                         "supports. Applied when you next start VR.");
        ImGui::EndDisabled();
        tolm::endCard();
    }
    tolm::drawVrDrawingCard(shared, vrRunning);
    if (tolm::beginCard("Points", kVrCardBlue, true)) {
        // During a session the size may change outside this panel, so the shared value is taken
        // first; otherwise the slider would show a stale one.
        if (vrRunning) c.pointSize = shared.pointSize.load();
        if (tolm::propSliderFloat("Point size", &c.pointSize, 1.0f, 24.0f, "%.1f px")) shared.pointSize.store(c.pointSize);
        tolm::drawVrPointStyleRows(shared);
        bool showCloud = shared.cloudVisible.load();
        if (ImGui::Checkbox("Show point cloud", &showCloud)) {
            shared.cloudVisible.store(showCloud);
            c.cloudVisible = showCloud;
        }
        ImGui::SameLine();
        tolm::helpMarker("Hide the cloud to inspect the drawn lines on their own. In VR, click the left thumbstick to "
                         "toggle this.");
        if (vrRunning) {
            const float min = shared.scaleMin.load(), max = shared.scaleMax.load();
            // The slider is relative to ten times the smallest scale, so its low end of 0.1x is
            // exactly that minimum. With min 0.01 the base is 0.1: a world scale of 0.5 shows as
            // 5.00x, and 20x stores 2.0 if max allows it. A base of 0 or less shows 1 and stores
            // the slider's value unscaled, still clamped.
            const float base = 10.0f * min;
            float shown = base > 0.0f ? shared.worldScale.load() / base : 1.0f;
            if (tolm::propSliderFloat("Cloud scale", &shown, 0.1f, 100.0f, "%.2fx", ImGuiSliderFlags_Logarithmic))
                shared.worldScale.store(std::clamp(shown * (base > 0.0f ? base : 1.0f), min, max));
        } else {
            // Goes only into the working copy, since startSession takes it as an argument; a
            // running session gets the scale slider instead.
            tolm::propDragFloat("Initial size", &c.initialSize, 0.05f, 0.2f, 20.0f, "%.2f m");
        }
        tolm::endCard();
    }
    tolm::drawVrDisplayCards(shared);
}
