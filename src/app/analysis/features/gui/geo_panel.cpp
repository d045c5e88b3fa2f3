// The "Geometric features" panel: the selected cloud's three measure cards (compute or
// progress, statistics, paint, colour scale, range limits and Hide points below), then the
// Matching surfaces card. The panel only starts, cancels and shows the one job.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "analysis/features/geo_job.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/loaded_octree.h"
#include "project/settings_copies.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// Draws the panel and its three measure cards afresh each frame from the job, the settings and the
// selected cloud, so no widget keeps state of its own between frames. The panel hands the measure
// index m to the same card code three times; m picks the settings, the stored results and the
// message. Cards 0 and 1 start a job whose kind equals m, while card 2 has no compute button and
// rebuilds its values when a range limit is edited. While a job runs, the card of that kind swaps
// its button for the progress bar and Cancel, and the other starts are disabled.
const float kGeoTeal[3] = {0.13f, 0.66f, 0.60f};
const float kGeoPurple[3] = {0.58f, 0.44f, 0.86f};
const float kGeoOrange[3] = {0.88f, 0.53f, 0.18f};
// Largest cloud, in points, that is filtered again on each step of the Hide points below slider; a
// bigger one waits until the slider is released.
constexpr size_t kLiveHideLimit = 5000000;

}  // namespace

// Shared by the measure cards and the Matching surfaces card, so the caller passes the button id,
// the cancel text and the note that receives it. It reads the job directly and expects to be
// called only while the job is busy.
void tolm::drawGeoJobProgress(GeoFeaturesState& gf, AppServices& sv, int kind, const char* cancelId, const char* cancelMessage, tolm::GeoNote& target) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    (void)kind;
    // The progress is atomic and read once, so the bar and its text agree in one frame. The clamp
    // keeps the bar between empty and full.
    const float p = std::clamp(geoJob.ctl.progress.load(), 0.0f, 1.0f);
    // A negative slot means that no open cloud has this id any more; the label then shows "?"
    // instead of indexing the list.
    const int i = cloudSlotById(geoJob.cloudId);
    const std::string place = geoBatchPlace(gf);
    // snprintf cuts a long cloud name to fit the buffer, so the percentage may drop off the end
    // but the text stays terminated. A progress of 0.25 reads "25%".
    char label[240];
    std::snprintf(label, sizeof label, "%s  %.0f%%%s%s", i >= 0 ? clouds[size_t(i)].name.c_str() : "?", double(p) * 100.0,
                  place.empty() ? "" : "  -- ", place.c_str());
    // A width of -FLT_MIN makes ImGui stretch the item to the right edge.
    ImGui::ProgressBar(p, ImVec2(-FLT_MIN, 0), label);
    if (ImGui::Button(cancelId, ImVec2(-FLT_MIN, 0))) {
        // The id is copied before the reset, so the cancel message still goes to the cloud that
        // was running whatever the reset does to the job.
        const uint64_t id = geoJob.cloudId;
        // Cancel ends the whole batch and not just this cloud: with the queue left filled, the
        // remaining clouds would still be waiting to run.
        gf.batch.next.clear();
        gf.batch.current = 0;
        tolm::resetGeoJob(geoJob);
        geoMessage(sv, target, id, cancelMessage);
    }
}

