// The geometry of an instant section: two clicked points in the view's display frame (Y up)
// give a vertical plane through the line, in the cloud frame, and the camera that faces it.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

struct InstantSectionGeometry {
    bool ok = false;           // false: the points are within 1 mm horizontally
    float length = 0;          // horizontal length of the line, metres
    glm::vec3 mid{0.0f};       // display frame
    glm::vec3 displayNormal{0.0f};
    glm::vec3 centre{0.0f};    // cloud frame
    glm::vec3 normal{0.0f};    // cloud frame, unit
    float yaw = 0;             // radians, camera facing the plane
    float distance = 1.0f;     // camera distance, at least 1 m
};

InstantSectionGeometry instantSectionGeometry(const glm::vec3& a, const glm::vec3& b, const glm::mat4& model);

}  // namespace tolm
