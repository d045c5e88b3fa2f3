// Per-point normals from the best-fit plane of each point's neighbourhood, and the small
// symmetric eigen-solver every plane fit of the analysis and the bundle refinement shares.
#pragma once

#include <string>
#include <vector>

#include "analysis/parallel_for.h"

namespace tolm {


// Index of the smallest of three eigenvalues; a later one wins only when strictly smaller.
int smallestEigenIndex(const double values[3]);

// Unit normal of every point's plane through it and its k nearest neighbours (k clamped to
// 5..64), turned towards the viewpoint when given, else upwards. A point whose fit fails, or
// whose neighbourhood holds a non-finite coordinate, keeps (0, 0, 0).
bool computeNormalsPca(const std::vector<float>& points, int k, bool useViewpoint, const double* viewpoint,
                       std::vector<float>& normals, GeoCtl* ctl, std::string* error);

}  // namespace tolm
