// The five geometry functions the VR view shares with the desktop, on their edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "render/polygon_tools.h"
#include "render/shape_outline.h"

namespace {

// Runs the outline, closest-point, normal and triangulation functions on small hand-computed
// inputs whose results can be read off by eye. Outlines are tested through a table of kind, points
// and expected segment count, then by exact corners. The polygon tests use one square and one
// L-shaped ring in both windings, so a result that depends on the order of the points shows up.
// Degenerate input is expected to give an empty result or a fixed fallback, not NaN.
TEST(SharedGeometry, ShapeOutlines) {
    struct Row {
        int kind;
        std::vector<glm::vec3> pts;
        size_t segments;
    };
    const float nan = std::nanf("");
    const Row rows[] = {
        {0, {{0, 0, 0}, {1, 0, 0}}, 1},
        {1, {{0, 0, 0}, {2, 0, 0}, {5, 1, 0}}, 4},
        {1, {{1, 1, 0}, {1, 1, 0}, {5, 1, 0}}, 0},  // coincident first points: no edge direction
        {2, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, 32},
        {2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0},  // collinear
        {3, {{0, 0, 0}, {1, 0, 0}}, 32},
        {4, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, 24},
        {4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0},
        {6, {{0, 0, 0}}, 0},
        {6, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 2},
        {7, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 24},
        {7, {{0, 0, 0}}, 0},
        {9, {{0, 0, 0}, {1, 0, 0}}, 0},
        {6, {{0, 0, 0}, {nan, 0, 0}}, 0},  // non-finite input
    };
    for (const Row& r : rows) {
        std::vector<tolm::Seg3f> out;
        tolm::buildShapeOutline(r.kind, r.pts, out);
        EXPECT_EQ(out.size(), r.segments) << "kind " << r.kind;
        // Starts at 1 so that empty and single-segment outlines pass through. The comparison is
        // exact, so neighbouring segments must share the very same end point.
        for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].a, out[i - 1].b) << "chained";
        for (const auto& s : out) EXPECT_TRUE(std::isfinite(s.a.x) && std::isfinite(s.b.y));
    }
    std::vector<tolm::Seg3f> rect;
    tolm::buildShapeOutline(1, {{0, 0, 0}, {2, 0, 0}, {5, 1, 0}}, rect);
    ASSERT_EQ(rect.size(), 4u);
    // The third point only gives the width: (5,1,0) lies 1 off the edge along x, so its x of 5 is
    // dropped and the far corners are (2,1,0) and (0,1,0).
    EXPECT_EQ(rect[1].b, glm::vec3(2, 1, 0));
    EXPECT_EQ(rect[2].b, glm::vec3(0, 1, 0));
}

TEST(SharedGeometry, ClosestPointsNormalsAndTriangles) {
    glm::vec3 on1, on2;
    // Arguments are a point and a direction for each line, unlike the segment function below,
    // which takes two end points.
    tolm::closestPointsOnLines({0, 0, 0}, {1, 0, 0}, {3, 2, 0}, {1, 0, 0}, on1, on2);
    EXPECT_EQ(on1, glm::vec3(0, 0, 0));
    EXPECT_NEAR(glm::length(on2 - glm::vec3(0, 2, 0)), 0.0f, 1e-6f) << "the foot of p1 on the parallel line";
    tolm::closestPointsOnSegments({-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, on1, on2);
    EXPECT_NEAR(glm::length(on1 - glm::vec3(0, 0, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(on2 - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);

    const std::vector<glm::dvec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(tolm::polygonNormal(square), glm::dvec3(0, 0, 1));
    EXPECT_EQ(tolm::polygonNormal({square.rbegin(), square.rend()}), glm::dvec3(0, 0, -1));
    // Collinear points span no plane, and the fallback normal is +z.
    EXPECT_EQ(tolm::polygonNormal({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), glm::dvec3(0, 0, 1));

    const std::vector<glm::dvec3> ell = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    // The caller's normal decides the facing, so a clockwise ring must still give
    // counter-clockwise triangles. Six corners make four triangles, or 12 indices.
    for (bool reversed : {false, true}) {
        std::vector<glm::dvec3> ring = ell;
        if (reversed) ring.assign(ell.rbegin(), ell.rend());
        std::vector<int> tri = tolm::triangulatePolygon3d(ring, {0, 0, 1});
        ASSERT_EQ(tri.size(), 12u);
        double area = 0.0;
        for (size_t i = 0; i < tri.size(); i += 3) {
            glm::dvec3 n = glm::cross(ring[tri[i + 1]] - ring[tri[i]], ring[tri[i + 2]] - ring[tri[i]]);
            EXPECT_GT(n.z, 0.0) << "every triangle faces the normal";
            // The cross product is twice the triangle's area, and in the z = 0 plane it lies
            // wholly in z. The L measures 2 + 1 = 3, so an overlap or a hole changes the sum.
            area += n.z * 0.5;
        }
        EXPECT_NEAR(area, 3.0, 1e-9);
    }
    EXPECT_TRUE(tolm::triangulatePolygon3d({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 0, 1}).empty());
    // Three points are returned as they are, even collinear ones with no area, while four
    // collinear points give nothing.
    EXPECT_EQ(tolm::triangulatePolygon3d({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 1}), (std::vector<int>{0, 1, 2}));
}

}  // namespace
