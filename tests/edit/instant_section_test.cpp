#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "edit/instant_section.h"

TEST(InstantSection, PlaneAndCameraFromTwoClicks) {
    // The display frame is Y up; the model matrix maps the cloud frame (Z up) into it.
    const glm::mat4 zUpToYUp = glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(1, 0, 0));
    struct Case {
        glm::vec3 a, b;
        bool ok;
        float distance;
    } cases[] = {
        {{0, 0, 0}, {2, 0, 0}, true, 2.4f},
        {{0, 0, 0}, {0.4f, 0, 0}, true, 1.0f},
        {{1, 0, 1}, {1, 5, 1}, false, 1.0f},  // same spot, other height
    };
    for (const Case& c : cases) {
        tolm::InstantSectionGeometry g = tolm::instantSectionGeometry(c.a, c.b, zUpToYUp);
        EXPECT_EQ(g.ok, c.ok);
        if (!g.ok) continue;
        EXPECT_NEAR(g.distance, c.distance, 1e-5f);
        EXPECT_NEAR(glm::length(g.displayNormal - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
        // Display +Z is cloud -Y under this model matrix; the plane stays vertical in the cloud.
        EXPECT_NEAR(g.normal.z, 0.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(g.normal.y), 1.0f, 1e-6f);
        EXPECT_NEAR(g.yaw, 0.0f, 1e-6f);
    }
}
