/*
 * Checks the parts that the format converters share: where a converted LAS goes, when it is still
 * fresh, the exact bytes of the LAS writer, and the sidecar files next to it. The writer is used
 * in a fixed order of open, add points and finish; data goes to a temporary file that is moved
 * onto the target at the end, so a failure on the way must leave an older target untouched.
 * Expected header and record values are read at their byte offsets in the finished file, which
 * makes these tests sensitive to changes in layout as well as in content.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <utility>

#include "formats/converted_las.h"
#include "formats/converter.h"
#include "formats/sidecars.h"
#include "test_files.h"

using namespace tolm;
using namespace formats_test;

// Only the last extension is cut off, so a.b.c.ply gives a.b.c. A name that is nothing but an
// extension, like .hidden, gives an empty stem, while "." and ".." stay whole.
TEST(ConverterPaths, StemAndLayout) {
    struct Case {
        const char* source;
        const char* stem;
    } cases[] = {
        {"/jobs/hall.e57", "hall"}, {"/jobs/a.b.c.ply", "a.b.c"}, {"/jobs/noext", "noext"},
        {"/jobs/.", "."},           {"/jobs/..", ".."},           {"/jobs/.hidden", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(converterStem(c.source), c.stem) << c.source;

    fs::path src = "/jobs/hall.e57";
    EXPECT_EQ(legacyLasPath(src, kE57Converter), fs::path("/jobs/hall.e57.las"));
    EXPECT_EQ(pathInOctreeDir("/jobs/hall.e57.las"), fs::path("/jobs/hall.e57.octree/hall.e57.las"));
    // The names file replaces the .las ending, whereas withSuffix adds to the full name. Mixing up
    // the two would make hall.e57.las.names.
    EXPECT_EQ(namesPathOf("/jobs/hall.e57.octree/hall.e57.las"),
              fs::path("/jobs/hall.e57.octree/hall.e57.names"));
    EXPECT_EQ(withSuffix("/a/b.las", ".normals"), fs::path("/a/b.las.normals"));
    EXPECT_EQ(legacyLasPath("/x/scan.ptx", kPtxConverter), fs::path("/x/scan.ptx.las"));
}

// The answer depends on what exists at the moment of the call: with neither file it is the path in
// the folder, with the legacy file alone it is that file, and with both the folder wins again.
TEST(ConverterPaths, TargetPrefersTheFolderThenTheLegacyFile) {
    TempDir d;
    fs::path src = d / "hall.e57";
    fs::path legacy = d / "hall.e57.las";
    fs::path inFolder = d / "hall.e57.octree/hall.e57.las";
    EXPECT_EQ(convertedTargetFor(src, kE57Converter), inFolder);  // never converted
    writeBytes(legacy, "old");
    EXPECT_EQ(convertedTargetFor(src, kE57Converter), legacy);
    fs::create_directories(inFolder.parent_path());
    writeBytes(inFolder, "new");
    EXPECT_EQ(convertedTargetFor(src, kE57Converter), inFolder);
}

TEST(ConverterPaths, LegacyLayoutMovesIntoTheFolder) {
    TempDir d;
    fs::path src = d / "hall.e57";
    writeBytes(src, "e57");
    // Each file is filled with its own name, so the check after the move shows that every file
    // arrived under the right name.
    for (const char* name : {"hall.e57.las", "hall.e57.las.normals", "hall.e57.las.station.txt",
                             "hall.e57.names", "hall.e57.las.time.txt"})
        writeBytes(d / name, name);

    fs::path target = prepareConversionTarget(src, kE57Converter);
    EXPECT_EQ(target, d / "hall.e57.octree/hall.e57.las");
    for (const char* name :
         {"hall.e57.las", "hall.e57.las.normals", "hall.e57.las.station.txt", "hall.e57.names"}) {
        EXPECT_FALSE(fs::exists(d / name)) << name;
        EXPECT_EQ(readBytes(d / "hall.e57.octree" / name), name);
    }
    EXPECT_TRUE(fs::exists(d / "hall.e57.las.time.txt"));  // not part of the move
}

// A move must not overwrite: when the destination is taken, both files keep their content.
TEST(ConverterPaths, LegacyFileStaysWhenTheFolderHoldsALas) {
    TempDir d;
    writeBytes(d / "hall.e57.las", "legacy");
    fs::create_directories(d / "hall.e57.octree");
    writeBytes(d / "hall.e57.octree/hall.e57.las", "current");
    moveIntoOctreeDir(d / "hall.e57.las");
    EXPECT_EQ(readBytes(d / "hall.e57.las"), "legacy");
    EXPECT_EQ(readBytes(d / "hall.e57.octree/hall.e57.las"), "current");
}

TEST(ConverterPaths, Freshness) {
    TempDir d;
    fs::path src = d / "a.ply", target = d / "a.ply.octree/a.ply.las";
    writeBytes(src, "x");
    EXPECT_FALSE(convertedIsFresh(src, target));  // no target
    fs::create_directories(target.parent_path());
    writeBytes(target, "las");
    // A more negative age is an older file. Source -100 against target -50 is fresh; source -10
    // against the same target is not.
    setAge(src, -100);
    setAge(target, -50);
    EXPECT_TRUE(convertedIsFresh(src, target));
    setAge(src, -10);  // the source changed after the conversion
    EXPECT_FALSE(convertedIsFresh(src, target));
    EXPECT_TRUE(convertedIsFresh(d / "gone.ply", target));  // a source of unknown age is older
}

namespace {

// Runs the whole life of a writer in one call. The refused count is copied before finishing, so
// the caller gets it even when finishing fails, but not when opening fails.
bool writeConverted(const fs::path& target, const std::vector<ConvertedPoint>& pts, std::string* err,
                    uint64_t* refused = nullptr) {
    ConvertedLas las;
    if (!openConvertedLas(las, kPlyConverter, target, err)) return false;
    for (const ConvertedPoint& p : pts) addConvertedPoint(las, p);
    if (refused) *refused = las.refused;
    return finishConvertedLas(las, err);
}

ConvertedPoint pointAt(double x, double y, double z) {
    ConvertedPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

}  // namespace

// The offset is the floor of the first point (-0.2, 10.5, 3), which is (-1, 10, 3), and the scale
// is 0.001. So its x is stored as (-0.2 + 1) / 0.001 = 800 and its y as 500, and the second
// point's z as (-2 - 3) / 0.001 = -5000.
TEST(ConvertedLas, HeaderAndRecords) {
    TempDir d;
    fs::path target = d / "c.las";
    ConvertedPoint a = pointAt(-0.2, 10.5, 3.0);
    // An 8-bit colour is spread over 16 bits by the factor 257, so 255 becomes 65535 and 1 becomes
    // 257.
    a.red = colourFrom8Bit(255);
    a.green = colourFrom8Bit(1);
    a.intensity = 1234;
    ConvertedPoint b = pointAt(1.0, 11.0, -2.0);
    std::string err;
    ASSERT_TRUE(writeConverted(target, {a, b}, &err)) << err;
    EXPECT_FALSE(fs::exists(withSuffix(target, ".tmp")));

    std::string f = readBytes(target);
    // The header takes 227 bytes and each record 26, with nothing in between or after.
    ASSERT_EQ(f.size(), 227u + 2 * 26u);
    EXPECT_EQ(f.substr(0, 4), "LASF");
    EXPECT_EQ(f[24], 1);
    EXPECT_EQ(f[25], 2);
    // The length is given so that the zero byte after the name is compared too; without it the
    // string would end before that byte.
    EXPECT_EQ(f.substr(58, 10), std::string("NIRPO-PLY\0", 10));
    EXPECT_EQ(valueAt<uint16_t>(f, 92), 2026);
    EXPECT_EQ(valueAt<uint16_t>(f, 94), 227);
    EXPECT_EQ(valueAt<uint32_t>(f, 96), 227u);
    EXPECT_EQ(f[104], 2);
    EXPECT_EQ(valueAt<uint16_t>(f, 105), 26);
    EXPECT_EQ(valueAt<uint32_t>(f, 107), 2u);
    // Both points count as first returns, in step with the return byte checked below.
    EXPECT_EQ(valueAt<uint32_t>(f, 111), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(valueAt<double>(f, 131 + 8 * i), 0.001);
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 155), -1.0);  // floor of the first point
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 163), 10.0);
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 171), 3.0);
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 179), 1.0);   // max x
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 187), -0.2);  // min x
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 219), -2.0);  // min z

    EXPECT_EQ(valueAt<int32_t>(f, 227), 800);
    EXPECT_EQ(valueAt<int32_t>(f, 227 + 4), 500);
    EXPECT_EQ(valueAt<uint16_t>(f, 227 + 12), 1234);
    // Return 1 of 1: the return number is in the low three bits and the number of returns in the
    // next three, so 1 + (1 << 3) = 9.
    EXPECT_EQ(f[227 + 14], 9);
    EXPECT_EQ(valueAt<uint16_t>(f, 227 + 20), 65535);
    EXPECT_EQ(valueAt<uint16_t>(f, 227 + 22), 257);
    // The second record starts 26 bytes after the first, and z is 8 bytes into it.
    EXPECT_EQ(valueAt<int32_t>(f, 227 + 26 + 8), -5000);
}

TEST(ConvertedLas, NoPointsLeavesNothingAndKeepsTheOldTarget) {
    TempDir d;
    fs::path target = d / "c.las";
    std::string err;
    // With no points, finishing fails and takes the temporary file away.
    EXPECT_FALSE(writeConverted(target, {}, &err));
    EXPECT_EQ(err, "no points read");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(withSuffix(target, ".tmp")));

    writeBytes(target, "old");
    EXPECT_FALSE(writeConverted(target, {pointAt(NAN, 0, 0)}, &err));
    // rfind with start 0 tests for a prefix, so the wording after the count stays free to change.
    EXPECT_EQ(err.rfind("no points read -- 1 points were left out", 0), 0u) << err;
    EXPECT_EQ(readBytes(target), "old");
}

TEST(ConvertedLas, FarAndNonNumericPointsAreRefusedWithANote) {
    TempDir d;
    fs::path target = d / "c.las";
    std::string err;
    uint64_t refused = 0;
    ASSERT_TRUE(writeConverted(target,
                               {pointAt(0.5, 0, 0), pointAt(2147483.7, 0, 0), pointAt(-2147483.0, 0, 0),
                                pointAt(0, INFINITY, 0), pointAt(1, 1, 1)},
                               &err, &refused));
    EXPECT_EQ(refused, 2u);
    std::string f = readBytes(target);
    EXPECT_EQ(valueAt<uint32_t>(f, 107), 3u);
    EXPECT_EQ(valueAt<int32_t>(f, 227 + 26), -2147483000);  // fits, kept
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 187), -2147483.0);  // bounds of stored points only
    EXPECT_DOUBLE_EQ(valueAt<double>(f, 179), 1.0);
}

// Adding points in batches must give the same file, byte for byte, as adding them singly,
// including the refused points and the offset.
TEST(ConvertedLas, BatchesEqualOnePointAtATime) {
    TempDir d;
    std::vector<ConvertedPoint> pts(50000);
    for (size_t i = 0; i < pts.size(); ++i) {
        // Steps of 0.0005 are half a stored unit, so many x values fall at or near a rounding tie,
        // where two ways of computing would show a difference.
        pts[i] = pointAt(0.0005 * i - 3.3, std::sin(i * 0.01) * 100, 1e-4 * i);
        pts[i].intensity = static_cast<uint16_t>(i);
        if (i % 997 == 5) pts[i].x = NAN;
        // 3000000 / 0.001 is 3000000000, which does not fit a signed 32-bit value.
        if (i % 1999 == 7) pts[i].y = 3e6;  // too far from the offset
    }
    pts[0].z = NAN;  // the offset comes from the first point that can be stored
    ConvertedLas one, many;
    std::string err;
    ASSERT_TRUE(openConvertedLas(one, kPlyConverter, d / "one.las", &err));
    ASSERT_TRUE(openConvertedLas(many, kPlyConverter, d / "many.las", &err));
    for (const ConvertedPoint& p : pts) addConvertedPoint(one, p);
    std::vector<uint32_t> index(pts.size());
    // Two calls of unequal size check that the second goes on with the numbering of the first. The
    // index gives each input point its place among the stored ones, so point 1 gets 0 because
    // point 0 was refused, and the last point gets the count minus one.
    addConvertedPoints(many, pts.data(), 123, index.data());
    addConvertedPoints(many, pts.data() + 123, pts.size() - 123, index.data() + 123);
    EXPECT_EQ(many.refused, one.refused);
    EXPECT_EQ(index[0], kNotStored);
    EXPECT_EQ(index[1], 0u);
    EXPECT_EQ(index[pts.size() - 1], convertedCount(many) - 1);
    ASSERT_TRUE(finishConvertedLas(one, &err));
    ASSERT_TRUE(finishConvertedLas(many, &err));
    EXPECT_EQ(readBytes(d / "one.las"), readBytes(d / "many.las"));
}

TEST(ConvertedLas, FailedMoveKeepsTheOldTarget) {
    TempDir d;
    fs::path target = d / "c.las";
    fs::create_directories(target / "occupied");  // a non-empty folder cannot be renamed over
    std::string err;
    EXPECT_FALSE(writeConverted(target, {pointAt(1, 2, 3)}, &err));
    EXPECT_EQ(err, "could not move the converted LAS into place");
    EXPECT_TRUE(fs::is_directory(target / "occupied"));
}

TEST(ConvertedLas, UnwritableFolderGivesTheConvertersMessage) {
    TempDir d;
    ConvertedLas las;
    std::string err;
    EXPECT_FALSE(openConvertedLas(las, kE57Converter, d / "missing/x.las", &err));
    // The format name in the message comes from the converter passed in, here the E57 one.
    EXPECT_EQ(err, "cannot write beside the E57 file (read-only folder?)");
}

// Components are scaled by 127 and rounded away from zero at a half: 0.5 gives 63.5 and so 64,
// -0.5 gives -64. Larger values are clamped to 127 either way, so -128 does not occur. Even (0, 0,
// 0) is marked valid.
TEST(Sidecars, PackedNormals) {
    struct Case {
        double v;
        int8_t q;
    } cases[] = {{1.0, 127}, {-1.0, -127}, {0.5, 64}, {-0.5, -64}, {2.0, 127}, {-3.0, -127}, {0.0, 0}};
    for (const Case& c : cases) {
        PackedNormal n = packNormal(c.v, 0, 0);
        EXPECT_EQ(n.x, c.q) << c.v;
        EXPECT_EQ(n.valid, 1);
    }
    EXPECT_NEAR(unpackNormal(packNormal(0, 0, 1)).z, 1.0, 1e-12);
}

TEST(Sidecars, NormalsFileSizeAndCountCheck) {
    TempDir d;
    std::vector<PackedNormal> n(5);
    n[2] = packNormal(0, 0, -1);
    ASSERT_TRUE(writeNormalsSidecar(d / "a.las.normals", n));
    std::string f = readBytes(d / "a.las.normals");
    // Eight bytes of tag and eight of count come before the normals, which take four bytes each:
    // 16 + 4 * 5 = 36.
    EXPECT_EQ(f.size(), 16u + 4u * 5u);
    EXPECT_EQ(f.substr(0, 8), "TOLMNRM1");
    EXPECT_EQ(valueAt<uint64_t>(f, 8), 5u);
    std::vector<PackedNormal> back;
    ASSERT_TRUE(readNormalsSidecar(d / "a.las.normals", 5, back));
    EXPECT_EQ(back[2].z, -127);
    EXPECT_FALSE(readNormalsSidecar(d / "a.las.normals", 6, back));  // belongs to another LAS
    // A refused read also empties the vector, so normals from an earlier read cannot be mistaken
    // for the result.
    EXPECT_TRUE(back.empty());
}

TEST(Sidecars, StationAndNamesText) {
    EXPECT_EQ(stationFileText({{1.5, -2.0, 3.25}, {0, 0, 0}}),
              "1.500000 -2.000000 3.250000\n0.000000 0.000000 0.000000\n");
    EXPECT_EQ(stationFileText({}), "");
    // A line break inside a name becomes a space, because the file holds one point per line.
    EXPECT_EQ(namesFileText("hall.e57", {{1.0, 2.0, 3.0, "P1"}, {0.5, 0, 0, "a\nb"}}),
              "# NIRPO point names for hall.e57  (x y z name)\n"
              "1.0000 2.0000 3.0000 P1\n"
              "0.5000 0.0000 0.0000 a b\n");
    TempDir d;
    ASSERT_TRUE(writeStationSidecar(d / "s.las", {{1, 2, 3}}));
    EXPECT_EQ(readBytes(d / "s.las.station.txt"), "1.000000 2.000000 3.000000\n");
    // Read back: every station, blank lines skipped; a damaged line refuses the file.
    std::vector<glm::dvec3> st;
    ASSERT_TRUE(writeStationSidecar(d / "m.las", {{1.5, -2, 3.25}, {4, 5, 6}}));
    ASSERT_TRUE(readStationSidecar(d / "m.las", st));
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1], glm::dvec3(4, 5, 6));
    EXPECT_FALSE(readStationSidecar(d / "none.las", st));
    // An empty file is valid and means no stations. Otherwise each line needs exactly three finite
    // numbers with a decimal point, so two or four numbers, nan and a decimal comma all refuse the
    // file.
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"\n1 2 3\r\n\n", true}, {"1 2\n", false}, {"1 2 3 4\n", false},
        {"1 2 nan\n", false}, {"1 2 x\n", false}, {"1,5 2 3\n", false},
    };
    // The stream lives only within the inner braces, so the text is on disk before the file is
    // read.
    for (const auto& [text, ok] : cases) {
        { std::ofstream(d / "t.las.station.txt", std::ios::binary) << text; }
        EXPECT_EQ(readStationSidecar(d / "t.las", st), ok) << text;
    }
}
