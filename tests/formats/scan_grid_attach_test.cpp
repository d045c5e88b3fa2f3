// The scan-grid attach against E57 files of the test writer (a room seen on a known raster),
// hand-made octree folders for the millimetre matching, and the gridded real file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "e57_test_writer.h"
#include "scan_grid_rooms.h"
#include "formats/e57_convert.h"
#include "formats/scan_grid_attach.h"
#include "test_files.h"

using namespace formats_test;
using e57test::RoomCell;
using e57test::roomE57;
using e57test::roomRaster;

namespace {

// Converts the E57 and builds its octree folder as the cloud store does; the folder's path.
std::string convertAndBuild(const fs::path& e57) {
    fs::path las;
    std::string err;
    EXPECT_TRUE(e57::convertToLas(e57, &las, &err, {})) << err;
    const std::string dir = las.parent_path().string();
    tolm::OctreeBuildOptions o;
    o.leafPointLimit = 500;
    EXPECT_TRUE(tolm::buildOctree(las.string(), dir, o, nullptr, &err, {})) << err;
    return dir;
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

// A folder by hand: "metadata.json" with cloudMin and "points.bin" of the given positions.
void writeFolder(const fs::path& dir, const double cloudMin[3], const std::vector<std::array<float, 3>>& pts) {
    fs::create_directories(dir);
    tolm::OctreeMetadata m;
    for (int i = 0; i < 3; ++i) m.cloudMin[i] = cloudMin[i];
    m.pointCount = pts.size();
    writeBytes(dir / "metadata.json", tolm::formatOctreeMetadata(m));
    std::string bin;
    for (const auto& p : pts) {
        tolm::OctreePoint op;
        op.x = p[0];
        op.y = p[1];
        op.z = p[2];
        bin.append(reinterpret_cast<const char*>(&op), sizeof op);
    }
    writeBytes(dir / "points.bin", bin);
}

e57test::File pointsE57(const std::vector<std::array<double, 5>>& xyzRowCol, int rows = 10, int columns = 10) {
    std::vector<double> x, y, z, r, c;
    for (const auto& p : xyzRowCol) {
        x.push_back(p[0]);
        y.push_back(p[1]);
        z.push_back(p[2]);
        r.push_back(p[3]);
        c.push_back(p[4]);
    }
    e57test::Scan s = e57test::xyzScan("s", x, y, z);
    for (auto& f : s.fields) f.kind = e57test::Kind::Float64;
    s.fields.push_back(e57test::intField("rowIndex", 0, std::max(100, rows), r));
    s.fields.push_back(e57test::intField("columnIndex", 0, std::max(100, columns), c));
    s.hasBounds = true;
    s.rowMax = rows - 1;
    s.colMax = columns - 1;
    e57test::File f;
    f.scans = {s};
    return f;
}

std::vector<tolm::GridCell> gridBin(const fs::path& dir) {
    const std::string b = readBytes(dir / "grid.bin");
    std::vector<tolm::GridCell> cells(b.size() / 4);
    std::memcpy(cells.data(), b.data(), cells.size() * 4);
    return cells;
}

}  // namespace

// A folder built from the E57's own LAS is placed whole by exact keys, every point on the
// cell it was scanned in, and the raster's orientation follows which index runs along the
// azimuth.
TEST(ScanGridAttach, RoomOnAKnownRasterAndTransposed) {
    const int rows = 41, columns = 120;
    const std::vector<RoomCell> room = roomRaster(rows, columns);
    for (bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "transposed" : "rows along the elevation");
        TempDir d;
        writeBytes(d / "room.e57", e57test::buildE57(roomE57(room, rows, columns, transposed)).bytes);
        const std::string dir = convertAndBuild(d / "room.e57");
        EXPECT_EQ(tolm::sg::findE57((d / "room.e57").string(), dir), (d / "room.e57").string());

        tolm::sg::AttachResult res;
        tolm::sg::Ctl ctl;
        std::string err;
        ASSERT_TRUE(tolm::sg::attach((d / "room.e57").string(), dir, &res, &err, &ctl)) << err;
        EXPECT_EQ(res.points, room.size());
        EXPECT_EQ(res.placed, room.size());
        EXPECT_EQ(res.exact, res.placed);
        EXPECT_EQ(res.rows, transposed ? columns : rows);
        EXPECT_EQ(res.transposed, transposed);
        EXPECT_TRUE(res.azimuthIncreasing);     // columns turn counter-clockwise
        EXPECT_FALSE(res.elevationIncreasing);  // row 0 is the top
        // The azimuth step is an angle on the sphere: 2 degrees shrunk by the cosine of the
        // elevation (median over +-40 degrees).
        EXPECT_GT(res.azimuthStep, 1.7);
        EXPECT_LT(res.azimuthStep, 2.0);
        EXPECT_NEAR(res.elevationStep, 2.0, 0.05);
        EXPECT_FLOAT_EQ(ctl.progress.load(), 1.0f);
        EXPECT_FALSE(fs::exists(fs::path(dir) / "grid.bin.tmp"));

        const std::vector<std::string> w = words(readBytes(fs::path(dir) / "grid.txt"));
        ASSERT_EQ(w.size(), 11u);
        EXPECT_EQ(w[0], "TOLMGRID1");
        EXPECT_EQ(w[3], transposed ? "1" : "0");
        EXPECT_EQ(w[8], "5.000000");

        // Every loaded point sits on the cell its position was scanned in.
        std::map<std::tuple<long, long, long>, std::pair<int, int>> cellAt;
        for (const RoomCell& p : room)
            cellAt[{std::lround(p.x * 100), std::lround(p.y * 100), std::lround(p.z * 100)}] = {p.row, p.column};
        tolm::LoadedOctree cloud;
        ASSERT_TRUE(tolm::loadOctree(dir, 99, 1u << 30, &cloud, &err)) << err;
        ASSERT_TRUE(cloud.hasGridCells());
        ASSERT_EQ(cloud.points.size(), room.size());
        size_t checked = 0;
        for (size_t i = 0; i < cloud.points.size(); ++i) {
            const tolm::OctreePoint& p = cloud.points[i];
            auto it = cellAt.find({std::lround((p.x + cloud.origin.x) * 100), std::lround((p.y + cloud.origin.y) * 100),
                                   std::lround((p.z + cloud.origin.z) * 100)});
            if (it == cellAt.end()) continue;  // two cells a centimetre apart: not a unique answer
            const int row = transposed ? it->second.second : it->second.first;
            const int col = transposed ? it->second.first : it->second.second;
            ASSERT_EQ(cloud.gridCells[i].row, row) << i;
            ASSERT_EQ(cloud.gridCells[i].col, col) << i;
            ++checked;
        }
        EXPECT_GT(checked, room.size() * 9 / 10);
    }
}

