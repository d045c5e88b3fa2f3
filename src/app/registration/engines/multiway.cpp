// Multiway refinement: Gauss-Newton point-to-plane steps of one cloud at a time against all
// its neighbours, the later clouds of a pass already seeing the earlier ones' new poses.
#include "registration/engines/multiway.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "edit/parallel_for.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace {

using MwVec6 = std::array<double, 6>;
using MwMat6 = std::array<double, 36>;

// One worker's share of a cloud's normal equations: each worker adds to its own, and the shares
// are summed once all are done, so no lock is needed. sum holds the unweighted squared residuals;
// H and g stay zero when the cloud is only measured.
struct MwAccum {
    MwMat6 H{};
    MwVec6 g{};
    double sum = 0.0;
    uint64_t count = 0;
};

// Built anew for each cloud in each pass, because both transforms depend on poses that earlier
// clouds of the pass may have changed. The pointer reaches into the clouds vector, which must not
// grow meanwhile.
struct MwNeighbour {
    const MultiwayCloud* cloud = nullptr;
    glm::dmat4 toLocal{1.0};  // c's points into the neighbour's own frame
    glm::dmat3 rotation{1.0};
};

// Solves H x = g by Cholesky; false on a pivot of 1e-18 or less.
bool mwCholesky(MwMat6 H, MwVec6 g, MwVec6& x) {
    // The factor L overwrites the lower triangle of the by-value copy; the caller's matrix stays
    // as it was.
    for (int j = 0; j < 6; ++j) {
        double d = H[j * 6 + j];
        for (int k = 0; k < j; ++k) d -= H[j * 6 + k] * H[j * 6 + k];
        // Written as a negation so that a NaN pivot fails too.
        if (!(d > 1e-18)) return false;
        d = std::sqrt(d);
        H[j * 6 + j] = d;
        for (int i = j + 1; i < 6; ++i) {
            double s = H[i * 6 + j];
            for (int k = 0; k < j; ++k) s -= H[i * 6 + k] * H[j * 6 + k];
            H[i * 6 + j] = s / d;
        }
    }
    // Forward substitution, L y = g, with y written over g.
    for (int i = 0; i < 6; ++i) {
        double s = g[i];
        for (int k = 0; k < i; ++k) s -= H[i * 6 + k] * g[k];
        g[i] = s / H[i * 6 + i];
    }
    // Back substitution with the transpose of L: the index is [k][i] because only the lower
    // triangle holds the factor.
    for (int i = 5; i >= 0; --i) {
        double s = g[i];
        for (int k = i + 1; k < 6; ++k) s -= H[k * 6 + i] * g[k];
        g[i] = s / H[i * 6 + i];
    }
    x = g;
    return true;
}

// d holds a rotation vector (radians), then a translation. The turn is about the origin of the
// common frame, which is what the P x n terms in mwPass assume.
glm::dmat4 mwStepPose(const MwVec6& d) {
    const glm::dvec3 w(d[0], d[1], d[2]);
    const double th = glm::length(w);
    glm::dmat3 K(0.0);
    // [w]x, glm's index being [column][row].
    K[0][1] = w.z;
    K[0][2] = -w.y;
    K[1][0] = -w.z;
    K[1][2] = w.x;
    K[2][0] = w.y;
    K[2][1] = -w.x;
    glm::dmat3 R(1.0);
    // Near zero the quotients below would become 0/0, so the first-order form stands in.
    if (th < 1e-12) {
        R += K;
    } else {
        R += (std::sin(th) / th) * K + ((1.0 - std::cos(th)) / (th * th)) * (K * K);
    }
    glm::dmat4 E(R);
    E[3] = glm::dvec4(d[3], d[4], d[5], 1.0);
    return E;
}

unsigned mwThreads(uint64_t n) {
    return n < 4096 ? 1u : unsigned(platform::coresFor(16));
}

enum class MwMode { evaluate, refine };

