// Sampling faces on a grid and meshing the samples. Counts are 64-bit and rings are checked
// for finite values, since a face can be huge or come from a damaged file.
#include "surfaces/face_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "drawing/face_height.h"
#include "surfaces/delaunay.h"
#include "surfaces/segment_bands.h"
#include "surfaces/surface_build.h"

namespace tolm {

namespace {

// The sampling context: the height source and the vertex limit.
struct FaceSampler : FaceHeightSource {
    size_t limit = 0;
};

// The ring is a flat list of x, y, z triples; k must be below f.v.size() / 3.
glm::dvec3 faceRingVertex(const Face& f, size_t k) {
    return {f.v[3 * k], f.v[3 * k + 1], f.v[3 * k + 2]};
}

bool faceRingFinite(const Face& f) {
    for (double d : f.v)
        if (!std::isfinite(d)) return false;
    return true;
}

// Newell's normal (sums over (last, first), (first, second), ...), not normalised.
glm::dvec3 faceNewell(const Face& f) {
    // The length of the result is twice the area and the direction follows the winding: a
    // counter-clockwise unit square in the xy plane gives (0, 0, 2).
    const size_t n = f.v.size() / 3;
    glm::dvec3 s(0.0);
    for (size_t k = 0; k < n; ++k) {
        glm::dvec3 p = faceRingVertex(f, (k + n - 1) % n), q = faceRingVertex(f, k);
        s.x += (p.y - q.y) * (p.z + q.z);
        s.y += (p.z - q.z) * (p.x + q.x);
        s.z += (p.x - q.x) * (p.y + q.y);
    }
    return s;
}

// Adds one sample at frame position (a, b). On false, faceSamplePoints stops at once and keeps
// what it has so far.
bool facePush(const FaceSampler& c, double a, double b, uint8_t boundary, std::vector<FaceSample>& out,
              bool& tooMany) {
    return pushFaceSurfaceVertex(out, c.limit, tooMany, c, glm::dvec2(a, b), boundary);
}

// Crossing parity against the outline segments (one end strictly above b, the other not).
bool faceOutlineInside(const std::vector<Seg2d>& outline, double a, double b) {
    int crossings = 0;
    for (const Seg2d& s : outline) {
        // The half-open test counts a corner lying exactly on b once for a boundary passing
        // through it, and skips level segments, which would divide by zero below.
        if ((s.a.y > b) == (s.b.y > b)) continue;
        double x = s.a.x + (b - s.a.y) * (s.b.x - s.a.x) / (s.b.y - s.a.y);
        // Only crossings to the right count. In a square from 0 to 4 the point (1, 1) sees the
        // side at 4 but not the one at 0, so the count is odd and it is inside.
        if (x > a) ++crossings;
    }
    return (crossings & 1) != 0;
}

// Picks the origin and axes in which the faces are sampled. Several faces share the work plane's
// normal, or straight up without one, while a single face uses its own normal. False when the
// first face has no plane or no usable axis is found.
bool faceChooseFrame(const std::vector<Face>& faces, const FaceWorkPlane& wp, FaceSampler& c) {
    glm::dvec3 P0, N0;
    if (!facePlane(faces[0], P0, N0)) return false;
    const glm::dvec3 n = wp.active ? wp.n : glm::dvec3(0, 0, 1);
    const glm::dvec3 wo = wp.active ? wp.origin : glm::dvec3(0.0);
    const glm::dvec3 wu = wp.active ? wp.u : glm::dvec3(1, 0, 0);
    glm::dvec3 cand;
    if (c.several) {
        if (!(glm::length(n) >= 1e-9)) return false;
        c.frame.D = glm::normalize(n);
        c.frame.O = wo;
        cand = wu;
    } else {
        c.frame.D = N0;
        // A cosine below 0.99, roughly 8 degrees of tilt, makes the face use its own first corner
        // and first side. Closer to parallel, in either direction, it takes the work plane's
        // origin and axis, so its grid lines up with that plane.
        if (std::fabs(glm::dot(N0, glm::normalize(n))) < 0.99) {
            c.frame.O = P0;
            cand = faceRingVertex(faces[0], 1) - P0;
        } else {
            c.frame.O = wo;
            cand = wu;
        }
    }
    // Removes the part of the candidate along D so that U lies in the plane; almost nothing is
    // left when the two are parallel, and a world axis is then used instead.
    glm::dvec3 U = cand - glm::dot(cand, c.frame.D) * c.frame.D;
    if (!(glm::length(U) >= 1e-9))
        U = std::fabs(c.frame.D.z) >= 0.9 ? glm::cross(c.frame.D, glm::dvec3(1, 0, 0))
                                          : glm::cross(c.frame.D, glm::dvec3(0, 0, 1));
    if (!(glm::length(U) >= 1e-9)) return false;
    c.frame.U = glm::normalize(U);
    c.frame.V = glm::normalize(glm::cross(c.frame.D, c.frame.U));
    // Height of the first face's plane point above the origin along D: a level face at z = 3 seen
    // from origin 0 gives 3.
    c.constantHeight = glm::dot(P0 - c.frame.O, c.frame.D);
    return true;
}

}  // namespace

// Suggests a spacing of a twelfth of the bounding box diagonal, rounded to two decimals and held
// between 0.02 and 5. A diagonal of 10 gives 0.83, and one of 100 gives 5.
float faceSurfaceSpacing(const std::vector<Face>& faces) {
    glm::dvec3 lo(INFINITY), hi(-INFINITY);
    for (const Face& f : faces) {
        if (!faceRingFinite(f)) continue;
        for (size_t k = 0; k + 2 < f.v.size(); k += 3) {
            glm::dvec3 p(f.v[k], f.v[k + 1], f.v[k + 2]);
            lo = glm::min(lo, p), hi = glm::max(hi, p);
        }
    }
    // The box starts inside out, so this fails when no finite vertex was found.
    if (!(lo.x <= hi.x)) return 0.25f;
    const double d = glm::length(hi - lo);
    const double s = std::round(d / 12.0 * 100.0) / 100.0;
    return float(std::clamp(s, 0.02, 5.0));
}

// Samples the outlines first, flagged as boundary, then the grid points inside them. False means
// there was nothing to sample; hitting a limit still returns true, so callers must look at tooMany
// as well.
bool faceSamplePoints(const std::vector<Face>& faces, const FaceWorkPlane& plane, double spacing, size_t limit,
                      std::vector<FaceSample>& samples, std::vector<Seg2d>& outline, bool& tooMany) {
    samples.clear();
    outline.clear();
    tooMany = false;
    if (faces.empty()) return false;
    FaceSampler c;
    c.several = faces.size() > 1;
    c.limit = limit;
    if (!faceChooseFrame(faces, plane, c)) return false;

    double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
    for (const Face& f : faces) {
        const size_t n = f.v.size() / 3;
        if (n < 3 || !faceRingFinite(f)) continue;
        std::vector<glm::dvec2> ring(n);
        for (size_t k = 0; k < n; ++k) {
            glm::dvec3 d = faceRingVertex(f, k) - c.frame.O;
            ring[k] = {glm::dot(d, c.frame.U), glm::dot(d, c.frame.V)};
            amin = std::min(amin, ring[k].x), amax = std::max(amax, ring[k].x);
            bmin = std::min(bmin, ring[k].y), bmax = std::max(bmax, ring[k].y);
        }
        // All rings go into one list, so the parity test sees them together: a point covered by
        // two overlapping faces counts as outside.
        for (size_t k = 0; k < n; ++k) outline.push_back({ring[k], ring[(k + 1) % n]});
        if (c.several) {
            glm::dvec3 nn(f.n[0], f.n[1], f.n[2]);
            // Falls back to a normal computed from the ring when the stored one is zero or not
            // finite.
            if (!std::isfinite(glm::dot(nn, nn)) || glm::length(nn) < 1e-12) nn = faceNewell(f);
            if (glm::length(nn) >= 1e-12) {
                // planes and outlines grow together, so equal positions describe the same face. A
                // ring without a usable normal is in neither, though its sides remain in the
                // outline.
                c.planes.push_back({faceRingVertex(f, 0), glm::normalize(nn)});
                c.outlines.push_back(ring);
            }
        }
    }
    if (outline.empty()) return false;

    const double step = std::max(spacing, 0.01);
    for (const Seg2d& s : outline) {
        if (!facePush(c, s.a.x, s.a.y, 1, samples, tooMany)) return true;
        const double len = glm::length(s.b - s.a);
        if (len < 1e-9) continue;
        const glm::dvec2 dir = (s.b - s.a) / len;
        // Stops short of the end point, which the next side adds as its own start: length 0.8 at
        // step 0.4 gives 0 and 0.4.
        for (int64_t m = 1; double(m) * step < len - 1e-9; ++m) {
            glm::dvec2 p = s.a + double(m) * step * dir;
            if (!facePush(c, p.x, p.y, 1, samples, tooMany)) return true;
        }
    }

    // Grid points are whole multiples of step from the frame origin, not from the face corner. A
    // range of 0.3 to 1.1 at step 0.25 runs from index 1 to 5.
    const double i0 = std::floor(amin / step), i1 = std::ceil(amax / step);
    const double j0 = std::floor(bmin / step), j1 = std::ceil(bmax / step);
    // Counted in doubles first: a huge face must not overflow the product.
    const double candidates = (i1 - i0 + 1.0) * (j1 - j0 + 1.0);
    if (!(candidates < double(kFaceSurfaceGridLimit))) {
        tooMany = true;
        return true;
    }
    SegmentBands bands;
    bands.build(outline);
    for (int64_t i = int64_t(i0); i <= int64_t(i1); ++i)
        for (int64_t j = int64_t(j0); j <= int64_t(j1); ++j) {
            const double a = double(i) * step, b = double(j) * step;
            if (!faceOutlineInside(outline, a, b)) continue;
            // Points this close to the outline would crowd the boundary samples and tend to give
            // thin triangles.
            if (bands.near({a, b}, std::nextafter(0.35 * step, 0.0))) continue;  // below 0.35 step
            if (!facePush(c, a, b, 0, samples, tooMany)) return true;
        }
    return true;
}

// Samples the faces, merges near-duplicates, triangulates in the plane and keeps the triangles
// inside the outline. out is written only on success.
bool faceToSurface(const std::vector<Face>& faces, const FaceWorkPlane& plane, double spacing, Surface3D& out) {
    std::vector<FaceSample> samples;
    std::vector<Seg2d> outline;
    bool tooMany = false;
    if (!faceSamplePoints(faces, plane, spacing, kFaceSurfacePointLimit, samples, outline, tooMany) || tooMany ||
        samples.size() < 3)
        return false;
    // Samples are snapped to a lattice of a twentieth of the spacing. At spacing 0.5 that is
    // 0.025, so 1.0 and 1.01 both round to 40 and count as one point.
    const double tol = std::max(spacing * 0.05, 0.0001);
    std::unordered_set<uint64_t> seen;
    std::vector<glm::dvec2> plan;
    std::vector<double> world;
    for (const FaceSample& s : samples) {
        const uint64_t key = (uint64_t(uint32_t(std::llround(s.a / tol))) << 32) |
                             uint64_t(uint32_t(std::llround(s.b / tol)));
        // The first sample wins, so outline samples, which come first, are preferred to grid
        // points. plan and world grow only past this line, which keeps their vertex numbers equal.
        if (!seen.insert(key).second) continue;
        plan.push_back({s.a, s.b});
        world.insert(world.end(), {s.world.x, s.world.y, s.world.z});
    }
    if (plan.size() < 3) return false;
    std::vector<uint32_t> all = delaunay2d(plan), kept;
    for (size_t t = 0; t + 2 < all.size(); t += 3) {
        glm::dvec2 m = (plan[all[t]] + plan[all[t + 1]] + plan[all[t + 2]]) / 3.0;
        // The triangulation also spans notches and gaps between faces; a triangle is kept only if
        // its centroid lies inside the outline.
        if (faceOutlineInside(outline, m.x, m.y)) kept.insert(kept.end(), {all[t], all[t + 1], all[t + 2]});
    }
    if (kept.empty()) return false;

    Surface3D s;
    s.vertices = std::move(world);
    s.triangles = std::move(kept);
    surfaceBoundaryEdges(s);
    const Face& f0 = faces[0];
    s.rgba[0] = f0.rgba[0], s.rgba[1] = f0.rgba[1], s.rgba[2] = f0.rgba[2], s.rgba[3] = 255;
    // The precision bounds the read, so a layer name that fills its array without a terminator is
    // not overrun.
    std::snprintf(s.layer, sizeof s.layer, "%.*s", int(sizeof f0.layer), f0.layer);
    if (faces.size() > 1 && plane.active && glm::length(plane.n) > 1e-9) {
        s.planePoint = plane.origin;
        s.planeNormal = glm::normalize(plane.n);
    } else {
        facePlane(f0, s.planePoint, s.planeNormal);
    }
    s.baseVertices = s.vertices;
    s.gridSpacing = spacing;
    // Copy of the plain mesh, put back if buildSurface fails, so the call still delivers a
    // surface.
    Surface3D plain = s;
    if (!buildSurface(s, spacing)) s = std::move(plain);
    out = std::move(s);
    return true;
}

}  // namespace tolm
