// When the sculpt-radius ring shows, and that its inner ring stays at half the radius.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drawing/smooth_edit_ring.h"

TEST(SmoothEditRing, ShowsOnlyBetweenOneAndEightThousandPixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double px;
        bool shown;
    } cases[] = {{0.0, false}, {1.0, false},   {1.001, true}, {40.0, true}, {7999.9, true},
                 {8000.0, false}, {-5.0, false}, {nan, false},  {inf, false}};
    for (const auto& c : cases) {
        tolm::SmoothEditRing ring;
        EXPECT_EQ(tolm::smoothEditRing(c.px, &ring), c.shown) << c.px;
        if (!c.shown) continue;
        EXPECT_FLOAT_EQ(ring.circles[0].radius, float(c.px));
        EXPECT_FLOAT_EQ(ring.circles[1].radius, float(c.px) * 0.5f);
        // The dot keeps its size whatever the radius, and is the only filled shape.
        EXPECT_FLOAT_EQ(ring.circles[2].radius, 2.5f);
        EXPECT_TRUE(ring.circles[2].filled && !ring.circles[0].filled && !ring.circles[1].filled);
    }
    EXPECT_FALSE(tolm::smoothEditRing(40.0, nullptr));
}