// A closed panel returns before beginPanel, so there is nothing to end. Past that point endPanel
// runs whether or not beginPanel returned true, and the text wrap is pushed and popped inside the
// branch.
void tolm::drawGeometricFeatures(GeoFeaturesState& gf, AppServices& sv, bool& open) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    const int activeCloud = sv.activeCloud;
    if (!open) return;
    if (tolm::beginPanel("Geometric features", &open)) {
        // Every line of the panel wraps at its edge: on a small screen nothing is cut off.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextWrapped("Per-point measures of the local geometry of the selected cloud.");
        const int s = activeCloud;
        if (!gjValidSlotForPanel(sv, s)) ImGui::TextDisabled("Open a cloud (or click one) to measure it.");
        else ImGui::TextDisabled("Selected: %s", clouds[size_t(s)].name.c_str());
        drawMeasureCard(gf, sv, 0, "Local density confidence", kGeoTeal,
                        "How well each point's distance to its neighbours matches the neighbours' own distances, from "
                        "0 to 1.",
                        "For every point: its SPACING is the mean distance to its nearest neighbours, and its "
                        "confidence is its spacing against the median spacing of those same neighbours -- the smaller "
                        "of the two over the larger. 1 = the point sits exactly as far from its neighbours as they sit "
                        "from theirs; 0.5 = twice (or half) as far.\n\nLow values mark stray points in the air, the "
                        "spray of mixed pixels behind an edge, the seam where two densities meet, and the rim of a "
                        "scan.\n\nMeasured on the VISIBLE points only. Kept until the cloud reloads; not saved with the "
                        "project.");
        drawMeasureCard(gf, sv, 1, "Local normal confidence", kGeoPurple,
                        "How well each point's normal matches its neighbours' normals, from 0 to 1.",
                        "For every point: how parallel its normal is to its nearest neighbours' normals (ignoring which "
                        "way each one points), averaged, and scaled so that 1 = every neighbour faces exactly the way "
                        "the point does and 0 = no better than chance.\n\nNeeds the cloud's normals. Measured on the "
                        "VISIBLE points that have a normal: the rest show grey. Kept until the cloud reloads; not saved "
                        "with the project.");
        drawMeasureCard(gf, sv, 2, "Global confidence", kGeoOrange,
                        "The density confidence multiplied by the normal confidence, from 0 to 1.",
                        "Built, not measured: for every point, its density confidence times its normal confidence. Set "
                        "to 0 outright: a point either measure left out, and a point closer to the scanner than 'Near "
                        "the scanner' or farther than 'Far from the scanner'.\n\nIts own colour scale and Reverse, and "
                        "the Hide points below filter.");
        drawMatchingSurfacesCard(gf, sv);
        ImGui::PopTextWrapPos();
    }
    tolm::endPanel();
}

// The order of the tests matters: a slot of -1 must fail before the cast to size_t turns it into a
// huge index, and the bounds must hold before the slot is read. A slot with a null cloud counts as
// no cloud.
bool tolm::gjValidSlotForPanel(AppServices& sv, int s) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    return s >= 0 && s < int(clouds.size()) && clouds[size_t(s)].cloud;
}

