/*
 * Draws thinned point samples from loaded clouds for registration, as flat x, y, z arrays, some
 * with a grey value per point. scanSampleXyz reads at a stride in folder order and falls back to
 * the view's points when that fails. ScanSamplesJob runs queued readers on a worker: add the
 * scans, start, then take each sample once the job has ended. readSearchSample takes the points
 * and filters under the view's lock and passes them to searchSampleOf, which thins them by a draw
 * on their position in the search frame.
 */
#include "registration/workflow/scan_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "edit/parallel_for.h"
#include "registration/engines/reg_job.h"
#include "registration/engines/voxel_hash.h"
#include "shell/crash_notes.h"

namespace tolm {

std::function<void()>& scanFolderReadHook() {
    // Returned by reference, so assigning to the result installs a hook. Until then it is empty
    // and the call below does nothing.
    static std::function<void()> hook;
    return hook;
}

void callScanFolderReadHook() {
    if (const std::function<void()>& hook = scanFolderReadHook()) hook();
}

uint64_t scanSampleStride(uint64_t n, int64_t count) {
    // Whole division makes count a rough aim, not a limit: 1,000,000 points for 300,000 give a
    // stride of 3 and about 333,000 points, and 599,999 give 1 and keep them all. A count below 1
    // also keeps all.
    return count >= 1 && n > uint64_t(count) ? n / uint64_t(count) : 1;
}

void scanSampleXyz(const LoadedOctree& view, int64_t count, std::vector<float>& xyz) {
    const bool reduced = cloudIsReduced(view);
    if (reduced) callScanFolderReadHook();
    const uint64_t n = reduced ? view.totalPoints : view.points.size();
    WholeSampleSeed seed;
    std::vector<OctreePoint> sample;
    std::string why;
    // Either step can fail and leave its reason in why, which the note below reports. The stride
    // has already thinned this sample, so count is passed on only in the fallback.
    if (seedFolderOrderSample(view, scanSampleStride(n, count), seed, &why) && wholeSampleFrom(seed, sample, &why))
        return cloudFromOctree(PointRecords{sample.data(), sample.size(), uint32_t(sizeof(OctreePoint))}, 0, xyz);
    crashNote("registration reads the view's points of %s: %s", view.octreeDir.c_str(), why.c_str());
    cloudFromOctree(pointRecordsOf(view), int32_t(std::clamp<int64_t>(count, 0, INT32_MAX)), xyz);
}

void ScanSamplesJob::add(uint64_t id, const std::shared_ptr<LoadedOctree>& cloud, const glm::dmat4& transform,
                         std::function<void(std::vector<float>&)> read) {
    // The four lists run in parallel, and one index means the same scan in all of them and later
    // in samples.
    ids.push_back(id);
    clouds.push_back(cloud);
    transforms.push_back(transform);
    reads.push_back(std::move(read));
}

bool ScanSamplesJob::start(std::string* error) {
    samples.clear();
    return launchNoting(
        [this] {
            // Filled aside and moved over only when every read is done. A cancelled run therefore
            // leaves samples empty, and take() sees that from the size.
            std::vector<std::vector<float>> out(reads.size());
            for (size_t i = 0; i < reads.size(); ++i) {
                if (cancel.load()) return;
                reads[i](out[i]);
                progress.store(float(i + 1) / float(reads.size()));
            }
            samples = std::move(out);
        },
        &failure, error);
}

bool ScanSamplesJob::take(uint64_t id, const std::shared_ptr<LoadedOctree>& cloud, const glm::dmat4& transform,
                          std::vector<float>& out, bool keep) {
    // The worker owns samples while it runs. A size that differs from ids means that the run was
    // cancelled, failed or never made.
    if (running.load() || samples.size() != ids.size()) return false;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id && clouds[i].lock() == cloud && transforms[i] == transform && !samples[i].empty()) {
            if (keep) return out = samples[i], true;
            // Handed over without a copy. The slot is then emptied, so a second take of the same
            // scan returns false unless the first asked to keep it.
            out.swap(samples[i]);
            samples[i].clear();
            return true;
        }
    return false;
}

