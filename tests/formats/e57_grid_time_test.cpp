#include <gtest/gtest.h>

#include <cmath>

#include "e57_test_writer.h"
#include "formats/e57_convert.h"
#include "formats/e57_scan_grid.h"
#include "formats/e57_scan_time.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// Points (i, 2i, 0.5) with row 100 + i / 3 and column i % 3.
e57test::Scan griddedScan(int n, int64_t rowMin = 100, int64_t rows = 10, int64_t cols = 3) {
    std::vector<double> x, y, z, r, c;
    for (int i = 0; i < n; ++i) {
        x.push_back(i + 0.25);
        y.push_back(2 * i);
        z.push_back(0.5);
        r.push_back(static_cast<double>(rowMin + i / 3));
        c.push_back(i % 3);
    }
    e57test::Scan s = e57test::xyzScan("g", x, y, z);
    s.fields[0].kind = s.fields[1].kind = e57test::Kind::Float64;
    s.fields.push_back(e57test::intField("rowIndex", 0, 1000, r));
    s.fields.push_back(e57test::intField("columnIndex", 0, 1000, c));
    s.hasBounds = true;
    s.rowMin = rowMin;
    s.rowMax = rowMin + rows - 1;
    s.colMax = cols - 1;
    return s;
}

std::string gridError(const e57test::File& f) {
    TempDir d;
    writeBytes(d / "g.e57", e57test::buildE57(f).bytes);
    e57::ScanGrid grid;
    std::string err;
    EXPECT_FALSE(e57::readScanGrid(d / "g.e57", nullptr, grid, &err, {}));
    return err;
}

}  // namespace

TEST(E57ScanGrid, RecordsMatchTheConvertedLas) {
    TempDir d;
    e57test::Scan s = griddedScan(30);
    s.hasPose = true;
    s.translation[0] = 1000.0;
    writeBytes(d / "g.e57", e57test::buildE57(e57test::File{{s}}).bytes);
    fs::path las;
    std::string err;
    ASSERT_TRUE(e57::convertToLas(d / "g.e57", &las, &err, {})) << err;
    std::string lasBytes = readBytes(las);
    double offset[3];
    for (int i = 0; i < 3; ++i) offset[i] = valueAt<double>(lasBytes, 155 + 8 * i);

    e57::ScanGrid grid;
    std::vector<float> seen;
    ASSERT_TRUE(e57::readScanGrid(d / "g.e57", offset, grid, &err, [&](float f) { seen.push_back(f); }))
        << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(grid.rows, 10);
    EXPECT_EQ(grid.columns, 3);
    EXPECT_EQ(grid.pose.tx, 1000.0);
    ASSERT_EQ(grid.records.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        size_t at = 227 + 26 * i;
        EXPECT_EQ(grid.records[i].x, valueAt<int32_t>(lasBytes, at));
        EXPECT_EQ(grid.records[i].y, valueAt<int32_t>(lasBytes, at + 4));
        EXPECT_EQ(grid.records[i].z, valueAt<int32_t>(lasBytes, at + 8));
        EXPECT_EQ(grid.records[i].row, i / 3);  // relative to rowMinimum 100
        EXPECT_EQ(grid.records[i].column, i % 3);
    }

    // Without an origin the first valid posed point, floored, is the origin.
    ASSERT_TRUE(e57::readScanGrid(d / "g.e57", nullptr, grid, &err, {}));
    EXPECT_EQ(grid.origin[0], 1000.0);
    EXPECT_EQ(grid.records[1].x, 1250);
    EXPECT_EQ(grid.records[0].x, 250);
}

