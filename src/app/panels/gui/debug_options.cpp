// The "Debug options" panel: diagnostic previews and rarely used switches that change how
// things are drawn or handled, never the data, and the sizes of the GUI's text.
#include <imgui.h>

#include "panels/diagnostic_panels.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"

// Edits diagnostic and drawing switches directly in the view's settings, so most of them need no
// apply step: the widget writes the field itself. The VR highlight switch is the exception,
// passing through a local because it is an atomic in the shared block. The knife log and the GUI
// colours flag are reached through the services by reference, so clearing or opening acts on the
// App's own copy. The text sizes come last, in drawDebugFontSizes, which also copies the heading
// sizes into the view's settings.
void tolm::drawDebugOptions(AppServices& sv, bool& open) {
    auto& view = sv.view;
    auto& showGuiColours = sv.showGuiColours;
    auto& knifeLog = sv.knifeLog;
    auto& shared = sv.shared;
    if (!tolm::beginPanel("Debug options", &open)) {
        tolm::endPanel();
        return;
    }
    tolm::ViewSettings& vs = view.settings;
    ImGui::TextDisabled("Diagnostic previews -- no effect on the data.");
    ImGui::Separator();
    if (tolm::colourButton("GUI colours...##guicol", tolm::kUiSky, ImVec2(-1.0f, 0.0f)))
        tolm::openOrFocusWindow(&showGuiColours, "GUI colours");
    tolm::helpMarker("Edit every colour the GUI draws with: NIRPO's ten section / button colours and all of ImGui's "
                     "(text, backgrounds, buttons, tabs, headers, sliders, plots, tables...). Changes show at once and "
                     "are kept in nirpo_colors.txt beside the exe, so they survive a restart and a skin switch. Each "
                     "row resets on its own, or all at once.");
    ImGui::Separator();

    if (tolm::beginCard("Knife log", tolm::kUiOrange, false)) {
        if (knifeLog.empty()) {
            ImGui::TextDisabled("Run the knife (K) on a face to capture a log.");
        } else {
            if (ImGui::Button("Copy to clipboard")) ImGui::SetClipboardText(knifeLog.c_str());
            ImGui::SameLine();
            // Clearing takes effect at once: the rest of this frame shows 0 chars and an empty
            // text box, and the hint above appears from the next frame.
            if (ImGui::Button("Clear##knifelog")) knifeLog.clear();
            ImGui::SameLine();
            ImGui::TextDisabled("%d chars", static_cast<int>(knifeLog.size()));
            // The size passed includes the terminator, so a log of 500 characters gives 501.
            // ReadOnly matters because ImGui is handed the string's own storage and must not edit
            // it.
            ImGui::InputTextMultiline("##knifelogtext", knifeLog.data(), knifeLog.size() + 1, ImVec2(-1.0f, 320.0f),
                                      ImGuiInputTextFlags_ReadOnly);
        }
        tolm::endCard();
    }

    ImGui::Separator();
    ImGui::Checkbox("Preview follow-headset cull cube", &vs.previewCullCube);
    // Explains a ticked box with no cube to see. With followHeadset on a pose is still awaited;
    // with it off the user has to enable it first.
    if (vs.previewCullCube && !view.followCube.valid)
        ImGui::TextDisabled(vs.followHeadset ? "Waiting for a live VR headset pose..."
                                             : "Enable 'Follow headset' in View 3D to see the cube.");
    // AlwaysClamp covers typed input as well, so 270 ends up as 180 and no separate clamp is
    // needed.
    ImGui::DragFloat("Cube angle", &vs.cubeAngle, 0.5f, -180.0f, 180.0f, "%.0f deg", ImGuiSliderFlags_AlwaysClamp);
    if (tolm::cubeAngleResettable(vs.cubeAngle)) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Reset##cubeang")) vs.cubeAngle = tolm::kDefaultCubeAngle;
    }

    ImGui::Separator();
    ImGui::Checkbox("Pivot gizmo scale cubes", &vs.pivotScaleCubes);
    ImGui::SameLine();
    tolm::helpMarker("Show the scale cubes past the arrow tips of an armed cloud pivot gizmo, so a drag scales the "
                     "cloud. Off by default: scaling a scan is rarely wanted and the cubes are easy to grab by mistake. "
                     "The S key modal is unaffected.");
    // Not a saved setting: the view starts with it off every time.
    ImGui::Checkbox("Ctrl / Shift drag moves the cloud", &view.cloudDragOption);
    ImGui::SameLine();
    tolm::helpMarker("Ctrl+drag slides the selected cloud in the view plane, Ctrl+right-drag raises or lowers it, "
                     "Shift+drag turns it about its vertical. Off by default, and not saved: it is off again at the "
                     "next start.");

    ImGui::Separator();
    bool fx = shared.ptSelVrEffects.load();
    // The previous value that exchange returns is dropped, so this acts as a plain store, made
    // only when the box is clicked.
    if (ImGui::Checkbox("VR highlight effects", &fx)) shared.ptSelVrEffects.exchange(fx);
    ImGui::SameLine();
    tolm::helpMarker("Animate the VR selected-points highlight (cyan<->white pulse). Off by default -- the highlight "
                     "is drawn as a static, smaller cyan overlay.");

    ImGui::Separator();
    ImGui::Checkbox("Selected-face hatch overlay", &vs.faceHatch);
    // Greys out the three hatch fields while the overlay is off; their values are kept for when it
    // is turned on again.
    ImGui::BeginDisabled(!vs.faceHatch);
    ImGui::DragFloat("Hatch spacing", &vs.hatchSpacing, 0.5f, 4.0f, 60.0f, "%.0f px", ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat("Hatch angle", &vs.hatchAngle, 1.0f, 0.0f, 180.0f, "%.0f deg", ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat("Hatch thickness", &vs.hatchThickness, 0.1f, 0.5f, 6.0f, "%.1f px", ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndDisabled();

    ImGui::Separator();
    tolm::drawDebugFontSizes(sv);
    tolm::endPanel();
}

// Handles three sizes kept in two places: the overall scale in ImGui's IO and the two heading
// scales in the shared widget fonts. Edits and the reset must come before the final copy, or the
// view would hold last frame's values.
void tolm::drawDebugFontSizes(AppServices& sv) {
    auto& view = sv.view;
    tolm::WidgetFonts& fonts = tolm::widgetFonts();
    float scale = ImGui::GetIO().FontGlobalScale;
    // Edits a local copy, so ImGui's global scale only ever receives a value from here that has
    // passed through clampFontScale, even when a number is typed in.
    if (ImGui::DragFloat("GUI font size", &scale, 0.02f, 0.6f, 2.5f, "x%.2f"))
        ImGui::GetIO().FontGlobalScale = tolm::clampFontScale(scale);
    ImGui::SameLine();
    tolm::helpMarker("Scale the whole GUI text up or down. 1.00 is the default; the bitmap font is scaled, so very "
                     "large sizes soften slightly.");
    // The widget writes straight into the live font setting, so the clamp follows at once and puts
    // the corrected value back in the same field.
    if (ImGui::DragFloat("Title font size", &fonts.titleScale, 0.01f, 0.8f, 3.0f, "x%.2f"))
        fonts.titleScale = tolm::clampHeadingScale(fonts.titleScale);
    ImGui::SameLine();
    tolm::helpMarker("The size of the window titles (panel title bars and docked tabs), as a multiple of the body "
                     "text.");
    if (ImGui::DragFloat("Section title size", &fonts.sectionScale, 0.01f, 0.8f, 3.0f, "x%.2f"))
        fonts.sectionScale = tolm::clampHeadingScale(fonts.sectionScale);
    ImGui::SameLine();
    tolm::helpMarker("The size of the section headers inside the panels, as a multiple of the body text. 1.30 is the "
                     "default.");
    // Resets the two heading scales only; the overall GUI font size stays as the user set it.
    if (ImGui::SmallButton("Reset heading sizes")) {
        fonts.titleScale = tolm::kStartTitleScale;
        fonts.sectionScale = tolm::kStartSectionScale;
    }
    // Copied every frame, changed or not, so the view's settings follow the live fonts after a
    // drag, a reset or a change made elsewhere. The section scale is stored there under the name
    // cardScale.
    view.uiScales.titleScale = fonts.titleScale;
    view.uiScales.cardScale = fonts.sectionScale;
}
