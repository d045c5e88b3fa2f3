// The pose-graph solve over the accepted rows, its revert and the end of Register and solve.
// The solve applies every moved cloud under one undo group, so one Ctrl+Z puts
// the whole solve back; locked clouds never move.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "registration/adjust/control_fit.h"
#include "registration/adjust/cp_adjust.h"
#include "registration/adjust/gui/control_points_state.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/tilt_note.h"
#include "registration/workflow/gui/reg_run.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

namespace {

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

// The surveyed control points held into a successful solve: the picks of clouds the solve
// reached pull the block onto the survey, the kept edges hold its shape. Nodes take the
// adjusted poses only on success; the note says what happened.
std::string regControlStep(tolm::RegRunState& wf, tolm::AppServices& sv, std::vector<tolm::pg::Node>& nodes, const std::vector<int>& nodeSlot,
                           const std::vector<tolm::pg::Edge>& edges, bool levelled, bool* applied) {
    *applied = false;
    const tolm::CloudSlot* first = nullptr;
    for (const tolm::CloudSlot& s : sv.clouds)
        if (s.cloud) {
            first = &s;
            break;
        }
    if (!first) return {};
    const glm::dvec3 origin = first->cloud->origin;
    std::vector<tolm::pg::CpObservation> picks;
    int points = 0;
    for (const tolm::ControlPoint& cp : sv.shared.controlPoints.copy()) {
        if (!cp.hasWorld || !cp.use) continue;
        bool noted = false;
        for (const tolm::ControlObs& o : cp.obs)
            for (size_t n = 0; n < nodes.size(); ++n) {
                if (sv.clouds[size_t(nodeSlot[n])].path != o.cloud || !nodes[n].connected) continue;
                tolm::pg::CpObservation ob;
                ob.node = static_cast<int32_t>(n);
                ob.local = o.point;
                ob.target = cp.world - origin;
                ob.sigmaH = std::max(double(wf.controlPoints->cpSigmaH), 0.001);
                ob.sigmaV = std::max(double(wf.controlPoints->cpSigmaV), 0.001);
                picks.push_back(ob);
                noted = true;
            }
        points += noted;
    }
    if (points < (levelled ? 2 : 3)) return {};
    std::vector<tolm::pg::Node> copy = nodes;
    bool anyLocked = false;
    for (size_t n = 0; n < copy.size(); ++n) {
        const bool locked = sv.clouds[size_t(nodeSlot[n])].pose.transformLocked;
        copy[n].fixed = copy[n].connected ? locked : true;
        anyLocked = anyLocked || (copy[n].connected && locked);
    }
    if (!anyLocked) {
        std::vector<glm::dvec3> measured, surveyed;
        for (const auto& p : picks) {
            measured.push_back(glm::dvec3(copy[size_t(p.node)].pose * glm::dvec4(p.local, 1.0)));
            surveyed.push_back(p.target);
        }
        tolm::ControlFitOptions fo;
        fo.levelled = levelled;
        tolm::ControlFit fit;
        if (tolm::fitControlPointTransform(measured, surveyed, nullptr, fo, &fit)) {
            if (glm::length(glm::dvec3(fit.transform * glm::dvec4(measured[0], 1.0)) - measured[0]) > 1000.0)
                return "  Control points: not used -- they are more than a kilometre from the clouds (another frame; "
                       "give the clouds a Global shift first).";
            for (auto& n : copy)
                if (n.connected) n.pose = fit.transform * n.pose;
        }
    }
    std::vector<tolm::pg::Edge> kept;
    std::vector<double> weights;
    for (const auto& e : edges)
        if (e.active && !e.rejected) {
            kept.push_back(e);
            weights.push_back(e.weight);
        }
    const double med = std::max(tolm::upperMedian(weights), 1e-12);
    for (auto& e : kept) e.weight = std::clamp(e.weight / med, 0.1, 3.0);
    tolm::pg::CpOptions co;
    co.levelled = levelled;
    co.connectionSigma = std::max(double(wf.controlPoints->cpSigmaLink), 0.001);
    co.rotationScale = 20.0;
    co.iterations = 60;
    co.robust = true;
    co.huberSigmas = 3.0;
    tolm::pg::CpReport rep;
    if (!tolm::pg::adjustControlPoints(copy, kept, picks, co, &rep))
        return "  Control points: the solve with them failed (" + rep.message + "); the pairs' solve kept.";
    for (size_t n = 0; n < nodes.size(); ++n)
        if (nodes[n].connected && !copy[n].fixed) nodes[n].pose = copy[n].pose;
    *applied = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "  Control points: %zu picks of %d surveyed points held the solve; their RMS %.1f mm (horizontal "
                  "%.1f, vertical %.1f), the pairs' %.1f mm.",
                  picks.size(), points, rep.rms * 1000.0, rep.rmsHorizontal * 1000.0, rep.rmsVertical * 1000.0,
                  rep.connectionRmsM * 1000.0);
    return text;
}

