// Complex surfaces: patches of touching voxels whose normals point more than one way
// (corners and objects, columns and vertical edges, other edges), the surfaces that hold a
// scan sideways where its walls do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/parallel_for.h"

namespace tolm {

struct ComplexSurface {
    uint32_t points = 0;
    uint32_t voxels = 0;
    float cx = 0, cy = 0, cz = 0;
    float minX = 0, minY = 0, minZ = 0;
    float maxX = 0, maxY = 0, maxZ = 0;
    float e1 = 0, e2 = 0, e3 = 0;  // eigenvalues of the mean orientation tensor, largest first
    float axisX = 0, axisY = 0, axisZ = 1;  // eigenvector of e3
    int32_t kind = 0;  // 0 corner / object, 1 vertical, 2 edge
};

// Labels: 0..249 a surface, 254 in none. voxel at least 0.005, minPoints at least 10,
// maxSurfaces clamped to 1..250. True when the candidates were examined.
bool findComplexSurfaces(const std::vector<float>& points, const std::vector<float>& normals, float voxel,
                         uint64_t minPoints, float spread, int maxSurfaces, std::vector<uint8_t>* labels,
                         std::vector<ComplexSurface>* surfaces, GeoCtl* ctl, std::string* error);

}  // namespace tolm
