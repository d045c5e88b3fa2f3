// Eye matrices, clipping and plane fitting of the VR view, in float precision.
#include "vr/geometry/vr_math.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace tolm {

glm::mat4 xrViewMatrix(const XrPosef& pose) {
    glm::quat q(pose.orientation.w, pose.orientation.x, pose.orientation.y, pose.orientation.z);
    glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(pose.position.x, pose.position.y, pose.position.z)) *
                          glm::mat4_cast(q);
    return glm::inverse(placement);
}

glm::mat4 xrProjectionMatrix(const XrFovf& fov, float nearZ, float farZ) {
    float l = std::tan(fov.angleLeft), r = std::tan(fov.angleRight);
    float u = std::tan(fov.angleUp), d = std::tan(fov.angleDown);
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f / (r - l);
    m[1][1] = 2.0f / (d - u);
    m[2][0] = (r + l) / (r - l);
    m[2][1] = (d + u) / (d - u);
    m[2][2] = -farZ / (farZ - nearZ);
    m[2][3] = -1.0f;
    m[3][2] = -(nearZ * farZ) / (farZ - nearZ);
    return m;
}

bool clipLineToBox(const glm::vec3& a, const glm::vec3& b, const glm::vec3& lo, const glm::vec3& hi,
                   glm::vec3& c0, glm::vec3& c1) {
    auto fail = [&] {
        c0 = a;
        c1 = b;
        return false;
    };
    float len = glm::length(b - a);
    if (!(len >= 1e-6f)) return fail();
    glm::vec3 u = (b - a) / len;
    float tmin = -1e30f, tmax = 1e30f;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(u[i]) >= 1e-9f) {
            float t1 = (lo[i] - a[i]) / u[i], t2 = (hi[i] - a[i]) / u[i];
            tmin = std::max(tmin, std::min(t1, t2));
            tmax = std::min(tmax, std::max(t1, t2));
        } else if (a[i] < lo[i] || a[i] > hi[i]) {
            return fail();
        }
    }
    if (!(tmin <= tmax)) return fail();
    c0 = a + u * tmin;
    c1 = a + u * tmax;
    return true;
}

std::vector<glm::vec3> vrClipPolygonByPlane(const std::vector<glm::vec3>& poly, const glm::vec3& n, float d) {
    std::vector<glm::vec3> out;
    if (poly.size() < 3) return out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const glm::vec3& pi = poly[i];
        const glm::vec3& pj = poly[(i + 1) % poly.size()];
        float si = glm::dot(n, pi) - d, sj = glm::dot(n, pj) - d;
        if (si <= 0.0f) out.push_back(pi);
        if ((si < 0.0f && 0.0f < sj) || (sj < 0.0f && 0.0f < si)) out.push_back(pi + (pj - pi) * (si / (si - sj)));
    }
    return out;
}

std::vector<glm::vec3> vrClipPolygonToSlab(const std::vector<glm::vec3>& poly, const SectionSlab& slab) {
    glm::vec3 n(slab.nx, slab.ny, slab.nz);
    return vrClipPolygonByPlane(vrClipPolygonByPlane(poly, n, slab.d + slab.half), -n, -(slab.d - slab.half));
}

bool fitPlaneToPointsFloat(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal) {
    if (points.size() < 3) return false;
    glm::vec3 c(0.0f);
    for (const glm::vec3& p : points) c += p;
    c /= static_cast<float>(points.size());
    centroid = c;
    float xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (const glm::vec3& p : points) {
        glm::vec3 r = p - c;
        xx += r.x * r.x;
        xy += r.x * r.y;
        xz += r.x * r.z;
        yy += r.y * r.y;
        yz += r.y * r.z;
        zz += r.z * r.z;
    }
    // Scale-free: a patch of a few centimetres fits as well as a wall of metres.
    const float trace = xx + yy + zz;
    if (!(trace > 0.0f) || !std::isfinite(trace)) return false;
    xx /= trace, xy /= trace, xz /= trace, yy /= trace, yz /= trace, zz /= trace;
    const float dets[3] = {yy * zz - yz * yz, xx * zz - xz * xz, xx * yy - xy * xy};
    const glm::vec3 axes[3] = {{dets[0], xz * yz - xy * zz, xy * yz - xz * yy},
                               {xz * yz - xy * zz, dets[1], xy * xz - yz * xx},
                               {xy * yz - xz * yy, xy * xz - yz * xx, dets[2]}};
    glm::vec3 sum(0.0f);
    for (int i = 0; i < 3; ++i) {
        float w = dets[i] * dets[i];
        if (glm::dot(sum, axes[i]) < 0.0f) w = -w;
        sum += axes[i] * w;
    }
    float len = glm::length(sum);
    if (!(len >= 1e-12f)) return false;
    normal = sum / len;
    return true;
}

}  // namespace tolm