// The picked clouds as the solve's nodes.
struct SolveNodes {
    std::vector<tolm::pg::Node> nodes;
    std::vector<int> nodeSlot;                 // per node, its cloud's slot
    std::unordered_map<uint64_t, int> nodeOf;  // cloud id -> node
    std::vector<char> inputFixed;              // per node, fixed on the way in
};

// The accepted rows as the solve's edges.
struct SolveEdges {
    std::vector<tolm::pg::Edge> edges;
    std::vector<size_t> edgeRow;  // per edge, its row
    std::vector<double> rmses;    // of every accepted row
};

// The clouds of each edge the solve kept (active, not rejected), and its row.
std::vector<std::pair<uint64_t, uint64_t>> rgKeptPairs(tolm::RegRunState& wf, tolm::AppServices&, const SolveEdges& se,
                                                       std::vector<size_t>* rows = nullptr) {
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (size_t e = 0; e < se.edges.size(); ++e) {
        if (!se.edges[e].active || se.edges[e].rejected) continue;
        const tolm::RegPair& r = wf.regPairs[se.edgeRow[e]];
        kept.emplace_back(r.idA, r.idB);
        if (rows) rows->push_back(se.edgeRow[e]);
    }
    return kept;
}

// The fixed cloud and the locked ones stay; without either, the first does.
SolveNodes rgSolveNodes(tolm::RegRunState& wf, tolm::AppServices& sv) {
    SolveNodes sn;
    for (size_t k = 0; k < sv.clouds.size(); ++k) {
        const tolm::CloudSlot& s = sv.clouds[k];
        if (!wf.regPicked[k] || !s.cloud) continue;
        tolm::pg::Node n;
        n.pose = s.transform;
        n.fixed = s.id == wf.regFixedCloud || s.pose.transformLocked;
        auto st = wf.regStations.find(s.id);
        auto ft = wf.regFindingTransforms.find(s.id);
        if (st != wf.regStations.end() && ft != wf.regFindingTransforms.end())
            n.pivot = glm::dvec3(glm::inverse(ft->second) * glm::dvec4(st->second, 1.0));
        sn.nodeOf[s.id] = static_cast<int>(sn.nodes.size());
        sn.nodes.push_back(n);
        sn.nodeSlot.push_back(static_cast<int>(k));
    }
    if (!sn.nodes.empty() &&
        std::none_of(sn.nodes.begin(), sn.nodes.end(), [](const tolm::pg::Node& n) { return n.fixed; }))
        sn.nodes[0].fixed = true;
    for (const tolm::pg::Node& n : sn.nodes) sn.inputFixed.push_back(n.fixed ? 1 : 0);
    return sn;
}

std::pair<uint64_t, uint64_t> rgPairKey(const tolm::RegPair& r) {
    return {std::min(r.idA, r.idB), std::max(r.idA, r.idB)};
}

// The pairs registered by a row of their own: a row that yields to one (a guided join, the pair
// search's pose a few hundredths of a degree off) is no edge beside the finer registration.
std::set<std::pair<uint64_t, uint64_t>> rgRegisteredPairs(tolm::RegRunState& wf, tolm::AppServices& sv) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    for (const tolm::RegPair& r : wf.regPairs)
        if (!r.yieldsToRegistered && r.state == tolm::kPairPose && tolm::pairAccepted(wf, sv, r)) out.insert(rgPairKey(r));
    return out;
}

