/*
 * Builds small E57 files in memory, writes them to a temporary folder and checks the points, or
 * the error text, that come back from decoding. Many tests go through decodeScan, which follows
 * the reading path of header, XML tree, prototype and point batches, and collects everything into
 * one Decoded value. The damage test calls decodePoints on a section directly, because its
 * truncated file has no XML left to read. Expected numbers are worked out by hand from the stored
 * values, so they pin down rounding, clamping and batch size as well as plain decoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "e57_test_writer.h"
#include "formats/e57_decode.h"
#include "test_files.h"

using namespace e57;
using namespace formats_test;

namespace {

// Result of one decode. It starts as a failure with no points, so an early return reports failure
// without further work.
struct Decoded {
    bool ok = false;
    std::string error;
    bool defaultIntensity = false;
    std::vector<Pt> points;
};

// Writes the file and decodes its first scan (or scan `index`).
Decoded decodeScan(const e57test::File& file, size_t index = 0, const DecodeProgressFn& progress = {},
                   int threads = 0) {
    TempDir d;
    e57test::Built b = e57test::buildE57(file);
    writeBytes(d / "t.e57", b.bytes);
    Decoded out;
    Reader r;
    XmlNode root;
    FileInfo info;
    // Later steps need the XML tree, so an unreadable header ends here with ok still false and the
    // reason in error.
    if (!readHeaderAndXml(d / "t.e57", r, root, &out.error)) return out;
    catalogueFromXml(root, info, &out.error);
    // The index counts the scans under data3D from 0 and must name one that the test file holds.
    const XmlNode& scan = findData3D(root)->children[index];
    const XmlNode* points = findChild(&scan, "points");
    std::vector<FieldDesc> fields;
    // A failed expectation is recorded but does not stop the function, so the decode below still
    // runs.
    EXPECT_TRUE(parsePrototype(*findChild(points, "prototype"), fields, &out.error));
    DecodeOptions opt;
    opt.threads = threads;
    // The sink appends, so batches delivered before an error or a cancel stay in points;
    // ProgressAndCancel counts them.
    out.ok = decodePointBatches(
        r, attrCount(points, "fileOffset"), fields, attrCount(points, "recordCount"), readLimits(scan),
        [&](const Pt* p, size_t n) { out.points.insert(out.points.end(), p, p + n); }, progress, &out.error,
        &out.defaultIntensity, opt);
    return out;
}

e57test::File fileOf(const e57test::Scan& s) {
    e57test::File f;
    f.scans.push_back(s);
    return f;
}

}  // namespace

TEST(E57Decode, InvalidStateAndSphericalCoordinates) {
    e57test::Scan s = e57test::xyzScan("s", {1, 2}, {0, 0}, {0, 0});
    // The flag is 1 for the first point and 0 for the second. A flagged point is still delivered,
    // marked as not valid, so point numbering keeps matching the records.
    s.fields.push_back(e57test::intField("cartesianInvalidState", 0, 2, {1, 0}));
    Decoded d = decodeScan(fileOf(s));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.points.size(), 2u);
    EXPECT_FALSE(d.points[0].valid);
    EXPECT_TRUE(d.points[1].valid);
    // Without a rowIndex field the row is -1, which cannot be mistaken for row 0.
    EXPECT_EQ(d.points[1].row, -1);

    // Range 10 at azimuth 90 degrees and elevation 0 lies on the Y axis: x = 10 cos 0 cos 90 = 0,
    // y = 10 cos 0 sin 90 = 10, z = 10 sin 0 = 0.
    e57test::Scan sph;
    sph.fields = {e57test::floatField("sphericalRange", {10}, false),
                  e57test::floatField("sphericalAzimuth", {M_PI / 2}, false),
                  e57test::floatField("sphericalElevation", {0}, false)};
    d = decodeScan(fileOf(sph));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_NEAR(d.points[0].x, 0.0, 1e-12);
    EXPECT_NEAR(d.points[0].y, 10.0, 1e-12);
    EXPECT_NEAR(d.points[0].z, 0.0, 1e-12);
}

TEST(E57Decode, IntensityAndColourScaling) {
    e57test::Scan s = e57test::xyzScan("s", {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    s.fields.push_back(e57test::intField("intensity", 0, 4095, {4095, 0, 2048}));
    s.fields.push_back(e57test::intField("colorRed", 0, 65535, {65535, 0, 257}));
    s.fields.push_back(e57test::intField("colorGreen", 10, 10, {10, 10, 10}));  // no bits: minimum
    Decoded d = decodeScan(fileOf(s));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.points[0].intensity, 65535);
    EXPECT_EQ(d.points[1].intensity, 0);
    // 2048 / 4095 * 65535 is about 32775.502, which rounds to 32776. The red value 257 of 65535 is
    // exactly 1 of 255.
    EXPECT_EQ(d.points[2].intensity, 32776);
    EXPECT_EQ(d.points[0].red, 255);
    EXPECT_EQ(d.points[2].red, 1);
    EXPECT_EQ(d.points[1].green, 10);  // min == max: raw value clamped to 0..255
    EXPECT_EQ(d.points[0].blue, 0);    // no blue field
    EXPECT_FALSE(d.defaultIntensity);

    e57test::Scan f = e57test::xyzScan("f", {0}, {0}, {0});
    f.fields.push_back(e57test::floatField("intensity", {0.5}));
    d = decodeScan(fileOf(f));
    ASSERT_TRUE(d.ok) << d.error;
    // With no limits declared the range 0..1 is assumed and reported through defaultIntensity: 0.5
    // * 65535 = 32767.5, rounded up to 32768.
    EXPECT_EQ(d.points[0].intensity, 32768);
    EXPECT_TRUE(d.defaultIntensity);

    f.hasIntensityLimits = true;  // the scan's declared limits stand in for the field's
    f.intensityLimits[0] = 0.0;
    f.intensityLimits[1] = 2.0;
    d = decodeScan(fileOf(f));
    // Within 0..2 the same 0.5 is a quarter of the range: 0.25 * 65535 = 16383.75, which rounds to
    // 16384.
    EXPECT_EQ(d.points[0].intensity, 16384);
    EXPECT_FALSE(d.defaultIntensity);
}

TEST(E57Decode, GridIndicesRoundHalfAwayFromZeroAndSaturate) {
    // A scaled row index on and beside the halves, and past the int range at both ends; in one
    // record and in as many as its stored values (where they are looked up by the stored value).
    struct Case {
        double scale, offset, raw;
        int32_t row;
    };
    // Traced: -5 * 0.5 = -2.5 goes away from zero to -3, while 0.25 goes to 0. Near the top,
    // 2147483646 + 0.5 rounds to exactly INT32_MAX; near the bottom, -2147483648 + 0.5 rounds back
    // to INT32_MIN. The 3e9 offsets lie outside the int range and must stick at its ends instead
    // of wrapping.
    const Case cases[] = {{0.5, 0.0, -5, -3},
                          {0.5, 0.0, -3, -2},
                          {0.5, 0.0, -1, -1},
                          {0.5, 0.0, 1, 1},
                          {0.5, 0.0, 3, 2},
                          {0.25, 0.0, 1, 0},
                          {0.25, 0.0, -1, 0},
                          {0.25, 0.0, 3, 1},
                          {0.25, 0.0, -3, -1},
                          {0.5, 2147483646.0, 1, INT32_MAX},
                          {0.5, -2147483648.0, 1, INT32_MIN},
                          {0.5, -2147483648.0, 3, -2147483647},
                          {1.0, 3e9, 0, INT32_MAX},
                          {1.0, -3e9, 0, INT32_MIN}};
    for (const Case& c : cases)
        for (size_t records : {1, 64}) {
            e57test::Scan s = e57test::xyzScan("s", std::vector<double>(records, 0.0), std::vector<double>(records, 0.0),
                                               std::vector<double>(records, 0.0));
            // The raw range -8..8 has 17 possible values, so 64 records outnumber them and a
            // single record does not.
            s.fields.push_back(
                e57test::scaledField("rowIndex", c.scale, c.offset, -8, 8, std::vector<double>(records, c.raw)));
            Decoded d = decodeScan(fileOf(s));
            ASSERT_TRUE(d.ok) << d.error;
            ASSERT_EQ(d.points.size(), records);
            EXPECT_EQ(d.points.back().row, c.row) << c.raw << " x " << c.scale << " + " << c.offset << ", " << records;
        }
}

TEST(E57Decode, ChannelsRoundHalfUpAndClamp) {
    // A float intensity (0..1 by default) scaled to 0..65535: halves round up, the ends clamp.
    struct Case {
        double raw;
        uint16_t intensity;
    };
    // The two smallest cases scale to 1.6 and 0.49 steps, giving 2 and 0. NaN has no place in the
    // range and must come out as 0.
    const Case cases[] = {{0.5, 32768}, {1.0, 65535}, {2.0, 65535},        {-1.0, 0},
                          {0.0, 0},     {std::nan(""), 0}, {1.6 / 65535.0, 2}, {0.49 / 65535.0, 0}};
    for (const Case& c : cases) {
        e57test::Scan s = e57test::xyzScan("s", {0}, {0}, {0});
        s.fields.push_back(e57test::floatField("intensity", {c.raw}, false));
        Decoded d = decodeScan(fileOf(s));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.points[0].intensity, c.intensity) << c.raw;
    }
    // Integer channels in a few records and in more than their stored values: a 12-bit
    // intensity, and a red whose offset makes some values negative (no colour at all).
    struct Stored {
        double intensity, red, green;
        uint16_t wantIntensity, wantRed, wantGreen;
    };
    // Stored red 20 means 20 - 10 = 10, which lies 20 steps above the lowest value -10 and so
    // gives 20. Stored 5 and 9 mean -5 and -1: a negative red also clears the green of that
    // record, though its own 7 or 1 is valid. Stored red 10 means exactly 0 and keeps its colour.
    const Stored stored[] = {{4095, 20, 7, 65535, 20, 7}, {0, 5, 7, 0, 0, 0},        {2048, 10, 255, 32776, 10, 255},
                             {1, 255, 0, 16, 255, 0},     {4094, 9, 1, 65519, 0, 0}};
    // One copy makes 5 records, and 1000 copies make 5000, more than the 4096 values a 12-bit
    // intensity can take.
    for (size_t copies : {1, 1000}) {
        std::vector<double> in, red, green;
        for (size_t k = 0; k < copies; ++k)
            for (const Stored& v : stored) {
                in.push_back(v.intensity);
                red.push_back(v.red);
                green.push_back(v.green);
            }
        std::vector<double> zero(in.size(), 0.0);
        e57test::Scan s = e57test::xyzScan("s", zero, zero, zero);
        s.fields.push_back(e57test::intField("intensity", 0, 4095, in));
        s.fields.push_back(e57test::scaledField("colorRed", 1.0, -10.0, 0, 255, red));
        s.fields.push_back(e57test::intField("colorGreen", 0, 255, green));
        Decoded d = decodeScan(fileOf(s));
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.points.size(), in.size());
        for (size_t i = 0; i < d.points.size(); ++i) {
            // The records repeat the table in order, so the remainder finds the row a point came
            // from.
            const Stored& v = stored[i % std::size(stored)];
            EXPECT_EQ(d.points[i].intensity, v.wantIntensity) << i << " of " << copies;
            EXPECT_EQ(d.points[i].red, v.wantRed) << i << " of " << copies;
            EXPECT_EQ(d.points[i].green, v.wantGreen) << i << " of " << copies;
        }
    }
}

TEST(E57Decode, PacketsAndOddBitWidthsAcrossThreads) {
    // 19-bit scaled integers, grid indices and colours over many packets with empty packets
    // between them; every split of the streams must decode to the written values.
    std::mt19937 rng(42);
    // More than one batch of 65536 points, and no multiple of the packet size: 90 packets of 777
    // records leave 71 for the last.
    const size_t n = 70001;
    std::vector<double> x(n), y(n), row(n), red(n);
    // The fixed seed gives the same values on every run. The ranges stay inside the limits
    // declared for the fields below.
    for (size_t i = 0; i < n; ++i) {
        x[i] = static_cast<double>(rng() % 500000);
        y[i] = -static_cast<double>(rng() % 262144);
        row[i] = static_cast<double>(5 + rng() % 300);
        red[i] = static_cast<double>(rng() % 256);
    }
    e57test::Scan s;
    // The 524288 values of X and the 262145 of Y need 19 bits, the 300 row values need 9 and red
    // needs 8, so value boundaries fall differently in the streams.
    s.fields = {e57test::scaledField("cartesianX", 0.001, 10.0, 0, 524287, x),
                e57test::scaledField("cartesianY", 0.001, 0.0, -262144, 0, y),
                e57test::floatField("cartesianZ", std::vector<double>(n, 1.25), false),
                e57test::intField("rowIndex", 5, 304, row), e57test::intField("colorRed", 0, 255, red)};
    s.recordsPerPacket = 777;
    s.emptyPacketBetween = true;
    for (int threads : {1, 8}) {
        Decoded d = decodeScan(fileOf(s), 0, {}, threads);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.points.size(), n);
        // Sampling by 997, which shares no factor with 777, lands at changing places within the
        // packets. The steps miss the final point, so it is checked separately after the loop.
        for (size_t i = 0; i < n; i += 997) {
            EXPECT_NEAR(d.points[i].x, x[i] * 0.001 + 10.0, 1e-9) << i;
            EXPECT_NEAR(d.points[i].y, y[i] * 0.001, 1e-9) << i;
            EXPECT_EQ(d.points[i].z, 1.25);
            EXPECT_EQ(d.points[i].row, static_cast<int>(row[i]));
            EXPECT_EQ(d.points[i].red, static_cast<int>(red[i]));
        }
        EXPECT_NEAR(d.points[n - 1].x, x[n - 1] * 0.001 + 10.0, 1e-9);
    }
}

TEST(E57Decode, ProgressAndCancel) {
    const size_t n = 140000;
    e57test::Scan s;
    s.fields = {e57test::intField("cartesianX", 0, 7, std::vector<double>(n, 3))};
    std::vector<uint64_t> calls;
    Decoded d = decodeScan(fileOf(s), 0, [&](uint64_t done) {
        calls.push_back(done);
        return true;
    });
    ASSERT_TRUE(d.ok) << d.error;
    // 140000 points are two full batches of 65536 and a rest of 8928; the rest brings no further
    // call.
    EXPECT_EQ(calls, (std::vector<uint64_t>{65536, 131072}));

    d = decodeScan(fileOf(s), 0, [](uint64_t) { return false; });
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "cancelled");
    // A batch reaches the sink before progress is asked, so refusing at the first call still
    // leaves that batch behind.
    EXPECT_EQ(d.points.size(), 65536u);
}

TEST(E57Decode, BrokenSections) {
    e57test::Scan base = e57test::xyzScan("s", {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4});
    base.fields.push_back(e57test::floatField("intensity", {0, 0, 0, 0}));

    // Four fields, x, y, z and intensity, plus one extra stream make the 5 that the message names.
    e57test::Scan extra = base;
    extra.extraStreams = 1;
    Decoded d = decodeScan(fileOf(extra));
    EXPECT_EQ(d.error, "E57 packet declares 5 bytestreams but the prototype has 4");

    e57test::Scan badId = base;
    badId.sectionId = 2;
    d = decodeScan(fileOf(badId));
    EXPECT_EQ(d.error, "not a CompressedVector section (bad section id)");

    // More records declared than the packets carry: the end of the section is noticed
    // instead of decoding whatever follows it.
    e57test::Scan shortData = base;
    // Four records are written but five declared; the 64 bytes after them must not be taken for
    // the missing one.
    shortData.declaredCount = 5;
    shortData.trailingIndexBytes = 64;
    d = decodeScan(fileOf(shortData));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error,
              "E57 point data ends before all 5 declared points were read (truncated or corrupt section)");

    e57test::Scan huge = base;
    huge.declaredCount = 1000000000000ll;
    d = decodeScan(fileOf(huge));
    EXPECT_FALSE(d.ok);
    // Finding the text at position 0 compares only the start of the message, so the rest of its
    // wording may change.
    EXPECT_EQ(d.error.rfind("the scan declares more points (1000000000000)", 0), 0u) << d.error;
}

TEST(E57Decode, DamagedAndTruncatedPointData) {
    const size_t n = 2000;
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
    e57test::File f = fileOf(e57test::xyzScan("s", v, v, v));
    e57test::Built b = e57test::buildE57(f);
    TempDir dir;
    Reader r;
    XmlNode root;
    std::string err;
    std::vector<FieldDesc> fields(3);
    // The fields are described by hand to match the three 32-bit float streams of the scan, since
    // decodePoints is called here without parsing a prototype.
    for (FieldDesc& fd : fields) fd.isFloat = true, fd.bits = 32;
    fields[0].role = kRoleCartesianX;

    // A flipped byte of point data fails its page's checksum rather than becoming a wrong point.
    std::string damaged = b.bytes;
    // 2000 points of 12 bytes fill 24000 bytes, so offset 3000 is well inside the point data and
    // the header and XML can still be read.
    damaged[b.dataPhysical[0] + 3000] ^= 0x01;
    writeBytes(dir / "d.e57", damaged);
    ASSERT_TRUE(readHeaderAndXml(dir / "d.e57", r, root, &err)) << err;
    EXPECT_FALSE(decodePoints(r, b.sectionPhysical[0], fields, n, Limits(), {}, {}, &err));
    EXPECT_EQ(err, "E57 page checksum failed (file corrupt or not a real E57)");

    // A file cut in the middle of its points: the XML is gone too, so read the section directly.
    writeBytes(dir / "t.e57", b.bytes.substr(0, b.dataPhysical[0] + 5000));
    Reader rt;
    ASSERT_TRUE(openFile(rt, dir / "t.e57", &err));
    // The page size is normally learned from the header step, which is skipped here, so it must be
    // set before decoding.
    setPageSize(rt, 1024);
    EXPECT_FALSE(decodePoints(rt, b.sectionPhysical[0], fields, n, Limits(), {}, {}, &err));
    EXPECT_NE(err.find("(truncated"), std::string::npos) << err;
}

TEST(E57Decode, PoseRotatesThenTranslates) {
    Pose p;
    // A quaternion holds half the angle, hence 45 degrees for a quarter turn. (1, 0, 0) turns to
    // (0, 1, 0) and then moves to (10, 1, 0); translating first would give (0, 11, 0).
    p.qw = std::cos(M_PI / 4);
    p.qz = std::sin(M_PI / 4);  // 90 degrees about Z
    p.tx = 10;
    double x = 1, y = 0, z = 0;
    applyPose(p, x, y, z);
    EXPECT_NEAR(x, 10.0, 1e-12);
    EXPECT_NEAR(y, 1.0, 1e-12);
    EXPECT_NEAR(z, 0.0, 1e-12);
}
