#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "registration/adjust/pose_graph_detail.h"
#include "registration/engines/range_panorama.h"

namespace tolm::pg::detail {

namespace {

// The angle of a pose's rotation, radians.
double turnOf(const glm::dmat4& D) {
    return std::acos(std::clamp((D[0][0] + D[1][1] + D[2][2] - 1.0) / 2.0, -1.0, 1.0));
}

// How far a pose lies from another at the cloud's pivot (metres) and in turn (radians). The
// consensus runs on poses about the pivots (pivotAbout), so the pivot is each pose's own origin:
// taken once more, a scan's few degrees of start turn read as metres at a point as far from it as
// it stands from the frame's origin, and the set of pairs that kept it where it started lost its
// votes.
std::pair<double, double> apart(const glm::dmat4& a, const glm::dmat4& b) {
    return {glm::length(glm::dvec3(a[3]) - glm::dvec3(b[3])), turnOf(glm::inverse(a) * b)};
}

// Whether two placements put a cloud, or a pair's two clouds, apart: by more than an edge may
// miss by and still agree. Within it the two are one placement with its noise; beyond it an
// edge that one agrees with and the other not is told apart by where the clouds sit, or by
// nothing (a triangle of alike rooms that misses by half a metre is no less a twin than one
// that misses by a room).
bool placedApart(double move, double turn, const Options& o) {
    return move > o.consensusMaxMove || turn > o.consensusMaxTurnDeg * M_PI / 180.0;
}

}  // namespace

Vec6 edgeError(const glm::dmat4& qFrom, const glm::dmat4& qTo, const glm::dmat4& relative) {
    return logSe3(glm::inverse(relative) * glm::inverse(qFrom) * qTo);
}

void spanningTree(const std::vector<int>& candidates, const std::vector<double>& key,
                  const std::vector<Edge>& edges, int nodeCount, std::vector<int>& tree) {
    tree.clear();
    std::vector<int> sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](int a, int b) { return key[size_t(a)] > key[size_t(b)]; });
    std::vector<int> parent(static_cast<size_t>(nodeCount));
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&parent](int x) {
        while (parent[size_t(x)] != x) {
            parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
            x = parent[size_t(x)];
        }
        return x;
    };
    for (int e : sorted) {
        const int a = root(edges[size_t(e)].from), b = root(edges[size_t(e)].to);
        if (a == b) continue;
        parent[size_t(a)] = b;
        tree.push_back(e);
    }
}

void propagate(const std::vector<int>& tree, const std::vector<Edge>& edges, const std::vector<Node>& nodes,
               std::vector<glm::dmat4>& poses, std::vector<char>& placed) {
    const size_t n = nodes.size();
    std::vector<std::vector<int>> adjacent(n);
    for (int e : tree) {
        adjacent[size_t(edges[size_t(e)].from)].push_back(e);
        adjacent[size_t(edges[size_t(e)].to)].push_back(e);
    }
    placed.assign(n, 0);
    std::vector<int> queue;
    auto walk = [&](int start) {
        poses[size_t(start)] = nodes[size_t(start)].pose;
        placed[size_t(start)] = 1;
        queue.assign(1, start);
        for (size_t head = 0; head < queue.size(); ++head) {
            const int u = queue[head];
            for (int e : adjacent[size_t(u)]) {
                const Edge& ed = edges[size_t(e)];
                const int v = ed.from == u ? ed.to : ed.from;
                if (placed[size_t(v)]) continue;
                poses[size_t(v)] = ed.from == u ? poses[size_t(u)] * ed.relative
                                                : poses[size_t(u)] * glm::inverse(ed.relative);
                placed[size_t(v)] = 1;
                queue.push_back(v);
            }
        }
    };
    for (size_t i = 0; i < n; ++i)
        if (nodes[i].fixed && !placed[i]) walk(int(i));
    for (;;) {
        int best = -1;
        for (size_t i = 0; i < n; ++i)
            if (!placed[i] && !adjacent[i].empty() &&
                (best < 0 || adjacent[i].size() > adjacent[size_t(best)].size()))
                best = int(i);
        if (best < 0) break;
        walk(best);
    }
}

bool votes(const Edge& e) { return !(e.fromSolvedLayout && e.stretchBeyond); }

int agreement(const std::vector<int>& candidates, const std::vector<Edge>& edges,
              const std::vector<glm::dmat4>& poses, const std::vector<char>& placed, const Options& options,
              std::vector<char>& agrees) {
    agrees.assign(edges.size(), 0);
    const double maxTurn = options.consensusMaxTurnDeg * M_PI / 180.0;
    int count = 0;
    for (int e : candidates) {
        const Edge& ed = edges[size_t(e)];
        if (!placed[size_t(ed.from)] || !placed[size_t(ed.to)]) continue;
        const glm::dmat4 E =
            glm::inverse(ed.relative) * glm::inverse(poses[size_t(ed.from)]) * poses[size_t(ed.to)];
        const double move = glm::length(glm::dvec3(E[3]));
        const double turn = turnOf(E);
        if (move <= options.consensusMaxMove && turn <= maxTurn) {
            agrees[size_t(e)] = 1;
            count += votes(ed) ? 1 : 0;
        }
    }
    return count;
}

