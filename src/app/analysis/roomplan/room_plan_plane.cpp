// The work plane's road into the room plan: the frame, the turn of a downward normal, and the
// points handed on in that frame with their normal codes.
#include "analysis/roomplan/room_plan_plane.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm::roomplan {

namespace {

// Points 0.2 to 3.5 m off the plane within 3 m of its origin: more below than above means the
// plane's normal points down.
bool rppPointsDown(const WorldPointSource& points, const PlaneFrame& f) {
    uint64_t above = 0, below = 0;
    points([&](const glm::dvec3& q, const glm::vec3*) {
        const glm::dvec3 d = q - f.origin;
        const double h = glm::dot(d, f.n), a = glm::dot(d, f.u), b = glm::dot(d, f.v);
        if (std::fabs(h) < 0.2 || std::fabs(h) > 3.5 || a * a + b * b > 9.0) return;
        (h > 0 ? above : below) += 1;
    });
    return below > above;
}

}  // namespace

bool planFromWorkPlane(const WorldPointSource& points, const glm::dvec3& origin, const glm::dvec3& n,
                       const glm::dvec3& u, const Params& params, Result* result, PlaneFrame* frame,
                       std::string* message) {
    PlaneFrame f;
    f.origin = origin;
    f.n = glm::normalize(n);
    f.u = u;
    f.v = glm::cross(f.n, f.u);
    if (points && rppPointsDown(points, f)) {
        f.flipped = true;
        f.n = -f.n;
        f.v = glm::cross(f.n, f.u);
    }
    if (frame) *frame = f;
    PointSource source;
    if (points)
        source = [&](const PointConsumer& take) {
            points([&](const glm::dvec3& q, const glm::vec3* m) {
                const glm::dvec3 d = q - f.origin;
                int code = -128;
                if (m)
                    code =
                        std::clamp(int(std::lround(m->x * f.n.x + m->y * f.n.y + m->z * f.n.z)), -127, 127);
                take(float(glm::dot(d, f.u)), float(glm::dot(d, f.v)), float(glm::dot(d, f.n)), code);
            });
        };
    return compute(source, params, result, message);
}

}  // namespace tolm::roomplan
