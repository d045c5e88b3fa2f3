// Cells, thinning and the panel image over a loaded cloud's scan grid. Sizes come from
// "grid.txt", so every product of them is counted in 64 bits and checked before it sizes
// an allocation.
#include "formats/scan_grid_query.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/platform.h"

namespace tolm::sg {

namespace {

constexpr uint32_t kNoCell = 0xFFFFFFFFu;

// The point's raster column and row before the image's flips; false without a cell.
bool sqRasterXY(const GridInfo& g, const GridCell& c, uint32_t* x, uint32_t* y) {
    // Both bounds are tested here so that callers can index the raster with x and y without
    // another check; row 65535 is refused whatever the grid's size.
    if (c.row == 65535 || c.row >= g.rows || c.col >= g.cols) return false;
    *x = g.transposed ? c.row : c.col;
    *y = g.transposed ? c.col : c.row;
    return true;
}

uint8_t sqByte(double v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

uint32_t sqRgba(uint8_t r, uint8_t g, uint8_t b) {
    // Red is the lowest byte and alpha is full, so a drawn pixel is never 0, the value gridImage
    // leaves in cells it does not paint.
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (0xFFu << 24);
}

// Entry n / 50 and 49 n / 50 of the list, found by partial sorting.
void sqPercentiles(std::vector<float>& v, float* low, float* high) {
    // The list must not be empty, and its order is lost. With 200 values the entries taken are 4
    // and 196. low is read before the second nth_element, which may move it.
    const size_t n = v.size();
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 50), v.end());
    *low = v[n / 50];
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(49 * n / 50), v.end());
    *high = v[49 * n / 50];
    if (!(*high > *low)) *high = *low + 0.001f;
}

}  // namespace

std::string rangeLegend(const GridImageStats& st) {
    // Statistics still at their zeros, as after an image without a visible point, give no legend.
    if (!(st.rangeHigh > 0)) return "";
    char b[192];
    // Centimetres: a label in tenths read "2.0 m" for a nearest range of 1.98 m.
    const bool clipped = st.rangeLow - st.rangeMin >= 0.005f || st.rangeMax - st.rangeHigh >= 0.005f;
    // Half a centimetre is the smallest difference that counts at two decimals: a nearest range of
    // 1.98 m with a low percentile of 2.10 m is named as clipped, one of 1.982 m is not.
    if (clipped)
        std::snprintf(b, sizeof b, "Range %.2f m to %.2f m (dark blue up to %.2f m, red from %.2f m)",
                      double(st.rangeMin), double(st.rangeMax), double(st.rangeLow), double(st.rangeHigh));
    else
        std::snprintf(b, sizeof b, "Range %.2f m (dark blue) to %.2f m (red)", double(st.rangeMin),
                      double(st.rangeMax));
    return b;
}

bool hasGrid(const LoadedOctree& cloud) {
    // The code below reads gridCells[i] for each point index and takes w - 1 of the raster's width
    // on the strength of this test.
    return cloud.hasGridCells() && cloud.grid.rows >= 1 && cloud.grid.cols >= 1;
}

void rasterSize(const GridInfo& g, uint32_t* width, uint32_t* height) {
    *width = static_cast<uint32_t>(std::max(0, g.transposed ? g.rows : g.cols));
    *height = static_cast<uint32_t>(std::max(0, g.transposed ? g.cols : g.rows));
}

bool cellIndices(const LoadedOctree& cloud, std::vector<uint32_t>& out, uint32_t* width, uint32_t* height) {
    out.clear();
    *width = *height = 0;
    if (!hasGrid(cloud)) return false;
    uint32_t w, h;
    rasterSize(cloud.grid, &w, &h);
    // out runs parallel to the cloud's points. Hidden points (x is NaN) keep their cell here,
    // whereas sampleOnGrid drops them.
    out.resize(cloud.points.size());
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t x, y;
        // W x H is at most 65535 squared: below 2^32, so the index fits.
        out[i] = sqRasterXY(cloud.grid, cloud.gridCells[i], &x, &y) ? y * w + x : kNoCell;
    }
    *width = w;
    *height = h;
    return true;
}