namespace {

// The free clouds a placement keeps near where they started (see Options::startMaxMove).
int startVotes(const std::vector<Node>& nodes, const std::vector<glm::dmat4>& poses, const std::vector<char>& placed,
               const Options& options) {
    if (!(options.startMaxMove > 0.0)) return 0;
    const double maxTurn = options.startMaxTurnDeg * M_PI / 180.0;
    int votes = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].fixed || !placed[i]) continue;
        const auto [move, turn] = apart(nodes[i].pose, poses[i]);
        votes += move <= options.startMaxMove && turn <= maxTurn ? 1 : 0;
    }
    return votes;
}

// A trial that agreed with as many edges as the best: its agreeing edges and its placement.
struct PgTie {
    std::vector<char> agrees;
    std::vector<glm::dmat4> poses;
    std::vector<char> placed;
};

// Whether placement w keeps the clouds nearer where they started than placement t: every cloud
// the two place apart (placedApart) lies nearer its start in w by more
// than that tolerance, in move or in turn and no farther in the other. Where the user set the
// clouds tells twin sets of pairs apart only so.
bool nearerTheStart(const std::vector<Node>& nodes, const PgTie& w, const PgTie& t, const Options& options) {
    const double tol = options.consensusMaxMove, tolTurn = options.consensusMaxTurnDeg * M_PI / 180.0;
    int told = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].fixed || !w.placed[i] || !t.placed[i]) continue;
        const auto [move, turn] = apart(w.poses[i], t.poses[i]);
        if (!placedApart(move, turn, options)) continue;
        const auto [mw, rw] = apart(nodes[i].pose, w.poses[i]);
        const auto [mt, rt] = apart(nodes[i].pose, t.poses[i]);
        const bool nearer = (mw + tol < mt && rw <= rt + tolTurn) || (rw + tolTurn < rt && mw <= mt + tol);
        if (!nearer) return false;
        ++told;
    }
    return told > 0;
}

// Whether the edges only placement w agrees with contradict what the scanners saw clearly less
// than those only t agrees with: each one's worse way below each other's worse way, beyond the
// sampling noise of the shares (not measured: nothing told).
bool cleanerEdges(const std::vector<int>& candidates, const std::vector<Edge>& edges, const PgTie& w,
                  const PgTie& t) {
    std::vector<const Edge*> onlyW, onlyT;
    for (int e : candidates) {
        if (w.agrees[size_t(e)] && !t.agrees[size_t(e)]) onlyW.push_back(&edges[size_t(e)]);
        if (t.agrees[size_t(e)] && !w.agrees[size_t(e)]) onlyT.push_back(&edges[size_t(e)]);
    }
    if (onlyW.empty() || onlyT.empty()) return false;
    for (const Edge* a : onlyW)
        for (const Edge* b : onlyT)
            if (!freeSpaceWorseWayClearlyBelow(a->freeSpace, a->freeTested, b->freeSpace, b->freeTested)) return false;
    return true;
}

// Whether every edge only placement t agrees with met its scans only stretched beyond any
// scanner (Edge::stretchBeyond) and none of those only w agrees with did. Alike rooms lay on
// each other unstretched, so the mark tells a fit that did not settle rather than a twin.
bool plainerEdges(const std::vector<int>& candidates, const std::vector<Edge>& edges, const PgTie& w,
                  const PgTie& t) {
    bool onlyW = false, onlyT = false;
    for (int e : candidates) {
        const bool inW = w.agrees[size_t(e)], inT = t.agrees[size_t(e)];
        if (inW == inT) continue;
        const bool marked = edges[size_t(e)].stretchBeyond;
        if (marked != inT) return false;  // a mark on w's side, or none on t's
        (inW ? onlyW : onlyT) = true;
    }
    return onlyW && onlyT;
}

// Whether placement w is to be taken over t: its clouds nearer where they started, its edges
// cleaner in the free space or plainer in their fits, and t so on none of them.
bool preferred(const std::vector<Node>& nodes, const std::vector<int>& candidates, const std::vector<Edge>& edges,
               const PgTie& w, const PgTie& t, const Options& options) {
    const bool start = options.startMaxMove > 0.0;
    const bool forW = (start && nearerTheStart(nodes, w, t, options)) ||
                      cleanerEdges(candidates, edges, w, t) || plainerEdges(candidates, edges, w, t);
    const bool forT = (start && nearerTheStart(nodes, t, w, options)) ||
                      cleanerEdges(candidates, edges, t, w) || plainerEdges(candidates, edges, t, w);
    return forW && !forT;
}

}  // namespace

