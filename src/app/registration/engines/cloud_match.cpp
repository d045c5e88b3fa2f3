// The feature-based match, stage by stage: measures, denoise, visibility, scale, levelling,
// keypoints; then the coarse search, the fine levels, the evaluation and the verdict.
#include "registration/engines/cloud_match.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "analysis/kd_tree.h"
#include "edit/parallel_for.h"
#include "registration/engines/levelling_plane.h"
#include "registration/engines/match_features.h"
#include "registration/engines/plane_icp.h"
#include "registration/engines/ransac_poses.h"
#include "registration/engines/sphere_grid.h"

namespace tolm {

namespace cloudmatch {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e6;
}

int32_t pointCount(const std::vector<float>& v) {
    return int32_t(std::min<size_t>(v.size() / 3, size_t(INT32_MAX)));
}

// A point set with its k-d tree and normals.
struct Indexed {
    std::vector<float> pts;
    KdTree tree;
    std::vector<float> normals;
    void index() { kdTreeBuild(tree, pts.data(), pointCount(pts)); }
};

// A reference point set the ICP refines against: its normals are computed only where the
// search meets its points (at the fine levels most of the reference lies outside the overlap).
struct IndexedRef {
    std::vector<float> pts;
    KdTree tree;
    LazyNormals normals;
    void index(const CloudMatchOptions& o) { index(o, o.viewpointRef); }
    void index(const CloudMatchOptions& o, const glm::dvec3& viewpoint) {
        kdTreeBuild(tree, pts.data(), pointCount(pts));
        normals.reset(pts, tree, std::max(4, o.normalNeighbours), viewpoint);
    }
};

// Everything one run owns; freed when the run returns.
struct Run {
    const CloudMatchOptions& o;
    const std::function<void(const char*)>& log;
    CloudMatchResult& res;
    double s = 0.0, E = 0.0, v = 0.0, d = 0.0, w = 0.0, m = 0.0, g = 0.0;
    const std::vector<float>* refIn = nullptr;  // the clouds as given, for the fine levels
    const std::vector<float>* srcIn = nullptr;
    std::vector<float> refD, srcD;
    SphereRangeGrid refGrid, srcGrid;
    bool visibility = false;
    bool levelled = false;
    bool coarseImpossible = false;  // the coarse stage kept a pose that violates free space
    RigidPose Lref, Lsrc, LrefInv, LsrcInv;
    double h = 0.0;
    Indexed refK, srcK;
    std::vector<float> refV, srcV;  // both clouds' centroids at v, when the scale search left them
    IndexedRef refE;
    std::vector<float> srcE;
    Run(const CloudMatchOptions& opt, const std::function<void(const char*)>& l, CloudMatchResult& r)
        : o(opt), log(l), res(r) {}
    bool cancelled() const { return o.cancelFlag && o.cancelFlag->load(); }
};

// Runs step(0) for the reference and step(1) for the source: at once when either cloud has
// 65536 points or more, as the preparing passes (denoise, sphere grid, floor, thinning) are each
// one thread's walk over a whole cloud; below that a thread costs more than it saves.
template <class Step>
void bothClouds(size_t refPoints, size_t srcPoints, Step&& step) {
    parallelFor(2, std::max(refPoints, srcPoints) >= 65536 ? 2 : 1, [&](size_t, size_t b, size_t e) {
        for (size_t w = b; w < e; ++w) step(w);
    });
}

// The voxel centroids of both clouds at one edge, the two built at once.
void bothCentroids(const Run& r, double edge, std::vector<float>& ref, std::vector<float>& src) {
    bothClouds(r.refD.size() / 3, r.srcD.size() / 3,
               [&](size_t w) { voxelCentroids(w == 0 ? r.refD : r.srcD, edge, w == 0 ? ref : src); });
}

// Grows v until both clouds thin to at most the keypoint target (at most 8 passes); the
// centroids at the v returned stay in a and b, or both are emptied when that v was not tried.
double growVoxel(const Run& r, double v, std::vector<float>& a, std::vector<float>& b) {
    const double target = double(std::max(1, r.o.targetKeypoints));
    for (int pass = 0; pass < 8; ++pass) {
        bothCentroids(r, v, a, b);
        const size_t n = std::max(a.size(), b.size()) / 3;
        if (double(n) <= target) return v;
        v = v * std::sqrt(double(n) / target) * 1.05;
    }
    a.clear(), b.clear();
    return v;
}

void chooseScale(Run& r) {
    r.m = std::max(0.1, 6.0 * r.s);
    r.g = r.o.freeSpaceGate;
    if (r.o.coarseVoxel > 0.0) {
        r.v = r.o.coarseVoxel;
        // A voxel far below the clouds' detail would leave the brute-force matching hours of work.
        bothCentroids(r, r.v, r.refV, r.srcV);
        const size_t n = std::max(r.refV.size(), r.srcV.size()) / 3;
        if (double(n) > 4.0 * std::max(1, r.o.targetKeypoints)) {
            logLine(r.log, "  coarse voxel %.0f mm leaves %zu keypoints - growing it", r.v * 1000.0, n);
            r.v = growVoxel(r, r.v, r.refV, r.srcV);
        }
    } else {
        r.v = growVoxel(r, std::max(2.0 * r.s, r.E / 200.0), r.refV, r.srcV);
    }
    r.d = r.o.inlierDistance > 0.0 ? r.o.inlierDistance : 1.5 * r.v;
    r.res.coarseVoxelUsed = r.v;
    r.res.evalDistance = r.d;
    logLine(r.log, "  scale: extent %.2f m, point spacing %.1f mm", r.E, r.s * 1000.0);
    logLine(r.log, "  coarse voxel %.0f mm, inlier threshold %.0f mm", r.v * 1000.0, r.d * 1000.0);
}

void findGravity(Run& r) {
    LevellingPlane pr, ps;
    bothClouds(r.refD.size() / 3, r.srcD.size() / 3,
               [&](size_t w) { (w == 0 ? pr : ps) = findLevellingPlane(w == 0 ? r.refD : r.srcD, r.s); });
    if (!pr.found || !ps.found) {
        const char* which = !pr.found && !ps.found ? "either cloud" : !pr.found ? "the reference" : "the target";
        logLine(r.log, "  gravity: no confident floor in %s - falling back to a full 6-DOF search", which);
        return;
    }
    levellingRotation(pr.normal, r.Lref.r);
    levellingRotation(ps.normal, r.Lsrc.r);
    invertPose(r.Lref, r.LrefInv);
    invertPose(r.Lsrc, r.LsrcInv);
    r.levelled = true;
    r.h = pr.offset - ps.offset;
    auto tilt = [](const LevellingPlane& p) { return std::acos(std::min(std::fabs(p.normal[2]), 1.0)) * 57.29577951308232; };
    logLine(r.log,
            "  gravity: levelling plane found in both clouds (tilt %.2f deg / %.2f deg, %d / %d supporting points "
            "spanning %.1f / %.1f m) - searching yaw only",
            tilt(pr), tilt(ps), pr.support, ps.support, pr.span, ps.span);
    if (r.o.verticalTolerance > 0.0)
        logLine(r.log, "  gravity: constraining the vertical shift to %.0f mm +/- %.0f mm", r.h * 1000.0,
                r.o.verticalTolerance * 1000.0);
    else
        logLine(r.log, "  gravity: vertical shift left free (the two fits may be different storeys)");
}

// Keypoints, normals, descriptors and correspondences; false when cancelled.
bool features(Run& r, std::vector<int32_t>& srcIdx, std::vector<int32_t>& refIdx) {
    const int k = std::max(4, r.o.normalNeighbours);
    logLine(r.log, "[coarse] keypoints: reference %d, source %d", r.res.refKeypoints, r.res.srcKeypoints);
    kdNormals(r.refK.pts, r.refK.tree, k, r.o.viewpointRef, r.refK.normals);
    kdNormals(r.srcK.pts, r.srcK.tree, k, r.o.viewpointSrc, r.srcK.normals);
    if (r.cancelled()) return false;
    std::vector<float> refF, srcF;
    computeFpfh(r.refK.pts, r.refK.normals, r.refK.tree, r.o.fpfhNeighbours, refF);
    computeFpfh(r.srcK.pts, r.srcK.normals, r.srcK.tree, r.o.fpfhNeighbours, srcF);
    logLine(r.log, "[coarse] FPFH descriptors computed (%d bins each)", kFpfhBins);
    if (r.cancelled()) return false;
    bool oneWay = false;
    if (!featureCorrespondences(srcF, refF, srcIdx, refIdx, oneWay, r.o.cancelFlag)) return false;
    if (oneWay)
        logLine(r.log, "[coarse] few mutual matches - using %d one-way correspondences", int(srcIdx.size()));
    r.res.correspondences = int32_t(srcIdx.size());
    logLine(r.log, "[coarse] %d feature correspondences", r.res.correspondences);
    return !r.cancelled();
}

// The kept coarse result of the attempts.
struct Kept {
    bool has = false;
    RigidPose pose;
    double share = 0.0, rmse = 0.0, violation = 0.0, margin = 1.0;
    bool possible = false;
};

// Candidates whose short refinement leaves them far below the leader, or on a pose a better
// candidate already reached, cannot change the choice; their full refinement (25 iterations on
// 20000 samples each) was most of a match's time. Every candidate gets the short refinement
// (its pose moves there); true marks those that still get the full one.
std::vector<bool> screenCandidates(Run& r, std::vector<MatchCandidate>& cands, double q) {
    constexpr int32_t kScreenIterations = 8;
    constexpr int32_t kScreenSamples = 4000;  // below the ICP's threading threshold: one thread each
    constexpr double kKeepShare = 0.5;
    constexpr double kHopelessGate = 1.5;
    const size_t n = cands.size();
    std::vector<double> share(n, 0.0);
    std::vector<double> violation(n, 0.0);
    std::vector<uint8_t> possible(n, 1);  // bytes: the workers write neighbouring entries
    parallelFor(n, std::min(n, scanHardwareThreads()), [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            if (r.cancelled()) return;
            MatchCandidate& c = cands[i];
            pointToPlaneIcp(r.refE.pts, r.refE.normals, r.refE.tree, r.srcE, 2.0 * r.v, 1.5 * r.w, kScreenIterations,
                            kScreenSamples, c.pose, nullptr, nullptr, nullptr, r.o.cancelFlag, nullptr);
            share[i] = overlapScore(r.refE.tree, r.srcE, c.pose, q, kScreenSamples).share;
            if (r.visibility) {
                RigidPose inv;
                invertPose(c.pose, inv);
                const double v = std::max(sphereGridViolation(r.srcGrid, r.refE.pts, inv, r.m, kScreenSamples),
                                          sphereGridViolation(r.refGrid, r.srcE, c.pose, r.m, kScreenSamples));
                violation[i] = v;
                possible[i] = v <= r.g ? 1 : 0;
            }
        }
    });
    double top = 0.0, topPossible = 0.0;
    for (size_t i = 0; i < n; ++i) {
        top = std::max(top, share[i]);
        if (possible[i]) topPossible = std::max(topPossible, share[i]);
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return share[a] > share[b]; });
    std::vector<bool> full(n, false);
    std::vector<size_t> chosen;
    // With a possible candidate at hand, one far over the free-space gate cannot become the
    // choice (nor the runner-up); one near the gate may still clear it once refined.
    const bool anyPossible = std::find(possible.begin(), possible.end(), uint8_t(1)) != possible.end();
    for (size_t i : order) {
        const bool strong = share[i] >= kKeepShare * top || (possible[i] && share[i] >= kKeepShare * topPossible);
        if (!strong || (r.visibility && anyPossible && violation[i] > kHopelessGate * r.g)) continue;
        bool twin = false;
        for (size_t j : chosen)
            twin = twin || (possible[j] == possible[i] &&
                            posesClose(cands[i].pose, cands[j].pose, 0.008726646259971648, std::max(r.w, 0.01)));
        if (twin) continue;
        full[i] = true;
        chosen.push_back(i);
    }
    return full;
}

