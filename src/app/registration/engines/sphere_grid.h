// What a scanner at a cloud's origin saw in every direction: the nearest range per cell of an
// azimuth/elevation grid, and the share of another cloud's points that a pose puts into that
// seen-through space.
#pragma once

#include <cstdint>
#include <vector>

#include "registration/engines/match_support.h"

namespace tolm {

struct SphereRangeGrid {
    int32_t cols = 0;          // azimuth cells
    int32_t rows = 0;          // elevation cells, row 0 looks straight down
    double cellDeg = 0.0;
    std::vector<float> range;  // cell (col, row) at col * rows + row; 1e30 = nothing seen
    bool centred = false;      // more than 12 % of the cells hold a range
};

void buildSphereRangeGrid(SphereRangeGrid& grid, const std::vector<float>& points, double cellDeg);

// Smallest range of the 3 x 3 cells around the direction of (x, y, z); 1e30 when none.
float sphereGridRange(const SphereRangeGrid& grid, double x, double y, double z);

// Share of the sampled points (at most maxSamples) that, moved by pose into the grid's frame,
// lie more than margin in front of the surface seen in their direction; 0 for a grid that is
// not centred.
double sphereGridViolation(const SphereRangeGrid& grid, const std::vector<float>& points, const RigidPose& pose,
                           double margin, int maxSamples);

}  // namespace tolm
