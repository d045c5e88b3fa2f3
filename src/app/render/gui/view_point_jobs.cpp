// The view's side of the two point jobs: starting them on the current cloud with the view's
// parameters, and taking their results in on the GUI thread once a frame (the noise result
// replaces the point selection; the subsample result becomes one delete).
#include <algorithm>
#include <cstdio>

#include "cloudstore/loaded_octree.h"
#include "edit/folder_point_job.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

using tolm::LoadedOctree;
using tolm::VrShared;

namespace {

// Compares exactly and in order: the same slabs in another order count as different. That is
// enough here, because one list is a stored copy of what pointSectionSlabs returned earlier.
bool sameSlabList(const std::vector<tolm::SectionSlab>& a, const std::vector<tolm::SectionSlab>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].nx != b[k].nx || a[k].ny != b[k].ny || a[k].nz != b[k].nz || a[k].d != b[k].d ||
            a[k].half != b[k].half)
            return false;
    return true;
}

// Replaces the point selection with the listed points (indices beyond the cloud skipped).
void selectPoints(VrShared& shared, size_t pointCount, const std::vector<uint32_t>& indices) {
    shared.pointFlags.edit([&](std::vector<uint8_t>& flags) {
        // assign both sizes the flags to the cloud and clears them, so nothing of the earlier
        // selection remains.
        flags.assign(pointCount, 0);
        for (uint32_t i : indices)
            if (i < pointCount) flags[i] = 1;
    });
    // The count is a signed 32-bit number, so a list of 3000000000 indices is reported as
    // 2147483647 and does not wrap to a negative count.
    shared.selectedPointCount = int32_t(std::min<size_t>(indices.size(), 2147483647));
}

}  // namespace

// Starts detection with the present parameters, section slabs and edits. The job gets its own copy
// of the slabs, while noiseSlabs stays behind for noisePump to compare with. With dropGroundModel
// the job is cancelled before it starts again; the automatic restart passes false.
void SpectatorView::startNoise(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud, bool dropGroundModel) {
    if (!cloud || cloud->points.empty()) return;
    if (dropGroundModel) noiseJob.cancel();
    noiseParams.algorithm = 0;
    noiseSlabs = pointSectionSlabs(shared, *cloud);
    // Holds the cloud while the job runs and tells noisePump later which cloud the result belongs
    // to.
    noiseCloud = cloud;
    std::vector<tolm::SectionSlab> slabs = noiseSlabs;
    noiseJob.start(cloud, noiseParams, std::move(slabs), shared.pointChangeRevision.load(),
                   tolm::pointJobView(*cloud, edits, classState.hidden));
    noisePending = false;
}

// The order of the steps matters: a change of cloud is handled first, so that a finished result is
// then judged against the present cloud, and only after that is a new run considered.
void SpectatorView::noisePump(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    // The address of the point storage stands for the cloud, so another cloud and a reallocated
    // point array both count as a change.
    const void* storage = cloud ? static_cast<const void*>(cloud->points.data()) : nullptr;
    if (storage != noiseSeenStorage) {
        noiseJob.cancel();
        noiseCloud.reset();
        noiseSeenStorage = storage;
        noisePending = false;
        noiseHaveResult = false;
        noiseMessage.clear();
    }
    if (noiseJob.done.load()) {
        // The result is taken even if the cloud is no longer the one it ran on, and is then
        // dropped without being applied.
        tolm::NoiseResult r = noiseJob.takeResult();
        if (noiseCloud && noiseCloud == cloud) applyNoiseResult(shared, *cloud, r);
        noiseCloud.reset();
    }
    if (!cloud || cloud->points.empty() || !noiseLive) return;
    // In live mode a moved section asks for a new run, but not while one is running. startNoise
    // stores the new slabs, so the lists match again and one move does not cause a run on every
    // frame.
    if (noiseHaveResult && !noiseJob.running.load() && !sameSlabList(pointSectionSlabs(shared, *cloud), noiseSlabs))
        noisePending = true;
    if (noisePending) startNoise(shared, cloud, false);
}

