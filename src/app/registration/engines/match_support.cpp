// Measures, thinning and pose arithmetic of the feature-based match.
#include "registration/engines/match_support.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "analysis/kd_tree.h"
#include "common/mix64.h"
#include "registration/engines/parallel_loops.h"

namespace tolm {

namespace matchsupport {

// Whole cell coordinates of a point; clamped far beyond any real cloud so the conversion to
// an integer stays defined.
struct CellKey {
    int64_t x, y, z;
    bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        return size_t(mix64(uint64_t(k.x) ^ mix64(uint64_t(k.y) ^ mix64(uint64_t(k.z)))));
    }
};

int64_t cellCoord(float v, double inv) {
    double c = std::floor(double(v) * inv);
    if (!(c > -4.0e18)) c = -4.0e18;  // NaN lands here too
    if (c > 4.0e18) c = 4.0e18;
    return int64_t(c);
}

CellKey cellOf(const float* p, double inv) {
    return CellKey{cellCoord(p[0], inv), cellCoord(p[1], inv), cellCoord(p[2], inv)};
}

// A flat open-addressed table of packed cell keys numbered 0, 1, 2, ... in the order they
// come: a slot holds only the ordinal (keys[ordinal] is its key), so the table stays a
// quarter of the size a key beside each ordinal would take (fresh pages cost more than the
// extra read). Grows at half full, so probes stay short.
struct OrdinalTable {
    std::vector<uint64_t> keys;  // by ordinal
    std::vector<uint32_t> slots;
    uint64_t mask = 0;

    explicit OrdinalTable(size_t expected) {
        size_t size = 1024;
        while (size < 2 * expected) size *= 2;
        slots.assign(size, UINT32_MAX);
        mask = size - 1;
        keys.reserve(expected);
    }
    uint32_t& probe(uint64_t key) {
        uint64_t at = mix64(key) & mask;
        while (slots[at] != UINT32_MAX && keys[slots[at]] != key) at = (at + 1) & mask;
        return slots[at];
    }
    // The key's ordinal; a new key takes the next one.
    uint32_t find(uint64_t key) {
        uint32_t* s = &probe(key);
        if (*s != UINT32_MAX) return *s;
        if (2 * (keys.size() + 1) > slots.size()) {
            slots.assign(slots.size() * 2, UINT32_MAX);
            mask = slots.size() - 1;
            for (size_t o = 0; o < keys.size(); ++o) probe(keys[o]) = uint32_t(o);
            s = &probe(key);
        }
        *s = uint32_t(keys.size());
        keys.push_back(key);
        return *s;
    }
};

// Each point's cell as an ordinal, cells numbered in the order their first point comes, into
// ord; returns the cell count. While every cell lies within 2^20 cells of the first point's on
// each axis, the three offsets pack into one key of a flat open-addressed table (one probe per
// change of cell); otherwise the whole coordinates key a map, so far cells never merge.
// Packed keys are numbered in fixed blocks of points that threads claim one after another,
// each block's cells in its own first-seen order; the blocks' cell lists, merged in block
// order, give the same numbering as one pass over the whole cloud. Claimed blocks, not one
// slice a thread: on a busy machine a pass would otherwise wait for its slowest thread.
size_t cellOrdinals(const std::vector<float>& in, double inv, std::vector<uint32_t>& ord) {
    const size_t n = in.size() / 3;
    ord.resize(n);
    if (n == 0) return 0;
    constexpr size_t kBlock = 32768;
    const size_t blocks = (n + kBlock - 1) / kBlock;
    constexpr int64_t kHalf = int64_t(1) << 20;
    const int64_t origin[3] = {cellCoord(in[0], inv), cellCoord(in[1], inv), cellCoord(in[2], inv)};
    std::vector<OrdinalTable> blockCells(blocks, OrdinalTable(0));
    std::atomic<bool> outside{false};
    parallelForWorkers(
        n, kBlock,
        [&](uint64_t b, uint64_t e) {
            OrdinalTable& table = blockCells[b / kBlock];
            uint64_t last = 0;
            uint32_t lastOrdinal = UINT32_MAX;
            for (size_t i = b; i < e; ++i) {
                const float* p = &in[i * 3];
                uint64_t key = 0;
                for (int a = 0; a < 3; ++a) {
                    const int64_t off = cellCoord(p[a], inv) - origin[a] + kHalf;
                    if (off < 0 || off >= 2 * kHalf) {
                        outside = true;
                        return;
                    }
                    key |= uint64_t(off) << (21 * a);
                }
                if (lastOrdinal == UINT32_MAX || key != last) {
                    lastOrdinal = table.find(key);
                    last = key;
                }
                ord[i] = lastOrdinal;
            }
        },
        nullptr, 0.0f, 0.0f);
    if (outside) {
        blockCells.clear();
        std::unordered_map<CellKey, uint32_t, CellKeyHash> map;
        map.reserve(n / 8 + 64);
        size_t cells = 0;
        for (size_t i = 0; i < n; ++i) {
            auto [it, made] = map.try_emplace(cellOf(&in[i * 3], inv), uint32_t(cells));
            cells += made;
            ord[i] = it->second;
        }
        return cells;
    }
    // The first block's numbers stand; the later blocks' are carried over to the whole count.
    if (blocks == 1) return blockCells[0].keys.size();
    size_t bound = 0;
    for (const OrdinalTable& t : blockCells) bound += t.keys.size();
    OrdinalTable all(bound);
    std::vector<uint32_t> renumber;
    for (size_t c = 0; c < blocks; ++c) {
        const std::vector<uint64_t>& keys = blockCells[c].keys;
        renumber.resize(keys.size());
        for (size_t k = 0; k < keys.size(); ++k) renumber[k] = all.find(keys[k]);
        blockCells[c] = OrdinalTable(0);
        if (c > 0)
            for (size_t i = c * kBlock, e = std::min(n, i + kBlock); i < e; ++i) ord[i] = renumber[ord[i]];
    }
    return all.keys.size();
}

}  // namespace matchsupport

