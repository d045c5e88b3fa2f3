// The second stage of a surface job: triangulate the resampled points inside the outline of
// the lines selected at the job's start, or join the occupied cells into a grid mesh.
#include "surfaces/surface_mesh_body.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "surfaces/delaunay.h"
#include "surfaces/segment_bands.h"
#include "surfaces/surface_build.h"
#include "surfaces/tin_geometry.h"

namespace tolm {

namespace {

// Checked before each sample is added, so the triangulation gets at most this many; one more sends
// the caller to the grid path.
constexpr size_t kMeshBodyMaxOutlineSamples = 4000000;

// Rounds each coordinate to the nearest multiple of tol and packs the two indices into one key.
// With tol 0.0125, the point (1.0, -0.5) has the indices 80 and -40. Two points count as the same
// only when both indices agree.
uint64_t meshBodyPlanKey(const glm::dvec2& q, double tol) {
    int64_t a = std::llround(q.x / tol), b = std::llround(q.y / tol);
    return (uint64_t(uint32_t(a)) << 32) | uint64_t(uint32_t(b));
}

// Cancel test and progress mark; false when the job was cancelled.
bool meshBodyStep(JobProgress* progress, float at) {
    // Without a progress record there is nothing to cancel, so the job runs on.
    if (!progress) return true;
    if (progress->cancelled()) return false;
    progress->progress.store(progress->base + at * progress->span);
    return true;
}

struct MeshBodyPlan {
    glm::dvec3 o, u, v;
    // Drops the part along the plane's normal. The results are true distances only because u and v
    // are unit axes, and p must be cloud-relative like o.
    glm::dvec2 of(const glm::vec3& p) const {
        glm::dvec3 d = glm::dvec3(p) - o;
        return {glm::dot(d, u), glm::dot(d, v)};
    }
};

// Delaunay inside the outline; false when the grid path has to take over.
bool meshBodyOutline(const MeshBodyPlan& plan, const std::vector<Seg2d>& outline, const MeshBodyInput& in,
                     const std::vector<ResPoint>& points, JobProgress* progress, bool& cancelled,
                     std::vector<double>& verts, std::vector<uint32_t>& tris) {
    SegmentBands bands;
    bands.build(outline);
    // Samples are merged within 5 % of the spacing: 0.25 gives 0.0125, and a zero spacing counts
    // as 0.01 and gives 0.0005.
    const double tol = std::max(double(std::max(in.spacing, 0.01f)) * 0.05, 0.0001);
    std::unordered_map<uint64_t, uint32_t> seen;
    seen.reserve(points.size());
    std::vector<glm::dvec2> plan2;
    std::vector<double> world;
    for (const ResPoint& p : points) {
        glm::dvec2 q = plan.of(p.pos());
        // Limit points stay whatever the inside test says; other samples must lie within the
        // outline.
        if (!p.limitPoint && !bands.contains(q)) continue;
        // The first sample of a key wins. plan2 and world have to grow together, because the
        // triangle indices found in plan2 are later used on world.
        if (!seen.emplace(meshBodyPlanKey(q, tol), uint32_t(plan2.size())).second) continue;
        if (plan2.size() >= kMeshBodyMaxOutlineSamples) return false;
        plan2.push_back(q);
        world.push_back(double(p.x) + in.cloudOrigin.x);
        world.push_back(double(p.y) + in.cloudOrigin.y);
        world.push_back(double(p.z) + in.cloudOrigin.z);
    }
    if (plan2.size() < 3) return false;
    std::vector<uint32_t> all = delaunay2d(plan2);
    if (!meshBodyStep(progress, 0.82f)) {
        cancelled = true;
        return false;
    }
    std::vector<uint32_t> kept;
    kept.reserve(all.size());
    for (size_t t = 0; t + 2 < all.size(); t += 3) {
        // The triangulation knows nothing of the outline, so triangles that bridge a notch or a
        // hole are dropped here, judged by their centroid alone.
        glm::dvec2 c = (plan2[all[t]] + plan2[all[t + 1]] + plan2[all[t + 2]]) / 3.0;
        if (bands.contains(c)) kept.insert(kept.end(), {all[t], all[t + 1], all[t + 2]});
    }
    if (kept.empty()) return false;
    // The outputs change only on success, so every earlier return leaves them as the caller passed
    // them.
    verts.swap(world);
    tris.swap(kept);
    return true;
}

void meshBodyGrid(const MeshBodyInput& in, const std::vector<ResPoint>& points, std::vector<double>& verts,
                  std::vector<uint32_t>& tris) {
    verts.clear();
    verts.reserve(points.size() * 3);
    // Every point gets a vertex, even one that no triangle will use, so that the point indices
    // from gridCellTriangles are valid vertex indices.
    for (const ResPoint& p : points)
        verts.insert(verts.end(), {double(p.x) + in.cloudOrigin.x, double(p.y) + in.cloudOrigin.y,
                                   double(p.z) + in.cloudOrigin.z});
    tris = gridCellTriangles(points);
}

}  // namespace

bool findCellPoint(const CellPointMap& map, int64_t i, int64_t j, uint32_t& out) {
    auto it = map.find(cellKey(i, j));
    if (it == map.end()) return false;
    out = it->second;
    return true;
}

std::vector<uint32_t> gridCellTriangles(const std::vector<ResPoint>& points) {
    CellPointMap cells;
    cells.reserve(points.size() * 2);
    // When several points share a cell the last one stands for it.
    for (uint32_t k = 0; k < points.size(); ++k)
        if (!points[k].topEdge) cells[cellKey(points[k].i, points[k].j)] = k;
    std::vector<uint32_t> tris;
    for (uint32_t k = 0; k < points.size(); ++k) {
        const ResPoint& p = points[k];
        uint32_t own = 0, a = 0, b = 0, c = 0;
        // Only the point that stands for its cell goes on, so a cell with duplicates emits its
        // triangles once.
        if (p.topEdge || !findCellPoint(cells, p.i, p.j, own) || own != k) continue;
        bool hasA = findCellPoint(cells, p.i + 1, p.j, a);
        bool hasB = findCellPoint(cells, p.i, p.j + 1, b);
        bool hasC = findCellPoint(cells, p.i + 1, p.j + 1, c);
        // Both triangles need the diagonal neighbour: four occupied cells in a square give two
        // triangles, and without the diagonal cell there is none. Both wind the same way, from i
        // towards j.
        if (hasA && hasC) tris.insert(tris.end(), {k, a, c});
        if (hasC && hasB) tris.insert(tris.end(), {k, c, b});
    }
    return tris;
}

bool meshResampledPoints(const MeshBodyInput& in, const std::vector<ResPoint>& points, JobProgress* progress,
                         Surface3D& result, bool* outlined) {
    // Triangles hold 32-bit vertex indices, hence the upper bound.
    if (points.size() < 3 || points.size() > size_t(UINT32_MAX)) return false;
    MeshBodyPlan plan{glm::dvec3(in.o), glm::dvec3(in.u), glm::dvec3(in.v)};

    // Under "Edges V2" lines that do not close a loop were edges of the resample, not an outline.
    std::vector<Seg2d> outline;
    if (in.place != kPlaceEdgesV2 || (!in.lines.empty() && linesFormClosedLoop(in.lines))) {
        for (const LimitSegment& l : in.lines) outline.push_back({plan.of(l.a), plan.of(l.b)});
    }

    std::vector<double> verts;
    std::vector<uint32_t> tris;
    bool cancelled = false;
    bool meshed = !outline.empty() &&
                  meshBodyOutline(plan, outline, in, points, progress, cancelled, verts, tris);
    // meshBodyOutline also returns false to ask for the grid, so a cancel has to be told apart
    // before the fallback starts.
    if (cancelled) return false;
    if (!meshed) meshBodyGrid(in, points, verts, tris);
    if (tris.empty()) return false;
    if (!meshBodyStep(progress, 0.86f)) return false;

    Surface3D s;
    for (const ResPoint& p : points) {
        if (!p.edge && !p.rim) continue;
        s.edgePoints.insert(s.edgePoints.end(), {double(p.x) + in.cloudOrigin.x, double(p.y) + in.cloudOrigin.y,
                                                 double(p.z) + in.cloudOrigin.z});
    }
    s.vertices = std::move(verts);
    s.triangles = std::move(tris);
    surfaceBoundaryEdges(s);
    if (in.hasLayer) {
        s.rgba[0] = in.rgb[0], s.rgba[1] = in.rgb[1], s.rgba[2] = in.rgb[2], s.rgba[3] = 255;
        std::snprintf(s.layer, sizeof s.layer, "%s", in.layer);
    }
    if (in.planeActive) {
        s.planePoint = in.planePoint;
        s.planeNormal = in.planeNormal;
    } else {
        // Without a work plane the surface gets a horizontal one through its first vertex, which
        // exists because triangles were found.
        s.planePoint = {s.vertices[0], s.vertices[1], s.vertices[2]};
        s.planeNormal = {0.0, 0.0, 1.0};
    }
    s.baseVertices = s.vertices;
    s.gridSpacing = double(in.spacing);
    if (!meshBodyStep(progress, 0.9f)) return false;

    // A failed build does not fail the job: the plain mesh from before it is used instead.
    Surface3D plain = s;
    if (!buildSurface(s, double(in.spacing))) s = std::move(plain);
    if (!meshBodyStep(progress, 1.0f)) return false;
    // Assigned after the last cancel test, so a false return leaves the caller's surface
    // untouched.
    result = std::move(s);
    if (outlined) *outlined = meshed;
    return true;
}

}  // namespace tolm
