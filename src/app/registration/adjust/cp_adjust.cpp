/*
 * Solves the poses of all free clouds together by damped least squares. The poses are first moved
 * to the clouds' pivots, and the usable edges and picks become terms about those pivots. Each
 * round linearises the terms by finite differences, sums them into H and g and passes these to the
 * step function, which weighs candidate poses by Problem::cost. The cost and the sums must
 * therefore describe the same terms. The caller's nodes, edges and observations are written only
 * after the last round, so an early failure leaves them as they were.
 */
#include "registration/adjust/cp_adjust.h"

#include <algorithm>
#include <cmath>

#include "registration/adjust/pose_graph_detail.h"

namespace tolm::pg {

namespace cpadjust {

// Skipped edges leave gaps, so edge indexes the caller's list and not the position among the
// connections.
struct Connection {
    size_t edge;
    int from, to;
    glm::dmat4 relative;  // about the pivots
};

struct Pick {
    size_t index;
    int node;
    glm::dvec3 local;  // about the cloud's pivot
};

// Normalised residual of a pick at the given pose.
glm::dvec3 pickError(const Pick& p, const CpObservation& o, const glm::dmat4& q) {
    // Dividing by the sigmas makes the terms unitless: 0.04 m off in x at sigmaH 0.02 counts 2,
    // the same miss in z at sigmaV 0.04 counts 1.
    const glm::dvec3 d = glm::dvec3(q * glm::dvec4(p.local, 1.0)) - o.target;
    return glm::dvec3(d.x / o.sigmaH, d.y / o.sigmaH, d.z / o.sigmaV);
}

// Scales the rotation part so that its plain squared length equals the bracket in Problem::cost:
// with s = 20, 0.001 rad weighs like 0.02 m. The edge weight and connectionSigma are left to the
// factor given to accumulate.
Vec6 connectionResidual(const Connection& c, const std::vector<glm::dmat4>& q, double s) {
    Vec6 r = detail::edgeError(q[size_t(c.from)], q[size_t(c.to)], c.relative);
    for (int k = 3; k < 6; ++k) r[size_t(k)] *= s;
    return r;
}

struct Problem {
    const std::vector<Edge>& edges;
    const std::vector<CpObservation>& obs;
    const std::vector<Connection>& conns;
    const std::vector<Pick>& picks;
    const CpOptions& opt;

