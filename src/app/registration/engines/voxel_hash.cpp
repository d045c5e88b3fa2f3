#include "registration/engines/voxel_hash.h"

#include <algorithm>
#include <cmath>

namespace tolm {

bool voxelCoord(float v, double inv, int64_t& out) {
    const double f = std::floor(double(v) * inv);
    if (!(f >= -double(kVoxelKeyLimit) && f <= double(kVoxelKeyLimit))) return false;
    out = int64_t(f);
    return true;
}

namespace voxelhash {

// Voxel of a query point. The query itself is not range-checked (its neighbours are), but
// the conversion is kept finite so that a far or NaN query simply finds nothing.
int64_t queryCoord(float v, double inv) {
    const double f = std::floor(double(v) * inv);
    if (!(f > -4.0e9)) return -4000000000ll;
    if (f > 4.0e9) return 4000000000ll;
    return int64_t(f);
}

// Cells to visit either side of the query voxel; -1 when the radius finds nothing.
int64_t ringCount(double radius, double inv) {
    if (!(radius >= 0.0)) return -1;
    const double r = std::ceil(radius * inv);
    return r > 2.0 * double(kVoxelKeyLimit) ? 2 * kVoxelKeyLimit : int64_t(r);
}

bool inKeyRange(int64_t v) {
    return v >= -kVoxelKeyLimit && v <= kVoxelKeyLimit;
}

// The voxels q - r .. q + r of one axis that lie inside the key range (empty when none).
struct Ring {
    int64_t first, last;
};
Ring clipRing(int64_t q, int64_t r) {
    return Ring{std::max(q - r, -kVoxelKeyLimit), std::min(q + r, kVoxelKeyLimit)};
}

// Squared distance from coordinate q to voxel v's interval along one axis.
double axisSq(const VoxelHash& h, int64_t v, float q) {
    const double lo = double(v) * h.cell, hi = lo + h.cell, c = q;
    const double d = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
    return d * d;
}

// A squared distance made a little short, so that rounding never sets aside a voxel that
// holds a point at the distance compared with.
double shortOf(double s) {
    return s * (1.0 - 1e-5) - 1e-9;
}

// Squared distance from (x, y, z) to the box of voxel v, a little short.
double voxelBoxSq(const VoxelHash& h, int64_t vx, int64_t vy, int64_t vz, float x, float y, float z) {
    return shortOf(axisSq(h, vx, x) + axisSq(h, vy, y) + axisSq(h, vz, z));
}

// Calls fn(first, end) with the point run of every occupied voxel of the cube of voxels
// q - r .. q + r whose box lies within the squared distance limit() of (x, y, z) (limit may
// shrink as fn runs), in the order dz, dy, dx ascending. A plane or row of the cube too far
// off on its own axes is passed over whole: each voxel in it would be. A cube with more voxels
// than the table holds is walked through the table's occupied slots instead, sorted into the
// same order, none set aside.
template <class Limit, class Fn>
void visitRing(const VoxelHash& h, int64_t qx, int64_t qy, int64_t qz, int64_t r, float x, float y, float z,
               Limit&& limit, Fn&& fn) {
    const Ring rz = clipRing(qz, r), ry = clipRing(qy, r), rx = clipRing(qx, r);
    if (rz.first > rz.last || ry.first > ry.last || rx.first > rx.last) return;
    const double cube =
        double(rz.last - rz.first + 1) * double(ry.last - ry.first + 1) * double(rx.last - rx.first + 1);
    if (cube <= double(h.voxels) * 4.0 + 64.0) {
        // The sum of a voxel's three axis terms is never below the sum of any of them, so a
        // plane or row left out by its own terms holds no voxel the full test would keep.
        for (int64_t vz = rz.first; vz <= rz.last; ++vz) {
            const double sz = axisSq(h, vz, z);
            if (shortOf(sz) > limit()) continue;
            for (int64_t vy = ry.first; vy <= ry.last; ++vy) {
                if (shortOf(axisSq(h, vy, y) + sz) > limit()) continue;
                for (int64_t vx = rx.first; vx <= rx.last; ++vx) {
                    if (voxelBoxSq(h, vx, vy, vz, x, y, z) > limit()) continue;
                    if (const VoxelHash::Run* run = h.voxelRun(vx, vy, vz))
                        fn(uint64_t(run->start), uint64_t(run->start) + run->count);
                }
            }
        }
        return;
    }
    // The key orders voxels by x, then y, then z; the cube's order is z, then y, then x.
    std::vector<std::pair<uint64_t, uint64_t>> hits;  // (z y x rank, slot)
    for (uint64_t s = 0; s < h.keys.size(); ++s) {
        const uint64_t k = h.keys[s];
        if (k == kVoxelEmptyKey || h.runs[s].count == 0) continue;
        const int64_t vx = int64_t(k >> 42) - 1048576, vy = int64_t((k >> 21) & 0x1FFFFF) - 1048576,
                      vz = int64_t(k & 0x1FFFFF) - 1048576;
        if (vx < rx.first || vx > rx.last || vy < ry.first || vy > ry.last || vz < rz.first || vz > rz.last)
            continue;
        hits.emplace_back(voxelKey(vz, vy, vx), s);
    }
    std::sort(hits.begin(), hits.end());
    for (const auto& hs : hits)
        fn(uint64_t(h.runs[hs.second].start), uint64_t(h.runs[hs.second].start) + h.runs[hs.second].count);
}

}  // namespace voxelhash

namespace voxelhash {

// The bits of the voxels next to an occupied one, or occupied, over the box grown by one.
void buildNearOccupied(VoxelHash& h) {
    const uint64_t dx = h.boxDim[0] + 2, dy = h.boxDim[1] + 2, dz = h.boxDim[2] + 2;
    h.nearOccupied.assign((dx * dy * dz + 63) / 64, 0);
    for (const uint64_t k : h.keys) {
        if (k == kVoxelEmptyKey) continue;
        int64_t v[3];
        unpackVoxelKey(k, v[0], v[1], v[2]);
        // The voxel's place in the grown box is one more than in the box, its neighbours one less
        // to one more than that.
        const uint64_t ux = uint64_t(v[0] - h.boxLo[0]), uy = uint64_t(v[1] - h.boxLo[1]),
                       uz = uint64_t(v[2] - h.boxLo[2]);
        for (uint64_t z = uz; z <= uz + 2; ++z)
            for (uint64_t y = uy; y <= uy + 2; ++y)
                for (uint64_t x = ux; x <= ux + 2; ++x) {
                    const uint64_t bit = x + dx * (y + dy * z);
                    h.nearOccupied[bit >> 6] |= uint64_t(1) << (bit & 63);
                }
    }
}

// The occupied bits are kept over a box of at most 64 cells a slot of the table (its bits take
// no more than its keys), or of up to 256 where they take no more than 64 MB: an ICP sample's
// scene with its trees and the site about the house is sparse in its box, and its queries, the
// registration's most, then find their voxels' runs by rank, side by side.
constexpr double kOccupiedCellsPerSlot = 64.0;
constexpr double kOccupiedCellsPerSlotSmall = 256.0;
constexpr double kOccupiedCellsSmall = 64.0 * 1024 * 1024 * 8;

bool occupiedBitsKept(double cells, double slots) {
    return cells <= kOccupiedCellsPerSlot * slots ||
           (cells <= kOccupiedCellsPerSlotSmall * slots && cells <= kOccupiedCellsSmall);
}

// The hash's occupied bits over the bounding box of its voxels, when the box is small enough.
void buildOccupied(VoxelHash& h) {
    const std::vector<uint64_t>& keys = h.keys;
    std::vector<uint64_t>& occupied = h.occupied;
    occupied.clear();
    h.nearOccupied.clear();
    int64_t lo[3] = {kVoxelKeyLimit, kVoxelKeyLimit, kVoxelKeyLimit};
    int64_t hi[3] = {-kVoxelKeyLimit, -kVoxelKeyLimit, -kVoxelKeyLimit};
    for (const uint64_t k : keys) {
        if (k == kVoxelEmptyKey) continue;
        int64_t v[3];
        unpackVoxelKey(k, v[0], v[1], v[2]);
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
    }
    if (h.voxels == 0) return;
    double cells = 1.0;
    for (int a = 0; a < 3; ++a) cells *= double(hi[a] - lo[a] + 1);
    if (!occupiedBitsKept(cells, double(keys.size()))) return;
    for (int a = 0; a < 3; ++a) h.boxLo[a] = lo[a], h.boxDim[a] = uint64_t(hi[a] - lo[a] + 1);
    occupied.assign((uint64_t(cells) + 63) / 64, 0);
    for (const uint64_t k : keys) {
        if (k == kVoxelEmptyKey) continue;
        int64_t v[3];
        unpackVoxelKey(k, v[0], v[1], v[2]);
        const uint64_t bit = uint64_t(v[0] - lo[0]) +
                             h.boxDim[0] * (uint64_t(v[1] - lo[1]) + h.boxDim[1] * uint64_t(v[2] - lo[2]));
        occupied[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
    buildNearOccupied(h);
}

// Each run's first position, the runs one after another in the occupied bits' order where the
// bits are kept (their runs by rank too), else in the table's; returns the points placed.
uint64_t placeRuns(VoxelHash& h) {
    uint64_t total = 0;
    h.boxRuns.clear();
    h.boxRank.clear();
    if (h.occupied.empty()) {
        for (VoxelHash::Run& r : h.runs) {
            r.start = uint32_t(total);
            total += r.count;
        }
        return total;
    }
    h.boxRuns.reserve(h.voxels);
    h.boxRank.resize(h.occupied.size());
    const uint64_t dx = h.boxDim[0], dxy = h.boxDim[0] * h.boxDim[1];
    for (size_t w = 0; w < h.occupied.size(); ++w) {
        h.boxRank[w] = uint32_t(h.boxRuns.size());
        for (uint64_t bits = h.occupied[w]; bits; bits &= bits - 1) {
            const uint64_t bit = uint64_t(w) * 64 + uint64_t(__builtin_ctzll(bits));
            const int64_t vx = h.boxLo[0] + int64_t(bit % dx), vy = h.boxLo[1] + int64_t(bit % dxy / dx),
                          vz = h.boxLo[2] + int64_t(bit / dxy);
            VoxelHash::Run& r = h.runs[size_t(h.findSlot(voxelKey(vx, vy, vz)))];
            r.start = uint32_t(total);
            total += r.count;
            h.boxRuns.push_back(r);
        }
    }
    return total;
}

}  // namespace voxelhash

void VoxelHash::build(const std::vector<float>& pts, double cellSize) {
    cell = std::max(cellSize, 1e-4);
    points = &pts;
    const double inv = 1.0 / cell;
    // Positions are 32-bit: a hash holds at most 2^32 - 2 points.
    const uint64_t n = std::min<uint64_t>(pts.size() / 3, 0xFFFFFFFEull);
    uint64_t size = 1024;
    while (size < n + n / 2) size *= 2;
    keys.assign(size, kVoxelEmptyKey);
    runs.assign(size, Run());
    const uint64_t mask = size - 1;

    std::vector<uint32_t> slotOf(n);
    constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < n; ++i) {
        slotOf[i] = kNoSlot;
        const float* p = &pts[i * 3];
        if (std::isnan(p[0])) continue;
        int64_t ix, iy, iz;
        if (!voxelCoord(p[0], inv, ix) || !voxelCoord(p[1], inv, iy) || !voxelCoord(p[2], inv, iz)) continue;
        const uint64_t key = voxelKey(ix, iy, iz);
        uint64_t s = mix64(key) & mask;
        while (keys[s] != key && keys[s] != kVoxelEmptyKey) s = (s + 1) & mask;
        keys[s] = key;
        ++runs[s].count;
        slotOf[i] = uint32_t(s);
    }
    voxels = 0;
    for (uint64_t s = 0; s < size; ++s) voxels += runs[s].count ? 1 : 0;
    voxelhash::buildOccupied(*this);
    const uint64_t total = voxelhash::placeRuns(*this);
    order.resize(total);
    sortedXyz.resize(total * 3);
    std::vector<uint32_t> cursor(size, 0);
    for (uint64_t i = 0; i < n; ++i) {
        if (slotOf[i] == kNoSlot) continue;
        const uint32_t s = slotOf[i];
        const uint64_t at = uint64_t(runs[s].start) + cursor[s]++;
        order[at] = uint32_t(i);
        sortedXyz[at * 3] = pts[i * 3];
        sortedXyz[at * 3 + 1] = pts[i * 3 + 1];
        sortedXyz[at * 3 + 2] = pts[i * 3 + 2];
    }
}

int64_t VoxelHash::findSlot(uint64_t key) const {
    const uint64_t mask = keys.size() - 1;
    uint64_t s = mix64(key) & mask;
    for (;;) {
        const uint64_t k = keys[s];
        if (k == key) return int64_t(s);
        if (k == kVoxelEmptyKey) return -1;
        s = (s + 1) & mask;
    }
}

namespace voxelhash {

// The points of one voxel's run against the query: the nearest below bestSq (the first of
// equals), its position into pos.
inline void scanRun(const VoxelHash& h, uint64_t b, uint64_t e, float x, float y, float z, float& bestSq,
                    int64_t& pos) {
    for (uint64_t at = b; at < e; ++at) {
        const float* p = &h.sortedXyz[at * 3];
        const float ex = p[0] - x, ey = p[1] - y, ez = p[2] - z;
        const float d2 = ex * ex + ey * ey + ez * ez;
        if (d2 < bestSq) {
            bestSq = d2;
            pos = int64_t(at);
        }
    }
}

// The cube walk of visitRing for a ring of at most kSmallRing voxels either side, every point
// of it inside the key range: each axis's squared distances are taken once (the same values,
// added in the same order), and the query's own voxel, already scanned for the bound, gives
// its nearest again where the walk meets it (the same point a second scan would keep).
constexpr int64_t kSmallRing = 3;

void nearestSmallRing(const VoxelHash& h, int64_t qx, int64_t qy, int64_t qz, int64_t r, float x, float y, float z,
                      float bound, int64_t ownPos, float& bestOut, int64_t& bestPosOut) {
    // Held here rather than through the references, so that the walk keeps them in registers.
    float best = bestOut;
    int64_t bestPos = bestPosOut;
    double ax[2 * kSmallRing + 1], ay[2 * kSmallRing + 1], az[2 * kSmallRing + 1];
    for (int64_t d = -r; d <= r; ++d) {
        ax[d + r] = axisSq(h, qx + d, x);
        ay[d + r] = axisSq(h, qy + d, y);
        az[d + r] = axisSq(h, qz + d, z);
    }
    auto limit = [&] { return double(std::min(bound, best)); };
    for (int64_t dz = -r; dz <= r; ++dz) {
        const double sz = az[dz + r];
        if (shortOf(sz) > limit()) continue;
        for (int64_t dy = -r; dy <= r; ++dy) {
            const double syz = ay[dy + r] + sz;
            if (shortOf(syz) > limit()) continue;
            for (int64_t dx = -r; dx <= r; ++dx) {
                if (shortOf(ax[dx + r] + ay[dy + r] + sz) > limit()) continue;
                if (dx == 0 && dy == 0 && dz == 0) {
                    if (ownPos >= 0 && bound < best) best = bound, bestPos = ownPos;
                    continue;
                }
                if (const VoxelHash::Run* run = h.voxelRun(qx + dx, qy + dy, qz + dz))
                    scanRun(h, run->start, uint64_t(run->start) + run->count, x, y, z, best, bestPos);
            }
        }
    }
    bestOut = best;
    bestPosOut = bestPos;
}

}  // namespace voxelhash

int32_t VoxelHash::nearest(float x, float y, float z, double radius, float* sqDist) const {
    using namespace voxelhash;
    float best = float(radius * radius);
    int64_t bestPos = -1;
    const int64_t r = ringCount(radius, 1.0 / cell);
    if (points && !keys.empty() && r >= 0) {
        const double inv = 1.0 / cell;
        const int64_t qx = queryCoord(x, inv), qy = queryCoord(y, inv), qz = queryCoord(z, inv);
        // The query's own voxel gives a bound first: the ordered pass below then looks only
        // at voxels that could hold a point as near, and still meets them in dz, dy, dx order,
        // so ties resolve as they would without the bound.
        float bound = best;
        int64_t ownPos = -1;
        const bool inRange = inKeyRange(qx) && inKeyRange(qy) && inKeyRange(qz);
        // A radius within a voxel (a little short of it, so that rounding never matters) reaches
        // only the voxels next to the query's: none holding a point, none is within it.
        if (inRange && r == 1 && double(radius) * double(radius) <= shortOf(cell * cell) && nothingNear(qx, qy, qz)) {
            if (sqDist) *sqDist = best;
            return -1;
        }
        if (inRange) {
            if (const Run* own = voxelRun(qx, qy, qz))
                scanRun(*this, own->start, uint64_t(own->start) + own->count, x, y, z, bound, ownPos);
        }
        const bool small = inRange && r <= kSmallRing && inKeyRange(qx - r) && inKeyRange(qx + r) &&
                           inKeyRange(qy - r) && inKeyRange(qy + r) && inKeyRange(qz - r) && inKeyRange(qz + r) &&
                           double(2 * r + 1) * double(2 * r + 1) * double(2 * r + 1) <= double(voxels) * 4.0 + 64.0;
        if (small) {
            nearestSmallRing(*this, qx, qy, qz, r, x, y, z, bound, ownPos, best, bestPos);
        } else {
            visitRing(
                *this, qx, qy, qz, r, x, y, z, [&] { return double(std::min(bound, best)); },
                [&](uint64_t b, uint64_t e) { scanRun(*this, b, e, x, y, z, best, bestPos); });
        }
    }
    if (sqDist) *sqDist = best;
    return bestPos < 0 ? -1 : int32_t(order[size_t(bestPos)]);
}

void VoxelHash::radiusSearch(float x, float y, float z, double radius, std::vector<uint32_t>& out) const {
    using namespace voxelhash;
    const int64_t r = ringCount(radius, 1.0 / cell);
    if (!points || keys.empty() || r < 0) return;
    const double inv = 1.0 / cell;
    const float r2 = float(radius * radius);
    const int64_t qx = queryCoord(x, inv), qy = queryCoord(y, inv), qz = queryCoord(z, inv);
    visitRing(
        *this, qx, qy, qz, r, x, y, z, [&] { return double(r2); },
        [&](uint64_t b, uint64_t e) {
            for (uint64_t at = b; at < e; ++at) {
                const float* p = &sortedXyz[at * 3];
                const float ex = p[0] - x, ey = p[1] - y, ez = p[2] - z;
                if (ex * ex + ey * ey + ez * ez <= r2) out.push_back(order[at]);
            }
        });
}

}  // namespace tolm
