// The views of the layout check that ends a Register and solve of its own, made on a thread of
// their own: each placed cloud's thinned points read from every point of its folder (the seeds
// the start took of the views) and its scanner's range panorama. Eight scans of 20 M points take
// seconds; the window goes on meanwhile, and the check runs on the views once they are ready.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/whole_cloud.h"
#include "registration/engines/search_params.h"
#include "registration/workflow/layout_check.h"

namespace tolm {

// The points Guided's searches and the layout check read of a cloud: every stride-th of its
// folder (whatever the view holds), about this many.
inline constexpr uint64_t kGuidedSamplePoints = 600000;
inline uint64_t guidedSampleStride(const LoadedOctree& cloud) {
    const uint64_t n = cloudIsReduced(cloud) ? cloud.totalPoints : cloud.points.size();
    return std::max<uint64_t>(1, n / kGuidedSamplePoints);
}

struct LayoutViewsJob {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    bool pending = false;  // started and not yet taken (the frame loop's)
    std::thread thread;
    // What the start fixed: each cloud (its seed is taken on the thread, under its lock) and
    // scanner, and what the check reads of the run.
    std::vector<std::shared_ptr<const LoadedOctree>> clouds;
    std::vector<std::pair<uint32_t, OctreePoint>> probes;  // a point of each where the start saw it
    std::vector<WholeSampleSeed> seeds;
    std::vector<std::array<double, 3>> stations;
    SearchParams params;
    std::vector<uint64_t> ids;
    std::vector<glm::dmat4> fromViews;
    std::vector<uint8_t> held;
    // The check's first round on the solve as the start found it (views left null: the thread
    // points it at views), run on the thread once the views are made; the check takes its
    // meetings while its own first round reads the same.
    bool firstRound = false;
    LayoutCheckIn firstIn;
    // Left by the thread.
    LayoutViews views;
    std::vector<LayoutMeeting> firstMeetings;
    bool firstMet = false;

    ~LayoutViewsJob();
};

// A point of the cloud and where it stands now: a cloud moved before the thread reads it (its
// points moved, its start's move no longer theirs) is left untested.
std::pair<uint32_t, OctreePoint> layoutProbeOf(const LoadedOctree& cloud);

// The thread's body: each seed's samples read (a folder that cannot give them leaves that cloud
// untested), then the views.
void runLayoutViewsJob(LayoutViewsJob& job);

// Starts the thread (pending set); false when it cannot start (the caller runs the body itself).
bool startLayoutViewsJob(LayoutViewsJob& job);

// Joins the thread; the views stay.
void joinLayoutViewsJob(LayoutViewsJob& job);

// Joins the thread and empties the record for the next run.
void clearLayoutViewsJob(LayoutViewsJob& job);

}  // namespace tolm
