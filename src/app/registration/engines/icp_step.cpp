// One weighted point-to-plane Gauss-Newton step of the Levelled ICP: the correspondences'
// sums (the source's points onto the reference's planes and, asked, the reference's onto the
// source's), the range scale's jackknife, then the solve and the move.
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

// What a step holds fixed while it sums: the pose, the unknowns and the gates.
struct Frame {
    const IcpStepData& d;
    const IcpOptions& opt;
    bool fourDof;
    int rigid, dim;
    double k;  // the stretch as the step starts
    glm::dvec3 s, t, c;
    glm::dmat3 R;
    double gate, huber, tightSq;
    std::vector<Acc> acc;
    std::vector<SectorAcc> sectorAcc;

    Frame(const IcpStepData& data, const glm::dmat4& pose, bool four, double g, double h)
        : d(data),
          opt(*data.options),
          fourDof(four),
          rigid(four ? 4 : 6),
          dim(rigid + (data.stretch ? 1 : 0)),
          k(data.stretch ? *data.stretch : 1.0),
          s(data.sourceStation),
          t(pose[3]),
          c(data.centre),
          R(pose),
          gate(g),
          huber(h),
          tightSq((g / 4.0) * (g / 4.0)),
          acc(std::max(data.workers, 1u)),
          sectorAcc(data.stretch ? acc.size() : 0) {}

    glm::dvec3 posed(const glm::dvec3& raw) const { return R * (d.stretch ? s + k * (raw - s) : raw) + t; }

    bool agree(const glm::dvec3& nq, const glm::dvec3& m) const {
        const double cosine = glm::dot(nq, m);
        return (d.oriented ? cosine : std::fabs(cosine)) >= opt.normalAgreement;
    }

    // One correspondence into a worker's sums: the source point raw, at pp under the pose,
    // against the plane through qp with normal nq. Only the source's own correspondences
    // count in the figures.
    void add(unsigned wk, const glm::dvec3& raw, const glm::dvec3& pp, const glm::dvec3& qp,
             const glm::dvec3& nq, double horizontalW, float d2, bool counted) {
        Acc& a = acc[wk];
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
            const int g = std::clamp(int((turn + M_PI) / (2.0 * M_PI) * kSectors), 0, kSectors - 1);
            SectorAcc& sa = sectorAcc[wk];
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
    }

    // Each source point against the plane of its nearest reference point.
    void sumSourceOntoReference(double w) {
        const std::vector<float>& sp = d.source->xyz;
        const std::vector<float>& sn = d.source->normals;
        const std::vector<float>& rn = d.reference->normals;
        const std::vector<float>& rp = d.reference->xyz;
        splitPoints(sp.size() / 3, d.workers, [&](unsigned wk, uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i) {
                const glm::dvec3 raw(sp[i * 3], sp[i * 3 + 1], sp[i * 3 + 2]);
                const glm::dvec3 pp = posed(raw);
                float d2 = 0.0f;
                const int32_t q = d.hash->nearest(float(pp.x), float(pp.y), float(pp.z), gate, &d2);
                if (q < 0) continue;
                const size_t qi = size_t(q) * 3;
                const glm::dvec3 nq(rn[qi], rn[qi + 1], rn[qi + 2]);
                if (!agree(nq, R * glm::dvec3(sn[i * 3], sn[i * 3 + 1], sn[i * 3 + 2]))) continue;
                add(wk, raw, pp, glm::dvec3(rp[qi], rp[qi + 1], rp[qi + 2]), nq, w, d2, true);
            }
        });
    }

    // From the other side: each reference point against the plane of its nearest source
    // point, the same unknowns.
    void sumReferenceOntoSource() {
        const std::vector<float>& sp = d.source->xyz;
        const std::vector<float>& sn = d.source->normals;
        const std::vector<float>& rn = d.reference->normals;
        const std::vector<float>& rp = d.reference->xyz;
        const glm::dmat3 Rt = glm::transpose(R);
        const double w = horizontalWeight(opt.horizontalShare, d.reference->horizontalFraction);
        splitPoints(rp.size() / 3, d.workers, [&](unsigned wk, uint64_t begin, uint64_t end) {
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
                add(wk, raw, posed(raw), qp, m, w, d2, false);
            }
        });
    }
};

// The workers' sums added into the system (both triangles) and the figures.
struct System {
    double A[49] = {}, b[7] = {};
    double sectorA[kSectors][49] = {}, sectorB[kSectors][7] = {};
};

