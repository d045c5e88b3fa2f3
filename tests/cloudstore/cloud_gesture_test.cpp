#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_gesture.h"
#include "cloudstore/gizmo_handles.h"

using namespace tolm;

namespace {

// A camera at eye looking at target over an 800 x 600 image, pixel y growing downwards.
GestureCamera gestureTestCamera(const glm::vec3& eye, const glm::vec3& target) {
    GestureCamera c;
    c.width = 800.0f;
    c.height = 600.0f;
    glm::mat4 P = glm::perspectiveRH_ZO(glm::radians(60.0f), 800.0f / 600.0f, 0.1f, 1000.0f);
    P[1][1] *= -1.0f;
    c.projView = P * glm::lookAt(eye, target, glm::vec3(0, 1, 0));
    c.eye = eye;
    c.orbitDistance = glm::length(eye - target);
    return c;
}

struct GestureRig {
    GestureCamera cam = gestureTestCamera(glm::vec3(0, 0, 10), glm::vec3(0.0f));
    CloudPose pose;
    CloudGesture g;
    glm::dvec3 pivot{0.0};
    GestureRig() {
        beginCloudGesture(g, pose, pivot);
        g.savedPose = pose;
    }
    bool step(int mode, int axis, float x, float y, bool alt = false) {
        return applyCloudGesture(g, pose, pivot, cam, mode, axis, glm::vec2(x, y), alt);
    }
};

}  // namespace

TEST(CloudGesture, GizmoLayoutAroundAVisiblePivot) {
    const GestureCamera cam = gestureTestCamera(glm::vec3(0, 0, 10), glm::vec3(0.0f));
    const PivotGizmoLayout L = pivotGizmoLayout(cam, glm::dvec3(0.0));
    ASSERT_TRUE(L.valid);
    EXPECT_NEAR(L.centre.x, 400.0f, 1e-3f);
    EXPECT_NEAR(L.centre.y, 300.0f, 1e-3f);
    EXPECT_NEAR(L.size, 0.75f, 1e-6f);
    EXPECT_GT(L.tip[0].x, L.centre.x);  // X points right
    EXPECT_LT(L.tip[1].y, L.centre.y);  // Y points up the image
    EXPECT_TRUE(L.ringVisible[2][5]);
}

// A press takes the handle the view then drags: cubes (when shown) before arrows before rings,
// each within its own reach.
TEST(CloudGesture, APressTakesTheGizmoHandleUnderIt) {
    PivotGizmoLayout L;
    L.valid = true;
    L.centre = glm::vec2(100, 100);
    L.tip[0] = glm::vec2(160, 100);  // X to the right
    L.tip[1] = glm::vec2(100, 40);   // Y up the image
    L.tip[2] = glm::vec2(100, 100);  // Z along the view ray: no shaft
    L.cube[0] = glm::vec2(130, 120);
    L.cube[1] = L.cube[2] = glm::vec2(-100, -100);
    for (int j = 0; j < 32; ++j) {  // the Z ring, radius 50, the only one seen
        const float a = 6.2831853f * float(j) / 32.0f;
        L.ring[2][j] = L.centre + 50.0f * glm::vec2(std::cos(a), std::sin(a));
        L.ringVisible[2][j] = true;
    }
    const struct {
        float x, y;
        bool cubes;
        int want;
    } cases[] = {
        {130, 103, false, 0},   // on the X shaft
        {103, 70, false, 1},    // on the Y shaft
        {130, 108, false, -1},  // 8 px off the X shaft, far from the ring
        {150, 100, false, 0},   // where the X shaft crosses the ring: the arrow first
        {135, 135, false, 5},   // on the Z ring
        {130, 120, true, 6},    // the scale cube, shown
        {130, 120, false, -1},  // the same spot without cubes
        {100, 160, false, -1},  // below the centre: nothing but the empty Z shaft's point
    };
    for (const auto& c : cases)
        EXPECT_EQ(pivotGizmoHandleAt(L, glm::vec2(c.x, c.y), c.cubes), c.want) << c.x << ", " << c.y;
}

TEST(CloudGesture, PivotBehindTheCameraMovesOnlyInTheViewPlane) {
    GestureRig rig;
    rig.pivot = glm::dvec3(0, 0, 20);
    beginCloudGesture(rig.g, rig.pose, rig.pivot);
    EXPECT_FALSE(pivotGizmoLayout(rig.cam, rig.pivot).valid);
    for (int mode : {kGestureMove, kGestureRotate, kGestureScale}) EXPECT_FALSE(rig.step(mode, 0, 500, 300));
    EXPECT_TRUE(rig.step(kGestureMoveInView, -1, 500, 300));
}

