// Guides are made in doubles; only the view ray is followed in the view's float eye space.
#include "drawing/guides.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "drawing/work_plane_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Builds long straight guide segments from a view ray, from selected lines or from pairs of saved
// planes, and appends them to the shared guide list. Line and plane guides go through
// addSpanningGuide, which fixes their length and centre by the cloud's box; the ray guide gets its
// ends from a sphere instead. Segments are gathered in a local list first and appended in one edit
// after the locks on the source lists are released. Results are in world coordinates, so the
// cloud's origin is added wherever the input is cloud-local.
glm::dvec3 gdA(const LineSeg& l) { return {l.a[0], l.a[1], l.a[2]}; }
glm::dvec3 gdB(const LineSeg& l) { return {l.b[0], l.b[1], l.b[2]}; }

Seg3d gdSeg(const glm::dvec3& a, const glm::dvec3& b) {
    Seg3d s;
    for (int k = 0; k < 3; ++k) {
        s.a[k] = a[k];
        s.b[k] = b[k];
    }
    return s;
}

// Makes no edit of the shared list at all when nothing was made.
void gdAppend(VrShared& s, const std::vector<Seg3d>& made) {
    if (made.empty()) return;
    s.guides.edit([&](std::vector<Seg3d>& g) { g.insert(g.end(), made.begin(), made.end()); });
}

}  // namespace

void addSpanningGuide(const GuideCloud& cloud, const glm::dvec3& p, const glm::dvec3& direction,
                      std::vector<Seg3d>& out) {
    const double len = glm::length(direction);
    // Written as a negated comparison so that a NaN length is turned away too.
    if (!(len >= 1e-12)) return;
    const glm::dvec3 d = direction / len;
    // A box of 30 x 40 x 0 has a diagonal of 50, so half is 28.5 and the guide is 57 long.
    const double half = 0.55 * double(glm::length(cloud.boundsMax - cloud.boundsMin)) + 1.0;
    const glm::dvec3 q = glm::dvec3((cloud.boundsMin + cloud.boundsMax) * 0.5f) + cloud.origin;
    // p only fixes which line is meant, not where the guide lies on it. With p (0,0,0), d (1,0,0)
    // and box centre (5,3,0), the guide is centred on (5,0,0).
    const glm::dvec3 m = p + glm::dot(q - p, d) * d;
    out.push_back(gdSeg(m - half * d, m + half * d));
}

// dir is expected to have unit length, as the thresholds are absolute. For n (0,0,1) and dir
// (1,0,0) the result is (0,-1,0).
glm::dvec3 guideSideDirection(const glm::dvec3& n, const glm::dvec3& dir) {
    glm::dvec3 k = glm::cross(dir, n);
    const double len = glm::length(k);
    if (len >= 1e-6) return k / len;
    // The line runs along the normal, so the plane gives no sideways direction. World Z is crossed
    // instead, or X when the line itself is close to Z; dir (0,0,1) gives (0,1,0).
    k = std::fabs(dir.z) < 0.9 ? glm::cross(dir, glm::dvec3(0, 0, 1)) : glm::cross(dir, glm::dvec3(1, 0, 0));
    return glm::normalize(k);
}

int endGuideDirection(const std::vector<int32_t>& selection, const std::vector<LineSeg>& lines, int i,
                      const glm::dvec3& end, const glm::dvec3& dir, glm::dvec3* out) {
    int lowest = i, lowestCrossing = i;
    bool crossing = false;
    glm::dvec3 u(0.0);
    for (int32_t j : selection) {
        if (j == i || j < 0 || size_t(j) >= lines.size()) continue;
        const glm::dvec3 a = gdA(lines[size_t(j)]), b = gdB(lines[size_t(j)]);
        const glm::dvec3 da = a - end, db = b - end;
        // The distances are squared, so 1e-6 means that ends within 1 mm count as meeting.
        if (!(glm::dot(da, da) <= 1e-6 || glm::dot(db, db) <= 1e-6)) continue;
        const double len = glm::length(b - a);
        if (!(len >= 1e-9)) continue;
        lowest = std::min(lowest, int(j));
        const glm::dvec3 uj = (b - a) / len;
        // A neighbour that merely continues the line has no cross product to offer; it counts for
        // lowest but not as a crossing. Of several crossing lines, the first in selection order
        // supplies u.
        if (glm::length(glm::cross(dir, uj)) > 1e-9) {
            lowestCrossing = std::min(lowestCrossing, int(j));
            if (!crossing) u = uj;
            crossing = true;
        }
    }
    // Only continuing neighbours, or none: the lowest index casts sideways and the others stay
    // silent.
    if (!crossing) return lowest == i ? 0 : 2;
    if (lowestCrossing != i) return 2;
    *out = glm::normalize(glm::cross(dir, u));
    return 1;
}

