// RANSAC pose search with free-space rejection.
#include "registration/engines/ransac_poses.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "analysis/kd_tree.h"
#include "registration/engines/match_features.h"
#include "common/sym_eigen.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace ransacposes {

constexpr double kAngleSep = 0.052359877559829834;  // 3 degrees

// A hypothesis that passed the free-space test with its quick score, kept by pass 0 for pass 1.
struct Survivor {
    RigidPose pose;
    double violation = 0.0;
    int32_t quick = 0;
};

// What one search thread writes: its own slot, read after the join.
struct WorkerSlot {
    int32_t bestQuick = 0;
    int32_t hypotheses = 0;
    int32_t rejected = 0;
    int32_t full = 0;
    std::vector<MatchCandidate> list;
    // Pass 0's hypotheses that could still reach pass 1's bar, in stream order: pass 1 reads
    // them instead of drawing, fitting and testing the whole stream again.
    std::vector<Survivor> survivors;
    std::vector<int32_t> keptWithQuick;  // survivors by quick score (0 .. subset size)
};

// Shared by all search threads. They only read the inputs, subset and limits, and each writes its
// own slot, so no lock is needed; slots must keep its size while threads run because they hold
// references into it.
struct Search {
    const RansacInputs* in = nullptr;
    std::vector<int32_t> subset;
    int32_t perThread = 0;
    int32_t fullCap = 0;
    std::vector<WorkerSlot> slots;
};

double edgeLength(const float* a, const float* b) {
    const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1], dz = double(b[2]) - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Compares the edge between two keypoints in both clouds, since a rigid motion keeps its length.
// With d = 0.1 both edges need at least 0.3; lengths 2.0 and 2.15 pass, 2.0 and 2.25 do not. Short
// edges are refused because an error of d would turn them too far.
bool edgeFits(const float* sa, const float* sb, const float* ra, const float* rb, double d) {
    const double ls = edgeLength(sa, sb), lr = edgeLength(ra, rb);
    return ls >= 3.0 * d && lr >= 3.0 * d && std::fabs(ls - lr) <= 2.0 * d;
}

// Inlier count and squared-distance sum of the given source keypoints under pose.
int32_t countInliers(const Search& s, const RigidPose& pose, const int32_t* which, int32_t n, float d2,
                     double* sumSq) {
    const std::vector<float>& src = *s.in->srcKeys;
    int32_t inl = 0;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        // A null which means the first n keypoints in order, as the full score uses them.
        const size_t i = size_t(which ? which[k] : k);
        double q[3];
        applyPose(pose, src[i * 3], src[i * 3 + 1], src[i * 3 + 2], q);
        const float pf[3] = {float(q[0]), float(q[1]), float(q[2])};
        int nn = -1;
        float dd = 0.0f;
        if (kdTreeNearestWithin(*s.in->refTree, pf, d2, nn, dd)) {
            ++inl;
            sum += double(dd);
        }
    }
    if (sumSq) *sumSq = sum;
    return inl;
}

// The full score of a survivor whose quick score is close to the best (pass 1).
void scoreSurvivor(Search& s, WorkerSlot& slot, const Survivor& h, int32_t best0, float d2) {
    // With best0 = 40, a quick score of 30 passes (120 against 120) and 29 does not. The integer
    // form avoids rounding at the bar, and the 64-bit products cannot overflow.
    if (int64_t(4) * h.quick < int64_t(3) * best0 || slot.full >= s.fullCap) return;
    ++slot.full;
    double sum = 0.0;
    MatchCandidate c;
    c.pose = h.pose;
    c.inliers = countInliers(s, h.pose, nullptr, int32_t(s.in->srcKeys->size() / 3), d2, &sum);
    // With no inliers the huge value makes the candidate lose ties on rmse.
    c.rmse = c.inliers ? std::sqrt(sum / double(c.inliers)) : 1e30;
    c.violation = h.violation;
    insertCandidate(slot.list, c, 0.6 * s.in->inlierDistance);
}

