// Point-to-plane ICP and overlap score of the feature-based match.
#include "registration/engines/plane_icp.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/kd_tree.h"
#include "registration/engines/match_features.h"
#include "registration/engines/parallel_loops.h"

namespace tolm {

namespace planeicp {

// One worker's sums of an ICP iteration.
struct IcpSums {
    // Packed row by row with a stride of the number of unknowns, so a run with six unknowns fills
    // the first 36 entries and one with scale all 49.
    double ata[49] = {};
    double atb[7] = {};
    // Squared residuals without the robust weight, so the reported rmse also feels the far pairs
    // that the solve plays down.
    double sq = 0.0;
    int64_t pairs = 0;
    // Absolute residuals of the matched pairs; their median drives the shrinking of the gate.
    std::vector<float> residuals;
};

}  // namespace planeicp

// Reduces a, stored row by row, to an upper triangle and then substitutes backwards. For a = [0 1;
// 2 0] and b = (3, 4) the rows swap first, giving x = (2, 3). On false x is not written, while a
// and b may already be changed.
bool solveLinear(double* a, double* b, int n, double* x) {
    for (int k = 0; k < n; ++k) {
        int piv = k;
        for (int r = k + 1; r < n; ++r)
            if (std::fabs(a[r * n + k]) > std::fabs(a[piv * n + k])) piv = r;
        // Written as a negated >= so that a NaN pivot is refused too; a plain < would let it
        // through.
        if (!(std::fabs(a[piv * n + k]) >= 1e-14)) return false;
        if (piv != k) {
            for (int c = 0; c < n; ++c) std::swap(a[k * n + c], a[piv * n + c]);
            std::swap(b[k], b[piv]);
        }
        for (int r = k + 1; r < n; ++r) {
            // The factor has to be taken before the row update, whose first step clears the very
            // entry it is read from.
            const double f = a[r * n + k] / a[k * n + k];
            for (int c = k; c < n; ++c) a[r * n + c] -= f * a[k * n + c];
            b[r] -= f * b[k];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int c = r + 1; c < n; ++c) s -= a[r * n + c] * x[c];
        x[r] = s / a[r * n + r];
    }
    return true;
}

namespace planeicp {

// Two poses within the convergence limits of one another.
bool samePose(const RigidPose& a, const RigidPose& b) {
    // The largest change of a rotation entry stands in for the angle, which it is close to for
    // small turns.
    double dr = 0.0;
    for (int i = 0; i < 9; ++i) dr = std::max(dr, std::fabs(a.r[i] - b.r[i]));
    const double dt = std::sqrt((a.t[0] - b.t[0]) * (a.t[0] - b.t[0]) + (a.t[1] - b.t[1]) * (a.t[1] - b.t[1]) +
                                (a.t[2] - b.t[2]) * (a.t[2] - b.t[2]));
    return dr < 1e-7 && dt < 1e-8;
}

// The ICP of both normal sources: normalOf(index, out) writes the unit normal of a reference point.
template <class NormalOf>
int32_t icpRun(const std::vector<float>& refPoints, const NormalOf& normalOf, const KdTree& refTree,
               const std::vector<float>& srcPoints, double startGate, double endGate, int32_t iterations,
               int32_t maxSamples, RigidPose& pose, double* rmse, double* share, int32_t* pairs,
               const std::atomic<bool>* cancel, double* finalGate, bool oneThread, double* scale) {
    const int64_t n = int64_t(srcPoints.size() / 3);
    // With scale the source is stretched about its own origin (its scanner) before the pose:
    // a seventh unknown beside the rotation and the shift.
    const int dims = scale ? 7 : 6;
    double gate = startGate;
    if (iterations < 1) {
        if (finalGate) *finalGate = gate;
        return 0;
    }
    // The stride rounds down and the visit count up, so the tail of the cloud is sampled as well:
    // 1003 points with maxSamples 250 give step 4 and 251 visits.
    const int64_t step = std::max<int64_t>(1, n / std::max<int64_t>(1, maxSamples));
    const int64_t s = (n + step - 1) / step;
    const int32_t samples = int32_t(std::min<int64_t>(s, INT32_MAX));
    int32_t updated = 0;
    std::vector<IcpSums> sums;
    // One crew serves every iteration: the same even shares as parallelForEven, without
    // starting and joining threads each round.
    const int64_t shares = oneThread ? 1 : evenShareCount(samples);
    std::optional<WorkerCrew> crew;
    if (shares >= 2) crew.emplace(size_t(shares));
    // With a capped sample each iteration solves on its own share of the points, so the pose
    // ends up circling between those shares' solutions (0.2 mm and 0.003 degrees apart on a
    // scan pair) and the increment never falls below the limits: every capped run used all its
    // iterations. Once a pose comes back to one of the last kRecent, one more iteration takes
    // every point and ends the run, with the fit to the whole source, not to one share. An
    // uncapped run can circle too, its matches flipping between two sets.
    constexpr int kRecent = 16;
    std::vector<RigidPose> recent;
    bool circling = false;
    for (int32_t it = 0; it < iterations; ++it) {
        // Looked at between iterations only, so a cancelled run leaves the pose of the last
        // finished update.
        if (cancel && cancel->load()) break;
        // Fixed here from what the previous iteration found; the flag may only change at the end
        // of a round, after the sampling has been settled.
        const bool whole = circling;
        const int64_t stride = whole ? 1 : step;
        const int32_t visits = whole ? int32_t(std::min<int64_t>(n, INT32_MAX)) : samples;
        // Residuals up to a third of the gate count fully. With a gate of 0.3 the bound is 0.099,
        // and a residual of 0.198 gets weight 0.5.
        const double c = 0.33 * gate;
        const float gate2 = float(gate * gate);
        // Shifts the sample each iteration without random state, so a repeated run visits the same
        // points. With step 4 the offsets go 0, 1, 2, 3 and round again.
        const int64_t offset = step > 1 && !whole ? int64_t((uint64_t(uint32_t(uint64_t(it) * 2654435761ull))) % uint64_t(step)) : 0;
        const int64_t workers = 33;  // parallelForEven never uses more than 32
        sums.assign(size_t(workers), IcpSums());
        const float* src = srcPoints.data();
        const float* ref = refPoints.data();
        const RigidPose p = pose;
        const double sc = scale ? *scale : 1.0;
        IcpSums* acc = sums.data();
        const auto body = [=, &refTree, &normalOf](int64_t b, int64_t e, unsigned w) {
            IcpSums& S = acc[w];
            for (int64_t j = b; j < e; ++j) {
                int64_t idx = j * stride + offset;
                // One subtraction is enough, as the offset stays below the stride. Ten points with
                // step 4 and offset 3 visit 3, 7 and 11, which wraps to 1.
                if (idx >= n) idx -= n;
                double q[3];
                applyPose(p, sc * src[idx * 3], sc * src[idx * 3 + 1], sc * src[idx * 3 + 2], q);
                const float pf[3] = {float(q[0]), float(q[1]), float(q[2])};
                int nn = -1;
                float d2 = 0.0f;
                // A point without a partner inside the gate adds nothing to the sums but still
                // counts as visited, which lowers the share.
                if (!kdTreeNearestWithin(refTree, pf, gate2, nn, d2)) continue;
                const float* rq = ref + size_t(nn) * 3;
                float rn[3];
                normalOf(nn, rn);
                // Distance along the reference normal. Flipping the normal flips r and J together
                // and leaves the sums as they are, so the normals need no consistent orientation.
                const float r = rn[0] * (pf[0] - rq[0]) + rn[1] * (pf[1] - rq[1]) + rn[2] * (pf[2] - rq[2]);
                const double ar = std::fabs(double(r));
                const double wgt = ar <= c ? 1.0 : c / ar;
                // A stretch by 1 + x6 moves the point along its offset from the source's origin.
                const double J[7] = {double(pf[1]) * rn[2] - double(pf[2]) * rn[1],
                                     double(pf[2]) * rn[0] - double(pf[0]) * rn[2],
                                     double(pf[0]) * rn[1] - double(pf[1]) * rn[0],
                                     rn[0], rn[1], rn[2],
                                     rn[0] * (q[0] - p.t[0]) + rn[1] * (q[1] - p.t[1]) + rn[2] * (q[2] - p.t[2])};
                // Adds the pair to the weighted normal equations. The first three columns are the
                // cross product of the posed point and the normal, for a small turn about the
                // reference origin; the next three are the shift. The minus on the right side
                // makes the solution the correction itself.
                for (int a = 0; a < dims; ++a) {
                    for (int bb = 0; bb < dims; ++bb) S.ata[a * dims + bb] += wgt * J[a] * J[bb];
                    S.atb[a] -= wgt * double(r) * J[a];
                }
                S.sq += double(r) * double(r);
                ++S.pairs;
                S.residuals.push_back(float(ar));
            }
        };
        if (crew)
            crew->run([&body, visits, shares](size_t w) {
                // A copy of the closure, not the output pointer of the same name. Its acc pointer
                // still leads to the shared sums, where each worker writes its own slot. The
                // bounds leave no gap: 10 visits over 3 shares give 0-3, 3-6 and 6-10.
                auto share = body;
                share(int64_t(w) * visits / shares, int64_t(w + 1) * visits / shares, unsigned(w));
            });
        else
            body(0, visits, 0u);
        double A[49] = {}, B[7] = {}, sq = 0.0;
        int64_t np = 0;
        std::vector<float> res;
        for (auto& S : sums) {
            for (int a = 0; a < dims * dims; ++a) A[a] += S.ata[a];
            for (int a = 0; a < dims; ++a) B[a] += S.atb[a];
            sq += S.sq;
            np += S.pairs;
            res.insert(res.end(), S.residuals.begin(), S.residuals.end());
        }
        // These three outputs describe the pose this iteration started from, not the one it is
        // about to produce. They are written before the early exits below, so a run that stops for
        // lack of pairs still reports them.
        if (pairs) *pairs = int32_t(np);
        if (share) *share = double(np) / double(visits);
        if (rmse) *rmse = np ? std::sqrt(sq / double(np)) : 0.0;
        if (np < 20) break;
        double trace = 0.0;
        for (int a = 0; a < dims; ++a) trace += A[a * dims + a];
        // A little damping in proportion to the matrix keeps pivots away from zero where the
        // geometry leaves a motion free, such as sliding along a single flat wall. That motion
        // then gets a step near zero and the solve does not fail.
        for (int a = 0; a < dims; ++a) A[a * dims + a] += trace * 1e-9 + 1e-12;
        double x[7] = {};
        if (!solveLinear(A, B, dims, x)) break;
        // The unknown is a relative change, so it multiplies the stretch so far: 1.02 with x[6] =
        // 0.01 becomes 1.0302.
        if (scale) *scale *= 1.0 + x[6];
        double R[9];
        poseRotationFromVector(x, R);
        RigidPose inc;
        std::copy(R, R + 9, inc.r);
        inc.t[0] = x[3], inc.t[1] = x[4], inc.t[2] = x[5];
        composePose(pose, inc, pose);
        ++updated;
        // Leaves before the gate update, so finalGate is the gate this full pass matched with.
        if (whole) break;
        if (res.size() >= 33) {
            auto mid = res.begin() + std::ptrdiff_t(res.size() / 2);
            std::nth_element(res.begin(), mid, res.end());
            // Moves halfway towards 2.5 medians, or towards endGate if that is larger. From gate
            // 0.5 with endGate 0.05 and median 0.04 the target is 0.1 and the new gate 0.3. The
            // gate may widen again when residuals grow, but not past startGate.
            gate = std::min(startGate, 0.5 * gate + 0.5 * std::max(endGate, 2.5 * double(*mid)));
        }
        const double wl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        const double tl = std::sqrt(x[3] * x[3] + x[4] * x[4] + x[5] * x[5]);
        // Without scale x[6] keeps its initial zero, so the last test holds by itself.
        if (wl < 1e-7 && tl < 1e-8 && std::fabs(x[6]) < 1e-8) break;
        // Compared before the new pose joins the list, or it would match itself and every run
        // would seem to circle.
        for (const RigidPose& q : recent) circling = circling || samePose(q, pose);
        if (recent.size() == kRecent) recent.erase(recent.begin());
        recent.push_back(pose);
    }
    if (finalGate) *finalGate = gate;
    return updated;
}

}  // namespace planeicp

int32_t pointToPlaneIcp(const std::vector<float>& refPoints, const std::vector<float>& refNormals,
                        const KdTree& refTree, const std::vector<float>& srcPoints, double startGate,
                        double endGate, int32_t iterations, int32_t maxSamples, RigidPose& pose, double* rmse,
                        double* share, int32_t* pairs, const std::atomic<bool>* cancel, double* finalGate,
                        bool oneThread, double* scale) {
    // Normals must cover every whole reference point, counted in floats here: 10 points need 30. A
    // refusal leaves pose and outputs as they came.
    if (srcPoints.size() / 3 < 10 || refPoints.size() < 3 || refNormals.size() < refPoints.size() / 3 * 3) return 0;
    const float* nrm = refNormals.data();
    const auto normalOf = [nrm](int i, float* out) {
        const float* q = nrm + size_t(i) * 3;
        out[0] = q[0], out[1] = q[1], out[2] = q[2];
    };
    return planeicp::icpRun(refPoints, normalOf, refTree, srcPoints, startGate, endGate, iterations, maxSamples,
                            pose, rmse, share, pairs, cancel, finalGate, oneThread, scale);
}

int32_t pointToPlaneIcp(const std::vector<float>& refPoints, const LazyNormals& refNormals, const KdTree& refTree,
                        const std::vector<float>& srcPoints, double startGate, double endGate, int32_t iterations,
                        int32_t maxSamples, RigidPose& pose, double* rmse, double* share, int32_t* pairs,
                        const std::atomic<bool>* cancel, double* finalGate, bool oneThread, double* scale) {
    // The size of the lazy normals is compared in points, not in floats as in the overload above.
    if (srcPoints.size() / 3 < 10 || refPoints.size() < 3 || refNormals.size() < refPoints.size() / 3) return 0;
    // Held by reference and called from all workers at once unless the run stays on one thread, so
    // get has to bear concurrent calls.
    const auto normalOf = [&refNormals](int i, float* out) { refNormals.get(int32_t(i), out); };
    return planeicp::icpRun(refPoints, normalOf, refTree, srcPoints, startGate, endGate, iterations, maxSamples,
                            pose, rmse, share, pairs, cancel, finalGate, oneThread, scale);
}

OverlapScore overlapScore(const KdTree& refTree, const std::vector<float>& srcPoints, const RigidPose& pose,
                          double distance, int32_t maxSamples) {
    OverlapScore out;
    const int64_t n = int64_t(srcPoints.size() / 3);
    // An empty source returns all zeros, which also keeps the share below from dividing by zero.
    if (n == 0) return out;
    // The same stride as the ICP but without a shifting offset, so scores of different poses rest
    // on the same source points.
    const int64_t step = std::max<int64_t>(1, n / std::max<int64_t>(1, maxSamples));
    const int32_t tested = int32_t(std::min<int64_t>((n + step - 1) / step, INT32_MAX));
    if (refTree.count == 0) {
        out.tested = tested;
        return out;
    }
    const float lim = float(distance * distance);
    struct WorkerSum {
        int64_t matched = 0;
        double sq = 0.0;
    };
    // One slot a worker, so the loop needs no lock; the slots are added up after it.
    std::vector<WorkerSum> parts(33);
    WorkerSum* acc = parts.data();
    const float* src = srcPoints.data();
    parallelForEven(tested, [=, &refTree, &pose](int64_t b, int64_t e, unsigned w) {
        for (int64_t j = b; j < e; ++j) {
            const int64_t i = j * step;
            double q[3];
            applyPose(pose, src[i * 3], src[i * 3 + 1], src[i * 3 + 2], q);
            const float pf[3] = {float(q[0]), float(q[1]), float(q[2])};
            int nn = -1;
            float d2 = 0.0f;
            if (kdTreeNearestWithin(refTree, pf, lim, nn, d2)) {
                ++acc[w].matched;
                // Distance to the nearest point itself, not along a normal, so this rmse also
                // holds the spacing of the reference points and is not comparable with the ICP's.
                acc[w].sq += double(d2);
            }
        }
    });
    int64_t matched = 0;
    double sq = 0.0;
    for (const WorkerSum& p : parts) matched += p.matched, sq += p.sq;
    out.matched = int32_t(matched);
    out.rmse = matched ? std::sqrt(sq / double(matched)) : 0.0;
    out.share = double(matched) / double(tested);
    out.tested = tested;
    return out;
}

}  // namespace tolm
