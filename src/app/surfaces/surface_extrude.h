// Extruding a 3D surface from its outline: a run of neighbouring outline points is duplicated,
// a strip of triangles joins the run to the duplicates, and the duplicates become the outline.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "surfaces/surface_model.h"

namespace tolm {

// Extrudes the runs among the selected vertices. On success moved holds, per run vertex in
// ascending order, (its index after the insertion, the index of its duplicate). False, with the
// surface unchanged (its base list may have been filled), when the selection holds no run edge.
bool extrudeSurfaceEdge(Surface3D& s, std::vector<int> selected,
                        std::vector<std::pair<uint32_t, uint32_t>>* moved = nullptr);

}  // namespace tolm
