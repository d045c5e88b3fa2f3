// Planar polygons in 3D: their normal and a triangulation as seen along it. Used for the
// drawing's faces in every view.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

// Unit normal by Newell's method; fewer than 3 vertices or a degenerate ring give (0, 0, 1).
glm::dvec3 polygonNormal(const std::vector<glm::dvec3>& ring);

// Triangle vertex indices (three a triangle) of a planar ring seen along its normal, by ear
// clipping. A self-intersecting ring gives as many triangles as can be cut from it.
std::vector<int> triangulatePolygon3d(const std::vector<glm::dvec3>& ring, const glm::dvec3& normal);

}  // namespace tolm
