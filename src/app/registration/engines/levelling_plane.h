// The floor of a scan, for the gravity-levelled search: a plane found with enough support
// gives the rotation that turns its normal onto +Z.
#pragma once

#include <cstdint>
#include <vector>

namespace tolm {

struct LevellingPlane {
    double normal[3] = {0, 0, 1};  // unit, z not negative
    double offset = 0.0;           // normal . p = offset on the plane
    double supportShare = 0.0;
    int32_t support = 0;
    double span = 0.0;  // smaller of the supporting points' x and y extents
    bool found = false;
};

// The floor of a cloud taken as scanned from its origin; s is its median spacing.
LevellingPlane findLevellingPlane(const std::vector<float>& points, double s);

// The rotation (row-major) that turns the unit normal onto +Z.
void levellingRotation(const double normal[3], double rot[9]);

}  // namespace tolm
