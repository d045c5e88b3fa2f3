// The pose-graph solve: the clouds about their pivots, held to a fixed or pinned cloud, laid
// out greedily, then refined by Levenberg-Marquardt rounds that reject the worst edges.
#include "registration/adjust/pose_graph.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "registration/adjust/pose_graph_detail.h"

namespace tolm::pg {

namespace posegraph {

using detail::edgeError;

// Puts the caller's view back on every way out of the solve: poses about the cloud origin
// and the edges' own relative poses.
struct PivotScope {
    std::vector<Node>& nodes;
    std::vector<Edge>& edges;
    std::vector<glm::dmat4> savedRelative;
    std::vector<char> pivoted;
    std::vector<glm::dmat4> savedPose;
    std::vector<char> solved;  // clouds whose solved pose is kept; the others get theirs back exactly
    ~PivotScope() {
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i].pose = solved[i] ? nodes[i].pose * translation(-nodes[i].pivot) : savedPose[i];
        for (size_t e = 0; e < edges.size(); ++e)
            if (pivoted[e]) edges[e].relative = savedRelative[e];
    }
};

bool validEdge(const Edge& e, int n) {
    return e.from >= 0 && e.from < n && e.to >= 0 && e.to < n && e.from != e.to;
}

// Robust loss of a squared norm q and its weight factor.
double robustLoss(const Options& o, double q, double* factor) {
    const double c = o.robustThreshold;
    double f = 1.0, l = q;
    if (c > 0.0) {
        if (o.lossKind == 1) {
            l = c * c * std::log1p(q / (c * c));
            f = 1.0 / (1.0 + q / (c * c));
        } else if (std::sqrt(q) > c) {
            l = 2.0 * c * std::sqrt(q) - c * c;
            f = c / std::sqrt(q);
        }
    }
    if (factor) *factor = f;
    return l;
}

// Residual (rho, s omega) of an edge at the given poses.
Vec6 residual(const Edge& e, const std::vector<glm::dmat4>& q, double s) {
    Vec6 r = edgeError(q[size_t(e.from)], q[size_t(e.to)], e.relative);
    for (int k = 3; k < 6; ++k) r[size_t(k)] *= s;
    return r;
}

double squaredNorm(const Vec6& r, const glm::dmat3& W, const glm::dmat3& WR) {
    const glm::dvec3 rho(r[0], r[1], r[2]), omega(r[3], r[4], r[5]);
    return glm::dot(rho, W * rho) + glm::dot(omega, WR * omega);
}

double totalCost(const std::vector<Edge>& edges, const std::vector<glm::dmat4>& q,
                 const std::vector<glm::dmat3>& W, const std::vector<glm::dmat3>& WR, const Options& o) {
    double cost = 0.0;
    for (size_t e = 0; e < edges.size(); ++e)
        if (edges[e].active)
            cost += edges[e].weight *
                    robustLoss(o, squaredNorm(residual(edges[e], q, o.rotationScale), W[e], WR[e]), nullptr);
    return cost;
}

// An information matrix of an edge (world axes) in the frame of its `to` cloud, its spectrum
// over its largest and floored so that no direction is left without weight.
glm::dmat3 informationWeight(const glm::dmat3& information, const Edge& e, const std::vector<Node>& nodes,
                             const Options& o) {
    glm::dvec3 values;
    glm::dmat3 vectors;
    eigenSym3(information, values, vectors);
    if (!(values[2] > 0.0)) return glm::dmat3(1.0);
    glm::dmat3 W(0.0);
    for (int i = 0; i < 3; ++i)
        W += std::max(values[i] / values[2], o.informationFloor) * glm::outerProduct(vectors[i], vectors[i]);
    const glm::dmat3 R = rotationOf(nodes[size_t(e.to)].pose);
    return glm::transpose(R) * W * R;
}

std::vector<std::vector<int>> edgesAtNodes(const std::vector<Edge>& edges, int n) {
    std::vector<std::vector<int>> adjacent(static_cast<size_t>(n));
    for (size_t e = 0; e < edges.size(); ++e)
        if (validEdge(edges[e], n)) {
            adjacent[size_t(edges[e].from)].push_back(int(e));
            adjacent[size_t(edges[e].to)].push_back(int(e));
        }
    return adjacent;
}

// Breadth-first walk over active edges from the queued nodes; marks what it reaches.
void reach(const std::vector<std::vector<int>>& adjacent, const std::vector<Edge>& edges,
           std::deque<int> queue, std::vector<char>& mark, const std::vector<char>* allowed,
           std::vector<int>* visited) {
    while (!queue.empty()) {
        const int u = queue.front();
        queue.pop_front();
        if (visited) visited->push_back(u);
        for (int e : adjacent[size_t(u)]) {
            if (!edges[size_t(e)].active) continue;
            const int v = edges[size_t(e)].from == u ? edges[size_t(e)].to : edges[size_t(e)].from;
            if (mark[size_t(v)] || (allowed && !(*allowed)[size_t(v)])) continue;
            mark[size_t(v)] = 1;
            queue.push_back(v);
        }
    }
}

// Every edge's misfit at the poses q, kept or dropped alike: what the pair says against where
// its two clouds sit.
void measureResiduals(std::vector<Edge>& edges, const std::vector<glm::dmat3>& W, const std::vector<glm::dmat4>& q,
                      int n) {
    for (size_t ei = 0; ei < edges.size(); ++ei) {
        Edge& e = edges[ei];
        if (!validEdge(e, n)) {
            e.residualM = e.residualDeg = e.residualWeighted = 0.0;
            continue;
        }
        const Vec6 x = edgeError(q[size_t(e.from)], q[size_t(e.to)], e.relative);
        const glm::dvec3 rho(x[0], x[1], x[2]);
        e.residualM = glm::length(rho);
        e.residualDeg = glm::length(glm::dvec3(x[3], x[4], x[5])) * 180.0 / M_PI;
        e.residualWeighted = std::sqrt(std::max(0.0, glm::dot(rho, W[ei] * rho)));
    }
}

}  // namespace posegraph

