// The gates decide row by row; every test is written so that a figure that is not a number
// fails it (a NaN compares false, so each limit reads "not within" rather than "beyond").
#include "registration/workflow/reg_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <unordered_set>

#include "registration/engines/search_params.h"
#include "registration/workflow/reg_passes.h"

namespace tolm {

namespace {

const SearchParams& siteParams() {
    static const SearchParams p;  // built once, thread-safe
    return p;
}

double siteRmseGate(const RegGateContext& c) {
    const SearchParams& p = siteParams();
    // The pair's RMSE is judged against its scanners' own noise as the search judged it.
    return noiseScaledRmseGate(p, p.maxRmse, std::sqrt(0.5 * (c.noiseA * c.noiseA + c.noiseB * c.noiseB)));
}

// The near and far sets of an indoor job in survey order: what tells a room from its twin.
bool surveyOrderGatesAccept(const RegPair& row, const RegGateSettings& s, const RegGateContext& c) {
    const RegResult& r = row.result;
    const SearchParams& p = siteParams();
    const bool bothIndoor = c.detectedKindA == 1 && c.detectedKindB == 1;
    if (!s.surveyOrderGates || !(c.indoorJob || bothIndoor) || c.orderA < 0 || c.orderB < 0) return true;
    const int d = std::abs(c.orderA - c.orderB);
    const bool near = d <= p.nearSetups;
    if (!near && !c.allTimed) return true;
    const std::array<double, 4>& g = near ? p.nearGates : p.farGates;
    if (!(r.fitness >= g[1])) return false;
    if (r.hasStructure && !(r.structure >= g[2])) return false;
    if (!(r.rmse <= g[0] * siteRmseGate(c))) return false;
    if (g[3] > -1.5 && r.colour > -1.5 && !(r.colour >= g[3])) return false;
    return true;
}

// Whether a row's fit matched `count` structure points, a count of a sample as full as the
// search's ICP takes, read in proportion to the sample the row's evaluation read: a sparse
// scan (a yard seen through a door at a job's low density) holds the same walls in fewer points.
bool enoughStructurePoints(const RegResult& r, int32_t count) {
    return r.structureMatched >= structurePointsOfSample(count, r.evalPoints, siteParams().icp.maxPoints);
}

bool sitePartAccepts(const RegPair& row, const RegGateSettings& s, const RegGateContext& c) {
    const RegResult& r = row.result;
    const SearchParams& p = siteParams();
    if (!surveyOrderGatesAccept(row, s, c)) return false;
    if (!enoughStructurePoints(r, p.minStructurePoints)) return false;
    if (!(r.rmse <= siteRmseGate(c))) return false;
    if (!(r.fitness >= p.minOverlap)) return false;
    if (r.hasStructure && !(r.structure >= p.minStructureOverlap)) return false;
    return true;
}

bool resultGatesAccept(const RegResult& r, const RegGateSettings& s) {
    if (r.hasStructure && (!(r.structure >= s.minStructure) || r.structureMatched < s.minStructurePoints))
        return false;
    if (!(r.rmse <= s.maxRmse)) return false;
    if (!(r.fitness >= s.minFitness)) return false;
    if (!(r.margin >= s.minMargin)) return false;
    if (s.requireConfident && !r.confident) return false;
    return true;
}

// A rerun from inside one solved block that lands near where the block stands its clouds reads
// the block's layout again, not a twin's: it is held to the gates Register and solve holds its
// own rows to, and like every row under the site gates it must read structure.
bool blockRowAccepts(const RegPair& row, const RegGateSettings& s, const RegGateContext& c) {
    if (!row.withinBlock || row.result.structureMatched < s.minStructurePoints) return false;
    if (!(row.stationMove <= kWithinBlockCaptureM) || !(row.turn <= kWithinBlockTurnDeg)) return false;
    return surveyOrderGatesAccept(row, s, c) && resultGatesAccept(row.result, s);
}

}  // namespace

bool rowMovesBeyondMaxMove(const RegPair& row, double maxMove) {
    // The row's own turn about the reference station moves this station by up to
    // 2 sin(turn / 2) x their distance; beyond that the move is Max move's to allow.
    const double leverM = 2.0 * std::sin(row.turn * 0.008726646259971648) * row.stationDistance;
    return !(row.stationMove <= maxMove + leverM);
}

bool pairPassesGates(const RegPair& row, const RegGateSettings& s, const RegGateContext& c) {
    if (row.state != kPairPose) return false;
    if (row.hand == 0 || row.hand == 1) return row.hand == 1;
    if (s.freeSpaceGate && c.freeSpaceExceeded) return false;
    // Whatever the other figures say: a wall's room side laid onto its street side.
    if (row.result.backToBack > kMostlyBackToBack) return false;
    // Nor a pose that tilts its scans against their own levels, or one whose tilt its reach held
    // where nothing of the scans' own does.
    if (row.levelOffDeg > kPairLevelOffDeg || row.tiltAtReach) return false;
    if ((s.engine == 0 || s.fineOnly) && !row.searchFound) {
        if (rowMovesBeyondMaxMove(row, s.maxMove)) return false;
        if (!(row.turn <= s.maxTurn)) return false;
        if (s.stationSeparation > 0.0 && row.landing < s.stationSeparation) return false;
    }
    if (row.result.layoutSettled) return true;
    // The search's verdict on a pose stands for a second reading of it: a rerun a hair below a
    // site gate must not drop a block's only bridge. Nor do the site gates drop a doorway's rows
    // inside a block the search's solve already stands.
    if (c.siteGates && s.engine == 0)
        return sitePartAccepts(row, s, c) || (c.found && pairRerunHoldsFound(row, *c.found)) ||
               blockRowAccepts(row, s, c);
    return resultGatesAccept(row.result, s);
}

bool connectionConfidence(double overlap, double rmse, bool hasStructure, double structure, double colour,
                          double* out) {
    if (!(overlap > 0.0) && !(rmse > 0.0)) return false;
    const double a = std::clamp((overlap - 0.05) * 4.0, 0.0, 1.0);
    const double b = std::clamp((0.035 - rmse) / 0.025, 0.0, 1.0);
    if (std::isnan(a) || std::isnan(b)) return false;
    double product = a * b;
    int count = 2;
    if (hasStructure && structure >= 0.0) {
        product *= 0.3 + 0.7 * std::clamp(structure / 0.15, 0.0, 1.0);
        count = 3;
    }
    if (colour > -1.5) {
        product *= 0.4 + 0.6 * std::clamp((colour - 0.1) / 0.4, 0.0, 1.0);
        count += 1;
    }
    if (out) *out = std::pow(product, 1.0 / count);
    return true;
}

std::vector<uint64_t> acceptedNeighboursOf(uint64_t id, const std::vector<RegPair>& rows,
                                           const std::vector<uint8_t>& accepted, const std::vector<CloudLink>& links) {
    std::vector<uint64_t> out;
    auto add = [&](uint64_t other) {
        if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i >= accepted.size() || !accepted[i]) continue;
        if (rows[i].idA == id)
            add(rows[i].idB);
        else if (rows[i].idB == id)
            add(rows[i].idA);
    }
    for (const CloudLink& l : links) {
        if (l.idA == id)
            add(l.idB);
        else if (l.idB == id)
            add(l.idA);
    }
    return out;
}

