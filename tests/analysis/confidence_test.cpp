// Density and normal confidences on point sets whose answers are known.
#include <gtest/gtest.h>

#include <random>

#include "analysis/geometry/confidence.h"
#include "geometry_test_clouds.h"

namespace {

TEST(DensityConfidence, GridMiddleBorderAndStrayPoint) {
    std::vector<float> pts = geo_test::planeGrid(40, 0.1);
    geo_test::addPoint(pts, 2.0, 2.0, 3.0);  // a stray point far above the grid
    std::vector<float> conf;
    std::string error;
    ASSERT_TRUE(tolm::densityConfidence(pts, 8, conf, nullptr, &error)) << error;
    ASSERT_EQ(conf.size(), pts.size() / 3);
    // Index 20 * 40 + 20 is row 20, column 20, well inside the 40 x 40 grid, while index 20 lies
    // on its first row, where neighbours are missing on one side.
    EXPECT_NEAR(conf[20 * 40 + 20], 1.0f, 1e-5f);  // middle
    EXPECT_LT(conf[0], 1.0f);                      // corner
    EXPECT_LT(conf[20], 1.0f);                     // border
    EXPECT_LT(conf.back(), 0.2f);                  // stray

    // Duplicates at one spot: spacings 0 on both sides score 1.
    std::vector<float> dup;
    for (int i = 0; i < 6; ++i) geo_test::addPoint(dup, 1, 1, 1);
    ASSERT_TRUE(tolm::densityConfidence(dup, 3, conf, nullptr, &error));
    // The exact compare also fails on NaN, which a plain 0 / 0 ratio of spacings would give.
    for (float c : conf) EXPECT_EQ(c, 1.0f);
}

TEST(DensityConfidence, ClampAndRefusals) {
    std::vector<float> three;
    for (int i = 0; i < 3; ++i) geo_test::addPoint(three, i, 0, 0);
    // Starts non-empty so that the check below shows a refusal clears old output.
    std::vector<float> conf{1};
    std::string error;
    // One neighbour is asked for, but the message names 3: the count is raised to that minimum
    // before the points are counted.
    EXPECT_FALSE(tolm::densityConfidence(three, 1, conf, nullptr, &error));
    EXPECT_EQ(error, "too few points (3) for 3 neighbours");
    EXPECT_TRUE(conf.empty());
    tolm::GeoCtl ctl;
    ctl.cancel = true;
    EXPECT_FALSE(tolm::densityConfidence(geo_test::planeGrid(10, 1), 5, conf, &ctl, &error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(conf.empty());
}

TEST(NormalConfidence, SignsZeroNormalsAndMismatch) {
    const std::vector<float> pts = geo_test::planeGrid(20, 0.1);
    std::mt19937 rng(3);
    std::vector<float> nrm;
    // Random signs show that a flipped normal counts as agreeing.
    for (size_t i = 0; i < pts.size() / 3; ++i) geo_test::addPoint(nrm, 0, 0, (rng() & 1) ? 1.0 : -1.0);
    nrm[3 * 50 + 2] = 0.0f;  // one point without a normal
    std::vector<float> conf;
    std::string error;
    ASSERT_TRUE(tolm::normalConfidence(pts, nrm, 8, conf, nullptr, &error)) << error;
    for (size_t i = 0; i < conf.size(); ++i) {
        if (i == 50) {
            EXPECT_EQ(conf[i], 0.0f);
        } else {
            // On a scale from 0 at mean |cos| 0.5 to 1 at 1, a mean of 7/8 gives (0.875 - 0.5) /
            // 0.5 = 0.75.
            EXPECT_GE(conf[i], 0.75f) << i;  // 1, or 7/8 agreeing beside the zero normal
        }
    }
    // Neighbours at 60 degrees: mean |cos| 0.5 gives 0.
    std::vector<float> tilt;
    // A checkerboard: the four nearest neighbours of an inner point all carry the other normal.
    // With more than 4 neighbours, diagonal ones of the same normal would raise the mean.
    for (size_t i = 0; i < pts.size() / 3; ++i)
        if ((i / 20 + i % 20) % 2 == 0) {
            geo_test::addPoint(tilt, 0, 0, 1);
        } else {
            geo_test::addPoint(tilt, std::sqrt(3.0) / 2, 0, 0.5);
        }
    ASSERT_TRUE(tolm::normalConfidence(pts, tilt, 4, conf, nullptr, &error));
    EXPECT_EQ(conf[10 * 20 + 10], 0.0f);

    // Leaves 1199 normal values against 1200 coordinates.
    nrm.pop_back();
    EXPECT_FALSE(tolm::normalConfidence(pts, nrm, 8, conf, nullptr, &error));
    EXPECT_EQ(error, "the normals do not match the points");
    EXPECT_TRUE(conf.empty());
}

}  // namespace
