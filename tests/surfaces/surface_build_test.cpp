/*
 * Checks how a surface is rebuilt from its samples, outline and break lines, and how its heights
 * are smoothed. A typical test makes a grid surface, adds break lines or settings, calls
 * buildSurface and reads the vertices by index: samples come first, and break vertices start at
 * breakStart, which is -1 when there are no break lines. Vertices are often looked up by position
 * because a build may drop or move samples. Smoothing changes vertices and leaves the unsmoothed
 * positions in baseVertices.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "surfaces/delaunay.h"
#include "surfaces/height_smoothing.h"
#include "surfaces/surface_build.h"
#include "tin_test_helpers.h"

using namespace tolm;
using namespace tintest;

namespace {

glm::dvec3 vtx(const std::vector<double>& v, size_t i) {
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}

// Index of the vertex at p (within 1e-9), or -1.
int64_t findVertex(const std::vector<double>& v, const glm::dvec3& p) {
    for (size_t i = 0; i < v.size() / 3; ++i)
        if (glm::length(vtx(v, i) - p) < 1e-9) return int64_t(i);
    return -1;
}

bool meshHasEdge(const Surface3D& s, int64_t a, int64_t b) {
    // The sign tests come first because findVertex returns -1 for a missing vertex, and the cast
    // would turn that into index 4294967295.
    return a >= 0 && b >= 0 && edgeSet(s.triangles).count(edgeKey(uint32_t(a), uint32_t(b))) > 0;
}

// Vertices lying on the 3-D segment a-b in order along it; every consecutive pair must be an
// edge of the mesh. Returns how many there are, or -1 when a pair is not joined.
int64_t chainAlong(const Surface3D& s, glm::dvec3 a, glm::dvec3 b) {
    std::vector<std::pair<double, int64_t>> on;
    // a and b must differ: with d zero, t is not a number, no vertex passes the range test and the
    // result is 0.
    glm::dvec3 d = b - a;
    for (size_t i = 0; i < s.vertices.size() / 3; ++i) {
        glm::dvec3 p = vtx(s.baseVertices, i);
        double t = glm::dot(p - a, d) / glm::dot(d, d);
        if (t >= -1e-12 && t <= 1 + 1e-12 && glm::length(a + t * d - p) < 1e-9) on.push_back({t, int64_t(i)});
    }
    std::sort(on.begin(), on.end());
    for (size_t k = 1; k < on.size(); ++k)
        if (!meshHasEdge(s, on[k - 1].second, on[k].second)) return -1;
    return int64_t(on.size());
}

void addBreakLine(Surface3D& s, glm::dvec3 a, glm::dvec3 b) {
    s.breakLines.insert(s.breakLines.end(), {a.x, a.y, a.z, b.x, b.y, b.z});
}

std::vector<glm::dvec2> framePoints(const Surface3D& s) {
    glm::dvec3 o, u, v, n;
    // Winding depends on the side a plane is seen from, so orientation is judged in the surface's
    // own frame and not in x and y.
    surfaceFrame(s, o, u, v, n);
    std::vector<glm::dvec2> p;
    for (size_t i = 0; i < s.vertices.size() / 3; ++i) p.push_back(planeCoords(o, u, v, vtx(s.vertices, i)));
    return p;
}

}  // namespace

TEST(SurfaceBuild, PlainGridRebuildsToItself) {
    Surface3D s = gridSurface(21, 21, 0.5, 0.2);
    ASSERT_TRUE(buildSurface(s, 0.5));
    EXPECT_EQ(s.breakStart, -1);
    EXPECT_TRUE(s.unsnappedPositions.empty());
    // 21 x 21 samples make 20 x 20 cells of two triangles, 800 in all, and an outline of 80 edges
    // with two indices each.
    EXPECT_EQ(s.vertices.size(), size_t(21 * 21 * 3));
    EXPECT_EQ(s.triangles.size(), size_t(2 * 20 * 20 * 3));
    EXPECT_EQ(s.boundaryEdges.size(), size_t(4 * 20 * 2));
    EXPECT_TRUE(allCounterClockwise(s.triangles, framePoints(s)));
    EXPECT_EQ(s.vertices, s.baseVertices);
}

TEST(SurfaceBuild, DedupeKeepsTheFirstSampleOfACell) {
    Surface3D s = gridSurface(21, 21, 0.5);
    size_t n = s.vertices.size() / 3;
    // Cell 5 % of the spacing = 0.025. The first two share a cell; the last two straddle a
    // cell boundary (plane coordinate -1.3124 rounds to -52 cells, -1.3126 to -53).
    for (glm::dvec3 p : {glm::dvec3(1.37, 1.37, 0), glm::dvec3(1.371, 1.37, 0), glm::dvec3(1.37, 1.3124, 0),
                         glm::dvec3(1.37, 1.3126, 0)})
        s.vertices.insert(s.vertices.end(), {p.x, p.y, p.z});
    ASSERT_TRUE(buildSurface(s, 0.5));
    EXPECT_EQ(s.vertices.size() / 3, n + 3);
    EXPECT_GE(findVertex(s.vertices, {1.37, 1.37, 0}), 0);
    EXPECT_LT(findVertex(s.vertices, {1.371, 1.37, 0}), 0);
    EXPECT_GE(findVertex(s.vertices, {1.37, 1.3124, 0}), 0);
    EXPECT_GE(findVertex(s.vertices, {1.37, 1.3126, 0}), 0);
}

TEST(SurfaceBuild, LongBreakLineGetsEvenVerticesAndIsForced) {
    Surface3D s = gridSurface(12, 12, 10.0);
    s.gridSpacing = 0.5;
    s.triangles.clear();  // no previous mesh: no crossings, the outline alone bounds the build
    addBreakLine(s, {5, 5.3, 1}, {105, 5.3, 2});
    ASSERT_TRUE(buildSurface(s, 0.5));
    ASSERT_EQ(s.breakStart, 144);
    size_t breakCount = s.vertices.size() / 3 - 144;
    // The line is about 100.005 m long, which holds 200 whole spacings of 0.5; 200 inserted
    // vertices and two ends make 202, or 201 equal pieces of about 0.4975 m.
    EXPECT_EQ(breakCount, 202u);
    for (size_t k = 0; k + 1 < breakCount; ++k) {
        glm::dvec3 a = vtx(s.baseVertices, 144 + k), b = vtx(s.baseVertices, 145 + k);
        EXPECT_NEAR(glm::length(b - a), glm::length(glm::dvec3(100, 0, 1)) / 201.0, 1e-9);
        EXPECT_TRUE(meshHasEdge(s, int64_t(144 + k), int64_t(145 + k))) << k;
    }
    // Break vertices keep the line's heights, even after smoothing.
    s.smoothPasses = 3;
    smoothSurface(s);
    EXPECT_NEAR(s.vertices[3 * 144 + 2], 1.0, 1e-12);
    EXPECT_NEAR(s.vertices[3 * (144 + 201) + 2], 2.0, 1e-12);
}

TEST(SurfaceBuild, BreakLineEndsOnSamplesReuseThem) {
    Surface3D s = gridSurface(21, 21, 0.5);
    addBreakLine(s, {2, 2, 0}, {7.5, 4.5, 0});
    ASSERT_TRUE(buildSurface(s, 0.5));
    int64_t start = findVertex(s.vertices, {2, 2, 0}), end = findVertex(s.vertices, {7.5, 4.5, 0});
    ASSERT_GE(start, 0);
    // An index below breakStart marks a sample, so the line's ends took over existing vertices
    // instead of adding new ones at the same places.
    ASSERT_LT(start, s.breakStart);
    ASSERT_LT(end, s.breakStart);
    // The line is about 6.04 m long, room for 12 inserted vertices; with the two ends up to 14 can
    // lie on it.
    EXPECT_GT(chainAlong(s, {2, 2, 0}, {7.5, 4.5, 0}), 12);
}

TEST(SurfaceBuild, BreakLineLeavingTheOutlineIsCutThere) {
    Surface3D s = gridSurface(21, 21, 0.5);
    addBreakLine(s, {5, 5.2, 1}, {15, 5.2, 1});
    ASSERT_TRUE(buildSurface(s, 0.5));
    // The sheet ends at x = 10; the limit allows a quarter of the spacing, 0.125, beyond it.
    for (size_t i = size_t(s.breakStart); i < s.vertices.size() / 3; ++i)
        EXPECT_LE(s.baseVertices[3 * i], 10.125);
    EXPECT_GT(chainAlong(s, {5, 5.2, 1}, {10.125, 5.2, 1}), 10);
}

TEST(SurfaceBuild, ZeroLengthBreakLineAddsNothing) {
    Surface3D s = gridSurface(11, 11, 0.5);
    addBreakLine(s, {2.2, 2.2, 0}, {2.2, 2.2, 0});
    ASSERT_TRUE(buildSurface(s, 0.5));
    EXPECT_EQ(s.vertices.size() / 3, 121u);
    // breakStart equals the sample count, not -1, as a break line exists although it gave no
    // vertices.
    EXPECT_EQ(s.breakStart, 121);
}

TEST(SurfaceBuild, SnappingIsReversible) {
    Surface3D s = gridSurface(21, 21, 0.5);
    std::vector<double> original = s.vertices;
    addBreakLine(s, {1, 5.2, 3}, {9, 5.2, 3});
    // The distance is taken in the plane: the line runs 3 m above the samples, yet those 0.2 away
    // in y still snap.
    s.breakSnap = 0.25;
    ASSERT_TRUE(buildSurface(s, 0.5));
    // Row y = 5 from x = 1 to 9 lies 0.2 from the line: 17 samples snap; y = 5.5 is 0.3 away.
    EXPECT_EQ(s.unsnappedPositions.size(), 17u * 3);
    EXPECT_EQ(s.breakStart, 441 - 17);
    for (double x = 1; x <= 9; x += 0.5) {
        // Each snapped sample moves to its foot on the line, keeps its x and takes an index from
        // breakStart on, which is why the sample count fell by 17.
        EXPECT_LT(findVertex(s.baseVertices, {x, 5.0, 0}), 0);
        EXPECT_GE(findVertex(s.baseVertices, {x, 5.2, 3}), s.breakStart);
    }
    s.breakSnap = 0;
    ASSERT_TRUE(buildSurface(s, 0.5));
    EXPECT_TRUE(s.unsnappedPositions.empty());
    std::vector<double> samples(s.baseVertices.begin(), s.baseVertices.begin() + 3 * s.breakStart);
    // Samples are compared as sorted triples, since restored ones need not return to their old
    // index; the values must match exactly.
    auto sorted = [](const std::vector<double>& v) {
        std::vector<std::array<double, 3>> p;
        for (size_t i = 0; i < v.size() / 3; ++i) p.push_back({v[3 * i], v[3 * i + 1], v[3 * i + 2]});
        std::sort(p.begin(), p.end());
        return p;
    };
    EXPECT_EQ(sorted(samples), sorted(original));
    // Clearing the break lines releases nothing more and leaves no break vertices.
    s.breakLines.clear();
    ASSERT_TRUE(buildSurface(s, 0.5));
    EXPECT_EQ(s.breakStart, -1);
    EXPECT_EQ(sorted(s.baseVertices), sorted(original));
}

TEST(SurfaceBuild, FailsWithoutEnoughSamplesOrOutline) {
    Surface3D few;
    few.vertices = {0, 0, 0, 1, 0, 0};
    EXPECT_FALSE(buildSurface(few, 0.5));
    Surface3D damaged = gridSurface(5, 5, 1.0);
    damaged.boundaryEdges.resize(4);  // two edges left
    EXPECT_FALSE(buildSurface(damaged, 1.0));
}

TEST(SurfaceBuild, SpacingArgumentIsUsedWhenTheSurfaceKeepsNone) {
    struct Case {
        double spacing;
        size_t breakVertices;
    };
    // A 1 m break line: spacing 0.25 gives 4 inserted vertices; 0.001 is raised to 0.02: 50.
    for (Case c : {Case{0.25, 6}, Case{0.001, 52}}) {
        Surface3D s = gridSurface(5, 5, 1.0);
        s.gridSpacing = 0;
        s.triangles.clear();
        addBreakLine(s, {1.5, 1.3, 0}, {2.5, 1.3, 0});
        ASSERT_TRUE(buildSurface(s, c.spacing));
        EXPECT_EQ(s.vertices.size() / 3 - size_t(s.breakStart), c.breakVertices);
    }
}

TEST(SurfaceBuild, BoundaryEdgesAreTheOnceUsedEdges) {
    Surface3D s;
    s.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 4};  // edge 0-2 shared by three triangles
    surfaceBoundaryEdges(s);
    // Pairs are sorted, with the smaller index first. Edge 0-2 drops out because it is used more
    // than once; sharing by exactly two triangles is not required.
    EXPECT_EQ(s.boundaryEdges, (std::vector<uint32_t>{0, 1, 0, 3, 0, 4, 1, 2, 2, 3, 2, 4}));
}

TEST(HeightSmoothing, PassCountsAndFlatSurfaces) {
    Surface3D s = gridSurface(9, 9, 1.0);
    for (int passes : {0, -2}) {
        Surface3D t = s;
        t.smoothPasses = passes;
        t.vertices[3 * 40 + 2] = 1.0;
        smoothSurface(t);
        EXPECT_EQ(t.vertices, t.baseVertices);
    }
    Surface3D flat = s;
    flat.smoothPasses = 8;
    smoothSurface(flat);
    EXPECT_EQ(flat.vertices, s.vertices);
    Surface3D a = s, b = s;
    a.vertices[3 * 40 + 2] = b.vertices[3 * 40 + 2] = 1.0;
    a.smoothPasses = 8;
    b.smoothPasses = 20;
    smoothSurface(a);
    smoothSurface(b);
    // Counts above 8 act as 8, so 20 passes must give exactly the same vertices.
    EXPECT_EQ(a.vertices, b.vertices);
    std::vector<double> once = a.vertices;
    // A second call starts again from the base positions, so passes do not add up over calls.
    smoothSurface(a);
    EXPECT_EQ(a.vertices, once);
}

TEST(HeightSmoothing, SpikeSpreadsToItsNeighbours) {
    Surface3D s = gridSurface(7, 7, 1.0);
    size_t spike = 3 * 7 + 3;
    s.vertices[3 * spike + 2] = 1.0;
    s.smoothPasses = 1;
    SmoothCache cache;
    smoothSurface(s, &cache);
    // One pass moves a vertex halfway to the mean of its neighbours, read from the heights before
    // the pass: the spike goes from 1 to 0.5, and a neighbour with six neighbours of its own from
    // 0 to 0.5 / 6, about 0.083.
    EXPECT_DOUBLE_EQ(s.vertices[3 * spike + 2], 0.5);
    for (uint32_t nb : cache.neighbours[spike]) {
        ASSERT_FALSE(cache.pinned[nb]);
        EXPECT_DOUBLE_EQ(s.vertices[3 * nb + 2], 0.5 / double(cache.neighbours[nb].size()));
    }
    // Outline vertices hold.
    for (uint32_t i : s.boundaryEdges) EXPECT_EQ(s.vertices[3 * i + 2], 0.0);
}

TEST(HeightSmoothing, TiltedSurfaceMovesAlongItsNormalOnly) {
    Surface3D s = gridSurface(7, 7, 1.0);
    s.planeNormal = {1, 0, 1};
    s.vertices[3 * 24 + 2] = 1.0;
    s.vertices.insert(s.vertices.end(), {50, 50, 7});  // in no triangle
    s.smoothPasses = 2;
    smoothSurface(s);
    glm::dvec3 n = glm::normalize(glm::dvec3(1, 0, 1));
    for (size_t i = 0; i < s.vertices.size() / 3; ++i) {
        // Taking away the part of the move along n leaves the sideways part, which must vanish.
        glm::dvec3 d = vtx(s.vertices, i) - vtx(s.baseVertices, i);
        EXPECT_NEAR(glm::length(d - glm::dot(d, n) * n), 0.0, 1e-12);
    }
    // Without neighbours there is no mean to move towards, so this vertex stays exactly where it
    // is.
    EXPECT_EQ(vtx(s.vertices, 49), glm::dvec3(50, 50, 7));
}

TEST(SurfaceBuild, NoEdgeCrossesABreakLineOnIrregularSamples) {
    // Jittered samples, as a resample leaves them, with three break lines (one of them bent
    // into two pieces that meet): after the build no mesh edge crosses any of them.
    Surface3D s;
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> jit(-0.2, 0.2);
    std::vector<glm::dvec2> p2;
    for (int j = 0; j < 60; ++j)
        for (int i = 0; i < 60; ++i) {
            // Jitter up to 0.2 is under half the 0.5 step, so neighbouring samples in a row stay
            // about 0.1 or more apart; border samples move only along the border, which keeps the
            // outline a straight square.
            double x = i * 0.5 + (i > 0 && i < 59 ? jit(rng) : 0),
                   y = j * 0.5 + (j > 0 && j < 59 ? jit(rng) : 0);
            s.vertices.insert(s.vertices.end(), {x, y, std::sin(x) + 0.1 * y});
            // (-y, x) is a quarter turn and not a mirror image, so triangles counter-clockwise
            // here are so in x and y too.
            p2.push_back({-y, x});
        }
    s.triangles = delaunay2d(p2);
    s.gridSpacing = 0.5;
    // The build needs an outline, and this one is derived from the triangles, so it must follow
    // the triangulation.
    surfaceBoundaryEdges(s);
    addBreakLine(s, {3.1, 4.2, 1.0}, {25.3, 9.7, 2.0});
    addBreakLine(s, {5.2, 20.3, 0.0}, {14.1, 26.2, 0.5});
    addBreakLine(s, {14.1, 26.2, 0.5}, {27.4, 22.9, 0.0});
    ASSERT_TRUE(buildSurface(s, 0.5));
    glm::dvec3 o, u, v, n;
    surfaceFrame(s, o, u, v, n);
    auto plane = [&](size_t i) { return planeCoords(o, u, v, vtx(s.baseVertices, i)); };
    size_t crossings = 0;
    for (uint64_t e : edgeSet(s.triangles)) {
        glm::dvec2 a = plane(size_t(e >> 32)), b = plane(size_t(e & 0xFFFFFFFF));
        for (size_t k = 0; k < breakLineCount(s); ++k) {
            glm::dvec2 A = planeCoords(o, u, v, breakLineStart(s, k)),
                       B = planeCoords(o, u, v, breakLineEnd(s, k));
            // Edges ending on the line only touch it; a break vertex that fell into a sample's
            // dedupe cell (0.025 m here) is that sample, up to half the cell's diagonal away.
            const double onLine = 0.025 * std::sqrt(0.5) + 1e-9;
            if (pointSegmentDistance2d(a, A, B) < onLine || pointSegmentDistance2d(b, A, B) < onLine)
                continue;
            crossings += segmentsCross(a, b, A, B) ? 1 : 0;
        }
    }
    EXPECT_EQ(crossings, 0u);
    EXPECT_TRUE(allCounterClockwise(s.triangles, framePoints(s)));
}
