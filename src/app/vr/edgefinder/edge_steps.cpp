// The Edge Finder's five steps on the session's locked plane: refine it, project a slab of the
// cloud onto it, keep the island under its point, trace the outline, simplify the trace.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <glm/geometric.hpp>

#include "vr/edgefinder/edge_finder.h"
#include "vr/geometry/vr_math.h"

namespace tolm {

namespace {

// Runs the outline steps on the state held in EdgeFinder, each reading what the one before left
// there. Refining moves the plane, projecting fills edgePoints, the island step thins them,
// tracing turns them into edgeSegments and simplifying rewrites those. The 2D work uses plane
// coordinates with the plane point as origin: edgeTo2d goes down, edgeLift comes back, and both
// need the basis from the same normal. Each step leaves a toast and returns whether the next has
// something to work on.
std::string esFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off. The separate declaration carries the attribute that lets
// the compiler check the arguments against the format.
std::string esFormat(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

bool esFinite(const PointVertex& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void esAppendLifted(EdgeFinder& ef, const glm::vec3& u, const glm::vec3& v, const Seg2f& s) {
    ef.edgeSegments.push_back({edgeLift(ef, u, v, s.x0, s.y0), edgeLift(ef, u, v, s.x1, s.y1)});
}

}  // namespace

void edgeToast(EdgeFinder& ef, const std::string& text) {
    ef.toast = text;
    // The serial moves even when the text is the same, so a repeated message can be told from an
    // old one.
    ++ef.toastSerial;
}

// Entry i belongs to edgePoints[i]; edgeKeepIsland relies on that pairing to pick the original
// points.
std::vector<glm::vec2> edgeTo2d(const EdgeFinder& ef) {
    glm::vec3 u, v;
    edgePlaneBasis(ef.workPlaneNormal, u, v);
    std::vector<glm::vec2> out;
    out.reserve(ef.edgePoints.size());
    for (const PointVertex& p : ef.edgePoints) {
        const glm::vec3 d = glm::vec3(p.x, p.y, p.z) - ef.workPlanePoint;
        out.push_back({glm::dot(d, u), glm::dot(d, v)});
    }
    return out;
}

glm::vec3 edgeLift(const EdgeFinder& ef, const glm::vec3& u, const glm::vec3& v, float x, float y) {
    return ef.workPlanePoint + x * u + y * v;
}

// A count of -1 means nothing has been projected, as opposed to 0, a projection that found no
// points. The plane and the toast stay as they are.
void edgeClear(EdgeFinder& ef) {
    ef.edgePoints.clear();
    ef.edgeSegments.clear();
    ef.projectedCount = -1;
    ef.pointsChanged = ef.segmentsChanged = true;
}

// Fits the plane to the cloud near it in four passes with a narrowing band. The result is stored
// only after the last pass, so a failure leaves the old plane in place.
bool edgeRefinePlane(EdgeFinder& ef, const EdgeCloud& cloud, float sectionThickness) {
    const glm::vec3 nOld = ef.workPlaneNormal, pOld = ef.workPlanePoint;
    glm::vec3 n = nOld, p = pOld;
    // Half the thickness on either side: 0.10 gives bands of 0.05, 0.025, 0.015 and 0.015 over the
    // passes.
    float h = std::max(0.5f * sectionThickness, 0.01f);
    if (!(h >= 0.01f)) h = 0.01f;  // NaN thickness
    // Samples large clouds: 1,000,000 points give a stride of 5. The minimum of 1 matters below
    // 200,000, where a stride of 0 would never end the loop.
    const size_t stride = std::max<size_t>(cloud.count / 200000, 1);
    std::vector<glm::vec3> near;
    for (int pass = 0; pass < 4; ++pass) {
        near.clear();
        for (size_t i = 0; i < cloud.count; i += stride) {
            const PointVertex& q = cloud.points[i];
            if (!esFinite(q)) continue;  // hidden points take no part
            const glm::vec3 qv(q.x, q.y, q.z);
            if (std::fabs(glm::dot(qv - p, n)) <= h) near.push_back(qv);
        }
        glm::vec3 c, m;
        if (near.size() < 50 || !fitPlaneToPoints(near, c, m)) {
            edgeToast(ef, "Edge Finder 1: not enough points near the plane to refine");
            return false;
        }
        // A fitted normal may point either way; flipping it to the old side keeps the plane's
        // orientation and the tilt reading near zero.
        if (glm::dot(m, n) < 0.0f) m = -m;
        // Drops the old point onto the fitted plane rather than taking the centroid, so it stays
        // near the chosen spot, which edgeKeepIsland uses as its seed.
        p = p - glm::dot(p - c, m) * m;
        n = m;
        h = std::max(0.5f * h, 0.015f);
    }
    ef.workPlaneNormal = n;
    ef.workPlanePoint = p;
    // Rounding can push the dot product just past 1, where acos gives NaN.
    const float tilt = std::acos(std::clamp(glm::dot(nOld, n), -1.0f, 1.0f)) * 57.29578f;
    edgeToast(ef, esFormat("Edge Finder 1: plane refined (tilt %.2f deg, shift %.3f m, %d pts)", double(tilt),
                           double(glm::length(p - pOld)), int(near.size())));
    return true;
}

// Replaces edgePoints with the cloud points within half the thickness, flattened onto the plane,
// and discards the old segments. At capacity it stops, so points later in the cloud are left out.
bool edgeProjectSlab(EdgeFinder& ef, const EdgeCloud& cloud, float sectionThickness) {
    float h = std::max(0.5f * sectionThickness, 0.005f);
    // std::max hands back a NaN first argument, so this negated test is what catches it.
    if (!(h >= 0.005f)) h = 0.005f;
    ef.edgePoints.clear();
    ef.edgeSegments.clear();
    ef.segmentsChanged = true;
    const glm::vec3 n = ef.workPlaneNormal, p = ef.workPlanePoint;
    ef.edgePoints.reserve(std::min(cloud.count, kEdgePointCapacity));  // no regrowth inside the frame
    for (size_t i = 0; i < cloud.count && ef.edgePoints.size() < kEdgePointCapacity; ++i) {
        const PointVertex& q = cloud.points[i];
        if (!esFinite(q)) continue;  // "|d| > h" alone lets NaN (hidden) points through
        const glm::vec3 qv(q.x, q.y, q.z);
        const float d = glm::dot(qv - p, n);
        if (!(std::fabs(d) <= h)) continue;
        const glm::vec3 on = qv - d * n;
        PointVertex rec;
        rec.x = on.x;
        rec.y = on.y;
        rec.z = on.z;
        rec.r = 255;
        // Shade shows the distance: white on the plane, red at the slab's face. With h = 0.05 and
        // d = 0.01 it is 0.8 * 255 = 204.
        rec.g = rec.b = uint8_t(std::lround((1.0f - std::min(std::fabs(d) / h, 1.0f)) * 255.0f));
        rec.intensity = 255;
        ef.edgePoints.push_back(rec);
    }
    ef.pointsChanged = true;
    ef.projectedCount = int32_t(ef.edgePoints.size());
    edgeToast(ef, esFormat("Edge Finder 2: projected %d pts (slab %.2f m)", int(ef.edgePoints.size()), double(2 * h)));
    return !ef.edgePoints.empty();
}

// Flood-fills the occupied cells from the plane point and keeps only the points in the cells
// reached. When no seed is found the points are left untouched.
bool edgeKeepIsland(EdgeFinder& ef, float islandCell) {
    const std::vector<glm::vec2> pts = edgeTo2d(ef);
    OccupancyRaster raster;
    if (!buildOccupancyRaster(pts, islandCell, raster)) {
        edgeToast(ef, "Edge Finder 3: no points near the plane centre");
        return false;
    }
    const int32_t W = raster.width, H = raster.height;
    // Checking x and y separately stops a neighbour past a row's end from being read as a cell of
    // the next row.
    const auto occupied = [&](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < W && y < H && raster.cells[size_t(y) * size_t(W) + size_t(x)] != 0;
    };
    // The plane point's cell, as floats first: the plane point may lie far outside the raster.
    const double fx = std::floor((0.0 - raster.x0) / raster.cell), fy = std::floor((0.0 - raster.y0) / raster.cell);
    bool seeded = false;
    int64_t sx = 0, sy = 0;
    // Limits the values before the integer casts; NaN fails here as well.
    if (std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9) {
        const int64_t cx = int64_t(fx), cy = int64_t(fy);
        if (occupied(cx, cy)) {
            sx = cx;
            sy = cy;
            seeded = true;
        } else {
            // With the centre cell empty, the nearest occupied cell up to 4 away on each axis
            // becomes the seed. Distances are squared, and on a tie the first one found stays.
            int64_t best = INT64_MAX;
            for (int64_t dy = -4; dy <= 4; ++dy)
                for (int64_t dx = -4; dx <= 4; ++dx)
                    if (occupied(cx + dx, cy + dy) && dx * dx + dy * dy < best) {
                        best = dx * dx + dy * dy;
                        sx = cx + dx;
                        sy = cy + dy;
                        seeded = true;
                    }
        }
    }
    if (!seeded) {
        edgeToast(ef, "Edge Finder 3: no points near the plane centre");
        return false;
    }
    std::vector<uint8_t> taken(raster.cells.size(), 0);
    std::vector<uint32_t> stack{uint32_t(sy * W + sx)};
    taken[size_t(sy * W + sx)] = 1;
    while (!stack.empty()) {
        const uint32_t c = stack.back();
        stack.pop_back();
        const int64_t x = c % uint32_t(W), y = c / uint32_t(W);
        // All eight neighbours count, so cells touching at a corner belong to one island. Marking
        // a cell when it is pushed puts it on the stack only once.
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                if (!occupied(x + dx, y + dy)) continue;
                const size_t k = size_t((y + dy) * W + (x + dx));
                if (taken[k]) continue;
                taken[k] = 1;
                stack.push_back(uint32_t(k));
            }
    }
    std::vector<PointVertex> kept;
    kept.reserve(ef.edgePoints.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        int32_t cx, cy;
        if (rasterCellOf(raster, pts[i].x, pts[i].y, cx, cy) && taken[size_t(cy) * size_t(W) + size_t(cx)])
            kept.push_back(ef.edgePoints[i]);
    }
    const int before = int(ef.edgePoints.size());
    ef.edgePoints.swap(kept);
    ef.pointsChanged = true;
    ef.projectedCount = int32_t(ef.edgePoints.size());
    edgeToast(ef, esFormat("Edge Finder 3: island kept %d of %d pts", int(ef.edgePoints.size()), before));
    return !ef.edgePoints.empty();
}

// Algorithm 0 is the alpha shape, 1 the raster contour, and any other value the concave hull. The
// old segments go first, so a failed trace leaves none behind.
bool edgeTrace(EdgeFinder& ef, const EdgeSettings& settings) {
    glm::vec3 u, v;
    edgePlaneBasis(ef.workPlaneNormal, u, v);
    const std::vector<glm::vec2> pts = edgeTo2d(ef);
    ef.edgeSegments.clear();
    ef.segmentsChanged = true;
    std::vector<Seg2f> segs;
    if (settings.algorithm == 0) {
        alphaShapeEdges(pts, settings.shapeSize, segs);
    } else if (settings.algorithm == 1) {
        OccupancyRaster raster;
        if (buildOccupancyRaster(pts, settings.shapeSize, raster)) rasterContourEdges(raster, 0.8f * raster.cell, segs);
    } else {
        OccupancyRaster raster;
        std::vector<glm::vec2> boundary, polygon;
        // The hull works on the raster's boundary points, with islandCell as cell size, and not on
        // the full projection.
        bool ok = buildOccupancyRaster(pts, settings.islandCell, raster);
        if (ok) rasterBoundaryPoints(raster, boundary);
        ok = ok && boundary.size() >= 3 && concaveHullKnn(boundary, 9, polygon);
        if (ok) {
            for (size_t i = 0; i < polygon.size(); ++i) {
                const glm::vec2& a = polygon[i];
                // The modulo joins the last corner to the first, so n corners give n segments.
                const glm::vec2& b = polygon[(i + 1) % polygon.size()];
                esAppendLifted(ef, u, v, {a.x, a.y, b.x, b.y});
            }
            edgeToast(ef, esFormat("Edge Finder 4: hull of %d segments (Commit to keep)", int(ef.edgeSegments.size())));
        } else {
            edgeToast(ef, "Edge Finder 4: concave hull failed -- try the alpha shape");
        }
        return !ef.edgeSegments.empty();
    }
    const size_t n = std::min(segs.size(), kEdgeSegmentLimit);
    for (size_t i = 0; i < n; ++i) esAppendLifted(ef, u, v, segs[i]);
    const char* suffix = segs.size() > kEdgeSegmentLimit ? " (truncated)"
                         : segs.empty()                  ? " -- try a bigger shape size"
                                                         : " (Commit to keep)";
    edgeToast(ef, esFormat("Edge Finder 4: %d edge segments%s", int(n), suffix));
    return !ef.edgeSegments.empty();
}

// Rejoins the loose segments into chains, simplifies each and writes them back. It reads its own
// output on a second run, so repeated runs work on the already simplified lines.
bool edgeSimplify(EdgeFinder& ef, const EdgeSettings& settings) {
    if (ef.edgeSegments.empty()) {
        edgeToast(ef, "Edge Finder: trace edges (step 4) first");
        return false;
    }
    glm::vec3 u, v;
    edgePlaneBasis(ef.workPlaneNormal, u, v);
    std::vector<Seg2f> flat;
    flat.reserve(ef.edgeSegments.size());
    for (const Seg3f& s : ef.edgeSegments) {
        const glm::vec3 a = s.a - ef.workPlanePoint, b = s.b - ef.workPlanePoint;
        flat.push_back({glm::dot(a, u), glm::dot(a, v), glm::dot(b, u), glm::dot(b, v)});
    }
    const int before = int(flat.size());
    std::vector<std::vector<glm::vec2>> chains;
    traceSegmentChains(flat, chains);
    const float t = std::max(settings.tolerance, 0.001f);
    const float L = std::max(settings.minChainLength, 0.0f);
    // Below 45 degrees a direction can lie within the tolerance of only one of two perpendicular
    // axes.
    const float a = std::clamp(settings.angleTolerance, 1.0f, 44.0f);
    // Example: a tolerance of 0.02 and a shape size of 0.08 give max(0.04, 0.12) = 0.12.
    const float stub = std::max(2.0f * t, 1.5f * settings.shapeSize);
    ef.edgeSegments.clear();
    ef.segmentsChanged = true;
    int specks = 0;
    std::vector<glm::vec2> simple;
    for (const std::vector<glm::vec2>& chain : chains) {
        simplifyPolyline(chain, t, simple);
        if (settings.rightAngleSnap) squareToRightAngles(simple, a, stub);
        float length = 0;
        for (size_t i = 0; i + 1 < simple.size(); ++i) length += glm::length(simple[i + 1] - simple[i]);
        // Measured after simplifying and squaring. A chain exactly as long as the minimum stays,
        // and a minimum of 0 drops nothing.
        if (L > length) {
            ++specks;
            continue;
        }
        for (size_t i = 0; i + 1 < simple.size() && ef.edgeSegments.size() < kEdgeSegmentLimit; ++i)
            esAppendLifted(ef, u, v, {simple[i].x, simple[i].y, simple[i + 1].x, simple[i + 1].y});
    }
    edgeToast(ef, esFormat("Edge Finder 5: %d -> %d segments (%d speck%s dropped)", before,
                           int(ef.edgeSegments.size()), specks, specks == 1 ? "" : "s"));
    return !ef.edgeSegments.empty();
}

}  // namespace tolm
