// Which clouds a pose-graph solve placed that it cannot vouch for: behind a doubted or
// slid pair only, joined by a twin the passes could not tell, contradicted by the search's own
// pair, or tilted with nothing holding the tilt. Those are moved but not called solved.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "registration/workflow/global_register.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/tilt_note.h"
#include "registration/workflow/gui/app_reg_solve_parts.h"
#include "shell/gui/cloud_slot.h"

namespace {

using tolm::solveparts::KeptPairs;
using tolm::solveparts::SolveEdges;
using tolm::solveparts::SolveNodes;
using tolm::solveparts::rgAnchors;
using tolm::solveparts::rgKeptPairs;

std::string rgPairName(tolm::AppServices& sv, const std::pair<uint64_t, uint64_t>& pair) {
    const char* na = sv.cloudNameById(pair.first);
    const char* nb = sv.cloudNameById(pair.second);
    return std::string(na ? na : "?") + " - " + (nb ? nb : "?");
}

// The clouds behind the bridges of the kept pairs marked in marks (one per kept pair, in
// rgKeptPairs' order) that hold them to the fixed cloud, into held; those pairs' names into pairs.
void rgBehindMarkedBridges(tolm::AppServices& sv, const SolveNodes& sn,
                           const std::vector<std::pair<uint64_t, uint64_t>>& usedPairs, const std::vector<char>& marks,
                           std::set<uint64_t>& held, std::vector<std::string>& pairs) {
    std::vector<size_t> holding;
    const std::vector<uint64_t> behind = tolm::cloudsBehindDoubtedBridges(usedPairs, marks, rgAnchors(sv, sn), &holding);
    held.insert(behind.begin(), behind.end());
    for (size_t e : holding) pairs.push_back(rgPairName(sv, usedPairs[e]));
}

// Each marked pair on its own, so that one whose scans another reason already holds is not
// named: the clouds behind it that none of taken holds into held, its name (and why, if any)
// into pairs.
void rgBehindEachMarked(tolm::AppServices& sv, const SolveNodes& sn,
                        const std::vector<std::pair<uint64_t, uint64_t>>& usedPairs, const std::vector<char>& marks,
                        const std::vector<const std::set<uint64_t>*>& taken, std::set<uint64_t>& held,
                        std::vector<std::string>& pairs, const std::function<std::string(size_t)>& why = {}) {
    for (size_t e = 0; e < marks.size(); ++e) {
        if (!marks[e]) continue;
        std::vector<char> one(marks.size(), 0);
        one[e] = 1;
        std::set<uint64_t> behind;
        std::vector<std::string> pair;
        rgBehindMarkedBridges(sv, sn, usedPairs, one, behind, pair);
        bool named = false;
        for (uint64_t id : behind)
            if (std::none_of(taken.begin(), taken.end(), [id](const std::set<uint64_t>* t) { return t->count(id) > 0; })) {
                held.insert(id);
                named = true;
            }
        if (!named) continue;
        for (const std::string& n : pair) pairs.push_back(why ? n + " (" + why(e) + ")" : n);
    }
}

// Per kept row (rows) marked in along, the direction it cannot tell, in the axes the solve gave.
std::vector<glm::dvec3> rgWeakDirections(tolm::RegRunState& wf, const SolveNodes& sn, const std::vector<size_t>& rows,
                                         const std::vector<char>& along) {
    std::vector<glm::dvec3> dirs(rows.size(), glm::dvec3(0.0));
    for (size_t e = 0; e < rows.size(); ++e) {
        const tolm::RegPair& r = wf.regPairs[rows[e]];
        const auto b = sn.nodeOf.find(r.idB);
        if (along[e] && b != sn.nodeOf.end()) dirs[e] = tolm::pairWeakestDirection(r, sn.nodes[size_t(b->second)].pose);
    }
    return dirs;
}

// The rows refused only for the little they share, sure of their pose as the bundle bridge reads
// it (with the overlap read on sparsely held surfaces) and not holding a tilt only their reach
// held, between two clouds of one part the solve placed.
std::vector<tolm::AcrossRow> rgAcrossRows(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn) {
    std::vector<tolm::AcrossRow> out;
    for (const tolm::RegPair& r : wf.regPairs) {
        const auto a = sn.nodeOf.find(r.idA), b = sn.nodeOf.find(r.idB);
        if (r.used || !r.result.ok || r.tiltHeldByReach || a == sn.nodeOf.end() || b == sn.nodeOf.end() ||
            !tolm::pairRefusedOnShare(wf, sv, r, false) ||
            !(tolm::pairRefusedOnShare(wf, sv, r) || r.result.confidentOnSurface))
            continue;
        const tolm::pg::Node& A = sn.nodes[size_t(a->second)];
        const tolm::pg::Node& B = sn.nodes[size_t(b->second)];
        const tolm::CloudSlot& sb = sv.clouds[size_t(sn.nodeSlot[size_t(b->second)])];
        if (A.connected && B.connected && A.component == B.component && sb.cloud)
            out.push_back(tolm::acrossRowOf(r, A.pose, B.pose, glm::dvec3(sb.cloud->centre)));
    }
    return out;
}

// The kept pairs that are paths beside a join the bundle bridge made (rowIsPathBesideJoin).
KeptPairs rgPathsBesideJoins(tolm::RegRunState& wf, const KeptPairs& kept, bool forDoubt) {
    KeptPairs out;
    for (size_t e = 0; e < kept.rows.size(); ++e) {
        if (!tolm::rowIsPathBesideJoin(wf.regPairs[kept.rows[e]], forDoubt)) continue;
        out.rows.push_back(kept.rows[e]);
        out.used.push_back(kept.used[e]);
        out.doubted.push_back(kept.doubted[e]);
    }
    return out;
}

// The clouds of the fixed cloud's part that only kept pairs unable to tell one direction hold
// along it (cloudsUnheldAlong; weak and weakDirs per row of paths), but for those the solve names
// already, into wf.regSlidAlong, and those pairs into wf.regSlidAlongPairs. Named here, they
// would leave the final refine, which then let the placed yard they hang on drift.
void rgUnheldAcrossWeakCuts(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn, const KeptPairs& paths,
                            const std::vector<char>& weak, const std::vector<glm::dvec3>& weakDirs,
                            const std::vector<tolm::AcrossRow>& across, const std::set<uint64_t>& unchecked,
                            const std::set<uint64_t>& unheld) {
    std::vector<glm::dmat3> information;
    for (size_t row : paths.rows) {
        const tolm::RegPair& r = wf.regPairs[row];
        const auto b = sn.nodeOf.find(r.idB);
        // A pair taken by hand is the user's word: it holds every direction.
        information.push_back(r.hand == 1 || b == sn.nodeOf.end()
                                  ? glm::dmat3(0.0)
                                  : tolm::pairTranslationInformation(r, sn.nodes[size_t(b->second)].pose));
    }
    std::vector<size_t> holding;
    for (uint64_t id : tolm::cloudsUnheldAlong(paths.used, information, weak, weakDirs, rgAnchors(sv, sn), across,
                                               &holding))
        if (!unchecked.count(id) && !unheld.count(id)) wf.regSlidAlong.push_back(id);
    if (wf.regSlidAlong.empty()) return;
    for (size_t e : holding) wf.regSlidAlongPairs.push_back(rgPairName(sv, paths.used[e]));
}

}  // namespace

