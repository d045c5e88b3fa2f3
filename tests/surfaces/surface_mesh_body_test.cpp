// Known answers of the surface job body: the grid mesh of occupied cells, and the Delaunay mesh
// inside an outline of selected lines with its fall-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "surfaces/surface_mesh_body.h"

using namespace tolm;

namespace {

// A sample at the centre of cell (i, j) of a 1 m grid, height z.
ResPoint cellSample(int64_t i, int64_t j, float z = 0.0f) {
    ResPoint p;
    p.x = float(i) + 0.5f, p.y = float(j) + 0.5f, p.z = z;
    p.i = i, p.j = j;
    return p;
}

std::vector<ResPoint> block(int n, std::pair<int, int> missing = {-1, -1}) {
    std::vector<ResPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::make_pair(i, j) != missing) pts.push_back(cellSample(i, j));
    return pts;
}

// Triangles as sets of cell pairs, so a test can ask for a square's halves.
std::set<std::vector<std::pair<int64_t, int64_t>>> cellTriangles(const std::vector<ResPoint>& pts,
                                                                  const std::vector<uint32_t>& tris) {
    std::set<std::vector<std::pair<int64_t, int64_t>>> out;
    for (size_t t = 0; t + 2 < tris.size(); t += 3)
        out.insert({{pts[tris[t]].i, pts[tris[t]].j},
                    {pts[tris[t + 1]].i, pts[tris[t + 1]].j},
                    {pts[tris[t + 2]].i, pts[tris[t + 2]].j}});
    return out;
}

LimitSegment seg(float ax, float ay, float bx, float by) {
    return {{ax, ay, 0.0f}, {bx, by, 0.0f}};
}

std::vector<LimitSegment> square(float a0, float a1) {
    return {seg(a0, a0, a1, a0), seg(a1, a0, a1, a1), seg(a1, a1, a0, a1), seg(a0, a1, a0, a0)};
}

}  // namespace

TEST(SurfaceMeshBodyGrid, FullBlockSplitsAlongTheDiagonal) {
    auto pts = block(10);
    auto tris = gridCellTriangles(pts);
    EXPECT_EQ(tris.size(), 3u * 2 * 9 * 9);
    auto t = cellTriangles(pts, tris);
    std::vector<std::pair<int64_t, int64_t>> lower{{3, 4}, {4, 4}, {4, 5}}, upper{{3, 4}, {4, 5}, {3, 5}};
    EXPECT_TRUE(t.count(lower));
    EXPECT_TRUE(t.count(upper));
}

TEST(SurfaceMeshBodyGrid, MissingCellInEachCornerRole) {
    // The hole at (5, 5): squares with it at the lower left (5, 5) or the diagonal (4, 4) lose
    // both halves; with it as A (square (4, 5)) or B (square (5, 4)) they keep one.
    auto pts = block(10, {5, 5});
    auto t = cellTriangles(pts, gridCellTriangles(pts));
    EXPECT_EQ(t.size(), 162u - 2 - 2 - 1 - 1);
    auto has = [&](std::vector<std::pair<int64_t, int64_t>> tri) { return t.count(tri) > 0; };
    EXPECT_FALSE(has({{4, 4}, {5, 4}, {5, 5}}));
    EXPECT_TRUE(has({{4, 5}, {5, 6}, {4, 6}}));   // square (4, 5): A = (5, 5) gone, C-B half stays
    EXPECT_FALSE(has({{4, 5}, {5, 5}, {5, 6}}));
    EXPECT_TRUE(has({{5, 4}, {6, 4}, {6, 5}}));   // square (5, 4): B = (5, 5) gone, A-C half stays
    EXPECT_FALSE(has({{5, 4}, {6, 5}, {5, 5}}));
}

TEST(SurfaceMeshBodyGrid, CrestSamplesAreVerticesButNotCells) {
    auto pts = block(3);
    ResPoint crest = cellSample(1, 1, 5.0f);
    crest.x += 0.3f;  // uphill of its cell's sample
    crest.topEdge = 1;
    pts.push_back(crest);
    EXPECT_EQ(gridCellTriangles(pts).size(), 3u * 8);
    MeshBodyInput in;
    in.spacing = 1.0f;
    Surface3D s;
    ASSERT_TRUE(meshResampledPoints(in, pts, nullptr, s));
    EXPECT_EQ(s.vertices.size(), 3u * 10);
}

