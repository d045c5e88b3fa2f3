// Every finder starts with its aperture as the best distance and keeps a candidate only when it
// is strictly nearer, so ties go to the first in list order.
#include "drawing/snapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "drawing/screen_cull.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Turns a cursor position into a world point by projecting candidates to pixels and measuring them
// there, or by casting the cursor ray at planes and triangles. snapPoint drives the separate
// finders; those for line ends, middles, crossings and bodies share snapEachUsableLine, which
// leaves out hidden and moving lines. The shared lists are read under their own mutexes. World
// points are doubles, and the view's origin is subtracted before the float view matrices are
// applied.
glm::dvec3 snapVec(const double* p) {
    return glm::dvec3(p[0], p[1], p[2]);
}

// The candidate loop every line finder shares: each line not on a hidden layer and not moved by
// the running gesture, under the lines mutex. The gesture's lines go in a flag list first: a
// grab can hold as many lines as the drawing. An extrude's are the list's tail.
template <class Fn>
void snapEachUsableLine(const VrShared& s, const DrawView& v, Fn&& visit) {
    // Layers are copied before the lines mutex is taken, so the two are not held together here.
    const auto hidden = hiddenLayerNames(s.copyLayers());
    std::lock_guard<RankedMutex> g(s.lines.mutex);
    const auto& lines = s.lines.items;
    std::vector<char> moving;
    if (!v.gestureLines.empty()) {
        moving.assign(lines.size(), 0);
        for (int32_t i : v.gestureLines)
            if (i >= 0 && size_t(i) < lines.size()) moving[size_t(i)] = 1;
    }
    const size_t end = v.gestureLinesFrom >= 0 ? std::min(lines.size(), size_t(v.gestureLinesFrom)) : lines.size();
    for (size_t i = 0; i < end; ++i) {
        const LineSeg& l = lines[i];
        if ((!moving.empty() && moving[i]) || onHiddenLayer(hidden, l.layer, sizeof l.layer)) continue;
        // Runs with the mutex held, and the reference is good only during the call; a visitor that
        // needs the line later must copy it.
        visit(l);
    }
}

// Nearest projected candidate of each usable line; pointsOf gives a line's candidates.
template <class Fn>
bool snapNearestOnLines(const VrShared& s, const DrawView& v, float x, float y, float aperture, glm::dvec3* out,
                        Fn&& pointsOf) {
    const glm::vec2 m(x, y);
    const ScreenCull cull(v, x, y, aperture);
    float best = aperture;
    bool found = false;
    snapEachUsableLine(s, v, [&](const LineSeg& l) {
        // Room for two, so pointsOf may fill and return at most two candidates.
        glm::dvec3 cand[2];
        const int n = pointsOf(l, cand);
        for (int k = 0; k < n; ++k) {
            glm::vec2 p;
            // The cull is built on the full aperture, not on the shrinking best, so it only spares
            // projections and does not decide the winner.
            if (!cull.pointMayHit(cand[k]) || !projectWorld(v, cand[k], &p)) continue;
            const float d = glm::length(p - m);
            if (d < best) {
                best = d;
                *out = cand[k];
                found = true;
            }
        }
    });
    return found;
}

// One line kept for pairing: screen ends sa and sb, their depths wa and wb, world ends a and b,
// and the pixel distance used to rank it. It is a copy, so pairing runs after the lines mutex is
// released.
struct SnapKeptLine {
    glm::vec2 sa, sb;
    float wa, wb;
    glm::dvec3 a, b;
    float cursorDist;
};

}  // namespace

bool findLineEndSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    return snapNearestOnLines(s, v, x, y, uiScaled(12.0f, v.fontScale), out, [](const LineSeg& l, glm::dvec3* c) {
        c[0] = snapVec(l.a);
        c[1] = snapVec(l.b);
        return 2;
    });
}

bool findLineMidSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    return snapNearestOnLines(s, v, x, y, uiScaled(12.0f, v.fontScale), out, [](const LineSeg& l, glm::dvec3* c) {
        c[0] = (snapVec(l.a) + snapVec(l.b)) * 0.5;
        return 1;
    });
}

