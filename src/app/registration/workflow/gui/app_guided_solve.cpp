// The joint solve that ends a guided run: the joined scans go through the solve Register and
// solve ends with (their overlapping pairs, every join among them, registered from where they
// stand on the batch's job threads, the pose graph over those pairs and the run's joins, the
// final Refine V3 where scanners are known, which lands in the solve's undo step); then each
// join is held against the solved layout, and a scan whose join it contradicts is named and
// not called placed. A scan behind a join held apart for the user's check stays out of the
// solve and follows its join; one behind a join doubted only for its loose fit is solved with
// the rest, that join no edge.
#include <algorithm>

#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_report.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/scan_level.h"
#include "registration/workflow/tilt_note.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"

bool App::guidedJointSolveStart(const std::vector<uint64_t>& joined) {
    Guided& g = guided;
    if (joined.size() < 2) return false;
    if (regRun->regBatchActive || refine->bundleRefineJob.running.load() || refine->refineJob.running.load()) {
        g.message += "  No joint solve: another registration is running.";
        shared.setStatus(g.message);
        return false;
    }
    syncRegPicked();
    g.solvePicks.clear();
    for (size_t k = 0; k < clouds.size(); ++k)
        if (regRun->regPicked[k]) g.solvePicks.insert(clouds[k].id);
    const std::unordered_set<uint64_t> in(joined.begin(), joined.end());
    for (size_t k = 0; k < clouds.size(); ++k) regRun->regPicked[k] = in.count(clouds[k].id) ? 1 : 0;
    // The run's anchor: a locked scan of it stays, else the fixed cloud when it is one of them.
    if (!in.count(regRun->regFixedCloud)) {
        regRun->regFixedCloud = joined[0];
        for (uint64_t id : joined)
            if (const int k = cloudSlotById(id); k >= 0 && clouds[size_t(k)].pose.transformLocked) {
                regRun->regFixedCloud = id;
                break;
            }
    }
    guidedUntiltJoins(joined);
    findPairs(false, false);
    tolm::requeueForRegisterAndSolve(regRun->regPairs);
    guidedQueueJoinedPairs(in);
    g.solveJoins.clear();
    // A doubted join is no edge of the solve, even between two scans sure links hold.
    for (const tolm::CloudLink& l : tolm::guidedSureLinks(bundleLinks, g.doubtedJoins)) {
        const int ka = cloudSlotById(l.idA), kb = cloudSlotById(l.idB);
        if (!in.count(l.idA) || !in.count(l.idB) || ka < 0 || kb < 0) continue;
        RegPair row = tolm::regPairOfLink(l);
        row.aAtStart = clouds[size_t(ka)].transform;
        row.bAtStart = clouds[size_t(kb)].transform;
        row.result.confident = true;
        row.yieldsToRegistered = true;
        row.stationDistance = glm::length(cloudStationOrCentre(l.idB) - cloudStationOrCentre(l.idA));
        regRun->regPairs.push_back(row);
        g.solveJoins.push_back({l.idA, l.idB, l.relative});
    }
    // A join doubted for its loose fit is no edge either, but the layout its scans' other pairs
    // give is held against it as against any join.
    for (const tolm::GuidedDoubtedJoin& d : g.doubtedJoins) {
        const auto l = std::find_if(bundleLinks.begin(), bundleLinks.end(), [&](const tolm::CloudLink& x) {
            return (x.idA == d.idA && x.idB == d.idB) || (x.idA == d.idB && x.idB == d.idA);
        });
        if (d.looseFit && l != bundleLinks.end() && in.count(d.idA) && in.count(d.idB))
            g.solveJoins.push_back({l->idA, l->idB, l->relative});
    }
    g.solveScans = joined;
    g.solveHead = g.message;
    g.solveStage = 1;
    regRun->regPass = 1;
    startBatchRun();
    if (!regRun->regBatchActive) {
        // No pair to register: the pose graph over the joins alone, as a pass would end.
        solvePoseGraph();
        regRun->regPass = 0;
        registerAndSolveFinish();
    }
    guidedJointSolvePump();
    return true;
}

// The tilt the joins gave the scans goes back before the solve: its first pass reads every pair
// level from the joins' headings and places and measures the tilt there, as Register and solve
// does, and takes it from its second pass. Started from a pair's own tilted reading, the free
// tilt stayed near that one reading (a real corridor's scan 0.9 deg off where Register and solve
// ends 0.33 deg off). One undo step, the run's first.
void App::guidedUntiltJoins(const std::vector<uint64_t>& joined) {
    bool grouped = false;
    for (uint64_t id : joined) {
        const int k = cloudSlotById(id);
        const auto at = guided.startUps.find(id);
        if (k < 0 || at == guided.startUps.end() || id == regRun->regFixedCloud) continue;
        CloudSlot& s = clouds[size_t(k)];
        const glm::dvec3 up = glm::dmat3(s.transform) * glm::dvec3(0.0, 0.0, 1.0);
        glm::dvec3 pivot;
        if (s.pose.transformLocked || tolm::upAngleDeg(up, at->second) < 1e-6) continue;
        if (!regScannerNow(s, pivot, true)) pivot = cloudStationOrCentre(id);
        if (!grouped) {
            if (regRun->regRunFirstGroup == 0) regRun->regRunFirstGroup = view.drawingUndo.undoGroupCounter + 1;
            tolm::beginUndoGroup(view.drawingUndo);
            grouped = true;
        }
        const glm::dmat4 before = s.transform;
        setCloudPoseFromMatrix(s, tolm::levellingMove(up, at->second, pivot) * s.transform);
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, "joint solve");
    }
    if (grouped) view.drawingUndo.undoGroup = 0;
}

