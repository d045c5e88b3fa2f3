#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/parallel_for.h"
#include "registration/engines/icp.h"
#include "registration/engines/icp_math.h"

namespace tolm {

namespace icpstep {

// Sectors of the source's view around its station, for the stretch's jackknife.
constexpr int kSectors = 8;

// One worker's sums; padded to its own cache lines.
struct alignas(64) Acc {
    double A[49] = {};
    double b[7] = {};
    double ss = 0.0;
    uint64_t corr = 0, tight = 0, plane = 0;
    std::vector<float> absRes;
};

// One worker's sums per sector, kept only when the stretch is fitted.
struct alignas(64) SectorAcc {
    double A[kSectors][49] = {};
    double b[kSectors][7] = {};
};

// The ICP's per-point split: inline under 2048 points, else ceil(n / T) points a worker.
template <class Fn>
void splitPoints(uint64_t n, unsigned workers, Fn&& fn) {
    parallelFor(n, n < 2048 ? 1u : workers, fn);
}

}  // namespace icpstep

bool icpStep(const IcpStepData& d, glm::dmat4& pose, bool fourDof, double gate, double huber, double w,
             IcpStepFigures& fig) {
    using icpstep::Acc;
    const IcpOptions& opt = *d.options;
    const int rigid = fourDof ? 4 : 6;
    const int dim = rigid + (d.stretch ? 1 : 0);
    const double k = d.stretch ? *d.stretch : 1.0;
    const glm::dvec3 s = d.sourceStation;
    const glm::dmat3 R(pose);
    const glm::dvec3 t(pose[3]);
    const glm::dvec3 c = d.centre;
    const std::vector<float>& sp = d.source->xyz;
    const std::vector<float>& sn = d.source->normals;
    const std::vector<float>& rn = d.reference->normals;
    const uint64_t n = sp.size() / 3;
    const double tightSq = (gate / 4.0) * (gate / 4.0);
    std::vector<Acc> acc(std::max(d.workers, 1u));
    std::vector<icpstep::SectorAcc> sectorAcc(d.stretch ? acc.size() : 0);

    // One correspondence into a worker's sums: the source point raw, at pp under the pose,
    // against the plane through qp with normal nq. Only the source's own correspondences
    // count in the figures.
    auto add = [&](Acc& a, unsigned wk, const glm::dvec3& raw, const glm::dvec3& pp, const glm::dvec3& qp,
                   const glm::dvec3& nq, double horizontalW, float d2, bool counted) {
        const double r = glm::dot(pp - qp, nq);
        if (d.measureScale) a.absRes.push_back(float(std::fabs(r)));
        double weight = std::fabs(r) > huber ? huber / std::fabs(r) : 1.0;
        if (std::fabs(nq.z) <= opt.horizontalNz) {
            if (counted && double(d2) < tightSq) ++a.tight;
            if (counted && std::fabs(r) < 0.05) ++a.plane;
        } else {
            weight *= horizontalW;
        }
        const glm::dvec3 uxn = glm::cross(pp - c, nq);
        double J[7];
        if (fourDof) {
            J[0] = uxn.z, J[1] = nq.x, J[2] = nq.y, J[3] = nq.z;
        } else {
            J[0] = uxn.x, J[1] = uxn.y, J[2] = uxn.z, J[3] = nq.x, J[4] = nq.y, J[5] = nq.z;
        }
        if (d.stretch) J[rigid] = glm::dot(nq, R * (raw - s));
        for (int row = 0; row < dim; ++row) {
            const double wj = weight * J[row];
            for (int col = 0; col <= row; ++col) a.A[row * dim + col] += wj * J[col];
            a.b[row] -= wj * r;
        }
        if (d.stretch) {
            const double turn = std::atan2(raw.y - s.y, raw.x - s.x);
            const int g =
                std::clamp(int((turn + M_PI) / (2.0 * M_PI) * icpstep::kSectors), 0, icpstep::kSectors - 1);
            icpstep::SectorAcc& sa = sectorAcc[wk];
            for (int row = 0; row < dim; ++row) {
                const double wj = weight * J[row];
                for (int col = 0; col <= row; ++col) sa.A[g][row * dim + col] += wj * J[col];
                sa.b[g][row] -= wj * r;
            }
        }
        if (counted) {
            a.ss += weight * r * r;
            ++a.corr;
        }
    };
    auto agree = [&](const glm::dvec3& nq, const glm::dvec3& m) {
        const double cosine = glm::dot(nq, m);
        return (d.oriented ? cosine : std::fabs(cosine)) >= opt.normalAgreement;
    };
    auto posed = [&](const glm::dvec3& raw) { return R * (d.stretch ? s + k * (raw - s) : raw) + t; };

    icpstep::splitPoints(n, d.workers, [&](unsigned wk, uint64_t begin, uint64_t end) {
        Acc& a = acc[wk];
        for (uint64_t i = begin; i < end; ++i) {
            const glm::dvec3 raw(sp[i * 3], sp[i * 3 + 1], sp[i * 3 + 2]);
            const glm::dvec3 pp = posed(raw);
            float d2 = 0.0f;
            const int32_t q = d.hash->nearest(float(pp.x), float(pp.y), float(pp.z), gate, &d2);
            if (q < 0) continue;
            const size_t qi = size_t(q) * 3;
            const glm::dvec3 nq(rn[qi], rn[qi + 1], rn[qi + 2]);
            if (!agree(nq, R * glm::dvec3(sn[i * 3], sn[i * 3 + 1], sn[i * 3 + 2]))) continue;
            const glm::dvec3 qp(d.reference->xyz[qi], d.reference->xyz[qi + 1], d.reference->xyz[qi + 2]);
            add(a, wk, raw, pp, qp, nq, w, d2, true);
        }
    });
    // From the other side: each reference point against the plane of its nearest source point,
    // the same unknowns. Fitted one way, a pair leans towards what the source saw.
    if (d.sourceHash) {
        const std::vector<float>& rp = d.reference->xyz;
        const glm::dmat3 Rt = glm::transpose(R);
        icpstep::splitPoints(rp.size() / 3, d.workers, [&](unsigned wk, uint64_t begin, uint64_t end) {
            Acc& a = acc[wk];
            for (uint64_t j = begin; j < end; ++j) {
                const glm::dvec3 qp(rp[j * 3], rp[j * 3 + 1], rp[j * 3 + 2]);
                const glm::dvec3 u = Rt * (qp - t);
                const glm::dvec3 at = d.stretch ? s + (u - s) / k : u;
                float d2 = 0.0f;
                const int32_t i = d.sourceHash->nearest(float(at.x), float(at.y), float(at.z), gate, &d2);
                if (i < 0) continue;
                const size_t si = size_t(i) * 3;
                const glm::dvec3 m = R * glm::dvec3(sn[si], sn[si + 1], sn[si + 2]);
                if (!agree(glm::dvec3(rn[j * 3], rn[j * 3 + 1], rn[j * 3 + 2]), m)) continue;
                const glm::dvec3 raw(sp[si], sp[si + 1], sp[si + 2]);
                add(a, wk, raw, posed(raw), qp, m, d.reverseHorizontalWeight, d2, false);
            }
        });
    }

    double A[49] = {}, b[7] = {}, ss = 0.0;
    double sectorA[icpstep::kSectors][49] = {}, sectorB[icpstep::kSectors][7] = {};
    fig = IcpStepFigures{};
    for (const Acc& a : acc) {
        for (int row = 0; row < dim; ++row) {
            for (int col = 0; col <= row; ++col) A[row * dim + col] += a.A[row * dim + col];
            b[row] += a.b[row];
        }
        ss += a.ss;
        fig.correspondences += a.corr;
        fig.tight += a.tight;
        fig.plane += a.plane;
    }
    for (const icpstep::SectorAcc& sa : sectorAcc)
        for (int g = 0; g < icpstep::kSectors; ++g)
            for (int row = 0; row < dim; ++row) {
                for (int col = 0; col <= row; ++col) sectorA[g][row * dim + col] += sa.A[g][row * dim + col];
                sectorB[g][row] += sa.b[g][row];
            }
    for (int row = 0; row < dim; ++row)
        for (int col = row + 1; col < dim; ++col) A[row * dim + col] = A[col * dim + row];
    fig.rmse = fig.correspondences ? std::sqrt(ss / double(fig.correspondences)) : 0.0;
    if (d.measureScale) {
        std::vector<float> all;
        for (const Acc& a : acc) all.insert(all.end(), a.absRes.begin(), a.absRes.end());
        if (!all.empty()) {
            std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(all.size() / 2), all.end());
            fig.residualScale = 1.4826 * double(all[all.size() / 2]);
        }
    }
    if (fig.correspondences < 30) return false;

