// All in doubles but the plane fit, which takes float points like the cloud's own fits.
#include "drawing/work_plane_tools.h"

#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/draw_constraints.h"
#include "drawing/work_plane_axes.h"
#include "edit/plane_fit.h"
#include "shell/vr_shared.h"

namespace tolm {

// k 3 stands for the grabbed normal, scaled to unit length, or Z when it is too short to give a
// direction. Other values go to the two-argument overload.
glm::dvec3 workPlaneAxis(const VrShared& s, int k, const glm::dvec3& grabNormal) {
    if (k != 3) return workPlaneAxis(s, k);
    const double len = glm::length(grabNormal);
    return len > 1e-9 ? grabNormal / len : glm::dvec3(0, 0, 1);
}

namespace {

// Valid selected lines, selection before lines as the lock order asks.
template <class Fn>
void wptForSelectedLines(const VrShared& s, Fn&& fn) {
    // Both locks are held while fn runs, so fn must not take either mutex. Selected indices
    // outside the list are skipped, so fn may run fewer times than there are selected items.
    std::lock_guard<RankedMutex> gs(s.selection.mutex);
    std::lock_guard<RankedMutex> gl(s.lines.mutex);
    const auto& lines = s.lines.items;
    for (int32_t i : s.selection.items) {
        if (i < 0 || size_t(i) >= lines.size()) continue;
        fn(lines[size_t(i)]);
    }
}

glm::dvec3 wptA(const LineSeg& l) { return {l.a[0], l.a[1], l.a[2]}; }
glm::dvec3 wptB(const LineSeg& l) { return {l.b[0], l.b[1], l.b[2]}; }

}  // namespace

bool fitPlaneToSelectedLines(const VrShared& s, const glm::dvec3& cloudOrigin, glm::vec3& centroid,
                             glm::vec3& normal, std::string* message) {
    std::vector<glm::vec3> samples;
    wptForSelectedLines(s, [&](const LineSeg& l) {
        const glm::dvec3 a = wptA(l), b = wptB(l);
        // Six evenly spaced samples per line, both ends included. The cloud origin is taken off in
        // double before narrowing to float.
        for (int i = 0; i <= 5; ++i) samples.push_back(glm::vec3(a + double(i) * (b - a) / 5.0 - cloudOrigin));
    });
    // One valid line gives 6 samples and two give 12, so this limit amounts to two valid lines.
    if (samples.size() < 8) {
        if (message) *message = "Select at least 2 lines to define a plane.";
        return false;
    }
    // The fit goes into locals, so centroid and normal keep their old values when it fails.
    glm::vec3 c, n;
    if (!fitPlane(samples, c, n)) {
        if (message) *message = "Selected lines are collinear -- can't define a plane.";
        return false;
    }
    centroid = c;
    normal = n;
    if (message) *message = "Work plane set from the selected lines.";
    return true;
}

bool planeFromSelectedLines(const VrShared& s, glm::dvec3& normal) {
    {
        // The scope releases the selection mutex before wptForSelectedLines locks it again.
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        if (s.selection.items.size() < 2) return false;
    }
    std::vector<glm::vec3> pts;
    bool haveRef = false;
    glm::dvec3 ref(0.0);
    wptForSelectedLines(s, [&](const LineSeg& l) {
        // Points are taken relative to the first line's start, which keeps the floats small and
        // precise; shifting them all alike doesn't change the normal.
        if (!haveRef) {
            ref = wptA(l);
            haveRef = true;
        }
        pts.push_back(glm::vec3(wptA(l) - ref));
        pts.push_back(glm::vec3(wptB(l) - ref));
    });
    // The earlier count may have included indices outside the list, so the points are counted
    // again: two valid lines give 4.
    if (pts.size() < 4) return false;
    glm::vec3 c, n;
    if (!fitPlane(pts, c, n)) return false;
    const glm::dvec3 nd(n);
    const double len = glm::length(nd);
    if (!(len >= 1e-9)) return false;
    normal = nd / len;
    return true;
}

// Falls through in order: the first cap face's normal, the work plane's normal while the plane is
// on, then straight up. A normal too short to scale passes on to the next choice.
glm::dvec3 extrudeDirection(const VrShared& s, const std::vector<Face>& capFaces) {
    if (!capFaces.empty()) {
        const glm::dvec3 n(capFaces[0].n[0], capFaces[0].n[1], capFaces[0].n[2]);
        const double len = glm::length(n);
        if (len > 1e-9) return n / len;
    }
    if (s.workPlaneOn.load()) {
        glm::dvec3 n;
        {
            std::lock_guard<RankedMutex> g(s.workPlane.mutex);
            n = glm::dvec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
        }
        const double len = glm::length(n);
        if (len > 1e-9) return n / len;
    }
    return {0, 0, 1};
}

void workPlaneTiltAzimuth(const glm::vec3& n, float roll, float& tiltDeg, float& azimuthDeg) {
    tiltDeg = tiltOfNormal(n);
    const glm::dvec3 u = workPlaneAxisOf(glm::dvec3(n), double(roll), 0);
    double a = std::atan2(u.y, u.x) * 180.0 / 3.14159265358979323846;
    // atan2 gives -180..180, so -90 becomes 270. A tiny negative angle can round to exactly 360
    // when shifted, and the next test turns that into 0.
    if (a < 0.0) a += 360.0;
    if (a >= 360.0) a -= 360.0;
    azimuthDeg = float(a);
}

void planeFromTiltAzimuth(float tiltDeg, float azimuthDeg, glm::vec3& n, float& roll) {
    n = normalFromTiltAzimuth(tiltDeg, azimuthDeg);
    roll = azimuthDeg;  // picks the level line's direction on a tilted plane, turns u on a level one
}

void storeWorkPlane(VrShared& s, const glm::vec3& n, const glm::vec3& p, float roll) {
    {
        std::lock_guard<RankedMutex> g(s.workPlane.mutex);
        for (int k = 0; k < 3; ++k) {
            s.workPlane.n[k] = s.workPlane.handN[k] = n[k];
            s.workPlane.p[k] = s.workPlane.handP[k] = p[k];
        }
        s.workPlane.roll = roll;
    }
    // The plane's values are complete before the on flag and the revision announce them. The
    // handover count rises only while running is set.
    s.workPlaneOn.store(true);
    if (s.running.load()) s.workPlaneHandovers.fetch_add(1);
    s.workPlaneRevision.fetch_add(1);
}

void dropSlabOfDeletedPlane(VrShared& s) {
    // A slab that doesn't follow the work plane is left on, and no status is shown.
    if (!s.sectionRelPlane.load()) return;
    s.sectionRelPlane.exchange(false);
    s.sectionEnabled.exchange(false);
    s.setStatus("Section slab turned off -- the only work plane casting it was deleted");
}

}  // namespace tolm