// One pass over every cloud; sum, count and the largest step are the pass's outputs.
void mwPass(std::vector<MultiwayCloud>& clouds, const MultiwayOptions& o, MwMode mode, MultiwayReport& rep,
            double& sumOut, uint64_t& countOut, double& stepOut) {
    sumOut = 0.0;
    countOut = 0;
    stepOut = 0.0;
    const double gate2 = o.gate * o.gate;
    // All passes share the report, so a cloud skipped for want of usable neighbours keeps the
    // zeros set here.
    rep.cloudRms.resize(clouds.size(), 0.0);
    rep.cloudCount.resize(clouds.size(), 0);
    for (size_t c = 0; c < clouds.size(); ++c) {
        MultiwayCloud& cc = clouds[c];
        if (cc.neighbours.empty()) continue;
        std::vector<MwNeighbour> nbs;
        for (int32_t k : cc.neighbours) {
            // Indices out of range, the cloud itself and clouds without one whole point are passed
            // over rather than reported.
            if (k < 0 || size_t(k) >= clouds.size() || size_t(k) == c || clouds[size_t(k)].xyz.size() < 3) continue;
            const MultiwayCloud& kc = clouds[size_t(k)];
            // Points are brought into the neighbour's uncorrected frame because its hash was built
            // on the raw xyz; a pose change therefore never requires rebuilding a hash.
            nbs.push_back({&kc, glm::inverse(kc.pose) * cc.pose, glm::dmat3(kc.pose)});
        }
        if (nbs.empty()) continue;
        const uint64_t n = cc.xyz.size() / 3;
        const bool hasNormals = cc.normals.size() >= cc.xyz.size();
        const glm::dmat3 rotC(cc.pose);
        // Fixed clouds are still matched and counted in the RMS; they just get no step.
        const bool solve = mode == MwMode::refine && !cc.fixed;
        const unsigned T = mwThreads(n);
        std::vector<MwAccum> acc(T);
        parallelFor(size_t(n), T, [&](size_t w, size_t b, size_t e) {
            MwAccum& A = acc[w];
            for (size_t i = b; i < e; ++i) {
                const glm::dvec4 p(cc.xyz[3 * i], cc.xyz[3 * i + 1], cc.xyz[3 * i + 2], 1.0);
                if (std::isnan(p.x)) continue;
                glm::dvec3 m(0.0);
                if (hasNormals) m = rotC * glm::dvec3(cc.normals[3 * i], cc.normals[3 * i + 1], cc.normals[3 * i + 2]);
                const MwNeighbour* bestK = nullptr;
                int32_t bestJ = -1;
                // Carried across all neighbours, so a point yields at most one match. With a gate
                // of 0.2 it starts at 0.04; a neighbour at 0.1 lowers it to 0.01, and a later one
                // at 0.15 (0.0225) is refused.
                float bestD2 = float(gate2);
                for (const MwNeighbour& nb : nbs) {
                    const glm::dvec3 q(nb.toLocal * p);
                    float d2 = 0.f;
                    const int32_t j = nb.cloud->hash.nearest(float(q.x), float(q.y), float(q.z), o.gate, &d2);
                    if (j < 0 || !(d2 < bestD2)) continue;
                    // A neighbour short of normals has none for this match: it is skipped.
                    if (nb.cloud->normals.size() < size_t(j) * 3 + 3) continue;
                    if (hasNormals && o.normalGate > -1.0) {
                        const float* kn = &nb.cloud->normals[size_t(j) * 3];
                        double cosv = glm::dot(nb.rotation * glm::dvec3(kn[0], kn[1], kn[2]), m);
                        // Unless both clouds have oriented normals a sign is arbitrary, so only
                        // the angle between the lines counts. A gate of 0.5 admits up to 60
                        // degrees.
                        if (!(cc.normalsOriented && nb.cloud->normalsOriented)) cosv = std::abs(cosv);
                        if (cosv < o.normalGate) continue;
                    }
                    // Reached only after the normal test, so a close neighbour facing the wrong
                    // way does not shut out a farther one that fits.
                    bestK = &nb;
                    bestJ = j;
                    bestD2 = d2;
                }
                if (!bestK) continue;
                const MultiwayCloud& kc = *bestK->cloud;
                const glm::dvec3 P(cc.pose * p);
                const glm::dvec3 Q(kc.pose * glm::dvec4(kc.xyz[size_t(bestJ) * 3], kc.xyz[size_t(bestJ) * 3 + 1],
                                                        kc.xyz[size_t(bestJ) * 3 + 2], 1.0));
                const float* kn = &kc.normals[size_t(bestJ) * 3];
                const glm::dvec3 nv = bestK->rotation * glm::dvec3(kn[0], kn[1], kn[2]);
                // Signed distance along the neighbour's normal: sliding along the surface costs
                // nothing.
                const double r = glm::dot(P - Q, nv);
                // Huber weight: with huber 0.05 a residual of 0.1 weighs 0.5. The RMS sums below
                // leave the weight out. Zero or less turns it off.
                const double wgt = (o.huber <= 0.0 || std::abs(r) <= o.huber) ? 1.0 : o.huber / std::abs(r);
                A.sum += r * r;
                ++A.count;
                if (!solve) continue;
                // Turning by a small w moves P by w x P, which changes r by w . (P x n); the shift
                // part of the derivative is n itself.
                glm::dvec3 a = glm::cross(P, nv);
                if (o.levelled) a = glm::dvec3(0.0, 0.0, a.z);
                const double J[6] = {a.x, a.y, a.z, nv.x, nv.y, nv.z};
                for (int u = 0; u < 6; ++u) {
                    for (int v = 0; v < 6; ++v) A.H[u * 6 + v] += wgt * J[u] * J[v];
                    // The minus sign makes the solution of H x = g a step that lowers the
                    // residuals.
                    A.g[u] -= wgt * r * J[u];
                }
            }
        });
        MwAccum tot;
        for (const MwAccum& A : acc) {
            for (int u = 0; u < 36; ++u) tot.H[u] += A.H[u];
            for (int u = 0; u < 6; ++u) tot.g[u] += A.g[u];
            tot.sum += A.sum;
            tot.count += A.count;
        }
        sumOut += tot.sum;
        countOut += tot.count;
        // In a refine pass this is the error before the cloud's own step.
        rep.cloudRms[c] = tot.count ? std::sqrt(tot.sum / double(tot.count)) : 0.0;
        rep.cloudCount[c] = tot.count;
        // Fewer than 30 matches leave the pose alone.
        if (!solve || tot.count < 30) continue;
        double trace = 0.0;
        for (int u = 0; u < 6; ++u) trace += tot.H[u * 6 + u];
        // Slight damping scaled to the matrix, so that directions the matches do not hold, such as
        // sliding along a single flat floor, still get a positive pivot.
        const double lambda = 1e-9 * trace + 1e-12;
        for (int u = 0; u < 6; ++u) tot.H[u * 6 + u] += lambda;
        // Rows and columns 0 and 1 become those of the identity with a zero right side, so roll
        // and pitch solve to 0 without disturbing yaw and shift.
        if (o.levelled) {
            for (int u = 0; u < 2; ++u) {
                for (int v = 0; v < 6; ++v) tot.H[u * 6 + v] = tot.H[v * 6 + u] = 0.0;
                tot.H[u * 6 + u] = 1.0;
                tot.g[u] = 0.0;
            }
        }
        MwVec6 d{};
        if (!mwCholesky(tot.H, tot.g, d)) continue;
        if (o.levelled) d[0] = d[1] = 0.0;
        // Radians and metres share this one maximum, which refineMultiway compares with its
        // convergence limit.
        for (double v : d) stepOut = std::max(stepOut, std::abs(v));
        // Multiplied from the left because the step was derived in the common frame, after the
        // present correction. Later clouds of this pass already match against the new pose.
        cc.pose = mwStepPose(d) * cc.pose;
    }
}

}  // namespace

