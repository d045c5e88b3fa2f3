// The feet of a found object: the stations rarely see through the lowest part of a person or
// a wheel, so points just above the local ground at an object's footprint that no station
// confirms as static, and that link to the object's own low points, join the object.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "analysis/detect/detect_internal.h"
#include "edit/parallel_for.h"

namespace tolm {

namespace {

constexpr double bcPi = 3.14159265358979323846;

// One cell whose candidates may join an object. A cell has one owner: the object whose footprint
// cell reached it first in bcMaps. cx and cy are grid indices, not coordinates.
struct BcInner {
    int32_t object = 0;
    int64_t cx = 0, cy = 0;
};

// A ground plane around one inner cell: h is the height at the cell's centre, sx and sy the rise
// per unit of x and y. While fitted is false the other values mean nothing.
struct BcFit {
    double h = 0, sx = 0, sy = 0;
    bool fitted = false;
};

struct BcSample {
    double dx, dy, z;
};

// Least-squares plane z = h + sx dx + sy dy through a cell's ground samples, refined on its
// inliers.
BcFit bcFitGround(std::vector<BcSample>& s, double tol) {
    BcFit f;
    const size_t n = s.size();
    // A plane needs at least six samples here. With fewer the cell stays unfitted, and bcHeight
    // answers NaN for the points in it.
    if (n <= 5) return f;
    std::vector<double> zs(n);
    for (size_t i = 0; i < n; ++i) zs[i] = s[i].z;
    std::sort(zs.begin(), zs.end());
    // The lower quartile starts the fit low, so samples on the object itself, which lie above the
    // ground, hardly move it. With 9 samples it is the third lowest, index (9 - 1) / 4 = 2. If no
    // refinement succeeds, this flat level is the result.
    const double q = zs[(n - 1) / 4];
    f.h = q;
    f.fitted = true;
    std::vector<uint8_t> in(n);
    size_t m = 0;
    // Inliers are bounded from above only: a sample far below the level still counts as ground,
    // one more than tol above it does not.
    for (size_t i = 0; i < n; ++i) m += (in[i] = s[i].z <= q + tol) ? 1 : 0;
    for (int fit = 0; fit < 8 && m > 5; ++fit) {
        double S[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, b[3] = {0, 0, 0};
        for (size_t i = 0; i < n; ++i) {
            if (!in[i]) continue;
            const double r[3] = {1.0, s[i].dx, s[i].dy};
            for (int a = 0; a < 3; ++a) {
                for (int c = 0; c < 3; ++c) S[a][c] += r[a] * r[c];
                b[a] += r[a] * s[i].z;
            }
        }
        auto det3 = [](const double M[3][3]) {
            return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                   M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
        };
        const double D = det3(S);
        const double md = double(m);
        // D grows with the cube of the inlier count, so the limit is scaled the same way. Inliers
        // on one line bring D to about zero; the plane of the round before is then kept instead of
        // dividing by it.
        if (D <= 1e-10 * md * md * md) break;
        double sol[3];
        // Cramer's rule: each unknown is the determinant of S with that column replaced by b,
        // divided by D.
        for (int col = 0; col < 3; ++col) {
            double M[3][3];
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c) M[a][c] = c == col ? b[a] : S[a][c];
            sol[col] = det3(M) / D;
        }
        // A slope beyond 0.5, about 27 degrees, is not taken as ground. The test comes before f is
        // written, so the last accepted plane survives.
        if (std::fabs(sol[1]) > 0.5 || std::fabs(sol[2]) > 0.5) break;
        f.h = sol[0];
        f.sx = sol[1];
        f.sy = sol[2];
        bool changed = false;
        size_t m2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = s[i].z - (f.h + f.sx * s[i].dx + f.sy * s[i].dy) <= tol;
            changed |= v != in[i];
            in[i] = v;
            m2 += v;
        }
        m = m2;
        // A stable inlier set would give the same plane again, and fewer than six cannot be
        // refitted. Otherwise the loop ends after eight rounds.
        if (!changed || m < 6) break;
    }
    return f;
}

// The cells of the footprint and ring maps, on a grid anchored at the cloud box's corner.
struct BcGrid {
    double cell = 0.05, ox = 0, oy = 0;
    // Floor, not a cast alone, so that a point just below the origin falls in cell -1 and not in
    // cell 0. With cell 0.05 and ox 10, x = 10.12 gives 2.4, cell 2.
    void cellOf(const float* pt, int64_t& cx, int64_t& cy) const {
        cx = int64_t(std::floor((double(pt[0]) - ox) / cell));
        cy = int64_t(std::floor((double(pt[1]) - oy) / cell));
    }
};

// What the steps of one completion share: the grid, the top of each object's base band, the
// ground cells around the footprints (their lowest returns) and the inner cells with their fits.
struct BcState {
    BcGrid grid;
    std::vector<float> baseTop;
    int64_t r2 = 1;
    // Both map a cell key to a running number: groundMap's indexes low, innerMap's indexes inner
    // and fits. The vectors must keep the order in which the keys were numbered.
    std::unordered_map<uint64_t, uint32_t> groundMap, innerMap;
    std::vector<BcInner> inner;
    std::vector<std::array<float, 2>> low;
    std::vector<std::pair<uint32_t, uint32_t>> cands;  // point, inner cell
    std::vector<BcFit> fits;
};

// The footprint cells of each object's low points, the ring of ground cells around them and
// the inner cells (within the base radius) whose points may join.
void bcMaps(const DetectCloudInput& c, const MovingCloudResult& res, const MovingParams& p, BcState& st) {
    std::unordered_map<uint64_t, int32_t> footprint;
    std::vector<std::pair<uint64_t, int32_t>> footprintOrder;
    for (size_t e = 0; e < res.pointIndices.size(); ++e) {
        const float* pt = pointAt(c.points, c.stride, res.pointIndices[e]);
        const int32_t o = res.objectOfPoint[e];
        if (pt[2] > st.baseTop[size_t(o)]) continue;
        int64_t cx, cy;
        st.grid.cellOf(pt, cx, cy);
        const uint64_t key = voxelKey(cx, cy, 0);
        // The first object to touch a cell owns it. The separate list keeps the order of the
        // points, so the claims on inner cells below do not depend on the hash map's iteration
        // order.
        if (footprint.emplace(key, o).second) footprintOrder.emplace_back(key, o);
    }
    const double cell = st.grid.cell;
    // The 1e-9 keeps a rounding error from adding a cell: a quotient of 3.0000000000000004 gives 3
    // cells, not 4, while 2.4 still gives 3.
    const int64_t r1 = std::max<int64_t>(1, int64_t(std::ceil(p.baseRadius / cell - 1e-9)));
    st.r2 = std::max<int64_t>(1, int64_t(std::ceil(p.baseRing / cell - 1e-9)));
    // The two radii are added so that the whole disc of r2 cells around any inner cell is in
    // groundMap, which bcFitCells relies on for its samples.
    const int64_t R = r1 + st.r2;
    for (const auto& [key, o] : footprintOrder) {
        int64_t fx, fy, fz;
        unpackVoxelKey(key, fx, fy, fz);
        for (int64_t dx = -R; dx <= R; ++dx)
            for (int64_t dy = -R; dy <= R; ++dy) {
                const int64_t d2 = dx * dx + dy * dy;
                if (d2 > R * R) continue;
                const uint64_t k2 = voxelKey(fx + dx, fy + dy, 0);
                st.groundMap.emplace(k2, uint32_t(st.groundMap.size()));
                // The number given to the key is inner's size before the push, so it is the index
                // of the new entry. A cell claimed already is left to its first object.
                if (d2 <= r1 * r1 && st.innerMap.emplace(k2, uint32_t(st.inner.size())).second)
                    st.inner.push_back({o, fx + dx, fy + dy});
            }
    }
}

// Keeps the lower two of a cell's returns.
void bcKeepLow(std::array<float, 2>& lo, float z) {
    // lo stays ascending and starts at 1e30 for "no return". Returns of 2.0, 1.5 and 1.8 leave
    // {1.5, 1.8}; a NaN fails both tests and changes nothing.
    if (z < lo[0]) {
        lo[1] = lo[0];
        lo[0] = z;
    } else if (z < lo[1]) {
        lo[1] = z;
    }
}

// Ground sampling: the two lowest returns per ground cell, and the candidate base points.
void bcSample(const DetectCloudInput& c, const DetectBox& box, const std::vector<uint8_t>& flags,
              const MovingParams& p, int32_t T, BcState& st) {
    const BcGrid& g = st.grid;
    // Coarse mask of tiles holding a ground cell: most points are rejected without a lookup.
    const double extent = std::max(double(box.hi[0]) - box.lo[0], double(box.hi[1]) - box.lo[1]);
    // The tile's side in cells: at least 0.5 across, more for a large cloud so that the mask stays
    // near 4096 tiles a side. With cell 0.05, an extent of 100 gives 10 cells, one of 8192 gives
    // 40.
    const int64_t t = std::max<int64_t>(1, int64_t(std::ceil(std::max(0.5, extent / 4096.0) / g.cell)));
    const int64_t tilesX = int64_t(std::floor((double(box.hi[0]) - g.ox) / g.cell)) / t + 1;
    const int64_t tilesY = int64_t(std::floor((double(box.hi[1]) - g.oy) / g.cell)) / t + 1;
    std::vector<uint8_t> mask(size_t(tilesX * tilesY), 0);
    auto tileOf = [&](int64_t cx, int64_t cy) -> int64_t {
        // Negative cells must be refused before the division, which truncates towards zero: cell
        // -1 would otherwise land in tile 0. Ring cells around a footprint at the cloud's edge can
        // be negative.
        if (cx < 0 || cy < 0) return -1;
        const int64_t tx = cx / t, ty = cy / t;
        return tx < tilesX && ty < tilesY ? ty * tilesX + tx : -1;
    };
    for (const auto& [key, ord] : st.groundMap) {
        int64_t x, y, z;
        unpackVoxelKey(key, x, y, z);
        const int64_t tile = tileOf(x, y);
        if (tile >= 0) mask[size_t(tile)] = 1;
    }
    const size_t G = st.groundMap.size();
    size_t W = detectWorkers(c.count, 16384, T);
    // Each worker holds two floats, 8 bytes, per ground cell. The cap keeps these tables to about
    // 64 MB together: a million ground cells allow 8 workers. One worker remains however large the
    // map is.
    W = std::max<size_t>(1, std::min<size_t>(W, size_t(64000000 / std::max<size_t>(1, 8 * G))));
    struct Work {
        std::vector<std::array<float, 2>> low;
        std::vector<std::pair<uint32_t, uint32_t>> cands;
    };
    std::vector<Work> work(W);
    // The workers only read the maps, the mask and the flags, and each writes its own Work, so no
    // locks are needed.
    parallelFor(c.count, W, [&](size_t w, size_t b, size_t e) {
        Work& wk = work[w];
        wk.low.assign(G, {1e30f, 1e30f});
        for (size_t i = b; i < e; ++i) {
            const float* pt = pointAt(c.points, c.stride, i);
            // A point without a position must go before cellOf, since converting NaN to an integer
            // is undefined.
            if (std::isnan(pt[0])) continue;
            int64_t cx, cy;
            g.cellOf(pt, cx, cy);
            const int64_t tile = tileOf(cx, cy);
            if (tile < 0 || !mask[size_t(tile)]) continue;
            const uint64_t key = voxelKey(cx, cy, 0);
            const auto gm = st.groundMap.find(key);
            if (gm == st.groundMap.end()) continue;
            // The lowest returns are taken from every point in the cell, whatever its flag; only
            // the candidates below are chosen by flag.
            bcKeepLow(wk.low[gm->second], pt[2]);
            const uint8_t f = flags[i];
            // Flag 3 marks points already in an object. The test against 7 comes before the shift,
            // so that only the mask's eight low bits are asked: a mask of 5 admits flags 0 and 2.
            if (f == 3 || f > 7 || !((p.baseFlagMask >> f) & 1)) continue;
            const auto in = st.innerMap.find(key);
            // Written as a negated "less than" so that a NaN height is refused along with points
            // at or above the base band's top.
            if (in == st.innerMap.end() || !(pt[2] < st.baseTop[size_t(st.inner[in->second].object)])) continue;
            wk.cands.emplace_back(uint32_t(i), in->second);
        }
    });
    st.low.assign(G, {1e30f, 1e30f});
    for (Work& wk : work) {
        // A worker that was given no range never sized its table, so reading G entries from it
        // would run past its end.
        if (wk.low.empty()) continue;
        for (size_t k = 0; k < G; ++k)
            for (float z : wk.low[k]) bcKeepLow(st.low[k], z);
        st.cands.insert(st.cands.end(), wk.cands.begin(), wk.cands.end());
    }
}

// The ground plane of each inner cell from the ring of cells around it.
void bcFitCells(const MovingParams& p, int32_t T, BcState& st) {
    st.fits.assign(st.inner.size(), BcFit());
    // The floor of 0.005 keeps a zero or tiny tolerance from throwing out nearly all of the
    // ground's own samples.
    const double tol = std::max(p.groundTolerance, 0.005);
    const int64_t r2 = st.r2;
    parallelFor(st.inner.size(), detectWorkers(st.inner.size(), 64, T), [&](size_t, size_t b, size_t e) {
        std::vector<BcSample> samples;
        for (size_t k = b; k < e; ++k) {
            samples.clear();
            for (int64_t dx = -r2; dx <= r2; ++dx)
                for (int64_t dy = -r2; dy <= r2; ++dy) {
                    if (dx * dx + dy * dy > r2 * r2) continue;
                    const auto g = st.groundMap.find(voxelKey(st.inner[k].cx + dx, st.inner[k].cy + dy, 0));
                    if (g == st.groundMap.end()) continue;
                    const auto& lo = st.low[g->second];
                    if (!(lo[0] < 1e29f)) continue;
                    // The second lowest return stands for the cell, so one stray return below the
                    // ground does not pull the plane down: {-0.30, 0.02} gives 0.02. A cell with a
                    // single return gives that one.
                    samples.push_back({double(dx) * st.grid.cell, double(dy) * st.grid.cell,
                                       double(lo[1] < 1e29f ? lo[1] : lo[0])});
                }
            st.fits[k] = bcFitGround(samples, tol);
        }
    });
}

// A point's height above the fitted ground of its inner cell; NaN without a fit.
double bcHeight(const BcState& st, uint32_t cellIndex, const float* pt) {
    const BcFit& f = st.fits[cellIndex];
    // Callers must compare so that NaN means "not known": bcJudge rejects the candidate, and
    // bcDropGround does not take the member for ground by this test.
    if (!f.fitted) return std::numeric_limits<double>::quiet_NaN();
    const BcInner& in = st.inner[cellIndex];
    // The fit's offsets are counted from the cell's centre, so the point's must be too. With h =
    // 1.00 and sx = 0.1, a point at z = 1.05 and 0.02 along x from the centre is 1.05 - 1.002 =
    // 0.048 high.
    const double cx = (double(in.cx) + 0.5) * st.grid.cell + st.grid.ox;
    const double cy = (double(in.cy) + 0.5) * st.grid.cell + st.grid.oy;
    return double(pt[2]) - (f.h + f.sx * (double(pt[0]) - cx) + f.sy * (double(pt[1]) - cy));
}

// On the ground: within the least base height of the cell's own lowest return. On ground
// steeper than the fit takes, the plane fitted around a cell falls below it, and the sheet of
// ground on the slope would pass for the base.
bool bcOnCellGround(const BcState& st, const MovingParams& p, const float* pt) {
    int64_t cx, cy;
    st.grid.cellOf(pt, cx, cy);
    const auto g = st.groundMap.find(voxelKey(cx, cy, 0));
    // With a lowest return of 0.10 and a least height of 0.03, z = 0.12 is on the ground and 0.15
    // is not. A cell outside the ground map answers false.
    return g != st.groundMap.end() && double(pt[2]) - double(st.low[g->second][0]) <= p.baseMinHeight;
}

// Base test of each candidate: 0 on the ground, 1 joins when linked, 2 confirmed static.
std::vector<uint8_t> bcJudge(const DetectCloudInput& c, const std::vector<uint8_t>& flags,
                             const std::vector<const RangePanorama*>& judges, const MovingParams& p, int32_t T,
                             const BcState& st) {
    // Everything starts as ground. Bytes, one per candidate, let the workers write neighbouring
    // entries without a race.
    std::vector<uint8_t> verdict(st.cands.size(), 0);
    parallelFor(st.cands.size(), detectWorkers(st.cands.size(), 512, T), [&](size_t, size_t b, size_t e) {
        for (size_t q = b; q < e; ++q) {
            const float* pt = pointAt(c.points, c.stride, st.cands[q].first);
            const double h = bcHeight(st, st.cands[q].second, pt);
            if (!(h > p.baseMinHeight) || bcOnCellGround(st, p, pt)) continue;
            verdict[q] = 1;
            // Only points flagged 2 are put to the judges; a candidate with another flag keeps its
            // verdict of 1.
            if (flags[st.cands[q].first] != 2) continue;
            for (const RangePanorama* J : judges) {
                const glm::dvec3 d = glm::dvec3(pt[0], pt[1], pt[2]) - J->station;
                const double r = glm::length(d);
                if (r < p.minRange || r > p.maxRange) continue;
                // A judge counts only where its resolution can tell the point from the ground
                // beneath it: two cells' width at this range plus the tolerance must be less than
                // the height. With cells of 0.1 degrees, range 10 and tolerance 0.02 that is about
                // 0.055, so a point 0.05 high is not judged and one 0.08 high is.
                if (!(2.0 * (J->cellDeg * bcPi / 180.0) * r + p.baseSurfaceTol < h)) continue;
                float m;
                bool near;
                int32_t seen;
                J->probe(d, r, p.surfaceTolAbs + p.surfaceTolRel * r, m, near, seen);
                // One judge that sees a surface near the point is enough; the others need not be
                // asked.
                if (near) {
                    verdict[q] = 2;
                    break;
                }
            }
        }
    });
    return verdict;
}

// Ground level: the median fitted height under each object.
void bcGroundLevels(const BcState& st, MovingCloudResult& res) {
    std::vector<std::vector<double>> heights(res.objects.size());
    for (size_t k = 0; k < st.inner.size(); ++k)
        if (st.fits[k].fitted) heights[size_t(st.inner[k].object)].push_back(st.fits[k].h);
    for (size_t o = 0; o < res.objects.size(); ++o) {
        auto& hs = heights[o];
        // An object without a fitted cell keeps the ground level it came with.
        if (hs.empty()) continue;
        std::sort(hs.begin(), hs.end());
        // For an even count this is the upper of the two middle values: of four heights, the
        // third.
        res.objects[o].groundLevel = float(hs[hs.size() / 2]);
    }
}

// The object's members that lie on the ground under it (within the base's least height of
// the fitted ground) are the ground the person stood on, not the person: they leave it.
void bcDropGround(const DetectCloudInput& c, const MovingParams& p, const BcState& st, std::vector<uint8_t>& flags,
                  MovingCloudResult& res) {
    size_t kept = 0;
    for (size_t e = 0; e < res.pointIndices.size(); ++e) {
        const uint32_t i = res.pointIndices[e];
        const float* pt = pointAt(c.points, c.stride, i);
        bool ground = false;
        // Members above the base band are never dropped, even where the ground under them is high.
        if (pt[2] <= st.baseTop[size_t(res.objectOfPoint[e])]) {
            int64_t cx, cy;
            st.grid.cellOf(pt, cx, cy);
            const auto in = st.innerMap.find(voxelKey(cx, cy, 0));
            // Either test is enough: the plane needs a fitted inner cell, while the cell's own
            // lowest return also serves where there is no fit.
            ground = (in != st.innerMap.end() && bcHeight(st, in->second, pt) <= p.baseMinHeight) ||
                     bcOnCellGround(st, p, pt);
        }
        if (ground) {
            flags[i] = 0;
            continue;
        }
        // Compaction in place: kept never passes e, so nothing unread is overwritten, and the
        // ascending order that bcMerge needs is preserved.
        res.pointIndices[kept] = i;
        res.objectOfPoint[kept++] = res.objectOfPoint[e];
    }
    res.pointIndices.resize(kept);
    res.objectOfPoint.resize(kept);
}

// Linking: base points join when a chain of their voxels reaches the object's low points.
void bcLink(const DetectCloudInput& c, const DetectBox& box, const MovingParams& p, const BcState& st,
            const MovingCloudResult& res, const std::vector<std::vector<uint32_t>>& listed,
            std::vector<std::pair<uint32_t, int32_t>>& joins) {
    // The typical spacing of the points as an angle in degrees, falling with the square root of
    // their number: 2,000,000 points give sqrt(41253 / 1000000), about 0.2. An empty cloud counts
    // as one point, which avoids a division by zero.
    const double angle = std::sqrt(41253.0 / (double(std::max<uint64_t>(1, c.count)) / 2.0));
    for (size_t o = 0; o < res.objects.size(); ++o) {
        if (listed[o].empty()) continue;
        const MovingObjectStats& s = res.objects[o];
        std::vector<uint32_t> seeds;
        for (size_t e = 0; e < res.pointIndices.size(); ++e) {
            if (res.objectOfPoint[e] != int32_t(o)) continue;
            // Seeds reach 0.15 above the base band, where no candidate lies, so that an object
            // with a gap at the top of its band can still be linked.
            if (pointAt(c.points, c.stride, res.pointIndices[e])[2] <= st.baseTop[o] + 0.15f)
                seeds.push_back(res.pointIndices[e]);
        }
        if (seeds.empty()) continue;
        // The range assumed when the cloud has no station.
        double d = 10.0;
        if (hasStation(c)) {
            const double bx = 0.5 * (double(s.boxMin[0]) + s.boxMax[0]) - c.station[0];
            const double by = 0.5 * (double(s.boxMin[1]) + s.boxMax[1]) - c.station[1];
            const double bz = double(s.boxMin[2]) - c.station[2];
            d = std::sqrt(bx * bx + by * by + bz * bz);
        }
        // Voxels grow with the range because the points spread apart, within limits that neither
        // break up close objects nor bridge wide gaps. With an angle of 0.203 and a scale of 3,
        // range 10 gives about 0.106; range 20 would give 0.213 and is held at 0.15.
        const double edge = std::clamp(angle * bcPi / 180.0 * p.baseLinkScale * d, 0.05, 0.15);
        auto vox = [&](uint32_t i) {
            const float* pt = pointAt(c.points, c.stride, i);
            return std::array<int64_t, 3>{int64_t(std::floor((double(pt[0]) - box.lo[0]) / edge)),
                                          int64_t(std::floor((double(pt[1]) - box.lo[1]) / edge)),
                                          int64_t(std::floor((double(pt[2]) - box.lo[2]) / edge))};
        };
        // open holds the voxels with candidates of this object, reached those of them that a chain
        // from a seed has come to.
        std::unordered_set<uint64_t> open, reached;
        for (uint32_t i : listed[o]) {
            const auto v = vox(i);
            open.insert(voxelKey(v[0], v[1], v[2]));
        }
        std::vector<std::array<int64_t, 3>> stack;
        auto visitAround = [&](const std::array<int64_t, 3>& v) {
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const uint64_t k = voxelKey(v[0] + dx, v[1] + dy, v[2] + dz);
                        // The insert succeeds once per voxel, so each is stacked once and the
                        // search ends. The voxel itself is among the 27 visited, which lets a
                        // candidate in a seed's own voxel join.
                        if (open.count(k) && reached.insert(k).second) stack.push_back({v[0] + dx, v[1] + dy, v[2] + dz});
                    }
        };
        for (uint32_t i : seeds) visitAround(vox(i));
        while (!stack.empty()) {
            const auto v = stack.back();
            stack.pop_back();
            visitAround(v);
        }
        for (uint32_t i : listed[o]) {
            const auto v = vox(i);
            if (reached.count(voxelKey(v[0], v[1], v[2]))) joins.emplace_back(i, int32_t(o));
        }
    }
}

