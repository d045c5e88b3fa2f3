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
#include "registration/workflow/gui/app_reg_solve_parts.h"
#include "registration/workflow/gui/reg_run.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

namespace {

using tolm::solveparts::KeptPairs;
using tolm::solveparts::SolveEdges;
using tolm::solveparts::SolveNodes;
using tolm::solveparts::rgAnchors;
using tolm::solveparts::rgContradictedClouds;
using tolm::solveparts::rgDoubtedBridges;
using tolm::solveparts::rgKeptAndDoubted;
using tolm::solveparts::rgKeptPairs;
using tolm::solveparts::rgTiltHeldByNothing;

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
    wf.regUnheldAlong.clear();
    for (uint64_t id : unheld)
        if (!unchecked.count(id)) wf.regUnheldAlong.push_back(id);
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
