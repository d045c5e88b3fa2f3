// The ring walk and gap closing are quadratic in the ends: they serve selections of tens of
// lines, so no spatial index is kept.
#include "drawing/face_loops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <mutex>

#include <glm/geometric.hpp>

#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

double flDist(const glm::dvec3& a, const glm::dvec3& b) {
    return glm::length(a - b);
}

}  // namespace

// Welds the segment ends into numbered vertices, then repeatedly joins the two nearest vertices
// that a single edge touches. The choice is greedy: the shortest gap goes first, whatever that
// leaves for the later ones.
std::vector<Seg3d> gapConnectors(const std::vector<Seg3d>& segments, double tolerance) {
    std::vector<glm::dvec3> verts;
    std::vector<std::pair<int, int>> edges;
    PointCells grid(tolerance);
    auto weld = [&](const glm::dvec3& p) {
        uint32_t best = UINT32_MAX;
        grid.near(p, [&](uint32_t i) {
            // Takes the lowest vertex number within the tolerance, not the nearest, so the result
            // does not depend on the order in which the grid visits its cells.
            if (i < best && flDist(verts[i], p) <= tolerance) best = i;
        });
        if (best != UINT32_MAX) return int(best);
        verts.push_back(p);
        grid.add(p, uint32_t(verts.size() - 1));
        return int(verts.size() - 1);
    };
    for (const Seg3d& s : segments) {
        int a = weld(toVec(s.a));
        int b = weld(toVec(s.b));
        edges.emplace_back(a, b);
    }
    std::vector<Seg3d> out;
    // A connector takes two vertices from one touch to two, so the dangling ones run out by
    // themselves; the cap is a second bound on the loop.
    const size_t cap = verts.size() + 5;
    while (out.size() < cap) {
        std::vector<int> touch(verts.size(), 0);
        for (const auto& e : edges) {
            touch[size_t(e.first)]++;
            // A segment with both ends welded to one vertex counts there once.
            if (e.second != e.first) touch[size_t(e.second)]++;
        }
        std::vector<int> dangling;
        for (size_t i = 0; i < verts.size(); ++i)
            if (touch[i] == 1) dangling.push_back(int(i));
        if (dangling.size() < 2) break;
        double best = 1e300;
        int bi = -1, bj = -1;
        for (size_t i = 0; i < dangling.size(); ++i) {
            for (size_t j = i + 1; j < dangling.size(); ++j) {
                const int vi = dangling[i], vj = dangling[j];
                bool joined = false;
                for (const auto& e : edges)
                    if ((e.first == vi && e.second == vj) || (e.first == vj && e.second == vi)) joined = true;
                // The two ends of a lone segment both dangle, and joining them would only double
                // that segment. For two parallel lines of length 10 lying 1 apart, the joins are
                // therefore the two short gaps of length 1, which makes a ring of four edges.
                if (joined) continue;
                const double d = flDist(verts[size_t(vi)], verts[size_t(vj)]);
                if (d < best) {
                    best = d;
                    bi = vi;
                    bj = vj;
                }
            }
        }
        // Dangling vertices remain, but each pair of them already shares an edge, as with one
        // segment on its own.
        if (bi < 0) break;
        Seg3d c;
        fromVec(c.a, verts[size_t(bi)]);
        fromVec(c.b, verts[size_t(bj)]);
        out.push_back(c);
        edges.emplace_back(bi, bj);
    }
    return out;
}

