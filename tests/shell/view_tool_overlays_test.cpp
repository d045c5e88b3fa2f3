// Geometry of the view's tool overlays: the grid's step limit, size floors, the headset's
// frustum and rings.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "shell/view_tool_overlays.h"

using namespace tolm;

TEST(ViewToolOverlays, PlaneGridStopsAfter4000StepsAndClampsItsSettings) {
    const glm::vec3 p(1, 2, 3), u(1, 0, 0), v(0, 1, 0);
    // Size 200 at spacing 0.02: only the first 4000 offsets, from -100 m to about -20 m.
    auto big = planeGridSegments(p, u, v, 200.0f, 0.02f);
    ASSERT_EQ(big.size(), 2u * kPlaneGridMaxSteps);
    EXPECT_NEAR(big.front().first.x, p.x - 100.0f, 1e-3f);
    EXPECT_NEAR(big[big.size() - 2].first.x - p.x, -100.0f + 3999 * 0.02f, 1e-2f);
    // The second family runs along U at the same offsets.
    EXPECT_NEAR(big[1].first.y - p.y, -100.0f, 1e-3f);
    EXPECT_NEAR(big[1].second.x - big[1].first.x, 200.0f, 1e-2f);
    struct Case {
        float size, spacing;
        size_t offsets;
    };
    const Case cases[] = {{4, 1, 5}, {0.1f, 1, 1}, {4, 0.001f, 201}, {4, 100, 1}, {1000, 20, 11}};
    for (const Case& c : cases) EXPECT_EQ(planeGridSegments(p, u, v, c.size, c.spacing).size(), 2 * c.offsets) << c.size;
}

TEST(ViewToolOverlays, SizesNeverShrinkBelowTheirFloors) {
    EXPECT_FLOAT_EQ(workPlaneGizmoSize(100.0f), 13.0f);
    EXPECT_FLOAT_EQ(workPlaneGizmoSize(0.1f), 0.5f);
    EXPECT_FLOAT_EQ(vrAvatarScale(10.0f), 1.6f);
    EXPECT_FLOAT_EQ(vrAvatarScale(0.0f), 0.05f);
}

TEST(ViewToolOverlays, HeadsetBoxAndFrustumFollowThePose) {
    // A pose turned 90 degrees about y with an unnormalised X axis and a zero Y axis.
    glm::mat4 pose = glm::rotate(glm::mat4(1.0f), 1.5707963f, glm::vec3(0, 1, 0));
    pose[0] *= 3.0f;
    pose[3] = glm::vec4(5, 1, 2, 1);
    const glm::mat4 m = poseMatrix(pose);
    EXPECT_NEAR(glm::length(glm::vec3(m[0])), 1.0f, 1e-6f);
    glm::mat4 flat = pose;
    flat[1] = glm::vec4(0.0f);
    EXPECT_EQ(glm::vec3(poseMatrix(flat)[1]), glm::vec3(0.0f));

    const auto box = headsetBoxCorners(pose, 2.0f);
    // Corner 6 (0.09, 0.05, 0.05) at scale 2: X maps to -z, Z maps to +x.
    EXPECT_NEAR(box[6].x, 5 + 0.1f, 1e-5f);
    EXPECT_NEAR(box[6].y, 1 + 0.1f, 1e-5f);
    EXPECT_NEAR(box[6].z, 2 - 0.18f, 1e-5f);

    // Symmetric 45 degree angles: the corners at 0.7 s along (+-1, +-1, -1) / sqrt 3.
    const float fov[4] = {-0.7853982f, 0.7853982f, 0.7853982f, -0.7853982f};
    const auto fr = headsetFrustumCorners(glm::mat4(1.0f), 1.0f, fov);
    const float k = 0.7f / std::sqrt(3.0f);
    EXPECT_NEAR(fr[0].x, -k, 1e-5f);
    EXPECT_NEAR(fr[0].y, k, 1e-5f);
    EXPECT_NEAR(fr[1].x, k, 1e-5f);
    EXPECT_NEAR(fr[2].y, -k, 1e-5f);
    for (const glm::vec3& c : fr) EXPECT_NEAR(c.z, -k, 1e-5f);
}

TEST(ViewToolOverlays, RingsCloseOnThemselvesAndFaceTheEye) {
    const auto r = ringPoints({1, 2, 3}, {1, 0, 0}, {0, 0, 1}, 2.0f, 48);
    ASSERT_EQ(r.size(), 49u);
    EXPECT_NEAR(glm::length(r.front() - r.back()), 0.0f, 1e-5f);
    for (const glm::vec3& q : r) EXPECT_NEAR(glm::length(q - glm::vec3(1, 2, 3)), 2.0f, 1e-5f);
    EXPECT_TRUE(ringPoints({}, {1, 0, 0}, {0, 1, 0}, 1.0f, 0).empty());

    glm::vec3 u, v;
    facingRingAxes({0, 0, 0}, {0, 0, 5}, &u, &v);
    EXPECT_NEAR(glm::dot(u, glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(v, glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(u), 1.0f, 1e-6f);
    facingRingAxes({0, 0, 0}, {0, 5, 0}, &u, &v);  // looking straight down
    EXPECT_EQ(u, glm::vec3(1, 0, 0));
}
