// The surface picks: projections of the displayed vertices through the view's last matrices.
#include "surfaces/surface_picking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace tolm {

namespace {

glm::vec3 pickLocal(const SurfacePickView& v, const std::vector<double>& verts, size_t i) {
    // The origin is subtracted in double precision before narrowing. Near 500000 neighbouring
    // floats are about 0.03 apart, so narrowing first would make the points jump.
    return glm::vec3(glm::dvec3(verts[3 * i], verts[3 * i + 1], verts[3 * i + 2]) - v.origin);
}

// Pixel and normalised depth of a cloud-relative point; false behind the camera.
bool pickProject(const SurfacePickView& v, const glm::vec3& p, glm::vec2& px, float* depth) {
    glm::vec4 c = v.vm.viewProj * v.vm.model * glm::vec4(p, 1.0f);
    // Written as a negated comparison so that a NaN is refused too.
    if (!(c.w > 1e-5f)) return false;
    // Maps -1 .. 1 to 0 .. width: 0.5 in a view 1000 pixels wide is pixel 750. The y axis is not
    // flipped here, so the cursor must use the same direction.
    px = {(c.x / c.w * 0.5f + 0.5f) * float(v.vm.width), (c.y / c.w * 0.5f + 0.5f) * float(v.vm.height)};
    if (depth) *depth = c.z / c.w;
    return true;
}

bool pickInSlabs(const SurfacePickView& v, const glm::vec3& p) {
    // No slabs means no clipping. With several, being inside one is enough: d 10 and half 0.5
    // accept distances from 9.5 to 10.5.
    if (v.slabs.empty()) return true;
    for (const SurfacePickSlab& s : v.slabs)
        if (std::fabs(glm::dot(s.n, p) - s.d) <= s.half) return true;
    return false;
}

// A triangle reaches into some slab (its extent along the slab normal meets the slab).
bool pickTriangleInSlabs(const SurfacePickView& v, const glm::vec3 (&t)[3]) {
    if (v.slabs.empty()) return true;
    for (const SurfacePickSlab& s : v.slabs) {
        float a = glm::dot(s.n, t[0]), b = glm::dot(s.n, t[1]), c = glm::dot(s.n, t[2]);
        // Corner tests alone would miss a triangle that spans the slab: corners at 8, 8 and 12 all
        // lie outside 9.5 .. 10.5, yet the triangle passes through.
        if (std::min({a, b, c}) <= s.d + s.half && std::max({a, b, c}) >= s.d - s.half) return true;
    }
    return false;
}

bool pickLayerHidden(const SurfacePickView& v, const char (&layer)[32]) {
    for (const std::string& h : v.hiddenLayers)
        if (std::strncmp(h.c_str(), layer, sizeof layer) == 0 && h.size() < sizeof layer) return true;
    return false;
}

}  // namespace

int pickSurfacePoint(const Surface3D& s, const SurfacePickView& view, float x, float y) {
    std::vector<uint8_t> mask;
    // Without a locked boundary the mask stays empty and the test in the loop skips nothing.
    if (s.lockBoundary) mask = fixedEdgeVertexMask(s);
    float best = kSurfacePointPickPixels;
    int result = -1;
    for (size_t i = 0; i < s.vertices.size() / 3; ++i) {
        if (i < mask.size() && mask[i]) continue;
        glm::vec3 p = pickLocal(view, s.vertices, i);
        if (!pickInSlabs(view, p)) continue;
        glm::vec2 px;
        if (!pickProject(view, p, px, nullptr)) continue;
        float d = std::hypot(px.x - x, px.y - y);
        // Strictly less, so a point exactly at the pick radius is not taken, and of two equally
        // near points the lower index wins.
        if (d < best) best = d, result = int(i);
    }
    return result;
}

