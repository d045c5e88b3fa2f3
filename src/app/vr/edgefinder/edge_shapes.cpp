// The two outline tracers that work on the points themselves: the k-nearest-neighbour concave
// hull (one outer boundary) and the exact alpha shape (holes and islands too).
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "vr/edgefinder/edge_geometry.h"

namespace tolm {

namespace {

// Builds outlines from 2D points in two ways that share no state. concaveHullKnn cleans and sorts
// the points, then walks the boundary with chAttempt, retrying with more neighbours until a walk
// closes. alphaShapeEdges thins the points, has alphaShapeRawEdges find the pairs that an empty
// circle can touch, and joins those pairs into simplified chains. The circle tests go through
// AsGrid, which must be built from the same thinned points whose indices the edges carry.
constexpr float kShapePi = 3.14159265358979f;
constexpr float kShapeTwoPi = 6.28318530717958f;

// True when A (p to q) and B (b0 to b1) cross inside both: touching at an end never counts.
bool chCrosses(const glm::vec2& p, const glm::vec2& q, const glm::vec2& b0, const glm::vec2& b1) {
    const glm::vec2 ad = q - p, bd = b1 - b0;
    // D is the cross product of the two directions; near zero means parallel, so collinear overlap
    // also counts as no crossing. Example: (0,0)-(2,0) against (1,-1)-(1,1) gives D = 4 and t = s
    // = 0.5, a crossing.
    const float D = bd.y * ad.x - bd.x * ad.y;
    if (std::fabs(D) < 1e-12f) return false;
    const glm::vec2 w = b0 - p;
    const float t = (w.x * bd.y - w.y * bd.x) / D;
    const float s = (w.x * ad.y - w.y * ad.x) / D;
    return t > 1e-6f && t < 0.999999f && s > 1e-6f && s < 0.999999f;
}

struct ChCandidate {
    float d2 = 0;
    size_t index = 0;
    float key = 0;
};

// Walks clockwise from the given start, each time taking the leftmost turn among the k nearest
// unused points whose edge crosses no earlier hull edge. True only when the walk gets back to the
// start; on false, hull holds a partial walk. The closing point is not repeated in hull.
bool chAttempt(const std::vector<glm::vec2>& pts, size_t first, int k, std::vector<glm::vec2>& hull) {
    const size_t n = pts.size();
    std::vector<uint8_t> used(n, 0);
    hull.assign(1, pts[first]);
    used[first] = 1;
    size_t cur = first;
    // Heading 0 suits a start at the lowest point: all others lie at angles 0 to pi, so the first
    // edge goes to the one nearest the left side.
    float prevAngle = 0.0f;
    size_t steps = 0;
    const size_t limit = 4 * n + 16;
    std::vector<ChCandidate> cand;
    for (;;) {
        // The start becomes available again once three more points are in, otherwise the walk
        // could turn straight back and close on a sliver.
        if (steps == 3) used[first] = 0;
        cand.clear();
        for (size_t i = 0; i < n; ++i)
            if (!used[i]) {
                const glm::vec2 d = pts[i] - pts[cur];
                cand.push_back({d.x * d.x + d.y * d.y, i, 0.0f});
            }
        if (cand.empty()) return false;
        const size_t keep = std::min(size_t(k), cand.size());
        std::partial_sort(cand.begin(), cand.begin() + std::ptrdiff_t(keep), cand.end(),
                          [](const ChCandidate& a, const ChCandidate& b) {
                              return a.d2 < b.d2 || (a.d2 == b.d2 && a.index < b.index);
                          });
        cand.resize(keep);
        // ref points back along the last edge, and a key is the clockwise angle from there to the
        // candidate. Heading up (pi/2), a point to the left has key pi/2 and one to the right
        // 3pi/2, so left is tried first.
        const float ref = prevAngle + kShapePi;
        for (ChCandidate& c : cand) {
            float key = std::fmod(ref - std::atan2(pts[c.index].y - pts[cur].y, pts[c.index].x - pts[cur].x),
                                  kShapeTwoPi);
            // Lifts negative remainders into range and turns a key near zero, a direct reversal,
            // into a full turn, so going back is the last choice.
            if (key < 1e-5f) key += kShapeTwoPi;
            c.key = key;
        }
        // Equal turn keys are broken by point index, so the hull never depends on the sort.
        std::sort(cand.begin(), cand.end(), [](const ChCandidate& a, const ChCandidate& b) {
            return a.key < b.key || (a.key == b.key && a.index < b.index);
        });
        // SIZE_MAX means that no candidate is free of crossings; the attempt then fails and the
        // caller tries a larger k. The newest hull edge is left out of the test because it ends at
        // the current point.
        size_t chosen = SIZE_MAX;
        for (const ChCandidate& c : cand) {
            bool crosses = false;
            if (hull.size() > 2)
                for (size_t j = 0; j + 2 < hull.size() && !crosses; ++j)
                    crosses = chCrosses(pts[cur], pts[c.index], hull[j], hull[j + 1]);
            if (!crosses) {
                chosen = c.index;
                break;
            }
        }
        if (chosen == SIZE_MAX) return false;
        prevAngle = std::atan2(pts[chosen].y - pts[cur].y, pts[chosen].x - pts[cur].x);
        if (chosen == first) return hull.size() >= 3;
        used[chosen] = 1;
        hull.push_back(pts[chosen]);
        cur = chosen;
        if (++steps >= limit) return false;
    }
}

}  // namespace

// Takes the points by value because it filters and sorts them. Returns false with an empty polygon
// when fewer than three distinct points remain or no attempt closes.
bool concaveHullKnn(std::vector<glm::vec2> points, int k, std::vector<glm::vec2>& polygon) {
    polygon.clear();
    // NaN must go before the sort, whose comparison would otherwise not be a valid ordering.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const glm::vec2& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); }),
                 points.end());
    std::sort(points.begin(), points.end(),
              [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<glm::vec2> pts;
    pts.reserve(points.size());
    for (const glm::vec2& p : points)
        if (pts.empty() || glm::length(p - pts.back()) >= 1e-6f) pts.push_back(p);
    if (pts.size() < 3) return false;
    // chAttempt cannot close on three points, as it frees the start only after three others, so
    // the triangle is returned directly.
    if (pts.size() == 3) {
        polygon = pts;
        return true;
    }
    // The lowest point, leftmost on a tie, is a corner of the outline, as the walk's starting
    // heading requires.
    size_t first = 0;
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i].y < pts[first].y || (pts[i].y == pts[first].y && pts[i].x < pts[first].x)) first = i;
    std::vector<glm::vec2> hull;
    // A larger k follows dents less closely but closes more readily. With k = 9 the tries are 9,
    // 14, 19, 24 and 29.
    for (int kk = std::max(k, 3); kk <= 33; kk += 5)
        if (chAttempt(pts, first, kk, hull)) {
            polygon = hull;
            return true;
        }
    return false;
}