// Millimetre matching on a folder made by hand (no LAS: the grid's origin is its first point
// floored, here (1, 2, 3)).
TEST(ScanGridAttach, MillimetreMatching) {
    TempDir d;
    writeBytes(d / "s.e57", e57test::buildE57(pointsE57({{1.0, 2.0, 3.0, 0, 0},
                                                          {1.1, 2.0, 3.0, 1, 1},
                                                          {1.2, 2.0, 3.0, 2, 2},
                                                          // two records one key apart either side
                                                          {1.249, 2.0, 3.0, 3, 3},
                                                          {1.251, 2.0, 3.0, 4, 4},
                                                          // two records on one key: the first stays
                                                          {1.4, 2.0, 3.0, 5, 5},
                                                          {1.4002, 2.0, 3.0, 6, 6}}))
                                  .bytes);
    const double cloudMin[3] = {1.0, 2.0, 3.0};
    const fs::path dir = d / "s.e57.octree";
    // Positions relative to cloudMin; floats near 0.1 m hold well under a micrometre.
    writeFolder(dir, cloudMin,
                {{0.0f, 0.0f, 0.0f},
                 {0.1014f, 0.0f, 0.0f},  // 1.4 mm from its record: placed
                 {0.2016f, 0.0f, 0.0f},  // 1.6 mm: not placed
                 {NAN, 0.0f, 0.0f},      // hidden: counted, not placed
                 {0.25f, 0.0f, 0.0f},    // 1 mm from two records: the x - 1 one
                 {0.4f, 0.0f, 0.0f}});
    // 100 bytes of "points.bin": six whole records, the rest ignored.
    std::string bin = readBytes(dir / "points.bin");
    bin.append(4, '\0');
    writeBytes(dir / "points.bin", bin);

    tolm::sg::AttachResult res;
    std::string err;
    ASSERT_TRUE(tolm::sg::attach((d / "s.e57").string(), dir.string(), &res, &err, nullptr)) << err;
    EXPECT_EQ(res.points, 6u);
    EXPECT_EQ(res.placed, 4u);
    EXPECT_EQ(res.exact, 2u);
    EXPECT_EQ(fs::file_size(dir / "grid.bin"), 24u);
    const std::vector<tolm::GridCell> g = gridBin(dir);
    const int want[6] = {0, 1, 65535, 65535, 3, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g[i].row, want[i]) << i;
        EXPECT_EQ(g[i].col, want[i]) << i;
    }
    EXPECT_EQ(tolm::sg::findE57((d / "other.las").string(), dir.string()), (d / "s.e57").string());
}

