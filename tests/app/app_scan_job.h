// A simulated scan job opened in the App as a user opens it, and each station's pose judged
// against job.json: shared by the App tests and the registration sweep benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/cloud_bundles.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "registration/scan_job_files.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_state.h"
#include "synth/scan_job_params.h"

namespace app_test {

// The App tests' scan jobs: rooms in a row, no outside stations, 40,000 points a scan and
// neither reference cloud nor mesh, written in the given frame; the stations in their placement
// order (rooms, then doorways) and untimed, as the tests that name them by number read them.
inline tolm::ScanJobParams rowOfRoomsJob(int32_t roomsX, int32_t outputFrame, uint32_t seed = 7) {
    tolm::ScanJobParams jp;
    jp.seed = seed;
    jp.roomsX = roomsX;
    jp.roomsY = 1;
    jp.stationsOutside = false;
    jp.pointsPerScan = 40000;
    jp.writeReference = false;
    jp.writeObj = false;
    jp.outputFrame = outputFrame;
    jp.walkOrder = false;
    return jp;
}

// The job's files opened one by one: laid out for registration when layOut (a scanner-local
// job), the first cloud left locked as it lands and the rest unlocked, and the fixed cloud
// picked as the Registration panel picks it. False when a file does not read.
inline bool openJobAsAUserDoes(App& a, const std::vector<std::string>& paths, bool layOut) {
    if (layOut) askLayOutFolder(a, paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        auto c = memoryCloudOfLas(paths[i]);
        if (!c) return false;
        a.cloudLands(std::move(c), paths[i]);
        a.clouds.back().pose.transformLocked = i == 0;
        a.cloudOpen->shiftAskCloud = -1;
        a.cloudOpen->shiftAskShow = false;
    }
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regFixedCloud = app_test::roleStep(a, *a.regRun, tolm::defaultFixedCloud);
    return true;
}

// The rotation (degrees) between poses want and got, and the distance (millimetres) they put
// point at apart. The angle from the rotation's skew part: acos of the trace reads a few
// hundredths of a degree as nothing once the rotations carry float rounding.
inline void poseErrorAt(const glm::dmat4& want, const glm::dmat4& got, const glm::dvec3& point, double* deg,
                        double* mm) {
    const glm::dmat4 e = glm::inverse(want) * got;
    const glm::dvec3 skew(e[1][2] - e[2][1], e[2][0] - e[0][2], e[0][1] - e[1][0]);
    *deg = std::atan2(glm::length(skew) / 2.0, (e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0) * 57.29577951308232;
    const glm::dvec4 at(point, 1.0);
    *mm = glm::length(glm::dvec3(got * at) - glm::dvec3(want * at)) * 1000.0;
}

// Cloud i's pose against job.json relative to cloud ref, at its scanner, were cloud i's
// transform iTransform: the rotation in degrees and the shift in millimetres. The clouds hold
// their files' coordinates (frame 0 the perturbed world, 1 the scanner's own, 2 the true world).
inline void stationPoseErrorWith(const App& a, const std::vector<testscene::JobStation>& st, int frame, size_t ref,
                                 size_t i, const glm::dmat4& iTransform, double* deg, double* mm) {
    auto file = [&](size_t k) {
        return frame == 0 ? st[k].worldFromLocalPerturbed : frame == 2 ? st[k].worldFromLocalTrue : glm::dmat4(1.0);
    };
    const glm::dmat4 want = file(ref) * glm::inverse(st[ref].worldFromLocalTrue) * st[i].worldFromLocalTrue *
                            glm::inverse(file(i));
    const glm::dmat4 got =
        glm::inverse(placedFromFile(a, ref, a.clouds[ref].transform)) * placedFromFile(a, i, iTransform);
    poseErrorAt(want, got, glm::dvec3(file(i)[3]), deg, mm);
}

// The same where cloud i stands now.
inline void stationPoseError(const App& a, const std::vector<testscene::JobStation>& st, int frame, size_t ref,
                             size_t i, double* deg, double* mm) {
    stationPoseErrorWith(a, st, frame, ref, i, a.clouds[i].transform, deg, mm);
}

// Whether the last solve calls the cloud placed: fixed or solved.
inline bool solveCallsPlaced(const App& a, uint64_t id) {
    const auto it = a.regRun->regSolveStates.find(id);
    return it != a.regRun->regSolveStates.end() && ((it->second & 15) == 1 || (it->second & 15) == 2);
}

// The clouds Guided registration calls placed: those its closing line does not list as "not
// placed until then", the largest part its links make without the joins it holds apart for a
// check (of equal parts the first in the order of the clouds, as the run says); in the order of
// the clouds, empty when no such link is left. A join doubted only for its loose fit joins: the
// joint solve measures its scans, and a scan that solve does not place is not placed.
inline std::vector<uint64_t> guidedPlacedPart(const App& a) {
    if (tolm::guidedSureLinks(a.bundleLinks, tolm::guidedJoinsHeldApart(a.guided->doubtedJoins)).empty())
        return {};
    std::vector<uint64_t> run;
    for (const App::CloudSlot& c : a.clouds)
        if (a.guided->clouds.count(c.id) && !a.guided->noPair.count(c.id)) run.push_back(c.id);
    return tolm::guidedRunResultPart(a.bundleLinks, a.guided->doubtedJoins, run, app_test::roleStep(a, *a.guidedRun, tolm::guidedAnchor, run), a.guided->jobHeld);
}

// Guided registration stepped through the card's buttons by a user: the start and its
// locked-clouds question as a user answers it, then at each pair on show choose(a) gives the pose
// to take (an index of the list) or -1 to refuse the pair; the pose chosen is put on show with
// Next pose and taken with Accept, as checked where the run doubts it (the user who chose it
// checked it); then the joint solve pumped as the frame loop pumps it. False when the run did not
// end within seconds. afterPump (when given) looks at the App after each frame's pumps.
inline bool guidedRunWithAUser(App& a, const std::function<int(App&)>& choose, double seconds = 900.0,
                               const std::function<void(App&)>& afterPump = {}) {
    if (!guidedStartAsAUserDoes(a, 0, 0, afterPump)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (a.guided->active || a.guided->solveStage != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        a.guidedPump();
        if (afterPump) afterPump(a);
        const bool busy = a.guidedRun->guidedStartJob || a.guidedRun->guidedPairJob.running.load() || a.guidedRun->guidedPairJob.done.load() ||
                          a.guidedRun->guidedAheadJob.running.load() || a.guided->pendingKind >= 0;
        if (busy || !a.guided->active) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const int pick = a.guided->poseOnShow && !a.guided->poses.empty() ? choose(a) : -1;
        if (pick < 0) {
            a.guidedRefuse();
            continue;
        }
        for (size_t turns = 0; a.guided->poseIndex != pick && turns < a.guided->poses.size(); ++turns)
            a.guidedNextPose();
        a.guidedRun->guidedAccept(app_test::roleStep(a, *a.guidedRun, tolm::guidedDoubt).empty() && app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty() ? nullptr
                                                                              : tolm::kGuidedCheckedByYou);
    }
    return true;
}

}  // namespace app_test
