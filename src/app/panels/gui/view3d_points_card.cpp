// The View 3D panel's "Points" card: how the selected cloud's points look (size, distance
// sizing, opacity and mixing, colour by normal, the horizontal filter, normals, intensity
// colouring) and the copy of those settings to other clouds. The card edits the App's copy of
// the selected cloud's style; the view takes it once a frame (syncCloudDrawList).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "project/settings_copies.h"
#include "render/gui/spectator_view.h"
#include "render/point_style.h"
#include "panels/gui/panel_cards.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// Reads the selected slot on every draw, greys out what does not apply, and stores edits in the
// shared style, the shared normal settings or the cloud itself. Style edits are plain stores that
// pushViewPointStyle can copy into the view. Filter and normal-colour edits call back into
// AppServices to work on the points, so their sliders act only on release. The normal-colour
// settings are common to all clouds, so a change repaints each cloud coloured that way. The
// horizontal filter belongs to one cloud, except during guided registration. The last two buttons
// pass the selected index to the copy callback.
bool ptsCardButton(const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool hit = tolm::colourButton(label, tolm::kUiTeal, ImVec2(-1.0f, 0.0f));
    ImGui::EndDisabled();
    return hit;
}

}  // namespace

// Clouds whose own horizontalFilter flag is off are skipped, so this cannot bring hidden points
// back after a filter is switched off. That takes a direct reapplyPointFilters call, as the card's
// checkbox makes.
void tolm::reapplyHorizontalFilters(AppServices& sv) {
    auto& clouds = sv.clouds;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    for (size_t k = 0; k < clouds.size(); ++k)
        if (clouds[k].cloud && clouds[k].cloud->horizontalFilter) reapplyPointFilters(int(k));
}

// The flag is stored before guidedHideHorizontal runs: the callback takes no argument, so the new
// value can reach it only through shared state. The text it returns becomes the status line.
void tolm::setGuidedHideHorizontal(AppServices& sv, bool on) {
    auto& guidedHideFlat = sv.guidedHideFlat;
    auto& shared = sv.shared;
    const auto& guidedHideHorizontal = sv.guidedHideHorizontal;
    guidedHideFlat = on;
    shared.setStatus(guidedHideHorizontal());
}

// Repaints the loaded clouds that are coloured by normal now, after a change to the settings they
// share. Without the cloudColouredByNormal test, a cloud showing its own colours would be switched
// to normal colours too.
void tolm::recolourByNormal(AppServices& sv) {
    auto& clouds = sv.clouds;
    const auto& cloudColouredByNormal = sv.cloudColouredByNormal;
    const auto& colourByNormal = sv.colourByNormal;
    for (size_t k = 0; k < clouds.size(); ++k)
        if (clouds[k].cloud && !clouds[k].cloud->points.empty() && cloudColouredByNormal(int(k)))
            colourByNormal(int(k));
}

// Copies one way, from viewCloudStyle to the view, so a value set only on the view is overwritten
// by the next call. The two intensity fields sit on the view itself, the others in its settings.
void tolm::pushViewPointStyle(AppServices& sv) {
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& view = sv.view;
    const tolm::CloudStyle& st = viewCloudStyle;
    tolm::ViewSettings& v = view.settings;
    v.pointSize = st.pointSize;
    v.biggerWhenClose = st.biggerWhenClose;
    v.baseDistance = st.baseDistance;
    v.roundPoints = st.roundPoints;
    v.pointOpacity = st.opacity;
    v.mixingMode = st.mixingMode;
    v.glowAmount = st.glowAmount;
    view.colourByIntensity = st.intensityColouring;
    view.intensityScale = st.intensityScale;
}

