/*
 * Thins two point clouds, hands them to a worker thread and passes the outcome back under a mutex,
 * with atomics for the flags and progress. Both start overloads end in the same launch; the one
 * taking records reads them on the calling thread first. The worker gathers the points, refuses
 * small clouds or runs the road that chooseRoad picks. Refusals and a thread that can't start
 * travel like any result: the error is stored first, then resultReady is raised.
 */
#include "registration/engines/reg_job.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "registration/engines/reg_roads.h"

namespace tolm {

namespace {

constexpr const char* kTooFewToRegister = "too few points to register (need at least 100 in each)";

// A plain == would make options with unset pivots or levels, which are NaN, differ even from their
// own copy.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameVec(const glm::dvec3& a, const glm::dvec3& b) {
    return sameNumber(a.x, b.x) && sameNumber(a.y, b.y) && sameNumber(a.z, b.z);
}

}  // namespace

// A field added to RegParams is compared here too: the size tells when one was.
static_assert(sizeof(RegParams) == 240, "sameRegParams compares every field of RegParams");

bool sameRegParams(const RegParams& a, const RegParams& b) {
    return a.coarse == b.coarse && a.fine == b.fine && a.levelled == b.levelled &&
           a.freeSpaceCheck == b.freeSpaceCheck && a.pointsUsed == b.pointsUsed &&
           sameNumber(a.matchVoxel, b.matchVoxel) && a.icpIterations == b.icpIterations &&
           a.levelledIcp == b.levelledIcp && sameNumber(a.capture, b.capture) &&
           sameNumber(a.yawSearchDeg, b.yawSearchDeg) && sameNumber(a.maxTurnDeg, b.maxTurnDeg) &&
           a.hasStationRef == b.hasStationRef && a.hasStationSrc == b.hasStationSrc &&
           sameVec(a.stationRef, b.stationRef) && sameVec(a.stationSrc, b.stationSrc) &&
           a.globalSearch == b.globalSearch && a.panoramaCheck == b.panoramaCheck && a.refineTilt == b.refineTilt &&
           sameNumber(a.maxTiltDeg, b.maxTiltDeg) && a.probeTilt == b.probeTilt && a.fitRangeScale == b.fitRangeScale &&
           a.robustFinish == b.robustFinish && a.twoSidedFinish == b.twoSidedFinish &&
           sameNumber(a.normalReach, b.normalReach) && sameVec(a.scalePivotRef, b.scalePivotRef) &&
           sameVec(a.scalePivotSrc, b.scalePivotSrc) && sameVec(a.levelRef, b.levelRef) &&
           sameVec(a.levelSrc, b.levelSrc) && a.startsAsSolved == b.startsAsSolved;
}

void cloudFromOctree(const PointRecords& cloud, int32_t pointsUsed, std::vector<float>& xyz) {
    xyz.clear();
    // A record under 12 bytes can't hold three floats, so such a cloud, like a null one, counts as
    // empty.
    const uint64_t n = cloud.first && cloud.stride >= 12 ? cloud.count : 0;
    // The division rounds down, so pointsUsed is a target and not a cap: 1,000,000 points at
    // 400,000 give stride 2 and 500,000 points. Below 1 it keeps every point.
    const uint64_t stride = pointsUsed >= 1 && n > uint64_t(pointsUsed) ? n / uint64_t(pointsUsed) : 1;
    xyz.reserve(size_t((n / stride + 1) * 3));
    const char* base = static_cast<const char*>(cloud.first);
    for (uint64_t i = 0; i < n; i += stride) {
        float p[3];
        std::memcpy(p, base + i * cloud.stride, sizeof p);
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
        xyz.insert(xyz.end(), p, p + 3);
    }
}

RegJob::~RegJob() {
    // Cancel goes first so the join needn't wait for a full run; the thread uses this object's
    // members until it ends.
    cancel = true;
    if (thread.joinable()) thread.join();
}

bool RegJob::start(const PointRecords& reference, const PointRecords& source, const RegParams& params) {
    if (running) return false;
    if (thread.joinable()) thread.join();
    auto ref = std::make_shared<Cloud>();
    auto src = std::make_shared<Cloud>();
    cloudFromOctree(reference, params.pointsUsed, ref->xyz);
    cloudFromOctree(source, params.pointsUsed, src->xyz);
    // The sizes count floats, three to a point, after thinning: 99 points left give 297 and are
    // refused.
    if (ref->xyz.size() < 300 || src->xyz.size() < 300) {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        result = RegResult();
        result.error = kTooFewToRegister;
        resultReady = true;
        return true;
    }
    // std::function needs a copyable callable, so the clouds sit behind shared pointers; the swaps
    // hand over their buffers without copying points.
    return start([ref, src](std::vector<float>& r, std::vector<float>& s) { r.swap(ref->xyz), s.swap(src->xyz); },
                 params);
}

bool RegJob::start(PointGather gather, const RegParams& params) {
    if (running) return false;
    // A finished job's thread stays joinable, and assigning over it would terminate the program.
    // The join also waits for its last store to resultReady, which could otherwise land after the
    // reset below.
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        result = RegResult();
    }
    cancel = false;
    running = true;
    resultReady = false;
    progress = 0.02f;
    auto run = [this, gather = std::move(gather), params] {
        Cloud ref, src;
        const char* refused = nullptr;
        try {
            gather(ref.xyz, src.xyz);
        } catch (const std::bad_alloc&) {
            refused = "registration failed: out of memory while reading the clouds";
        }
        if (!refused && (ref.xyz.size() < 300 || src.xyz.size() < 300))
            refused = kTooFewToRegister;
        // runRegJob sets progress, running and resultReady itself; the lines below serve refusals
        // only.
        if (!refused) return runRegJob(*this, ref, src, params, chooseRoad(params));
        {
            std::lock_guard<std::mutex> lock(mutex);
            result.error = refused;
        }
        progress = 1.0f;
        // Lowered before resultReady, so whoever sees the result ready can start the next job at
        // once.
        running = false;
        resultReady = true;
    };
    try {
        thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
        running = false;
        std::lock_guard<std::mutex> lock(mutex);
        result.error = "registration failed: no thread could be started";
        resultReady = true;
    }
    return true;
}

std::vector<std::string> RegJob::takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(log);
    return out;
}

RegResult RegJob::takeResult() {
    std::lock_guard<std::mutex> lock(mutex);
    resultReady = false;
    // This is a copy: result keeps its value until the next start.
    return result;
}

void RegJob::joinIfDone() {
    if (thread.joinable() && !running) thread.join();
}

void RegJob::engineLine(const char* text) {
    const char* t = text ? text : "";
    struct Keyword {
        const char* word;
        float progress;
    };
    static const Keyword kKeywords[] = {{"normal", 0.15f}, {"FPFH", 0.3f}, {"feature", 0.3f},
                                        {"RANSAC", 0.55f}, {"ICP", 0.8f},  {"level", 0.8f}};
    // The first match in table order wins, not the furthest stage: a line with both "FPFH" and
    // "RANSAC" sets 0.3. Without a keyword progress stays put.
    for (const Keyword& k : kKeywords)
        if (std::strstr(t, k.word)) {
            progress = k.progress;
            break;
        }
    std::lock_guard<std::mutex> lock(mutex);
    if (log.size() < kRegLogLines) log.emplace_back(t);
}

}  // namespace tolm
