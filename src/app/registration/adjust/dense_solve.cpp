// The bundle refiners' dense solve (on a copy, so a failed damping try costs nothing) and
// Rodrigues' rotation.
#include "registration/adjust/dense_solve.h"

#include <algorithm>
#include <cmath>

#include "registration/adjust/se3.h"

namespace tolm {

bool choleskySolve(std::vector<double> A, int n, std::vector<double>& b) {
    if (n <= 0) return true;
    if (A.size() < size_t(n) * size_t(n) || b.size() < size_t(n)) return false;
    std::vector<double> x(b.begin(), b.begin() + n);
    if (!pg::choleskySolve(A.data(), x.data(), n)) return false;
    std::copy(x.begin(), x.end(), b.begin());
    return true;
}

glm::dmat3 expSo3(const glm::dvec3& w) {
    const double theta = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    if (!(theta >= 1e-15)) return glm::dmat3(1.0);
    const glm::dvec3 k = w / theta;
    glm::dmat3 K(0.0);  // column-major: K[c][r]
    K[1][0] = -k.z;
    K[2][0] = k.y;
    K[0][1] = k.z;
    K[2][1] = -k.x;
    K[0][2] = -k.y;
    K[1][2] = k.x;
    return glm::dmat3(1.0) + std::sin(theta) * K + (1.0 - std::cos(theta)) * (K * K);
}

double rotationAngleDeg(const glm::dmat3& R) {
    const double c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

}  // namespace tolm
