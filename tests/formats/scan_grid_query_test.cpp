// The scan-grid queries and the panel image on small clouds built in memory.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/scan_grid_query.h"

namespace {

// A cloud of n points with the given grid; point i sits at (i, 0, 0) on cell (i / cols, i % cols).
tolm::LoadedOctree gridCloud(int rows, int cols, bool transposed, size_t n) {
    tolm::LoadedOctree c;
    c.grid.rows = rows;
    c.grid.cols = cols;
    c.grid.transposed = transposed;
    for (size_t i = 0; i < n; ++i) {
        tolm::OctreePoint p;
        p.x = float(i);
        p.intensity = uint8_t(i);
        c.points.push_back(p);
        c.gridCells.push_back({uint16_t(i / size_t(cols) % size_t(rows)), uint16_t(i % size_t(cols))});
    }
    return c;
}

uint32_t rgba(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFFu << 24; }

}  // namespace

TEST(ScanGridQuery, CellIndices) {
    std::vector<uint32_t> idx;
    uint32_t w = 9, h = 9;
    tolm::LoadedOctree c = gridCloud(10000, 5000, true, 4);
    c.gridCells[0] = {7, 3};
    c.gridCells[1] = {65535, 65535};
    c.gridCells[2] = {10000, 0};  // outside the grid
    ASSERT_TRUE(tolm::sg::cellIndices(c, idx, &w, &h));
    EXPECT_EQ(w, 10000u);
    EXPECT_EQ(h, 5000u);
    EXPECT_EQ(idx[0], 30007u);
    EXPECT_EQ(idx[1], 0xFFFFFFFFu);
    EXPECT_EQ(idx[2], 0xFFFFFFFFu);

    c.gridCells.pop_back();  // one entry short: no grid
    EXPECT_FALSE(tolm::sg::cellIndices(c, idx, &w, &h));
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(idx.empty());
}

TEST(ScanGridQuery, SampleOnGrid) {
    std::vector<float> xyz;
    std::vector<uint32_t> cells;
    uint32_t bw, bh;
    // 1,400 points, target 500 (raised to 1,000): bin size 1, every point with a cell.
    tolm::LoadedOctree small = gridCloud(40, 50, false, 1400);
    small.gridCells[5] = {65535, 65535};
    tolm::sg::sampleOnGrid(small, 500, xyz, cells, &bw, &bh);
    EXPECT_EQ(cells.size(), 1399u);
    EXPECT_EQ(xyz.size(), 3 * 1399u);
    EXPECT_EQ(bw, 50u);
    EXPECT_EQ(bh, 40u);

    // 4,000,000 points, target 100,000: bin size 7; a raster 1,000 wide gives 143 bins.
    tolm::LoadedOctree big = gridCloud(4000, 1000, false, 4000000);
    tolm::sg::sampleOnGrid(big, 100000, xyz, cells, &bw, &bh);
    EXPECT_EQ(bw, 143u);
    EXPECT_EQ(bh, 572u);
    EXPECT_EQ(cells.size(), size_t(143) * 572);
    EXPECT_EQ(cells[1], 1u);  // (0, 7) -> bin 1

    // Without a grid: every third of 2,500 points, hidden ones left out.
    tolm::LoadedOctree none = gridCloud(1, 1, false, 2500);
    none.gridCells.clear();
    none.points[3].x = NAN;
    tolm::sg::sampleOnGrid(none, 1000, xyz, cells, &bw, &bh);
    EXPECT_EQ(xyz.size(), 3 * (834u - 1));
    EXPECT_EQ(xyz[3], 6.0f);
    EXPECT_TRUE(cells.empty());
    EXPECT_EQ(bw, 0u);
}