void greySampleOf(const std::vector<OctreePoint>& sample, std::vector<float>& xyz, std::vector<uint8_t>& grey) {
    // One decision for the whole sample: a single coloured point makes every grey come from
    // colour, so a black point reads 0 and not its intensity.
    bool colour = false;
    for (const OctreePoint& p : sample)
        if (!std::isnan(p.x) && (p.r || p.g || p.b)) {
            colour = true;
            break;
        }
    xyz.clear();
    grey.clear();
    xyz.reserve(3 * sample.size());
    grey.reserve(sample.size());
    for (const OctreePoint& p : sample) {
        if (std::isnan(p.x)) continue;
        xyz.insert(xyz.end(), {p.x, p.y, p.z});
        // Weighted brightness with the fraction cut: (200, 100, 50) gives 59.8 + 58.7 + 5.7 =
        // 124.2, stored as 124.
        grey.push_back(colour ? uint8_t(std::min(255.0, std::trunc(0.299 * p.r + 0.587 * p.g + 0.114 * p.b)))
                              : p.intensity);
    }
}

void searchSampleOf(const LoadedOctree& c, const SearchFrame& frame, std::vector<float>& xyz,
                    std::vector<uint8_t>& grey) {
    // The step is a whole number, so 1,500,000 points give 2 and an aim of 750,000. Below
    // 1,200,000 the step is 1 and the aim is every point.
    const size_t n = c.points.size(), step = std::max<size_t>(1, n / 600000);
    // Every point is put in the frame for its draw: on the cores, joined in point order.
    const uint64_t limit = pointDrawLimit(n, n / step);
    const size_t workers = workerCountFor(n);
    // Each worker fills only its own lists, so no lock is needed.
    std::vector<std::vector<float>> partXyz(workers);
    std::vector<std::vector<uint32_t>> partKept(workers);
    parallelFor(n, workers, [&](size_t w, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const OctreePoint& q = c.points[i];
            if (std::isnan(q.x)) continue;
            float v[3];
            toSearchFrame(frame, q.x, q.y, q.z, v);
            // The draw is made on the coordinates in the search frame, not on the point's index,
            // so where a point lies decides whether it stays.
            if (limit != ~uint64_t(0) && thinningDraw(v[0], v[1], v[2]) > limit) continue;
            partXyz[w].insert(partXyz[w].end(), {v[0], v[1], v[2]});
            // Kept beside the coordinates so that grey can be filled from the same points in the
            // same order.
            partKept[w].push_back(uint32_t(i));
        }
    });
    xyz.clear();
    std::vector<uint32_t> kept;
    xyz.reserve(3 * (n / step + 1));
    kept.reserve(n / step + 1);
    for (size_t w = 0; w < workers; ++w) {
        xyz.insert(xyz.end(), partXyz[w].begin(), partXyz[w].end());
        kept.insert(kept.end(), partKept[w].begin(), partKept[w].end());
    }
    bool colour = false;
    for (size_t j = 0; j < kept.size() && !colour; ++j) {
        const OctreePoint& q = c.points[kept[j]];
        colour = q.r || q.g || q.b;
    }
    grey.clear();
    grey.reserve(kept.size());
    for (uint32_t i : kept) {
        const OctreePoint& q = c.points[i];
        grey.push_back(colour ? uint8_t(std::min(255.0, 0.299 * q.r + 0.587 * q.g + 0.114 * q.b)) : q.intensity);
    }
}

void readSearchSample(const std::shared_ptr<LoadedOctree>& view, const SearchFrame& frame, std::vector<float>& xyz,
                      std::vector<uint8_t>& grey) {
    std::shared_ptr<LoadedOctree> held;
    {
        // Held while the points and filter marks are taken from the view, so that they belong
        // together. When held points exist it is let go before the whole cloud is read.
        std::shared_lock<std::shared_mutex> lock(view->positionsLock.mutex);
        held = heldPointsOf(*view);
        if (!held) {
            // Whole by now (its detail streamed in): its own points, as they show.
            LoadedOctree shown;
            shown.points = view->points;
            shown.horizontalHidden = view->horizontalHidden;
            shown.confidenceHidden = view->confidenceHidden;
            showFilteredIn(*view, shown);
            return searchSampleOf(shown, frame, xyz, grey);
        }
        // The held points take over the view's filter marks, so that the sample leaves out what
        // the view hides.
        held->horizontalHidden = view->horizontalHidden;
        held->confidenceHidden = view->confidenceHidden;
        showFilteredIn(*view, *held);
    }
    callScanFolderReadHook();
    searchSampleOf(*wholeCloudOrView(held), frame, xyz, grey);
}

}  // namespace tolm