// One RANSAC attempt with its candidate table; updates kept.
void attempt(Run& r, int a, const std::vector<int32_t>& srcIdx, const std::vector<int32_t>& refIdx,
             const std::vector<float>& srcSample, const std::vector<float>& refSample, Kept& kept) {
    const int64_t base = std::max(0, r.o.ransacIterations);
    const int64_t N64 = a == 0 ? base : a == 1 ? 4 * base : 12 * base;
    const int32_t N = int32_t(std::min<int64_t>(N64, INT32_MAX));
    if (a > 0)
        logLine(r.log, "[coarse] no physically possible pose among the candidates - retrying with %d iterations", N);
    RansacInputs in;
    in.refKeys = &r.refK.pts;
    in.srcKeys = &r.srcK.pts;
    in.refTree = &r.refK.tree;
    in.srcIdx = &srcIdx;
    in.refIdx = &refIdx;
    in.inlierDistance = r.d;
    in.hypotheses = N;
    in.cancel = r.o.cancelFlag;
    if (r.o.freeSpaceCheck) {
        in.refGrid = &r.refGrid;
        in.srcSample = &srcSample;
        in.srcGrid = &r.srcGrid;
        in.refSample = &refSample;
    }
    if (r.levelled) in.refLevelInv = &r.LrefInv, in.srcLevelInv = &r.LsrcInv;
    in.margin = r.m;
    in.gate = r.g;
    in.levelled = r.levelled;
    in.expectedShift = r.h;
    in.verticalTolerance = r.o.verticalTolerance;
    in.threads = r.o.ransacThreads;
    std::vector<MatchCandidate> cands;
    if (!ransacPoses(in, cands, r.res)) return;
    if (r.levelled)
        for (MatchCandidate& c : cands) {
            RigidPose p;
            composePose(p, r.LrefInv, c.pose);
            composePose(c.pose, p, r.Lsrc);
        }
    logLine(r.log, "[coarse] RANSAC: %d hypotheses, %d rejected on free space, %d fully evaluated, %d kept",
            r.res.hypotheses, r.res.rejectedFreeSpace, r.res.fullyEvaluated, int(cands.size()));
    logLine(r.log, "[coarse] best raw: %d/%d inliers (%.1f%%), RMSE %.0f mm", r.res.bestInliers, r.res.srcKeypoints,
            r.res.coarseOverlap * 100.0, r.res.coarseRmse * 1000.0);
    const double q = 1.2 * r.w;
    const std::vector<bool> full = screenCandidates(r, cands, q);
    int best = -1;
    std::vector<bool> possible(cands.size(), true);
    // Two or more kept candidates are refined side by side, one thread each: an iteration's
    // 20000 samples are too few to keep a crew of threads busy (one after the other, about 1.3
    // cores did work). One thread sums in one order, so these poses do not depend on the
    // thread count; a lone candidate still gets the crew.
    std::vector<size_t> refine;
    for (size_t i = 0; i < cands.size(); ++i)
        if (full[i]) refine.push_back(i);
    const size_t hw = scanHardwareThreads();
    const bool sideBySide = refine.size() >= 2;
    parallelFor(refine.size(), sideBySide ? std::min(refine.size(), hw) : 1, [&](size_t, size_t b, size_t e) {
        for (size_t k = b; k < e && !r.cancelled(); ++k)
            pointToPlaneIcp(r.refE.pts, r.refE.normals, r.refE.tree, r.srcE, 2.0 * r.v, 1.5 * r.w, 25, 20000,
                            cands[refine[k]].pose, nullptr, nullptr, nullptr, r.o.cancelFlag, nullptr, sideBySide);
    });
    r.res.candidatesRefined += int32_t(refine.size());
    // The free-space figures, one candidate a thread (the overlap score below has threads of its own).
    std::vector<double> violations(cands.size(), 0.0);
    if (r.visibility)
        parallelFor(cands.size(), std::min(cands.size(), hw), [&](size_t, size_t b, size_t e) {
            for (size_t i = b; i < e && !r.cancelled(); ++i) {
                RigidPose inv;
                invertPose(cands[i].pose, inv);
                violations[i] = std::max(sphereGridViolation(r.srcGrid, r.refE.pts, inv, r.m, 20000),
                                         sphereGridViolation(r.refGrid, r.srcE, cands[i].pose, r.m, 20000));
            }
        });
    for (size_t i = 0; i < cands.size(); ++i) {
        if (r.cancelled()) break;
        MatchCandidate& c = cands[i];
        const OverlapScore os = overlapScore(r.refE.tree, r.srcE, c.pose, q, 60000);
        c.rmse = os.rmse;
        c.overlap = os.share;
        c.violation = violations[i];
        possible[i] = !r.visibility || c.violation <= r.g;
        bool becomesBest = best < 0;
        if (!becomesBest) {
            const MatchCandidate& b = cands[size_t(best)];
            if (possible[i] && !possible[size_t(best)])
                becomesBest = true;
            else if (possible[i] == possible[size_t(best)])
                becomesBest = c.overlap > b.overlap + 1e-6 ||
                              (std::fabs(c.overlap - b.overlap) <= 1e-6 && c.rmse < b.rmse);
        }
        if (becomesBest) best = int(i);
        if (r.visibility)
            logLine(r.log, "[coarse]  cand %2d: %6.2f deg %5.2f m | %5.1f%% @%.0fmm, RMSE %5.1f mm, free space %5.1f%%%s",
                    int(i + 1), poseAngleDeg(c.pose),
                    std::sqrt(c.pose.t[0] * c.pose.t[0] + c.pose.t[1] * c.pose.t[1] + c.pose.t[2] * c.pose.t[2]),
                    c.overlap * 100.0, q * 1000.0, c.rmse * 1000.0, c.violation * 100.0,
                    becomesBest ? "  <= best" : !possible[i] ? "  (rejected)" : "");
        else
            logLine(r.log, "[coarse]   candidate %2d: %5.1f%% within %.0f mm, RMSE %5.1f mm%s", int(i + 1),
                    c.overlap * 100.0, q * 1000.0, c.rmse * 1000.0, becomesBest ? "   <= best" : "");
    }
    if (best < 0) return;
    const MatchCandidate& b = cands[size_t(best)];
    double runner = 0.0;
    for (size_t i = 0; i < cands.size(); ++i) {
        if (int(i) == best || i >= possible.size()) continue;
        if (posesClose(cands[i].pose, b.pose, 0.052359877559829834, std::max(0.25, 2.0 * r.w))) continue;
        if (r.visibility && !possible[i]) continue;
        runner = std::max(runner, cands[i].overlap);
    }
    const double margin = runner > 0.0 && b.overlap > 1e-9 ? (b.overlap - runner) / b.overlap : 1.0;
    const bool bp = possible[size_t(best)];
    const bool replace = !kept.has || (bp && !kept.possible) ||
                         (bp == kept.possible && b.overlap > kept.share + 1e-6);
    if (replace) {
        kept.has = true;
        kept.pose = b.pose;
        kept.share = b.overlap;
        kept.rmse = b.rmse;
        kept.violation = b.violation;
        kept.possible = bp;
        kept.margin = margin;
    }
}

