// Re-choosing the ambiguous diagonals of a triangulation by height.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

// In every strictly convex quadrilateral of two triangles whose corners are cocircular within
// eps (normalised in-circle value), keeps the diagonal whose ends differ less in height.
// Constrained and hull edges are never flipped. Returns the number of flips; 0 and nothing
// changed when the inputs do not fit together.
int32_t flipDiagonalsByHeight(std::vector<uint32_t>& triangles, const std::vector<glm::dvec2>& points,
                              const std::vector<double>& heights,
                              const std::vector<std::pair<uint32_t, uint32_t>>& constraints, double eps);

}  // namespace tolm