void tolm::drawView3dPoints(AppServices& sv) {
    const auto& guidedActive = sv.guidedActive;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& shared = sv.shared;
    auto& view = sv.view;
    auto& pointSettingsMessage = sv.pointSettingsMessage;
    auto& analysis = sv.analysis;
    auto& guidedHideFlat = sv.guidedHideFlat;
    const auto& cloudColouredByNormal = sv.cloudColouredByNormal;
    const auto& colourByNormal = sv.colourByNormal;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    const auto& normalsButtonLabel = sv.normalsButtonLabel;
    const auto& normalsRunning = sv.normalsRunning;
    const auto& computeCloudNormals = sv.computeCloudNormals;
    const auto& normalsOutcome = sv.normalsOutcome;
    const auto& openScaleManager = sv.openScaleManager;
    const auto& copyPointSettings = sv.copyPointSettings;
    const auto& computeBundles = sv.computeBundles;
    // activeCloud may lie outside the list on either side. haveSlot guards the index, lc is null
    // for a slot without a cloud, and loaded also demands points. So loaded implies that slot and
    // lc are not null, which the code below relies on before it dereferences them.
    const bool haveSlot = activeCloud >= 0 && activeCloud < int(clouds.size());
    CloudSlot* slot = haveSlot ? &clouds[size_t(activeCloud)] : nullptr;
    tolm::LoadedOctree* lc = slot && slot->cloud ? slot->cloud.get() : nullptr;
    const bool loaded = lc && !lc->points.empty();
    tolm::CloudStyle& st = viewCloudStyle;
    const bool densitySized = shared.splatDensity.load();
    const bool ortho = view.settings.ortho;

    if (clouds.size() > 1) ImGui::TextDisabled("These apply to the SELECTED cloud only.");
    ImGui::Checkbox("Point names##ptnames", &view.pointNames);
    if (densitySized) ImGui::TextDisabled("Sized by 'Density-aware size' (Beta tools).");
    ImGui::BeginDisabled(densitySized);
    tolm::propSliderFloat("Point size##2d", &st.pointSize, 1.0f, 8.0f, "%.1f px", ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "Shift+wheel over the viewport sizes the points too: with 'Bigger when close' on it changes 'Base distance' "
        "first and this size only once that has reached 40 m; with it off it changes this size at once.");
    ImGui::BeginDisabled(densitySized || ortho);
    ImGui::Checkbox("Bigger when close", &st.biggerWhenClose);
    ImGui::EndDisabled();
    ImGui::SameLine();
    // A one-pixel point of an orthographic view is drawn square; the stored choice stays.
    ImGui::BeginDisabled(tolm::roundPointsValue(true, !ortho, st.pointSize) == 0.0f);
    ImGui::Checkbox("Round points##2d", &st.roundPoints);
    ImGui::EndDisabled();
    if (st.biggerWhenClose) {
        ImGui::BeginDisabled(densitySized || ortho);
        tolm::propDragFloat("Base distance##2d", &st.baseDistance, 0.05f, 0.5f, 40.0f, "%.1f m");
        ImGui::EndDisabled();
    }
    tolm::propSliderFloat("Point opacity", &st.opacity, 0.05f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    char styleText[96];
    std::snprintf(styleText, sizeof styleText, "Point style: size %.2f opacity %.2f", double(st.pointSize),
                  double(st.opacity));
    tolm::reportText("##v3dpointstyle", styleText);  // read by the automation
    if (st.opacity < tolm::kOpaqueOpacity) {
        // The combo has six entries, 0 to 5, so a stored value outside them is pulled in before it
        // serves as an index: 9 becomes 5, Multiply. The order of the strings gives the number its
        // meaning, and entry 1 must stay Glow for the test that shows the glow slider.
        st.mixingMode = std::clamp(st.mixingMode, 0, 5);
        int mode = st.mixingMode;
        if (tolm::propCombo("Mixing mode", &mode, "Normal\0Glow\0Screen\0Lighten\0Darken\0Multiply\0"))
            st.mixingMode = mode;
        ImGui::SameLine();
        tolm::helpMarker(
            "How translucent points combine. Normal converges to the point colour; Glow adds up brighter; Screen "
            "brightens but saturates toward white; Lighten keeps the brightest point and accumulates nothing; Darken "
            "and Multiply darken with density and need a light background. While points blend, EDL, SSAO, gap fill "
            "and faces tested against the cloud pause: blended points write no depth.");
        if (st.mixingMode == 1)
            tolm::propSliderFloat("Glow amount", &st.glowAmount, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    }

    // Colour by normal: hue is the way a surface faces, saturation how steeply it stands.
    bool byNormal = haveSlot && cloudColouredByNormal(activeCloud);
    ImGui::BeginDisabled(!loaded);
    if (ImGui::Checkbox("Colour by normal (HSV)", &byNormal)) {
        if (byNormal) {
            if (!colourByNormal(activeCloud)) {
                pointSettingsMessage = "This cloud has no normals yet -- compute them below.";
                shared.setStatus(pointSettingsMessage);
            }
        } else {
            restoreCloudColours(activeCloud);
            pointSettingsMessage.clear();
            shared.setStatus("Colour by normal: off");
        }
        // Read back what the cloud really shows. If colourByNormal failed for want of normals, the
        // tick and the sliders below must not appear as though it had worked.
        byNormal = cloudColouredByNormal(activeCloud);
    }
    ImGui::EndDisabled();
    if (byNormal) {
        // Recolouring goes through the points, so the sliders ask for it once, when a drag or
        // typed edit ends, and not on each frame of it. IsItemDeactivatedAfterEdit speaks of the
        // last item drawn, so each test must directly follow its own slider.
        bool recolour = false;
        tolm::propDragFloat("Hue offset##nrmhue", &analysis.spec2dNrmHue, 1.0f, -180.0f, 180.0f, "%.0f deg");
        recolour |= ImGui::IsItemDeactivatedAfterEdit();
        tolm::propSliderFloat("Colour strength##nrmsat", &analysis.spec2dNrmSat, 0.0f, 2.0f, "%.2f",
                              ImGuiSliderFlags_AlwaysClamp);
        recolour |= ImGui::IsItemDeactivatedAfterEdit();
        tolm::propSliderFloat("Brightness##nrmval", &analysis.spec2dNrmVal, 0.1f, 1.0f, "%.2f",
                              ImGuiSliderFlags_AlwaysClamp);
        recolour |= ImGui::IsItemDeactivatedAfterEdit();
        // The |= evaluates its right side even when recolour is already true. With a short-circuit
        // || the checkbox would not be drawn in the frame where a slider was released.
        recolour |= ImGui::Checkbox("Horizontal surfaces white##nrmflatw", &analysis.spec2dNrmFlatWhite);
        if (recolour) tolm::recolourByNormal(sv);
    }

    // The horizontal filter: per cloud, or one flag for every cloud while guided registration runs.
    bool filterOn = false;
    if (guidedActive()) {
        filterOn = guidedHideFlat;
        bool v = guidedHideFlat;
        if (ImGui::Checkbox("Hide horizontal points (every cloud)##nrmhide", &v)) tolm::setGuidedHideHorizontal(sv, v);
    } else {
        filterOn = lc && lc->horizontalFilter;
        bool v = filterOn;
        // !loaded is tested first, so hasNormals is not called through a null lc.
        ImGui::BeginDisabled(!loaded || !lc->hasNormals());
        if (ImGui::Checkbox("Hide horizontal points##nrmhide", &v) && loaded) {
            // The flag is set before the filters run, since reapplyPointFilters is given only the
            // index. Its result is the number of points hidden, used in the message when switching
            // on.
            lc->horizontalFilter = v;
            const uint64_t hidden = reapplyPointFilters(activeCloud);
            pointSettingsMessage = slot->name + (v ? ": " + std::to_string(hidden) + " near-horizontal points hidden"
                                                   : ": horizontal points shown");
            shared.setStatus(pointSettingsMessage);
        }
        ImGui::EndDisabled();
        filterOn = v;
    }
    if (filterOn && loaded) {
        tolm::propDragFloat("Flatter than##nrmflatdeg", &lc->horizontalAngle, 0.5f, 0.0f, 89.0f, "%.0f deg");
        // In guided registration one angle holds for every cloud, so it is copied to all of them
        // before the filters run; otherwise the others would be filtered again at their old
        // angles. Outside it only the selected cloud is filtered again.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            if (guidedActive()) {
                for (CloudSlot& s : clouds)
                    if (s.cloud) s.cloud->horizontalAngle = lc->horizontalAngle;
                tolm::reapplyHorizontalFilters(sv);
            } else {
                reapplyPointFilters(activeCloud);
            }
        }
    }

    if (!lc || !lc->hasNormals()) {
        ImGui::TextDisabled(loaded ? "This cloud carries no normals." : "Open a cloud to compute normals.");
        const std::string label = normalsButtonLabel(activeCloud, "##nrmcalc");
        if (ptsCardButton(label.c_str(), loaded && !normalsRunning())) computeCloudNormals(activeCloud);
        tolm::propDragFloat("Search radius##nrmrad", &analysis.spec2dNrmRadius, 0.005f, 0.0f, 5.0f, "%.3f m");
    }
    if (!pointSettingsMessage.empty()) ImGui::TextWrapped("%s", pointSettingsMessage.c_str());
    if (!normalsOutcome().empty()) ImGui::TextWrapped("%s", normalsOutcome().c_str());

    ImGui::Checkbox("Colour by intensity", &st.intensityColouring);
    ImGui::SameLine();
    tolm::helpMarker(
        "Colour the cloud through a colour scale of its LAS intensity instead of its RGB. The headset follows the "
        "selected cloud, so this also changes what VR draws.");
    if (st.intensityColouring) {
        // The combo takes one string in which each entry ends in a zero byte and an empty entry
        // ends the list. The pieces are joined one by one because a std::string made from a single
        // literal with zeros inside would stop at the first. c_str() supplies the closing zero.
        std::string items = std::string("Jet") + '\0' + "Turbo" + '\0' + "Viridis" + '\0' + "Grayscale" + '\0' + "Hot" +
                            '\0';
        int custom = 0;
        std::vector<tolm::GradStop> stops;
        {
            // The lock covers only the copying of names and stops, so the combo and
            // openScaleManager below run with the mutex free.
            std::lock_guard<std::mutex> lock(shared.scales.mutex);
            for (const tolm::ColourScale& sc : shared.scales.scales) {
                items += sc.name + '\0';
                ++custom;
            }
            if (st.intensityScale >= tolm::kRampCustom)
                stops = tolm::gradientStopsFor(shared.scales.scales, st.intensityScale);
        }
        items += std::string("Custom...") + '\0';
        const int customItem = 5 + custom;
        // With two custom scales, 0 to 4 are built in, 5 and 6 are custom and 7 is the "Custom..."
        // entry. The clamp ends at 6, so an index beyond the list shows the last scale, and
        // "Custom..." does not appear as the current choice. Only the displayed index is clamped;
        // the stored one changes when the user picks a scale.
        int shown = std::clamp(st.intensityScale, 0, custom + 4);
        if (tolm::propCombo("Intensity scale", &shown, items.c_str())) {
            if (shown == customItem)
                openScaleManager(0, std::max(0, st.intensityScale - tolm::kRampCustom));
            else
                st.intensityScale = shown;
        }
        if (st.intensityScale >= tolm::kRampCustom && !stops.empty()) tolm::drawColourScaleBar(stops, 14.0f);
    }

    bool otherLoaded = false;
    for (size_t k = 0; k < clouds.size(); ++k)
        if (int(k) != activeCloud && clouds[k].cloud && !clouds[k].cloud->points.empty()) otherLoaded = true;
    if (ptsCardButton("Apply to all point clouds##ptsall", haveSlot && otherLoaded))
        copyPointSettings(activeCloud, true, nullptr);

    if (loaded) {
        // Bundles are worked out anew on each draw, so the button follows changes of membership at
        // once. mates collects the other loaded clouds with the selected cloud's bundle number. It
        // stays empty when the cloud has no bundle or no partner has points, and that greys out
        // the button.
        std::unordered_map<uint64_t, int> bundleOf;
        std::vector<std::vector<uint64_t>> lists;
        std::vector<int> numbers;
        computeBundles(bundleOf, lists, numbers);
        std::unordered_set<uint64_t> mates;
        const auto mine = bundleOf.find(slot->id);
        if (mine != bundleOf.end())
            for (const CloudSlot& s : clouds)
                if (s.id != slot->id && s.cloud && !s.cloud->points.empty()) {
                    const auto b = bundleOf.find(s.id);
                    if (b != bundleOf.end() && b->second == mine->second) mates.insert(s.id);
                }
        if (ptsCardButton("Apply to bundle##ptsbundle", !mates.empty())) copyPointSettings(activeCloud, false, &mates);
        // ImGui reports a disabled item as not hovered by default; the flag lets the tooltip
        // explain why the button is grey.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            if (mates.empty())
                ImGui::SetTooltip("The selected cloud is not part of a bundle.");
            else
                ImGui::SetTooltip(
                    "Copy these point settings onto the %zu other cloud%s of the selected cloud's bundle only -- the "
                    "rest of the open clouds keep theirs. Each keeps its own visibility.",
                    mates.size(), mates.size() == 1 ? "" : "s");
        }
    }
}