// Stages 8 to 11; false when the run must return (cancelled before a verdict could be given).
bool coarse(Run& r) {
    const auto t0 = Clock::now();
    std::vector<int32_t> srcIdx, refIdx;
    if (!features(r, srcIdx, refIdx)) return false;
    std::vector<float> srcSample, refSample, tmp;
    strideSample(r.srcD, std::max(1, pointCount(r.srcD) / 3000), tmp);
    if (r.levelled) transformPoints(tmp, r.Lsrc, srcSample); else srcSample.swap(tmp);
    strideSample(r.refD, std::max(1, pointCount(r.refD) / 3000), tmp);
    if (r.levelled) transformPoints(tmp, r.Lref, refSample); else refSample.swap(tmp);
    r.w = std::max(r.s, r.v / 3.0);
    bothCentroids(r, r.w, r.refE.pts, r.srcE);
    r.refE.index(r.o);
    Kept kept;
    for (int a = 0; a <= std::max(r.o.ransacRetries, 0); ++a) {
        if (r.cancelled()) break;
        attempt(r, a, srcIdx, refIdx, srcSample, refSample, kept);
        if (kept.has && kept.possible) break;
    }
    if (kept.has) {
        r.res.pose = kept.pose;
        r.res.coarseOverlap = kept.share;
        r.res.coarseRmse = kept.rmse;
        r.res.coarseViolation = kept.violation;
        r.res.margin = kept.margin;
        logLine(r.log, "[coarse] chose: %.1f%% overlap, RMSE %.1f mm, free-space violation %.1f%%, %.0f ms",
                kept.share * 100.0, kept.rmse * 1000.0, kept.violation * 100.0, msSince(t0));
        r.coarseImpossible = r.visibility && !kept.possible;
        if (r.coarseImpossible)
            logLine(r.log, "  ! every candidate still violates free space - the alignment is probably wrong");
        if (kept.share < 0.15)
            logLine(r.log, "  ! low coarse overlap - result may be wrong; try a smaller voxel or more iterations");
    } else {
        logLine(r.log, "[coarse] FAILED - no consistent hypothesis found; starting fine stage from identity");
    }
    r.res.coarseMs = msSince(t0);
    return true;
}

