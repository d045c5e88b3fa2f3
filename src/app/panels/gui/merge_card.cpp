// The "Merge clouds" card: the ticked open clouds written into one new LAS where they sit now,
// its octree built on a background thread and the merged cloud opened on its own layer. The
// job takes copies of what it needs at the start and touches no live cloud.
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <memory>
#include <thread>

#include "common/text.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/merge_clouds.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "imgui.h"
#include "cloudstore/source_record_layout.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/loader.h"
#include "panels/gui/merge_card.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// The one merge job's state, shared with its thread.
std::shared_ptr<tolm::MergeState>& mergeState() {
    // Created on first use and then kept. The job's thread holds its own shared_ptr to it, so the
    // state stays valid as long as either side needs it.
    static std::shared_ptr<tolm::MergeState> s = std::make_shared<tolm::MergeState>();
    return s;
}
}  // namespace

namespace tolm {

// Draws the card and turns a chosen file into a job: the ticks give the count and the blocker,
// these gate the button, the button opens the save dialog, and the dialog's path goes to
// startMerge. The dialog is drawn after endCard, outside the card.
void drawMergeCard(MergeCardState& mc, AppServices& sv) {
    auto& mergeDialog = mc.mergeDialog;
    auto& mergeTicks = mc.mergeTicks;
    auto& mergeUnloadOthers = mc.mergeUnloadOthers;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& loader = sv.loader;
    auto& selectedCloud = sv.selectedCloud;
    auto& shared = sv.shared;
    const auto& viewCloudHasEdits = sv.viewCloudHasEdits;
    if (!tolm::beginCard("Merge clouds", tolm::kUiTeal, false)) return;
    if (clouds.size() < 2) {
        ImGui::TextDisabled("Open two or more clouds to merge them.");
        tolm::endCard();
        return;
    }
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("Writes the ticked clouds into ONE new LAS -- where they sit now, transforms included, in "
                        "their real coordinates unless asked -- each point's own record of its source, builds its "
                        "octree and opens the merged cloud on a MERGED_POINT_CLOUD layer.");
    ImGui::PopTextWrapPos();
    // Ticks are matched to clouds by position, so a changed number of clouds starts again with all
    // ticked: going from two clouds to three ticks all three, whatever was unticked before.
    if (mergeTicks.size() != clouds.size()) mergeTicks.assign(clouds.size(), 1);
    size_t counted = 0;
    unsigned long long points = 0;
    std::string blocker;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        ImGui::PushID(static_cast<int>(k));
        bool tick = mergeTicks[k] != 0;
        if (ImGui::Checkbox("##mpick", &tick)) mergeTicks[k] = tick ? 1 : 0;
        ImGui::PopID();
        ImGui::SameLine();
        const size_t m = s.cloud ? s.cloud->points.size() : 0;
        ImGui::Text("%s   %s%s", s.name.c_str(), tolm::pointCountText(m).c_str(),
                    static_cast<int>(k) == selectedCloud ? "  (selected)" : "");
        // A ticked slot without a loaded cloud is not counted; startMerge skips it by the same
        // test, so the count shown is the number of sources.
        if (tick && s.cloud) {
            ++counted;
            points += m;
            // Edits block the merge when their cloud is neither the selected nor the active one.
            // With several such clouds the last one is named, and the next appears once that one
            // is dealt with.
            if (static_cast<int>(k) != selectedCloud && static_cast<int>(k) != activeCloud && viewCloudHasEdits(s.id))
                blocker = s.name;
        }
    }
    ImGui::TextDisabled("%zu cloud%s, %s points", counted, counted == 1 ? "" : "s", tolm::pointCountText(points).c_str());
    if (!blocker.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.35f, 1.0f),
                           "'%s' has edits made while it was selected:\nselect it and save it first (or unload it).",
                           blocker.c_str());
    tolm::helpMarker("Deleted points are left out. Crops, hidden classes and display filters are ways of looking at a "
                     "cloud, so their points are written. Point names ride along. The merged cloud opens on its own "
                     "MERGED_POINT_CLOUD layer; save the project afterwards so it references the new file.");
    ImGui::Checkbox("Unload unmerged clouds", &mergeUnloadOthers);
    ImGui::SameLine();
    tolm::helpMarker("Ticked: the merged clouds are unloaded once the merged cloud is written. Unticked: they stay "
                     "open beside it.");
    tolm::MergeState& st = *mergeState();
    // One reading for the whole card, so the disabled button and the progress bar agree even if
    // the job ends while the card is drawn.
    const bool busy = st.busy.load();
    // Besides needing two sources and no blocker, a merge waits for a running load and for
    // whatever work shared.running marks.
    ImGui::BeginDisabled(busy || counted < 2 || !blocker.empty() || loader.busy.load() || shared.running.load());
    if (tolm::colourButton("Merge into a new file...##merge", tolm::kUiTeal, ImVec2(ImGui::GetContentRegionAvail().x, 0)))
        tolm::beginSaveDialog(mergeDialog, tolm::SaveDialog::las, "merged.las");
    ImGui::EndDisabled();
    if (busy) {
        const std::string text = st.copyText();
        // A negative progress value is drawn as an empty bar.
        ImGui::ProgressBar(std::max(0.0f, st.progress.load()), ImVec2(-1, 0), text.c_str());
    }
    drawMergeCoordinates(mc, sv);
    tolm::endCard();
    // An accepted dialog can still hold no path or an empty one; neither starts a job.
    if (tolm::drawFileDialog(mergeDialog) && !mergeDialog.result.empty() && !mergeDialog.result[0].empty())
        startMerge(mc, sv, mergeDialog.result[0]);
}

