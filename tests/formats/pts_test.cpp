/*
 * Checks the conversion of PTS and PTX text scans, from single lines and intensities up to whole
 * files. convertPtsText writes a text under a given name, converts it and reads the LAS back; the
 * name matters because its extension chooses between the two formats. ptxBlock builds complete
 * scan blocks, which can be joined into files with several scans. The failure tests compare exact
 * messages and require that no target is left, and the last tests repeat the conversion on real
 * files.
 */
#include <gtest/gtest.h>

#include "formats/pts_convert.h"
#include "formats/pts_reader.h"
#include "las_readback.h"

using namespace formats_test;

namespace {

// Outcome of one convertPtsText call; las is filled only when ok is true, so assert ok before
// indexing its points.
struct PtsRun {
    bool ok = false;
    std::string message;
    LasContents las;
    bool targetExists = false;
};

// Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value. The
// temporary file must be gone whether the conversion succeeded or failed.
PtsRun convertPtsText(const TempDir& d, const std::string& name, const std::string& text) {
    fs::path src = d / name;
    writeBytes(src, text);
    PtsRun r;
    fs::path out;
    r.ok = pts::convertToLas(src, &out, &r.message, {});
    fs::path target = pts::convertedTarget(src);
    r.targetExists = fs::exists(target);
    if (r.ok) r.las = readBackLas(out);
    EXPECT_FALSE(fs::exists(tolm::withSuffix(target, ".tmp")));
    return r;
}

// One PTX scan block: columns x rows, the transform's fourth row, then the cell lines.
std::string ptxBlock(int cols, int rows, const std::string& translation, const std::string& cells) {
    return std::to_string(cols) + "\n" + std::to_string(rows) +
           "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n" + translation + "\n" + cells;
}

}  // namespace

TEST(PtsLines, IntensityToByte) {
    struct Case {
        double v;
        int byte;
    } cases[] = {{0.5, 128}, {-0.5, 0},  {1.0, 255},  {-1024, 64}, {-2048, 0}, {-5000, 0},
                 {100, 100}, {255, 255}, {2000, 125}, {4095, 255}, {9000, 255}};
    for (const Case& c : cases) EXPECT_EQ(pts::intensityToByte(c.v), c.byte) << c.v;
}