// One body for the three cards: m is 0 for density, 1 for normals and 2 for the global confidence.
// Unlike the panel, a card whose beginCard returns false must not reach endCard, so the early
// return comes before any push.
void tolm::drawMeasureCard(GeoFeaturesState& gf, AppServices& sv, int m, const char* title, const float colour[3], const char* subtitle, const char* help) {
    GeoJob& geoJob = gf.job;
    NormalsJob& normalsJob = gf.normals;
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    AnalysisSettings& analysis = sv.analysis;
    const int activeCloud = sv.activeCloud;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    const auto& canEditActiveCloud = sv.canEditActiveCloud;
    const auto& openScaleManager = sv.openScaleManager;
    if (!tolm::beginCard(title, colour, true)) return;
    // The cards repeat labels such as "Colour scale##georamp"; mixing m into the ids keeps their
    // widgets apart.
    ImGui::PushID(m);
    ImGui::PushTextWrapPos(0.0f);  // a card is a window of its own: its lines wrap at its edge
    ImGui::TextWrapped("%s", subtitle);
    ImGui::SameLine();
    tolm::helpMarker(help);
    const int s = activeCloud;
    const bool has = gjValidSlotForPanel(sv, s);
    // This is false when no cloud is selected, so the controls below that need a cloud test has or
    // stored as well.
    const bool hidden = has && !canEditActiveCloud();
    // Read once, so the whole card follows one answer even if the job ends while it is being
    // drawn. A job started by the button below shows its progress from the next frame.
    const bool busy = geoJob.busy.load();
    const char* word = tolm::geoMeasureName(m);
    // A borrowed pointer, used for this draw only; the slot owns the cloud. It is null without a
    // valid selection, hence the tests of c further down.
    tolm::LoadedOctree* c = has ? clouds[size_t(s)].cloud.get() : nullptr;
    const bool normals = c && c->hasNormals();
    if (hidden) ImGui::TextDisabled("The selected cloud is hidden -- show it to measure it.");
    if (m == 2 && has) {
        ImGui::TextDisabled("Density confidence: %s   Normal confidence: %s",
                            hasMeasure(sv, s, 0) ? "measured" : "not measured", hasMeasure(sv, s, 1) ? "measured" : "not measured");
        if (!hasMeasure(sv, s, 0) || !hasMeasure(sv, s, 1))
            ImGui::TextDisabled("Measure both in the sections above -- this one follows them.");
    }
    if (m == 1 && has && !normals) {
        ImGui::TextDisabled("This cloud carries no normals.");
        // Normals can't be computed while a Geometric features job or another normals job is
        // running.
        ImGui::BeginDisabled(hidden || busy || normalsJob.running.load());
        if (ImGui::Button(normalsButtonLabel(sv, s, "##geonrmcalc").c_str(), ImVec2(-FLT_MIN, 0))) computeCloudNormals(gf, sv, s);
        ImGui::EndDisabled();
    }
    if (m < 2) {
        // A reference to the setting of this measure, so the assignment below changes the setting
        // itself.
        int32_t& k = m == 0 ? analysis.spec2dDensK : analysis.spec2dNcfK;
        float kf = float(k);
        ImGui::BeginDisabled(busy);
        // The drag widget works on a float, so the count is rounded back: 12.6 becomes 13. The
        // clamp then holds the setting within 3 to 64.
        if (tolm::propDragFloat("Neighbours##geok", &kf, 0.2f, 3.0f, 64.0f, "%.0f"))
            k = std::clamp(int32_t(std::lround(kf)), 3, 64);
        ImGui::EndDisabled();
        // The job's kind is compared with the measure index, so only the card that is running
        // shows the bar; the other one shows its disabled button and the reason.
        if (busy && geoJob.kind == m) {
            drawGeoJobProgress(gf, sv, m, "Cancel##geocancel", (std::string(word) + ": cancelled").c_str(),
                               geoJob.measureMessage[m]);
        } else {
            const std::string label = geoStepLabel(sv, s, std::string("Compute ") + word, "##geocalc");
            // The normal confidence has one more condition than the density: the cloud must carry
            // normals.
            ImGui::BeginDisabled(!has || hidden || busy || (m == 1 && !normals));
            if (tolm::colourButton(label.c_str(), colour, ImVec2(-FLT_MIN, 0))) startGeoStep(gf, sv, s, m);
            ImGui::EndDisabled();
            if (busy) ImGui::TextDisabled("Another Geometric features job is running -- one at a time.");
        }
    }
    const bool stored = has && hasMeasure(sv, s, m);
    if (stored) {
        // The statistics are kept by cloud id, apart from the measure itself. A measured cloud
        // without an entry simply shows no summary line.
        const auto it = geoJob.measureStats[m].find(clouds[size_t(s)].id);
        if (it != geoJob.measureStats[m].end()) {
            const MeasureStats& st = it->second;
            if (m < 2) {
                // The share is a fraction, so 0.125 is shown as 12.5%.
                ImGui::TextDisabled("%zu points, %d neighbours, %.1f s -- mean %.2f, %.1f%% below 0.5", size_t(st.points),
                                    st.neighbours, st.seconds, st.mean, 100.0 * st.shareBelowHalf);
            } else {
                ImGui::TextDisabled("%zu points -- mean %.2f, %.1f%% below 0.5", size_t(st.points), st.mean,
                                    100.0 * st.shareBelowHalf);
                if (st.scannerKnown)
                    ImGui::TextDisabled("Set to 0: %zu unmeasured, %zu near the scanner, %zu far from it",
                                        size_t(st.unmeasured), size_t(st.nearScanner), size_t(st.farScanner));
                else
                    ImGui::TextDisabled("Set to 0: %zu unmeasured; no scanner position (no range limits)",
                                        size_t(st.unmeasured));
            }
        }
    } else if (m < 2 && has && !(busy && geoJob.kind == m)) {
        // Left out while this measure is running, where the progress bar already tells the state,
        // and for the global card, which has its own line at the top.
        ImGui::TextDisabled("Not measured yet.");
    }
    char label[96];
    std::snprintf(label, sizeof label, "Colour by %s##geocol", word);
    // A copy taken from the cloud's real state each frame. If painting fails, no status is set and
    // the box falls back to its true state in the next frame.
    bool on = has && isColouredByMeasure(sv, s, m);
    ImGui::BeginDisabled(!stored || hidden);
    if (ImGui::Checkbox(label, &on)) {
        if (!on) {
            restoreCloudColours(s);
            shared.setStatus(std::string("Colour by ") + word + ": off");
        } else if (colourByMeasure(sv, s, m)) {
            shared.setStatus(clouds[size_t(s)].name + " coloured by " + word);
        }
    }
    ImGui::EndDisabled();
    // A stored scale is one less than its place in the list: -1 is Red-yellow-green, 0 is Jet, 4
    // is Hot, and 5 onwards are the custom scales.
    int32_t& scale = m == 0 ? analysis.spec2dDensRamp : m == 1 ? analysis.spec2dNcfRamp : analysis.spec2dGcfRamp;
    bool& reverse = m == 0 ? analysis.spec2dDensRev : m == 1 ? analysis.spec2dNcfRev : analysis.spec2dGcfRev;
    // ImGui expects the items separated by zero characters and closed by an extra one, which
    // c_str() supplies. The zeros are appended as characters because a literal holding them would
    // be cut at the first.
    std::string items = std::string("Red-yellow-green") + '\0' + "Jet" + '\0' + "Turbo" + '\0' + "Viridis" + '\0' +
                        "Grayscale" + '\0' + "Hot" + '\0';
    int customCount = 0;
    {
        // The names are copied and counted under one lock, so the indices match the list. The lock
        // is released before the combo is drawn and before anything is recoloured.
        std::lock_guard<std::mutex> lock(shared.scales.mutex);
        for (const tolm::ColourScale& sc : shared.scales.scales) {
            items += sc.name + '\0';
            ++customCount;
        }
    }
    items += std::string("Custom...") + '\0';
    const int customItem = 6 + customCount;
    // The clamp covers a scale number beyond the list. With one custom scale, a stored 7 would
    // give 8 but shows entry 6, the last real scale; the setting itself is unchanged until the
    // user picks another.
    int shown = std::clamp(scale + 1, 0, customItem - 1);
    if (tolm::propCombo("Colour scale##georamp", &shown, items.c_str())) {
        // "Custom..." leaves the scale as it is and opens the colour scale manager on this measure.
        if (shown == customItem) {
            // The second argument is the index among the custom scales: a stored 5 gives 0, the
            // first one. Built-in scales give a negative number.
            openScaleManager(m + 1, scale - 5);
        } else if (shown - 1 != scale) {
            scale = shown - 1;
            recolourMeasureClouds(sv);
        }
    }
    if (ImGui::Checkbox("Reverse the scale##georev", &reverse)) recolourMeasureClouds(sv);
    // Filled after the combo and the Reverse box, so the strip already shows a change made in this
    // frame.
    uint8_t t[256][3];
    measureColourTable(sv, m, t);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float W = ImGui::GetContentRegionAvail().x, H = 0.6f * ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Fifty strips blend from table entry 5i to 5(i+1): strip 10 runs from entry 50 to 55 and the
    // last from 245 to 250. Neighbours share an edge colour, so the gradient has no steps.
    for (int i = 0; i < 50; ++i) {
        const uint8_t* a = t[5 * i];
        const uint8_t* b = t[std::min(5 * (i + 1), 250)];
        dl->AddRectFilledMultiColor(ImVec2(p0.x + i * W / 50, p0.y), ImVec2(p0.x + (i + 1) * W / 50, p0.y + H),
                                    IM_COL32(a[0], a[1], a[2], 255), IM_COL32(b[0], b[1], b[2], 255),
                                    IM_COL32(b[0], b[1], b[2], 255), IM_COL32(a[0], a[1], a[2], 255));
    }
    // Drawing through the draw list doesn't move the cursor; the dummy reserves the space so that
    // the next line doesn't land on the strip.
    ImGui::Dummy(ImVec2(W, H));
    if (m < 2) {
        const float side = 0.7f * ImGui::GetTextLineHeight();
        const ImVec2 q = ImGui::GetCursorScreenPos();
        dl->AddRectFilled(ImVec2(q.x, q.y + 0.15f * ImGui::GetTextLineHeight()),
                          ImVec2(q.x + side, q.y + 0.15f * ImGui::GetTextLineHeight() + side), IM_COL32(110, 110, 110, 255));
        ImGui::Dummy(ImVec2(side, side));
        ImGui::SameLine();
        ImGui::TextDisabled("not measured");
    } else {
        ImGui::Spacing();
        float nearV = analysis.spec2dGcfNear;
        tolm::propDragFloat("Near the scanner##geonear", &nearV, 0.05f, 0.0f, 100.0f, nearV > 0 ? "%.2f m" : "off");
        // The setting follows the drag at once, but the rebuild over the clouds waits until the
        // edit ends.
        analysis.spec2dGcfNear = nearV;
        // This asks about the last item drawn, so no other widget may come between the drag and
        // this test.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            analysis.spec2dGcfNear = std::clamp(analysis.spec2dGcfNear, 0.0f, 100.0f);
            rebuildGlobalConfidenceAll(gf, sv);
        }
        float farV = analysis.spec2dGcfFar;
        tolm::propDragFloat("Far from the scanner##geofar", &farV, 0.25f, 0.0f, 10000.0f, farV > 0 ? "%.1f m" : "off");
        analysis.spec2dGcfFar = farV;
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            analysis.spec2dGcfFar = std::clamp(analysis.spec2dGcfFar, 0.0f, 10000.0f);
            rebuildGlobalConfidenceAll(gf, sv);
        }
        // Far at 0 means off and can't conflict. Near 5 with Far 5 does warn, since no distance is
        // left between them.
        if (analysis.spec2dGcfFar > 0 && analysis.spec2dGcfNear >= analysis.spec2dGcfFar)
            ImGui::TextColored(ImVec4(1.0f, 0.7f, 0.3f, 1.0f), "Near is not below Far: every scanned point is set to 0.");
        // The threshold belongs to the cloud and not to the settings, so each cloud keeps its own.
        float hide = c ? c->confidenceThreshold : 0.0f;
        ImGui::BeginDisabled(!stored || hidden);
        const bool changed = tolm::propSliderFloat("Hide points below##geohide", &hide, 0.0f, 1.0f, hide > 0 ? "%.2f" : "off");
        // Has to be read right after the slider, for the same reason as with the range limits.
        const bool ended = ImGui::IsItemDeactivatedAfterEdit();
        ImGui::EndDisabled();
        if (c && (changed || ended)) {
            const float before = c->confidenceThreshold;
            c->confidenceThreshold = std::clamp(hide, 0.0f, 1.0f);
            const bool live = c->points.size() <= kLiveHideLimit;
            // During a drag, only a real change on a cloud within the live limit filters again.
            // The release filters in every case, which is how a larger cloud gets its new
            // threshold applied.
            if ((changed && before != c->confidenceThreshold && live) || ended) {
                reapplyPointFilters(s);
                char buf[160];
                std::snprintf(buf, sizeof buf, "%s: %zu points below %.2f hidden", clouds[size_t(s)].name.c_str(),
                              c->confidenceHidden.size(), double(c->confidenceThreshold));
                // The status is set on release only, so a drag doesn't send a message for each
                // step.
                if (ended) shared.setStatus(buf);
            }
        }
        if (c && !c->confidenceHidden.empty()) ImGui::TextDisabled("%zu points hidden", c->confidenceHidden.size());
    }
    // The last result or refusal of this measure, when it is about the selected cloud.
    const std::string& note = tolm::geoNoteFor(geoJob.measureMessage[m], has ? clouds[size_t(s)].id : 0);
    if (!note.empty()) {
        ImGui::TextWrapped("%s", note.c_str());
        tolm::reportText("##geonote", note.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::PopID();
    tolm::endCard();
}