// Counts one fine level into the result and logs it.
void logLevel(Run& r, int level, double u, const std::vector<float>& src, const std::vector<float>& ref, int32_t its,
              double startGate, double endGate, double rm, double sh, int32_t pairs) {
    ++r.res.fineLevels;
    r.res.fineIterations += its;
    r.res.fineRmse = rm;
    r.res.fineShare = sh;
    r.res.finePairs = pairs;
    logLine(r.log, "[fine] level %d: voxel %.0f mm, %d/%d pts, %d iters, gate %.0f->%.0f mm, RMSE %.2f mm on %.1f%% of points",
            level + 1, u * 1000.0, pointCount(src), pointCount(ref), its, startGate * 1000.0, endGate * 1000.0,
            rm * 1000.0, sh * 100.0);
}

// The fine ICP levels; false when cancelled. They thin the clouds as given, not the denoised
// ones: denoising drops a surface by its point density, which follows its distance from each
// scanner, so a wall far from one station and near the other survives in one cloud only and its
// one-sided points pull the fit. The gate and the robust weight already keep stray points out.
// Their grid is oblique, so that level floors and plumb walls do not lie along its faces.
//
// The last level is fitted from both sides and the pose is the midpoint of the two fits: from
// one side alone the result depended on which scan was the reference (a doorway's scan as the
// source left 0.5-0.9 mm where the other way round left 0.1 mm). With both clouds around their
// scanners it also fits the ratio of the two scanners' range scales: a scan whose ranges read
// 0.05 % long is stretched about its station, no rigid pose lays it on the other, and a rigid
// fit bent the pose by millimetres to share out the misfit. The rotation is the same with or
// without the stretch; the shift between the stations reads in the reference's scale, so it
// takes half the ratio, neither scanner being known to be the true one.
bool fine(Run& r) {
    const auto t0 = Clock::now();
    const double voxels[3] = {0.5 * r.v, 0.2 * r.v, std::max(r.s, 0.07 * r.v)};
    const double gates[3] = {6.0, 4.0, 3.0};
    // A level whose voxel is not finer than the one before is skipped.
    const auto runs = [&](int level) { return level == 0 || voxels[level] < 0.95 * voxels[level - 1]; };
    int last = 0;
    for (int level = 1; level < 3; ++level)
        if (runs(level)) last = level;
    bool stretch = r.visibility;
    double scale = 1.0;
    for (int level = 0; level < 3; ++level) {
        if (r.cancelled()) return false;
        if (!runs(level)) continue;
        const double u = voxels[level];
        IndexedRef refL;
        std::vector<float> srcL;
        bothClouds(r.refIn->size() / 3, r.srcIn->size() / 3, [&](size_t w) {
            obliqueVoxelCentroids(w == 0 ? *r.refIn : *r.srcIn, u, w == 0 ? refL.pts : srcL);
        });
        refL.index(r.o);
        const double startGate = gates[level] * u, endGate0 = 1.5 * u;
        double rm = 0.0, sh = 0.0, endGate = startGate;
        int32_t pairs = 0;
        const RigidPose before = r.res.pose;
        const auto forward = [&](double* fitted) {
            return pointToPlaneIcp(refL.pts, refL.normals, refL.tree, srcL, startGate, endGate0, r.o.icpIterations,
                                   r.o.icpMaxPoints, r.res.pose, &rm, &sh, &pairs, r.o.cancelFlag, &endGate, false,
                                   fitted);
        };
        if (level != last) {
            const int32_t its = forward(nullptr);
            logLevel(r, level, u, srcL, refL.pts, its, startGate, endGate, rm, sh, pairs);
            continue;
        }
        // The last level from both sides at once, each from where the level started (the
        // reference's side indexes the source on its own thread); from that side
        // src = back (sb ref).
        IndexedRef srcR;
        srcR.pts = srcL;
        RigidPose back;
        double sb = 1.0;
        int32_t its = 0, itsBack = 0;
        const auto bothSides = [&](bool withScale) {
            r.res.pose = before;
            invertPose(before, back);
            scale = sb = 1.0;
            parallelFor(2, 2, [&](size_t, size_t b, size_t e) {
                for (size_t w = b; w < e; ++w) {
                    if (w == 0) {
                        its = forward(withScale ? &scale : nullptr);
                        continue;
                    }
                    if (srcR.tree.count == 0) srcR.index(r.o, r.o.viewpointSrc);
                    itsBack = pointToPlaneIcp(srcR.pts, srcR.normals, srcR.tree, refL.pts, startGate, endGate0,
                                              r.o.icpIterations, r.o.icpMaxPoints, back, nullptr, nullptr, nullptr,
                                              r.o.cancelFlag, nullptr, false, withScale ? &sb : nullptr);
                }
            });
        };
        bothSides(stretch);
        if (stretch && !(std::fabs(scale - 1.0) <= kMaxRangeStretch && std::fabs(sb - 1.0) <= kMaxRangeStretch)) {
            logLine(r.log, "[fine] the clouds differ in scale by %.0f / %.0f ppm, beyond any scanner's error - fitted rigid",
                    (scale - 1.0) * 1e6, (1.0 / sb - 1.0) * 1e6);
            r.res.stretchBeyond = true;
            stretch = false;
            bothSides(false);
        }
        if (r.cancelled()) return false;
        logLevel(r, level, u, srcL, refL.pts, its, startGate, endGate, rm, sh, pairs);
        r.res.fineIterations += itsBack;
        RigidPose other;
        invertPose(back, other);
        for (double& t : other.t) t /= sb;
        RigidPose mid;
        midPose(r.res.pose, other, mid);
        logLine(r.log, "[fine] from the reference's side: %d iters, %.4f deg and %.2f mm off; the pose is the midpoint",
                itsBack, poseAngleBetweenDeg(r.res.pose, other), poseShiftBetween(r.res.pose, other) * 1000.0);
        r.res.pose = mid;
        if (stretch) scale = 0.5 * (scale + 1.0 / sb);
    }
    if (stretch && scale != 1.0) {
        r.res.rangeScale = scale;
        for (double& t : r.res.pose.t) t /= std::sqrt(scale);
        logLine(r.log, "[fine] the source's ranges read %+.0f ppm against the reference's; the pose splits it between the two scans",
                (scale - 1.0) * 1e6);
    }
    r.res.fineMs = msSince(t0);
    return true;
}

