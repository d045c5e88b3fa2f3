// The subsample job: the Keep-edges shape grid (sums per cell, closed-form eigen decomposition,
// planarity, linearity and crease tests) and the thinning grids. Every pass tests the cancel
// flag, and points are read under the cloud's positions lock, shared, a block at a time.
#include "edit/subsample_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include "common/mix64.h"
#include "edit/folder_point_job.h"

namespace tolm {

namespace {

// Thins a cloud by walking its visible points in array order and keeping each one unless an
// already kept point lies too close, so earlier points win. With edges on, an earlier pass sums
// the points into a coarse grid and marks its creased, rough, line-like or sparse cells, whose
// points then go to a second ThinGrid with its own distance. The job object runs this on one
// worker thread and shares two atomics with it, cancelFlag and progress. The worker writes result
// before it sets done, and start and takeResult join the worker before they touch result.
constexpr size_t kThinBlock = 65536;
constexpr uint64_t kThinTick = 262144;
// Packed cells fill only 63 bits, so a key of all ones can never be a real cell.
constexpr uint64_t kEmptyThinKey = ~uint64_t(0);
constexpr uint32_t kNoThinIndex = ~uint32_t(0);
constexpr int64_t kCoordMask = (int64_t(1) << 21) - 1;

// Three 21-bit fields with x on top: cell (1, 2, 3) becomes 1 << 42 | 2 << 21 | 3. The mask drops
// higher bits, so cells 2^21 apart on one axis would share a key; run refuses extents that long.
uint64_t packCell(int64_t cx, int64_t cy, int64_t cz) {
    return (uint64_t(cx & kCoordMask) << 42) | (uint64_t(cy & kCoordMask) << 21) | uint64_t(cz & kCoordMask);
}

int64_t cellCoord(float v, float o, float inv) {
    const float f = std::floor((v - o) * inv);
    // Casting an infinite or NaN float to an integer is undefined, so such a coordinate goes to
    // cell 0.
    return std::isfinite(f) ? int64_t(f) : 0;
}

struct EdgeCell {
    uint32_t count = 0;
    double s[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // x, y, z, xx, xy, xz, yy, yz, zz
    float normal[3] = {0, 0, 0};
    // 0 is plain and 1 is edge; the crease pass writes 2, which is folded into 1 afterwards.
    uint8_t mark = 0;
    uint8_t hasNormal = 0;
};

// Calls fn(i, point) for every point whose x is not NaN, in array order, a shared lock and a
// cancel test per block. fn returns false to stop.
template <class Fn>
bool forVisibleInOrder(const LoadedOctree& c, const std::atomic<bool>& cancel, Fn&& fn) {
    const size_t n = c.points.size();
    for (size_t b = 0; b < n; b += kThinBlock) {
        if (cancel.load(std::memory_order_relaxed)) return false;
        std::shared_lock<std::shared_mutex> lock(c.positionsLock.mutex);
        // The end is taken again under this block's lock, so points that have shrunk since the
        // last block are not read past their end. Releasing the lock between blocks lets a writer
        // in.
        const size_t e = std::min(b + kThinBlock, c.points.size());
        for (size_t i = b; i < e; ++i)
            if (!std::isnan(c.points[i].x) && !fn(i, c.points[i])) return false;
    }
    return true;
}

}  // namespace

void symmetricEigen3(double xx, double xy, double xz, double yy, double yz, double zz, double lambda[3],
                     double normal[3]) {
    const double p1 = xy * xy + xz * xz + yz * yz;
    // A diagonal matrix has its axes as eigenvectors. Handling it here also keeps p below from
    // being zero when all three values are equal. For diag(4, 1, 9) the order is 1, 0, 2, giving
    // lambda 1, 4, 9 and normal (0, 1, 0).
    if (p1 < 1e-30) {
        double d[3] = {xx, yy, zz};
        int order[3] = {0, 1, 2};
        std::stable_sort(order, order + 3, [&](int a, int b) { return d[a] < d[b]; });
        for (int k = 0; k < 3; ++k) lambda[k] = d[order[k]];
        normal[0] = normal[1] = normal[2] = 0.0;
        normal[order[0]] = 1.0;
        return;
    }
    const double q = (xx + yy + zz) / 3.0;
    const double p = std::sqrt(((xx - q) * (xx - q) + (yy - q) * (yy - q) + (zz - q) * (zz - q) + 2.0 * p1) / 6.0);
    const double b00 = (xx - q) / p, b11 = (yy - q) / p, b22 = (zz - q) / p;
    const double b01 = xy / p, b02 = xz / p, b12 = yz / p;
    const double det = b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02);
    // Rounding can push det / 2 just past 1, where acos would return NaN.
    const double r = std::clamp(det / 2.0, -1.0, 1.0);
    const double phi = std::acos(r) / 3.0;
    const double l2 = q + 2.0 * p * std::cos(phi);
    // The added angle is 2 pi / 3, which gives the smallest root; the middle one follows from the
    // trace, since the three add up to 3q.
    const double l0 = q + 2.0 * p * std::cos(phi + 2.0943951023931953);
    lambda[0] = l0, lambda[1] = 3.0 * q - l2 - l0, lambda[2] = l2;
    // The rows of the matrix minus l0 are all perpendicular to the wanted eigenvector, so the
    // cross product of two of them points along it. Nearly parallel rows give a tiny product, so
    // the longest of the three is used.
    const double r0[3] = {xx - l0, xy, xz}, r1[3] = {xy, yy - l0, yz}, r2[3] = {xz, yz, zz - l0};
    auto cross = [](const double* a, const double* b, double* o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    double c[3][3];
    cross(r0, r1, c[0]);
    cross(r0, r2, c[1]);
    cross(r1, r2, c[2]);
    int best = 0;
    double bestLen = -1.0;
    for (int k = 0; k < 3; ++k) {
        const double l = c[k][0] * c[k][0] + c[k][1] * c[k][1] + c[k][2] * c[k][2];
        if (l > bestLen) bestLen = l, best = k;
    }
    if (bestLen >= 1e-30) {
        const double s = 1.0 / std::sqrt(bestLen);
        for (int k = 0; k < 3; ++k) normal[k] = c[best][k] * s;
    } else {
        // All products vanish when the smallest eigenvalue is repeated and no single direction is
        // defined; z stands in, so the normal still has unit length.
        normal[0] = 0.0, normal[1] = 0.0, normal[2] = 1.0;
    }
}

void ThinGrid::init(float distance, const float origin[3], uint64_t expected) {
    d = distance;
    inv = 1.0f / distance;
    ox = origin[0], oy = origin[1], oz = origin[2];
    // The size stays a power of two because slotOf wraps with a mask. An expected count of 4096
    // gives 8192 slots.
    uint64_t size = 1024;
    while (size < 2 * expected) size <<= 1;
    keys.assign(size, kEmptyThinKey);
    heads.assign(size, kNoThinIndex);
    used = 0;
    xs.clear(), ys.clear(), zs.clear(), next.clear();
}

uint64_t ThinGrid::keyOf(int64_t cx, int64_t cy, int64_t cz) const {
    return packCell(std::max<int64_t>(cx, 0), std::max<int64_t>(cy, 0), std::max<int64_t>(cz, 0));
}

// Linear probing: returns the slot holding the key, or -1 - s for the empty slot s where it would
// go, so free slot 0 comes back as -1. The loop ends only because tryKeep leaves at least half the
// slots empty.
int64_t ThinGrid::slotOf(uint64_t key) const {
    const uint64_t mask = keys.size() - 1;
    for (uint64_t s = mix64(key) & mask;; s = (s + 1) & mask) {
        if (keys[s] == key) return int64_t(s);
        if (keys[s] == kEmptyThinKey) return -1 - int64_t(s);
    }
}

void ThinGrid::grow() {
    std::vector<uint64_t> oldKeys = std::move(keys);
    std::vector<uint32_t> oldHeads = std::move(heads);
    keys.assign(oldKeys.size() * 2, kEmptyThinKey);
    heads.assign(oldKeys.size() * 2, kNoThinIndex);
    for (size_t k = 0; k < oldKeys.size(); ++k) {
        if (oldKeys[k] == kEmptyThinKey) continue;
        // The keys are distinct and the new table starts empty, so slotOf always answers with a
        // free slot here, and -1 - s decodes it. Chains in next hold point indices, not slots, so
        // moving the heads is enough.
        const int64_t s = -1 - slotOf(oldKeys[k]);
        keys[size_t(s)] = oldKeys[k];
        heads[size_t(s)] = oldHeads[k];
    }
}

bool ThinGrid::tryKeep(float x, float y, float z) {
    const int64_t cx = cellCoord(x, ox, inv), cy = cellCoord(y, oy, inv), cz = cellCoord(z, oz, inv);
    const float r2 = d * d;
    // Cells are d wide, so a point closer than d is at most one cell away on each axis.
    for (int64_t dz = -1; dz <= 1; ++dz)
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                // keyOf would clamp a negative neighbour to 0 and search that cell a second time.
                if (cx + dx < 0 || cy + dy < 0 || cz + dz < 0) continue;
                const int64_t s = slotOf(keyOf(cx + dx, cy + dy, cz + dz));
                if (s < 0) continue;
                for (uint32_t q = heads[size_t(s)]; q != kNoThinIndex; q = next[q]) {
                    const float ex = xs[q] - x, ey = ys[q] - y, ez = zs[q] - z;
                    if (ex * ex + ey * ey + ez * ez < r2) return false;
                }
            }
    const uint64_t key = keyOf(cx, cy, cz);
    int64_t s = slotOf(key);
    if (s < 0) {
        // Growth comes before the table passes half full: with 8192 slots, the 4097th cell doubles
        // it. Slots move, so the key must be looked up again.
        if (2 * (used + 1) > keys.size()) {
            grow();
            s = slotOf(key);
        }
        s = -1 - s;
        keys[size_t(s)] = key;
        ++used;
    }
    const uint32_t idx = uint32_t(xs.size());
    xs.push_back(x), ys.push_back(y), zs.push_back(z);
    // The new point becomes the head of its cell's chain; in a new cell the old head is
    // kNoThinIndex, which ends the chain.
    next.push_back(heads[size_t(s)]);
    heads[size_t(s)] = idx;
    return true;
}

bool SubsampleJob::run(const LoadedOctree& cloud, const SubsampleParams& params, const std::atomic<bool>& cancel,
                       std::atomic<float>& progress, SubsampleResult& out) {
    const auto t0 = std::chrono::steady_clock::now();
    out = SubsampleResult{};
    auto fail = [&](const char* why) {
        out.error = why;
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return false;
    };
    if (cloud.points.empty()) return fail("no points");
    const bool edges = params.mode == 1;
    const float d1 = params.minDistance, d2 = edges ? params.edgeDistance : d1;
    // Written as negations so that a NaN distance is refused too.
    if (!(d1 > 0.0f) || !(d2 > 0.0f) || !std::isfinite(d1) || !std::isfinite(d2))
        return fail("the minimum distance must be positive");
    const float dmin = std::min(d1, d2);
    const glm::vec3 lo = cloud.boundsMin, hi = cloud.boundsMax;
    // Cell coordinates must fit 21 bits, with 3 to spare for the origin's offset and the neighbour
    // cells. An extent of 100 at distance 0.01 needs 10003 and passes.
    for (int a = 0; a < 3; ++a)
        if (!((double(hi[a]) - lo[a]) / dmin + 3.0 <= 2097151.0))
            return fail("the minimum distance is too small for this cloud's extent");
    uint64_t visible = 0;
    if (!forVisibleInOrder(cloud, cancel, [&](size_t, const OctreePoint&) {
            ++visible;
            return visible % kThinTick != 0 || !cancel.load();
        }))
        return fail("cancelled");
    out.visible = visible;
    if (visible == 0) return fail("no visible points");

    std::unordered_map<uint64_t, EdgeCell> grid;
    float E = 0, f = 0, eo[3] = {0, 0, 0};
    if (edges) {
        // Shape cells are several spacings wide so that they hold enough points to fit a plane:
        // 0.05 and 0.01 give max(0.04, 0.15) = 0.15.
        E = std::max(4.0f * d2, 3.0f * d1);
        f = 1.0f / E;
        // Starting one cell below the bounds puts the lowest points in cell 1, so their lower
        // neighbours are still valid cells.
        for (int a = 0; a < 3; ++a) eo[a] = lo[a] - E;
        grid.max_load_factor(1.0f);
        grid.reserve(size_t(std::min<uint64_t>(visible / 8 + 1024, 16777216)));
        uint64_t processed = 0;
        if (!forVisibleInOrder(cloud, cancel, [&](size_t, const OctreePoint& p) {
                // Offsets from the grid origin keep the squared sums small, which matters when the
                // covariance subtracts two nearly equal numbers.
                const float dx = p.x - eo[0], dy = p.y - eo[1], dz = p.z - eo[2];
                EdgeCell& c = grid[packCell(cellCoord(p.x, eo[0], f), cellCoord(p.y, eo[1], f), cellCoord(p.z, eo[2], f))];
                ++c.count;
                const double x = dx, y = dy, z = dz;
                c.s[0] += x, c.s[1] += y, c.s[2] += z;
                c.s[3] += x * x, c.s[4] += x * y, c.s[5] += x * z, c.s[6] += y * y, c.s[7] += y * z, c.s[8] += z * z;
                if (++processed % kThinTick == 0) {
                    if (cancel.load()) return false;
                    progress = float(double(processed) * 0.45 / double(visible));
                }
                return true;
            }))
            return fail("cancelled");
        const float s = std::clamp(params.edgeSensitivity, 0.0f, 1.0f);
        // Higher sensitivity tightens both limits. At 0.5 the planarity limit is 0.035 and the
        // crease angle 30 degrees; at 1 they are 0.005 and 15 degrees.
        const double planarityLimit = (1.0 - s) * 0.06 + 0.005;
        const double crease = std::cos(((1.0 - s) * 30.0 + 15.0) * 3.141592653589793 / 180.0);
        uint64_t tested = 0;
        for (auto& [key, c] : grid) {
            // Too few points for a trustworthy plane: the cell counts as edge and has no normal,
            // so the crease test ignores it.
            if (c.count < 6) {
                c.mark = 1;
                continue;
            }
            const double n = c.count;
            const double mx = c.s[0] / n, my = c.s[1] / n, mz = c.s[2] / n;
            double lam[3], nrm[3];
            // Covariance as the mean of the products minus the product of the means.
            symmetricEigen3(c.s[3] / n - mx * mx, c.s[4] / n - my * mx, c.s[5] / n - mz * mx, c.s[6] / n - my * my,
                            c.s[7] / n - mz * my, c.s[8] / n - mz * mz, lam, nrm);
            for (int k = 0; k < 3; ++k) c.normal[k] = float(nrm[k]);
            c.hasNormal = 1;
            const double l0 = std::max(0.0, lam[0]), l1 = std::max(0.0, lam[1]), l2 = std::max(0.0, lam[2]);
            const double S = l0 + l1 + l2;
            // Marks cells whose points coincide, cells too thick for a plane, and cells so narrow
            // that they are nearly a line.
            if (S <= 1e-18 || l0 / S > planarityLimit || l1 / S < 0.02) c.mark = 1;
            if (++tested % 65536 == 0 && cancel.load()) return fail("cancelled");
        }
        progress = 0.5f;
        uint64_t visited = 0;
        for (auto& [key, c] : grid) {
            if (++visited % 65536 == 0 && cancel.load()) return fail("cancelled");
            if (c.mark != 0 || !c.hasNormal) continue;
            const int64_t cx = int64_t(key >> 42) & kCoordMask, cy = int64_t(key >> 21) & kCoordMask,
                          cz = int64_t(key) & kCoordMask;
            const int64_t nb[6][3] = {{cx + 1, cy, cz}, {cx - 1, cy, cz}, {cx, cy + 1, cz},
                                      {cx, cy - 1, cz}, {cx, cy, cz + 1}, {cx, cy, cz - 1}};
            for (const auto& q : nb) {
                if (q[0] < 0 || q[1] < 0 || q[2] < 0) continue;
                const auto it = grid.find(packCell(q[0], q[1], q[2]));
                // The neighbour's mark is not read, only its normal, so the outcome does not
                // depend on the map's iteration order.
                if (it == grid.end() || !it->second.hasNormal) continue;
                const double dot = double(c.normal[0]) * it->second.normal[0] +
                                   double(c.normal[1]) * it->second.normal[1] +
                                   double(c.normal[2]) * it->second.normal[2];
                // An eigenvector's sign is arbitrary, so opposite normals must count as parallel;
                // hence the absolute value.
                if (std::fabs(dot) < crease) {
                    c.mark = 2;
                    break;
                }
            }
        }
        for (auto& [key, c] : grid) {
            if (c.mark == 2) c.mark = 1;
            if (c.mark) ++out.edgeCells;
        }
        out.cells = grid.size();
        progress = 0.55f;
    }

    ThinGrid A, B;
    const float oa[3] = {lo.x - d1, lo.y - d1, lo.z - d1};
    // The expected counts are only starting sizes; tryKeep grows the table when more cells fill.
    A.init(d1, oa, std::max<uint64_t>(visible / 16, 4096));
    if (edges) {
        const float ob[3] = {lo.x - d2, lo.y - d2, lo.z - d2};
        B.init(d2, ob, std::max<uint64_t>(visible / 32, 4096));
    }
    out.removed.reserve(size_t(visible / 2));
    // The shape grid has already used the first 0.55 of the progress with edges on, so halfway
    // through thinning shows 0.55 + 0.45 * 0.5 = 0.775.
    const double base = edges ? 0.55 : 0.0;
    uint64_t processed = 0;
    if (!forVisibleInOrder(cloud, cancel, [&](size_t i, const OctreePoint& p) {
            // Each grid knows only its own kept points, so an edge point is never compared with a
            // plain one.
            ThinGrid* g = &A;
            if (edges) {
                const auto it =
                    grid.find(packCell(cellCoord(p.x, eo[0], f), cellCoord(p.y, eo[1], f), cellCoord(p.z, eo[2], f)));
                if (it != grid.end() && it->second.mark) {
                    g = &B;
                    ++out.edgePoints;
                }
            }
            if (g->tryKeep(p.x, p.y, p.z)) ++out.kept;
            else out.removed.push_back(uint32_t(i));
            if (++processed % kThinTick == 0) {
                if (cancel.load()) return false;
                progress = float(base + (1.0 - base) * double(processed) / double(visible));
            }
            return true;
        }))
        return fail("cancelled");
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    progress = 1.0f;
    return true;
}

std::vector<float> heldPositionsOf(const LoadedOctree& cloud, const std::vector<uint32_t>& indices) {
    std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    std::vector<float> pos;
    // Every index is checked before anything is written, under the same lock as the reads, so the
    // result is complete or empty.
    for (uint32_t i : indices)
        if (i >= cloud.points.size()) return {};
    pos.resize(3 * indices.size());
    for (size_t k = 0; k < indices.size(); ++k) {
        const OctreePoint& p = cloud.points[indices[k]];
        pos[3 * k] = p.x, pos[3 * k + 1] = p.y, pos[3 * k + 2] = p.z;
    }
    return pos;
}

// Destroying a std::thread that is still joinable terminates the program, so the worker is joined
// first.
SubsampleJob::~SubsampleJob() { cancel(); }

void SubsampleJob::start(std::shared_ptr<LoadedOctree> cloud, const SubsampleParams& params, const PointJobView& view) {
    // Joins the old worker before the flags are reset; otherwise clearing cancelFlag could let the
    // old run carry on.
    cancel();
    cancelFlag = false;
    progress = 0.0f;
    done = false;
    running = true;
    try {
        const uint64_t refreshes = cloud ? cloud->refreshes : 0;
        const void* data = cloud ? cloud->points.data() : nullptr;
        // The captured shared_ptr keeps the cloud alive for as long as the worker runs.
        worker = std::thread([this, cloud, params, ask = view, refreshes, data]() {
            SubsampleResult r;
            try {
                const FolderJobRead read = readForPointJob(cloud, ask);
                if (run(*read.cloud, params, cancelFlag, progress, r)) {
                    // Moved out first because splitFoundPoints takes the found list as input and
                    // writes r.removed.
                    const std::vector<uint32_t> found = std::move(r.removed);
                    splitFoundPoints(read, found, r.removed, r.folder);
                    // removed now holds the view's own indices, so the positions come from cloud
                    // and not from read.cloud.
                    r.removedPos = heldPositionsOf(*cloud, r.removed);
                    r.viewRefreshes = refreshes;
                    r.viewData = data;
                }
                r.viewPoints = read.viewPoints;
                r.readWords = folderReadWords(read);
                r.readWhy = read.why;
            } catch (const std::exception& e) {
                r = SubsampleResult{};
                r.error = std::string("the subsample failed: ") + e.what();
            }
            // Catches a cancel that arrived after run's last test; an error already set is kept.
            if (cancelFlag.load() && r.error.empty()) r.error = "cancelled";
            result = std::move(r);
            // Set after result is stored, so whoever sees done finds the whole result.
            done = true;
            running = false;
        });
    } catch (const std::system_error& e) {
        // No worker exists here, so the failure is published directly, and a caller waiting on
        // done still gets an answer.
        result = SubsampleResult{};
        result.error = std::string("cannot start the subsample: ") + e.what();
        done = true;
        running = false;
    }
}

void SubsampleJob::cancel() {
    // The flag must be raised before the join, which then waits only until the worker next tests
    // it or finishes. Clearing done afterwards keeps the cancelled run from being reported as
    // finished.
    cancelFlag = true;
    if (worker.joinable()) worker.join();
    running = false;
    done = false;
}

SubsampleResult SubsampleJob::takeResult() {
    // Blocks until the worker ends if it is still running; the stored result is then emptied, so a
    // second call returns a blank one.
    if (worker.joinable()) worker.join();
    done = false;
    SubsampleResult r = std::move(result);
    result = SubsampleResult{};
    return r;
}

}  // namespace tolm