// Finds where two lines cross on screen, even if they pass at different depths in space. The
// result lies on the line nearer the viewer at that spot.
bool findLineCrossingSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    const glm::vec2 m(x, y);
    const ScreenCull cull(v, x, y, 12.0f);
    std::vector<SnapKeptLine> kept;
    snapEachUsableLine(s, v, [&](const LineSeg& l) {
        SnapKeptLine k;
        k.a = snapVec(l.a);
        k.b = snapVec(l.b);
        if (!cull.segmentMayHit(k.a, k.b)) return;
        // Both ends must project, so a line with an end that does not takes no part in crossings.
        if (!projectWorld(v, k.a, &k.sa, &k.wa) || !projectWorld(v, k.b, &k.sb, &k.wb)) return;
        // Keeps a line only if its screen box, grown by 12 pixels, holds the cursor. For a box
        // from x 100 to 200, a cursor at 90 passes and one at 85 does not.
        if (x < std::min(k.sa.x, k.sb.x) - 12.0f || x > std::max(k.sa.x, k.sb.x) + 12.0f ||
            y < std::min(k.sa.y, k.sb.y) - 12.0f || y > std::max(k.sa.y, k.sb.y) + 12.0f)
            return;
        float sPar;
        // When no segment distance can be worked out, the first end stands in, so cursorDist is
        // set before the ranking reads it.
        if (!screenSegmentDistance(k.sa, k.sb, m, &k.cursorDist, &sPar)) k.cursorDist = glm::length(m - k.sa);
        kept.push_back(k);
    });
    // Over a dense drawing thousands of boxes hold the cursor: pair only the nearest lines,
    // keeping their list order so that ties still go to the earlier pair.
    if (kept.size() > kCrossingLineCap) {
        std::vector<size_t> idx(kept.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        // Only splits off the nearest lines, in no particular order, which is why the sort
        // follows. Breaking equal distances by index makes the choice repeatable. With 1000 lines
        // kept, the pairs drop from 499,500 to 32,640.
        std::nth_element(idx.begin(), idx.begin() + long(kCrossingLineCap), idx.end(), [&](size_t p, size_t q) {
            return kept[p].cursorDist < kept[q].cursorDist || (kept[p].cursorDist == kept[q].cursorDist && p < q);
        });
        idx.resize(kCrossingLineCap);
        std::sort(idx.begin(), idx.end());
        std::vector<SnapKeptLine> near;
        near.reserve(idx.size());
        for (size_t i : idx) near.push_back(kept[i]);
        kept.swap(near);
    }
    float best = uiScaled(12.0f, v.fontScale);
    bool found = false;
    for (size_t i = 0; i < kept.size(); ++i) {
        const SnapKeptLine& li = kept[i];
        const glm::vec2 d1 = li.sb - li.sa;
        for (size_t j = i + 1; j < kept.size(); ++j) {
            const SnapKeptLine& lj = kept[j];
            const glm::vec2 d2 = lj.sb - lj.sa;
            float den = d1.x * d2.y - d1.y * d2.x;
            // The cross product is near zero for parallel lines and for a line seen end on, where
            // the divisions below would blow up.
            if (std::fabs(den) < 1e-6f) continue;
            glm::vec2 e = lj.sa - li.sa;
            // Solves li.sa + t*d1 = lj.sa + u*d2. For (0,0)-(10,0) and (4,-2)-(4,6), den is 80, t
            // is 0.4 and u is 0.25, so they cross at (4,0).
            float t = (e.x * d2.y - e.y * d2.x) / den;
            float u = (e.x * d1.y - e.y * d1.x) / den;
            // A crossing on the extension of either segment does not count.
            if (t < 0 || t > 1 || u < 0 || u > 1) continue;
            float dist = glm::length(li.sa + t * d1 - m);
            if (!(dist < best)) continue;
            // Equal steps in pixels are not equal steps in space, so t and u are converted before
            // use. On a line running away from the viewer, the screen middle lies nearer the close
            // end.
            double ti = perspectiveParam(t, li.wa, li.wb), uj = perspectiveParam(u, lj.wa, lj.wb);
            // Compares depth at the crossing itself, not at the ends. At equal depth the point
            // comes from li, the earlier line.
            double depthI = li.wa + (double(li.wb) - li.wa) * ti, depthJ = lj.wa + (double(lj.wb) - lj.wa) * uj;
            *out = depthJ < depthI ? lj.a + (lj.b - lj.a) * uj : li.a + (li.b - li.a) * ti;
            best = dist;
            found = true;
        }
    }
    return found;
}

