// The "Matching surfaces" card of the Geometric features panel: normal groups (step 1),
// fitted planes with their images (step 2) and complex surfaces, each run as the one job,
// with their settings, summaries, tables and paints.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/features/geo_stores.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/loaded_octree.h"
#include "project/settings_copies.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// Draws the card for a chain of steps on the selected cloud: groups need the global confidence and
// normals, and both planes and complex surfaces need groups. Each step repeats one pattern:
// settings, then either progress with Cancel or a start button, then the stored result. The three
// steps share the one job and its one message. Group and complex surface results are looked up by
// cloud id and drawn only if the cloud still holds the matching point data, while planes come as a
// single shown set that may belong to another cloud.
const float kMsGreen[3] = {0.27f, 0.66f, 0.35f};
const ImVec4 kMsAmber(1.0f, 0.7f, 0.3f, 1.0f);

// Draws the colour of a label as a square one font size high and stays on the line, so the
// caller's text lands beside it. All swatches share the label "##sw", so the id must differ from
// row to row within a table.
void msSwatch(int id, uint8_t label) {
    uint8_t rgb[3];
    tolm::labelColour(label, rgb);
    ImGui::PushID(id);
    const float h = ImGui::GetFontSize();
    ImGui::ColorButton("##sw", ImVec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f),
                       ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop, ImVec2(h, h));
    ImGui::PopID();
    ImGui::SameLine();
}

// Cells keep their text on one line (the panel wraps everything else); msEndTable ends both.
bool msBeginTable(const char* id, int columns, size_t rows) {
    // Room for the header and at most ten rows: 3 rows give four lines, 25 rows give eleven and
    // the rest scrolls.
    const float h = float(std::min<size_t>(rows, 10) + 1) * ImGui::GetTextLineHeightWithSpacing() + 6.0f;
    // On false nothing is left open or pushed, so msEndTable may be called only after a true
    // return.
    if (!ImGui::BeginTable(id, columns,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit |
                               ImGuiTableFlags_ScrollY,
                           ImVec2(0, h)))
        return false;
    // A negative position turns wrapping off. It is pushed inside the table, whose scrolling area
    // is a window of its own.
    ImGui::PushTextWrapPos(-1.0f);
    return true;
}

// The pop must come before EndTable: ImGui keeps the wrap stack per window, and after EndTable the
// card's own window is current again.
void msEndTable() {
    ImGui::PopTextWrapPos();
    ImGui::EndTable();
}

}  // namespace

