// Instant section geometry.
#include "edit/instant_section.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace tolm {

// Measures the clicked line in the display frame and carries the plane's centre and normal into
// the cloud frame through the inverse model matrix.
InstantSectionGeometry instantSectionGeometry(const glm::vec3& a, const glm::vec3& b, const glm::mat4& model) {
    InstantSectionGeometry g;
    const float dx = b.x - a.x, dz = b.z - a.z;
    g.length = std::sqrt(dx * dx + dz * dz);
    // The negated test also rejects a NaN length; ok stays false.
    if (!(g.length >= 0.001f)) return g;
    const glm::vec3 d(dx / g.length, 0.0f, dz / g.length);
    g.displayNormal = glm::normalize(glm::cross(d, glm::vec3(0, 1, 0)));
    g.mid = (a + b) * 0.5f;
    const glm::mat4 inv = glm::inverse(model);
    g.centre = glm::vec3(inv * glm::vec4(g.mid, 1.0f));
    g.normal = glm::normalize(glm::mat3(inv) * g.displayNormal);
    g.yaw = std::atan2(g.displayNormal.x, g.displayNormal.z);
    // A 10 m line is viewed from 12 m.
    g.distance = std::max(1.2f * g.length, 1.0f);
    g.ok = true;
    return g;
}

}  // namespace tolm