namespace tolm::solveparts {

// A cloud an accepted pair of the last search puts far from where the solve has it, against
// a cloud placed in its part, is not called solved: its own pair contradicts it (of the two
// the pair cannot say which is wrong, so neither is called solved on it). Unless two chains of
// the pairs the solve kept (kept), sharing no pair, hold the two where the solve has them: one
// pair against two is the pair's mistake (a doorway scan turned about fits the other room as
// well), and naming its clouds took rightly placed rooms out of the block. Two clouds of the
// registered job that search started from are judged by that layout, which the solve kept.
std::set<uint64_t> rgContradictedClouds(tolm::RegRunState& wf, tolm::AppServices& sv, const std::vector<tolm::pg::Node>& nodes,
                                        const std::vector<int>& nodeSlot,
                                        const std::vector<std::pair<uint64_t, uint64_t>>& kept) {
    std::set<uint64_t> contradicted;
    std::map<uint64_t, size_t> nodeOf;
    for (size_t n = 0; n < nodes.size(); ++n) nodeOf[sv.clouds[size_t(nodeSlot[n])].id] = n;
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    std::set<uint64_t> registered;
    for (size_t p = 0; p < job.ids.size() && p < job.registered.size(); ++p)
        if (job.registered[p]) registered.insert(job.ids[p]);
    for (const auto& [key, row] : wf.globalPairMap) {
        if (row.state != tolm::kPairPose || !row.result.ok) continue;
        if (registered.count(row.idA) && registered.count(row.idB)) continue;
        const auto na = nodeOf.find(row.idA), nb = nodeOf.find(row.idB);
        if (na == nodeOf.end() || nb == nodeOf.end()) continue;
        const auto& A = nodes[na->second];
        const auto& B = nodes[nb->second];
        if (!A.connected || !B.connected || A.component != B.component) continue;
        const tolm::CloudSlot& sb = sv.clouds[size_t(nodeSlot[nb->second])];
        if (!sb.cloud) continue;
        const glm::dmat4 solved = glm::inverse(A.pose) * B.pose;
        // The search's pairs are levelled: against a solve that took the tilt they differ by it,
        // so they are held to its heading and to where they put the scanner, about which the
        // tilt turns (at a corridor's far centre a 0.7 deg tilt is half a metre).
        const bool tilted = tolm::regSolvesTilt(wf, sv);
        glm::dvec4 at(glm::dvec3(sb.cloud->centre), 1.0);
        if (glm::dvec3 st; tilted && tolm::regStationNow(wf, sv, sb, st)) at = glm::inverse(sb.transform) * glm::dvec4(st, 1.0);
        const double m = glm::length(glm::dvec3(solved * at) - glm::dvec3(row.measured * at));
        const glm::dmat3 e = glm::transpose(glm::dmat3(solved)) * glm::dmat3(row.measured);
        const double deg =
            (tilted ? std::abs(std::atan2(e[0][1], e[0][0]))
                    : std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) * 0.5, -1.0, 1.0))) *
            57.29577951308232;
        if (m <= tolm::kPairContradictM && deg <= tolm::kPairContradictDeg) continue;
        std::vector<std::pair<uint64_t, uint64_t>> others;
        for (const auto& [x, y] : kept)
            if (!((x == row.idA && y == row.idB) || (x == row.idB && y == row.idA)))
                others.emplace_back(x, y);
        if (tolm::joinedByTwoChains(others, row.idA, row.idB)) continue;
        contradicted.insert(row.idA);
        contradicted.insert(row.idB);
    }
    return contradicted;
}