// Enough records and points for several threads (each step hands out 65,536 a piece): the
// outcome is that of one thread in the reader's order. Every position is scanned twice, the
// second time under its row mirrored: the first record keeps the key, so every point lands on
// its first cell, and every cell keeps its last record, so the raster's elevation runs the
// other way than the first pass's alone would.
TEST(ScanGridAttach, ManyRecordsPlacedAsOneThreadWould) {
    const int rows = 200, columns = 1000;
    auto position = [&](int r, int c) {
        const double el = 0.8 - 1.6 * r / rows, az = 2 * M_PI * c / columns;  // row 0 at the top
        return std::array<double, 3>{std::round(20000 * std::cos(el) * std::cos(az)) / 1000,
                                     std::round(20000 * std::cos(el) * std::sin(az)) / 1000,
                                     std::round(20000 * std::sin(el)) / 1000};
    };
    std::vector<std::array<double, 5>> records;
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const std::array<double, 3> p = position(r, c);
                records.push_back({p[0], p[1], p[2], double(pass ? rows - 1 - r : r), double(c)});
            }
    TempDir d;
    writeBytes(d / "s.e57", e57test::buildE57(pointsE57(records, rows, columns)).bytes);
    // No LAS in the folder: the grid's origin is the first point floored.
    const std::array<double, 3> first = position(0, 0);
    const double cloudMin[3] = {std::floor(first[0]), std::floor(first[1]), std::floor(first[2])};
    std::vector<std::array<float, 3>> pts;  // the first pass's positions, last cell first
    for (int k = rows * columns - 1; k >= 0; --k) {
        const std::array<double, 3> p = position(k / columns, k % columns);
        pts.push_back({float(p[0] - cloudMin[0]), float(p[1] - cloudMin[1]), float(p[2] - cloudMin[2])});
    }
    const fs::path dir = d / "s.e57.octree";
    writeFolder(dir, cloudMin, pts);

    tolm::sg::AttachResult res;
    std::string err;
    ASSERT_TRUE(tolm::sg::attach((d / "s.e57").string(), dir.string(), &res, &err, nullptr)) << err;
    EXPECT_EQ(res.gridRecords, records.size());
    EXPECT_EQ(res.placed, pts.size());
    EXPECT_EQ(res.exact, pts.size());
    const std::vector<tolm::GridCell> g = gridBin(dir);
    ASSERT_EQ(g.size(), pts.size());
    for (size_t i = 0; i < g.size(); ++i) {
        const int k = rows * columns - 1 - int(i);
        ASSERT_EQ(g[i].row, k / columns) << i;
        ASSERT_EQ(g[i].col, k % columns) << i;
    }
    EXPECT_FALSE(res.transposed);
    EXPECT_TRUE(res.azimuthIncreasing);
    EXPECT_TRUE(res.elevationIncreasing);  // the mirrored pass holds the cells
}

