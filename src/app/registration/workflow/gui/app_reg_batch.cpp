// The batch of pairwise registrations: its rows started and their readings landed. Jobs hold their row by
// the two cloud ids and the loaded clouds they started from, so Find pairs, a close or a
// reload in between never lands a result on the wrong row or cloud.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/engines/icp_types.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/own_levels_job.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/scan_level.h"
#include "registration/workflow/scan_sample.h"
#include "registration/workflow/side_reread.h"
#include "registration/workflow/tilt_note.h"
#include "render/gui/spectator_view.h"
#include "shell/crash_notes.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"

namespace {


const char* kRegReloaded = "a cloud of the pair was reloaded or closed while it ran -- nothing was changed; run it again";

int regRowOf(const std::vector<tolm::RegPair>& rows, uint64_t a, uint64_t b, int state) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].idA == a && rows[i].idB == b && rows[i].state == state) return static_cast<int>(i);
    return -1;
}

// A landed reading's tilt: the reach its next reading gets, and what the gates hold it to. A
// tilted reading is held to what its scans' own floors and ceilings say of their tilt. Where one
// of them has no level of its own nothing of its own says it, and a reading that stopped at its
// reach was kept from the tilt its data hold: its pose is the reach's, not the data's. Under a
// sky the gates refuse it; indoors (a noisy corridor's re-reads stop at their 0.1 deg) it is
// only no evidence of a place its pair alone cannot carry (the bundle bridge). True: its next
// reading apart may reach further (tiltCapApartAfter).
bool rbReadTilt(tolm::RegRunState& wf, tolm::AppServices& sv, tolm::RegPair& row, const tolm::CloudSlot& a,
                const tolm::CloudSlot& b, bool tilted) {
    const double reach = row.tiltReachDeg;
    const tolm::OwnLevel& levelA = tolm::regOwnLevel(wf, sv, a);
    const tolm::OwnLevel& levelB = tolm::regOwnLevel(wf, sv, b);
    row.levelOffDeg = tilted && levelA.agreed && levelB.agreed ? tolm::pairLevelOffDeg(row.measured, levelA.up, levelB.up)
                                                               : -1.0;
    row.tiltCapDeg = tolm::tiltCapAfter(row.result, tilted, row.levelOffDeg);
    if (!tilted) row.tiltCapApartDeg = row.tiltCapDeg;
    const double moved = tolm::readingTiltMoveDeg(
        row.aAtStart, glm::inverse(row.aAtStart) * row.bReadFrom * row.bAtStart, row.measured);
    row.tiltHeldByReach = tolm::readingHeldByReach(tilted, levelA.agreed, levelB.agreed, moved, reach);
    row.tiltAtReach = row.tiltHeldByReach && (levelA.underSky || levelB.underSky);
    if (!tilted) return false;
    const double was = row.tiltCapApartDeg;
    row.tiltCapApartDeg = tolm::tiltCapApartAfter(was, row.withinBlock, row.tiltHeldByReach, moved);
    return row.tiltCapApartDeg > was;
}

// A scan's own up where it stands now, in the common axes: its own level carried as it has moved
// since it was read (NaN: it has none of its own, as outdoors).
glm::dvec3 rbLevelNow(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::CloudSlot& s) {
    const tolm::OwnLevel& l = tolm::regOwnLevel(wf, sv, s);
    if (!l.agreed) return glm::dvec3(std::numeric_limits<double>::quiet_NaN());
    return glm::normalize(glm::dmat3(s.transform) * l.up);
}

