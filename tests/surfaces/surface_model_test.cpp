/*
 * Pins down the default surface record, the axes derived from a surface's plane and the contour
 * style worked out from its settings. Each test builds its own record and shares no state. The
 * frame tests compare vectors within 1e-12, while the style tests expect exact values, as clamped
 * widths and colours are copied, not computed.
 */
#include <gtest/gtest.h>

#include "surfaces/surface_model.h"

using namespace tolm;

namespace {
void expectVec(const glm::dvec3& a, const glm::dvec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
}
}  // namespace

TEST(SurfaceModel, DefaultRecord) {
    Surface3D s;
    EXPECT_EQ(s.breakStart, -1);
    EXPECT_EQ(s.gridSpacing, 0.0);
    EXPECT_EQ(s.rgba[0], 180);
    EXPECT_EQ(s.rgba[1], 200);
    EXPECT_EQ(s.rgba[2], 210);
    EXPECT_EQ(s.rgba[3], 255);
    EXPECT_EQ(s.majorStep, 5.0);
    EXPECT_EQ(s.minorStep, 1.0);
    EXPECT_EQ(s.contourSmoothPasses, 1);
    EXPECT_TRUE(s.heightLabels);
    EXPECT_EQ(s.smoothPasses, 0);
}

TEST(SurfaceModel, FrameOfHorizontalAndZeroNormal) {
    // The zero normal must give the same frame as a vertical one, not NaN from normalising it.
    for (glm::dvec3 n : {glm::dvec3(0, 0, 1), glm::dvec3(0, 0, 0)}) {
        Surface3D s;
        s.planeNormal = n;
        s.planePoint = {1, 2, 3};
        glm::dvec3 o, u, v, nn;
        surfaceFrame(s, o, u, v, nn);
        expectVec(o, {1, 2, 3});
        // x axis cross normal: (1,0,0) x (0,0,1) = (0,-1,0).
        expectVec(u, {0, -1, 0});
        expectVec(v, {1, 0, 0});
        expectVec(nn, {0, 0, 1});
    }
}

TEST(SurfaceModel, FrameAuxiliaryAxisSwitchesAtPointNine) {
    // |n.z| exactly 0.9 takes the x axis as auxiliary, just below takes z.
    double z = 0.9, r = std::sqrt(1 - z * z);
    Surface3D s;
    s.planeNormal = {r, 0, z};
    glm::dvec3 o, u, v, n;
    surfaceFrame(s, o, u, v, n);
    glm::dvec3 uExpect = glm::normalize(glm::cross(glm::dvec3(1, 0, 0), n));
    // Decided on the returned normal, since normalising may round 0.9 to either side of the limit.
    if (std::abs(n.z) < 0.9) uExpect = glm::normalize(glm::cross(glm::dvec3(0, 0, 1), n));
    expectVec(u, uExpect);
    // Normalised, n.z is about 0.707, clearly below 0.9.
    s.planeNormal = {1, 0, 1};
    surfaceFrame(s, o, u, v, n);
    expectVec(u, glm::normalize(glm::cross(glm::dvec3(0, 0, 1), n)));
    EXPECT_NEAR(glm::dot(glm::cross(u, v), n), 1.0, 1e-12);
}

TEST(SurfaceModel, ContourStyle) {
    Surface3D s;
    s.majorThickness = 0.2f;
    s.minorThickness = 20.0f;
    SurfaceStyle st = surfaceStyle(s, 10, 20, 30);
    // Widths are held within 0.5 to 12: 0.2 rises to 0.5 and 20 falls to 12.
    EXPECT_EQ(st.majorWidth, 0.5f);
    EXPECT_EQ(st.minorWidth, 12.0f);
    EXPECT_EQ(st.majorRgb[0], 10);
    EXPECT_EQ(st.minorRgb[2], 30);
    s.majorThickness = 3.5f;
    s.customContourColours = true;
    st = surfaceStyle(s, 10, 20, 30);
    EXPECT_EQ(st.majorWidth, 3.5f);
    // Only the flag was set, so these are the record's default custom colours replacing the passed
    // 10, 20, 30.
    EXPECT_EQ(st.majorRgb[0], 255);
    EXPECT_EQ(st.majorRgb[1], 200);
    EXPECT_EQ(st.majorRgb[2], 80);
    EXPECT_EQ(st.minorRgb[0], 160);
    EXPECT_EQ(st.minorRgb[1], 180);
    EXPECT_EQ(st.minorRgb[2], 200);
}
