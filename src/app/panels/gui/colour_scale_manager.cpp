// The "Colour scales" window: the user's own colour scales (saved beside the program, so they
// outlive projects), opened from a colouring's "Custom..." item. "Use this scale" hands the
// chosen scale back to the colouring that opened it. The whole body holds the colour-scale
// mutex: the renderer and the VR thread copy the scales under it.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "cloudstore/small_helpers.h"
#include "panels/gui/colour_scale_manager.h"
#include "project/settings_copies.h"
#include "shell/gradient_edit.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

// Keeps a small window state that one call fills and a per-frame draw call consumes.
// openScaleManager records who asked and which scale to preselect; drawColourScaleManager then
// turns the open flag into a modal popup and edits the shared scale list in place. Edits that must
// not disturb the frame being drawn are deferred: a deletion waits in pendingDelete for the next
// frame, and the chosen scale is applied only after the popup has ended. The number in target is
// an index into the list scaleUsers returns, so that order is a contract between the opener and
// the final assignment.
void tolm::openScaleManager(ScaleManagerState& scaleManager, int target, int pick) {
    scaleManager.open = true;
    scaleManager.target = target;
    scaleManager.pick = std::max(0, pick);
    scaleManager.pendingDelete = -1;
}

// The colourings that can point at a custom scale: the selected cloud's intensity view and the
// three measure paints of the Geometric features panel.
std::vector<int32_t*> tolm::scaleUsers(AppServices& sv) {
    CloudStyle& viewCloudStyle = sv.viewCloudStyle;
    AnalysisSettings& analysis = sv.analysis;
    return {&viewCloudStyle.intensityScale, &analysis.spec2dDensRamp, &analysis.spec2dNcfRamp,
            &analysis.spec2dGcfRamp};
}