// The options a row is read with, from where its clouds stand now; marks whether it is read
// inside one solved block and how far it may tilt.
tolm::RegParams rbRowParams(tolm::RegRunState& wf, tolm::AppServices& sv, tolm::RegPair& row,
                            const tolm::CloudSlot& A, const tolm::CloudSlot& B, const glm::dmat4& from) {
    const auto& reg = wf.reg;
    const auto& regSolveStates = wf.regSolveStates;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    tolm::RegParams p;
    p.levelled = reg.levelled;
    p.freeSpaceCheck = reg.freeSpaceCheck;
    p.pointsUsed = reg.pointsPerCloud;
    p.coarse = !reg.fineOnly;
    p.fine = true;
    p.icpIterations = reg.icp;
    p.levelledIcp = reg.engine == 0;
    p.capture = reg.captureRange > 0.0f ? reg.captureRange : 2.0;
    p.yawSearchDeg = reg.yawSearch;
    p.maxTurnDeg = reg.maxTurn;
    p.refineTilt = tolm::regSolvesTilt(wf, sv);
    p.maxTiltDeg = row.tiltCapDeg;
    p.probeTilt = true;  // read after the solve: scans not levelled are named
    // A row starts from where its clouds stand, not among a search's candidates: the last
    // level may read the scanners' range scales (each station's own, a few hundred ppm) and
    // weigh its residuals by their own spread and fit both clouds onto each other, and the
    // points a scan holds sparsely far off keep their normals.
    p.fitRangeScale = true;
    p.robustFinish = true;
    p.twoSidedFinish = true;
    p.normalReach = tolm::kRowNormalReach;
    double st[3];
    if ((p.hasStationRef = cloudStationWorld(A, st))) p.stationRef = glm::dvec3(st[0], st[1], st[2]);
    if ((p.hasStationSrc = cloudStationWorld(B, st))) p.stationSrc = glm::dvec3(from * glm::dvec4(st[0], st[1], st[2], 1.0));
    glm::dvec3 pivotA, pivotB;
    if (tolm::regStationNow(wf, sv, A, pivotA) && tolm::regStationNow(wf, sv, B, pivotB)) {
        p.scalePivotRef = pivotA;
        p.scalePivotSrc = glm::dvec3(from * glm::dvec4(pivotB, 1.0));
    }
    if (reg.fineOnly && reg.captureRange > 0.0f) p.matchVoxel = reg.captureRange / 3.0;
    // Inside one solved component the pair is already close: a tight capture, no yaw search.
    auto sa = regSolveStates.find(row.idA), sb = regSolveStates.find(row.idB);
    row.withinBlock = (wf.regPass > 1 || wf.regSiteGates) && sa != regSolveStates.end() &&
                      sb != regSolveStates.end() && (sa->second & 15) != 3 && (sb->second & 15) != 3 &&
                      (sa->second >> 4) == (sb->second >> 4);
    if (row.withinBlock) {
        p.capture = tolm::kWithinBlockCaptureM;
        p.yawSearchDeg = 0.0;
    }
    // Its scans standing apart, its start holds their tilts as they came, not as a solve took
    // them: a reach kept to what levelled scanners show leaves such a pair its start's tilt.
    if (!row.withinBlock) p.maxTiltDeg = std::max(row.tiltCapDeg, row.tiltCapApartDeg);
    row.tiltReachDeg = p.maxTiltDeg;
    p.startsAsSolved = row.withinBlock;
    p.levelRef = rbLevelNow(wf, sv, A);
    p.levelSrc = glm::dmat3(from) * rbLevelNow(wf, sv, B);
    return p;
}

}  // namespace

// The run whose scans are read first (RegRunState::regFindThen), as its progress row names it.
const char* tolm::regFindRunName(uint8_t run) {
    return run == tolm::kLockedAskGlobal || run == tolm::RegRunState::kFindThenGlobalPasses ||
                   run == tolm::RegRunState::kFindThenGlobalLevelled
               ? "Global register"
           : run == tolm::RegRunState::kFindThenCloseLoops ? "Batch registration"
           : run == tolm::kLockedAskGuided || run == tolm::RegRunState::kFindThenGuidedLevelled ||
                   run == tolm::RegRunState::kFindThenGuidedSolve
               ? "Guided registration"
                                           : "Register and solve";
}

std::function<void(std::vector<float>&)> tolm::scanSampleReader(const std::shared_ptr<LoadedOctree>& cloud,
                                                                int64_t count) {
    if (!cloud->horizontalHidden.empty() || !cloud->confidenceHidden.empty()) {
        auto own = std::make_shared<std::vector<float>>();
        std::vector<tolm::LoadedOctree*> lifted;
        tolm::liftPointFilters(lifted, cloud.get());
        tolm::scanSampleXyz(*cloud, count, *own);
        for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
        return [own](std::vector<float>& out) { out.swap(*own); };
    }
    return [cloud, count](std::vector<float>& out) {
        std::shared_lock<std::shared_mutex> lock(cloud->positionsLock.mutex);
        tolm::scanSampleXyz(*cloud, count, out);
    };
}