namespace posegraph {

// One active edge's share of the normal equations H (N x N) and g at the poses q, its
// Jacobian by forward differences.
void addEdge(const Edge& e, const glm::dmat3& We, const glm::dmat3& WRe, const std::vector<int>& var, int N,
             const Options& o, std::vector<glm::dmat4>& q, std::vector<double>& H, std::vector<double>& g) {
    const double s = o.rotationScale;
    const Vec6 r = residual(e, q, s);
    double f = 1.0;
    robustLoss(o, squaredNorm(r, We, WRe), &f);
    // Columns: the six parameters of `from`, then of `to`.
    double J[6][12] = {};
    int col[12];
    int used = 0;
    const int ends[2] = {e.from, e.to};
    for (int side = 0; side < 2; ++side) {
        const int node = ends[side];
        if (var[size_t(node)] < 0) continue;
        for (int k = 0; k < 6; ++k) {
            if (o.levelled && (k == 3 || k == 4)) continue;
            Vec6 dx{};
            dx[size_t(k)] = 1e-6;
            const glm::dmat4 keep = q[size_t(node)];
            q[size_t(node)] = keep * expSe3(dx);
            const Vec6 r2 = residual(e, q, s);
            q[size_t(node)] = keep;
            for (int i = 0; i < 6; ++i) J[i][used] = (r2[size_t(i)] - r[size_t(i)]) / 1e-6;
            col[used++] = var[size_t(node)] * 6 + k;
        }
    }
    // W-hat = diag(W_e, WR_e).
    double Wr[6], WJ[6][12];
    for (int i = 0; i < 3; ++i) {
        Wr[i] = We[0][i] * r[0] + We[1][i] * r[1] + We[2][i] * r[2];
        Wr[i + 3] = WRe[0][i] * r[3] + WRe[1][i] * r[4] + WRe[2][i] * r[5];
        for (int c = 0; c < used; ++c) {
            WJ[i][c] = We[0][i] * J[0][c] + We[1][i] * J[1][c] + We[2][i] * J[2][c];
            WJ[i + 3][c] = WRe[0][i] * J[3][c] + WRe[1][i] * J[4][c] + WRe[2][i] * J[5][c];
        }
    }
    const double w = f * e.weight;
    for (int a = 0; a < used; ++a) {
        double ga = 0.0;
        for (int i = 0; i < 6; ++i) ga += J[i][a] * Wr[i];
        g[size_t(col[a])] += w * ga;
        for (int b = 0; b < used; ++b) {
            double h = 0.0;
            for (int i = 0; i < 6; ++i) h += J[i][a] * WJ[i][b];
            H[size_t(col[a]) * size_t(N) + size_t(col[b])] += w * h;
        }
    }
}

// Drops the active edges whose misfit or turn misfit stands out of the rest; returns how many.
int rejectEdges(std::vector<Edge>& edges, size_t nodes, const Options& o) {
    std::vector<double> res, turns;
    for (const Edge& e : edges)
        if (e.active) res.push_back(e.residualWeighted), turns.push_back(e.residualDeg);
    std::sort(res.begin(), res.end());
    std::sort(turns.begin(), turns.end());
    const double threshold = std::min(
        o.rejectResidual, std::max(o.rejectMedianFactor * res[res.size() / 2], o.rejectResidualFloor));
    const double turnThreshold = std::min(
        o.rejectTurnDeg, std::max(o.rejectMedianFactor * turns[turns.size() / 2], o.rejectTurnFloorDeg));
    std::vector<size_t> order;
    for (size_t e = 0; e < edges.size(); ++e)
        if (edges[e].active &&
            (edges[e].residualWeighted > threshold || edges[e].residualDeg > turnThreshold))
            order.push_back(e);
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return edges[x].residualWeighted > edges[y].residualWeighted; });
    const std::vector<std::vector<int>> adjacent = edgesAtNodes(edges, int(nodes));
    // Whether a and b are still joined by active edges.
    auto joined = [&](int a, int b) {
        std::vector<char> seen(nodes, 0);
        seen[size_t(a)] = 1;
        reach(adjacent, edges, std::deque<int>{a}, seen, nullptr, nullptr);
        return seen[size_t(b)] != 0;
    };
    int dropped = 0;
    for (size_t k : order) {
        Edge& e = edges[k];
        e.active = false;
        // A group's last link is kept: without it the group would float free, called placed.
        if (!joined(e.from, e.to)) {
            e.active = true;
            continue;
        }
        e.rejected = true;
        ++dropped;
    }
    return dropped;
}

