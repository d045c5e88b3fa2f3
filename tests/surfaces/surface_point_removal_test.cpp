// Surface point removal: interior points, outline runs bridged, refusals that leave the surface
// as it was, and the break-line vertices kept behind the measured ones.
#include <gtest/gtest.h>

#include <cmath>

#include "surfaces/surface_build.h"
#include "surfaces/surface_point_removal.h"
#include "tin_test_helpers.h"

using namespace tolm;

namespace {

// Index of the vertex at (x, y) of the base list, -1 when none.
int vertexAtXY(const Surface3D& s, double x, double y) {
    const auto& b = measuredVertices(s);
    for (size_t i = 0; i + 2 < b.size(); i += 3)
        if (std::fabs(b[i] - x) < 1e-9 && std::fabs(b[i + 1] - y) < 1e-9) return int(i / 3);
    return -1;
}

bool hasOutlineEdge(const Surface3D& s, double ax, double ay, double bx, double by) {
    int a = vertexAtXY(s, ax, ay), b = vertexAtXY(s, bx, by);
    for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2)
        if (edgeKey(s.boundaryEdges[e], s.boundaryEdges[e + 1]) == edgeKey(uint32_t(a), uint32_t(b))) return true;
    return false;
}

// The 5 x 5 grid of 1 m squares, built once like a surface from the jobs.
Surface3D grid5() {
    Surface3D s = tintest::gridSurface(5, 5, 1.0);
    EXPECT_TRUE(buildSurface(s, 1.0));
    return s;
}

}  // namespace

TEST(SurfacePointRemoval, InteriorAndOutlineRuns) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> remove;
        size_t outlineEdges;
        std::vector<double> bridge;  // ax, ay, bx, by of the edge expected
    };
    const Case cases[] = {
        {"interior point", {{2, 2}}, 16, {}},
        {"one outline point", {{2, 0}}, 15, {1, 0, 3, 0}},
        {"three in a row", {{1, 0}, {2, 0}, {3, 0}}, 13, {0, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        Surface3D s = grid5();
        std::vector<int> idx;
        for (auto [x, y] : c.remove) idx.push_back(vertexAtXY(s, x, y));
        idx.push_back(idx[0]);  // a duplicate and an index out of range are ignored
        idx.push_back(1000);
        EXPECT_EQ(removeSurfacePoints(s, idx, 1.0), int(c.remove.size())) << c.what;
        EXPECT_EQ(s.baseVertices.size() / 3, 25 - c.remove.size()) << c.what;
        EXPECT_EQ(s.boundaryEdges.size() / 2, c.outlineEdges) << c.what;
        for (auto [x, y] : c.remove) EXPECT_EQ(vertexAtXY(s, x, y), -1) << c.what;
        if (!c.bridge.empty()) {
            EXPECT_TRUE(hasOutlineEdge(s, c.bridge[0], c.bridge[1], c.bridge[2], c.bridge[3])) << c.what;
        }
    }
}

TEST(SurfacePointRemoval, RefusalsLeaveTheSurfaceAsItWas) {
    // Two triangles touching at vertex 2: the outline touches itself there.
    Surface3D bowtie;
    bowtie.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0, 2, 2, 0, 1, 2, 0};
    bowtie.triangles = {0, 1, 2, 2, 3, 4};
    surfaceBoundaryEdges(bowtie);
    // An open chain: the end of the outline at vertex 0.
    Surface3D open = grid5();
    open.boundaryEdges = {0, 1, 1, 2, 2, 3};
    // No outline at all: the rebuild fails.
    Surface3D noOutline = grid5();
    noOutline.boundaryEdges.clear();
    struct Case {
        const char* what;
        Surface3D s;
        std::vector<int> remove;
    };
    std::vector<int> allButTwo;
    for (int i = 0; i < 23; ++i) allButTwo.push_back(i);
    const Case cases[] = {
        {"self-touching outline", bowtie, {2}},
        {"end of an open outline", open, {0}},
        {"fewer than three left", grid5(), allButTwo},
        {"nothing in range", grid5(), {-1, 99}},
        {"failed rebuild", noOutline, {12}},
    };
    for (const Case& c : cases) {
        Surface3D s = c.s;
        if (s.baseVertices.empty()) s.baseVertices = s.vertices;
        Surface3D before = s;
        EXPECT_EQ(removeSurfacePoints(s, c.remove, 1.0), 0) << c.what;
        EXPECT_EQ(s.baseVertices, before.baseVertices) << c.what;
        EXPECT_EQ(s.boundaryEdges, before.boundaryEdges) << c.what;
        EXPECT_EQ(s.triangles, before.triangles) << c.what;
        EXPECT_EQ(s.breakStart, before.breakStart) << c.what;
    }
}

TEST(SurfacePointRemoval, BreakVerticesStayBehindTheMeasuredOnes) {
    Surface3D s = tintest::gridSurface(5, 5, 1.0);
    s.breakLines = {0.5, 2.5, 0.0, 3.5, 2.5, 0.0};
    ASSERT_TRUE(buildSurface(s, 1.0));
    ASSERT_GE(s.breakStart, 0);
    const int32_t start = s.breakStart;
    ASSERT_EQ(removeSurfacePoints(s, {vertexAtXY(s, 1, 1)}, 1.0), 1);
    EXPECT_EQ(s.breakStart, start - 1);
}