void addUp(const Frame& f, System& sys, IcpStepFigures& fig) {
    const int dim = f.dim;
    double ss = 0.0;
    fig = IcpStepFigures{};
    for (const Acc& a : f.acc) {
        for (int row = 0; row < dim; ++row) {
            for (int col = 0; col <= row; ++col) sys.A[row * dim + col] += a.A[row * dim + col];
            sys.b[row] += a.b[row];
        }
        ss += a.ss;
        fig.correspondences += a.corr;
        fig.tight += a.tight;
        fig.plane += a.plane;
    }
    for (const SectorAcc& sa : f.sectorAcc)
        for (int g = 0; g < kSectors; ++g)
            for (int row = 0; row < dim; ++row) {
                for (int col = 0; col <= row; ++col)
                    sys.sectorA[g][row * dim + col] += sa.A[g][row * dim + col];
                sys.sectorB[g][row] += sa.b[g][row];
            }
    for (int row = 0; row < dim; ++row)
        for (int col = row + 1; col < dim; ++col) sys.A[row * dim + col] = sys.A[col * dim + row];
    fig.rmse = fig.correspondences ? std::sqrt(ss / double(fig.correspondences)) : 0.0;
    if (f.d.measureScale) {
        std::vector<float> all;
        for (const Acc& a : f.acc) all.insert(all.end(), a.absRes.begin(), a.absRes.end());
        if (!all.empty()) {
            std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(all.size() / 2), all.end());
            fig.residualScale = 1.4826 * double(all[all.size() / 2]);
        }
    }
}

// Jackknife over the sectors that hold correspondences: the stretch each step would take with
// one sector left out; infinite when the rest cannot hold the step.
double stretchError(const System& sys, int dim, int rigid) {
    std::vector<double> left;
    for (int g = 0; g < kSectors; ++g) {
        if (sys.sectorA[g][rigid * dim + rigid] <= 0.0) continue;
        // The solver reads the lower triangle only.
        double As[49] = {}, bs[7], xs[7];
        for (int row = 0; row < dim; ++row) {
            bs[row] = sys.b[row] - sys.sectorB[g][row];
            for (int col = 0; col <= row; ++col)
                As[row * dim + col] = sys.A[row * dim + col] - sys.sectorA[g][row * dim + col];
        }
        if (!solveCholesky(As, bs, dim, xs)) return std::numeric_limits<double>::infinity();
        left.push_back(xs[rigid]);
    }
    if (left.size() < 2) return std::numeric_limits<double>::infinity();
    double mean = 0.0, spread = 0.0;
    for (double v : left) mean += v / double(left.size());
    for (double v : left) spread += (v - mean) * (v - mean);
    return std::sqrt(spread * double(left.size() - 1) / double(left.size()));
}

// The system solved, under refineTilt a six-freedom step pulled back towards the starting tilt
// and capped; false when it is singular.
bool solveStep(const Frame& f, System& sys, double x[7]) {
    const IcpOptions& opt = f.opt;
    const int dim = f.dim;
    double* A = sys.A;
    double* b = sys.b;
    const bool tiltHeld = !f.fourDof && opt.levelled && opt.refineTilt;
    double wx = 0.0, wy = 0.0;
    if (tiltHeld) {
        const glm::dmat3 M = f.R * glm::transpose(f.d.startRotation);  // M[col][row]
        wx = (M[1][2] - M[2][1]) / 2.0;
        wy = (M[2][0] - M[0][2]) / 2.0;
        const double lambda = opt.tiltPrior * (A[0] + A[dim + 1]) / 2.0;
        A[0] += lambda;
        A[dim + 1] += lambda;
        b[0] -= lambda * wx;
        b[1] -= lambda * wy;
    }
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
    return true;
}

// The solved step onto the pose, its turn and shift capped, and onto the stretch.
void move(const Frame& f, const double x[7], glm::dmat4& pose, IcpStepFigures& fig) {
    glm::dvec3 omega, step;
    if (f.fourDof) {
        omega = glm::dvec3(0.0, 0.0, x[0]);
        step = glm::dvec3(x[1], x[2], x[3]);
    } else {
        omega = glm::dvec3(x[0], x[1], x[2]);
        step = glm::dvec3(x[3], x[4], x[5]);
    }
    fig.translationStep = glm::length(step);
    fig.rotationStep = glm::length(omega);
    if (fig.translationStep > f.gate) step *= f.gate / fig.translationStep;
    const double maxTurn = 10.0 * M_PI / 180.0;
    if (fig.rotationStep > maxTurn) omega *= maxTurn / fig.rotationStep;
    pose = poseIncrement(omega, step, f.c) * pose;
    if (f.d.stretch) {
        *f.d.stretch += x[f.rigid];
        fig.rotationStep = std::max(fig.rotationStep, std::fabs(x[f.rigid]));
    }
}

}  // namespace icpstep

bool icpStep(const IcpStepData& d, glm::dmat4& pose, bool fourDof, double gate, double huber, double w,
             IcpStepFigures& fig) {
    using namespace icpstep;
    Frame f(d, pose, fourDof, gate, huber);
    f.sumSourceOntoReference(w);
    // Fitted one way, a pair leans towards what the source saw.
    if (d.sourceHash) f.sumReferenceOntoSource();
    System sys;
    addUp(f, sys, fig);
    if (fig.correspondences < 30) return false;

    double trace = 0.0;
    for (int k = 0; k < f.dim; ++k) trace += sys.A[k * f.dim + k];
    for (int k = 0; k < f.dim; ++k) sys.A[k * f.dim + k] += 1e-9 * trace + 1e-12;
    if (d.stretch) fig.stretchError = stretchError(sys, f.dim, f.rigid);
    double x[7] = {};
    if (!solveStep(f, sys, x)) return false;
    move(f, x, pose, fig);
    return true;
}

}  // namespace tolm