// The clouds of each edge the solve kept (active, not rejected), and its row.
std::vector<std::pair<uint64_t, uint64_t>> rgKeptPairs(tolm::RegRunState& wf, tolm::AppServices&, const SolveEdges& se,
                                                       std::vector<size_t>* rows) {
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (size_t e = 0; e < se.edges.size(); ++e) {
        if (!se.edges[e].active || se.edges[e].rejected) continue;
        const tolm::RegPair& r = wf.regPairs[se.edgeRow[e]];
        kept.emplace_back(r.idA, r.idB);
        if (rows) rows->push_back(se.edgeRow[e]);
    }
    return kept;
}

std::unordered_set<uint64_t> rgAnchors(tolm::AppServices& sv, const SolveNodes& sn) {
    std::unordered_set<uint64_t> anchors;
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        if (sn.inputFixed[n]) anchors.insert(sv.clouds[size_t(sn.nodeSlot[n])].id);
    return anchors;
}

KeptPairs rgKeptAndDoubted(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveEdges& se) {
    // The scans the last search found alike stay alike for a Register and solve of its own later.
    std::unordered_set<uint64_t> alike = tolm::regAlikeClouds(wf, sv);
    alike.insert(wf.regLayoutDoubted.begin(), wf.regLayoutDoubted.end());
    auto settledBySearch = [&](const tolm::RegPair& r) {
        const auto it = wf.globalPairMap.find({std::min(r.idA, r.idB), std::max(r.idA, r.idB)});
        return it != wf.globalPairMap.end() && tolm::pairSettledAsFound(r, it->second);
    };
    KeptPairs k;
    k.used = rgKeptPairs(wf, sv, se, &k.rows);
    for (size_t row : k.rows) {
        const tolm::RegPair& r = wf.regPairs[row];
        k.doubted.push_back(tolm::pairDoubted(r, alike) && !settledBySearch(r));
    }
    return k;
}