    double cost(const std::vector<glm::dmat4>& q) const {
        double c = 0.0;
        const double s2 = opt.connectionSigma * opt.connectionSigma;
        for (const Connection& cn : conns) {
            const Vec6 r = detail::edgeError(q[size_t(cn.from)], q[size_t(cn.to)], cn.relative);
            const double rho2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
            const double w2 = r[3] * r[3] + r[4] * r[4] + r[5] * r[5];
            c += edges[cn.edge].weight / s2 * (rho2 + opt.rotationScale * opt.rotationScale * w2);
        }
        for (const Pick& p : picks) {
            const glm::dvec3 e = pickError(p, obs[p.index], q[size_t(p.node)]);
            const double qn = glm::dot(e, e), k = opt.huberSigmas;
            // Huber cost: quadratic up to k, linear beyond. With k = 3 a length of 5 costs (10 -
            // 3) * 3 = 21 instead of 25; at exactly 3 both branches give 9, so the cost has no
            // jump.
            c += opt.robust && std::sqrt(qn) > k ? (2.0 * std::sqrt(qn) - k) * k : qn;
        }
        return c;
    }
};

// Adds f J^T r to g and f J^T J to H for one term with rows residual values.
template <int Rows>
void accumulate(const double (&J)[Rows][12], const int* col, int used, const double* r, double f,
                std::vector<double>& H, std::vector<double>& g, int N) {
    // Both triangles of H are filled. With used = 0, when every end of the term is fixed, nothing
    // is added.
    for (int a = 0; a < used; ++a) {
        double ga = 0.0;
        for (int i = 0; i < Rows; ++i) ga += J[i][a] * r[i];
        g[size_t(col[a])] += f * ga;
        for (int b = 0; b < used; ++b) {
            double h = 0.0;
            for (int i = 0; i < Rows; ++i) h += J[i][a] * J[i][b];
            H[size_t(col[a]) * size_t(N) + size_t(col[b])] += f * h;
        }
    }
}

}  // namespace cpadjust

bool adjustControlPoints(std::vector<Node>& nodes, std::vector<Edge>& edges,
                         std::vector<CpObservation>& observations, const CpOptions& opt, CpReport* report) {
    using namespace cpadjust;
    CpReport rep;
    // Every exit goes through here, so a report is filled on failure too, and a null one is
    // allowed.
    auto finish = [&](bool ok) {
        if (report) *report = rep;
        return ok;
    };
    if (nodes.empty()) {
        rep.message = "no clouds";
        return finish(false);
    }
    const int n = int(nodes.size());
    std::vector<glm::dmat4> q(static_cast<size_t>(n));
    // With the pivot folded in, a small turn multiplied on the right spins the cloud about its
    // pivot instead of swinging it about a distant origin.
    for (int i = 0; i < n; ++i) q[size_t(i)] = nodes[size_t(i)].pose * translation(nodes[size_t(i)].pivot);

    std::vector<Connection> conns;
    std::vector<char> touched(size_t(n), 0);
    for (size_t e = 0; e < edges.size(); ++e) {
        const Edge& ed = edges[e];
        // The negated comparison also drops a NaN weight.
        if (ed.from < 0 || ed.from >= n || ed.to < 0 || ed.to >= n || ed.from == ed.to ||
            !(ed.weight > 0.0) || !ed.active)
            continue;
        // Re-expresses the edge between pivot frames, matching q; the raw relative pose would show
        // an error even for a perfectly met edge.
        conns.push_back(Connection{e, ed.from, ed.to,
                                   translation(-nodes[size_t(ed.from)].pivot) * ed.relative *
                                       translation(nodes[size_t(ed.to)].pivot)});
        touched[size_t(ed.from)] = touched[size_t(ed.to)] = 1;
    }
    rep.connections = int32_t(conns.size());
    std::vector<Pick> picks;
    for (size_t i = 0; i < observations.size(); ++i) {
        const CpObservation& o = observations[i];
        // Positive sigmas are required here because pickError divides by them.
        if (o.node < 0 || o.node >= n || !(o.sigmaH > 0.0) || !(o.sigmaV > 0.0)) continue;
        picks.push_back(Pick{i, o.node, o.local - nodes[size_t(o.node)].pivot});
        touched[size_t(o.node)] = 1;
    }
    rep.picks = int32_t(picks.size());
    if (picks.empty()) {
        rep.message = "no control point picked in a cloud";
        return finish(false);
    }
    // First column block of each free cloud, -1 for one that stays. Three touched clouds with the
    // first fixed give -1, 0, 1, so m = 2 and N = 12. Untouched clouds get no block, as no term
    // would fill it.
    std::vector<int> var(size_t(n), -1);
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (touched[size_t(i)] && !nodes[size_t(i)].fixed) var[size_t(i)] = m++;
    rep.solved = m;
    if (m == 0) {
        rep.message = "every cloud is fixed";
        return finish(false);
    }

    const Problem prob{edges, observations, conns, picks, opt};
    const int N = 6 * m;
    const double s = opt.rotationScale;
    const double connWeight = 1.0 / (opt.connectionSigma * opt.connectionSigma);
    double cost = prob.cost(q);
    rep.costBefore = cost;
    std::vector<double> H(size_t(N) * size_t(N)), g(static_cast<size_t>(N));
    // Declared outside the loop so that the damping carries over from round to round.
    double lambda = 1e-4;
    // Forward-difference columns of one node's parameters (levelled: no tilt columns).
    auto differentiate = [&](int node, auto&& eval, auto& J, int* col, int& used, const auto& base) {
        // A fixed cloud adds no columns, though its pose still enters the residual.
        if (var[size_t(node)] < 0) return;
        for (int k = 0; k < 6; ++k) {
            // Slots 3 and 4 turn about the cloud's own x and y. The block keeps six slots, so
            // these rows and columns of H and g stay zero.
            if (opt.levelled && (k == 3 || k == 4)) continue;
            Vec6 dx{};
            dx[size_t(k)] = 1e-6;
            const glm::dmat4 keep = q[size_t(node)];
            // eval reads q itself, so the pose is changed in place and restored from the copy
            // before the next column; otherwise the nudges would pile up.
            q[size_t(node)] = keep * expSe3(dx);
            const auto moved = eval();
            q[size_t(node)] = keep;
            for (size_t i = 0; i < base.size(); ++i) J[i][used] = (moved[i] - base[i]) / 1e-6;
            col[used++] = var[size_t(node)] * 6 + k;
        }
    };
    for (int iter = 1; iter <= std::max(1, opt.iterations); ++iter) {
        std::fill(H.begin(), H.end(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        for (const Connection& c : conns) {
            const Vec6 r = connectionResidual(c, q, s);
            double J[6][12] = {};
            int col[12], used = 0;
            auto eval = [&] { return connectionResidual(c, q, s); };
            // used runs on across both calls, so the second cloud's columns follow the first's, at
            // most 12 together.
            differentiate(c.from, eval, J, col, used, r);
            differentiate(c.to, eval, J, col, used, r);
            accumulate<6>(J, col, used, r.data(), edges[c.edge].weight * connWeight, H, g, N);
        }
        for (const Pick& p : picks) {
            const CpObservation& o = observations[p.index];
            const glm::dvec3 e = pickError(p, o, q[size_t(p.node)]);
            const std::array<double, 3> r{e.x, e.y, e.z};
            double J[3][12] = {};
            int col[12], used = 0;
            auto eval = [&] {
                const glm::dvec3 v = pickError(p, o, q[size_t(p.node)]);
                return std::array<double, 3>{v.x, v.y, v.z};
            };
            differentiate(p.node, eval, J, col, used, r);
            const double len = glm::length(e);
            // Matches the slope of the Huber cost: a length of 6 with huberSigmas 3 gets factor
            // 0.5. It is taken afresh each round from the current poses.
            const double f = opt.robust && len > opt.huberSigmas ? opt.huberSigmas / len : 1.0;
            accumulate<3>(J, col, used, r.data(), f, H, g, N);
        }
        const LmLimits limits{8, 1e-9, 1e-12};
        const LmOutcome step = levenbergMarquardtStep(H, g, N, var, q, cost, lambda, limits,
                                                      [&](const std::vector<glm::dmat4>& c) { return prob.cost(c); });
        // Holds the last round that moved the poses, not the number of rounds tried.
        if (step.taken) rep.iterations = iter;
        const bool taken = step.taken, last = step.last;
        if (!taken || last) break;
    }
    rep.costAfter = cost;

    double sum = 0.0, sumH = 0.0, sumV = 0.0;
    for (const Pick& p : picks) {
        CpObservation& o = observations[p.index];
        // In metres, unweighted and with the opposite sign to pickError, so the figures below
        // ignore the sigmas and the Huber factor.
        o.residual = o.target - glm::dvec3(q[size_t(p.node)] * glm::dvec4(p.local, 1.0));
        const double len = glm::length(o.residual);
        sum += len * len;
        sumH += o.residual.x * o.residual.x + o.residual.y * o.residual.y;
        sumV += o.residual.z * o.residual.z;
        // The strict test keeps the first of equal residuals, and worstIndex stays -1 if all are
        // exactly zero.
        if (len > rep.worst) rep.worst = len, rep.worstIndex = int32_t(p.index);
    }
    rep.rms = std::sqrt(sum / double(picks.size()));
    rep.rmsHorizontal = std::sqrt(sumH / double(picks.size()));
    rep.rmsVertical = std::sqrt(sumV / double(picks.size()));
    double cm = 0.0, cd = 0.0;
    for (const Connection& c : conns) {
        Edge& e = edges[c.edge];
        // Taken without rotationScale, so the angle is true radians before it becomes degrees.
        const Vec6 x = detail::edgeError(q[size_t(c.from)], q[size_t(c.to)], c.relative);
        e.residualM = glm::length(glm::dvec3(x[0], x[1], x[2]));
        e.residualDeg = glm::length(glm::dvec3(x[3], x[4], x[5])) * 180.0 / M_PI;
        cm += e.residualM * e.residualM;
        cd += e.residualDeg * e.residualDeg;
        if (e.residualM > rep.connectionWorstM)
            rep.connectionWorstM = e.residualM, rep.worstConnection = int32_t(c.edge);
        rep.connectionMaxDeg = std::max(rep.connectionMaxDeg, e.residualDeg);
    }
    if (!conns.empty()) {
        rep.connectionRmsM = std::sqrt(cm / double(conns.size()));
        rep.connectionRmsDeg = std::sqrt(cd / double(conns.size()));
    }
    // Fixed and untouched clouds keep their poses exactly.
    for (int i = 0; i < n; ++i)
        if (var[size_t(i)] >= 0) nodes[size_t(i)].pose = q[size_t(i)] * translation(-nodes[size_t(i)].pivot);
    // Also true when no step was taken; rep.iterations is then 0.
    return finish(true);
}

}  // namespace tolm::pg
