/*
 * Turns listed vertex pairs into edges of an existing triangulation by swapping diagonals, so
 * vertices are neither added nor moved. Triangles near a constraint are found through a raster and
 * entered in an edge table that gives the two sides of an edge. Each constraint flips away the
 * edges that cross it, and only after the last one do repeated passes restore the Delaunay
 * property. The edge table and the triangle list must change together, so each swap goes through
 * one flip routine.
 */
#include "surfaces/constrained_edges.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>

#include "surfaces/segment_raster.h"
#include "surfaces/tin_geometry.h"

namespace tolm {
namespace {

using Tri = std::array<uint32_t, 3>;

// pts is a reference and must outlive the mesh. tris holds the whole triangulation, but table
// knows just the triangles passed to enter(), so an edge on the rim of that set shows one triangle
// and cannot be flipped.
struct ConstraintMesh {
    const std::vector<glm::dvec2>& pts;
    std::vector<Tri> tris;
    EdgeTriangles table;
    std::unordered_set<uint64_t> constrained;

    explicit ConstraintMesh(const std::vector<glm::dvec2>& p) : pts(p) {}

    void enter(int32_t t) {
        const Tri& tr = tris[size_t(t)];
        for (int k = 0; k < 3; ++k) {
            auto it =
                table.try_emplace(edgeKey(tr[k], tr[(k + 1) % 3]), std::array<int32_t, 2>{-1, -1}).first;
            if (it->second[0] < 0)
                it->second[0] = t;
            else if (it->second[1] < 0)
                it->second[1] = t;
        }
    }

    // The vertex of t that is neither u nor v, or -1.
    int64_t opposite(int32_t t, uint32_t u, uint32_t v) const {
        for (uint32_t x : tris[size_t(t)])
            if (x != u && x != v) return x;
        return -1;
    }

    // The two triangles of edge (u, v) with their far vertices c and d when they form a
    // strictly convex quadrilateral.
    bool convexQuad(uint64_t key, int32_t& t0, int32_t& t1, uint32_t& c, uint32_t& d) const {
        auto it = table.find(key);
        // Flipped edges stay in the table with empty slots, so finding the key does not prove that
        // the edge still exists.
        if (it == table.end() || it->second[0] < 0 || it->second[1] < 0) return false;
        uint32_t u = uint32_t(key >> 32), v = uint32_t(key & 0xFFFFFFFFu);
        t0 = it->second[0];
        t1 = it->second[1];
        int64_t cc = opposite(t0, u, v), dd = opposite(t1, u, v);
        if (cc < 0 || dd < 0 || cc == dd) return false;
        c = uint32_t(cc);
        d = uint32_t(dd);
        const glm::dvec2 &pu = pts[u], &pv = pts[v], &pc = pts[c], &pd = pts[d];
        double o1 = orient2d(pu, pv, pc), o2 = orient2d(pu, pv, pd);
        double o3 = orient2d(pc, pd, pu), o4 = orient2d(pc, pd, pv);
        // The ends of each diagonal must lie strictly on opposite sides of the other. With u
        // (0,0), v (2,0), c (1,1) and d (3,-1), v lies on the line c-d, so o4 is 0 and the swap is
        // refused: it would create the flat triangle c, d, v.
        return o1 != 0 && o2 != 0 && (o1 > 0) != (o2 > 0) && o3 != 0 && o4 != 0 && (o3 > 0) != (o4 > 0);
    }

    Tri ccw(uint32_t a, uint32_t b, uint32_t c) const {
        if (orient2d(pts[a], pts[b], pts[c]) < 0) return {a, c, b};
        return {a, b, c};
    }

    // Replaces the diagonal u-v of the quadrilateral by c-d.
    void flip(int32_t t0, int32_t t1, uint32_t u, uint32_t v, uint32_t c, uint32_t d) {
        // Both triangles must be unlinked before either is rewritten, because unlinkTriangle reads
        // the old corners from tris. Both must also be out before either enters: edge u-d passes
        // from t1 to t0, and t0 would find no free slot while t1 and an outer neighbour fill them.
        unlinkTriangle(table, tris, t0);
        unlinkTriangle(table, tris, t1);
        tris[size_t(t0)] = ccw(c, d, u);
        tris[size_t(t1)] = ccw(c, d, v);
        enter(t0);
        enter(t1);
    }

