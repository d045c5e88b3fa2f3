// The gradient list edits of the View 3D panel's sky editor and the colour scale window: the
// bounds every edit keeps, and colourings moved back onto a scale that still exists.
#include <gtest/gtest.h>

#include "shell/gradient_edit.h"

namespace {

TEST(GradientEdit, SkyStopsStayWithinTwoToFive) {
    std::vector<tolm::GradStop> sky = tolm::defaultSkyStops();
    ASSERT_EQ(sky.size(), 3u);
    EXPECT_FLOAT_EQ(sky[1].pos, 0.5f);
    EXPECT_TRUE(tolm::addGradStop(sky, tolm::kSkyMaxStops));
    EXPECT_TRUE(tolm::addGradStop(sky, tolm::kSkyMaxStops));
    EXPECT_FALSE(tolm::addGradStop(sky, tolm::kSkyMaxStops));  // a sixth is refused
    ASSERT_EQ(sky.size(), 5u);
    EXPECT_FLOAT_EQ(sky[4].pos, 0.5f);  // white at the horizon
    EXPECT_FLOAT_EQ(sky[4].r, 1.0f);
    EXPECT_FALSE(tolm::deleteGradStop(sky, 5, tolm::kSkyMinStops));  // outside the list
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tolm::deleteGradStop(sky, 0, tolm::kSkyMinStops));
    EXPECT_FALSE(tolm::deleteGradStop(sky, 0, tolm::kSkyMinStops));  // two remain
    EXPECT_EQ(sky.size(), 2u);
}

TEST(GradientEdit, DeletingAScaleMovesColouringsPastTheEndOntoTheLast) {
    std::vector<tolm::ColourScale> scales;
    EXPECT_EQ(tolm::addColourScale(scales, "Scale"), 0u);
    EXPECT_EQ(tolm::addColourScale(scales, "Scale"), 1u);
    EXPECT_EQ(tolm::addColourScale(scales, "Scale"), 2u);
    EXPECT_EQ(scales[1].name, "Scale 2");
    ASSERT_EQ(scales[2].stops.size(), 2u);
    // Built-in 3, the first custom, the third custom: only the last points past the end.
    int32_t builtIn = 3, first = tolm::kFirstCustomScale, third = tolm::kFirstCustomScale + 2;
    EXPECT_TRUE(tolm::deleteColourScale(scales, 1, {&builtIn, &first, &third, nullptr}));
    EXPECT_EQ(builtIn, 3);
    EXPECT_EQ(first, tolm::kFirstCustomScale);
    EXPECT_EQ(third, tolm::kFirstCustomScale + 1);
    EXPECT_EQ(scales[1].name, "Scale 3");
    EXPECT_FALSE(tolm::deleteColourScale(scales, 7, {}));
    EXPECT_TRUE(tolm::deleteColourScale(scales, 0, {}));
    EXPECT_FALSE(tolm::deleteColourScale(scales, 0, {}));  // the last scale stays
    EXPECT_EQ(scales.size(), 1u);
}

TEST(GradientEdit, MsaaChoiceOfStoredCounts) {
    const int cases[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {16, 3}};
    for (const auto& c : cases) EXPECT_EQ(tolm::msaaChoiceOf(c[0]), c[1]) << c[0];
}

}  // namespace
