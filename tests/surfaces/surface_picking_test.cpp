// Surface picks in screen space: the 11-pixel point rule, pinned outline points, slabs, hidden
// layers, both windings and points behind the eye.
#include <gtest/gtest.h>

#include <cstring>

#include "surfaces/surface_picking.h"

using namespace tolm;

namespace {

// A 200 x 200 image; clip = (x, y, z, z + 1): x, y in [-1, 1] map to pixels 100 + 100 x, and a
// point at z <= -1 is behind the eye. The cloud origin is far away, like a survey.
SurfacePickView view() {
    SurfacePickView v;
    v.vm.width = v.vm.height = 200;
    v.vm.viewProj = glm::mat4(1.0f);
    v.vm.viewProj[2][3] = 1.0f;
    v.origin = {1000.0, 2000.0, 50.0};
    return v;
}

// A triangle (and a square of two) around the image centre at local height z.
Surface3D square(double z, const char* layer = "", bool flipWinding = false) {
    Surface3D s;
    const glm::dvec3 o(1000.0, 2000.0, 50.0);
    for (auto [x, y] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}})
        s.vertices.insert(s.vertices.end(), {o.x + x, o.y + y, o.z + z});
    s.triangles = flipWinding ? std::vector<uint32_t>{0, 2, 1, 0, 3, 2} : std::vector<uint32_t>{0, 1, 2, 0, 2, 3};
    s.boundaryEdges = {0, 1, 1, 2, 2, 3, 0, 3};
    std::strcpy(s.layer, layer);
    return s;
}

}  // namespace

TEST(SurfacePicking, PointWithinElevenPixels) {
    Surface3D s = square(0.0);
    s.vertices.insert(s.vertices.end(), {1000.0, 2000.0, 50.0});  // vertex 4 at pixel (100, 100)
    SurfacePickView v = view();
    EXPECT_EQ(pickSurfacePoint(s, v, 111.0f, 100.0f), -1);
    EXPECT_EQ(pickSurfacePoint(s, v, 110.99f, 100.0f), 4);
    // An outline corner at (50, 50): pinned while the boundary is locked.
    EXPECT_EQ(pickSurfacePoint(s, v, 52.0f, 50.0f), 0);
    s.lockBoundary = true;
    EXPECT_EQ(pickSurfacePoint(s, v, 52.0f, 50.0f), -1);
    EXPECT_EQ(pickSurfacePoint(s, v, 100.0f, 100.0f), 4);
    // A slab that holds z = 0 only near x = 0.5: the centre point lies outside it.
    v.slabs.push_back({{1, 0, 0}, 0.5f, 0.05f});
    EXPECT_EQ(pickSurfacePoint(s, v, 100.0f, 100.0f), -1);
}

TEST(SurfacePicking, NearestSurfaceUnderTheCursor) {
    SurfacePickView v = view();
    float depth = 0.0f;
    // The nearer surface wins whichever comes first and however it is wound.
    std::vector<Surface3D> list = {square(0.3), square(0.1, "", true), square(0.2)};
    EXPECT_EQ(pickSurface(list, v, 100.0f, 100.0f, &depth), 1);
    EXPECT_NEAR(depth, 0.1f / 1.1f, 1e-6);
    // On a triangle edge (the diagonal) still a hit.
    EXPECT_EQ(pickSurface({square(0.0)}, v, 100.0f, 100.0f), 0);
    // Outside every triangle: nothing, depth untouched at 1e30.
    EXPECT_EQ(pickSurface(list, v, 190.0f, 100.0f, &depth), -1);
    EXPECT_EQ(depth, 1e30f);

    // A hidden layer is skipped; a layer missing from the table is not.
    v.hiddenLayers = {"Old"};
    EXPECT_EQ(pickSurface({square(0.1, "Old"), square(0.2, "Unknown")}, v, 100.0f, 100.0f), 1);
    // Behind the eye: never hit.
    EXPECT_EQ(pickSurface({square(-2.0)}, v, 100.0f, 100.0f), -1);
    // A slab far from the surface.
    v.slabs.push_back({{0, 0, 1}, 5.0f, 0.1f});
    EXPECT_EQ(pickSurface({square(0.2)}, v, 100.0f, 100.0f), -1);
}

TEST(SurfacePicking, NearestSelectedPointHasNoLimit) {
    SurfacePickView v = view();
    std::vector<Surface3D> list = {square(0.0), square(0.0)};
    glm::dvec3 out;
    EXPECT_FALSE(nearestSelectedSurfacePoint(list, {}, v, 0.0f, 0.0f, out));
    ASSERT_TRUE(nearestSelectedSurfacePoint(list, {7, 1}, v, 0.0f, 0.0f, out));
    EXPECT_EQ(out, glm::dvec3(999.5, 1999.5, 50.0));
}
