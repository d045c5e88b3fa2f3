/*
 * Checks plane fitting, the orientation of work plane normals, the cutting of a connected island
 * out of a slab, and the sampling modes with their radius. Most tests build points on a known
 * plane and compare the result with it. Where a fit leaves the sign of the normal open, the
 * absolute dot product is compared. Degenerate input has to be refused with false.
 */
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
    // Points on one line leave the normal free to turn about that line, so they determine no
    // plane.
    std::vector<glm::vec3> line;
    for (int i = 0; i < 8; ++i) line.emplace_back(i, 2 * i, 0);
    EXPECT_FALSE(tolm::fitPlane(line, c, n));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-3, 3), noise(-0.001f, 0.001f);
    for (glm::vec3 want : {glm::vec3(0, 0, 1), glm::vec3(1, 0, 0), glm::vec3(0.3f, -0.5f, 0.8f), glm::vec3(0, 1, 0)}) {
        want = glm::normalize(want);
        // The helper axis must not be nearly parallel to the wanted normal, or the cross product
        // would vanish: (0, 0, 1) takes the x axis, the other three take z.
        glm::vec3 a = glm::normalize(glm::cross(want, std::fabs(want.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0)));
        glm::vec3 b = glm::cross(want, a);
        std::vector<glm::vec3> pts;
        for (int i = 0; i < 500; ++i) pts.push_back(glm::vec3(5, 6, 7) + a * d(rng) + b * d(rng) + want * noise(rng));
        ASSERT_TRUE(tolm::fitPlane(pts, c, n));
        EXPECT_GT(std::fabs(glm::dot(n, want)), 0.9999f);
        // Only the offset along the normal is checked, because the mean of random points may drift
        // within the plane.
        EXPECT_NEAR(glm::dot(c - glm::vec3(5, 6, 7), want), 0.0f, 1e-3f);
    }
}

TEST(PlaneFit, WorkPlaneOrientationRules) {
    // Without an active old plane, the negative axes are turned to positive ones. With one, the
    // sign follows the old normal: (0.1, 0, -0.995) against (0, 0, 1) has a dot product of -0.995
    // and is flipped. The roll resets in the rows whose result is horizontal, and a zero normal
    // stays zero.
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
    // A tilt past 180 is clamped: 200 gives straight down, where an unclamped angle would leave a
    // y part of about 0.34.
    EXPECT_NEAR(glm::length(tolm::normalFromTiltAzimuth(200, 0) - glm::vec3(0, 0, -1)), 0.0f, 1e-6f);
    EXPECT_NEAR(tolm::tiltOfNormal(tolm::normalFromTiltAzimuth(35, 120)), 35.0f, 1e-3f);
    EXPECT_NEAR(tolm::tiltOfNormal({0, 0, 0}), 0.0f, 1e-6f);
}

