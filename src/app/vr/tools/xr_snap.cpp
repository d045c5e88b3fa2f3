// Snapping and ortho of the right cursor in VR: drawing ends, midpoints and lines, guides, the
// cloud's surface and the chain start; then the work plane and the two ortho modes (an axis
// lock and a 15-degree angle snap about the last placed point). Cursors are Z up, so the
// default frame of the angle snap is the cloud's x-y plane.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "vr/geometry/vr_math.h"
#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
constexpr float kXrsStep = 0.2617993877991494f;  // 15 degrees
const glm::vec3 kXrsX(1, 0, 0), kXrsY(0, 1, 0), kXrsZ(0, 0, 1);

// Keeps at most two unit directions. A new one within about 11.5 degrees of a kept one (cosine
// above 0.98) is dropped, and the absolute value drops the opposite sense too, so a pair that is
// kept can always span a plane.
void xrsAddReference(std::vector<glm::vec3>& refs, glm::vec3 d) {
    if (refs.size() >= 2 || glm::length(d) < 1e-5f) return;
    d = glm::normalize(d);
    for (const glm::vec3& r : refs)
        if (std::fabs(glm::dot(r, d)) > 0.98f) return;
    refs.push_back(d);
}

// The in-plane frame of a work plane with normal n.
void xrsPlaneFrame(const glm::vec3& n, glm::vec3& u, glm::vec3& w) {
    // Z seeds the cross product unless n lies within about 26 degrees of it, where the product
    // would shrink towards zero; X takes over there. For n = (0, 0, 1) this gives u = (0, -1, 0)
    // and w = (1, 0, 0).
    u = std::fabs(n.z) < 0.9f ? glm::normalize(glm::cross(kXrsZ, n)) : glm::normalize(glm::cross(kXrsX, n));
    w = glm::cross(n, u);
}

bool xrsOwnsEnd(const std::vector<XrLineEnd>& ends, int line) {
    for (const XrLineEnd& e : ends)
        if (e.line == line) return true;
    return false;
}
}  // namespace

// Projects the offset from the anchor onto the axis that holds its largest share, in either sense.
// With an offset of (0.2, -0.5, 0.1) and no locked plane, axis 1 wins and the result is anchor +
// (0, -0.5, 0). Ties go to the lower index. With a locked plane, index 2 is its normal.
glm::vec3 XrSessionLogic::axisLock(const glm::vec3& anchor, const glm::vec3& point, int* axisIndex) const {
    glm::vec3 axes[3] = {kXrsX, kXrsY, kXrsZ};
    if (workPlaneLocked) {
        xrsPlaneFrame(workPlaneNormal, axes[0], axes[1]);
        axes[2] = workPlaneNormal;
    }
    const glm::vec3 d = point - anchor;
    int best = 0;
    float bestAbs = -1.0f;
    for (int k = 0; k < 3; ++k) {
        const float a = std::fabs(glm::dot(d, axes[k]));
        if (a > bestAbs) {
            bestAbs = a;
            best = k;
        }
    }
    if (axisIndex) *axisIndex = best;
    return anchor + axes[best] * glm::dot(d, axes[best]);
}

