// Laying freshly opened scans out in rows for registration: each turned about the vertical to
// its smallest footprint, placed beside the previous one with a gap, none overlapping.
#pragma once

#include <cstddef>
#include <vector>

namespace tolm {

// Footprint of samples turned by yawDeg about (px, py), from the 1st to the 99th percentile
// on each axis (strays do not widen it): out = x low, x high, y low, y high. True when both
// extents are positive.
bool footprintAtYaw(const std::vector<float>& xs, const std::vector<float>& ys, double yawDeg, double px,
                    double py, double out[4]);

// The yaw (0, 5 ... 85, plus 90 when that leaves it deeper than wide) with the smallest
// footprint, and that footprint. False when no yaw gives one.
bool smallestFootprint(const std::vector<float>& xs, const std::vector<float>& ys, double px, double py,
                       double* yawDeg, double box[4]);

// The row cursor of one layout.
struct RowLayout {
    int perRow = 1;
    int inRow = 0;
    int laidOut = 0;
    double gap = 5.0;
    double rowStartX = 0.0, cursorX = 0.0, rowY = 0.0, rowDepth = 0.0;
    bool fresh = true;
};

// Clouds per row for a batch of n: ceil(sqrt(n)), at least 1, so the rows come out about square.
int folderRowLength(size_t n);

// Places one footprint: the shift (dx, dy) that carries its low corner to the cursor; the
// cursor then moves on (a new row once perRow are in the current one).
void placeInRow(RowLayout& L, const double box[4], double* dx, double* dy);

}  // namespace tolm
