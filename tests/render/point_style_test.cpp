/*
 * Checks the numbers that point and sky settings turn into: packed gradient stops, ramp colours,
 * mode and tint values, and sample counts. A custom ramp reads six slots of red, green, blue and
 * position, so the packing tests run packGradientStops first and then judge its result through
 * colorRamp as well as slot by slot. Settings outside their range are tried beside ordinary ones
 * to fix what each falls back to.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/point_style.h"

namespace {

std::vector<float> packed(std::vector<tolm::GradStop> stops) {
    // Six slots of four floats. packGradientStops gets no size, so a shorter buffer would be
    // overrun.
    std::vector<float> out(24);
    tolm::packGradientStops(std::move(stops), out.data());
    return out;
}

glm::vec3 ramp(int k, float t, const std::vector<float>& p) {
    glm::vec3 c;
    return tolm::colorRamp(c, k, t, p.data());
}

void expectColour(glm::vec3 c, float r, float g, float b) {
    EXPECT_NEAR(c.r, r, 1e-5f);
    EXPECT_NEAR(c.g, g, 1e-5f);
    EXPECT_NEAR(c.b, b, 1e-5f);
}

}  // namespace

TEST(PointStyle, PackingSortsKeepsSixAndRepeatsTheLast) {
    std::vector<float> one = packed({{0.3f, 0.1f, 0.2f, 0.3f}});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(one[4 * i + 3], 0.3f);
    // With one stop all six slots share position 0.3, so values below and above it must give its
    // colour without dividing by the zero gap.
    expectColour(ramp(tolm::kRampCustom, 0.0f, one), 0.1f, 0.2f, 0.3f);
    expectColour(ramp(tolm::kRampCustom, 0.9f, one), 0.1f, 0.2f, 0.3f);

    std::vector<float> rev = packed({{1.0f, 1, 0, 0}, {0.5f, 0, 1, 0}, {0.0f, 0, 0, 1}});
    EXPECT_EQ(rev[3], 0.0f);
    EXPECT_EQ(rev[2], 1.0f);  // the stop at 0 first
    expectColour(ramp(tolm::kRampCustom, 0.0f, rev), 0, 0, 1);
    expectColour(ramp(tolm::kRampCustom, 0.25f, rev), 0, 0.5f, 0.5f);
    expectColour(ramp(tolm::kRampCustom, 1.0f, rev), 1, 0, 0);
    EXPECT_EQ(rev[4 * 5 + 3], 1.0f);  // slots 3 to 5 repeat the last stop

    std::vector<tolm::GradStop> seven;
    // Positions fall from 1 to 0, so the stop at 1 comes first in the list. It is still the one
    // dropped: sorting happens before the cut to six, which keeps 0 to 5/6.
    for (int i = 0; i < 7; ++i) seven.push_back({float(6 - i) / 6.0f, 0, 0, 0});
    std::vector<float> six = packed(seven);
    EXPECT_FLOAT_EQ(six[4 * 5 + 3], 5.0f / 6.0f);  // the highest position is dropped

    std::vector<float> none = packed({});
    expectColour(ramp(tolm::kRampCustom, 0.0f, none), 0, 0, 0);
    expectColour(ramp(tolm::kRampCustom, 1.0f, none), 1, 1, 1);
}

TEST(PointStyle, ScaleNumbersFallBackToTheFirstEntryOrBlackToWhite) {
    std::vector<tolm::ColourScale> scales(3);
    // The red value is the entry's index, which shows the entry chosen: number 7 gives entry 2 and
    // 5 gives entry 0, so the list starts at number 5. Number 2 lies below that and 8 would be
    // entry 3 of three.
    for (int i = 0; i < 3; ++i) scales[size_t(i)].stops = {{0.0f, float(i), 0, 0}};
    EXPECT_EQ(tolm::gradientStopsFor(scales, 7)[0].r, 2.0f);
    EXPECT_EQ(tolm::gradientStopsFor(scales, 5)[0].r, 0.0f);
    EXPECT_EQ(tolm::gradientStopsFor(scales, 8)[0].r, 0.0f);  // beyond the list
    EXPECT_EQ(tolm::gradientStopsFor(scales, 2)[0].r, 0.0f);
    const std::vector<tolm::GradStop>& bw = tolm::gradientStopsFor({}, 5);
    ASSERT_EQ(bw.size(), 2u);
    EXPECT_EQ(bw[1].r, 1.0f);
}

TEST(PointStyle, RampsMatchTheProgramsFormulas) {
    std::vector<float> none(24, 0.0f);
    expectColour(ramp(tolm::kRampJet, 0.0f, none), 0, 0, 0.5f);
    expectColour(ramp(tolm::kRampJet, 0.5f, none), 0.5f, 1, 0.5f);
    expectColour(ramp(99, 1.0f, none), 0.5f, 0, 0);  // unknown ramps are jet
    expectColour(ramp(tolm::kRampTurbo, 0.0f, none), 0.11408901f, 0.06288341f, 0.22483372f);
    expectColour(ramp(tolm::kRampViridis, 0.0f, none), 0.27772733f, 0.00540734f, 0.33409981f);
    expectColour(ramp(tolm::kRampGrey, 2.0f, none), 1, 1, 1);  // t clamped
    // "Hot" as the line depth ramp: nearest (1 - 0) white, farthest (1 - 1) black.
    expectColour(ramp(tolm::kRampHot, 1.0f, none), 1, 1, 1);
    expectColour(ramp(tolm::kRampHot, 0.0f, none), 0, 0, 0);
    expectColour(ramp(tolm::kRampHot, 0.5f, none), 1, 0.5f, 0);
}

TEST(PointStyle, BlockValuesOfThePointSettings) {
    EXPECT_EQ(tolm::mixingModeSlot(0), 1);
    EXPECT_EQ(tolm::mixingModeSlot(1), 1);  // "Normal" and "Glow" share a pipeline
    EXPECT_EQ(tolm::mixingModeSlot(5), 5);
    EXPECT_EQ(tolm::mixingModeSlot(9), 1);
    // In mode 1 the strength passes through, held to 0 to 1. Modes 4 and 5 give -1 and mode 2
    // gives 0 whatever the strength.
    EXPECT_EQ(tolm::mixingModeParam(1, 0.7f), 0.7f);
    EXPECT_EQ(tolm::mixingModeParam(1, 3.0f), 1.0f);
    EXPECT_EQ(tolm::mixingModeParam(1, -2.0f), 0.0f);
    EXPECT_EQ(tolm::mixingModeParam(4, 0.7f), -1.0f);
    EXPECT_EQ(tolm::mixingModeParam(5, 0.7f), -1.0f);
    EXPECT_EQ(tolm::mixingModeParam(2, 0.7f), 0.0f);

    EXPECT_EQ(tolm::intensityTint(false, 3), -1.0f);
    // The scale number is negated and never less than 2, so a tint that is on cannot be mistaken
    // for the -1 that means off.
    EXPECT_EQ(tolm::intensityTint(true, 0), -2.0f);
    EXPECT_EQ(tolm::intensityTint(true, 7), -7.0f);
    EXPECT_EQ(tolm::intensityTint(true, -3), -2.0f);

    EXPECT_EQ(tolm::pointAttenuation(true, true, 0.01f), 0.1f);
    EXPECT_EQ(tolm::pointAttenuation(true, false, 8.0f), 0.0f);
    EXPECT_EQ(tolm::roundPointsValue(true, false, 1.0f), 0.0f);  // a one-pixel ortho point stays square
    EXPECT_EQ(tolm::roundPointsValue(true, false, 1.05f), 1.0f);
    EXPECT_EQ(tolm::roundPointsValue(true, true, 1.0f), 1.0f);
}

TEST(PointStyle, SampleCounts) {
    EXPECT_EQ(tolm::msaaSampleCount(16), 8);
    EXPECT_EQ(tolm::msaaSampleCount(6), 4);
    EXPECT_EQ(tolm::msaaSampleCount(3), 2);
    EXPECT_EQ(tolm::msaaSampleCount(0), 1);
    // Each mask bit has the value of its sample count, and both masks must hold it. A request for
    // 8 drops to 4; a request for 2 drops to 1, as 4 would exceed it.
    const uint32_t all = 1 | 2 | 4 | 8, oneAndFour = 1 | 4;
    EXPECT_EQ(tolm::supportedSampleCount(8, all, all), 8);
    EXPECT_EQ(tolm::supportedSampleCount(8, all, oneAndFour), 4);
    EXPECT_EQ(tolm::supportedSampleCount(2, all, oneAndFour), 1);
    EXPECT_EQ(tolm::supportedSampleCount(1, 0, 0), 1);
}

TEST(PointStyle, SkyBlockSortsAtMostFiveStopsAndNeverReadsAnEmptyList) {
    glm::mat4 view(1.0f);
    tolm::SkyPushConstants empty = tolm::skyPushConstants(view, 0.5f, 1.6f, {});
    // The fourth component carries the stop count, which is 1 even for an empty list.
    EXPECT_EQ(empty.fwd[3], 1.0f);
    EXPECT_EQ(empty.fwd[2], -1.0f);  // the camera looks down -z
    EXPECT_EQ(empty.right[3], 0.5f);
    EXPECT_EQ(empty.up[3], 1.6f);

    std::vector<tolm::GradStop> six;
    // Positions fall from 1.0 to 0 while red rises from 0 to 5, so after sorting the stop at 0
    // comes first with red 5.
    for (int i = 0; i < 6; ++i) six.push_back({float(5 - i) * 0.2f, float(i), 0, 0});
    tolm::SkyPushConstants sky = tolm::skyPushConstants(view, 0.5f, 1.0f, six);
    EXPECT_EQ(sky.fwd[3], 5.0f);
    EXPECT_FLOAT_EQ(sky.stops[0][3], 0.0f);
    EXPECT_FLOAT_EQ(sky.stops[4][3], 0.8f);  // the highest stop is dropped
    EXPECT_EQ(sky.stops[0][0], 5.0f);
}
