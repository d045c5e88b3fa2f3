// "Auto room plan from the work plane" on a thread of its own, so a job of many scans never
// holds the window: the shown clouds' points are read there (a reduced view's from every point
// of its folder, whatever the view holds), the plan is computed on them, and the frame loop
// lands the result.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "analysis/roomplan/room_plan_plane.h"
#include "cloudstore/loaded_octree.h"

namespace tolm {

struct RoomPlanJob {
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};  // the thread left its result; the frame loop lands it
    std::atomic<float> progress{0.0f};
    std::thread thread;
    // What the start fixed: the clouds (kept alive by the job) with their offsets into the first
    // one's frame, and the work plane in that frame.
    std::vector<std::shared_ptr<LoadedOctree>> clouds;
    std::vector<glm::dvec3> offsets;
    glm::dvec3 origin{0.0}, normal{0, 0, 1}, axis{1, 0, 0};
    glm::dvec3 cloudOrigin{0.0};  // the first cloud's origin: the lines land in world coordinates
    // Left by the thread.
    bool ok = false;
    roomplan::Result result;
    roomplan::PlaneFrame frame;
    std::string message;
    double seconds = 0;
    int foldersRead = 0;  // reduced views read from every point of their folders

    ~RoomPlanJob();
};

// Starts the thread on what the job holds; false (nothing running) when it cannot start.
bool startRoomPlanJob(RoomPlanJob& job, std::string* error);

// The thread's body (any thread): reads the clouds, computes the plan, sets done.
void runRoomPlanJob(RoomPlanJob& job);

// Joins a finished or running job (it cannot be cut short: a plan takes seconds).
void joinRoomPlanJob(RoomPlanJob& job);

}  // namespace tolm