// Tests each guide against the other guides and against the lines on shown layers. Unlike
// findLineCrossingSnap it works on segments in eye space and returns the midpoint between their
// closest points.
bool findGuideCrossingSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    std::vector<glm::vec3> ga, gb;
    {
        // This block ends before the lines mutex is taken, so the guides are used from the
        // eye-space copies.
        std::lock_guard<RankedMutex> g(s.guides.mutex);
        for (const Seg3d& seg : s.guides.items) {
            ga.push_back(worldToEye(v.vm, v.origin, snapVec(seg.a)));
            gb.push_back(worldToEye(v.vm, v.origin, snapVec(seg.b)));
        }
    }
    if (ga.empty()) return false;
    const glm::vec2 m(x, y);
    float best = uiScaled(12.0f, v.fontScale);
    bool found = false;
    auto tryPair = [&](const glm::vec3& a0, const glm::vec3& a1, const glm::vec3& b0, const glm::vec3& b1) {
        glm::vec3 P, Q;
        closestPointsOnSegments(a0, a1, b0, b1, P, Q);
        glm::dvec3 wp = eyeToWorld(v.vm, v.origin, P), wq = eyeToWorld(v.vm, v.origin, Q);
        glm::vec2 sp, sq;
        if (!projectWorld(v, wp, &sp) || !projectWorld(v, wq, &sq)) return;
        // The closest points must look joined, at most 2.5 pixels apart on screen. Segments that
        // pass at a distance in space can still qualify if that gap is hidden by the view
        // direction.
        if (glm::length(sp - sq) > 2.5f) return;
        glm::dvec3 mid = (wp + wq) * 0.5;
        glm::vec2 sm;
        if (!projectWorld(v, mid, &sm)) return;
        float d = glm::length(sm - m);
        if (d < best) {
            best = d;
            *out = mid;
            found = true;
        }
    };
    for (size_t i = 0; i < ga.size(); ++i)
        for (size_t j = i + 1; j < ga.size(); ++j) tryPair(ga[i], gb[i], ga[j], gb[j]);
    const auto hidden = hiddenLayerNames(s.copyLayers());
    std::lock_guard<RankedMutex> g(s.lines.mutex);
    for (const LineSeg& l : s.lines.items) {
        if (onHiddenLayer(hidden, l.layer, sizeof l.layer)) continue;
        glm::vec3 la = worldToEye(v.vm, v.origin, snapVec(l.a)), lb = worldToEye(v.vm, v.origin, snapVec(l.b));
        for (size_t i = 0; i < ga.size(); ++i) tryPair(ga[i], gb[i], la, lb);
    }
    return found;
}

bool findGuideSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    const ViewRay ray = screenRay(v.vm, x, y);
    const glm::vec2 m(x, y);
    float best = uiScaled(12.0f, v.fontScale);
    bool found = false;
    std::lock_guard<RankedMutex> g(s.guides.mutex);
    for (const Seg3d& seg : s.guides.items) {
        glm::vec3 A = worldToEye(v.vm, v.origin, snapVec(seg.a)), B = worldToEye(v.vm, v.origin, snapVec(seg.b));
        glm::vec3 D = B - A;
        float dd = glm::dot(D, D);
        // A guide without length has no direction, and dd is the divisor below.
        if (dd < 1e-12f) continue;
        glm::vec3 P, Q;
        closestPointsOnLines(A, D, ray.origin, ray.dir, P, Q);
        // The closest point is found on the endless line and then held to the guide. With A at 0,
        // D of length 4 and the closest point at 6, t is 1.5, clamped to 1, which is the end B.
        float t = std::clamp(glm::dot(P - A, D) / dd, 0.0f, 1.0f);
        glm::dvec3 w = eyeToWorld(v.vm, v.origin, A + t * D);
        glm::vec2 p;
        if (!projectWorld(v, w, &p)) continue;
        float d = glm::length(p - m);
        if (d < best) {
            best = d;
            *out = w;
            found = true;
        }
    }
    return found;
}

