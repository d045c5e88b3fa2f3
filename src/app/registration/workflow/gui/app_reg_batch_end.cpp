// The batch's pump and a run's end: the passes after each solve, the bundles apart bridged, then
// Global register's end or the layout check and the links of a Register and solve of its own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>

#include "registration/workflow/guided_state.h"
#include "registration/workflow/own_levels_job.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/side_reread.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"

namespace tolm {
namespace {
void batchAfterSolve(RegRunState& wf, AppServices& sv);
void batchAfterLoops(RegRunState& wf, AppServices& sv);
void batchRunEnd(RegRunState& wf, AppServices& sv);
void batchFindReadingPump(RegRunState& wf, AppServices& sv);
}
}  // namespace tolm

void tolm::batchPump(RegRunState& wf, AppServices& sv) {
    auto& regBatchActive = wf.regBatchActive;
    auto& regPass = wf.regPass;
    auto& regDoneCount = wf.regDoneCount;
    auto& regPairs = wf.regPairs;
    auto& regPool = wf.regPool;
    auto& overlayRows = sv.progressRows;
    if (!regBatchActive) return;
    if (wf.regFindReading) return batchFindReadingPump(wf, sv);
    // The pass's solve bakes its poses behind the window: the run goes on once they land.
    if (wf.regSolveBaking) {
        if (sv.bakesBehindOwed()) return;
        wf.regSolveBaking = false;
        regBatchActive = false;
        batchAfterSolve(wf, sv);
        return;
    }
    // Global register's end waits for the far sides it reads again; a cancelled reading lands nothing.
    if (wf.regSideJob) {
        if (tolm::farSideRereadsPending(wf, sv)) return;
        regBatchActive = false;
        if (wf.regSideRead->cancel.load()) {
            wf.regSideRead.reset();
            return;
        }
        return tolm::endGlobalRun(wf, sv);
    }
    if (wf.regEndReading) {
        if (tolm::twinJoinReadsPending(wf, sv)) return;
        wf.regEndReading = false;
        regBatchActive = false;
        batchRunEnd(wf, sv);
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s%d / %zu pairs",
                  regPass >= 1 ? ("pass " + std::to_string(regPass) + ": ").c_str() : "", regDoneCount,
                  regPairs.size());
    overlayRows.push_back({"Batch registration", regPairs.empty() ? 0.0f : float(regDoneCount) / float(regPairs.size()),
                           text});
    // The scans' own levels are measured on their thread first: no pair starts without them.
    if (tolm::ownLevelsPending(wf, sv)) return;
    if (wf.regLevelFirst) {
        wf.regLevelFirst = false;
        tolm::levelTiltedScans(wf, sv);
        wf.regMeasuredUps.clear();
    }
    bool busy = false;
    for (RegBatchSlot& s : regPool) {
        s.job->takeLog();
        if (s.busy && s.job->resultReady.load()) tolm::landBatchResult(wf, sv, s);
        s.job->joinIfDone();
        if (!s.busy && !s.job->running.load()) tolm::startBatchRow(wf, sv, s);
        busy = busy || s.busy;
    }
    const bool queued = std::any_of(regPairs.begin(), regPairs.end(),
                                    [](const RegPair& r) { return r.state == tolm::kPairQueued; });
    if (busy || queued || tolm::twinJoinReadsPending(wf, sv)) return;
    regBatchActive = false;
    if (regPass == 0) return;
    // Global register's joins of its search's parts are read on a thread first: the solve runs
    // once they have landed (where the thread failed, the solve reads them itself).
    sv.bakeBehind(true);
    const bool solved = tolm::solvePoseGraph(wf, sv, !std::exchange(wf.regTwinFailed, false));
    sv.bakeBehind(false);
    if (!solved) {
        regBatchActive = true;
        return;
    }
    if (sv.bakesBehindOwed()) {
        wf.regSolveBaking = true;
        regBatchActive = true;
        return;
    }
    batchAfterSolve(wf, sv);
}