void verdict(Run& r, const KdTree& refAll) {
    r.res.evalDistance = std::max(0.005, 4.0 * r.s);
    const OverlapScore os = overlapScore(refAll, r.srcD, r.res.pose, r.res.evalDistance, 400000);
    r.res.rmse = os.rmse;
    r.res.overlap = os.share;
    logLine(r.log, "[eval] %.1f%% of the target lands within %.0f mm of the reference, RMSE %.2f mm",
            r.res.overlap * 100.0, r.res.evalDistance * 1000.0, r.res.rmse * 1000.0);
    if (r.visibility) {
        RigidPose inv;
        invertPose(r.res.pose, inv);
        r.res.violation = std::max(sphereGridViolation(r.srcGrid, r.refD, inv, r.m, 40000),
                                   sphereGridViolation(r.refGrid, r.srcD, r.res.pose, r.m, 40000));
        logLine(r.log, "[eval] free-space violation %.2f%%, decision margin %.0f%% over the runner-up pose",
                r.res.violation * 100.0, r.res.margin * 100.0);
    }
    const MatchDoubts why = matchDoubts(r.res.violation, r.res.margin, r.res.overlap, r.visibility, r.g,
                                        r.coarseImpossible);
    r.res.confident = !why.any();
    if (!r.res.confident)
        logLine(r.log, "  ! LOW CONFIDENCE - check this alignment by eye before using it%s%s%s",
                why.violated ? " (free space violated)" : "", why.rival ? " (a rival pose scored almost as well)" : "",
                why.thin ? " (almost nothing overlaps)" : "");
}

}  // namespace cloudmatch

