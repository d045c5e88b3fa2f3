// Edge Finder geometry: the occupancy raster, Douglas-Peucker, the grid contour, the concave
// hull, the alpha shape, chaining and the right-angle snap, each against known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "vr/edgefinder/edge_geometry.h"

namespace {

using glm::vec2;
using tolm::Seg2f;

// The expected grids carry a margin of one empty cell around the finite points, so the origin lies
// one cell below the smallest x and y, and neighbour lookups at an occupied cell stay inside the
// array.
TEST(EdgeGeometry, OccupancyRasterSizeOriginAndCells) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<vec2> points;
        float setting;
        bool ok;
        int32_t w, h;
        float cell, x0, y0;
        std::vector<std::pair<int, int>> occupied;
    };
    // In the first row x spans 1 / 0.25 = 4 cells, so the points land in columns 1 and 5 and the
    // width is 4 + 1 + 2 = 7. In the third, a setting of 0.1 would need 40000 columns; the cell
    // grows to 4000 / 2000 = 2 instead, which gives 2003.
    const Case cases[] = {
        {{{0, 0}, {1, 0.5f}}, 0.25f, true, 7, 5, 0.25f, -0.25f, -0.25f, {{1, 1}, {5, 3}}},
        {{{2, 3}}, 0.25f, true, 3, 3, 0.25f, 1.75f, 2.75f, {{1, 1}}},
        {{{0, 0}, {4000, 0}}, 0.1f, true, 2003, 3, 2.0f, -2.0f, -2.0f, {{1, 1}, {2001, 1}}},  // span caps cells
        {{{0, 0}, {nan, 5}, {1, 1}}, 0.5f, true, 5, 5, 0.5f, -0.5f, -0.5f, {{1, 1}, {3, 3}}},  // NaN ignored
        {{{0, 0}}, 0.0f, true, 3, 3, 0.0001f, -0.0001f, -0.0001f, {{1, 1}}},  // cell floor
        {{{nan, nan}}, 0.1f, false, 0, 0, 0.1f, 0, 0, {}},
        {{}, 0.1f, false, 0, 0, 0.1f, 0, 0, {}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        tolm::OccupancyRaster r;
        // A refused build must still report a 0 x 0 raster and the cell size, so those checks run
        // before the skip below; the origin and the cells are compared for accepted input only.
        ASSERT_EQ(tolm::buildOccupancyRaster(c.points, c.setting, r), c.ok) << k;
        EXPECT_EQ(r.width, c.w) << k;
        EXPECT_EQ(r.height, c.h) << k;
        EXPECT_FLOAT_EQ(r.cell, c.cell) << k;
        if (!c.ok) continue;
        EXPECT_NEAR(r.x0, c.x0, 1e-6f) << k;
        EXPECT_NEAR(r.y0, c.y0, 1e-6f) << k;
        // Occupied cells hold 1, so the sum is their count. Together with the lookups below it
        // proves that no cell outside the expected list is set.
        size_t set = 0;
        for (uint8_t v : r.cells) set += v;
        EXPECT_EQ(set, c.occupied.size()) << k;
        for (auto [x, y] : c.occupied) EXPECT_EQ(r.cells[size_t(y) * size_t(r.width) + size_t(x)], 1) << k;
    }
    // A cell lookup far outside, or of NaN, is refused before any integer conversion.
    tolm::OccupancyRaster r;
    // One point at the origin with cell 1 gives a 3 x 3 raster from (-1, -1) to (2, 2), so x = -5
    // would be column -4. Converting 1e30 or NaN to an integer is undefined in C++, hence a
    // refusal has to come first.
    ASSERT_TRUE(tolm::buildOccupancyRaster({{0, 0}}, 1.0f, r));
    int32_t cx, cy;
    EXPECT_FALSE(tolm::rasterCellOf(r, 1e30f, 0.0f, cx, cy));
    EXPECT_FALSE(tolm::rasterCellOf(r, nan, 0.0f, cx, cy));
    EXPECT_FALSE(tolm::rasterCellOf(r, -5.0f, 0.0f, cx, cy));
}

