// Two parts joined only where independent pairs agree: a wrong pose found by chance rarely
// agrees with another through different scans, and where two sets agree on two places (alike
// rooms) neither is taken.
#include "registration/workflow/reg_part_joins.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace tolm {

namespace {

// Nodes joined to nothing are parts of their own, numbered below every solved part.
int32_t partOf(const std::vector<PartJoinNode>& nodes, int32_t n) {
    return nodes[size_t(n)].part >= 0 ? nodes[size_t(n)].part : -2 - n;
}

double turnDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat3 r = glm::transpose(glm::dmat3(a)) * glm::dmat3(b);
    const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) * 0.5, -1.0, 1.0);
    return std::acos(c) * 57.29577951308232;
}

struct Move {
    size_t pair = 0;
    int32_t moved = 0;  // the part the move carries
    glm::dmat4 m{1.0};  // world move of that part
};

}  // namespace

std::vector<size_t> agreeingPartJoins(const std::vector<PartJoinNode>& nodes, const std::vector<PartJoinPair>& pairs,
                                      const PartJoinLimits& limits) {
    // Each pair as the move of one part onto the other: the part with the higher number moves.
    std::map<std::pair<int32_t, int32_t>, std::vector<Move>> byParts;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const PartJoinPair& p = pairs[i];
        if (p.nodeA < 0 || p.nodeB < 0 || size_t(p.nodeA) >= nodes.size() || size_t(p.nodeB) >= nodes.size())
            continue;
        const int32_t pa = partOf(nodes, p.nodeA), pb = partOf(nodes, p.nodeB);
        if (pa == pb) continue;
        // P_B' = P_A x relative: the move of B's part is P_A x relative x inverse(P_B).
        const glm::dmat4 m = nodes[size_t(p.nodeA)].pose * p.relative * glm::inverse(nodes[size_t(p.nodeB)].pose);
        Move mv;
        mv.pair = i;
        mv.moved = std::max(pa, pb);
        mv.m = pb > pa ? m : glm::inverse(m);
        byParts[{std::min(pa, pb), std::max(pa, pb)}].push_back(mv);
    }
    std::vector<size_t> rows;
    for (const auto& [parts, moves] : byParts) {
        if (moves.size() < 2) continue;
        std::vector<glm::dvec3> stations;
        for (size_t n = 0; n < nodes.size(); ++n)
            if (partOf(nodes, int32_t(n)) == moves[0].moved)
                stations.push_back(glm::dvec3(nodes[n].pose * glm::dvec4(nodes[n].station, 1.0)));
        auto agree = [&](const Move& x, const Move& y) {
            if (turnDeg(x.m, y.m) > limits.degrees) return false;
            for (const glm::dvec3& s : stations)
                if (glm::length(glm::dvec3(x.m * glm::dvec4(s, 1.0)) - glm::dvec3(y.m * glm::dvec4(s, 1.0))) >
                    limits.metres)
                    return false;
            return true;
        };
        // The largest set that agrees with one of its pairs, and whether another set of two or
        // more, sharing none of its pairs, agrees on a place of its own.
        std::vector<size_t> best;
        for (size_t i = 0; i < moves.size(); ++i) {
            std::vector<size_t> set;
            for (size_t j = 0; j < moves.size(); ++j)
                if (j == i || agree(moves[i], moves[j])) set.push_back(j);
            if (set.size() > best.size()) best = set;
        }
        if (best.size() < 2) continue;
        // Pairs that share a scan of a part of several scans are not independent: both see the
        // other part through that one scan's view (a doorway's thin view of a facade turns
        // them alike). A part of one scan is in every pair that joins it.
        const int32_t fixedPart = parts.first, movedPart = parts.second;
        auto sideOf = [&](const Move& mv, int32_t part) {
            const PartJoinPair& p = pairs[mv.pair];
            return partOf(nodes, p.nodeA) == part ? p.nodeA : p.nodeB;
        };
        auto manyScans = [&](int32_t part) {
            int32_t count = 0;
            for (size_t n = 0; n < nodes.size(); ++n) count += partOf(nodes, int32_t(n)) == part;
            return count > 1;
        };
        bool independent = false;
        for (size_t i = 0; i < best.size() && !independent; ++i)
            for (size_t j = i + 1; j < best.size() && !independent; ++j) {
                const Move& x = moves[best[i]];
                const Move& y = moves[best[j]];
                independent = (!manyScans(fixedPart) || sideOf(x, fixedPart) != sideOf(y, fixedPart)) &&
                              (!manyScans(movedPart) || sideOf(x, movedPart) != sideOf(y, movedPart));
            }
        if (!independent) continue;
        bool rival = false;
        for (size_t i = 0; i < moves.size() && !rival; ++i) {
            if (std::find(best.begin(), best.end(), i) != best.end()) continue;
            for (size_t j = 0; j < moves.size() && !rival; ++j)
                rival = j != i && std::find(best.begin(), best.end(), j) == best.end() && agree(moves[i], moves[j]);
        }
        if (rival) continue;
        for (size_t k : best) rows.push_back(pairs[moves[k].pair].row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace tolm