void castGuideAtCursor(VrShared& s, const GuideCloud& cloud, const ViewMatrices& vm, float x, float y) {
    if (vm.width <= 0 || vm.height <= 0) return;
    // Pixels become -1 to 1: at a width of 800, x = 200 gives -0.5. The pixel is then unprojected
    // at depths 0 and 1 to get two points of the ray.
    const float xn = 2.0f * x / float(vm.width) - 1.0f, yn = 2.0f * y / float(vm.height) - 1.0f;
    const glm::mat4 inv = glm::inverse(vm.viewProj);
    glm::vec4 o4 = inv * glm::vec4(xn, yn, 0.0f, 1.0f), f4 = inv * glm::vec4(xn, yn, 1.0f, 1.0f);
    if (o4.w == 0.0f || f4.w == 0.0f) return;
    const glm::vec3 o = glm::vec3(o4) / o4.w, f = glm::vec3(f4) / f4.w;
    const glm::vec3 d = glm::normalize(f - o);
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) return;
    const float r = 0.5f * glm::length(cloud.boundsMax - cloud.boundsMin);
    // Solves for where the ray meets a sphere of radius r about the eye-space origin. With o 10
    // before the centre and r = 4, b is -10 and q is 16, giving 6 and 14.
    const float b = glm::dot(o, d), q = b * b - (glm::dot(o, o) - r * r);
    float tFar, tNear;
    if (q > 0.0f) {
        tFar = -b + std::sqrt(q);
        tNear = -b - std::sqrt(q);
    } else {
        // The ray misses the sphere, so the guide extends r to each side of the ray's point
        // nearest the centre.
        tFar = -b + r;
        tNear = -b - r;
    }
    // Keeps the guide's start in front of the eye when the eye is inside the sphere.
    tNear = std::max(tNear, 0.05f);
    const glm::mat4 toLocal = glm::inverse(vm.model);
    const glm::vec3 a = glm::vec3(toLocal * glm::vec4(o + tNear * d, 1.0f));
    const glm::vec3 e = glm::vec3(toLocal * glm::vec4(o + tFar * d, 1.0f));
    gdAppend(s, {gdSeg(glm::dvec3(a) + cloud.origin, glm::dvec3(e) + cloud.origin)});
}

void castGuidesFromLines(VrShared& s, const GuideCloud& cloud, int mode, double distance) {
    // The normal comes from the selected lines if they give a plane, else from the work plane if
    // it is on and has a usable normal, else it is Z.
    glm::dvec3 n(0, 0, 1), fitted;
    if (planeFromSelectedLines(s, fitted)) {
        n = fitted;
    } else if (s.workPlaneOn.load()) {
        glm::dvec3 wn;
        {
            std::lock_guard<RankedMutex> g(s.workPlane.mutex);
            wn = glm::dvec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
        }
        if (glm::length(wn) > 1e-9) n = glm::normalize(wn);
    }
    std::vector<Seg3d> made;
    {
        // Both lists stay locked through the loop, since endGuideDirection reads them by
        // reference.
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        const auto& sel = s.selection.items;
        const auto& lines = s.lines.items;
        for (int32_t i : sel) {
            if (i < 0 || size_t(i) >= lines.size()) continue;
            const glm::dvec3 a = gdA(lines[size_t(i)]), b = gdB(lines[size_t(i)]);
            const double len = glm::length(b - a);
            if (!(len >= 1e-9)) continue;
            const glm::dvec3 dir = (b - a) / len;
            if (mode == 0) {
                addSpanningGuide(cloud, a, dir, made);
            } else if (mode == 1) {
                const glm::dvec3 side = guideSideDirection(n, dir);
                addSpanningGuide(cloud, a + distance * side, dir, made);
                addSpanningGuide(cloud, a - distance * side, dir, made);
            } else {
                const glm::dvec3 side = guideSideDirection(n, dir);
                for (const glm::dvec3& e : {a, b}) {
                    glm::dvec3 other;
                    // A result of 2 adds nothing: another selected line casts the guide for this
                    // shared end.
                    const int r = endGuideDirection(sel, lines, int(i), e, dir, &other);
                    if (r == 0) addSpanningGuide(cloud, e, side, made);
                    if (r == 1) addSpanningGuide(cloud, e, other, made);
                }
            }
        }
    }
    gdAppend(s, made);
}

int castPlaneIntersectionGuides(VrShared& s, const GuideCloud& cloud) {
    const std::vector<WorkPlane> planes = s.savedPlanes.copy();
    std::vector<Seg3d> made;
    for (size_t i = 0; i < planes.size(); ++i) {
        for (size_t j = i + 1; j < planes.size(); ++j) {
            glm::dvec3 n1(planes[i].n[0], planes[i].n[1], planes[i].n[2]);
            glm::dvec3 n2(planes[j].n[0], planes[j].n[1], planes[j].n[2]);
            if (!(glm::length(n1) >= 1e-9) || !(glm::length(n2) >= 1e-9)) continue;
            n1 = glm::normalize(n1);
            n2 = glm::normalize(n2);
            const glm::dvec3 dir = glm::cross(n1, n2);
            const double dl = glm::length(dir);
            // dl is the sine of the angle between the planes; near zero they are parallel and
            // share no single line.
            if (!(dl >= 1e-6)) continue;
            const double h1 = glm::dot(n1, glm::dvec3(planes[i].p[0], planes[i].p[1], planes[i].p[2]));
            const double h2 = glm::dot(n2, glm::dvec3(planes[j].p[0], planes[j].p[1], planes[j].p[2]));
            // Gives the point on both planes nearest the cloud-local origin. Planes x = 2 and y =
            // 3 have dir (0,0,1) and give (2,3,0), to which the cloud's origin is added.
            const glm::dvec3 p = (h1 * glm::cross(n2, dir) + h2 * glm::cross(dir, n1)) / (dl * dl) + cloud.origin;
            addSpanningGuide(cloud, p, dir, made);
        }
    }
    gdAppend(s, made);
    return int(made.size());
}

}  // namespace tolm
