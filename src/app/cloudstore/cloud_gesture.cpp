/*
 * Turns mouse motion during a drag into a new cloud pose. beginCloudGesture must run first to fix
 * the start pose, start matrix and pivot; applyCloudGesture then advances a virtual cursor on each
 * call and hands over to the step for the mode. Steps build the pose from a stored start state,
 * not from the last result, so repeated calls do not pile up on the pose. A false return means the
 * pose was not touched.
 */
#include "cloudstore/cloud_gesture.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "shell/view_picking.h"

namespace tolm {

namespace {

// The gesture's camera as the view's picking helpers take it.
ViewMatrices gestureViewMatrices(const GestureCamera& cam) {
    ViewMatrices vm;
    vm.model = cam.model;
    vm.viewProj = cam.projView;
    vm.width = int(std::lround(cam.width));
    vm.height = int(std::lround(cam.height));
    return vm;
}

// The points of two lines (a + s u, b + t v) that lie closest; s = 0 for parallel lines.
void gestureClosestOnLines(const glm::vec3& a, const glm::vec3& u, const glm::vec3& b, const glm::vec3& v,
                           glm::vec3* onA) {
    // Setting the derivative of the squared distance to zero gives s. With a at the origin, u =
    // (1,0,0), b = (3,5,1), v = (0,1,0): uw = -3, vw = -5, den = 1, so s = 3.
    const glm::vec3 w = a - b;
    const float uu = glm::dot(u, u), uv = glm::dot(u, v), vv = glm::dot(v, v);
    const float uw = glm::dot(u, w), vw = glm::dot(v, w);
    const float den = uu * vv - uv * uv;
    float s = 0.0f;
    if (std::fabs(den) > 1e-12f) s = (uv * vw - vv * uw) / den;
    *onA = a + s * u;
}

// The ray through the middle of the screen serves as the normal of planes that face the camera.
glm::vec3 gestureCentreRayDir(const GestureCamera& cam) {
    glm::vec3 o, d;
    cameraScreenRay(cam, cam.width * 0.5f, cam.height * 0.5f, &o, &d);
    return d;
}

glm::dvec3 gestureAxisUnit(int a) {
    return glm::dvec3(a == 0 ? 1.0 : 0.0, a == 1 ? 1.0 : 0.0, a == 2 ? 1.0 : 0.0);
}

// Drags in the plane through the pivot that faces the camera. The shift is the gap between the
// plane hits of the virtual cursor and the recorded mouse, so the cloud keeps pace with the cursor
// at the pivot's depth.
bool stepMoveInView(CloudGesture& g, CloudPose& pose, const GestureCamera& cam) {
    const glm::vec3 pv = glm::vec3(cam.model * glm::vec4(glm::vec3(g.pivot), 1.0f));
    const glm::vec3 dc = gestureCentreRayDir(cam);
    glm::vec3 h1, h2, delta;
    if (cameraRayPlaneHit(cam, g.virtualCursor.x, g.virtualCursor.y, pv, dc, &h1) &&
        cameraRayPlaneHit(cam, g.recordedMouse.x, g.recordedMouse.y, pv, dc, &h2)) {
        delta = h1 - h2;
    } else {
        // When either ray misses the plane, pixels are scaled by orbit distance instead and turned
        // by yaw and pitch. At orbit distance 100, k is 0.18, so with both angles zero 10 pixels
        // right give 1.8 along x.
        const float dx = g.virtualCursor.x - g.recordedMouse.x, dy = g.virtualCursor.y - g.recordedMouse.y;
        const float k = cam.orbitDistance * 0.0018f;
        const float sy = std::sin(cam.yaw), cy = std::cos(cam.yaw), sq = std::sin(cam.pitch),
                    cq = std::cos(cam.pitch);
        delta = k * glm::vec3(dx * cy + dy * sy * sq, -dy * cq, -dx * sy + dy * cy * sq);
    }
    // The w of 0 makes this a direction, so the model matrix's translation does not leak into the
    // shift.
    const glm::vec3 frameDelta = glm::vec3(glm::inverse(cam.model) * glm::vec4(delta, 0.0f));
    // Added to savedPose, since the shift is measured in full from recordedMouse on each call.
    // beginCloudGesture does not set either of them.
    pose.tx = g.savedPose.tx + frameDelta.x;
    pose.ty = g.savedPose.ty + frameDelta.y;
    pose.tz = g.savedPose.tz + frameDelta.z;
    return true;
}

bool stepMoveAlongAxis(CloudGesture& g, CloudPose& pose, const GestureCamera& cam, const PivotGizmoLayout& L,
                       int a) {
    const double v = gestureAxisOffset(cam, L, a, g.virtualCursor.x, g.virtualCursor.y);
    if (!g.started) {
        g.started = true;
        // Without a recorded start, the first call just notes the offset, so the cloud does not
        // jump to the cursor. With one, the reference is taken there and the travel since then
        // applies at once.
        if (!g.startAtRecordedMouse) {
            g.startValue = v;
            return false;
        }
        g.startValue = gestureAxisOffset(cam, L, a, g.recordedMouse.x, g.recordedMouse.y);
    }
    double t[3] = {g.startPose.tx, g.startPose.ty, g.startPose.tz};
    // With a start offset of 2.0, a present offset of 3.5 and a start ty of 10, a drag along axis
    // 1 gives 11.5.
    t[a] += v - g.startValue;
    pose.tx = t[0];
    pose.ty = t[1];
    pose.tz = t[2];
    return true;
}

// The start point's screen angle about the gizmo centre, when it projects in front of the
// camera and off the centre.
bool startPointAngle(const CloudGesture& g, const GestureCamera& cam, const PivotGizmoLayout& L,
                     double* angle) {
    const glm::vec4 clip = cam.projView * cam.model * glm::vec4(glm::vec3(g.startPoint), 1.0f);
    // The negated comparison also rejects a NaN w, as the one below does for a NaN distance.
    if (!(clip.w > 1e-5f)) return false;
    const float px = (clip.x / clip.w * 0.5f + 0.5f) * cam.width;
    const float py = (clip.y / clip.w * 0.5f + 0.5f) * cam.height;
    // Within a pixel of the centre the angle would swing wildly on tiny changes.
    if (!(std::hypot(px - L.centre.x, py - L.centre.y) > 1.0f)) return false;
    *angle = std::atan2(static_cast<double>(py - L.centre.y), static_cast<double>(px - L.centre.x));
    return true;
}

// Sums the small turns of the cursor about the gizmo centre, so a drag can go past a full turn,
// which a single atan2 could not tell.
bool stepRotate(CloudGesture& g, CloudPose& pose, const glm::dvec3& slotPivot, const GestureCamera& cam,
                const PivotGizmoLayout& L, int a) {
    const double theta = std::atan2(static_cast<double>(g.virtualCursor.y - L.centre.y),
                                    static_cast<double>(g.virtualCursor.x - L.centre.x));
    if (!g.started) {
        g.turnedAngle = 0.0;
        g.started = true;
        // When the start point has a usable angle, the code falls through and turns the cloud on
        // this first call; otherwise this call just sets the reference.
        if (!(g.startPointSet && startPointAngle(g, cam, L, &g.lastAngle))) {
            g.lastAngle = theta;
            return false;
        }
    }
    // The loops below bring the difference into half a turn either way. Going from 3.1 to -3.1
    // gives -6.2, which becomes about 0.083 instead of nearly a full turn back.
    double d = theta - g.lastAngle;
    while (d > 3.14159265) d -= 6.2831853;
    while (d < -3.14159265) d += 6.2831853;
    g.lastAngle = theta;
    g.turnedAngle += d * (g.fine ? 0.1 : 1.0);
    const glm::vec3 toEye = glm::normalize(cam.eye - L.pivotView);
    // An axis pointing away from the eye appears to turn the other way on screen, so its sign is
    // flipped to keep the cloud following the cursor.
    const double sign = glm::dot(L.axisView[a], toEye) < 0.0f ? -1.0 : 1.0;
    g.shownAngle = -(g.turnedAngle * 57.29577951308232) * sign;
    // Matrices apply right to left: start transform, pivot to origin, turn, pivot back. This keeps
    // the pivot fixed.
    glm::dmat4 N = glm::translate(glm::dmat4(1.0), g.pivot);
    N = glm::rotate(N, g.shownAngle * 0.017453292519943295, gestureAxisUnit(a));
    N = glm::translate(N, -g.pivot) * g.startTransform;
    setPoseFromMatrix(pose, N, slotPivot);
    return true;
}

bool stepScale(CloudGesture& g, CloudPose& pose, const glm::dvec3& slotPivot, const PivotGizmoLayout& L) {
    const double r = std::hypot(static_cast<double>(g.virtualCursor.x - L.centre.x),
                                static_cast<double>(g.virtualCursor.y - L.centre.y));
    if (!g.started) {
        // The floor of 8 pixels keeps a grab near the centre from making the factor leap. A grab
        // at 3 pixels counts as 8, so reaching 16 doubles the size.
        g.startValue = std::max(r, 8.0);
        g.started = true;
        return false;
    }
    // The distance is held to at least 1 pixel and the factor to 0.01 to 100, so the scale never
    // reaches zero or flips.
    const double factor = std::clamp(std::max(r, 1.0) / g.startValue, 0.01, 100.0);
    g.shownFactor = factor;
    glm::dmat4 N = glm::translate(glm::dmat4(1.0), g.pivot);
    N = glm::scale(N, glm::dvec3(factor));
    N = glm::translate(N, -g.pivot) * g.startTransform;
    setPoseFromMatrix(pose, N, slotPivot);
    return true;
}

}  // namespace

bool cameraViewToPixel(const GestureCamera& cam, const glm::vec3& q, float* x, float* y) {
    glm::vec2 px;
    if (!viewToScreen(gestureViewMatrices(cam), q, &px)) return false;
    *x = px.x;
    *y = px.y;
    return true;
}

void cameraScreenRay(const GestureCamera& cam, float x, float y, glm::vec3* origin, glm::vec3* dir) {
    ViewRay r = screenRay(gestureViewMatrices(cam), x, y);
    *origin = r.origin;
    *dir = r.dir;
}

bool cameraRayPlaneHit(const GestureCamera& cam, float x, float y, const glm::vec3& p, const glm::vec3& n,
                       glm::vec3* out) {
    return rayPlaneHit(gestureViewMatrices(cam), x, y, p, n, out);
}

// Lays out the gizmo in pixels. Its size follows the orbit distance with a floor: 20 gives 1.5,
// while 2 gives 0.25. An early return skips setting valid, which applyCloudGesture checks before
// using the layout.
PivotGizmoLayout pivotGizmoLayout(const GestureCamera& cam, const glm::dvec3& pivot) {
    PivotGizmoLayout L;
    L.size = std::max(0.25f, cam.orbitDistance * 0.075f);
    L.pivotView = glm::vec3(cam.model * glm::vec4(glm::vec3(pivot), 1.0f));
    if (!cameraViewToPixel(cam, L.pivotView, &L.centre.x, &L.centre.y)) return L;
    // The 3x3 part drops translation, and normalizing drops scale, so offsets along axisView are
    // plain view distances.
    const glm::mat3 m3(cam.model);
    for (int i = 0; i < 3; ++i) {
        L.axisView[i] = glm::normalize(m3 * glm::vec3(gestureAxisUnit(i)));
        const glm::vec3 arm = L.axisView[i] * L.size;
        if (!cameraViewToPixel(cam, L.pivotView + arm, &L.tip[i].x, &L.tip[i].y)) return L;
        if (!cameraViewToPixel(cam, L.pivotView + arm * 1.3f, &L.cube[i].x, &L.cube[i].y)) return L;
    }
    for (int i = 0; i < 3; ++i) {
        // The other two axes span the plane of ring i.
        const glm::vec3 a = L.axisView[(i + 1) % 3], b = L.axisView[(i + 2) % 3];
        for (int k = 0; k < 32; ++k) {
            // Each step is 1/32 of a turn, so k = 8 is a quarter turn.
            const float phi = static_cast<float>(k) * 0.03125f * 6.2831855f;
            const glm::vec3 q = L.pivotView + (a * std::cos(phi) + b * std::sin(phi)) * L.size * 0.85f;
            float x = 0, y = 0;
            // A ring point that does not project is just marked hidden, whereas a lost tip or cube
            // gives up the whole layout.
            L.ringVisible[i][k] = cameraViewToPixel(cam, q, &x, &y);
            if (L.ringVisible[i][k]) L.ring[i][k] = glm::vec2(x, y);
        }
    }
    L.valid = true;
    return L;
}

// Returns where the cursor lies along the axis, signed. Callers should use differences between two
// results, because the branch for steep axes counts from the top of the pixel range, not from the
// pivot.
double gestureAxisOffset(const GestureCamera& cam, const PivotGizmoLayout& L, int axis, float x, float y) {
    glm::vec3 o, d;
    cameraScreenRay(cam, x, y, &o, &d);
    const glm::vec3 u = L.axisView[axis];
    // When the axis runs almost along the ray, a pixel of motion would slide the closest point
    // very far, so vertical mouse motion drives the offset instead.
    if (std::fabs(glm::dot(u, d)) > 0.98f) {
        double k = cam.orbitDistance * 0.0018;
        const glm::vec3 n = gestureCentreRayDir(cam);
        glm::vec3 h1, h2;
        // Measures view units per pixel at the pivot's depth over a 50 pixel span; the orbit
        // distance estimate stays if either ray misses.
        if (cameraRayPlaneHit(cam, x, y, L.pivotView, n, &h1) &&
            cameraRayPlaneHit(cam, x, y + 50.0f, L.pivotView, n, &h2))
            k = glm::length(h1 - h2) / 50.0;
        const double sign = glm::dot(cam.eye - L.pivotView, u) >= 0.0f ? 1.0 : -1.0;
        return -static_cast<double>(y) * k * sign;
    }
    glm::vec3 onAxis;
    gestureClosestOnLines(L.pivotView, u, o, d, &onAxis);
    return glm::dot(onAxis - L.pivotView, u);
}

void beginCloudGesture(CloudGesture& g, const CloudPose& pose, const glm::dvec3& slotPivot) {
    g.startPose = pose;
    g.startTransform = poseToMatrix(pose, slotPivot);
    // Without a custom centre, the pivot is where the current pose has carried slotPivot.
    g.pivot = g.customCentreSet ? g.customCentre : glm::dvec3(g.startTransform * glm::dvec4(slotPivot, 1.0));
    // Makes the next step take a fresh reference before it changes anything.
    g.started = false;
    g.turnedAngle = 0.0;
    g.shownAngle = 0.0;
    g.shownFactor = 1.0;
}

bool applyCloudGesture(CloudGesture& g, CloudPose& pose, const glm::dvec3& slotPivot,
                       const GestureCamera& cam, int mode, int axis, const glm::vec2& mouse, bool altHeld) {
    if (!g.cursorInitialised) {
        // Starting both at the recorded mouse lets the first call count the motion made since
        // then; starting at the present mouse makes its motion zero.
        g.virtualCursor = g.lastMouse = g.startAtRecordedMouse ? g.recordedMouse : mouse;
        g.cursorInitialised = true;
    }
    g.fine = altHeld;
    const float f = g.fine ? 0.1f : 1.0f;
    // Scaling the increments, not the position, means pressing or releasing alt mid-drag causes no
    // jump. A 20 pixel move with alt held adds 2.
    g.virtualCursor += (mouse - g.lastMouse) * f;
    g.lastMouse = mouse;
    // Handled before the layout because it needs no gizmo, so it works even when the gizmo cannot
    // be projected.
    if (mode == kGestureMoveInView) return stepMoveInView(g, pose, cam);
    const PivotGizmoLayout L = pivotGizmoLayout(cam, g.pivot);
    if (!L.valid) return false;
    // Scaling is uniform and ignores axis, so it comes before the axis range check that guards the
    // array indexing in the other two modes.
    if (mode == kGestureScale) return stepScale(g, pose, slotPivot, L);
    if (axis < 0 || axis > 2) return false;
    if (mode == kGestureMove) return stepMoveAlongAxis(g, pose, cam, L, axis);
    if (mode == kGestureRotate) return stepRotate(g, pose, slotPivot, cam, L, axis);
    return false;
}

}  // namespace tolm
