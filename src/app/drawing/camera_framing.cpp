// World positions are doubles; they enter the view's eye space as M (p - origin) in floats.
#include "drawing/camera_framing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/vec4.hpp>

#include "drawing/draw_constraints.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Splits a unit direction, from the target toward the camera, into orbit angles: yaw is measured
// from +z toward +x and pitch up from the xz plane. For example (1, 0, 0) gives a yaw of a quarter
// turn and pitch 0.
void cfAngles(const glm::vec3& d, float& yaw, float& pitch) {
    yaw = std::atan2(d.x, d.z);
    // Rounding in a normalised float vector can leave d.y a hair beyond 1, where asin returns NaN,
    // so the input is clamped first. The second clamp keeps a straight up or down view from
    // rounding past a quarter turn.
    pitch = std::asin(std::clamp(d.y, -1.0f, 1.0f));
    pitch = std::clamp(pitch, -1.5707963f, 1.5707963f);
}

glm::vec3 cfEye(const glm::mat4& model, const glm::vec3& local) { return glm::vec3(model * glm::vec4(local, 1.0f)); }

// A double box of world positions.
struct CfBox {
    // Starts inside out, so that the first added point becomes both corners. Until any is set, lo
    // and hi are not a real box and must not be used.
    glm::dvec3 lo{std::numeric_limits<double>::max()}, hi{-std::numeric_limits<double>::max()};
    bool any = false;
    void add(const glm::dvec3& p) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
        any = true;
    }
};

// Moves the orbit to a sphere of centre k and radius r, both in eye space, and leaves yaw and
// pitch alone, so the view direction survives. The distance has a floor: r = 1 gives 2.4, while r
// = 0.05 would give 0.12 and becomes 0.3.
void cfAim(ViewCamera& cam, const glm::vec3& k, float r) {
    cam.distance = std::max(2.4f * r, 0.3f);
    cam.target = k;
    cam.framed = true;
}

}  // namespace

bool viewWorkPlane(ViewCamera& cam, const glm::mat4& model, const VrShared& s) {
    if (!s.workPlaneOn.load()) return false;
    glm::vec3 n, p;
    {
        // The lock covers just the copy, because workPlaneAxis below locks the same mutex itself.
        std::lock_guard<RankedMutex> g(s.workPlane.mutex);
        n = glm::vec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
        p = glm::vec3(s.workPlane.p[0], s.workPlane.p[1], s.workPlane.p[2]);
    }
    // Written as a negated >= so that a NaN normal is refused too. The camera is first written
    // after this check, which keeps a false return free of side effects.
    if (!(glm::length(n) >= 1e-6f)) return false;
    // The 3x3 part drops the translation, as n and u are directions, not positions.
    const glm::mat3 m3(model);
    const glm::vec3 d = glm::normalize(m3 * n);
    glm::vec3 u = m3 * glm::vec3(workPlaneAxis(s, 0));
    if (glm::length(u) < 1e-6f) u = glm::vec3(1, 0, 0);
    cam.firstPerson = false;
    float yaw, pitch;
    cfAngles(d, yaw, pitch);
    // Near the vertical, d.x and d.z are almost zero and their atan2 would give an arbitrary yaw.
    // The yaw is taken from the horizontal part of u instead: with d = (0, 1, 0), u = (1, 0, 0)
    // gives 0 and u = (0, 0, -1) a quarter turn. Seen from below, sgn adds half a turn.
    if (std::fabs(d.y) >= 0.999f) {
        u /= glm::length(u);
        float ux = u.x, uz = u.z;
        const float l = std::sqrt(ux * ux + uz * uz);
        if (l >= 1e-5f) {
            ux /= l;
            uz /= l;
        }
        const float sgn = d.y >= 0.0f ? 1.0f : -1.0f;
        yaw = std::atan2(-sgn * uz, sgn * ux);
    }
    cam.yaw = yaw;
    cam.pitch = pitch;
    // The orbit distance is left as it was; only the angles and the target change.
    cam.target = cfEye(model, p);
    cam.framed = true;
    return true;
}