// Every row starts unused; each accepted row between two nodes with a weight is an edge.
SolveEdges rgSolveEdges(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn) {
    SolveEdges se;
    const std::set<std::pair<uint64_t, uint64_t>> registered = rgRegisteredPairs(wf, sv);
    for (size_t i = 0; i < wf.regPairs.size(); ++i) {
        tolm::RegPair& r = wf.regPairs[i];
        r.used = 0;
        r.residual = r.residualTurn = 0.0;
        if (!tolm::pairAccepted(wf, sv, r)) continue;
        if (r.yieldsToRegistered && registered.count(rgPairKey(r))) continue;
        if (std::isfinite(r.result.rmse)) se.rmses.push_back(r.result.rmse);
        auto from = sn.nodeOf.find(r.idA), to = sn.nodeOf.find(r.idB);
        const double w = tolm::pairEdgeWeight(r.result);
        if (from == sn.nodeOf.end() || to == sn.nodeOf.end() || !(w > 0.0))
            continue;  // a NaN figure makes no edge
        tolm::pg::Edge e;
        e.from = from->second;
        e.to = to->second;
        e.relative = r.measured;
        e.weight = w;
        e.information = tolm::pairTranslationInformation(r, sn.nodes[size_t(to->second)].pose);
        e.rotationInformation = tolm::pairRotationInformation(r, sn.nodes[size_t(to->second)].pose);
        e.freeSpace = {r.result.freeSpaceRef, r.result.freeSpaceSrc};
        e.freeTested = {r.result.freeTestedRef, r.result.freeTestedSrc};
        e.stretchBeyond = r.result.stretchBeyond;
        e.fromSolvedLayout = r.withinBlock;
        se.edges.push_back(e);
        se.edgeRow.push_back(i);
    }
    tolm::capEdgeWeights(se.edges);
    return se;
}

// floor: the rows' RMSE that no threshold of the solve goes below.
tolm::pg::Options rgSolveOptions(tolm::RegRunState& wf, tolm::AppServices& sv, double floor) {
    tolm::pg::Options o = tolm::poseGraphOptions(wf, sv, floor);
    // Global register's passes and Guided's joint solve keep the solve's own floor.
    if (wf.regGlobalStage != 2 && !(wf.guided && tolm::guidedJointSolveRuns(wf.guided->solveStage)))
        o.informationFloor = tolm::kRowInformationFloor;
    // A job the user placed (not the global search's layout) starts where its clouds sit, within
    // the move and turn a pair may make: that tells twin sets of pairs apart.
    if (wf.regGlobalStage == 0) {
        o.startMaxMove = wf.reg.maxMove;
        o.startMaxTurnDeg = wf.reg.maxTurn;
    }
    return o;
}

// The rows take what the solve made of their edges.
void rgNoteEdges(tolm::RegRunState& wf, tolm::AppServices&, const SolveEdges& se) {
    wf.regSolveRejected.clear();
    for (size_t e = 0; e < se.edges.size(); ++e) {
        tolm::RegPair& r = wf.regPairs[se.edgeRow[e]];
        r.used = se.edges[e].active ? 1 : 0;
        r.residual = se.edges[e].residualM;
        r.residualTurn = se.edges[e].residualDeg;
        r.graphDropped = se.edges[e].rejected ? 1 : 0;
        if (!se.edges[e].rejected) continue;
        wf.regSolveRejected.emplace_back(rgPairKey(r), r.hand);
        r.hand = 0;
    }
}