void logLine(const std::function<void(const char*)>& log, const char* format, ...) {
    if (!log) return;
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    log(buf);
}

double medianSpacing(const std::vector<float>& points, const KdTree& tree) {
    const size_t n = points.size() / 3;
    if (n < 32) return 0.01;
    const size_t m = std::min<size_t>(n, 3000);
    const size_t step = std::max<size_t>(1, n / m);
    std::vector<double> values;
    values.reserve(n / step + 1);
    for (size_t i = 0; i < n; i += step) {
        int idx[2];
        float d2[2];
        int count = 0;
        kdTreeKnn(tree, 0, &points[i * 3], 2, count, idx, d2);
        if (count == 2) values.push_back(std::sqrt(double(std::max(d2[0], d2[1]))));
    }
    if (values.empty()) return 0.01;
    auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return std::max(double(float(*mid)), 0.0001);
}

double robustExtent(const std::vector<float>& points) {
    const size_t n = points.size() / 3;
    if (n < 32) return 1.0;
    const size_t step = std::max<size_t>(1, n / 20000);
    double len2 = 0.0;
    std::vector<float> v;
    for (int axis = 0; axis < 3; ++axis) {
        v.clear();
        for (size_t i = 0; i < n; i += step) v.push_back(points[i * 3 + size_t(axis)]);
        const size_t m = v.size();
        const size_t loRank = m * 3 / 100;
        size_t hiRank = m * 97 / 100;
        if (hiRank >= m) hiRank = m - 1;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(loRank), v.end());
        const double lo = v[loRank];
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(hiRank), v.end());
        const double hi = v[hiRank];
        const double e = std::max(hi - lo, 0.0);
        len2 += e * e;
    }
    return std::max(0.001, std::sqrt(len2));
}

size_t dropSparseVoxels(const std::vector<float>& in, double cell, int minCount, std::vector<float>& out) {
    out.clear();
    const size_t n = in.size() / 3;
    if (n == 0 || !(cell > 0.0) || minCount < 2) {
        out.assign(in.begin(), in.begin() + std::ptrdiff_t(n * 3));
        return n;
    }
    std::vector<uint32_t> ord;
    std::vector<int32_t> counts(matchsupport::cellOrdinals(in, 1.0 / cell, ord), 0);
    for (size_t i = 0; i < n; ++i) ++counts[ord[i]];
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) kept += counts[ord[i]] >= minCount;
    out.reserve(kept * 3);
    kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (counts[ord[i]] < minCount) continue;
        out.insert(out.end(), &in[i * 3], &in[i * 3] + 3);
        ++kept;
    }
    return kept;
}

