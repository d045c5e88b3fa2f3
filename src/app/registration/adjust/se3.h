// SE(3) maps and the small dense solvers of the pose graph and the control-point adjustment.
#pragma once

#include <array>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm::pg {

using Vec6 = std::array<double, 6>;  // translation part first, then the rotation vector

glm::dmat4 expSe3(const Vec6& xi);
Vec6 logSe3(const glm::dmat4& pose);

// Solves A x = b for a symmetric positive definite n x n matrix (row-major): A is factorised
// in place (lower triangle), b becomes x. False when a pivot is 1e-300 or less.
bool choleskySolve(double* A, double* b, int n);

// Eigenvalues of a symmetric 3 x 3 matrix, ascending, with unit eigenvectors (columns).
void eigenSym3(const glm::dmat3& m, glm::dvec3& values, glm::dmat3& vectors);

// The 4 x 4 translation by v.
glm::dmat4 translation(const glm::dvec3& v);

}  // namespace tolm::pg
