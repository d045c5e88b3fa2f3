#include <gtest/gtest.h>

#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/guides.h"
#include "drawing/saved_planes.h"
#include "draw_view_fixture.h"

using draw_test::line;

namespace {

// A 10 m x 10 m level cloud about world (1000, 0, 0).
tolm::GuideCloud gdCloud() {
    tolm::GuideCloud c;
    c.origin = {1000, 0, 0};
    c.boundsMin = {-5, -5, 0};
    c.boundsMax = {5, 5, 0};
    return c;
}

glm::dvec3 gdA(const tolm::Seg3d& g) { return {g.a[0], g.a[1], g.a[2]}; }
glm::dvec3 gdB(const tolm::Seg3d& g) { return {g.b[0], g.b[1], g.b[2]}; }
glm::dvec3 gdDir(const tolm::Seg3d& g) { return glm::normalize(gdB(g) - gdA(g)); }

bool gdParallel(const glm::dvec3& a, const glm::dvec3& b) { return glm::length(glm::cross(a, b)) < 1e-9; }

std::vector<tolm::Seg3d> gdCast(std::vector<tolm::LineSeg> lines, int mode, double distance,
                                       bool levelWorkPlane = false) {
    tolm::VrShared s;
    const size_t n = lines.size();
    draw_test::setLines(s, std::move(lines));
    std::vector<int32_t> sel;
    for (size_t i = 0; i < n; ++i) sel.push_back(int32_t(i));
    s.selection.replace(sel);
    if (levelWorkPlane) s.workPlaneOn.store(true);
    tolm::castGuidesFromLines(s, gdCloud(), mode, distance);
    return s.guides.copy();
}

}  // namespace

TEST(Guides, FromSelectedLines) {
    const double half = 0.55 * std::sqrt(200.0) + 1.0;
    // Extend: through the line, centred on the point nearest the box centre (1000, 0, 0).
    auto g = gdCast({line({997, 2, 0}, {999, 2, 0})}, 0, 0.0);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NEAR(glm::length(gdB(g[0]) - gdA(g[0])), 2 * half, 1e-6);
    const glm::dvec3 mid = (gdA(g[0]) + gdB(g[0])) * 0.5;
    EXPECT_NEAR(glm::length(mid - glm::dvec3(1000, 2, 0)), 0.0, 1e-9);

    // Parallel at distance 0: two identical guides.
    g = gdCast({line({997, 2, 0}, {999, 2, 0})}, 1, 0.0);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(gdA(g[0]), gdA(g[1]));
    // Parallel at 1 m in a level plane: one each side.
    g = gdCast({line({997, 2, 0}, {999, 2, 0})}, 1, 1.0);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_NEAR(std::fabs(gdA(g[0]).y - 2.0), 1.0, 1e-9);
    EXPECT_NEAR(gdA(g[0]).y + gdA(g[1]).y, 4.0, 1e-9);

    // Perp at ends of a closed level rectangle: one upright guide per corner.
    g = gdCast({line({998, 0, 0}, {1002, 0, 0}), line({1002, 0, 0}, {1002, 3, 0}),
                       line({1002, 3, 0}, {998, 3, 0}), line({998, 3, 0}, {998, 0, 0})},
                      2, 0.0);
    ASSERT_EQ(g.size(), 4u);
    for (const auto& guide : g) EXPECT_TRUE(gdParallel(gdDir(guide), {0, 0, 1}));

    // A free line: sideways guides at both ends, level without a work plane and with a level one.
    for (bool plane : {false, true}) {
        g = gdCast({line({998, 0, 0}, {1002, 0, 0})}, 2, 0.0, plane);
        ASSERT_EQ(g.size(), 2u);
        for (const auto& guide : g) EXPECT_TRUE(gdParallel(gdDir(guide), {0, 1, 0}));
    }

    // Two collinear lines end to end: the shared end casts once, from the lower-indexed line.
    g = gdCast({line({998, 0, 0}, {999, 0, 0}), line({999, 0, 0}, {1000, 0, 0})}, 2, 0.0);
    EXPECT_EQ(g.size(), 3u);

    // A vertical line in a level plane takes its side from dir x X.
    EXPECT_TRUE(gdParallel(tolm::guideSideDirection({0, 0, 1}, {0, 0, 1}), {0, 1, 0}));
    // Degenerate lines and an empty selection cast nothing.
    EXPECT_TRUE(gdCast({line({998, 0, 0}, {998, 0, 0})}, 0, 0.0).empty());
}

TEST(Guides, PlaneIntersectionsAndTheViewRay) {
    tolm::VrShared s;
    tolm::appendSavedPlane(s, {0, 0, 1}, {0, 0, 1}, 0);  // z = 1
    tolm::appendSavedPlane(s, {0, 0, 1}, {0, 0, 3}, 0);  // gdParallel to the first
    tolm::appendSavedPlane(s, {1, 0, 0}, {2, 0, 0}, 0);  // x = 2
    EXPECT_EQ(tolm::castPlaneIntersectionGuides(s, gdCloud()), 2);
    const auto g = s.guides.copy();
    ASSERT_EQ(g.size(), 2u);
    for (const auto& guide : g) {
        EXPECT_TRUE(gdParallel(gdDir(guide), {0, 1, 0}));
        EXPECT_NEAR(gdA(guide).x, 1002.0, 1e-6);  // cloud-local planes, world guides
    }
    EXPECT_NEAR(gdA(g[0]).z, 1.0, 1e-6);
    EXPECT_NEAR(gdA(g[1]).z, 3.0, 1e-6);

    // The ray through the centre of a top view runs straight down through the box's sphere.
    tolm::VrShared v;
    const tolm::DrawView view = draw_test::topView();
    tolm::castGuideAtCursor(v, gdCloud(), view.vm, 400.0f, 300.0f);
    auto ray = v.guides.copy();
    ASSERT_EQ(ray.size(), 1u);
    const double r = 0.5 * std::sqrt(200.0);
    EXPECT_NEAR(gdA(ray[0]).x, 1000.0, 1e-3);
    EXPECT_NEAR(gdA(ray[0]).z, r, 1e-3);
    EXPECT_NEAR(gdB(ray[0]).z, -r, 1e-3);
    // A zero viewport casts nothing.
    tolm::ViewMatrices none = view.vm;
    none.width = 0;
    tolm::castGuideAtCursor(v, gdCloud(), none, 1.0f, 1.0f);
    EXPECT_EQ(v.guides.copy().size(), 1u);
}
