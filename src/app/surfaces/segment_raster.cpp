/*
 * Tells cheaply whether a rectangle may hold part of some segment, using a grid of square cells.
 * reset() sizes and clears the grid and has to come first, markSegment() walks a segment from cell
 * to cell, and anyInRect() scans the cells under a rectangle. Hits are only as fine as a cell, so
 * a true result still calls for an exact test.
 */
#include "surfaces/segment_raster.h"

#include <algorithm>
#include <cmath>

namespace tolm {
namespace {

int32_t rasterSide(double v) {
    if (!(v >= 1.0)) return 1;
    if (v >= 4096.0) return 4096;
    return int32_t(v);
}

// floor() as a cell number, kept well inside the int range.
int64_t rasterCell(double f) {
    // NaN takes this branch too; the limits keep the conversion to an integer defined.
    if (!(f > -1e9)) return -1000000000;
    if (f > 1e9) return 1000000000;
    return int64_t(std::floor(f));
}

}  // namespace

void SegmentRaster::reset(double xmin, double ymin, double xmax, double ymax, int64_t targetCells) {
    double w = std::max(xmax - xmin, 1e-9), h = std::max(ymax - ymin, 1e-9);
    if (!std::isfinite(w)) w = 1e-9;
    if (!std::isfinite(h)) h = 1e-9;
    double target = double(std::clamp<int64_t>(targetCells, 16, 1048576));
    // A 200 by 50 rectangle with 100 target cells gets cells of side 10, so 20 across and 5 up.
    double cell = std::sqrt(w * h / target);
    if (!(cell > 0.0)) cell = std::max(w, h);
    width = rasterSide(std::ceil(w / cell));
    height = rasterSide(std::ceil(h / cell));
    // The smaller ratio serves both axes, which keeps cells square and the whole rectangle within
    // the side limit.
    scale = std::min(double(width) / w, double(height) / h);
    width = rasterSide(std::ceil(w * scale));
    height = rasterSide(std::ceil(h * scale));
    originX = xmin;
    originY = ymin;
    cells.assign(size_t(width) * size_t(height), 0);
}

void SegmentRaster::markSegment(const glm::dvec2& p0, const glm::dvec2& p1) {
    if (width < 1 || height < 1) return;
    glm::dvec2 o(originX, originY);
    glm::dvec2 f0 = (p0 - o) * scale, f1 = (p1 - o) * scale;
    int64_t ix = std::clamp<int64_t>(rasterCell(f0.x), 0, width - 1);
    int64_t iy = std::clamp<int64_t>(rasterCell(f0.y), 0, height - 1);
    int64_t ex = std::clamp<int64_t>(rasterCell(f1.x), 0, width - 1);
    int64_t ey = std::clamp<int64_t>(rasterCell(f1.y), 0, height - 1);
    cells[size_t(iy) * width + size_t(ix)] = 1;
    glm::dvec2 d = f1 - f0;
    int sx = d.x > 0 ? 1 : (d.x < 0 ? -1 : 0);
    int sy = d.y > 0 ? 1 : (d.y < 0 ? -1 : 0);
    // tDelta is the share of the segment spent on one cell, tMax the parameter of the next cell
    // border. Going from x 0.25 to 2.25, tMaxX starts at 0.375 and grows by 0.5. An axis without
    // motion gets 1e300, so the walk follows the other one.
    double tDeltaX = sx != 0 ? std::abs(1.0 / d.x) : 1e300;
    double tDeltaY = sy != 0 ? std::abs(1.0 / d.y) : 1e300;
    double tMaxX = sx > 0 ? (double(ix) + 1.0 - f0.x) / d.x : (sx < 0 ? (double(ix) - f0.x) / d.x : 1e300);
    double tMaxY = sy > 0 ? (double(iy) + 1.0 - f0.y) / d.y : (sy < 0 ? (double(iy) - f0.y) / d.y : 1e300);
    // A direct walk needs fewer steps than this; the bound ends the loop if rounding makes it miss
    // the end cell.
    int64_t steps = int64_t(width) + height + 4;
    for (int64_t k = 0; k < steps && (ix != ex || iy != ey); ++k) {
        if (tMaxY > tMaxX) {
            tMaxX += tDeltaX;
            ix += sx;
        } else {
            tMaxY += tDeltaY;
            iy += sy;
        }
        if (ix < 0 || iy < 0 || ix >= width || iy >= height) break;
        cells[size_t(iy) * width + size_t(ix)] = 1;
    }
}

bool SegmentRaster::anyInRect(double xmin, double ymin, double xmax, double ymax) const {
    if (width < 1 || height < 1) return false;
    int64_t c0 = rasterCell((xmin - originX) * scale), c1 = rasterCell((xmax - originX) * scale);
    int64_t r0 = rasterCell((ymin - originY) * scale), r1 = rasterCell((ymax - originY) * scale);
    if (c1 < 0 || r1 < 0 || c0 >= width || r0 >= height) return false;
    int64_t ra = std::max<int64_t>(r0, 0), rb = std::min<int64_t>(r1, height - 1);
    int64_t ca = std::max<int64_t>(c0, 0), cb = std::min<int64_t>(c1, width - 1);
    if (ra > rb || ca > cb) return false;
    for (int64_t r = ra; r <= rb; ++r) {
        const uint8_t* row = cells.data() + size_t(r) * width;
        for (int64_t c = ca; c <= cb; ++c)
            if (row[c]) return true;
    }
    return false;
}

}  // namespace tolm
