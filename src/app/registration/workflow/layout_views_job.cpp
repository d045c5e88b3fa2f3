// The layout check's views off the window's thread: the one-pass thinned read of each folder
// (wholeSampleFrom) and the range panoramas, as the check made them in place before.
#include "registration/workflow/layout_views_job.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <shared_mutex>
#include <system_error>

#include "shell/crash_notes.h"

namespace tolm {

// Takes the placed clouds through three stages on one thread: a seed copied from each under its
// lock, the samples read from the seeds and flattened to floats, then the views made from all of
// them, with a first round of meetings where one was asked for. Clouds, probes, seeds, stations
// and points share one index, so a cloud that drops out keeps its slot and gets a NaN station.
// Start, join and clear wait for the thread before touching what it writes; the destructor sets
// cancel first, so that its wait can be cut short.
LayoutViewsJob::~LayoutViewsJob() {
    cancel.store(true);
    joinLayoutViewsJob(*this);
}

std::pair<uint32_t, OctreePoint> layoutProbeOf(const LoadedOctree& cloud) {
    for (uint32_t i = 0; i < cloud.points.size(); ++i)
        if (!std::isnan(cloud.points[i].x)) return {i, cloud.points[i]};
    return {0, OctreePoint()};
}

void runLayoutViewsJob(LayoutViewsJob& job) {
    try {
        // Each cloud's seed of its thinned read, here: copying a view's samples took the window
        // a tenth of a second a scan.
        for (size_t p = job.seeds.size(); p < job.clouds.size() && !job.cancel.load(); ++p) {
            WholeSampleSeed seed;
            std::string why;
            {
                const LoadedOctree& c = *job.clouds[p];
                // Held for this block only: the reset below may destroy the cloud, and its mutex
                // with it, so the lock has to be gone by then.
                std::shared_lock<std::shared_mutex> lock(c.positionsLock.mutex);
                bool moved = false;
                if (p < job.probes.size()) {
                    const auto& [i, at] = job.probes[p];
                    // Compared byte for byte, so the smallest move shows; a probe point that has
                    // turned NaN since then does not count as moved.
                    moved = i >= c.points.size() ||
                            (!std::isnan(c.points[i].x) && std::memcmp(&c.points[i], &at, sizeof at) != 0);
                }
                if (moved) {
                    crashNote("the layout check leaves %s untested: it moved before its points were read",
                              c.octreeDir.c_str());
                    job.stations[p].fill(std::numeric_limits<double>::quiet_NaN());  // an empty seed: no samples
                } else if (!seedShownSample(c, guidedSampleStride(c), seed, &why)) {
                    crashNote("the layout check reads the view's points of %s: %s", c.octreeDir.c_str(), why.c_str());
                }
            }
            // Pushed even when empty, so that seeds[p] still belongs to clouds[p].
            job.seeds.push_back(std::move(seed));
            job.clouds[p].reset();
        }
        std::vector<std::vector<float>> points(job.seeds.size());
        for (size_t p = 0; p < job.seeds.size() && !job.cancel.load(); ++p) {
            std::vector<OctreePoint> sample;
            std::string why;
            if (!wholeSampleFrom(job.seeds[p], sample, &why)) {
                crashNote("the layout check leaves %s untested: %s", job.seeds[p].dir.c_str(), why.c_str());
                job.stations[p].fill(std::numeric_limits<double>::quiet_NaN());
            }
            points[p].reserve(3 * sample.size());
            for (const OctreePoint& q : sample)
                if (!std::isnan(q.x)) points[p].insert(points[p].end(), {q.x, q.y, q.z});
            job.seeds[p] = WholeSampleSeed();  // its copies go as soon as they are read
        }
        std::vector<const std::vector<float>*> pointers;
        for (const std::vector<float>& p : points) pointers.push_back(&p);
        if (!job.cancel.load()) prepareLayoutViews(pointers, job.stations, job.params, &job.cancel, job.views);
        // The first round needs a panorama for every id. firstMet is set last, so meetings cut off
        // by an exception are not taken for finished ones.
        if (job.firstRound && !job.cancel.load() && job.views.panoramas.size() == job.ids.size()) {
            job.firstIn.views = &job.views;
            job.firstMeetings = layoutMeetings(job.firstIn);
            job.firstMet = true;
        }
    } catch (const std::exception& e) {
        crashNote("the layout check's views failed: %s", e.what());
        job.views = LayoutViews();
    }
    // Comes after the results on the normal path and the caught one, so that a reader who sees
    // running false finds the views settled.
    job.running.store(false);
}

bool startLayoutViewsJob(LayoutViewsJob& job) {
    // Assigning to a std::thread that is still joinable ends the program, and the old thread must
    // be done with the views before they are emptied.
    joinLayoutViewsJob(job);
    job.cancel.store(false);
    job.views = LayoutViews();
    job.firstMeetings.clear();
    job.firstMet = false;
    job.running.store(true);
    try {
        job.thread = std::thread([&job] { runLayoutViewsJob(job); });
    } catch (const std::system_error&) {
        job.running.store(false);
        return false;
    }
    job.pending = true;
    return true;
}

void joinLayoutViewsJob(LayoutViewsJob& job) {
    if (job.thread.joinable()) job.thread.join();
}

}  // namespace tolm

namespace tolm {

void clearLayoutViewsJob(LayoutViewsJob& job) {
    // Waits without setting cancel: a caller who does not want the work finished sets it
    // beforehand.
    joinLayoutViewsJob(job);
    job.cancel.store(false);
    job.pending = false;
    job.clouds.clear();
    job.probes.clear();
    job.seeds.clear();
    job.stations.clear();
    job.ids.clear();
    job.fromViews.clear();
    job.held.clear();
    job.views = LayoutViews();
    job.firstRound = false;
    job.firstIn = LayoutCheckIn();
    job.firstMeetings.clear();
    job.firstMet = false;
}

}  // namespace tolm