bool tolm::regCarriedSinceFinding(RegRunState& wf, AppServices&, const CloudSlot& s, const std::unordered_map<uint64_t, glm::dvec3>& at,
                                 glm::dvec3& out) {
    auto& regFindingTransforms = wf.regFindingTransforms;
    const auto st = at.find(s.id);
    const auto ft = regFindingTransforms.find(s.id);
    if (st == at.end() || ft == regFindingTransforms.end()) return false;
    out = glm::dvec3(s.transform * glm::inverse(ft->second) * glm::dvec4(st->second, 1.0));
    return true;
}

bool tolm::regStationNow(RegRunState& wf, AppServices& sv, const CloudSlot& s, glm::dvec3& out) {
    auto& regStations = wf.regStations;
    return tolm::regCarriedSinceFinding(wf, sv, s, regStations, out);
}

void tolm::startBatchRun(RegRunState& wf, AppServices& sv) {
    auto& regBatchActive = wf.regBatchActive;
    auto& regPairs = wf.regPairs;
    auto& regPass = wf.regPass;
    auto& regPool = wf.regPool;
    auto& reg = wf.reg;
    auto& regDoneCount = wf.regDoneCount;
    if (regBatchActive || regPairs.empty()) return;
    int queued = 0;
    for (RegPair& r : regPairs)
        if (r.state != tolm::kPairPose) {
            r.state = tolm::kPairQueued;
            r.result = tolm::RegResult{};
            r.levelOffDeg = -1.0;
            r.tiltHeldByReach = false;
            r.tiltAtReach = false;
            ++queued;
        }
    if (queued == 0) return;
    // A run (or a batch of its own) starts level; its first pass may measure the tilt.
    if (regPass <= 1) {
        ++wf.regRunSerial;
        tolm::startRunLevelled(wf, sv);
        wf.regOwnLevels.clear();
        tolm::startOwnLevels(wf, sv);
    }
    regPool.clear();  // each job cancels and joins its thread
    const int n = std::clamp(reg.parallelPairs, 1, 8);
    for (int i = 0; i < n; ++i) {
        RegBatchSlot s;
        s.job = std::make_unique<tolm::RegJob>();
        regPool.push_back(std::move(s));
    }
    regDoneCount = static_cast<int>(std::count_if(regPairs.begin(), regPairs.end(),
                                                  [](const RegPair& r) { return r.state == tolm::kPairPose; }));
    regBatchActive = true;
}

void tolm::startRegisterAndSolve(RegRunState& wf, AppServices& sv) {
    auto& regPairs = wf.regPairs;
    auto& regBatchActive = wf.regBatchActive;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    if (tolm::registrationRunning(wf, sv)) return;
    int open = 0;
    for (const CloudSlot& s : clouds) open += s.cloud != nullptr;
    if (open < 2) {
        shared.setStatus("Register and solve: open at least two clouds first -- nothing was moved.");
        return;
    }
    if (regPairs.empty()) {
        // Where Find pairs reads scans' folders, it reads them on a thread: the pump goes on.
        if (tolm::startFindPairsReads(wf, sv)) {
            wf.regFindReading = regBatchActive = true;
            wf.regFindThen = kLockedAskRegisterSolve;
            return;
        }
        tolm::findPairs(wf, sv, false);
    }
    startRegisterAndSolvePasses(wf, sv);
}

void tolm::startRegisterAndSolvePasses(RegRunState& wf, AppServices& sv) {
    auto& regPairs = wf.regPairs;
    auto& regPass = wf.regPass;
    auto& regRunFirstGroup = wf.regRunFirstGroup;
    auto& regBatchActive = wf.regBatchActive;
    auto& view = sv.view;
    if (regPairs.empty()) return;  // Find pairs said why
    tolm::requeueForRegisterAndSolve(regPairs);
    regPass = 1;
    wf.regJoinReread = false;
    wf.regJoinNote.clear();
    regRunFirstGroup = view.drawingUndo.undoGroupCounter + 1;
    // The scans off level are turned level once their ups are measured on the run's thread
    // (batchPump), before any pair starts.
    tolm::startBatchRun(wf, sv);
    wf.regLevelFirst = regBatchActive;
    if (!regBatchActive) {
        tolm::levelTiltedScans(wf, sv);
        regPass = 0, regRunFirstGroup = 0;
    }
}