namespace {

// Grid indices of (x, y) for the cell size, when both fit the 32-bit halves of a key.
bool asGridIndex(float x, float y, float cell, int64_t& i, int64_t& j) {
    const double fx = std::floor(double(x) / cell), fy = std::floor(double(y) / cell);
    // Written as a negated test so NaN is refused too, and done before the casts, which are
    // undefined for values out of range.
    if (!(std::fabs(fx) < 2147483647.0 && std::fabs(fy) < 2147483647.0)) return false;
    i = int64_t(fx);
    j = int64_t(fy);
    return true;
}

struct AsEdge {
    uint32_t i, j;
};

}  // namespace

// Keeps the first point met in each cell of a quarter radius, in input order. A search cell of 2r
// then holds about 8 x 8 = 64 points at most, which bounds the cost of the circle tests however
// dense the input is.
void alphaShapeThin(const std::vector<glm::vec2>& points, float radius, std::vector<glm::vec2>& out) {
    out.clear();
    const float h = 0.25f * radius;
    std::unordered_set<int64_t> taken;
    for (const glm::vec2& p : points) {
        int64_t i, j;
        if (!asGridIndex(p.x, p.y, h, i, j)) continue;  // non-finite or beyond any key
        if (taken.insert(packGridKey(i, j)).second) out.push_back(p);
    }
}

namespace {

// The search grid of cell 2r: cells as floor(x / 2r), each listing its points in index order.
// Dense (one start offset per cell) when the points' cells span a modest area, a hash map
// otherwise; both visit the same points in the same order.
struct AsGrid {
    int64_t gx0 = 0, gy0 = 0, w = 0, h = 0;
    // Dense layout: the points of cell c are items[start[c]] up to, not including, items[start[c +
    // 1]], so start has one entry more than there are cells.
    std::vector<uint32_t> start, items;
    std::vector<glm::vec2> cellPoints;  // the points in items' order: a cell's scan stays in cache
    std::unordered_map<int64_t, std::vector<uint32_t>> sparse;
    // Borrowed: the point vector must outlive the grid and stay unchanged.
    const std::vector<glm::vec2>* points = nullptr;
    bool dense = false;