void SpectatorView::applyNoiseResult(VrShared& shared, const LoadedOctree& cloud, tolm::NoiseResult& r) {
    // The result lists points by index, and an index means nothing once the number of points
    // differs. A failed result leaves the selection as it was.
    if (r.error.empty() && r.viewPoints != cloud.points.size()) r.error = "the cloud changed while it ran; detect again";
    if (!r.error.empty()) {
        noiseHaveResult = false;
        noiseMessage = "Noise: " + r.error + ".";
        shared.setStatus(noiseMessage);
        return;
    }
    selectPoints(shared, cloud.points.size(), r.indices);
    const size_t unheld = r.folder.size();
    // Must follow selectPoints, because it records the revision of the flags. Recorded before that
    // edit, it would be out of date at once and selectionFolderFor would refuse the folder's
    // points.
    setSelectionFolder(shared, cloud, std::move(r.folder));
    char buf[600];
    std::snprintf(buf, sizeof buf,
                  "Noise: %zu point%s selected (%u above, %u below) of %zu visible%s, in %.2f s%s. Ground grid %d x %d "
                  "cells of %.2f m, %zu measured, ~%d points per cell.%s",
                  r.indices.size() + unheld, r.indices.size() + unheld == 1 ? "" : "s", r.above, r.below,
                  size_t(r.visible), r.readWords.c_str(), r.seconds, r.reused ? " (ground model reused)" : "", r.cols,
                  r.rows, double(r.cellSize), size_t(r.measured), r.pointsPerCell,
                  r.pointsPerCell < 6 ? " Few points per cell: consider a larger cell." : "");
    noiseMessage = buf;
    if (unheld > 0)
        noiseMessage += " " + std::to_string(unheld) + " of them lie in the scan's folder, not in the view: Delete noise "
                        "takes them with the " + std::to_string(r.indices.size()) +
                        " the view holds, in one undo step, while the selection is left as it is.";
    if (!r.readWhy.empty()) noiseMessage += " The view holds a reduced overview and " + r.readWhy + ".";
    // The swap releases the memory of the index list, which clear would keep. It comes before the
    // copy into noiseSummary, so the summary does not carry the list along; the selection flags
    // already hold it.
    std::vector<uint32_t>().swap(r.indices);
    noiseSummary = r;
    noiseHaveResult = true;
    shared.setStatus(noiseMessage);
}

// A request made while a job is running is ignored, so the cloud remembered here stays the one
// that job works on.
void SpectatorView::startSubsample(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    if (!cloud || cloud->points.empty() || subsampleJob.running.load()) return;
    subsampleCloud = cloud;
    subsampleMessage = "Subsampling...";
    shared.setStatus(subsampleMessage);
    subsampleJob.start(cloud, subsampleParams, tolm::pointJobView(*cloud, edits, classState.hidden));
}

void SpectatorView::cancelSubsample() {
    subsampleJob.cancel();
    // If a result still arrives after the cancel, subsamplePump finds no matching cloud and drops
    // it.
    subsampleCloud.reset();
    subsampleMessage = "Subsample: cancelled.";
}