// Takes the three list locks one after another and never two at once, so no lock order is imposed
// on callers.
bool drawingBounds(const VrShared& s, glm::dvec3& lo, glm::dvec3& hi) {
    CfBox box;
    auto add = [&](double x, double y, double z) {
        // One infinite coordinate would stretch the box without limit, so a position counts only
        // when all three of its coordinates are finite.
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) box.add({x, y, z});
    };
    {
        std::lock_guard<RankedMutex> g(s.lines.mutex);
        for (const LineSeg& l : s.lines.items) {
            add(l.a[0], l.a[1], l.a[2]);
            add(l.b[0], l.b[1], l.b[2]);
        }
    }
    {
        std::lock_guard<RankedMutex> g(s.faces.mutex);
        for (const Face& f : s.faces.items)
            for (size_t i = 0; i + 2 < f.v.size(); i += 3) add(f.v[i], f.v[i + 1], f.v[i + 2]);
    }
    {
        std::lock_guard<RankedMutex> g(s.surfaces.mutex);
        for (const Surface3D& sf : s.surfaces.items)
            for (size_t i = 0; i + 2 < sf.vertices.size(); i += 3)
                add(sf.vertices[i], sf.vertices[i + 1], sf.vertices[i + 2]);
    }
    if (!box.any) return false;
    lo = box.lo;
    hi = box.hi;
    return true;
}

std::shared_ptr<LoadedOctree> drawingPlaceholder(const glm::dvec3& lo, const glm::dvec3& hi) {
    std::shared_ptr<LoadedOctree> c = makeEmptyOctree();
    // The floor of 0.5 gives a flat or single-point drawing some volume. For lo = (0, 0, 0) and hi
    // = (10, 4, 0), half is (5, 2, 0.5), the origin (5, 2, 0) and cubeSize 10.
    const glm::dvec3 half = glm::max((hi - lo) * 0.5, glm::dvec3(0.5));
    c->origin = (lo + hi) * 0.5;
    c->boundsMin = glm::vec3(-half);
    c->boundsMax = glm::vec3(half);
    c->centre = glm::vec3(0.0f);
    c->cubeSize = 2.0f * static_cast<float>(std::max({half.x, half.y, half.z}));
    return c;
}

