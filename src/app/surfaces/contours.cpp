/*
 * Turns a triangulated surface into contour polylines. surfaceContours lists the wanted heights,
 * major ones first, and for each it cuts the triangles into loose segments, welds these into
 * chains, drops short chains and rounds the rest. Welding is needed because neighbouring triangles
 * compute their shared cut point separately. A closed chain repeats its first point at the end,
 * which is how the smoothing recognises a ring.
 */
#include "surfaces/contours.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>

namespace tolm {
namespace {

constexpr size_t kContourSegmentBudget = 1500000;
constexpr double kMaxLevelsPerSet = 2000;

struct WeldKey {
    int64_t x, y, z;
    bool operator==(const WeldKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct WeldKeyHash {
    size_t operator()(const WeldKey& k) const {
        uint64_t h = uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= uint64_t(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

int64_t weldCoord(double v, double tol) {
    double r = std::round(v / tol);
    // The negated test also catches NaN; converting NaN or an out-of-range double to int64_t would
    // be undefined.
    if (!(r > -9e18)) return INT64_MIN;
    if (r > 9e18) return INT64_MAX;
    return int64_t(r);
}

// The levels k * step + base for k from ceil((lo - base) / step) to floor((hi - base) / step);
// false when there are more than the limit (or the range is not finite).
bool levelRange(double lo, double hi, double base, double step, int64_t& k0, int64_t& k1) {
    // For heights 10.3 to 12.1, base 0 and step 0.5, k runs from ceil(20.6) = 21 to floor(24.2) =
    // 24, giving levels 10.5 to 12. If no level fits, k1 ends below k0 and the result is still
    // true, so the caller's loop runs zero times.
    double a = std::ceil((lo - base) / step), b = std::floor((hi - base) / step);
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    if (b - a + 1.0 > kMaxLevelsPerSet) return false;
    k0 = int64_t(a);
    k1 = int64_t(b);
    return true;
}

double polylineLength(const std::vector<glm::dvec3>& p) {
    double len = 0.0;
    for (size_t i = 1; i < p.size(); ++i) len += glm::length(p[i] - p[i - 1]);
    return len;
}

}  // namespace

void sliceSurfaceAtLevel(const Surface3D& s, double level, std::vector<Seg3d>& segments) {
    if (s.triangles.size() < 3) return;
    const size_t nv = s.vertices.size() / 3;
    const double* v = s.vertices.data();
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
        uint32_t idx[3] = {s.triangles[t], s.triangles[t + 1], s.triangles[t + 2]};
        if (idx[0] >= nv || idx[1] >= nv || idx[2] >= nv) continue;
        double d[3];
        bool below[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = v[3 * idx[k] + 2] - level;
            // A corner exactly on the level counts as above, so a triangle is cut on two edges or
            // none, and the divisor below cannot be zero. Heights 9, 10, 12 at level 10 are cut at
            // the second corner (tt = 1) and two thirds of the way from the third corner to the
            // first.
            below[k] = d[k] < 0.0;
        }
        glm::dvec3 cut[2];
        int cuts = 0;
        for (int k = 0; k < 3 && cuts < 2; ++k) {
            int a = k, b = (k + 1) % 3;
            if (below[a] == below[b]) continue;
            double tt = d[a] / (d[a] - d[b]);
            glm::dvec3 pa(v[3 * idx[a]], v[3 * idx[a] + 1], v[3 * idx[a] + 2]);
            glm::dvec3 pb(v[3 * idx[b]], v[3 * idx[b] + 1], v[3 * idx[b] + 2]);
            cut[cuts++] = pa + tt * (pb - pa);
        }
        // A triangle that touches the level from below with one corner yields the same point
        // twice; that empty segment is dropped here.
        if (cuts == 2 && glm::length(cut[1] - cut[0]) > 1e-9) {
            Seg3d seg;
            for (int c = 0; c < 3; ++c) {
                seg.a[c] = cut[0][c];
                seg.b[c] = cut[1][c];
            }
            segments.push_back(seg);
        }
    }
}

std::vector<std::vector<glm::dvec3>> contourPolylines(const std::vector<Seg3d>& segments, double tolerance) {
    std::vector<std::vector<glm::dvec3>> out;
    if (segments.empty() || !(tolerance > 0.0)) return out;
    std::unordered_map<WeldKey, uint32_t, WeldKeyHash> nodeOf;
    nodeOf.reserve(segments.size() * 2);
    std::vector<glm::dvec3> nodePos;
    std::vector<std::vector<uint32_t>> nodeEdges;
    // The first point in a cell fixes the node's position. Nodes are numbered in order of arrival
    // and the map is never iterated, so the output order does not depend on hashing.
    auto node = [&](const double* p) {
        WeldKey k{weldCoord(p[0], tolerance), weldCoord(p[1], tolerance), weldCoord(p[2], tolerance)};
        auto [it, fresh] = nodeOf.try_emplace(k, uint32_t(nodePos.size()));
        if (fresh) {
            nodePos.push_back({p[0], p[1], p[2]});
            nodeEdges.emplace_back();
        }
        return it->second;
    };
    std::vector<std::array<uint32_t, 2>> edges(segments.size());
    for (size_t e = 0; e < segments.size(); ++e) {
        uint32_t a = node(segments[e].a), b = node(segments[e].b);
        edges[e] = {a, b};
        if (a == b) continue;  // welded into one node: never followed
        nodeEdges[a].push_back(uint32_t(e));
        nodeEdges[b].push_back(uint32_t(e));
    }
    std::vector<uint8_t> used(segments.size(), 0);
    for (size_t e = 0; e < segments.size(); ++e)
        if (edges[e][0] == edges[e][1]) used[e] = 1;

    auto firstUnused = [&](uint32_t n) -> int64_t {
        for (uint32_t e : nodeEdges[n])
            if (!used[e]) return e;
        return -1;
    };
    auto walk = [&](uint32_t start) {
        std::vector<glm::dvec3> line = {nodePos[start]};
        uint32_t cur = start;
        for (;;) {
            int64_t e = firstUnused(cur);
            if (e < 0) break;
            used[size_t(e)] = 1;
            cur = edges[size_t(e)][0] == cur ? edges[size_t(e)][1] : edges[size_t(e)][0];
            line.push_back(nodePos[cur]);
            if (cur == start) break;
        }
        if (line.size() >= 2) out.push_back(std::move(line));
    };
    // Open chains go first, each from a node with a single unused segment, because starting in the
    // middle would split a chain in two. The loop after this one picks up what is left, such as
    // rings, which have no end to start from.
    for (uint32_t n = 0; n < nodePos.size(); ++n) {
        int unusedCount = 0;
        for (uint32_t e : nodeEdges[n]) unusedCount += used[e] ? 0 : 1;
        if (unusedCount == 1) walk(n);
    }
    for (size_t e = 0; e < segments.size(); ++e)
        if (!used[e]) walk(edges[e][0]);
    return out;
}

void chaikinSmooth(std::vector<glm::dvec3>& points, int passes, double closeTolerance, double ratio) {
    // NaN passes both comparisons unchanged and is replaced on the next line. The upper limit
    // stays below 0.5, where the two new points of a segment would coincide.
    double r = ratio > 0.49 ? 0.49 : (ratio < 0.01 ? 0.01 : ratio);
    if (!(r == r)) r = 0.25;
    double q = 1.0 - r;
    std::vector<glm::dvec3> next;
    for (int p = 0; p < passes; ++p) {
        size_t n = points.size();
        if (n < 3) return;
        next.clear();
        if (glm::length(points.back() - points.front()) <= closeTolerance) {
            size_t ring = n - 1;
            next.reserve(2 * ring + 1);
            for (size_t i = 0; i < ring; ++i) {
                const glm::dvec3 &a = points[i], &b = points[(i + 1) % ring];
                next.push_back(q * a + r * b);
                next.push_back(r * a + q * b);
            }
            next.push_back(next.front());
        } else {
            next.reserve(2 * n);
            // The end points of an open line are kept, otherwise each pass would pull the contour
            // back from its ends. On a segment from 0 to 4, ratio 0.25 puts the new points at 1
            // and 3.
            next.push_back(points.front());
            for (size_t i = 0; i + 1 < n; ++i) {
                next.push_back(q * points[i] + r * points[i + 1]);
                next.push_back(r * points[i] + q * points[i + 1]);
            }
            next.push_back(points.back());
        }
        points.swap(next);
    }
}

void surfaceContours(const Surface3D& s, std::vector<ContourLine>& out, double zMin, double zMax) {
    out.clear();
    if (s.vertices.size() < 9 || s.triangles.size() < 3) return;
    double M = s.majorStep > 1e-6 ? s.majorStep : 0.0;
    double m = s.minorStep > 1e-6 ? s.minorStep : 0.0;
    if (M == 0.0 && m == 0.0) return;
    double lo = 1e300, hi = -1e300;
    for (size_t i = 2; i < s.vertices.size(); i += 3) {
        lo = std::min(lo, s.vertices[i]);
        hi = std::max(hi, s.vertices[i]);
    }
    if (!(hi > lo)) return;
    // Levels are in stored heights, without the datum shift. With base 0, shift 0.3 and step 1, k
    // = 10 gives 9.7, which reads 10 once the shift is added. zMin and zMax are compared with the
    // stored value.
    const double B = s.contourBaseZ - s.datumShift;

    struct Level {
        double z;
        bool major;
    };
    std::vector<Level> levels;
    int64_t k0 = 0, k1 = -1;
    if (M > 0.0) {
        if (!levelRange(lo, hi, B, M, k0, k1)) return;
        for (int64_t k = k0; k <= k1; ++k) {
            double L = double(k) * M + B;
            if (zMin <= L && L <= zMax) levels.push_back({L, true});
        }
    }
    if (m > 0.0) {
        if (!levelRange(lo, hi, B, m, k0, k1)) {
            levels.clear();
            return;
        }
        for (int64_t k = k0; k <= k1; ++k) {
            double L = double(k) * m + B;
            if (M > 0.0) {
                double x = (L - B) / M;
                // Skips a minor level that falls on a major one. With M = 5 and m = 1, the level
                // 10 above the base gives x = 2 and is skipped; 11 gives 2.2, which is 0.2 * 5 = 1
                // away, and stays.
                if (std::abs(x - std::round(x)) * M < 1e-6) continue;
            }
            if (zMin <= L && L <= zMax) levels.push_back({L, false});
        }
    }

    size_t budget = kContourSegmentBudget;
    int passes = std::clamp(s.contourSmoothPasses, 0, 8);
    std::vector<Seg3d> segs;
    for (const Level& lv : levels) {
        segs.clear();
        sliceSurfaceAtLevel(s, lv.z, segs);
        // A level larger than the remaining budget is skipped whole, while a later, smaller one
        // can still fit. Major levels come first in the list and so have first claim.
        if (segs.empty() || segs.size() > budget) continue;
        budget -= segs.size();
        for (auto& line : contourPolylines(segs, 1e-4)) {
            // Measured before smoothing, which shortens a line by cutting its corners.
            if (s.contourMinLength > 0.0f && polylineLength(line) < double(s.contourMinLength)) continue;
            chaikinSmooth(line, passes, 1e-4, double(s.contourSmoothStrength));
            if (line.size() >= 2) out.push_back({std::move(line), lv.z, lv.major});
        }
    }
}

}  // namespace tolm
