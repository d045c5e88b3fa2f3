// The fitting kernels' shared inputs, the adaptive robust plane fit ("Place at" Adaptive) and
// the symmetric 3x3 eigen solver.
#pragma once

#include <cstddef>
#include <vector>

#include "surfaces/cloud_points.h"
#include "surfaces/resample_records.h"
#include "surfaces/resample_settings.h"

namespace tolm {

// Read-only inputs of the fitting kernels: the cloud points, the grid frame and, per occupied
// cell, the points that survived the outlier tests.
struct FitInput {
    const OctreePoint* points = nullptr;
    GridFrame frame;
    const std::vector<uint64_t>* keys = nullptr;
    const KeptLists* kept = nullptr;
    const ResampleSettings* settings = nullptr;
    JobProgress* progress = nullptr;  // cancel flag (and progress for the crease fit); may be null

    // The kept point indices of cell (i, j): [first, first + count); count 0 when absent.
    void cellPoints(int64_t i, int64_t j, const uint32_t*& first, uint32_t& count) const;
};

// Moves each output sample in [begin, end) to its cell centre at the height of a plane fitted
// (Tukey-reweighted) to the points within 1.5, 2.5 or 3.5 cells of that centre.
void adaptivePlaneFit(const FitInput& in, std::vector<ResPoint>& out, size_t begin, size_t end);

// Eigenvalues ascending (values[0..2]) and unit eigenvectors (vectors[3k..3k+2]) of the
// symmetric matrix given as xx, xy, xz, yy, yz, zz; cyclic Jacobi.
void symEigen3(const double m[6], double values[3], double vectors[9]);

// Median at position floor(m / 2) of the values in ascending order (the values are reordered).
float upperMedian(std::vector<float>& values);

}  // namespace tolm
