#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "drawing/camera_framing.h"
#include "render/view_camera.h"
#include "draw_view_fixture.h"

using draw_test::line;

namespace {

tolm::OctreePoint cfPt(float x, float y, float z) {
    tolm::OctreePoint p;
    p.x = x, p.y = y, p.z = z;
    return p;
}

void cfSelectPoints(tolm::VrShared& s, std::vector<uint8_t> flags) {
    int32_t n = 0;
    for (uint8_t f : flags) n += f ? 1 : 0;
    s.pointFlags.replace(std::move(flags));
    s.selectedPointCount.store(n);
}

}  // namespace

TEST(CameraFraming, KnownAnswers) {
    const glm::mat4 id(1.0f);
    // A point at the eye: distance 0.05, the angles of a zero vector.
    tolm::ViewCamera cam;
    cam.target = {0, 0, 0}, cam.distance = 0.0f;
    tolm::orbitToViewPoint(cam, {0, 0, 0});
    EXPECT_FLOAT_EQ(cam.distance, 0.05f);
    EXPECT_FLOAT_EQ(cam.yaw, 0.0f);
    EXPECT_FLOAT_EQ(cam.pitch, 0.0f);
    // A small box is framed as one of radius 0.3.
    cam = {};
    tolm::frameBox(cam, id, {0, 0, 0}, {0.1f, 0.1f, 0.1f});
    EXPECT_FLOAT_EQ(cam.distance, 0.66f);
    EXPECT_FLOAT_EQ(cam.flySpeed, 0.3f);
    EXPECT_TRUE(cam.framed);
    // Straight down with a hint along X, then along Z.
    const glm::vec3 hx(1, 0, 0), hz(0, 0, 1);
    tolm::lookAlong(cam, {0, 1, 0}, &hx);
    EXPECT_NEAR(cam.yaw, 0.0f, 1e-6f);
    tolm::lookAlong(cam, {0, 1, 0}, &hz);
    EXPECT_NEAR(cam.yaw, -1.5707963f, 1e-6f);

    // Selected points win over selected lines; one point frames at R = 0.05.
    tolm::VrShared s;
    draw_test::setLines(s, {line({0, 0, 0}, {50, 0, 0})});
    s.selection.replace({0});
    const std::vector<tolm::OctreePoint> points = {cfPt(1, 2, 3), cfPt(NAN, 0, 0), cfPt(9, 9, 9)};
    cfSelectPoints(s, {1, 1, 0});
    tolm::DrawingSelection sel;
    cam = {};
    ASSERT_TRUE(tolm::frameSelection(cam, id, s, {10, 0, 0}, points, sel));
    EXPECT_FLOAT_EQ(cam.distance, 0.3f);
    EXPECT_EQ(cam.target, glm::vec3(1, 2, 3));
    // Without points: the line's ends (world), about their centre.
    cfSelectPoints(s, {0, 0, 0});
    ASSERT_TRUE(tolm::frameSelection(cam, id, s, {10, 0, 0}, points, sel));
    EXPECT_EQ(cam.target, glm::vec3(15, 0, 0));
    EXPECT_FLOAT_EQ(cam.distance, 2.4f * 25.0f);
    // A surface point beats its whole surface; the whole surface alone frames all its vertices.
    s.selection.replace({});
    s.surfaces.edit([](auto& list) {
        tolm::Surface3D su;
        su.vertices = {0, 0, 0, 4, 0, 0, 0, 4, 0};
        list.push_back(su);
    });
    sel.selectedSurfaces = {0};
    sel.selectedSurfacePoints = {{0, 1}};
    ASSERT_TRUE(tolm::frameSelection(cam, id, s, {}, points, sel));
    EXPECT_EQ(cam.target, glm::vec3(4, 0, 0));
    sel.selectedSurfacePoints.clear();
    ASSERT_TRUE(tolm::frameSelection(cam, id, s, {}, points, sel));
    EXPECT_EQ(cam.target, glm::vec3(2, 2, 0));
    // Nothing selected: false, the camera untouched.
    sel = {};
    const tolm::ViewCamera before = cam;
    EXPECT_FALSE(tolm::frameSelection(cam, id, s, {}, points, sel));
    EXPECT_EQ(cam.target, before.target);

    // The visible points of an edited cloud; none hidden: not framed.
    cam = {};
    EXPECT_FALSE(tolm::frameCloud(cam, id, points, false));
    ASSERT_TRUE(tolm::frameCloud(cam, id, points, true));
    EXPECT_EQ(cam.target, glm::vec3(5, 5.5f, 6));
    EXPECT_FALSE(cam.framed);
    EXPECT_FALSE(tolm::frameCloud(cam, id, {cfPt(NAN, 0, 0)}, true));
}

TEST(CameraFraming, ViewWorkPlane) {
    tolm::VrShared s;
    // The view frame turns the cloud's Z up into the view's Y up.
    const glm::mat4 m = tolm::viewModelMatrix({-1, -1, -1}, {1, 1, 1});
    tolm::ViewCamera cam;
    cam.firstPerson = true;
    EXPECT_FALSE(tolm::viewWorkPlane(cam, m, s));  // no plane
    s.workPlaneOn.store(true);
    {
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.n[2] = 0.0f;
    }
    EXPECT_FALSE(tolm::viewWorkPlane(cam, m, s));  // zero normal
    EXPECT_TRUE(cam.firstPerson);
    {
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.n[2] = 1.0f;
        s.workPlane.p[0] = 0.5f;
    }
    ASSERT_TRUE(tolm::viewWorkPlane(cam, m, s));
    EXPECT_FALSE(cam.firstPerson);
    EXPECT_NEAR(cam.pitch, 1.5707963f, 1e-4f);  // from above
    EXPECT_NEAR(cam.yaw, 0.0f, 1e-6f);          // the plane's u (world X) stays to the right
    EXPECT_NEAR(cam.target.x, 0.5f, 1e-6f);
    // A vertical plane facing +X is seen from +X, level.
    {
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.n[0] = 1.0f, s.workPlane.n[2] = 0.0f;
    }
    ASSERT_TRUE(tolm::viewWorkPlane(cam, m, s));
    EXPECT_NEAR(cam.pitch, 0.0f, 1e-6f);
    EXPECT_NEAR(cam.yaw, 1.5707963f, 1e-6f);
}
