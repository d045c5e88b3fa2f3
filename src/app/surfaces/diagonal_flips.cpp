/*
 * Swaps the shared diagonal of two neighbouring triangles when their four corners lie on one
 * circle within a tolerance and the other diagonal spans a smaller height difference. The mesh is
 * first turned into edge records, each naming up to two triangles, and triangles point back to
 * their records by slot. Constraints are marked on those records, then repeated passes flip edges
 * in a working copy, updating triangles, records and slots together so that later tests in the
 * same pass see the current mesh.
 */
#include "surfaces/diagonal_flips.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "surfaces/tin_geometry.h"

namespace tolm {
namespace {

// An edge with lo <= hi; t1 is -1 on a boundary edge. An edge with three or more uses, or with
// equal ends, is notManifold and is never flipped.
struct FlipEdge {
    uint32_t lo = 0, hi = 0;
    int32_t t0 = -1, t1 = -1;
    uint8_t notManifold = 0;
    uint8_t constrained = 0;
};

struct FiledHalfEdge {
    uint32_t hi;
    int32_t tri;
};

// One record per distinct edge, ordered by (lower, higher), built with a counting pass and a
// sort per lower vertex; triEdges gets each triangle's three record indices.
void buildFlipEdges(const std::vector<uint32_t>& tris, size_t nPoints, std::vector<FlipEdge>& edges,
                    std::vector<std::array<int32_t, 3>>& triEdges) {
    const size_t nt = tris.size() / 3;
    // Counts go one place up so that the running sum leaves start[i] at the beginning of vertex
    // i's bucket. Triangles 0,1,2 and 0,2,3 give start 0,4,5,6,6, and bucket 0 sorts to (1,t0),
    // (2,t0), (2,t1), (3,t1), so edge 0-2 joins triangles 0 and 1.
    std::vector<uint32_t> start(nPoints + 1, 0);
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = tris[3 * t + k], b = tris[3 * t + (k + 1) % 3];
            ++start[std::min(a, b) + 1];
        }
    for (size_t i = 0; i < nPoints; ++i) start[i + 1] += start[i];
    std::vector<FiledHalfEdge> filed(start[nPoints]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = tris[3 * t + k], b = tris[3 * t + (k + 1) % 3];
            filed[fill[std::min(a, b)]++] = {std::max(a, b), int32_t(t)};
        }
    edges.clear();
    edges.reserve(filed.size() / 2 + 8);
    triEdges.assign(nt, {-1, -1, -1});
    auto enterSlot = [&](int32_t t, int32_t e) {
        for (int32_t& s : triEdges[size_t(t)])
            if (s < 0) {
                s = e;
                return;
            }
    };
    for (size_t lo = 0; lo < nPoints; ++lo) {
        auto b = filed.begin() + start[lo], e = filed.begin() + start[lo + 1];
        std::sort(b, e, [](const FiledHalfEdge& x, const FiledHalfEdge& y) {
            return x.hi != y.hi ? x.hi < y.hi : x.tri < y.tri;
        });
        for (auto run = b; run != e;) {
            auto end = run;
            while (end != e && end->hi == run->hi) ++end;
            FlipEdge r;
            r.lo = uint32_t(lo);
            r.hi = run->hi;
            r.t0 = run->tri;
            r.t1 = end - run >= 2 ? (run + 1)->tri : -1;
            r.notManifold = (end - run >= 3 || r.lo == r.hi) ? 1 : 0;
            int32_t idx = int32_t(edges.size());
            edges.push_back(r);
            enterSlot(r.t0, idx);
            // A triangle that repeats a corner can hold both uses of an edge; it gets one slot for
            // it. Third and later triangles on an edge get none, so their slot stays -1 and
            // slotJoining fails there.
            if (r.t1 >= 0 && r.t1 != r.t0) enterSlot(r.t1, idx);
            run = end;
        }
    }
}

// Binary search, valid only while the records keep their (lo, hi) order. A flip rewrites lo and hi
// in place, so look edges up here before the first flip and through slotJoining afterwards.
int32_t findFlipEdge(const std::vector<FlipEdge>& edges, uint32_t a, uint32_t b) {
    uint32_t lo = std::min(a, b), hi = std::max(a, b);
    auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(lo, hi),
                               [](const FlipEdge& e, const std::pair<uint32_t, uint32_t>& k) {
                                   return e.lo != k.first ? e.lo < k.first : e.hi < k.second;
                               });
    if (it == edges.end() || it->lo != lo || it->hi != hi) return -1;
    return int32_t(it - edges.begin());
}

// The edge record among a triangle's slots that joins x and y, or -1.
int32_t slotJoining(const std::vector<FlipEdge>& edges, const std::array<int32_t, 3>& slots, uint32_t x,
                    uint32_t y) {
    uint32_t lo = std::min(x, y), hi = std::max(x, y);
    for (int32_t s : slots)
        if (s >= 0 && edges[size_t(s)].lo == lo && edges[size_t(s)].hi == hi) return s;
    return -1;
}

// Gives -1 when the triangle has no corner besides a and b, as in a degenerate one.
int32_t otherCorner(const uint32_t* tri, uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k)
        if (tri[k] != a && tri[k] != b) return int32_t(tri[k]);
    return -1;
}

void replaceTriangleOf(FlipEdge& e, int32_t from, int32_t to) {
    if (e.t0 == from)
        e.t0 = to;
    else if (e.t1 == from)
        e.t1 = to;
}

}  // namespace

