// Surface point removal: mark, bridge the outline over marked outline points, renumber, rebuild.
#include "surfaces/surface_point_removal.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "surfaces/surface_build.h"
#include "surfaces/tin_geometry.h"

namespace tolm {

namespace {

// Outline edges as an append-only list. A removed edge is only flagged in alive, so the edge
// numbers stored in at stay valid while bridges are added.
struct RemovalOutline {
    std::vector<uint32_t> a, b;
    std::vector<uint8_t> alive;
    std::unordered_map<uint32_t, std::vector<uint32_t>> at;  // vertex -> edges touching it

    void add(uint32_t x, uint32_t y) {
        uint32_t e = uint32_t(a.size());
        a.push_back(x), b.push_back(y), alive.push_back(1);
        at[x].push_back(e);
        at[y].push_back(e);  // a self-loop is listed twice
    }
    // For a self-loop this gives u itself.
    uint32_t other(uint32_t e, uint32_t u) const { return a[e] != u ? a[e] : b[e]; }
};

}  // namespace

int removeSurfacePoints(Surface3D& s, std::vector<int> indices, double spacing) {
    if (s.baseVertices.empty()) s.baseVertices = s.vertices;
    const size_t n = s.vertices.size() / 3;
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::vector<uint8_t> marked(n, 0);
    size_t k = 0;
    for (int i : indices)
        if (i >= 0 && size_t(i) < n) marked[size_t(i)] = 1, ++k;
    // k counts distinct valid vertices, so n - k cannot wrap below zero.
    if (k == 0 || n - k < 3) return 0;
    if (s.baseVertices.size() != 3 * n) return 0;  // a base list that does not match cannot be renumbered

    // Copied after the base list was filled, so a rollback keeps that filling.
    Surface3D before = s;
    RemovalOutline w;
    for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2) w.add(s.boundaryEdges[e], s.boundaryEdges[e + 1]);

    // Bridges join the same list, so a run of marked points closes up step by step. In the outline
    // 0-1-2-3-4 with 1 and 2 marked, vertex 1 leaves the bridge 0-2, then vertex 2 turns 0-2 and
    // 2-3 into 3-0.
    for (uint32_t u = 0; u < n; ++u) {
        if (!marked[u]) continue;
        std::vector<uint32_t> touching;
        if (auto it = w.at.find(u); it != w.at.end())
            for (uint32_t e : it->second)
                if (w.alive[e]) touching.push_back(e);
        if (touching.empty()) continue;
        // Nothing but the base list has changed in s yet, so no rollback is needed here.
        if (touching.size() != 2) return 0;
        const uint32_t ea = w.other(touching[0], u), eb = w.other(touching[1], u);
        w.alive[touching[0]] = w.alive[touching[1]] = 0;
        // Both edges led to the same neighbour, or formed a self-loop: they vanish without a
        // bridge.
        if (ea != eb) w.add(ea, eb);
    }

    std::unordered_set<uint64_t> keys;
    std::vector<uint32_t> kept;
    for (size_t e = 0; e < w.a.size(); ++e) {
        const uint32_t x = w.a[e], y = w.b[e];
        if (!w.alive[e] || x == y || x >= n || y >= n || marked[x] || marked[y]) continue;
        // A bridge can coincide with an existing edge in either direction; the first one is kept.
        if (!keys.insert(edgeKey(x, y)).second) continue;
        kept.push_back(x), kept.push_back(y);
    }

    std::vector<int64_t> newIndex(n, -1);
    std::vector<double> base;
    base.reserve(3 * (n - k));
    int64_t firstBreak = -1, next = 0;
    for (size_t i = 0; i < n; ++i) {
        if (marked[i]) continue;
        // The break start moves to the first surviving vertex at or after it. With breakStart 10
        // and vertices 3 and 10 removed, vertex 11 takes new index 9, which becomes the start.
        if (s.breakStart >= 0 && firstBreak < 0 && int64_t(i) >= s.breakStart) firstBreak = next;
        newIndex[i] = next++;
        base.insert(base.end(), {s.baseVertices[3 * i], s.baseVertices[3 * i + 1], s.baseVertices[3 * i + 2]});
    }
    s.baseVertices = std::move(base);
    s.breakStart = s.breakLines.empty() ? -1 : int32_t(firstBreak >= 0 ? firstBreak : next);
    // Safe to map without a check for -1, since edges with a marked end were dropped above.
    for (uint32_t& v : kept) v = uint32_t(newIndex[v]);
    s.boundaryEdges = std::move(kept);
    if (buildSurface(s, spacing)) return int(k);
    s = std::move(before);
    return 0;
}

}  // namespace tolm
