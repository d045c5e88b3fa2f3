// Eigenvalues and eigenvectors of the small symmetric matrices every role meets (scatter
// matrices of neighbourhoods, information matrices, Horn's quaternion matrix): one solver, so a
// fix to its convergence or its order reaches them all.
#pragma once

namespace tolm {

// a: row-major n x n symmetric matrix, 1 <= n <= 6 (larger n is cut to 6). values ascending;
// vectors (may be null) row-major n x n with eigenvector k, unit length, in column k
// (vectors[r * n + k]) beside values[k]. Cyclic Jacobi rotations.
void symmetricEigen(const double* a, int n, double* values, double* vectors);

}  // namespace tolm
