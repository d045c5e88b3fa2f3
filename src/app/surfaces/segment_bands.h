// A horizontal band index over a polygon's segments for fast inside and near tests.
#pragma once

#include <cstdint>
#include <vector>

#include "surfaces/tin_geometry.h"

namespace tolm {

struct SegmentBands {
    const std::vector<Seg2d>* segments = nullptr;  // not owned
    double ymin = 0.0, ymax = 0.0;
    double scale = 0.0;  // bands per unit of y; 0 when the y range is empty
    int32_t bandCount = 0;
    std::vector<uint32_t> offsets;  // bandCount + 1
    std::vector<uint32_t> indices;

    void build(const std::vector<Seg2d>& segs);
    // Inside the polygon the segments form (crossing parity).
    bool contains(const glm::dvec2& p) const;
    // Some segment lies within r of p.
    bool near(const glm::dvec2& p, double r) const;
};

// The crossing-parity test over every segment.
bool insideBySegments(const std::vector<Seg2d>& segs, const glm::dvec2& p);

}  // namespace tolm