// Works in clip coordinates so that a line running behind the viewer can still be caught on its
// visible part.
bool findOnLineSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    const glm::vec2 m(x, y);
    const glm::mat4 pvm = v.vm.viewProj * v.vm.model;
    float best = uiScaled(10.0f, v.fontScale);
    const ScreenCull cull(v, x, y, best);
    bool found = false;
    snapEachUsableLine(s, v, [&](const LineSeg& l) {
        const glm::dvec3 a = snapVec(l.a), b = snapVec(l.b);
        if (!cull.segmentMayHit(a, b)) return;
        glm::vec4 ca = pvm * glm::vec4(glm::vec3(a - v.origin), 1.0f);
        glm::vec4 cb = pvm * glm::vec4(glm::vec3(b - v.origin), 1.0f);
        const float kNear = 0.0001f;
        // Dividing by w has meaning only in front of the viewer, so a line with both ends at or
        // behind the limit is dropped and one with a single such end is cut there.
        if (ca.w <= kNear && cb.w <= kNear) return;
        double ta = 0.0, tb = 1.0;
        if (ca.w <= kNear) {
            // The fraction of the line at which w reaches kNear. With ca.w -1 and cb.w 3 it is
            // about 0.25, so ta becomes 0.25 and the first quarter is left out.
            float f = (kNear - ca.w) / (cb.w - ca.w);
            ca = ca + (cb - ca) * f;
            ta = f;
        } else if (cb.w <= kNear) {
            // Still measured from a, so it serves directly as the upper limit tb.
            float f = (kNear - ca.w) / (cb.w - ca.w);
            cb = ca + (cb - ca) * f;
            tb = f;
        }
        auto toPx = [&](const glm::vec4& c) {
            return glm::vec2((c.x / c.w * 0.5f + 0.5f) * float(v.vm.width), (c.y / c.w * 0.5f + 0.5f) * float(v.vm.height));
        };
        float d, sPar;
        if (!screenSegmentDistance(toPx(ca), toPx(cb), m, &d, &sPar) || !(d < best)) return;
        double sp = perspectiveParam(sPar, ca.w, cb.w);
        // Maps the position on the cut piece back to the whole line. With ta 0.25, tb 1 and sp
        // 0.5, T is 0.625.
        double T = ta + (tb - ta) * sp;
        *out = a + (b - a) * T;
        best = d;
        found = true;
    });
    return found;
}

// Offers the vertices of shown surfaces, not points inside their triangles; findSurfaceFaceHit
// covers those.
bool findSurfacePointSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out) {
    const auto hidden = hiddenLayerNames(s.copyLayers());
    const glm::vec2 m(x, y);
    float best = uiScaled(12.0f, v.fontScale);
    bool found = false;
    std::lock_guard<RankedMutex> g(s.surfaces.mutex);
    for (const Surface3D& sf : s.surfaces.items) {
        if (onHiddenLayer(hidden, sf.layer, sizeof sf.layer)) continue;
        const size_t n = sf.vertices.size() / 3;
        std::vector<char> pinned;
        // A locked boundary takes its vertices out of the candidates. The entries of boundaryEdges
        // are read as vertex indices, and those past the end are ignored.
        if (sf.lockBoundary) {
            pinned.assign(n, 0);
            for (uint32_t e : sf.boundaryEdges)
                if (e < n) pinned[e] = 1;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!pinned.empty() && pinned[i]) continue;
            const glm::dvec3 w = snapVec(&sf.vertices[i * 3]);
            // A vertex outside every slab of the section is skipped.
            if (!insideAnySlab(v.slabs, glm::vec3(w - v.origin))) continue;
            glm::vec2 p;
            if (!projectWorld(v, w, &p)) continue;
            float d = glm::length(p - m);
            if (d < best) {
                best = d;
                *out = w;
                found = true;
            }
        }
    }
    return found;
}

namespace {

// The cursor ray in cloud-relative coordinates (world minus the view's origin), unit direction.
ViewRay cloudRay(const DrawView& v, float x, float y) {
    const ViewRay r = screenRay(v.vm, x, y);
    const glm::mat4 back = glm::inverse(v.vm.model);
    ViewRay out;
    // The origin is a point and takes the full matrix; the direction takes only the 3x3 part, so
    // the model's translation does not bend it.
    out.origin = glm::vec3(back * glm::vec4(r.origin, 1.0f));
    const glm::vec3 d = glm::mat3(back) * r.dir;
    // Unit length makes the ray parameter a distance, which findSurfaceFaceHit reports and
    // planeOrSurface compares.
    out.dir = glm::length(d) > 0.0f ? glm::normalize(d) : r.dir;
    return out;
}

}  // namespace