// The fixed cloud anchors the solve whether locked or not: it is never one to ask about.
std::vector<const tolm::CloudSlot*> tolm::pickedLockedClouds(RegRunState& wf, AppServices& sv) {
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& clouds = sv.clouds;
    std::vector<const CloudSlot*> out;
    for (size_t k = 0; k < clouds.size() && k < regPicked.size(); ++k)
        if (regPicked[k] && clouds[k].cloud && clouds[k].pose.transformLocked && clouds[k].id != regFixedCloud)
            out.push_back(&clouds[k]);
    return out;
}

bool tolm::regNothingCanMove(RegRunState& wf, AppServices& sv) {
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& clouds = sv.clouds;
    int picked = 0, free = 0;
    for (size_t k = 0; k < clouds.size() && k < regPicked.size(); ++k) {
        if (!regPicked[k] || !clouds[k].cloud) continue;
        ++picked;
        free += !clouds[k].pose.transformLocked && clouds[k].id != regFixedCloud;
    }
    return picked >= 2 && free == 0;
}

// One anchor, not two: where exactly one open cloud is locked (a folder laid out for
// registration locks its first), that one stays; else the selected cloud, else the first.
uint64_t tolm::defaultFixedCloud(RegRunState&, AppServices& sv) {
    auto& clouds = sv.clouds;
    auto& selectedCloud = sv.selectedCloud;
    uint64_t locked = 0;
    int lockedCount = 0;
    for (const CloudSlot& s : clouds)
        if (s.cloud && s.pose.transformLocked) locked = s.id, ++lockedCount;
    if (lockedCount == 1) return locked;
    if (clouds.empty()) return 0;
    const int sel = selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : 0;
    return clouds[size_t(sel)].id;
}

int tolm::unlockAllButFixed(RegRunState& wf, AppServices& sv) {
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& clouds = sv.clouds;
    int unlocked = 0;
    for (size_t k = 0; k < clouds.size() && k < regPicked.size(); ++k) {
        CloudSlot& s = clouds[k];
        if (!regPicked[k] || !s.cloud || !s.pose.transformLocked || s.id == regFixedCloud) continue;
        s.pose.transformLocked = false;
        ++unlocked;
    }
    return unlocked;
}

void tolm::startOrAskLocked(RegRunState& wf, AppServices& sv, uint8_t run) {
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regLockedWarn = wf.regLockedWarn;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::syncRegPicked(wf, sv);
    if (cloudSlotById(regFixedCloud) < 0) regFixedCloud = tolm::defaultFixedCloud(wf, sv);
    if (!tolm::pickedLockedClouds(wf, sv).empty())
        regLockedWarn = run;
    else
        tolm::startLockedAskRun(wf, sv, run);
}

void tolm::startLockedAskRun(RegRunState& wf, AppServices& sv, uint8_t run) {
    auto& guidedStart = wf.guidedStart;
    auto& regLockedGuidedA = wf.regLockedGuidedA;
    auto& regLockedGuidedB = wf.regLockedGuidedB;
    if (run == kLockedAskGlobal) tolm::startGlobalSearch(wf, sv);
    if (run == kLockedAskRegisterSolve) tolm::startRegisterAndSolve(wf, sv);
    if (run == kLockedAskGuided) guidedStart(regLockedGuidedA, regLockedGuidedB);
}