std::string rgFailedSummary(const SolveNodes& sn, const tolm::pg::Report& report) {
    // Every cloud held where it stands: no solve could move one, so the passes register each
    // pair from where the clouds were laid out, and there none registers. The locks are why.
    const bool allHeld = sn.nodes.size() >= 2 && std::all_of(sn.inputFixed.begin(), sn.inputFixed.end(),
                                                             [](char f) { return f != 0; });
    return "Pose graph: " + report.message +
           (allHeld && report.edges == 0
                ? " -- every picked cloud is locked or fixed, so no solve could move one, and where "
                  "they stand no pair registers. Unlock the clouds to be placed (keep one fixed) and "
                  "run it again"
            : report.edges == 0
                // Scans that stand where they were scanned (each in its own frame, or laid out in
                // rows) share nothing where they lie: the pose search is what finds their places.
                ? " -- no pair registers from where the clouds stand. Where they are not roughly in place (each in "
                  "its scanner's own frame, or laid out in rows), Global register (Batch registration) finds their "
                  "places from nothing; else move them roughly into place and run it again"
                : "") +
           ". Nothing was moved.";
}

// A later pass of one run is the same solve to the user: it joins the first pass's undo group
// while that group still tops the history, and Revert goes back to before the first pass.
void rgOpenSolveUndo(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn) {
    tolm::DrawingUndo& u = sv.view.drawingUndo;
    const bool sameRun = wf.regPass > 1 && tolm::solveStepTopsHistory(wf, sv);
    if (!sameRun) wf.regPreSolvePoses.clear();
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        wf.regPreSolvePoses.emplace(sv.clouds[size_t(sn.nodeSlot[n])].id,
                                   sv.clouds[size_t(sn.nodeSlot[n])].transform);
    if (sameRun) {
        u.undoGroup = wf.regSolveUndoGroup;
    } else {
        tolm::beginUndoGroup(u);
        wf.regSolveUndoGroup = u.undoGroup;
    }
}

std::unordered_set<uint64_t> rgAnchors(tolm::AppServices& sv, const SolveNodes& sn) {
    std::unordered_set<uint64_t> anchors;
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        if (sn.inputFixed[n]) anchors.insert(sv.clouds[size_t(sn.nodeSlot[n])].id);
    return anchors;
}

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

// A cloud only a doubted pair holds to the fixed cloud (one no other pair joins) is moved
// where the pair puts it but not called solved: nothing else says the pair chose the right
// twin. The clouds the layout check left in doubt count as alike here. The clouds in
// unchecked, those pairs' names in in.uncheckedPairs. So is a cloud only a pair that cannot tell
// its place along one direction holds (a yard pair slid along its walls): nothing else says
// where along it the pair stands. Those in unheld, their pairs in in.unheldAlongPairs. And so is
// a cloud only a join Global register's passes made between parts its search left apart holds,
// where the join's half-turned twin fits as well (twinJoinsNotTold): those in twinHeld, their
// pairs in in.twinPairs.
// The pairs the solve kept (rgKeptPairs), their rows, and which of them are doubted: pairs of
// scans found alike another place, unless the search settled them as found.
struct KeptPairs {
    std::vector<size_t> rows;
    std::vector<std::pair<uint64_t, uint64_t>> used;
    std::vector<char> doubted;
};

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

