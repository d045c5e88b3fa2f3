/*
 * Diagonalises a small symmetric matrix by rotating away one off-diagonal element after another. A
 * working copy turns diagonal while the same rotations build up in a second matrix, whose columns
 * become the eigenvectors; sorting and scaling to unit length come last.
 */
#include "common/sym_eigen.h"

#include <algorithm>
#include <cmath>

namespace tolm {

void symmetricEigen(const double* A, int n, double* values, double* vectors) {
    // The fixed buffers hold 36 numbers, which is what bounds n at 6.
    n = std::clamp(n, 1, 6);
    double a[36], v[36];
    for (int i = 0; i < n * n; ++i) a[i] = A[i], v[i] = (i / n == i % n) ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int p = 0; p < n; ++p) {
            diag += a[p * n + p] * a[p * n + p];
            for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
        }
        // Converged to the precision of the matrix's own size (a scatter matrix in survey
        // coordinates never gets below an absolute bound); NaN stops at once.
        if (!(off >= 1e-30) || off <= 1e-30 * diag) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                // Dividing by so small an element could overflow theta, and there is nothing left
                // to rotate away.
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                // t is the smaller root of t*t + 2*theta*t - 1 = 0, so no rotation exceeds 45
                // degrees. For the rows 2 1 and 1 2, theta is 0, t is 1, and the diagonal becomes
                // 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < n; ++k) {  // columns p and q
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {  // rows p and q
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                // Columns only: v gathers the product of the rotations, so its columns stay
                // matched to a's diagonal.
                for (int k = 0; k < n; ++k) {
                    const double vkp = v[k * n + p], vkq = v[k * n + q];
                    v[k * n + p] = c * vkp - s * vkq;
                    v[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
    int order[6] = {0, 1, 2, 3, 4, 5};
    // Indices are sorted, not values, so each eigenvalue can still find its column in v.
    std::stable_sort(order, order + n, [&](int x, int y) { return a[x * n + x] < a[y * n + y]; });
    for (int k = 0; k < n; ++k) {
        values[k] = a[order[k] * n + order[k]];
        if (!vectors) continue;
        double len = 0.0;
        for (int r = 0; r < n; ++r) len += v[r * n + order[k]] * v[r * n + order[k]];
        len = std::sqrt(len);
        for (int r = 0; r < n; ++r) vectors[r * n + k] = len > 0.0 ? v[r * n + order[k]] / len : v[r * n + order[k]];
    }
}

}  // namespace tolm