// Levenberg-Marquardt rounds with rejection between them (the refinement of the solve).
void refine(std::vector<Node>& nodes, std::vector<Edge>& edges, const std::vector<glm::dmat3>& W,
            const std::vector<glm::dmat3>& WR, const std::vector<int>& var, int m, const Options& o, Report& rep,
            std::vector<glm::dmat4>& q) {
    const int N = 6 * m;
    double cost = totalCost(edges, q, W, WR, o);
    rep.costBefore = cost;
    std::vector<double> H(size_t(N) * size_t(N)), g(static_cast<size_t>(N));
    const int rounds = std::max(1, o.rejectionRounds);
    for (int round = 0; round < rounds; ++round) {
        rep.rounds = round + 1;
        double lambda = 1e-4;
        for (int iter = 1; iter <= std::max(1, o.iterations); ++iter) {
            std::fill(H.begin(), H.end(), 0.0);
            std::fill(g.begin(), g.end(), 0.0);
            for (size_t ei = 0; ei < edges.size(); ++ei)
                if (edges[ei].active) addEdge(edges[ei], W[ei], WR[ei], var, N, o, q, H, g);
            const LmOutcome step = levenbergMarquardtStep(
                H, g, N, var, q, cost, lambda, LmLimits{},
                [&](const std::vector<glm::dmat4>& c) { return totalCost(edges, c, W, WR, o); });
            if (step.taken) rep.iterations = iter;
            const bool taken = step.taken, last = step.last;
            if (!taken || last) break;
        }
        measureResiduals(edges, W, q, int(nodes.size()));
        int active = 0;
        for (const Edge& e : edges) active += e.active ? 1 : 0;
        if (round + 1 >= rounds || active <= 2) break;
        const int dropped = rejectEdges(edges, nodes.size(), o);
        if (dropped == 0) break;
        rep.rejected += dropped;
        rep.edges -= dropped;
        cost = totalCost(edges, q, W, WR, o);
    }
    rep.costAfter = cost;
}

// rejected is an output: it marks this solve's consensus drops and rejections only.
void screenEdges(std::vector<Edge>& edges, int n) {
    for (Edge& e : edges) {
        e.rejected = false;
        if (!validEdge(e, n) || !(e.weight > 0.0)) e.active = false;
    }
}

// Per edge the weight of its shift (rotation false) or its turn (true): identity unless the
// options weigh it by the edge's information.
std::vector<glm::dmat3> informationWeights(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                           const Options& o, bool rotation) {
    std::vector<glm::dmat3> W(edges.size(), glm::dmat3(1.0));
    if (rotation ? o.useRotationInformation : o.useInformation)
        for (size_t e = 0; e < edges.size(); ++e) {
            const glm::dmat3& I = rotation ? edges[e].rotationInformation : edges[e].information;
            bool any = false;
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r) any = any || I[c][r] != 0.0;
            if (edges[e].active && any) W[e] = informationWeight(I, edges[e], nodes, o);
        }
    return W;
}