TEST(EdgeGeometry, DouglasPeuckerKeepsAndDropsAtTheTolerance) {
    struct Case {
        const char* name;
        std::vector<vec2> in;
        float tol;
        std::vector<vec2> out;
    };
    // For the segment-distance row, (3, 0.1) is 0.1 from the line through the chord but about
    // 1.005 from its end (2, 0), so it is kept. In the closed row the chord has zero length: (3,
    // 1), 3.16 away, splits the loop first, and the other two corners then lie 0.32 and 0.95 off
    // the new chords.
    const Case cases[] = {
        {"two points", {{0, 0}, {1, 1}}, 0.1f, {{0, 0}, {1, 1}}},
        {"straight", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0.01f, {{0, 0}, {4, 0}}},
        {"zigzag within", {{0, 0}, {1, 0.05f}, {2, -0.05f}, {3, 0.05f}, {4, 0}}, 0.1f, {{0, 0}, {4, 0}}},
        {"exactly at t is dropped", {{0, 0}, {1, 0.5f}, {2, 0}}, 0.5f, {{0, 0}, {2, 0}}},
        {"beyond t is kept", {{0, 0}, {1, 0.51f}, {2, 0}}, 0.5f, {{0, 0}, {1, 0.51f}, {2, 0}}},
        // Beyond the chord's end the distance is to the end point, not to the line.
        {"segment distance", {{0, 0}, {3, 0.1f}, {2, 0}}, 0.5f, {{0, 0}, {3, 0.1f}, {2, 0}}},
        {"closed keeps the farthest", {{0, 0}, {1, 0}, {3, 1}, {0, 1}, {0, 0}}, 0.1f,
         {{0, 0}, {1, 0}, {3, 1}, {0, 1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<vec2> out;
        tolm::simplifyPolyline(c.in, c.tol, out);
        // Exact float equality works here because simplification selects input points and does not
        // compute new ones.
        EXPECT_EQ(out, c.out) << c.name;
    }
}

// Cells given as (x, y) on a raster of cell 1 with its origin at (0, 0).
tolm::OccupancyRaster rasterOf(int w, int h, const std::vector<std::pair<int, int>>& cells) {
    // The origin is left at the struct's default, and the contour and hull expectations depend on
    // it being (0, 0): the centre of cell (x, y) is then (x + 0.5, y + 0.5). Cells are not
    // range-checked, so a caller must keep them within w by h.
    tolm::OccupancyRaster r;
    r.width = w;
    r.height = h;
    r.cell = 1.0f;
    r.cells.assign(size_t(w * h), 0);
    for (auto [x, y] : cells) r.cells[size_t(y * w + x)] = 1;
    return r;
}

TEST(EdgeGeometry, GridContourOfOneCellAndOfCornerTouchingCells) {
    std::vector<Seg2f> segs;
    // The raw corners are (1.5, 1), (2, 1.5), (1.5, 2) and (1, 1.5), halfway between the cell's
    // centre and its neighbours' centres. The two side corners are 0.5 from the vertical diagonal,
    // within the tolerance of 0.8, so they drop out.
    tolm::rasterContourEdges(rasterOf(3, 3, {{1, 1}}), 0.8f, segs);
    // The diamond around the centre (1.5, 1.5), from the midpoint below: simplified to its
    // vertical diagonal, up and back.
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_FLOAT_EQ(segs[0].x0, 1.5f);
    EXPECT_FLOAT_EQ(segs[0].y0, 1.0f);
    EXPECT_FLOAT_EQ(segs[0].x1, 1.5f);
    EXPECT_FLOAT_EQ(segs[0].y1, 2.0f);
    EXPECT_FLOAT_EQ(segs[1].y1, 1.0f);

    // The same vector is passed again while it still holds two segments; a count of exactly 4 also
    // shows that the call replaces the old contents.
    tolm::rasterContourEdges(rasterOf(3, 3, {{1, 1}}), 0.0f, segs);
    EXPECT_EQ(segs.size(), 4u) << "unsimplified: the four raw segments in one closed chain";

    // Two cells touching at a corner: two separate diamonds of four segments.
    tolm::rasterContourEdges(rasterOf(4, 4, {{1, 1}, {2, 2}}), 0.0f, segs);
    // The count alone cannot tell the two outcomes apart: joining the cells across the shared
    // corner (2, 2) would also give eight segments, but in one loop. The number of chains below
    // decides it.
    ASSERT_EQ(segs.size(), 8u);
    std::vector<std::vector<vec2>> chains;
    tolm::traceSegmentChains(segs, chains);
    EXPECT_EQ(chains.size(), 2u);

    tolm::rasterContourEdges(rasterOf(3, 3, {}), 0.8f, segs);
    EXPECT_TRUE(segs.empty());
}

// Shoelace formula: positive for a counterclockwise polygon with y up, negative for a clockwise
// one. The modulo adds the closing edge, and a repeated closing point contributes zero. The
// products are taken in double to limit rounding. The unit square sums to 2 and returns 1.
double signedArea(const std::vector<vec2>& poly) {
    double a = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const vec2& p = poly[i];
        const vec2& q = poly[(i + 1) % poly.size()];
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return a / 2;
}

TEST(EdgeGeometry, ConcaveHullOfFewPointsAndOfARectanglesBoundaryCells) {
    std::vector<vec2> poly;
    ASSERT_TRUE(tolm::concaveHullKnn({{2, 0}, {0, 1}, {1, 5}}, 9, poly));
    EXPECT_EQ(poly, (std::vector<vec2>{{0, 1}, {1, 5}, {2, 0}})) << "three points in ascending x";
    // 1.0000001f rounds to the next float above 1, about 1.2e-7 away, so the two points differ but
    // fall under the merge distance. Four inputs therefore become three.
    ASSERT_TRUE(tolm::concaveHullKnn({{2, 0}, {0, 1}, {0, 1.0000001f}, {1, 5}}, 9, poly));
    EXPECT_EQ(poly.size(), 3u) << "sorted neighbours closer than 1e-6 merge";
    // The duplicate merges and leaves two distinct points, too few for a polygon, so the call must
    // report failure.
    EXPECT_FALSE(tolm::concaveHullKnn({{0, 0}, {0, 0}, {1, 1}}, 9, poly));

    // A filled rectangle of 10 x 6 cells: its ring of boundary cells.
    std::vector<std::pair<int, int>> cells;
    // Cells 1 to 10 by 1 to 6 on a 12 x 8 raster leave an empty border, so the rectangle's outer
    // cells all have empty neighbours within the array.
    for (int y = 1; y <= 6; ++y)
        for (int x = 1; x <= 10; ++x) cells.push_back({x, y});
    std::vector<vec2> boundary;
    tolm::rasterBoundaryPoints(rasterOf(12, 8, cells), boundary);
    // Two rows of 10 and two columns of 6 count the four corner cells twice, hence the minus 4: 28
    // points.
    ASSERT_EQ(boundary.size(), size_t(2 * 10 + 2 * 6 - 4));
    ASSERT_TRUE(tolm::concaveHullKnn(boundary, 9, poly));
    EXPECT_EQ(poly[0], vec2(1.5f, 1.5f)) << "the walk starts at the lowest, leftmost point";
    // Boundary points are cell centres, so the rectangle runs from 1.5 to 10.5 and from 1.5 to
    // 6.5, an area of 9 x 5 = 45. Cutting off one corner would already lose 0.5, far more than the
    // tolerance.
    EXPECT_NEAR(signedArea(poly), -(9.0 * 5.0), 1e-3) << "clockwise around the centres' rectangle";
    for (const vec2& p : poly)
        EXPECT_TRUE(p.x == 1.5f || p.x == 10.5f || p.y == 1.5f || p.y == 6.5f) << p.x << "," << p.y;
}

TEST(EdgeGeometry, AlphaShapeOfATriangleAndOfARing) {
    const float size = 0.5f;  // probe radius 0.25
    struct Case {
        const char* name;
        std::vector<vec2> points;
        size_t segments;
    };
    const float h9 = 0.45f * std::sqrt(3.0f) / 2.0f, h11 = 0.55f * std::sqrt(3.0f) / 2.0f;
    // Two points can share an edge when a probe circle touches both, which needs them less than
    // 0.5 apart: 0.45 joins, 0.55 does not, and exactly 0.5 does not either. For the isolated pair
    // the circle is empty on both sides, yet one segment is expected. The point at (5, 5) is too
    // far away to join.
    const Case cases[] = {
        {"triangle of side 0.9 size", {{0, 0}, {0.45f, 0}, {0.225f, h9}}, 3},
        {"triangle of side 1.1 size", {{0, 0}, {0.55f, 0}, {0.275f, h11}}, 0},
        {"a pair exactly 2r apart", {{0, 0}, {0.5f, 0}, {5, 5}}, 0},
        {"a pair just closer", {{0, 0}, {0.49f, 0}, {5, 5}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Seg2f> segs;
        tolm::alphaShapeEdges(c.points, size, segs);
        EXPECT_EQ(segs.size(), c.segments) << c.name;
    }
    // The probe radius floor: 0.001 m, so points 0.0018 m apart are joined.
    std::vector<Seg2f> segs;
    // Without the floor the radius would be 0.0005 and nothing more than 0.001 apart could join.
    // With it the reach is 0.002, above all three sides (0.0018 and twice about 0.00175).
    tolm::alphaShapeEdges({{0, 0}, {0.0018f, 0}, {0.0009f, 0.0015f}}, 0.001f, segs);
    EXPECT_EQ(segs.size(), 3u);
    // Thinning keeps the first point of a square of a quarter radius.
    std::vector<vec2> thin;
    tolm::alphaShapeThin({{0.001f, 0.001f}, {0.002f, 0.002f}, {0.5f, 0.5f}}, 0.05f, thin);
    EXPECT_EQ(thin, (std::vector<vec2>{{0.001f, 0.001f}, {0.5f, 0.5f}}));

    // A ring of points between radii 1 and 2: its outer boundary and its hole, two loops.
    std::vector<vec2> ring;
    // The 0.02 spacing is well under the probe's diameter of 0.1, so the probe finds no gap inside
    // the ring, while the hole of radius 1 is wide enough for it to trace.
    for (float y = -2.2f; y <= 2.2f; y += 0.02f)
        for (float x = -2.2f; x <= 2.2f; x += 0.02f) {
            const float r = std::hypot(x, y);
            if (r >= 1.0f && r <= 2.0f) ring.push_back({x, y});
        }
    tolm::alphaShapeEdges(ring, 0.1f, segs);
    // Lengths are summed instead of counting segments, since the count depends on how the grid
    // meets each circle. The bands allow for the stepped edge, and both ends must fall in the same
    // band, so a segment crossing the ring fails.
    double inner = 0, outer = 0;
    for (const Seg2f& sg : segs) {
        const float ra = std::hypot(sg.x0, sg.y0), rb = std::hypot(sg.x1, sg.y1);
        const double len = std::hypot(sg.x1 - sg.x0, sg.y1 - sg.y0);
        if (ra < 1.05f && rb < 1.05f && ra > 0.97f && rb > 0.97f) inner += len;
        else if (ra > 1.95f && rb > 1.95f && ra < 2.03f && rb < 2.03f) outer += len;
        else ADD_FAILURE() << "a segment off both boundaries: " << ra << " to " << rb;
    }
    EXPECT_NEAR(inner, 2 * 3.14159 * 1.0, 0.2) << "the hole's boundary, all the way round";
    EXPECT_NEAR(outer, 2 * 3.14159 * 2.0, 0.3) << "the outer boundary";
}

TEST(EdgeGeometry, ChainsOfOpenEndsLoopsAndFarPoints) {
    // End points are matched on a grid of 1/8192 m. As a power of two, the step keeps 1000003 * q
    // exact in float, which the far-points case needs.
    const float q = 1.0f / 8192.0f;
    struct Case {
        const char* name;
        std::vector<Seg2f> segs;
        std::vector<size_t> chainPoints;
    };
    // An open chain of n segments has n + 1 points, and a loop repeats its first point, so four
    // sides give 5. The joining gap is q / 2.1, just under half a step, so that both ends round to
    // the same key.
    const Case cases[] = {
        {"open, from its free end", {{1, 0, 2, 0}, {0, 0, 1, 0}}, {3}},
        {"loop", {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}}, {5}},
        {"ends 1/16384 m apart join", {{0, 0, 1, 0}, {1 + q / 2.1f, 0, 2, 0}}, {3}},
        {"ends 1/4096 m apart do not", {{0, 0, 1, 0}, {1 + 2 * q, 0, 2, 0}}, {2, 2}},
        // Keys once packed as i * 1000003 + j: (0, 1000003) and (1, 0) in 1/8192 m steps, that is
        // points 122 m apart, collided and chained.
        {"far points stay apart", {{10, 10, 0, 1000003 * q}, {q, 0, 5, 5}}, {2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<vec2>> chains;
        tolm::traceSegmentChains(c.segs, chains);
        std::vector<size_t> sizes;
        for (const auto& ch : chains) sizes.push_back(ch.size());
        EXPECT_EQ(sizes, c.chainPoints) << c.name;
    }
    std::vector<std::vector<vec2>> chains;
    tolm::traceSegmentChains({{1, 0, 2, 0}, {0, 0, 1, 0}}, chains);
    // The walk starts at a free end. (1, 0) is shared by both segments, so it begins at (2, 0) and
    // runs against the stored direction of each.
    EXPECT_EQ(chains[0], (std::vector<vec2>{{2, 0}, {1, 0}, {0, 0}}));
}

vec2 rot(const vec2& p, float a) { return {p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a)}; }

TEST(EdgeGeometry, SquaringToRightAngles) {
    // A 4 x 2 rectangle turned by 10 degrees, its sides jagged, closed, starting mid-side.
    const float turn = 10.0f * 0.01745329f;
    const vec2 corners[4] = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
    std::vector<vec2> poly;
    int k = 0;
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 8; ++i) {
            const vec2 a = corners[s], b = corners[(s + 1) % 4];
            // The corners run counterclockwise, so this left-hand normal points into the
            // rectangle; the jag alternates 0.01 inward and outward.
            const vec2 d = b - a, nrm = glm::normalize(vec2(-d.y, d.x));
            const float jag = (k++ % 2 ? 0.01f : -0.01f);
            // The first point of a side is the exact corner, without jag. Elsewhere neighbours
            // differ by at most 0.02 across 0.25 along a short side, a tilt of about 4.6 degrees,
            // well below the 15 passed to the snap.
            poly.push_back(rot(a + d * (float(i) / 8.0f) + (i ? jag : 0.0f) * nrm, turn));
        }
    // Moves the start from a corner to the middle of the first side. The runs before and after the
    // closing point then belong to one side and must be merged, or a sixth point would remain.
    std::rotate(poly.begin(), poly.begin() + 4, poly.end());
    poly.push_back(poly.front());
    tolm::squareToRightAngles(poly, 15.0f, 0.1f);
    ASSERT_EQ(poly.size(), 5u) << "four corners and the closing point";
    EXPECT_EQ(poly.front(), poly.back());
    for (int i = 0; i < 4; ++i) {
        const vec2 e0 = poly[size_t(i + 1)] - poly[size_t(i)];
        // The index wraps so that the last pass compares the closing edge with the first one,
        // testing the corner where the loop meets itself.
        const vec2 e1 = poly[size_t((i + 1) % 4 + 1)] - poly[size_t((i + 1) % 4)];
        EXPECT_NEAR(glm::dot(glm::normalize(e0), glm::normalize(e1)), 0.0f, 1e-5f) << "a right angle";
        const float ang = std::atan2(e0.y, e0.x);
        // The remainder against a quarter turn lies within 45 degrees either way of zero, so all
        // four side directions reduce to the same small difference.
        EXPECT_NEAR(std::fabs(std::remainder(ang - turn, 1.5707963f)), 0.0f, 1e-4f) << "turned by the dominant angle";
        // Each corner near a true corner (within the jag).
        float best = 1e9f;
        for (const vec2& c : corners) best = std::min(best, glm::length(poly[size_t(i)] - rot(c, turn)));
        EXPECT_LT(best, 0.02f);
    }

    struct Case {
        const char* name;
        std::vector<vec2> in;
        float stub;
        std::vector<vec2> out;
    };
    // The chamfer is 0.42 long, under the stub limit of 1, so it goes and its neighbours y = 0 and
    // x = 10.3 are extended to meet at (10.3, 0). The long diagonal measures 5.66 and stays. In
    // the last row, angles times four become 0 and 180 degrees with equal lengths, leaving no
    // dominant direction, so the input is returned unchanged.
    const Case cases[] = {
        {"short chamfer removed", {{0, 0}, {10, 0}, {10.3f, 0.3f}, {10.3f, 10}}, 1.0f, {{0, 0}, {10.3f, 0}, {10.3f, 10}}},
        {"long diagonal kept", {{0, 0}, {10, 0}, {14, 4}, {14, 14}}, 1.0f, {{0, 0}, {10, 0}, {14, 4}, {14, 14}}},
        {"one segment", {{0, 0}, {1, 0.2f}}, 1.0f, {{0, 0}, {1, 0.2f}}},
        {"all near-horizontal: one run", {{0, 0}, {1, 0.05f}, {2, 0}}, 1.0f, {{0, 0}, {1, 0.05f}, {2, 0}}},
        {"0 and 45 degrees cancel", {{0, 0}, {1, 0}, {1 + 0.70710678f, 0.70710678f}}, 1.0f,
         {{0, 0}, {1, 0}, {1 + 0.70710678f, 0.70710678f}}},
    };
    for (const Case& c : cases) {
        std::vector<vec2> p = c.in;
        tolm::squareToRightAngles(p, 15.0f, c.stub);
        // The snap edits its argument in place, possibly shortening it, so the size must match
        // before the points are compared by index.
        ASSERT_EQ(p.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_NEAR(p[i].x, c.out[i].x, 1e-4f) << c.name << " " << i;
            EXPECT_NEAR(p[i].y, c.out[i].y, 1e-4f) << c.name << " " << i;
        }
    }
}

}  // namespace
