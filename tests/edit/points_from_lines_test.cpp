/*
 * Checks how a loop of world-space vertices becomes a screen polygon, when it is refused, and the
 * exact status texts the user sees.
 */
#include <gtest/gtest.h>

#include "edit/points_from_lines.h"
#include "edit_fixtures.h"

using namespace edit_test;

TEST(PointsFromLines, RefusalsAndProjection) {
    EXPECT_EQ(tolm::pointsFromLinesCountCheck(1), "Points from lines: select at least 2 lines forming a loop or chain.");
    EXPECT_EQ(tolm::pointsFromLinesCountCheck(2), "");
    const glm::dvec3 origin(1000, 2000, 0);
    const glm::mat4 M = perspectiveAt({0, -10, 0}, {0, 0, 0});
    std::vector<glm::vec2> out;
    std::string status;
    // A square in front of the camera projects; one vertex behind it refuses and leaves nothing.
    std::vector<glm::dvec3> square = {{999, 2000, -1}, {1001, 2000, -1}, {1001, 2000, 1}, {999, 2000, 1}};
    // The origin is subtracted before projecting: (999, 2000, -1) becomes (-1, 0, -1), in front of
    // the eye at y = -10. It lands left of x = 100, the middle of the 200 pixel wide view.
    ASSERT_TRUE(tolm::projectLoopToScreen(square, origin, M, 200, 100, out, &status));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_LT(out[0].x, 100.0f);
    EXPECT_GT(out[1].x, 100.0f);
    square[2].y = 2000 - 20;  // behind the eye at y = -10
    EXPECT_FALSE(tolm::projectLoopToScreen(square, origin, M, 200, 100, out, &status));
    // The output still held four vertices from the previous call, so a refusal has to clear it.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(status, "Points from lines: part of the loop is behind the camera -- orbit so the whole outline is in view.");
    EXPECT_FALSE(tolm::projectLoopToScreen({{0, 0, 0}, {1, 0, 0}}, origin, M, 200, 100, out, &status));
    EXPECT_EQ(status, "Points from lines: those lines do not enclose an area.");
    EXPECT_EQ(tolm::pointsFromLinesDone(12, 3), "Points from lines: 12 selected (replaced).");
    EXPECT_EQ(tolm::pointsFromLinesDone(1, 1), "Points from lines: 1 selected (added).");
}
