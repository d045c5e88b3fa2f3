/*
 * Checks the LAS 1.2 writer byte by byte against the layout of the format, and its conversion of
 * coordinates to stored integers against std::round. A writer is opened, given its records, and
 * finished with the header last, since bounds and counts are known only then. Until finish
 * succeeds the target path keeps its old content, and neither outcome may leave a .tmp file
 * behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "cloudstore/las12_writer.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {
// Copies the bytes out because fields such as those at 105 and 107 are not aligned for a direct
// read. The value is taken in the machine's byte order, so the checks expect a little-endian one,
// and the caller must keep off plus the size of T inside s.
template <class T>
T at(const std::string& s, size_t off) {
    T v;
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}
}  // namespace

TEST(Las12Writer, HeaderAndRecordsAsWritten) {
    // The process ID in the name keeps test runs going on at the same time out of each other's
    // files.
    fs::path dir = fs::temp_directory_path() / ("nirpo_las12_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string p = (dir / "t.las").string();

    Las12Writer w;
    ASSERT_TRUE(w.open(p));
    Las12Record r;
    r.x = 1000;
    r.y = -2000;
    r.z = 3;
    r.intensity = 65535;
    r.returnByte = 9;
    r.classification = 2;
    r.red = 2570;
    r.green = 5140;
    r.blue = 7710;
    ASSERT_TRUE(w.add(r));
    // A second record, left at its defaults, proves the record stride: 227 + 2 * 26 makes 279
    // bytes.
    ASSERT_TRUE(w.add(Las12Record{}));
    Las12Header h;
    h.systemId = "NIRPO";
    h.software = "NIRPO";
    h.offset[0] = 100.0;
    h.min[2] = -1.5;
    h.max[2] = 2.5;
    h.pointsByReturn[0] = 2;
    std::string err;
    ASSERT_TRUE(w.finish(h, &err)) << err;
    EXPECT_FALSE(fs::exists(p + ".tmp"));

    std::string f;
    ASSERT_TRUE(readFileAll(p, f));
    ASSERT_EQ(f.size(), 227u + 2 * 26u);
    EXPECT_EQ(f.substr(0, 4), "LASF");
    EXPECT_EQ(f[24], 1);
    EXPECT_EQ(f[25], 2);
    // The explicit length of 6 takes in the zero after the name; a string built from the literal
    // alone would end before it.
    EXPECT_EQ(f.substr(26, 6), std::string("NIRPO\0", 6));
    // The header size at 94 and the point data offset at 96 agree because no variable-length
    // records stand between the header and the points.
    EXPECT_EQ(at<uint16_t>(f, 94), 227);
    EXPECT_EQ(at<uint32_t>(f, 96), 227u);
    EXPECT_EQ(static_cast<uint8_t>(f[104]), 2);
    EXPECT_EQ(at<uint16_t>(f, 105), 26);
    EXPECT_EQ(at<uint32_t>(f, 107), 2u);
    EXPECT_EQ(at<uint32_t>(f, 111), 2u);
    // The scale was never set on the header above, so this is its default of one millimetre.
    EXPECT_DOUBLE_EQ(at<double>(f, 131), 0.001);
    EXPECT_DOUBLE_EQ(at<double>(f, 155), 100.0);
    // LAS stores the maximum of an axis before its minimum, which is easy to swap.
    EXPECT_DOUBLE_EQ(at<double>(f, 211), 2.5);   // max z
    EXPECT_DOUBLE_EQ(at<double>(f, 219), -1.5);  // min z
    EXPECT_EQ(at<int32_t>(f, 227 + 4), -2000);
    EXPECT_EQ(at<uint16_t>(f, 227 + 12), 65535);
    EXPECT_EQ(static_cast<uint8_t>(f[227 + 14]), 9);
    EXPECT_EQ(static_cast<uint8_t>(f[227 + 15]), 2);
    EXPECT_EQ(at<uint16_t>(f, 227 + 24), 7710);
    fs::remove_all(dir);
}

TEST(Las12Writer, StoredCoordinateRange) {
    int32_t v = 0;
    // 1.2344 / 0.001 is 1234.4 and rounds to 1234. The lowest 32-bit integer is still allowed,
    // while 2147483.648 would need one more than the highest.
    EXPECT_TRUE(lasStoredCoordinate(1.2344, 0.0, 0.001, &v));
    EXPECT_EQ(v, 1234);
    EXPECT_TRUE(lasStoredCoordinate(-2147483.648, 0.0, 0.001, &v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_FALSE(lasStoredCoordinate(2147483.648, 0.0, 0.001, &v));
    EXPECT_FALSE(lasStoredCoordinate(std::nan(""), 0.0, 0.001, &v));
    // The offset is taken off before scaling: one million metres make 1e9 units and fit, where the
    // full five million would make 5e9 and not fit.
    EXPECT_TRUE(lasStoredCoordinate(5000000.0, 4000000.0, 0.001, &v));
}

// The stored integer is std::round's (half away from zero) wherever it fits, and nothing where
// the rounded value would not: ties, both signs, the ends of the range, non-finite values.
TEST(Las12Writer, StoredCoordinateRoundsAsTheLibrary) {
    // clang-format off
    const double cases[] = {
        0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5,                                    // ties
        0.49999999999999994, -0.49999999999999994, 1234.4999, -1234.5001, 4503599.5,  // near them
        2147483647.0, 2147483647.49, 2147483647.5, 2147483648.0,                       // the top
        -2147483648.0, -2147483648.49, -2147483648.5, -2147483649.0,                   // the bottom
        1e300, -1e300, INFINITY, -INFINITY, std::nan(""),                              // far or none
    };
    // clang-format on
    for (const double q : cases) {
        // With offset 0 and scale 1 the case itself is what gets rounded. 0.49999999999999994
        // catches the shortcut of adding 0.5 and cutting off, which would give 1.
        const double r = std::round(q);
        // The range is tested after rounding: 2147483647.49 fits, 2147483647.5 becomes 2147483648
        // and does not. NaN fails both comparisons and so counts as not fitting.
        const bool fits = r >= -2147483648.0 && r <= 2147483647.0;
        int32_t v = 7;
        EXPECT_EQ(lasStoredCoordinate(q, 0.0, 1.0, &v), fits) << q;
        // Converting a double outside the range of int32_t is undefined, so the expected value is
        // formed only when it fits.
        if (fits) {
            EXPECT_EQ(v, static_cast<int32_t>(r)) << q;
        }
    }
    // Millimetres of positions near ties at the scale the converters use.
    for (int i = -2000; i <= 2000; ++i) {
        // Steps of half a unit put each odd i at or beside a tie: i = 1 gives about 234000.5.
        // Floating-point error decides the side, so the expected value below repeats the same
        // arithmetic.
        const double x = i * 0.0005 + 1234.0;
        int32_t v = 0;
        ASSERT_TRUE(lasStoredCoordinate(x, 1000.0, 0.001, &v));
        EXPECT_EQ(v, static_cast<int32_t>(std::round((x - 1000.0) / 0.001))) << x;
    }
}

TEST(Las12Writer, AbandonedWriteKeepsTheOldFile) {
    fs::path dir = fs::temp_directory_path() / ("nirpo_las12b_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string p = (dir / "keep.las").string();
    ASSERT_TRUE(writeFileAtomic(p, "old"));
    {
        // The inner scope makes the writer's destructor run before the checks, and that is where
        // an unfinished write has to be dropped.
        Las12Writer w;
        ASSERT_TRUE(w.open(p));
        w.add(Las12Record{});
    }  // never finished
    std::string f;
    ASSERT_TRUE(readFileAll(p, f));
    EXPECT_EQ(f, "old");
    EXPECT_FALSE(fs::exists(p + ".tmp"));
    fs::remove_all(dir);
}