// Two points on one cell (the nearer colours it), a deleted point alone on a cell, an empty
// cell; both flips set.
TEST(ScanGridQuery, GridImagePerMode) {
    tolm::LoadedOctree c = gridCloud(2, 3, false, 4);
    c.grid.azimuthIncreasing = c.grid.elevationIncreasing = 1;
    c.gridCells = {{0, 0}, {0, 0}, {1, 2}, {0, 1}};
    c.points[0].x = 5.0f;  // farther than point 1 (x = 1)
    c.points[0].r = 10;
    c.points[1].r = 200;
    c.points[1].intensity = 40;
    c.points[3].x = 3.0f;
    c.points[3].intensity = 240;
    c.points[2].x = NAN;  // deleted, alone on (1, 2)
    const double scanner[3] = {0, 0, 0};
    std::vector<uint32_t> px;
    std::vector<int32_t> rep;
    uint32_t w, h;
    tolm::sg::GridImageStats st;
    // Row 0 column 0 lands at pixel (2, 1) after both flips; row 1 column 2 at (0, 0).
    const size_t cell00 = 1 * 3 + 2, cell12 = 0, cell01 = 1 * 3 + 1, empty = 1;
    struct Case {
        int mode;
        uint32_t at00, at12, at01;
    } cases[] = {
        {tolm::sg::kImageCoverage, rgba(235, 200, 60), rgba(200, 60, 50), rgba(90, 190, 110)},
        {tolm::sg::kImageColour, rgba(200, 0, 0), 0, rgba(0, 0, 0)},
        {tolm::sg::kImageIntensity, rgba(0, 0, 0), 0, rgba(255, 255, 255)},
        {tolm::sg::kImageRange, rgba(26, 31, 115), 0, rgba(217, 51, 38)},
        {tolm::sg::kImageNormal, rgba(60, 60, 60), 0, rgba(60, 60, 60)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        ASSERT_TRUE(tolm::sg::gridImage(c, k.mode, scanner, px, &w, &h, &st, rep));
        ASSERT_EQ(w, 3u);
        ASSERT_EQ(h, 2u);
        EXPECT_EQ(px[cell00], k.at00);
        EXPECT_EQ(px[cell12], k.at12);
        EXPECT_EQ(px[cell01], k.at01);
        EXPECT_EQ(px[empty], 0u);
        EXPECT_EQ(rep[cell00], 1);
        EXPECT_EQ(rep[cell12], -1);
        EXPECT_EQ(st.pointsOnCells, 4u);
        EXPECT_EQ(st.hiddenOnCells, 1u);
        EXPECT_EQ(st.cellsWithPoints, 3u);
    }
    EXPECT_FLOAT_EQ(st.rangeMin, 1.0f);  // the nearer point of cell (0, 0)
    EXPECT_FLOAT_EQ(st.rangeMax, 3.0f);
    int row, col;
    tolm::sg::cellOfPixel(c.grid, 0, 0, &row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 2);

    c.gridCells.pop_back();
    EXPECT_FALSE(tolm::sg::gridImage(c, 0, scanner, px, &w, &h, &st, rep));
    EXPECT_EQ(st.pointsOnCells, 0u);
}

// The label covers the real ranges, to the centimetre, and says where the ramp's percentiles
// stop short of them.
TEST(ScanGridQuery, RangeLegendCoversTheRealRange) {
    tolm::LoadedOctree c = gridCloud(10, 10, false, 100);
    for (size_t i = 0; i < 100; ++i) c.points[i].x = 2.0f + 3.0f * float(i) / 99.0f;
    c.points[0].x = 1.98f;
    c.points[99].x = 5.43f;
    const double scanner[3] = {0, 0, 0};
    std::vector<uint32_t> px;
    std::vector<int32_t> rep;
    uint32_t w, h;
    tolm::sg::GridImageStats st;
    ASSERT_TRUE(tolm::sg::gridImage(c, tolm::sg::kImageRange, scanner, px, &w, &h, &st, rep));
    EXPECT_EQ(tolm::sg::rangeLegend(st), "Range 1.98 m to 5.43 m (dark blue up to 2.06 m, red from 4.97 m)");
    st.rangeLow = st.rangeMin;
    st.rangeHigh = st.rangeMax;
    EXPECT_EQ(tolm::sg::rangeLegend(st), "Range 1.98 m (dark blue) to 5.43 m (red)");
    EXPECT_EQ(tolm::sg::rangeLegend(tolm::sg::GridImageStats()), "");
}
