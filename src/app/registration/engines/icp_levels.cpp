// The pair ICP: levels from coarse to fine (a fan of yaws before the first, the range scale
// at the last), then the evaluation at the fine gate that gives the pair its figures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "analysis/parallel_for.h"
#include "common/sym_eigen.h"
#include "registration/engines/icp.h"
#include "registration/engines/icp_math.h"
#include "registration/engines/match_support.h"

namespace tolm {

namespace icplevels {

using Clock = std::chrono::steady_clock;

// Huber's constant (95 % efficiency on normal residuals), in robust spreads; the floor keeps
// noise-free points from a threshold of nothing.
constexpr double kHuberSpreads = 1.345;
constexpr double kHuberFloor = 0.0005;

double secondsSince(Clock::time_point t0) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e9;
}

void logLine(std::string& log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logLine(std::string& log, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log += buf;
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// One evaluation worker's sums.
struct alignas(64) EvalAcc {
    uint64_t matched = 0, structure = 0, opposed = 0;
    uint64_t onSurface = 0;  // beyond the gate, on a surface the reference holds sparsely
    double distSq = 0.0, resSq = 0.0;
    double info[36] = {};
    double colourAll[6] = {}, colourStructure[6] = {};
};

// Whether a source point pp (d2 from reference point qi, beyond the gate g) lies on the surface
// the reference holds sparsely there: within the gate of the point's plane and within half the
// radius the point's normal took (at most `search`) of it.
bool onSparseSurface(const IcpSample& rs, size_t qi, const glm::dvec3& pp, float d2, double g, double search) {
    const int k = rs.doublings[qi / 3];
    const double reach = std::min(0.5 * rs.normalRadius * double(1 << std::min(k, 8)), search);
    if (k == 0 || double(d2) >= reach * reach) return false;
    const glm::dvec3 nq(rs.normals[qi], rs.normals[qi + 1], rs.normals[qi + 2]);
    const glm::dvec3 qp(rs.xyz[qi], rs.xyz[qi + 1], rs.xyz[qi + 2]);
    return std::fabs(glm::dot(pp - qp, nq)) < g;
}

// The evaluation's sums over the source sample at pose P, worker by worker, then added.
EvalAcc sumEvaluation(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P,
                      const IcpStepData& d, const IcpOptions& opt, bool colour) {
    const double g = ref.evalLevel.gate;
    const IcpSample& ss = src.samples[size_t(src.evalLevel.sample)];
    const IcpSample& rs = ref.samples[size_t(ref.evalLevel.sample)];
    const double w = horizontalWeight(opt.horizontalShare, ss.horizontalFraction);
    const double half = g / 2.0;
    const glm::dmat3 R(P);
    const glm::dvec3 t(P[3]);
    const uint64_t n = ss.xyz.size() / 3;
    // A surface the reference holds sparsely is read as far as its points' normals reached.
    const bool sparseRead = rs.doublings.size() * 3 == rs.xyz.size() && opt.normalReach > 1.0;
    const double search = sparseRead ? g * opt.normalReach : g;
    std::vector<EvalAcc> acc(std::max(d.workers, 1u));
    parallelFor(n, n < 2048 ? 1u : d.workers, [&](unsigned wk, uint64_t begin, uint64_t end) {
        EvalAcc& a = acc[wk];
        for (uint64_t i = begin; i < end; ++i) {
            const glm::dvec3 pp = R * glm::dvec3(ss.xyz[i * 3], ss.xyz[i * 3 + 1], ss.xyz[i * 3 + 2]) + t;
            float d2 = 0.0f;
            const int32_t q = ref.evalLevel.hash.nearest(float(pp.x), float(pp.y), float(pp.z), g, &d2);
            if (q < 0) {
                float far2 = 0.0f;
                const int32_t f =
                    sparseRead ? ref.evalLevel.hash.nearest(float(pp.x), float(pp.y), float(pp.z), search, &far2) : -1;
                if (f >= 0 && onSparseSurface(rs, size_t(f) * 3, pp, far2, g, search)) ++a.onSurface;
                continue;
            }
            const size_t qi = size_t(q) * 3;
            const glm::dvec3 ms(ss.normals[i * 3], ss.normals[i * 3 + 1], ss.normals[i * 3 + 2]);
            const bool structure = std::fabs(ms.z) <= opt.horizontalNz;
            ++a.matched;
            if (structure) ++a.structure;
            a.distSq += d2;
            if (colour) {
                const double s = ss.grey[i], r = rs.grey[size_t(q)];
                const double add[6] = {1.0, s, r, s * s, r * r, s * r};
                for (int k = 0; k < 6; ++k) a.colourAll[k] += add[k];
                if (structure)
                    for (int k = 0; k < 6; ++k) a.colourStructure[k] += add[k];
            }
            const glm::dvec3 nq(rs.normals[qi], rs.normals[qi + 1], rs.normals[qi + 2]);
            if (d.oriented && glm::dot(nq, R * ms) < -opt.normalAgreement) ++a.opposed;
            const glm::dvec3 qp(rs.xyz[qi], rs.xyz[qi + 1], rs.xyz[qi + 2]);
            const double r = glm::dot(pp - qp, nq);
            a.resSq += r * r;
            double weight = std::fabs(r) > half ? half / std::fabs(r) : 1.0;
            if (std::fabs(nq.z) > opt.horizontalNz) weight *= w;
            const glm::dvec3 uxn = glm::cross(pp - d.centre, nq);
            const double J[6] = {uxn.x, uxn.y, uxn.z, nq.x, nq.y, nq.z};
            for (int row = 0; row < 6; ++row)
                for (int col = 0; col < 6; ++col) a.info[row * 6 + col] += weight * J[row] * J[col];
        }
    });
    EvalAcc sum;
    for (const EvalAcc& a : acc) {
        sum.matched += a.matched, sum.structure += a.structure, sum.opposed += a.opposed, sum.onSurface += a.onSurface;
        sum.distSq += a.distSq, sum.resSq += a.resSq;
        for (int k = 0; k < 36; ++k) sum.info[k] += a.info[k];
        for (int k = 0; k < 6; ++k)
            sum.colourAll[k] += a.colourAll[k], sum.colourStructure[k] += a.colourStructure[k];
    }
    return sum;
}

// The condition of the information's translation and of its rotation block: the smallest
// eigenvalue over the largest.
void conditionOf(const double info[36], IcpResult& res) {
    double blockT[9], blockR[9], ev[3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            blockR[r * 3 + c] = info[r * 6 + c];
            blockT[r * 3 + c] = info[(r + 3) * 6 + c + 3];
        }
    symmetricEigen(blockT, 3, ev, nullptr);
    res.condT = ev[2] > 0.0 ? std::max(ev[0], 0.0) / ev[2] : 0.0;
    symmetricEigen(blockR, 3, ev, nullptr);
    res.condR = ev[2] > 0.0 ? std::max(ev[0], 0.0) / ev[2] : 0.0;
}

// Evaluates pose P at the evaluation gate and fills the evaluation figures of res.
void evaluate(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P, const IcpStepData& d,
              const IcpOptions& opt, IcpResult& res) {
    const IcpSample& ss = src.samples[size_t(src.evalLevel.sample)];
    const IcpSample& rs = ref.samples[size_t(ref.evalLevel.sample)];
    const bool colour = !ss.grey.empty() && ss.grey.size() * 3 == ss.xyz.size() && !rs.grey.empty() &&
                        rs.grey.size() * 3 == rs.xyz.size();
    const EvalAcc sum = sumEvaluation(ref, src, P, d, opt, colour);
    const uint64_t n = ss.xyz.size() / 3;
    const uint64_t structurePoints = n > ss.horizontalCount ? n - ss.horizontalCount : 0;
    res.matched = int32_t(sum.matched);
    res.structureMatched = int32_t(sum.structure);
    res.evalPoints = int32_t(n);
    res.opposed = int32_t(sum.opposed);
    res.matchedShare = n ? double(sum.matched) / double(n) : 0.0;
    res.surfaceShare = n ? double(sum.matched + sum.onSurface) / double(n) : 0.0;
    res.structureShare = structurePoints ? double(sum.structure) / double(structurePoints) : 0.0;
    res.rmse = sum.matched ? std::sqrt(sum.resSq / double(sum.matched)) : 0.0;
    res.rmsePoint = sum.matched ? std::sqrt(sum.distSq / double(sum.matched)) : 0.0;
    if (colour) {
        res.colourAll = colourCorrelation(sum.colourAll, &res.colourPairs);
        res.colourStructure = colourCorrelation(sum.colourStructure, nullptr);
    }
    std::copy(sum.info, sum.info + 36, res.information.begin());
    conditionOf(sum.info, res);
    logLine(res.log,
            "eval gate %.3f: %zu/%zu matched (%.1f%%), structure %zu/%zu (%.1f%%), rmse %.4f, condT %.3g "
            "condR %.3g%s%zu\n",
            ref.evalLevel.gate, size_t(sum.matched), size_t(n), 100.0 * res.matchedShare,
            size_t(sum.structure), size_t(structurePoints), 100.0 * res.structureShare, res.rmse, res.condT,
            res.condR, d.oriented ? ", opposed faces " : ", unoriented ",
            d.oriented ? size_t(sum.opposed) : size_t(0));
}

// The shares taken both ways round: which scan of a pair is the source is only the order they
// came in, and a small scan most of which a large one covers is a small share of the large one.
// The share is the geometric mean of the two ways (the overlap over the root of the two scans'
// sizes): the same whichever is the source, and either way's share for two scans of one extent.
// The other way is the same evaluation with the roles turned; only its shares are kept. The
// count of structure matched stays the source's: counted from either scan it is the same evidence.
void takeSharesBothWays(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P, const IcpStepData& d,
                        const IcpOptions& opt, IcpResult& res) {
    IcpResult back;
    evaluate(src, ref, glm::inverse(P), d, opt, back);
    res.matchedShare = std::sqrt(res.matchedShare * back.matchedShare);
    res.surfaceShare = std::sqrt(res.surfaceShare * back.surfaceShare);
    // A reference of floors and ceilings alone has no structure share to give: the source's stands.
    const IcpSample& rs = ref.samples[size_t(ref.evalLevel.sample)];
    if (rs.xyz.size() / 3 > rs.horizontalCount)
        res.structureShare = std::sqrt(res.structureShare * back.structureShare);
}

// The tilt probe: from the levelled pose P, six-freedom steps on the last level's samples with
// the level's own weights; only the figures are kept, the pose stays levelled. A step's RMSE is
// measured where it starts, so the first gives the levelled fit and the last the tilted pose it
// started from: no step is spent on measuring.
void probeTilt(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P, IcpStepData d,
               const IcpOptions& opt, IcpResult& res) {
    const IcpLevel& rl = ref.levels.back();
    const IcpSample& ss = src.samples[size_t(src.levels.back().sample)];
    d.reference = &ref.samples[size_t(rl.sample)];
    d.source = &ss;
    d.hash = &rl.hash;
    d.stretch = nullptr;
    d.measureScale = false;
    const double w = horizontalWeight(opt.horizontalShare, ss.horizontalFraction);
    const double huber = std::max(0.33 * rl.gate, 0.005);
    IcpStepFigures fig;
    glm::dmat4 free = P, measured = P;
    double levelled = 0.0;
    for (int it = 0; it < std::max(2, opt.tiltProbeIterations); ++it) {
        measured = free;
        if (!icpStep(d, free, false, rl.gate, huber, w, fig)) return;
        if (it == 0) levelled = fig.rmse;
    }
    const glm::dvec3 zl = glm::dmat3(P) * glm::dvec3(0.0, 0.0, 1.0);
    const glm::dvec3 zf = glm::dmat3(measured) * glm::dvec3(0.0, 0.0, 1.0);
    res.tiltDeg = directionAngleDeg(zl, zf);
    res.tiltRmseLevelled = levelled;
    res.tiltRmseFree = fig.rmse;
    logLine(res.log, "tilt probe: the source tilts %.3f deg against the reference, rmse %.4f -> %.4f\n", res.tiltDeg,
            levelled, fig.rmse);
}

// What the levels share: the two clouds, the step data and the pose as it goes.
struct LevelRun {
    const IcpPrepared& ref;
    const IcpPrepared& src;
    const glm::dmat4& P0;
    const IcpOptions& opt;
    const std::atomic<bool>* cancel;
    IcpResult& res;
    IcpStepData d{};
    glm::dmat4 P{1.0};
    double guard = 0.0;   // the run-off guard, radians
    bool pivots = false;  // the range scale has pivots to stretch about
    glm::dvec3 pivotRef{0.0};
};

// The first level run: the asked one, the last at most.
size_t firstLevel(const LevelRun& run) {
    const size_t n = run.ref.levels.size();
    return n == 0 ? 0 : std::min(size_t(std::max(run.opt.firstLevel, 0)), n - 1);
}

bool fail(IcpResult& res, const char* why) {
    res.error = why;
    return false;
}

bool preparedAlike(const IcpPrepared& ref, const IcpPrepared& src, IcpResult& res) {
    if (!ref.prepared) {
        res.error = ref.error.empty() ? "the reference is not prepared" : ref.error;
        return false;
    }
    if (!src.prepared) {
        res.error = src.error.empty() ? "the source is not prepared" : src.error;
        return false;
    }
    if (ref.levels.size() != src.levels.size())
        return fail(res, "the clouds were prepared with different parameters");
    return true;
}

void setUp(LevelRun& run) {
    const IcpOptions& opt = run.opt;
    IcpStepData& d = run.d;
    const unsigned hw = unsigned(scanHardwareThreads());
    d.workers = opt.threads > 0 ? std::min(unsigned(opt.threads), hw) : std::max(1u, std::min(8u, hw));
    d.oriented = run.ref.stationKnown && run.src.stationKnown;
    d.options = &opt;
    d.centre = glm::dvec3(run.P0 * glm::dvec4(run.src.centroid, 1.0));
    d.startRotation = glm::dmat3(run.P0);
    run.res.centre = d.centre;
    run.P = run.P0;
    run.guard = std::max(opt.maxTurnDeg, 1.0) * M_PI / 180.0;
    // The range scale stretches the source about its scanner: the known stations, else the
    // pivots the caller estimated.
    const auto finite = [](const glm::dvec3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    run.pivots = d.oriented || (finite(opt.scalePivotRef) && finite(opt.scalePivotSrc));
    run.pivotRef = d.oriented ? run.ref.station : opt.scalePivotRef;
    d.sourceStation = d.oriented ? run.src.station : opt.scalePivotSrc;
}

// The first level starts from the best of a fan of yaws about the start; false when cancelled.
bool searchYaw(LevelRun& run, const IcpLevel& rl, double w, double huber) {
    const IcpOptions& opt = run.opt;
    IcpStepFigures fig;
    const double step = std::max(opt.yawStepDeg, 0.5);
    bool haveBest = false;
    glm::dmat4 bestPose(1.0);
    double bestYaw = 0.0, bestRmse = 0.0;
    uint64_t bestTight = 0;
    for (double yaw = -opt.yawSearchDeg; yaw <= opt.yawSearchDeg + 1e-9; yaw += step) {
        if (cancelled(run.cancel)) return fail(run.res, "cancelled");
        glm::dmat4 cand =
            poseIncrement(glm::dvec3(0.0, 0.0, yaw * M_PI / 180.0), glm::dvec3(0.0), run.d.centre) * run.P;
        bool last = false;
        for (int s = 0; s < 5; ++s)
            if (!(last = icpStep(run.d, cand, true, rl.gate, huber, w, fig))) break;
        if (!last && fig.correspondences < 30) continue;
        glm::dmat4 probe = cand;
        IcpStepFigures m;
        icpStep(run.d, probe, true, rl.gate, huber, w, m);
        if (!haveBest || m.tight > bestTight || (m.tight == bestTight && m.rmse < bestRmse)) {
            haveBest = true;
            bestPose = cand, bestYaw = yaw, bestTight = m.tight, bestRmse = m.rmse;
        }
    }
    if (haveBest) {
        run.P = bestPose;
        run.res.yawStartDeg = bestYaw;
    }
    logLine(run.res.log, "yaw search +-%.0f: best start %+.1f deg (%zu tight structure inliers)\n",
            opt.yawSearchDeg, haveBest ? bestYaw : 0.0, haveBest ? size_t(bestTight) : size_t(0));
    return true;
}

// The level's steps until they settle; false when cancelled or run off past the guard.
bool iterate(LevelRun& run, size_t k, const IcpLevel& rl, double w, double startHuber, IcpStepFigures& fig,
             int& it) {
    const IcpOptions& opt = run.opt;
    IcpResult& res = run.res;
    double huber = startHuber;
    while (it < std::max(1, opt.iterations)) {
        if (cancelled(run.cancel)) return fail(res, "cancelled");
        if (!icpStep(run.d, run.P, rl.levelled, rl.gate, huber, w, fig)) break;
        if (run.d.measureScale && fig.residualScale > 0.0)
            huber = std::max(kHuberSpreads * fig.residualScale, kHuberFloor);
        const double theta = rotationAngle(run.P * glm::inverse(run.P0));
        if (theta > 1.5 * run.guard) {
            logLine(res.log, "L%zu: ran off -- turned %.1f deg (guard %.0f)\n", k, theta * 180.0 / M_PI,
                    1.5 * opt.maxTurnDeg);
            res.ranOff = true;
            res.turnedDeg = theta * 180.0 / M_PI;
            return fail(res, "ran off: the registration turned the cloud past the guard");
        }
        ++it;
        // The last level settles on the fine steps whatever the options: its pose is the run's.
        const bool last = k + 1 == run.ref.levels.size();
        if (fig.translationStep < (last ? kFineSettleStepM : opt.settleStepM) &&
            fig.rotationStep < (last ? kFineSettleTurnRad : opt.settleTurnRad))
            break;
    }
    return true;
}

// Whether the fitted range scale reads as one of the scanners; the log says why not.
bool stretchStands(LevelRun& run, size_t k, double stretch, const IcpStepFigures& fig) {
    if (!(std::fabs(stretch - 1.0) <= kMaxRangeStretch)) {
        logLine(run.res.log,
                "L%zu: the clouds differ in scale by %.0f ppm, beyond any scanner's error - fitted "
                "rigid\n",
                k, (stretch - 1.0) * 1e6);
        run.res.stretchBeyond = true;
        return false;
    }
    // A scale not clearly apart from none is no reading of the scanners: a doorway's view
    // lets the stretch and the shift trade off.
    if (!(kRangeStretchSignificance * fig.stretchError < std::fabs(stretch - 1.0))) {
        logLine(run.res.log,
                "L%zu: the clouds' scale reads %+.0f ppm +- %.0f, not held apart from the shift - fitted "
                "rigid\n",
                k, (stretch - 1.0) * 1e6, std::min(fig.stretchError, 1.0) * 1e6);
        return false;
    }
    return true;
}

// The level's fit, its range scale dropped and the level fitted again rigid where the scale
// does not stand; false when the steps stopped the run.
bool fitLevel(LevelRun& run, size_t k, const IcpLevel& rl, double w, double startHuber, IcpStepFigures& fig,
              int& it, double& stretch) {
    // Asked, the last level also fits the source's range scale against the reference's: a
    // scan whose ranges read 0.05 % long lays on no other rigidly, and a rigid fit turned
    // the pose by hundredths of a degree to share out the misfit.
    const bool stretchFit = run.opt.fitRangeScale && run.pivots && k + 1 == run.ref.levels.size();
    const glm::dmat4 levelStart = run.P;
    run.d.stretch = stretchFit ? &stretch : nullptr;
    for (;;) {
        it = 0;
        fig = IcpStepFigures{};
        if (!iterate(run, k, rl, w, startHuber, fig, it)) return false;
        if (run.d.stretch && !stretchStands(run, k, stretch, fig)) {
            run.d.stretch = nullptr;
            stretch = 1.0;
            run.P = levelStart;
            continue;
        }
        return true;
    }
}

// The shift between the stations reads in the reference's scale: it takes half the ratio,
// neither scanner being known to be the true one.
void splitStretch(LevelRun& run, size_t k, double stretch, const IcpStepFigures& fig) {
    const glm::dvec3 at(run.P * glm::dvec4(run.d.sourceStation, 1.0));
    const glm::dvec3 split = run.pivotRef + (at - run.pivotRef) / std::sqrt(stretch);
    run.P[3] += glm::dvec4(split - at, 0.0);
    run.res.rangeScale = stretch;
    logLine(run.res.log,
            "L%zu: the source's ranges read %+.0f ppm against the reference's; the pose splits it "
            "between the two scans (se %.0f ppm)\n",
            k, (stretch - 1.0) * 1e6, fig.stretchError * 1e6);
}

// The level's figures into the result; false when an early gate finds no overlap.
bool noteLevel(LevelRun& run, size_t k, const IcpLevel& rl, const IcpSample& ss, double w, int it,
               const IcpStepFigures& fig) {
    const IcpOptions& opt = run.opt;
    IcpResult& res = run.res;
    res.iterations += it;
    res.levels += 1;
    const uint64_t points = ss.xyz.size() / 3;
    const uint64_t structure = points > ss.horizontalCount ? points - ss.horizontalCount : 0;
    logLine(res.log,
            "L%zu voxel %.2f gate %.2f %s: %d it, %zu corr, rmse %.4f, horiz %.0f%% w %.2f, tight %zu, "
            "plane %zu\n",
            k, rl.voxel, rl.gate, rl.levelled ? "4dof" : "6dof", it, size_t(fig.correspondences), fig.rmse,
            100.0 * ss.horizontalFraction, w, size_t(fig.tight), size_t(fig.plane));
    if (res.levelCount < 8) {
        const size_t at = size_t(res.levelCount++);
        res.levelOverlap[at] = points ? double(fig.correspondences) / double(points) : 0.0;
        res.levelTight[at] = structure ? double(fig.tight) / double(structure) : 0.0;
        res.levelPlane[at] = structure ? double(fig.plane) / double(structure) : 0.0;
        res.levelRmse[at] = fig.rmse;
    }
    if (k == firstLevel(run) && opt.minTightShare > 0.0 && structure > 0 &&
        double(fig.tight) < opt.minTightShare * double(structure)) {
        res.matched = int32_t(fig.correspondences);
        return fail(res, "no overlap after the first level");
    }
    if (k < 4 && opt.minPlaneShare[k] > 0.0 && structure > 0 &&
        double(fig.plane) < opt.minPlaneShare[k] * double(structure)) {
        res.matched = int32_t(fig.correspondences);
        char buf[64];
        snprintf(buf, sizeof buf, "no overlap after level %zu", k);
        res.error = buf;
        return false;
    }
    return true;
}

// One level from coarse to fine; false with res.error when it stops the run.
bool runLevel(LevelRun& run, size_t k) {
    if (cancelled(run.cancel)) return fail(run.res, "cancelled");
    const IcpLevel& rl = run.ref.levels[k];
    const IcpSample& ss = run.src.samples[size_t(run.src.levels[k].sample)];
    run.d.reference = &run.ref.samples[size_t(rl.sample)];
    run.d.source = &ss;
    run.d.hash = &rl.hash;
    const double w = horizontalWeight(run.opt.horizontalShare, ss.horizontalFraction);
    const double startHuber = std::max(0.33 * rl.gate, 0.005);
    run.d.measureScale = run.opt.robustFinish && k + 1 == run.ref.levels.size();
    if (k == firstLevel(run) && run.opt.yawSearchDeg > 0.0 && !searchYaw(run, rl, w, startHuber))
        return false;
    IcpStepFigures fig;
    int it = 0;
    double stretch = 1.0;
    // Fitted one way, a pair leans towards what the source saw: the last level of a pair
    // already close also fits the reference's points onto the source's planes.
    const bool twoSided = run.opt.twoSidedFinish && k + 1 == run.ref.levels.size();
    run.d.sourceHash = twoSided ? &run.src.levels[k].hash : nullptr;
    const bool fitted = fitLevel(run, k, rl, w, startHuber, fig, it, stretch);
    run.d.sourceHash = nullptr;
    if (!fitted) return false;
    run.d.stretch = nullptr;
    if (stretch != 1.0) splitStretch(run, k, stretch, fig);
    return noteLevel(run, k, rl, ss, w, it, fig);
}

// The tilt probe, the evaluation at the fine gate and what the pose moved.
void evaluatePose(LevelRun& run) {
    const IcpPrepared &ref = run.ref, &src = run.src;
    const IcpOptions& opt = run.opt;
    IcpResult& res = run.res;
    IcpStepData& d = run.d;
    if (opt.probeTilt && opt.levelled && !opt.refineTilt && !opt.evaluateOnly && !ref.levels.empty() &&
        !cancelled(run.cancel))
        probeTilt(ref, src, run.P, d, opt, res);
    d.source = &src.samples[size_t(src.evalLevel.sample)];
    d.reference = &ref.samples[size_t(ref.evalLevel.sample)];
    d.hash = &ref.evalLevel.hash;
    evaluate(ref, src, run.P, d, opt, res);
    if (opt.twoWayShares) takeSharesBothWays(ref, src, run.P, d, opt, res);
    const glm::dmat4 moved = run.P * glm::inverse(run.P0);
    res.pose = run.P;
    res.turnedDeg = rotationAngle(moved) * 180.0 / M_PI;
    res.centreShift = glm::length(glm::dvec3(moved * glm::dvec4(d.centre, 1.0)) - d.centre);
    res.ok = res.matched >= 30;
    if (!res.ok) res.error = "no overlap at the fine gate";
}

}  // namespace icplevels

bool icpLevels(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P0, const IcpOptions& opt,
               IcpResult* result, const std::atomic<bool>* cancel) {
    using namespace icplevels;
    const Clock::time_point t0 = Clock::now();
    IcpResult res;
    auto finish = [&]() {
        res.seconds = secondsSince(t0);
        if (result) *result = res;
        return res.ok;
    };
    if (!preparedAlike(ref, src, res)) return finish();
    LevelRun run{.ref = ref, .src = src, .P0 = P0, .opt = opt, .cancel = cancel, .res = res};
    setUp(run);
    const size_t end = opt.lastLevel >= 0 ? std::min(ref.levels.size(), size_t(opt.lastLevel) + 1) : ref.levels.size();
    for (size_t k = firstLevel(run); k < end && !opt.evaluateOnly; ++k)
        if (!runLevel(run, k)) return finish();
    if (end < ref.levels.size() && !opt.evaluateOnly) {
        res.pose = run.P;
        res.ok = true;
        return finish();
    }
    evaluatePose(run);
    return finish();
}

bool icpLevelsContinue(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P0, const IcpOptions& opt,
                       IcpResult& res, const std::atomic<bool>* cancel, int32_t throughLevel) {
    using namespace icplevels;
    const Clock::time_point t0 = Clock::now();
    const double before = res.seconds;
    res.ok = false;
    // The run's state is its start (set up again alike) and the pose it reached.
    LevelRun run{.ref = ref, .src = src, .P0 = P0, .opt = opt, .cancel = cancel, .res = res};
    setUp(run);
    run.P = res.pose;
    auto finish = [&]() {
        res.seconds = before + secondsSince(t0);
        return res.ok;
    };
    const size_t end = throughLevel >= 0 ? std::min(ref.levels.size(), size_t(throughLevel) + 1) : ref.levels.size();
    for (size_t k = size_t(std::max(opt.lastLevel, 0)) + 1; k < end; ++k)
        if (!runLevel(run, k)) return finish();
    if (throughLevel >= 0) {
        res.pose = run.P;
        res.ok = true;
        return finish();
    }
    evaluatePose(run);
    return finish();
}

bool icpRegister(const std::vector<float>& ref, const std::vector<float>& src, const IcpOptions& opt,
                 IcpResult* result, const std::atomic<bool>* cancel) {
    using namespace icplevels;
    const Clock::time_point t0 = Clock::now();
    if (ref.size() < 300 || src.size() < 300) {
        if (result) {
            *result = IcpResult();
            result->error = "too few points to register";
        }
        return false;
    }
    IcpPrepared pr, ps;
    icpPrepare(ref, opt, pr, nullptr, &opt.referenceStation);
    icpPrepare(src, opt, ps, nullptr, &opt.sourceStation);
    const double prep = secondsSince(t0);
    IcpResult local;
    IcpResult* res = result ? result : &local;
    const bool ok = icpLevels(pr, ps, glm::dmat4(1.0), opt, res, cancel);
    res->seconds += prep;
    return ok;
}

}  // namespace tolm
