// The dense solve and the rotation of a rotation vector that both bundle refiners (surfaces
// and scans) share, so their damping loops behave alike.
#pragma once

#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// Solves A x = b for a symmetric positive definite n x n matrix (row-major, taken by value so
// the caller's copy survives a failed try); b becomes x. False when a pivot is not positive,
// b then untouched.
bool choleskySolve(std::vector<double> A, int n, std::vector<double>& b);

// Rotation matrix of a rotation vector (axis times angle, radians); identity below 1e-15.
glm::dmat3 expSo3(const glm::dvec3& w);

// The angle of a rotation matrix, degrees.
double rotationAngleDeg(const glm::dmat3& R);

}  // namespace tolm