int graphHops(const std::unordered_map<uint64_t, std::vector<uint64_t>>& adjacency, uint64_t a, uint64_t b) {
    std::unordered_map<uint64_t, int> dist{{a, 0}};
    std::deque<uint64_t> queue{a};
    while (!queue.empty()) {
        const uint64_t at = queue.front();
        queue.pop_front();
        const int d = dist[at];
        if (at == b) return d;
        auto it = adjacency.find(at);
        if (it == adjacency.end()) continue;
        for (uint64_t next : it->second)
            if (dist.emplace(next, d + 1).second) queue.push_back(next);
    }
    return -1;
}

bool pairForNextPass(const std::unordered_map<uint64_t, std::vector<uint64_t>>& used, uint64_t a, uint64_t b,
                     bool longLoops) {
    const int hops = graphHops(used, a, b);
    return hops < 0 || (longLoops && hops >= 3);
}

std::unordered_set<uint64_t> reachedOver(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                         const std::vector<uint64_t>& starts, size_t skip,
                                         const std::unordered_set<uint64_t>* within) {
    auto inside = [&](uint64_t id) { return !within || within->count(id) > 0; };
    std::unordered_map<uint64_t, std::vector<uint64_t>> adj;
    for (size_t k = 0; k < edges.size(); ++k) {
        if (k == skip || !inside(edges[k].first) || !inside(edges[k].second)) continue;
        adj[edges[k].first].push_back(edges[k].second);
        adj[edges[k].second].push_back(edges[k].first);
    }
    std::unordered_set<uint64_t> seen;
    std::deque<uint64_t> queue;
    for (uint64_t id : starts)
        if (inside(id) && seen.insert(id).second) queue.push_back(id);
    while (!queue.empty()) {
        const uint64_t at = queue.front();
        queue.pop_front();
        for (uint64_t next : adj[at])
            if (seen.insert(next).second) queue.push_back(next);
    }
    return seen;
}

std::vector<RegBridge> findBridges(const std::vector<std::pair<uint64_t, uint64_t>>& edges) {
    std::unordered_set<uint64_t> all;
    for (const auto& [a, b] : edges) {
        all.insert(a);
        all.insert(b);
    }
    std::vector<RegBridge> out;
    for (size_t e = 0; e < edges.size(); ++e) {
        const std::unordered_set<uint64_t> seen = reachedOver(edges, {edges[e].first}, e);
        if (seen.count(edges[e].second)) continue;
        const int fromA = static_cast<int>(seen.size());
        const int others = static_cast<int>(all.size()) - fromA;
        out.push_back({edges[e].first, edges[e].second, std::min(fromA, others)});
    }
    return out;
}

