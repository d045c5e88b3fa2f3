// Plane fits by the determinant-weighted normal of the covariance (robust for near-level,
// near-plumb and oblique planes alike), and the raster island of a slab.
#include "edit/plane_fit.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {

// Each row of the covariance matrix's adjugate is parallel to the normal when the points lie flat,
// so the three rows are summed, weighted by their squared diagonal minors. The outputs are written
// only on success.
bool fitPlane(const std::vector<glm::vec3>& pts, glm::vec3& centroid, glm::vec3& normal) {
    const size_t n = pts.size();
    if (n < 8) return false;
    // Sums run in double and the covariance is taken about the centroid, because float sums over
    // large coordinates would lose the small offsets that define the plane.
    double cx = 0, cy = 0, cz = 0;
    for (const glm::vec3& p : pts) cx += p.x, cy += p.y, cz += p.z;
    cx /= double(n), cy /= double(n), cz /= double(n);
    double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (const glm::vec3& p : pts) {
        double x = p.x - cx, y = p.y - cy, z = p.z - cz;
        xx += x * x, xy += x * y, xz += x * z, yy += y * y, yz += y * z, zz += z * z;
    }
    xx /= double(n), xy /= double(n), xz /= double(n), yy /= double(n), yz /= double(n), zz /= double(n);
    // For level points with xx = yy = 1 and the other terms 0, dx and dy are 0 and dz is 1, so
    // only az = (0, 0, 1) counts.
    const double dx = yy * zz - yz * yz, dy = xx * zz - xz * xz, dz = xx * yy - xy * xy;
    const glm::dvec3 ax(dx, xz * yz - xy * zz, xy * yz - xz * yy);
    const glm::dvec3 ay(xz * yz - xy * zz, dy, xy * xz - yz * xx);
    const glm::dvec3 az(xy * yz - xz * yy, xy * xz - yz * xx, dz);
    glm::dvec3 w = ax * (dx * dx);
    glm::dvec3 wy = ay * (dy * dy);
    // The rows may point to opposite sides of the plane; without the flips they could cancel.
    if (glm::dot(w, wy) < 0) wy = -wy;
    w += wy;
    glm::dvec3 wz = az * (dz * dz);
    if (glm::dot(w, wz) < 0) wz = -wz;
    w += wz;
    double len = glm::length(w);
    // Points on a line make every minor vanish. The negated test also rejects a NaN length.
    if (!(len >= 1e-30)) return false;
    normal = glm::vec3(w / len);
    centroid = glm::vec3(float(cx), float(cy), float(cz));
    return true;
}

glm::vec3 orientWorkPlaneNormal(const glm::vec3& normal, bool oldActive, const glm::vec3& oldNormal, bool* resetRoll) {
    if (resetRoll) *resetRoll = false;
    float len = glm::length(normal);
    if (!(len > 1e-6f)) return normal;
    glm::vec3 n = normal / len;
    float oldLen = glm::length(oldNormal);
    if (oldActive && oldLen > 1e-6f) {
        float d = glm::dot(n, oldNormal / oldLen);
        // 0.9 is the cosine of about 26 degrees. Within that the plane keeps its old side, even if
        // it faces down, and resetRoll stays false.
        if (std::fabs(d) > 0.9f) return d < 0 ? -n : n;
    }
    // The 1e-6 tolerance keeps rounding noise in z from deciding the side of a plumb plane, which
    // y and then x settle instead.
    bool flip = n.z < -1e-6f || (std::fabs(n.z) <= 1e-6f && (n.y < -1e-6f || (std::fabs(n.y) <= 1e-6f && n.x < 0)));
    if (flip) n = -n;
    // 0.99999 corresponds to a tilt of about a quarter of a degree; flatter planes count as level.
    if (std::fabs(n.z) < 0.99999f && resetRoll) *resetRoll = true;
    return n;
}

glm::vec3 normalFromTiltAzimuth(float tiltDeg, float azimuthDeg) {
    float t = std::clamp(tiltDeg, 0.0f, 180.0f) * 0.017453292f;
    float a = azimuthDeg * 0.017453292f;
    // Tilt 90 with azimuth 0 gives (0, -1, 0), and with azimuth 90 gives (1, 0, 0): the normal
    // stays square to the level axis (cos a, sin a, 0).
    glm::vec3 n(std::sin(a) * std::sin(t), -std::cos(a) * std::sin(t), std::cos(t));
    float len = glm::length(n);
    return len > 1e-6f ? n / len : glm::vec3(0, 0, 1);
}

float tiltOfNormal(const glm::vec3& normal) {
    float len = glm::length(normal);
    glm::vec3 n = len > 1e-6f ? normal / len : glm::vec3(0, 0, 1);
    // Rounding can push n.z just past 1, where acos would return NaN, hence the clamp.
    return std::acos(std::clamp(n.z, -1.0f, 1.0f)) * 57.29578f;
}

