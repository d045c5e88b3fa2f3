// The small geometric functions of the VR view: eye matrices of a located view, clipping a
// line to a box and a polygon to a plane or slab, and a float plane fit. They keep no state.
#pragma once

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <openxr/openxr.h>

#include "render/section_slabs.h"

namespace tolm {

// View matrix of an OpenXR pose: the inverse of its placement.
glm::mat4 xrViewMatrix(const XrPosef& pose);
// Vulkan clip space (y down, depth 0 at near and 1 at far) of an asymmetric field of view.
glm::mat4 xrProjectionMatrix(const XrFovf& fov, float nearZ, float farZ);

// The part of the infinite line through a and b inside the box (face to face). False, with
// c0 = a and c1 = b, when it misses or a and b coincide.
bool clipLineToBox(const glm::vec3& a, const glm::vec3& b, const glm::vec3& lo, const glm::vec3& hi,
                   glm::vec3& c0, glm::vec3& c1);

// Keeps the side n . p <= d of a closed polygon.
std::vector<glm::vec3> vrClipPolygonByPlane(const std::vector<glm::vec3>& poly, const glm::vec3& n, float d);
// Keeps the part between the slab's two planes.
std::vector<glm::vec3> vrClipPolygonToSlab(const std::vector<glm::vec3>& poly, const SectionSlab& slab);

// Least-squares plane through the points (centroid and unit normal); false for fewer than three
// points or when they fix no plane (collinear or coincident).
bool fitPlaneToPointsFloat(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal);

}  // namespace tolm
