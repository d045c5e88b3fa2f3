// Surveyed control points and their picks in the clouds.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

// One pick of a control point: the cloud's path and the point in that cloud's own coordinates.
struct ControlObs {
    std::string cloud;
    glm::dvec3 point{0.0, 0.0, 0.0};
};

struct ControlPoint {
    std::string name;
    glm::dvec3 world{0.0, 0.0, 0.0};
    bool hasWorld = true;
    bool use = true;
    std::vector<ControlObs> obs;
    glm::dvec3 residual{0.0, 0.0, 0.0};
    double residualLength = -1.0;
    double pickSpread = -1.0;
};

}  // namespace tolm