// Poses and edges about the clouds' pivots; the scope puts them back.
void pivotAbout(PivotScope& scope, int n) {
    for (Node& nd : scope.nodes) {
        scope.savedPose.push_back(nd.pose);
        nd.pose = nd.pose * translation(nd.pivot);
    }
    for (size_t e = 0; e < scope.edges.size(); ++e) {
        Edge& ed = scope.edges[e];
        if (!validEdge(ed, n)) continue;
        scope.savedRelative[e] = ed.relative;
        scope.pivoted[e] = 1;
        ed.relative = translation(-scope.nodes[size_t(ed.from)].pivot) * ed.relative *
                      translation(scope.nodes[size_t(ed.to)].pivot);
    }
}

// The clouds fixed on the way in; false when there is none.
bool markFixed(std::vector<Node>& nodes, std::vector<char>& inputFixed) {
    inputFixed.assign(nodes.size(), 0);
    bool anyFixed = false;
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].connected = nodes[i].fixed;
        nodes[i].component = -1;
        inputFixed[i] = nodes[i].fixed;
        anyFixed = anyFixed || nodes[i].fixed;
    }
    return anyFixed;
}

// A group that no fixed cloud reaches is held at its best-linked cloud.
void pinLooseGroups(std::vector<Node>& nodes, const std::vector<Edge>& edges,
                    const std::vector<std::vector<int>>& adjacent, std::vector<char>& connected,
                    Report& rep) {
    const int n = int(nodes.size());
    std::vector<char> seen = connected;
    for (int i = 0; i < n; ++i) {
        if (seen[size_t(i)]) continue;
        std::vector<char> notConnected(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) notConnected[size_t(k)] = !connected[size_t(k)];
        std::vector<int> group;
        seen[size_t(i)] = 1;
        reach(adjacent, edges, std::deque<int>{i}, seen, &notConnected, &group);
        int hub = -1;
        double hubWeight = 0.0;
        for (int v : group) {
            double sum = 0.0;
            for (int e : adjacent[size_t(v)])
                if (edges[size_t(e)].active) sum += edges[size_t(e)].weight;
            if (hub < 0 || sum > hubWeight) hub = v, hubWeight = sum;
        }
        if (hub >= 0 && hubWeight > 0.0) {
            nodes[size_t(hub)].fixed = true;
            ++rep.pinnedClusters;
            for (int v : group) connected[size_t(v)] = 1;
        }
    }
}

// Marks the clouds a fixed or pinned cloud reaches; edges to the others take no part.
void connectToFixed(std::vector<Node>& nodes, std::vector<Edge>& edges,
                    const std::vector<std::vector<int>>& adjacent, Report& rep) {
    const int n = int(nodes.size());
    std::vector<char> connected(size_t(n), 0);
    std::deque<int> start;
    for (int i = 0; i < n; ++i)
        if (nodes[size_t(i)].fixed) connected[size_t(i)] = 1, start.push_back(i);
    reach(adjacent, edges, start, connected, nullptr, nullptr);
    pinLooseGroups(nodes, edges, adjacent, connected, rep);
    for (int i = 0; i < n; ++i) nodes[size_t(i)].connected = connected[size_t(i)];
    for (Edge& e : edges)
        if (e.active && (!connected[size_t(e.from)] || !connected[size_t(e.to)])) e.active = false;
}

// Components: first those of the clouds fixed on the way in, then the pinned groups'.
void numberComponents(std::vector<Node>& nodes, const std::vector<Edge>& edges,
                      const std::vector<std::vector<int>>& adjacent, const std::vector<char>& inputFixed) {
    const int n = int(nodes.size());
    int component = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i) {
            Node& nd = nodes[size_t(i)];
            const bool startsHere = pass == 0 ? (nd.fixed && inputFixed[size_t(i)]) : nd.connected;
            if (!startsHere || nd.component >= 0) continue;
            std::vector<char> mark(size_t(n), 0);
            mark[size_t(i)] = 1;
            std::vector<int> group;
            reach(adjacent, edges, std::deque<int>{i}, mark, nullptr, &group);
            for (int v : group) nodes[size_t(v)].component = component;
            ++component;
        }
}

