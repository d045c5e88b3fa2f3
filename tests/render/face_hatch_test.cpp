// The selected-face hatch: lines stay inside the outline, a line through a vertex is crossed
// once there, and degenerate outlines give nothing.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "render/face_hatch.h"

using tolm::hatchPolygon;

TEST(FaceHatch, LinesFillTheOutlineAndPairTheirCrossings) {
    // A 100 x 40 rectangle, horizontal hatch (angle 0: lines along x, stacked in y) every 10 px.
    const std::vector<glm::vec2> rect = {{0, 0}, {100, 0}, {100, 40}, {0, 40}};
    const std::vector<tolm::HatchSegment> h = hatchPolygon(rect, 0.0f, 10.0f);
    ASSERT_EQ(h.size(), 4u);  // y = 0, 10, 20, 30; the top edge's line is crossed by no edge
    for (const tolm::HatchSegment& s : h) {
        EXPECT_NEAR(std::min(s.a.x, s.b.x), 0.0f, 1e-4f);
        EXPECT_NEAR(std::max(s.a.x, s.b.x), 100.0f, 1e-4f);
        EXPECT_NEAR(s.a.y, s.b.y, 1e-4f);
    }
    // A concave U: the scan lines across both arms give two segments each.
    const std::vector<glm::vec2> u = {{0, 0}, {30, 0}, {30, 30}, {70, 30}, {70, 0}, {100, 0}, {100, 50}, {0, 50}};
    size_t twoPieces = 0;
    for (const tolm::HatchSegment& s : hatchPolygon(u, 0.0f, 7.0f))
        if (s.a.y < 30.0f) ++twoPieces;
    EXPECT_EQ(twoPieces, 10u);  // y = 0, 7, 14, 21, 28: two segments each
    // A diamond whose vertices sit exactly on scan lines: each line still pairs its crossings.
    const std::vector<glm::vec2> diamond = {{0, 20}, {20, 0}, {40, 20}, {20, 40}};
    const std::vector<tolm::HatchSegment> d = hatchPolygon(diamond, 0.0f, 10.0f);
    ASSERT_EQ(d.size(), 4u);  // y = 0 (the vertex: zero length), 10, 20, 30
    EXPECT_NEAR(glm::length(d[2].b - d[2].a), 40.0f, 1e-4f);
    // 45 degrees: every segment lies inside the rectangle.
    for (const tolm::HatchSegment& s : hatchPolygon(rect, 45.0f, 14.0f))
        for (const glm::vec2& p : {s.a, s.b}) {
            EXPECT_GE(p.x, -1e-3f);
            EXPECT_LE(p.x, 100.0f + 1e-3f);
            EXPECT_GE(p.y, -1e-3f);
            EXPECT_LE(p.y, 40.0f + 1e-3f);
        }
}

TEST(FaceHatch, DegenerateOutlinesAndTheLineCap) {
    EXPECT_TRUE(hatchPolygon({{0, 0}, {10, 10}}, 45.0f, 14.0f).empty());
    EXPECT_TRUE(hatchPolygon({{0, 0}, {10, 0}, {NAN, 5}}, 45.0f, 14.0f).empty());
    // A spacing below 2 px is taken as 2; the cap bounds the work on a huge outline.
    const std::vector<glm::vec2> big = {{0, 0}, {1e6f, 0}, {1e6f, 1e6f}, {0, 1e6f}};
    EXPECT_EQ(hatchPolygon(big, 0.0f, 0.1f, 100).size(), 100u);
    EXPECT_EQ(hatchPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0.0f, 0.5f).size(), 5u);  // y = 0, 2, .., 8
}
