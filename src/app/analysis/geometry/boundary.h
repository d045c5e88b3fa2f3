// Plan boundary of a cloud: the outline, seen from above, of where a cleaned ground scan has
// points, as closed loops with heights from the points beneath them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolm {

struct LoadedOctree;

struct BoundaryParams {
    float sampleLength = 1.0f;  // metres: the cell side and the outline's resolution
    float offset = 0.0f;        // metres: positive grows the footprint, negative shrinks it
};

struct BoundaryLoop {
    std::vector<float> x, y, z;  // cloud float coordinates; closed from last back to first
    bool outer = false;          // the loop of the largest area
    double area = 0;             // square metres, before smoothing
};

struct BoundaryResult {
    std::vector<BoundaryLoop> loops;
    uint64_t pointsUsed = 0;
    uint64_t occupiedCells = 0;
    int32_t gridWidth = 0, gridHeight = 0;
    std::string summary;
};

// The grid the loops are traced on, with the per-cell counts and millimetre height sums of
// the points (untouched by the void fill and the offset).
struct BoundaryGrid {
    int W = 0, H = 0;
    float s = 1, ox = 0, oy = 0;
    int margin = 0;
    std::vector<uint8_t> occupancy;
    std::vector<uint32_t> counts;
    std::vector<int64_t> heightMm;
};

// keep (may be null) is called from several threads at once; mask (may be null) limits the
// points to those with a non-zero byte among its first entries. True with at least one loop.
bool traceBoundary(const LoadedOctree& cloud, const std::function<bool(const float*)>* keep,
                   const std::vector<uint8_t>* mask, const BoundaryParams& params, BoundaryResult* result,
                   std::string* error);

// Threads of a pass over n items: max(1, min(n / 200000, hardware threads)).
size_t boundaryThreadCount(uint64_t n);

// Chains the edges of the occupied cells into loops, drops the small ones, smooths,
// simplifies and gives heights. False with the reason when no loop survives.
bool traceBoundaryLoops(const BoundaryGrid& grid, uint64_t occupiedCells, std::vector<BoundaryLoop>& loops,
                        std::string* error);

// Corner cutting of a closed polygon, passes times (each doubles the vertex count).
void cutCorners(std::vector<float>& x, std::vector<float>& y, int passes);

// Douglas-Peucker on an open polyline: keep[i] = 1 for the vertices kept.
void simplifyPolyline(const std::vector<float>& x, const std::vector<float>& y, float tolerance,
                      std::vector<int>& keep);

}  // namespace tolm