void tolm::answerLockedQuestion(RegRunState& wf, AppServices& sv, LockedAnswer answer) {
    auto& regLockedWarn = wf.regLockedWarn;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& shared = sv.shared;
    const auto& cloudNameById = sv.cloudNameById;
    const uint8_t run = regLockedWarn;
    regLockedWarn = kLockedAskNone;
    if (run == kLockedAskNone || answer == LockedAnswer::cancel) return;
    // Every one locked leaves nothing to solve: only unlocking goes on from there.
    if (answer == LockedAnswer::keepLocks && tolm::regNothingCanMove(wf, sv)) return;
    if (answer == LockedAnswer::unlockAllButFixed) {
        const int n = tolm::unlockAllButFixed(wf, sv);
        const char* fixedName = cloudNameById(regFixedCloud);
        shared.setStatus(std::to_string(n) + (n == 1 ? " cloud" : " clouds") + " unlocked: all but the fixed cloud (" +
                         (fixedName ? fixedName : "?") + ").");
    }
    tolm::startLockedAskRun(wf, sv, run);
}

bool tolm::registrationRunning(RegRunState& wf, AppServices&) {
    auto& regBatchActive = wf.regBatchActive;
    auto& regGlobalStage = wf.regGlobalStage;
    auto& globalSearchJob = wf.globalSearchJob;
    auto& finalRefineV3Pending = wf.finalRefineV3Pending;
    return regBatchActive || regGlobalStage != 0 || globalSearchJob.running.load() || finalRefineV3Pending;
}

void tolm::cancelBatchRun(RegRunState& wf, AppServices& sv) {
    auto& regBatchActive = wf.regBatchActive;
    auto& finalRefineV3Pending = wf.finalRefineV3Pending;
    auto& refine = wf.refine;
    auto& regGlobalStage = wf.regGlobalStage;
    auto& regPass = wf.regPass;
    auto& regDoneCount = wf.regDoneCount;
    auto& regPairs = wf.regPairs;
    auto& regPool = wf.regPool;
    auto& globalSearchNote = wf.globalSearchNote;
    auto& shared = sv.shared;
    if (wf.regFindReading && wf.regFindThen == RegRunState::kFindThenGlobalPasses) {
        // Global register's search has placed what it placed: cancelled as its passes are.
        wf.regFindReads.reset();
        wf.regLevelReads.reset();
        wf.regFindReading = false;
        wf.regSearchLeftOut.clear();
    } else if (wf.regFindReading) {
        // Only the scans were being read: nothing has moved.
        wf.regFindReads.reset();
        wf.regLevelReads.reset();
        wf.regOwnLevelsJob.reset();
        wf.regMeasuredUps.clear();
        wf.regLevelFirst = false;
        wf.regFindReading = regBatchActive = false;
        shared.setStatus(std::string(tolm::regFindRunName(wf.regFindThen)) + ": cancelled while it read the scans -- nothing was moved.");
        return;
    }
    if (!regBatchActive && finalRefineV3Pending) {
        // The run's last steps: the solve's poses stay, the layout check and the refine land
        // nothing (their pumps say so).
        if (wf.regLayoutJob.pending) wf.regLayoutJob.cancel.store(true);
        refine->bundleRefineJob.cancel = true;
        return;
    }
    // Global register's end reading its far sides again (its stage 2, or 1 where no pass ran).
    const bool global = regGlobalStage == 2 || wf.regSideJob;
    // A solve whose poses are still being baked lands them first: they are the run's moves kept.
    if (wf.regSolveBaking) {
        sv.settleBakesBehind();
        wf.regSolveBaking = false;
    }
    regPass = 0;
    wf.regLevelFirst = false;
    wf.regOwnLevelsJob.reset();
    wf.regMeasuredUps.clear();
    wf.regTwinJob.reset();  // its readings land nowhere
    wf.regTwinFailed = false;
    wf.regEndReading = false;
    // Stopped at its next reading, it lands nothing (the pump lets it go once it has ended).
    if (wf.regSideJob) wf.regSideJob->cancel = true;
    wf.regSideRead.reset();
    if (global) regGlobalStage = 0;  // the cancelled run makes no bundle links
    regDoneCount += tolm::cancelQueuedRows(regPairs);
    for (RegBatchSlot& s : regPool)
        if (s.job) s.job->cancel = true;
    // The pairs running stop at their next iteration and land nothing; what the run's finished
    // solves placed stays, one Ctrl+Z from where the clouds stood before the run.
    const int moved = tolm::keepCancelledRunMoves(wf, sv);
    if (moved == 0) {
        shared.setStatus("Batch registration: cancelled -- no solve follows and nothing was moved.");
        return;
    }
    std::string text = "Batch registration: cancelled -- no solve follows; the " + std::to_string(moved) +
                       (moved == 1 ? " cloud" : " clouds") +
                       " the run moved stay where its last finished solve put them (Ctrl+Z puts them back where "
                       "they stood before the run)";
    text += global ? "; no bundle links were made." : ".";
    if (global) globalSearchNote += " " + text;
    shared.setStatus(text);
}