TEST(CloudGesture, MoveAlongAnAxis) {
    GestureRig rig;
    EXPECT_FALSE(rig.step(kGestureMove, 0, 400, 300));  // takes hold
    ASSERT_TRUE(rig.step(kGestureMove, 0, 500, 300));
    const PivotGizmoLayout L = pivotGizmoLayout(rig.cam, rig.g.pivot);
    const double expected =
        gestureAxisOffset(rig.cam, L, 0, 500, 300) - gestureAxisOffset(rig.cam, L, 0, 400, 300);
    EXPECT_GT(expected, 0.5);
    EXPECT_NEAR(rig.pose.tx, expected, 1e-9);
    EXPECT_EQ(rig.pose.ty, 0.0);
    EXPECT_EQ(rig.pose.tz, 0.0);
}

// An axis that points at the camera follows the vertical mouse motion at the pivot's scale:
// up moves the cloud towards the camera.
TEST(CloudGesture, AxisAlongTheViewRayFollowsTheVerticalMotion) {
    const GestureCamera cam = gestureTestCamera(glm::vec3(0, 0, 10), glm::vec3(0.0f));
    const PivotGizmoLayout L = pivotGizmoLayout(cam, glm::dvec3(0.0));
    const double up = gestureAxisOffset(cam, L, 2, 400, 250) - gestureAxisOffset(cam, L, 2, 400, 300);
    const double metresPerPixel = 2.0 * 10.0 * std::tan(glm::radians(30.0)) / 600.0;
    EXPECT_NEAR(up, 50.0 * metresPerPixel, 1e-3);
}

TEST(CloudGesture, MoveInTheViewPlane) {
    GestureRig rig;
    rig.g.savedPose.tx = 1;
    rig.g.savedPose.ty = 2;
    rig.g.savedPose.tz = 3;
    rig.g.recordedMouse = glm::vec2(400, 300);
    rig.g.startAtRecordedMouse = true;
    ASSERT_TRUE(rig.step(kGestureMoveInView, -1, 500, 300));
    EXPECT_GT(rig.pose.tx, 1.5);
    EXPECT_NEAR(rig.pose.ty, 2.0, 1e-5);
    EXPECT_NEAR(rig.pose.tz, 3.0, 1e-5);
}

// Crossing the left side of the pivot (where the screen angle jumps from +pi to -pi) turns by
// the small step, not by a full turn.
TEST(CloudGesture, RotateTurnsSmoothlyAcrossTheJump) {
    GestureRig rig;
    EXPECT_FALSE(rig.step(kGestureRotate, 2, 300, 299));
    ASSERT_TRUE(rig.step(kGestureRotate, 2, 300, 301));
    EXPECT_LT(std::fabs(rig.g.shownAngle), 2.0);
    EXPECT_GT(std::fabs(rig.g.shownAngle), 0.5);
}

TEST(CloudGesture, RotateAQuarterTurnAboutThePivot) {
    GestureRig rig;
    EXPECT_FALSE(rig.step(kGestureRotate, 2, 500, 300));
    ASSERT_TRUE(rig.step(kGestureRotate, 2, 400, 400));
    EXPECT_NEAR(std::fabs(rig.g.shownAngle), 90.0, 1e-3);
    const glm::dmat4 expected =
        glm::rotate(glm::dmat4(1.0), glm::radians(rig.g.shownAngle), glm::dvec3(0, 0, 1));
    EXPECT_TRUE(matricesNear(poseToMatrix(rig.pose, rig.pivot), expected, 1e-9));
}

TEST(CloudGesture, AltSlowsTheCursorAndTheTurn) {
    GestureRig rig;
    EXPECT_FALSE(rig.step(kGestureRotate, 2, 500, 300));
    rig.step(kGestureRotate, 2, 400, 400, true);
    EXPECT_NEAR(rig.g.virtualCursor.x, 490.0f, 1e-3f);
    EXPECT_NEAR(rig.g.virtualCursor.y, 310.0f, 1e-3f);
    const double turnedDegrees = std::atan2(10.0, 90.0) * 57.29577951308232 * 0.1;
    EXPECT_NEAR(std::fabs(rig.g.shownAngle), turnedDegrees, 1e-3);
}

TEST(CloudGesture, ScaleFromASmallRadius) {
    GestureRig rig;
    EXPECT_FALSE(rig.step(kGestureScale, -1, 403, 300));
    EXPECT_EQ(rig.g.startValue, 8.0);
    ASSERT_TRUE(rig.step(kGestureScale, -1, 400, 300));
    EXPECT_DOUBLE_EQ(rig.g.shownFactor, 1.0 / 8.0);
    EXPECT_NEAR(rig.pose.scale, 0.125, 1e-12);
    ASSERT_TRUE(rig.step(kGestureScale, -1, 400 + 5000, 300));
    EXPECT_DOUBLE_EQ(rig.g.shownFactor, 100.0);
}
