#include "drawing/work_plane_axes.h"

#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {

glm::dvec3 workPlaneAxisOf(const glm::dvec3& n, double rollDegrees, int axis) {
    double len = glm::length(n);
    if (!(len > 1e-9))
        return axis == 0 ? glm::dvec3(1, 0, 0) : axis == 1 ? glm::dvec3(0, 1, 0) : glm::dvec3(0, 0, 1);
    glm::dvec3 nn = n / len;
    if (axis == 2) return nn;
    double r = rollDegrees * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
    glm::dvec3 h(-nn.y, nn.x, 0.0);  // the plane's level line, Z x N
    glm::dvec3 u;
    double hl = glm::length(h);
    if (hl >= 1e-6) {
        u = h / hl;
        double d = glm::dot(u, glm::dvec3(c, s, 0.0));
        // The roll only chooses which way a tilted plane's level line points.
        if (d < -1e-9 || (std::fabs(d) <= 1e-9 && c * u.y - s * u.x < 0.0)) u = -u;
    } else {
        glm::dvec3 cs(c, s, 0.0);
        u = glm::normalize(cs - glm::dot(cs, nn) * nn);
    }
    return axis == 0 ? u : glm::cross(nn, u);
}

}  // namespace tolm
