// "Auto room plan from the work plane": the visible clouds' points, in the active work plane's
// frame, go to the room plan on a job's thread (analysis/roomplan/room_plan_job), and when it
// lands its walls, doors and windows become drawing lines at the plane's level, one undo step.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/roomplan/room_plan_job.h"
#include "analysis/roomplan/room_plan_plane.h"
#include "common/text.h"
#include "drawing/drawing_add.h"
#include "drawing/work_plane_axes.h"
#include "analysis/roomplan/gui/room_plan_command.h"
#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"
#include "shell/vr_shared.h"

namespace {

// Each colour goes both to ensureLayer and into the rgba of every line drawn on that layer, so
// changing it here keeps the two in step.
const uint8_t kRpWalls[4] = {235, 235, 235, 255};
const uint8_t kRpDoors[4] = {255, 170, 60, 255};
const uint8_t kRpWindows[4] = {90, 190, 255, 255};

}  // namespace

// Works through its preconditions in order; the first that fails sets its own status and returns.
// The job's inputs are filled only after the plane has been read, and startRoomPlanJob comes last,
// when clouds, offsets and frame are complete.
void tolm::autoRoomPlan(AppServices& sv, RoomPlanJob& job) {
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const std::vector<CloudSlot>& clouds = sv.clouds;
    const int activeCloud = sv.activeCloud;
    VrShared& shared = sv.shared;
    const auto& cloudLayerVisible = sv.cloudLayerVisible;
    // done stays set from the end of a run until roomPlanPump takes the result, so a finished plan
    // that is not yet drawn also blocks a new start, which would overwrite the inputs and result
    // the pump still needs.
    if (job.running.load() || job.done.load()) {
        shared.setStatus("Auto room plan: a plan is being made -- wait for it");
        return;
    }
    if (!cloud || cloud->points.empty()) {
        shared.setStatus("Auto room plan: no point cloud is loaded");
        return;
    }
    if (!shared.workPlaneOn.load()) {
        shared.setStatus("Auto room plan: activate a work plane laid on the room's floor first");
        return;
    }
    glm::dvec3 p, n;
    double roll;
    {
        // Point, normal and roll are copied under one lock so that they belong to the same plane;
        // the lock is released before the slower work below.
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        p = glm::dvec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
        n = glm::dvec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
        roll = shared.workPlane.roll;
    }
    // Written as a negated >= so that a NaN length is refused too, as well as a zero normal that
    // normalize would divide by.
    if (!(glm::length(n) >= 1e-9)) {
        shared.setStatus("Auto room plan: the active work plane has no normal");
        return;
    }
    n = glm::normalize(n);
    const glm::dvec3 u = tolm::workPlaneAxisOf(n, roll, 0);
    const glm::dvec3 O = cloud->origin;

    job.clouds.clear();
    job.offsets.clear();
    // With no valid active slot there is no layer that could hide the cloud, so spec2dShowCloud
    // alone decides.
    const bool activeSlot = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size());
    if (shared.spec2dShowCloud.load() && (!activeSlot || cloudLayerVisible(clouds[size_t(activeCloud)]))) {
        job.clouds.push_back(cloud);
        job.offsets.push_back(glm::dvec3(0.0));
    }
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        // The active cloud was dealt with above; comparing the pointers as well keeps it from
        // being counted twice when another slot holds the same octree.
        if (static_cast<int>(i) == activeCloud || !s.cloud || s.cloud == cloud || !s.style.visible ||
            !cloudLayerVisible(s))
            continue;
        job.clouds.push_back(s.cloud);
        // Offsets are relative to the active cloud's origin: with origins at x = 1000 and x = 1010
        // the second cloud gets 10.
        job.offsets.push_back(s.cloud->origin - O);
    }
    if (job.clouds.empty()) {
        shared.setStatus("Auto room plan: no visible point cloud");
        return;
    }
    job.origin = p;
    job.normal = n;
    job.axis = u;
    job.cloudOrigin = O;
    std::string error;
    if (!tolm::startRoomPlanJob(job, &error)) {
        shared.setStatus("Auto room plan: " + error);
        return;
    }
    shared.setStatus("Auto room plan: reading " + tolm::countedText(job.clouds.size(), "cloud", "clouds") + "...");
}

void tolm::roomPlanPump(AppServices& sv, RoomPlanJob& job) {
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    if (job.running.load()) {
        sv.progressRows.push_back({"Auto room plan", job.progress.load(), "reading the clouds and finding the walls"});
        return;
    }
    if (!job.done.load()) return;
    // The thread is joined before its result is read. Clearing done ahead of the ok test means a
    // failed run is also reported once and then frees the job for another start.
    tolm::joinRoomPlanJob(job);
    job.done.store(false);
    const tolm::roomplan::Result& r = job.result;
    const tolm::roomplan::PlaneFrame& frame = job.frame;
    // The origin kept at the start is used, not that of sv.cloud, since the active cloud may have
    // changed while the job ran.
    const glm::dvec3 O = job.cloudOrigin;
    const double seconds = job.seconds;
    const bool flipped = frame.flipped;
    if (!job.ok) {
        shared.setStatus("Auto room plan: " + job.message);
        return;
    }
    tolm::ensureLayer(shared, "ROOM_WALLS", kRpWalls);
    tolm::ensureLayer(shared, "ROOM_DOORS", kRpDoors);
    tolm::ensureLayer(shared, "ROOM_WINDOWS", kRpWindows);
    std::vector<tolm::LineSeg> lines;
    auto addAll = [&](const std::vector<tolm::roomplan::Seg2>& segs, const char* layer, const uint8_t rgba[4]) {
        for (const tolm::roomplan::Seg2& s : segs) {
            tolm::LineSeg l;
            // toWorld gives positions relative to the job's cloud origin; adding O turns them into
            // drawing coordinates.
            const glm::dvec3 a = frame.toWorld(s.x0, s.y0) + O, b = frame.toWorld(s.x1, s.y1) + O;
            for (int k = 0; k < 3; ++k) {
                l.a[k] = a[k];
                l.b[k] = b[k];
                l.rgba[k] = rgba[k];
            }
            l.rgba[3] = rgba[3];
            tolm::copyUtf8Field(l.layer, sizeof l.layer, layer);
            lines.push_back(l);
        }
    };
    addAll(r.walls, "ROOM_WALLS", kRpWalls);
    addAll(r.doors, "ROOM_DOORS", kRpDoors);
    addAll(r.windows, "ROOM_WINDOWS", kRpWindows);
    if (lines.empty()) {
        shared.setStatus("Auto room plan: nothing to draw (" + r.summary + ")");
        return;
    }
    // Taken before the move below, after which the size of lines can no longer be relied on.
    const size_t count = lines.size();
    tolm::addLines(view.drawingUndo, shared, std::move(lines));
    char tail[256];
    // Only this tail is bound by the buffer; the summary is joined as a string, so its length does
    // not matter. 12,345,678 points read as 12.3 M.
    std::snprintf(tail, sizeof tail,
                  "; %zu lines on ROOM_WALLS / ROOM_DOORS / ROOM_WINDOWS (Ctrl+Z undoes); %.1f M points in %.2f s",
                  count, double(r.pointsSeen) / 1e6, seconds);
    std::string status = "Auto room plan: " + r.summary + tail;
    if (flipped) status += " -- the plane's Z points down, so up was taken from the points";
    if (r.normalsUsed) status += "; the clouds' normals were used";
    if (job.foldersRead > 0)
        status += "; every point of " + tolm::countedText(size_t(job.foldersRead), "reduced view's folder", "reduced views' folders");
    shared.setStatus(status);
}
