// The Noise removal and Subsample cards: the jobs' settings, their start, progress and last
// message, and the delete and its undo. The jobs themselves belong to the 3D view.
#include <algorithm>
#include <cstdio>

#include "cloudstore/loaded_octree.h"
#include "imgui.h"
#include "cloudstore/loader.h"
#include "panels/gui/point_edit_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace tolm {

// Edits the noise settings in place and turns clicks into requests: a change raises a flag on the
// view, Detect noise starts the job, and Delete noise raises a shared counter. The card changes no
// points itself.
void drawNoiseCard(AppServices& sv, const std::function<bool()>& editCardLocked) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (!tolm::beginCard("Noise removal", tolm::kUiRed, false)) return;
    // Called once, inside the open card, so that the gate can say there why editing is locked; the
    // result is kept for the disabled block below.
    const bool locked = editCardLocked();
    if (!cloud || cloud->points.empty()) {
        ImGui::TextDisabled("Open a point cloud to look for noise.");
        tolm::endCard();
        return;
    }
    ImGui::BeginDisabled(locked);
    ImGui::TextDisabled("Finds points that are not part of the terrain and SELECTS them -- live, as the parameters "
                        "change. Del removes them.");
    // A reference into the view, so each widget writes straight into the settings that the view
    // holds; there is no apply step.
    tolm::NoiseParams& p = view.noiseParams;
    bool changed = tolm::propCombo("Algorithm", &p.algorithm, "Above / below ground\0");
    ImGui::SameLine();
    tolm::helpMarker("Above / below ground -- for a lidar TERRAIN scan. A ground surface is built on a grid of cells: "
                     "each cell's ground is the MEDIAN height of its points (so a minority of stray returns on either "
                     "side cannot move it); cells with too few points to trust, and empty cells, are filled from their "
                     "neighbours (a bird over a lake is still judged against the ground the lake is at); and each cell "
                     "gets a local slope fitted to the cells around it, with steps (a wall, a terrace edge) recognised "
                     "and kept out of the slope. Every visible point is then measured against that surface: higher "
                     "than 'Above' or lower than 'Below' is noise. Only visible points take part; a scan the view "
                     "holds as a reduced overview is judged on every point of its folder.");
    // The |= matters: it calls the widget whatever changed already holds. With a short-circuiting
    // || the remaining fields would not be drawn in a frame where an earlier one had changed.
    changed |= tolm::propDragFloat("Cell size", &p.cellSize, 0.01f, 0.05f, 100.0f, "%.2f m");
    ImGui::SameLine();
    tolm::helpMarker("The ground model's resolution: aim for ten or more points a cell. Anything that owns more than "
                     "half a cell becomes the ground there. Changing this rebuilds the ground model; changing the two "
                     "tolerances below does not, which is why they stay live on a big scan.");
    changed |= tolm::propDragFloat("Above", &p.above, 0.01f, 0.0f, 100.0f, "%.2f m");
    ImGui::SameLine();
    tolm::helpMarker("A point more than this ABOVE the local ground is noise: birds, dust, mid-air returns, the "
                     "vegetation a ground filter left behind. 0 turns this side off.");
    changed |= tolm::propDragFloat("Below", &p.below, 0.01f, 0.0f, 100.0f, "%.2f m");
    ImGui::SameLine();
    tolm::helpMarker("A point more than this BELOW the local ground is noise: multipath returns, the 'low points' of "
                     "LAS class 7. 0 turns this side off.");
    // Ticking the box counts as a change, so the current settings are detected without having to
    // move a value first. Unticking it does not.
    if (ImGui::Checkbox("Live preview##noiseLive", &view.noiseLive) && view.noiseLive) changed = true;
    ImGui::SameLine();
    tolm::helpMarker("Re-detect whenever a parameter changes, and when the section slab moves. The selection you see "
                     "IS the noise for the current settings. Off: nothing runs until you press Detect noise.");
    // Only a flag is raised here, so dragging a value does not start a job from this card at each
    // step. It is raised with live preview off as well.
    if (changed) view.noisePending = true;
    const float w = ImGui::GetContentRegionAvail().x;
    if (tolm::colourButton("Detect noise##noisedetect", tolm::kUiRed, ImVec2(w, 0)))
        view.startNoise(shared, cloud, true);
    ImGui::SameLine();
    tolm::helpMarker("Runs once, rebuilding the ground model, and replaces the point selection with the result. Del "
                     "removes it, Shift+Del undoes; or give the points a class instead (7 is LAS low noise, 18 high "
                     "noise).");
    // The job's running flag and progress are atomics read anew each frame; the clamp keeps the
    // bar within 0 to 1.
    if (view.noiseJob.running.load())
        ImGui::ProgressBar(std::clamp(view.noiseJob.progress.load(), 0.0f, 1.0f), ImVec2(-1, 0), "Detecting...");
    if (!view.noiseMessage.empty()) ImGui::TextWrapped("%s", view.noiseMessage.c_str());
    const int selected = shared.selectedPointCount.load();
    // Selected points that the view does not hold are counted apart; a null result means there are
    // none to add.
    const tolm::FolderTake* unheld = view.selectionFolderFor(shared, *cloud);
    const size_t more = unheld ? unheld->size() : 0;
    char label[128];
    // The count is the sum of both parts: 1200 selected in the view and 300 in the folder read
    // (1500). The max keeps a negative count from turning into a huge size_t. The text after ## is
    // part of the widget's ID and is not displayed.
    std::snprintf(label, sizeof label, "Delete noise (Del) (%zu)##noisedel", size_t(std::max(selected, 0)) + more);
    if (more > 0)
        ImGui::TextWrapped("%zu of the noise points lie in the scan's folder, not in the view (a reduced overview): "
                           "Delete noise takes them with the selection. A class given to the selection reaches the "
                           "view's points only, and a selection you change keeps to the view's points.",
                           more);
    // Points in the folder alone are enough to enable the button, even when nothing in the view is
    // selected.
    ImGui::BeginDisabled(selected <= 0 && more == 0);
    // Only asks for the delete by raising the counter. The request does not say which points: it
    // concerns the current selection, so points added by hand go too.
    if (tolm::colourButton(label, tolm::kUiRed, ImVec2(ImGui::GetContentRegionAvail().x, 0)))
        shared.pointDeleteRequests.fetch_add(1);
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker("Deletes the current selection: the detected noise plus anything you added. Deleted points are "
                     "invisible to the next detection.");
    // Closes the block opened with locked; the inner pair around the delete button has already
    // ended.
    ImGui::EndDisabled();
    tolm::endCard();
}