// Turns the offset from A to T to a snapped azimuth within the frame (u, v) and a snapped
// elevation out of it, and keeps its length. The entries of D must be unit vectors; the first one
// becomes azimuth zero.
glm::vec3 XrSessionLogic::angleSnap(const glm::vec3& A, const glm::vec3& T, const std::vector<glm::vec3>& D,
                                    glm::vec3* uOut, glm::vec3* vOut, float* azimuth, float* planar) const {
    const glm::vec3 d = T - A;
    glm::vec3 u, v;
    bool framed = false;
    if (D.size() >= 2) {
        u = D[0];
        // Removes from the second reference its share along the first, so that u and v are
        // perpendicular while both references stay in their plane.
        const glm::vec3 rest = D[1] - glm::dot(D[1], D[0]) * D[0];
        if (glm::length(rest) > 1e-4f) {
            v = glm::normalize(rest);
            framed = true;
        }
    } else if (D.size() == 1) {
        if (workPlaneLocked) {
            const glm::vec3 n = workPlaneNormal;
            // The reference is laid into the work plane, so azimuths are measured within that
            // plane even when the reference line leans out of it.
            const glm::vec3 in = D[0] - glm::dot(D[0], n) * n;
            u = glm::length(in) > 1e-4f ? glm::normalize(in) : D[0];
            v = glm::cross(n, u);
        } else {
            u = D[0];
            // With no work plane, the frame is spanned by the reference and the cursor's own
            // offset. The offset then has no height over the frame and the elevation snaps to
            // zero. A cursor on the reference line spans nothing, hence the fallback below.
            const glm::vec3 rest = d - glm::dot(d, D[0]) * D[0];
            if (glm::length(rest) > 1e-4f)
                v = glm::normalize(rest);
            else
                v = std::fabs(D[0].z) < 0.9f ? glm::normalize(glm::cross(kXrsZ, D[0]))
                                              : glm::normalize(glm::cross(kXrsX, D[0]));
        }
        framed = true;
    }
    if (!framed) {
        if (workPlaneLocked) {
            xrsPlaneFrame(workPlaneNormal, u, v);
        } else {
            u = kXrsX;
            v = kXrsY;
        }
    }
    const float x = glm::dot(d, u), y = glm::dot(d, v);
    const float theta = std::atan2(y, x);
    // Rounds to the nearest step: 50 degrees is 3.33 steps, so 3 steps, or 45 degrees.
    float ts = std::round(theta / kXrsStep) * kXrsStep;
    if (D.size() >= 2 && framed) {
        const float phi = std::atan2(glm::dot(D[1], v), glm::dot(D[1], u));
        const float pi = 3.14159265358979f;
        // Two references replace the 15-degree steps with the directions along and square to each
        // of them. For references 40 degrees apart these are 0, 90, 180, 270, 40, 130, 220 and 310
        // degrees, so a cursor at 60 goes to 40.
        const float cands[8] = {0.0f, pi, pi / 2, 3 * pi / 2, phi, phi + pi, phi + pi / 2, phi + 3 * pi / 2};
        float bestGap = 1e30f;
        for (float c : cands) {
            // The remainder folds the difference into half a turn either way; without it, -80 and
            // 270 degrees would seem 350 apart instead of 10.
            const float gap = std::fabs(std::remainder(theta - c, 2.0f * pi));
            if (gap < bestGap) {
                bestGap = gap;
                ts = c;
            }
        }
    }
    const float r = std::sqrt(x * x + y * y);
    const glm::vec3 m = glm::normalize(glm::cross(u, v));
    const float h = glm::dot(d, m);
    const float psi = std::round(std::atan2(h, r) / kXrsStep) * kXrsStep;
    // Since u, v and m are orthonormal, L is the full length of the offset, while r is its
    // in-plane length before the elevation is snapped.
    const float L = std::sqrt(r * r + h * h);
    if (uOut) *uOut = u;
    if (vOut) *vOut = v;
    if (azimuth) *azimuth = ts;
    if (planar) *planar = r;
    return A + L * ((std::cos(ts) * u + std::sin(ts) * v) * std::cos(psi) + m * std::sin(psi));
}

// Collects the directions of lines that have an end within radius of the point, each pointing from
// that end into its line. List order decides which two are kept; ends named in excluded are passed
// over.
std::vector<glm::vec3> XrSessionLogic::lineDirectionsAt(VrShared& shared, const glm::vec3& point, float radius,
                                                        const std::vector<XrLineEnd>* excluded) const {
    std::vector<glm::vec3> refs;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const std::vector<LineSeg>& lines = shared.lines.items;
    for (size_t k = 0; k < lines.size() && refs.size() < 2; ++k) {
        const glm::vec3 a = toLocal(lines[k].a), b = toLocal(lines[k].b);
        for (int end = 0; end < 2; ++end) {
            if (excluded) {
                bool skip = false;
                for (const XrLineEnd& e : *excluded)
                    if (e.line == int(k) && e.end == end) skip = true;
                if (skip) continue;
            }
            const glm::vec3 p = end == 0 ? a : b, q = end == 0 ? b : a;
            if (glm::length(p - point) < radius) xrsAddReference(refs, q - p);
        }
    }
    return refs;
}

