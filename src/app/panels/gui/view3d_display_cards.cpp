// The View 3D panel's cards for what the 3D view draws besides the points: cloud marks, CAD
// lines, background and sky dome, screen-space shading and gap filling, faces, surfaces and the
// work-plane grid. View fields are edited in place; settings the VR thread reads too are edited
// on a local copy, clamped and stored by atomic exchange.
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstore/small_helpers.h"
#include "shell/gradient_edit.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// A shared flag through its checkbox.
bool dispSharedCheckbox(const char* label, std::atomic<bool>& v) {
    // ImGui needs a plain bool to write to, so the atomic is copied first. The result is true only
    // in the frame of the click.
    bool b = v.load();
    if (!ImGui::Checkbox(label, &b)) return false;
    // exchange stores the new value in one atomic step; the old value it returns is not needed.
    v.exchange(b);
    return true;
}

// A shared float through a property drag or slider, clamped before it is stored.
bool dispSharedDrag(const char* label, std::atomic<float>& v, float speed, float lo, float hi, const char* format) {
    float f = v.load();
    if (!tolm::propDragFloat(label, &f, speed, lo, hi, format)) return false;
    // No clamping flag is passed to the drag, so the limits are enforced here before another
    // thread can read the value.
    v.exchange(std::clamp(f, lo, hi));
    return true;
}

// Slider twin of dispSharedDrag. It asks the widget to clamp and clamps again before storing, so
// the shared value keeps to lo..hi whatever the widget hands back. An untouched slider stores
// nothing.
bool dispSharedSlider(const char* label, std::atomic<float>& v, float lo, float hi, const char* format) {
    float f = v.load();
    if (!tolm::propSliderFloat(label, &f, lo, hi, format, ImGuiSliderFlags_AlwaysClamp)) return false;
    v.exchange(std::clamp(f, lo, hi));
    return true;
}

}  // namespace

namespace tolm {

// Everything on this card lives in the shared block, so it goes through the dispShared helpers
// rather than being edited in place.
void drawView3dPointCloud(AppServices& sv) {
    auto& shared = sv.shared;
    ImGui::TextDisabled("The marks the Spectator draws over the clouds themselves.");
    dispSharedCheckbox("Show cloud connections", shared.specShowLinks);
    // Loads the flag again after its checkbox, so a click greys or frees the two rows below in the
    // same frame. The rows stay visible, which keeps the card's height steady.
    ImGui::BeginDisabled(!shared.specShowLinks.load());
    dispSharedSlider("Connection opacity##lnkA", shared.specLinkAlpha, 0.05f, 1.0f, "%.2f");
    dispSharedDrag("Connection thickness##lnkW", shared.specLinkWidth, 0.1f, 0.5f, 12.0f, "%.1f px");
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "Thick lines between the centres of aligned clouds, coloured red to yellow to green by the alignment's "
        "confidence (grey for a link made by hand).");
    dispSharedCheckbox("Show cloud pivot points", shared.specShowCloudPivots);
    ImGui::SameLine();
    tolm::helpMarker("Off also stops them taking clicks; an armed gizmo still draws.");
    dispSharedCheckbox("Show bounding box", shared.specShowCloudBox);
}

