// The grab's drag: the offset follows the cursor's world point at the depth of the grabbed
// geometry, relative to where the drag was last anchored, so nothing jumps; a lock keeps it on
// an axis or in a plane, a typed distance replaces the mouse, a snap pulls the nearest moved
// point onto its target. Also the per-frame steps of the grab and the rotate.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "drawing/draw_constraints.h"
#include "drawing/gestures.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Turns the cursor position into an offset for the grabbed geometry, and the mouse or a typed
// number into a rotation angle. A drag is measured from an anchor: anchorGrabDrag stores the base
// offset and where the cursor then stood under the current lock, and grabDragOffset adds the
// movement since. Each frame grabFrame takes the offset through grabFrameOffset, where a typed
// distance can replace it, then moves the geometry and its faces. The state lives in GrabState, so
// whatever changes the lock must anchor again before the next frame.
glm::dvec3 gdCursorAtDepth(const GestureView& gv, const GrabState& g, float mx, float my) {
    const float depth = pickDepthFor(gv.ortho, gv.orbitDistance, g.pickDepth);
    return screenToWorldAtDepth(gv.dv.vm, gv.dv.origin, mx, my, depth);
}

// strtod reads the longest valid start, so "1.2.3" gives 1.2 and a lone "." gives 0.
double gdTyped(const std::string& s) {
    return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
}

// The start nearest the target after the raw move (a later one only when strictly nearer).
glm::dvec3 gdNearestMoved(const VrShared& shared, const GrabState& g, const glm::dvec3& raw,
                          const glm::dvec3& target) {
    // With no starts the result stays at zero, so callers check grabStartCount first.
    double best = 1e300;
    glm::dvec3 bp(0.0);
    bool first = true;
    forEachGrabStart(shared, g, [&](const glm::dvec3& p) {
        if (first) bp = p;  // the first, unless another is nearer
        first = false;
        const glm::dvec3 d = p + raw - target;
        const double d2 = glm::dot(d, d);
        if (d2 < best) {
            best = d2;
            bp = p;
        }
    });
    return bp;
}

}  // namespace

// Locks 0 to 2 are the work plane's axes, 3 is the grab's own normal, and 4 to 6 are planes named
// by the axis they are perpendicular to, so lock 5 yields axis 1. A normal too short to divide by
// falls back to (0, 0, 1).
glm::dvec3 grabAxisOf(const VrShared& shared, const GrabState& g, int lock) {
    if (lock == 3) {
        const double len = glm::length(g.normalAxis);
        return len > 1e-12 ? g.normalAxis / len : glm::dvec3(0, 0, 1);
    }
    return workPlaneAxis(shared, lock >= 4 ? lock - 4 : lock);
}

// Both start values are measured under the lock already in g, so axisLock and normalAxis must be
// set before this call. The base is stored first because grabPlaneHit reads baseOffset.
void anchorGrabDrag(const VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my,
                    const glm::dvec3& base) {
    g.baseOffset = base;
    g.cursorStart = gdCursorAtDepth(gv, g, mx, my);
    if (g.axisLock >= 0 && g.axisLock <= 3) g.axisStart = grabAxisDistance(shared, gv, g, mx, my);
    if (g.axisLock >= 4 && g.axisLock <= 6)
        g.planeStartValid = grabPlaneHit(shared, gv, g, mx, my, &g.planeStart);
    else
        g.planeStartValid = false;
}

// Signed distance from the anchor, along the locked axis, of the axis point closest to the
// cursor's ray. Only differences between two calls are used, so the anchor itself need not lie
// under the cursor.
double grabAxisDistance(const VrShared& shared, const GestureView& gv, const GrabState& g, float mx, float my) {
    const ViewRay ray = screenRay(gv.dv.vm, mx, my);
    const glm::dvec3 A = grabAxisOf(shared, g, g.axisLock);
    const glm::vec3 anchorEye = worldToEye(gv.dv.vm, gv.dv.origin, g.anchor);
    // The 3x3 part drops the translation, which must not act on a direction.
    glm::vec3 axisEye = glm::mat3(gv.dv.vm.model) * glm::vec3(A);
    if (glm::length(axisEye) < 1e-12f) return 0.0;
    axisEye = glm::normalize(axisEye);
    glm::vec3 onAxis, onRay;
    closestPointsOnLines(anchorEye, axisEye, ray.origin, ray.dir, onAxis, onRay);
    return double(glm::dot(onAxis - anchorEye, axisEye));
}