// Each cloud's state in the rows, and the solved poses onto the clouds under the open undo
// group; the clouds moved and named into the summary's input.
void rgPlaceClouds(tolm::RegRunState& wf, tolm::AppServices& sv, const SolveNodes& sn, const std::set<uint64_t>& unchecked,
                   const std::set<uint64_t>& unheld, const std::set<uint64_t>& twinHeld,
                   const std::set<uint64_t>& contradicted, const std::set<uint64_t>& tiltUnheld, bool controlApplied,
                   tolm::RegSolveSummaryIn& in) {
    // A group no fixed cloud reaches is solved about a hub of its own: placed among itself, not
    // with the fixed cloud, so none of it is called fixed or solved.
    std::set<int32_t> anchored;
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        if (sn.inputFixed[n]) anchored.insert(sn.nodes[n].component);
    std::set<int32_t> apartBundles;
    for (size_t n = 0; n < sn.nodes.size(); ++n) {
        const tolm::pg::Node& node = sn.nodes[n];
        const int k = sn.nodeSlot[n];
        tolm::CloudSlot& s = sv.clouds[size_t(k)];
        const bool separate = node.connected && !sn.inputFixed[n] && !anchored.count(node.component);
        const bool toCheck = !separate && node.connected && !node.fixed &&
                             (unchecked.count(s.id) || unheld.count(s.id) || twinHeld.count(s.id) ||
                              contradicted.count(s.id) || tiltUnheld.count(s.id));
        const int state = separate         ? tolm::kSolveApart
                          : node.fixed     ? 1
                          : toCheck        ? tolm::kSolveUnchecked
                          : node.connected ? 2
                                           : 3;
        if (toCheck)
            (unchecked.count(s.id)  ? in.unchecked
             : unheld.count(s.id)   ? in.unheldAlong
             : twinHeld.count(s.id)     ? in.twinHeld
             : contradicted.count(s.id) ? in.contradicted
                                        : in.tiltUnheld)
                .push_back(s.name);
        wf.regSolveStates[s.id] = state | (std::max(node.component, 0) << 4);
        if (separate) {
            in.apart.push_back(s.name);
            apartBundles.insert(node.component);
        }
        if (state == 3) in.notConnected.push_back(s.name);
        // A locked cloud never moves; with control points the fixed cloud may.
        if (!node.connected || s.pose.transformLocked || (node.fixed && !controlApplied)) continue;
        const glm::dmat4 before = s.transform;
        sv.setCloudPoseFromMatrix(s, node.pose);
        sv.retransformCloud(k, false);
        sv.pushCloudTransformUndo(k, before, "pose graph");
        in.moved += separate || toCheck ? 0 : 1;
    }
    in.apartBundles = int(apartBundles.size());
}

}  // namespace

bool tolm::rowsReadFromLaidClouds(const RegRunState& wf) {
    return wf.regGlobalStage == 0 &&
           !(wf.guided && (wf.guided->active || tolm::guidedJointSolveRuns(wf.guided->solveStage)));
}

tolm::pg::Options tolm::poseGraphOptions(RegRunState& wf, AppServices& sv, double floor) {
    auto& reg = wf.reg;
    tolm::pg::Options o;
    o.levelled = reg.engine == 0 && reg.levelled && !tolm::regSolvesTilt(wf, sv);
    o.iterations = std::clamp(reg.pgIterations, 1, 500);
    o.robustThreshold = std::max(double(reg.huber), floor);
    // A registered pair's turn error times 13-22 m is about its shift error (measured over the
    // pairs of many simulated jobs); weighed at 5 m a radian, the solve let a loop's weaker pairs
    // turn whole blocks by a few hundredths of a degree.
    o.rotationScale = 20.0;
    o.greedyPlacement = true;
    o.rejectResidual = std::max(double(reg.pgRejectResidual), floor);
    o.rejectTurnDeg = reg.pgRejectTurn;
    o.rejectionRounds = std::clamp(reg.pgRounds, 1, 20);
    o.consensus = true;
    o.useInformation = true;
    // Guided's joint solve stands on a chain of joins: a doorway pair's tilt, which it holds
    // hardly at all about its door's axis, weighs no more than that.
    o.useRotationInformation = wf.guided && tolm::guidedJointSolveRuns(wf.guided->solveStage);
    return o;
}