bool frameSelection(ViewCamera& cam, const glm::mat4& model, const VrShared& s, const glm::dvec3& cloudOrigin,
                    const std::vector<OctreePoint>& points, const DrawingSelection& sel) {
    // Selected points win over everything else.
    if (s.selectedPointCount.load() > 0) {
        CfBox box;
        {
            std::lock_guard<RankedMutex> g(s.pointFlags.mutex);
            const auto& flags = s.pointFlags.items;
            // Flags pair with points by index; taking the shorter length keeps both reads in range
            // when the two lists differ in size.
            const size_t n = std::min(points.size(), flags.size());
            for (size_t i = 0; i < n; ++i) {
                if (!flags[i] || std::isnan(points[i].x)) continue;
                box.add(glm::dvec3(points[i].x, points[i].y, points[i].z) + cloudOrigin);
            }
        }
        if (box.any) {
            // The box is in world doubles; subtracting the cloud's origin before the cast to float
            // keeps the digits that large coordinates would lose.
            const glm::vec3 k = cfEye(model, glm::vec3((box.lo + box.hi) * 0.5 - cloudOrigin));
            float r = 0.05f;
            // The bits of i choose a corner: i = 5 takes hi.x, lo.y, hi.z. The corners are
            // measured after the model transform, so r is in eye units, and they enclose all the
            // selected points without a second pass over them.
            for (int i = 0; i < 8; ++i) {
                const glm::dvec3 c((i & 1) ? box.hi.x : box.lo.x, (i & 2) ? box.hi.y : box.lo.y,
                                   i > 3 ? box.hi.z : box.lo.z);
                r = std::max(r, glm::length(cfEye(model, glm::vec3(c - cloudOrigin)) - k));
            }
            cfAim(cam, k, r);
            return true;
        }
    }
    std::vector<glm::dvec3> pos;
    {
        // Both locks are held together, selection before lines, since the indices are resolved
        // against the line list. Code that needs both must keep this order, or two threads could
        // block each other.
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        const auto& lines = s.lines.items;
        for (int32_t i : s.selection.items) {
            // An index may no longer fit the list; such entries are skipped and the rest still
            // frame.
            if (i < 0 || size_t(i) >= lines.size()) continue;
            const LineSeg& l = lines[size_t(i)];
            pos.push_back({l.a[0], l.a[1], l.a[2]});
            pos.push_back({l.b[0], l.b[1], l.b[2]});
        }
        for (const auto& [li, end] : sel.selectedVertices) {
            if (li < 0 || size_t(li) >= lines.size()) continue;
            const double* e = end == 0 ? lines[size_t(li)].a : lines[size_t(li)].b;
            pos.push_back({e[0], e[1], e[2]});
        }
    }
    {
        std::lock_guard<RankedMutex> g(s.faces.mutex);
        const auto& faces = s.faces.items;
        for (int32_t f : sel.selectedFaces) {
            if (f < 0 || size_t(f) >= faces.size()) continue;
            const auto& v = faces[size_t(f)].v;
            for (size_t i = 0; i + 2 < v.size(); i += 3) pos.push_back({v[i], v[i + 1], v[i + 2]});
        }
    }
    {
        std::lock_guard<RankedMutex> g(s.surfaces.mutex);
        const auto& surfs = s.surfaces.items;
        for (const auto& [si, vi] : sel.selectedSurfacePoints) {
            if (si < 0 || size_t(si) >= surfs.size() || vi < 0) continue;
            const auto& v = surfs[size_t(si)].vertices;
            // Vertex vi ends at element 3 * vi + 2, so vi = 2 needs at least 9 values.
            if (3 * size_t(vi) + 2 >= v.size()) continue;
            pos.push_back({v[3 * size_t(vi)], v[3 * size_t(vi) + 1], v[3 * size_t(vi) + 2]});
        }
        // Must come after the lines, vertices, faces and surface points have been collected: an
        // empty pos is what tells that nothing finer was selected.
        if (pos.empty()) {
            for (int32_t si : sel.selectedSurfaces) {
                if (si < 0 || size_t(si) >= surfs.size()) continue;
                const auto& v = surfs[size_t(si)].vertices;
                for (size_t i = 0; i + 2 < v.size(); i += 3) pos.push_back({v[i], v[i + 1], v[i + 2]});
            }
        }
    }
    if (pos.empty()) return false;
    CfBox box;
    for (const auto& p : pos) box.add(p);
    const glm::vec3 k = cfEye(model, glm::vec3((box.lo + box.hi) * 0.5 - cloudOrigin));
    float r = 0.05f;
    // Measures the positions themselves rather than the box corners, which gives a tighter radius.
    // The 0.05 start covers a single vertex, whose own radius is 0.
    for (const auto& p : pos) r = std::max(r, glm::length(cfEye(model, glm::vec3(p - cloudOrigin)) - k));
    cfAim(cam, k, r);
    return true;
}

bool frameCloud(ViewCamera& cam, const glm::mat4& model, const std::vector<OctreePoint>& points,
                bool hasHiddenPoints) {
    if (!hasHiddenPoints || points.empty()) return false;
    // Caps the scan on huge clouds: below 2^24 points each one is read, while 100 million give a
    // stride of 11 and about 9 million reads. The box of a sampled cloud can therefore miss a lone
    // outermost point.
    const size_t n = points.size(), stride = std::max<size_t>(1, n >> 23);
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    bool any = false;
    for (size_t i = 0; i < n; i += stride) {
        const OctreePoint& p = points[i];
        // A NaN x marks a record to leave out, as in frameSelection.
        if (std::isnan(p.x)) continue;
        lo = glm::min(lo, glm::vec3(p.x, p.y, p.z));
        hi = glm::max(hi, glm::vec3(p.x, p.y, p.z));
        any = true;
    }
    if (!any) return false;
    const glm::vec3 k = cfEye(model, (lo + hi) * 0.5f);
    float r = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 c((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, i > 3 ? hi.z : lo.z);
        r = std::max(r, glm::length(cfEye(model, c) - k));
    }
    cam.target = k;
    // Fly speed grows with the cloud so that crossing it takes a similar time at any size: r = 10
    // gives speed 6 and distance 22. The floors keep a one-point cloud, with r = 0, usable.
    cam.flySpeed = std::max(0.6f * r, 0.3f);
    cam.distance = std::max(2.2f * r, 0.3f);
    return true;
}

}  // namespace tolm