// Intersects the cursor's ray with the locked plane through the anchor as moved by the base
// offset. On false, out is left unwritten and the caller falls back to the cursor at pick depth.
bool grabPlaneHit(const VrShared& shared, const GestureView& gv, const GrabState& g, float mx, float my,
                  glm::dvec3* out) {
    if (g.axisLock < 4 || g.axisLock > 6) return false;
    const glm::dvec3 n = grabAxisOf(shared, g, g.axisLock - 4);
    const glm::vec3 pe = worldToEye(gv.dv.vm, gv.dv.origin, g.anchor + g.baseOffset);
    glm::vec3 ne = glm::mat3(gv.dv.vm.model) * glm::vec3(n);
    if (glm::length(ne) < 1e-9f) return false;
    ne = glm::normalize(ne);
    const ViewRay ray = screenRay(gv.dv.vm, mx, my);
    const float d = glm::dot(ray.dir, ne);
    // A ray nearly parallel to the plane would hit it extremely far away, and the drag would leap.
    if (std::fabs(d) < 0.0001f) return false;
    const float t = glm::dot(pe - ray.origin, ne) / d;
    // In perspective a hit at or behind the ray's origin is rejected; an orthographic ray accepts
    // it.
    if (!gv.ortho && t <= 0.0001f) return false;
    *out = eyeToWorld(gv.dv.vm, gv.dv.origin, ray.origin + t * ray.dir);
    return true;
}

// Returns the whole offset from the start positions, not a step since the last frame. Snapping is
// tried first and the lock then decides how much of it can be honoured; snapKind stays -1 when no
// snap is applied.
glm::dvec3 grabDragOffset(const VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my) {
    g.snapKind = -1;
    DrawView dv = gv.dv;
    dv.gestureLines = g.gestureLines;
    if (g.extrude) dv.gestureLinesFrom = int64_t(g.linesKept);
    glm::dvec3 S;
    int32_t code = -1;
    const bool snapped = snapPoint(shared, dv, gv.snaps, mx, my, &S, &code, !g.vertexMode, gv.cloudPick);
    const int L = g.axisLock;
    if (L < 0) {
        const glm::dvec3 raw = gdCursorAtDepth(gv, g, mx, my) - g.cursorStart + g.baseOffset;
        if (snapped && grabStartCount(g) > 0) {
            // The raw move only picks which point snaps; the offset then lands that point exactly
            // on S. A start at (1, 0, 0) with S at (4, 2, 0) gives (3, 2, 0), whatever the base
            // was.
            const glm::dvec3 P = gdNearestMoved(shared, g, raw, S);
            g.snapKind = code;
            g.snapPoint = S;
            return S - P;
        }
        return raw;
    }
    if (L <= 3) {
        const glm::dvec3 A = grabAxisOf(shared, g, L);
        // The base counts only by its part along the axis: base 2, axisStart 5 and a distance now
        // of 5.5 give 2.5.
        double t = grabAxisDistance(shared, gv, g, mx, my) - g.axisStart + glm::dot(A, g.baseOffset);
        if (snapped && grabStartCount(g) > 0) {
            // On an axis the target is usually out of reach, so each start slides to the point
            // level with S and the one ending closest wins. With A along x, start (1, 0, 0) and S
            // (4, 2, 0), t is 3, the point stops at (4, 0, 0) and the squared miss is 4.
            double best = 1e300;
            forEachGrabStart(shared, g, [&](const glm::dvec3& P) {
                const double tp = glm::dot(S - P, A);
                const glm::dvec3 r = P + tp * A - S;
                const double res = glm::dot(r, r);
                if (res < best) {
                    best = res;
                    t = tp;
                    g.snapPoint = P + tp * A;
                }
            });
            g.snapKind = code;
        }
        return t * A;
    }
    const glm::dvec3 A = grabAxisOf(shared, g, L - 4);
    glm::dvec3 hit;
    glm::dvec3 raw;
    if (g.planeStartValid && grabPlaneHit(shared, gv, g, mx, my, &hit))
        raw = hit - g.planeStart;
    else
        raw = gdCursorAtDepth(gv, g, mx, my) - g.cursorStart;
    raw += g.baseOffset;
    if (snapped && grabStartCount(g) > 0) {
        raw = S - gdNearestMoved(shared, g, raw, S);
        g.snapKind = code;
        g.snapPoint = S;
    }
    // Removing the part along the normal keeps the move in the plane even after a snap: (3, 2, 5)
    // with a z normal becomes (3, 2, 0).
    return raw - glm::dot(raw, A) * A;
}

// Pressing the key of the active lock again frees the drag. Axis 1 gives lock 1, or with shift
// lock 5; axis 3 ignores shift. Anchoring at the current offset comes last, so the new lock
// continues from where the geometry is.
void grabLockKey(const VrShared& shared, const GestureView& gv, GrabState& g, int axis, bool shift, float mx,
                 float my) {
    const glm::dvec3 current = g.offset;
    int want = axis == 3 ? 3 : (shift ? axis + 4 : axis);
    if (axis == 3 && g.extrude) g.normalAxis = extrudeDirection(shared, g);
    g.axisLock = g.axisLock == want ? -1 : want;
    g.typed.clear();
    anchorGrabDrag(shared, gv, g, mx, my, current);
}