namespace {
void rbLandReading(tolm::RegRunState& wf, tolm::AppServices& sv, tolm::RegPair& row, const tolm::CloudSlot& A,
                   const tolm::CloudSlot& B);
bool rbTakesSlidReading(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegPair& row,
                        const tolm::CloudSlot& A, const tolm::CloudSlot& B, const tolm::RegParams& p);
}  // namespace

bool tolm::startBatchRow(RegRunState& wf, AppServices& sv, RegBatchSlot& slot) {
    auto& regPairs = wf.regPairs;
    auto& regDoneCount = wf.regDoneCount;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    for (size_t i = 0; i < regPairs.size(); ++i) {
        RegPair& row = regPairs[i];
        if (row.state != tolm::kPairQueued) continue;
        const int a = cloudSlotById(row.idA), b = cloudSlotById(row.idB);
        if (a < 0 || b < 0 || !clouds[size_t(a)].cloud || !clouds[size_t(b)].cloud) {
            row.state = tolm::kPairFailed;
            row.result.error = "cloud no longer open";
            ++regDoneCount;
            continue;
        }
        CloudSlot& A = clouds[size_t(a)];
        CloudSlot& B = clouds[size_t(b)];
        row.aAtStart = A.transform;
        row.bAtStart = B.transform;
        if (!row.readFromLanding) row.bReadFrom = glm::dmat4(1.0);
        row.readFromLanding = false;
        const glm::dmat4 from = row.bReadFrom;
        const tolm::RegParams p = rbRowParams(wf, sv, row, A, B, from);
        // Read from the same start with the same options, a reading that slid off its block
        // slides the same way: the row takes it again (a reading from where it landed is new).
        if (from == glm::dmat4(1.0) && rbTakesSlidReading(wf, sv, row, A, B, p)) {
            row.aAtStart = row.slid.aAtStart;
            row.bAtStart = row.slid.bAtStart;
            row.result = row.slid.result;
            ++regDoneCount;
            rbLandReading(wf, sv, row, A, B);
            continue;
        }
        // Its clouds where its last reading of the run found them, it would read the same again.
        if (tolm::lastReadingStandsNow(row.last, wf.regRunSerial, A.cloud, B.cloud, A.transform, B.transform, from, p)) {
            row.result = row.last.result;
            ++regDoneCount;
            rbLandReading(wf, sv, row, A, B);
            continue;
        }
        row.last = tolm::LastReading{wf.regRunSerial, false, A.cloud, B.cloud, A.transform, B.transform, from, p, {}};
        // The pair reads every point of both clouds' folders, whatever the views hold, on its
        // own thread.
        const bool moved = from != glm::dmat4(1.0);
        const bool started = slot.job->start(
            [a = tolm::scanSampleReader(A.cloud, p.pointsUsed), b = tolm::scanSampleReader(B.cloud, p.pointsUsed),
             from, moved](std::vector<float>& ref, std::vector<float>& src) {
                a(ref), b(src);
                if (moved) tolm::movePoints(src, from);
            },
            p);
        if (!started) return false;
        row.state = tolm::kPairRunning;
        slot.busy = true;
        slot.idA = row.idA;
        slot.idB = row.idB;
        slot.cloudA = A.cloud;
        slot.cloudB = B.cloud;
        return true;
    }
    return false;
}

