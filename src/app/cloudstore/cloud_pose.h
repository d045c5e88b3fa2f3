// The pose of an open cloud as the user edits it (translation, three angles, a uniform scale,
// applied about the cloud's pivot) and its 4x4 matrix, both ways.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

struct CloudPose {
    double tx = 0, ty = 0, tz = 0;  // translation in frame coordinates
    double rx = 0, ry = 0, rz = 0;  // degrees about X, Y and Z
    double scale = 1.0;
    // A new cloud is locked: tools, bundle moves and solves leave it where it is. Setting the
    // pose from a matrix or resetting it never changes the lock.
    bool transformLocked = true;
};

// T(t) * T(pivot) * Rz * Ry * Rx * S(max(scale, 1e-9)) * T(-pivot), in doubles.
glm::dmat4 poseToMatrix(const CloudPose& pose, const glm::dvec3& pivot);

// Sets rotation, scale and translation so that the pose's matrix about pivot is X: the scale
// is the length of X's first row (1 when not above 1e-9), the angles those of the normalised
// rotation, the translation solved last. A shear or non-uniform scale is not representable.
void setPoseFromMatrix(CloudPose& pose, const glm::dmat4& X, const glm::dvec3& pivot);

// True when every entry of a and b differs by at most eps.
bool matricesNear(const glm::dmat4& a, const glm::dmat4& b, double eps);

}  // namespace tolm