// The count of leading numbers decides what they mean: 4 adds an intensity, 6 a colour, 7 both,
// and further numbers are ignored. Five fit no layout, so just the coordinates are kept. Reading
// stops at the first word that is no number, which leaves three in the last row. Colours lose
// their fraction and are clamped: 10.9, 300 and -4 give 10, 255 and 0.
TEST(PtsLines, PointLineByCountOfNumbers) {
    struct Case {
        const char* line;
        bool point;
        int intensity, red, green, blue;
    } cases[] = {
        {"1 2", false, 0, 0, 0, 0},
        {"1 2 3", true, 0, 0, 0, 0},
        {"1 2 3 0.5", true, 128, 0, 0, 0},
        {"1 2 3 4 5", true, 0, 0, 0, 0},
        {"1 2 3 10 20 30", true, 0, 10, 20, 30},
        {"1 2 3 0.2 10 20 30", true, 51, 10, 20, 30},
        {"1 2 3 0.2 10.9 300 -4 99", true, 51, 10, 255, 0},
        {"1,5 2,5 3,5", false, 0, 0, 0, 0},
        {"+1 -2 3e1 abc 5", true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        pts::Pt p;
        EXPECT_EQ(pts::parsePointLine(c.line, &p), c.point) << c.line;
        // A rejected line promises nothing about the fields of p, so they are not compared.
        if (!c.point) continue;
        EXPECT_EQ(p.intensity, c.intensity) << c.line;
        EXPECT_EQ(p.red, c.red) << c.line;
        EXPECT_EQ(p.green, c.green) << c.line;
        EXPECT_EQ(p.blue, c.blue) << c.line;
    }
    pts::Pt p;
    ASSERT_TRUE(pts::parsePointLine("+1 -2 3e1", &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, -2);
    EXPECT_EQ(p.z, 30);
}

TEST(PtsConvert, CountLineIsOptional) {
    TempDir d;
    // The blank line and the CR LF end are deliberate: neither may cost a point or be reported.
    std::string points = "1 2 3 0.5\n\n4 5 6 0.5\r\n7 8 9 0.5\n";
    PtsRun a = convertPtsText(d, "a.pts", "3\n" + points);
    PtsRun b = convertPtsText(d, "b.pts", points);
    ASSERT_TRUE(a.ok) << a.message;
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(a.message, "");
    ASSERT_EQ(a.las.count, 3u);
    ASSERT_EQ(b.las.count, 3u);
    EXPECT_EQ(a.las.software, "NIRPO-PTS");
    EXPECT_EQ(a.las.points[2].intensity, 128 * 257);
    EXPECT_NEAR(b.las.points[2].z, 9, 1e-9);
    EXPECT_EQ(pts::countPoints(d / "a.pts"), 3u);
    // Without a count line the size is divided by the first line's length: 32 / 10 = 3. The blank
    // line and the CR add bytes, so this is an estimate and not a count.
    EXPECT_EQ(pts::countPoints(d / "b.pts"), (points.size()) / 10);  // estimate from the first line
}

TEST(PtsConvert, OriginPointsAndMultiScanCountLines) {
    TempDir d;
    // The junk line uses up the third announced place, so the 1 after it is read as the count line
    // of a second scan and not as a bad point. A point at the origin is kept here, unlike in a PTX
    // grid, where it marks a miss.
    PtsRun r = convertPtsText(d, "m.pts", "3\n0 0 0\n1 1 1\njunk\n1\n2 2 2 10 20 30\n");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.las.count, 3u);
    EXPECT_EQ(r.las.points[2].green, 20 * 257);
    EXPECT_EQ(r.message, "1 line(s) could not be read and were skipped");
    // Once the announced point is read, a line with three numbers cannot be a new count line, so
    // it is left out and counted.
    PtsRun extra = convertPtsText(d, "x.pts", "1\n0 0 0\n1 1 1\n2 2 2\n");
    ASSERT_TRUE(extra.ok) << extra.message;
    EXPECT_EQ(extra.las.count, 1u);
    EXPECT_EQ(extra.message, "2 line(s) after the points the count line announces were left out");
}

TEST(PtsConvert, BadFilesFailWithoutOutput) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"e.pts", "\n \n\t\n", "empty PTS file"},
        {"z.pts", "0\n", "the PTS file holds no points"},
        {"big.pts", "1000\n1 2 3\n", "the PTS count line promises more points than the file holds"},
        {"short.pts", "5\n1.000 2.000 3.000\n4.000 5.000 6.000\n7.000 8.000 9.000\n",
         "the PTS file ends early: 3 of 5 points present"},
        {"comma.pts", "1,5 2,5 3,5\n1,5 2,5 3,5\n", "no points read"},
        {"junk.pts", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "no points read"},
        {"none.ptx", "1 2 3\n", "no PTX scan blocks found"},
        {"zero.ptx", ptxBlock(0, 2, "0 0 0 1", ""), "no PTX scan blocks found"},
        {"trunc.ptx", ptxBlock(2, 2, "0 0 0 1", "1 1 1\n2 2 2\n"),
         "the PTX file ends inside scan 1: 2 of 4 grid cells present"},
        {"head.ptx", "2\n2\n0 0 0\n1 0 0\n", "the PTX file ends inside the header of scan 1"},
        {"matrix.ptx", "1\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 1 1\n",
         "malformed PTX header of scan 1 (line 7)"},
        {"extra.ptx", ptxBlock(1, 1, "0 0 0 1", "1 1 1\n2 2 2\n"),
         "the PTX file holds lines that start no scan (line 12)"},
    };
    for (const Case& c : cases) {
        TempDir d;
        PtsRun r = convertPtsText(d, c.name, c.text);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.error) << c.name;
        EXPECT_FALSE(r.targetExists) << c.name;
    }
    TempDir d;
    fs::path out;
    std::string err;
    EXPECT_FALSE(pts::convertToLas(d / "gone.pts", &out, &err, {}));
    // The message gives the file's name without its folder.
    EXPECT_EQ(err, "cannot open gone.pts");
}

TEST(PtxConvert, MissesAreDroppedAndNoted) {
    TempDir d;
    PtsRun r =
        convertPtsText(d, "s.ptx", ptxBlock(2, 2, "0 0 0 1", "1 2 3 0.5\n0 0 0 0.5\n\n4 5 6 0.5\n7 8 9 0\n"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.las.count, 3u);
    EXPECT_EQ(r.las.software, "NIRPO-PTX");
    EXPECT_EQ(r.message, "1 grid cells were misses (dropped)");
}

TEST(PtxConvert, EachScanIsPlacedByItsTransform) {
    TempDir d;
    std::string two =
        ptxBlock(1, 2, "10 20 30 1", "1 1 1\n2 2 2\n") + "\n" + ptxBlock(1, 1, "0 0 0 1", "5 5 5\n");
    PtsRun r = convertPtsText(d, "two.ptx", two);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.las.count, 3u);
    // The fourth row is added to the point: x is 1 + 10 = 11, and z of the second point is 2 + 30
    // = 32. The second scan must not inherit this shift, so its point stays at 5.
    EXPECT_NEAR(r.las.points[0].x, 11, 1e-9);
    EXPECT_NEAR(r.las.points[1].z, 32, 1e-9);
    EXPECT_NEAR(r.las.points[2].y, 5, 1e-9);
    EXPECT_EQ(r.message, "2 scans, each placed by its own transform");

    TempDir e;
    // The blocks follow each other without a blank line, so the grid size alone tells where the
    // first scan ends.
    std::string missing = ptxBlock(1, 2, "0 0 0 1", "1 1 1\n0 0 0\n") + ptxBlock(1, 1, "0 0 0 1", "5 5 5\n");
    PtsRun m = convertPtsText(e, "m.ptx", missing);
    ASSERT_TRUE(m.ok) << m.message;
    EXPECT_EQ(m.message, "1 grid cells were misses (dropped); 2 scans, each placed by its own transform");

    pts::PtsInfo info;
    ASSERT_TRUE(pts::probePts(d / "two.ptx", &info, nullptr));
    EXPECT_TRUE(info.isPtx);
    ASSERT_EQ(info.scans.size(), 2u);
    EXPECT_EQ(info.scans[0].rows, 2);
    // The sum of the grid sizes, 2 x 1 + 1 x 1.
    EXPECT_EQ(info.totalPoints, 3u);
}