    bool crossesConstraint(uint32_t u, uint32_t v, uint32_t a, uint32_t b) const {
        if (u == a || u == b || v == a || v == b) return false;
        return segmentsCross(pts[u], pts[v], pts[a], pts[b]);
    }

    void forceConstraint(uint32_t a, uint32_t b);
    bool restorePass();
};

void ConstraintMesh::forceConstraint(uint32_t a, uint32_t b) {
    uint64_t ab = edgeKey(a, b);
    // Recorded before the early return, so that an edge which already exists is also protected
    // from restorePass.
    constrained.insert(ab);
    auto found = table.find(ab);
    if (found != table.end() && (found->second[0] >= 0 || found->second[1] >= 0)) return;

    const glm::dvec2 &pa = pts[a], &pb = pts[b];
    double bx0 = std::min(pa.x, pb.x), bx1 = std::max(pa.x, pb.x);
    double by0 = std::min(pa.y, pb.y), by1 = std::max(pa.y, pb.y);
    std::deque<uint64_t> queue;
    for (const auto& [key, slots] : table) {
        if (slots[0] < 0 && slots[1] < 0) continue;
        uint32_t u = uint32_t(key >> 32), v = uint32_t(key & 0xFFFFFFFFu);
        if (u == a || u == b || v == a || v == b) continue;
        const glm::dvec2 &pu = pts[u], &pv = pts[v];
        if (std::max(pu.x, pv.x) < bx0 || std::min(pu.x, pv.x) > bx1) continue;
        if (std::max(pu.y, pv.y) < by0 || std::min(pu.y, pv.y) > by1) continue;
        if (segmentsCross(pu, pv, pa, pb)) queue.push_back(key);
    }
    // The queue is processed in its own order for determinism: sort what the hash gave.
    std::sort(queue.begin(), queue.end());

    // Each look at an edge costs one unit, retries included, so an edge that never becomes convex
    // cannot loop forever. Three crossing edges give (3 + 4) * 64 = 448 looks.
    int64_t budget = (int64_t(queue.size()) + 4) * 64;
    while (budget >= 1 && !queue.empty()) {
        uint64_t e = queue.front();
        queue.pop_front();
        --budget;
        uint32_t u = uint32_t(e >> 32), v = uint32_t(e & 0xFFFFFFFFu);
        auto it = table.find(e);
        if (it == table.end() || it->second[0] < 0 || it->second[1] < 0) continue;
        // An earlier constraint is not flipped away for a later one, so the order of the list
        // matters when two of them cross.
        if (constrained.count(e) || !crossesConstraint(u, v, a, b)) continue;
        int32_t t0, t1;
        uint32_t c, d;
        if (!convexQuad(e, t0, t1, c, d)) {
            queue.push_back(e);  // retried after the others have moved
            continue;
        }
        flip(t0, t1, u, v, c, d);
        if (crossesConstraint(c, d, a, b)) queue.push_back(edgeKey(c, d));
    }
}

bool ConstraintMesh::restorePass() {
    // The keys are copied because flip() can add table entries, which may invalidate a running
    // iterator. Sorting keeps the flip order independent of the hash order.
    std::vector<uint64_t> keys;
    keys.reserve(table.size());
    for (const auto& kv : table) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    bool flipped = false;
    for (uint64_t key : keys) {
        if (constrained.count(key)) continue;
        int32_t t0, t1;
        uint32_t c, d;
        if (!convexQuad(key, t0, t1, c, d)) continue;
        uint32_t u = uint32_t(key >> 32), v = uint32_t(key & 0xFFFFFFFFu);
        glm::dvec2 P = pts[v], Q = pts[c];
        if (!(orient2d(pts[u], pts[v], pts[c]) > 0)) std::swap(P, Q);
        glm::dvec2 e0 = pts[u] - pts[d], e1 = P - pts[d], e2 = Q - pts[d];
        auto cross = [](const glm::dvec2& x, const glm::dvec2& y) { return x.x * y.y - x.y * y.x; };
        double inCircle = glm::dot(e0, e0) * cross(e1, e2) - glm::dot(e1, e1) * cross(e0, e2) +
                          glm::dot(e2, e2) * cross(e0, e1);
        // Positive means d lies inside the circle through u, v and c. For u (0,0), v (1,0), c
        // (0,1) and d (0.5,-0.1) the sum is 0.156 + 0.13 - 0.146 = 0.14, so c-d replaces u-v. Zero
        // keeps the edge, so that two equally good diagonals do not alternate.
        if (inCircle > 0) {
            flip(t0, t1, u, v, c, d);
            flipped = true;
        }
    }
    return flipped;
}

}  // namespace

// Must run while tris[t] still holds the corners it was entered with. Edges that are not in the
// table are skipped.
void unlinkTriangle(EdgeTriangles& table, const std::vector<std::array<uint32_t, 3>>& tris, int32_t t) {
    const Tri& tr = tris[size_t(t)];
    for (int k = 0; k < 3; ++k) {
        auto it = table.find(edgeKey(tr[k], tr[(k + 1) % 3]));
        if (it == table.end()) continue;
        for (int32_t& slot : it->second)
            if (slot == t) slot = -1;
    }
}

void insertConstrainedEdges(std::vector<uint32_t>& triangles, const std::vector<glm::dvec2>& points,
                            const std::vector<std::pair<uint32_t, uint32_t>>& constraints) {
    if (triangles.size() < 3 || constraints.empty()) return;
    const size_t np = points.size();
    auto valid = [np](const std::pair<uint32_t, uint32_t>& c) {
        return c.first != c.second && c.first < np && c.second < np;
    };
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    bool any = false;
    for (const auto& c : constraints) {
        if (!valid(c)) continue;
        for (uint32_t i : {c.first, c.second}) {
            x0 = std::min(x0, points[i].x);
            y0 = std::min(y0, points[i].y);
            x1 = std::max(x1, points[i].x);
            y1 = std::max(y1, points[i].y);
        }
        any = true;
    }
    if (!any) return;

    ConstraintMesh m(points);
    const size_t nt = triangles.size() / 3;
    m.tris.resize(nt);
    for (size_t t = 0; t < nt; ++t)
        m.tris[t] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};

