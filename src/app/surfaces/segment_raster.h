// A coarse occupancy raster of 2-D segments: which parts of a rectangle some segment passes.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

struct SegmentRaster {
    double originX = 0.0, originY = 0.0;
    double scale = 1.0;  // cells per unit length
    int32_t width = 0, height = 0;
    std::vector<uint8_t> cells;  // row by row, 1 = marked

    // Sizes the raster over the rectangle with about targetCells cells and clears it.
    void reset(double xmin, double ymin, double xmax, double ymax, int64_t targetCells);
    // Marks the cells the segment p0-p1 passes through.
    void markSegment(const glm::dvec2& p0, const glm::dvec2& p1);
    // Whether any marked cell lies in the rectangle.
    bool anyInRect(double xmin, double ymin, double xmax, double ymax) const;
};

}  // namespace tolm
