// Raster steps of the plan boundary: fill the footprint's interior voids, and grow or shrink
// it by a true Euclidean offset from a squared distance transform.
#pragma once

#include <cstdint>
#include <vector>

namespace tolm {

// Marks occupied every empty cell not reachable from the border through empty cells
// (4-connected); returns how many it marked.
uint64_t fillInteriorVoids(int W, int H, std::vector<uint8_t>& occupancy);

// Every value becomes min over q of (value at q + squared cell distance to q); 1e20 is
// infinity.
void distanceTransform2d(std::vector<float>& grid, int W, int H);

// One line of n samples f into d, with work arrays v (n ints) and z (n + 1 floats).
void distanceTransform1d(const float* f, float* d, int n, int* v, float* z);

// Grows (offsetCells > 0 with grow) or shrinks the footprint by offsetCells; a grown
// footprint has its new interior voids filled. Returns the occupied cells left.
uint64_t offsetFootprint(int W, int H, std::vector<uint8_t>& occupancy, float offsetCells, bool grow);

}  // namespace tolm
