// Geometry the drawing tools of the desktop view and of the VR session share: the closest
// points of two lines or segments, and the outline segments of a drawing tool's clicked points.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct Seg3f {
    glm::vec3 a{0.0f};
    glm::vec3 b{0.0f};
};

// Closest points of the infinite lines p1 + s d1 and p2 + t d2; parallel lines give p1 on the
// first line and its foot on the second.
void closestPointsOnLines(const glm::vec3& p1, const glm::vec3& d1, const glm::vec3& p2, const glm::vec3& d2,
                          glm::vec3& on1, glm::vec3& on2);
// Closest points of the segments a0-a1 and b0-b1.
void closestPointsOnSegments(const glm::vec3& a0, const glm::vec3& a1, const glm::vec3& b0, const glm::vec3& b1,
                             glm::vec3& onA, glm::vec3& onB);

// Shape kinds 0 line, 1 rectangle, 2 circle through 3 points, 3 circle by centre and radius,
// 4 arc through 3 points, 5 dimension preview, 6 polyline, 7 spline. out is emptied first; too
// few points or an unknown kind leave it empty. Each segment starts where the previous ended.
void buildShapeOutline(int kind, const std::vector<glm::vec3>& points, std::vector<Seg3f>& out);

}  // namespace tolm
