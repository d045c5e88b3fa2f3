// Boundary extrusion of one surface. The duplicates are inserted before the break-line vertices
// so those stay last, as the surface build expects.
#include "surfaces/surface_extrude.h"

#include <algorithm>
#include <unordered_set>

#include "drawing/face_height.h"
#include "surfaces/tin_geometry.h"

namespace tolm {

namespace {

// Extrudes part of a surface's outline in place: outline edges with both ends selected become run
// edges, their vertices are duplicated, two triangles join each run edge to its duplicate, and the
// outline is rebuilt around the strip. The tests that can refuse come before the insertion, so a
// refusal leaves vertices, triangles and outline as they were. After the insertion old and new
// numbering are in use side by side: runEdges and run keep the old indices, the surface's own
// lists hold the new ones.
bool extrudeHasDirectedEdge(const std::vector<uint32_t>& tris, uint32_t a, uint32_t b) {
    for (size_t t = 0; t + 2 < tris.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            if (tris[t + k] == a && tris[t + (k + 1) % 3] == b) return true;
    return false;
}

}  // namespace

bool extrudeSurfaceEdge(Surface3D& s, std::vector<int> selected, std::vector<std::pair<uint32_t, uint32_t>>* moved) {
    if (moved) moved->clear();
    if (s.baseVertices.empty()) s.baseVertices = s.vertices;
    const size_t n = s.vertices.size() / 3;
    if (n == 0 || s.boundaryEdges.size() < 2) return false;
    if (s.baseVertices.size() != 3 * n) return false;  // lists that disagree cannot be extended alike
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::vector<uint8_t> sel(n, 0), run(n, 0);
    for (int i : selected)
        if (i >= 0 && size_t(i) < n) sel[size_t(i)] = 1;

    std::vector<std::pair<uint32_t, uint32_t>> runEdges;
    for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2) {
        uint32_t a = s.boundaryEdges[e], b = s.boundaryEdges[e + 1];
        // Both ends must be selected: with outline edges 0-1, 1-2 and 2-3 and vertices 1 and 2
        // selected, only 1-2 is a run edge.
        if (a < n && b < n && sel[a] && sel[b] && a != b) {
            runEdges.push_back({a, b});
            run[a] = run[b] = 1;
        }
    }
    if (runEdges.empty()) return false;

    // With n = 10, breakStart = 8 and two run vertices, the duplicates become 8 and 9, old vertex
    // 8 becomes 10, and breakStart ends at 10.
    const size_t at = s.breakStart >= 0 ? std::min(size_t(s.breakStart), n) : n;
    std::vector<uint32_t> newIndex(n, 0);
    uint32_t k = 0;
    for (size_t i = 0; i < n; ++i)
        if (run[i]) newIndex[i] = uint32_t(at) + k++;
    auto shifted = [&](uint32_t i) { return i >= at ? i + k : i; };

    extrudeInsertPoints(n, k, at, run, s.baseVertices);
    extrudeInsertPoints(n, k, at, run, s.vertices);
    for (uint32_t& t : s.triangles) t = shifted(t);
    for (uint32_t& e : s.boundaryEdges) e = shifted(e);
    if (s.breakStart >= 0) s.breakStart += int32_t(k);

    std::unordered_set<uint64_t> runKeys;
    for (auto [a, b] : runEdges) {
        const uint32_t a1 = shifted(a), b1 = shifted(b), na = newIndex[a], nb = newIndex[b];
        // Two triangles of the same facing walk their shared edge in opposite directions. Where
        // the surface already goes from a1 to b1, the strip therefore goes from b1 to a1.
        if (extrudeHasDirectedEdge(s.triangles, a1, b1))
            s.triangles.insert(s.triangles.end(), {b1, a1, na, b1, na, nb});
        else
            s.triangles.insert(s.triangles.end(), {a1, b1, nb, a1, nb, na});
        runKeys.insert(edgeKey(a1, b1));
    }

    // Outline edges and run edges per vertex, to find the run's ends.
    std::vector<uint32_t> outlineCount(n, 0), runCount(n, 0);
    std::vector<uint32_t> outline;
    for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2) {
        uint32_t a = s.boundaryEdges[e], b = s.boundaryEdges[e + 1];
        if (!runKeys.count(edgeKey(a, b))) outline.insert(outline.end(), {a, b});
    }
    for (auto [a, b] : runEdges) {
        outline.insert(outline.end(), {newIndex[a], newIndex[b]});
        ++runCount[a], ++runCount[b];
    }
    // Old outline edges per original vertex (the shifted list, mapped back).
    for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2)
        for (int side = 0; side < 2; ++side) {
            uint32_t v = s.boundaryEdges[e + side];
            uint32_t orig = v >= at + k ? v - k : (v >= at ? UINT32_MAX : v);
            if (orig < n) ++outlineCount[orig];
        }
    // A vertex inside a run has as many outline edges as run edges. At a run's end one is left
    // over, for example 2 against 1, and the edge to its duplicate closes the outline. A run
    // around a whole loop has no ends and gets no side edges.
    for (size_t v = 0; v < n; ++v)
        if (run[v] && runCount[v] > 0 && outlineCount[v] > runCount[v])
            outline.insert(outline.end(), {shifted(uint32_t(v)), newIndex[v]});
    s.boundaryEdges = std::move(outline);

    if (moved)
        for (size_t v = 0; v < n; ++v)
            if (run[v]) moved->push_back({shifted(uint32_t(v)), newIndex[v]});
    return true;
}

}  // namespace tolm
