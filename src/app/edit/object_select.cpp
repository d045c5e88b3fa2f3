// Object select. The ground model works on at most 200000 samples (20000 for the plane
// search); only the candidate scan touches every point, in parallel.
#include "edit/object_select.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "edit/hide_stack.h"
#include "edit/parallel_for.h"
#include "edit/plane_fit.h"

namespace tolm {

namespace {

// The ground as one height per cell, measured from the reference plane, so 0 lies on the plane
// itself. The calls depend on order: minU and minV, then size(), fill(), osDropSpikes() and
// osFillGaps(). Only after that does at() have a usable height in each cell it blends.
struct HeightGrid {
    float minU = 0, minV = 0, c = 1;
    int nx = 1, ny = 1;
    std::vector<std::vector<float>> heights;
    std::vector<float> ground;
    // valid marks cells that hold a height and grows as gaps are filled. measured is the copy
    // osDropSpikes() takes before filling, so it keeps telling real heights from estimated ones.
    std::vector<uint8_t> valid, measured;
    float coverage = 0;

    void size(float du, float dv, float cell) {
        c = cell;
        nx = std::max(int(std::ceil(du / c)), 1);
        ny = std::max(int(std::ceil(dv / c)), 1);
        // Caps the grid at about 200 cells on its longer side by widening the cell. An extent of
        // 100 by 50 with cell 0.25 would need 400 columns, so c becomes 0.5 and the grid 200 by
        // 100.
        if (nx > 200 || ny > 200) {
            c = std::max(du, dv) / 200.0f;
            nx = std::max(int(std::ceil(du / c)), 1);
            ny = std::max(int(std::ceil(dv / c)), 1);
        }
    }
    int cellOf(float u, float v) const {
        // The clamp matters for the sample at the maximum u, whose quotient can equal nx, and for
        // points outside the sampled extent: both use the border cell.
        int i = std::clamp(int(std::floor((u - minU) / c)), 0, nx - 1);
        int j = std::clamp(int(std::floor((v - minV) / c)), 0, ny - 1);
        return j * nx + i;
    }
    void fill(const std::vector<glm::vec3>& uvh, float band) {
        const size_t cells = size_t(nx) * size_t(ny);
        heights.assign(cells, {});
        ground.assign(cells, 0.0f);
        valid.assign(cells, 0);
        for (const glm::vec3& s : uvh) heights[size_t(cellOf(s.x, s.y))].push_back(s.z);
        size_t withSamples = 0, good = 0;
        for (size_t k = 0; k < cells; ++k) {
            std::vector<float>& h = heights[k];
            if (!h.empty()) ++withSamples;
            // A cell with one to three samples stays invalid but still counts in withSamples, so
            // sparse data lowers coverage.
            if (h.size() < 4) continue;
            // Takes the third lowest height as the floor of the cell, so one or two stray low
            // points cannot pull it down.
            std::nth_element(h.begin(), h.begin() + 2, h.end());
            const float lo = h[2];
            const float hi = *std::max_element(h.begin(), h.end());
            float g;
            // A cell with little spread takes the median of the heights up to band above lo; a
            // taller spread means something stands in the cell, so lo alone is used. With heights
            // 0.00, 0.01, 0.02, 0.03, 0.30 and band 0.05, lo is 0.02, four values pass the 0.07
            // limit and g is 0.02.
            if (hi - lo <= 0.35f) {
                std::vector<float> near;
                for (float x : h)
                    if (x <= lo + band) near.push_back(x);
                std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
                g = near[near.size() / 2];
            } else {
                g = lo;
            }
            // Heights more than 1 away from the plane are not accepted as ground; the cell is left
            // for osFillGaps().
            if (std::fabs(g) <= 1.0f) {
                ground[k] = g;
                valid[k] = 1;
                ++good;
            }
        }
        coverage = withSamples ? float(good) / float(withSamples) : 0.0f;
    }
    float at(float u, float v) const {
        // Bilinear blend between cell centres, hence the half-cell shift. With minU 0 and c 0.5, u
        // = 1.0 gives fx = 1.5, halfway between columns 1 and 2. Beyond the outer centres the
        // border height is held, and a grid one cell wide blends the cell with itself.
        float fx = std::clamp((u - minU) / c - 0.5f, 0.0f, float(nx - 1));
        float fy = std::clamp((v - minV) / c - 0.5f, 0.0f, float(ny - 1));
        int i0 = std::clamp(int(std::floor(fx)), 0, std::max(nx - 2, 0));
        int j0 = std::clamp(int(std::floor(fy)), 0, std::max(ny - 2, 0));
        float wx = std::clamp(fx - float(i0), 0.0f, 1.0f), wy = std::clamp(fy - float(j0), 0.0f, 1.0f);
        int i1 = std::min(i0 + 1, nx - 1), j1 = std::min(j0 + 1, ny - 1);
        auto g = [&](int i, int j) { return ground[size_t(j) * nx + i]; };
        return (g(i0, j0) * (1 - wx) + g(i1, j0) * wx) * (1 - wy) + (g(i0, j1) * (1 - wx) + g(i1, j1) * wx) * wy;
    }
};

struct PlaneScore {
    long score = -1;
    size_t inliers = 0;
};

// Rewards points on the plane and subtracts the smaller of the two sides, since ground has its
// objects on one side while a plane cutting through the scene has points on both. With 600
// inliers, 300 above and 50 below score 550, but 200 above and 150 below score 450.
PlaneScore scorePlane(const std::vector<glm::vec3>& R, const glm::vec3& P, const glm::vec3& N, float band) {
    size_t in = 0, above = 0, below = 0;
    for (const glm::vec3& p : R) {
        float d = glm::dot(p - P, N);
        if (std::fabs(d) <= band) ++in;
        else if (d > 0) ++above;
        else ++below;
    }
    return {long(in) - long(std::min(above, below)), in};
}

// Packs three voxel indices into 21 bits each. The offset and mask keep negative indices distinct:
// -1 maps to 0x0FFFFF, 0 to 0x100000 and 1 to 0x100001. Indices on one axis that differ by a
// multiple of 2^21 share a key.
uint64_t voxelKey(int32_t x, int32_t y, int32_t z) {
    auto f = [](int32_t k) { return uint64_t(int64_t(k) - (1 << 20)) & 0x1FFFFF; };
    return (f(x) << 42) | (f(y) << 21) | f(z);
}

// The visible points: every stride-th up to 200000, else all of them when that leaves too few.
std::vector<glm::vec3> osSamples(const std::vector<OctreePoint>& points, const SectionFilter& filter) {
    const size_t n = points.size();
    std::vector<glm::vec3> samples;
    // Integer division, floored at 1 so the loop advances: 1,000,000 points give a stride of 5.
    const size_t stride = std::max<size_t>(n / 200000, 1);
    for (size_t i = 0; i < n; i += stride) {
        const OctreePoint& p = points[i];
        if (!pointHidden(p) && filter.contains(&p.x)) samples.emplace_back(p.x, p.y, p.z);
    }
    // At stride 1 each point has already been tested, so a second scan could find nothing more.
    if (samples.size() >= 500 || stride == 1) return samples;
    const size_t T = workerCountFor(n);
    std::vector<std::vector<glm::vec3>> lists(std::max<size_t>(T, 1));
    // Each worker appends only to its own list, so the lists need no lock.
    parallelFor(n, T, [&](size_t w, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const OctreePoint& p = points[i];
            if (!pointHidden(p) && filter.contains(&p.x)) lists[w].emplace_back(p.x, p.y, p.z);
        }
    });
    samples.clear();
    for (const auto& l : lists)
        for (const glm::vec3& p : l) {
            if (samples.size() >= 200000) break;
            samples.push_back(p);
        }
    return samples;
}

// The samples more than band above and below the plane.
void osSides(const std::vector<glm::vec3>& samples, const glm::vec3& P, const glm::vec3& N, float band,
             size_t& above, size_t& below) {
    // Points within band of the plane count for neither side.
    above = below = 0;
    for (const glm::vec3& p : samples) {
        const float d = glm::dot(p - P, N);
        if (d > band) ++above;
        else if (d < -band) ++below;
    }
}

// The ground plane: the lowest quarter's fit, then 1000 seeded random planes on 20000 of the
// samples, the best refined on its band three times and turned up. False (error set) when
// too few points lie on it.
bool osGroundPlane(const std::vector<glm::vec3>& samples, float band, glm::vec3& P, glm::vec3& N,
                   ObjectSelectResult& r) {
    std::vector<glm::vec3> R;
    // R is the thinned set on which candidate planes are scored; 200000 samples give a step of 10.
    // The samples must not be empty, because the index range below ends at R.size() - 1. The
    // caller's minimum of 500 ensures that.
    const size_t step = std::max<size_t>(samples.size() / 20000, 1);
    for (size_t i = 0; i < samples.size(); i += step) R.push_back(samples[i]);
    PlaneScore best;
    {
        // Works on a copy because nth_element reorders it. This fit gives the random search a
        // score to beat; if it fails, best stays at -1 with no inliers.
        std::vector<glm::vec3> low = samples;
        const size_t q = low.size() / 4;
        std::nth_element(low.begin(), low.begin() + q, low.end(),
                         [](const glm::vec3& a, const glm::vec3& b) { return a.z < b.z; });
        low.resize(q);
        glm::vec3 c, nn;
        if (low.size() >= 50 && fitPlane(low, c, nn)) {
            P = c, N = nn;
            best = scorePlane(R, P, N, band);
        }
    }
    // The fixed seed makes a repeated run on the same samples draw the same planes.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, R.size() - 1);
    for (int it = 0; it < 1000; ++it) {
        const glm::vec3 a = R[pick(rng)], b = R[pick(rng)], c = R[pick(rng)];
        glm::vec3 nn = glm::cross(b - a, c - a);
        float len = glm::length(nn);
        // Repeated picks or points in a line give a cross product near zero, which has no usable
        // direction to normalise.
        if (len < 1e-6f) continue;
        nn /= len;
        PlaneScore s = scorePlane(R, a, nn, band);
        // The strict comparison keeps the earlier plane on a tie, including the one fitted to the
        // lowest quarter.
        if (s.score > best.score) best = s, P = a, N = nn;
    }
    // A sixteenth of R must lie on the plane, and at least 60 points: 20000 points need 1250,
    // while 500 would need only 31 and so fall under the floor of 60.
    const size_t need = std::max<size_t>(R.size() / 16, 60);
    if (best.inliers < need) {
        r.error = "Object select: no ground plane found in the visible points (" +
                  std::to_string(best.inliers * 100 / std::max<size_t>(R.size(), 1)) +
                  "% inliers). Crop so the ground around the object is included, raise 'Ground band', or "
                  "lock a work plane to use as the reference.";
        return false;
    }
    std::vector<glm::vec3> in;
    // Each round collects inliers from all samples around the plane of the round before, then
    // refits. Too few points or a failed fit keeps the last plane.
    for (int round = 0; round < 3; ++round) {
        in.clear();
        for (const glm::vec3& p : samples)
            if (std::fabs(glm::dot(p - P, N)) <= band) in.push_back(p);
        if (in.size() < 50) break;
        glm::vec3 c, nn;
        if (!fitPlane(in, c, nn)) break;
        // Keeps the refitted normal on the same side as before, as a fit may return either
        // direction.
        if (glm::dot(nn, N) < 0) nn = -nn;
        P = c, N = nn;
    }
    size_t above, below;
    osSides(samples, P, N, band, above, below);
    // The side with more than twice the points of the other is taken as up; otherwise the normal
    // is turned towards +z. With 100 above and 900 below it flips, while 300 against 200 leaves
    // the choice to N.z.
    if (below > 2 * above) N = -N;
    else if (!(above > 2 * below) && N.z < 0) N = -N;
    return true;
}

// The plane's frame: e1, e2 across it, N up from it, P its origin.
struct OsFrame {
    glm::vec3 P{0.0f}, N{0.0f, 0.0f, 1.0f}, e1{1.0f, 0.0f, 0.0f}, e2{0.0f, 1.0f, 0.0f};
    // n must have unit length, since only e1 is normalised here. The helper axis is chosen so that
    // it is never nearly parallel to N, which would make the cross product vanish. N = (0, 0, 1)
    // gives e1 = (0, -1, 0) and e2 = (1, 0, 0).
    explicit OsFrame(const glm::vec3& p, const glm::vec3& n) : P(p), N(n) {
        const glm::vec3 ax = std::fabs(N.z) >= 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
        e1 = glm::normalize(glm::cross(ax, N));
        e2 = glm::cross(N, e1);
    }
    glm::vec3 uvh(const glm::vec3& p) const {
        const glm::vec3 d = p - P;
        return {glm::dot(d, e1), glm::dot(d, e2), glm::dot(d, N)};
    }
};

// A measured cell far above the median of its measured neighbours is an object's top, not
// ground: it stops being measured.
void osDropSpikes(HeightGrid& grid, float band) {
    const int nx = grid.nx, ny = grid.ny;
    // Neighbours are read from this snapshot, so a cell dropped earlier in the scan still counts
    // and the result does not depend on scan order.
    std::vector<uint8_t> before = grid.valid;
    std::vector<float> nb;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            size_t k = size_t(j) * nx + i;
            if (!before[k]) continue;
            nb.clear();
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    int x = i + di, y = j + dj;
                    if ((di || dj) && x >= 0 && x < nx && y >= 0 && y < ny && before[size_t(y) * nx + x])
                        nb.push_back(grid.ground[size_t(y) * nx + x]);
                }
            if (nb.size() < 3) continue;
            std::nth_element(nb.begin(), nb.begin() + nb.size() / 2, nb.end());
            // Adding the cell size leaves room for a slope rising one cell size per cell. With
            // band 0.05 and c 0.5, a cell is dropped when it is more than 0.65 above the median.
            if (grid.ground[k] > nb[nb.size() / 2] + std::max(2 * band, 0.15f) + grid.c) grid.valid[k] = 0;
        }
    // Must be taken before osFillGaps() marks estimated cells valid, because osGrow() asks more
    // height over cells that were not measured.
    grid.measured = grid.valid;
}