bool tolm::solvePoseGraph(RegRunState& wf, AppServices& sv, bool mayWait) {
    auto& regSolveAmbiguous = wf.regSolveAmbiguous;
    auto& reg = wf.reg;
    auto& regSolveStates = wf.regSolveStates;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& regPass = wf.regPass;
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::syncRegPicked(wf, sv);
    SolveNodes sn = rgSolveNodes(wf, sv);
    SolveEdges se = rgSolveEdges(wf, sv, sn);
    const double floor = tolm::solveResidualFloor(se.rmses);
    const tolm::pg::Options o = rgSolveOptions(wf, sv, floor);
    tolm::pg::Report report;
    const bool ok = tolm::pg::solve(sn.nodes, se.edges, o, &report);
    // Its joins of the search's parts read on a thread first; nothing of this solve is kept, the
    // same solve runs again once they have landed.
    if (ok && mayWait) {
        const KeptPairs kept = rgKeptAndDoubted(wf, sv, se);
        if (tolm::startTwinJoinReads(wf, sv, kept.used, kept.rows, kept.doubted, rgAnchors(sv, sn))) return false;
    }
    regSolveAmbiguous = report.consensusAmbiguous;
    rgNoteEdges(wf, sv, se);
    std::string controlNote;
    bool controlApplied = false;
    if (ok && reg.useControlPoints)
        controlNote = regControlStep(wf, sv, sn.nodes, sn.nodeSlot, se.edges, o.levelled, &controlApplied);
    regSolveStates.clear();
    if (!ok) {
        regSolveSummary = rgFailedSummary(sn, report);
        shared.setStatus(regSolveSummary);
        return true;
    }
    rgOpenSolveUndo(wf, sv, sn);
    tolm::RegSolveSummaryIn in;
    std::set<uint64_t> unchecked, unheld, twinHeld;
    rgDoubtedBridges(wf, sv, sn, se, unchecked, unheld, twinHeld, in);
    const std::set<uint64_t> contradicted =
        rgContradictedClouds(wf, sv, sn.nodes, sn.nodeSlot, rgKeptPairs(wf, sv, se));
    rgPlaceClouds(wf, sv, sn, unchecked, unheld, twinHeld, contradicted, rgTiltHeldByNothing(wf, sv, sn, se),
                  controlApplied, in);
    view.drawingUndo.undoGroup = 0;
    in.pass = regPass;
    in.report = report;
    in.floor = floor;
    in.rejectResidual = reg.pgRejectResidual;
    in.huber = reg.huber;
    in.controlNote = controlNote;
    regSolveSummary = tolm::poseGraphSummary(in);
    shared.setStatus(regSolveSummary);
    tolm::keepRunStates(wf, sv);
    return true;
}

bool tolm::solveStepTopsHistory(RegRunState& wf, AppServices& sv) {
    auto& regSolveUndoGroup = wf.regSolveUndoGroup;
    auto& view = sv.view;
    const tolm::DrawingUndo& u = view.drawingUndo;
    return regSolveUndoGroup != 0 && !u.undoStack.empty() && u.undoStack.back().kind == tolm::kUndoCloud &&
           u.undoStack.back().gestureId == regSolveUndoGroup;
}

void tolm::keepRunStates(RegRunState& wf, AppServices& sv) {
    auto& regSolveUndoGroup = wf.regSolveUndoGroup;
    auto& regRunStates = wf.regRunStates;
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& view = sv.view;
    if (regSolveUndoGroup == 0) return;
    // A run whose moves left both stacks (merged into a later group, or dropped) is forgotten.
    const tolm::DrawingUndo& u = view.drawingUndo;
    auto onStack = [&](int32_t group) {
        for (const std::vector<tolm::UndoRecord>* st : {&u.undoStack, &u.redoStack})
            for (const tolm::UndoRecord& r : *st)
                if (r.kind == tolm::kUndoCloud && r.gestureId == group) return true;
        return false;
    };
    for (auto it = regRunStates.begin(); it != regRunStates.end();)
        it = it->first != regSolveUndoGroup && !onStack(it->first) ? regRunStates.erase(it) : std::next(it);
    RegRunStates& r = regRunStates[regSolveUndoGroup];
    r.states = regSolveStates;
    r.fixed = regFixedCloud;
}

// The rows' states belong to the poses a run made: an undo gives back those of the run whose
// moves now top the history (none when no run's do), a redo the run's own.
bool tolm::solveUndoneOrRedone(RegRunState& wf, AppServices& sv, int32_t group, bool undo) {
    auto& regSolveUndoGroup = wf.regSolveUndoGroup;
    auto& regRunStates = wf.regRunStates;
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& view = sv.view;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (undo && group != 0 && group == regSolveUndoGroup) tolm::keepRunStates(wf, sv);
    const auto it = regRunStates.find(group);
    if (group == 0 || it == regRunStates.end()) return false;
    const std::vector<tolm::UndoRecord>& below = view.drawingUndo.undoStack;
    const RegRunStates* to = undo ? nullptr : &it->second;
    for (auto k = std::make_reverse_iterator(it); undo && k != regRunStates.rend() && !to; ++k)
        if (std::any_of(below.begin(), below.end(), [&](const tolm::UndoRecord& r) {
                return r.kind == tolm::kUndoCloud && r.gestureId == k->first;
            }))
            to = &k->second;
    regSolveStates = to ? to->states : std::unordered_map<uint64_t, int32_t>();
    if (to && cloudSlotById(to->fixed) >= 0) regFixedCloud = to->fixed;
    return true;
}