// Closes the gaps first, then walks from edge to edge through the nearest unused end. Success
// needs a single ring that uses all the edges; a branch or a second separate ring ends in an error
// with the ring empty.
FaceLoop buildFaceLoop(const std::vector<Seg3d>& segments) {
    FaceLoop r;
    if (segments.size() < 2) {
        r.error = "Create Face: select at least 2 lines (a loop, chain, or 2 lines)";
        return r;
    }
    double sum = 0.0;
    for (const Seg3d& s : segments) sum += flDist(toVec(s.a), toVec(s.b));
    // One percent of the mean segment length, but at least 0.001. Four lines of length 5 give
    // 0.05. The same value serves the connectors, the walk and the closing test, so they agree on
    // which ends meet.
    const double tol = std::max(0.001, 0.01 * sum / double(segments.size()));
    r.weldTolerance = tol;
    r.connectors = gapConnectors(segments, tol);
    std::vector<Seg3d> edges = segments;
    edges.insert(edges.end(), r.connectors.begin(), r.connectors.end());
    // Two lines over the same two ends leave nothing dangling, so no connector is made and two
    // edges remain.
    if (edges.size() < 3) {
        r.error = "Create Face: need at least 3 edges to form a loop";
        return r;
    }
    std::vector<char> used(edges.size(), 0);
    // The first segment's direction from a to b sets the direction of the whole ring, and with it
    // the side its normal points to.
    r.ring.push_back(toVec(edges[0].a));
    r.ring.push_back(toVec(edges[0].b));
    used[0] = 1;
    // Ends by id 2 e + (0 for a, 1 for b). The nearest end strictly within the tolerance wins;
    // among equal distances the lowest edge, and a before b.
    PointCells ends(tol);
    for (size_t e = 0; e < edges.size(); ++e) {
        ends.add(toVec(edges[e].a), uint32_t(2 * e));
        ends.add(toVec(edges[e].b), uint32_t(2 * e + 1));
    }
    // One step for each edge after the first, so a finished walk has used them all. Four edges
    // give five vertices, the last of them back at the start.
    for (size_t step = 0; step + 1 < edges.size(); ++step) {
        const glm::dvec3 last = r.ring.back();
        double best = tol;
        uint32_t cand = UINT32_MAX;
        ends.near(last, [&](uint32_t id) {
            const size_t e = id / 2;
            if (used[e]) return;
            const double d = flDist(id % 2 ? toVec(edges[e].b) : toVec(edges[e].a), last);
            // best starts at tol, so without the test of cand an end at exactly that distance
            // would pass as a tie.
            if (d < best || (d == best && cand != UINT32_MAX && id < cand)) {
                best = d;
                cand = id;
            }
        });
        if (cand == UINT32_MAX) {
            r.ring.clear();
            r.error = "Create Face: selection isn't a single connectable loop";
            return r;
        }
        const size_t e = cand / 2;
        used[e] = 1;
        // Entering an edge by one end adds its other end. The position of the entered end is
        // dropped, so a small gap there closes onto the vertex already in the ring.
        r.ring.push_back(cand % 2 ? toVec(edges[e].a) : toVec(edges[e].b));
    }
    if (flDist(r.ring.back(), r.ring.front()) <= tol) {
        r.ring.pop_back();
        return r;
    }
    r.ring.clear();
    r.error = "Create Face: could not close the loop";
    return r;
}

std::vector<glm::dvec3> faceRing(const Face& f) {
    std::vector<glm::dvec3> ring(f.v.size() / 3);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = glm::dvec3(f.v[3 * i], f.v[3 * i + 1], f.v[3 * i + 2]);
    return ring;
}

// Recomputes the normal along with the vertices, so callers that change a ring through here cannot
// leave the two out of step.
void setFaceRing(Face& f, const std::vector<glm::dvec3>& ring) {
    f.v.resize(ring.size() * 3);
    for (size_t i = 0; i < ring.size(); ++i) {
        f.v[3 * i] = ring[i].x;
        f.v[3 * i + 1] = ring[i].y;
        f.v[3 * i + 2] = ring[i].z;
    }
    fromVec(f.n, polygonNormal(ring));
}

Face makeFace(const std::vector<glm::dvec3>& ring, const uint8_t rgba[4], const char* layer) {
    Face f;
    setFaceRing(f, ring);
    std::copy(rgba, rgba + 4, f.rgba);
    setFixedText(f.layer, layer ? std::string(layer) : std::string());
    return f;
}