bool joinedByTwoChains(const std::vector<std::pair<uint64_t, uint64_t>>& edges, uint64_t a, uint64_t b) {
    if (a == b) return false;
    std::vector<std::pair<uint64_t, uint64_t>> looped;
    for (size_t e = 0; e < edges.size(); ++e)
        if (reachedOver(edges, {edges[e].first}, e).count(edges[e].second)) looped.push_back(edges[e]);
    return reachedOver(looped, {a}).count(b) > 0;
}

namespace {

// Whether the row's pose lies within maxM and maxDeg of the pose the search found for the pair
// (`found`, either way round).
bool landsNearFound(const RegPair& row, const RegPair& found, double maxM, double maxDeg) {
    const glm::dmat4 pose = found.idA == row.idA ? found.measured : glm::inverse(found.measured);
    const glm::dmat4 d = glm::inverse(pose) * row.measured;
    return glm::length(glm::dvec3(d[3])) <= maxM && rotationAngleDeg(d) <= maxDeg;
}

}  // namespace

bool pairSettledAsFound(const RegPair& row, const RegPair& found) {
    return found.result.freeSettled && row.result.confident && landsNearFound(row, found, 0.3, 2.0);
}

bool pairRerunHoldsFound(const RegPair& row, const RegPair& found) {
    return row.result.confident && landsNearFound(row, found, kSamePoseAsFoundM, kSamePoseAsFoundDeg);
}

bool pairDoubted(const RegPair& r, const std::unordered_set<uint64_t>& alike) {
    return r.hand != 1 && (!r.result.confident || alike.count(r.idA) || alike.count(r.idB));
}

bool pairCannotTellAlong(const RegPair& r) {
    return r.hand != 1 && r.result.condT > 0.0 && r.result.condT < kPairWeakHold;
}

bool rowIsPathBesideJoin(const RegPair& r, bool forDoubt) {
    return !r.readAcrossJoin || (!forDoubt && !pairCannotTellAlong(r));
}

std::vector<uint64_t> cloudsBehindDoubtedBridges(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                                 const std::vector<char>& doubted,
                                                 const std::unordered_set<uint64_t>& anchors,
                                                 std::vector<size_t>* holding) {
    std::vector<uint64_t> out;
    std::unordered_set<uint64_t> added;
    auto holdsAnchor = [&](const std::unordered_set<uint64_t>& side) {
        return std::any_of(side.begin(), side.end(), [&](uint64_t id) { return anchors.count(id) > 0; });
    };
    for (size_t e = 0; e < edges.size() && e < doubted.size(); ++e) {
        if (!doubted[e]) continue;
        const std::unordered_set<uint64_t> a = reachedOver(edges, {edges[e].first}, e);
        if (a.count(edges[e].second)) continue;  // another path joins its ends: a loop holds it
        const std::unordered_set<uint64_t> b = reachedOver(edges, {edges[e].second}, e);
        const bool anchorA = holdsAnchor(a), anchorB = holdsAnchor(b);
        if (anchorA == anchorB) continue;
        if (holding) holding->push_back(e);
        for (uint64_t id : anchorA ? b : a)
            if (added.insert(id).second) out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

const char* noPairsText() {
    return "No pairs yet -- Point cloud edit > Batch registration > Register options > Find pairs (or Register and "
           "solve, which finds them itself).";
}

const char* pairStatusText(const RegPair& row) {
    switch (row.state) {
        case kPairQueued: return "queued";
        case kPairRunning: return "running";
        case kPairPose: return "pose";
        default: return row.result.error.empty() ? "no pose" : "failed";
    }
}

double upperMedian(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

std::string noPairsNote(const NoPairsFacts& f) {
    char text[320];
    if (f.clouds < 2) return " -- Find pairs needs two or more picked clouds with points.";
    if (f.pairsWithoutStationLimit) {
        std::snprintf(text, sizeof text,
                      " -- the clouds that overlap lie too far apart by their estimated stations (limit %.1f m): "
                      "raise Max station distance.",
                      f.limit);
        return text;
    }
    if (f.pairsWithoutClasses)
        return " -- the only overlaps are between an indoor and an outdoor cloud: switch Indoor and outdoor apart "
               "off to pair them.";
    // The search compares the clouds where they lie now, so clouds far from their places share
    // nothing.
    std::snprintf(text, sizeof text,
                  " -- no two clouds share %.0f%% of their occupied %.2f m voxels where they lie now: put them "
                  "roughly in place first (Global register needs no start), or lower Minimum overlap.",
                  100.0 * f.minOverlap, f.voxel);
    return text;
}

}  // namespace tolm
