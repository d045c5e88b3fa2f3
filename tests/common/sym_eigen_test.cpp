// The one symmetric eigen-solver: values ascending, unit vectors beside them, A v = lambda v,
// at the sizes its callers use and at survey-coordinate scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/sym_eigen.h"

namespace {

struct EigenCase {
    const char* name;
    int n;
    std::vector<double> a;
    std::vector<double> expected;  // ascending; empty: only checked through A v = lambda v
};

TEST(SymmetricEigen, ValuesAscendingAndVectorsSolveTheMatrix) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    const std::vector<EigenCase> cases = {
        {"diagonal", 3, {3, 0, 0, 0, 1, 0, 0, 0, 2}, {1, 2, 3}},
        {"repeated, turned about z", 3, {c * c + s * s, 0, 0, 0, s * s + c * c, 0, 0, 0, 5}, {1, 1, 5}},
        {"full 3 x 3", 3, {4, 1, 2, 1, 3, 0.5, 2, 0.5, 6}, {}},
        {"block with a known pair", 3, {4, 1, 0, 1, 3, 0, 0, 0, 2}, {2, 3.5 - std::sqrt(1.25), 3.5 + std::sqrt(1.25)}},
        {"4 x 4", 4, {4, 1, 0.5, 0.2, 1, 3, 0.3, 0.1, 0.5, 0.3, 2, 0.4, 0.2, 0.1, 0.4, 1}, {}},
        // A scatter matrix of points a few hundred metres across: converges by its own size.
        {"survey scale", 3, {4e10, 1e10, 2e9, 1e10, 3e10, 5e8, 2e9, 5e8, 1e3}, {}},
        {"1 x 1", 1, {7}, {7}},
    };
    for (const EigenCase& e : cases) {
        const int n = e.n;
        std::vector<double> values(static_cast<size_t>(n)), vectors(static_cast<size_t>(n * n));
        tolm::symmetricEigen(e.a.data(), n, values.data(), vectors.data());
        double scale = 0;
        for (double v : e.a) scale = std::max(scale, std::fabs(v));
        for (int k = 0; k < n; ++k) {
            if (k > 0) { EXPECT_LE(values[size_t(k - 1)], values[size_t(k)]) << e.name; }
            if (!e.expected.empty()) { EXPECT_NEAR(values[size_t(k)], e.expected[size_t(k)], 1e-12 * scale) << e.name; }
            double len = 0;
            for (int r = 0; r < n; ++r) {
                double av = 0;
                for (int q = 0; q < n; ++q) av += e.a[size_t(r * n + q)] * vectors[size_t(q * n + k)];
                EXPECT_NEAR(av, values[size_t(k)] * vectors[size_t(r * n + k)], 1e-9 * scale) << e.name << " " << k;
                len += vectors[size_t(r * n + k)] * vectors[size_t(r * n + k)];
            }
            EXPECT_NEAR(len, 1.0, 1e-12) << e.name;
        }
    }
}

}  // namespace