// Cells without a height take the mean of their valid neighbours, ring by ring.
void osFillGaps(HeightGrid& grid) {
    const int nx = grid.nx, ny = grid.ny;
    for (int pass = 0; pass < nx + ny; ++pass) {
        // Reading validity from the start of the pass keeps cells filled in this pass from feeding
        // each other, so each pass adds one ring.
        std::vector<uint8_t> start = grid.valid;
        bool filled = false;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                size_t k = size_t(j) * nx + i;
                if (start[k]) continue;
                float sum = 0;
                int cnt = 0;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        int x = i + di, y = j + dj;
                        if ((di || dj) && x >= 0 && x < nx && y >= 0 && y < ny && start[size_t(y) * nx + x])
                            sum += grid.ground[size_t(y) * nx + x], ++cnt;
                    }
                if (cnt) grid.ground[k] = sum / float(cnt), grid.valid[k] = 1, filled = true;
            }
        // Ends once the grid is full. It also ends at once if no cell is valid, which leaves the
        // ground at 0, the plane itself.
        if (!filled) break;
    }
}

// The height grid of the surface in the plane's frame, with the relief and the share of the
// samples on it.
HeightGrid osSurface(const std::vector<glm::vec3>& uvh, float band, ObjectSelectResult& r) {
    float u0 = 1e30f, u1 = -1e30f, v0 = 1e30f, v1 = -1e30f;
    for (const glm::vec3& s : uvh) u0 = std::min(u0, s.x), u1 = std::max(u1, s.x), v0 = std::min(v0, s.y), v1 = std::max(v1, s.y);
    const float du = u1 - u0, dv = v1 - v0;
    HeightGrid grid;
    grid.minU = u0, grid.minV = v0;
    // A 32nd of the longer side, kept between 0.25 and 1: an extent of 20 gives cells of 0.625.
    grid.size(du, dv, std::clamp(std::max(du, dv) / 32.0f, 0.25f, 1.0f));
    grid.fill(uvh, band);
    // When under 30% of the occupied cells gave a height, the cell size is doubled once and the
    // grid refilled, so that more samples fall in each cell.
    if (grid.coverage < 0.3f && grid.c < 1.0f) {
        grid.size(du, dv, grid.c * 2.0f);
        grid.fill(uvh, band);
    }
    osDropSpikes(grid, band);
    osFillGaps(grid);
    size_t onSurface = 0;
    for (const glm::vec3& s : uvh)
        if (std::fabs(s.z - grid.at(s.x, s.y)) <= band) ++onSurface;
    const auto mm = std::minmax_element(grid.ground.begin(), grid.ground.end());
    r.relief = *mm.second - *mm.first;
    r.onSurfacePercent = int(onSurface * 100 / std::max<size_t>(uvh.size(), 1));
    return grid;
}