void SpectatorView::subsamplePump(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    if (!subsampleJob.done.load()) return;
    tolm::SubsampleResult r = subsampleJob.takeResult();
    // Compared before the reset below, which would wipe out the cloud to compare with.
    const bool same = cloud && cloud == subsampleCloud;
    subsampleCloud.reset();
    if (!same) {
        subsampleMessage.clear();
        return;
    }
    if (r.error.empty() && r.viewPoints != cloud->points.size()) r.error = "the cloud changed while it ran; run it again";
    if (!r.error.empty()) {
        subsampleMessage = "Subsample: " + r.error + ".";
        shared.setStatus(subsampleMessage);
        return;
    }
    // The undo its thread wrote holds while the view's points are as the job found them.
    const bool unchanged = r.viewData == cloud->points.data() && r.viewRefreshes == cloud->refreshes &&
                           r.removedPos.size() == 3 * r.removed.size();
    // The points to remove become the selection, and the single delete request further down then
    // covers them together.
    selectPoints(shared, cloud->points.size(), r.removed);
    const size_t removed = r.removed.size() + r.folder.size();
    setSelectionFolder(shared, *cloud, std::move(r.folder));
    // Cleared for each accepted result, so an undo prepared by an earlier job cannot be paired
    // with this delete.
    preparedDelete = tolm::PreparedDelete{};
    if (unchanged && !r.removed.empty()) {
        preparedDelete.idx = std::move(r.removed);
        preparedDelete.pos = std::move(r.removedPos);
        preparedDelete.cloud = cloud.get();
        preparedDelete.data = cloud->points.data();
        // The revisions are read after the selection was replaced, so they describe the state the
        // delete is meant to find. Any later change to the flags or points makes them differ.
        preparedDelete.flagsRevision = shared.pointFlags.revision.load();
        preparedDelete.pointsRevision = shared.pointChangeRevision.load();
        preparedDelete.refreshes = cloud->refreshes;
    }
    // Points that lie only in the folder count too, so the delete is asked for even when none of
    // the removed points is held by the view. With nothing to remove, no request is made.
    if (removed > 0) shared.pointDeleteRequests.fetch_add(1);
    // 250 removed of 1000 visible gives 25.0; with no visible points the share is 0, which avoids
    // dividing by zero.
    const double pct = r.visible ? double(removed) * 100.0 / double(r.visible) : 0.0;
    const char* of = r.readWords.c_str();
    char buf[600];
    if (subsampleParams.mode == 1)
        std::snprintf(buf, sizeof buf,
                      "Subsample (Keep edges, %.3f m / edges %.3f m): kept %zu of %zu visible points%s (%.1f%% removed) "
                      "in %.1f s; %zu of %zu cells are edges, holding %zu points. Shift+Del undoes.",
                      double(subsampleParams.minDistance), double(subsampleParams.edgeDistance), size_t(r.kept),
                      size_t(r.visible), of, pct, r.seconds, size_t(r.edgeCells), size_t(r.cells),
                      size_t(r.edgePoints));
    else
        std::snprintf(buf, sizeof buf,
                      "Subsample (Spatial, %.3f m): kept %zu of %zu visible points%s (%.1f%% removed) in %.1f s. "
                      "Shift+Del undoes.",
                      double(subsampleParams.minDistance), size_t(r.kept), size_t(r.visible), of, pct, r.seconds);
    subsampleMessage = buf;
    if (!r.readWhy.empty()) subsampleMessage += " The view holds a reduced overview and " + r.readWhy + ".";
    shared.setStatus(subsampleMessage);
}

// Takes over the folder's points and ties them to this cloud and to the present revisions. An
// empty take stores a null owner, which selectionFolderFor treats as having none.
void SpectatorView::setSelectionFolder(const VrShared& shared, const LoadedOctree& cloud, tolm::FolderTake&& folder) {
    selectionFolder = std::move(folder);
    selectionFolderOf = selectionFolder.size() > 0 ? &cloud : nullptr;
    selectionFolderFlags = shared.pointFlags.revision.load();
    selectionFolderPoints = shared.pointChangeRevision.load();
}

// Returns the folder's points only while the selection is still the one the job made. If flags
// revision 7 was stored and the selection is edited to 8, the answer is null. The pointer leads to
// the member itself, so the next setSelectionFolder changes what it shows.
const tolm::FolderTake* SpectatorView::selectionFolderFor(const VrShared& shared, const LoadedOctree& cloud) const {
    if (selectionFolderOf != &cloud || selectionFolder.size() == 0) return nullptr;
    // A selection changed since, or points changed under it, no longer is the job's.
    if (shared.pointFlags.revision.load() != selectionFolderFlags ||
        shared.pointChangeRevision.load() != selectionFolderPoints)
        return nullptr;
    return &selectionFolder;
}
