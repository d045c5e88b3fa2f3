// Rebuilding a surface's TIN from its samples, break lines and outline.
#pragma once

#include <cstddef>

#include <glm/vec3.hpp>

#include "surfaces/surface_model.h"

namespace tolm {

// Re-meshes the surface in place inside the outline of its previous mesh: samples are
// deduplicated, break lines are sampled into vertices and forced in as edges, samples within
// breakSnap of a break line are (reversibly) moved onto it, ambiguous diagonals follow the
// terrain, and the heights are smoothed. spacing is used when the surface keeps none.
// False when nothing could be meshed; the surface may have changed then, so a caller that
// needs it keeps a copy.
bool buildSurface(Surface3D& s, double spacing);

// Replaces boundaryEdges with the edges used by exactly one triangle.
void surfaceBoundaryEdges(Surface3D& s);

inline size_t breakLineCount(const Surface3D& s) {
    return s.breakLines.size() / 6;
}
inline glm::dvec3 breakLineStart(const Surface3D& s, size_t i) {
    return {s.breakLines[6 * i], s.breakLines[6 * i + 1], s.breakLines[6 * i + 2]};
}
inline glm::dvec3 breakLineEnd(const Surface3D& s, size_t i) {
    return {s.breakLines[6 * i + 3], s.breakLines[6 * i + 4], s.breakLines[6 * i + 5]};
}

}  // namespace tolm
