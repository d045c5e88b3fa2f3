/*
 * Solves small symmetric linear systems and does the pose, angle and weighting arithmetic of the
 * registration. The functions share no state, and poseIncrement alone builds on another of them,
 * rotationFromVector. Degenerate input is mostly answered through the return value: false, -2, 0
 * or a neutral weight of 1.
 */
#include "registration/engines/icp_math.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/glm.hpp>

namespace tolm {

// Only the diagonal and lower triangle of A are read, so the upper half may stay unfilled. x is
// written only after the factorisation has succeeded.
bool solveCholesky(const double* A, const double* b, int n, double* x) {
    if (n <= 0) return true;
    std::vector<double> L(size_t(n) * size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
        double d = A[j * n + j];
        for (int k = 0; k < j; ++k) d -= L[size_t(j * n + k)] * L[size_t(j * n + k)];
        // The negated test also rejects a NaN pivot.
        if (!(d > 1e-18)) return false;
        const double ljj = std::sqrt(d);
        L[size_t(j * n + j)] = ljj;
        for (int i = j + 1; i < n; ++i) {
            double s = A[i * n + j];
            for (int k = 0; k < j; ++k) s -= L[size_t(i * n + k)] * L[size_t(j * n + k)];
            L[size_t(i * n + j)] = s / ljj;
        }
    }
    std::vector<double> y(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= L[size_t(i * n + k)] * y[size_t(k)];
        y[size_t(i)] = s / L[size_t(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = y[size_t(i)];
        for (int k = i + 1; k < n; ++k) s -= L[size_t(k * n + i)] * x[k];
        x[i] = s / L[size_t(i * n + i)];
    }
    return true;
}

glm::dmat3 rotationFromVector(const glm::dvec3& w) {
    const double th = glm::length(w);
    // glm is column-major: K[c][r].
    glm::dmat3 K(0.0);
    K[1][0] = -w.z, K[2][0] = w.y;
    K[0][1] = w.z, K[2][1] = -w.x;
    K[0][2] = -w.y, K[1][2] = w.x;
    const glm::dmat3 I(1.0);
    // Avoids 0 / 0 for a zero vector.
    if (th < 1e-12) return I + K;
    return I + (std::sin(th) / th) * K + ((1.0 - std::cos(th)) / (th * th)) * (K * K);
}

glm::dmat4 poseIncrement(const glm::dvec3& w, const glm::dvec3& t, const glm::dvec3& c) {
    const glm::dmat3 R = rotationFromVector(w);
    glm::dmat4 m(R);
    // Chosen so that c itself lands on c + t, whatever the turn.
    const glm::dvec3 tr = c + t - R * c;
    m[3] = glm::dvec4(tr, 1.0);
    return m;
}

double colourCorrelation(const double s[6], int* count) {
    const double n = s[0];
    // Written before the early returns, so the caller learns n even when the result is -2.
    if (count) *count = int(n);
    if (n < 30) return -2.0;
    const double vs = n * s[3] - s[1] * s[1], vr = n * s[4] - s[2] * s[2];
    if (vs <= 1e-9 || vr <= 1e-9) return 0.0;
    return (n * s[5] - s[1] * s[2]) / std::sqrt(vs * vr);
}

double rotationAngle(const glm::dmat4& m) {
    const double tr = m[0][0] + m[1][1] + m[2][2];
    // Rounding can push the cosine slightly past 1, where acos would give NaN.
    return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
}

double directionAngleDeg(const glm::dvec3& a, const glm::dvec3& b) {
    // Neither vector needs unit length, since both atan2 arguments scale alike.
    return std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b)) * 180.0 / M_PI;
}

double horizontalWeight(double s, double h) {
    // With s = 0.5 and h = 0.8 the weight is 1 * 0.25 = 0.25: horizontal surfaces then count 0.8 *
    // 0.25 = 0.2, level with the other 0.2.
    if (s > 0.0 && s < h && h < 1.0) return (s / (1.0 - s)) * ((1.0 - h) / h);
    return 1.0;
}

}  // namespace tolm
