// The room plan from a work plane, as "Auto room plan from the work plane" runs it: points in
// the world frame go into the plane's frame (x along u, y along v, z along the normal), the
// normal turned over when most of the points near the origin lie below the plane, and the plan
// computed there. The App and the benchmarks call this one road.
#pragma once

#include <functional>
#include <string>

#include <glm/vec3.hpp>

#include "analysis/roomplan/room_plan.h"

namespace tolm::roomplan {

// A world point; normal (may be null) is the point's unit normal times 127.
using WorldPointConsumer = std::function<void(const glm::dvec3& point, const glm::vec3* normal)>;
// Delivers every point; must deliver the same points on every call.
using WorldPointSource = std::function<void(const WorldPointConsumer&)>;

struct PlaneFrame {
    glm::dvec3 origin{0.0}, u{1, 0, 0}, v{0, 1, 0}, n{0, 0, 1};
    bool flipped = false;  // the plane's normal pointed down and was turned over

    glm::dvec3 toWorld(double x, double y) const { return origin + x * u + y * v; }
};

// The plan around origin on the plane with normal n and in-plane axis u (unit, across n).
// frame (may be null) gets the frame the plan is in.
bool planFromWorkPlane(const WorldPointSource& points, const glm::dvec3& origin, const glm::dvec3& n,
                       const glm::dvec3& u, const Params& params, Result* result, PlaneFrame* frame,
                       std::string* message);

}  // namespace tolm::roomplan
