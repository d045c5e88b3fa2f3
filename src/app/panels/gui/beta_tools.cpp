// The "Beta tools" panel: density-aware point sizing and the desktop controls of the Edge
// Finder, whose steps run on the VR thread: every button only raises a request counter.
#include <cstdio>

#include <imgui.h>

#include "panels/diagnostic_panels.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// A width of -1 stretches the button to the right edge of the panel. The result is masked with
// enabled, so a greyed button cannot raise a request.
bool wideButton(const char* label, const float rgb[3], bool enabled) {
    ImGui::BeginDisabled(!enabled);
    bool pressed = tolm::colourButton(label, rgb, ImVec2(-1.0f, 0.0f));
    ImGui::EndDisabled();
    return pressed && enabled;
}

// Writes to the shared atomic only in a frame where the widget reports a change. Storing each
// frame would overwrite a value that another thread had set since this frame's load.
template <class T>
void storeOnChange(bool changed, std::atomic<T>& target, T value) {
    if (changed) target.exchange(value);
}
}  // namespace

namespace tolm {

void drawBetaTools(AppServices& sv, bool& open) {
    auto& shared = sv.shared;
    // endPanel is needed on this early return too, since it pairs with beginPanel whatever that
    // returned.
    if (!tolm::beginPanel("Beta tools", &open)) {
        tolm::endPanel();
        return;
    }
    ImGui::TextDisabled("Experimental tools -- behaviour may change.");
    bool density = shared.splatDensity.load();
    storeOnChange(ImGui::Checkbox("Density-aware point size", &density), shared.splatDensity, density);
    // density is the local copy that the checkbox has just edited, so the slider appears or goes
    // in the same frame as the click.
    if (density) {
        float splat = shared.splatScale.load();
        // The clamp is wider than the slider, so a typed 6 is stored as 6 while a typed 20 is
        // stored as 8.
        if (tolm::propSliderFloat("Splat scale", &splat, 0.25f, 4.0f, "%.2fx"))
            shared.splatScale.exchange(tolm::clampSplatScale(splat));
        ImGui::SameLine();
        tolm::helpMarker("Multiplies the derived size. 1.00x draws each point just covering its neighbours' spacing; "
                         "raise it to close remaining gaps, lower it if surfaces look waxy.");
    }
    ImGui::Separator();
    bool edge = shared.betaEdgeFinder.load();
    // Goes through setEdgeFinderEnabled and not a plain store, because switching off must also
    // raise the clear request.
    if (ImGui::Checkbox("Edge Finder v1", &edge)) tolm::setEdgeFinderEnabled(shared, edge);
    ImGui::SameLine();
    tolm::helpMarker("Slice -> flatten -> trace: projects a slab of the cloud onto the locked work plane, keeps the "
                     "island under the plane centre, then traces its edges into CAD lines. In VR the B button opens "
                     "the EXTRAS radial, whose AUTO-EDGE option runs every step and commits the result in one shot.");
    if (edge) drawEdgeFinderControls(sv);
    tolm::endPanel();
}

// Draws the controls from top to bottom in the order of the steps. Buttons are greyed by the
// gates, while the settings between them stay editable, so they can be set before there is
// anything to trace.
void drawEdgeFinderControls(AppServices& sv) {
    auto& shared = sv.shared;
    auto& vrRunning = sv.vrRunning;
    // Both counts are loaded once, so the gates and the count line at the bottom agree within a
    // frame even if the VR thread changes them meanwhile.
    const int P = shared.betaProjectedPoints.load(), E = shared.betaPreviewEdges.load();
    const tolm::EdgeFinderGates g = tolm::edgeFinderGates(vrRunning, shared.planeLocked.load(), P, E);
    if (!g.hint.empty()) ImGui::TextColored(ImVec4(1.0f, 0.72f, 0.30f, 1.0f), "%s", g.hint.c_str());
    ImGui::TextDisabled("VR: B opens the EXTRAS radial (AUTO-EDGE / CLEAR).");
    // The automatic run has a counter of its own and leaves betaStep alone; the numbered buttons
    // go through requestEdgeFinderStep.
    if (wideButton("Auto-run all steps + commit", tolm::kUiGreen, g.autoRun)) shared.betaAutoRequests.fetch_add(1);
    ImGui::TextDisabled("Step 1 (Refine work plane) moved to the Work plane panel.");
    // The number passed is the one on the label: this button stores step 2 and then raises the
    // step counter.
    if (wideButton("2  Project slab onto work plane", tolm::kUiBlue, g.project)) tolm::requestEdgeFinderStep(shared, 2);
    if (wideButton("3  Keep the island at the plane centre", tolm::kUiBlue, g.island)) tolm::requestEdgeFinderStep(shared, 3);
    float cell = shared.betaCellM.load();
    storeOnChange(tolm::propSliderFloat("Island cell", &cell, 0.02f, 1.0f, "%.2f m", ImGuiSliderFlags_Logarithmic),
                  shared.betaCellM, cell);
    int algo = shared.betaEdgeAlgo.load();
    // The entries are separated by null characters and chosen by index: 0 and 1 are the two alpha
    // shapes, 2 is the concave hull.
    storeOnChange(tolm::propCombo("Edge algorithm", &algo, "Alpha shape (precise)\0Alpha shape (grid)\0Concave hull\0"),
                  shared.betaEdgeAlgo, algo);
    // The shape size is hidden for the concave hull only; the stored betaAlphaM is not touched, so
    // it is back when an alpha shape is chosen again.
    if (algo != 2) {
        float alpha = shared.betaAlphaM.load();
        storeOnChange(tolm::propSliderFloat("Shape size", &alpha, 0.02f, 2.0f, "%.2f m", ImGuiSliderFlags_Logarithmic),
                      shared.betaAlphaM, alpha);
    }
    if (wideButton("4  Trace edges (preview)", tolm::kUiBlue, g.trace)) tolm::requestEdgeFinderStep(shared, 4);
    if (wideButton("5  Simplify edges (preview)", tolm::kUiBlue, g.simplify)) tolm::requestEdgeFinderStep(shared, 5);
    float tol = shared.betaSimpTol.load();
    storeOnChange(tolm::propSliderFloat("Tolerance", &tol, 0.005f, 0.5f, "%.3f m", ImGuiSliderFlags_Logarithmic),
                  shared.betaSimpTol, tol);
    float minLen = shared.betaSimpMinLen.load();
    storeOnChange(tolm::propDragFloat("Min chain length", &minLen, 0.01f, 0.0f, 3.0f, "%.2f m"), shared.betaSimpMinLen,
                  minLen);
    bool ortho = shared.betaSimpOrtho.load();
    storeOnChange(ImGui::Checkbox("Right-angle snap", &ortho), shared.betaSimpOrtho, ortho);
    // The angle tolerance is shown only while right-angle snap is ticked.
    if (ortho) {
        float deg = shared.betaSimpOrthoDeg.load();
        storeOnChange(tolm::propDragFloat("Angle tolerance", &deg, 0.1f, 2.0f, 40.0f, "%.0f deg"),
                      shared.betaSimpOrthoDeg, deg);
    }
    if (wideButton("Commit edges as CAD lines", tolm::kUiGreen, g.commit)) shared.betaCommitRequests.fetch_add(1);
    // Raises the same counter as switching the Edge Finder off does, but leaves the tool on.
    if (wideButton("Clear projected points", tolm::kUiRed, g.clear)) shared.betaClearRequests.fetch_add(1);
    // Hidden while the projected count is negative; a count of 0 is shown.
    if (g.showCounts) {
        // 96 bytes hold the fixed text and two ints of full length, about 60 characters.
        char counts[96];
        std::snprintf(counts, sizeof counts, "Projected: %d pts   -   Preview: %d edges", P, E);
        ImGui::TextDisabled("%s", counts);
        tolm::reportText("##edgecounts", counts);  // read by the automation
    }
}

}  // namespace tolm
