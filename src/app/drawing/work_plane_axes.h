// The unit axes of the active work plane that every constrained tool and the view's widget use:
// u (axis 0), v = n x u (axis 1) and the normal n (axis 2), in world coordinates.
#pragma once

#include <glm/vec3.hpp>

namespace tolm {

// n: the plane's normal (any length); rollDegrees turns u of a level plane about n. Without a
// usable normal (length at most 1e-9) the world axes X, Y, Z.
glm::dvec3 workPlaneAxisOf(const glm::dvec3& n, double rollDegrees, int axis);

}  // namespace tolm
