// Dropped files, the project details popup, the panels in their fixed order and the GUI
// colours window.
#include <cctype>
#include <cstring>

#include "cloudstore/gui/cloud_open.h"
#include "imgui.h"
#include "panels/gui/panel_layout_state.h"
#include "project/gui/project_state.h"
#include "project/gui/project_steps.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"

// Dropped files are taken first, so what they change is in place before the windows of the same
// frame are drawn; the project details follow, and then the panels.
void App::drawFrameWindows() {
    {
        tolm::AppServices& s = services();
        tolm::takeDroppedFiles(*cloudOpen, s, panels.open);
    }
    {
        tolm::AppServices& s = services();
        tolm::drawProjectDetails(*projectState, s);
    }
    drawPanels();
}

// An endPanel call here closes the panel begun inside the function before it. drawControls shows
// the pairing: it goes through drawPlaceholderPanel, which calls beginPanel and returns without
// ending it. Keep each such pair together when moving a panel.
void App::drawPanels() {
    drawOpenPanel();
    drawViewVr();
    tolm::endPanel();
    drawView3d();
    drawBetaTools();
    drawDebugOptions();
    drawDeleteModals();
    drawDrawEdit();
    tolm::endPanel();
    drawSurfaces();
    drawGuidesAndDimensions();
    tolm::endPanel();
    drawPointCloudEdit();
    drawWorkPlane();
    drawGuiColoursWindow();
    drawControlPoints();
    drawGeometricFeatures();
    drawScanGridPanel();
    drawRefineBundle();
    drawControls();
    tolm::endPanel();
    drawSection();
    tolm::endPanel();
    drawRegistrationDashboard();
    tolm::endPanel();
    drawLayers();
    tolm::endPanel();
    // Applies to the next window begun, so it has to stay directly before the mirror. FirstUseEver
    // lets a remembered size win.
    ImGui::SetNextWindowSize(ImVec2(760, 620), ImGuiCond_FirstUseEver);
    drawVrMirror();
    tolm::endPanel();
}

namespace {
// Finds the filter anywhere in the name, ignoring case: "bg" matches "TitleBg". An empty filter
// matches everything. The casts to unsigned char matter because tolower is undefined for negative
// values.
bool matchesFilter(const char* name, const char* filter) {
    if (!*filter) return true;
    std::string n(name), f(filter);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n.find(f) != std::string::npos;
}
}  // namespace

void App::drawGuiColoursWindow() {
    if (!showGuiColours) return;
    // Static, so the typed filter survives from frame to frame and after the window is closed.
    static char filter[64] = {};
    tolm::centreNextWindow(false);
    ImGui::SetNextWindowSize(ImVec2(520, 620), ImGuiCond_FirstUseEver);
    // ImGui requires End even when Begin returns false, as it does for a collapsed window.
    if (!ImGui::Begin("GUI colours", &showGuiColours)) {
        ImGui::End();
        return;
    }
    ImGui::TextWrapped("Every colour the GUI draws with. Changes are live, and kept in nirpo_colors.txt beside the exe.");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 90.0f);
    ImGui::InputTextWithHint("##colfilter", "filter by name", filter, sizeof filter);
    ImGui::SameLine();
    if (ImGui::Button("Clear##colfilterclear")) filter[0] = 0;
    tolm::ColourOverrides& ov = tolm::colourOverrides();
    int paletteCount = 0;
    const tolm::AccentColour* palette = tolm::accentPalette(&paletteCount);
    if (ImGui::Button("Reset everything##colresetall", ImVec2(180, 0))) {
        // Clears the shared overrides through the reference, then the accents, before the skin is
        // applied again. The file is written last so that it records the finished reset.
        ov = tolm::ColourOverrides{};
        tolm::resetAccentPalette();
        tolm::applyPalette(tolm::guiSkin());
        writeGuiColours();
    }
    ImGui::SameLine();
    ImGui::TextDisabled("(back to the skin's own colours)");
    const ImGuiColorEditFlags flags = static_cast<ImGuiColorEditFlags>(0x44020);
    // The negative height leaves one row free at the bottom for the count and the Close button,
    // which therefore do not scroll.
    ImGui::BeginChild("##colbody", ImVec2(0, -ImGui::GetFrameHeightWithSpacing()));
    if (ImGui::CollapsingHeader("NIRPO palette", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::TextDisabled("The section headers' rails and the accent buttons.");
        for (int i = 0; i < paletteCount; ++i) {
            const tolm::AccentColour& a = palette[i];
            if (!matchesFilter(a.label, filter)) continue;
            // Rows reuse labels such as "Reset", so the index tells them apart. The second list
            // counts from 4000 to stay clear of this one.
            ImGui::PushID(3000 + i);
            ImGui::ColorEdit4("##pc", a.live, flags);
            // The colour changes live during a drag, but the file is written once, when the edit
            // ends.
            if (ImGui::IsItemDeactivatedAfterEdit()) writeGuiColours();
            ImGui::SameLine();
            ImGui::TextUnformatted(a.label);
            if (std::memcmp(a.live, a.defaults, sizeof a.defaults) != 0) {
                ImGui::SameLine();
                if (ImGui::SmallButton("Reset")) {
                    std::memcpy(a.live, a.defaults, sizeof a.defaults);
                    writeGuiColours();
                }
            }
            ImGui::PopID();
        }
    }
    if (ImGui::CollapsingHeader("ImGui colours", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::TextDisabled("Text, windows, frames, buttons, headers, tabs, docking, plots, tables.");
        ImGuiStyle& style = ImGui::GetStyle();
        // Two limits, so that i stays within both ImGui's colours and the override table.
        for (int i = 0; i < ImGuiCol_COUNT && i < tolm::kStyleColourCount; ++i) {
            const char* name = ImGui::GetStyleColorName(i);
            if (!matchesFilter(name, filter)) continue;
            ImGui::PushID(4000 + i);
            // ColorEdit4 works on four floats, so the style's ImVec4 is copied out and written
            // back only on a change. That change also marks the colour as overridden.
            float c[4] = {style.Colors[i].x, style.Colors[i].y, style.Colors[i].z, style.Colors[i].w};
            if (ImGui::ColorEdit4("##ic", c, flags)) {
                style.Colors[i] = ImVec4(c[0], c[1], c[2], c[3]);
                ov.set[i] = true;
                std::memcpy(ov.rgba[i], c, sizeof c);
            }
            if (ImGui::IsItemDeactivatedAfterEdit()) writeGuiColours();
            ImGui::SameLine();
            // Normal text marks an overridden colour, dimmed text one that still comes from the
            // skin.
            if (ov.set[i])
                ImGui::TextUnformatted(name);
            else
                ImGui::TextDisabled("%s", name);
            if (ov.set[i]) {
                ImGui::SameLine();
                if (ImGui::SmallButton("Reset")) {
                    // The mark is dropped before the skin is applied again, which brings its own
                    // colour back.
                    ov.set[i] = false;
                    tolm::applyPalette(tolm::guiSkin());
                    writeGuiColours();
                }
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    int changed = 0;
    // Counts the ImGui overrides alone; changed accents in the NIRPO palette are not included.
    for (bool b : ov.set) changed += b ? 1 : 0;
    ImGui::TextDisabled("%d ImGui colour%s changed", changed, changed == 1 ? "" : "s");
    ImGui::SameLine();
    if (ImGui::Button("Close##colclose", ImVec2(120, 0))) showGuiColours = false;
    ImGui::End();
}
