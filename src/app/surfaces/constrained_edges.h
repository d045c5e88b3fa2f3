// Forcing wanted segments (break lines) into a triangulation as edges.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

// Edge key -> the two triangles sharing the edge (-1 when a slot is empty).
using EdgeTriangles = std::unordered_map<uint64_t, std::array<int32_t, 2>>;

// Flips the edges that cross each constraint (a pair of vertex indices) until the constraint
// is an edge, then restores Delaunay on every edge that is not a constraint. Only triangles
// near the constraints are touched; degenerate triangles are dropped at the end. A constraint
// that cannot be formed within its flip budget is left out.
void insertConstrainedEdges(std::vector<uint32_t>& triangles, const std::vector<glm::dvec2>& points,
                            const std::vector<std::pair<uint32_t, uint32_t>>& constraints);

// Removes triangle t from the slots of its three edges.
void unlinkTriangle(EdgeTriangles& table, const std::vector<std::array<uint32_t, 3>>& tris, int32_t t);

}  // namespace tolm