// Pass 1 of one search thread: its survivors in stream order, fully scored when close to the
// best quick score of all threads.
void ransacFullPass(Search& s, int t, int32_t best0) {
    WorkerSlot& slot = s.slots[size_t(t)];
    const float d2 = float(s.in->inlierDistance * s.in->inlierDistance);
    for (size_t i = 0; i < slot.survivors.size(); ++i) {
        // Polled every 64 survivors; candidates already in the slot's list are kept on cancelling.
        if ((i & 63) == 0 && s.in->cancel && s.in->cancel->load(std::memory_order_relaxed)) break;
        scoreSurvivor(s, slot, slot.survivors[i], best0, d2);
    }
}

// Pass 0 of one search thread: N / T hypotheses of its own random stream, tested for free
// space and quickly scored. The best quick score only grows, so a hypothesis below 3/4 of the
// best so far can never reach pass 1's bar (3/4 of the final best) and is not kept.
void ransacWorker(Search& s, int t, int pass, int32_t best0) {
    if (pass == 1) {
        ransacFullPass(s, t, best0);
        return;
    }
    const RansacInputs& in = *s.in;
    WorkerSlot& slot = s.slots[size_t(t)];
    const std::vector<float>& src = *in.srcKeys;
    const std::vector<float>& ref = *in.refKeys;
    const std::vector<int32_t>& si = *in.srcIdx;
    const std::vector<int32_t>& ri = *in.refIdx;
    const int n = int(si.size());
    const double d = in.inlierDistance;
    const float d2 = float(d * d);
    // The seed depends on the thread number alone, so the same inputs and thread count draw the
    // same stream. Another thread count splits the work differently and may find other poses.
    std::mt19937 rng(uint32_t(2654435769u - uint32_t(t) * 1640531535u));
    std::uniform_int_distribution<int> draw(0, n - 1);
    // When this is false no free-space test runs at all, and hypotheses go on with a violation of
    // 0.
    const bool testRef = in.refGrid && in.refGrid->centred && in.srcSample && !in.srcSample->empty();
    const bool testSrc = in.srcGrid && in.srcGrid->centred && in.refSample && !in.refSample->empty();
    for (int32_t it = 0; it < s.perThread; ++it) {
        if ((it & 1023) == 0 && in.cancel && in.cancel->load(std::memory_order_relaxed)) break;
        RigidPose pose;
        if (in.levelled) {
            // Two pairs are enough here because a levelled pose has only yaw and shift left to
            // find. One draw indexes both si and ri, so a and b each name a matched pair.
            const int a = draw(rng), b = draw(rng);
            // A repeated draw still uses up its turn, which is why hypotheses can end below
            // perThread.
            if (a == b) continue;
            const float* sa = &src[size_t(si[size_t(a)]) * 3];
            const float* sb = &src[size_t(si[size_t(b)]) * 3];
            const float* ra = &ref[size_t(ri[size_t(a)]) * 3];
            const float* rb = &ref[size_t(ri[size_t(b)]) * 3];
            if (!levelledHypothesis(sa, sb, ra, rb, d, pose)) continue;
            // Drops poses whose height shift is too far from the expected one before the costlier
            // grid tests.
            if (in.verticalTolerance > 0.0 && std::fabs(pose.t[2] - in.expectedShift) > in.verticalTolerance)
                continue;
        } else {
            const int a = draw(rng), b = draw(rng), c = draw(rng);
            if (a == b || b == c || a == c) continue;
            const float* sp[3] = {&src[size_t(si[size_t(a)]) * 3], &src[size_t(si[size_t(b)]) * 3],
                                  &src[size_t(si[size_t(c)]) * 3]};
            const float* rp[3] = {&ref[size_t(ri[size_t(a)]) * 3], &ref[size_t(ri[size_t(b)]) * 3],
                                  &ref[size_t(ri[size_t(c)]) * 3]};
            bool fits = true;
            // The length checks are far cheaper than a fit, and wrong matches often break at least
            // one of the three edges.
            for (int e = 0; e < 3 && fits; ++e) fits = edgeFits(sp[e], sp[(e + 1) % 3], rp[e], rp[(e + 1) % 3], d);
            if (!fits) continue;
            double sd[9], rd[9];
            for (int k = 0; k < 3; ++k)
                for (int c3 = 0; c3 < 3; ++c3) sd[k * 3 + c3] = sp[k][c3], rd[k * 3 + c3] = rp[k][c3];
            if (!fitRigid(sd, rd, 3, pose)) continue;
        }
        // Counts only the draws that passed the geometric checks, so rejected is a share of these.
        ++slot.hypotheses;
        double v = 0.0;
        if (testRef) {
            RigidPose p = pose;
            // The level correction goes into a copy used for the grid test; the pose that is
            // scored and stored stays in the keypoints' frame.
            if (in.levelled && in.refLevelInv) composePose(p, *in.refLevelInv, pose);
            v = sphereGridViolation(*in.refGrid, *in.srcSample, p, in.margin, 120);
            // The first call has a looser bar so that a borderline pose gets the second one: with
            // a gate of 0.05, a first figure of 0.07 goes on, while 0.09 is rejected at once.
            bool reject = v > 1.6 * in.gate;
            if (!reject) {
                v = sphereGridViolation(*in.refGrid, *in.srcSample, p, in.margin, 600);
                if (testSrc) {
                    RigidPose q;
                    invertPose(pose, q);
                    if (in.levelled && in.srcLevelInv) composePose(q, *in.srcLevelInv, q);
                    // Keeps the worse of the two directions, so a pose has to agree with what both
                    // stations saw.
                    v = std::max(v, sphereGridViolation(*in.srcGrid, *in.refSample, q, in.margin, 600));
                }
                reject = v > in.gate;
            }
            if (reject) {
                ++slot.rejected;
                continue;
            }
        }
        // Reached only after the free-space test, so tree searches are not spent on rejected
        // poses.
        const int32_t quick = countInliers(s, pose, s.subset.data(), int32_t(s.subset.size()), d2, nullptr);
        // Raised before the comparison, so a new best always passes its own bar.
        slot.bestQuick = std::max(slot.bestQuick, quick);
        if (int64_t(4) * quick < int64_t(3) * slot.bestQuick) continue;
        // Pass 1 scores at most fullCap hypotheses a thread, in stream order. Whenever this one
        // reaches the bar, so do the earlier kept ones scoring at least as well: with fullCap
        // of them ahead, it is never scored.
        int32_t ahead = 0;
        // Sums the kept hypotheses from this score upwards and stops once the cap is reached. The
        // counter array has one place more than the subset, so a perfect quick score still has an
        // index.
        for (size_t q = size_t(quick); q < slot.keptWithQuick.size() && ahead < s.fullCap; ++q)
            ahead += slot.keptWithQuick[q];
        if (ahead >= s.fullCap) continue;
        slot.survivors.push_back({pose, v, quick});
        ++slot.keptWithQuick[size_t(quick)];
    }
}

