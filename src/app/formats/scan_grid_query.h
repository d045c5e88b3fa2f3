// Read-only uses of a loaded cloud's scan grid: each point's cell in the scanner's raster, an
// even thinning over that raster, and the Scan grid panel's image of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm::sg {

// A cloud has a grid when every loaded point has a cell entry and the grid has a size.
bool hasGrid(const LoadedOctree& cloud);

// The raster as the points lie on it: W = rows when transposed, else columns.
void rasterSize(const GridInfo& g, uint32_t* width, uint32_t* height);

// One raster index per loaded point (0xFFFFFFFF without a cell). False, with nothing
// written, when the cloud has no grid.
bool cellIndices(const LoadedOctree& cloud, std::vector<uint32_t>& out, uint32_t* width, uint32_t* height);

// About target points spread evenly over the raster (every point of every s-th cell in both
// directions), with their cells in the coarser raster; without a grid every k-th point.
void sampleOnGrid(const LoadedOctree& cloud, uint64_t target, std::vector<float>& xyz, std::vector<uint32_t>& cells,
                  uint32_t* binnedWidth, uint32_t* binnedHeight);

enum GridImageMode { kImageRange = 0, kImageIntensity, kImageColour, kImageNormal, kImageCoverage };

struct GridImageStats {
    uint64_t pointsOnCells = 0;
    uint64_t hiddenOnCells = 0;
    uint64_t cellsWithPoints = 0;
    float rangeLow = 0.0f, rangeHigh = 0.0f;  // metres, 2nd and 98th percentile
    float rangeMin = 0.0f, rangeMax = 0.0f;   // metres, the nearest and farthest cell
};

// The Range mode's line: the real span of the ranges, and where the colour ramp stops when
// the percentiles cut it short. Empty without ranges.
std::string rangeLegend(const GridImageStats& stats);

// The panel's image: one RGBA pixel a cell, azimuth falling to the right, the zenith at the
// top. False with zeroed statistics when the cloud has no grid, or with a reason in error
// (when given) when the image would not fit in memory.
bool gridImage(const LoadedOctree& cloud, int mode, const double scanner[3], std::vector<uint32_t>& pixels,
               uint32_t* width, uint32_t* height, GridImageStats* stats, std::vector<int32_t>& cellPoint,
               std::string* error = nullptr);

// The E57 row and column of an image pixel (the image's flips and transposition undone).
void cellOfPixel(const GridInfo& g, uint32_t px, uint32_t py, int* row, int* column);

}  // namespace tolm::sg
