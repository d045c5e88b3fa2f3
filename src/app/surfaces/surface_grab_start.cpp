// Grab and extrusion starts of surface points, and their cancel.
#include "surfaces/surface_grab_start.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "drawing/drawing_snapshots.h"
#include "surfaces/height_smoothing.h"
#include "surfaces/surface_extrude.h"

namespace tolm {

namespace {

// Builds the record a surface grab works from and puts the surfaces back when it is cancelled.
// Both starts take a snapshot of the list first, then hold vertices one by one under the surfaces
// mutex; points and starts grow together, as do surfaces and baseCopies. The base copy is taken
// when a surface is first held, which for an extrusion is after the duplicates went in. The base
// list must be filled and the vertex index checked before a vertex is held.
void grabStartHold(SurfaceGrabStart& g, const Surface3D& s, int32_t si, int32_t v) {
    g.points.push_back({si, v});
    g.starts.push_back({s.baseVertices[3 * size_t(v)], s.baseVertices[3 * size_t(v) + 1],
                        s.baseVertices[3 * size_t(v) + 2]});
    if (std::find(g.surfaces.begin(), g.surfaces.end(), si) == g.surfaces.end()) {
        g.surfaces.push_back(si);
        g.baseCopies.push_back(s.baseVertices);
    }
}

}  // namespace

// The mean of the start positions, so it does not follow the drag. Without held points it is the
// zero vector rather than a division by zero.
glm::dvec3 SurfaceGrabStart::pivot() const {
    glm::dvec3 c(0.0);
    for (const glm::dvec3& p : starts) c += p;
    return starts.empty() ? c : c / double(starts.size());
}

bool beginSurfacePointGrab(VrShared& shared, const DrawingSelection& sel, SurfaceGrabStart& grab) {
    grab = SurfaceGrabStart{};
    if (sel.selectedSurfacePoints.empty()) return false;
    // Taken before any base list is filled, so undo gets the list as it was ahead of the grab.
    grab.before = snapshotSurfaces(shared);
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        std::map<int32_t, std::vector<uint8_t>> masks;
        for (auto [si, v] : sel.selectedSurfacePoints) {
            if (si < 0 || size_t(si) >= list.size()) continue;
            Surface3D& s = list[size_t(si)];
            if (v < 0 || size_t(v) >= s.vertices.size() / 3) continue;
            if (s.lockBoundary) {
                // The mask is built once per locked surface, at its first selected point, and
                // reused for the others.
                auto& m = masks[si];
                if (m.empty()) m = fixedEdgeVertexMask(s);
                if (size_t(v) < m.size() && m[size_t(v)]) continue;
            }
            if (s.baseVertices.empty()) s.baseVertices = s.vertices;
            if (size_t(v) >= s.baseVertices.size() / 3) continue;
            grabStartHold(grab, s, si, v);
        }
        // With points on several surfaces the first one held gives the normal.
        if (!grab.points.empty()) grab.lockDirection = list[size_t(grab.points[0].first)].planeNormal;
    }
    if (grab.points.empty()) {
        grab = SurfaceGrabStart{};
        return false;
    }
    return true;
}

// Each surface is extruded once with all its selected vertices together, since the insertion
// renumbers vertices and would spoil the indices of a second call. The surfaces keep the order in
// which the selection names them. On success the list is already changed, before the first move.
bool startExtrude(VrShared& shared, DrawingSelection& sel, SurfaceGrabStart& grab, std::string& status) {
    grab = SurfaceGrabStart{};
    if (sel.selectedSurfacePoints.empty()) return false;
    grab.extrude = true;
    grab.before = snapshotSurfaces(shared);
    grab.savedSelection = sel.selectedSurfacePoints;
    std::vector<std::pair<int32_t, int32_t>> duplicates;
    int failed = 0;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        std::map<int32_t, std::vector<int>> groups;
        std::vector<int32_t> order;
        for (auto [si, v] : sel.selectedSurfacePoints) {
            if (!groups.count(si)) order.push_back(si);
            groups[si].push_back(v);
        }
        for (int32_t si : order) {
            // Locked surfaces and stale indices are passed over without counting as failed, so
            // failed > 0 means that an unlocked surface had no run edge, and the status text below
            // differs accordingly.
            if (si < 0 || size_t(si) >= list.size() || list[size_t(si)].lockBoundary) continue;
            Surface3D& s = list[size_t(si)];
            std::vector<std::pair<uint32_t, uint32_t>> moved;
            if (!extrudeSurfaceEdge(s, groups[si], &moved)) {
                ++failed;
                continue;
            }
            for (auto [old, dup] : moved) {
                (void)old;
                if (dup >= s.vertices.size() / 3) continue;
                grabStartHold(grab, s, si, int32_t(dup));
                duplicates.push_back({si, int32_t(dup)});
            }
        }
        if (!grab.points.empty()) grab.lockDirection = list[size_t(grab.points[0].first)].planeNormal;
    }
    if (grab.points.empty()) {
        status = failed > 0 ? "Extrude: select a RUN of neighbouring boundary points (one point alone has no edge to sweep)"
                            : "Extrude: no extrudable boundary points selected";
        grab = SurfaceGrabStart{};
        return false;
    }
    // The triangles and vertices have changed, so readers that compare revisions must see it even
    // if the drag never moves.
    shared.surfaces.revision.fetch_add(1);
    sel.selectedSurfacePoints = std::move(duplicates);
    status = "Extruding " + std::to_string(grab.points.size()) +
             " boundary point(s) -- click to drop, Esc cancels, N locks to the normal";
    return true;
}

// An extrusion changed vertex counts and triangles, which base copies cannot undo, so the whole
// list goes back along with the selection that fits its numbering. A plain grab moved base
// positions alone, and smoothing derives the shown vertices from them again.
void cancelSurfaceGrab(VrShared& shared, DrawingSelection& sel, const SurfaceGrabStart& grab) {
    if (grab.extrude) {
        shared.surfaces.replace(grab.before);
        sel.selectedSurfacePoints = grab.savedSelection;
        return;
    }
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        for (size_t k = 0; k < grab.surfaces.size(); ++k) {
            const int32_t si = grab.surfaces[k];
            if (si < 0 || size_t(si) >= list.size()) continue;
            list[size_t(si)].baseVertices = grab.baseCopies[k];
            smoothSurface(list[size_t(si)]);
        }
    }
    shared.surfaces.revision.fetch_add(1);
}

}  // namespace tolm
