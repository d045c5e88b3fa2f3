#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <random>

#include "edit/hide_stack.h"
#include "edit/plane_fit.h"
#include "edit_fixtures.h"

using namespace edit_test;

TEST(PlaneFit, FitsTiltedPlanesAndRefusesDegenerateSets) {
    std::vector<glm::vec3> seven(7, glm::vec3(1, 2, 3));
    glm::vec3 c, n;
    EXPECT_FALSE(tolm::fitPlane(seven, c, n));
    std::vector<glm::vec3> line;
    for (int i = 0; i < 8; ++i) line.emplace_back(i, 2 * i, 0);
    EXPECT_FALSE(tolm::fitPlane(line, c, n));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-3, 3), noise(-0.001f, 0.001f);
    for (glm::vec3 want : {glm::vec3(0, 0, 1), glm::vec3(1, 0, 0), glm::vec3(0.3f, -0.5f, 0.8f), glm::vec3(0, 1, 0)}) {
        want = glm::normalize(want);
        glm::vec3 a = glm::normalize(glm::cross(want, std::fabs(want.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0)));
        glm::vec3 b = glm::cross(want, a);
        std::vector<glm::vec3> pts;
        for (int i = 0; i < 500; ++i) pts.push_back(glm::vec3(5, 6, 7) + a * d(rng) + b * d(rng) + want * noise(rng));
        ASSERT_TRUE(tolm::fitPlane(pts, c, n));
        EXPECT_GT(std::fabs(glm::dot(n, want)), 0.9999f);
        EXPECT_NEAR(glm::dot(c - glm::vec3(5, 6, 7), want), 0.0f, 1e-3f);
    }
}

TEST(PlaneFit, WorkPlaneOrientationRules) {
    struct Case {
        glm::vec3 in;
        bool oldActive;
        glm::vec3 old, out;
        bool resetRoll;
    } cases[] = {
        {{0, 0, -1}, false, {0, 0, 1}, {0, 0, 1}, false},
        {{0, -1, 0}, false, {0, 0, 1}, {0, 1, 0}, true},
        {{-1, 0, 0}, false, {0, 0, 1}, {1, 0, 0}, true},
        {{0.1f, 0, -0.995f}, true, {0, 0, 1}, glm::normalize(glm::vec3(-0.1f, 0, 0.995f)), false},
        {{1, 0, 0}, true, {0, 0, 1}, {1, 0, 0}, true},
        {{0, 0, 0}, true, {0, 0, 1}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        bool reset = false;
        glm::vec3 got = tolm::orientWorkPlaneNormal(c.in, c.oldActive, c.old, &reset);
        EXPECT_NEAR(glm::length(got - c.out), 0.0f, 1e-5f) << c.in.x << " " << c.in.y << " " << c.in.z;
        EXPECT_EQ(reset, c.resetRoll);
    }
    EXPECT_NEAR(glm::length(tolm::normalFromTiltAzimuth(90, 0) - glm::vec3(0, -1, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(tolm::normalFromTiltAzimuth(200, 0) - glm::vec3(0, 0, -1)), 0.0f, 1e-6f);
    EXPECT_NEAR(tolm::tiltOfNormal(tolm::normalFromTiltAzimuth(35, 120)), 35.0f, 1e-3f);
    EXPECT_NEAR(tolm::tiltOfNormal({0, 0, 0}), 0.0f, 1e-6f);
}

TEST(PlaneFit, RefinementLocksOntoTheSurface) {
    std::vector<glm::vec3> floor;
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) floor.emplace_back(i * 0.05f, j * 0.05f, 0.02f * i * 0.05f);  // slight slope
    glm::vec3 c(1, 1, 0.1f), n = glm::normalize(glm::vec3(0.05f, 0, 1));
    ASSERT_TRUE(tolm::refinePlaneToPoints(floor, c, n, 0.2f));
    EXPECT_NEAR(c.x, 1.0f, 0.01f);
    EXPECT_NEAR(c.z, 0.02f, 0.002f);
    EXPECT_GT(glm::dot(n, glm::normalize(glm::vec3(-0.02f, 0, 1))), 0.9999f);
    std::vector<glm::vec3> few(floor.begin(), floor.begin() + 49);
    glm::vec3 c2 = c, n2 = n;
    EXPECT_FALSE(tolm::refinePlaneToPoints(few, c2, n2, 0.2f));
    EXPECT_EQ(c2, c);
}

TEST(PlaneFit, SlabIslandsWithGapsAndErosion) {
    // Two floor patches 1 m apart at z 0 and a shelf at z 1 above the first.
    std::vector<tolm::OctreePoint> pts;
    addGrid(pts, 0, 0, 20, 20, 0.05f, 0.0f);    // patch A: 1 m square, points 0..399
    addGrid(pts, 2.5f, 0, 20, 20, 0.05f, 0.0f);  // patch B, beyond a 1.5 m gap
    addGrid(pts, 0, 0, 20, 20, 0.05f, 1.0f);    // shelf
    tolm::hidePoint(pts[0]);
    std::vector<uint32_t> island;
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
    EXPECT_EQ(island.size(), 399u);  // patch A without its hidden point
    EXPECT_EQ(island.front(), 1u);
    // Centre over a hole: the nearest occupied cell within four starts the island; farther, none.
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {1.3f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
    EXPECT_EQ(island.size(), 399u);
    EXPECT_FALSE(tolm::slabIsland(pts, {0, 0, 1}, {1.5f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
    // Erosion: an edge no larger than one cell drops nothing; 0.2 m drops the rim.
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0.1f, island));
    EXPECT_EQ(island.size(), 399u);
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0.2f, island));
    EXPECT_GT(island.size(), 100u);
    EXPECT_LT(island.size(), 300u);
    for (uint32_t i : island) EXPECT_TRUE(pts[i].x > 0.01f && pts[i].x < 0.94f && pts[i].y > 0.01f && pts[i].y < 0.94f);
    EXPECT_FALSE(tolm::slabIsland(pts, {0, 0, 0}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
}