// Which coordinates the merged file gets, and a failed merge's coarser scale offered again.
void drawMergeCoordinates(MergeCardState& mc, AppServices& sv) {
    auto& mergeOfferPath = mc.mergeOfferPath;
    auto& mergeOfferText = mc.mergeOfferText;
    auto& mergeScale = mc.mergeScale;
    auto& mergeTicks = mc.mergeTicks;
    auto& mergeWriteShifted = mc.mergeWriteShifted;
    auto& clouds = sv.clouds;
    tolm::MergeState& st = *mergeState();
    // The coordinate choice is offered only if a ticked cloud has a non-zero shift on some axis.
    // The loop is bounded by both lists, as their lengths can differ.
    bool shifted = false;
    for (size_t k = 0; k < clouds.size() && k < mergeTicks.size(); ++k)
        shifted = shifted || (mergeTicks[k] && (clouds[k].shift[0] != 0 || clouds[k].shift[1] != 0 || clouds[k].shift[2] != 0));
    if (shifted) {
        ImGui::TextDisabled(mergeWriteShifted ? "Writes the shifted coordinates." : "Writes the real coordinates (the global shifts taken off).");
        ImGui::Checkbox("Write shifted coordinates##mergeshifted", &mergeWriteShifted);
    }
    // The offer is set by finishMerge after a failure and shown until another merge starts.
    if (mergeOfferPath.empty() || st.busy.load()) return;
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(mergeOfferText.c_str());
    tolm::reportText("##mergeoffer", mergeOfferText.c_str());
    ImGui::PopTextWrapPos();
    double scale[3];
    {
        // Copied out in a short scope because startMerge, called below, locks this same mutex;
        // holding it there would lock it twice on one thread.
        std::lock_guard<std::mutex> g(st.mutex);
        for (int a = 0; a < 3; ++a) scale[a] = st.offer.scaleWould[a];
    }
    // The label names the coarsest axis, while the job gets each axis its own value: 0.001, 0.001
    // and 0.002 are offered as 0.002.
    const std::string label = "Merge at scale " + tolm::scaleText(std::max({scale[0], scale[1], scale[2]})) + "##mergescale";
    // A first scale of zero or less means no coarser scale is on offer, so the text above stands
    // without a button.
    if (scale[0] > 0 && ImGui::Button(label.c_str())) {
        // startMerge takes its target by reference and clears mergeOfferPath before storing the
        // target, so passing the member itself would leave an empty output path.
        const std::string again = mergeOfferPath;
        for (int a = 0; a < 3; ++a) mergeScale[a] = scale[a];
        startMerge(mc, sv, again);  // takes the scale and clears the offer
    }
}

