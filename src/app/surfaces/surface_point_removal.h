// Taking sample points out of a 3D surface and re-meshing around the hole, the outline bridged
// over removed outline points. All or nothing per surface.
#pragma once

#include <vector>

#include "surfaces/surface_model.h"

namespace tolm {

// Removes the given vertices (duplicates and indices out of range ignored) and rebuilds the
// surface at the grid spacing. Returns how many were removed, or 0 with the surface as it was
// (its base list may have been filled from the vertices): nothing valid, fewer than 3 left, an
// outline that ends or touches itself at a removed point, or a failed rebuild.
int removeSurfacePoints(Surface3D& s, std::vector<int> indices, double spacing);

}  // namespace tolm
