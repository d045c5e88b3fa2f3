// All steps are in doubles except the ray's closest point, which lives in the view's float eye
// space.
#include "drawing/draw_constraints.h"

#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "drawing/drawing_aids.h"
#include "drawing/work_plane_axes.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"

namespace tolm {

glm::dvec3 workPlaneAxis(const VrShared& s, int k) {
    // A zero normal with zero roll stands for "no plane" in workPlaneAxisOf.
    if (!s.workPlaneOn.load()) return workPlaneAxisOf(glm::dvec3(0.0), 0.0, k);
    glm::dvec3 n;
    double roll;
    {
        // Normal and roll are copied under one lock, so the axis is never built from halves of two
        // different planes.
        std::lock_guard<RankedMutex> g(s.workPlane.mutex);
        n = glm::dvec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
        roll = s.workPlane.roll;
    }
    return workPlaneAxisOf(n, roll, k);
}

glm::dvec3 orthoConstrain(const VrShared& s, const glm::dvec3& previous, const glm::dvec3& point) {
    const glm::dvec3 d = point - previous;
    // A step this short has no direction to constrain, so the point passes through unchanged.
    if (glm::length(d) < 1e-9) return point;
    if (s.workPlaneOn.load()) {
        glm::dvec3 n;
        {
            std::lock_guard<RankedMutex> g(s.workPlane.mutex);
            n = glm::dvec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
        }
        if (glm::length(n) > 1e-9) {
            n = glm::normalize(n);
            // The helper h must not be parallel to n, or the cross product would vanish; world X
            // takes over once n leans close to Z. The resulting u and v are unit vectors at right
            // angles in the plane, and the angle steps are counted from this u.
            const glm::dvec3 h = std::fabs(n.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
            const glm::dvec3 u = glm::normalize(glm::cross(h, n));
            const glm::dvec3 v = glm::cross(n, u);
            const glm::dvec3 dp = d - glm::dot(d, n) * n;
            const double r = glm::length(dp);
            if (r > 1e-9) {
                const double step = 0.2617993877991494;
                // Rounds the in-plane angle to the nearest step: a move of length 2 at 20 degrees
                // is 1.33 steps, rounds to 1 and ends at 15 degrees, still of length 2.
                double angle = std::round(std::atan2(glm::dot(dp, v), glm::dot(dp, u)) / step) * step;
                return previous + (u * std::cos(angle) + v * std::sin(angle)) * r;
            }
        }
    }
    // Also reached with an active plane, when its normal is too short or the move runs purely
    // along it. The largest component survives with its sign: (3, -4, 1) keeps (0, -4, 0). Ties go
    // to x first, then y, because both tests are strict.
    const glm::dvec3 a = glm::abs(d);
    glm::dvec3 keep(0.0);
    if (a.z > std::max(a.x, a.y))
        keep.z = d.z;
    else if (a.y > a.x)
        keep.y = d.y;
    else
        keep.x = d.x;
    return previous + keep;
}

glm::dvec3 axisPointNearRay(const DrawView& v, const glm::dvec3& anchor, const glm::dvec3& axis, float x, float y) {
    const ViewRay ray = screenRay(v.vm, x, y);
    const glm::vec3 A = worldToEye(v.vm, v.origin, anchor);
    glm::vec3 D = glm::mat3(v.vm.model) * glm::vec3(axis);
    // The guard avoids dividing by zero; a zero axis simply yields the anchor.
    if (glm::length(D) > 0) D = glm::normalize(D);
    glm::vec3 P, Q;
    closestPointsOnLines(A, D, ray.origin, ray.dir, P, Q);
    // Just the signed distance along the axis comes from the float eye space; it is applied to the
    // double anchor, which keeps full precision far from the origin. The distance serves directly
    // as a world length, so axis must be a unit vector and the model matrix must not scale.
    return anchor + axis * double(glm::dot(P - A, D));
}

bool axisLockPoint(const VrShared& s, const DrawView& v, const SnapSettings& on, int axisLock, float x, float y,
                   const glm::dvec3& anchor, glm::dvec3* out, const CloudPointPick& cloudPick) {
    if (axisLock < 0) return false;
    const glm::dvec3 axis = workPlaneAxis(s, axisLock);
    glm::dvec3 snapped;
    if (snapPoint(s, v, on, x, y, &snapped, nullptr, true, cloudPick)) {
        *out = anchor + axis * glm::dot(snapped - anchor, axis);
        return true;
    }
    *out = axisPointNearRay(v, anchor, axis, x, y);
    return true;
}

bool moveToolPoint(const VrShared& s, const DrawView& v, const SnapSettings& on, bool hasOrigin,
                   const glm::dvec3& origin, int axisLock, float x, float y, glm::dvec3* out, int32_t* code,
                   const CloudPointPick& cloudPick) {
    glm::dvec3 snapped;
    int32_t c = -1;
    const bool got = snapPoint(s, v, on, x, y, &snapped, &c, false, cloudPick);
    // Resets the code after a miss, so the caller sees -1 whatever the snap left there.
    if (!got) c = -1;
    if (hasOrigin && axisLock >= 0) {
        const glm::dvec3 axis = workPlaneAxis(s, axisLock);
        *out = got ? origin + axis * glm::dot(snapped - origin, axis) : axisPointNearRay(v, origin, axis, x, y);
        if (code) *code = c;
        return true;
    }
    // The code is written before the failure return, so a caller can read it in either case; out
    // is written on success alone.
    if (code) *code = c;
    if (!got) return false;
    *out = snapped;
    return true;
}

bool dimensionOffsetDir(const VrShared& s, int axisLock, const glm::dvec3& a, const glm::dvec3& b,
                        bool towardCursor, const glm::dvec3& cursor, glm::dvec3* dir) {
    if (axisLock >= 0) {
        glm::dvec3 axis = workPlaneAxis(s, axisLock);
        if (glm::length(axis) < 1e-12) return false;
        axis = glm::normalize(axis);
        // Flips the axis when the cursor lies behind the middle of a and b. For a = (0, 0, 0), b =
        // (4, 0, 0), axis Y and cursor (1, -3, 0) the dot product is -3, so the direction is (0,
        // -1, 0).
        if (towardCursor && glm::dot(cursor - (a + b) * 0.5, axis) < 0) axis = -axis;
        *dir = axis;
        return true;
    }
    // Without an axis lock the cursor is the one thing that can pick a side.
    if (!towardCursor) return false;
    const glm::dvec3 p = perpFromSegment(a, b, cursor);
    if (glm::length(p) < 1e-9) return false;
    *dir = p / glm::length(p);
    return true;
}

glm::dvec3 dimensionOffset(const VrShared& s, int axisLock, const glm::dvec3& a, const glm::dvec3& b,
                           const glm::dvec3& cursor) {
    if (axisLock >= 0) {
        const glm::dvec3 axis = workPlaneAxis(s, axisLock);
        if (glm::length(axis) > 1e-12) {
            const glm::dvec3 e = glm::normalize(axis);
            // The signed length times e needs no flip toward the cursor: a cursor 3 below the
            // middle gives -3 along Y. An axis of no length falls through to the perpendicular,
            // where dimensionOffsetDir returns false.
            return glm::dot(cursor - (a + b) * 0.5, e) * e;
        }
    }
    return perpFromSegment(a, b, cursor);
}

// The centre and the first ends may already be written when a later point fails to project, so the
// outputs count only after true.
bool pickPlaneGizmo(const VrShared& s, const ViewMatrices& vm, float gizmoSize, glm::vec2* centre, glm::vec2 ends[3]) {
    if (!s.workPlaneOn.load()) return false;
    glm::vec3 p;
    {
        std::lock_guard<RankedMutex> g(s.workPlane.mutex);
        p = glm::vec3(s.workPlane.p[0], s.workPlane.p[1], s.workPlane.p[2]);
    }
    const glm::vec3 g = glm::vec3(vm.model * glm::vec4(p, 1.0f));
    if (!viewToScreen(vm, g, centre)) return false;
    const glm::mat3 m3(vm.model);
    for (int k = 0; k < 3; ++k) {
        glm::vec3 a = m3 * glm::vec3(workPlaneAxis(s, k));
        if (glm::length(a) < 1e-12f) return false;
        // Normalised after the transform, so the arrow length is gizmoSize in eye space; the n
        // arrow gets 0.8 of it, for example 0.4 for a size of 0.5.
        a = glm::normalize(a);
        if (!viewToScreen(vm, g + a * (k == 2 ? 0.8f * gizmoSize : gizmoSize), &ends[k])) return false;
    }
    return true;
}

}  // namespace tolm