// The joined base points merged into the ascending point list.
void bcMerge(std::vector<std::pair<uint32_t, int32_t>>& joins, MovingCloudResult& res) {
    // Joins arrive object by object, so they are sorted by point index before the merge. The
    // existing list must be ascending already. No index is in both, since members carried flag 3
    // when the candidates were picked.
    std::sort(joins.begin(), joins.end());
    std::vector<uint32_t> idx;
    std::vector<int32_t> obj;
    idx.reserve(res.pointIndices.size() + joins.size());
    obj.reserve(idx.capacity());
    size_t a = 0, b = 0;
    while (a < res.pointIndices.size() || b < joins.size()) {
        if (b >= joins.size() || (a < res.pointIndices.size() && res.pointIndices[a] < joins[b].first)) {
            idx.push_back(res.pointIndices[a]);
            obj.push_back(res.objectOfPoint[a++]);
        } else {
            idx.push_back(joins[b].first);
            obj.push_back(joins[b++].second);
        }
    }
    res.pointIndices.swap(idx);
    res.objectOfPoint.swap(obj);
}

}  // namespace

// Runs the steps in the order their shared state needs: bcMaps lays out the cells, bcSample fills
// them and picks candidates, bcFitCells fits the ground, bcJudge rates each candidate. Those that
// may join are listed per object, ground members are dropped, and bcLink and bcMerge add the
// candidates connected to what is left. Changes res and flags in place; objectOfPoint must index
// res.objects.
void completeObjectBases(const DetectCloudInput& c, const DetectBox& box, std::vector<uint8_t>& flags,
                         const std::vector<const RangePanorama*>& judges, const MovingParams& p, int32_t T,
                         MovingCloudResult& res) {
    // A base radius of zero or less turns the completion off and leaves the flags untouched.
    if (p.baseRadius <= 0.0 || res.objects.empty() || res.pointIndices.empty()) return;
    BcState st;
    // The least cell size keeps cellOf from dividing by zero and bounds the number of cells per
    // footprint.
    st.grid.cell = p.baseCell > 0.01 ? p.baseCell : 0.01;
    st.grid.ox = box.lo[0];
    st.grid.oy = box.lo[1];
    const size_t objects = res.objects.size();
    // Must come before bcSample, which leaves out points flagged 3; otherwise members could be
    // picked again and appear twice after the merge.
    for (uint32_t i : res.pointIndices) flags[i] = 3;
    st.baseTop.resize(objects);
    for (size_t k = 0; k < objects; ++k) {
        res.objects[k].bottom = res.objects[k].boxMin[2];
        st.baseTop[k] = float(double(res.objects[k].boxMin[2]) + p.baseBand);
    }
    bcMaps(c, res, p, st);
    bcSample(c, box, flags, p, T, st);
    bcFitCells(p, T, st);
    const std::vector<uint8_t> verdict = bcJudge(c, flags, judges, p, T, st);
    std::vector<std::vector<uint32_t>> listed(objects);
    for (size_t q = 0; q < st.cands.size(); ++q) {
        const int32_t o = st.inner[st.cands[q].second].object;
        // Static points are only counted for the object; those on the ground, verdict 0, are
        // neither counted nor listed.
        if (verdict[q] == 2) ++res.objects[size_t(o)].staticBase;
        if (verdict[q] == 1) listed[size_t(o)].push_back(st.cands[q].first);
    }
    bcGroundLevels(st, res);
    // Before bcLink, so that ground under the object does not serve as a seed and draw in
    // candidates the object itself does not reach.
    bcDropGround(c, p, st, flags, res);
    std::vector<std::pair<uint32_t, int32_t>> joins;
    bcLink(c, box, p, st, res, listed, joins);
    if (!joins.empty()) bcMerge(joins, res);
}

}  // namespace tolm
