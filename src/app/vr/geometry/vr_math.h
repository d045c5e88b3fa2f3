// The small geometric functions of the VR view: eye matrices of a located view, clipping a
// line to a box and a polygon to a plane or slab, and a float plane fit. They keep no state.
#pragma once

#include <cmath>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <openxr/openxr.h>

#include "render/section_slabs.h"

namespace tolm {

// View matrix of an OpenXR pose: the inverse of its placement.
glm::mat4 xrViewMatrix(const XrPosef& pose);
// Vulkan clip space (y down, depth 0 at near and 1 at far) of an asymmetric field of view.
glm::mat4 xrProjectionMatrix(const XrFovf& fov, float nearZ, float farZ);

// The part of the infinite line through a and b inside the box (face to face). False, with
// c0 = a and c1 = b, when it misses or a and b coincide.
bool clipLineToBox(const glm::vec3& a, const glm::vec3& b, const glm::vec3& lo, const glm::vec3& hi,
                   glm::vec3& c0, glm::vec3& c1);

// Keeps the side n . p <= d of a closed polygon.
std::vector<glm::vec3> vrClipPolygonByPlane(const std::vector<glm::vec3>& poly, const glm::vec3& n, float d);
// Keeps the part between the slab's two planes.
std::vector<glm::vec3> vrClipPolygonToSlab(const std::vector<glm::vec3>& poly, const SectionSlab& slab);

// Least-squares plane through the points (centroid and unit normal); false for fewer than three
// points or when they fix no plane (collinear or coincident).
bool fitPlaneToPointsFloat(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal);
// The same fit accumulated in double precision (the Edge Finder's refine over many points).
bool fitPlaneToPoints(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal);

// The fit in the precision T: covariance of the offsets from the centroid divided by its trace
// (scale-free: a patch of a few centimetres fits as well as a wall of metres), then the three
// candidate normals (rows of the adjugate) weighted by their determinants squared; minLength
// bounds their sum.
template <class T>
bool fitPlaneCore(const std::vector<glm::vec3>& points, T minLength, glm::vec3& centroid, glm::vec3& normal) {
    if (points.size() < 3) return false;
    T cx = 0, cy = 0, cz = 0;
    for (const glm::vec3& p : points) {
        cx += T(p.x);
        cy += T(p.y);
        cz += T(p.z);
    }
    const T count = T(points.size());
    cx /= count;
    cy /= count;
    cz /= count;
    T xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (const glm::vec3& p : points) {
        const T rx = T(p.x) - cx, ry = T(p.y) - cy, rz = T(p.z) - cz;
        xx += rx * rx;
        xy += rx * ry;
        xz += rx * rz;
        yy += ry * ry;
        yz += ry * rz;
        zz += rz * rz;
    }
    using std::isfinite;
    const T trace = xx + yy + zz;
    if (!(trace > T(0)) || !isfinite(trace)) return false;
    xx /= trace;
    xy /= trace;
    xz /= trace;
    yy /= trace;
    yz /= trace;
    zz /= trace;
    const T dets[3] = {yy * zz - yz * yz, xx * zz - xz * xz, xx * yy - xy * xy};
    const T axes[3][3] = {{dets[0], xz * yz - xy * zz, xy * yz - xz * yy},
                          {xz * yz - xy * zz, dets[1], xy * xz - yz * xx},
                          {xy * yz - xz * yy, xy * xz - yz * xx, dets[2]}};
    T w[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        T weight = dets[i] * dets[i];
        if (w[0] * axes[i][0] + w[1] * axes[i][1] + w[2] * axes[i][2] < T(0)) weight = -weight;
        for (int k = 0; k < 3; ++k) w[k] += axes[i][k] * weight;
    }
    using std::sqrt;
    const T len = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (!(len >= minLength)) return false;
    centroid = glm::vec3(float(cx), float(cy), float(cz));
    normal = glm::vec3(float(w[0] / len), float(w[1] / len), float(w[2] / len));
    return true;
}

}  // namespace tolm
