// Moving the common frame origin: a cloud's float data are re-expressed about an origin moved
// by delta, so far from the first cloud points keep float precision. Each coordinate is moved
// in double and rounded once, so a cloud keeps its world position to float resolution instead
// of drifting by delta's own rounding.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// float(v - d) computed in double; NaN (a hidden point) stays NaN.
inline float shiftedCoordinate(float v, double d) {
    return static_cast<float>(static_cast<double>(v) - d);
}

// Every complete x, y, z triple of v moved by -delta.
void shiftFloatTriples(std::vector<float>& v, const glm::dvec3& delta);

// origin += delta; points, saved hidden positions, node cubes, bounds and centre move by
// -delta, so the cloud stays where it is in the world. Runs on the cores the way re-transform
// does and holds the cloud's position lock exclusively while it writes.
void shiftCloudFrame(LoadedOctree& cloud, const glm::dvec3& delta);

}  // namespace tolm
