/*
 * Appends each grown line to the surfaces whose break lines already hold its base point, then
 * rebuilds those surfaces. The whole pass runs under the surface list's lock, and each surface
 * succeeds or rolls back by itself.
 */
#include "surfaces/surface_sprouts.h"

#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/face_loops.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_break_lines.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_model.h"

namespace tolm {

bool extendSurfaceBreakLines(VrShared& shared, const std::vector<Seg3d>& sprouts, double spacing) {
    if (sprouts.empty()) return false;
    bool any = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (Surface3D& s : shared.surfaces.items) {
            // Six numbers make one segment; with fewer there is no break line to continue.
            if (s.breakLines.size() < 6) continue;
            glm::dvec3 o, u, v, n;
            surfaceFrame(s, o, u, v, n);
            Surface3D copy = s;
            bool added = false;
            for (const Seg3d& sp : sprouts) {
                const glm::dvec3 p = toVec(sp.a), q = toVec(sp.b);
                // The bound is read afresh for each line, so a line can also continue one added
                // earlier in this call.
                for (size_t k = 0; k + 2 < s.breakLines.size(); k += 3) {
                    if (!samePoint(glm::dvec3(s.breakLines[k], s.breakLines[k + 1], s.breakLines[k + 2]), p)) continue;
                    const glm::dvec3 d = q - p;
                    // Skips a segment the surface already has, and one that runs along the normal
                    // and so shrinks to a point in the u, v plane.
                    if (findBreakLine(s, p, q) < 0 && std::hypot(glm::dot(u, d), glm::dot(v, d)) >= 1e-6) {
                        s.breakLines.insert(s.breakLines.end(), {p.x, p.y, p.z, q.x, q.y, q.z});
                        added = true;
                    }
                    // One match is enough; going on could add the line again or scan its own new
                    // points.
                    break;
                }
            }
            if (!added) continue;
            if (buildSurface(s, spacing))
                any = true;
            else
                s = std::move(copy);
        }
    }
    if (any) shared.surfaces.revision.fetch_add(1);
    return any;
}

}  // namespace tolm