void sampleOnGrid(const LoadedOctree& cloud, uint64_t target, std::vector<float>& xyz, std::vector<uint32_t>& cells,
                  uint32_t* binnedWidth, uint32_t* binnedHeight) {
    xyz.clear();
    cells.clear();
    *binnedWidth = *binnedHeight = 0;
    // Targets under 1000 are raised to 1000, which also keeps the divisions by T below from
    // meeting a zero.
    const uint64_t T = std::max<uint64_t>(target, 1000);
    const auto& pts = cloud.points;
    uint64_t n = 0;
    for (const OctreePoint& p : pts)
        if (!std::isnan(p.x)) ++n;
    if (hasGrid(cloud)) {
        uint64_t s = 1;
        // Thinning starts only above one and a half times the target. A step of s keeps about one
        // cell in s squared, hence the root: 1,000,000 points for a target of 100,000 give 3.16,
        // rounded up to 4, so about 62,500 remain.
        if (n > T + T / 2) s = std::max<uint64_t>(1, uint64_t(std::ceil(std::sqrt(double(n) / double(T)))));
        uint32_t w, h;
        rasterSize(cloud.grid, &w, &h);
        // Rounded up, because column 0 is always kept: a width of 10 with s = 4 keeps columns 0, 4
        // and 8, so bw is 3.
        const uint32_t bw = static_cast<uint32_t>((w - 1 + s) / s), bh = static_cast<uint32_t>((h - 1 + s) / s);
        // Only a guess for the reservation; the vectors still grow when the kept cells hold more
        // points.
        const uint64_t room = std::min(2 * T, n);
        xyz.reserve(room * 3);
        cells.reserve(room);
        for (size_t i = 0; i < pts.size(); ++i) {
            uint32_t x, y;
            if (std::isnan(pts[i].x) || !sqRasterXY(cloud.grid, cloud.gridCells[i], &x, &y)) continue;
            if (x % s != 0 || y % s != 0) continue;
            xyz.insert(xyz.end(), {pts[i].x, pts[i].y, pts[i].z});
            // One entry for every three floats in xyz. Points sharing a cell repeat its index.
            cells.push_back(static_cast<uint32_t>((y / s) * bw + x / s));
        }
        *binnedWidth = bw;
        *binnedHeight = bh;
        return;
    }
    const uint64_t N = pts.size();
    // The stride counts hidden points too, so fewer than T may come out: 2,500 points with T =
    // 1000 give k = 3 and at most 834 samples. cells stays empty and the binned size 0 on this
    // path.
    const uint64_t k = std::max<uint64_t>(1, (N + T - 1) / T);
    xyz.reserve((N / k + 1) * 3);
    for (uint64_t i = 0; i < N; i += k)
        if (!std::isnan(pts[i].x)) xyz.insert(xyz.end(), {pts[i].x, pts[i].y, pts[i].z});
}

void cellOfPixel(const GridInfo& g, uint32_t px, uint32_t py, int* row, int* column) {
    uint32_t w, h;
    rasterSize(g, &w, &h);
    uint32_t x = px, y = py;
    // The flips are undone before the transposition, the reverse of gridImage's order, and a flip
    // is its own inverse. The pixel must lie inside the raster: with h = 100, py = 0 gives y = 99.
    if (g.elevationIncreasing && h > 0) y = h - 1 - y;
    if (g.azimuthIncreasing && w > 0) x = w - 1 - x;
    *row = static_cast<int>(g.transposed ? x : y);
    *column = static_cast<int>(g.transposed ? y : x);
}

