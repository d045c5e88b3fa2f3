// Faces among a neighbourhood's points, for Detect foliage where Compute normals left none.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/detect/detect_types.h"

namespace tolm {

// Whether at most four faces facing the scanner (planes of at least p.minNeighbours points, or
// lines of three or more) hold p.faceShare of the points pts, given as indices into xyz (x, y, z
// relative to the scanner), each to within tolerance: a far house's eaves or corner, but not a
// crown's leaves. pts comes back reordered; seed fixes the planes tried.
bool foliageOnFaces(const std::vector<float>& xyz, std::vector<uint32_t>& pts, double tolerance,
                    const FoliageParams& p, uint64_t seed);

}  // namespace tolm
