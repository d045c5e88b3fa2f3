// Names drawn beside points of a 3D view (cloud centres) keep clear of one another: clouds whose
// centres fall together on screen would print their names over each other, unreadable. Each
// later label moves down a line at a time until it is clear, and one that finds no room near
// its point is left out rather than printed over another.
#pragma once

#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

// A label moves at most this many lines away from its point.
inline constexpr int kLabelMaxShiftLines = 3;

// A label's box on the view image where it would be drawn unmoved.
struct LabelBox {
    glm::vec2 min{0.0f}, max{0.0f};
};

// For each label in order, how many lines (of lineHeight pixels) to move it down so its box
// overlaps no label kept before it; -1 for a label left out.
std::vector<int> spreadLabels(const std::vector<LabelBox>& boxes, float lineHeight);

}  // namespace tolm
