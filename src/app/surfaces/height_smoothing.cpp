/*
 * Smooths a surface by averaging each free vertex's height along the plane normal with its
 * neighbours' heights, leaving its position across that normal alone. smoothSurface first restores
 * the base vertices, then takes neighbour lists and pinned flags from the caller's cache or a
 * temporary one, rebuilt when its counts or break start differ from the surface's. The passes run
 * on a separate height array, and only the total change is written back.
 */
#include "surfaces/height_smoothing.h"

#include <algorithm>

#include <glm/geometric.hpp>

namespace tolm {
namespace {

void rebuildSmoothCache(const Surface3D& s, size_t nv, SmoothCache& c) {
    c.neighbours.assign(nv, {});
    c.pinned.assign(nv, 0);
    auto add = [&](uint32_t a, uint32_t b) {
        auto& l = c.neighbours[a];
        // Two triangles sharing an edge both report it; without this test that neighbour would
        // weigh double in the mean.
        if (std::find(l.begin(), l.end(), b) == l.end()) l.push_back(b);
    };
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
        uint32_t a = s.triangles[t], b = s.triangles[t + 1], d = s.triangles[t + 2];
        if (a >= nv || b >= nv || d >= nv) continue;
        add(a, b), add(b, a), add(b, d), add(d, b), add(a, d), add(d, a);
    }
    for (size_t k = 0; k + 1 < s.boundaryEdges.size(); k += 2)
        for (uint32_t i : {s.boundaryEdges[k], s.boundaryEdges[k + 1]})
            if (i < nv) c.pinned[i] = 1;
    if (s.breakStart >= 0 && size_t(s.breakStart) < nv)
        std::fill(c.pinned.begin() + s.breakStart, c.pinned.end(), 1);
    c.vertexCount = nv;
    c.triangleIndexCount = s.triangles.size();
    c.boundaryIndexCount = s.boundaryEdges.size();
    c.breakStartPlusOne = int64_t(s.breakStart) + 1;
}

}  // namespace

void smoothSurface(Surface3D& s, SmoothCache* cache) {
    // The first call saves the current vertices as the base; later calls start from it, so
    // smoothing does not accumulate and 0 passes bring the base back.
    if (!s.baseVertices.empty())
        s.vertices = s.baseVertices;
    else
        s.baseVertices = s.vertices;
    int passes = std::min(s.smoothPasses, 8);
    if (passes <= 0) return;
    const size_t nv = s.vertices.size() / 3;
    if (nv < 3 || s.triangles.size() < 3) return;
    glm::dvec3 n = s.planeNormal;
    n = glm::length(n) < 1e-12 ? glm::dvec3(0, 0, 1) : glm::normalize(n);

    SmoothCache temp;
    SmoothCache& c = cache ? *cache : temp;
    if (c.vertexCount != nv || c.triangleIndexCount != s.triangles.size() ||
        c.boundaryIndexCount != s.boundaryEdges.size() || c.breakStartPlusOne != int64_t(s.breakStart) + 1)
        rebuildSmoothCache(s, nv, c);

    std::vector<double> h0(nv), h(nv), next(nv);
    for (size_t i = 0; i < nv; ++i)
        h0[i] = glm::dot(glm::dvec3(s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]), n);
    h = h0;
    for (int p = 0; p < passes; ++p) {
        for (size_t i = 0; i < nv; ++i) {
            const auto& nb = c.neighbours[i];
            if (c.pinned[i] || nb.empty()) {
                next[i] = h[i];
                continue;
            }
            double sum = 0.0;
            for (uint32_t j : nb) sum += h[j];
            // Reading h and writing next makes the result independent of vertex order. A height of
            // 10 whose neighbours average 12 becomes 11.
            next[i] = 0.5 * (sum / double(nb.size())) + 0.5 * h[i];
        }
        h.swap(next);
    }
    for (size_t i = 0; i < nv; ++i) {
        double d = h[i] - h0[i];
        s.vertices[3 * i] += d * n.x;
        s.vertices[3 * i + 1] += d * n.y;
        s.vertices[3 * i + 2] += d * n.z;
    }
}

}  // namespace tolm
