// Lines grown from a vertex by an extrude that start on the end of a 3D surface's break line
// continue that break line: they are added to it and the surface is re-meshed.
#pragma once

#include <vector>

#include "drawing/drawing_types.h"

namespace tolm {

class VrShared;

// sprouts: (base, far end) of each grown line. A line with no length in the surface's plane is
// not added; a surface whose rebuild fails stays as it was. True when a surface changed.
bool extendSurfaceBreakLines(VrShared& shared, const std::vector<Seg3d>& sprouts, double spacing);

}  // namespace tolm