void tolm::drawColourScaleManager(ScaleManagerState& scaleManager, AppServices& sv) {
    CloudStyle& viewCloudStyle = sv.viewCloudStyle;
    VrShared& shared = sv.shared;
    std::vector<CloudSlot>& clouds = sv.clouds;
    bool& scalesChanged = sv.scalesChanged;
    const auto& recolourMeasureClouds = sv.recolourMeasureClouds;
    if (!scaleManager.open) return;
    if (!ImGui::IsPopupOpen("Colour scales")) ImGui::OpenPopup("Colour scales");
    tolm::centreNextWindow(true);
    bool keepOpen = true;
    // A false return also covers the title bar's close button. ImGui has then already ended the
    // popup, so this path clears the flag and must not call EndPopup.
    if (!ImGui::BeginPopupModal("Colour scales", &keepOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        scaleManager.open = false;
        return;
    }
    int useIndex = -1;
    bool close = !keepOpen;
    {
        // The inner block bounds the lock. useIndex and close are declared outside it, so the
        // choice survives while recolourMeasureClouds later runs without this function holding the
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(shared.scales.mutex);
        std::vector<tolm::ColourScale>& scales = shared.scales.scales;
        // An empty list gets one black-to-white scale, which keeps the clamp's upper bound at 0 or
        // more and makes scales[sel] exist.
        if (scales.empty()) {
            scales.push_back({"Custom", {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}}});
            scalesChanged = true;
        }
        // Last frame's deletion is carried out before any row is drawn or any reference into the
        // list is taken. The users list holds addresses, including the one in each cloud's own
        // style, so the call can write to the stored scale numbers.
        if (scaleManager.pendingDelete >= 0) {
            std::vector<int32_t*> users = scaleUsers(sv);
            for (CloudSlot& s : clouds) users.push_back(&s.style.intensityScale);
            if (tolm::deleteColourScale(scales, size_t(scaleManager.pendingDelete), users)) scalesChanged = true;
            scaleManager.pendingDelete = -1;
        }
        int& sel = scaleManager.pick;
        // The pick may be past the end, since openScaleManager bounds it only from below and a
        // deletion shortens the list. With pick 2 and two scales left it becomes 1.
        sel = std::clamp(sel, 0, int(scales.size()) - 1);

        ImGui::TextUnformatted("Your colour scales");
        ImGui::TextDisabled("Saved beside NIRPO -- they outlive the project and the session.");
        if (ImGui::BeginChild("##scalelist", ImVec2(430, 190), ImGuiChildFlags_Borders)) {
            for (size_t i = 0; i < scales.size(); ++i) {
                ImGui::PushID(int(i));
                if (ImGui::Selectable(scales[i].name.c_str(), sel == int(i), 0, ImVec2(0, 18))) sel = int(i);
                tolm::drawColourScaleBar(scales[i].stops, 8.0f);
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
        if (ImGui::Button("New", ImVec2(138, 0))) {
            sel = int(tolm::addColourScale(scales, "Scale"));
            scalesChanged = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Duplicate", ImVec2(138, 0))) {
            // The copy is made by value and named before it joins the list, because push_back may
            // move the elements.
            tolm::ColourScale copy = scales[size_t(sel)];
            copy.name = tolm::uniqueNameIn(scales, copy.name);
            scales.push_back(std::move(copy));
            sel = int(scales.size()) - 1;
            scalesChanged = true;
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(scales.size() < 2);
        if (ImGui::Button("Delete", ImVec2(138, 0))) scaleManager.pendingDelete = sel;
        ImGui::EndDisabled();

        ImGui::Separator();
        // Taken after New and Duplicate, whose growth of the vector could leave an earlier
        // reference dangling.
        tolm::ColourScale& sc = scales[size_t(sel)];
        char name[48];
        std::snprintf(name, sizeof name, "%s", sc.name.c_str());
        // The field holds 47 bytes and a terminator. An emptied field is not stored, so the scale
        // keeps its last non-empty name.
        if (ImGui::InputText("Name##scaleName", name, sizeof name) && name[0] != '\0') sc.name = name;
        // The shared scale changes with each keystroke, but the changed flag is raised once, when
        // the edit ends. The colour and position widgets below work the same way.
        if (ImGui::IsItemDeactivatedAfterEdit()) scalesChanged = true;
        tolm::drawColourScaleBar(sc.stops, 14.0f);
        // Remembered here and erased after the loop, so the stops keep their indices while the
        // rows are drawn.
        int erase = -1;
        for (size_t i = 0; i < sc.stops.size(); ++i) {
            ImGui::PushID(int(i));
            float rgb[3] = {sc.stops[i].r, sc.stops[i].g, sc.stops[i].b};
            if (ImGui::ColorEdit3("##c", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
                sc.stops[i].r = rgb[0];
                sc.stops[i].g = rgb[1];
                sc.stops[i].b = rgb[2];
            }
            if (ImGui::IsItemDeactivatedAfterEdit()) scalesChanged = true;
            ImGui::SameLine();
            ImGui::SetNextItemWidth(260);
            ImGui::SliderFloat("##p", &sc.stops[i].pos, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
            if (ImGui::IsItemDeactivatedAfterEdit()) scalesChanged = true;
            ImGui::SameLine();
            ImGui::BeginDisabled(sc.stops.size() < 3);
            if (ImGui::SmallButton("Del")) erase = int(i);
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        if (erase >= 0 && tolm::deleteGradStop(sc.stops, size_t(erase), tolm::kSkyMinStops)) scalesChanged = true;
        ImGui::BeginDisabled(sc.stops.size() >= tolm::kScaleMaxStops);
        if (ImGui::Button("Add stop") && tolm::addGradStop(sc.stops, tolm::kScaleMaxStops)) scalesChanged = true;
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::TextDisabled("up to 6 -- the shader carries six");
        ImGui::Separator();
        if (tolm::colourButton("Use this scale", tolm::kUiGreen, ImVec2(200, 0))) {
            useIndex = sel;
            close = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Close", ImVec2(150, 0))) close = true;
    }
    if (close) {
        scaleManager.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    if (useIndex >= 0) {
        const int32_t value = tolm::kFirstCustomScale + useIndex;
        // Targets 1 to 3 pick a measure paint, so 2 writes spec2dNcfRamp and recolours the
        // measures. Any other target, 0 included, sets the selected cloud's intensity scale.
        if (scaleManager.target >= 1 && scaleManager.target <= 3) {
            *scaleUsers(sv)[size_t(scaleManager.target)] = value;
            recolourMeasureClouds();
        } else {
            viewCloudStyle.intensityScale = value;
        }
    }
}
