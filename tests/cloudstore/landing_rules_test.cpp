/*
 * Pins down what is decided when a cloud lands beside others: which slot gives the reference
 * frame, when distance costs precision, which layer is taken, and which shift brings far
 * coordinates near. The LandingRules tests pass plain values to free functions and share no state.
 * The StationFile test works on real files in a temporary directory, where the position of a cloud
 * is read from its path with .station.txt added, and that of an E57 from beside its converted
 * file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cloudstore/landing_rules.h"
#include "cloudstore/station_file.h"
#include "formats/e57_convert.h"
#include "test_util.h"

using namespace tolm;

// The second argument is the slot being reloaded, or -1 for none. The answer is the lowest slot
// that is not that one, and -1 when no other cloud is left.
TEST(LandingRules, FrameReferenceIsTheFirstOtherCloud) {
    EXPECT_EQ(frameReferenceSlot(0, -1), -1);  // the first cloud fixes the origin
    EXPECT_EQ(frameReferenceSlot(1, -1), 0);
    EXPECT_EQ(frameReferenceSlot(3, 2), 0);
    EXPECT_EQ(frameReferenceSlot(3, 0), 1);   // slot 0's points are replaced: the next one
    EXPECT_EQ(frameReferenceSlot(1, 0), -1);  // reloading the only cloud: nothing to rebase onto
}

// The limit itself is still silent: 50000 m gives no text, 60000 m does. The 7 mm agrees with
// 60000 times 2^-23, about 7.15 mm.
TEST(LandingRules, OriginWarningBeyondFiftyKilometres) {
    EXPECT_EQ(originWarningFor("far", 50000.0), "");
    EXPECT_EQ(
        originWarningFor("far", 60000.0),
        "'far' sits 60.0 km from the first cloud's origin -- positions are 32-bit, so it resolves to about "
        "7 mm here.");
    // A very long cloud name must not stretch the message: 400 letters still give at most 223
    // bytes.
    EXPECT_LE(originWarningFor(std::string(400, 'n'), 60000.0).size(), 223u);
}

TEST(LandingRules, LayersAndFraming) {
    uint8_t c[4];
    landingLayerColour("MERGED_POINT_CLOUD", c);
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2], c[3]}), (std::vector<int>{90, 200, 255, 255}));
    landingLayerColour("MOVING_OBJECTS", c);
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2], c[3]}), (std::vector<int>{255, 90, 200, 255}));
    // The wish is clamped to the layers there are: 7 of 3 gives the last one, 2, and -1 gives 0.
    // With no layers the answer is still 0, so a caller must not index an empty list with it.
    EXPECT_EQ(defaultCloudLayer(3, 0), 0);
    EXPECT_EQ(defaultCloudLayer(7, 3), 2);
    EXPECT_EQ(defaultCloudLayer(-1, 3), 0);
    EXPECT_EQ(defaultCloudLayer(1, 3), 1);
    // The second flag frames the view even while more clouds are coming, but a reload outranks it,
    // as the last check shows.
    EXPECT_TRUE(landingReframes(false, true, true));
    EXPECT_TRUE(landingReframes(false, false, false));
    EXPECT_FALSE(landingReframes(false, false, true));  // more clouds are coming: frame once at the end
    EXPECT_FALSE(landingReframes(true, true, false));   // a reload keeps the view
}

TEST(LandingRules, GlobalShiftOfACloudAndOfABatch) {
    const glm::dvec3 ref(500000.0, 6000000.0, 100.0);
    // The shift is the reference minus the centre, rounded more coarsely the farther it is:
    // 12345.6 m goes to tens and gives -12350, 345.6 m goes to whole metres and gives -346.
    EXPECT_EQ(suggestedGlobalShift(ref + glm::dvec3(12345.6, 0, 0), ref), glm::dvec3(-12350.0, 0, 0));
    EXPECT_EQ(suggestedGlobalShift(ref + glm::dvec3(345.6, 0, 0), ref), glm::dvec3(-346.0, 0, 0));
    EXPECT_FALSE(landingAsksGlobalShift(false, true, false, false, glm::dvec3(50000, 0, 0)));  // only cloud
    // Exactly 10000 m does not ask yet, 10001 m does. The two checks after that show that the
    // first and the fourth flag each silence the question even at 50 km.
    EXPECT_FALSE(landingAsksGlobalShift(false, false, false, false, glm::dvec3(10000, 0, 0)));
    EXPECT_TRUE(landingAsksGlobalShift(false, false, false, false, glm::dvec3(10001, 0, 0)));
    EXPECT_FALSE(landingAsksGlobalShift(true, false, false, false, glm::dvec3(50000, 0, 0)));
    EXPECT_FALSE(landingAsksGlobalShift(false, false, false, true, glm::dvec3(50000, 0, 0)));

    glm::dvec3 proposed(0.0);
    // Equal corners make the box a single point, so the distance tested is exactly 9999 m, just
    // inside the limit.
    const double nearMin[3] = {-9999.0, 0, 0}, nearMax[3] = {-9999.0, 0, 0};
    EXPECT_FALSE(batchGlobalShift(glm::dvec3(0.0), nearMin, nearMax, &proposed));
    const double farMin[3] = {-10001.0, 0, 0}, farMax[3] = {-10001.0, 0, 0};
    EXPECT_TRUE(batchGlobalShift(glm::dvec3(0.0), farMin, farMax, &proposed));
    EXPECT_EQ(proposed, glm::dvec3(10000.0, 0, 0));
    // The shift comes from the middle of the box, here (-12345.6, 7.4, -0.2). The step of ten that
    // suits the far x holds for the other axes too, so y moves by -10 and z by 0.
    const double bMin[3] = {-12345.6 - 1.0, 7.4 - 2.0, -0.2}, bMax[3] = {-12345.6 + 1.0, 7.4 + 2.0, -0.2};
    ASSERT_TRUE(batchGlobalShift(glm::dvec3(0.0), bMin, bMax, &proposed));
    EXPECT_EQ(proposed, glm::dvec3(12350.0, -10.0, 0.0));

    // No cloud open: the first file is the reference; only the far ones get a shift.
    std::vector<glm::dvec3> shifts;
    double farthest = -1.0;
    const std::vector<glm::dvec3> centres{{500000.0, 6200000.0, 10.0},
                                          {500020.0, 6200005.0, 10.0},
                                          {560000.0, 6200000.0, 12.0},
                                          {500000.0, 6100000.0, 10.0}};
    // The result counts the files that get a shift. The second centre is about 20 m off and keeps
    // zero; the third is 60 km off in x, and its 2 m in z round away.
    EXPECT_EQ(batchShiftsFromFirst(centres, &shifts, &farthest), 2);
    ASSERT_EQ(shifts.size(), 4u);
    EXPECT_EQ(shifts[0], glm::dvec3(0.0));
    EXPECT_EQ(shifts[1], glm::dvec3(0.0));
    EXPECT_EQ(shifts[2], glm::dvec3(-60000.0, 0.0, 0.0));
    EXPECT_EQ(shifts[3], glm::dvec3(0.0, 100000.0, 0.0));
    EXPECT_DOUBLE_EQ(farthest, 100000.0);
    EXPECT_EQ(batchShiftsFromFirst({centres[0], centres[1]}, &shifts, &farthest), 0);
    // An empty batch and a null farthest pointer are both accepted.
    EXPECT_EQ(batchShiftsFromFirst({}, &shifts, nullptr), 0);
}

TEST(StationFile, ExactlyOnePosition) {
    cstest::TempDir tmp;
    // Reading stops at the first thing that is not a number, and exactly three numbers must have
    // been found by then: "4 5 6 x 7" passes, while six numbers or two do not.
    const struct {
        const char* text;
        bool ok;
        double x;
    } cases[] = {{"1.5 2.5 3.5\n", true, 1.5},
                 {"1 2 3 4 5 6", false, 0},
                 {"1 2", false, 0},
                 {"4 5 6 x 7", true, 4.0},
                 {"", false, 0}};
    for (const auto& c : cases) {
        cstest::writeBytes(tmp.file("a.las.station.txt"), c.text);
        double p[3] = {0, 0, 0};
        EXPECT_EQ(readStationFile(tmp.file("a.las"), p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p[0], c.x) << c.text;
        }
    }
    double p[3];
    EXPECT_FALSE(readStationFile(tmp.file("missing.las"), p));
    // An E57's station file lies beside its converted LAS, not beside the E57.
    cstest::writeBytes(tmp.file("Scan.E57.station.txt"), "9 9 9");
    EXPECT_FALSE(readStationFile(tmp.file("Scan.E57"), p));
    const std::string converted = e57::convertedTarget(tmp.file("Scan.E57")).string();
    // No conversion has run here, so the folder that would hold the converted file is made by
    // hand.
    std::filesystem::create_directories(std::filesystem::path(converted).parent_path());
    cstest::writeBytes(converted + ".station.txt", "7 8 9");
    ASSERT_TRUE(readStationFile(tmp.file("Scan.E57"), p));
    EXPECT_EQ(p[2], 9.0);
}