    SegmentRaster raster;
    raster.reset(x0, y0, x1, y1, int64_t(nt));
    for (const auto& c : constraints)
        if (valid(c)) raster.markSegment(points[c.first], points[c.second]);

    std::vector<int32_t> candidates;
    for (size_t t = 0; t < nt; ++t) {
        const Tri& tr = m.tris[t];
        // Triangles with an index out of range never reach the table, so the mesh methods can read
        // pts unchecked. They are copied to the output as they are.
        if (tr[0] >= np || tr[1] >= np || tr[2] >= np) continue;
        const glm::dvec2 &a = points[tr[0]], &b = points[tr[1]], &c = points[tr[2]];
        if (raster.anyInRect(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                             std::max({a.y, b.y, c.y})))
            candidates.push_back(int32_t(t));
    }
    m.table.reserve(candidates.size() * 3 + 16);
    for (int32_t t : candidates) m.enter(t);

    for (const auto& c : constraints)
        if (valid(c)) m.forceConstraint(c.first, c.second);
    // A flip can spoil the edges around it, so passes repeat until one changes nothing, at most
    // eight times.
    for (int pass = 0; pass < 8; ++pass)
        if (!m.restorePass()) break;

    triangles.clear();
    for (const Tri& tr : m.tris) {
        if (tr[0] < np && tr[1] < np && tr[2] < np &&
            std::abs(orient2d(points[tr[0]], points[tr[1]], points[tr[2]])) < 1e-18)
            continue;
        triangles.insert(triangles.end(), tr.begin(), tr.end());
    }
}

}  // namespace tolm