// Replaces the right cursor in stages, each working on the result of the one before: the nearest
// drawn candidate, the cloud as a last resort, the chain start, then the work plane and ortho.
// Reordering them changes which one has the last word.
void XrSessionLogic::snapCursor(VrShared& shared) {
    snapHitBefore = snapHit;
    snapHit = snapIsVertex = false;
    orthoLocalShown = false;
    lockedAxis = -1;
    if (!poseValid[1]) return;
    const int mask = shared.snapMode.load();
    // Dividing by the world scale keeps the reach constant for the user: at scale 0.5 it is 0.1 in
    // local units.
    const float R = 0.05f / std::max(1e-5f, worldScale);
    const glm::vec3 T = cursor[1];
    // Starting at R makes the radius the first distance to beat. The comparison in offer is
    // strict, so at equal distance the earlier candidate stays.
    float best = R;
    bool won = false;
    glm::vec3 winner(0.0f);
    auto offer = [&](const glm::vec3& c, bool vertex) {
        const float d = glm::length(c - T);
        if (d < best) {
            best = d;
            winner = c;
            won = true;
            snapIsVertex = vertex;
        }
    };
    auto onSegment = [&](const glm::vec3& a, const glm::vec3& b) {
        const glm::vec3 ab = b - a;
        const float dd = glm::dot(ab, ab);
        // The clamp keeps the foot between the ends, and a segment of almost no length yields its
        // start instead of a division by zero.
        const float t = dd > 1e-9f ? std::clamp(glm::dot(T - a, ab) / dd, 0.0f, 1.0f) : 0.0f;
        return a + t * ab;
    };
    if (mask & 7) {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const std::vector<LineSeg>& lines = shared.lines.items;
        const bool dragging = grabbedLine >= 0;
        for (size_t k = 0; k < lines.size(); ++k) {
            // Lines with a grabbed end are left out, otherwise the cursor would snap to the very
            // line it is dragging.
            if (dragging && xrsOwnsEnd(grabEnds, int(k))) continue;
            const glm::vec3 a = toLocal(lines[k].a), b = toLocal(lines[k].b);
            if (mask & 1) {
                offer(a, true);
                offer(b, true);
            }
            if (mask & 4) offer(0.5f * (a + b), false);
        }
        if (mask & 2)
            for (size_t k = 0; k < lines.size(); ++k) {
                if (dragging && xrsOwnsEnd(grabEnds, int(k))) continue;
                offer(onSegment(toLocal(lines[k].a), toLocal(lines[k].b)), false);
            }
    }
    // Guides have no mask bit of their own: a nonzero mask turns them on. They compete with
    // midpoints and lines, but not with an end that has already won.
    if (mask != 0 && !(won && snapIsVertex)) {
        best = won ? glm::length(T - winner) : R;
        std::lock_guard<RankedMutex> g(shared.guides.mutex);
        for (const Seg3d& s : shared.guides.items) offer(onSegment(toLocal(s.a), toLocal(s.b)), false);
    }
    if ((mask & 8) && !won) {
        std::vector<glm::vec3> near;
        pointGrid.pointsInRadius(T, 1.5f * R, near, 96);
        glm::vec3 c, n;
        // With six or more neighbours the cursor drops onto their fitted plane and keeps its place
        // along the surface, rather than jumping to a single point. With fewer, or when the fit
        // fails, the nearest point is used.
        if (near.size() >= 6 && fitPlaneToPointsFloat(near, c, n)) {
            winner = T - n * glm::dot(T - c, n);
            won = true;
        } else if (pointGrid.nearestInRadius(T, R, winner)) {
            won = true;
        }
    }
    // A snap that would land on an already placed point is refused.
    if (won)
        for (const glm::vec3& p : placedPoints)
            if (glm::length(winner - p) < R) {
                won = false;
                break;
            }
    // Runs after that refusal, so the chain can still close on its start. The last point must have
    // moved away first: with R = 0.05 it must be over 0.075 from the start, and the cursor within
    // 0.06.
    if (mask != 0 && continuousDrawing && chainStarted && !placedPoints.empty() &&
        glm::length(placedPoints.back() - chainStart) > 1.5f * R && glm::length(T - chainStart) < 1.2f * R) {
        winner = chainStart;
        won = true;
    }
    if (won) {
        snapHit = true;
        snapPoint = winner;
        cursor[1] = winner;
    }
    // Work plane and ortho.
    const int ortho = shared.orthoMode.load();
    // Drawing along the normal must skip the projection below, which would flatten away the very
    // component it needs.
    const bool normalLock = orthoWorldToggle && workPlaneLocked && ortho == 2 && !placedPoints.empty();
    glm::vec3& c = cursor[1];
    if ((mask & 16) && workPlaneLocked && !normalLock)
        c = c - workPlaneNormal * glm::dot(c - workPlanePoint, workPlaneNormal);
    if (ortho == 2 && !placedPoints.empty()) {
        const glm::vec3 A = placedPoints.back();
        if (normalLock) {
            c = A + workPlaneNormal * glm::dot(c - A, workPlaneNormal);
            lockedAxis = 2;
        } else {
            c = axisLock(A, c, &lockedAxis);
        }
    } else if (ortho == 1 && !placedPoints.empty()) {
        const glm::vec3 A = placedPoints.back();
        std::vector<glm::vec3> D = lineDirectionsAt(shared, A, 0.5f * R, nullptr);
        if (placedPoints.size() >= 2) {
            const glm::vec3 last = A - placedPoints[placedPoints.size() - 2];
            if (glm::length(last) > 1e-5f) {
                // The segment just drawn goes first and so becomes azimuth zero. That leaves room
                // for one more direction from the lines that meet at the anchor.
                std::vector<glm::vec3> refs{glm::normalize(last)};
                for (const glm::vec3& d : D) xrsAddReference(refs, d);
                D = refs;
            }
        }
        float az = 0.0f;
        c = angleSnap(A, c, D, &orthoAxisU, &orthoAxisV, &az, &orthoPlanarLength);
        orthoLocalShown = true;
        orthoAnchor = A;
        orthoAngleDeg = az * 57.29578f;
        // An azimuth of -45 degrees is reported as 315.
        if (orthoAngleDeg < 0.0f) orthoAngleDeg += 360.0f;
    }
    // Pulses only when a snap begins, so resting on one does not buzz in each frame.
    if (snapHit && !snapHitBefore) hapticPulse(1, 0.35f, 0.02f);
    const float s = 0.007f * std::max(shared.sphereSize.load(), 0.2f) / std::max(1e-5f, worldScale);
    // The marker stays on the snapped point even where the work plane or ortho has since moved the
    // cursor off it.
    if (snapHit) pushMarker(snapPoint, 1.3f * s, 255, 230, 40, true);
    if (workPlaneLocked) pushMarker(workPlanePoint, 2.0f * s, 60, 140, 255, false);
}

}  // namespace tolm
