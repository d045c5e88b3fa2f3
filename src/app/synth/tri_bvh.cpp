/*
 * Splits triangles at the median centroid into a binary tree of boxes, then finds a ray's nearest
 * hit by walking that tree with an explicit stack. The build permutes only the index array, so a
 * reported triangle number is an index into the caller's vector. The tree keeps a pointer to that
 * vector, which must outlive it and stay unchanged.
 */
#include "synth/tri_bvh.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {

namespace {

// Fills node for the run [begin, end) of order and recurses on its halves. The node is passed as
// an index because the emplace_back calls below can move the whole vector, which would leave a
// reference dangling.
void buildBvhNode(TriBvh& t, uint32_t node, uint32_t begin, uint32_t end) {
    glm::dvec3 bmin(1e30), bmax(-1e30), cmin(1e30), cmax(-1e30);
    for (uint32_t k = begin; k < end; ++k) {
        uint32_t tri = t.order[k];
        bmin = glm::min(bmin, t.triBounds[tri].first);
        bmax = glm::max(bmax, t.triBounds[tri].second);
        cmin = glm::min(cmin, t.centroids[tri]);
        cmax = glm::max(cmax, t.centroids[tri]);
    }
    t.nodes[node].bmin = bmin;
    t.nodes[node].bmax = bmax;
    if (end - begin > kBvhLeafSize) {
        glm::dvec3 ext = cmax - cmin;
        int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : ext.y >= ext.z ? 1 : 2;
        // The split halves the count, not the space, so both sides are non-empty even when all
        // centroids coincide: 13 triangles give 6 and 7, and the 7 become leaves of 3 and 4.
        uint32_t mid = (begin + end) / 2;
        // Ties broken by triangle index, so the split is the same with every standard library.
        std::nth_element(t.order.begin() + begin, t.order.begin() + mid, t.order.begin() + end,
                         [&](uint32_t a, uint32_t b) {
                             double ca = t.centroids[a][axis], cb = t.centroids[b][axis];
                             return ca < cb || (ca == cb && a < b);
                         });
        uint32_t left = static_cast<uint32_t>(t.nodes.size());
        t.nodes.emplace_back();
        t.nodes.emplace_back();
        t.nodes[node].left = left;
        t.nodes[node].right = left + 1;
        buildBvhNode(t, left, begin, mid);
        buildBvhNode(t, left + 1, mid, end);
    } else {
        t.nodes[node].first = begin;
        t.nodes[node].count = end - begin;
        std::sort(t.order.begin() + begin, t.order.begin() + end);  // leaf order independent of the library
    }
}

}  // namespace

void buildTriBvh(TriBvh& t, const std::vector<ScanTriangle>& tris) {
    const uint32_t n = static_cast<uint32_t>(tris.size());
    t.model = &tris;
    t.triBounds.resize(n);
    t.centroids.resize(n);
    t.order.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const ScanTriangle& tr = tris[i];
        t.triBounds[i] = {glm::min(tr.a, glm::min(tr.b, tr.c)), glm::max(tr.a, glm::max(tr.b, tr.c))};
        t.centroids[i] = (tr.a + tr.b + tr.c) / 3.0;
        t.order[i] = i;
    }
    t.nodes.clear();
    // A starting size, not a bound: 700 triangles end in 128 leaves, which makes 255 nodes against
    // 191 reserved.
    t.nodes.reserve(n / 4 + 16);
    t.nodes.emplace_back();
    if (n > 0) buildBvhNode(t, 0, 0, n);
}

bool raycastTriBvh(const TriBvh& t, const glm::dvec3& o, const glm::dvec3& d, double tmin, double tmax,
                   double& tHit, uint32_t& triHit) {
    // An empty build still has a root, with count 0 and both children 0; walked as an inner node
    // it would keep pushing itself.
    if (t.nodes.empty() || t.order.empty()) return false;
    // A zero component becomes 1e-30, which keeps 0 * infinity, a NaN, out of the box test when
    // the origin lies on a box plane.
    const glm::dvec3 inv(1.0 / (d.x != 0 ? d.x : 1e-30), 1.0 / (d.y != 0 ? d.y : 1e-30),
                         1.0 / (d.z != 0 ? d.z : 1e-30));
    const std::vector<ScanTriangle>& tris = *t.model;
    double best = tmax;
    bool found = false;
    uint32_t foundTri = 0;
    // A balanced tree over at most 2^32 triangles is at most 31 levels deep.
    uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const BvhNode& node = t.nodes[stack[--top]];
        // Starting tfar at best skips boxes that begin beyond the nearest hit so far.
        double tnear = 0, tfar = best;
        bool skip = false;
        for (int a = 0; a < 3 && !skip; ++a) {
            double t1 = (node.bmin[a] - o[a]) * inv[a], t2 = (node.bmax[a] - o[a]) * inv[a];
            tnear = std::max(tnear, std::min(t1, t2));
            tfar = std::min(tfar, std::max(t1, t2));
            skip = tnear > tfar;
        }
        if (skip) continue;
        if (node.count > 0) {
            for (uint32_t k = node.first; k < node.first + node.count; ++k) {
                const ScanTriangle& tr = tris[t.order[k]];
                glm::dvec3 e1 = tr.b - tr.a, e2 = tr.c - tr.a;
                glm::dvec3 p = glm::cross(d, e2);
                double det = glm::dot(e1, p);
                if (std::fabs(det) < 1e-12) continue;  // parallel; both faces count otherwise
                glm::dvec3 s = o - tr.a;
                // u and v are the weights of corners b and c; their limits are inclusive, so a hit
                // on an edge counts.
                double u = glm::dot(s, p) / det;
                if (u < 0 || u > 1) continue;
                glm::dvec3 q = glm::cross(s, e1);
                double v = glm::dot(d, q) / det;
                if (v < 0 || u + v > 1) continue;
                double th = glm::dot(e2, q) / det;
                // Strict, so of two equal distances the first one met stays.
                if (th > tmin && th < best) {
                    best = th;
                    found = true;
                    foundTri = t.order[k];
                }
            }
        } else {
            stack[top++] = node.left;  // the right child is visited first
            stack[top++] = node.right;
        }
    }
    if (found) {
        tHit = best;
        triHit = foundTri;
    }
    return found;
}

}  // namespace tolm
