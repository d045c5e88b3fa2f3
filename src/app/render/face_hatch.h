// The hatch drawn over selected faces: parallel lines across a face's outline on screen, so a
// selected face reads as filled without hiding the cloud behind it.
#pragma once

#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

struct HatchSegment {
    glm::vec2 a{0.0f}, b{0.0f};
};

// Hatch lines across a polygon given in pixels (its last edge closes it), at angleDegrees from
// the x axis and spacing pixels apart (at least 2). Lines run where the scan line is inside by
// the even-odd rule; an edge counts when one end lies at or below the line and the other above,
// so a line through a vertex is crossed once there. Fewer than three vertices give none; at most
// maxLines scan lines are taken.
std::vector<HatchSegment> hatchPolygon(const std::vector<glm::vec2>& ring, float angleDegrees, float spacing,
                                       int maxLines = 4096);

}  // namespace tolm
