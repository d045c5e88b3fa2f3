/*
 * Checks how the row and column of each scan point are loaded along with an octree. GridFolder
 * writes a three-node octree with a matching grid.txt and grid.bin, and the tests load it with
 * loadOctree, then alter the files or the loaded node list and call loadScanGrid directly to see
 * its result and message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cloudstore/octree_loader.h"
#include "cloudstore/scan_grid.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

const double kGridOrigin[3] = {0, 0, 0};

// 3 + 10 + 30 points; the grid gives point i the cell (i, 2 * i).
struct GridFolder {
    // Must stay ahead of dir, whose initialiser uses it: members are initialised in the order they
    // are declared.
    cstest::TempDir tmp;
    std::string dir = tmp.file("g.octree");
    GridFolder() {
        cstest::writeHandFolder(dir, {{1, 0, 3, 0x03, 8.0f}, {8, 1, 10, 0, 4.0f}, {9, 1, 30, 0, 4.0f}}, true,
                                false, kGridOrigin);
        writeGrid(43, 100, 200);
        cstest::writeBytes(dir + "/grid.txt",
                           "TOLMGRID1 100 200 1 0 1 40 43 1.500000 -2.000000 3.250000\r\n");
    }
    // Each point takes four bytes, a 16-bit row and then a 16-bit column. With 43 points, 100 rows
    // and 200 columns nothing wraps, so point 42 gets the cell (42, 84).
    void writeGrid(size_t n, uint16_t rows, uint16_t cols) {
        std::string g;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t rc[2] = {static_cast<uint16_t>(i % rows), static_cast<uint16_t>((2 * i) % cols)};
            g.append(reinterpret_cast<const char*>(rc), 4);
        }
        cstest::writeBytes(dir + "/grid.bin", g);
    }
};

}  // namespace

TEST(ScanGrid, LoadTakesTheCellsOfExactlyTheLoadedPoints) {
    GridFolder f;
    LoadedOctree c;
    std::string err;
    ASSERT_TRUE(loadOctree(f.dir, 20, 13, &c, &err)) << err;  // root and node 8 only
    ASSERT_EQ(c.gridCells.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(c.gridCells[i].row, i);
        EXPECT_EQ(c.gridCells[i].col, 2 * i);
    }
    EXPECT_EQ(c.grid.rows, 100);
    EXPECT_EQ(c.grid.cols, 200);
    EXPECT_EQ(c.grid.transposed, 1);
    EXPECT_EQ(c.grid.azimuthIncreasing, 0);
    EXPECT_EQ(c.grid.placed, 40u);
    EXPECT_EQ(c.grid.points, 43u);
    EXPECT_DOUBLE_EQ(c.grid.scanner[2], 3.25);

    // Only node 9 in the list: its cells come from its own place in grid.bin.
    c.nodes.erase(c.nodes.begin(), c.nodes.begin() + 1);
    // The one remaining node covers all 13 loaded points, as the loader demands, but now names
    // records 30 to 42 of the file, the last 13 of 43. The first cell must therefore have row 30.
    c.nodes[0].first = 0;
    c.nodes[0].count = 13;
    c.nodes[0].fileFirst = 30;
    ASSERT_TRUE(loadScanGrid(&c, &err)) << err;
    EXPECT_EQ(c.gridCells[0].row, 30);
}

TEST(ScanGrid, ForeignOrBrokenGridsAreRefused) {
    struct Case {
        const char* name;
        const char* gridTxt;
        int gridPoints;       // records in grid.bin
        uint16_t rows;        // rows the cells run through
        const char* message;  // nullptr: refused silently
    } cases[] = {
        {"no rows", "TOLMGRID1 0 200 1 0 1 40 43 0 0 0\n", 43, 100, nullptr},
        {"other magic", "TOLMGRID2 100 200 1 0 1 40 43 0 0 0\n", 43, 100, nullptr},
        {"ten values", "TOLMGRID1 100 200 1 0 1 40 43 0 0\n", 43, 100, nullptr},
        {"short grid.bin", "TOLMGRID1 100 200 1 0 1 40 43 0 0 0\n", 42, 100,
         "grid.bin does not match points.bin"},
        {"cell outside", "TOLMGRID1 20 200 1 0 1 40 43 0 0 0\n", 43, 100,
         "grid.bin holds a cell outside the grid's rows and columns"},
    };
    // Each case spoils one thing, and the octree must still load with an empty grid. In the last
    // one grid.txt declares 20 rows while the cells run up to row 42.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GridFolder f;
        cstest::writeBytes(f.dir + "/grid.txt", k.gridTxt);
        f.writeGrid(static_cast<size_t>(k.gridPoints), k.rows, 200);
        LoadedOctree c;
        std::string err;
        ASSERT_TRUE(loadOctree(f.dir, 20, 1000, &c, &err)) << err;  // a refused grid never fails the load
        EXPECT_TRUE(c.gridCells.empty());
        EXPECT_EQ(c.grid.rows, 0);
        // Cleared so that the message compared below can come only from the direct call.
        err.clear();
        EXPECT_FALSE(loadScanGrid(&c, &err));
        EXPECT_EQ(err, k.message ? k.message : "");
    }
    GridFolder f;
    fs::remove(f.dir + "/grid.txt");
    LoadedOctree c;
    std::string err;
    ASSERT_TRUE(loadOctree(f.dir, 20, 1000, &c, &err)) << err;
    EXPECT_TRUE(c.gridCells.empty());
}

TEST(ScanGrid, RangesMustCoverTheLoadedPoints) {
    GridFolder f;
    LoadedOctree c;
    std::string err;
    ASSERT_TRUE(loadOctree(f.dir, 20, 1000, &c, &err)) << err;
    // Without the last node the ranges end at point 13 of 43.
    c.nodes.pop_back();
    EXPECT_FALSE(loadScanGrid(&c, &err));
    EXPECT_EQ(err, "node ranges do not cover the points");
    ASSERT_TRUE(loadOctree(f.dir, 20, 1000, &c, &err)) << err;
    // The node has 30 points, so 31 reaches one past the end; this is reported differently from a
    // gap. The fresh load above restores the list first.
    c.nodes[2].count = 31;
    EXPECT_FALSE(loadScanGrid(&c, &err));
    EXPECT_EQ(err, "node ranges do not match the points");
}
