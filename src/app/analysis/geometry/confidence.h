// Per-point trust measures: does a point's spacing agree with its neighbours' (density), and
// does its normal agree with theirs (normal).
#pragma once

#include <string>
#include <vector>

#include "analysis/parallel_for.h"

namespace tolm {

// min(own spacing, neighbours' median spacing) / max of the two, spacing being the mean
// distance to the k nearest points (k clamped to 3..64); 1 where both are 0.
bool densityConfidence(const std::vector<float>& points, int k, std::vector<float>& confidence, GeoCtl* ctl,
                       std::string* error);

// clamp(2 * mean |n_p . n_j| - 1, 0, 1) over the k nearest neighbours j (k clamped to 3..64):
// 1 for neighbours facing the same way (either sign), 0 for no better than random.
bool normalConfidence(const std::vector<float>& points, const std::vector<float>& normals, int k,
                      std::vector<float>& confidence, GeoCtl* ctl, std::string* error);

}  // namespace tolm
