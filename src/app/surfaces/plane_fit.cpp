/*
 * Fits planes to cloud points around grid samples, and solves symmetric 3x3 eigenproblems.
 * adaptivePlaneFit collects the kept points near each output sample through FitInput::cellPoints,
 * solves a weighted plane with solvePlane3 and uses upperMedian of the residuals to lower the
 * weight of outliers before solving again. The plane's height at the cell centre then gives the
 * sample its new position. symEigen3 stands apart and shares no state with the plane fit.
 */
#include "surfaces/plane_fit.h"

#include <algorithm>
#include <cmath>

namespace tolm {
namespace {

// Weighted least-squares plane h = c0 + c1 a + c2 b by Cramer's rule; false when singular.
bool solvePlane3(const double S[9], double& c0, double& c1, double& c2) {
    // S: sw, swa, swb, swaa, swab, swbb, swh, swah, swbh
    double m00 = S[0], m01 = S[1], m02 = S[2], m11 = S[3], m12 = S[4], m22 = S[5];
    double r0 = S[6], r1 = S[7], r2 = S[8];
    double det =
        m00 * (m11 * m22 - m12 * m12) - m01 * (m01 * m22 - m12 * m02) + m02 * (m01 * m12 - m11 * m02);
    // Points on one line, seen in plan, give a determinant near zero. The negated test also
    // rejects NaN. On false c0, c1 and c2 are not written, so the caller must not read them.
    if (!(std::abs(det) > 1e-12)) return false;
    c0 = (r0 * (m11 * m22 - m12 * m12) - m01 * (r1 * m22 - m12 * r2) + m02 * (r1 * m12 - m11 * r2)) / det;
    c1 = (m00 * (r1 * m22 - m12 * r2) - r0 * (m01 * m22 - m12 * m02) + m02 * (m01 * r2 - r1 * m02)) / det;
    c2 = (m00 * (m11 * r2 - r1 * m12) - m01 * (m01 * r2 - r1 * m02) + r0 * (m01 * m12 - m11 * m02)) / det;
    return true;
}

}  // namespace

float upperMedian(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    // Four values give position 2, the third smallest; the middle pair is not averaged.
    auto mid = v.begin() + v.size() / 2;
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

void FitInput::cellPoints(int64_t i, int64_t j, const uint32_t*& first, uint32_t& count) const {
    count = 0;
    first = nullptr;
    uint64_t k = cellKey(i, j);
    // The binary search needs the keys in ascending order, and a key's position also indexes the
    // start and count lists in kept.
    auto it = std::lower_bound(keys->begin(), keys->end(), k);
    if (it == keys->end() || *it != k) return;
    size_t c = size_t(it - keys->begin());
    count = kept->count[c];
    first = kept->idx.data() + kept->start[c];
}

void adaptivePlaneFit(const FitInput& in, std::vector<ResPoint>& out, size_t begin, size_t end) {
    const GridFrame& f = in.frame;
    std::vector<uint32_t> support;
    std::vector<float> w, res, tmp;
    std::vector<float> pa, pb, ph;
    for (size_t k = begin; k < end && k < out.size(); ++k) {
        if (in.progress && in.progress->cancelled()) return;
        ResPoint& p = out[k];
        glm::vec3 c = f.cellCentre(p.i, p.j, 0.0f);
        // The search widens only until 8 points are found, so dense areas keep a local fit. The
        // lists restart at each radius because the larger block contains the smaller one.
        for (int r = 1; r <= 3; ++r) {
            support.clear();
            pa.clear(), pb.clear(), ph.clear();
            // The circle just fits inside the block of cells: with f.s = 0.2 and r = 1 the 3 x 3
            // block reaches 0.3 from the centre, and so does lim.
            float lim = (float(r) + 0.5f) * f.s;
            for (int dj = -r; dj <= r; ++dj)
                for (int di = -r; di <= r; ++di) {
                    const uint32_t* first;
                    uint32_t count;
                    in.cellPoints(p.i + di, p.j + dj, first, count);
                    for (uint32_t q = 0; q < count; ++q) {
                        const OctreePoint& cp = in.points[first[q]];
                        glm::vec3 d = glm::vec3(cp.x, cp.y, cp.z) - c;
                        float a = glm::dot(d, f.u), b = glm::dot(d, f.v);
                        if (a * a + b * b > lim * lim) continue;
                        support.push_back(first[q]);
                        pa.push_back(a);
                        pb.push_back(b);
                        ph.push_back(f.height({cp.x, cp.y, cp.z}));
                    }
                }
            if (support.size() >= 8) break;
        }
        const size_t m = support.size();
        // After the widest search 6 or 7 points still suffice; with fewer the sample keeps its old
        // position.
        if (m < 6) continue;
        w.assign(m, 1.0f);
        const float h0 = f.height(p.pos());
        float F = h0;
        for (int it = 0; it < 3; ++it) {
            double S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
            for (size_t q = 0; q < m; ++q) {
                double ww = w[q], a = pa[q], b = pb[q], h = ph[q];
                S[0] += ww, S[1] += ww * a, S[2] += ww * b, S[3] += ww * a * a, S[4] += ww * a * b;
                S[5] += ww * b * b, S[6] += ww * h, S[7] += ww * a * h, S[8] += ww * b * h;
            }
            double c0, c1, c2;
            if (!solvePlane3(S, c0, c1, c2)) break;
            // a and b are measured from the cell centre, so the plane's height there is c0 itself.
            // If a later solve fails, this last F stands; if the first one fails, F is still the
            // old height.
            F = float(c0);
            if (it == 2) break;
            res.resize(m);
            for (size_t q = 0; q < m; ++q) res[q] = float(std::abs(ph[q] - (c0 + c1 * pa[q] + c2 * pb[q])));
            tmp = res;
            // 1.4826 turns a median absolute residual into a standard deviation for normal noise.
            // The floor keeps K above zero when the points lie exactly on the plane: sigma 0.01
            // gives K = 0.04685, where a residual of half K weighs 0.5625 and one of K or more
            // weighs 0.
            float sigma = std::max(1.4826f * upperMedian(tmp), 0.01f);
            float K = 4.685f * sigma;
            for (size_t q = 0; q < m; ++q) {
                float x = res[q] / K;
                w[q] = x < 1.0f ? (1.0f - x * x) * (1.0f - x * x) : 0.0f;
            }
        }
        // A move of more than three cells is dropped and the sample stays put. Smaller moves are
        // clamped to the support's own heights, so a tilted plane cannot extrapolate past them.
        if (std::abs(F - h0) > 3.0f * f.s) continue;
        auto [lo, hi] = std::minmax_element(ph.begin(), ph.end());
        F = std::clamp(F, *lo, *hi);
        p.setPos(c + F * f.n);
    }
}

void symEigen3(const double m[6], double values[3], double vectors[9]) {
    double A[3][3] = {{m[0], m[1], m[2]}, {m[1], m[3], m[4]}, {m[2], m[4], m[5]}};
    double V[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int sweep = 0; sweep < 32; ++sweep) {
        if (std::abs(A[0][1]) + std::abs(A[0][2]) + std::abs(A[1][2]) < 1e-20) break;
        for (auto [p, q] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            if (std::abs(A[p][q]) < 1e-22) continue;
            double theta = (A[q][q] - A[p][p]) / (2.0 * A[p][q]);
            // Takes the smaller of the two rotations that zero A[p][q], at most 45 degrees, which
            // keeps the iteration stable; theta = 0 gives t = 1.
            double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
            double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
            for (int k = 0; k < 3; ++k) {  // columns p, q of A
                double akp = A[k][p], akq = A[k][q];
                A[k][p] = c * akp - s * akq;
                A[k][q] = s * akp + c * akq;
            }
            for (int k = 0; k < 3; ++k) {  // rows p, q of A
                double apk = A[p][k], aqk = A[q][k];
                A[p][k] = c * apk - s * aqk;
                A[q][k] = s * apk + c * aqk;
            }
            A[p][q] = A[q][p] = 0.0;
            for (int k = 0; k < 3; ++k) {
                double vkp = V[k][p], vkq = V[k][q];
                V[k][p] = c * vkp - s * vkq;
                V[k][q] = s * vkp + c * vkq;
            }
        }
    }
    int order[3] = {0, 1, 2};
    auto swapIf = [&](int x, int y) {
        if (A[order[x]][order[x]] > A[order[y]][order[y]]) std::swap(order[x], order[y]);
    };
    // Three compare-and-swaps sort three entries. Only the order is permuted, so each eigenvalue
    // stays paired with its column of V, which is written out as a row.
    swapIf(0, 1);
    swapIf(1, 2);
    swapIf(0, 1);
    for (int k = 0; k < 3; ++k) {
        int c = order[k];
        values[k] = A[c][c];
        double len = std::sqrt(V[0][c] * V[0][c] + V[1][c] * V[1][c] + V[2][c] * V[2][c]);
        for (int r = 0; r < 3; ++r) vectors[3 * k + r] = len > 1e-30 ? V[r][c] / len : V[r][c];
    }
}

}  // namespace tolm
