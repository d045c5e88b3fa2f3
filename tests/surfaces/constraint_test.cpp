/*
 * Tests forcing given edges into a Delaunay triangulation, choosing between equally good diagonals
 * by height, and the raster that marks the cells a segment passes. Triangulations are flat index
 * lists, three per triangle, which insertConstrainedEdges and flipDiagonalsByHeight change in
 * place. A typical test builds one, applies a change and checks the edges through edgeSet and the
 * winding of the triangles.
 */
#include <gtest/gtest.h>

#include "surfaces/constrained_edges.h"
#include "surfaces/delaunay.h"
#include "surfaces/diagonal_flips.h"
#include "surfaces/segment_raster.h"
#include "tin_test_helpers.h"

using namespace tolm;
using namespace tintest;

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {
bool hasEdge(const std::vector<uint32_t>& t, uint32_t a, uint32_t b) {
    return edgeSet(t).count(edgeKey(a, b)) > 0;
}
}  // namespace

TEST(SegmentRaster, MarksTheCellsASegmentPasses) {
    SegmentRaster r;
    r.reset(0, 0, 10, 10, 100);
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(r.height, 10);
    r.markSegment({0.5, 0.5}, {9.5, 0.5});
    // The segment runs at y = 0.5 and misses this small rectangle, but both lie in column 4 of row
    // 0, and the answer is per cell.
    EXPECT_TRUE(r.anyInRect(4.2, 0.1, 4.3, 0.2));
    EXPECT_FALSE(r.anyInRect(4.2, 1.1, 4.3, 1.2));
    EXPECT_FALSE(r.anyInRect(20, 20, 30, 30));
    r.markSegment({0.5, 0.5}, {9.5, 9.5});
    EXPECT_TRUE(r.anyInRect(5.1, 5.1, 5.2, 5.2));
}

TEST(ConstrainedEdges, SquareFlipsToTheWantedDiagonal) {
    std::vector<glm::dvec2> p = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    auto t = delaunay2d(p);
    // Whichever diagonal the triangulation chose, force the other.
    Pairs want = hasEdge(t, 0, 2) ? Pairs{{1, 3}} : Pairs{{0, 2}};
    insertConstrainedEdges(t, p, want);
    // Six indices are still two triangles: a diagonal is swapped, not added.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_TRUE(hasEdge(t, want[0].first, want[0].second));
    EXPECT_TRUE(allCounterClockwise(t, p));
}

TEST(ConstrainedEdges, LongConstraintAcrossRandomPointsBecomesAnEdge) {
    auto p = randomPoints(2000, 5);
    p.push_back({1, 50});
    p.push_back({99, 52});
    uint32_t a = uint32_t(p.size() - 2), b = uint32_t(p.size() - 1);
    auto t = delaunay2d(p);
    size_t before = t.size();
    insertConstrainedEdges(t, p, {{a, b}});
    EXPECT_TRUE(hasEdge(t, a, b));
    EXPECT_EQ(t.size(), before);
    EXPECT_TRUE(allCounterClockwise(t, p));
    // No other edge crosses it.
    for (uint64_t e : edgeSet(t)) {
        uint32_t u = uint32_t(e >> 32), v = uint32_t(e);
        // Edges that share an end with a-b touch it there without crossing, so they are passed
        // over.
        if (u == a || u == b || v == a || v == b) continue;
        EXPECT_FALSE(segmentsCross(p[u], p[v], p[a], p[b]));
    }
}

TEST(ConstrainedEdges, SecondCrossingConstraintCannotCrossTheFirst) {
    auto p = gridPoints(11, 11, 1.0);
    auto t = delaunay2d(p);
    // Horizontal line y = 5 from (0,5) to (10,5) is already made of grid edges; diagonals
    // from (1,1) to (9,9) and from (1,9) to (9,1) cross each other at (5,5), a vertex, so use
    // two that cross between vertices.
    uint32_t a = 0 * 11 + 2, b = 10 * 11 + 3;  // (2,0) - (3,10)
    uint32_t c = 3 * 11 + 0, d = 4 * 11 + 10;  // (0,3) - (10,4)
    insertConstrainedEdges(t, p, {{a, b}, {c, d}});
    EXPECT_TRUE(hasEdge(t, a, b));
    // Order in the list decides: a-b is in place first, so c-d is the one left out.
    EXPECT_FALSE(hasEdge(t, c, d));
    EXPECT_TRUE(allCounterClockwise(t, p));
}

TEST(ConstrainedEdges, ConstraintThroughAVertexIsLeftOut) {
    auto p = gridPoints(5, 5, 1.0);
    auto t = delaunay2d(p);
    auto before = t;
    insertConstrainedEdges(t, p, {{0, 24}});  // (0,0)-(4,4) passes through (1,1), (2,2), (3,3)
    EXPECT_FALSE(hasEdge(t, 0, 24));
    EXPECT_TRUE(allCounterClockwise(t, p));
    EXPECT_EQ(t.size(), before.size());
}

TEST(ConstrainedEdges, InvalidOrNoConstraintsChangeNothing) {
    auto p = randomPoints(100, 3);
    auto t = delaunay2d(p);
    auto before = t;
    insertConstrainedEdges(t, p, {});
    // An edge from a point to itself, then indices past the last point: 100 points end at index
    // 99.
    insertConstrainedEdges(t, p, {{4, 4}, {1, 100}, {500, 2}});
    EXPECT_EQ(t, before);
}

