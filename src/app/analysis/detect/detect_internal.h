// Pieces the moving-object engine shares with its base completion: the cloud box, the
// symmetric eigen solver of the candidate shapes and the base completion itself.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/detect/detect_types.h"
#include "registration/engines/range_panorama.h"

namespace tolm {

struct DetectBox {
    float lo[3] = {1e30f, 1e30f, 1e30f};
    float hi[3] = {-1e30f, -1e30f, -1e30f};
    bool valid = false;
};

// Cyclic Jacobi rotations of a symmetric 3 x 3 matrix (row-major, full): eigenvalues in
// values, eigenvectors in the columns of vectors.
void jacobiSym3(const double a[3][3], double values[3], double vectors[3][3]);

// Flags of the visibility pass: 1 seen through, 2 confirmed surface, 4 weak see-through,
// 3 already found.
void completeObjectBases(const DetectCloudInput& cloud, const DetectBox& box, std::vector<uint8_t>& flags,
                         const std::vector<const RangePanorama*>& judges, const MovingParams& params,
                         int32_t threads, MovingCloudResult& result);

}  // namespace tolm
