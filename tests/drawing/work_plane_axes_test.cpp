/*
 * Checks the axes u, v and n (0, 1 and 2) that a work plane gets from its normal and roll, then
 * where those axes land on screen. The axis tests are pure arithmetic on a normal and an angle in
 * degrees. The gizmo test goes through the shared state, where the on flag and the plane's
 * position each decide whether there is anything to pick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "draw_view_fixture.h"
#include "drawing/draw_constraints.h"
#include "drawing/work_plane_axes.h"
#include "shell/vr_shared.h"

namespace {

void expectAxis(const glm::dvec3& a, const glm::dvec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
}

TEST(WorkPlaneAxes, LevelPlaneTurnsWithItsRoll) {
    // Length 2 on purpose: the axes must come out as unit vectors whatever the length of the
    // normal.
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
    // A length of 1e-12 counts as no normal, and the roll of 30 is then ignored too.
    expectAxis(tolm::workPlaneAxisOf({0, 0, 1e-12}, 30.0, 1), {0, 1, 0});
    expectAxis(tolm::workPlaneAxisOf({0, 0, 0}, 30.0, 2), {0, 0, 1});
}

}  // namespace

TEST(WorkPlaneAxes, GizmoGeometryOnScreen) {
    tolm::VrShared s;
    const tolm::DrawView v = draw_test::topView();
    glm::vec2 c, ends[3];
    EXPECT_FALSE(tolm::pickPlaneGizmo(s, v.vm, 2.0f, &c, ends));  // no plane
    s.workPlaneOn.store(true);
    {
        // The plane's fields are written under its own mutex, in a scope that ends before the pick
        // is called.
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.n[0] = 0.0f, s.workPlane.n[1] = 0.0f, s.workPlane.n[2] = 1.0f;
    }
    ASSERT_TRUE(tolm::pickPlaneGizmo(s, v.vm, 2.0f, &c, ends));
    const glm::vec2 at = draw_test::px(v, {0, 0, 0});
    EXPECT_NEAR(glm::length(c - at), 0.0f, 1e-3f);
    // Below the eye: u and v lie in the view plane, 2 m at 20 m; n points at the eye.
    const float perMetre = 600.0f / (2.0f * 20.0f * std::tan(glm::radians(30.0f)));
    // About 26 pixels per metre at 20 m, so each 2 m axis spans about 52 pixels.
    EXPECT_NEAR(glm::length(ends[0] - c), 2.0f * perMetre, 0.05f);
    EXPECT_NEAR(glm::length(ends[1] - c), 2.0f * perMetre, 0.05f);
    // Seen end-on, the n axis shrinks to the centre point.
    EXPECT_NEAR(glm::length(ends[2] - c), 0.0f, 1e-3f);
    {
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.p[2] = 30.0f;  // behind the eye
    }
    EXPECT_FALSE(tolm::pickPlaneGizmo(s, v.vm, 2.0f, &c, ends));
}
