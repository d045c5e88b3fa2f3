// Compute normals over several clouds on a thread of its own: positions copied a cloud at a
// time under its shared lock (so an edit waits a moment, not the whole fit), the fit on the
// copy, the result handed to the frame loop by a counter. A reduced view's normals are fitted on
// every point of its folder, read on the thread, and its held points' brought back.
#include "analysis/features/normals_job.h"

#include <cmath>
#include <exception>
#include <shared_mutex>

#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"

namespace tolm {

NormalsJob::~NormalsJob() { stopNormalsJob(*this); }

namespace {

std::vector<float> njCopyPositions(LoadedOctree& c) {
    std::shared_lock<std::shared_mutex> lock(c.positionsLock.mutex);
    std::vector<float> xyz(3 * c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
        xyz[3 * i] = c.points[i].x;
        xyz[3 * i + 1] = c.points[i].y;
        xyz[3 * i + 2] = c.points[i].z;
    }
    return xyz;
}

}  // namespace

void runNormalsJob(NormalsJob& job) {
    for (size_t k = 0; k < job.targets.size(); ++k) {
        if (job.cancel.load()) break;
        job.working.store(int32_t(k));
        NormalsTarget& t = job.targets[k];
        try {
            if (t.held) {
                const std::shared_ptr<LoadedOctree> whole = wholeCloudOrView(t.held);
                const std::vector<float> xyz = njCopyPositions(*whole);
                t.points = t.held->points.size();
                // The overview's nodes are coarser than its folder's: the spacing is the folder's.
                if (t.autoRadius && whole != t.held) t.radius = kNormalsRadiusSpacings * typicalPointSpacing(*whole);
                std::vector<PackedNormal> all;
                if (!xyz.empty()) all = packedNormalsOf(xyz, t.radius, t.hasScanner ? &t.scanner : nullptr);
                if (whole == t.held) {
                    t.normals = std::move(all);
                } else if (!all.empty()) {
                    t.normals = heldValuesOf(heldRunsOf(*t.held, *whole), all, t.points);
                    t.wholeNormals = std::move(all);  // kept for the jobs that read the folder
                }
            } else {
                const std::vector<float> xyz = njCopyPositions(*t.cloud);
                t.points = xyz.size() / 3;
                if (t.points > 0) t.normals = packedNormalsOf(xyz, t.radius, t.hasScanner ? &t.scanner : nullptr);
            }
            t.held.reset();
        } catch (const std::exception&) {
            t.normals.clear();
        }
        job.ready.store(int32_t(k + 1));
    }
    job.running.store(false);
}

float normalsJobProgress(const NormalsJob& job) {
    double all = 0.0, done = 0.0;
    const int32_t ready = job.ready.load();
    for (size_t k = 0; k < job.targets.size(); ++k) {
        const double n = double(job.targets[k].cloud ? job.targets[k].cloud->points.size() : 0) + 1.0;
        all += n;
        if (int32_t(k) < ready) done += n;
    }
    return all > 0.0 ? float(done / all) : 0.0f;
}

void stopNormalsJob(NormalsJob& job) {
    job.cancel.store(true);
    if (job.thread.joinable()) job.thread.join();
    job.running.store(false);
}

}  // namespace tolm
