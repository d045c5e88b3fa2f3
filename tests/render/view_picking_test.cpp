/*
 * Checks that screen pixels, view rays and world points convert into one another consistently, and
 * that the selection rules next to them hold. The geometry tests build their matrices from a
 * camera with one helper, then either compare a ray with hand-computed angles or send a point out
 * and back and compare the ends. World points are doubles with a large origin, while the view
 * works in floats around a scene centre. The last tests need no camera: they cover axis
 * directions, interface scaling and how modifier keys turn into selection modes.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "render/view_camera.h"
#include "shell/view_picking.h"

namespace {

using tolm::ViewCamera;
using tolm::ViewMatrices;

// Builds the matrices a drawn frame would have, from the same pose and projection functions, so
// picking is tested against real camera maths. The projection depends on the camera distance as
// well as the aspect ratio, so a test must set the distance before calling this.
ViewMatrices pickMatrices(const ViewCamera& cam, int w, int h, const glm::vec3& centre, bool ortho = false) {
    ViewMatrices vm;
    vm.model = tolm::viewModelMatrix(centre, centre);
    vm.viewProj = tolm::frameProjection(ortho, cam.distance, float(w) / float(h), tolm::DepthClip{}).proj *
                  tolm::cameraPose(cam).view;
    vm.width = w;
    vm.height = h;
    return vm;
}

// A camera at yaw 0, pitch 0: looking along view -z (world +y) at the origin from 10 m.
ViewCamera straightCamera() {
    ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    cam.distance = 10.0f;
    return cam;
}

// Removes from v its part along the ray; the length of what remains is the perpendicular distance.
// This is right only for a unit-length r.dir.
float distanceToRay(const tolm::ViewRay& r, const glm::vec3& p) {
    glm::vec3 v = p - r.origin;
    return glm::length(v - glm::dot(v, r.dir) * r.dir);
}

TEST(ViewPicking, RaysThroughPixelCentres) {
    ViewMatrices vm = pickMatrices(straightCamera(), 200, 100, glm::vec3(0.0f));
    tolm::ViewRay centre = tolm::screenRay(vm, 100.0f, 50.0f);
    EXPECT_NEAR(centre.dir.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.dir.y, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.dir.z, -1.0f, 1e-5f);
    EXPECT_NEAR(centre.origin.z, 10.0f - 0.02f, 1e-3f);  // starts on the near plane
    // 25 degrees, so the full vertical field is 50. On the top row the direction's y is sin(25°) =
    // 0.423.
    const float half = 25.0f * 3.14159265f / 180.0f;     // half the vertical field of view
    tolm::ViewRay top = tolm::screenRay(vm, 100.0f, 0.0f);
    EXPECT_NEAR(top.dir.y, std::sin(half), 1e-4f);  // pixel y down: the top row looks up
    tolm::ViewRay right = tolm::screenRay(vm, 200.0f, 50.0f);
    // The ratio x / -z is used because the direction is normalised. The image is twice as wide as
    // high, so the tangent at the right edge doubles: 0.466 * 2 = 0.933.
    EXPECT_NEAR(right.dir.x / -right.dir.z, std::tan(half) * 2.0f, 1e-4f);
    glm::vec3 c = tolm::viewCentreDir(vm);
    EXPECT_NEAR(c.z, -1.0f, 1e-5f);
}

TEST(ViewPicking, ProjectAndUnproject) {
    ViewCamera cam;
    cam.yaw = -0.8f;
    cam.pitch = 0.5f;
    cam.distance = 12.0f;
    cam.target = glm::vec3(0.5f, 1.0f, -0.5f);
    glm::vec3 centre(100.0f, 200.0f, 30.0f);
    ViewMatrices vm = pickMatrices(cam, 640, 360, centre);
    // At 4,000,000 a float can step only by 0.25 m, so the origin has to be subtracted in double
    // before anything becomes a float. The first point minus this origin is (101, 202, 31), close
    // to the centre (100, 200, 30).
    glm::dvec3 origin(500000.0, 4000000.0, 100.0);
    for (glm::dvec3 world :
         {glm::dvec3(500101.0, 4000202.0, 131.0), glm::dvec3(500097.5, 4000199.0, 128.25)}) {
        glm::vec2 px;
        ASSERT_TRUE(tolm::worldToScreen(vm, origin, world, &px));
        glm::vec3 eye = tolm::worldToEye(vm, origin, world);
        tolm::ViewRay r = tolm::screenRay(vm, px.x, px.y);
        EXPECT_LT(distanceToRay(r, eye), 1e-3f);
        // Depth is measured along the ray from its origin on the near plane, not from the eye and
        // not straight into the screen. screenToWorldAtDepth expects the same measure.
        float depth = glm::dot(eye - r.origin, r.dir);
        glm::dvec3 back = tolm::screenToWorldAtDepth(vm, origin, px.x, px.y, depth);
        // The tolerance is 2 mm here but 0.1 mm for eyeToWorld below, because this way back also
        // passes through pixel coordinates in float.
        EXPECT_NEAR(back.x, world.x, 2e-3);
        EXPECT_NEAR(back.y, world.y, 2e-3);
        EXPECT_NEAR(back.z, world.z, 2e-3);
        glm::dvec3 w2 = tolm::eyeToWorld(vm, origin, eye);
        EXPECT_NEAR(w2.x, world.x, 1e-4);
        EXPECT_NEAR(w2.y, world.y, 1e-4);
        EXPECT_NEAR(w2.z, world.z, 1e-4);
    }
    // The orbit target (in world terms) lands at the image centre.
    glm::dvec3 targetWorld = tolm::eyeToWorld(vm, origin, cam.target);
    glm::vec2 px;
    ASSERT_TRUE(tolm::worldToScreen(vm, origin, targetWorld, &px));
    EXPECT_NEAR(px.x, 320.0f, 0.01f);
    EXPECT_NEAR(px.y, 180.0f, 0.01f);
    // The way back to an orbit target takes just the origin and the centre, no matrices, and must
    // undo eyeToWorld.
    glm::vec3 back = tolm::orbitTargetFromWorld(targetWorld, origin, centre);
    EXPECT_NEAR(glm::length(back - cam.target), 0.0f, 1e-4f);
}

TEST(ViewPicking, OrthographicRaysAreParallel) {
    ViewMatrices vm = pickMatrices(straightCamera(), 300, 200, glm::vec3(0.0f), true);
    // Opposite corners of the image, where perspective rays would differ the most.
    tolm::ViewRay a = tolm::screenRay(vm, 0.0f, 0.0f), b = tolm::screenRay(vm, 300.0f, 200.0f);
    EXPECT_NEAR(glm::dot(a.dir, b.dir), 1.0f, 1e-6f);
    // Half height 0.42 x distance: the point 4.2 m above the target is on the top row.
    glm::vec2 px;
    ASSERT_TRUE(tolm::viewToScreen(vm, glm::vec3(0.0f, 4.2f, 0.0f), &px));
    EXPECT_NEAR(px.y, 0.0f, 1e-3f);
    EXPECT_NEAR(px.x, 150.0f, 1e-3f);
}

TEST(ViewPicking, BehindTheCameraDoesNotProject) {
    ViewMatrices vm = pickMatrices(straightCamera(), 100, 100, glm::vec3(0.0f));
    // A recognisable value: a failed projection must leave the output as it was, which the
    // comparison with 7 below proves.
    glm::vec2 px(7.0f);
    // The eye is at z = 10 and looks towards -z, so z = 20 lies 10 m behind it.
    EXPECT_FALSE(tolm::viewToScreen(vm, glm::vec3(0.0f, 0.0f, 20.0f), &px));
    EXPECT_FALSE(tolm::localToScreen(vm, glm::dvec3(0.0, -20.0, 0.0), &px));  // world -y is behind
    EXPECT_EQ(px, glm::vec2(7.0f));
    EXPECT_TRUE(tolm::localToScreen(vm, glm::dvec3(0.0, 20.0, 0.0), &px));
}

TEST(ViewPicking, RayPlaneHit) {
    ViewMatrices vm = pickMatrices(straightCamera(), 100, 100, glm::vec3(0.0f));
    glm::vec3 hit;
    // The centre ray starts at z = 9.98 and runs along -z, so it meets the plane at z = -3 after
    // 12.98 m.
    ASSERT_TRUE(
        tolm::rayPlaneHit(vm, 50.0f, 50.0f, glm::vec3(0.0f, 0.0f, -3.0f), glm::vec3(0.0f, 0.0f, 1.0f), &hit));
    EXPECT_NEAR(hit.z, -3.0f, 1e-4f);
    EXPECT_NEAR(hit.x, 0.0f, 1e-4f);
    // Parallel to the ray: no hit.
    EXPECT_FALSE(tolm::rayPlaneHit(vm, 50.0f, 50.0f, glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f), &hit));
    // A plane behind the camera is hit at negative t.
    ASSERT_TRUE(
        tolm::rayPlaneHit(vm, 50.0f, 50.0f, glm::vec3(0.0f, 0.0f, 30.0f), glm::vec3(0.0f, 0.0f, 1.0f), &hit));
    // From z = 9.98 the hit needs t = -20.02. A true result therefore does not mean that the hit
    // is in front of the viewer.
    EXPECT_NEAR(hit.z, 30.0f, 1e-3f);
}

TEST(ViewPicking, GizmoAxes) {
    // The centre is away from zero, so a translation leaking into a direction would show up.
    glm::mat4 m = tolm::viewModelMatrix(glm::vec3(5.0f, 6.0f, 7.0f), glm::vec3(5.0f, 6.0f, 7.0f));
    for (int k = 0; k < 3; ++k) {
        glm::vec3 unit(0.0f);
        unit[k] = 1.0f;
        EXPECT_EQ(tolm::gizmoAxis(m, nullptr, k), unit);
    }
    // An index outside 0 to 2 gives the zero vector.
    EXPECT_EQ(tolm::gizmoAxis(m, nullptr, 3), glm::vec3(0.0f));
    EXPECT_EQ(tolm::gizmoAxis(m, nullptr, -1), glm::vec3(0.0f));
    glm::dvec3 worldY(0.0, 2.0, 0.0), worldZ(0.0, 0.0, 1.0), none(0.0);
    // The given world vector decides the result, not the index: world Y with index 0 becomes view
    // -z. Its length of 2 is normalised away.
    EXPECT_LT(glm::length(tolm::gizmoAxis(m, &worldY, 0) - glm::vec3(0.0f, 0.0f, -1.0f)), 1e-6f);
    EXPECT_LT(glm::length(tolm::gizmoAxis(m, &worldZ, 2) - glm::vec3(0.0f, 1.0f, 0.0f)), 1e-6f);
    // A zero vector has no direction, so the view's own axis for the index is used instead.
    EXPECT_EQ(tolm::gizmoAxis(m, &none, 1), glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST(ViewPicking, UiScaled) {
    // The factor is held between 0.6 and 2.5: 10 * 0.5 becomes 10 * 0.6 = 6, and 10 * 3 becomes 10
    // * 2.5 = 25. NaN counts as a factor of 1.
    EXPECT_FLOAT_EQ(tolm::uiScaled(10.0f, 0.5f), 6.0f);
    EXPECT_FLOAT_EQ(tolm::uiScaled(10.0f, 3.0f), 25.0f);
    EXPECT_FLOAT_EQ(tolm::uiScaled(14.0f, 1.5f), 21.0f);
    EXPECT_FLOAT_EQ(tolm::uiScaled(14.0f, NAN), 14.0f);
}

TEST(ViewPicking, SelectionMode) {
    struct Case {
        bool shift, ctrl;
        int current;
        bool sticky;
        int mode;
    };
    // Ctrl with Shift gives 1, Ctrl alone gives 2 even when sticky. With no key the current mode
    // stays, except that sticky turns 0 into 1.
    const Case cases[] = {
        {true, true, 0, false, 1},   {false, true, 0, false, 2}, {false, false, 0, false, 0},
        {false, false, 2, false, 2}, {false, false, 0, true, 1}, {false, false, 2, true, 2},
        {false, true, 0, true, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::selectionMode(c.shift, c.ctrl, c.current, c.sticky), c.mode);
    EXPECT_TRUE(tolm::selectionAdds(false, true));
    EXPECT_TRUE(tolm::selectionAdds(true, false));
    EXPECT_FALSE(tolm::selectionAdds(false, false));
}

TEST(ViewPicking, SurfacePointSelection) {
    std::vector<tolm::SurfacePointRef> sel;
    // The last argument is the mode: 1 adds, 2 removes the matching entry, 0 replaces the whole
    // selection with the new point.
    tolm::selectSurfacePoint(sel, 1, 5, 1);
    tolm::selectSurfacePoint(sel, 1, 5, 1);  // never twice
    tolm::selectSurfacePoint(sel, 2, 7, 1);
    EXPECT_EQ(sel.size(), 2u);
    tolm::selectSurfacePoint(sel, 1, 5, 2);
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0], (tolm::SurfacePointRef{2, 7}));
    tolm::selectSurfacePoint(sel, 3, 1, 2);  // removing what is not there changes nothing
    EXPECT_EQ(sel.size(), 1u);
    tolm::selectSurfacePoint(sel, 3, 1, 0);
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0], (tolm::SurfacePointRef{3, 1}));
    EXPECT_FLOAT_EQ(tolm::pickDepthFor(true, 12.0f, 3.0f), 12.0f);
    EXPECT_FLOAT_EQ(tolm::pickDepthFor(false, 12.0f, 3.0f), 3.0f);
}

}  // namespace
