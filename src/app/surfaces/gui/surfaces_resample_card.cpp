// The Resample and Create cards of the Surfaces panel: the resample settings edited in place on
// the view, the live preview with its counts, the in-place resample and its undo, "Transform to
// 3D surface", and the face tools that make surfaces from drawn faces.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"
#include "surfaces/gui/surfaces_panel.h"

namespace {

// An integer setting edited through a float drag: halves round away from zero.
bool resIntDrag(const char* label, int32_t* v, float speed, float lo, float hi, const char* format) {
    // The drag works on a float copy, because the shared widget edits floats. The integer is
    // written back only after a reported change: 12.6 is stored as 13. True means the drag
    // reported an edit, and the rounded integer may still be the same as before.
    float f = float(*v);
    if (!tolm::propDragFloat(label, &f, speed, lo, hi, format)) return false;
    *v = int32_t(std::lround(f));
    return true;
}

// Puts back the fitting values shown in the tree node, including the Edges V2 ones that are hidden
// in the other modes. resPlace is left alone. Planarity becomes 0.08 in every mode, also in Edges
// V2, where picking that mode had set 0.01.
void resResetEdgeParams(tolm::ViewSettings& s) {
    s.edgePlanarity = 0.08f;
    s.edgeStrength = 0.30f;
    s.edgeAngle = 15.0f;
    s.edgeWingFlatness = 0.05f;
    s.edgeMinPoints = 12;
    s.edgeReach = 1.2f;
    s.edgeHoles = false;
    s.edgeHoleGap = 3;
    s.edgeMerge = false;
    s.edgeMergeRadius = 0.75f;
}

// An operation's outcome under its buttons, wrapped: the reasons run longer than the panel.
void surfacesOutcome(const std::string& text) {
    // An empty message draws nothing, so the cards do not gain a blank line before the first
    // operation.
    if (text.empty()) return;
    // TextDisabled does not wrap on its own, so its colour is borrowed for TextWrapped. The push
    // needs the pop below, or the widgets that follow would turn grey too.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

// All settings are edited through the reference s, so a change takes effect in the view without an
// apply step. The work is handed to the view: resampleSelected and undoResample act on the cloud,
// startSurfaceJob starts the meshing, and the card reads progress and messages back from
// view.surfaceJobs.
void tolm::drawSurfacesResample(AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    tolm::ViewSettings& s = view.settings;
    // The atomic is read once, so the count line, the button label and the greying of the button
    // agree within a frame even if the selection changes meanwhile.
    const int32_t selected = shared.selectedPointCount.load();
    const bool haveCloud = sv.hasCurrentCloud();
    ImGui::TextDisabled("Selected: %d point%s", selected, selected == 1 ? "" : "s");
    if (tolm::surfacesButton("Apply optimised settings", tolm::kSurfGreen)) {
        // The numbers for choices are indices into the label arrays: resKeep 0 is "Average",
        // resPlace 4 is "Adaptive" and interpMode 1 is "Natural". The edge, vertical feature and
        // step settings are not touched. With 0.5 m cells, 20 cells of water come to 5.0 m2.
        s.resSpacing = 0.5f;
        s.resKeep = 0;
        s.resPlace = 4;
        s.resReject = true;
        s.resInterp = true;
        s.interpRecover = false;
        s.interpMaxDist = 3;
        s.interpMode = 1;
        s.waterDetect = true;
        s.waterTol = 0.70f;
        s.waterMinCells = 20;
        shared.setStatus("Resample: applied the settings tuned on the synthetic site.");
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "Values that best reproduced a known reference surface: a synthetic rural site sampled to about 1 M "
        "points and damaged like a real scan. Result on that site: 0.12 m RMS, 0.09 m at the 95th percentile, "
        "86% coverage.");

    tolm::propDragFloat("Grid spacing", &s.resSpacing, 0.005f, 0.02f, 5.0f, "%.2f m");
    static const char* const keep[] = {"Average", "Lowest"};
    // The stored setting is the position in the label array. The code below compares with fixed
    // positions (resKeep 1, resPlace 2, 3 and 5), so reordering the labels or inserting one in the
    // middle would change what a stored number means.
    tolm::propChoiceButtons("Keep point", &s.resKeep, keep, 2, 2);
    static const char* const place[] = {"Calculated position", "Cell centre", "Eigenvalue",
                                        "Edges",               "Adaptive",    "Edges V2"};
    // Picking Edges V2 also overwrites Planarity with 0.01, whatever it was before. Going back to
    // another placement does not restore the old value. The buttons must stay first in the
    // condition, as they have to be drawn every frame.
    if (tolm::propChoiceButtons("Place at", &s.resPlace, place, 6, 3) && s.resPlace == 5) s.edgePlanarity = 0.01f;
    ImGui::SameLine();
    tolm::helpMarker(
        "Calculated position: the average or lowest point itself. Cell centre: the cell centre at that height. "
        "Eigenvalue: a plane fitted (PCA) over the 3x3 neighbouring cells, read at the cell centre; non-planar "
        "cells fall back. Edges: non-planar neighbourhoods are split into two planes and the point snapped onto "
        "their intersection. Adaptive: a disc that grows until it holds enough points, reweighted three times, "
        "read at the cell centre. Edges V2: Edges plus a robust re-fit of a height band for near-vertical faces.");
    // edges covers both crease modes, v2 just the second. The V2 extras below hang on v2, the
    // common crease values on edges.
    const bool edges = s.resPlace == 3 || s.resPlace == 5, v2 = s.resPlace == 5;
    // Placements that use none of these values hide the whole group; the numbers are kept for the
    // next time such a mode is picked.
    if (s.resPlace == 2 || edges) {
        // The group is asked to start open for the two edge modes and closed for Eigenvalue, where
        // Planarity is the only value in it. The condition leaves the user's own opening and
        // closing alone while the group stays on screen.
        ImGui::SetNextItemOpen(s.resPlace != 2, ImGuiCond_Appearing);
        if (ImGui::TreeNode("Fitting parameters")) {
            tolm::propDragFloat("Planarity", &s.edgePlanarity, 0.002f, 0.001f, 0.5f, "%.3f");
            ImGui::SameLine();
            tolm::helpMarker(
                "It is the surface variation -- the smallest eigenvalue over the sum of all three -- so 0 is a "
                "perfect plane and 0.33 is a shapeless blob. Applies to BOTH Eigenvalue and Edges.");
            if (edges) {
                tolm::propDragFloat("Crease strength", &s.edgeStrength, 0.01f, 0.01f, 1.0f, "%.2f");
                ImGui::SameLine();
                tolm::helpMarker("It is the ratio of the two-plane residual to the one-plane residual, so LOWER is stricter.");
                tolm::propDragFloat("Min crease angle", &s.edgeAngle, 0.5f, 1.0f, 89.0f, "%.0f deg");
                ImGui::SameLine();
                tolm::helpMarker("Two fitted planes closer than this angle are treated as ONE plane, not a crease.");
                tolm::propDragFloat("Wing flatness", &s.edgeWingFlatness, 0.002f, 0.001f, 0.5f, "%.3f");
                ImGui::SameLine();
                tolm::helpMarker("Each side of a candidate crease must itself be this flat (the Planarity measure).");
                resIntDrag("Min neighbours", &s.edgeMinPoints, 0.5f, 6.0f, 200.0f, "%.0f pts");
                ImGui::SameLine();
                tolm::helpMarker(
                    "Points needed in the 3x3 neighbourhood before a crease split is even attempted; below it the "
                    "cell just uses the plane fit.");
                // The value is a multiple of the grid spacing, not metres: 1.2 at 0.5 m spacing
                // reaches 0.6 m. The merge radius further down works the same way, so 0.75 is
                // 0.375 m there.
                tolm::propDragFloat("Crease reach", &s.edgeReach, 0.05f, 0.1f, 5.0f, "x%.2f cell");
                ImGui::SameLine();
                tolm::helpMarker("How far from the cell the crease line may pass and still capture its point, in spacings.");
            }
            if (v2) {
                // Leaving Edges V2 hides these boxes without clearing them, so edgeHoles and
                // edgeMerge can still be true in another mode. Code that reads them has to look at
                // resPlace as well.
                ImGui::Checkbox("Detect holes as edges", &s.edgeHoles);
                ImGui::SameLine();
                tolm::helpMarker("Cells on the rim of a gap in the cloud are marked (magenta) and keep their measured height; nothing is filled.");
                if (s.edgeHoles) {
                    resIntDrag("Rim sensitivity", &s.edgeHoleGap, 0.25f, 1.0f, 8.0f, "%.0f of 8 empty");
                    ImGui::SameLine();
                    tolm::helpMarker("How many of the 8 surrounding cells must be EMPTY before this cell counts as sitting on a rim.");
                }
                ImGui::Checkbox("Merge samples to edges", &s.edgeMerge);
                ImGui::SameLine();
                tolm::helpMarker(
                    "Samples within the radius (in plan) of a crease point or hole rim move onto the local edge line, "
                    "never deleted; edge samples, top-edge companions and limit points never move.");
                if (s.edgeMerge) {
                    tolm::propDragFloat("Merge radius", &s.edgeMergeRadius, 0.01f, 0.1f, 3.0f, "%.2f x spacing");
                    ImGui::SameLine();
                    tolm::helpMarker("Below about 0.5 the neighbouring CELL centres are already outside the radius and nothing is merged.");
                }
            }
            if (ImGui::SmallButton("Reset to defaults##edgeparams")) resResetEdgeParams(s);
            // TreeNode pushes its level only when it returns true, so the pop belongs inside this
            // branch.
            ImGui::TreePop();
        }
    }
    ImGui::Checkbox("Reject outliers", &s.resReject);
    ImGui::SameLine();
    tolm::helpMarker(
        "Two robust filters (median + MAD, 3-sigma equivalent) before averaging / taking the lowest: within the "
        "cell and against the 3x3 neighbouring cells' heights, so a stray point alone in its cell yields no point.");
    if (s.resReject) {
        ImGui::Indent();
        ImGui::Checkbox("Preserve vertical features", &s.vertAware);
        ImGui::SameLine();
        tolm::helpMarker("A cell whose own points span more than the threshold is judged by its own statistics.");
        if (s.vertAware) {
            tolm::propDragFloat("Vertical if taller than", &s.vertSpanMul, 0.05f, 1.0f, 20.0f, "x%.1f cell");
            // The top edge sample needs Edges V2 and "Lowest" together. When either is missing the
            // checkbox is greyed rather than hidden, so the help text beside it can say what is
            // required.
            const bool topOk = v2 && s.resKeep == 1;
            ImGui::BeginDisabled(!topOk);
            ImGui::Checkbox("Also sample the top edge", &s.vertTopEdge);
            ImGui::EndDisabled();
            ImGui::SameLine();
            tolm::helpMarker(topOk ? "A second sample at the top sheet of a vertical cell (the highest band holding at "
                                     "least 5% of the cell's kept points), slightly uphill of the cell centre."
                                   : "Requires Place at = 'Edges V2' and Keep = 'Lowest'. The crest sample needs the "
                                     "band re-fit of Edges V2 and the ground taken at the lowest point.");
            // A greyed checkbox keeps its stored value, so vertTopEdge may be true while topOk is
            // false. Both are tested before the offset is offered.
            if (topOk && s.vertTopEdge) {
                tolm::propDragFloat("Top edge offset", &s.vertTopOffset, 0.01f, 0.05f, 0.5f, "x%.2f cell");
                ImGui::SameLine();
                tolm::helpMarker("At the default 0.35 a 24 m face at 0.5 m spacing becomes a band 0.175 m wide.");
            }
        }
        ImGui::Unindent();
    }
    ImGui::Checkbox("Interpolate empty cells", &s.resInterp);
    if (s.resInterp) {
        // Opened once, the first time it is drawn; afterwards the user's choice stands.
        ImGui::SetNextItemOpen(true, ImGuiCond_Once);
        if (ImGui::TreeNode("Fill options")) {
            ImGui::Checkbox("Recover rejected cells", &s.interpRecover);
            ImGui::Checkbox("Interpolate out to the limit lines", &s.interpToLimits);
            ImGui::SameLine();
            tolm::helpMarker("Selected lines count as known heights so the band up to a line is filled. MEASURED DATA ALWAYS WINS.");
            static const char* const shape[] = {"Membrane", "Natural"};
            tolm::propChoiceButtons("Fill shape", &s.interpMode, shape, 2, 2);
            // Zero means no limit and is shown as a word instead of a number. Because of the
            // rounding in resIntDrag, a drag value of 0.4 becomes 0 and so unlimited, while 0.5
            // becomes 1 cell.
            resIntDrag("Max fill distance", &s.interpMaxDist, 0.25f, 0.0f, 200.0f,
                       s.interpMaxDist == 0 ? "unlimited" : "%.0f cells");
            ImGui::SameLine();
            tolm::helpMarker("0 = no limit (the old behaviour: every enclosed hole is filled however big).");
            ImGui::Checkbox("Keep vertical steps", &s.interpStepAware);
            if (s.interpStepAware) {
                tolm::propDragFloat("Step tolerance", &s.interpStepTol, 0.05f, 0.0f, 50.0f,
                                    s.interpStepTol <= 0.0f ? "auto (2 x spacing)" : "%.2f m");
                ImGui::SameLine();
                tolm::helpMarker("0 = auto: twice the grid spacing, which is a 200% grade.");
                char inUse[48];
                // Shows the tolerance that "auto" stands for: at 0.5 m spacing a setting of 0
                // reads 1.00 m. The setting itself stays 0, so the automatic value keeps following
                // the spacing, while a typed tolerance stays fixed.
                std::snprintf(inUse, sizeof inUse, "   in use: %.2f m",
                              double(s.interpStepTol <= 0.0f ? 2.0f * s.resSpacing : s.interpStepTol));
                ImGui::TextDisabled("%s", inUse);
                tolm::reportText("##stepinuse", inUse);
            }
            ImGui::Separator();
            // Water detection sits among the fill options because it decides how a hole is filled.
            // With interpolation off it is hidden, but its flag keeps its value.
            ImGui::Checkbox("Detect water", &s.waterDetect);
            if (s.waterDetect) {
                tolm::propDragFloat("Level tolerance", &s.waterTol, 0.005f, 0.005f, 5.0f, "%.3f m");
                ImGui::SameLine();
                tolm::helpMarker("Four fifths of the shore must be within this for the hole to read as water.");
                resIntDrag("Min water area", &s.waterMinCells, 1.0f, 4.0f, 5000.0f, "%.0f cells");
                // The setting is a number of cells, so the area it stands for grows with the
                // square of the spacing: 20 cells are 5.0 m2 at 0.5 m and 20.0 m2 at 1 m. This
                // line makes that visible after a spacing change.
                ImGui::TextDisabled("   min area = %.1f m2 at %.2f m spacing",
                                    double(s.waterMinCells) * s.resSpacing * s.resSpacing, double(s.resSpacing));
            }
            ImGui::TreePop();
        }
    }

    // Live preview.
    ImGui::Checkbox("Live preview", &s.resPreview);
    if (s.resPreview) {
        ImGui::SameLine();
        ImGui::Checkbox("Preview mesh", &s.resPreviewMesh);
        ImGui::SameLine();
        tolm::helpMarker("Meshes the preview points into a temporary surface after every preview.");
    } else {
        // The preview mesh depends on the preview points, so it is switched off with them. Turning
        // the live preview on again therefore starts without the mesh.
        s.resPreviewMesh = false;
    }
    ImGui::SameLine();
    tolm::helpMarker("Resamples the selection in the background whenever it or a setting changes and shows the points.");
    const tolm::PreviewBlock& pv = view.surfaceJobs.preview;
    if (pv.running) {
        // The block can be marked running while it holds no run object; the bar then stands at 0
        // instead of following a null pointer.
        const float p = pv.active.run ? pv.active.run->progress.progress.load() : 0.0f;
        ImGui::ProgressBar(p, ImVec2(-1.0f, 0.0f));
        // The stage text is chosen from the progress value alone, whatever the settings: 0.90
        // reads "Fitting planes / edges..." even when the placement fits no plane. The limits have
        // to move along with the progress steps of the resampler.
        ImGui::TextDisabled("%s", p < 0.85f   ? "Resampling the selection..."
                                  : p < 0.95f ? "Fitting planes / edges..."
                                  : p < 0.98f ? "Interpolating empty cells..."
                                              : "Finishing / uploading...");
    } else if (s.resPreview && pv.pointCount > 0) {
        // The counters are told apart by position only, so this order must match the code that
        // fills them. Entry 2 is a part of entry 1, not an addition to it, and entry 3 is shown
        // only together with entry 2. Zero counts are left out.
        const uint32_t* c = pv.counters;
        if (c[0]) ImGui::TextDisabled("recovered %u cell(s) from rejected points", c[0]);
        if (c[1]) ImGui::TextColored(ImVec4(1.0f, 0.72f, 0.35f, 1.0f), "%u point(s) interpolated (not measured)", c[1]);
        if (c[2])
            ImGui::TextColored(ImVec4(0.42f, 0.72f, 1.0f, 1.0f), "   of which %u filled flat as water, in %u body(ies)",
                               c[2], c[3]);
        if (c[4]) ImGui::TextColored(ImVec4(0.9f, 0.45f, 0.9f, 1.0f), "%u cell(s) on a data-hole rim (kept as measured)", c[4]);
        if (c[5]) ImGui::TextColored(ImVec4(0.45f, 0.9f, 0.65f, 1.0f), "%u top-edge sample(s) added on vertical cells", c[5]);
        if (c[6]) ImGui::TextColored(ImVec4(0.95f, 0.5f, 0.35f, 1.0f), "%u sample(s) pulled onto a detected edge", c[6]);
        char count[64];
        // pointCount is the full number of points; the stride only thins out what is drawn. With
        // 900 points and a stride of 3 the line still says 900. A stride of 0 or 1 means all are
        // drawn and is not mentioned.
        if (pv.stride >= 2)
            std::snprintf(count, sizeof count, "-> %u points (drawing every %u-th)", pv.pointCount, pv.stride);
        else
            std::snprintf(count, sizeof count, "-> %u points", pv.pointCount);
        ImGui::TextDisabled("%s", count);
        tolm::reportText("##previewcount", count);
    }
    // Outside the branches above, so a status message shows during a run and after one that gave
    // no points.
    if (!pv.status.empty()) ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "%s", pv.status.c_str());

    char label[96];
    std::snprintf(label, sizeof label, "Resample selected (%d)##resample", selected);
    ImGui::BeginDisabled(selected <= 0 || !haveCloud);
    // The button call comes first because it also draws the button; with the cloud test in front,
    // it would vanish without a cloud. The test is repeated at the click since *cloud is
    // dereferenced right after it.
    if (tolm::surfacesHalfButton(label, tolm::kSurfOrange) && sv.hasCurrentCloud()) view.resampleSelected(shared, *cloud, sv.activeCloudId());
    ImGui::EndDisabled();
    ImGui::SameLine();
    std::snprintf(label, sizeof label, "Undo resample (%zu)##unres", view.surfaceJobs.resampleLog.sizes.size());
    // Undo depends on the log and a current cloud, not on a selection: with no points selected it
    // still works as long as the log has an entry.
    ImGui::BeginDisabled(view.surfaceJobs.resampleLog.sizes.empty() || !haveCloud);
    if (tolm::surfacesHalfButton(label, tolm::kSurfSlate) && sv.hasCurrentCloud()) view.undoResample(shared, *cloud, sv.activeCloudId());
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "The selected points are binned into a grid on the locked work plane (or a horizontal grid); one point per "
        "cell is kept (average or lowest, at the calculated position or the cell centre) and the rest deleted. "
        "Undoable; not saved with the project.");
    surfacesOutcome(view.surfaceJobs.resampleMessage);