bool gridImage(const LoadedOctree& cloud, int mode, const double scanner[3], std::vector<uint32_t>& pixels,
               uint32_t* width, uint32_t* height, GridImageStats* stats, std::vector<int32_t>& cellPoint,
               std::string* error) {
    *stats = GridImageStats();
    pixels.clear();
    cellPoint.clear();
    *width = *height = 0;
    if (!hasGrid(cloud)) return false;
    uint32_t w, h;
    rasterSize(cloud.grid, &w, &h);
    const uint64_t cells = uint64_t(w) * h;
    // Pixels, representative, best distance and two counters: 14 bytes a cell.
    const uint64_t need = cells * 14;
    const uint64_t avail = platform::availableMemoryBytes();
    // An available size of 0 skips the check; otherwise the image may take at most half of it. A
    // grid of 10,000 x 5,000 cells needs 0.7 GB and so 1.4 GB available.
    if (avail != 0 && need > avail / 2) {
        if (error) {
            char b[200];
            std::snprintf(b, sizeof b, "The grid image of %u x %u cells needs %.1f GB of memory; %.1f GB are free.",
                          w, h, double(need) / 1e9, double(avail) / 1e9);
            *error = b;
        }
        return false;
    }
    std::vector<float> best;
    std::vector<uint8_t> shown, hidden;
    try {
        pixels.assign(cells, 0);
        cellPoint.assign(cells, -1);
        best.assign(cells, std::numeric_limits<float>::infinity());
        shown.assign(cells, 0);
        hidden.assign(cells, 0);
    } catch (const std::bad_alloc&) {
        pixels.clear();
        cellPoint.clear();
        if (error) *error = "Not enough memory for the grid image.";
        return false;
    }
    const GridInfo& g = cloud.grid;
    const auto& pts = cloud.points;
    // cellPoint holds point indices as int32_t with -1 for none, so points beyond INT32_MAX are
    // left out.
    for (size_t i = 0; i < pts.size() && i <= size_t(INT32_MAX); ++i) {
        uint32_t x, y;
        if (!sqRasterXY(g, cloud.gridCells[i], &x, &y)) continue;
        if (g.azimuthIncreasing) x = w - 1 - x;
        if (g.elevationIncreasing) y = h - 1 - y;
        const uint64_t at = uint64_t(y) * w + x;
        ++stats->pointsOnCells;
        // Tested before either counter is raised, so a cell counts once however many points fall
        // on it.
        if (shown[at] == 0 && hidden[at] == 0) ++stats->cellsWithPoints;
        const OctreePoint& p = pts[i];
        if (std::isnan(p.x)) {
            ++stats->hiddenOnCells;
            // The counters stop at 255: wrapping to 0 would make a full cell look empty and count
            // it again above.
            if (hidden[at] < 255) ++hidden[at];
            continue;
        }
        if (shown[at] < 255) ++shown[at];
        const double dx = p.x - scanner[0], dy = p.y - scanner[1], dz = p.z - scanner[2];
        const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
        // The nearest visible point represents its cell; at equal distance the earlier one stays,
        // since the test is strict.
        if (d < best[at]) {
            best[at] = d;
            cellPoint[at] = static_cast<int32_t>(i);
        }
    }

    std::vector<float> ranges, intensities;
    // One range and one intensity per cell with a visible point, so the percentiles weigh cells,
    // not points, and a crowded cell does not pull the ramp.
    for (uint64_t c = 0; c < cells; ++c)
        if (cellPoint[c] >= 0) {
            ranges.push_back(best[c]);
            intensities.push_back(pts[size_t(cellPoint[c])].intensity);
        }
    float iLow = 0.0f, iHigh = 255.0f;
    if (!ranges.empty()) {
        const auto [nearest, farthest] = std::minmax_element(ranges.begin(), ranges.end());
        stats->rangeMin = *nearest;
        stats->rangeMax = *farthest;
        sqPercentiles(ranges, &stats->rangeLow, &stats->rangeHigh);
        sqPercentiles(intensities, &iLow, &iHigh);
    }

    static const double kStops[5][3] = {
        {0.10, 0.12, 0.45}, {0.10, 0.55, 0.85}, {0.35, 0.85, 0.55}, {0.95, 0.85, 0.25}, {0.85, 0.20, 0.15}};
    // The backup colours are used only when they hold three bytes for every point; otherwise the
    // point's current colour is drawn.
    const bool backup = cloud.colourBackup.size() == pts.size() * 3;
    for (uint64_t c = 0; c < cells; ++c) {
        if (mode == kImageCoverage) {
            // Hidden points show only where no visible point shares the cell. One visible point
            // gives green, two or more yellow, hidden ones alone red.
            if (shown[c] == 1) pixels[c] = sqRgba(90, 190, 110);
            else if (shown[c] >= 2) pixels[c] = sqRgba(235, 200, 60);
            else if (hidden[c] > 0) pixels[c] = sqRgba(200, 60, 50);
            continue;
        }
        if (cellPoint[c] < 0) continue;
        const size_t pi = size_t(cellPoint[c]);
        const OctreePoint& p = pts[pi];
        if (mode == kImageRange) {
            const double t =
                std::clamp((double(best[c]) - stats->rangeLow) / (double(stats->rangeHigh) - stats->rangeLow), 0.0, 1.0);
            // Five stops make four segments. t = 0.6 gives u = 2.4, so segment 2 at 40 percent:
            // red is 0.35 + 0.6 * 0.4 = 0.59, byte 150. The cap at 3 keeps t = 1 on the last
            // segment instead of reading past the stops.
            const double u = 4 * t;
            const int i = std::min(static_cast<int>(u), 3);
            uint8_t ch[3];
            for (int k = 0; k < 3; ++k) ch[k] = sqByte((kStops[i][k] + (kStops[i + 1][k] - kStops[i][k]) * (u - i)) * 255);
            pixels[c] = sqRgba(ch[0], ch[1], ch[2]);
        } else if (mode == kImageIntensity) {
            const double t = std::clamp((double(p.intensity) - iLow) / (double(iHigh) - iLow), 0.0, 1.0);
            const uint8_t v = sqByte(t * 255);
            pixels[c] = sqRgba(v, v, v);
        } else if (mode == kImageColour) {
            if (backup)
                pixels[c] = sqRgba(cloud.colourBackup[pi * 3], cloud.colourBackup[pi * 3 + 1], cloud.colourBackup[pi * 3 + 2]);
            else
                pixels[c] = sqRgba(p.r, p.g, p.b);
        } else if (mode == kImageNormal) {
            // Adding 128 moves the signed bytes into 0 to 255, so a component of 0 is drawn as
            // 128. Cells whose point has no valid normal turn dark grey.
            if (cloud.hasNormals() && cloud.normals[pi].valid)
                pixels[c] = sqRgba(uint8_t(cloud.normals[pi].x + 128), uint8_t(cloud.normals[pi].y + 128),
                                   uint8_t(cloud.normals[pi].z + 128));
            else
                pixels[c] = sqRgba(60, 60, 60);
        }
    }
    *width = w;
    *height = h;
    return true;
}

}  // namespace tolm::sg