TEST(PtxConvert, RotationRowsApplyAsARowVector) {
    TempDir d;
    // x' = -y, y' = x: the first rows hold the images of the axes.
    std::string text = "1\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 1 0 0\n-1 0 0 0\n0 0 1 0\n0 0 0 1\n1 2 3\n";
    PtsRun r = convertPtsText(d, "rot.ptx", text);
    ASSERT_TRUE(r.ok) << r.message;
    // With the point as a row vector, x is 1 x 0 + 2 x -1 = -2 and y is 1 x 1 + 2 x 0 = 1. A
    // transposed matrix would give 2 and -1.
    EXPECT_NEAR(r.las.points[0].x, -2, 1e-9);
    EXPECT_NEAR(r.las.points[0].y, 1, 1e-9);
    EXPECT_NEAR(r.las.points[0].z, 3, 1e-9);
}

TEST(PtxConvert, UpperCaseExtensionAndLayout) {
    TempDir d;
    EXPECT_TRUE(pts::isPtx("scan.PTX"));
    EXPECT_FALSE(pts::isPtx("scan.pts"));
    // The output's extension is normalised: PTX in any case becomes .ptx, and any other extension,
    // such as .xyzpts, becomes .pts.
    EXPECT_EQ(pts::convertedLasPath(d / "scan.PTX"), d / "scan.ptx.las");
    EXPECT_EQ(pts::convertedLasPath(d / "scan.xyzpts"), d / "scan.pts.las");
    PtsRun r = convertPtsText(d, "scan.PTX", ptxBlock(1, 1, "0 0 0 1", "1 1 1\n"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(fs::exists(d / "scan.ptx.octree/scan.ptx.las"));
}

TEST(PtsRealFiles, ConvertWithTheirCountsOrFailClearly) {
    struct Case {
        const char* file;
        uint32_t count;  // 0: fails
        const char* message;
    } cases[] = {
        {"pts/loadersgl_ripple.pts", 10201, ""},
        {"pts/open3d_bunnyData.pts", 30571, ""},
        {"pts/open3d_point_cloud_sample2.pts", 10, ""},
        {"pts/open3d_point_cloud_sample3.pts", 10, ""},
        {"pts/pdal_bunny_8.pts", 8, "1 line(s) after the points the count line announces were left out"},
        {"pts/pdal_site_56_8.pts", 8, ""},
        {"ptx/pdal_1.2-with-color.ptx", 15 * 71, ""},
        {"ptx/pdal_no-color.ptx", 15, ""},
        {"ptx/pdal_multiple-and-transform.ptx", 8, "2 scans, each placed by its own transform"},
        {"ptx/loadersgl_ripple.ptx", 0,
         "the PTX file ends inside scan 1: 10201 of 44502216 grid cells present"},
    };
    for (const Case& c : cases) {
        TempDir d;
        fs::path src = copyInto(d, testData(c.file));
        fs::path out;
        std::string msg;
        bool ok = pts::convertToLas(src, &out, &msg, {});
        // A count of 0 stands for an expected failure, as for the last file, whose header
        // announces far more cells than it holds.
        EXPECT_EQ(ok, c.count > 0) << c.file << ": " << msg;
        EXPECT_EQ(msg, c.message) << c.file;
        if (!ok) continue;
        LasContents las = readBackLas(out);
        EXPECT_TRUE(las.ok);
        EXPECT_EQ(las.count, c.count) << c.file;
    }
}

TEST(PtsRealFiles, TransformedScanOfPdalLandsInItsFrame) {
    TempDir d;
    fs::path src = copyInto(d, testData("ptx/pdal_multiple-and-transform.ptx"));
    fs::path out;
    ASSERT_TRUE(pts::convertToLas(src, &out, nullptr, {}));
    LasContents las = readBackLas(out);
    // Must be an ASSERT, since points[4] is read below. Both scans describe the same place, the
    // first by way of its transform: its z is 400 + 2 x 15.83 = 431.66.
    ASSERT_EQ(las.count, 8u);
    // First scan: translation (600000, 800000, 400) and z scaled by 2.
    EXPECT_NEAR(las.points[0].x, 637012.240, 1e-6);
    EXPECT_NEAR(las.points[0].y, 849028.310, 1e-6);
    EXPECT_NEAR(las.points[0].z, 431.660, 1e-6);
    // Second scan: identity, its points as written.
    EXPECT_NEAR(las.points[4].x, 637012.240, 1e-6);
    EXPECT_NEAR(las.points[4].z, 431.660, 1e-6);
}