// Tests every triangle of the shown surfaces and keeps the nearest hit. There is no pixel
// aperture: the ray must pass through a triangle.
bool findSurfaceFaceHit(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out, float* along) {
    const auto hidden = hiddenLayerNames(s.copyLayers());
    const ViewRay ray = cloudRay(v, x, y);
    float best = std::numeric_limits<float>::infinity();
    std::lock_guard<RankedMutex> g(s.surfaces.mutex);
    for (const Surface3D& sf : s.surfaces.items) {
        if (onHiddenLayer(hidden, sf.layer, sizeof sf.layer)) continue;
        const size_t n = sf.vertices.size() / 3;
        // Subtracts the origin in double before narrowing to float, which keeps detail when world
        // coordinates are large.
        auto at = [&](uint32_t i) { return glm::vec3(snapVec(&sf.vertices[size_t(i) * 3]) - v.origin); };
        for (size_t t = 0; t + 2 < sf.triangles.size(); t += 3) {
            const uint32_t i0 = sf.triangles[t], i1 = sf.triangles[t + 1], i2 = sf.triangles[t + 2];
            // A triangle that names a missing vertex is skipped, so at does not read past the
            // list.
            if (i0 >= n || i1 >= n || i2 >= n) continue;
            // Moller-Trumbore, either winding.
            const glm::vec3 a = at(i0), e1 = at(i1) - a, e2 = at(i2) - a;
            const glm::vec3 h = glm::cross(ray.dir, e2);
            const float det = glm::dot(e1, h);
            // Near zero when the ray runs along the triangle's plane or the triangle has no area.
            if (std::fabs(det) < 1e-12f) continue;
            const glm::vec3 q = ray.origin - a;
            const float u = glm::dot(q, h) / det;
            if (u < 0.0f || u > 1.0f) continue;
            const glm::vec3 r = glm::cross(q, e1);
            const float w = glm::dot(ray.dir, r) / det;
            // u and w are the weights of the second and third corner. With u 0.6 and w 0.5 the sum
            // is 1.1, so the hit lies outside.
            if (w < 0.0f || u + w > 1.0f) continue;
            const float d = glm::dot(e2, r) / det;
            if (d <= 0.0f || d >= best) continue;
            const glm::vec3 hit = ray.origin + d * ray.dir;
            // Tested before best is updated, so a triangle cut away by the section does not hide a
            // shown one behind it.
            if (!insideAnySlab(v.slabs, hit)) continue;
            best = d;
            *out = glm::dvec3(hit) + v.origin;
        }
    }
    if (!std::isfinite(best)) return false;
    if (along) *along = best;
    return true;
}