// station must be in the frame of the raw xyz, since the cloud's pose is not applied here.
void orientNormals(MultiwayCloud& cloud, const glm::dvec3& station) {
    if (std::isnan(station.x) || std::isnan(station.y) || std::isnan(station.z)) return;
    const size_t n = std::min(cloud.xyz.size(), cloud.normals.size()) / 3;
    for (size_t i = 0; i < n; ++i) {
        float* nm = &cloud.normals[3 * i];
        const double d = (station.x - cloud.xyz[3 * i]) * nm[0] + (station.y - cloud.xyz[3 * i + 1]) * nm[1] +
                         (station.z - cloud.xyz[3 * i + 2]) * nm[2];
        if (d < 0.0) {
            nm[0] = -nm[0];
            nm[1] = -nm[1];
            nm[2] = -nm[2];
        }
    }
    // From here on mwPass takes the sign at its word: with both clouds oriented, opposite faces of
    // a thin wall give a cosine near -1 and no longer match.
    cloud.normalsOriented = true;
}

// Measures, refines in rounds, then measures again. Cancelling does not roll back: the poses keep
// the steps of the rounds already finished.
bool refineMultiway(std::vector<MultiwayCloud>& clouds, const MultiwayOptions& options,
                    const std::atomic<bool>* cancel, std::atomic<float>* progress, MultiwayReport* report) {
    MultiwayReport rep;
    auto fail = [&](const char* why) {
        rep.error = why;
        if (report) *report = rep;
        return false;
    };
    if (clouds.size() < 2) return fail("fewer than two clouds");
    bool anyFree = false;
    // Only the list's presence is checked here; mwPass judges its indices.
    for (const MultiwayCloud& c : clouds) anyFree = anyFree || (!c.fixed && !c.neighbours.empty());
    if (!anyFree) return fail("no free cloud with a neighbour");
    double sum = 0.0, step = 0.0;
    uint64_t count = 0;
    // Matches are chosen afresh in every pass, so the RMS before and after may rest on different
    // counts.
    mwPass(clouds, options, MwMode::evaluate, rep, sum, count, step);
    rep.rmsBefore = count ? std::sqrt(sum / double(count)) : 0.0;
    rep.countBefore = count;
    const int32_t rounds = std::max(1, options.rounds);
    for (int32_t round = 1; round <= rounds; ++round) {
        if (cancel && cancel->load()) return fail("cancelled");
        mwPass(clouds, options, MwMode::refine, rep, sum, count, step);
        rep.rounds = round;
        // An early stop leaves this below 1: converging in round 3 of 10 ends at 0.3.
        if (progress) progress->store(float(round) / float(std::max(options.rounds, 1)));
        // A step of 0, as when no cloud had enough matches, also ends the rounds if convergence is
        // positive; with convergence 0 all rounds run.
        if (options.convergence > step) break;
    }
    // Needed because the last round's sums were taken before its steps; it also refreshes the
    // figures per cloud.
    mwPass(clouds, options, MwMode::evaluate, rep, sum, count, step);
    rep.rmsAfter = count ? std::sqrt(sum / double(count)) : 0.0;
    rep.countAfter = count;
    if (report) *report = rep;
    return true;
}

}  // namespace tolm