    double trace = 0.0;
    for (int k = 0; k < dim; ++k) trace += A[k * dim + k];
    for (int k = 0; k < dim; ++k) A[k * dim + k] += 1e-9 * trace + 1e-12;
    if (d.stretch) {
        // Jackknife over the sectors that hold correspondences: the stretch each step would take
        // with one sector left out.
        std::vector<double> left;
        bool held = true;
        for (int g = 0; g < icpstep::kSectors && held; ++g) {
            if (sectorA[g][rigid * dim + rigid] <= 0.0) continue;
            // The solver reads the lower triangle only.
            double As[49] = {}, bs[7], xs[7];
            for (int row = 0; row < dim; ++row) {
                bs[row] = b[row] - sectorB[g][row];
                for (int col = 0; col <= row; ++col)
                    As[row * dim + col] = A[row * dim + col] - sectorA[g][row * dim + col];
            }
            held = solveCholesky(As, bs, dim, xs);
            left.push_back(xs[rigid]);
        }
        if (!held || left.size() < 2) {
            fig.stretchError = std::numeric_limits<double>::infinity();
        } else {
            double mean = 0.0, spread = 0.0;
            for (double v : left) mean += v / double(left.size());
            for (double v : left) spread += (v - mean) * (v - mean);
            fig.stretchError = std::sqrt(spread * double(left.size() - 1) / double(left.size()));
        }
    }