// The poses the refinement starts from: the nodes', or each cloud laid by its heaviest edge
// to one already placed.
std::vector<glm::dmat4> startPoses(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                   const Options& o) {
    const int n = int(nodes.size());
    std::vector<glm::dmat4> q(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) q[size_t(i)] = nodes[size_t(i)].pose;
    if (!o.greedyPlacement) return q;
    std::vector<char> placed(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) placed[size_t(i)] = nodes[size_t(i)].fixed;
    for (;;) {
        int best = -1;
        for (size_t e = 0; e < edges.size(); ++e) {
            const Edge& ed = edges[e];
            if (!ed.active || placed[size_t(ed.from)] == placed[size_t(ed.to)]) continue;
            if (best < 0 || ed.weight > edges[size_t(best)].weight) best = int(e);
        }
        if (best < 0) break;
        const Edge& ed = edges[size_t(best)];
        if (!placed[size_t(ed.to)])
            q[size_t(ed.to)] = q[size_t(ed.from)] * ed.relative;
        else
            q[size_t(ed.from)] = q[size_t(ed.to)] * glm::inverse(ed.relative);
        placed[size_t(ed.from)] = placed[size_t(ed.to)] = 1;
    }
    return q;
}

// The free clouds' unknowns (var: a cloud's index among them, -1 held) and the report's
// counts; returns how many clouds are free.
int numberUnknowns(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                   const std::vector<char>& inputFixed, std::vector<int>& var, Report& rep) {
    const int n = int(nodes.size());
    var.assign(size_t(n), -1);
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const Node& nd = nodes[size_t(i)];
        if (nd.connected && !nd.fixed) var[size_t(i)] = m++;
        if (!nd.connected) ++rep.notConnected;
        if (inputFixed[size_t(i)]) ++rep.fixed;
    }
    rep.fixed += rep.pinnedClusters;
    rep.solved = m;
    for (const Edge& e : edges) rep.edges += e.active ? 1 : 0;
    return m;
}

// The RMS and largest misfit over the edges that took part to the end.
void summariseResiduals(const std::vector<Edge>& edges, Report& rep) {
    int active = 0;
    double sumM = 0.0, sumDeg = 0.0;
    for (const Edge& e : edges) {
        if (!e.active) continue;
        ++active;
        sumM += e.residualM * e.residualM;
        sumDeg += e.residualDeg * e.residualDeg;
        rep.maxM = std::max(rep.maxM, e.residualM);
        rep.maxDeg = std::max(rep.maxDeg, e.residualDeg);
    }
    if (active > 0) {
        rep.rmsM = std::sqrt(sumM / active);
        rep.rmsDeg = std::sqrt(sumDeg / active);
    }
}

}  // namespace posegraph

bool solve(std::vector<Node>& nodes, std::vector<Edge>& edges, const Options& o, Report* report) {
    using namespace posegraph;
    Report rep;
    auto finish = [&](bool ok) {
        if (report) *report = rep;
        return ok;
    };
    if (nodes.empty()) {
        rep.message = "no clouds";
        return finish(false);
    }
    const int n = int(nodes.size());
    screenEdges(edges, n);
    const std::vector<glm::dmat3> W = informationWeights(nodes, edges, o, false);
    const std::vector<glm::dmat3> WR = informationWeights(nodes, edges, o, true);
    PivotScope scope{nodes,
                     edges,
                     std::vector<glm::dmat4>(edges.size()),
                     std::vector<char>(edges.size(), 0),
                     {},
                     std::vector<char>(nodes.size(), 0)};
    pivotAbout(scope, n);
    std::vector<char> inputFixed;
    if (!markFixed(nodes, inputFixed)) {
        rep.message = "no fixed cloud";
        return finish(false);
    }
    int activeEdges = 0;
    for (const Edge& e : edges) activeEdges += e.active ? 1 : 0;
    if (o.consensus && activeEdges > 2) detail::consensus(nodes, edges, o, rep);
    const std::vector<std::vector<int>> adjacent = edgesAtNodes(edges, n);
    connectToFixed(nodes, edges, adjacent, rep);
    numberComponents(nodes, edges, adjacent, inputFixed);
    std::vector<glm::dmat4> q = startPoses(nodes, edges, o);
    std::vector<int> var;
    const int m = numberUnknowns(nodes, edges, inputFixed, var, rep);
    if (rep.edges == 0) {
        rep.message = "no usable edge between the clouds";
        return finish(false);
    }
    if (m == 0) {
        // Nothing free to move: the misfit is still measured where the clouds sit.
        rep.costBefore = rep.costAfter = totalCost(edges, q, W, WR, o);
        measureResiduals(edges, W, q, n);
    } else {
        refine(nodes, edges, W, WR, var, m, o, rep, q);
        for (int i = 0; i < n; ++i) {
            nodes[size_t(i)].pose = q[size_t(i)];
            scope.solved[size_t(i)] = var[size_t(i)] >= 0;
        }
    }
    summariseResiduals(edges, rep);
    return finish(true);
}

}  // namespace tolm::pg
