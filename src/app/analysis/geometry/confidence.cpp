// Density and normal confidences: two k-nearest passes in tree order, so neighbouring queries
// run on neighbouring points, with nothing stored per point beyond one float.
#include "analysis/geometry/confidence.h"

#include <algorithm>
#include <cmath>

#include "analysis/kd_tree.h"

namespace tolm {

namespace {

// Scores each point from 0 to 1 by comparing it with its k nearest neighbours. Both public
// functions clear the output, build a k-d tree, then hand confNeighbourPass a lambda that writes
// only the slot of the point it is given, so the workers need no locks. Density takes two passes
// because the second reads the neighbours' spacings, which the first must have finished.
// Cancellation is checked between stages, and a cancelled run returns false with an empty result.
bool confCancelled(GeoCtl* ctl, std::string* error) {
    if (ctl && ctl->cancel.load()) {
        if (error) *error = "cancelled";
        return true;
    }
    return false;
}

void confProgress(GeoCtl* ctl, float v) {
    if (ctl) ctl->progress.store(v);
}

// Every pass visits the points in tree order and asks for each one's k nearest.
template <class Fn>
void confNeighbourPass(const KdTree& tree, uint64_t n, int k, GeoCtl* ctl, float from, float span, Fn&& fn) {
    parallelForWorkers(
        n, 4096,
        [&](uint64_t b, uint64_t e) {
            // Blocks that start after a cancel are skipped, so the output may be partial and
            // callers must check again after the pass.
            if (ctl && ctl->cancel.load()) return;
            // Both callers clamp k to at most 64, which these buffers hold with one entry to
            // spare.
            int idx[65];
            float d2[65];
            for (uint64_t i = b; i < e; ++i) {
                const int p = tree.order[i];
                const int m = kdPointNeighbours(tree, p, k, idx, d2);
                // The lambdas divide by m, so a point without neighbours keeps its initial 0.
                if (m >= 1) fn(p, idx, d2, m);
            }
        },
        ctl, from, span);
}

}  // namespace

bool densityConfidence(const std::vector<float>& points, int k, std::vector<float>& confidence, GeoCtl* ctl,
                       std::string* error) {
    k = std::clamp(k, 3, 64);
    const uint64_t n = points.size() / 3;
    confidence.clear();
    if (!checkNeighbourCount(n, k, error)) return false;
    confProgress(ctl, 0.0f);
    KdTree tree;
    tree.leafSize = 12;
    kdTreeBuild(tree, points.data(), int32_t(n));
    if (confCancelled(ctl, error)) return false;
    confProgress(ctl, 0.1f);
    std::vector<float> spacing(n, 0.0f);
    confNeighbourPass(tree, n, k, ctl, 0.1f, 0.45f, [&](int p, const int*, const float* d2, int m) {
        double sum = 0;
        for (int j = 0; j < m; ++j) sum += std::sqrt(double(d2[j]));
        spacing[size_t(p)] = float(sum / m);
    });
    // A cancelled first pass leaves some spacings at 0, which would distort the medians below.
    if (confCancelled(ctl, error)) return false;
    confidence.assign(n, 0.0f);
    confNeighbourPass(tree, n, k, ctl, 0.55f, 0.45f, [&](int p, const int* idx, const float*, int m) {
        float med[65];
        for (int j = 0; j < m; ++j) med[j] = spacing[size_t(idx[j])];
        // For an even m this picks the upper of the two middle values: with m = 8, the fifth
        // smallest.
        std::nth_element(med, med + m / 2, med + m);
        const float md = med[m / 2];
        const float s = spacing[size_t(p)];
        const float hi = std::max(md, s);
        // A spacing of 0.02 against a median of 0.05 gives 0.4, and so does the reverse. The test
        // on hi avoids 0 / 0 among coincident points.
        confidence[size_t(p)] = hi <= 0.0f ? 1.0f : std::min(md, s) / hi;
    });
    if (confCancelled(ctl, error)) {
        confidence.clear();
        return false;
    }
    confProgress(ctl, 1.0f);
    return true;
}

bool normalConfidence(const std::vector<float>& points, const std::vector<float>& normals, int k,
                      std::vector<float>& confidence, GeoCtl* ctl, std::string* error) {
    k = std::clamp(k, 3, 64);
    const uint64_t n = points.size() / 3;
    confidence.clear();
    if (normals.size() != points.size()) {
        if (error) *error = "the normals do not match the points";
        return false;
    }
    if (!checkNeighbourCount(n, k, error)) return false;
    confProgress(ctl, 0.0f);
    KdTree tree;
    tree.leafSize = 12;
    kdTreeBuild(tree, points.data(), int32_t(n));
    if (confCancelled(ctl, error)) return false;
    confProgress(ctl, 0.15f);
    confidence.assign(n, 0.0f);
    const float* nr = normals.data();
    confNeighbourPass(tree, n, k, ctl, 0.15f, 0.85f, [&](int p, const int* idx, const float*, int m) {
        const float* np = nr + 3 * size_t(p);
        double sum = 0;
        for (int j = 0; j < m; ++j) {
            const float* nj = nr + 3 * size_t(idx[j]);
            sum += std::fabs(double(np[0]) * nj[0] + double(np[1]) * nj[1] + double(np[2]) * nj[2]);
        }
        // A mean of 0.9 gives 0.8, and 0.5 or less ends at 0.
        const double c = 2.0 * (sum / m) - 1.0;
        // The upper limit catches normals slightly longer than unit length.
        confidence[size_t(p)] = c > 0.0 ? float(std::min(c, 1.0)) : 0.0f;  // a NaN normal scores 0
    });
    if (confCancelled(ctl, error)) {
        confidence.clear();
        return false;
    }
    confProgress(ctl, 1.0f);
    return true;
}

}  // namespace tolm