bool findWorkPlaneSnap(const VrShared& s, const DrawView& v, bool grid, float x, float y, glm::dvec3* out,
                       int32_t* code) {
    if (!s.workPlaneOn.load()) return false;
    glm::vec3 n, p;
    {
        // Copies the plane under its mutex. The point is relative to the view's origin, which is
        // why the grid branch adds v.origin at the end.
        std::lock_guard<RankedMutex> g(s.workPlane.mutex);
        n = glm::vec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
        p = glm::vec3(s.workPlane.p[0], s.workPlane.p[1], s.workPlane.p[2]);
    }
    glm::vec3 ne = glm::mat3(v.vm.model) * n;
    // A zero normal stays zero, so den is zero too and the call returns false below.
    if (glm::length(ne) > 0) ne = glm::normalize(ne);
    const glm::vec3 pe = glm::vec3(v.vm.model * glm::vec4(p, 1.0f));
    const ViewRay ray = screenRay(v.vm, x, y);
    float den = glm::dot(ne, ray.dir);
    if (std::fabs(den) <= 1e-5f) return false;
    float t = glm::dot(pe - ray.origin, ne) / den;
    // The plane lies behind the ray's start or passes through it.
    if (t <= 0) return false;
    const glm::dvec3 hit = eyeToWorld(v.vm, v.origin, ray.origin + t * ray.dir);
    if (grid && glm::length(n) > 1e-6f) {
        // The lower limit keeps the divisions below away from zero.
        const float step = std::max(s.gridSpacing.load(), 0.001f);
        const glm::vec3 nn = glm::normalize(n);
        // Any axis not close to the normal can start the grid axes. Z serves unless the normal is
        // itself nearly along Z, where the cross product would shrink towards zero, and then X is
        // used.
        const glm::vec3 h = std::fabs(nn.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
        const glm::vec3 u = glm::normalize(glm::cross(h, nn));
        const glm::vec3 vv = glm::cross(nn, u);
        const glm::vec3 q = glm::vec3(hit - v.origin) - p;
        // Rounds to the nearest grid line counted from the plane's point p. With step 0.5, an
        // offset of 1.3 is 2.6 steps, rounds to 3 and gives 1.5.
        const float alpha = std::round(glm::dot(q, vv) / step) * step;
        const float beta = std::round(glm::dot(q, u) / step) * step;
        *out = glm::dvec3(p + beta * u + alpha * vv + glm::dot(q, nn) * nn) + v.origin;
        if (code) *code = kSnapGrid;
        return true;
    }
    *out = hit;
    if (code) *code = kSnapPlane;
    return true;
}

namespace {

// The work plane's point, or the shown surface's the ray meets first.
bool planeOrSurface(const VrShared& s, const DrawView& v, bool grid, float x, float y, glm::dvec3* out,
                    int32_t* code) {
    glm::dvec3 onSurface;
    float surfaceAlong = 0.0f;
    // Found whether or not the plane is on, so with the plane off or missed a surface can still
    // take the point.
    const bool surface = findSurfaceFaceHit(s, v, x, y, &onSurface, &surfaceAlong);
    if (findWorkPlaneSnap(s, v, grid, x, y, out, code)) {
        const ViewRay ray = cloudRay(v, x, y);
        // Both distances run along the same unit ray, so they compare directly, and a tie goes to
        // the plane. A plane at 8 behind a surface at 5 yields the surface point.
        if (!surface || glm::dot(glm::vec3(*out - v.origin) - ray.origin, ray.dir) <= surfaceAlong) return true;
    } else if (!surface) {
        return false;
    }
    *out = onSurface;
    *code = kSnapSurface;
    return true;
}

}  // namespace

bool snapPoint(const VrShared& s, const DrawView& v, const SnapSettings& on, float x, float y, glm::dvec3* out,
               int32_t* code, bool objectsOnly, const CloudPointPick& cloudPick) {
    // Finders write here, so the caller's out is untouched when nothing is found.
    glm::dvec3 p;
    int32_t c = -1;
    // The order matters because the kinds overlap: an end also lies on its line, so trying the
    // line body first would hide the ends. A disabled kind is not searched at all.
    if (on.ends && findLineEndSnap(s, v, x, y, &p))
        c = kSnapEnd;
    else if (on.surfPts && findSurfacePointSnap(s, v, x, y, &p))
        c = kSnapSurface;
    else if (on.mid && findLineMidSnap(s, v, x, y, &p))
        c = kSnapMid;
    else if (on.xsec && findLineCrossingSnap(s, v, x, y, &p))
        c = kSnapCrossing;
    else if (on.guides && findGuideCrossingSnap(s, v, x, y, &p))
        c = kSnapCrossing;
    else if (on.guides && findGuideSnap(s, v, x, y, &p))
        c = kSnapGuide;
    else if (on.onLine && findOnLineSnap(s, v, x, y, &p))
        c = kSnapOnLine;
    else if (objectsOnly)
        return false;
    // A cloud point under the cursor comes before the work plane: with both on, the plane would
    // take every click and the cloud snap would never land on the points.
    else if (on.cloud && cloudPick && cloudPick(x, y, uiScaled(12.0f, v.fontScale), &p))
        c = kSnapCloud;
    else if (!on.plane)
        return false;
    else if (!planeOrSurface(s, v, on.grid, x, y, &p, &c))
        return false;
    *out = p;
    if (code) *code = c;
    return true;
}

int snapChipRowOfCode(int32_t code) {
    // Grid is code 7 but row 8, and surface is code 8 but row 7; the other codes equal their rows.
    if (code == kSnapGrid) return 8;
    if (code == kSnapSurface) return 7;
    return code >= 0 && code <= 8 ? code : -1;
}

const char* snapMarkerWord(int32_t code) {
    // Ordered by result code, not by chip row, so GRID comes before SURF. The clamp turns -1 into
    // "END", so the word alone does not tell whether a point was snapped.
    static const char* const kWords[9] = {"END", "MID", "INT", "GUIDE", "LINE", "PLANE", "CLOUD", "GRID", "SURF"};
    return kWords[std::clamp(code, 0, 8)];
}

}  // namespace tolm
