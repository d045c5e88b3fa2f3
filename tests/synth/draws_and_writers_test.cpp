/*
 * Checks the random draws and LAS writers that build synthetic clouds, with fixed seeds so that
 * exact values can be expected. The draw tests compare an engine with a copy or with a second one
 * of the same seed, which shows the value and also how much output was used. The writer tests save
 * small point lists into a temporary folder and read them back through LasFile, checking header
 * and records. Failing writes must give their message and leave no file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/synth_las.h"
#include "synth/synth_random.h"
#include "synth_test_util.h"

using namespace tolm;
using namespace synthtest;

TEST(SynthDraws, CanonicalTakesTwoOutputsLowFirst) {
    std::mt19937 e;  // seed 5489: first outputs 3499211612, 581869302
    double c = canonical(e);
    // The second output forms the high 32 bits and the first the low 32: (581869302 * 2^32 +
    // 3499211612) >> 11 is 1220268372136503. The 53 bits left fit a double exactly, so exact
    // equality is a fair test.
    EXPECT_EQ(c, static_cast<double>(1220268372136503ull) * 0x1p-53);
    std::mt19937_64 e64(7);
    std::mt19937_64 copy = e64;
    // A 64-bit engine needs one output per value, and the copy supplies that same output.
    EXPECT_EQ(canonical(e64), static_cast<double>(copy() >> 11) * 0x1p-53);
}

TEST(SynthDraws, UniformSpansItsRange) {
    std::mt19937 e(3);
    for (int i = 0; i < 1000; ++i) {
        double u = uniform(e, -0.35, 0.35);
        ASSERT_GE(u, -0.35);
        // The range is half open: the lower end may occur, the upper end may not.
        ASSERT_LT(u, 0.35);
    }
}

// The kept distribution returns the second value of a pair without drawing; gauss drops it.
TEST(SynthDraws, KeptNormalUsesBothValuesOfAPair) {
    std::mt19937 a(11), b(11);
    KeptNormal n;
    double first = n.next(a);
    std::mt19937 afterPair = a;
    double second = n.next(a);
    EXPECT_EQ(a, afterPair);  // no engine output used for the kept value
    // Both engines began with the same seed, so gauss must use up the outputs of a whole pair even
    // though it returns one value. Changing that would shift all later draws from the same engine.
    EXPECT_EQ(gauss(b, 1.0), first);
    EXPECT_EQ(b, afterPair);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::mt19937(11), std::mt19937(11));
}

TEST(SynthDraws, NormalHasUnitSpread) {
    std::mt19937 e(99);
    double sum = 0, sq = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        double v = gauss(e, 2.0);
        sum += v;
        sq += v * v;
    }
    // With 200000 draws of spread 2 the mean has a standard error of about 0.0045, so 0.02 leaves
    // ample room.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(sq / n), 2.0, 0.02);
}

TEST(SynthDraws, Channel16ClampsAndRoundsHalfAway) {
    EXPECT_EQ(channel16(-0.2), 0);
    EXPECT_EQ(channel16(1.7), 65535);
    EXPECT_EQ(channel16(0.5), 32768);  // 32767.5
    Pt p = makePt(1, 2, 3, Col{-0.2, 1.7, 0.0}, 9);
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.g, 65535);
    EXPECT_EQ(p.cls, 9);
}

TEST(SynthLas, EmptyListGivesBareHeader) {
    TempDir d("las_empty");
    ASSERT_TRUE(writeTutorialLas(d.file("e.las"), {}, nullptr));
    LasFile f;
    ASSERT_TRUE(f.load(d.file("e.las")));
    // The header alone takes 227 bytes, so no record follows it.
    EXPECT_EQ(f.bytes.size(), 227u);
    EXPECT_EQ(f.count, 0u);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(f.min[a], 0.0);
        EXPECT_EQ(f.max[a], 0.0);
        EXPECT_EQ(f.offset[a], 0.0);
        EXPECT_EQ(f.scale[a], 0.001);
    }
    EXPECT_EQ(f.software, "tolm-synth-tutorial");
    EXPECT_FALSE(fs::exists(d.file("e.las.tmp")));
}

TEST(SynthLas, RecordsRoundHalfAwayAndKeepClassPerWriter) {
    TempDir d("las_rec");
    std::vector<Pt> pts = {makePt(0.0125, -0.0125, 1.0005, Col{1, 0.5, 0}, 7), makePt(-2, 3, -4, Col{}, 18)};
    struct Case {
        // The three writers share one signature, so the same checks run on each; they differ in
        // the software name and in whether the class is stored.
        bool (*writer)(const std::string&, const std::vector<Pt>&, std::string*);
        const char* software;
        bool keepsClass;
    } cases[] = {{writeLasRgb, "tolm-las-gen", false},
                 {writeTutorialLas, "tolm-synth-tutorial", true},
                 {writeDamLas, "tolm-synth-dam", true}};
    for (const Case& c : cases) {
        std::string p = d.file(std::string(c.software) + ".las");
        ASSERT_TRUE(c.writer(p, pts, nullptr));
        LasFile f;
        ASSERT_TRUE(f.load(p));
        SCOPED_TRACE(c.software);
        EXPECT_EQ(f.software, c.software);
        ASSERT_EQ(f.count, 2u);
        EXPECT_EQ(f.byReturn[0], 0u);
        // 0.0125 / 0.001 is 12.5, which goes to 13, and its negative goes to -13, not -12.
        EXPECT_EQ(f.records[0].X, 13);
        EXPECT_EQ(f.records[0].Y, -13);
        EXPECT_EQ(f.records[0].Z, 1000);  // 1.0005 / 0.001 lies just below 1000.5
        EXPECT_EQ(f.records[0].returnByte, 17);
        EXPECT_EQ(f.records[0].cls, c.keepsClass ? 7 : 0);
        EXPECT_EQ(f.records[1].cls, c.keepsClass ? 18 : 0);
        EXPECT_EQ(f.records[0].r, 65535);
        EXPECT_EQ(f.records[0].g, 32768);
        // The header bounds keep the unrounded coordinate: 0.0125, although the stored record
        // reads back as 0.013.
        EXPECT_EQ(f.max[0], 0.0125);
        EXPECT_EQ(f.min[0], -2.0);
        EXPECT_EQ(f.min[2], -4.0);
        EXPECT_EQ(f.max[2], 1.0005);
    }
}

TEST(SynthLas, FailuresAreReportedAndLeaveNoFile) {
    TempDir d("las_fail");
    std::string err;
    std::string missing = d.file("no/such/dir/a.las");
    EXPECT_FALSE(writeLasRgb(missing, {}, &err));
    EXPECT_EQ(err, "cannot create file: " + missing);
    EXPECT_FALSE(writeDamLas(missing, {}, &err));
    EXPECT_EQ(err, "cannot create " + missing);
    // A coordinate the 32-bit field cannot hold at 1 mm is refused, not wrapped.
    std::string far = d.file("far.las");
    // 3e6 m is 3,000,000,000 steps of 1 mm, above the signed 32-bit limit of 2,147,483,647.
    EXPECT_FALSE(writeTutorialLas(far, {makePt(3e6, 0, 0, Col{}, 2)}, &err));
    EXPECT_NE(err.find("2147 km"), std::string::npos);
    EXPECT_FALSE(fs::exists(far));
    EXPECT_FALSE(fs::exists(far + ".tmp"));
}

TEST(SynthDraws, TerrainHeightFormula) {
    EXPECT_DOUBLE_EQ(terrainHeight(0, 0, 2.0), 2.0 * (0.3 * std::sin(1.7) * std::sin(0.6) + 0.15));
    EXPECT_EQ(terrainHeight(12.5, -3.0, 0.0), 0.0);
}