void tolm::revertLastSolve(RegRunState& wf, AppServices& sv) {
    auto& regPreSolvePoses = wf.regPreSolvePoses;
    auto& regSolveStates = wf.regSolveStates;
    auto& regPairs = wf.regPairs;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    tolm::beginUndoGroup(view.drawingUndo);
    int back = 0;
    for (const auto& [id, pose] : regPreSolvePoses) {
        const int k = cloudSlotById(id);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        CloudSlot& s = clouds[size_t(k)];
        const glm::dmat4 before = s.transform;
        setCloudPoseFromMatrix(s, pose);
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, "pose graph revert");
        ++back;
    }
    view.drawingUndo.undoGroup = 0;
    regPreSolvePoses.clear();
    regSolveStates.clear();
    for (RegPair& r : regPairs) {
        r.used = 0;
        r.residual = r.residualTurn = 0.0;
    }
    regSolveSummary = "Pose graph: reverted -- " + std::to_string(back) + " cloud(s) back where they were before the solve.";
    shared.setStatus(regSolveSummary);
}

void tolm::registerAndSolveFinish(RegRunState& wf, AppServices& sv) {
    auto& regPairs = wf.regPairs;
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& regLevelNote = wf.regLevelNote;
    auto& regTiltNote = wf.regTiltNote;
    auto& reg = wf.reg;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudNameById = sv.cloudNameById;
    std::vector<std::pair<uint64_t, uint64_t>> used;
    for (const RegPair& r : regPairs)
        if (r.used && tolm::pairAccepted(wf, sv, r) && cloudSlotById(r.idA) >= 0 && cloudSlotById(r.idB) >= 0)
            used.emplace_back(r.idA, r.idB);
    // The pairs the block hangs on are the fixed cloud's block's: a separate bundle's pairs hold
    // nothing to it, and that bundle is named apart already.
    std::vector<std::pair<uint64_t, uint64_t>> block;
    const auto fixed = regSolveStates.find(regFixedCloud);
    for (const auto& [x, y] : used) {
        const auto sx = regSolveStates.find(x), sy = regSolveStates.find(y);
        if (fixed != regSolveStates.end() && sx != regSolveStates.end() && sy != regSolveStates.end() &&
            (fixed->second & 15) == 1 && (sx->second >> 4) == (fixed->second >> 4) &&
            (sy->second >> 4) == (fixed->second >> 4))
            block.emplace_back(x, y);
    }
    const std::vector<tolm::RegBridge> bridges = tolm::findBridges(block);
    std::vector<std::string> namesA, namesB;
    for (const tolm::RegBridge& b : bridges) {
        const char* a = cloudNameById(b.idA);
        const char* n = cloudNameById(b.idB);
        namesA.push_back(a ? a : "?");
        namesB.push_back(n ? n : "?");
    }
    // The pass's summary is on the status line (the run's links may have grown it since): the
    // notes extend that line rather than say the summary again.
    const std::string shown = shared.statusText();
    regSolveSummary += tolm::bridgeNote(bridges, namesA, namesB);
    const std::string tilt = regLevelNote + tolm::notLevelNote(wf, sv) + regTiltNote;
    regLevelNote.clear();  // said once, for the run that levelled
    regSolveSummary += tilt;
    if (!used.empty() || !tilt.empty()) shared.extendStatus(shown, regSolveSummary);
    tolm::keepRunStates(wf, sv);
    if (reg.finishRefineV3) tolm::finishWithRefineV3(wf, sv, used);
    if (wf.finalRefineV3Pending) return;  // its end names them
    const std::string slid = tolm::nameSlidAlong(wf, sv, false);
    if (!slid.empty()) shared.extendStatus(shared.statusText(), regSolveSummary += slid);
}
