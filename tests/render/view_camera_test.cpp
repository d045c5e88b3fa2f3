/*
 * Checks the camera arithmetic without a window: angles, target and distance become an eye and a
 * view matrix, and mouse or key steps change them. In orbit mode the eye follows from the target,
 * yaw, pitch and distance, while first person uses the stored eye. A switch to first person
 * therefore calls updateOrbitEye first, and orbitFromEye rebuilds the target on the way back.
 * Several tests project a point through pose and projection to a pixel, which checks the
 * directions as the user sees them. The view frame has y up, while cloud coordinates have z up.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "render/view_camera.h"
#include "shell/view_picking.h"

namespace {

using tolm::ViewCamera;
using tolm::ViewMatrices;

constexpr float kPi = 3.14159265358979f;

// Builds the matrices for one frame of w by h pixels. The box passed to viewModelMatrix has both
// corners at the centre, so the model matrix puts that point at the view origin.
ViewMatrices matricesOf(const ViewCamera& cam, int w, int h, bool ortho = false,
                        const glm::vec3& centre = glm::vec3(0.0f)) {
    ViewMatrices vm;
    vm.model = tolm::viewModelMatrix(centre, centre);
    vm.viewProj = tolm::frameProjection(ortho, cam.distance, float(w) / float(h), tolm::DepthClip{}).proj *
                  tolm::cameraPose(cam).view;
    vm.width = w;
    vm.height = h;
    return vm;
}

// Takes a point in the view frame, the frame of cam.target. If the projection fails, the test
// records it and goes on with (-1, -1), which cannot pass for a pixel inside the image.
glm::vec2 pixelOfView(const ViewMatrices& vm, const glm::vec3& p) {
    glm::vec2 px(-1.0f);
    EXPECT_TRUE(tolm::viewToScreen(vm, p, &px));
    return px;
}

void expectNear(const glm::vec3& a, const glm::vec3& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(ViewCamera, ModelMatrixMapsCloudToYUpViewFrame) {
    glm::vec3 c(10.0f, 20.0f, 30.0f);
    // The box centre is c, so the point has offset (1, 2, 3) from it. The view frame takes (x, z,
    // -y) of that, which gives (1, 3, -2).
    glm::vec3 v(tolm::viewModelMatrix(c - 1.0f, c + 1.0f) * glm::vec4(11.0f, 22.0f, 33.0f, 1.0f));
    expectNear(v, glm::vec3(1.0f, 3.0f, -2.0f), 1e-5f);
}

TEST(ViewCamera, OrbitEyeAtYawZeroSitsOnWorldMinusYSide) {
    ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    cam.distance = 5.0f;
    // View z is world -y: the eye at view z = +5 is 5 m towards world -y.
    expectNear(tolm::orbitEye(cam), glm::vec3(0.0f, 0.0f, 5.0f), 1e-6f);
    cam.pitch = 0.3f;
    EXPECT_GT(tolm::orbitEye(cam).y, 0.0f);  // a positive pitch raises the eye
}

TEST(ViewCamera, BasisOfTheOrbit) {
    // right = levelDir(yaw) and up = dirFromAngles(yaw, pitch) are orthogonal to the view
    // direction at any angles.
    for (float yaw : {-2.5f, 0.0f, 0.7f, 3.0f})
        for (float pitch : {-1.2f, 0.0f, 0.4f, 1.5f}) {
            glm::vec3 d = tolm::orbitDirection(yaw, pitch);
            glm::vec3 r = tolm::levelDir(yaw);
            glm::vec3 u = tolm::dirFromAngles(yaw, pitch);
            EXPECT_NEAR(glm::dot(d, r), 0.0f, 1e-6f);
            EXPECT_NEAR(glm::dot(d, u), 0.0f, 1e-6f);
            EXPECT_NEAR(glm::dot(r, u), 0.0f, 1e-6f);
            // With three right angles and a unit up vector, the basis neither skews nor scales the
            // image.
            EXPECT_NEAR(glm::length(u), 1.0f, 1e-6f);
        }
}

TEST(ViewCamera, EyeToOrbitRoundTrip) {
    const float cases[][2] = {{0.7f, 0.4f}, {-2.0f, -1.2f}, {3.0f, 1.4f}, {0.0f, 0.0f}, {-0.5f, 1.5f}};
    for (const auto& c : cases) {
        ViewCamera cam;
        cam.yaw = c[0];
        cam.pitch = c[1];
        cam.distance = 4.0f;
        cam.target = glm::vec3(1.0f, -2.0f, 3.0f);
        tolm::updateOrbitEye(cam);
        expectNear(cam.eye, tolm::orbitEye(cam), 1e-5f);
        // The look points from the eye at the target.
        expectNear(cam.eye + cam.distance * tolm::lookDirection(cam), cam.target, 1e-5f);
        // The target is wiped so that orbitFromEye has to rebuild it from the eye, the angles and
        // the distance; left in place, it would pass the check below without any work.
        cam.target = glm::vec3(0.0f);
        tolm::orbitFromEye(cam);
        EXPECT_NEAR(cam.yaw, c[0], 1e-6f);
        EXPECT_NEAR(cam.pitch, c[1], 1e-6f);
        expectNear(cam.target, glm::vec3(1.0f, -2.0f, 3.0f), 1e-5f);
    }
}

TEST(ViewCamera, FirstPersonShowsWhatTheOrbitShowed) {
    ViewCamera cam;
    cam.yaw = 0.9f;
    cam.pitch = 0.3f;
    cam.distance = 6.0f;
    cam.target = glm::vec3(0.5f, 0.2f, -1.0f);
    ViewMatrices orbit = matricesOf(cam, 640, 480);
    // Stores the eye of the present orbit. Without this step first person would start from
    // whatever eye the camera held before, and the pixels would not match.
    tolm::updateOrbitEye(cam);
    cam.firstPerson = true;
    ViewMatrices fp = matricesOf(cam, 640, 480);
    for (glm::vec3 p : {glm::vec3(0.0f), glm::vec3(1.0f, 0.5f, -2.0f), glm::vec3(-1.0f, 1.0f, 1.0f)}) {
        glm::vec2 a = pixelOfView(orbit, p), b = pixelOfView(fp, p);
        EXPECT_NEAR(a.x, b.x, 0.05f);
        EXPECT_NEAR(a.y, b.y, 0.05f);
    }
}

TEST(ViewCamera, ZeroDistanceAndVerticalLookStayFinite) {
    ViewCamera cam;
    // At distance 0 the eye lies on the target, so a look direction taken as the difference of the
    // two would divide zero by zero.
    cam.distance = 0.0f;
    tolm::updateOrbitEye(cam);
    // Near the vertical the look almost lines up with the up axis, where a cross product of the
    // two shrinks towards zero.
    cam.pitch = tolm::kOrbitPitchLimit;
    tolm::flyMove(cam, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(std::isfinite(cam.eye.x) && std::isfinite(cam.eye.y) && std::isfinite(cam.eye.z));
    cam.firstPerson = true;
    glm::mat4 v = tolm::cameraPose(cam).view;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(v[i][j]));
}

TEST(ViewCamera, FlyMoveAlongLookRightAndWorldUp) {
    // Yaw pi, pitch 0: the orbit eye sits on -z, so the look runs along +z.
    ViewCamera cam;
    cam.yaw = kPi;
    cam.pitch = -0.5f;  // looking up: vertical motion still goes along +y only
    // The numbers after the camera are forward, right, up and the length of the step: up 1 times 2
    // gives y = 2.
    tolm::flyMove(cam, 0.0f, 0.0f, 1.0f, 2.0f);
    expectNear(cam.eye, glm::vec3(0.0f, 2.0f, 0.0f), 1e-6f);
    cam.pitch = 0.0f;
    cam.eye = glm::vec3(0.0f);
    tolm::flyMove(cam, 1.0f, 0.0f, 0.0f, 3.0f);
    expectNear(cam.eye, glm::vec3(0.0f, 0.0f, 3.0f), 1e-5f);
    cam.eye = glm::vec3(0.0f);
    tolm::flyMove(cam, 0.0f, 1.0f, 0.0f, 1.0f);  // looking along +z, the right is -x
    expectNear(cam.eye, glm::vec3(-1.0f, 0.0f, 0.0f), 1e-5f);
}

TEST(ViewCamera, OrthographicSwitch) {
    tolm::ViewSettings s;
    s.ortho = false;
    s.pointSize = 3.0f;
    s.biggerWhenClose = false;
    s.baseDistance = 2.0f;
    tolm::setOrthographic(s, true);
    // The repeated call checks that entering while already orthographic changes nothing.
    tolm::setOrthographic(s, true);
    EXPECT_TRUE(s.ortho);
    EXPECT_FLOAT_EQ(s.pointSize, 3.0f);  // entering changes nothing else
    // Leaving does not bring back the 3, false and 2 set above; it puts the point size at 1, the
    // distance scaling on and the base distance at 8.
    tolm::setOrthographic(s, false);
    EXPECT_FALSE(s.ortho);
    EXPECT_FLOAT_EQ(s.pointSize, 1.0f);
    EXPECT_TRUE(s.biggerWhenClose);
    EXPECT_FLOAT_EQ(s.baseDistance, 8.0f);
}

TEST(ViewCamera, LookAlong) {
    struct Case {
        glm::vec3 dir;
        bool hasHint;
        glm::vec3 hint;
        float yaw, pitch;
    };
    // The direction runs from the target towards the eye and need not have length 1. Straight up
    // or down leaves the yaw open, so the hint decides it: hint +x gives yaw 0 from above but pi
    // from below. For (1, 1, 1) the yaw is atan2(1, 1) = pi/4 and the pitch asin(1/sqrt(3)), about
    // 0.615.
    const Case cases[] = {
        {{0, 1, 0}, true, {1, 0, 0}, 0.0f, kPi / 2},
        {{0, 1, 0}, true, {0, 0, 1}, -kPi / 2, kPi / 2},
        {{0, -1, 0}, true, {1, 0, 0}, kPi, -kPi / 2},
        {{1, 0, 0}, true, {0, 0, 1}, kPi / 2, 0.0f},  // not vertical: the hint is not used
        {{0, 0, 5}, false, {}, 0.0f, 0.0f},
        {{1, 1, 1}, false, {}, kPi / 4, std::asin(1.0f / std::sqrt(3.0f))},
    };
    for (const Case& c : cases) {
        ViewCamera cam;
        cam.target = glm::vec3(1.0f, 2.0f, 3.0f);
        cam.distance = 7.0f;
        tolm::lookAlong(cam, c.dir, c.hasHint ? &c.hint : nullptr);
        // The remainder compares angles modulo a full turn, so -pi passes where pi is expected.
        EXPECT_NEAR(std::remainder(cam.yaw - c.yaw, 2 * kPi), 0.0f, 1e-5f);
        EXPECT_NEAR(cam.pitch, c.pitch, 1e-5f);
        EXPECT_FLOAT_EQ(cam.distance, 7.0f);
        EXPECT_EQ(cam.target, glm::vec3(1.0f, 2.0f, 3.0f));
    }
    ViewCamera cam;
    // A zero vector names no direction, so the yaw is expected to remain the 0.7 of a new camera.
    tolm::lookAlong(cam, glm::vec3(0.0f), nullptr);
    EXPECT_FLOAT_EQ(cam.yaw, 0.7f);
}

TEST(ViewCamera, FrameBox) {
    ViewCamera cam;
    glm::mat4 m = tolm::viewModelMatrix(glm::vec3(0.0f), glm::vec3(0.0f));
    tolm::frameBox(cam, m, glm::vec3(-0.1f), glm::vec3(0.1f));
    // Half the diagonal of this 0.2 cube is about 0.17, which would give a distance of 0.38. The
    // expected 0.66 is 2.2 * 0.3, so a tiny box is framed as if its radius were 0.3. The fly speed
    // has its own lower bound of 0.3.
    EXPECT_NEAR(cam.distance, 0.66f, 1e-6f);
    EXPECT_NEAR(cam.flySpeed, 0.3f, 1e-6f);
    EXPECT_TRUE(cam.framed);
    tolm::frameBox(cam, m, glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(6.0f, 4.0f, 12.0f));
    float r = 7.0f;  // half the diagonal of 6 x 4 x 12
    EXPECT_NEAR(cam.distance, 2.2f * r, 1e-4f);
    EXPECT_NEAR(cam.flySpeed, 0.6f * r, 1e-4f);
    // The box centre (3, 2, 6) in cloud coordinates becomes (3, 6, -2) with y up.
    expectNear(cam.target, glm::vec3(3.0f, 6.0f, -2.0f), 1e-5f);
}

TEST(ViewCamera, OrbitDragClampsPitchAndLeavesYawUnwrapped) {
    ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    tolm::orbitDrag(cam, -1000.0f, 1000.0f);
    // One pixel turns 0.01 rad, and a drag to the left raises the yaw: 1000 pixels give 10, well
    // past a full turn. The same 10 in pitch is cut at the limit, which stays short of pi/2.
    EXPECT_FLOAT_EQ(cam.yaw, 10.0f);
    EXPECT_FLOAT_EQ(cam.pitch, tolm::kOrbitPitchLimit);
    EXPECT_LT(cam.pitch, kPi / 2);
    tolm::orbitDrag(cam, 0.0f, -5000.0f);
    EXPECT_FLOAT_EQ(cam.pitch, -tolm::kOrbitPitchLimit);
}

TEST(ViewCamera, FirstPersonLookAndWheel) {
    ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    tolm::firstPersonLook(cam, false, false, 100.0f, 100.0f);
    // 100 pixels at 0.0022 rad each give 0.22.
    EXPECT_NEAR(cam.yaw, 0.22f, 1e-6f);
    EXPECT_NEAR(cam.pitch, 0.22f, 1e-6f);
    EXPECT_LT(tolm::lookDirection(cam).y, 0.0f);  // the mouse went down: the look goes down
    // The first flag reverses the horizontal direction, so the same 100 pixels bring the yaw back
    // to 0. The pitch would reach about 22 and stops at 1.5.
    tolm::firstPersonLook(cam, true, false, 100.0f, 10000.0f);
    EXPECT_NEAR(cam.yaw, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(cam.pitch, 1.5f);
    // Each wheel notch multiplies the speed by 1.15, and 1.15 squared is 1.3225. The result is
    // held between 0.05 and 50: 40 with five notches would be about 80.
    EXPECT_NEAR(tolm::firstPersonWheel(1.0f, 2.0f), 1.3225f, 1e-5f);
    EXPECT_FLOAT_EQ(tolm::firstPersonWheel(1.0f, -100.0f), 0.05f);
    EXPECT_FLOAT_EQ(tolm::firstPersonWheel(40.0f, 5.0f), 50.0f);
}

TEST(ViewCamera, OrbitAboutAPivotKeepsThePivotOnScreen) {
    ViewCamera cam;
    cam.yaw = 0.3f;
    cam.pitch = 0.2f;
    cam.distance = 10.0f;
    glm::vec3 pivot(2.0f, 0.5f, -1.0f);
    glm::vec3 eyeBefore = tolm::orbitEye(cam);
    tolm::orbitToViewPoint(cam, pivot);
    // Taking the pivot as the new target must leave the eye where it was; the angles and the
    // distance adapt instead.
    expectNear(tolm::orbitEye(cam), eyeBefore, 1e-4f);
    for (int step = 0; step < 5; ++step) {
        // The target projects to the image centre, (400, 300) here. The first pass checks this
        // before any drag, and the later ones after the angles have changed.
        glm::vec2 px = pixelOfView(matricesOf(cam, 800, 600), pivot);
        EXPECT_NEAR(px.x, 400.0f, 0.01f);
        EXPECT_NEAR(px.y, 300.0f, 0.01f);
        tolm::orbitDrag(cam, 37.0f, -12.0f);
    }
}

TEST(ViewCamera, PanMovesTheSceneWithTheMouse) {
    ViewCamera cam;
    cam.distance = 5.0f;
    glm::vec3 p = cam.target;
    tolm::panDrag(cam, 20.0f, 0.0f);
    glm::vec2 px = pixelOfView(matricesOf(cam, 800, 600), p);
    // The old target appears right of the centre after a drag to the right, so the camera's own
    // target went left.
    EXPECT_GT(px.x, 400.0f);
    EXPECT_NEAR(px.y, 300.0f, 0.01f);
    // The -20 cancels the first pan in x. Pixel y grows downwards, so a drag of +30 shows the
    // point below the centre.
    tolm::panDrag(cam, -20.0f, 30.0f);
    px = pixelOfView(matricesOf(cam, 800, 600), p);
    EXPECT_NEAR(px.x, 400.0f, 0.01f);
    EXPECT_GT(px.y, 300.0f);
}

TEST(ViewCamera, RollTurnsTheImageAboutItsCentre) {
    ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    glm::vec3 above = cam.target + glm::vec3(0.0f, 1.0f, 0.0f);
    EXPECT_LT(pixelOfView(matricesOf(cam, 400, 400), above).y, 200.0f);
    cam.roll = kPi;
    // Half a turn about the view axis carries the point from the upper half of the 400-pixel image
    // to the lower half.
    EXPECT_GT(pixelOfView(matricesOf(cam, 400, 400), above).y, 200.0f);
}

}  // namespace

#include "render/view_camera_input.h"

namespace {

TEST(CameraInput, CloudDragMovesAlongTheScreen) {
    tolm::ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    cam.distance = 10.0f;
    glm::mat4 m = tolm::viewModelMatrix(glm::vec3(3.0f, 4.0f, 5.0f), glm::vec3(3.0f, 4.0f, 5.0f));
    // Ctrl + left drag to the right: along the screen's right, world +X at yaw 0.
    tolm::CloudDragStep s = tolm::cloudDragStep(cam, m, true, false, true, false, 100.0f, 0.0f);
    ASSERT_TRUE(s.move);
    // The step is 0.0018 of the camera distance per pixel: 100 * 10 * 0.0018 = 1.8, in cloud
    // coordinates.
    EXPECT_NEAR(s.localMove.x, 1.8, 1e-5);
    EXPECT_NEAR(s.localMove.y, 0.0, 1e-6);
    // Ctrl + left drag up the screen: world +Z.
    s = tolm::cloudDragStep(cam, m, true, false, true, false, 0.0f, -100.0f);
    EXPECT_NEAR(s.localMove.z, 1.8, 1e-5);
    // Ctrl + right drag: straight up or down whatever the camera.
    cam.pitch = 1.0f;
    s = tolm::cloudDragStep(cam, m, true, false, false, true, 30.0f, 100.0f);
    // The sideways 30 pixels are ignored, and the pitch of 1 does not tilt the motion; 100 pixels
    // down give -1.8 along z.
    EXPECT_NEAR(s.localMove.x, 0.0, 1e-6);
    EXPECT_NEAR(s.localMove.y, 0.0, 1e-6);
    EXPECT_NEAR(s.localMove.z, -1.8, 1e-5);
    // Shift + left drag turns about Z; held still it does nothing.
    s = tolm::cloudDragStep(cam, m, false, true, true, false, 8.0f, 3.0f);
    EXPECT_FALSE(s.move);
    EXPECT_TRUE(s.rotate);
    // A quarter of a degree per horizontal pixel: 8 pixels give 2 degrees, and the vertical 3 do
    // not count.
    EXPECT_DOUBLE_EQ(s.rotateZDegrees, 2.0);
    s = tolm::cloudDragStep(cam, m, true, false, true, false, 0.0f, 0.0f);
    EXPECT_FALSE(s.move || s.rotate);
}

TEST(CameraInput, FrameShownClouds) {
    tolm::FrameCandidate active{{0, 0, 0}, {1, 1, 1}, true};
    tolm::FrameCandidate other{{5, -2, 0}, {6, 0, 4}, true};
    tolm::FrameCandidate hidden{{100, 100, 100}, {101, 101, 101}, false};
    glm::vec3 mn, mx;
    // When no cloud besides the active one is shown, there is no box to join and the caller is
    // told to use the ordinary framing. The next call gets the same answer with nothing shown at
    // all.
    EXPECT_EQ(tolm::frameShownClouds(active, {hidden}, &mn, &mx), tolm::FrameAllResult::LetTheFrameFrame);
    EXPECT_EQ(tolm::frameShownClouds(hidden, {}, &mn, &mx), tolm::FrameAllResult::LetTheFrameFrame);
    ASSERT_EQ(tolm::frameShownClouds(active, {other, hidden}, &mn, &mx), tolm::FrameAllResult::FrameBox);
    // The box is joined axis by axis: the lower y comes from the other cloud (-2), the upper y
    // from the active one (1). The hidden cloud at 100 adds nothing.
    EXPECT_EQ(mn, glm::vec3(0, -2, 0));
    EXPECT_EQ(mx, glm::vec3(6, 1, 4));
    // One other cloud alone (the active one hidden) is framed as a box.
    ASSERT_EQ(tolm::frameShownClouds(hidden, {other}, &mn, &mx), tolm::FrameAllResult::FrameBox);
    EXPECT_EQ(mn, glm::vec3(5, -2, 0));
}

}  // namespace

namespace {

TEST(ViewCamera, TurntableTurnsAtItsSpeedAndNeverJumps) {
    tolm::ViewCamera cam;
    cam.yaw = 0.0f;
    tolm::turntableStep(cam, 90.0f, 0.05f);  // 4.5 degrees
    EXPECT_NEAR(cam.yaw, 4.5f * 0.017453292f, 1e-6f);
    tolm::turntableStep(cam, -90.0f, 0.05f);  // the other way
    EXPECT_NEAR(cam.yaw, 0.0f, 1e-6f);
    tolm::turntableStep(cam, 90.0f, 5.0f);  // a stalled frame counts 0.1 s
    EXPECT_NEAR(cam.yaw, 9.0f * 0.017453292f, 1e-6f);
    cam.yaw = 3.1f;
    // 3.1 plus 9 degrees (0.157) is 3.257; less a full turn that is about -3.026, hence the
    // negative yaw below.
    tolm::turntableStep(cam, 90.0f, 0.1f);  // wraps into [-pi, pi]
    EXPECT_LE(std::fabs(cam.yaw), 3.1415927f);
    EXPECT_LT(cam.yaw, 0.0f);
    const float before = cam.yaw;
    // A NaN added to the yaw would stay there for good, so such a step must be dropped. The
    // comparison below is exact because neither call may touch the yaw.
    tolm::turntableStep(cam, NAN, 0.1f);
    tolm::turntableStep(cam, 10.0f, 0.0f);
    EXPECT_EQ(cam.yaw, before);
}

}  // namespace