// Failures leave the folder as it was: no temporary file, an earlier grid untouched.
TEST(ScanGridAttach, FailuresLeaveNoFiles) {
    TempDir d;
    writeBytes(d / "s.e57", e57test::buildE57(pointsE57({{1.0, 2.0, 3.0, 0, 0}, {1.1, 2.0, 3.0, 1, 1}})).bytes);
    writeBytes(d / "far.e57", e57test::buildE57(pointsE57({{50.0, 2.0, 3.0, 0, 0}, {50.1, 2.0, 3.0, 1, 1}})).bytes);
    const double cloudMin[3] = {1.0, 2.0, 3.0};
    const fs::path dir = d / "s.e57.octree";
    writeFolder(dir, cloudMin, {{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}});
    tolm::sg::AttachResult res;
    std::string err;
    ASSERT_TRUE(tolm::sg::attach((d / "s.e57").string(), dir.string(), &res, &err, nullptr)) << err;
    const std::string gridBefore = readBytes(dir / "grid.bin"), textBefore = readBytes(dir / "grid.txt");

    tolm::sg::Ctl cancelled;
    cancelled.cancel = 1;
    const fs::path noMeta = d / "empty.octree";
    fs::create_directories(noMeta);
    struct Case {
        const char* what;
        std::string e57, dir;
        tolm::sg::Ctl* ctl;
        const char* message;
    } cases[] = {
        {"cancelled", (d / "s.e57").string(), dir.string(), &cancelled, "cancelled"},
        {"another scan", (d / "far.e57").string(), dir.string(), nullptr,
         "no point of the cloud lies on the E57's scan (another scan, or moved before saving?)"},
        {"no metadata", (d / "s.e57").string(), noMeta.string(), nullptr, "the octree has no metadata.json"},
        {"not an E57", (dir / "points.bin").string(), dir.string(), nullptr, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        err.clear();
        EXPECT_FALSE(tolm::sg::attach(c.e57, c.dir, &res, &err, c.ctl));
        if (c.message) EXPECT_EQ(err, c.message);
        else EXPECT_FALSE(err.empty());
        EXPECT_FALSE(fs::exists(dir / "grid.bin.tmp"));
        EXPECT_EQ(readBytes(dir / "grid.bin"), gridBefore);
        EXPECT_EQ(readBytes(dir / "grid.txt"), textBefore);
    }
    EXPECT_FALSE(fs::exists(noMeta / "grid.bin"));
}

TEST(ScanGridAttach, FindE57) {
    TempDir d;
    writeBytes(d / "hall.E57", "x");
    fs::create_directories(d / "hall.E57.octree");
    fs::create_directories(d / "hall.las.octree");
    writeBytes(d / "hall.las", "x");
    EXPECT_EQ(tolm::sg::findE57((d / "x.las").string(), (d / "hall.E57.octree/").string()), (d / "hall.E57").string());
    EXPECT_EQ(tolm::sg::findE57((d / "hall.las").string(), (d / "hall.las.octree").string()), "");
    EXPECT_EQ(tolm::sg::findE57((d / "hall.E57").string(), ""), (d / "hall.E57").string());
    EXPECT_EQ(tolm::sg::findE57((d / "gone.e57").string(), ""), "");
}

// A grid with one row has no row pairs: no orientation.
TEST(ScanGridAttach, SingleRowHasNoOrientation) {
    e57::ScanGrid g;
    g.rows = 1;
    g.columns = 50;
    for (int c = 0; c < 50; ++c) {
        const double az = c * 0.01;
        g.records.push_back({int32_t(std::lround(10000 * std::cos(az))), int32_t(std::lround(10000 * std::sin(az))), 0,
                             0, uint16_t(c)});
    }
    const tolm::sg::GridOrientation o = tolm::sg::gridOrientation(g);
    EXPECT_FALSE(o.transposed || o.azimuthIncreasing || o.elevationIncreasing);
    EXPECT_EQ(o.azimuthStep, 0.0);
}

// The gridded file of another writer carries row and column indices but no index bounds: it
// has no grid size, so the read fails with the reader's reason and writes nothing.
TEST(ScanGridAttach, RealFileWithoutGridSize) {
    const fs::path src = fs::path(NIRPO_TESTDATA_DIR) / "e57" / "crye57_read_error.e57";
    if (!fs::exists(src)) GTEST_SKIP() << "test data missing";
    TempDir d;
    fs::copy_file(src, d / "scan.e57");
    const std::string dir = convertAndBuild(d / "scan.e57");
    tolm::sg::AttachResult res;
    std::string err;
    EXPECT_FALSE(tolm::sg::attach((d / "scan.e57").string(), dir, &res, &err, nullptr));
    EXPECT_EQ(err, "this E57 has no scan grid (no row / column index)");
    EXPECT_FALSE(fs::exists(fs::path(dir) / "grid.bin"));
    EXPECT_FALSE(fs::exists(fs::path(dir) / "grid.bin.tmp"));
}