bool mergeRunning() {
    return mergeState()->busy.load();
}

// Collects everything the job needs on the calling thread, resets the shared state and starts the
// job. It returns without a message if a merge is running or fewer than two ticked clouds are
// loaded.
void startMerge(MergeCardState& mc, AppServices& sv, const std::string& target) {
    auto& mergeOfferPath = mc.mergeOfferPath;
    auto& mergeOutputPath = mc.mergeOutputPath;
    auto& mergeScale = mc.mergeScale;
    auto& mergeTicks = mc.mergeTicks;
    auto& mergeWriteShifted = mc.mergeWriteShifted;
    auto& mergedIds = mc.mergedIds;
    auto& clouds = sv.clouds;
    tolm::MergeState& st = *mergeState();
    if (st.busy.load()) return;
    // Held by shared_ptr so that the input outlives this call; the detached thread keeps its own
    // reference.
    auto input = std::make_shared<tolm::MergeInput>();
    input->output = target;
    // The ids are kept for finishMerge, which may unload these clouds later, when their positions
    // in the list can have changed.
    mergedIds.clear();
    for (size_t k = 0; k < clouds.size() && k < mergeTicks.size(); ++k) {
        const CloudSlot& s = clouds[k];
        if (!mergeTicks[k] || !s.cloud) continue;
        const tolm::LoadedOctree& c = *s.cloud;
        const size_t n = c.points.size();
        mergedIds.push_back(s.id);
        tolm::MergeSource src;
        src.cloud = s.cloud;
        // Where the points are now, in their real coordinates unless the shifted ones are asked.
        const glm::dvec3 shift(s.shift[0], s.shift[1], s.shift[2]);
        src.sourceToSaved = tolm::savedFromSource(s.renderMatrix(), c.origin, shift, mergeWriteShifted);
        // Zero when the shifted coordinates are written as they stand, otherwise the cloud's own
        // shift.
        src.shift = mergeWriteShifted ? glm::dvec3(0.0) : shift;
        // The true colours: the backup of a derived colouring, else of a residual colouring.
        if (c.colourBackup.size() == 3 * n) src.colours = c.colourBackup;
        else if (s.residualColoured && s.residualColourSave.size() == 3 * n) src.colours = s.residualColourSave;
        // Points the display filters hide go back in the copy (the crops and hidden classes of
        // the point-edit tools join them when those keep their lists).
        src.shownIndices = c.horizontalHidden;
        src.shownPositions = c.horizontalSaved;
        // Confidence entries follow the horizontal ones in both lists, in the same order, so
        // indexes and saved positions stay in step.
        src.shownIndices.insert(src.shownIndices.end(), c.confidenceHidden.begin(), c.confidenceHidden.end());
        src.shownPositions.insert(src.shownPositions.end(), c.confidenceSaved.begin(), c.confidenceSaved.end());
        // A reduced view merges every point of its folder, its own edits laid over them: read on
        // the merge's thread.
        if (tolm::cloudIsReduced(c)) src.readFolderOf = s.cloud;
        // src is moved from here and not used again; the names below read the slot and its cloud.
        input->sources.push_back(std::move(src));
        for (const CloudPointName& nm : s.namedPoints) {
            // The 1.0 lets the transform's translation apply, then the cloud's origin is added.
            // With an identity transform, a name at (1, 2, 3) and an origin of (100, 200, 0) give
            // (101, 202, 3).
            const glm::dvec4 w = s.transform * glm::dvec4(nm.p[0], nm.p[1], nm.p[2], 1.0);
            tolm::PointName pn;
            pn.p[0] = w.x + c.origin.x, pn.p[1] = w.y + c.origin.y, pn.p[2] = w.z + c.origin.z;
            pn.name = nm.name;
            input->names.push_back(pn);
        }
    }
    // Leaves before the scale, the offer or the job's state is touched, so a pending offer stays
    // on the card.
    if (input->sources.size() < 2) return;
    for (int a = 0; a < 3; ++a) input->how.scale[a] = mergeScale[a];
    // The scale serves one run: the offer button sets it just before calling, and a later merge
    // starts from zeros again.
    mergeScale[0] = mergeScale[1] = mergeScale[2] = 0.0;
    {
        // Drops the last run's offer, so that finishMerge cannot show an old scale for a new
        // failure.
        std::lock_guard<std::mutex> g(st.mutex);
        st.offer = tolm::RecordSaveOutcome{};
    }
    mergeOfferPath.clear();
    mergeOutputPath = target;
    st.progress = 0.0f;
    st.result = 0;
    st.setText("Merging...");
    // Raised before the thread exists, so the job cannot finish first and then be marked busy for
    // good.
    st.busy = true;
    try {
        // std::thread copies both shared_ptrs for the job, so input and state survive although
        // nothing joins the thread.
        std::thread(tolm::mergeCloudsJob, input, mergeState()).detach();
    } catch (const std::system_error& e) {
        // No thread could be started. The state is left as for a failed job, with the result set
        // before busy drops, so finishMerge reports it in the usual way.
        st.setText(std::string("Merge failed: ") + e.what());
        st.result = 2;
        st.busy = false;
    }
}

