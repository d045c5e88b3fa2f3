// Sweep-hull Delaunay triangulation of 2-D points (surface samples in their plane frame).
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

// Delaunay triangulation of the points' convex hull: three indices into points per triangle,
// each counter-clockwise. Empty for fewer than three points or when all are coincident or
// collinear. Exact duplicates (and points that see no hull edge) are left out.
std::vector<uint32_t> delaunay2d(const std::vector<glm::dvec2>& points);

// Squared circumradius of a, b, c; the largest double when they are collinear.
double circumradius2(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c);

}  // namespace tolm