// Edits the view's own settings directly; the shared block is not touched. Sub-options appear only
// while their parent box is ticked, and hiding them leaves their values as they were.
void drawView3dLines(AppServices& sv) {
    auto& view = sv.view;
    tolm::ViewSettings& s = view.settings;
    ImGui::Checkbox("Show lines", &s.showLines);
    ImGui::Separator();
    tolm::propDragFloat("Line thickness##2d", &s.lineThickness, 0.02f, 1.0f, 8.0f, "%.1f px");
    ImGui::Checkbox("Line depth colours", &s.lineDepthColours);
    if (s.lineDepthColours) {
        // The combo has six entries, 0 (Jet) to 5 (Custom), so a stored 9 is shown as Custom. The
        // setting itself changes only when an entry is picked.
        int scale = std::clamp(int(s.depthScale), 0, 5);
        // The entries are packed into one string separated by zero bytes. The last "\0" together
        // with the literal's own terminator forms the empty entry that ends the list, so a new
        // name must keep its trailing "\0" and the clamp above must grow with it.
        if (tolm::propCombo("Depth scale", &scale, "Jet\0Turbo\0Viridis\0Grayscale\0Hot\0Custom\0")) s.depthScale = scale;
        ImGui::SameLine();
        tolm::helpMarker(
            "The nearest line gets the scale's top colour; layer colours are ignored; selected lines stay cyan and "
            "guides white. 'Custom' uses the intensity view's gradient stops.");
    }
    ImGui::Separator();
    ImGui::Checkbox("Line Eye-Dome Lighting", &s.lineEdl);
    if (s.lineEdl) {
        tolm::propDragFloat("Line EDL strength", &s.lineEdlStrength, 0.01f, 0.0f, 3.0f, "%.2f");
        tolm::propDragFloat("Line EDL radius", &s.lineEdlRadius, 0.01f, 0.5f, 4.0f, "%.2f px");
        ImGui::Checkbox("Shade surface contours & points", &s.shadeSurfaceContours);
        ImGui::SameLine();
        tolm::helpMarker(
            "Surface contours and selected-surface points are drawn as geometry in the line pass so the line EDL "
            "shades them.");
    }
}