// Each join is a pair that overlaps: one Find pairs leaves out (beyond a cloud's partners, its
// station distance or its minimum overlap) is registered from where its scans stand like the
// others, so the solve never rests on the join's own pose where a registration can read it.
void App::guidedQueueJoinedPairs(const std::unordered_set<uint64_t>& in) {
    for (const tolm::CloudLink& l : bundleLinks) {
        const int ka = cloudSlotById(l.idA), kb = cloudSlotById(l.idB);
        if (!in.count(l.idA) || !in.count(l.idB) || ka < 0 || kb < 0) continue;
        if (std::any_of(regRun->regPairs.begin(), regRun->regPairs.end(),
                        [&](const RegPair& r) { return tolm::rowJoins(r, l.idA, l.idB); }))
            continue;
        regRun->regPairs.push_back(tolm::rowFoundWhereTheyStand(
            l.idA, clouds[size_t(ka)].transform, l.idB, clouds[size_t(kb)].transform, l.overlap,
            glm::length(cloudStationOrCentre(l.idB) - cloudStationOrCentre(l.idA))));
    }
}

void App::guidedJointSolvePump() {
    Guided& g = guided;
    if (g.solveStage == 1) {
        if (regRun->regBatchActive || regRun->regPass != 0) return;
        // Register and solve's last step where it does not take it by itself.
        if (!regRun->finalRefineV3Pending && !regRun->reg.finishRefineV3 && scansWithScanner(g.solveScans) >= 2)
            startFinalRefineV3();
        g.solveStage = 2;
    }
    if (g.solveStage == 2 && !regRun->finalRefineV3Pending && !refine->bundleRefineJob.running.load()) guidedJointSolveEnd();
}

void App::guidedJointSolveEnd() {
    Guided& g = guided;
    g.solveStage = 0;
    for (tolm::GuidedJoinCheck& c : g.solveJoins) {
        const int ka = cloudSlotById(c.idA), kb = cloudSlotById(c.idB);
        if (ka < 0 || kb < 0) continue;
        c.solvedA = clouds[size_t(ka)].transform;
        c.solvedB = clouds[size_t(kb)].transform;
        if (!regScannerNow(clouds[size_t(kb)], c.stationB, true)) c.stationB = cloudStationOrCentre(c.idB);
        c.headingOnly = regRun->regTiltFromPass > 0;
    }
    std::vector<std::string> contradicted, leftOut;
    auto leaveOut = [&](uint64_t id) {
        auto it = regRun->regSolveStates.find(id);
        if (it == regRun->regSolveStates.end() || (it->second & 15) != 2) return false;
        it->second = (it->second & ~15) | tolm::kSolveUnchecked;
        return true;
    };
    for (size_t i : tolm::guidedContradictedJoins(g.solveJoins)) {
        const tolm::GuidedJoinCheck& c = g.solveJoins[i];
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %.2f deg / %.0f mm", c.deg, c.shift * 1000.0);
        contradicted.push_back(guidedName(c.idB) + " onto " + guidedName(c.idA) + figures);
        if (std::find(leftOut.begin(), leftOut.end(), guidedName(c.idB)) == leftOut.end()) leftOut.push_back(guidedName(c.idB));
        leaveOut(c.idB);
    }
    // The links hold the scans as the solve left them, as a control-point adjustment leaves them.
    const std::unordered_set<uint64_t> solved(g.solveScans.begin(), g.solveScans.end());
    for (tolm::CloudLink& l : bundleLinks) {
        const int ka = cloudSlotById(l.idA), kb = cloudSlotById(l.idB);
        if (ka >= 0 && kb >= 0 && solved.count(l.idA) && solved.count(l.idB))
            l.relative = glm::inverse(clouds[size_t(ka)].transform) * clouds[size_t(kb)].transform;
    }
    // The scans behind a doubted join were never in the solve (the run's start leaves them out).
    guidedMoveWaitingWithTheirJoins();
    syncRegPicked();
    for (size_t k = 0; k < clouds.size(); ++k) regRun->regPicked[k] = g.solvePicks.count(clouds[k].id) ? 1 : 0;
    g.solvePicks.clear();
    keepRunStates();
    g.message = g.solveHead + tolm::guidedJointSolveNote(regRun->regSolveSummary, contradicted, leftOut);
    shared.setStatus(g.message);
}

// The scans the solve left out for the user's check (behind a doubted join) keep the joins the
// run made: each follows the scan its join holds it to, in the solve's undo step.
void App::guidedMoveWaitingWithTheirJoins() {
    const Guided& g = guided;
    std::unordered_set<uint64_t> standing(g.solveScans.begin(), g.solveScans.end());
    tolm::DrawingUndo& u = view.drawingUndo;
    if (!solveStepTopsHistory()) return;
    u.undoGroup = regRun->regSolveUndoGroup;
    for (bool more = true; more;) {
        more = false;
        for (const tolm::CloudLink& l : bundleLinks) {
            const bool fromA = standing.count(l.idA) > 0;
            if (fromA == (standing.count(l.idB) > 0)) continue;
            const uint64_t mover = fromA ? l.idB : l.idA;
            const int km = cloudSlotById(mover), ks = cloudSlotById(fromA ? l.idA : l.idB);
            if (!g.clouds.count(mover) || km < 0 || ks < 0) continue;
            standing.insert(mover);
            more = true;
            CloudSlot& s = clouds[size_t(km)];
            if (s.pose.transformLocked) continue;
            const glm::dmat4 before = s.transform;
            const glm::dmat4& held = clouds[size_t(ks)].transform;
            setCloudPoseFromMatrix(s, fromA ? held * l.relative : held * glm::inverse(l.relative));
            retransformCloud(km, false);
            pushCloudTransformUndo(km, before, "pose graph");
        }
    }
    u.undoGroup = 0;
}