bool refinePlaneToPoints(const std::vector<glm::vec3>& candidates, glm::vec3& centre, glm::vec3& normal, float halfBand) {
    float hb = std::max(halfBand, 0.01f);
    glm::vec3 c = centre, n = normal;
    float nl = glm::length(n);
    if (!(nl > 1e-6f)) return false;
    n /= nl;
    std::vector<glm::vec3> band;
    // A half band of 0.1 runs through 0.1, 0.05, 0.025 and 0.015, so early rounds can pull in a
    // rough start and later ones shed points off the surface.
    for (int round = 0; round < 4; ++round) {
        band.clear();
        for (const glm::vec3& p : candidates)
            if (std::fabs(glm::dot(p - c, n)) <= hb) band.push_back(p);
        if (band.size() < 50) return false;
        glm::vec3 fc, fn;
        if (!fitPlane(band, fc, fn)) return false;
        if (glm::dot(fn, n) < 0) fn = -fn;
        n = fn;
        // The centre moves only along the normal onto the fitted plane; taking fc instead would
        // let it drift sideways towards the densest points.
        c -= n * glm::dot(c - fc, n);
        hb = std::max(hb * 0.5f, 0.015f);
    }
    centre = c;
    normal = n;
    return true;
}

float sampleRadiusFromRay(const glm::vec3& centre, const glm::vec3& rayOrigin, const glm::vec3& rayDir) {
    // The cross product's length equals the distance to the ray only because rayDir has unit
    // length.
    const float d = glm::length(glm::cross(rayDir, centre - rayOrigin));
    return std::isfinite(d) ? std::max(d, 0.05f) : 0.05f;
}

bool fitSamplePlane(const std::vector<glm::vec3>& inSphere, const glm::vec3& sample, float r, int mode,
                    const glm::vec3& viewDir, const RadiusQuery& within, glm::vec3& centre, glm::vec3& normal) {
    glm::vec3 c, n;
    if (!fitPlane(inSphere, c, n)) return false;
    if (mode == SampleFitFree) {
        // The sample is dropped square onto the fitted plane, so the centre stays by the sample
        // and not at the centroid. An empty `within` skips the refinement.
        glm::vec3 at = sample - n * glm::dot(sample - c, n);
        if (within) refinePlaneToPoints(within(at, 3.0f * r), at, n, r);  // on failure the fit stands
        centre = at;
        normal = n;
        return true;
    }
    glm::vec3 m(0.0f, 0.0f, 1.0f);
    if (mode == SampleFitPlumb) {
        m = glm::vec3(n.x, n.y, 0.0f);
        if (glm::length(m) < 1e-4f) m = glm::vec3(viewDir.x, viewDir.y, 0.0f);  // a level fit: face the viewer
        const float len = glm::length(m);
        // With both the fit's normal and the view direction vertical no horizontal direction is
        // left, so +X stands in.
        m = len > 1e-6f ? m / len : glm::vec3(1.0f, 0.0f, 0.0f);
    }
    // In level mode a sample at z = 2.0 over a centroid at z = 1.5 keeps its x and y and takes z =
    // 1.5.
    centre = sample - m * glm::dot(sample - c, m);
    normal = m;
    return true;
}

std::vector<glm::vec3> strideSamples(const std::vector<OctreePoint>& points) {
    std::vector<glm::vec3> out;
    // Integer division makes this a rough limit: 1,000,000 points give stride 5 and 200,000
    // samples, while 399,999 points still give stride 1. Points with a NaN x are skipped, not
    // replaced.
    size_t stride = std::max<size_t>(points.size() / 200000, 1);
    out.reserve(points.size() / stride + 1);
    for (size_t i = 0; i < points.size(); i += stride)
        if (!std::isnan(points[i].x)) out.emplace_back(points[i].x, points[i].y, points[i].z);
    return out;
}