// Runs pass on T threads; a thread that cannot start leaves its share to the calling thread,
// and the first failure of any share is rethrown once all are joined.
void runPass(Search& s, int threads, int pass, int32_t best0) {
    std::exception_ptr first;
    std::mutex m;
    auto body = [&](int t) {
        try {
            ransacWorker(s, t, pass, best0);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so each share
            // catches its own; the lock keeps two failing shares from both writing first.
            std::lock_guard<std::mutex> lock(m);
            if (!first) first = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::vector<int> inlineShares;
    for (int t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(body, t);
        } catch (const std::system_error&) {
            inlineShares.push_back(t);
        } catch (const std::bad_alloc&) {
            inlineShares.push_back(t);
        }
    }
    // Run after the start loop, so these shares work alongside the started threads instead of
    // delaying them.
    for (int t : inlineShares) body(t);
    // Joining must come before the rethrow: the threads use locals of this function, and
    // destroying a joinable std::thread terminates the program.
    for (std::thread& th : pool) th.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace ransacposes

// Least-squares rotation by unit quaternion: the eigenvector of N with the largest eigenvalue is
// the best rotation. A quaternion cannot express a reflection, so no sign repair is needed.
bool fitRigid(const double* src, const double* ref, int count, RigidPose& pose) {
    if (count < 3) return false;
    double cs[3] = {0, 0, 0}, cr[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) cs[c] += src[i * 3 + c], cr[c] += ref[i * 3 + c];
    // Centring takes the shift out of the problem, so the rotation can be solved by itself.
    for (int c = 0; c < 3; ++c) cs[c] /= count, cr[c] /= count;
    double S[9] = {};  // S(a, b) = sum (src_a)(ref_b), centred
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) S[a * 3 + b] += (src[i * 3 + a] - cs[a]) * (ref[i * 3 + b] - cr[b]);
    const double sxx = S[0], sxy = S[1], sxz = S[2], syx = S[3], syy = S[4], syz = S[5], szx = S[6], szy = S[7],
                 szz = S[8];
    double N[16] = {sxx + syy + szz, syz - szy,        szx - sxz,        sxy - syx,
                    syz - szy,       sxx - syy - szz,  sxy + syx,        szx + sxz,
                    szx - sxz,       sxy + syx,        -sxx + syy - szz, syz + szy,
                    sxy - syx,       szx + sxz,        syz + szy,        -sxx - syy + szz};
    double vec[16], val[4];
    symmetricEigen(N, 4, val, vec);
    int best = 0;
    // Searches for the largest eigenvalue instead of relying on an order; the eigenvectors are the
    // columns of vec.
    for (int i = 1; i < 4; ++i)
        if (val[i] > val[best]) best = i;
    double q[4] = {vec[0 * 4 + best], vec[1 * 4 + best], vec[2 * 4 + best], vec[3 * 4 + best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Catches a vanishing vector and, through the negation, NaN from bad input.
    if (!(len >= 1e-12)) return false;
    for (double& c : q) c /= len;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double R[9] = {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                         2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                         2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z};
    std::copy(R, R + 9, pose.r);
    // Carries the source centroid onto the reference centroid, which is the best shift for a given
    // rotation.
    for (int i = 0; i < 3; ++i) pose.t[i] = cr[i] - (R[i * 3] * cs[0] + R[i * 3 + 1] * cs[1] + R[i * 3 + 2] * cs[2]);
    return true;
}

bool levelledHypothesis(const float* sa, const float* sb, const float* ra, const float* rb, double d,
                        RigidPose& pose) {
    const double sx = double(sb[0]) - sa[0], sy = double(sb[1]) - sa[1];
    const double rx = double(rb[0]) - ra[0], ry = double(rb[1]) - ra[1];
    const double ls = std::sqrt(sx * sx + sy * sy), lr = std::sqrt(rx * rx + ry * ry);
    // Lengths are horizontal, as yaw can only be read from the horizontal part; a steep pair is
    // refused however long it is.
    if (ls < 3.0 * d || lr < 3.0 * d || std::fabs(ls - lr) > 2.0 * d) return false;
    // Turning about the vertical keeps height differences, so a mismatch here means the pairs
    // cannot both be right.
    if (std::fabs((double(sb[2]) - sa[2]) - (double(rb[2]) - ra[2])) > 2.0 * d) return false;
    // A source edge along x and a reference edge along y give 90 degrees. A difference beyond half
    // a turn does no harm, since only its sine and cosine are used.
    const double yaw = std::atan2(ry, rx) - std::atan2(sy, sx);
    const double c = std::cos(yaw), s = std::sin(yaw);
    const double R[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::copy(R, R + 9, pose.r);
    // The rotated source midpoint lands on the reference midpoint.
    const double msx = (double(sa[0]) + sb[0]) / 2, msy = (double(sa[1]) + sb[1]) / 2;
    const double mrx = (double(ra[0]) + rb[0]) / 2, mry = (double(ra[1]) + rb[1]) / 2;
    // Matching midpoints shares a length error between both ends: edges of 2.0 and 2.1 leave 0.05
    // at each.
    pose.t[0] = mrx - (c * msx - s * msy);
    pose.t[1] = mry - (s * msx + c * msy);
    pose.t[2] = (double(ra[2]) + rb[2]) / 2 - (double(sa[2]) + sb[2]) / 2;
    return true;
}

// Keeps at most 16 poses, merging those that posesClose finds within 3 degrees and the given
// separation.
void insertCandidate(std::vector<MatchCandidate>& list, const MatchCandidate& c, double separation) {
    for (MatchCandidate& e : list) {
        if (!posesClose(c.pose, e.pose, ransacposes::kAngleSep, separation)) continue;
        // Violation decides first, with a dead band of 0.005: 0.010 with 80 inliers replaces 0.020
        // with 100. At 0.017 against 0.020 they count as equal, and inliers, then rmse, decide.
        const bool lessViolation = c.violation < e.violation - 0.005;
        const bool sameViolation = !lessViolation && !(c.violation >= e.violation + 0.005);
        const bool better = c.inliers > e.inliers || (c.inliers == e.inliers && c.rmse < e.rmse);
        if (lessViolation || (sameViolation && better)) e = c;
        // Returns even when the newcomer loses, so a near copy never takes a second place. Only
        // the first close entry is compared, which makes the result depend on insertion order.
        return;
    }
    if (list.size() < 16) {
        list.push_back(c);
        return;
    }
    size_t worst = 0;
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].inliers < list[worst].inliers) worst = i;
    // In a full list the entry with the fewest inliers gives way, and only to strictly more;
    // violation plays no part here.
    if (c.inliers > list[worst].inliers) list[worst] = c;
}

bool ransacPoses(const RansacInputs& in, std::vector<MatchCandidate>& candidates, CloudMatchResult& result) {
    candidates.clear();
    const int n = in.srcIdx && in.refIdx ? int(std::min(in.srcIdx->size(), in.refIdx->size())) : 0;
    // Leaving here clears the candidates but does not touch result.
    if (n < 3 || !in.srcKeys || !in.refKeys || !in.refTree) return false;
    ransacposes::Search s;
    s.in = &in;
    const int32_t S = int32_t(in.srcKeys->size() / 3);
    const int32_t M = std::min<int32_t>(S, 250);
    // Spreads the quick-score subset evenly over the keypoints: 1000 of them give 0, 4, 8 and so
    // on, while 250 or fewer are all used.
    for (int32_t i = 0; i < M; ++i) s.subset.push_back(int32_t(int64_t(i) * S / std::max(1, M)));
    int T = in.threads;
    if (T <= 0) T = int(platform::usableCores());
    T = std::min(T, 32);
    // The remainder is dropped: 100,000 hypotheses on 12 threads run as 12 * 8333 = 99,996.
    s.perThread = std::max(0, in.hypotheses) / T;
    s.fullCap = std::max(64, 4000 / T);
    s.slots.assign(size_t(T), ransacposes::WorkerSlot());
    for (auto& slot : s.slots) slot.keptWithQuick.assign(size_t(M) + 1, 0);
    ransacposes::runPass(s, T, 0, 0);
    int32_t best0 = 0;
    // Needs every thread's pass 0 finished, because pass 1 measures all survivors against this one
    // common best.
    for (const auto& slot : s.slots) best0 = std::max(best0, slot.bestQuick);
    for (auto& slot : s.slots) slot.full = 0;
    // Cancelling before pass 1 leaves the lists empty, so the call returns false, though the
    // counters below are still filled in.
    if (!(in.cancel && in.cancel->load())) ransacposes::runPass(s, T, 1, best0);
    result.hypotheses = result.rejectedFreeSpace = result.fullyEvaluated = 0;
    for (const auto& slot : s.slots) {
        result.hypotheses += slot.hypotheses;
        result.rejectedFreeSpace += slot.rejected;
        result.fullyEvaluated += slot.full;
        // Merged in slot order, not in order of finishing, so thread timing cannot change the
        // outcome.
        for (const MatchCandidate& c : slot.list) insertCandidate(candidates, c, 0.6 * in.inlierDistance);
    }
    // More inliers first, then lower rmse; the stable sort leaves full ties in merge order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const MatchCandidate& a, const MatchCandidate& b) {
        return a.inliers != b.inliers ? a.inliers > b.inliers : a.rmse < b.rmse;
    });
    // The front entry has the most inliers, so if it has none the others have none either.
    if (candidates.empty() || candidates[0].inliers < 1) {
        candidates.clear();
        return false;
    }
    result.bestInliers = candidates[0].inliers;
    result.coarseRmse = candidates[0].rmse;
    // Share of all source keypoints, not of the subset: 120 inliers of 400 give 0.3.
    result.coarseOverlap = S ? double(candidates[0].inliers) / double(S) : 0.0;
    return true;
}

}  // namespace tolm