// Combines view settings, edited in place, with the shared sky switch and its gradient stops. The
// stop editor comes last because the function returns early when the sky is off.
void drawView3dDisplay(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::ViewSettings& s = view.settings;
    ImGui::Checkbox("Show VR avatar (headset + controllers)", &s.showVrAvatar);
    static const char* const kMsaa[] = {"Off", "2x", "4x", "8x"};
    int choice = tolm::msaaChoiceOf(s.msaa);
    // The setting holds a sample count and the buttons hold an index: choice 0 gives 1 sample
    // (off), 1 gives 2, 2 gives 4 and 3 gives 8. A new button must keep to powers of two.
    if (tolm::propChoiceButtons("MSAA##2d", &choice, kMsaa, 4, 4)) s.msaa = 1 << choice;
    float bg[3] = {s.background.r, s.background.g, s.background.b};
    if (tolm::propColour3("Background##2d", bg)) s.background = {bg[0], bg[1], bg[2]};
    dispSharedCheckbox("Sphere skybox (gradient)", shared.spec2dSkyOn);
    // Leaves before the mutex is taken, so the lock costs nothing while the sky is off.
    if (!shared.spec2dSkyOn.load()) return;

    // The sky editor: the renderer and the VR thread copy the stops under this mutex.
    std::lock_guard<std::mutex> lock(shared.scales.mutex);
    // A reference into the shared list, valid for editing because the lock lasts to the end of the
    // function. Adding, deleting and resetting below rely on the same lock.
    std::vector<tolm::GradStop>& sky = shared.scales.sky;
    tolm::drawColourScaleBar(sky, 18.0f);
    ImGui::TextDisabled("bottom (0)  ->  horizon (0.5)  ->  top (1)");
    // Remembers the row to delete until the loop is over. Erasing inside the loop would shift the
    // later stops under the index still in use. -1 means none.
    int erase = -1;
    for (size_t i = 0; i < sky.size(); ++i) {
        // The widgets have the same labels in every row, so the index tells them apart.
        ImGui::PushID(900 + int(i));
        float rgb[3] = {sky[i].r, sky[i].g, sky[i].b};
        if (ImGui::ColorEdit3("##skyc", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
            sky[i].r = rgb[0];
            sky[i].g = rgb[1];
            sky[i].b = rgb[2];
        }
        ImGui::SameLine();
        // Leaves 64 px for the Del button but never goes below 40 px: 300 px available gives a 236
        // px slider, while 80 px gives 40 rather than 16.
        ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - 64.0f));
        // Writes the position in place. This loop does not reorder the stops, so the row being
        // dragged keeps its index and therefore its ImGui ID.
        ImGui::SliderFloat("##skyp", &sky[i].pos, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
        ImGui::SameLine();
        // The button is dead once the list is down to kSkyMinStops. The delete call below is given
        // the same minimum.
        ImGui::BeginDisabled(sky.size() <= tolm::kSkyMinStops);
        if (ImGui::SmallButton("Del")) erase = int(i);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (erase >= 0) tolm::deleteGradStop(sky, size_t(erase), tolm::kSkyMinStops);
    // Half the row less half the gap: with 400 px and 8 px spacing each button is 196 px, and 196
    // + 8 + 196 fills the row.
    const float w = 0.5f * ImGui::GetContentRegionAvail().x - 0.5f * ImGui::GetStyle().ItemSpacing.x;
    ImGui::BeginDisabled(sky.size() >= tolm::kSkyMaxStops);
    if (ImGui::Button("Add stop##sky", ImVec2(w, 0))) tolm::addGradStop(sky, tolm::kSkyMaxStops);
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Reset sky##sky", ImVec2(w, 0))) sky = tolm::defaultSkyStops();
    // Built after the add, delete and reset handling, so the count already includes this frame's
    // edit.
    const std::string count = "Sky stops: " + std::to_string(sky.size());
    tolm::reportText("##v3dsky", count.c_str());  // read by the automation
}

// The first effects are fields of this view and are edited in place; gap filling and curvature are
// shared atomics and go through the helpers. Moving a setting from one group to the other means
// changing its widget call too.
void drawView3dShading(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::ViewSettings& s = view.settings;
    ImGui::Checkbox("Eye-Dome Lighting", &s.edl);
    if (s.edl) {
        tolm::propDragFloat("EDL strength##2d", &s.edlStrength, 0.01f, 0.0f, 3.0f, "%.2f");
        tolm::propDragFloat("EDL radius##2d", &s.edlRadius, 0.01f, 0.5f, 4.0f, "%.2f px");
    }
    ImGui::Separator();
    ImGui::Checkbox("Ambient occlusion (SSAO)", &s.ssao);
    if (s.ssao) {
        tolm::propDragFloat("SSAO strength##2d", &s.ssaoStrength, 0.01f, 0.0f, 4.0f, "%.2f");
        tolm::propDragFloat("SSAO radius##2d", &s.ssaoRadius, 0.05f, 0.5f, 12.0f, "%.2f px");
    }
    ImGui::Separator();
    ImGui::Checkbox("Normal shading (SSNE)", &s.ssne);
    ImGui::SameLine();
    ImGui::Checkbox("Depth-edge outline (Sobel)", &s.sobel);
    ImGui::Separator();
    dispSharedCheckbox("Fill gaps (nearest-point colour)", shared.gapFill);
    ImGui::SameLine();
    tolm::helpMarker(
        "A background pixel adopts the nearest surface within the radius, and a far surface seen between a near "
        "surface's points is closed over -- both only where the pixel has points on three or more sides. Applies to "
        "the 3D view and to VR.");
    // Reads the switch again after the checkbox, so the rows appear or disappear in the frame of
    // the click.
    if (shared.gapFill.load()) {
        dispSharedDrag("Gap fill radius", shared.gapFillRadius, 0.25f, 1.0f, 64.0f, "%.0f px");
        // The conversion to int drops the fraction, so a radius of 12.75 is reported as 12.
        const std::string radius = "Gap fill radius: " + std::to_string(int(shared.gapFillRadius.load()));
        tolm::reportText("##v3dgapradius", radius.c_str());  // read by the automation
        dispSharedCheckbox("Interpolated fill", shared.gapFillInterp);
        ImGui::SameLine();
        dispSharedCheckbox("Shade fill locally", shared.gapFillLocalShade);
        dispSharedCheckbox("Pull-push fill (pyramid)", shared.gapFillPullPush);
        ImGui::SameLine();
        tolm::helpMarker(
            "Fills holes up to roughly 32 px through an image pyramid. 3D view only: the headset keeps the ring "
            "search.");
    }
    dispSharedCheckbox("Curvature shading (relief)", shared.curvEnabled);
    if (shared.curvEnabled.load()) {
        dispSharedDrag("Curvature strength", shared.curvStrength, 0.01f, 0.0f, 3.0f, "%.2f");
        dispSharedDrag("Curvature radius", shared.curvRadius, 0.1f, 1.0f, 16.0f, "%.0f px");
        ImGui::SameLine();
        tolm::helpMarker(
            "Radius sets the feature size: 1-2 px picks out fine bumps, larger values reveal broader undulations.");
    }
}

// The opacity is a shared value that surfaces use as well, which is why it stays editable even
// when faces are hidden.
void drawView3dFaces(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::ViewSettings& s = view.settings;
    ImGui::Checkbox("Show faces", &s.showFaces);
    dispSharedSlider("Face opacity", shared.faceOpacity, 0.05f, 1.0f, "%.2f");
    // Greyed only when faces and surfaces are both hidden: with faces off and surfaces on, the two
    // options can still be changed. showSurfaces is edited on the Surfaces card, drawn later in
    // the panel, so a click there reaches this test on the next frame.
    ImGui::BeginDisabled(!s.showFaces && !s.showSurfaces);
    ImGui::Checkbox("Faces hide lines behind them", &s.facesHideLines);
    ImGui::SameLine();
    tolm::helpMarker("Faces occlude the CAD lines behind them; guides stay on top.");
    ImGui::Checkbox("Depth-test faces against the cloud", &s.facesVsCloud);
    ImGui::SameLine();
    tolm::helpMarker("Faces are drawn in the point pass, so the cloud occludes them and they pick up its EDL.");
    ImGui::EndDisabled();
}

// Shows settings along with figures the view has recorded about its mesh; the card only reads
// those figures.
void drawView3dSurfaces(AppServices& sv) {
    auto& view = sv.view;
    tolm::ViewSettings& s = view.settings;
    ImGui::Checkbox("Show surfaces", &s.showSurfaces);
    // A count of zero hides the whole status block, warnings included.
    if (view.meshDrawn > 0) {
        // The count is in vertices, three to a triangle: 3,000,000 is shown as 1,000,000
        // triangles.
        ImGui::TextDisabled("Mesh drawn: %u triangles", view.meshDrawn / 3);
        if (view.meshCulledToView)
            ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.30f, 1.0f), "Very large mesh: drawing only what is in view.");
        if (view.meshOverBudget)
            ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.35f, 1.0f), "Still over budget -- zoom in to see the rest.");
        // Both warnings can show at once, so the help marker is placed once, beside whichever came
        // last.
        if (view.meshCulledToView || view.meshOverBudget) {
            ImGui::SameLine();
            tolm::helpMarker(
                "Under about 4 million triangles the whole mesh is uploaded once; past that it is culled to the "
                "camera's view and rebuilt as the camera moves.");
        }
    }
    tolm::propDragFloat("Point size", &s.surfacePointSize, 0.05f, 1.0f, 20.0f, "%.1f px");
    ImGui::TextDisabled("Opacity is shared with Faces (above).");
}

// The gizmo's thickness belongs to this view, while the grid settings are shared atomics.
void drawView3dWorkPlane(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::propDragFloat("Gizmo thickness", &view.settings.gizmoThickness, 0.05f, 1.0f, 8.0f, "%.1f px");
    dispSharedCheckbox("Show work plane grid", shared.showPlaneGrid2D);
    // The 0.02 m lower limit also keeps the stored spacing above zero.
    dispSharedDrag("Grid spacing", shared.planeGridSpacing, 0.01f, 0.02f, 20.0f, "%.2f m");
    dispSharedDrag("Line thickness", shared.planeGridThick, 0.05f, 0.5f, 8.0f, "%.1f px");
    dispSharedDrag("Total size", shared.planeGridSize, 0.25f, 0.5f, 200.0f, "%.1f m");
    ImGui::TextDisabled("The headset's copy of the grid: 'View VR'.");
}

}  // namespace tolm