void consensus(const std::vector<Node>& nodes, std::vector<Edge>& edges, const Options& options,
               Report& report) {
    std::vector<int> candidates;
    for (size_t e = 0; e < edges.size(); ++e)
        if (edges[e].active) candidates.push_back(int(e));
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> key(edges.size(), 0.0);
    std::vector<int> tree;
    std::vector<glm::dmat4> poses(nodes.size(), glm::dmat4(1.0));
    std::vector<char> placed, agrees, bestAgrees, bestPlaced;
    std::vector<glm::dmat4> bestPoses;
    std::vector<PgTie> ties;
    int best = -1;
    const int n = int(nodes.size());
    const int trials = std::max(1, options.consensusTrials);
    for (int t = 0; t < trials; ++t) {
        for (int e : candidates) {
            if (t % 4 == 3) {
                key[size_t(e)] = uniform(rng);
            } else {
                const double z = normal(rng);
                key[size_t(e)] = std::log(std::max(edges[size_t(e)].weight, 1e-12)) + 1.5 * z;
            }
        }
        spanningTree(candidates, key, edges, n, tree);
        propagate(tree, edges, nodes, poses, placed);
        const int count =
            agreement(candidates, edges, poses, placed, options, agrees) + startVotes(nodes, poses, placed, options);
        if (count > best) {
            best = count;
            bestAgrees = agrees;
            bestPoses = poses;
            bestPlaced = placed;
            ties.clear();
        } else if (count == best && agrees != bestAgrees && ties.size() < 8 &&
                   std::none_of(ties.begin(), ties.end(), [&](const PgTie& t) { return t.agrees == agrees; })) {
            ties.push_back({agrees, poses, placed});
        }
    }
    // Refine: a tree over the agreeing edges alone, heaviest first.
    for (int pass = 0; pass < 6 && best >= 1; ++pass) {
        std::vector<int> agreeing;
        for (int e : candidates)
            if (bestAgrees[size_t(e)]) {
                agreeing.push_back(e);
                key[size_t(e)] = edges[size_t(e)].weight;
            }
        spanningTree(agreeing, key, edges, n, tree);
        propagate(tree, edges, nodes, poses, placed);
        const int count =
            agreement(candidates, edges, poses, placed, options, agrees) + startVotes(nodes, poses, placed, options);
        if (count <= best) break;
        best = count;
        bestAgrees = agrees;
        bestPoses = poses;
        bestPlaced = placed;
        ties.clear();  // a better set than any tie: nothing left to choose between
    }
    // Sets as large as each other: one that keeps the clouds nearer where they started, or whose
    // own edges contradict the scanners clearly less, than every other stands alone.
    if (!ties.empty()) {
        ties.push_back({bestAgrees, bestPoses, bestPlaced});
        for (size_t w = 0; w < ties.size(); ++w) {
            bool wins = true;
            for (size_t t = 0; t < ties.size() && wins; ++t)
                wins = t == w || preferred(nodes, candidates, edges, ties[w], ties[t], options);
            if (!wins) continue;
            bestAgrees = ties[w].agrees;
            bestPoses = ties[w].poses;
            bestPlaced = ties[w].placed;
            ties.clear();
            break;
        }
        if (!ties.empty()) ties.pop_back();
    }
    // Another set as large as the best that places some pair of clouds elsewhere: the pairs
    // can tell neither apart, so the edges they disagree on are dropped rather than one set
    // taken by chance (two like rooms give such twins; a cloud they alone held stays apart).
    std::vector<char> contested(edges.size(), 0);
    for (const PgTie& t : ties)
        for (int e : candidates) {
            const Edge& ed = edges[size_t(e)];
            const size_t a = size_t(ed.from), b = size_t(ed.to);
            if (t.agrees[size_t(e)] == bestAgrees[size_t(e)] || !bestPlaced[a] || !bestPlaced[b] || !t.placed[a] ||
                !t.placed[b])
                continue;
            const glm::dmat4 D = glm::inverse(glm::inverse(bestPoses[a]) * bestPoses[b]) *
                                 (glm::inverse(t.poses[a]) * t.poses[b]);
            if (placedApart(glm::length(glm::dvec3(D[3])), turnOf(D), options)) contested[size_t(e)] = 1;
        }
    for (int e : candidates)
        if (contested[size_t(e)]) {
            bestAgrees[size_t(e)] = 0;
            ++report.consensusAmbiguous;
        }
    for (int e : candidates) {
        if (bestAgrees.empty() || !bestAgrees[size_t(e)]) {
            edges[size_t(e)].active = false;
            edges[size_t(e)].rejected = true;
            ++report.consensusDropped;
        } else {
            ++report.consensusKept;
        }
    }
}

}  // namespace tolm::pg::detail