    // The rest of the card turns the preview points into a surface, so it has no input without the
    // live preview.
    if (!s.resPreview) return;
    // While a job runs, the bar and Cancel take the place of the start button, so a second job
    // cannot be started from here.
    if (tolm::surfaceJobRunning(view.surfaceJobs)) {
        const float p = tolm::surfaceJobProgress(view.surfaceJobs);
        ImGui::ProgressBar(p, ImVec2(-1.0f, 0.0f));
        // As with the preview, the text follows fixed progress limits: 0.80 reads
        // "Triangulating...".
        ImGui::TextDisabled("%s", p < 0.7f    ? "Resampling the selection..."
                                  : p < 0.86f ? "Triangulating..."
                                              : "Building the surface...");
        if (ImGui::Button("Cancel##tosurfcancel", ImVec2(-1.0f, 0.0f))) view.stopSurfaceJob();
    } else {
        // A surface needs at least one triangle, hence three preview points.
        ImGui::BeginDisabled(view.resamplePreview.count < 3 || !haveCloud);
        if (tolm::surfacesButton("Transform to 3D surface##tosurf", tolm::kSurfTeal) && sv.hasCurrentCloud()) {
            view.startSurfaceJob(shared, cloud, false);
            // The flags are cleared after the start, so startSurfaceJob is handed shared with the
            // selection still marked. Keep this order.
            shared.clearPointFlags();
        }
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    tolm::helpMarker("Meshes the live-preview points into a 3D surface over the resample grid, on a background thread that can be cancelled.");
    surfacesOutcome(view.surfaceJobs.main.message);
}

// Holds two tools. Creating a face is a single call on sv. Turning faces into a surface takes two
// steps: startFaceToSurface begins a preview, and while view.faceSurface.on is set the lower part
// offers spacing, Accept and Cancel.
void tolm::drawSurfacesCreate(AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    size_t lines = 0;
    {
        // Only the count is taken under the lock, so createFaceFromSelectedLines runs without this
        // mutex held.
        std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
        lines = shared.selection.items.size();
    }
    ImGui::BeginDisabled(lines < 2);
    if (ImGui::Button("Create Face (Shift+F)", ImVec2(-1.0f, 0.0f))) sv.createFaceFromSelectedLines();
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "A closed loop is filled directly; 2 separate lines are joined with 2 connector lines into a quad; an open "
        "chain is closed by connecting its nearest open ends -- then filled.");

