// Small dense routines of the Levelled ICP.
#pragma once

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// Solves A x = b for a symmetric n x n matrix (row-major) by Cholesky; false when a pivot is
// 1e-18 or less.
bool solveCholesky(const double* A, const double* b, int n, double* x);


// Rotation of a rotation vector (radians); I + K below 1e-12.
glm::dmat3 rotationFromVector(const glm::dvec3& w);

// The pose x -> R(w)(x - c) + c + t.
glm::dmat4 poseIncrement(const glm::dvec3& w, const glm::dvec3& t, const glm::dvec3& c);

// Pearson correlation of grey values from the sums (n, s, r, s², r², sr): -2 below 30 pairs,
// 0 without spread. count (may be null) receives n.
double colourCorrelation(const double sums[6], int* count);

// Weight of horizontal-surface correspondences: brings their share down to s when they
// dominate the sample (share h).
double horizontalWeight(double s, double h);

// Rotation angle of the rotation part of m, radians.
double rotationAngle(const glm::dmat4& m);

// The angle between two directions, degrees.
double directionAngleDeg(const glm::dvec3& a, const glm::dvec3& b);

}  // namespace tolm