    // Under refineTilt a six-freedom step is pulled back towards the starting tilt.
    const bool tiltHeld = !fourDof && opt.levelled && opt.refineTilt;
    double wx = 0.0, wy = 0.0;
    if (tiltHeld) {
        const glm::dmat3 M = R * glm::transpose(d.startRotation);  // M[col][row]
        wx = (M[1][2] - M[2][1]) / 2.0;
        wy = (M[2][0] - M[0][2]) / 2.0;
        const double lambda = opt.tiltPrior * (A[0] + A[dim + 1]) / 2.0;
        A[0] += lambda;
        A[dim + 1] += lambda;
        b[0] -= lambda * wx;
        b[1] -= lambda * wy;
    }
    double x[7] = {};
    if (!solveCholesky(A, b, dim, x)) return false;
    if (tiltHeld) {
        const double cap = opt.maxTiltDeg * M_PI / 180.0;
        const double tx = wx + x[0], ty = wy + x[1];
        const double len = std::sqrt(tx * tx + ty * ty);
        if (len > cap && len > 0.0) {
            x[0] = tx * cap / len - wx;
            x[1] = ty * cap / len - wy;
        }
    }
    glm::dvec3 omega, step;
    if (fourDof) {
        omega = glm::dvec3(0.0, 0.0, x[0]);
        step = glm::dvec3(x[1], x[2], x[3]);
    } else {
        omega = glm::dvec3(x[0], x[1], x[2]);
        step = glm::dvec3(x[3], x[4], x[5]);
    }
    fig.translationStep = glm::length(step);
    fig.rotationStep = glm::length(omega);
    if (fig.translationStep > gate) step *= gate / fig.translationStep;
    const double maxTurn = 10.0 * M_PI / 180.0;
    if (fig.rotationStep > maxTurn) omega *= maxTurn / fig.rotationStep;
    pose = poseIncrement(omega, step, c) * pose;
    if (d.stretch) {
        *d.stretch += x[rigid];
        fig.rotationStep = std::max(fig.rotationStep, std::fabs(x[rigid]));
    }
    return true;
}

}  // namespace tolm
