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

// Weight of horizontal-surface correspondences: brings their share down to s when they
// dominate the sample (share h).
double horizontalWeight(double s, double h) {
    if (s > 0.0 && s < h && h < 1.0) return (s / (1.0 - s)) * ((1.0 - h) / h);
    return 1.0;
}

// One evaluation worker's sums.
struct alignas(64) EvalAcc {
    uint64_t matched = 0, structure = 0, opposed = 0;
    double distSq = 0.0, resSq = 0.0;
    double info[36] = {};
    double colourAll[6] = {}, colourStructure[6] = {};
};

// Evaluates pose P at the evaluation gate and fills the evaluation figures of res.
void evaluate(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P, const IcpStepData& d,
              const IcpOptions& opt, IcpResult& res) {
    const double g = ref.evalLevel.gate;
    const IcpSample& ss = src.samples[size_t(src.evalLevel.sample)];
    const IcpSample& rs = ref.samples[size_t(ref.evalLevel.sample)];
    const double w = horizontalWeight(opt.horizontalShare, ss.horizontalFraction);
    const double half = g / 2.0;
    const bool colour = !ss.grey.empty() && ss.grey.size() * 3 == ss.xyz.size() && !rs.grey.empty() &&
                        rs.grey.size() * 3 == rs.xyz.size();
    const glm::dmat3 R(P);
    const glm::dvec3 t(P[3]);
    const uint64_t n = ss.xyz.size() / 3;
    std::vector<EvalAcc> acc(std::max(d.workers, 1u));
    parallelFor(n, n < 2048 ? 1u : d.workers, [&](unsigned wk, uint64_t begin, uint64_t end) {
        EvalAcc& a = acc[wk];
        for (uint64_t i = begin; i < end; ++i) {
            const glm::dvec3 pp = R * glm::dvec3(ss.xyz[i * 3], ss.xyz[i * 3 + 1], ss.xyz[i * 3 + 2]) + t;
            float d2 = 0.0f;
            const int32_t q = ref.evalLevel.hash.nearest(float(pp.x), float(pp.y), float(pp.z), g, &d2);
            if (q < 0) continue;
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
        sum.matched += a.matched, sum.structure += a.structure, sum.opposed += a.opposed;
        sum.distSq += a.distSq, sum.resSq += a.resSq;
        for (int k = 0; k < 36; ++k) sum.info[k] += a.info[k];
        for (int k = 0; k < 6; ++k)
            sum.colourAll[k] += a.colourAll[k], sum.colourStructure[k] += a.colourStructure[k];
    }
    const uint64_t structurePoints = n > ss.horizontalCount ? n - ss.horizontalCount : 0;
    res.matched = int32_t(sum.matched);
    res.structureMatched = int32_t(sum.structure);
    res.opposed = int32_t(sum.opposed);
    res.matchedShare = n ? double(sum.matched) / double(n) : 0.0;
    res.structureShare = structurePoints ? double(sum.structure) / double(structurePoints) : 0.0;
    res.rmse = sum.matched ? std::sqrt(sum.resSq / double(sum.matched)) : 0.0;
    res.rmsePoint = sum.matched ? std::sqrt(sum.distSq / double(sum.matched)) : 0.0;
    if (colour) {
        res.colourAll = colourCorrelation(sum.colourAll, &res.colourPairs);
        res.colourStructure = colourCorrelation(sum.colourStructure, nullptr);
    }
    std::copy(sum.info, sum.info + 36, res.information.begin());
    double blockT[9], blockR[9], ev[3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            blockR[r * 3 + c] = sum.info[r * 6 + c];
            blockT[r * 3 + c] = sum.info[(r + 3) * 6 + c + 3];
        }
    symmetricEigen(blockT, 3, ev, nullptr);
    res.condT = ev[2] > 0.0 ? std::max(ev[0], 0.0) / ev[2] : 0.0;
    symmetricEigen(blockR, 3, ev, nullptr);
    res.condR = ev[2] > 0.0 ? std::max(ev[0], 0.0) / ev[2] : 0.0;
    logLine(res.log,
            "eval gate %.3f: %zu/%zu matched (%.1f%%), structure %zu/%zu (%.1f%%), rmse %.4f, condT %.3g "
            "condR %.3g%s%zu\n",
            g, size_t(sum.matched), size_t(n), 100.0 * res.matchedShare, size_t(sum.structure),
            size_t(structurePoints), 100.0 * res.structureShare, res.rmse, res.condT, res.condR,
            d.oriented ? ", opposed faces " : ", unoriented ", d.oriented ? size_t(sum.opposed) : size_t(0));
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
    res.tiltDeg = std::atan2(glm::length(glm::cross(zl, zf)), glm::dot(zl, zf)) * 180.0 / M_PI;
    res.tiltRmseLevelled = levelled;
    res.tiltRmseFree = fig.rmse;
    logLine(res.log, "tilt probe: the source tilts %.3f deg against the reference, rmse %.4f -> %.4f\n", res.tiltDeg,
            levelled, fig.rmse);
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
    if (!ref.prepared) {
        res.error = ref.error.empty() ? "the reference is not prepared" : ref.error;
        return finish();
    }
    if (!src.prepared) {
        res.error = src.error.empty() ? "the source is not prepared" : src.error;
        return finish();
    }
    if (ref.levels.size() != src.levels.size()) {
        res.error = "the clouds were prepared with different parameters";
        return finish();
    }
    const unsigned hw = unsigned(scanHardwareThreads());
    IcpStepData d;
    d.workers = opt.threads > 0 ? std::min(unsigned(opt.threads), hw) : std::max(1u, std::min(8u, hw));
    d.oriented = ref.stationKnown && src.stationKnown;
    d.options = &opt;
    d.centre = glm::dvec3(P0 * glm::dvec4(src.centroid, 1.0));
    d.startRotation = glm::dmat3(P0);
    res.centre = d.centre;
    glm::dmat4 P = P0;
    const double guard = std::max(opt.maxTurnDeg, 1.0) * M_PI / 180.0;
    // The range scale stretches the source about its scanner: the known stations, else the
    // pivots the caller estimated.
    const auto finite = [](const glm::dvec3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    const bool pivots = d.oriented || (finite(opt.scalePivotRef) && finite(opt.scalePivotSrc));
    const glm::dvec3 pivotRef = d.oriented ? ref.station : opt.scalePivotRef;
    d.sourceStation = d.oriented ? src.station : opt.scalePivotSrc;

    for (size_t k = 0; k < ref.levels.size() && !opt.evaluateOnly; ++k) {
        if (cancelled(cancel)) {
            res.error = "cancelled";
            return finish();
        }
        const IcpLevel& rl = ref.levels[k];
        const IcpSample& ss = src.samples[size_t(src.levels[k].sample)];
        d.reference = &ref.samples[size_t(rl.sample)];
        d.source = &ss;
        d.hash = &rl.hash;
        const double w = horizontalWeight(opt.horizontalShare, ss.horizontalFraction);
        const double startHuber = std::max(0.33 * rl.gate, 0.005);
        double huber = startHuber;
        d.measureScale = opt.robustFinish && k + 1 == ref.levels.size();
        IcpStepFigures fig;

        if (k == 0 && opt.yawSearchDeg > 0.0) {
            const double step = std::max(opt.yawStepDeg, 0.5);
            bool haveBest = false;
            glm::dmat4 bestPose(1.0);
            double bestYaw = 0.0, bestRmse = 0.0;
            uint64_t bestTight = 0;
            for (double yaw = -opt.yawSearchDeg; yaw <= opt.yawSearchDeg + 1e-9; yaw += step) {
                if (cancelled(cancel)) {
                    res.error = "cancelled";
                    return finish();
                }
                glm::dmat4 cand =
                    poseIncrement(glm::dvec3(0.0, 0.0, yaw * M_PI / 180.0), glm::dvec3(0.0), d.centre) * P;
                bool last = false;
                for (int s = 0; s < 5; ++s)
                    if (!(last = icpStep(d, cand, true, rl.gate, huber, w, fig))) break;
                if (!last && fig.correspondences < 30) continue;
                glm::dmat4 probe = cand;
                IcpStepFigures m;
                icpStep(d, probe, true, rl.gate, huber, w, m);
                if (!haveBest || m.tight > bestTight || (m.tight == bestTight && m.rmse < bestRmse)) {
                    haveBest = true;
                    bestPose = cand, bestYaw = yaw, bestTight = m.tight, bestRmse = m.rmse;
                }
            }
            if (haveBest) {
                P = bestPose;
                res.yawStartDeg = bestYaw;
            }
            logLine(res.log, "yaw search +-%.0f: best start %+.1f deg (%zu tight structure inliers)\n",
                    opt.yawSearchDeg, haveBest ? bestYaw : 0.0, haveBest ? size_t(bestTight) : size_t(0));
        }

        // Asked, the last level also fits the source's range scale against the reference's: a
        // scan whose ranges read 0.05 % long lays on no other rigidly, and a rigid fit turned
        // the pose by hundredths of a degree to share out the misfit.
        double stretch = 1.0;
        const bool stretchFit = opt.fitRangeScale && pivots && k + 1 == ref.levels.size();
        const glm::dmat4 levelStart = P;
        d.stretch = stretchFit ? &stretch : nullptr;
        int it = 0;
        for (;;) {
            it = 0;
            huber = startHuber;
            fig = IcpStepFigures{};
            while (it < std::max(1, opt.iterations)) {
                if (cancelled(cancel)) {
                    res.error = "cancelled";
                    return finish();
                }
                if (!icpStep(d, P, rl.levelled, rl.gate, huber, w, fig)) break;
                if (d.measureScale && fig.residualScale > 0.0)
                    huber = std::max(kHuberSpreads * fig.residualScale, kHuberFloor);
                const double theta = rotationAngle(P * glm::inverse(P0));
                if (theta > 1.5 * guard) {
                    logLine(res.log, "L%zu: ran off -- turned %.1f deg (guard %.0f)\n", k,
                            theta * 180.0 / M_PI, 1.5 * opt.maxTurnDeg);
                    res.ranOff = true;
                    res.turnedDeg = theta * 180.0 / M_PI;
                    res.error = "ran off: the registration turned the cloud past the guard";
                    return finish();
                }
                ++it;
                if (fig.translationStep < 1e-6 && fig.rotationStep < 1e-7) break;
            }
            if (d.stretch && !(std::fabs(stretch - 1.0) <= kMaxRangeStretch)) {
                logLine(res.log,
                        "L%zu: the clouds differ in scale by %.0f ppm, beyond any scanner's error - fitted "
                        "rigid\n",
                        k, (stretch - 1.0) * 1e6);
                d.stretch = nullptr;
                stretch = 1.0;
                P = levelStart;
                continue;
            }
            // A scale not clearly apart from none is no reading of the scanners: a doorway's view
            // lets the stretch and the shift trade off.
            if (d.stretch && !(kRangeStretchSignificance * fig.stretchError < std::fabs(stretch - 1.0))) {
                logLine(
                    res.log,
                    "L%zu: the clouds' scale reads %+.0f ppm +- %.0f, not held apart from the shift - fitted "
                    "rigid\n",
                    k, (stretch - 1.0) * 1e6, std::min(fig.stretchError, 1.0) * 1e6);
                d.stretch = nullptr;
                stretch = 1.0;
                P = levelStart;
                continue;
            }
            break;
        }
        d.stretch = nullptr;
        if (stretch != 1.0) {
            // The shift between the stations reads in the reference's scale: it takes half the
            // ratio, neither scanner being known to be the true one.
            const glm::dvec3 at(P * glm::dvec4(d.sourceStation, 1.0));
            const glm::dvec3 split = pivotRef + (at - pivotRef) / std::sqrt(stretch);
            P[3] += glm::dvec4(split - at, 0.0);
            res.rangeScale = stretch;
            logLine(res.log,
                    "L%zu: the source's ranges read %+.0f ppm against the reference's; the pose splits it "
                    "between the two scans (se %.0f ppm)\n",
                    k, (stretch - 1.0) * 1e6, fig.stretchError * 1e6);
        }
        res.iterations += it;
        res.levels += 1;
        const uint64_t points = ss.xyz.size() / 3;
        const uint64_t structure = points > ss.horizontalCount ? points - ss.horizontalCount : 0;
        logLine(res.log,
                "L%zu voxel %.2f gate %.2f %s: %d it, %zu corr, rmse %.4f, horiz %.0f%% w %.2f, tight %zu, "
                "plane %zu\n",
                k, rl.voxel, rl.gate, rl.levelled ? "4dof" : "6dof", it, size_t(fig.correspondences),
                fig.rmse, 100.0 * ss.horizontalFraction, w, size_t(fig.tight), size_t(fig.plane));
        if (res.levelCount < 8) {
            const size_t at = size_t(res.levelCount++);
            res.levelOverlap[at] = points ? double(fig.correspondences) / double(points) : 0.0;
            res.levelTight[at] = structure ? double(fig.tight) / double(structure) : 0.0;
            res.levelPlane[at] = structure ? double(fig.plane) / double(structure) : 0.0;
            res.levelRmse[at] = fig.rmse;
        }
        if (k == 0 && opt.minTightShare > 0.0 && structure > 0 &&
            double(fig.tight) < opt.minTightShare * double(structure)) {
            res.matched = int32_t(fig.correspondences);
            res.error = "no overlap after the first level";
            return finish();
        }
        if (k < 4 && opt.minPlaneShare[k] > 0.0 && structure > 0 &&
            double(fig.plane) < opt.minPlaneShare[k] * double(structure)) {
            res.matched = int32_t(fig.correspondences);
            char buf[64];
            snprintf(buf, sizeof buf, "no overlap after level %zu", k);
            res.error = buf;
            return finish();
        }
    }

    if (opt.probeTilt && opt.levelled && !opt.refineTilt && !opt.evaluateOnly && !ref.levels.empty() &&
        !cancelled(cancel))
        probeTilt(ref, src, P, d, opt, res);
    d.source = &src.samples[size_t(src.evalLevel.sample)];
    d.reference = &ref.samples[size_t(ref.evalLevel.sample)];
    d.hash = &ref.evalLevel.hash;
    evaluate(ref, src, P, d, opt, res);
    if (opt.twoWayShares) takeSharesBothWays(ref, src, P, d, opt, res);
    const glm::dmat4 moved = P * glm::inverse(P0);
    res.pose = P;
    res.turnedDeg = rotationAngle(moved) * 180.0 / M_PI;
    res.centreShift = glm::length(glm::dvec3(moved * glm::dvec4(d.centre, 1.0)) - d.centre);
    res.ok = res.matched >= 30;
    if (!res.ok) res.error = "no overlap at the fine gate";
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
