#include <gtest/gtest.h>

#include "drawing/face_loops.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_break_lines.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_sprouts.h"
#include "tin_test_helpers.h"

using namespace tolm;

TEST(SurfaceSprouts, GrownLinesContinueBreakLines) {
    Surface3D s = tintest::gridSurface(6, 6, 1.0);
    s.breakLines = {0.5, 2.5, 0.0, 2.5, 2.5, 0.0};
    ASSERT_TRUE(buildSurface(s, 1.0));
    VrShared shared;
    shared.surfaces.replace({s});
    auto sprout = [](glm::dvec3 a, glm::dvec3 b) {
        Seg3d g;
        fromVec(g.a, a);
        fromVec(g.b, b);
        return g;
    };
    // Vertical (no length in the plane) and off every break line: nothing.
    EXPECT_FALSE(extendSurfaceBreakLines(shared, {sprout({2.5, 2.5, 0}, {2.5, 2.5, 1})}, 1.0));
    EXPECT_FALSE(extendSurfaceBreakLines(shared, {sprout({3.5, 3.5, 0}, {4.5, 3.5, 0})}, 1.0));
    // From the break line's end: a second break line, re-meshed.
    EXPECT_TRUE(extendSurfaceBreakLines(shared, {sprout({2.5, 2.5, 0}, {4.5, 2.5, 0})}, 1.0));
    const Surface3D after = shared.surfaces.copy()[0];
    EXPECT_EQ(after.breakLines.size(), 12u);
    EXPECT_GE(findBreakLine(after, {2.5, 2.5, 0}, {4.5, 2.5, 0}), 0);
}
