/*
 * Checks surface normals computed from the row and column neighbours of a gridded scan, using
 * small artificial surfaces whose true normal is known. makeGrid sets up a grid and places the
 * points, and the tests then run computeGridNormals, followed where needed by fillNormalGaps or
 * copyNormalsToExtras, which build on its results. Normals are stored by point index, and makeGrid
 * numbers points by cell, so normals[row * columns + column] belongs to that cell. The scanner
 * sits at the origin, so a wall at positive x must get a normal along -x, packed as -127.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "formats/e57_normals.h"

using namespace e57;
using tolm::PackedNormal;

namespace {

// A grid filled by place(row, column, &x, &y, &z) -> occupied; LAS index = cell index.
NormalGrid makeGrid(int rows, int cols,
                    const std::function<bool(int, int, double*, double*, double*)>& place) {
    ScanInfo s;
    s.gridded = true;
    s.rows = rows;
    s.columns = cols;
    NormalGrid g;
    // The grid must be sized before any point is placed in it.
    EXPECT_TRUE(setupNormalGrid(g, s));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Left unset on purpose: they are read only when place returns true, and an empty cell
            // need not fill them.
            double x, y, z;
            if (place(r, c, &x, &y, &z)) placeInGrid(g, r, c, x, y, z, static_cast<uint32_t>(r * cols + c));
        }
    return g;
}

// A wall at x = 5 seen from the origin, 0.004 rad between neighbours.
bool wallPoint(int rows, int cols, int r, int c, double* x, double* y, double* z) {
    double az = (c - cols / 2) * 0.004, el = (r - rows / 2) * 0.004;
    // The range is chosen so that x = t cos(el) cos(az) is exactly 5 in every direction, which
    // keeps the wall flat.
    double t = 5.0 / (std::cos(el) * std::cos(az));
    *x = 5.0;
    *y = t * std::cos(el) * std::sin(az);
    *z = t * std::sin(el);
    return true;
}

}  // namespace

TEST(E57Normals, AngularStep) {
    NormalGrid wall = makeGrid(20, 20, [](int r, int c, double* x, double* y, double* z) {
        return wallPoint(20, 20, r, c, x, y, z);
    });
    EXPECT_NEAR(gridAngularStep(wall), 0.004, 0.0002);
    NormalGrid near = makeGrid(4, 4, [](int r, int c, double* x, double* y, double* z) {
        *x = 0.1;
        *y = 0.01 * c;
        *z = 0.01 * r;
        return true;
    });
    // The farthest point is about 0.11 m away, so no point can be measured and the fallback step
    // of 0.002 is returned.
    EXPECT_EQ(gridAngularStep(near), 0.002);  // nothing 0.5 m or farther from the scanner
}

TEST(E57Normals, WallFacesTheScannerWhicheverWayTheRowsRun) {
    for (bool flipped : {false, true}) {
        // Reversing the rows swaps the turning sense of the neighbours, which would flip a normal
        // taken from their cross product. The result must face the scanner either way.
        NormalGrid g = makeGrid(12, 16, [&](int r, int c, double* x, double* y, double* z) {
            return wallPoint(12, 16, flipped ? 11 - r : r, c, x, y, z);
        });
        std::vector<PackedNormal> normals(12 * 16);
        computeGridNormals(g, Pose(), normals);
        for (const PackedNormal& n : normals) {
            ASSERT_EQ(n.valid, 1);
            EXPECT_EQ(n.x, -127);
            EXPECT_NEAR(n.y, 0, 1);
            EXPECT_NEAR(n.z, 0, 1);
        }
    }
}

TEST(E57Normals, LastColumnWrapsToTheFirst) {
    // A patch of a full-circle scan straddling the seam: only columns N-1, 0 and 1 are there.
    const int n = 2000;
    NormalGrid g = makeGrid(3, n, [&](int r, int c, double* x, double* y, double* z) {
        // Column N-1 has no left neighbour here, so its normal can only come from treating column
        // 0 as its right neighbour.
        if (c != n - 1 && c > 1) return false;
        double az = 2 * M_PI * c / n;
        *x = 5 * std::cos(az);
        *y = 5 * std::sin(az);
        *z = (r - 1) * 2 * M_PI * 5 / n;
        return true;
    });
    std::vector<PackedNormal> normals(3 * n);
    computeGridNormals(g, Pose(), normals);
    // The middle row is used because it has points both above and below.
    const PackedNormal& last = normals[1 * n + n - 1];
    ASSERT_EQ(last.valid, 1);
    EXPECT_EQ(last.x, -127);  // toward the scanner at azimuth ~0
    EXPECT_NEAR(last.y, 0, 1);
}

TEST(E57Normals, DepthJumpGetsItsNormalFromGapFilling) {
    NormalGrid g = makeGrid(9, 9, [](int r, int c, double* x, double* y, double* z) {
        wallPoint(9, 9, r, c, x, y, z);
        // The centre cell looks straight along x, so this moves the point 3 m back on its own line
        // of sight. Its index is 4 * 9 + 4 = 40.
        if (r == 4 && c == 4) *x = 8.0;  // pushed far behind the wall
        return true;
    });
    std::vector<PackedNormal> normals(81);
    computeGridNormals(g, Pose(), normals);
    EXPECT_EQ(normals[40].valid, 0);
    // Filling must come after the computation, because it takes the missing normal from neighbours
    // that already have one.
    fillNormalGaps(g, normals);
    ASSERT_EQ(normals[40].valid, 1);
    EXPECT_EQ(normals[40].x, -127);
}

TEST(E57Normals, GapFillingWithTwoNeighbours) {
    struct Case {
        double degreesApart;
        bool filled;
    } cases[] = {{10, true}, {40, false}};
    for (const Case& c : cases) {
        NormalGrid g = makeGrid(3, 3, [](int r, int col, double* x, double* y, double* z) {
            *x = 5;
            *y = col * 0.01;
            *z = r * 0.01;
            // Occupies only (1, 0), (1, 1) and (0, 1), so the centre has exactly two neighbours to
            // borrow from.
            return (r == 1 && col != 2) || (r == 0 && col == 1);
        });
        std::vector<PackedNormal> normals(9);
        // Each neighbour leans half the angle to its own side of -x. At 10 degrees apart they
        // agree and their mean is -x again; at 40 degrees they differ too much and the centre
        // stays without a normal.
        double h = c.degreesApart / 2 * M_PI / 180;
        normals[3] = tolm::packNormal(-std::cos(h), std::sin(h), 0);   // (1, 0)
        normals[1] = tolm::packNormal(-std::cos(h), -std::sin(h), 0);  // (0, 1)
        fillNormalGaps(g, normals);
        EXPECT_EQ(normals[4].valid, c.filled ? 1 : 0) << c.degreesApart;
        if (c.filled) {
            EXPECT_EQ(normals[4].x, -127);
        }
    }
}

TEST(E57Normals, SharedCellsAndTheCellLimit) {
    NormalGrid g = makeGrid(
        6, 6, [](int r, int c, double* x, double* y, double* z) { return wallPoint(6, 6, r, c, x, y, z); });
    placeInGrid(g, 2, 3, 5.0, 0.0, 0.0, 36);  // a second point in cell (2, 3)
    ASSERT_EQ(g.extras.size(), 1u);
    // 36 cells plus the extra point, whose index 36 follows the last cell. Its normal is copied
    // from cell 2 * 6 + 3 = 15, so the copy has to run after the computation.
    std::vector<PackedNormal> normals(37);
    computeGridNormals(g, Pose(), normals);
    copyNormalsToExtras(g, normals);
    EXPECT_EQ(normals[36].valid, 1);
    EXPECT_EQ(normals[36].x, normals[2 * 6 + 3].x);

    // 9000 * 8000 is 72 million cells, above the limit: setup refuses and leaves the grid
    // disabled.
    ScanInfo huge;
    huge.gridded = true;
    huge.rows = 9000;
    huge.columns = 8000;
    NormalGrid none;
    EXPECT_FALSE(setupNormalGrid(none, huge));
    EXPECT_FALSE(none.enabled);
}