namespace tolm {
namespace {

// The scans read for the pairs (and their own levels) land before the road that asked for them
// goes on.
void batchFindReadingPump(RegRunState& wf, AppServices& sv) {
    if (float share = 0.0f; tolm::findPairsReadsPending(wf, &share)) {
        sv.progressRows.push_back({tolm::regFindRunName(wf.regFindThen), share, "reading the scans"});
        return;
    }
    if (wf.regOwnLevelsJob && wf.regOwnLevelsJob->running.load()) {
        sv.progressRows.push_back({tolm::regFindRunName(wf.regFindThen), wf.regOwnLevelsJob->progress.load(),
                                "measuring the scans' levels"});
        return;
    }
    tolm::ownLevelsPending(wf, sv);  // lands them
    wf.regFindReading = wf.regBatchActive = false;
    // Global register and Guided start again and take the samples; Register and solve goes on.
    if (wf.regFindThen == RegRunState::kFindThenGlobalPasses) return tolm::globalSearchPasses(wf, sv);
    if (wf.regFindThen == RegRunState::kFindThenCloseLoops) return batchAfterLoops(wf, sv);
    if (wf.regFindThen == RegRunState::kFindThenGlobalLevelled) return tolm::startGlobalSearchLevelled(wf, sv);
    // Guided's start and its joint solve go on from its own pump.
    if (wf.regFindThen == RegRunState::kFindThenGuidedLevelled || wf.regFindThen == RegRunState::kFindThenGuidedSolve)
        return;
    if (wf.regFindThen != kLockedAskRegisterSolve) return tolm::startLockedAskRun(wf, sv, wf.regFindThen);
    tolm::findPairs(wf, sv, false);
    tolm::startRegisterAndSolvePasses(wf, sv);
}

// Once the bundle bridge joined parts apart to the block, one more pass reads the rows across
// those joins from where they now stand (requeueRowsAcrossJoin); false when none is queued.
bool baReadAcrossJoin(RegRunState& wf, AppServices& sv, const std::unordered_set<uint64_t>& joined, int pass) {
    wf.regJoinReread = true;
    if (joined.empty()) return false;
    const auto fixed = wf.regSolveStates.find(wf.regFixedCloud);
    if (fixed == wf.regSolveStates.end() || (fixed->second & 15) != 1) return false;
    std::unordered_set<uint64_t> block;
    for (const auto& [id, code] : wf.regSolveStates)
        if (!joined.count(id) && tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id, true))
            block.insert(id);
    const int queued = tolm::requeueRowsAcrossJoin(
        wf.regPairs, [&wf, &sv](const RegPair& r) { return tolm::pairAccepted(wf, sv, r); }, joined, block,
        [&sv](const RegPair& r) {
            const int a = sv.cloudSlotById(r.idA), b = sv.cloudSlotById(r.idB);
            return a < 0 || b < 0 ? r.relativeAtFinding
                                  : glm::inverse(sv.clouds[size_t(a)].transform) * sv.clouds[size_t(b)].transform;
        });
    if (queued == 0) return false;
    wf.regPass = pass;
    tolm::startBatchRun(wf, sv);
    if (wf.regBatchActive) return true;
    wf.regPass = 0;
    return false;
}

// The run's passes: the setting's, or as many as its tilted passes need.
int batchPasses(const RegRunState& wf) {
    const int passes = std::clamp(wf.reg.passes, 1, 10);
    return wf.regTiltFromPass > 0 ? std::max(passes, wf.regTiltFromPass + tolm::kTiltedPasses - 1) : passes;
}

// A pass's end once its solve's poses are in the points: the next pass or the run's end.
void batchAfterSolve(RegRunState& wf, AppServices& sv) {
    if (wf.regPass == 1) tolm::takeMeasuredTilt(wf, sv);
    // Pass 1 leaves some clouds in parts apart: the next pass also tries the pairs found between
    // the parts that Find pairs' nearest partners left out (their samples of reduced scans read
    // on a thread first: the pump comes back to batchAfterLoops once they land).
    if (wf.regPass == 1 && batchPasses(wf) > 1 && tolm::startFindPairsReads(wf, sv)) {
        wf.regFindReading = wf.regBatchActive = true;
        wf.regFindThen = RegRunState::kFindThenCloseLoops;
        return;
    }
    batchAfterLoops(wf, sv);
}

// The pass's end from its loops closed: the next pass or the run's end. Guided's joint solve
// stands on joins the user checked, so the long loops they leave open (a yard's ring around the
// house, whose stations stand beyond Find pairs' distance) are closed from there, whatever the
// option says.
void batchAfterLoops(RegRunState& wf, AppServices& sv) {
    auto& regPass = wf.regPass;
    auto& regPairs = wf.regPairs;
    auto& reg = wf.reg;
    auto& regTiltFromPass = wf.regTiltFromPass;
    auto& regBatchActive = wf.regBatchActive;
    auto& guided = *wf.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const int passes = batchPasses(wf);
    if (regPass == 1 && passes > 1) tolm::closeLoops(wf, sv, reg.closeLoops || tolm::guidedJointSolveRuns(guided.solveStage));
    if (regPass < passes) {
        const int requeued = tolm::requeueRefusedRows(
            regPairs, [&wf, &sv](const RegPair& r) { return tolm::pairAccepted(wf, sv, r); },
            [&cloudSlotById, &clouds](const RegPair& r) {
                const int a = cloudSlotById(r.idA), b = cloudSlotById(r.idB);
                return a < 0 || b < 0
                           ? r.relativeAtFinding
                           : glm::inverse(clouds[size_t(a)].transform) * clouds[size_t(b)].transform;
            },
            // Guided's joint solve reads every pair again from the layout its first pass solved,
            // not from where the joins put the scans: a yard held by single pairs keeps no pair's
            // start in its result. A run that solves the tilt reads every pair again from the
            // tilt its last solve found (tilt_note.h).
            tolm::guidedJointSolveRuns(guided.solveStage) || regTiltFromPass > 0);
        if (requeued > 0) {
            ++regPass;
            tolm::startBatchRun(wf, sv);
            if (regBatchActive) return;
        }
    }
    wf.regJoinPass = std::max(regPass, passes) + 1;
    regPass = 0;
    // Global register's joins of its search's parts that the end's solves may take are read on a
    // thread first: the window does not wait for one there.
    if (!tolm::guidedJointSolveRuns(guided.solveStage) && tolm::startRunEndTwinReads(wf, sv)) {
        wf.regEndReading = true;
        regBatchActive = true;
        return;
    }
    batchRunEnd(wf, sv);
}

// The run's end after its last pass: the bundles apart bridged, then Global register's end or
// the layout check and the links of a Register and solve of its own.
void batchRunEnd(RegRunState& wf, AppServices& sv) {
    auto& regSolveSummary = wf.regSolveSummary;
    auto& regGlobalStage = wf.regGlobalStage;
    auto& guided = *wf.guided;
    // Guided's joint solve stands on the joins the user checked, and joins only the parts behind
    // joins it holds apart (read from where those joins put them) where pairs of little in common
    // agree; the other roads join what stands apart so, and read the rows across such a join
    // again from it. After Global register too: its passes read a yard's rows from where its lay
    // put the yard, a few centimetres off, and the solve after the join left the yard held by
    // one doorway row that cannot tell its place along the house front (the join's other rows
    // dropped), so the yard went back unplaced; read from the join, the rows across it tell.
    if (!tolm::guidedJointSolveRuns(guided.solveStage)) {
        std::unordered_set<uint64_t> joined;
        const std::string bridged = tolm::bridgeBundlesApartJoining(wf, sv, &joined);
        if (!wf.regJoinReread && baReadAcrossJoin(wf, sv, joined, wf.regJoinPass)) {
            wf.regJoinNote = bridged;
            return;
        }
        regSolveSummary += std::exchange(wf.regJoinNote, std::string()) + bridged;
        wf.regJoinReread = false;
    } else if (!guided.solveApart.empty()) {
        regSolveSummary += tolm::bridgeBundlesApart(wf, sv);
    }
    // A run that followed the global search ends with its bundle links and parking; one of its
    // own links what it placed.
    if (regGlobalStage == 2) return tolm::endGlobalRun(wf, sv);
    // A pair that slid from a start no other pair corrects (a doorway scan along its wall) holds
    // its clouds as they came: only what the other scanners saw shows it. Guided's joint solve
    // holds its joins against the solved layout at its own end.
    // The check's views are made on a thread: the run's end waits for them (the final Refine
    // V3's pump takes them, finalRefineV3Pending standing for the run's end).
    if (!tolm::guidedJointSolveRuns(guided.solveStage) && tolm::startRegisterAndSolveLayout(wf, sv)) {
        wf.finalRefineV3Pending = true;
        return;
    }
    tolm::endSolvedRun(wf, sv, std::string());
}

}  // namespace
}  // namespace tolm

void tolm::endSolvedRun(RegRunState& wf, AppServices& sv, const std::string& layoutNote) {
    if (!layoutNote.empty()) wf.regSolveSummary += " " + layoutNote;
    tolm::linkSolvedRun(wf, sv);
    wf.regRunFirstGroup = 0;
    tolm::registerAndSolveFinish(wf, sv);
}
