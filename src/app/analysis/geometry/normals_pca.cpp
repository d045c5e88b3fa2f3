// Normals by principal components: the eigenvector of the smallest eigenvalue of each
// neighbourhood's scatter matrix.
#include "analysis/geometry/normals_pca.h"

#include <algorithm>
#include <cmath>

#include "analysis/kd_tree.h"
#include "common/sym_eigen.h"

namespace tolm {

// Estimates a unit normal per point by fitting a plane to its nearest neighbours.
// computeNormalsPca checks the count, builds the kd-tree, then has workers run pcaNormalOfPoint,
// which uses smallestEigenIndex to pick the direction of least scatter. The tree must be complete
// before the workers start, as they all read it.
int smallestEigenIndex(const double values[3]) {
    int best = 0;
    if (values[1] < values[best]) best = 1;
    if (values[2] < values[best]) best = 2;
    return best;
}

namespace {

// The normal of one point; false leaves it at zero.
bool pcaNormalOfPoint(const KdTree& tree, const float* pts, int p, int k, bool useViewpoint, const double* vp,
                      float out[3]) {
    // A k of 64 makes the search hold k + 1 = 65 entries, the point itself included, before it
    // drops that one.
    int idx[65];
    float d2[65];
    const int m = kdPointNeighbours(tree, p, k, idx, d2);
    double c[3] = {pts[3 * size_t(p)], pts[3 * size_t(p) + 1], pts[3 * size_t(p) + 2]};
    for (int j = 0; j < m; ++j)
        for (int a = 0; a < 3; ++a) c[a] += pts[3 * size_t(idx[j]) + a];
    const double inv = 1.0 / double(m + 1);
    for (double& v : c) v *= inv;
    // Upper triangle of the scatter matrix, not divided by the count: that would scale the
    // eigenvalues but leave their order and the directions alone.
    double s[6] = {0, 0, 0, 0, 0, 0};
    auto add = [&](int q) {
        const double x = pts[3 * size_t(q)] - c[0], y = pts[3 * size_t(q) + 1] - c[1], z = pts[3 * size_t(q) + 2] - c[2];
        s[0] += x * x; s[1] += x * y; s[2] += x * z; s[3] += y * y; s[4] += y * z; s[5] += z * z;
    };
    add(p);
    for (int j = 0; j < m; ++j) add(idx[j]);
    double a[9] = {s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]};
    for (double v : a)
        if (!std::isfinite(v)) return false;  // a non-finite neighbour would give a NaN normal
    double values[3], vectors[9];
    symmetricEigen(a, 3, values, vectors);
    const int w = smallestEigenIndex(values);
    // Eigenvectors stand in columns, so component i of vector w is at 3 * i + w.
    double n[3] = {vectors[w], vectors[3 + w], vectors[6 + w]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written negated so that a NaN length fails too.
    if (!(len >= 1e-12)) return false;
    for (double& v : n) v /= len;
    double facing;
    if (useViewpoint) {
        facing = (vp[0] - pts[3 * size_t(p)]) * n[0] + (vp[1] - pts[3 * size_t(p) + 1]) * n[1] +
                 (vp[2] - pts[3 * size_t(p) + 2]) * n[2];
    } else {
        facing = n[2];
    }
    // An eigenvector's sign is arbitrary; a facing of exactly 0 keeps the solver's.
    if (facing < 0)
        for (double& v : n) v = -v;
    for (int a2 = 0; a2 < 3; ++a2) out[a2] = float(n[a2]);
    return true;
}

}  // namespace

bool computeNormalsPca(const std::vector<float>& points, int k, bool useViewpoint, const double* viewpoint,
                       std::vector<float>& normals, GeoCtl* ctl, std::string* error) {
    k = std::clamp(k, 5, 64);
    const uint64_t n = points.size() / 3;
    normals.clear();
    // Tests the clamped k: a request for 3 becomes 5 and needs 6 points.
    if (!checkNeighbourCount(n, k, error)) return false;
    if (useViewpoint && !viewpoint) useViewpoint = false;
    KdTree tree;
    tree.leafSize = 12;
    kdTreeBuild(tree, points.data(), int32_t(n));
    if (ctl && ctl->cancel.load()) {
        if (error) *error = "cancelled";
        return false;
    }
    normals.assign(3 * n, 0.0f);
    const float* pts = points.data();
    float* out = normals.data();
    parallelForWorkers(
        n, 4096,
        [&](uint64_t b, uint64_t e) {
            if (ctl && ctl->cancel.load()) return;
            for (uint64_t i = b; i < e; ++i) {
                // Tree order keeps successive queries close in space; each point occurs once in
                // it, so workers write separate triples.
                const int p = tree.order[i];
                pcaNormalOfPoint(tree, pts, p, k, useViewpoint, viewpoint, out + 3 * size_t(p));
            }
        },
        ctl, 0.0f, 1.0f);
    if (ctl && ctl->cancel.load()) {
        if (error) *error = "cancelled";
        // Points skipped by a cancel would otherwise look like failed fits.
        normals.clear();
        return false;
    }
    return true;
}

}  // namespace tolm