    // Calls fn on the cell's points until it returns false, and returns false only in that case.
    // Empty cells and cells beyond the grid count as passed, so callers can ask for neighbours at
    // the border.
    template <class Fn>
    bool forCell(int64_t gx, int64_t gy, Fn&& fn) const {
        if (dense) {
            const int64_t x = gx - gx0, y = gy - gy0;
            if (x < 0 || y < 0 || x >= w || y >= h) return true;
            const size_t c = size_t(y * w + x);
            for (uint32_t k = start[c]; k < start[c + 1]; ++k)
                if (!fn(items[k], cellPoints[k])) return false;
            return true;
        }
        const auto it = sparse.find(packGridKey(gx, gy));
        if (it == sparse.end()) return true;
        for (uint32_t k : it->second)
            if (!fn(k, (*points)[k])) return false;
        return true;
    }
};

void asBuildGrid(const std::vector<glm::vec2>& pts, const std::vector<int64_t>& ci, const std::vector<int64_t>& cj,
                 const std::vector<uint8_t>& in, AsGrid& g) {
    g.points = &pts;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (size_t k = 0; k < ci.size(); ++k)
        if (in[k]) {
            x0 = std::min(x0, ci[k]);
            x1 = std::max(x1, ci[k]);
            y0 = std::min(y0, cj[k]);
            y1 = std::max(y1, cj[k]);
        }
    // Counted in double because two spans near 2^32 would overflow a 64-bit product. With no
    // usable point x0 stays above x1, the count is 0 and the empty hash map is used.
    const double cells = x0 <= x1 ? double(x1 - x0 + 1) * double(y1 - y0 + 1) : 0.0;
    g.dense = cells > 0 && cells <= std::max(4.0 * double(ci.size()), double(1 << 20));
    if (!g.dense) {
        g.sparse = std::unordered_map<int64_t, std::vector<uint32_t>>(8);
        g.sparse.max_load_factor(1.0f);
        for (uint32_t k = 0; k < ci.size(); ++k)
            if (in[k]) g.sparse[packGridKey(ci[k], cj[k])].push_back(k);
        return;
    }
    g.gx0 = x0;
    g.gy0 = y0;
    g.w = x1 - x0 + 1;
    g.h = y1 - y0 + 1;
    g.start.assign(size_t(g.w * g.h) + 1, 0);
    // Counting sort: each count goes one slot up, so the running sum leaves every cell's first
    // offset. Counts 2, 0, 3 become start 0, 2, 2, 5.
    for (size_t k = 0; k < ci.size(); ++k)
        if (in[k]) ++g.start[size_t((cj[k] - y0) * g.w + (ci[k] - x0)) + 1];
    for (size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
    g.items.resize(g.start.back());
    // A copy of the offsets moves forward while filling, leaving start intact; ascending k keeps
    // each cell in index order.
    std::vector<uint32_t> fill(g.start.begin(), g.start.end() - 1);
    for (uint32_t k = 0; k < ci.size(); ++k)
        if (in[k]) g.items[fill[size_t((cj[k] - y0) * g.w + (ci[k] - x0))]++] = k;
    g.cellPoints.resize(g.items.size());
    for (size_t k = 0; k < g.items.size(); ++k) g.cellPoints[k] = pts[g.items[k]];
}

}  // namespace

// Finds each pair that some circle of radius r passes through with no other point inside. Pairs
// come out once, with the smaller index first. r must be above zero, since the cell size divides
// the coordinates.
void alphaShapeRawEdges(const std::vector<glm::vec2>& pts, float r, std::vector<std::pair<uint32_t, uint32_t>>& edges) {
    edges.clear();
    // With cells of 2r, both the partners of a point and the points that can block a circle lie
    // within the 3 x 3 cells around it.
    const float cell = 2.0f * r;
    std::vector<int64_t> ci(pts.size()), cj(pts.size());
    std::vector<uint8_t> inGrid(pts.size(), 0);
    for (uint32_t k = 0; k < pts.size(); ++k)
        inGrid[k] = asGridIndex(pts[k].x, pts[k].y, cell, ci[k], cj[k]) ? 1 : 0;  // thinned points always fit
    AsGrid grid;
    asBuildGrid(pts, ci, cj, inGrid, grid);
    // The slightly smaller radius keeps points that sit on the rim, give or take rounding, from
    // blocking the circle.
    const float block2 = (0.999f * r) * (0.999f * r);
    const auto circleEmpty = [&](const glm::vec2& c, uint32_t i, uint32_t j) {
        int64_t gx, gy;
        if (!asGridIndex(c.x, c.y, cell, gx, gy)) return false;
        const auto clear = [&](uint32_t k, const glm::vec2& pk) {
            if (k == i || k == j) return true;
            const glm::vec2 d = pk - c;
            return !(d.x * d.x + d.y * d.y < block2);
        };
        // An existence test: the centre's own cell first, where a blocking point most likely is.
        static const int8_t order[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
        for (const auto& o : order)
            if (!grid.forCell(gx + o[0], gy + o[1], clear)) return false;
        return true;
    };
    const float r2 = r * r;
    // Points are visited cell by cell (neighbouring cells stay in cache); each edge keeps the
    // rank it has in the plain order (point i, then neighbour cell, then j), restored at the end.
    struct Found {
        uint32_t i, cellRank, j;
    };
    std::vector<Found> found;
    const auto visit = [&](uint32_t i) {
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                const uint32_t rank = uint32_t((dy + 1) * 3 + (dx + 1));
                grid.forCell(ci[i] + dx, cj[i] + dy, [&](uint32_t j, const glm::vec2& pj) {
                    if (j <= i) return true;
                    const glm::vec2 d = pj - pts[i];
                    const float d2 = d.x * d.x + d.y * d.y;
                    // Points 2r or more apart share no usable circle and would make the root below
                    // negative; nearly equal points would divide by zero.
                    if (d2 >= 4.0f * r2 || d2 < 1e-12f) return true;
                    const glm::vec2 m = 0.5f * (pts[i] + pj);
                    // Scales the perpendicular so that it reaches from the midpoint to the
                    // circle's centre. With r = 1 and d = (1.2, 0), f is 0.667 and the offset
                    // 0.667 * 1.2 = 0.8, which is sqrt(1 - 0.36).
                    const float f = std::sqrt((r2 - d2 / 4.0f) / d2);
                    const glm::vec2 left(-d.y, d.x);
                    // One empty side is enough: outlines have points on one side only, while a
                    // thin strand may be free on both.
                    if (circleEmpty(m + f * left, i, j) || circleEmpty(m - f * left, i, j)) found.push_back({i, rank, j});
                    return true;
                });
            }
    };
    if (grid.dense) {
        for (uint32_t i : grid.items) visit(i);
    } else {
        for (uint32_t i = 0; i < pts.size(); ++i)
            if (inGrid[i]) visit(i);
    }
    // Within one neighbour cell the js come in index order, so (i, cell, j) is the plain order.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.i != b.i ? a.i < b.i : a.cellRank != b.cellRank ? a.cellRank < b.cellRank : a.j < b.j;
    });
    edges.reserve(found.size());
    for (const Found& f : found) edges.push_back({f.i, f.j});
}