namespace {

// The centroid of each cell's points, the cells keyed on the points as given or, with a turn,
// on the turned points.
void gridCentroids(const std::vector<float>& in, double cell, const RigidPose* turn, std::vector<float>& out) {
    out.clear();
    const size_t n = in.size() / 3;
    if (n == 0 || !(cell > 0.0)) {
        out.assign(in.begin(), in.begin() + std::ptrdiff_t(n * 3));
        return;
    }
    std::vector<uint32_t> ord;
    size_t cells = 0;
    if (turn) {
        std::vector<float> turned;
        transformPoints(in, *turn, turned);
        cells = matchsupport::cellOrdinals(turned, 1.0 / cell, ord);
    } else {
        cells = matchsupport::cellOrdinals(in, 1.0 / cell, ord);
    }
    struct Sum {
        double x = 0, y = 0, z = 0;
        int64_t count = 0;
    };
    std::vector<Sum> sums(cells);
    for (size_t i = 0; i < n; ++i) {
        Sum& s = sums[ord[i]];
        s.x += in[i * 3];
        s.y += in[i * 3 + 1];
        s.z += in[i * 3 + 2];
        ++s.count;
    }
    out.reserve(sums.size() * 3);
    for (const Sum& s : sums) {
        const double c = double(s.count);
        out.push_back(float(s.x / c));
        out.push_back(float(s.y / c));
        out.push_back(float(s.z / c));
    }
}

}  // namespace

void voxelCentroids(const std::vector<float>& in, double cell, std::vector<float>& out) {
    gridCentroids(in, cell, nullptr, out);
}

// A surface that lies along a lattice plane of the voxel grid (a face, or a low-index diagonal
// plane) is cut the same way all over: its points split by their noise into a full layer of
// cells and a sparse one, each cell gives one centroid whatever its count, and the centroids
// sit off the surface by a fraction of the noise all along it. A levelled scan's floor, ceiling
// and walls lie along the axes, and since the split depends on where each scan's grid falls,
// the fine fit of two scans tilted by thousandths of a degree. Here the vertical runs along
// (0.3, 0.1, 0.95) of the grid: at least 5.7 degrees from every lattice direction with indices
// up to 1 and from the plane square to it, so every level or plumb surface crosses the lattice
// planes within a few cells and the split averages out along it.
void obliqueVoxelCentroids(const std::vector<float>& in, double cell, std::vector<float>& out) {
    static const RigidPose turn = [] {
        // The shortest turn of (0, 0, 1) onto d: about z x d.
        const double len = std::sqrt(0.3 * 0.3 + 0.1 * 0.1 + 0.95 * 0.95);
        const double d[3] = {0.3 / len, 0.1 / len, 0.95 / len};
        const double side = std::sqrt(d[0] * d[0] + d[1] * d[1]), angle = std::atan2(side, d[2]);
        const double w[3] = {-d[1] / side * angle, d[0] / side * angle, 0.0};
        RigidPose p;
        poseRotationFromVector(w, p.r);
        return p;
    }();
    gridCentroids(in, cell, &turn, out);
}

void strideSample(const std::vector<float>& in, int step, std::vector<float>& out) {
    out.clear();
    const size_t k = size_t(std::max(1, step));
    const size_t n = in.size() / 3;
    out.reserve((n / k + 1) * 3);
    for (size_t i = 0; i < n; i += k) out.insert(out.end(), &in[i * 3], &in[i * 3] + 3);
}

void transformPoints(const std::vector<float>& in, const RigidPose& pose, std::vector<float>& out) {
    out.clear();
    out.resize(in.size() / 3 * 3);
    const int32_t n = int32_t(std::min<size_t>(in.size() / 3, size_t(INT32_MAX)));
    const float* src = in.data();
    float* dst = out.data();
    parallelForEven(n, [src, dst, &pose](int64_t b, int64_t e, unsigned) {
        for (int64_t i = b; i < e; ++i) {
            double q[3];
            applyPose(pose, src[i * 3], src[i * 3 + 1], src[i * 3 + 2], q);
            dst[i * 3] = float(q[0]);
            dst[i * 3 + 1] = float(q[1]);
            dst[i * 3 + 2] = float(q[2]);
        }
    });
}

