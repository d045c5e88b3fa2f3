#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>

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

// A drawing open without a cloud: its box takes lines, faces and surfaces (not what is not
// finite), and the stand-in cloud on it keeps survey coordinates exact in the view's floats and
// is framed whole as a cloud's bounds are.
TEST(CameraFraming, DrawingWithoutACloud) {
    tolm::VrShared s;
    glm::dvec3 lo(7), hi(7);
    EXPECT_FALSE(tolm::drawingBounds(s, lo, hi));
    EXPECT_EQ(lo, glm::dvec3(7));
    const glm::dvec3 a(512000.0, 6200000.0, 40.0), b(512030.0, 6200010.0, 40.001);
    s.lines.replace({line(a, b), line(a, a + glm::dvec3(0.001, 0, 0)),
                     line(a, glm::dvec3(std::nan(""), 0, 0))});
    tolm::Face f;
    f.v = {511990.0, 6200005.0, 38.0, 511995.0, 6200005.0, 38.0, 511995.0, 6200006.0, 38.0};
    s.faces.replace({f});
    tolm::Surface3D sf;
    sf.vertices = {512010.0, 6200020.0, 41.5};
    s.surfaces.replace({sf});
    ASSERT_TRUE(tolm::drawingBounds(s, lo, hi));
    EXPECT_EQ(lo, glm::dvec3(511990.0, 6200000.0, 38.0));
    EXPECT_EQ(hi, glm::dvec3(512030.0, 6200020.0, 41.5));

    const std::shared_ptr<tolm::LoadedOctree> c = tolm::drawingPlaceholder(lo, hi);
    EXPECT_TRUE(c->points.empty());
    EXPECT_EQ(c->origin, glm::dvec3(512010.0, 6200010.0, 39.75));
    EXPECT_EQ(c->boundsMin, glm::vec3(-20.0f, -10.0f, -1.75f));
    EXPECT_EQ(c->boundsMax, glm::vec3(20.0f, 10.0f, 1.75f));
    // The millimetre line keeps its length in the view's floats about the drawing's origin.
    const glm::vec3 mmA(a - c->origin), mmB(a + glm::dvec3(0.001, 0, 0) - c->origin);
    EXPECT_NEAR(glm::length(mmB - mmA), 0.001f, 1e-6f);
    // Framed as the view frames a cloud, every drawn point lies within the framed radius.
    tolm::ViewCamera cam;
    const glm::mat4 model = tolm::viewModelMatrix(c->boundsMin, c->boundsMax);
    tolm::frameBoundingBox(cam, model, c->boundsMin, c->boundsMax);
    EXPECT_TRUE(cam.framed);
    for (const glm::dvec3& p : {a, b, lo, hi}) {
        const glm::vec3 eye(model * glm::vec4(glm::vec3(p - c->origin), 1.0f));
        EXPECT_LE(glm::length(eye - cam.target), cam.distance / 2.2f + 1e-3f);
    }
    // A single point, or a flat drawing, still gets a box of at least 1 m along each axis.
    const std::shared_ptr<tolm::LoadedOctree> dot = tolm::drawingPlaceholder(a, a);
    EXPECT_EQ(dot->boundsMin, glm::vec3(-0.5f));
    EXPECT_EQ(dot->boundsMax, glm::vec3(0.5f));
}