void alphaShapeEdges(const std::vector<glm::vec2>& points, float shapeSize, std::vector<Seg2f>& out) {
    out.clear();
    // shapeSize is the circle's diameter, so 0.08 gives r = 0.04, thinning cells of 0.01 and a
    // simplify tolerance of 0.014.
    const float half = 0.5f * shapeSize;
    const float r = half > 0.001f ? half : 0.001f;  // also NaN
    std::vector<glm::vec2> pts;
    alphaShapeThin(points, r, pts);
    if (pts.size() < 3) return;
    std::vector<std::pair<uint32_t, uint32_t>> edgeList;
    alphaShapeRawEdges(pts, r, edgeList);
    std::vector<AsEdge> edges;
    edges.reserve(edgeList.size());
    for (const auto& [i, j] : edgeList) edges.push_back({i, j});
    if (edges.empty()) return;

    std::unordered_map<uint32_t, std::vector<uint32_t>> adj;
    for (uint32_t e = 0; e < edges.size(); ++e) {
        adj[edges[e].i].push_back(e);
        adj[edges[e].j].push_back(e);
    }
    std::vector<uint8_t> used(edges.size(), 0);
    std::vector<glm::vec2> chain, simple;
    // Each edge ends up in exactly one chain. A chain grows only from its second end, so a line
    // entered in the middle comes out as two chains, the rest being picked up by a later e.
    for (uint32_t e = 0; e < edges.size(); ++e) {
        if (used[e]) continue;
        used[e] = 1;
        std::vector<uint32_t> idx{edges[e].i, edges[e].j};
        for (size_t appended = 0; appended < edges.size();) {
            const uint32_t last = idx.back();
            uint32_t next = UINT32_MAX;
            // At a branch the unused edge with the lowest index wins, which keeps the result
            // repeatable.
            for (uint32_t f : adj[last])
                if (f != e && !used[f]) {
                    next = f;
                    break;
                }
            if (next == UINT32_MAX) break;
            used[next] = 1;
            idx.push_back(edges[next].i == last ? edges[next].j : edges[next].i);
            ++appended;
            // Back at the first vertex the loop is complete; that vertex now stands at both ends,
            // so the closing segment is written too.
            if (idx.back() == idx.front()) break;
        }
        chain.clear();
        for (uint32_t k : idx) chain.push_back(pts[k]);
        simplifyPolyline(chain, 0.35f * r, simple);
        for (size_t k = 0; simple.size() > 1 && k + 1 < simple.size(); ++k)
            out.push_back({simple[k].x, simple[k].y, simple[k + 1].x, simple[k + 1].y});
    }
}

}  // namespace tolm