void composePose(RigidPose& out, const RigidPose& a, const RigidPose& b) {
    RigidPose o;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += a.r[i * 3 + k] * b.r[k * 3 + j];
            o.r[i * 3 + j] = s;
        }
        o.t[i] = a.r[i * 3] * b.t[0] + a.r[i * 3 + 1] * b.t[1] + a.r[i * 3 + 2] * b.t[2] + a.t[i];
    }
    out = o;
}

void invertPose(const RigidPose& pose, RigidPose& out) {
    RigidPose o;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) o.r[i * 3 + j] = pose.r[j * 3 + i];
    for (int i = 0; i < 3; ++i)
        o.t[i] = -(o.r[i * 3] * pose.t[0] + o.r[i * 3 + 1] * pose.t[1] + o.r[i * 3 + 2] * pose.t[2]);
    out = o;
}

void poseRotationFromVector(const double w[3], double rot[9]) {
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (theta < 1e-12) {
        const double first[9] = {1, -w[2], w[1], w[2], 1, -w[0], -w[1], w[0], 1};
        std::copy(first, first + 9, rot);
        return;
    }
    const double k[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
    const double c = std::cos(theta), s = std::sin(theta), v = 1.0 - c;
    const double kx[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot[i * 3 + j] = (i == j ? c : 0.0) + s * kx[i * 3 + j] + v * k[i] * k[j];
}

bool posesClose(const RigidPose& a, const RigidPose& b, double maxAngle, double maxDistance) {
    double dot = 0.0;
    for (int i = 0; i < 9; ++i) dot += a.r[i] * b.r[i];
    const double c = std::clamp((dot - 1.0) * 0.5, -1.0, 1.0);
    const double dx = a.t[0] - b.t[0], dy = a.t[1] - b.t[1], dz = a.t[2] - b.t[2];
    return std::acos(c) < maxAngle && std::sqrt(dx * dx + dy * dy + dz * dz) < maxDistance;
}

double poseAngleDeg(const RigidPose& pose) {
    const double c = std::clamp((pose.r[0] + pose.r[4] + pose.r[8] - 1.0) * 0.5, -1.0, 1.0);
    return std::acos(c) * 57.29577951308232;
}

namespace {

// The turn from a's rotation to b's in a's frame (a^T b), as its angle in radians and
// v = 2 sin(angle) axis; atan2 keeps the thousandths of a degree that acos of the trace rounds away.
double relativeTurn(const RigidPose& a, const RigidPose& b, double v[3]) {
    double d[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            d[i * 3 + j] = a.r[i] * b.r[j] + a.r[3 + i] * b.r[3 + j] + a.r[6 + i] * b.r[6 + j];
    v[0] = d[7] - d[5], v[1] = d[2] - d[6], v[2] = d[3] - d[1];
    return std::atan2(0.5 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5 * (d[0] + d[4] + d[8] - 1.0));
}

}  // namespace

double poseAngleBetweenDeg(const RigidPose& a, const RigidPose& b) {
    double v[3];
    return relativeTurn(a, b, v) * 57.29577951308232;
}

double poseShiftBetween(const RigidPose& a, const RigidPose& b) {
    const double dx = a.t[0] - b.t[0], dy = a.t[1] - b.t[1], dz = a.t[2] - b.t[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void midPose(const RigidPose& a, const RigidPose& b, RigidPose& out) {
    double v[3];
    const double angle = relativeTurn(a, b, v);
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double f = len > 1e-15 ? 0.5 * angle / len : 0.25;  // half the turn; v / 4 for a tiny one
    const double w[3] = {v[0] * f, v[1] * f, v[2] * f};
    RigidPose half;
    poseRotationFromVector(w, half.r);
    RigidPose m;
    composePose(m, a, half);
    for (int i = 0; i < 3; ++i) m.t[i] = 0.5 * (a.t[i] + b.t[i]);
    out = m;
}

}  // namespace tolm
