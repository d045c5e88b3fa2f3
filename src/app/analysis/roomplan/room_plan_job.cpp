// The room plan's reading of the clouds, on the job's thread. A view holding every point is read
// in place under its shared lock, one pass at a time (an edit waits for a pass, not for the
// plan); a reduced view's held points are copied under the lock and its folder read whole once,
// its points kept compact (16 bytes a point) for the plan's passes. Points a display filter hides
// take part at their saved places (the floor would vanish with Hide horizontal points); cropped
// and deleted points stay out.
#include "analysis/roomplan/room_plan_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"

namespace tolm {

namespace {

// Points a display filter hides, ascending, with their saved positions.
std::vector<std::pair<uint32_t, const float*>> rpSaved(const LoadedOctree& c) {
    std::vector<std::pair<uint32_t, const float*>> saved;
    auto add = [&](const std::vector<uint32_t>& idx, const std::vector<float>& pos) {
        const size_t n = std::min(idx.size(), pos.size() / 3);
        for (size_t k = 0; k < n; ++k)
            if (idx[k] < c.points.size()) saved.emplace_back(idx[k], &pos[3 * k]);
    };
    add(c.horizontalHidden, c.horizontalSaved);
    add(c.confidenceHidden, c.confidenceSaved);
    std::stable_sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return saved;
}

// Every shown point of the cloud, and every point a display filter hides at its saved place.
template <class F>
void rpEachPoint(const LoadedOctree& c, F&& f) {
    const std::vector<std::pair<uint32_t, const float*>> saved = rpSaved(c);
    const std::vector<OctreePoint>& pts = c.points;
    size_t cursor = 0;
    for (size_t k = 0; k < pts.size(); ++k) {
        const OctreePoint& q = pts[k];
        if (!std::isnan(q.x)) {
            f(k, q.x, q.y, q.z);
            continue;
        }
        while (cursor < saved.size() && saved[cursor].first < k) ++cursor;
        if (cursor < saved.size() && saved[cursor].first == k) {
            const float* v = saved[cursor].second;
            if (!std::isnan(v[0])) f(k, v[0], v[1], v[2]);
        }
    }
}

// A reduced view's points, read from its folder: positions and normals, compact.
struct RpCompact {
    std::vector<float> xyz;
    std::vector<PackedNormal> normals;  // empty: none
};

// The held points as the view holds them (hidden ones at their saved places), copied under the
// view's lock; the folder read from them outside it.
bool rpReadFolder(const std::shared_ptr<LoadedOctree>& view, RpCompact& out) {
    std::shared_ptr<LoadedOctree> held;
    {
        std::shared_lock<std::shared_mutex> lock(view->positionsLock.mutex);
        held = heldPointsOf(*view, true);
        if (!held) return false;
        showFilteredIn(*view, *held);
    }
    const std::shared_ptr<LoadedOctree> whole = wholeCloudOrView(held);
    const bool normals = whole->hasNormals();
    out.xyz.reserve(3 * whole->points.size());
    for (size_t k = 0; k < whole->points.size(); ++k) {
        const OctreePoint& p = whole->points[k];
        if (std::isnan(p.x)) continue;
        out.xyz.insert(out.xyz.end(), {p.x, p.y, p.z});
        if (normals) out.normals.push_back(whole->normals[k]);
    }
    return whole != held;
}

void rpTake(const roomplan::WorldPointConsumer& take, const glm::dvec3& q, const PackedNormal* m) {
    if (m && m->valid) {
        const glm::vec3 nm(m->x, m->y, m->z);
        take(q, &nm);
    } else {
        take(q, nullptr);
    }
}

}  // namespace

RoomPlanJob::~RoomPlanJob() { joinRoomPlanJob(*this); }

void runRoomPlanJob(RoomPlanJob& job) {
    const auto t0 = std::chrono::steady_clock::now();
    job.ok = false;
    job.foldersRead = 0;
    try {
        std::vector<RpCompact> compact(job.clouds.size());
        std::vector<bool> fromFolder(job.clouds.size(), false);
        for (size_t i = 0; i < job.clouds.size(); ++i) {
            if (cloudIsReduced(*job.clouds[i])) {
                fromFolder[i] = true;
                job.foldersRead += rpReadFolder(job.clouds[i], compact[i]);
            }
            job.progress.store(0.5f * float(i + 1) / float(job.clouds.size()));
        }
        const roomplan::WorldPointSource points = [&](const roomplan::WorldPointConsumer& take) {
            for (size_t i = 0; i < job.clouds.size(); ++i) {
                const glm::dvec3 off = job.offsets[i];
                if (fromFolder[i]) {
                    const RpCompact& c = compact[i];
                    const bool normals = c.normals.size() * 3 == c.xyz.size();
                    for (size_t k = 0; 3 * k + 2 < c.xyz.size(); ++k)
                        rpTake(take, glm::dvec3(c.xyz[3 * k], c.xyz[3 * k + 1], c.xyz[3 * k + 2]) + off,
                               normals ? &c.normals[k] : nullptr);
                    continue;
                }
                const LoadedOctree& c = *job.clouds[i];
                std::shared_lock<std::shared_mutex> lock(c.positionsLock.mutex);
                const bool normals = c.hasNormals();
                rpEachPoint(c, [&](size_t k, float x, float y, float z) {
                    rpTake(take, glm::dvec3(x, y, z) + off, normals ? &c.normals[k] : nullptr);
                });
            }
        };
        job.ok = roomplan::planFromWorkPlane(points, job.origin, job.normal, job.axis, roomplan::Params(),
                                             &job.result, &job.frame, &job.message);
    } catch (const std::bad_alloc&) {
        job.message = "out of memory reading the clouds";
    } catch (const std::exception& e) {
        job.message = std::string("failed: ") + e.what();
    }
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    job.progress.store(1.0f);
    job.clouds.clear();
    job.done.store(true);
    job.running.store(false);
}

bool startRoomPlanJob(RoomPlanJob& job, std::string* error) {
    joinRoomPlanJob(job);
    job.done.store(false);
    job.progress.store(0.0f);
    job.running.store(true);
    try {
        job.thread = std::thread([&job] { runRoomPlanJob(job); });
    } catch (const std::system_error& e) {
        job.running.store(false);
        job.clouds.clear();
        if (error) *error = std::string("the job's thread could not start: ") + e.what();
        return false;
    }
    return true;
}

void joinRoomPlanJob(RoomPlanJob& job) {
    if (job.thread.joinable()) job.thread.join();
}

}  // namespace tolm