    const size_t n = view.drawingSelection.selectedFaces.size();
    const bool planeOn = shared.workPlaneOn.load();
    // One face is enough on its own because the work plane is matched to it. Several faces share
    // no plane, so an active work plane has to supply it: three faces with the plane off leave the
    // button grey and bring up the hint below.
    const bool qualifies = n == 1 || (n > 1 && planeOn);
    const bool knife = view.tools.knifeActive >= 0;
    char label[48];
    if (n <= 1)
        std::snprintf(label, sizeof label, "Face -> 3D surface");
    else
        std::snprintf(label, sizeof label, "Faces -> 3D surface (%zu)", n);
    const bool haveCloud = sv.hasCurrentCloud();
    // A preview already open or a knife in use also blocks the start, so the tools do not overlap.
    ImGui::BeginDisabled(!qualifies || view.faceSurface.on || knife || !haveCloud);
    if (ImGui::Button(label, ImVec2(-1.0f, 0.0f)) && sv.hasCurrentCloud()) view.startFaceToSurface(shared, *cloud);
    ImGui::EndDisabled();
    if (n > 1 && !planeOn) ImGui::TextDisabled("Several faces need an active work plane.");
    tolm::helpMarker(
        "The work plane is matched to the face and a grid of points is laid over it, clipped to the outline and "
        "previewed in green; Accept meshes the points into a surface and deletes the face -- the lines stay. With "
        "several faces the grid lies on the active work plane, clipped to their combined outline.");
    if (!view.faceSurface.on) return;
    // This is the spacing of the face preview alone; the Resample card's grid spacing is a
    // separate setting.
    tolm::propDragFloat("Grid spacing##f2s", &view.faceSurface.spacing, 0.005f, 0.02f, 5.0f, "%.2f m");
    if (view.faceSurface.tooMany)
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.35f, 1.0f), "Too many points -- increase the spacing");
    else
        ImGui::TextDisabled("-> %u points", view.faceSurface.previewCount);
    // Accept needs a preview within the point limit and with at least three points. Cancel is
    // drawn after EndDisabled, so there is a way out even when the spacing gives too many points.
    ImGui::BeginDisabled(view.faceSurface.tooMany || view.faceSurface.previewCount < 3);
    // Both clicks are stored first and acted on below, so the pair is fully drawn before the
    // view's preview state changes.
    const bool accept = tolm::surfacesHalfButton("Accept (Enter)##f2s", tolm::kSurfTeal);
    ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = tolm::surfacesHalfButton("Cancel (Esc)##f2s", tolm::kSurfSlate);
    if (accept && sv.hasCurrentCloud()) {
        // The returned count decides the message: 1 or more is reported as success with the number
        // of points, anything lower as nothing to mesh.
        const int count = view.faceToSurface(shared, *cloud);
        shared.setStatus(count >= 1 ? "Face converted to a 3D surface (" + std::to_string(count) + " points); lines kept"
                                    : "Face -> surface: nothing to mesh (increase the spacing)");
    }
    if (cancel) {
        // Cancel goes through the view's tool reset. This function never writes faceSurface.on
        // itself and leaves that state to the view.
        view.resetToolPoints();
        shared.setStatus("Face -> surface: cancelled");
    }
}
