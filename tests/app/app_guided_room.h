// Guided runs in the App over scans of one furnished room, and a user who accepts every pose
// the run shows through to its joint solve: shared by the tests of a run's end.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_guided_rig.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "registration/room_scan.h"

namespace guided_test {

// Scans of one furnished room from each station, each already where the room has it.
inline std::vector<uint64_t> gdLandRoomScans(GuidedRig& rig, const std::vector<glm::dvec3>& stations, bool locked = false) {
    App& a = rig.a();
    std::vector<uint64_t> id;
    for (size_t i = 0; i < stations.size(); ++i) {
        auto c = std::make_shared<tolm::LoadedOctree>();
        const std::vector<float> local = test_scenes::furnishedRoomScan(stations[i]);
        for (size_t k = 0; k + 2 < local.size(); k += 3) {
            tolm::OctreePoint p;
            p.x = float(local[k] + stations[i].x);
            p.y = float(local[k + 1] + stations[i].y);
            p.z = float(local[k + 2] + stations[i].z);
            c->points.push_back(p);
        }
        c->boundsMin = glm::vec3(0.0f);
        c->boundsMax = glm::vec3(6.0f, 4.0f, 2.8f);
        c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
        c->totalPoints = c->points.size();
        a.cloudLands(c, rig.path("s" + std::to_string(i + 1) + ".las"));
        App::CloudSlot& s = a.clouds.back();
        s.pose.transformLocked = locked;
        s.scanTime = 1.0 + double(i);
        a.cloudOpen->shiftAskCloud = -1;
        a.cloudOpen->shiftAskShow = false;
        id.push_back(s.id);
    }
    return id;
}

// Starts a run with sure poses taken by themselves, accepts every pose it shows and pumps
// through its joint solve (generous limit); false when the run did not end.
inline bool gdAcceptToTheEnd(GuidedRig& rig) {
    App& a = rig.a();
    a.guided->acceptSure = true;
    app_test::guidedStartAsAUserDoes(a);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
        if (!rig.settle()) return false;
        if (a.guided->active && a.guided->poseOnShow) a.guidedRun->guidedAccept(nullptr);
        if (a.guided->active && !app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty()) a.guidedRefuse();
    }
    return !a.guided->active;
}

}  // namespace guided_test