void tolm::landBatchResult(RegRunState& wf, AppServices& sv, RegBatchSlot& slot) {
    auto& regDoneCount = wf.regDoneCount;
    auto& regPairs = wf.regPairs;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::RegResult result = slot.job->takeResult();
    slot.busy = false;
    ++regDoneCount;
    const int r = regRowOf(regPairs, slot.idA, slot.idB, tolm::kPairRunning);
    if (r < 0) return;  // the table was rewritten meanwhile
    RegPair& row = regPairs[size_t(r)];
    const int a = cloudSlotById(slot.idA), b = cloudSlotById(slot.idB);
    const bool same = a >= 0 && b >= 0 && clouds[size_t(a)].cloud && clouds[size_t(b)].cloud &&
                      !slot.cloudA.expired() && !slot.cloudB.expired() &&
                      slot.cloudA.lock() == clouds[size_t(a)].cloud && slot.cloudB.lock() == clouds[size_t(b)].cloud;
    row.result = std::move(result);
    if (!same) {
        row.state = tolm::kPairFailed;
        row.result.error = a < 0 || b < 0 ? "cloud no longer open" : kRegReloaded;
        row.last = tolm::LastReading{};
        return;
    }
    row.last.landed = row.last.run == wf.regRunSerial;
    if (row.last.landed) row.last.result = row.result;
    rbLandReading(wf, sv, row, clouds[size_t(a)], clouds[size_t(b)]);
}

namespace {

// A row's reading landed on it: its pose and the figures the gates read, and the reading kept
// where it slid off its block (Global register's rows, read inside the blocks its search laid).
void rbLandReading(tolm::RegRunState& wf, tolm::AppServices& sv, tolm::RegPair& row, const tolm::CloudSlot& A,
                   const tolm::CloudSlot& B) {
    auto& regStations = wf.regStations;
    auto& regFindingTransforms = wf.regFindingTransforms;
    auto& clouds = sv.clouds;
    row.slid.kept = false;
    if (!row.result.ok || !row.result.error.empty()) {
        row.state = tolm::kPairFailed;
        return;
    }
    const bool tilted = tolm::regSolvesTilt(wf, sv);
    tolm::RowStationFacts f;
    auto st = regStations.find(row.idB);
    auto ft = regFindingTransforms.find(row.idB);
    if (st != regStations.end() && ft != regFindingTransforms.end()) {
        f.hasStation = true;
        f.station = st->second;
        f.findingB = ft->second;
        for (const tolm::CloudSlot& s : clouds) {
            glm::dvec3 other;
            if (s.cloud && s.id != row.idB && tolm::regStationNow(wf, sv, s, other)) f.otherStations.push_back(other);
        }
    } else {
        const tolm::LoadedOctree& c = *B.cloud;
        f.boundsCentreB = glm::dvec3(c.boundsMin + c.boundsMax) * 0.5;
    }
    tolm::resultFromMovedStart(row.result, row.bReadFrom);
    tolm::landRowPose(row, tolm::resultMatrix(row.result), f);
    // A reading apart its reach stopped is read again at once with the wider reach (once a pass),
    // from where it landed: read next pass, the last pass's would stand at its reach's tilt.
    if (rbReadTilt(wf, sv, row, A, B, tilted) && row.tiltRereadPass != wf.regPass) {
        row.tiltRereadPass = wf.regPass;
        row.bReadFrom = tolm::resultMatrix(row.result);
        row.readFromLanding = true;
        row.state = tolm::kPairQueued;
        --wf.regDoneCount;
        return;
    }
    row.state = tolm::kPairPose;
    if (wf.regSiteGates && row.bReadFrom == glm::dmat4(1.0) && tolm::readingSlidOffBlock(row, wf.reg.maxMove))
        row.slid = {true, row.aAtStart, row.bAtStart, row.tiltReachDeg, tilted, row.result};
}

// Whether a queued row takes its kept slid reading instead of being read again (its options p
// set for this pass): on a corridor's rows the slid readings were a pass's largest share.
bool rbTakesSlidReading(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegPair& row,
                        const tolm::CloudSlot& A, const tolm::CloudSlot& B, const tolm::RegParams& p) {
    glm::dvec3 station;
    if (!wf.regSiteGates || !row.slid.kept || !tolm::regStationNow(wf, sv, B, station)) return false;
    const glm::dvec3 own(glm::inverse(B.transform) * glm::dvec4(station, 1.0));
    return tolm::slidReadingStandsNow(row, glm::inverse(A.transform) * B.transform, own, p.maxTiltDeg,
                                      p.refineTilt);
}

}  // namespace