// The object: points clearly above the surface seed their voxels, and voxels of points just
// above it join within six steps of a seeded one.
void osGrow(const std::vector<OctreePoint>& points, const SectionFilter& filter, const OsFrame& f,
            const HeightGrid& grid, float band, float minHeight, ObjectSelectResult& r) {
    struct Record {
        uint32_t index;
        int32_t vx, vy, vz;
        uint8_t seed;
    };
    const size_t n = points.size();
    // The voxel edge follows the band but is at least 0.1, so a band of 0.2 gives 0.25. It also
    // sets how far growth can reach, as that is counted in voxels.
    const float s = std::max(1.25f * band, 0.1f);
    const size_t T = workerCountFor(n);
    std::vector<std::vector<Record>> lists(std::max<size_t>(T, 1));
    parallelFor(n, T, [&](size_t w, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const OctreePoint& p = points[i];
            if (pointHidden(p) || !filter.contains(&p.x)) continue;
            const glm::vec3 q = f.uvh(glm::vec3(p.x, p.y, p.z));
            float rel = q.z - grid.at(q.x, q.y);
            // Written as a negation so that a NaN height is dropped too.
            if (!(rel > band)) continue;
            // Over a cell whose ground was only estimated, a seed needs 0.25 more height: with
            // minHeight 0.3 it must reach 0.55.
            float need = minHeight + (grid.measured[size_t(grid.cellOf(q.x, q.y))] ? 0.0f : 0.25f);
            lists[w].push_back({uint32_t(i), int32_t(std::floor(p.x / s)), int32_t(std::floor(p.y / s)),
                                int32_t(std::floor(p.z / s)), uint8_t(rel >= need)});
        }
    });
    std::vector<Record> recs;
    for (auto& l : lists) recs.insert(recs.end(), l.begin(), l.end());
    // recs holds positions in the merged record list, not point indices. dist counts steps from a
    // seeded voxel, with -1 for not reached.
    struct Voxel {
        std::vector<uint32_t> recs;
        uint8_t seeds = 0;
        int32_t dist = -1;
    };
    std::unordered_map<uint64_t, Voxel> voxels;
    voxels.reserve(recs.size() / 4 + 1);
    for (size_t k = 0; k < recs.size(); ++k) {
        Voxel& v = voxels[voxelKey(recs[k].vx, recs[k].vy, recs[k].vz)];
        v.recs.push_back(uint32_t(k));
        if (recs[k].seed && v.seeds < 255) ++v.seeds;
    }
    std::deque<std::pair<Voxel*, glm::ivec3>> queue;
    // Two seeds are needed to start growth, so a single stray high point does not pull in its
    // surroundings. The queue may hold pointers into the map because nothing is inserted from here
    // on.
    for (auto& [key, v] : voxels)
        if (v.seeds >= 2) {
            v.dist = 0;
            const Record& rc = recs[v.recs[0]];
            queue.push_back({&v, glm::ivec3(rc.vx, rc.vy, rc.vz)});
        }
    // Breadth-first over the 26 neighbours. dist is set when a voxel is queued, so each is queued
    // once and at its shortest distance; voxels at distance 6 join but do not spread further.
    while (!queue.empty()) {
        auto [v, at] = queue.front();
        queue.pop_front();
        if (v->dist >= 6) continue;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy && !dz) continue;
                    auto it = voxels.find(voxelKey(at.x + dx, at.y + dy, at.z + dz));
                    if (it == voxels.end() || it->second.dist >= 0) continue;
                    it->second.dist = it->second.seeds >= 2 ? 0 : v->dist + 1;
                    queue.push_back({&it->second, at + glm::ivec3(dx, dy, dz)});
                }
    }
    for (const auto& [key, v] : voxels)
        for (uint32_t k : v.recs) {
            const Record& rc = recs[k];
            // A seed is selected even if its voxel was never reached; a lower point needs a
            // reached voxel and is counted in grown.
            if (rc.seed) r.object.push_back(rc.index);
            else if (v.dist >= 0) r.object.push_back(rc.index), ++r.grown;
        }
    // The map's iteration order is unspecified, so sorting is what makes the indices ascending.
    // Each point has one record, so there are no duplicates.
    std::sort(r.object.begin(), r.object.end());
}

}  // namespace