// Meant to be polled: it does nothing until a job has left a result and gone idle, then handles
// that result once. Result 1 opens the new file; any other non-zero value reports the failure and
// may set up the coarser-scale offer.
void finishMerge(MergeCardState& mc, AppServices& sv) {
    auto& mergeOfferPath = mc.mergeOfferPath;
    auto& mergeOfferText = mc.mergeOfferText;
    auto& mergeOutputPath = mc.mergeOutputPath;
    auto& mergeUnloadOthers = mc.mergeUnloadOthers;
    auto& mergedIds = mc.mergedIds;
    auto& clouds = sv.clouds;
    auto& pendingLayers = sv.pendingLayers;
    auto& pendingOpenPath = sv.pendingOpenPath;
    auto& shared = sv.shared;
    const auto& canOpenPendingPath = sv.canOpenPendingPath;
    const auto& startOpenCloud = sv.startOpenCloud;
    const auto& unloadCloud = sv.unloadCloud;
    tolm::MergeState& st = *mergeState();
    const int32_t result = st.result.load();
    if (result == 0 || st.busy.load()) return;
    // Back to zero at once, so the next poll does not open or report the same merge again.
    st.result = 0;
    const std::string text = st.copyText();
    if (result == 1) {
        // Clouds are found by id and visited from the last to the first, so removing one does not
        // move those still to be checked: with 0 and 2 merged, 2 goes first and 0 keeps its place.
        if (mergeUnloadOthers)
            for (int k = static_cast<int>(clouds.size()) - 1; k >= 0; --k)
                if (std::find(mergedIds.begin(), mergedIds.end(), clouds[size_t(k)].id) != mergedIds.end())
                    unloadCloud(k);
        // The layer name is filed under the path before the open is started, so it is already
        // there when the cloud arrives.
        pendingLayers[mergeOutputPath] = "MERGED_POINT_CLOUD";
        pendingOpenPath = mergeOutputPath;
        // If opening is not possible now, the path stays in pendingOpenPath.
        if (canOpenPendingPath()) startOpenCloud();
        shared.setStatus(text + " Opening it.");
    } else {
        shared.setStatus(text + " (" + mergeOutputPath + ")");  // which file could not be written
        std::lock_guard<std::mutex> g(st.mutex);
        // The path is copied here because mergeOutputPath is cleared below; drawMergeCoordinates
        // needs it to retry into the same file. A failure without a suggested scale makes no
        // offer.
        if (st.offer.scaleWould[0] > 0) mergeOfferPath = mergeOutputPath, mergeOfferText = text;
    }
    mergedIds.clear();
    mergeOutputPath.clear();
}

}  // namespace tolm
