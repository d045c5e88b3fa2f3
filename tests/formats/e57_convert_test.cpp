/*
 * Converts E57 files built in memory and checks the LAS, the sidecars, the notes and the decision
 * whether to convert at all. Each test describes its scans, writes the file and calls convertFile,
 * which collects everything the converter reports. An empty progress list is the sign that an
 * existing LAS was reused. File ages are set by hand, because reuse depends on the LAS being newer
 * than its source and on the record of the conversion.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "e57_test_writer.h"
#include "formats/e57_convert.h"
#include "formats/sidecars.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// The error text is not only for failures: a conversion that succeeds can leave notes in it, so
// tests check ok and error separately.
struct Conversion {
    bool ok = false;
    fs::path out;
    std::string error;
    std::vector<std::pair<float, std::string>> progress;
};

// The callback holds a reference to the local result, so it may run only during the call.
Conversion convertFile(const fs::path& src) {
    Conversion c;
    c.ok = e57::convertToLas(src, &c.out, &c.error,
                             [&](float f, const char* text) { c.progress.emplace_back(f, text); });
    return c;
}

struct LasRecord {
    int32_t x, y, z;
    uint16_t intensity, red;
};

// count is what the header claims, while records holds only what could be read; the two differ for
// a file that was cut short.
struct LasFile {
    uint32_t count = 0;
    double offset[3] = {0, 0, 0};
    std::vector<LasRecord> records;
};

LasFile readLas(const fs::path& p) {
    std::string f = readBytes(p);
    LasFile las;
    // A file shorter than the header, or one that gave no bytes, comes back with count 0 instead
    // of being read past its end.
    if (f.size() < 227) return las;
    las.count = valueAt<uint32_t>(f, 107);
    for (int i = 0; i < 3; ++i) las.offset[i] = valueAt<double>(f, 155 + 8 * i);
    // Stops at the last whole record, even if the header promises more.
    for (uint32_t i = 0; i < las.count && 227 + 26 * (i + 1) <= f.size(); ++i) {
        size_t at = 227 + 26 * static_cast<size_t>(i);
        las.records.push_back({valueAt<int32_t>(f, at), valueAt<int32_t>(f, at + 4),
                               valueAt<int32_t>(f, at + 8), valueAt<uint16_t>(f, at + 12),
                               valueAt<uint16_t>(f, at + 20)});
    }
    return las;
}

// A gridded scan of a wall 5 m in front of the scanner: rows x columns points on x = 5.
e57test::Scan wallScan(int rows, int cols, double stepRad = 0.004) {
    std::vector<double> x, y, z, r, c;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // The angles are taken from the middle of the grid, so the ray at row rows / 2 and
            // column cols / 2 points straight along x.
            double az = (j - cols / 2) * stepRad, el = (i - rows / 2) * stepRad;
            double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
            // Stretches the unit ray until it meets the plane x = 5: t * dx is 5 for every point,
            // and the spacing on the wall grows toward the edges.
            double t = 5.0 / dx;
            x.push_back(t * dx);
            y.push_back(t * dy);
            z.push_back(t * dz);
            r.push_back(i);
            c.push_back(j);
        }
    e57test::Scan s = e57test::xyzScan("wall", x, y, z);
    s.fields[0].kind = s.fields[1].kind = s.fields[2].kind = e57test::Kind::Float64;
    // The row and column fields come after the three coordinates, at positions 3 and 4. The test
    // that removes rowIndex counts on this order.
    s.fields.push_back(e57test::intField("rowIndex", 0, rows - 1, r));
    s.fields.push_back(e57test::intField("columnIndex", 0, cols - 1, c));
    // The bounds give the largest index and not the number of rows or columns, hence the minus
    // one.
    s.hasBounds = true;
    s.rowMax = rows - 1;
    s.colMax = cols - 1;
    return s;
}

// The rotation is a quaternion with the scalar part first, so a turn about Z fills entries 0 and 3
// with the cosine and sine of half the angle. For 90 degrees both are about 0.707. The scan is
// taken by value, so the caller's own stays without a pose.
e57test::Scan withPose(e57test::Scan s, double angleZ, double tx, double ty, double tz) {
    s.hasPose = true;
    s.rotation[0] = std::cos(angleZ / 2);
    s.rotation[3] = std::sin(angleZ / 2);
    s.translation[0] = tx;
    s.translation[1] = ty;
    s.translation[2] = tz;
    return s;
}

void writeE57(const fs::path& p, const e57test::File& f) {
    writeBytes(p, e57test::buildE57(f).bytes);
}

}  // namespace

TEST(E57Convert, SeveralScansWithPosesIntoOneLas) {
    TempDir d;
    e57test::File f;
    // The turn takes (1, 0, 0) to (0, 1, 0), and the shift makes it (10, 1, 0). The second point
    // carries the invalid state 1.
    e57test::Scan a = withPose(e57test::xyzScan("a", {1, 2}, {0, 0}, {0, 0}), M_PI / 2, 10, 0, 0);
    a.fields.push_back(e57test::intField("cartesianInvalidState", 0, 1, {0, 1}));
    // This scan has no pose, so its coordinates go into the LAS as they are.
    e57test::Scan b = e57test::xyzScan("b", {-0.2, 3}, {5.5, 6}, {7, 8});
    b.fields.push_back(e57test::intField("colorRed", 0, 255, {255, 1}));
    b.fields.push_back(e57test::intField("colorGreen", 0, 255, {0, 0}));
    b.fields.push_back(e57test::intField("colorBlue", 0, 255, {0, 0}));
    e57test::Scan c = e57test::xyzScan("c", {100}, {100}, {100});
    f.scans = {a, b, c};
    writeE57(d / "hall.e57", f);

    Conversion conv = convertFile(d / "hall.e57");
    ASSERT_TRUE(conv.ok) << conv.error;
    EXPECT_EQ(conv.error, "");
    EXPECT_EQ(conv.out, d / "hall.e57.octree/hall.e57.las");
    EXPECT_FALSE(fs::exists(d / "hall.e57.las"));
    EXPECT_FALSE(fs::exists(d / "hall.e57.octree/hall.e57.las.tmp"));

    LasFile las = readLas(conv.out);
    ASSERT_EQ(las.count, 4u);        // the invalid point of scan a is dropped
    EXPECT_EQ(las.offset[0], 10.0);  // floor of (10, 1, 0): the first valid point after its pose
    EXPECT_EQ(las.offset[1], 1.0);
    EXPECT_EQ(las.records[0].x, 0);
    EXPECT_EQ(las.records[0].y, 0);
    // The offset of the first scan holds for the whole file, so this x is far from it: (-0.2 - 10)
    // / 0.001 = -10200.
    EXPECT_EQ(las.records[1].x, static_cast<int32_t>(std::llround((-0.2 - 10.0) / 0.001)));
    EXPECT_EQ(las.records[1].red, 65535);
    EXPECT_EQ(las.records[2].red, 257);
    EXPECT_EQ(las.records[3].z, 100000);

    // Each scan gets a line, in scan order, and a scan without a pose stands at the origin.
    EXPECT_EQ(readBytes(d / "hall.e57.octree/hall.e57.las.station.txt"),
              "10.000000 0.000000 0.000000\n0.000000 0.000000 0.000000\n0.000000 0.000000 0.000000\n");
    EXPECT_FALSE(fs::exists(d / "hall.e57.octree/hall.e57.las.time.txt"));  // no scan has a time
    EXPECT_FALSE(fs::exists(d / "hall.e57.octree/hall.e57.las.normals"));   // no gridded scan
    ASSERT_FALSE(conv.progress.empty());
    EXPECT_EQ(conv.progress.back().second.rfind("Reading E57: ", 0), 0u);
}

TEST(E57Convert, NotesForUnusableScansAndAssumedIntensity) {
    TempDir d;
    e57test::File f;
    e57test::Scan a = e57test::xyzScan("first", {1}, {2}, {3});
    // A float intensity with no declared range is read as 0 to 1, so 0.25 becomes 0.25 * 65535 =
    // 16383.75, stored as 16384. This is what brings the second note.
    a.fields.push_back(e57test::floatField("intensity", {0.25}));
    e57test::Scan broken = e57test::xyzScan("second", {1}, {1}, {1});
    // A scan that declares points but has no data is skipped with a note, and the scans around it
    // are still converted.
    broken.writePoints = false;
    e57test::Scan eight = e57test::xyzScan("third", {1}, {2}, {3});
    eight.fields.push_back(e57test::intField("intensity", 0, 255, {51}));
    f.scans = {a, broken, eight};
    writeE57(d / "n.e57", f);

    Conversion conv = convertFile(d / "n.e57");
    ASSERT_TRUE(conv.ok) << conv.error;
    // Both notes share one string, in this order and separated by a space.
    EXPECT_EQ(conv.error,
              "second: no point data. No intensity range declared (no intensityLimits and no prototype "
              "minimum/maximum) -- a default was assumed, so the intensity view may be flat or over-bright.");
    LasFile las = readLas(conv.out);
    ASSERT_EQ(las.count, 2u);
    EXPECT_EQ(las.records[0].intensity, 16384);
    EXPECT_EQ(las.records[1].intensity, 13107);  // 51 / 255 of 65535
}

TEST(E57Convert, FailuresLeaveNoPartialFile) {
    TempDir d;
    // Enough points to spread the data over several checksummed pages, so the damage below sits
    // well inside the point data.
    const size_t n = 3000;
    std::vector<double> v(n, 1.0);
    e57test::File f;
    f.scans = {e57test::xyzScan("s", v, v, v)};
    e57test::Built b = e57test::buildE57(f);

    // An old conversion survives a failing new one.
    fs::create_directories(d / "t.e57.octree");
    writeBytes(d / "t.e57.octree/t.e57.las", "old");
    // The old LAS must be older than the source; otherwise it would be reused and the damaged file
    // would not be read.
    setAge(d / "t.e57.octree/t.e57.las", -100);
    std::string damaged = b.bytes;
    // Flips a single bit, which the page checksum must catch before the values are used.
    damaged[b.dataPhysical[0] + 1500] ^= 0x40;
    writeBytes(d / "t.e57", damaged);
    Conversion conv = convertFile(d / "t.e57");
    EXPECT_FALSE(conv.ok);
    EXPECT_EQ(conv.error, "E57 page checksum failed (file corrupt or not a real E57)");
    EXPECT_EQ(readBytes(d / "t.e57.octree/t.e57.las"), "old");
    EXPECT_FALSE(fs::exists(d / "t.e57.octree/t.e57.las.tmp"));

    std::string xmlDamaged = b.bytes;
    // The same damage in the XML part must fail with the same message, before there is any LAS.
    xmlDamaged[b.xmlPhysical + 30] ^= 0x40;
    writeBytes(d / "x.e57", xmlDamaged);
    conv = convertFile(d / "x.e57");
    EXPECT_EQ(conv.error, "E57 page checksum failed (file corrupt or not a real E57)");
    EXPECT_FALSE(fs::exists(d / "x.e57.octree/x.e57.las"));

    writeBytes(d / "cut.e57", b.bytes.substr(0, b.bytes.size() / 2));
    conv = convertFile(d / "cut.e57");
    EXPECT_FALSE(conv.ok);
    EXPECT_NE(conv.error.find("(truncated?)"), std::string::npos) << conv.error;

    // Every point invalid.
    e57test::Scan invalid = e57test::xyzScan("s", {1, 2}, {1, 2}, {1, 2});
    invalid.fields.push_back(e57test::intField("cartesianInvalidState", 0, 1, {1, 1}));
    writeE57(d / "i.e57", e57test::File{{invalid}});
    conv = convertFile(d / "i.e57");
    EXPECT_EQ(conv.error, "no points read");
    EXPECT_FALSE(fs::exists(d / "i.e57.octree/i.e57.las"));
    EXPECT_FALSE(fs::exists(d / "i.e57.octree/i.e57.las.tmp"));
}

TEST(E57Convert, SecondOpenReusesTheConversionAndRefreshesSidecars) {
    TempDir d;
    e57test::File f;
    e57test::Scan s = e57test::xyzScan("s", {1}, {2}, {3});
    f.hasCreation = true;
    f.creation = 1000000000.0;  // the scan has no time of its own: the file's stands in
    // A scan without data gives a note but no line in the time file.
    e57test::Scan gone = e57test::xyzScan("gone", {1}, {1}, {1});
    gone.writePoints = false;
    f.scans = {s, gone};
    writeE57(d / "h.e57", f);
    ASSERT_TRUE(convertFile(d / "h.e57").ok);
    fs::path las = d / "h.e57.octree/h.e57.las";
    fs::path timeFile = d / "h.e57.octree/h.e57.las.time.txt";
    // Start and end are both the creation time of the file, and the word "file" tells where they
    // came from; a scan with its own time has "scan" there.
    EXPECT_EQ(readBytes(timeFile), "1000000000.000 1000000000.000 0 file 2011-09-14T01:46:40Z\n");

    // Makes the LAS newer than the source, so that the second open can reuse it.
    setAge(d / "h.e57", -100);
    setAge(las, -50);
    // One sidecar is spoiled and another removed; both must be right again although the points are
    // not converted a second time.
    writeBytes(timeFile, "stale");
    fs::remove(d / "h.e57.octree/h.e57.las.station.txt");
    Conversion again = convertFile(d / "h.e57");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.out, las);
    // The note about the empty scan comes again on reuse, so a user opening the file later still
    // sees it.
    EXPECT_EQ(again.error, "gone: no point data.");
    EXPECT_TRUE(again.progress.empty());  // nothing was converted
    EXPECT_EQ(readBytes(timeFile), "1000000000.000 1000000000.000 0 file 2011-09-14T01:46:40Z\n");
    EXPECT_TRUE(fs::exists(d / "h.e57.octree/h.e57.las.station.txt"));

    setAge(d / "h.e57", 0);  // the source changed after the conversion
    Conversion third = convertFile(d / "h.e57");
    ASSERT_TRUE(third.ok);
    EXPECT_FALSE(third.progress.empty());
}

TEST(E57Convert, LegacyLayoutIsMovedThenConverted) {
    TempDir d;
    writeE57(d / "hall.e57", e57test::File{{e57test::xyzScan("s", {1}, {2}, {3})}});
    // The source is made older, so that the legacy LAS counts as fresh once it has been moved.
    setAge(d / "hall.e57", -100);
    writeBytes(d / "hall.e57.las", "legacy las");
    writeBytes(d / "hall.e57.names", "# names");
    Conversion conv = convertFile(d / "hall.e57");
    ASSERT_TRUE(conv.ok) << conv.error;
    EXPECT_FALSE(fs::exists(d / "hall.e57.las"));
    EXPECT_EQ(readBytes(d / "hall.e57.octree/hall.e57.names"), "# names");
    // The moved legacy file is newer than the source and was written before normals and
    // intensities existed; this source has neither, so it stays.
    EXPECT_EQ(readBytes(conv.out), "legacy las");
}

TEST(E57Convert, GriddedScanWritesNormalsFacingTheScanner) {
    TempDir d;
    e57test::File f;
    // Turning the scan by 90 degrees shows whether normals follow the pose; the shift by (1, 2, 3)
    // must have no effect on them.
    f.scans = {withPose(wallScan(30, 40), M_PI / 2, 1, 2, 3)};
    writeE57(d / "w.e57", f);
    Conversion conv = convertFile(d / "w.e57");
    ASSERT_TRUE(conv.ok) << conv.error;
    std::vector<tolm::PackedNormal> normals;
    // Reading needs the exact number of points, 30 * 40 = 1200.
    ASSERT_TRUE(tolm::readNormalsSidecar(tolm::withSuffix(conv.out, ".normals"), 1200, normals));
    size_t with = 0;
    for (const tolm::PackedNormal& n : normals) {
        // Points without a normal are passed over here, but the count after the loop demands all
        // 1200, so they cannot go unnoticed.
        if (!n.valid) continue;
        ++with;
        // The wall's normal (-1, 0, 0) toward the scanner, turned 90 degrees about Z.
        EXPECT_NEAR(n.x, 0, 2);
        // A component of -1 is packed as -127; the margin of 2 leaves room for rounding and for
        // the estimate.
        EXPECT_NEAR(n.y, -127, 2);
        EXPECT_NEAR(n.z, 0, 2);
    }
    EXPECT_EQ(with, 1200u);
    EXPECT_NE(conv.progress.back().second.find("Normals on 100% of the points"), std::string::npos);
}

TEST(E57Convert, StaleOlderConversionsAndTheConversionRecord) {
    TempDir d;
    // A gridded scan too large for normals (rows x columns above the limit): no sidecar, yet
    // the second open must not take the LAS for an older conversion.
    e57test::Scan big = e57test::xyzScan("big", {1, 2}, {1, 2}, {1, 2});
    // Two points are enough: the declared grid of 10000 by 10000 cells is what counts as too
    // large.
    big.fields.push_back(e57test::intField("rowIndex", 0, 9999, {0, 1}));
    big.fields.push_back(e57test::intField("columnIndex", 0, 9999, {0, 1}));
    // Zeros in the LAS look the same as intensity that was never written, so here too only the
    // conversion record shows that the LAS is up to date.
    big.fields.push_back(e57test::intField("intensity", 0, 255, {0, 0}));  // all zero
    big.hasBounds = true;
    big.rowMax = big.colMax = 9999;
    writeE57(d / "big.e57", e57test::File{{big}});
    setAge(d / "big.e57", -100);
    Conversion conv = convertFile(d / "big.e57");
    ASSERT_TRUE(conv.ok) << conv.error;
    EXPECT_FALSE(fs::exists(tolm::withSuffix(conv.out, ".normals")));

    fs::path folder = d / "big.e57.octree";
    // Stands in for a built octree and the user's own files in the same folder; each file holds
    // its own name.
    for (const char* name : {"metadata.json", "points.bin", "crops.txt", "grid.bin", "grid.txt", "names.txt"})
        writeBytes(folder / name, name);
    conv = convertFile(d / "big.e57");
    ASSERT_TRUE(conv.ok);
    EXPECT_TRUE(conv.progress.empty()) << "converted again";
    EXPECT_TRUE(fs::exists(folder / "points.bin"));

    // Without the record (an older version's conversion) the missing normals make it stale:
    // the octree files built from the old LAS go, the user's files stay.
    fs::remove(e57::conversionRecordPath(conv.out));
    conv = convertFile(d / "big.e57");
    ASSERT_TRUE(conv.ok);
    EXPECT_FALSE(conv.progress.empty());
    EXPECT_FALSE(fs::exists(folder / "metadata.json"));
    EXPECT_FALSE(fs::exists(folder / "points.bin"));
    for (const char* name : {"crops.txt", "grid.bin", "grid.txt", "names.txt"})
        EXPECT_TRUE(fs::exists(folder / name));
}

TEST(E57Convert, OlderConversionWithoutIntensityIsRedone) {
    TempDir d;
    e57test::Scan s = e57test::xyzScan("s", {1}, {2}, {3});
    s.fields.push_back(e57test::intField("intensity", 0, 255, {200}));
    writeE57(d / "i.e57", e57test::File{{s}});
    setAge(d / "i.e57", -100);
    Conversion conv = convertFile(d / "i.e57");
    ASSERT_TRUE(conv.ok);
    EXPECT_TRUE(e57::lasHasIntensity(conv.out));

    // An older version's LAS of the same point without intensity, and no record.
    std::string las = readBytes(conv.out);
    // Clears the two intensity bytes of the only record, which leaves the whole LAS without
    // intensity.
    las[227 + 12] = las[227 + 13] = 0;
    // Writing the file again leaves it newer than the source, so its age gives no cause to
    // convert; the missing intensity has to.
    writeBytes(conv.out, las);
    fs::remove(e57::conversionRecordPath(conv.out));
    EXPECT_FALSE(e57::lasHasIntensity(conv.out));
    conv = convertFile(d / "i.e57");
    ASSERT_TRUE(conv.ok);
    EXPECT_FALSE(conv.progress.empty());
    EXPECT_TRUE(e57::lasHasIntensity(conv.out));
}

TEST(E57Convert, ScanWithoutRowIndexWritesNoNormals) {
    TempDir d;
    e57test::Scan s = wallScan(4, 4);
    // The column index alone does not make a grid, so there are no neighbours to take normals
    // from. The conversion itself must still succeed.
    s.fields.erase(s.fields.begin() + 3);  // rowIndex
    writeE57(d / "r.e57", e57test::File{{s}});
    Conversion conv = convertFile(d / "r.e57");
    ASSERT_TRUE(conv.ok);
    EXPECT_FALSE(fs::exists(tolm::withSuffix(conv.out, ".normals")));
}

// A line holds start, end, the atomic clock flag, the origin of the time and the start as text.
// The text is cut to whole seconds, so 1000000000.5 ends in 40Z.
TEST(E57Convert, TimeSidecarAndUtcText) {
    e57::FileInfo info;
    e57::ScanInfo a;
    a.usable = true;
    a.ownTimes = true;
    a.startTime = 1000000000.5;
    a.endTime = 1000000100.25;
    a.atomicClock = true;
    e57::ScanInfo b;  // no own time, and the file has none: no line
    b.usable = true;
    info.scans = {a, b};
    EXPECT_EQ(e57::timeFileText(info), "1000000000.500 1000000100.250 1 scan 2011-09-14T01:46:40Z\n");
    // Zero, negative times and times too large for a calendar date give empty text. Seconds count
    // from the start of 6 January 1980, so 1.0 is one second past midnight.
    EXPECT_EQ(e57::gpsTimeText(0.0), "");
    EXPECT_EQ(e57::gpsTimeText(-5.0), "");
    EXPECT_EQ(e57::gpsTimeText(1e300), "");
    EXPECT_EQ(e57::gpsTimeText(1.0), "1980-01-06T00:00:01Z");
}
