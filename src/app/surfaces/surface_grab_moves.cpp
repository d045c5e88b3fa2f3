// The falloff weights are computed once per radius; each frame writes only the recorded
// vertices and re-smooths with the kept neighbour cache.
#include "surfaces/surface_grab_moves.h"

#include <algorithm>
#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/gestures.h"
#include "shell/vr_shared.h"

namespace tolm {

// Moves held surface vertices frame by frame and ends the grab with an undo step or a restore.
// beginSurfaceGrabMotion notes the surfaces revision, each move writes start positions plus the
// total offset and notes the revision it leaves, and the finish compares once more. A mismatch
// means that something else wrote the list, so the stored indices may not fit and nothing more is
// written. The weight here runs from 1 at distance 0 to 0 at the radius: distance 1 at radius 2
// gives t = 0.5 and 1 - (0.75 - 0.25) = 0.5.
float grabFalloffWeight(double distance, double radius) {
    if (radius <= 0.0) return 0.0f;
    const double t = distance / radius;
    if (t >= 1.0) return 0.0f;
    return float(1.0 - (3.0 * t * t - 2.0 * t * t * t));
}

// Weights come from the base positions copied at the start, not from the moved ones, so they stay
// the same however far the drag has gone. falloff[k] runs parallel to grab.surfaces and stays
// empty for a surface that is skipped.
void computeGrabFalloff(const VrShared& shared, const SurfaceGrabStart& grab, SurfaceGrabMotion& m, double radius) {
    m.falloff.assign(grab.surfaces.size(), {});
    m.falloffRadius = float(radius);
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    const auto& list = shared.surfaces.items;
    for (size_t k = 0; k < grab.surfaces.size() && k < grab.baseCopies.size(); ++k) {
        const int32_t si = grab.surfaces[k];
        if (si < 0 || size_t(si) >= list.size()) continue;
        const std::vector<double>& base = grab.baseCopies[k];
        const size_t n = base.size() / 3;
        std::vector<glm::dvec3> centres;
        std::vector<uint8_t> grabbed(n, 0);
        for (size_t p = 0; p < grab.points.size() && p < grab.starts.size(); ++p) {
            if (grab.points[p].first != si) continue;
            centres.push_back(grab.starts[p]);
            const int32_t v = grab.points[p].second;
            if (v >= 0 && size_t(v) < n) grabbed[size_t(v)] = 1;
        }
        if (centres.empty()) continue;
        std::vector<uint8_t> pinned(n, 0);
        if (list[size_t(si)].lockBoundary) {
            const std::vector<uint32_t>& edges = list[size_t(si)].boundaryEdges;
            for (uint32_t v : edges)
                if (v < n) pinned[v] = 1;
        }
        for (size_t i = 0; i < n; ++i) {
            if (grabbed[i]) {
                m.falloff[k].emplace_back(int32_t(i), 1.0f);
                continue;
            }
            if (pinned[i]) continue;
            const glm::dvec3 p(base[3 * i], base[3 * i + 1], base[3 * i + 2]);
            float w = 0.0f;
            // The nearest grabbed point decides. Adding the weights up instead could exceed 1 and
            // push a vertex between two grabbed points further than the points themselves.
            for (const glm::dvec3& c : centres) w = std::max(w, grabFalloffWeight(glm::length(p - c), radius));
            if (w > 0.0f) m.falloff[k].emplace_back(int32_t(i), w);
        }
    }
}

// For an extrusion this has to run after startExtrude, which raises the revision itself; a number
// noted earlier would make the first move look like a change from elsewhere.
void beginSurfaceGrabMotion(const VrShared& shared, SurfaceGrabMotion& m) {
    m = SurfaceGrabMotion{};
    m.surfacesRev = shared.surfaces.revision.load();
}

bool moveGrabbedSurfacePoints(VrShared& shared, const SurfaceGrabStart& grab, SurfaceGrabMotion& m,
                              const glm::dvec3& offset, bool smoothEdit, float smoothRadius) {
    if (shared.surfaces.revision.load() != m.surfacesRev) return false;
    if (m.caches.size() != grab.surfaces.size()) m.caches.resize(grab.surfaces.size());
    const bool sculpt = smoothEdit && smoothRadius > 0.0001f;
    // Computed before the lock below because computeGrabFalloff takes the same mutex. A new radius
    // during the drag leads here again.
    if (sculpt && (m.falloffRadius != smoothRadius || m.falloff.size() != grab.surfaces.size()))
        computeGrabFalloff(shared, grab, m, double(smoothRadius));
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        if (!sculpt) {
            for (size_t k = 0; k < grab.points.size() && k < grab.starts.size(); ++k) {
                const auto [si, v] = grab.points[k];
                if (si < 0 || size_t(si) >= list.size()) continue;
                Surface3D& s = list[size_t(si)];
                if (s.baseVertices.empty()) s.baseVertices = s.vertices;
                if (v >= 0 && 3 * size_t(v) + 2 < s.baseVertices.size()) {
                    const glm::dvec3 p = grab.starts[k] + offset;
                    s.baseVertices[3 * size_t(v)] = p.x;
                    s.baseVertices[3 * size_t(v) + 1] = p.y;
                    s.baseVertices[3 * size_t(v) + 2] = p.z;
                }
                // The cache is found by the surface's place in grab.surfaces, the same order the
                // sculpt branch uses, so both branches share one cache per surface.
                const size_t place = size_t(std::find(grab.surfaces.begin(), grab.surfaces.end(), si) - grab.surfaces.begin());
                smoothSurface(s, place < m.caches.size() ? &m.caches[place] : nullptr);
            }
        } else {
            for (size_t k = 0; k < grab.surfaces.size() && k < grab.baseCopies.size(); ++k) {
                const int32_t si = grab.surfaces[k];
                if (si < 0 || size_t(si) >= list.size()) continue;
                Surface3D& s = list[size_t(si)];
                const std::vector<double>& base = grab.baseCopies[k];
                if (s.baseVertices.size() != base.size()) continue;
                // Starting again from the copy keeps the offset from piling up: it is the total
                // since the start, not the step since the last frame. The size test before it
                // guards the copy's vertex indices.
                s.baseVertices = base;
                if (k < m.falloff.size())
                    for (const auto& [i, w] : m.falloff[k])
                        for (int c = 0; c < 3; ++c) s.baseVertices[3 * size_t(i) + size_t(c)] += double(w) * offset[c];
                smoothSurface(s, &m.caches[k]);
            }
        }
    }
    shared.surfaces.revision.fetch_add(1);
    // Noting the revision after the own increment lets the next frame tell this write from one
    // made elsewhere.
    m.surfacesRev = shared.surfaces.revision.load();
    m.changed = true;
    return true;
}

