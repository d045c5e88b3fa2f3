// Normals by PCA and the 3 x 3 eigen-solver behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/geometry/normals_pca.h"
#include "geometry_test_clouds.h"

namespace {

// The grid lies level, so each normal must be vertical. Without a viewpoint the expected sign is
// +z; with one, normals must turn towards it.
TEST(ComputeNormalsPca, PlanesWithAndWithoutViewpoint) {
    const std::vector<float> pts = geo_test::planeGrid(30, 0.1, 2.0);
    std::vector<float> nrm;
    std::string error;
    ASSERT_TRUE(tolm::computeNormalsPca(pts, 10, false, nullptr, nrm, nullptr, &error)) << error;
    ASSERT_EQ(nrm.size(), pts.size());
    for (size_t i = 0; i < nrm.size(); i += 3) {
        EXPECT_NEAR(nrm[i + 2], 1.0f, 1e-5f);
        EXPECT_NEAR(std::hypot(nrm[i], nrm[i + 1]), 0.0f, 1e-5f);
    }
    // The point lies under the plane, so the same cloud must now give -1 in z where the first call
    // gave +1.
    const double below[3] = {1.5, 1.5, -5.0};
    ASSERT_TRUE(tolm::computeNormalsPca(pts, 10, true, below, nrm, nullptr, &error));
    for (size_t i = 0; i < nrm.size(); i += 3) EXPECT_NEAR(nrm[i + 2], -1.0f, 1e-5f);

    // A vertical wall x = 1 seen from x = 5: normals (1, 0, 0).
    std::vector<float> wall;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) geo_test::addPoint(wall, 1.0, i * 0.1, j * 0.1);
    // The eye stands on the +x side of the wall, so +x is the only sign that faces it.
    const double eye[3] = {5, 1, 1};
    ASSERT_TRUE(tolm::computeNormalsPca(wall, 12, true, eye, nrm, nullptr, &error));
    for (size_t i = 0; i < nrm.size(); i += 3) EXPECT_NEAR(nrm[i], 1.0f, 1e-5f);
}

TEST(ComputeNormalsPca, ClampsRefusesCancelsAndSkipsNonFinite) {
    struct Case {
        int points, k;
        const char* error;
    };
    // The message names the neighbour count after clamping: 3 is raised to 5 and 100 lowered to
    // 64. Five points are still too few for 5 neighbours, so a cloud needs more points than
    // neighbours.
    const Case cases[] = {{5, 3, "too few points (5) for 5 neighbours"},
                          {60, 100, "too few points (60) for 64 neighbours"},
                          {0, 8, "too few points (0) for 8 neighbours"}};
    for (const Case& c : cases) {
        std::vector<float> pts;
        for (int i = 0; i < c.points; ++i) geo_test::addPoint(pts, i, i * 0.5, 0);
        // Filled beforehand, so the empty check below proves that a refused call clears old
        // output.
        std::vector<float> nrm{1, 2, 3};
        std::string error;
        EXPECT_FALSE(tolm::computeNormalsPca(pts, c.k, false, nullptr, nrm, nullptr, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(nrm.empty());
    }
    std::vector<float> pts = geo_test::planeGrid(10, 0.1);
    tolm::GeoCtl ctl;
    // Set before the call, so the result doesn't depend on timing.
    ctl.cancel = true;
    std::vector<float> nrm;
    std::string error;
    EXPECT_FALSE(tolm::computeNormalsPca(pts, 8, false, nullptr, nrm, &ctl, &error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(nrm.empty());

    // One point with an infinite z among a plane: it, and every point that has it as a
    // neighbour, keeps (0, 0, 0); no NaN comes out.
    pts[3 * 55 + 2] = std::numeric_limits<float>::infinity();
    // Passes no control, so the cancel flag still set in ctl has no effect on this run.
    ASSERT_TRUE(tolm::computeNormalsPca(pts, 8, false, nullptr, nrm, nullptr, &error));
    EXPECT_EQ(nrm[3 * 55 + 2], 0.0f);
    for (float v : nrm) EXPECT_FALSE(std::isnan(v));
}

}  // namespace