int pickSurface(const std::vector<Surface3D>& surfaces, const SurfacePickView& view, float x, float y, float* depth) {
    if (depth) *depth = 1e30f;
    float best = 1e30f;
    int result = -1;
    for (size_t si = 0; si < surfaces.size(); ++si) {
        const Surface3D& s = surfaces[si];
        if (pickLayerHidden(view, s.layer)) continue;
        const size_t n = s.vertices.size() / 3;
        for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
            const uint32_t id[3] = {s.triangles[t], s.triangles[t + 1], s.triangles[t + 2]};
            // A triangle with an index past the vertices is skipped before anything is read
            // through it.
            if (id[0] >= n || id[1] >= n || id[2] >= n) continue;
            glm::vec3 p[3];
            glm::vec2 q[3];
            float z[3];
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                p[k] = pickLocal(view, s.vertices, id[k]);
                ok = pickProject(view, p[k], q[k], &z[k]);
            }
            // One corner behind the camera drops the whole triangle, as its projected outline
            // would be meaningless.
            if (!ok) continue;
            const float e01 = (x - q[1].x) * (q[0].y - q[1].y) - (y - q[1].y) * (q[0].x - q[1].x);
            const float e12 = (x - q[2].x) * (q[1].y - q[2].y) - (y - q[2].y) * (q[1].x - q[2].x);
            const float e20 = (x - q[0].x) * (q[2].y - q[0].y) - (y - q[0].y) * (q[2].x - q[0].x);
            // The cursor is inside when the three edge values do not have mixed signs. This
            // accepts both windings, so surfaces can be picked from below, and a zero, on an edge,
            // counts as inside.
            const bool neg = e01 < 0 || e12 < 0 || e20 < 0, pos = e01 > 0 || e12 > 0 || e20 > 0;
            if (neg && pos) continue;
            if (!pickTriangleInSlabs(view, p)) continue;
            const float den = (q[1].y - q[2].y) * (q[0].x - q[2].x) + (q[2].x - q[1].x) * (q[0].y - q[2].y);
            float at;
            // den is twice the signed area in pixels. Seen edge-on it is close to zero and cannot
            // be divided by, so the mean depth stands in.
            if (std::fabs(den) < 1e-6f) {
                at = (z[0] + z[1] + z[2]) / 3.0f;
            } else {
                float w0 = ((q[1].y - q[2].y) * (x - q[2].x) + (q[2].x - q[1].x) * (y - q[2].y)) / den;
                float w1 = ((q[2].y - q[0].y) * (x - q[2].x) + (q[0].x - q[2].x) * (y - q[2].y)) / den;
                // Depth after the perspective divide is linear across the screen, so plain weights
                // suffice. For corners (0, 0), (10, 0), (0, 10) and the cursor at (2, 3) they are
                // 0.5, 0.2 and 0.3; depths 0.2, 0.4 and 0.6 then give 0.36.
                at = w0 * z[0] + w1 * z[1] + (1.0f - w0 - w1) * z[2];
            }
            // The smallest depth is nearest to the viewer; on a tie the earlier surface stays.
            if (at < best) best = at, result = int(si);
        }
    }
    if (result >= 0 && depth) *depth = best;
    return result;
}

// Unlike pickSurfacePoint this has no pixel limit and ignores slabs and locked boundaries, so it
// finds a point whenever one projects in front of the camera. out gets the stored double
// coordinates, not the float ones used for projecting, and is left alone when the result is false.
bool nearestSelectedSurfacePoint(const std::vector<Surface3D>& surfaces, const std::vector<int>& selected,
                                 const SurfacePickView& view, float x, float y, glm::dvec3& out) {
    float best = 1e30f;
    bool found = false;
    for (int si : selected) {
        if (si < 0 || size_t(si) >= surfaces.size()) continue;
        const Surface3D& s = surfaces[size_t(si)];
        for (size_t i = 0; i < s.vertices.size() / 3; ++i) {
            glm::vec2 px;
            if (!pickProject(view, pickLocal(view, s.vertices, i), px, nullptr)) continue;
            float d = std::hypot(px.x - x, px.y - y);
            if (d < best) {
                best = d, found = true;
                out = {s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]};
            }
        }
    }
    return found;
}

}  // namespace tolm