TEST(ConstrainedEdges, TrianglesFarFromTheConstraintKeepTheirPlaceAndOrder) {
    auto p = randomPoints(3000, 9);
    p.push_back({2, 3});
    p.push_back({14, 11});
    uint32_t a = uint32_t(p.size() - 2), b = uint32_t(p.size() - 1);
    auto t = delaunay2d(p);
    auto before = t;
    insertConstrainedEdges(t, p, {{a, b}});
    EXPECT_TRUE(hasEdge(t, a, b));
    ASSERT_EQ(t.size(), before.size());
    size_t far = 0;
    for (size_t k = 0; k < t.size(); k += 3) {
        bool isFar = true;
        // Each corner must lie beyond 40 in x or in y, well clear of the line from (2,3) to
        // (14,11). The corners come from the old list, so the choice does not depend on what the
        // insertion did.
        for (int j = 0; j < 3; ++j) isFar = isFar && (p[before[k + j]].x > 40 || p[before[k + j]].y > 40);
        if (!isFar) continue;
        ++far;
        EXPECT_TRUE(std::equal(t.begin() + k, t.begin() + k + 3, before.begin() + k));
    }
    // Keeps the loop from passing on too few triangles: 3002 points give at most 5999.
    EXPECT_GT(far, 4000u);
}

TEST(DiagonalFlips, SquareFollowsTheTerrain) {
    std::vector<glm::dvec2> p = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        std::vector<double> h;
        bool wantDiagonal02;  // (0,0)-(1,1)
        bool anyFlipAllowed;
    };
    // Heights 0, 1, 0.2, 2: (0,0)-(1,1) differs by 0.2, (1,0)-(0,1) by 1.
    std::vector<Case> cases = {{{0, 1, 0.2, 2}, true, true}, {{1, 0, 2, 0.2}, false, true}};
    // One start already has the wanted diagonal and must keep it, the other has to flip, so the
    // result may not depend on the start.
    for (const Case& c : cases)
        for (auto start :
             {std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, std::vector<uint32_t>{0, 1, 3, 1, 2, 3}}) {
            auto t = start;
            flipDiagonalsByHeight(t, p, c.h, {}, 1e-6);
            EXPECT_EQ(hasEdge(t, 0, 2), c.wantDiagonal02);
            EXPECT_TRUE(allCounterClockwise(t, p));
        }
}

// Heights 0, 5, 0, -5 make diagonal 1-3 differ by 10 and 0-2 by 0, so height alone would call for
// a flip; the constraint, the shape or the bad index has to prevent it.
TEST(DiagonalFlips, TiesConstraintsAndClearCasesStay) {
    std::vector<glm::dvec2> p = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<uint32_t> t = {0, 1, 3, 1, 2, 3};  // diagonal 1-3
    // Equal differences: strict rule, no flip.
    EXPECT_EQ(flipDiagonalsByHeight(t, p, {0, 0, 1, 1}, {}, 1e-6), 0);
    // Constrained diagonal stays.
    EXPECT_EQ(flipDiagonalsByHeight(t, p, {0, 5, 0, -5}, {{1, 3}}, 1e-6), 0);
    // Not cocircular: a kite.
    std::vector<glm::dvec2> kite = {{0, 0}, {1, -0.3}, {2, 0}, {1, 1.5}};
    // The circle through the first three corners meets x = 1 again at about y = 3.33, while the
    // fourth lies at 1.5, so the Delaunay rule already settles this diagonal.
    std::vector<uint32_t> tk = {0, 1, 3, 1, 2, 3};
    EXPECT_EQ(flipDiagonalsByHeight(tk, kite, {0, 5, 0, -5}, {}, 1e-6), 0);
    // An index beyond the points: unchanged.
    std::vector<uint32_t> bad = {0, 1, 3, 1, 2, 7};
    EXPECT_EQ(flipDiagonalsByHeight(bad, p, {0, 5, 0, -5}, {}, 1e-6), 0);
    EXPECT_EQ(bad, (std::vector<uint32_t>{0, 1, 3, 1, 2, 7}));
}

TEST(DiagonalFlips, SlopedGridDiagonalsRunAlongTheContours) {
    // A ridge along x: z = -|y - 5|. Every cell's diagonals differ in height except along the
    // ridge; the flips must make every diagonal span the smaller height difference.
    auto p = gridPoints(11, 11, 1.0);
    std::vector<double> h(p.size());
    // The slope of 0.1 along x breaks the tie between a cell's diagonals: the rising one differs
    // by 2.1 below y = 5 and 1.9 above it, the falling one by 1.9 and 2.1, so the wanted diagonal
    // turns at the ridge.
    for (size_t i = 0; i < p.size(); ++i) h[i] = p[i].x * 0.1 - std::abs(p[i].y - 5.0) * 2.0;
    auto t = delaunay2d(p);
    flipDiagonalsByHeight(t, p, h, {}, 1e-6);
    EXPECT_TRUE(allCounterClockwise(t, p));
    for (uint64_t e : edgeSet(t)) {
        uint32_t a = uint32_t(e >> 32), b = uint32_t(e);
        glm::dvec2 d = p[b] - p[a];
        if (std::abs(d.x) != 1 || std::abs(d.y) != 1) continue;  // not a diagonal
        // The other diagonal of the same cell.
        glm::dvec2 lo(std::min(p[a].x, p[b].x), std::min(p[a].y, p[b].y));
        // c0 to c3 are the cell's lower left, lower right, upper left and upper right corners. An
        // edge that touches c0 is c0-c3, so its rival is c1-c2, and the other way round.
        uint32_t c0 = uint32_t(lo.y * 11 + lo.x), c1 = c0 + 1, c2 = c0 + 11, c3 = c0 + 12;
        double mine = std::abs(h[a] - h[b]);
        double other = (a == c0 || b == c0) ? std::abs(h[c1] - h[c2]) : std::abs(h[c0] - h[c3]);
        EXPECT_LE(mine, other + 1e-12);
    }
}