TEST(E57ScanGrid, PointsOutsideTheGridAreKeptWithANote) {
    TempDir d;
    e57test::Scan s = griddedScan(12, 0, 3, 3);  // rows 0..2 declared; points reach row 3
    writeBytes(d / "g.e57", e57test::buildE57(e57test::File{{s}}).bytes);
    e57::ScanGrid grid;
    std::string err;
    ASSERT_TRUE(e57::readScanGrid(d / "g.e57", nullptr, grid, &err, {}));
    EXPECT_EQ(err, "some points carry a row or column outside the declared grid");
    ASSERT_EQ(grid.records.size(), 12u);
    EXPECT_EQ(grid.records[11].row, e57::kOutsideGrid);
    EXPECT_EQ(grid.records[11].column, e57::kOutsideGrid);
    EXPECT_EQ(grid.records[8].row, 2);
}

TEST(E57ScanGrid, Refusals) {
    EXPECT_EQ(gridError(e57test::File{{griddedScan(6), griddedScan(60)}}),
              "this E57 holds several gridded scans -- one cloud stands for one scan");
    EXPECT_EQ(gridError(e57test::File{{griddedScan(6, 0, 3, 70000)}}), "the scan grid is too large");
    e57test::Scan noColumn = griddedScan(6);
    noColumn.fields.pop_back();
    EXPECT_EQ(gridError(e57test::File{{noColumn}}), "this E57 has no scan grid (no row / column index)");
    e57test::Scan noOffset = griddedScan(6);
    noOffset.writeFileOffset = false;
    EXPECT_EQ(gridError(e57test::File{{noOffset}}), "the scan has no point data");
}

TEST(E57ScanTime, FromTheSidecarOrTheCatalogue) {
    TempDir d;
    // A LAS cloud with a sidecar written for an E57 scan.
    writeBytes(d / "c.las.time.txt", "1000000000.000 1000000100.000 1 scan 2011-09-14T01:46:40Z\n");
    double t = 0;
    std::string label;
    ASSERT_TRUE(e57::scanTimeOf(d / "c.las", &t, &label));
    EXPECT_EQ(t, 1000000000.0);
    EXPECT_EQ(label, "2011-09-14T01:46:40Z");
    writeBytes(d / "c.las.time.txt", "5.5 6 0 file\n");  // no fifth token: the label is computed
    ASSERT_TRUE(e57::scanTimeOf(d / "c.las", &t, &label));
    EXPECT_EQ(label, "1980-01-06T00:00:05Z");
    writeBytes(d / "c.las.time.txt", "0 0 0 file x\n");
    EXPECT_FALSE(e57::scanTimeOf(d / "c.las", &t, &label));

    // An E57 never converted answers from its catalogue and leaves no sidecar.
    e57test::Scan s = e57test::xyzScan("s", {1}, {2}, {3});
    s.hasStart = true;
    s.start = 2000.0;
    writeBytes(d / "s.E57", e57test::buildE57(e57test::File{{s}}).bytes);
    ASSERT_TRUE(e57::scanTimeOf(d / "s.E57", &t, &label));
    EXPECT_EQ(t, 2000.0);
    EXPECT_FALSE(fs::exists(d / "s.e57.octree"));

    // Once the octree folder exists, the answer is written beside the LAS for next time; a
    // sidecar whose start is 0 is ignored for an E57 and the catalogue is asked again.
    fs::create_directories(d / "s.e57.octree");
    writeBytes(d / "s.e57.octree/s.e57.las.time.txt", "0 0 0 file\n");
    ASSERT_TRUE(e57::scanTimeOf(d / "s.E57", &t, &label));
    EXPECT_EQ(t, 2000.0);
    EXPECT_EQ(readBytes(d / "s.e57.octree/s.e57.las.time.txt").substr(0, 20), "2000.000 2000.000 0 ");

    // The first usable scan decides: no time there and none for the file means no answer.
    e57test::Scan late = s;
    s.hasStart = false;
    writeBytes(d / "n.e57", e57test::buildE57(e57test::File{{s, late}}).bytes);
    EXPECT_FALSE(e57::scanTimeOf(d / "n.e57", &t, &label));
}
