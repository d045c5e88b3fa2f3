// Known answers of the room plan's grid and line primitives.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/roomplan/room_grid.h"

namespace {

using namespace tolm::roomplan;

// With a cell size of 1, a coordinate of 3.2 falls in cell 3, which lets the segment test be read
// straight from its numbers.
Grid rgTestGrid(int w, int h) {
    Grid g;
    g.width = w;
    g.height = h;
    g.cell = 1.0f;
    return g;
}

// The marked cell is the centre of a 9 by 9 grid, so no cell is more than 4 steps away. The cap is
// both the limit and the answer when nothing is marked: (8, 8) is 4 diagonal steps off but reads 2
// under a cap of 2. Chessboard distance is the larger of the two offsets, so (7, 1) gives max(3,
// 3) = 3.
TEST(RoomGrid, DistanceTransformsKeepTheirCaps) {
    const Grid g = rgTestGrid(9, 9);
    std::vector<uint8_t> none(g.cells(), 0), one(g.cells(), 0);
    one[g.index(4, 4)] = 1;
    struct Case {
        const char* what;
        bool chamfer;
        const std::vector<uint8_t>* mask;
        int cap, i, j, want;
    } cases[] = {
        {"chamfer, nothing marked", true, &none, 5, 4, 4, 5},
        {"chamfer at the cell", true, &one, 5, 4, 4, 0},
        {"chamfer, side neighbour", true, &one, 5, 5, 4, 1},
        {"chamfer, diagonal neighbour", true, &one, 5, 3, 3, 1},
        {"chamfer, three along", true, &one, 5, 7, 4, 3},
        {"chamfer, capped", true, &one, 2, 8, 8, 2},
        {"chessboard, nothing marked", false, &none, 4, 0, 0, 4},
        {"chessboard, three away", false, &one, 4, 7, 1, 3},
        {"chessboard, farther is the cap", false, &one, 4, 8, 4, 4},
        {"chessboard, diagonal", false, &one, 4, 6, 6, 2},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> d = c.chamfer ? chamferDistance(g, *c.mask, c.cap) : chessboardDistance(g, *c.mask, c.cap);
        EXPECT_EQ(d[g.index(c.i, c.j)], c.want) << c.what;
    }
}

TEST(RoomGrid, FloodStopsAtClosedCellsAndReportsTheEdge) {
    const Grid g = rgTestGrid(6, 5);
    std::vector<uint8_t> open(g.cells(), 0), region;
    // A closed 2 by 2 pocket in the middle, and a strip that runs to column 0.
    for (int j = 1; j <= 2; ++j)
        for (int i = 2; i <= 3; ++i) open[g.index(i, j)] = 1;
    // Row 3 stays closed, which keeps the strip in row 4 apart from the pocket, so each fill
    // counts 4 cells.
    for (int i = 0; i <= 3; ++i) open[g.index(i, 4)] = 1;
    struct Case {
        int i, j;
        uint64_t count;
        bool edge;
    } cases[] = {{2, 1, 4, false}, {3, 4, 4, true}, {0, 0, 0, false}, {-1, 2, 0, false}};
    for (const Case& c : cases) {
        bool edge = false;
        EXPECT_EQ(floodOpen(g, open, c.i, c.j, region, edge), c.count) << c.i << "," << c.j;
        EXPECT_EQ(edge, c.edge);
        size_t marked = 0;
        // The region is reused between cases, so this sum also shows that the strip's 4 marks are
        // gone when the closed seed is tried.
        for (uint8_t r : region) marked += r;
        EXPECT_EQ(marked, c.count);
    }
}

TEST(RoomGrid, ContoursOfACellAndOfABlock) {
    const Grid g = rgTestGrid(7, 7);
    std::vector<uint8_t> m(g.cells(), 0);
    m[g.index(3, 3)] = 1;
    EXPECT_EQ(traceContour(g, m), std::vector<size_t>{g.index(3, 3)});
    // Grows the single cell into a 3 by 3 block. Its outline is the 8 outer cells, starting at the
    // lowest row and column, and leaves out the centre.
    for (int j = 2; j <= 4; ++j)
        for (int i = 2; i <= 4; ++i) m[g.index(i, j)] = 1;
    const std::vector<size_t> c = traceContour(g, m);
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], g.index(2, 2));
    EXPECT_EQ(std::count(c.begin(), c.end(), g.index(3, 3)), 0);
    EXPECT_TRUE(traceContour(g, std::vector<uint8_t>(g.cells(), 0)).empty());
}

TEST(RoomGrid, SegmentsAndLines) {
    const Grid g = rgTestGrid(10, 10);
    std::vector<uint8_t> m(g.cells(), 0);
    // Both ends lie in cell (3, 3), so a segment shorter than a cell must still mark it, and mark
    // nothing else.
    rasterSegment(g, 3.2, 3.3, 3.8, 3.9, m);
    size_t marked = 0;
    for (uint8_t b : m) marked += b;
    EXPECT_EQ(marked, 1u);
    EXPECT_TRUE(m[g.index(3, 3)]);
    std::fill(m.begin(), m.end(), 0);
    rasterSegment(g, -5.5, 0.5, 20.5, 0.5, m);  // runs off both sides: only cells in the grid
    marked = 0;
    for (uint8_t b : m) marked += b;
    EXPECT_EQ(marked, 10u);

    std::vector<float> pts;
    std::vector<uint32_t> idx;
    for (int k = 0; k < 10; ++k) {
        pts.push_back(float(k));
        pts.push_back(float(k));
        idx.push_back(uint32_t(k));
    }
    const WallLine d = fitLinePca(pts, idx);
    // A fitted line may point either way, so only the size of dx is checked. On y = x, dx and dy
    // agree for both signs, and the mean of 0 to 9 puts the line's point at 4.5.
    EXPECT_NEAR(std::fabs(d.dx), 0.7071, 1e-4);
    EXPECT_NEAR(d.dx, d.dy, 1e-9);
    EXPECT_NEAR(d.px, 4.5, 1e-9);

    // Line a keeps its default values, and the crossing at (2, 0) below relies on these being the
    // x axis.
    WallLine a, b;
    b.py = 1.0;
    double x, y;
    EXPECT_FALSE(intersectLines(a, b, x, y));  // parallel
    // Turns b into the vertical x = 2. Its py stays 1, which only slides the point along the line
    // and leaves the crossing as it is.
    b.px = 2.0;
    b.dx = 0.0;
    b.dy = 1.0;
    ASSERT_TRUE(intersectLines(a, b, x, y));
    EXPECT_NEAR(x, 2.0, 1e-12);
    EXPECT_NEAR(y, 0.0, 1e-12);
}

// The angle from the base is reduced by quarter turns to the nearest one, so walls at right angles
// or facing backwards compare as aligned. 46 becomes 46 - 90 = -44, while 44 stays. For base 2 and
// 180 degrees, 178 - 180 = -2.
TEST(RoomGrid, FoldingAcrossFortyFiveDegrees) {
    struct Case {
        double base, degrees, want;
    } cases[] = {{0, 91, 1}, {0, 44, 44}, {0, 46, -44}, {30, 120, 0}, {30, -150, 0}, {2, 180, -2}};
    for (const Case& c : cases) {
        WallLine l;
        const double a = c.degrees * 3.14159265358979323846 / 180.0;
        l.dx = std::cos(a);
        l.dy = std::sin(a);
        EXPECT_NEAR(foldAngle(c.base, l), c.want, 1e-9) << c.degrees << " onto " << c.base;
    }
}

}  // namespace
