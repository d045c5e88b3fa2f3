// "Resample selected" and its undo: the selected points of a cloud thinned to one per grid
// cell in place, with a log that restores positions and colours and belongs to its cloud.
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"
#include "surfaces/resample_job.h"
#include "surfaces/sample_gaps.h"
#include "surfaces/surface_jobs.h"

namespace tolm {

namespace {

// Writes sample k into the k-th target (its old position and colours logged), hides the targets
// past the samples.
void writeResampled(LoadedOctree& cloud, const std::vector<uint32_t>& targets, const std::vector<ResPoint>& samples,
                    ResampleUndoLog& log, std::vector<uint32_t>& changed, size_t& deleted) {
    // A NaN position marks a hidden point. The point keeps its slot in the array, so the indices
    // in the log and in the flags stay valid.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    size_t k = 0;
    for (uint32_t p : targets) {
        // Targets out of range or already hidden are skipped before a sample is taken, so they use
        // none up and get no log entry.
        if (p >= cloud.points.size()) continue;
        OctreePoint& q = cloud.points[p];
        if (std::isnan(q.x)) continue;
        // The old values are logged before they are overwritten: one index, three coordinates and
        // four colour values per point. Undo relies on this 1:3:4 layout.
        log.indices.push_back(p);
        log.positions.insert(log.positions.end(), {q.x, q.y, q.z});
        log.colours.insert(log.colours.end(), {q.r, q.g, q.b, q.intensity});
        // With 5 usable targets and 2 samples, the first two targets take the samples, the other
        // three become NaN and deleted grows by 3.
        if (k < samples.size()) {
            const ResPoint& s = samples[k++];
            q.x = s.x, q.y = s.y, q.z = s.z;
            q.r = s.red, q.g = s.green, q.b = s.blue, q.intensity = s.intensity;
        } else {
            q.x = q.y = q.z = nan;
            ++deleted;
        }
        changed.push_back(p);
    }
}

}  // namespace

// Runs the resample job on a copy of the selection or on the given source, then writes the samples
// over existing points of the cloud. Every refusal comes before the first write, so a false result
// leaves the points as they were; the outcome is put in jobs.resampleMessage either way.
bool resampleSelected(SurfaceJobs& jobs, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId,
                      const ResampleSettings& settings, std::vector<uint32_t>& changed, const ResampleSource* source) {
    changed.clear();
    std::vector<uint8_t> flags = copySelectionFlags(shared);
    ResampleInput in;
    MeshBodyInput frame;
    in.planeActive = workPlaneAxesF(shared, frame.o, frame.u, frame.v, frame.n);
    in.planeOrigin = frame.o, in.planeU = frame.u, in.planeV = frame.v, in.planeN = frame.n;
    in.points = source ? source->points : cloud.points.data();
    in.pointCount = source ? source->pointCount : cloud.points.size();
    in.selection = source ? source->selection : flags.data();
    in.selectionCount = source ? source->selectionCount : flags.size();
    std::vector<ResPoint> samples;
    // An empty result counts as failure, because writing zero samples would hide every target.
    if (!resampleJob(in, settings, samples, nullptr) || samples.empty()) {
        jobs.resampleMessage = resampleInPlaceMessage(0, {}, 0, settings.resSpacing, frame.u, frame.v);
        return false;
    }
    // Each target carries at most one sample, so 500 samples on 300 targets would lose 200. The
    // test stands before any change to the cloud or the log.
    if (source && source->targets && samples.size() > source->targets->size()) {
        jobs.resampleMessage = "Resample selected: " + std::to_string(samples.size()) +
                               " samples, but the view holds only " + std::to_string(source->targets->size()) +
                               " points of the region to carry them (it shows a reduced overview) -- nothing was "
                               "changed; choose a coarser spacing or free memory for the scan.";
        return false;
    }

    ResampleUndoLog& log = jobs.resampleLog;
    // Logged indices mean something only in the cloud they came from, so a different cloud starts
    // a new log and ends the undo history of the previous one.
    if (log.cloudId != cloudId) {
        log = ResampleUndoLog{};
        log.cloudId = cloudId;
    }
    size_t deleted = 0;
    {
        // The exclusive lock keeps readers of the positions out while points move. The flag lock
        // is taken second; code that holds both must keep this order, or two threads can block
        // each other.
        std::unique_lock<std::shared_mutex> pos(cloud.positionsLock.mutex);
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        std::vector<uint8_t>& live = shared.pointFlags.items;
        std::vector<uint32_t> selected;
        if (!source || !source->targets) {
            // The flag array may differ in length from the cloud, so only the common part is read.
            const size_t n = std::min(cloud.points.size(), live.size());
            for (size_t p = 0; p < n; ++p)
                if (live[p] && !std::isnan(cloud.points[p].x)) selected.push_back(uint32_t(p));
        }
        writeResampled(cloud, source && source->targets ? *source->targets : selected, samples, log, changed, deleted);
        std::fill(live.begin(), live.end(), uint8_t(0));
    }
    shared.selectedPointCount.store(0);
    shared.pointFlags.revision.fetch_add(1);
    jobs.resampleMessage =
        resampleInPlaceMessage(changed.size(), samples, deleted, settings.resSpacing, frame.u, frame.v);
    if (changed.empty()) return false;
    // One entry per step tells undo how many log entries at the end belong together. Steps that
    // changed nothing returned above, so no entry is zero.
    log.sizes.push_back(changed.size());
    return true;
}

// Takes back the latest step only; repeated calls walk backwards through the log. Returns false
// when the log is empty or belongs to another cloud.
bool undoResample(SurfaceJobs& jobs, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId,
                  std::vector<uint32_t>& restored) {
    restored.clear();
    ResampleUndoLog& log = jobs.resampleLog;
    if (log.sizes.empty() || log.cloudId != cloudId) return false;
    // With sizes {4, 3} and 7 logged indices, k is 3 and first is 4, so entries 4 to 6 are
    // restored and the earlier step stays in the log.
    const size_t k = size_t(std::min<uint64_t>(log.indices.size(), log.sizes.back()));
    const size_t first = log.indices.size() - k;
    {
        std::unique_lock<std::shared_mutex> pos(cloud.positionsLock.mutex);
        for (size_t e = first; e < log.indices.size(); ++e) {
            uint32_t p = log.indices[e];
            if (p >= cloud.points.size()) continue;
            OctreePoint& q = cloud.points[p];
            q.x = log.positions[3 * e], q.y = log.positions[3 * e + 1], q.z = log.positions[3 * e + 2];
            q.r = log.colours[4 * e], q.g = log.colours[4 * e + 1], q.b = log.colours[4 * e + 2];
            q.intensity = log.colours[4 * e + 3];
            restored.push_back(p);
        }
    }
    {
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        std::vector<uint8_t>& live = shared.pointFlags.items;
        // The restored points become the whole selection. Sizing the flags to the cloud first
        // keeps live[p] in range, since restored holds only indices that passed the bounds check.
        live.assign(cloud.points.size(), 0);
        for (uint32_t p : restored) live[p] = 1;
        int32_t count = 0;
        for (uint8_t f : live) count += f ? 1 : 0;
        shared.selectedPointCount.store(count);
    }
    // The three arrays are cut to the same entry count so that the next step appends at matching
    // offsets.
    log.indices.resize(first);
    log.positions.resize(3 * first);
    log.colours.resize(4 * first);
    log.sizes.pop_back();
    shared.pointFlags.revision.fetch_add(1);
    return true;
}

void forgetResampleLog(SurfaceJobs& jobs, uint64_t cloudId) {
    if (jobs.resampleLog.cloudId == cloudId) jobs.resampleLog = ResampleUndoLog{};
}

}  // namespace tolm