void grabTypeChar(GrabState& g, unsigned c) {
    if (c == '\b') {
        if (!g.typed.empty()) g.typed.pop_back();
        return;
    }
    // The sign is kept apart from the digits, so minus works at any point of the typing.
    if (c == '-') {
        g.typedSign = -g.typedSign;
        return;
    }
    if (((c >= '0' && c <= '9') || c == '.' || c == ',') && g.typed.size() < 12) g.typed.push_back(c == ',' ? '.' : char(c));
}

glm::dvec3 grabFrameOffset(const VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my) {
    // A single number needs a single direction, so typed text is dropped without an axis lock.
    if (g.axisLock < 0 || g.axisLock > 3) g.typed.clear();
    glm::dvec3 off = grabDragOffset(shared, gv, g, mx, my);
    if (g.axisLock >= 0 && g.axisLock <= 3) {
        const glm::dvec3 A = grabAxisOf(shared, g, g.axisLock);
        const double along = glm::dot(off, A);
        if (g.typed.empty()) {
            // Until digits arrive the sign follows the mouse: after dragging to -0.4, typing 2.5
            // gives -2.5 along the axis. The threshold keeps the last sign when the drag is at
            // zero.
            if (std::fabs(along) > 1e-9) g.typedSign = along < 0 ? -1 : 1;
        } else {
            off = A * (double(g.typedSign) * gdTyped(g.typed));
        }
    }
    return off;
}

bool grabFrame(VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my) {
    const glm::dvec3 off = grabFrameOffset(shared, gv, g, mx, my);
    if (!moveGrabbed(shared, g, off)) return false;
    if (!g.extrude && !facesFollowOffset(shared, g, off)) return false;
    return true;
}

// Clearing rotateStarted makes the next frame take the mouse angle afresh, so the new axis starts
// unturned.
void rotateAxisKey(GrabState& g, int axis) {
    g.rotateAxis = axis;
    g.rotateStarted = false;
    g.rotateTurned = 0.0;
    g.rotateTyped.clear();
}

void rotateTypeChar(GrabState& g, unsigned c) {
    if (c == '\b') {
        if (!g.rotateTyped.empty()) g.rotateTyped.pop_back();
        return;
    }
    if (c == '-') {
        g.rotateTypedSign = -g.rotateTypedSign;
        return;
    }
    if (((c >= '0' && c <= '9') || c == '.' || c == ',') && g.rotateTyped.size() < 10)
        g.rotateTyped.push_back(c == ',' ? '.' : char(c));
}

bool rotateFrame(VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my) {
    glm::vec2 px;
    // If the pivot cannot be projected, the turn so far and the last mouse angle are kept.
    if (projectWorld(gv.dv, g.rotatePivot, &px)) {
        const double a = std::atan2(double(my - px.y), double(mx - px.x));
        if (!g.rotateStarted) {
            g.rotateLastMouseAngle = a;
            g.rotateTurned = 0.0;
            g.rotateStarted = true;
        } else {
            // atan2 jumps at half a turn, so the step is wrapped to the short way round: from 3.1
            // to -3.1 is -6.2, which becomes about 0.083. Adding up steps lets the total pass a
            // full turn.
            double d = a - g.rotateLastMouseAngle;
            while (d > 3.14159265) d -= 6.2831853;
            while (d < -3.14159265) d += 6.2831853;
            g.rotateTurned += d;
            g.rotateLastMouseAngle = a;
        }
    }
    const glm::dvec3 axis = workPlaneAxis(shared, std::clamp(int(g.rotateAxis), 0, 2));
    const glm::vec3 axisEye = glm::mat3(gv.dv.vm.model) * glm::vec3(axis);
    const glm::vec3 pivotEye = worldToEye(gv.dv.vm, gv.dv.origin, g.rotatePivot);
    // Tells whether the axis points towards the eye, so the geometry turns with the cursor from
    // either side. A mouse turn of 0.5 radians gives about -28.6 degrees when it does, and 28.6
    // when it does not. A typed angle skips this factor.
    const double s = glm::dot(axisEye, gv.dv.eye - pivotEye) >= 0.0f ? 1.0 : -1.0;
    if (!g.rotateTyped.empty())
        g.rotateAngle = gdTyped(g.rotateTyped) * double(g.rotateTypedSign);
    else
        g.rotateAngle = -(g.rotateTurned * 57.29577951308232) * s;
    const std::vector<glm::dvec3> turned = rotatedGrabPoints(shared, g, g.rotateAngle);
    if (!setGrabbedVertices(shared, g, turned)) return false;
    return facesFollowPoints(shared, g, turned);
}

}  // namespace tolm