// Edits the view's subsample settings in place and starts, follows or cancels the job that the
// view runs. The undo button at the end works on the view's list of delete batches, not on
// something this card keeps.
void drawSubsampleCard(AppServices& sv, const std::function<bool()>& editCardLocked) {
    auto& cloud = sv.cloud;
    auto& loader = sv.loader;
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (!tolm::beginCard("Subsample", tolm::kUiOrange, false)) return;
    const bool locked = editCardLocked();
    // A missing cloud and one without points are treated alike, so below this test cloud can be
    // dereferenced.
    if (!cloud || cloud->points.empty()) {
        ImGui::TextDisabled("Open a point cloud to subsample.");
        tolm::endCard();
        return;
    }
    ImGui::BeginDisabled(locked);
    ImGui::TextDisabled("Thins the VISIBLE points to a minimum spacing. The removed points are ONE delete: Shift+Del "
                        "puts them all back.");
    tolm::SubsampleParams& p = view.subsampleParams;
    tolm::propCombo("Algorithm##sub", &p.mode, "Spatial\0Keep edges\0");
    // Holds the mode to the two entries of the list, since both the test for the edge fields below
    // and the job read it.
    p.mode = std::clamp(p.mode, 0, 1);
    ImGui::SameLine();
    tolm::helpMarker("Spatial: one minimum distance; a point is kept when no kept point lies within it, the octree's "
                     "coarse samples first, so the kept points come out evenly spread.\nKeep edges: the minimum on "
                     "smooth surface and a finer one on edges and discontinuities, found per cell of a grid three "
                     "minimum distances wide from the shape of its points and the turn of its normal.");
    tolm::propDragFloat("Minimum distance##sub", &p.minDistance, 0.001f, 0.001f, 100.0f, "%.3f m");
    ImGui::SameLine();
    tolm::helpMarker("Kept points end up at least this far apart (on flat surface, for Keep edges). Ctrl+click to "
                     "type a value.");
    // The edge fields are hidden in Spatial mode, but their values stay in p and return with Keep
    // edges.
    if (p.mode == 1) {
        tolm::propDragFloat("Edge min. distance##sub", &p.edgeDistance, 0.001f, 0.0005f, 100.0f, "%.3f m");
        ImGui::SameLine();
        tolm::helpMarker("The spacing kept on edges and discontinuities -- finer than the one above, so they keep "
                         "their detail.");
        tolm::propDragFloat("Edge sensitivity##sub", &p.edgeSensitivity, 0.01f, 0.0f, 1.0f, "%.2f");
        ImGui::SameLine();
        tolm::helpMarker("Higher finds more edges. 0.5 reads a 30 degree turn or a clear crease as an edge; the "
                         "result line reports how many cells were edges.");
    }
    // Read once so that the buttons and the bar agree within a frame. A job started just below
    // therefore shows its progress bar from the next frame on.
    const bool running = view.subsampleJob.running.load();
    // Besides a running job, a busy loader blocks the start.
    ImGui::BeginDisabled(running || loader.busy.load());
    if (tolm::colourButton("Subsample##subrun", tolm::kUiOrange, ImVec2(ImGui::GetContentRegionAvail().x, 0)))
        view.startSubsample(shared, cloud);
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker("Runs on the visible points (crops, deleted points and hidden classes apply) and removes the ones "
                     "that are too close as one delete. A scan the view holds as a reduced overview is thinned over "
                     "every point of its folder. Save Point Cloud then writes the thinned cloud.");
    if (running) {
        ImGui::ProgressBar(std::clamp(view.subsampleJob.progress.load(), 0.0f, 1.0f), ImVec2(-1, 0),
                           "Subsampling...");
        // Stands outside the inner disabled block, so the running job does not grey it; the card's
        // lock still does. It is drawn only while a job runs.
        if (ImGui::Button("Cancel##subcancel", ImVec2(-1, 0))) view.cancelSubsample();
    }
    if (!view.subsampleMessage.empty()) ImGui::TextWrapped("%s", view.subsampleMessage.c_str());
    char undoLabel[96];
    // The number is the count of delete batches, not of points: after three deletes it reads (3),
    // however many points each one took.
    std::snprintf(undoLabel, sizeof undoLabel, "Undo last delete (Shift+Del) (%zu)##subundo",
                  view.edits.del.batches.size());
    // Undo is closed while the job runs and when there is no batch to take back.
    ImGui::BeginDisabled(running || view.edits.del.batches.empty());
    // cloud names the shared slot itself and not a copy of the pointer, so it is tested again
    // right before it is dereferenced.
    if (tolm::colourButton(undoLabel, tolm::kUiOrange, ImVec2(ImGui::GetContentRegionAvail().x, 0)) && cloud)
        view.undoDelete(shared, *cloud);
    // The first call ends the undo button's block, the second the one opened with locked. ImGui
    // needs each BeginDisabled matched before the card ends.
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    tolm::endCard();
}

}  // namespace tolm