int32_t flipDiagonalsByHeight(std::vector<uint32_t>& triangles, const std::vector<glm::dvec2>& points,
                              const std::vector<double>& heights,
                              const std::vector<std::pair<uint32_t, uint32_t>>& constraints, double eps) {
    if (triangles.size() / 3 < 2 || points.size() != heights.size()) return 0;
    // One index out of range rejects the whole call, with triangles untouched.
    for (uint32_t i : triangles)
        if (i >= points.size()) return 0;
    std::vector<uint32_t> work(triangles.begin(), triangles.begin() + (triangles.size() / 3) * 3);

    std::vector<FlipEdge> edges;
    std::vector<std::array<int32_t, 3>> triEdges;
    buildFlipEdges(work, points.size(), edges, triEdges);

    uint32_t maxIndex = *std::max_element(work.begin(), work.end());
    // A pair that is not an edge of the input mesh is ignored.
    for (const auto& c : constraints) {
        if (c.first == c.second || c.first > maxIndex || c.second > maxIndex) continue;
        int32_t e = findFlipEdge(edges, c.first, c.second);
        if (e >= 0) edges[size_t(e)].constrained = 1;
    }

    auto cross = [](const glm::dvec2& x, const glm::dvec2& y) { return x.x * y.y - x.y * y.x; };
    int32_t flips = 0;
    // A flip changes the quadrilaterals around it, so edges already visited may become flippable;
    // passes repeat until one makes no flip, eight at most.
    for (int pass = 0; pass < 8; ++pass) {
        int32_t passFlips = 0;
        for (size_t ei = 0; ei < edges.size(); ++ei) {
            FlipEdge& r = edges[ei];
            if (r.notManifold || r.constrained || r.t0 < 0 || r.t1 < 0) continue;
            const uint32_t a = r.lo, b = r.hi;
            int32_t t0 = r.t0, t1 = r.t1;
            int32_t ci = otherCorner(&work[3 * size_t(t0)], a, b);
            int32_t di = otherCorner(&work[3 * size_t(t1)], a, b);
            if (ci < 0 || di < 0 || ci == di) continue;
            uint32_t c = uint32_t(ci), d = uint32_t(di);
            const glm::dvec2 &pa = points[a], &pb = points[b], &pc = points[c], &pd = points[d];
            double o1 = orient2d(pa, pb, pc), o2 = orient2d(pa, pb, pd);
            double o3 = orient2d(pc, pd, pa), o4 = orient2d(pc, pd, pb);
            // c and d must lie strictly on opposite sides of a-b, and a and b of c-d: the
            // quadrilateral is then strictly convex and the new diagonal stays inside it.
            if (o1 == 0 || o2 == 0 || (o1 > 0) == (o2 > 0)) continue;
            if (o3 == 0 || o4 == 0 || (o3 > 0) == (o4 > 0)) continue;

            // Puts a, P1, P2 in counter-clockwise order, which the sign of the in-circle
            // determinant D depends on.
            glm::dvec2 P1 = o1 >= 0 ? pb : pc, P2 = o1 >= 0 ? pc : pb;
            glm::dvec2 e0 = pa - pd, e1 = P1 - pd, e2 = P2 - pd;
            double D = glm::dot(e0, e0) * cross(e1, e2) - glm::dot(e1, e1) * cross(e0, e2) +
                       glm::dot(e2, e2) * cross(e0, e1);
            double S = std::max({glm::dot(e0, e0), glm::dot(e1, e1), glm::dot(e2, e2)});
            // D grows with the fourth power of length and S with the second, so the quotient does
            // not depend on scale. For the unit square the terms of D are 1 - 2 + 1 = 0:
            // cocircular, so either diagonal is Delaunay.
            double normalised = S > 1e-300 ? D / (S * S) : 0.0;
            if (std::abs(normalised) > eps) continue;
            // Strictly smaller only, so a tie keeps its diagonal and a flip cannot be undone by
            // the next pass. Heights 0 and 10 at a and b against 5 and 5 at c and d flip, since 10
            // > 0.
            if (!(std::abs(heights[a] - heights[b]) > std::abs(heights[c] - heights[d]))) continue;

            int32_t ac = slotJoining(edges, triEdges[size_t(t0)], a, c);
            int32_t bc = slotJoining(edges, triEdges[size_t(t0)], b, c);
            int32_t ad = slotJoining(edges, triEdges[size_t(t1)], a, d);
            int32_t bd = slotJoining(edges, triEdges[size_t(t1)], b, d);
            // All four sides must be found before anything is written, so a skipped flip leaves no
            // half-updated state.
            if (ac < 0 || bc < 0 || ad < 0 || bd < 0) continue;

            auto store = [&](int32_t t, uint32_t x, uint32_t y, uint32_t z) {
                uint32_t* tri = &work[3 * size_t(t)];
                tri[0] = x;
                // Orders the corners counter-clockwise whatever the winding of the input triangles
                // was.
                if (orient2d(points[x], points[y], points[z]) >= 0) {
                    tri[1] = y;
                    tri[2] = z;
                } else {
                    tri[1] = z;
                    tri[2] = y;
                }
            };
            store(t0, c, d, a);
            store(t1, c, d, b);
            r.lo = std::min(c, d);
            r.hi = std::max(c, d);
            // t0 is now c, d, a and t1 is c, d, b, so only sides bc and ad change triangle; ac and
            // bd stay where they were.
            replaceTriangleOf(edges[size_t(bc)], t0, t1);
            replaceTriangleOf(edges[size_t(ad)], t1, t0);
            triEdges[size_t(t0)] = {int32_t(ei), ac, ad};
            triEdges[size_t(t1)] = {int32_t(ei), bc, bd};
            ++passFlips;
        }
        flips += passFlips;
        if (passFlips == 0) break;
    }
    // Leftover indices after the last full triple are not in work and keep their values.
    if (flips > 0) std::copy(work.begin(), work.end(), triangles.begin());
    return flips;
}

}  // namespace tolm
