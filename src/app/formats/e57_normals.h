// Normals of a gridded scan from its range image: the points are placed into a grid of the
// scan's rows and columns while they stream into the LAS; afterwards every occupied cell gets
// a normal from its grid neighbours, small holes are filled from the normals around them, and
// the results go into the per-point normal array that becomes the ".normals" sidecar.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "formats/e57_catalogue.h"
#include "formats/large_array.h"
#include "formats/sidecars.h"

namespace e57 {

constexpr uint64_t kMaxNormalGridCells = 67108864;
constexpr size_t kMaxGridExtras = 8388608;

// One cell: the first point that landed in it, position and LAS index side by side so that a
// neighbour lookup touches one cache line. All zero is an empty cell.
struct GridCell {
    float x = 0.0f, y = 0.0f, z = 0.0f;  // scan frame
    uint32_t slot = 0;                   // LAS index + 1; 0 when empty
    uint32_t point() const { return slot - 1; }
    bool occupied() const { return slot != 0; }
};

struct NormalGrid {
    int32_t rows = 0, columns = 0;
    bool enabled = false;
    tolm::LargeArray<GridCell> cells;                   // row x columns + column
    std::vector<std::pair<uint32_t, uint32_t>> extras;  // (LAS index, cell) of later points in a cell
};

// Enables (and allocates) the grid for a gridded scan of at least 2 x 2 and at most
// 67,108,864 cells; otherwise the scan's points get no normal. False when not enabled.
bool setupNormalGrid(NormalGrid& g, const ScanInfo& scan);

// Places a point (scan-frame position) at its grid position relative to the scan's minimum.
void placeInGrid(NormalGrid& g, int64_t row, int64_t column, double x, double y, double z, uint32_t lasIndex);

// The typical angle between grid neighbours, in radians.
double gridAngularStep(const NormalGrid& g);


// Sets the entries of the cells' points; normals face the scanner and are rotated into the
// LAS frame by the pose.
void computeGridNormals(const NormalGrid& g, const Pose& pose, std::vector<tolm::PackedNormal>& normals);

// Gives normals to occupied cells without one when their neighbours agree (up to 3 passes).
// The normals are already in the LAS frame: agreement between them does not depend on the pose.
void fillNormalGaps(const NormalGrid& g, std::vector<tolm::PackedNormal>& normals);

// Every extra point of a cell whose first point has a normal gets a copy of it.
void copyNormalsToExtras(const NormalGrid& g, std::vector<tolm::PackedNormal>& normals);

}  // namespace e57