TEST(SurfaceMeshBody, OutlineKeepsSamplesInsideAndItsLimitPoints) {
    auto pts = block(10);
    // Limit points on the square 2..6, as the resample appends them.
    for (float a : {2.0f, 4.0f, 6.0f})
        for (float b : {2.0f, 6.0f}) {
            ResPoint l;
            l.x = a, l.y = b, l.limitPoint = 1;
            pts.push_back(l);
            ResPoint m;
            m.x = b, m.y = a, m.limitPoint = 1;
            pts.push_back(m);
        }
    MeshBodyInput in;
    in.spacing = 1.0f;
    in.lines = square(2.0f, 6.0f);
    in.cloudOrigin = {1000.0, 2000.0, 0.0};
    Surface3D s;
    ASSERT_TRUE(meshResampledPoints(in, pts, nullptr, s));
    // 4 x 4 cell centres inside, 8 distinct limit points (corners once).
    EXPECT_EQ(s.vertices.size() / 3, 16u + 8u);
    for (size_t k = 0; k < s.vertices.size(); k += 3) {
        EXPECT_GE(s.vertices[k], 1002.0 - 1e-6);
        EXPECT_LE(s.vertices[k], 1006.0 + 1e-6);
        EXPECT_GE(s.vertices[k + 1], 2002.0 - 1e-6);
        EXPECT_LE(s.vertices[k + 1], 2006.0 + 1e-6);
    }
    EXPECT_FALSE(s.triangles.empty());
    EXPECT_FALSE(s.boundaryEdges.empty());
    EXPECT_EQ(s.gridSpacing, 1.0);
    EXPECT_EQ(s.planeNormal, glm::dvec3(0, 0, 1));
}

TEST(SurfaceMeshBody, NearDuplicatesCollapseAndTooFewFallBackToTheGrid) {
    struct Case {
        const char* what;
        std::vector<LimitSegment> lines;
        int32_t place;
        bool extraNearDuplicate;
        size_t vertices;
    };
    const Case cases[] = {
        {"near duplicate inside", square(2.0f, 6.0f), kPlaceCalculated, true, 16},
        {"outline holding fewer than 3", square(2.2f, 3.2f), kPlaceCalculated, false, 100},
        {"open lines under Edges V2", {seg(2, 2, 6, 2), seg(6, 2, 6, 6), seg(6, 6, 2, 6)}, kPlaceEdgesV2, false, 100},
    };
    for (const Case& c : cases) {
        auto pts = block(10);
        if (c.extraNearDuplicate) {
            ResPoint d = cellSample(3, 3);
            d.x += 0.01f;  // within 5 % of the spacing and the same quantisation cell
            pts.push_back(d);
        }
        MeshBodyInput in;
        in.spacing = 1.0f;
        in.place = c.place;
        in.lines = c.lines;
        Surface3D s;
        ASSERT_TRUE(meshResampledPoints(in, pts, nullptr, s)) << c.what;
        EXPECT_EQ(s.vertices.size() / 3, c.vertices) << c.what;
    }
}

TEST(SurfaceMeshBody, LayerPlaneAndRefusals) {
    MeshBodyInput in;
    in.spacing = 1.0f;
    in.hasLayer = true;
    in.rgb[0] = 10, in.rgb[1] = 20, in.rgb[2] = 30;
    std::snprintf(in.layer, sizeof in.layer, "%s", "Ground");
    in.planeActive = true;
    in.planePoint = {1, 2, 3};
    in.planeNormal = {0, 0, 1};
    Surface3D s;
    ASSERT_TRUE(meshResampledPoints(in, block(4), nullptr, s));
    EXPECT_EQ(std::string(s.layer), "Ground");
    EXPECT_EQ(s.rgba[0], 10);
    EXPECT_EQ(s.rgba[3], 255);
    EXPECT_EQ(s.planePoint, glm::dvec3(1, 2, 3));

    Surface3D untouched;
    untouched.gridSpacing = 7.0;
    EXPECT_FALSE(meshResampledPoints(in, {cellSample(0, 0), cellSample(5, 5), cellSample(9, 9)}, nullptr,
                                     untouched));
    EXPECT_FALSE(meshResampledPoints(in, block(1), nullptr, untouched));
    JobProgress cancelled;
    cancelled.cancel = true;
    EXPECT_FALSE(meshResampledPoints(in, block(4), &cancelled, untouched));
    EXPECT_EQ(untouched.gridSpacing, 7.0);
}