bool facePlane(const Face& f, glm::dvec3& point, glm::dvec3& normal) {
    if (f.v.size() / 3 < 3) return false;
    for (double c : f.v)
        if (!std::isfinite(c)) return false;
    glm::dvec3 n = toVec(f.n);
    const std::vector<glm::dvec3> ring = faceRing(f);
    // The stored normal is preferred and keeps its side; the ring's own normal steps in when the
    // stored one is not finite or has almost no length.
    if (!std::isfinite(glm::dot(n, n)) || glm::length(n) < 1e-12) n = polygonNormal(ring);
    const double len = glm::length(n);
    // Written as a negated comparison so that a length that is not a number is refused as well.
    if (!(len >= 1e-12)) return false;
    normal = n / len;
    point = ring[0];
    return true;
}

int splitFaceEdgesIn(std::vector<Face>& faces, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& m) {
    auto near2 = [](const glm::dvec3& p, const glm::dvec3& q) {
        const glm::dvec3 d = p - q;
        return glm::dot(d, d) <= 1e-6;
    };
    int changed = 0;
    for (Face& f : faces) {
        const size_t n = f.v.size() / 3;
        if (n == 0) continue;
        std::vector<glm::dvec3> ring = faceRing(f);
        for (size_t i = 0; i < n; ++i) {
            const glm::dvec3& p = ring[i];
            const glm::dvec3& q = ring[(i + 1) % n];
            if ((near2(p, a) && near2(q, b)) || (near2(p, b) && near2(q, a))) {
                // The new corner goes between p and q. For the closing edge of a ring of four, i =
                // 3 and m is appended at index 4. The insertion invalidates the references p and
                // q, so the loop must end here.
                ring.insert(ring.begin() + std::ptrdiff_t(i + 1), m);
                setFaceRing(f, ring);
                ++changed;
                break;
            }
        }
    }
    return changed;
}

int splitFaceEdges(VrShared& shared, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& m) {
    int changed = 0;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        changed = splitFaceEdgesIn(shared.faces.items, a, b, m);
    }
    // Raised once after the lock is released, however many faces changed, and not at all when none
    // did.
    if (changed > 0) shared.faces.revision.fetch_add(1);
    return changed;
}

bool followMovedVertices(std::vector<Face>& faces, const std::vector<glm::dvec3>& oldPoints,
                         const std::vector<glm::dvec3>& newPoints, double tol) {
    if (oldPoints.empty() || oldPoints.size() != newPoints.size()) return false;
    const double tol2 = tol * tol;
    // The floor keeps the cell size above zero for a tolerance of zero.
    PointCells grid(std::max(tol, 1e-9) * 2.0);
    grid.reserve(oldPoints.size() * 2);
    for (size_t i = 0; i < oldPoints.size(); ++i) grid.add(oldPoints[i], uint32_t(i));
    bool any = false;
    for (Face& f : faces) {
        const size_t n = f.v.size() / 3;
        bool moved = false;
        // Each vertex is looked up once at its position before the move. With the moves A to B and
        // B to C in one call, a vertex at A stops at B.
        for (size_t k = 0; k < n; ++k) {
            double* v = &f.v[3 * k];
            const glm::dvec3 p(v[0], v[1], v[2]);
            size_t best = SIZE_MAX;
            grid.near(p, [&](uint32_t i) {
                if (i >= best) return;
                const glm::dvec3 d = p - oldPoints[i];
                if (glm::dot(d, d) <= tol2) best = i;
            });
            if (best != SIZE_MAX) {
                fromVec(v, newPoints[best]);
                moved = true;
            }
        }
        if (moved) {
            // Waits until the whole ring has moved, since a normal taken halfway would mix old and
            // new corners.
            fromVec(f.n, polygonNormal(faceRing(f)));
            any = true;
        }
    }
    return any;
}

bool followMovedVerticesLocked(VrShared& shared, const std::vector<glm::dvec3>& oldPoints,
                               const std::vector<glm::dvec3>& newPoints) {
    bool changed = false;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        changed = followMovedVertices(shared.faces.items, oldPoints, newPoints, 0.001);
    }
    if (changed) shared.faces.revision.fetch_add(1);
    return changed;
}

}  // namespace tolm
