// Point edits of 3D surfaces: selection by lasso, delete, propagate height, delete surfaces.
#include "surfaces/surface_point_edits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "drawing/drawing_snapshots.h"
#include "surfaces/height_smoothing.h"
#include "surfaces/surface_point_removal.h"

namespace tolm {

namespace {

// Casts a ray from p towards +x and flips the answer at each side it meets. The first test also
// keeps a.y == b.y out of the division, so it must stay in front. For the square (0,0), (10,0),
// (10,10), (0,10) and p = (5,5), only the side at x = 10 lies to the right: one flip, so p is
// inside.
bool pointEditsInPolygon(const std::vector<glm::vec2>& poly, const glm::vec2& p) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const glm::vec2 &a = poly[i], &b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Unit direction along which heights are measured. A plane normal of almost no length falls back
// to +z, as normalising it would divide by nearly zero.
glm::dvec3 pointEditsUp(const Surface3D& s) {
    return glm::length(s.planeNormal) < 1e-12 ? glm::dvec3(0, 0, 1) : glm::normalize(s.planeNormal);
}

// The mask is built on first need and then reused, so a caller must keep a separate mask for each
// surface.
bool pointEditsPinned(const Surface3D& s, std::vector<uint8_t>& mask, size_t v) {
    if (!s.lockBoundary) return false;
    if (mask.empty()) mask = fixedEdgeVertexMask(s);
    return v < mask.size() && mask[v];
}

}  // namespace

int lassoSelectSurfacePoints(VrShared& shared, DrawingSelection& sel, const SurfacePickView& view,
                             const std::vector<glm::vec2>& polygon, bool add, bool remove) {
    // Returns before the clear below, so a lasso with too few corners leaves the point selection
    // alone.
    if (polygon.size() < 3 || sel.selectedSurfaces.empty()) return 0;
    auto& points = sel.selectedSurfacePoints;
    if (!add && !remove) points.clear();
    int count = 0;
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    const auto& list = shared.surfaces.items;
    for (int32_t si : sel.selectedSurfaces) {
        if (si < 0 || size_t(si) >= list.size()) continue;
        const Surface3D& s = list[size_t(si)];
        bool hidden = false;
        for (const std::string& h : view.hiddenLayers) hidden = hidden || h == std::string(s.layer, strnlen(s.layer, 32));
        if (hidden) continue;
        std::vector<uint8_t> mask;
        for (size_t v = 0; v < s.vertices.size() / 3; ++v) {
            if (pointEditsPinned(s, mask, v)) continue;
            // The origin is subtracted in double and the result narrowed afterwards; large
            // coordinates would lose their fine digits in float.
            glm::vec3 p(glm::dvec3(s.vertices[3 * v], s.vertices[3 * v + 1], s.vertices[3 * v + 2]) - view.origin);
            bool inSlab = view.slabs.empty();
            for (const SurfacePickSlab& sl : view.slabs) inSlab = inSlab || std::fabs(glm::dot(sl.n, p) - sl.d) <= sl.half;
            if (!inSlab) continue;
            glm::vec2 px;
            if (!localToScreen(view.vm, glm::dvec3(p), &px) || !pointEditsInPolygon(polygon, px)) continue;
            // Counted before the selection is looked at, so points already selected, or not
            // selected when removing, are included.
            ++count;
            const std::pair<int32_t, int32_t> ref{si, int32_t(v)};
            auto it = std::find(points.begin(), points.end(), ref);
            // With both flags set, remove wins.
            if (remove) {
                if (it != points.end()) points.erase(it);
            } else if (it == points.end()) {
                points.push_back(ref);
            }
        }
    }
    return count;
}

int deleteSurfacePoints(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, double spacing) {
    if (sel.selectedSurfacePoints.empty()) return 0;
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    std::map<int32_t, std::vector<int>> groups;
    // All points of one surface go into a single call, because a removal renumbers the vertices
    // and would leave the remaining indices stale.
    for (auto [si, v] : sel.selectedSurfacePoints) groups[si].push_back(v);
    int total = 0;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        for (auto& [si, idx] : groups)
            if (si >= 0 && size_t(si) < list.size()) total += removeSurfacePoints(list[size_t(si)], idx, spacing);
    }
    // When no surface gave up a point, the revision, the undo list and the selection all stay as
    // they are.
    if (total <= 0) return 0;
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(undo, shared, std::move(before));
    // The stored pairs hold old vertex numbers, which may now name other points.
    sel.selectedSurfacePoints.clear();
    return total;
}

int propagateSurfaceHeight(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, int surface, int vertex) {
    if (sel.selectedSurfacePoints.empty()) return 0;
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    int moved = 0;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        if (surface < 0 || size_t(surface) >= list.size()) return 0;
        const Surface3D& given = list[size_t(surface)];
        if (vertex < 0 || size_t(vertex) >= given.vertices.size() / 3 || given.baseVertices.size() < 3 * size_t(vertex) + 3)
            return 0;
        const glm::dvec3 gp(given.baseVertices[3 * size_t(vertex)], given.baseVertices[3 * size_t(vertex) + 1],
                            given.baseVertices[3 * size_t(vertex) + 2]);
        // Taken before the loop, since the given point may itself be selected and its surface
        // edited below.
        const double h = glm::dot(pointEditsUp(given), gp);
        std::vector<int32_t> touched;
        // One mask per surface, kept across the loop because the selection may switch back and
        // forth between surfaces.
        std::map<int32_t, std::vector<uint8_t>> masks;
        for (auto [si, v] : sel.selectedSurfacePoints) {
            if (si < 0 || size_t(si) >= list.size()) continue;
            Surface3D& s = list[size_t(si)];
            if (s.baseVertices.empty()) s.baseVertices = s.vertices;
            if (v < 0 || size_t(v) >= s.baseVertices.size() / 3) continue;
            if (pointEditsPinned(s, masks[si], size_t(v))) continue;
            const glm::dvec3 n = pointEditsUp(s);
            double* b = &s.baseVertices[3 * size_t(v)];
            glm::dvec3 p(b[0], b[1], b[2]);
            // Replaces only the part of p along the unit vector n. With n = (0,0,1), h = 7 and p =
            // (4,5,2), p becomes (4,5,7).
            p += (h - glm::dot(n, p)) * n;
            b[0] = p.x, b[1] = p.y, b[2] = p.z;
            ++moved;
            if (std::find(touched.begin(), touched.end(), si) == touched.end()) touched.push_back(si);
        }
        // The moves went into the base points, so each touched surface is smoothed once, after its
        // last move.
        for (int32_t si : touched) smoothSurface(list[size_t(si)]);
    }
    if (moved <= 0) return 0;
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(undo, shared, std::move(before));
    return moved;
}

int deleteSelectedSurfaces(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel) {
    if (sel.selectedSurfaces.empty()) return 0;
    std::vector<int32_t> order = sel.selectedSurfaces;
    // Highest index first, so an erase shifts only entries already dealt with. For 1 and 3,
    // erasing 1 first would move surface 3 to index 2.
    std::sort(order.begin(), order.end(), std::greater<>());
    // A repeated index would erase a second surface, the one that slid into the freed place.
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        for (int32_t i : order)
            if (i >= 0 && size_t(i) < list.size()) list.erase(list.begin() + i);
    }
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(undo, shared, std::move(before));
    const int n = int(sel.selectedSurfaces.size());
    sel.selectedSurfaces.clear();
    // Point references carry surface indices, which the erases have shifted.
    sel.selectedSurfacePoints.clear();
    return n;
}

}  // namespace tolm
