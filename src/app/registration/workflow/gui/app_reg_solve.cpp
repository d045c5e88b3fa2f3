// The pose-graph solve over the accepted rows, its revert, the end of Register and solve and
// the report. The solve applies every moved cloud under one undo group, so one Ctrl+Z puts
// the whole solve back; locked clouds never move.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>

#include "registration/adjust/control_fit.h"
#include "registration/adjust/cp_adjust.h"
#include "registration/adjust/gui/control_points_state.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/reg_report.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/tilt_note.h"
#include "shell/gui/app.h"

namespace {

// A cloud an accepted pair of the last search puts far from where the solve has it, against
// a cloud placed in its part, is not called solved: its own pair contradicts it (of the two
// the pair cannot say which is wrong, so neither is called solved on it). Unless two chains of
// the pairs the solve kept (kept), sharing no pair, hold the two where the solve has them: one
// pair against two is the pair's mistake (a doorway scan turned about fits the other room as
// well), and naming its clouds took rightly placed rooms out of the block. Two clouds of the
// registered job that search started from are judged by that layout, which the solve kept.
std::set<uint64_t> rgContradictedClouds(const App& a, const std::vector<tolm::pg::Node>& nodes,
                                        const std::vector<int>& nodeSlot,
                                        const std::vector<std::pair<uint64_t, uint64_t>>& kept) {
    std::set<uint64_t> contradicted;
    std::map<uint64_t, size_t> nodeOf;
    for (size_t n = 0; n < nodes.size(); ++n) nodeOf[a.clouds[size_t(nodeSlot[n])].id] = n;
    const tolm::GlobalSearchJob& job = a.globalSearchJob;
    std::set<uint64_t> registered;
    for (size_t p = 0; p < job.ids.size() && p < job.registered.size(); ++p)
        if (job.registered[p]) registered.insert(job.ids[p]);
    for (const auto& [key, row] : a.globalPairMap) {
        if (row.state != tolm::kPairPose || !row.result.ok) continue;
        if (registered.count(row.idA) && registered.count(row.idB)) continue;
        const auto na = nodeOf.find(row.idA), nb = nodeOf.find(row.idB);
        if (na == nodeOf.end() || nb == nodeOf.end()) continue;
        const auto& A = nodes[na->second];
        const auto& B = nodes[nb->second];
        if (!A.connected || !B.connected || A.component != B.component) continue;
        const App::CloudSlot& sb = a.clouds[size_t(nodeSlot[nb->second])];
        if (!sb.cloud) continue;
        const glm::dmat4 solved = glm::inverse(A.pose) * B.pose;
        // The search's pairs are levelled: against a solve that took the tilt they differ by it,
        // so they are held to its heading and to where they put the scanner, about which the
        // tilt turns (at a corridor's far centre a 0.7 deg tilt is half a metre).
        const bool tilted = a.regSolvesTilt();
        glm::dvec4 at(glm::dvec3(sb.cloud->centre), 1.0);
        if (glm::dvec3 st; tilted && a.regStationNow(sb, st)) at = glm::inverse(sb.transform) * glm::dvec4(st, 1.0);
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
std::string regControlStep(App& a, std::vector<tolm::pg::Node>& nodes, const std::vector<int>& nodeSlot,
                           const std::vector<tolm::pg::Edge>& edges, bool levelled, bool* applied) {
    *applied = false;
    const App::CloudSlot* first = nullptr;
    for (const App::CloudSlot& s : a.clouds)
        if (s.cloud) {
            first = &s;
            break;
        }
    if (!first) return {};
    const glm::dvec3 origin = first->cloud->origin;
    std::vector<tolm::pg::CpObservation> picks;
    int points = 0;
    for (const tolm::ControlPoint& cp : a.shared.controlPoints.copy()) {
        if (!cp.hasWorld || !cp.use) continue;
        bool noted = false;
        for (const tolm::ControlObs& o : cp.obs)
            for (size_t n = 0; n < nodes.size(); ++n) {
                if (a.clouds[size_t(nodeSlot[n])].path != o.cloud || !nodes[n].connected) continue;
                tolm::pg::CpObservation ob;
                ob.node = static_cast<int32_t>(n);
                ob.local = o.point;
                ob.target = cp.world - origin;
                ob.sigmaH = std::max(double(a.controlPoints->cpSigmaH), 0.001);
                ob.sigmaV = std::max(double(a.controlPoints->cpSigmaV), 0.001);
                picks.push_back(ob);
                noted = true;
            }
        points += noted;
    }
    if (points < (levelled ? 2 : 3)) return {};
    std::vector<tolm::pg::Node> copy = nodes;
    bool anyLocked = false;
    for (size_t n = 0; n < copy.size(); ++n) {
        const bool locked = a.clouds[size_t(nodeSlot[n])].pose.transformLocked;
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
    co.connectionSigma = std::max(double(a.controlPoints->cpSigmaLink), 0.001);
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
std::vector<std::pair<uint64_t, uint64_t>> rgKeptPairs(const App& a, const SolveEdges& se,
                                                       std::vector<size_t>* rows = nullptr) {
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (size_t e = 0; e < se.edges.size(); ++e) {
        if (!se.edges[e].active || se.edges[e].rejected) continue;
        const App::RegPair& r = a.regPairs[se.edgeRow[e]];
        kept.emplace_back(r.idA, r.idB);
        if (rows) rows->push_back(se.edgeRow[e]);
    }
    return kept;
}

// The fixed cloud and the locked ones stay; without either, the first does.
SolveNodes rgSolveNodes(const App& a) {
    SolveNodes sn;
    for (size_t k = 0; k < a.clouds.size(); ++k) {
        const App::CloudSlot& s = a.clouds[k];
        if (!a.regPicked[k] || !s.cloud) continue;
        tolm::pg::Node n;
        n.pose = s.transform;
        n.fixed = s.id == a.regFixedCloud || s.pose.transformLocked;
        auto st = a.regStations.find(s.id);
        auto ft = a.regFindingTransforms.find(s.id);
        if (st != a.regStations.end() && ft != a.regFindingTransforms.end())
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

std::pair<uint64_t, uint64_t> rgPairKey(const App::RegPair& r) {
    return {std::min(r.idA, r.idB), std::max(r.idA, r.idB)};
}

// The pairs registered by a row of their own: a row that yields to one (a guided join, the pair
// search's pose a few hundredths of a degree off) is no edge beside the finer registration.
std::set<std::pair<uint64_t, uint64_t>> rgRegisteredPairs(const App& a) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    for (const App::RegPair& r : a.regPairs)
        if (!r.yieldsToRegistered && r.state == tolm::kPairPose && a.pairAccepted(r)) out.insert(rgPairKey(r));
    return out;
}

// Every row starts unused; each accepted row between two nodes with a weight is an edge.
SolveEdges rgSolveEdges(App& a, const SolveNodes& sn) {
    SolveEdges se;
    const std::set<std::pair<uint64_t, uint64_t>> registered = rgRegisteredPairs(a);
    for (size_t i = 0; i < a.regPairs.size(); ++i) {
        App::RegPair& r = a.regPairs[i];
        r.used = 0;
        r.residual = r.residualTurn = 0.0;
        if (!a.pairAccepted(r)) continue;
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
        e.freeSpace = {r.result.freeSpaceRef, r.result.freeSpaceSrc};
        e.freeTested = {r.result.freeTestedRef, r.result.freeTestedSrc};
        e.stretchBeyond = r.result.stretchBeyond;
        se.edges.push_back(e);
        se.edgeRow.push_back(i);
    }
    tolm::capEdgeWeights(se.edges);
    return se;
}

// floor: the rows' RMSE that no threshold of the solve goes below.
tolm::pg::Options rgSolveOptions(const App& a, double floor) {
    tolm::pg::Options o = a.poseGraphOptions(floor);
    // A job the user placed (not the global search's layout) starts where its clouds sit, within
    // the move and turn a pair may make: that tells twin sets of pairs apart.
    if (a.regGlobalStage == 0) {
        o.startMaxMove = a.reg.maxMove;
        o.startMaxTurnDeg = a.reg.maxTurn;
    }
    return o;
}

// The rows take what the solve made of their edges.
void rgNoteEdges(App& a, const SolveEdges& se) {
    a.regSolveRejected.clear();
    for (size_t e = 0; e < se.edges.size(); ++e) {
        App::RegPair& r = a.regPairs[se.edgeRow[e]];
        r.used = se.edges[e].active ? 1 : 0;
        r.residual = se.edges[e].residualM;
        r.residualTurn = se.edges[e].residualDeg;
        r.graphDropped = se.edges[e].rejected ? 1 : 0;
        if (!se.edges[e].rejected) continue;
        a.regSolveRejected.emplace_back(rgPairKey(r), r.hand);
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
void rgOpenSolveUndo(App& a, const SolveNodes& sn) {
    tolm::DrawingUndo& u = a.view.drawingUndo;
    const bool sameRun = a.regPass > 1 && a.solveStepTopsHistory();
    if (!sameRun) a.regPreSolvePoses.clear();
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        a.regPreSolvePoses.emplace(a.clouds[size_t(sn.nodeSlot[n])].id,
                                   a.clouds[size_t(sn.nodeSlot[n])].transform);
    if (sameRun) {
        u.undoGroup = a.regSolveUndoGroup;
    } else {
        tolm::beginUndoGroup(u);
        a.regSolveUndoGroup = u.undoGroup;
    }
}

// A cloud only a doubted pair holds to the fixed cloud (one no other pair joins) is moved
// where the pair puts it but not called solved: nothing else says the pair chose the right
// twin. The clouds the layout check left in doubt count as alike here. The clouds in
// unchecked, those pairs' names in pairs.
void rgDoubtedBridges(const App& a, const SolveNodes& sn, const SolveEdges& se, std::set<uint64_t>& unchecked,
                      std::vector<std::string>& pairs) {
    // The scans the last search found alike stay alike for a Register and solve of its own later.
    std::unordered_set<uint64_t> alike = a.regAlikeClouds();
    alike.insert(a.regLayoutDoubted.begin(), a.regLayoutDoubted.end());
    auto settledBySearch = [&](const App::RegPair& r) {
        const auto it = a.globalPairMap.find({std::min(r.idA, r.idB), std::max(r.idA, r.idB)});
        return it != a.globalPairMap.end() && tolm::pairSettledAsFound(r, it->second);
    };
    std::vector<size_t> rows;
    const std::vector<std::pair<uint64_t, uint64_t>> usedPairs = rgKeptPairs(a, se, &rows);
    std::vector<char> doubted;
    for (size_t row : rows) {
        const App::RegPair& r = a.regPairs[row];
        doubted.push_back(tolm::pairDoubted(r, alike) && !settledBySearch(r));
    }
    std::unordered_set<uint64_t> anchors;
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        if (sn.inputFixed[n]) anchors.insert(a.clouds[size_t(sn.nodeSlot[n])].id);
    std::vector<size_t> holding;
    const std::vector<uint64_t> behind =
        tolm::cloudsBehindDoubtedBridges(usedPairs, doubted, anchors, &holding);
    unchecked.insert(behind.begin(), behind.end());
    for (size_t e : holding) {
        const char* na = a.cloudNameById(usedPairs[e].first);
        const char* nb = a.cloudNameById(usedPairs[e].second);
        pairs.push_back(std::string(na ? na : "?") + " - " + (nb ? nb : "?"));
    }
}

// Each cloud's state in the rows, and the solved poses onto the clouds under the open undo
// group; the clouds moved and named into the summary's input.
void rgPlaceClouds(App& a, const SolveNodes& sn, const std::set<uint64_t>& unchecked,
                   const std::set<uint64_t>& contradicted, bool controlApplied, tolm::RegSolveSummaryIn& in) {
    // A group no fixed cloud reaches is solved about a hub of its own: placed among itself, not
    // with the fixed cloud, so none of it is called fixed or solved.
    std::set<int32_t> anchored;
    for (size_t n = 0; n < sn.nodes.size(); ++n)
        if (sn.inputFixed[n]) anchored.insert(sn.nodes[n].component);
    std::set<int32_t> apartBundles;
    for (size_t n = 0; n < sn.nodes.size(); ++n) {
        const tolm::pg::Node& node = sn.nodes[n];
        const int k = sn.nodeSlot[n];
        App::CloudSlot& s = a.clouds[size_t(k)];
        const bool separate = node.connected && !sn.inputFixed[n] && !anchored.count(node.component);
        const bool toCheck =
            !separate && node.connected && !node.fixed && (unchecked.count(s.id) || contradicted.count(s.id));
        const int state = separate         ? tolm::kSolveApart
                          : node.fixed     ? 1
                          : toCheck        ? tolm::kSolveUnchecked
                          : node.connected ? 2
                                           : 3;
        if (toCheck) (unchecked.count(s.id) ? in.unchecked : in.contradicted).push_back(s.name);
        a.regSolveStates[s.id] = state | (std::max(node.component, 0) << 4);
        if (separate) {
            in.apart.push_back(s.name);
            apartBundles.insert(node.component);
        }
        if (state == 3) in.notConnected.push_back(s.name);
        // A locked cloud never moves; with control points the fixed cloud may.
        if (!node.connected || s.pose.transformLocked || (node.fixed && !controlApplied)) continue;
        const glm::dmat4 before = s.transform;
        a.setCloudPoseFromMatrix(s, node.pose);
        a.retransformCloud(k, false);
        a.pushCloudTransformUndo(k, before, "pose graph");
        in.moved += separate || toCheck ? 0 : 1;
    }
    in.apartBundles = int(apartBundles.size());
}

}  // namespace

tolm::pg::Options App::poseGraphOptions(double floor) const {
    tolm::pg::Options o;
    o.levelled = reg.engine == 0 && reg.levelled && !regSolvesTilt();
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
    return o;
}

void App::solvePoseGraph() {
    syncRegPicked();
    SolveNodes sn = rgSolveNodes(*this);
    SolveEdges se = rgSolveEdges(*this, sn);
    const double floor = tolm::solveResidualFloor(se.rmses);
    const tolm::pg::Options o = rgSolveOptions(*this, floor);
    tolm::pg::Report report;
    const bool ok = tolm::pg::solve(sn.nodes, se.edges, o, &report);
    regSolveAmbiguous = report.consensusAmbiguous;
    rgNoteEdges(*this, se);
    std::string controlNote;
    bool controlApplied = false;
    if (ok && reg.useControlPoints)
        controlNote = regControlStep(*this, sn.nodes, sn.nodeSlot, se.edges, o.levelled, &controlApplied);
    regSolveStates.clear();
    if (!ok) {
        regSolveSummary = rgFailedSummary(sn, report);
        shared.setStatus(regSolveSummary);
        return;
    }
    rgOpenSolveUndo(*this, sn);
    tolm::RegSolveSummaryIn in;
    std::set<uint64_t> unchecked;
    rgDoubtedBridges(*this, sn, se, unchecked, in.uncheckedPairs);
    const std::set<uint64_t> contradicted =
        rgContradictedClouds(*this, sn.nodes, sn.nodeSlot, rgKeptPairs(*this, se));
    rgPlaceClouds(*this, sn, unchecked, contradicted, controlApplied, in);
    view.drawingUndo.undoGroup = 0;
    in.pass = regPass;
    in.report = report;
    in.floor = floor;
    in.rejectResidual = reg.pgRejectResidual;
    in.huber = reg.huber;
    in.controlNote = controlNote;
    regSolveSummary = tolm::poseGraphSummary(in);
    shared.setStatus(regSolveSummary);
    keepRunStates();
}

bool App::solveStepTopsHistory() const {
    const tolm::DrawingUndo& u = view.drawingUndo;
    return regSolveUndoGroup != 0 && !u.undoStack.empty() && u.undoStack.back().kind == tolm::kUndoCloud &&
           u.undoStack.back().gestureId == regSolveUndoGroup;
}

void App::keepRunStates() {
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
bool App::solveUndoneOrRedone(int32_t group, bool undo) {
    if (undo && group != 0 && group == regSolveUndoGroup) keepRunStates();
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

void App::revertLastSolve() {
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

// From its tilted passes on, and after it (its last refine, a solve of the user's).
bool App::regSolvesTilt() const { return regTiltFromPass > 0 && (regPass == 0 || regPass >= regTiltFromPass); }

// Every run's first pass keeps the scans level and measures each pair's tilt: its tilted passes
// (from the second, under Refine tilt) start from a levelled layout, each pair free to tilt as
// far as it measured.
void App::startRunLevelled() {
    regTiltFromPass = reg.refineTilt ? 2 : 0;
    regTiltNote.clear();
}

// After a levelled pass: scans tilted beyond what levelled scanners show are not solved level.
// The run takes their tilt from its next pass on (every registered pair read again, with
// tilt, from the layout this pass solved), and its summary names what was measured.
// Scans the road turned level by their floors first are level only as far as a floor tells (a
// tenth of a degree, less where a doorway sees little of it), below what the pairs' probe names:
// the run solves their tilt too.
bool App::takeMeasuredTilt() {
    if (reg.engine != 0 || !reg.levelled || regTiltFromPass > 0) return false;
    std::vector<tolm::TiltedPair> tilted = measuredTilts();
    if (tilted.empty() && regLevelNote.empty()) return false;
    regTiltFromPass = regPass + 1;
    regTiltNote = tilted.empty() ? tolm::tiltLeftByFloorsNote(regTiltFromPass)
                                 : tolm::tiltTakenNote(std::move(tilted), regTiltFromPass);
    return true;
}

// After a levelled solve: the pairs whose scans tilt against each other, of those it used and
// those that place their scans where they stand.
std::string App::notLevelNote() const {
    if (reg.engine != 0 || !reg.levelled || regTiltFromPass > 0) return {};
    return tolm::notLevelNote(measuredTilts());
}

std::vector<tolm::TiltedPair> App::measuredTilts() const {
    std::vector<tolm::TiltedPair> tilted;
    for (const RegPair& r : regPairs) {
        const int a = cloudSlotById(r.idA), b = cloudSlotById(r.idB);
        if (a < 0 || b < 0 || r.state != tolm::kPairPose || !tolm::pairNotLevel(r.result)) continue;
        const glm::dmat4 solved = glm::inverse(clouds[size_t(a)].transform) * clouds[size_t(b)].transform;
        if (!(r.used && pairAccepted(r)) && !(r.result.confident && tolm::rowStandsAsSolved(r.measured, solved)))
            continue;
        tilted.push_back({clouds[size_t(a)].name, clouds[size_t(b)].name, r.result.tiltDeg});
    }
    return tilted;
}

void App::registerAndSolveFinish() {
    std::vector<std::pair<uint64_t, uint64_t>> used;
    for (const RegPair& r : regPairs)
        if (r.used && pairAccepted(r) && cloudSlotById(r.idA) >= 0 && cloudSlotById(r.idB) >= 0)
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
    const std::string tilt = regLevelNote + notLevelNote() + regTiltNote;
    regLevelNote.clear();  // said once, for the run that levelled
    regSolveSummary += tilt;
    if (!used.empty() || !tilt.empty()) shared.extendStatus(shown, regSolveSummary);
    keepRunStates();
    if (reg.finishRefineV3) finishWithRefineV3(used);
}

void App::writeRegReport(const std::string& path) {
    syncRegPicked();
    std::vector<tolm::RegReportCloud> cs;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        tolm::RegReportCloud c;
        c.name = s.name;
        c.path = s.path;
        c.picked = k < regPicked.size() && regPicked[k];
        c.fixed = s.id == regFixedCloud;
        if (auto it = regSolveStates.find(s.id); it != regSolveStates.end()) {
            c.hasState = true;
            c.stateCode = it->second;
        }
        if (auto it = regStations.find(s.id); it != regStations.end()) {
            c.hasStation = true;
            for (int a = 0; a < 3; ++a) c.station[a] = it->second[a];
        }
        if (s.cloud)
            for (int a = 0; a < 3; ++a) c.origin[a] = s.cloud->origin[a];
        c.transform = s.transform;
        cs.push_back(std::move(c));
    }
    std::vector<tolm::RegReportPair> ps;
    std::vector<RegPair> rows = regPairs;
    if (rows.empty())
        for (const tolm::CloudLink& l : bundleLinks) rows.push_back(tolm::regPairOfLink(l));
    for (const RegPair& r : rows) {
        tolm::RegReportPair p;
        const char* a = cloudSlotById(r.idA) >= 0 ? cloudNameById(r.idA) : nullptr;
        const char* b = cloudSlotById(r.idB) >= 0 ? cloudNameById(r.idB) : nullptr;
        p.nameA = a ? a : "?";
        p.nameB = b ? b : "?";
        p.row = r;
        p.accepted = regPairs.empty() || pairAccepted(r);
        ps.push_back(std::move(p));
    }
    std::string error;
    if (!tolm::writeRegReportFile(path, cs, ps, regSolveSummary, &error)) {
        shared.setStatus("Cannot write " + path + ": " + error);
        return;
    }
    shared.setStatus("Registration report written: " + path);
}
