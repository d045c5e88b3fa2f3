// The VR session's work plane (three picked points, a fit to the selected cloud points, the
// plane the desktop sets or clears) and the construction guides placed with both triggers.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "vr/geometry/vr_math.h"
#include "vr/input/xr_logic_state.h"
#include "vr/tools/xr_tools.h"

namespace tolm {

// Gives n and -n the same result: z decides, then y if z is within 1e-6 of zero, then x. For
// example (0, -1, 0) becomes (0, 1, 0).
glm::vec3 turnNormalUp(glm::vec3 n) {
    if (n.z < -1e-6f || (std::fabs(n.z) <= 1e-6f && (n.y < -1e-6f || (std::fabs(n.y) <= 1e-6f && n.x < 0.0f)))) n = -n;
    return n;
}

// Collects one cursor position per call and sets the plane on the third. The picks stay in the
// list afterwards; arming again in workPlaneFromDesktop empties it.
void XrSessionLogic::threePointPick(VrShared& shared, int hand) {
    threePointPicks.push_back(cursor[hand]);
    hapticPulse(hand, 0.4f, 0.03f);
    if (threePointPicks.size() < 3) {
        showToast("Plane: " + std::to_string(3 - threePointPicks.size()) + " pts left", 1.5);
        return;
    }
    const glm::vec3 p0 = threePointPicks[0], p1 = threePointPicks[1], p2 = threePointPicks[2];
    glm::vec3 n = glm::cross(p1 - p0, p2 - p0);
    // Picks in one line, such as x = 0, 1 and 2 on the X axis, give a zero cross product that
    // cannot be normalized, so the plane falls back to horizontal.
    n = glm::length(n) < 1e-6f ? glm::vec3(0, 0, 1) : glm::normalize(n);
    workPlanePoint = p0;
    workPlaneNormal = turnNormalUp(n);
    workPlaneLocked = true;
    threePointArmed = false;
    // The shared flag has to follow workPlaneLocked at each change, as it does in the other
    // methods here.
    shared.planeLocked.exchange(true);
    showToast("Work plane set", 1.5);
}

// Unlocking leaves the plane's point and normal as they were. Locking fits a new plane to the
// flagged cloud points and changes nothing if that fails.
void XrSessionLogic::toggleWorkPlane(VrShared& shared) {
    if (workPlaneLocked) {
        workPlaneLocked = false;
        shared.planeLocked.exchange(false);
        showToast("Work plane: OFF", 1.5);
        return;
    }
    std::vector<glm::vec3> pts;
    if (cloud) {
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        const std::vector<uint8_t>& flags = shared.pointFlags.items;
        // Flags and points are matched by index, so differing sizes mean the flags do not describe
        // this cloud. The list then stays empty and the call ends in the hint to select points.
        if (flags.size() == cloud->points.size()) {
            // The count is only a reservation hint. A negative value is raised to zero, as it
            // would otherwise convert to a huge size.
            pts.reserve(size_t(std::max(shared.selectedPointCount.load(), 0)));
            for (size_t i = 0; i < flags.size(); ++i) {
                const OctreePoint& p = cloud->points[i];
                if (flags[i] && !std::isnan(p.x)) pts.emplace_back(p.x, p.y, p.z);
            }
        }
    }
    glm::vec3 c, n;
    if (pts.size() < 8 || !fitPlaneToPointsFloat(pts, c, n)) {
        showToast("PLAN: select cloud points first (left-trigger SELECT radial)", 1.5);
        hapticPulse(1, 0.2f, 0.02f);
        return;
    }
    workPlanePoint = c;
    workPlaneNormal = turnNormalUp(n);
    workPlaneLocked = true;
    shared.planeLocked.exchange(true);
    edgeRefinePending = true;
    showToast("Work plane set (" + std::to_string(pts.size()) + " selected pts)", 1.5);
    hapticPulse(1, 0.6f, 0.04f);
}

// Compares three request counters with the values last seen, so several requests between two calls
// count as one. The reset is handled after the handover: if both arrive together, the plane ends
// up unlocked.
void XrSessionLogic::workPlaneFromDesktop(VrShared& shared) {
    const uint64_t c = shared.workPlaneHandovers.load();
    if (c != desktopPlaneSeen) {
        // Recorded before the plane is checked, so an unusable one is dropped once and not tried
        // again in each call.
        desktopPlaneSeen = c;
        glm::vec3 p, n;
        {
            std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
            p = glm::vec3(shared.workPlane.handP[0], shared.workPlane.handP[1], shared.workPlane.handP[2]);
            n = glm::vec3(shared.workPlane.handN[0], shared.workPlane.handN[1], shared.workPlane.handN[2]);
        }
        // The length test protects the normalization below, and the sum of the coordinates turns
        // non-finite if any one of them is, which covers all three in one test.
        if (glm::length(n) > 1e-6f && std::isfinite(glm::length(n)) && std::isfinite(p.x + p.y + p.z)) {
            workPlanePoint = p;
            // The desktop's normal keeps its sense; it is not passed through turnNormalUp as
            // planes made in VR are.
            workPlaneNormal = glm::normalize(n);
            workPlaneLocked = true;
            shared.planeLocked.exchange(true);
            showToast("Work plane set from the 2D view", 1.5);
        }
    }
    const uint64_t r = shared.desktopPlaneResets.load();
    if (r != desktopResetSeen) {
        desktopResetSeen = r;
        if (workPlaneLocked) {
            workPlaneLocked = false;
            shared.planeLocked.exchange(false);
            showToast("Work plane: reset from the 2D view", 1.5);
        }
    }
    const uint64_t t = shared.threePointRequests.load();
    if (t != threePointSeen) {
        threePointSeen = t;
        threePointArmed = true;
        // Leftover picks from an earlier round would otherwise count towards the new three.
        threePointPicks.clear();
        showToast("Place 3 points to set the work plane", 2.5);
    }
}

// Both triggers together start a guide, each end follows its hand until that trigger is released,
// and the second release commits it. The conditions in allowed matter only at the start; they do
// not cancel a guide under way.
void XrSessionLogic::placeGuide(VrShared& shared) {
    const bool L = buttonPressed[kXrTrigger], R = buttonPressed[6 + kXrTrigger];
    const bool allowed = !menuOpen && !shared.ptSelMode.load() && !threePointArmed && !worldGrabActive &&
                         !lineGrabActive && grabbedLine < 0 && !surfacePointGrabActive && shared.drawTool.load() != 8;
    // Takes the state from before this call's changes, so it is still true in the frame that
    // finishes the guide and clears in the next.
    guideBusy = guidePlacing;
    if (!guidePlacing && L && R && poseValid[0] && poseValid[1] && allowed) {
        guidePlacing = guideBusy = true;
        guideEndLocked[0] = guideEndLocked[1] = false;
        guideEnds[0] = cursor[0];
        guideEnds[1] = cursor[1];
        openRadial = 0;
        hapticPulse(0, 0.4f, 0.03f);
        hapticPulse(1, 0.4f, 0.03f);
        showToast("Guide: release each trigger to lock its end", 2.0);
    }
    if (!guidePlacing) return;
    const bool down[2] = {L, R};
    for (int h = 0; h < 2; ++h) {
        // A locked end stays put even if its trigger is pressed again.
        if (guideEndLocked[h]) continue;
        if (h == 0) openRadial = 0;
        if (down[h]) {
            // While tracking is lost, the end waits at its last valid position.
            if (poseValid[h]) guideEnds[h] = cursor[h];
        } else {
            guideEndLocked[h] = true;
            hapticPulse(h, 0.6f, 0.04f);
        }
    }
    if (guideEndLocked[0] && guideEndLocked[1]) {
        if (glm::length(guideEnds[1] - guideEnds[0]) > 1e-4f) {
            glm::vec3 c0, c1;
            clipLineToBox(guideEnds[0], guideEnds[1], boundsMin, boundsMax, c0, c1);
            Seg3d g;
            // Guides are stored in world coordinates; drawing and snapping bring them back with
            // toLocal.
            toWorld(c0, g.a);
            toWorld(c1, g.b);
            shared.guides.edit([&](std::vector<Seg3d>& list) { list.push_back(g); });
            showToast("Guide committed", 1.2);
        } else {
            showToast("Guide too short -- discarded", 1.2);
        }
        guidePlacing = false;
    }
}

namespace {
// Writes one vertex pair per dash, half a step drawn and half left open. A length of 1 with step
// 0.4 gives 0 to 0.2, 0.4 to 0.6 and 0.8 to 1. The cap bounds the whole of out, including what it
// held before.
void xrwDashes(std::vector<PointVertex>& out, const glm::vec3& a, const glm::vec3& b, float step, size_t cap,
               uint8_t r, uint8_t g, uint8_t bl) {
    const float len = glm::length(b - a);
    if (len < 1e-6f || !(step > 0.0f)) return;
    const glm::vec3 d = (b - a) / len;
    const float dashLen = step / 2.0f;
    for (float t = 0.0f; t < len && out.size() + 2 <= cap; t += step) {
        const glm::vec3 p = a + d * t, q = a + d * std::min(len, t + dashLen);
        out.push_back({p.x, p.y, p.z, r, g, bl, 255});
        out.push_back({q.x, q.y, q.z, r, g, bl, 255});
    }
}
}  // namespace

void XrSessionLogic::buildGuideVertices(VrShared& shared) {
    guideVertices.clear();
    const float dash = 0.03f / std::max(1e-5f, worldScale);
    std::lock_guard<RankedMutex> lock(shared.guides.mutex);
    size_t remaining = shared.guides.items.size();
    for (const Seg3d& g : shared.guides.items) {
        const size_t used = guideVertices.size();
        if (kXrGuideCapacity - used < 2) break;
        // Shares the free space evenly among the guides still to come, rounded down to even so
        // that no dash loses its second vertex: 1000 free vertices and 3 guides give 332. What one
        // guide leaves unused passes to the later ones.
        size_t budget = (kXrGuideCapacity - used) / std::max<size_t>(1, remaining);
        budget = std::max<size_t>(2, budget & ~size_t(1));
        remaining -= 1;
        const glm::vec3 a = toLocal(g.a), b = toLocal(g.b);
        const float len = glm::length(b - a);
        if (len < 1e-6f) continue;
        float step = 2.0f * dash;
        // A long guide gets wider dashes instead of being cut off: a budget of 10 vertices holds 5
        // dashes, so length 10 at step 1 is drawn with step 2.
        if (len / step > float(budget / 2)) step = len / float(budget / 2);
        xrwDashes(guideVertices, a, b, step, std::min(kXrGuideCapacity, used + budget), 255, 255, 255);
    }
    // The guide in progress comes last and gets only the space left over.
    if (guidePlacing) {
        glm::vec3 c0, c1;
        clipLineToBox(guideEnds[0], guideEnds[1], boundsMin, boundsMax, c0, c1);
        xrwDashes(guideVertices, c0, c1, 2.0f * dash, kXrGuideCapacity, 255, 200, 40);
    }
}

}  // namespace tolm
