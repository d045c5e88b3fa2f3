// "Auto room plan from the work plane": the visible clouds' points, in the active work plane's
// frame, go to the room plan, and its walls, doors and windows become drawing lines at the
// plane's level, one undo step. Runs on the GUI thread within the frame that picked it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "analysis/roomplan/room_plan_plane.h"
#include "common/text.h"
#include "drawing/drawing_add.h"
#include "drawing/work_plane_axes.h"
#include "analysis/roomplan/gui/room_plan_command.h"
#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

struct RpSource {
    const tolm::LoadedOctree* cloud = nullptr;
    glm::dvec3 offset{0.0};
    // Points a display filter hides, ascending, with their saved positions.
    std::vector<std::pair<uint32_t, const float*>> saved;
};

void rpCollectSaved(RpSource& s) {
    const tolm::LoadedOctree& c = *s.cloud;
    auto add = [&](const std::vector<uint32_t>& idx, const std::vector<float>& pos) {
        const size_t n = std::min(idx.size(), pos.size() / 3);
        for (size_t k = 0; k < n; ++k)
            if (idx[k] < c.points.size()) s.saved.emplace_back(idx[k], &pos[3 * k]);
    };
    add(c.horizontalHidden, c.horizontalSaved);
    add(c.confidenceHidden, c.confidenceSaved);
    std::stable_sort(s.saved.begin(), s.saved.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Every shown point of the source, and every point a display filter hides at its saved place.
template <class F>
void rpEachPoint(const RpSource& s, F&& f) {
    const std::vector<tolm::OctreePoint>& pts = s.cloud->points;
    size_t cursor = 0;
    for (size_t k = 0; k < pts.size(); ++k) {
        const tolm::OctreePoint& q = pts[k];
        if (!std::isnan(q.x)) {
            f(k, glm::dvec3(q.x, q.y, q.z));
            continue;
        }
        while (cursor < s.saved.size() && s.saved[cursor].first < k) ++cursor;
        if (cursor < s.saved.size() && s.saved[cursor].first == k) {
            const float* v = s.saved[cursor].second;
            if (!std::isnan(v[0])) f(k, glm::dvec3(v[0], v[1], v[2]));
        }
    }
}

const uint8_t kRpWalls[4] = {235, 235, 235, 255};
const uint8_t kRpDoors[4] = {255, 170, 60, 255};
const uint8_t kRpWindows[4] = {90, 190, 255, 255};

}  // namespace

void tolm::autoRoomPlan(AppServices& sv) {
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const std::vector<CloudSlot>& clouds = sv.clouds;
    const int activeCloud = sv.activeCloud;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const auto& cloudLayerVisible = sv.cloudLayerVisible;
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
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        p = glm::dvec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
        n = glm::dvec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
        roll = shared.workPlane.roll;
    }
    if (!(glm::length(n) >= 1e-9)) {
        shared.setStatus("Auto room plan: the active work plane has no normal");
        return;
    }
    n = glm::normalize(n);
    const glm::dvec3 u = tolm::workPlaneAxisOf(n, roll, 0);
    const glm::dvec3 O = cloud->origin;

    std::vector<RpSource> sources;
    const bool activeSlot = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size());
    if (shared.spec2dShowCloud.load() && (!activeSlot || cloudLayerVisible(clouds[size_t(activeCloud)])))
        sources.push_back({cloud.get(), glm::dvec3(0.0), {}});
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        if (static_cast<int>(i) == activeCloud || !s.cloud || s.cloud == cloud || !s.style.visible ||
            !cloudLayerVisible(s))
            continue;
        sources.push_back({s.cloud.get(), s.cloud->origin - O, {}});
    }
    if (sources.empty()) {
        shared.setStatus("Auto room plan: no visible point cloud");
        return;
    }
    // Points a display filter hides take part at their saved positions (the floor would vanish
    // with Hide horizontal points); cropped and deleted points stay out.
    for (RpSource& s : sources) rpCollectSaved(s);
    const tolm::roomplan::WorldPointSource points = [&](const tolm::roomplan::WorldPointConsumer& take) {
        for (const RpSource& s : sources) {
            const bool normals = s.cloud->hasNormals();
            rpEachPoint(s, [&](size_t k, const glm::dvec3& q) {
                if (normals && s.cloud->normals[k].valid) {
                    const tolm::PackedNormal& m = s.cloud->normals[k];
                    const glm::vec3 nm(m.x, m.y, m.z);
                    take(q + s.offset, &nm);
                } else {
                    take(q + s.offset, nullptr);
                }
            });
        }
    };
    tolm::roomplan::Result r;
    tolm::roomplan::PlaneFrame frame;
    std::string message;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok =
        tolm::roomplan::planFromWorkPlane(points, p, n, u, tolm::roomplan::Params(), &r, &frame, &message);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool flipped = frame.flipped;
    if (!ok) {
        shared.setStatus("Auto room plan: " + message);
        return;
    }
    tolm::ensureLayer(shared, "ROOM_WALLS", kRpWalls);
    tolm::ensureLayer(shared, "ROOM_DOORS", kRpDoors);
    tolm::ensureLayer(shared, "ROOM_WINDOWS", kRpWindows);
    std::vector<tolm::LineSeg> lines;
    auto addAll = [&](const std::vector<tolm::roomplan::Seg2>& segs, const char* layer, const uint8_t rgba[4]) {
        for (const tolm::roomplan::Seg2& s : segs) {
            tolm::LineSeg l;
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
    const size_t count = lines.size();
    tolm::addLines(view.drawingUndo, shared, std::move(lines));
    char tail[256];
    std::snprintf(tail, sizeof tail,
                  "; %zu lines on ROOM_WALLS / ROOM_DOORS / ROOM_WINDOWS (Ctrl+Z undoes); %.1f M points in %.2f s",
                  count, double(r.pointsSeen) / 1e6, seconds);
    std::string status = "Auto room plan: " + r.summary + tail;
    if (flipped) status += " -- the plane's Z points down, so up was taken from the points";
    if (r.normalsUsed) status += "; the clouds' normals were used";
    shared.setStatus(status);
}