void startSurfaceDrag(GrabState& drag, const SurfaceGrabStart& grab, const VrShared& shared, const GestureView& gv,
                      float mx, float my) {
    // extrude stays clear: the line extrude's direction comes from lines, this one from the grab.
    drag = GrabState{};
    drag.start = grab.starts;
    drag.anchor = grab.pivot();
    drag.normalAxis = grab.lockDirection;
    float w = 0.0f;
    glm::vec2 px;
    // The depth is the pivot's projected w; when the pivot cannot be projected, the orbit distance
    // stands in.
    drag.pickDepth = projectWorld(gv.dv, drag.anchor, &px, &w) ? w : gv.orbitDistance;
    anchorGrabDrag(shared, gv, drag, mx, my, glm::dvec3(0.0));
    drag.active = true;
}

// A plain grab committed without a move leaves the list alone and records no undo step. After a
// change from elsewhere neither undo nor restore runs, because both would put the old list over
// the newer one. The motion record is reset in every case.
std::string finishSurfaceGrab(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, const SurfaceGrabStart& grab,
                              SurfaceGrabMotion& m, bool commit) {
    std::string status;
    if (shared.surfaces.revision.load() != m.surfacesRev) {
        status = kGestureChangedElsewhere;
    } else if (commit && m.changed) {
        pushSurfacesUndo(u, shared, grab.before);
    } else if (!commit || grab.extrude) {
        // A boundary extrude dropped unmoved leaves no copies behind either.
        cancelSurfaceGrab(shared, sel, grab);
        if (!commit) status = "Reposition: cancelled";
    }
    m = SurfaceGrabMotion{};
    return status;
}

}  // namespace tolm