MatchDoubts matchDoubts(double violation, double margin, double overlap, bool visibility, double gate,
                        bool coarseImpossible) {
    MatchDoubts d;
    d.violated = violation > gate || coarseImpossible;
    d.rival = margin < 0.1 && (!visibility || violation > 0.03);
    d.thin = overlap < 0.05;
    return d;
}

CloudMatchResult cloudMatch(const Cloud& reference, const Cloud& source, const CloudMatchOptions& options,
                            const std::function<void(const char*)>& log) {
    using namespace cloudmatch;
    const auto t0 = Clock::now();
    CloudMatchResult res;
    res.pose = options.initialPose;
    const size_t nr = reference.xyz.size() / 3, ns = source.xyz.size() / 3;
    if (nr < 100 || ns < 100) {
        logLine(log, "! need at least 100 points in each cloud");
        return res;
    }
    if (nr > size_t(INT32_MAX) || ns > size_t(INT32_MAX)) {
        logLine(log, "! too many points in a cloud");
        return res;
    }
    Run r(options, log, res);
    r.refIn = &reference.xyz;
    r.srcIn = &source.xyz;
    // The sparser cloud's spacing sets the measures, so that either scan may be the reference:
    // a denser reference's finer denoise cells stripped the far half of a room scan matched to
    // a doorway's, and the pair then matched one way round only.
    KdTree refAll;
    double spacing[2] = {0.0, 0.0};
    bothClouds(nr, ns, [&](size_t w) {
        if (w == 0) {
            kdTreeBuild(refAll, reference.xyz.data(), int32_t(nr));
            spacing[0] = medianSpacing(reference.xyz, refAll);
        } else {
            KdTree srcAll;
            kdTreeBuild(srcAll, source.xyz.data(), int32_t(ns));
            spacing[1] = medianSpacing(source.xyz, srcAll);
        }
    });
    r.s = std::max(spacing[0], spacing[1]);
    const double eRef = robustExtent(reference.xyz), eSrc = robustExtent(source.xyz);
    r.E = std::max(eRef, eSrc);
    // A cloud gathered at one spot has no shape to match; any pose would "fit" it.
    if (eRef <= 0.001 || eSrc <= 0.001) {
        logLine(log, "! the points of a cloud all lie at one spot");
        return res;
    }

    const double cell = std::max(0.001, 10.0 * r.s);
    size_t kr = 0, ks = 0;
    bothClouds(nr, ns, [&](size_t w) {
        if (w == 0) kr = dropSparseVoxels(reference.xyz, cell, 5, r.refD);
        else ks = dropSparseVoxels(source.xyz, cell, 5, r.srcD);
    });
    if (kr < nr || ks < ns)
        logLine(log, "  denoise: dropped %llu + %llu stray points (%.1f%% / %.1f%%)", (unsigned long long)(nr - kr),
                (unsigned long long)(ns - ks), double(nr - kr) * 100.0 / double(nr), double(ns - ks) * 100.0 / double(ns));
    if (kr < 100 || ks < 100) {
        logLine(log, "! denoising left too few points");
        return res;
    }

    if (options.freeSpaceCheck) {
        bothClouds(kr, ks, [&](size_t w) {
            buildSphereRangeGrid(w == 0 ? r.refGrid : r.srcGrid, w == 0 ? r.refD : r.srcD, 0.8);
        });
        auto coverage = [](const SphereRangeGrid& g) {
            size_t seen = 0;
            for (float v : g.range) seen += v < 1e29f;
            return g.range.empty() ? 0.0 : double(seen) * 100.0 / double(g.range.size());
        };
        r.visibility = r.refGrid.centred && r.srcGrid.centred;
        if (r.visibility)
            logLine(log, "  visibility: on (reference covers %.0f%% of the sphere, source %.0f%%)", coverage(r.refGrid),
                    coverage(r.srcGrid));
        else
            logLine(log, "  visibility: off - clouds do not look scanner-centred (%.0f%% / %.0f%% sphere coverage)",
                    coverage(r.refGrid), coverage(r.srcGrid));
    }

    chooseScale(r);
    if (options.levelled) findGravity(r);

    // The keypoints: the scale search's last centroids when it tried v.
    if (r.refV.empty() || r.srcV.empty()) bothCentroids(r, r.v, r.refV, r.srcV);
    if (r.levelled) transformPoints(r.refV, r.Lref, r.refK.pts); else r.refK.pts.swap(r.refV);
    if (r.levelled) transformPoints(r.srcV, r.Lsrc, r.srcK.pts); else r.srcK.pts.swap(r.srcV);
    res.refKeypoints = pointCount(r.refK.pts);
    res.srcKeypoints = pointCount(r.srcK.pts);
    r.refK.index();
    r.srcK.index();

    if (options.runCoarse && !coarse(r)) return res;
    if (r.cancelled()) return res;
    if (options.runFine && !fine(r)) return res;
    verdict(r, refAll);
    res.totalMs = msSince(t0);
    res.done = true;
    return res;
}

}  // namespace tolm