// Slab points are projected onto two in-plane axes and rastered; a flood fill from the centre's
// cell marks the island, its rim is worn away, and the points of the remaining cells are returned.
// On false the island is empty.
bool slabIsland(const std::vector<OctreePoint>& points, glm::vec3 normal, const glm::vec3& centre, float cellSize,
                float thickness, float ignoredEdge, std::vector<uint32_t>& island) {
    island.clear();
    float nl = glm::length(normal);
    if (!(nl >= 1e-6f) || points.empty()) return false;
    const glm::vec3 n = normal / nl;
    const float h = std::max(thickness * 0.5f, 0.005f);
    // The helper axis must not be near parallel to the normal, or the cross product would shrink
    // towards zero and normalize would fail.
    const glm::vec3 a = std::fabs(n.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(glm::cross(a, n));
    const glm::vec3 v = glm::cross(n, u);
    std::vector<uint32_t> kept;
    std::vector<float> st;
    for (size_t i = 0; i < points.size(); ++i) {
        const OctreePoint& q = points[i];
        if (std::isnan(q.x)) continue;
        glm::vec3 d = glm::vec3(q.x, q.y, q.z) - centre;
        if (!(std::fabs(glm::dot(n, d)) <= h)) continue;
        kept.push_back(uint32_t(i));
        st.push_back(glm::dot(u, d));
        st.push_back(glm::dot(v, d));
    }
    if (kept.empty()) return false;
    float sMin = st[0], sMax = st[0], tMin = st[1], tMax = st[1];
    for (size_t k = 0; k < kept.size(); ++k) {
        sMin = std::min(sMin, st[2 * k]), sMax = std::max(sMax, st[2 * k]);
        tMin = std::min(tMin, st[2 * k + 1]), tMax = std::max(tMax, st[2 * k + 1]);
    }
    const float ds = sMax - sMin, dt = tMax - tMin;
    // The cell grows with the slab's extent to bound the raster: 100 m at a cell of 0.01 uses
    // 0.05, about 2000 cells along the longer side.
    const float c = std::max(std::max(ds, dt) / 2000.0f, std::max(cellSize, 0.0001f));
    // One spare cell on each side leaves an empty border, from which the rim removal can measure
    // inwards.
    const float s0 = sMin - c, t0 = tMin - c;
    const int cols = int(std::ceil((2 * c + ds) / c)) + 1, rows = int(std::ceil((2 * c + dt) / c)) + 1;
    std::vector<uint8_t> occ(size_t(cols) * size_t(rows), 0);
    // ci and ri are set even when the result is false; the search around the centre relies on
    // that.
    auto cellOf = [&](float s, float t, int& ci, int& ri) {
        ci = int(std::floor((s - s0) / c));
        ri = int(std::floor((t - t0) / c));
        return ci >= 0 && ci < cols && ri >= 0 && ri < rows;
    };
    std::vector<int32_t> pointCell(kept.size(), -1);
    for (size_t k = 0; k < kept.size(); ++k) {
        int ci, ri;
        if (!cellOf(st[2 * k], st[2 * k + 1], ci, ri)) continue;
        pointCell[k] = ri * cols + ci;
        occ[size_t(pointCell[k])] = 1;
    }
    int cc, cr;
    // The in-plane coordinates are relative to the centre, so it sits at (0, 0), which may lie
    // outside the raster.
    bool inGrid = cellOf(0.0f, 0.0f, cc, cr);
    int start = -1;
    if (inGrid && occ[size_t(cr) * cols + cc]) start = cr * cols + cc;
    if (start < 0) {
        // The centre may fall in a small gap, so the nearest occupied cell by squared distance is
        // taken; on a tie the first one scanned wins.
        int best = 1 << 30;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                int x = cc + dx, y = cr + dy;
                if (x < 0 || x >= cols || y < 0 || y >= rows || !occ[size_t(y) * cols + x]) continue;
                if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, start = y * cols + x;
            }
    }
    if (start < 0) return false;
    std::vector<uint8_t> in(occ.size(), 0);
    std::vector<int> stack{start};
    in[size_t(start)] = 1;
    while (!stack.empty()) {
        int cell = stack.back();
        stack.pop_back();
        int x = cell % cols, y = cell / cols;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || nx >= cols || ny < 0 || ny >= rows) continue;
                size_t k = size_t(ny) * cols + nx;
                // Marking a cell when it is pushed keeps it from entering the stack twice.
                if (occ[k] && !in[k]) in[k] = 1, stack.push_back(int(k));
            }
    }
    if (ignoredEdge > 0) {
        // An edge of 0.12 with cells of 0.05 gives k = 3, which drops the two outermost rings. An
        // edge of one cell or less gives k = 1, which drops nothing.
        int k = int(std::ceil(ignoredEdge / c));
        if (k < 2) k = 1;
        std::vector<int32_t> dist(in.size(), -1);
        std::vector<int> queue;
        // Every cell outside the island starts at distance 0, including holes within it, so the
        // rim around a hole goes as well.
        for (size_t i = 0; i < in.size(); ++i)
            if (!in[i]) dist[i] = 0, queue.push_back(int(i));
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            int cell = queue[qi], x = cell % cols, y = cell / cols;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= cols || ny < 0 || ny >= rows) continue;
                    size_t m = size_t(ny) * cols + nx;
                    if (dist[m] < 0) dist[m] = dist[size_t(cell)] + 1, queue.push_back(int(m));
                }
        }
        for (size_t i = 0; i < in.size(); ++i)
            if (in[i] && dist[i] < k) in[i] = 0;
    }
    // kept is in ascending order, so the island's indices are too. If the rim removal took every
    // cell, the island is empty though the result is true.
    for (size_t k = 0; k < kept.size(); ++k)
        if (pointCell[k] >= 0 && in[size_t(pointCell[k])]) island.push_back(kept[k]);
    return true;
}

}  // namespace tolm