TEST(PlaneFit, RefinementLocksOntoTheSurface) {
    std::vector<glm::vec3> floor;
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) floor.emplace_back(i * 0.05f, j * 0.05f, 0.02f * i * 0.05f);  // slight slope
    // The start lies 0.08 above the surface at x = 1 and leans the other way, yet no floor point
    // is more than about 0.15 from it, within the 0.2 passed in.
    glm::vec3 c(1, 1, 0.1f), n = glm::normalize(glm::vec3(0.05f, 0, 1));
    ASSERT_TRUE(tolm::refinePlaneToPoints(floor, c, n, 0.2f));
    // The mean x of the floor is 0.975, outside this tolerance, so the centre must stay near its
    // start and not jump to the centroid.
    EXPECT_NEAR(c.x, 1.0f, 0.01f);
    EXPECT_NEAR(c.z, 0.02f, 0.002f);
    // The dot product is signed here: refinement has to keep the side the normal started on.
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
    // The shelf is 1 m off the plane and so outside the slab; patch B lies in the slab but is cut
    // off by the gap.
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
    EXPECT_EQ(island.size(), 399u);  // patch A without its hidden point
    EXPECT_EQ(island.front(), 1u);
    // Centre over a hole: the nearest occupied cell within four starts the island; farther, none.
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {1.3f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
    EXPECT_EQ(island.size(), 399u);
    // Patch A ends at x = 0.95, so this centre is 0.55 m from it, against 0.35 m for the one
    // accepted above.
    EXPECT_FALSE(tolm::slabIsland(pts, {0, 0, 1}, {1.5f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
    // Erosion: an edge no larger than one cell drops nothing; 0.2 m drops the rim.
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0.1f, island));
    EXPECT_EQ(island.size(), 399u);
    ASSERT_TRUE(tolm::slabIsland(pts, {0, 0, 1}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0.2f, island));
    // Only a range is tested for the count; the loop below checks that the rim rows at 0 and 0.95
    // are gone on all four sides.
    EXPECT_GT(island.size(), 100u);
    EXPECT_LT(island.size(), 300u);
    for (uint32_t i : island) EXPECT_TRUE(pts[i].x > 0.01f && pts[i].x < 0.94f && pts[i].y > 0.01f && pts[i].y < 0.94f);
    EXPECT_FALSE(tolm::slabIsland(pts, {0, 0, 0}, {0.5f, 0.5f, 0}, 0.1f, 0.05f, 0, island));
}

namespace {

// A grid of points on the plane through p with in-plane axes a and b, `half` metres each way.
std::vector<glm::vec3> pfsSheet(const glm::vec3& p, const glm::vec3& a, const glm::vec3& b, float half, float step) {
    std::vector<glm::vec3> out;
    // The slack keeps the last row when summed float steps land slightly past half: a half of 1
    // with a step of 0.05 gives 41 rows.
    for (float s = -half; s <= half + 1e-4f; s += step)
        for (float t = -half; t <= half + 1e-4f; t += step) out.push_back(p + a * s + b * t);
    return out;
}

std::vector<glm::vec3> pfsWithin(const std::vector<glm::vec3>& pts, const glm::vec3& c, float r) {
    std::vector<glm::vec3> out;
    for (const glm::vec3& q : pts)
        if (glm::length(q - c) <= r) out.push_back(q);
    return out;
}

}  // namespace

TEST(PlaneFit, SampleToolModesOnSlopesWallsAndFloors) {
    const glm::vec3 slopeN = glm::normalize(glm::vec3(0.3f, 0.0f, 0.95f));
    // Perpendicular to both y and the slope normal, so this axis and y together span the slope.
    const glm::vec3 slopeA = glm::normalize(glm::cross(glm::vec3(0, 1, 0), slopeN));
    const std::vector<glm::vec3> slope = pfsSheet({1, 2, 3}, slopeA, {0, 1, 0}, 2.0f, 0.05f);
    const std::vector<glm::vec3> wall = pfsSheet({2, 0, 1}, {0, 1, 0}, {0, 0, 1}, 1.0f, 0.05f);
    const std::vector<glm::vec3> floor = pfsSheet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1.0f, 0.05f);
    const float r = 0.3f;
    // Free follows the tilt of the points, level forces a vertical normal and plumb a horizontal
    // one. A floor gives plumb no horizontal direction, so the view supplies it: (0.6, 0.8, -0.5)
    // leaves (0.6, 0.8, 0). A view straight down leaves nothing, and x is expected. In both floor
    // cases the centre stays at the sample.
    struct Case {
        const char* what;
        const std::vector<glm::vec3>* pts;
        glm::vec3 sample;
        int mode;
        glm::vec3 viewDir;
        glm::vec3 normal;  // up to sign
        glm::vec3 centre;
    } cases[] = {
        {"free on a slope", &slope, glm::vec3(1, 2, 3) + slopeN * 0.1f, tolm::SampleFitFree, {0, 0, -1}, slopeN,
         {1, 2, 3}},
        {"level on a slope", &slope, glm::vec3(1, 2, 3), tolm::SampleFitLevel, {0, 0, -1}, {0, 0, 1}, {1, 2, 3}},
        {"plumb on a wall", &wall, {2.1f, 0.2f, 1.1f}, tolm::SampleFitPlumb, {0, 0, -1}, {1, 0, 0}, {2, 0.2f, 1.1f}},
        {"plumb on a floor faces the viewer", &floor, {0.1f, 0.1f, 0.05f}, tolm::SampleFitPlumb,
         glm::normalize(glm::vec3(0.6f, 0.8f, -0.5f)), {0.6f, 0.8f, 0}, {0.1f, 0.1f, 0.05f}},
        {"plumb on a floor seen from straight above", &floor, {0.1f, 0.1f, 0.05f}, tolm::SampleFitPlumb, {0, 0, -1},
         {1, 0, 0}, {0.1f, 0.1f, 0.05f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<glm::vec3>& pts = *c.pts;
        // Lets the fit gather points from the whole sheet around another place or radius than the
        // set it is handed.
        auto within = [&](const glm::vec3& at, float radius) { return pfsWithin(pts, at, radius); };
        glm::vec3 centre, normal;
        ASSERT_TRUE(tolm::fitSamplePlane(pfsWithin(pts, c.sample, r), c.sample, r, c.mode, c.viewDir, within, centre,
                                         normal));
        EXPECT_NEAR(glm::length(normal), 1.0f, 1e-5f);
        EXPECT_GT(std::fabs(glm::dot(normal, glm::normalize(c.normal))), 0.9999f);
        EXPECT_NEAR(glm::length(centre - c.centre), 0.0f, 2e-3f);
    }
    // Seven points give no plane: nothing changes.
    glm::vec3 centre(7, 7, 7), normal(0, 0, 7);
    std::vector<glm::vec3> seven(floor.begin(), floor.begin() + 7);
    EXPECT_FALSE(tolm::fitSamplePlane(seven, {0, 0, 0}, r, tolm::SampleFitLevel, {0, 0, -1}, nullptr, centre, normal));
    // The starting values, with a normal of length 7 that no unit result could equal, show that a
    // refusal writes to neither output.
    EXPECT_EQ(centre, glm::vec3(7, 7, 7));
    EXPECT_EQ(normal, glm::vec3(0, 0, 7));
}

TEST(PlaneFit, SampleRadiusFollowsTheRayWithAFloor) {
    EXPECT_FLOAT_EQ(tolm::sampleRadiusFromRay({0, 0, -5}, {0, 0, 0}, {0, 0, -1}), 0.05f);  // on the centre
    // Only the offset across the direction counts: the two points differ by 5 along z, which is
    // dropped, and by 2 in x, which is the radius. In the line above the offset is 0, so the floor
    // of 0.05 applies.
    EXPECT_NEAR(tolm::sampleRadiusFromRay({2, 0, -5}, {0, 0, 0}, {0, 0, -1}), 2.0f, 1e-6f);
    EXPECT_NEAR(tolm::sampleRadiusFromRay({0.5f, 1.0f, 3}, {0.5f, 0, 0}, {0, 0, 1}), 1.0f, 1e-6f);
}