// A cloud only a doubted pair holds to the fixed cloud (one no other pair joins) is moved
// where the pair puts it but not called solved: nothing else says the pair chose the right
// twin. The clouds the layout check left in doubt count as alike here. The clouds in
// unchecked, those pairs' names in in.uncheckedPairs. So is a cloud only a pair that cannot tell
// its place along one direction holds (a yard pair slid along its walls): nothing else says
// where along it the pair stands. Those in unheld, their pairs in in.unheldAlongPairs. And so is
// a cloud only a join Global register's passes made between parts its search left apart holds,
// where the join's half-turned twin fits as well (twinJoinsNotTold): those in twinHeld, their
// pairs in in.twinPairs.
void rgDoubtedBridges(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn, const SolveEdges& se,
                      std::set<uint64_t>& unchecked, std::set<uint64_t>& unheld, std::set<uint64_t>& twinHeld,
                      tolm::RegSolveSummaryIn& in) {
    const KeptPairs kept = rgKeptAndDoubted(wf, sv, se);
    const std::vector<size_t>& rows = kept.rows;
    const std::vector<std::pair<uint64_t, uint64_t>>& usedPairs = kept.used;
    const std::vector<char>& doubted = kept.doubted;
    const KeptPairs told = rgPathsBesideJoins(wf, kept, true);
    rgBehindMarkedBridges(sv, sn, told.used, told.doubted, unchecked, in.uncheckedPairs);
    const KeptPairs paths = rgPathsBesideJoins(wf, kept, false);
    std::vector<char> weak(paths.rows.size(), 0);
    for (size_t e = 0; e < paths.rows.size(); ++e)
        weak[e] = !paths.doubted[e] && tolm::pairCannotTellAlong(wf.regPairs[paths.rows[e]]);
    const std::vector<glm::dvec3> weakDirs = rgWeakDirections(wf, sn, paths.rows, weak);
    const std::vector<tolm::AcrossRow> across = rgAcrossRows(wf, sv, sn);
    const std::vector<char> along = tolm::weakBridgesHeldAcross(paths.used, weak, weakDirs, rgAnchors(sv, sn), across);
    rgBehindEachMarked(sv, sn, paths.used, along, {&unchecked}, unheld, in.unheldAlongPairs);
    wf.regSlidAlong.clear();
    wf.regSlidAlongPairs.clear();
    if (tolm::rowsReadFromLaidClouds(wf)) rgUnheldAcrossWeakCuts(wf, sv, sn, paths, weak, weakDirs, across, unchecked, unheld);
    // A join of parts the search left apart, made by the passes from where the parts happened to
    // stand, that its half-turned twin fits as well: nothing says which way round it is.
    const std::vector<char> twins = tolm::twinJoinsNotTold(wf, sv, usedPairs, rows, doubted, rgAnchors(sv, sn));
    rgBehindEachMarked(sv, sn, usedPairs, twins, {&unchecked, &unheld}, twinHeld, in.twinPairs,
                       [&](size_t e) { return tolm::twinJoinWhyOf(wf, usedPairs[e]); });
}

// A tilted solve's clouds whose tilt nothing holds (scansTiltHeldByNothing): the fixed and locked
// clouds and those with a level of their own hold it, the kept pairs carry it.
std::set<uint64_t> rgTiltHeldByNothing(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn,
                                       const SolveEdges& se) {
    if (!tolm::regSolvesTilt(wf, sv)) return {};
    std::vector<size_t> rows;
    const std::vector<std::pair<uint64_t, uint64_t>> kept = rgKeptPairs(wf, sv, se, &rows);
    auto levelKnown = [&](uint64_t id) {
        const int k = sv.cloudSlotById(id);
        return k >= 0 && tolm::regOwnLevel(wf, sv, sv.clouds[size_t(k)]).agreed;
    };
    std::vector<tolm::TiltLink> links;
    for (size_t e = 0; e < kept.size(); ++e) {
        const tolm::RegPair& r = wf.regPairs[rows[e]];
        const bool shortOfALevel = r.tiltHeldByReach && r.hand != 1 && (levelKnown(r.idA) || levelKnown(r.idB));
        links.push_back({kept[e].first, kept[e].second, shortOfALevel});
    }
    std::unordered_set<uint64_t> holders = rgAnchors(sv, sn);
    std::set<int32_t> anchored;
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        if (sn.inputFixed[n]) anchored.insert(sn.nodes[n].component);
    // Of the clouds placed with a fixed one: a bundle apart is named apart already.
    std::vector<uint64_t> placed;
    for (size_t n = 0; n < sn.nodes.size(); ++n) {
        const tolm::CloudSlot& s = sv.clouds[size_t(sn.nodeSlot[n])];
        if (!sn.nodes[n].connected || sn.inputFixed[n] || !anchored.count(sn.nodes[n].component)) continue;
        placed.push_back(s.id);
        if (levelKnown(s.id)) holders.insert(s.id);
    }
    const std::vector<uint64_t> out = tolm::scansTiltHeldByNothing(placed, holders, links);
    return std::set<uint64_t>(out.begin(), out.end());
}

}  // namespace tolm::solveparts