// Starts, cancels and shows the three steps for the selected cloud. A folded card returns before
// any push and without endCard; otherwise the pushes are undone in reverse order before endCard.
void tolm::drawMatchingSurfacesCard(GeoFeaturesState& gf, AppServices& sv) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    AnalysisSettings& analysis = sv.analysis;
    const int activeCloud = sv.activeCloud;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudHasColourBackup = sv.cloudHasColourBackup;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    const auto& canEditActiveCloud = sv.canEditActiveCloud;
    if (!tolm::beginCard("Matching surfaces", kMsGreen, true)) return;
    ImGui::PushID("match");
    ImGui::PushTextWrapPos(0.0f);  // a card is a window of its own: its lines wrap at its edge
    ImGui::TextWrapped("Surfaces to match scans on, found among the points whose global confidence is at least the "
                       "minimum below.");
    ImGui::SameLine();
    tolm::helpMarker("Two kinds: FLAT surfaces (walls, floors, roofs) and COMPLEX ones. Only the points trusted enough "
                     "take part -- those whose global confidence is at least the minimum.");
    const int s = activeCloud;
    const bool has = gjValidSlotForPanel(sv, s);
    const bool hidden = has && !canEditActiveCloud();
    const bool busy = geoJob.busy.load();
    tolm::LoadedOctree* c = has ? clouds[size_t(s)].cloud.get() : nullptr;
    // Zero stands for no cloud, here as in the batch.
    const uint64_t id = has ? clouds[size_t(s)].id : 0;
    // Measure 2 is the global confidence, which the first step needs.
    const bool trusted = has && hasMeasure(sv, s, 2);
    const bool normals = c && c->hasNormals();
    const bool groups = c && cloudHasGroups(sv, s);
    // The surface label array must have one entry per point to be used. The empty test comes first
    // because on a cloud without points the two sizes would match at 0.
    const bool surfaces = c && !c->points.empty() && c->complexSurface.size() == c->points.size();
    if (hidden) ImGui::TextDisabled("The selected cloud is hidden -- show it to use it.");
    else if (has && !trusted) ImGui::TextDisabled("Needs the global confidence -- measure the density and normal confidences above.");
    tolm::propSliderFloat("Minimum global confidence##msmin", &analysis.spec2dMsMinConf, 0.0f, 1.0f, "%.2f");

    ImGui::SeparatorText("Flat surfaces");
    ImGui::TextDisabled("Step 1 -- groups of points sharing a normal direction and a plane");
    // The value is touched only when the widget reports an edit, and then clamped, so a setting
    // outside the range stays as it is until the user changes it.
    auto clampedDrag = [](const char* label, float* v, float speed, float lo, float hi, const char* fmt) {
        if (tolm::propDragFloat(label, v, speed, lo, hi, fmt)) *v = std::clamp(*v, lo, hi);
    };
    clampedDrag("Angle tolerance##mstol", &analysis.spec2dMsTol, 0.1f, 1.0f, 45.0f, "%.1f deg");
    clampedDrag("Plane distance##msplane", &analysis.spec2dMsPlaneTol, 0.002f, 0.001f, 10.0f, "%.3f m");
    clampedDrag("Smallest group##mspct", &analysis.spec2dMsMinPct, 0.05f, 0.05f, 50.0f, "%.2f %%");
    // The bar appears under the step that is running. Any other kind of job leaves this button in
    // place but disabled.
    if (busy && geoJob.kind == tolm::kGeoGroups) {
        drawGeoJobProgress(gf, sv, tolm::kGeoGroups, "Cancel##mscancel", "Normal groups: cancelled", geoJob.message);
    } else {
        // No separate test for a selected cloud is needed, as trusted is already false without
        // one.
        ImGui::BeginDisabled(!trusted || !normals || hidden || busy);
        if (tolm::colourButton(geoStepLabel(sv, s, "Find normal groups", "##msfind").c_str(), kMsGreen, ImVec2(-FLT_MIN, 0)))
            startGeoStep(gf, sv, s, tolm::kGeoGroups);
        ImGui::EndDisabled();
        if (busy) ImGui::TextDisabled("Another Geometric features job is running -- one at a time.");
    }
    // Looked up after the start button, so a step started in this frame has already done its work
    // on the results.
    const auto gr = geoJob.groupResults.find(id);
    // Points into the result map, so it holds only while that entry exists. It is null if the
    // cloud has no group data, even where a summary is still stored.
    const GroupResult* g = groups && gr != geoJob.groupResults.end() ? &gr->second : nullptr;
    if (g) {
        const uint64_t used = g->pointsUsed, grouped = g->pointsGrouped;
        // Guarded against a run that used no points. With 1000 used and 850 grouped it shows
        // 85.0%.
        ImGui::TextDisabled("%zu plane groups in %d directions from %zu points (%.1f%% grouped), %.1f s", g->groups.size(),
                            g->directions, size_t(used), used ? 100.0 * double(grouped) / double(used) : 0.0, g->seconds);
        if (!g->scannerUsed) {
            static const char* kNoScanner = "No scanner position: the normals were used as they are -- a wall whose "
                                            "normals point both ways splits between two directions.";
            ImGui::TextColored(kMsAmber, "%s", kNoScanner);
            tolm::reportText("##msnoscanner", kNoScanner);
        }
        // The result keeps the settings it was found with, and they are compared exactly: any edit
        // shows the line, and setting the old values again removes it.
        if (g->minGlobalConfidence != analysis.spec2dMsMinConf || g->angleTolerance != analysis.spec2dMsTol ||
            g->smallestGroup != analysis.spec2dMsMinPct || g->planeDistance != analysis.spec2dMsPlaneTol)
            ImGui::TextColored(kMsAmber, "Found with %.2f, %.1f deg, %.2f %%, %.3f m -- Find again to use the new values.",
                               double(g->minGlobalConfidence), double(g->angleTolerance), double(g->smallestGroup),
                               double(g->planeDistance));
    } else if (trusted) {
        ImGui::TextDisabled("No groups found yet.");
    }
    // has comes first because c is null without it. The paint mode alone is not enough; the cloud
    // must also hold the backup that its own colours are restored from.
    bool groupPaint = has && cloudHasColourBackup(s) && c->colourMode == tolm::kPaintGroup;
    ImGui::BeginDisabled(!groups || hidden);
    // The box is worked out again each frame, so a paint that fails leaves it unticked in the next
    // one.
    if (ImGui::Checkbox("Colour by normal group##mscol", &groupPaint)) {
        if (!groupPaint) {
            restoreCloudColours(s);
            shared.setStatus("Colour by normal group: off");
        } else if (colourByNormalGroup(sv, s)) {
            shared.setStatus(clouds[size_t(s)].name + " coloured by normal group");
        }
    }
    ImGui::EndDisabled();
    // One row more than there are groups, for the "none" row at the end. msBeginTable has to stay
    // last in the condition, since once it returns true msEndTable must run.
    if (g && !g->groups.empty() && msBeginTable("##msgroups", 8, g->groups.size() + 1)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        for (const char* h : {"#", "Dir", "Points", "Share", "Tilt", "Azimuth", "Spread", "Thickness"})
            ImGui::TableSetupColumn(h);
        ImGui::TableHeadersRow();
        const double used = double(g->pointsUsed);
        for (size_t i = 0; i < g->groups.size(); ++i) {
            const tolm::PlaneGroup& q = g->groups[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Labels stop at 253, so from the 254th group on the rows share one colour. The limit
            // also keeps the index within a uint8_t.
            msSwatch(int(i), uint8_t(std::min<size_t>(i, 253)));
            ImGui::Text("%zu", i + 1);
            ImGui::TableNextColumn();
            // Directions are counted from 0 and shown from 1, like the groups.
            ImGui::Text("%u", unsigned(q.direction) + 1);
            ImGui::TableNextColumn();
            ImGui::Text("%u", unsigned(q.count));
            ImGui::TableNextColumn();
            ImGui::Text("%.1f%%", used > 0 ? 100.0 * q.count / used : 0.0);
            // The clamp guards acos, which gives NaN if rounding leaves nz slightly above 1. A
            // normal straight up gives 0 deg, a horizontal one 90 deg.
            const double tilt = std::acos(std::clamp(double(q.nz), -1.0, 1.0)) * 180.0 / M_PI;
            ImGui::TableNextColumn();
            ImGui::Text("%.1f deg", tilt);
            ImGui::TableNextColumn();
            // Within a degree of vertical the normal has almost no horizontal part, so its azimuth
            // would be noise. Otherwise it is measured from +Y towards +X and brought into 0 to
            // 360: nx 1, ny 0 gives 90, and nx -1, ny 0 gives -90, shown as 270.
            if (tilt < 1.0 || tilt > 179.0) ImGui::TextDisabled("--");
            else ImGui::Text("%.1f deg", std::fmod(std::atan2(double(q.nx), double(q.ny)) * 180.0 / M_PI + 360.0, 360.0));
            ImGui::TableNextColumn();
            ImGui::Text("%.1f deg", double(q.spread));
            ImGui::TableNextColumn();
            ImGui::Text("%.1f mm", double(q.thickness) * 1000.0);
        }
        // The last row holds the points that were used but ended in no group. Its direction stays
        // blank, as do the four columns after the share.
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextDisabled("none");
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        // Relies on the grouped points never outnumbering the used ones.
        ImGui::TextDisabled("%zu", size_t(g->pointsUsed - g->pointsGrouped));
        ImGui::TableNextColumn();
        ImGui::TextDisabled("%.1f%%", used > 0 ? 100.0 * double(g->pointsUsed - g->pointsGrouped) / used : 0.0);
        msEndTable();
    }

    ImGui::Spacing();
    ImGui::TextDisabled("Step 2 -- a plane for each group, and its image");
    clampedDrag("Fit on the nearest##mskeep", &analysis.spec2dMsKeep, 0.1f, 50.0f, 100.0f, "%.1f %%");
    clampedDrag("Quad margin##msmargin", &analysis.spec2dMsMargin, 0.002f, 0.0f, 5.0f, "%.3f m");
    clampedDrag("Image band##msband", &analysis.spec2dMsBand, 0.001f, 0.001f, 1.0f, "%.3f m");
    clampedDrag("Image pixel##mspixel", &analysis.spec2dMsPixel, 0.001f, 0.001f, 1.0f, "%.3f m");
    if (busy && geoJob.kind == tolm::kGeoPlanes) {
        drawGeoJobProgress(gf, sv, tolm::kGeoPlanes, "Cancel##mspcancel", "Detect planes: cancelled", geoJob.message);
    } else {
        // g is tested before its groups are read. A finished run that found no group leaves
        // nothing to fit, so the button stays disabled.
        ImGui::BeginDisabled(!g || g->groups.empty() || hidden || busy);
        if (tolm::colourButton(geoStepLabel(sv, s, "Detect planes", "##msplanes").c_str(), kMsGreen, ImVec2(-FLT_MIN, 0)))
            startGeoStep(gf, sv, s, tolm::kGeoPlanes);
        ImGui::EndDisabled();
    }
    // One set of planes is kept for all clouds, with the id of the cloud it came from. Being a
    // reference, it shows at once what Clear does to the set.
    const ShownPlanes& sp = geoJob.shownPlanes;
    if (sp.cloudId != 0 && !sp.planes.empty()) {
        const bool ofSelected = has && sp.cloudId == id;
        // The owner may have been closed since; a negative slot shows "?" as its name.
        const int owner = cloudSlotById(sp.cloudId);
        ImGui::TextDisabled("%zu planes%s%s, %.1f s", sp.planes.size(), ofSelected ? "" : " on ",
                            ofSelected ? "" : (owner >= 0 ? clouds[size_t(owner)].name.c_str() : "?"), sp.seconds);
        // The box and the opacity slider write straight into the view's own fields.
        ImGui::Checkbox("Show the planes##msshow", &view.showPlanes);
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear##msclear")) {
            clearShownPlanes(gf, sv);
            shared.setStatus("Planes cleared");
        }
        tolm::propSliderFloat("Plane opacity##msopac", &view.planeOpacity, 0.05f, 1.0f, "%.2f");
        // The list is tested again because Clear, just above, can empty it in this same frame. The
        // table is drawn only for the selected cloud's planes; those of another cloud show just
        // the summary line.
        if (ofSelected && !geoJob.shownPlanes.planes.empty() &&
            msBeginTable("##msplanetbl", 6, geoJob.shownPlanes.planes.size())) {
            ImGui::TableSetupScrollFreeze(0, 1);
            for (const char* h : {"Group", "Fitted", "RMS", "Quad", "Image", "Filled"}) ImGui::TableSetupColumn(h);
            ImGui::TableHeadersRow();
            for (size_t i = 0; i < geoJob.shownPlanes.planes.size(); ++i) {
                const tolm::FittedPlane& p = geoJob.shownPlanes.planes[i];
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // The offset keeps these swatch ids away from the group table's, which start at 0.
                // The colour comes from the plane's group and not from its row, so a plane and its
                // group match.
                msSwatch(int(i) + 1000, uint8_t(std::clamp(p.group, 0, 253)));
                ImGui::Text("%d", p.group + 1);
                ImGui::TableNextColumn();
                ImGui::Text("%u", unsigned(p.fitted));
                ImGui::TableNextColumn();
                ImGui::Text("%.1f mm", double(p.rms) * 1000.0);
                ImGui::TableNextColumn();
                ImGui::Text("%.2f x %.2f m", double(p.width), double(p.height));
                ImGui::TableNextColumn();
                ImGui::Text("%d x %d", p.cols, p.rows);
                ImGui::TableNextColumn();
                // Multiplied as doubles so that a large image can't overflow an int, and tested
                // for zero before the division. An image of 200 x 100 pixels with 15000 filled
                // shows 75 %.
                const double px = double(p.cols) * double(p.rows);
                ImGui::Text("%.0f %%", px > 0 ? 100.0 * p.filled / px : 0.0);
            }
            msEndTable();
        }
    }

    ImGui::SeparatorText("Complex surfaces");
    ImGui::TextDisabled("Trusted points in no flat group, pointing more than one way");
    clampedDrag("Voxel##cxcell", &analysis.spec2dMsCxCell, 0.002f, 0.01f, 2.0f, "%.3f m");
    // The point count passes through a float for the widget. Whole numbers up to the limit of
    // 1000000 are exact in a float, so none is lost on the way.
    float minPts = float(analysis.spec2dMsCxMinPts);
    // lround returns a long, hence the clamp on long before the value is narrowed to 32 bits.
    if (tolm::propDragFloat("Smallest patch##cxmin", &minPts, 1.0f, 10.0f, 1000000.0f, "%.0f points"))
        analysis.spec2dMsCxMinPts = int32_t(std::clamp<long>(std::lround(minPts), 10, 1000000));
    clampedDrag("Normal spread##cxspread", &analysis.spec2dMsCxSpread, 0.005f, 0.0f, 0.5f, "%.2f");
    if (busy && geoJob.kind == tolm::kGeoComplex) {
        drawGeoJobProgress(gf, sv, tolm::kGeoComplex, "Cancel##cxcancel", "Complex surfaces: cancelled", geoJob.message);
    } else {
        // Complex surfaces are sought among the points that no flat group took, so the groups must
        // exist first; planes are not needed.
        ImGui::BeginDisabled(!groups || hidden || busy);
        if (tolm::colourButton(geoStepLabel(sv, s, "Find complex surfaces", "##cxfind").c_str(), kMsGreen, ImVec2(-FLT_MIN, 0)))
            startGeoStep(gf, sv, s, tolm::kGeoComplex);
        ImGui::EndDisabled();
    }
    const auto cr = geoJob.complexResults.find(id);
    // As with the groups, both the summary and the per-point labels must be there; otherwise the
    // summary and the table are left out.
    const ComplexResult* r = surfaces && cr != geoJob.complexResults.end() ? &cr->second : nullptr;
    if (r) {
        ImGui::TextDisabled("%zu complex surfaces from %zu candidate points (%zu in them), %.1f s", r->surfaces.size(),
                            size_t(r->candidates), size_t(r->inSurfaces), r->seconds);
        // The minimum confidence at the top of the card counts here too, so moving that one slider
        // can mark both the groups and the complex surfaces as found with other values.
        if (r->voxel != analysis.spec2dMsCxCell || r->smallestPatch != analysis.spec2dMsCxMinPts ||
            r->spread != analysis.spec2dMsCxSpread || r->minGlobalConfidence != analysis.spec2dMsMinConf)
            ImGui::TextColored(kMsAmber, "Found with %.3f m, %d points, %.2f, confidence %.2f -- Find again to use the new values.",
                               double(r->voxel), r->smallestPatch, double(r->spread), double(r->minGlobalConfidence));
    }
    // Follows the same rule as the group paint. The colour mode holds one value, so at most one of
    // the two boxes is ticked.
    bool surfacePaint = has && cloudHasColourBackup(s) && c->colourMode == tolm::kPaintSurface;
    ImGui::BeginDisabled(!surfaces || hidden);
    if (ImGui::Checkbox("Colour by complex surface##cxcol", &surfacePaint)) {
        if (!surfacePaint) {
            restoreCloudColours(s);
            shared.setStatus("Colour by complex surface: off");
        } else if (colourByComplexSurface(sv, s)) {
            shared.setStatus(clouds[size_t(s)].name + " coloured by complex surface");
        }
    }
    ImGui::EndDisabled();
    if (r && !r->surfaces.empty() && msBeginTable("##cxtbl", 5, r->surfaces.size())) {
        static const char* const kKinds[3] = {"corner / object", "vertical (column, edge)", "edge"};
        ImGui::TableSetupScrollFreeze(0, 1);
        for (const char* h : {"#", "Kind", "Points", "Size", "Spread"}) ImGui::TableSetupColumn(h);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < r->surfaces.size(); ++i) {
            const tolm::ComplexSurface& q = r->surfaces[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Another offset, again to hold the swatch ids apart from those of the two tables
            // above.
            msSwatch(int(i) + 5000, uint8_t(std::min<size_t>(i, 253)));
            ImGui::Text("%zu", i + 1);
            ImGui::TableNextColumn();
            // The clamp keeps the index inside the three names: a kind of 7 would read "edge".
            ImGui::TextUnformatted(kKinds[std::clamp(q.kind, 0, 2)]);
            ImGui::TableNextColumn();
            ImGui::Text("%u", q.points);
            ImGui::TableNextColumn();
            // The size is the extent of the surface's box along the cloud's axes, so a slanted
            // surface shows a larger box than its own width.
            ImGui::Text("%.1f x %.1f x %.1f m", double(q.maxX - q.minX), double(q.maxY - q.minY), double(q.maxZ - q.minZ));
            ImGui::TableNextColumn();
            ImGui::Text("%.2f", double(q.e2));
        }
        msEndTable();
    }
    // The three steps share this message, so only the latest one can show here, and the selected
    // id decides whether it concerns this cloud.
    const std::string& note = tolm::geoNoteFor(geoJob.message, id);
    if (!note.empty()) {
        ImGui::TextWrapped("%s", note.c_str());
        tolm::reportText("##msnote", note.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::PopID();
    tolm::endCard();
}