// Clears r, then samples, picks a reference plane, models the surface on the samples and tests all
// points against it. False means r.error is set; true can still come with an empty r.object when
// nothing stands above the surface.
bool findObjectAboveGround(const std::vector<OctreePoint>& points, const SectionFilter& filter,
                           const ObjectSelectParams& params, ObjectSelectResult& r) {
    r = ObjectSelectResult();
    if (points.empty()) {
        r.error = "Object select: no cloud.";
        return false;
    }
    const std::vector<glm::vec3> samples = osSamples(points, filter);
    r.samples = samples.size();
    if (samples.size() < 500) {
        r.error = "Object select: too few visible points (" + std::to_string(samples.size()) +
                  ") -- crop less tightly, keeping the object AND the ground around it.";
        return false;
    }
    const float band = std::max(params.groundBand, 0.02f);
    glm::vec3 P(0.0f), N(0.0f, 0.0f, 1.0f);
    // A work plane with a near-zero normal is ignored and the ground is searched for instead, as
    // such a normal cannot be normalised.
    r.workPlane = params.workPlaneOn && glm::length(params.planeNormal) >= 1e-6f;
    if (r.workPlane) {
        P = params.planePoint;
        N = glm::normalize(params.planeNormal);
        size_t above, below;
        osSides(samples, P, N, band, above, below);
        // The given direction stands unless more than twice as many points lie below as above;
        // unlike the detected plane, it is not turned towards +z.
        if (below > 2 * above) N = -N;
    } else if (!osGroundPlane(samples, band, P, N, r)) {
        return false;
    }
    // Kept at or above band, so points that pass the seed height also pass the band test in
    // osGrow().
    const float minHeight = std::max(params.minHeight, band);
    // The absolute value gives the same tilt for either direction of the normal, from 0 to 90
    // degrees: N.z = -0.866 gives about 30. The clamp keeps rounding past 1 from making acos
    // return NaN.
    r.tiltDeg = std::acos(std::clamp(std::fabs(N.z), 0.0f, 1.0f)) * 57.29578f;
    const OsFrame frame(P, N);
    std::vector<glm::vec3> uvh;
    uvh.reserve(samples.size());
    for (const glm::vec3& p : samples) uvh.push_back(frame.uvh(p));
    const HeightGrid grid = osSurface(uvh, band, r);
    osGrow(points, filter, frame, grid, band, minHeight, r);
    return true;
}

// The count comes from the caller rather than from r.object, and is capped at the largest int
// because it is printed with %d.
std::string objectSelectStatus(const ObjectSelectResult& r, size_t selected) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "Object: %d point(s) selected relative to %s (%zu grown down to the surface; tilt %.0f deg, relief "
                  "%.2f m, %d%% on-surface). Del removes them.",
                  int(std::min<size_t>(selected, 2147483647)), r.workPlane ? "the WORK PLANE" : "the detected ground",
                  r.grown, double(r.tiltDeg), double(r.relief), r.onSurfacePercent);
    return buf;
}

}  // namespace tolm
