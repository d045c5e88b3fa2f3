/*
 * Converts between rigid poses and six-number increments, and solves small dense symmetric
 * systems. expSe3 and logSe3 share the skew matrix and are inverse maps for rotation angles up to
 * a half turn, with separate formulas where the general ones divide by nearly zero. Matrices are
 * glm's, indexed column first, while the solvers take row-major arrays, so eigenSym3 converts on
 * the way in and out. Nothing is kept between calls.
 */
#include "registration/adjust/se3.h"
#include "common/sym_eigen.h"

#include <algorithm>
#include <cmath>

namespace tolm::pg {

namespace se3detail {

glm::dmat3 skew(const glm::dvec3& w) {
    glm::dmat3 K(0.0);  // K[col][row]
    K[0][1] = w.z, K[0][2] = -w.y;
    K[1][0] = -w.z, K[1][2] = w.x;
    K[2][0] = w.y, K[2][1] = -w.x;
    return K;
}

// (M - M^T)^v: the vector of the skew part, times two.
glm::dvec3 veeOfAntisymmetric(const glm::dmat3& R) {
    return glm::dvec3(R[1][2] - R[2][1], R[2][0] - R[0][2], R[0][1] - R[1][0]);
}

}  // namespace se3detail

glm::dmat4 translation(const glm::dvec3& v) {
    glm::dmat4 m(1.0);
    m[3] = glm::dvec4(v, 1.0);
    return m;
}

// A column of length 1e-12 or less stays unscaled, which avoids dividing by zero. Columns are only
// rescaled, not made perpendicular.
glm::dmat3 rotationOf(const glm::dmat4& pose) {
    glm::dmat3 r(pose);
    for (int c = 0; c < 3; ++c) {
        const double len = glm::length(r[c]);
        if (len > 1e-12) r[c] /= len;
    }
    return r;
}

glm::dmat4 expSe3(const Vec6& xi) {
    const glm::dvec3 rho(xi[0], xi[1], xi[2]), w(xi[3], xi[4], xi[5]);
    const double th = glm::length(w);
    const glm::dmat3 K = se3detail::skew(w), K2 = K * K, I(1.0);
    glm::dmat3 R, V;
    // Below this angle the factors such as (1 - cos) / th^2 become 0/0, so their limits 1, 1/2 and
    // 1/6 are used.
    if (th < 1e-9) {
        R = I + K + 0.5 * K2;
        V = I + 0.5 * K + K2 / 6.0;
    } else {
        const double s = std::sin(th), c = std::cos(th);
        R = I + (s / th) * K + ((1.0 - c) / (th * th)) * K2;
        V = I + ((1.0 - c) / (th * th)) * K + ((th - s) / (th * th * th)) * K2;
    }
    glm::dmat4 m(R);
    m[3] = glm::dvec4(V * rho, 1.0);
    return m;
}

Vec6 logSe3(const glm::dmat4& pose) {
    const glm::dmat3 R(pose);
    const glm::dvec3 t(pose[3]);
    const double tr = R[0][0] + R[1][1] + R[2][2];
    // Rounding can push the cosine slightly past 1 or -1, where acos gives NaN; the clamp prevents
    // that.
    const double th = std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
    const glm::dvec3 v = se3detail::veeOfAntisymmetric(R);
    glm::dvec3 w;
    if (th < 1e-9) {
        w = 0.5 * v;
    } else if (th > 3.1414926535) {
        // Near a half turn the antisymmetric part vanishes: the axis comes from the diagonal.
        int i = 0;
        if (R[1][1] > R[i][i]) i = 1;
        if (R[2][2] > R[i][i]) i = 2;
        // The largest diagonal entry gives the best conditioned divisor. For a half turn about x,
        // R is diag(1, -1, -1): i is 0, ai is 1, den is 2 and the axis is (1, 0, 0).
        const double ai = std::sqrt(std::max((R[i][i] + 1.0) / 2.0, 0.0));
        const double den = std::max(2.0 * ai, 1e-12);
        glm::dvec3 a;
        for (int j = 0; j < 3; ++j) a[j] = j == i ? ai : 0.5 * (R[i][j] + R[j][i]) / den;
        const double len = glm::length(a);
        a = len > 1e-12 ? a / len : glm::dvec3(0.0, 0.0, 1.0);
        w = th * a;
        if (glm::dot(w, v) < 0.0) w = -w;
    } else {
        w = (th / (2.0 * std::sin(th))) * v;
    }
    const glm::dmat3 K = se3detail::skew(w), I(1.0);
    glm::dmat3 Vinv;
    if (th < 1e-9)
        Vinv = I - 0.5 * K + (K * K) / 12.0;
    else
        Vinv = I - 0.5 * K + (1.0 / (th * th) - (1.0 + std::cos(th)) / (2.0 * th * std::sin(th))) * (K * K);
    const glm::dvec3 rho = Vinv * t;
    return Vec6{rho.x, rho.y, rho.z, w.x, w.y, w.z};
}

bool choleskySolve(double* A, double* b, int n) {
    for (int j = 0; j < n; ++j) {
        double d = A[j * n + j];
        for (int k = 0; k < j; ++k) d -= A[j * n + k] * A[j * n + k];
        // Written as a negated comparison so that a NaN pivot fails too. On failure A is already
        // partly overwritten, but b is untouched.
        if (!(d > 1e-300)) return false;
        const double ljj = std::sqrt(d);
        A[j * n + j] = ljj;
        for (int i = j + 1; i < n; ++i) {
            double s = A[i * n + j];
            for (int k = 0; k < j; ++k) s -= A[i * n + k] * A[j * n + k];
            A[i * n + j] = s / ljj;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= A[i * n + k] * b[k];
        b[i] = s / A[i * n + i];
    }
    // The forward pass left y in b; this pass solves L^T x = y, reading L^T as the lower triangle
    // with its indices swapped.
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= A[k * n + i] * b[k];
        b[i] = s / A[i * n + i];
    }
    return true;
}

void eigenSym3(const glm::dmat3& m, glm::dvec3& values, glm::dmat3& vectors) {
    double a[9], val[3], vec[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r * 3 + c] = m[c][r];
    symmetricEigen(a, 3, val, vec);
    for (int k = 0; k < 3; ++k) {
        values[k] = val[k];
        vectors[k] = glm::dvec3(vec[k], vec[3 + k], vec[6 + k]);
    }
}

}  // namespace tolm::pg
