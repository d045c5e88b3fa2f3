/*
 * Checks writeVisibleLas by saving small hand-made clouds and reading the result back, either as
 * raw bytes at their LAS offsets or through LasReader. Several tests start from a copy of
 * sampleCloud and change only what they are about: hidden points, classes, GPS times or the
 * source's layout. Between them they fix which points are written, the format, scale and offset
 * chosen, what is reported as not kept, and that a refused save leaves the old file alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "cloudstore/las_reader.h"
#include "cloudstore/visible_las_writer.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

// Copies the value out because LAS fields are not aligned. The field must lie wholly within s, as
// the offset is not checked.
template <class T>
T lasField(const std::string& s, size_t off) {
    T v;
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

// Four points relative to the origin, the second hidden by NaN coordinates. Written records 0, 1
// and 2 are therefore cloud points 0, 2 and 3. Each normal's x is its point's index, which shows
// whose normal was written.
LoadedOctree sampleCloud() {
    LoadedOctree c;
    c.origin = glm::dvec3(1000.0, 2000.0, 30.0);
    c.points.resize(4);
    c.points[0] = {1.2345f, -0.0004f, 2.0f, 10, 20, 30, 255};
    c.points[1] = {std::nanf(""), std::nanf(""), std::nanf(""), 1, 1, 1, 1};
    c.points[2] = {-5.0f, 3.0f, -1.0f, 0, 0, 0, 0};
    c.points[3] = {4.0f, 8.0f, 1.0f, 255, 255, 255, 128};
    c.classes = {2, 3, 20, 31};
    c.normals.resize(4);
    for (int i = 0; i < 4; ++i) c.normals[static_cast<size_t>(i)] = {static_cast<int8_t>(i), 0, 127, 1};
    return c;
}

}  // namespace

TEST(VisibleLasWriter, WritesTheVisiblePointsAsLas12) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("out.las");
    const LoadedOctree c = sampleCloud();
    std::string err;
    std::vector<float> steps;
    ASSERT_TRUE(writeVisibleLas(path, c, &err, nullptr, [&](float f) { steps.push_back(f); })) << err;
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1.0f);
    const std::string f = cstest::readBytes(path);
    // A LAS 1.2 header of 227 bytes and three format 2 records of 26, which makes 305.
    ASSERT_EQ(f.size(), 227u + 3 * 26);
    EXPECT_EQ(f.substr(26, 6), std::string("NIRPO\0", 6));
    EXPECT_EQ(f.substr(58, 6), std::string("NIRPO\0", 6));
    EXPECT_EQ(lasField<uint16_t>(f, 92), 2026);
    EXPECT_EQ(lasField<uint32_t>(f, 107), 3u);
    // The count of first returns equals the point count, as each point is written as a single
    // return.
    EXPECT_EQ(lasField<uint32_t>(f, 111), 3u);
    // The offset lies at the centre of the points, in whole metres.
    EXPECT_DOUBLE_EQ(lasField<double>(f, 155), 1000.0);
    // y runs from 1999.9996 to 2008, so its centre 2003.9998 becomes 2004; x runs from 995 to
    // 1004, and 999.5 becomes 1000.
    EXPECT_DOUBLE_EQ(lasField<double>(f, 163), 2004.0);
    EXPECT_DOUBLE_EQ(lasField<double>(f, 187), 995.0);  // min x, the hidden point left out
    EXPECT_DOUBLE_EQ(lasField<double>(f, 179), 1004.0);
    // First record: x 1.2345 (1.23450005 as a float) -> 1235; y -0.0004 - 4 -> -4000.
    EXPECT_EQ(lasField<int32_t>(f, 227), 1235);
    EXPECT_EQ(lasField<int32_t>(f, 231), -4000);
    // This cloud has no 16-bit intensities, so the value comes from the point's fourth byte: 255 *
    // 257 = 65535.
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 12), 65535);
    // Return 1 of 1: the return number in the low three bits and the number of returns in the next
    // three, 1 + 8.
    EXPECT_EQ(static_cast<uint8_t>(f[227 + 14]), 9);
    EXPECT_EQ(f[227 + 15], 2);
    // Eight-bit colours are spread over 16 bits by 257, so 10 becomes 2570 and 255 would become
    // 65535.
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 20), 2570);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 22), 5140);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 24), 7710);
    EXPECT_EQ(f[227 + 26 + 15], 20);
    // The normals sidecar follows the written points.
    const std::string n = cstest::readBytes(path + ".normals");
    // The sidecar has a 16-byte head and four bytes for each written point; the hidden point has
    // no entry, or the normals would shift against the records.
    ASSERT_EQ(n.size(), 16u + 3 * 4);
    EXPECT_EQ(n.substr(0, 8), "TOLMNRM1");
    EXPECT_EQ(lasField<uint64_t>(n, 8), 3u);
    EXPECT_EQ(n[16 + 4], 2);  // the third point's normal
    // And the file reads back.
    LasReader r;
    ASSERT_TRUE(r.open(path, &err)) << err;
    std::vector<LasPoint> pts;
    ASSERT_EQ(r.readBatch(pts, 10), 3u);
    EXPECT_NEAR(pts[1].x, 995.0, 1e-9);
    EXPECT_NEAR(pts[2].y, 2008.0, 1e-9);
}

TEST(VisibleLasWriter, ColoursClassesAndNormalsFollowTheirArrays) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("out.las");
    LoadedOctree c = sampleCloud();
    c.classes.pop_back();  // not one per point: class 1 everywhere
    c.normals.clear();
    // A sidecar left by an earlier save must go when the cloud has no normals, or it would be
    // taken for the new file's.
    cstest::writeBytes(path + ".normals", "stale");
    // Three bytes for each of the cloud's four points, the hidden one included, so index 6 is the
    // red of point 2, which is the second record.
    std::vector<uint8_t> colours(12, 0);
    colours[6] = 1;  // third point red 1
    std::string err;
    ASSERT_TRUE(writeVisibleLas(path, c, &err, &colours)) << err;
    const std::string f = cstest::readBytes(path);
    EXPECT_EQ(f[227 + 15], 1);
    // The given colours replace the cloud's own, whose red here is 10.
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 20), 0);
    EXPECT_EQ(lasField<uint16_t>(f, 227 + 26 + 20), 257);
    EXPECT_FALSE(fs::exists(path + ".normals"));
    // Five bytes are not three for each point, so the array is ignored and the cloud's own red 10
    // is written again.
    std::vector<uint8_t> wrong(5, 9);
    ASSERT_TRUE(writeVisibleLas(path, c, &err, &wrong)) << err;
    EXPECT_EQ(lasField<uint16_t>(cstest::readBytes(path), 227 + 20), 2570);
}

TEST(VisibleLasWriter, RefusalsLeaveTheOldFileInPlace) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("keep.las");
    cstest::writeBytes(path, "old file");
    LoadedOctree c = sampleCloud();
    for (OctreePoint& p : c.points) p.x = p.y = p.z = std::nanf("");
    std::string err;
    EXPECT_FALSE(writeVisibleLas(path, c, &err));
    EXPECT_EQ(err, "no visible points to save");
    EXPECT_EQ(cstest::readBytes(path), "old file");

    c = sampleCloud();
    // With no source known the scale is 1 mm, and 5,000 km takes 5.0e9 steps where 32 bits hold
    // about 4.29e9.
    c.points[3].x = 5.0e6f;  // wider than 2^32 millimetres
    EXPECT_FALSE(writeVisibleLas(path, c, &err));
    EXPECT_EQ(err, "the points spread over more than 4,294 km, beyond what a LAS file holds at their scale");
    EXPECT_EQ(cstest::readBytes(path), "old file");

    // The writer does not create missing folders; the system's reason is passed on in the message.
    EXPECT_FALSE(writeVisibleLas(tmp.file("no/such/folder/x.las"), sampleCloud(), &err));
    EXPECT_EQ(err, "cannot open the file for writing: No such file or directory");
}

// LAS 1.2 holds five class bits: a class above 31 makes the file LAS 1.4 with point format 7;
// GPS times the cloud holds take format 3 (or 7). Every field reads back as the cloud held it.
TEST(VisibleLasWriter, LayoutFollowsWhatTheCloudHolds) {
    struct Case {
        const char* name;
        uint8_t topClass;
        bool gps;
        uint8_t versionMinor, format;
        uint16_t recordLength;
    } cases[] = {
        {"classes up to 31", 31, false, 2, 2, 26},
        {"GPS time", 31, true, 2, 3, 34},
        {"class 32", 32, false, 4, 7, 36},
        {"class 255 and GPS time", 255, true, 4, 7, 36},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cstest::TempDir tmp;
        const std::string path = tmp.file("out.las");
        LoadedOctree c = sampleCloud();
        // The top class sits on the first point, which is visible, so it is among the written
        // classes that decide the layout.
        c.classes = {k.topClass, 3, 0, 7};
        // None of the visible values is a multiple of 257, so intensities widened from eight bits
        // would not pass.
        c.intensities = {51, 60000, 2438, 700};
        // The visible times are exact in binary, so they can be compared for equality.
        if (k.gps) c.gpsTimes = {1.5e8 + 0.125, 0, -3.25, 4.0e8};
        std::string err, notKept;
        ASSERT_TRUE(writeVisibleLas(path, c, &err, nullptr, {}, &notKept)) << err;
        EXPECT_EQ(notKept, "");  // no source to compare with
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        EXPECT_EQ(r.versionMinor, k.versionMinor);
        EXPECT_EQ(r.pointFormat, k.format);
        EXPECT_EQ(r.recordLength, k.recordLength);
        EXPECT_EQ(r.pointCount, 3u);
        std::vector<LasPoint> pts;
        ASSERT_EQ(r.readBatch(pts, 10), 3u);
        const size_t kept[3] = {0, 2, 3};  // the second point is hidden
        for (int j = 0; j < 3; ++j) {
            const size_t i = kept[j];
            EXPECT_EQ(pts[size_t(j)].classification, c.classes[i]) << j;
            EXPECT_EQ(pts[size_t(j)].intensity, c.intensities[i]) << j;
            // Format 7 has a GPS field even when the cloud holds no times, and it then reads as 0.
            EXPECT_EQ(pts[size_t(j)].gpsTime, k.gps ? c.gpsTimes[i] : 0.0) << j;
            EXPECT_NEAR(pts[size_t(j)].x, c.points[i].x + c.origin.x, 0.0005) << j;
        }
    }
}

// A cloud far from its origin (a UTM cloud placed beside a local one) saves: the offset lies
// where the points are, not at the origin.
TEST(VisibleLasWriter, OffsetLiesWhereThePointsAre) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("utm.las");
    LoadedOctree c;
    c.points = {{500000.0f, 5000000.0f, 100.0f, 1, 2, 3, 4}, {500100.0f, 5000100.0f, 120.0f, 1, 2, 3, 4}};
    std::string err;
    ASSERT_TRUE(writeVisibleLas(path, c, &err)) << err;
    LasReader r;
    ASSERT_TRUE(r.open(path, &err)) << err;
    EXPECT_DOUBLE_EQ(r.offset[0], 500050.0);
    // Measured from an offset of 0 at 1 mm, this y would need 5.0e9 steps, more than a signed
    // 32-bit coordinate holds (2,147,483,647).
    EXPECT_DOUBLE_EQ(r.offset[1], 5000050.0);
    std::vector<LasPoint> pts;
    ASSERT_EQ(r.readBatch(pts, 10), 2u);
    EXPECT_DOUBLE_EQ(pts[1].y, 5000100.0);
    EXPECT_DOUBLE_EQ(pts[0].z, 100.0);
}

// The scale is the source's, or 1 mm where the source's is coarser; the source's offset stays
// where every point fits at it, so the stored integers are the source's.
TEST(VisibleLasWriter, ScaleAndOffsetFollowTheSource) {
    // In the third case the source's offset lies about 1,001,000 m away, some 4.0e9 steps of
    // 0.00025, so the centre 999.5 is used. It is not rounded to a whole metre, as it already lies
    // on the source's grid. In the last case 4,500 km at 1 mm would take 4.5e9 steps, so the
    // source's coarser scale stays.
    struct Case {
        const char* name;
        double sourceScale, sourceOffset, scale, offset;
    } cases[] = {
        {"quarter millimetre", 0.00025, 1000.0, 0.00025, 1000.0},
        {"centimetre", 0.01, 1000.0, 0.001, 1000.0},
        {"offset far away: the centre, on its grid", 0.00025, -1.0e6, 0.00025, 999.5},
        {"metre, wider than 2^32 mm", 1.0, 1000.0, 1.0, 1000.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cstest::TempDir tmp;
        const std::string path = tmp.file("out.las");
        LoadedOctree c = sampleCloud();
        if (k.sourceScale >= 1.0) c.points[3].x = 4.5e6f;  // 4,500 km from the others
        c.source.known = true;
        c.source.pointFormat = 2;
        for (int a = 0; a < 3; ++a) {
            c.source.scale[a] = k.sourceScale;
            c.source.offset[a] = k.sourceOffset;
        }
        std::string err;
        ASSERT_TRUE(writeVisibleLas(path, c, &err)) << err;
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        EXPECT_DOUBLE_EQ(r.scale[0], k.scale);
        EXPECT_DOUBLE_EQ(r.offset[0], k.offset);
        std::vector<LasPoint> pts;
        ASSERT_EQ(r.readBatch(pts, 10), 3u);
        // Rounding to the grid moves a coordinate by at most half a step; the small addition
        // allows for the float the cloud stores.
        EXPECT_NEAR(pts[0].x, 1001.2345, k.scale / 2 + 1e-7);
        EXPECT_NEAR(pts[2].x, c.points[3].x + 1000.0, k.scale / 2 + 1e-7);
    }
}

// What the file cannot keep of the source is named, never dropped in silence.
TEST(VisibleLasWriter, NamesWhatTheSourceHeldAndTheFileDoesNot) {
    // A field is named only if the source's format has it and the cloud does not hold it: format 8
    // with its GPS times loaded leaves them out of the list, format 10 without them puts them
    // first.
    struct Case {
        const char* name;
        uint8_t format;
        uint16_t extraBytes;
        bool gpsHeld, intensitiesHeld;
        const char* notKept;
    } cases[] = {
        {"format 2, all held", 2, 0, false, true, ""},
        {"format 1 with its GPS times", 1, 0, true, true, ""},
        {"format 1 without them", 1, 0, false, true, "GPS time"},
        {"old octree, no 16-bit intensities", 2, 0, false, false, "the 16-bit intensities"},
        {"format 8 with extra bytes", 8, 3, true, true, "near-infrared values and extra bytes"},
        {"format 10", 10, 4, false, true, "GPS time, near-infrared values, extra bytes and waveforms"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cstest::TempDir tmp;
        LoadedOctree c = sampleCloud();
        c.source.known = true;
        c.source.pointFormat = k.format;
        c.source.extraBytes = k.extraBytes;
        if (k.gpsHeld) c.gpsTimes.assign(c.points.size(), 1.0);
        if (k.intensitiesHeld) c.intensities.assign(c.points.size(), 7);
        // Starts with text in it, so the first case also shows that the writer clears the string
        // when nothing is lost.
        std::string err, notKept = "stale";
        ASSERT_TRUE(writeVisibleLas(tmp.file("out.las"), c, &err, nullptr, {}, &notKept)) << err;
        EXPECT_EQ(notKept, k.notKept);
    }
}
