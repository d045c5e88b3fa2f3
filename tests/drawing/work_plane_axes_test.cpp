#include <gtest/gtest.h>

#include "drawing/work_plane_axes.h"

namespace {

void expectAxis(const glm::dvec3& a, const glm::dvec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
}

TEST(WorkPlaneAxes, LevelPlaneTurnsWithItsRoll) {
    glm::dvec3 up(0, 0, 2);
    expectAxis(tolm::workPlaneAxisOf(up, 0.0, 0), {1, 0, 0});
    expectAxis(tolm::workPlaneAxisOf(up, 90.0, 0), {0, 1, 0});
    expectAxis(tolm::workPlaneAxisOf(up, 90.0, 1), {-1, 0, 0});
    expectAxis(tolm::workPlaneAxisOf(up, 90.0, 2), {0, 0, 1});
}

TEST(WorkPlaneAxes, TiltedPlaneUsesItsLevelLine) {
    expectAxis(tolm::workPlaneAxisOf({1, 0, 0}, 0.0, 0), {0, 1, 0});
    expectAxis(tolm::workPlaneAxisOf({1, 0, 0}, 0.0, 1), {0, 0, 1});
    // The roll points the level line the other way.
    expectAxis(tolm::workPlaneAxisOf({1, 0, 0}, -90.0, 0), {0, -1, 0});
}

TEST(WorkPlaneAxes, NoNormalGivesWorldAxes) {
    expectAxis(tolm::workPlaneAxisOf({0, 0, 0}, 30.0, 0), {1, 0, 0});
    expectAxis(tolm::workPlaneAxisOf({0, 0, 1e-12}, 30.0, 1), {0, 1, 0});
    expectAxis(tolm::workPlaneAxisOf({0, 0, 0}, 30.0, 2), {0, 0, 1});
}

}  // namespace
