// Eye matrices, clipping and plane fitting of the VR view, in float precision.
#include "vr/geometry/vr_math.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

namespace tolm {

// Turns runtime poses and view angles into eye matrices, cuts lines and polygons against flat
// bounds, and fits planes to points. A slab cut is two passes of the plane clip, and both plane
// fits run the same template in different precision. The view matrix inverts translation times
// rotation; glm's quaternion constructor takes w first.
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
    // Dividing by d - u turns y downwards: at depth 1 a point at height u lands on (2u - d - u) /
    // (d - u) = -1, the top in Vulkan.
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
    // The negated comparison makes a NaN length fail as well.
    if (!(len >= 1e-6f)) return fail();
    glm::vec3 u = (b - a) / len;
    float tmin = -1e30f, tmax = 1e30f;
    for (int i = 0; i < 3; ++i) {
        // An axis the line hardly moves along would divide by almost zero, so there a only has to
        // lie between the two faces.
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
        // Strict signs keep a vertex on the plane from being added twice. With si = -1 and sj = 3
        // the cut lies at -1 / -4 = 0.25 of the edge.
        if ((si < 0.0f && 0.0f < sj) || (sj < 0.0f && 0.0f < si)) out.push_back(pi + (pj - pi) * (si / (si - sj)));
    }
    return out;
}

std::vector<glm::vec3> vrClipPolygonToSlab(const std::vector<glm::vec3>& poly, const SectionSlab& slab) {
    glm::vec3 n(slab.nx, slab.ny, slab.nz);
    // With d = 5 and half = 1 the inner call keeps n . p <= 6 and the outer one -n . p <= -4,
    // leaving 4 to 6.
    return vrClipPolygonByPlane(vrClipPolygonByPlane(poly, n, slab.d + slab.half), -n, -(slab.d - slab.half));
}

bool fitPlaneToPointsFloat(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal) {
    return fitPlaneCore<float>(points, 1e-12f, centroid, normal);
}

bool fitPlaneToPoints(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal) {
    return fitPlaneCore<double>(points, 1e-18, centroid, normal);
}

}  // namespace tolm
