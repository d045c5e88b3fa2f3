/*
 * Checks grid-based cut and fill volumes between two surfaces or against a level datum, along with
 * height lookups, plan and true areas and polygon areas. A test appends geometry to flat arrays,
 * xyz triples for vertices and index triples for triangles, then builds a SurfaceIndex from them
 * and hands that index to the volume or height functions. The index has to be built first, since
 * volumes refuse an empty one. Expected values come from shapes simple enough to work out by hand,
 * and most error texts are compared word for word.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "surfaces/quantities.h"

using namespace tolm;

namespace {

// Two triangles over the rectangle [x0, x1] x [y0, y1] at height z.
void flatRect(double x0, double y0, double x1, double y1, double z, std::vector<double>& v,
              std::vector<uint32_t>& t) {
    // The base index has to be read before the insert makes v grow. On empty arrays b is 0; a
    // second call on the same arrays would get 12 / 3 = 4 and index its own corners.
    uint32_t b = uint32_t(v.size() / 3);
    v.insert(v.end(), {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z});
    // Both triangles share the diagonal from (x0, y0) to (x1, y1). The shared-edge height test
    // relies on that diagonal passing through its sample point.
    t.insert(t.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
}

SurfaceIndex indexOf(const std::vector<double>& v, const std::vector<uint32_t>& t) {
    SurfaceIndex idx;
    std::string err;
    // gtest's fatal ASSERT macros need a function returning void, so this uses EXPECT; after a
    // failed build the caller still gets idx and carries on.
    EXPECT_TRUE(buildSurfaceIndex(idx, v, t, &err)) << err;
    return idx;
}

}  // namespace

TEST(Quantities, IndexErrors) {
    SurfaceIndex idx;
    std::string err;
    // Both index values exist among the two vertices, so the range check is not what fails here:
    // the repeated vertex leaves no usable triangle.
    EXPECT_FALSE(buildSurfaceIndex(idx, {0, 0, 0, 1, 0, 0}, {0, 1, 1}, &err));
    EXPECT_EQ(err, "surface has no triangles");
    // Index 3 is one past the last of the three vertices.
    EXPECT_FALSE(buildSurfaceIndex(idx, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}, &err));
    EXPECT_EQ(err, "triangle index out of range");
    // The refused build must leave no triangles behind. The volume call below depends on this to
    // see an index that was never built.
    EXPECT_TRUE(idx.triangles.empty());
    EXPECT_FALSE(buildSurfaceIndex(idx, {0, 0, 0, 1, 0, NAN, 0, 1, 0}, {0, 1, 2}, &err));
    VolumeResult r;
    // 42 is a marker: a refused volume call must leave the caller's result untouched.
    r.cut = 42;
    EXPECT_FALSE(volumeToDatum(idx, 0, 1, &r, &err));
    EXPECT_EQ(err, "build both surfaces first");
    EXPECT_EQ(r.cut, 42);
}

TEST(Quantities, PlaneAgainstDatum) {
    std::vector<double> v;
    std::vector<uint32_t> t;
    flatRect(0, 0, 100, 100, 10, v, t);
    SurfaceIndex idx = indexOf(v, t);
    EXPECT_DOUBLE_EQ(idx.planArea, 10000);
    EXPECT_DOUBLE_EQ(idx.trueArea, 10000);
    struct Case {
        double datum, cut, fill;
    };
    // The surface lies at 10 over 10000 m2. A datum at 12 is 2 above it and needs 20000 of fill; a
    // datum at 8 is 2 below it and needs 20000 of cut.
    for (Case c : {Case{12, 0, 20000}, Case{8, 20000, 0}}) {
        VolumeResult r;
        // A spacing of 0 asks for an automatic one, which comes out as 0.25 for this 100 x 100
        // extent.
        ASSERT_TRUE(volumeToDatum(idx, c.datum, 0, &r));
        EXPECT_DOUBLE_EQ(r.spacing, 0.25);
        EXPECT_NEAR(r.cut, c.cut, 1e-6);
        EXPECT_NEAR(r.fill, c.fill, 1e-6);
        EXPECT_NEAR(r.net, c.fill - c.cut, 1e-6);
        EXPECT_NEAR(r.areaSampled, 10000, 1e-6);
        EXPECT_NEAR(r.cut2x, c.cut, 1e-6);
        EXPECT_NEAR(r.fill2x, c.fill, 1e-6);
        // 100 / 0.25 gives 400 cells a side, and the expected count is five samples for each cell,
        // 800000 in total.
        EXPECT_EQ(r.samples, 400 * 400 * 5);
        EXPECT_TRUE(r.note.empty());
        EXPECT_FALSE(r.multiValued);
    }
}

TEST(Quantities, BoxBetweenTwoSurfaces) {
    std::vector<double> ve, vp;
    std::vector<uint32_t> te, tp;
    flatRect(0, 0, 100, 100, 0, ve, te);
    flatRect(20, 30, 60, 70, 2, vp, tp);  // proposed: a 40 x 40 platform 2 m up
    SurfaceIndex e = indexOf(ve, te), p = indexOf(vp, tp);
    VolumeResult r;
    // The first surface is the existing one and the second the proposed one. Volume is counted
    // just where both exist: 40 x 40 x 2 = 3200. Swapping the arguments below turns the same fill
    // into cut.
    ASSERT_TRUE(volumeBetweenSurfaces(e, p, 0.5, &r));
    EXPECT_NEAR(r.fill, 3200, 1e-6);
    EXPECT_NEAR(r.cut, 0, 1e-9);
    EXPECT_NEAR(r.areaSampled, 1600, 1e-6);
    ASSERT_TRUE(volumeBetweenSurfaces(p, e, 0.5, &r));
    EXPECT_NEAR(r.cut, 3200, 1e-6);
    // A pit in the existing ground: the proposed flat ground fills it.
    std::vector<double> vg;
    std::vector<uint32_t> tg;
    flatRect(0, 0, 10, 10, -3, vg, tg);
    SurfaceIndex pit = indexOf(vg, tg);
    // Against a datum the surface plays the existing ground, so 10 x 10 x 3 = 300 is fill. The
    // reused r must be overwritten, not added to.
    ASSERT_TRUE(volumeToDatum(pit, 0, 0.5, &r));
    EXPECT_NEAR(r.fill, 300, 1e-9);
}

TEST(Quantities, SurfacesThatOnlyTouchDoNotOverlap) {
    std::vector<double> va, vb;
    std::vector<uint32_t> ta, tb;
    flatRect(0, 0, 10, 10, 0, va, ta);
    flatRect(10, 0, 20, 10, 0, vb, tb);
    SurfaceIndex a = indexOf(va, ta), b = indexOf(vb, tb);
    std::string err;
    // The rectangles share the line x = 10, an overlap of zero width, which counts as none.
    EXPECT_FALSE(volumeBetweenSurfaces(a, b, 1, nullptr, &err));
    EXPECT_EQ(err, "the surfaces do not overlap in plan");
}

TEST(Quantities, SpacingIsClampedToTheSampleBudget) {
    std::vector<double> v;
    std::vector<uint32_t> t;
    flatRect(0, 0, 10000, 10000, 1, v, t);
    SurfaceIndex idx = indexOf(v, t);
    VolumeResult r;
    ASSERT_TRUE(volumeToDatum(idx, 0, 0.5, &r));
    // At 0.5 m the area of 1e8 m2 has 4e8 cells, and 2.4e9 is six times that. This exceeds the
    // budget of 2e7 by a factor of 120. The count falls with the square of the spacing, so the
    // spacing grows by sqrt(120), from 0.5 to 5.477.
    EXPECT_NEAR(r.spacing, 0.5 * std::sqrt(2.4e9 / 2e7), 1e-9);
    EXPECT_EQ(r.note, "spacing clamped to 5.477 m to stay within the sample budget");
    EXPECT_NEAR(r.cut, 1e8, 1e-3 * 1e8);
}

TEST(Quantities, EdgesOfTheSurfaceAreRefined) {
    // A triangle: its diagonal edge cuts cells; the refined area is close to the true one.
    SurfaceIndex idx = indexOf({0, 0, 1, 10.3, 0, 1, 0, 9.7, 1}, {0, 1, 2});
    VolumeResult r;
    ASSERT_TRUE(volumeToDatum(idx, 0, 1, &r));
    double area = 0.5 * 10.3 * 9.7;
    EXPECT_NEAR(r.areaSampled, area, 0.01 * area);
    EXPECT_NEAR(r.cut, area, 0.01 * area);
    EXPECT_GT(r.samples, 100 * 5);
}

TEST(Quantities, HeightsAtOverhangsEdgesAndDegenerateTriangles) {
    // Two tilted triangles over the same plan area at different heights.
    SurfaceIndex over =
        indexOf({0, 0, 0, 10, 0, 1, 0, 10, 1, 0, 0, 5, 10, 0, 6, 0, 10, 6}, {0, 1, 2, 3, 4, 5});
    double z = 0;
    // At (2, 2) the lower triangle gives 0.4 and the upper one 5 + 0.4, so the higher surface
    // wins. The multi-valued flag must also reach the volume result.
    ASSERT_TRUE(sampleSurfaceZ(over, 2, 2, &z));
    EXPECT_NEAR(z, 5.4, 1e-12);
    EXPECT_TRUE(over.multiValued);
    VolumeResult r;
    ASSERT_TRUE(volumeToDatum(over, 0, 1, &r));
    EXPECT_TRUE(r.multiValued);

    // A sample on the shared edge of two triangles: same height from both, no flag.
    std::vector<double> v;
    std::vector<uint32_t> t;
    flatRect(0, 0, 4, 4, 3, v, t);
    SurfaceIndex flat = indexOf(v, t);
    ASSERT_TRUE(sampleSurfaceZ(flat, 2, 2, &z));
    EXPECT_EQ(z, 3);
    EXPECT_FALSE(flat.multiValued);
    EXPECT_FALSE(sampleSurfaceZ(flat, 5, 2, &z));

    // Vertical and collinear-in-plan triangles have no plan area and give no height.
    SurfaceIndex wall = indexOf({0, 0, 0, 10, 0, 0, 5, 0, 10, 0, 0, 0, 1, 1, 0, 2, 2, 5}, {0, 1, 2, 3, 4, 5});
    // Each sample point lies right on the plan line of one triangle, so a containment test alone
    // could accept it. The build itself succeeds, unlike the one with a repeated vertex.
    EXPECT_FALSE(sampleSurfaceZ(wall, 5, 0, &z));
    EXPECT_FALSE(sampleSurfaceZ(wall, 1, 1, &z));
    EXPECT_EQ(wall.planArea, 0.0);
}

TEST(Quantities, PolygonAreas) {
    // A unit square tilted by 60 degrees about the x axis: its plan depth shrinks to cos 60 = 0.5
    // while its true area stays 1.
    double c = std::cos(M_PI / 3), s = std::sin(M_PI / 3);
    std::vector<double> tilted = {0, 0, 0, 1, 0, 0, 1, c, s, 0, c, s};
    EXPECT_NEAR(polygonPlanArea(tilted), 0.5, 1e-12);
    EXPECT_NEAR(polygonTrueArea(tilted), 1.0, 1e-12);
    EXPECT_EQ(polygonPlanArea({0, 0, 0, 1, 1, 1}), 0.0);
    // Far from the origin the shoelace sums stay exact.
    std::vector<double> far = {5e6, 5e6, 100, 5e6 + 2, 5e6, 100, 5e6 + 2, 5e6 + 3, 100, 5e6, 5e6 + 3, 100};
    EXPECT_DOUBLE_EQ(polygonPlanArea(far), 6.0);
    EXPECT_DOUBLE_EQ(polygonTrueArea(far), 6.0);
}
