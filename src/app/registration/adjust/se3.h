// SE(3) maps and the small dense solvers of the pose graph and the control-point adjustment.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

// The rotation of a pose, its columns brought to unit length (a cloud's scale left out).
glm::dmat3 rotationOf(const glm::dmat4& pose);

// How many damped solves a Levenberg-Marquardt iteration may try, and when a taken step is
// small enough (largest increment, relative cost gain) to end the solve.
struct LmLimits {
    int attempts = 6;
    double smallStep = 1e-8;
    double smallGain = 1e-10;
};

struct LmOutcome {
    bool taken = false;  // a step lowered the cost: q, cost and lambda were updated
    bool last = false;   // that step was small enough to stop
};

// One Levenberg-Marquardt iteration on poses q: H and g are the normal equations of the free
// poses (var[i] is pose i's 6-column block, -1 when fixed). Damped solves are tried, raising
// lambda, until one lowers costOf(candidate poses).
template <class CostOf>
LmOutcome levenbergMarquardtStep(const std::vector<double>& H, const std::vector<double>& g, int N,
                                 const std::vector<int>& var, std::vector<glm::dmat4>& q, double& cost,
                                 double& lambda, const LmLimits& lim, CostOf&& costOf) {
    LmOutcome out;
    std::vector<double> A, d(static_cast<size_t>(N));
    for (int attempt = 0; attempt < lim.attempts && !out.taken; ++attempt) {
        A = H;
        for (int k = 0; k < N; ++k) {
            double& akk = A[size_t(k) * size_t(N) + size_t(k)];
            akk = akk + (akk + 1e-9) * lambda + 1e-12;
        }
        for (int k = 0; k < N; ++k) d[size_t(k)] = -g[size_t(k)];
        if (!choleskySolve(A.data(), d.data(), N)) {
            lambda *= 10.0;
            continue;
        }
        std::vector<glm::dmat4> cand = q;
        double largest = 0.0;
        for (size_t i = 0; i < var.size(); ++i) {
            if (var[i] < 0) continue;
            Vec6 di;
            for (int k = 0; k < 6; ++k) {
                di[size_t(k)] = d[size_t(var[i] * 6 + k)];
                largest = std::max(largest, std::fabs(di[size_t(k)]));
            }
            cand[i] = q[i] * expSe3(di);
        }
        const double c2 = costOf(cand);
        if (!(c2 < cost)) {
            lambda *= 5.0;
            continue;
        }
        out.taken = true;
        out.last = largest < lim.smallStep || (cost - c2) / std::max(cost, 1e-300) < lim.smallGain;
        q.swap(cand);
        cost = c2;
        lambda = std::max(lambda / 3.0, 1e-9);
    }
    return out;
}

}  // namespace tolm::pg
