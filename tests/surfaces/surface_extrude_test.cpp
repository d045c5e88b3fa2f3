// Boundary extrusion: a run of outline points, the whole loop, a lone point refused, and the
// duplicates inserted before the break-line vertices.
#include <gtest/gtest.h>

#include <set>

#include "surfaces/surface_extrude.h"
#include "tin_test_helpers.h"

using namespace tolm;

namespace {

// The unit square as two triangles, counter-clockwise seen from above, outline 0-1-2-3.
Surface3D unitSquare() {
    Surface3D s;
    s.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    s.triangles = {0, 1, 2, 0, 2, 3};
    s.boundaryEdges = {0, 1, 1, 2, 2, 3, 0, 3};
    return s;
}

std::set<uint64_t> outlineKeys(const Surface3D& s) {
    std::set<uint64_t> k;
    for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2)
        k.insert(edgeKey(s.boundaryEdges[e], s.boundaryEdges[e + 1]));
    return k;
}

// Every interior edge is used once in each direction: the strip is wound like the mesh.
bool consistentlyWound(const Surface3D& s) {
    std::set<std::pair<uint32_t, uint32_t>> directed;
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            if (!directed.insert({s.triangles[t + k], s.triangles[t + (k + 1) % 3]}).second) return false;
    return true;
}

}  // namespace

TEST(SurfaceExtrude, RunOfTwoPoints) {
    Surface3D s = unitSquare();
    std::vector<std::pair<uint32_t, uint32_t>> moved;
    ASSERT_TRUE(extrudeSurfaceEdge(s, {1, 0, 1}, &moved));
    EXPECT_EQ(s.vertices.size(), 3u * 6);
    EXPECT_EQ(s.baseVertices.size(), 3u * 6);
    EXPECT_EQ(s.triangles.size(), 3u * 4);
    EXPECT_EQ(moved, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {1, 5}}));
    // The duplicates start on the points they copy.
    EXPECT_EQ(s.vertices[3 * 5], 1.0);
    // The run edge is interior; the new edge and a side edge at each end of the run are outline.
    EXPECT_EQ(outlineKeys(s), (std::set<uint64_t>{edgeKey(1, 2), edgeKey(2, 3), edgeKey(0, 3), edgeKey(4, 5),
                                                  edgeKey(0, 4), edgeKey(1, 5)}));
    EXPECT_TRUE(consistentlyWound(s));
}

TEST(SurfaceExtrude, WholeLoopHasNoSideEdges) {
    Surface3D s = unitSquare();
    ASSERT_TRUE(extrudeSurfaceEdge(s, {0, 1, 2, 3}));
    EXPECT_EQ(outlineKeys(s), (std::set<uint64_t>{edgeKey(4, 5), edgeKey(5, 6), edgeKey(6, 7), edgeKey(4, 7)}));
    EXPECT_EQ(s.triangles.size(), 3u * (2 + 8));
    EXPECT_TRUE(consistentlyWound(s));
}

TEST(SurfaceExtrude, LonePointOrNoOutlineRefused) {
    for (Surface3D s : {unitSquare(), Surface3D{}}) {
        Surface3D before = s;
        EXPECT_FALSE(extrudeSurfaceEdge(s, {2}));
        EXPECT_EQ(s.vertices, before.vertices);
        EXPECT_EQ(s.triangles, before.triangles);
        EXPECT_EQ(s.boundaryEdges, before.boundaryEdges);
    }
}

TEST(SurfaceExtrude, BreakVerticesStayLast) {
    Surface3D s = unitSquare();
    // Vertex 4 stands for a break-line vertex inside the square.
    s.vertices.insert(s.vertices.end(), {0.5, 0.5, 0.0});
    s.triangles = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    s.breakStart = 4;
    std::vector<std::pair<uint32_t, uint32_t>> moved;
    ASSERT_TRUE(extrudeSurfaceEdge(s, {2, 3}, &moved));
    EXPECT_EQ(s.breakStart, 6);
    EXPECT_EQ(moved, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}, {3, 5}}));
    EXPECT_EQ(s.vertices[3 * 6], 0.5);
    EXPECT_EQ(s.vertices[3 * 6 + 1], 0.5);
    for (uint32_t t : s.triangles) EXPECT_LT(t, 7u);
    EXPECT_TRUE(consistentlyWound(s));
}
