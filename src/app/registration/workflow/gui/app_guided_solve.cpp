// The joint solve that ends a guided run: the joined scans go through the solve Register and
// solve ends with (their overlapping pairs, every join among them, registered from where they
// stand on the batch's job threads, the pose graph over those pairs and the run's joins, the
// final Refine V3 where scanners are known, which lands in the solve's undo step); then each
// join is held against the solved layout, and a scan whose join it contradicts is named and
// not called placed; so is one a join alone holds where the solve's pairs across it (refused by
// its gates) lay it otherwise, or where the run was not sure of that join. A scan behind a join
// held apart for the user's check stays out of the solve and follows its join; one behind a join
// doubted only for its loose fit is solved with the rest, that join no edge.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "cloudstore/whole_cloud.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/guided_blame_job.h"
#include "registration/workflow/guided_join_hold.h"
#include "registration/workflow/own_levels_job.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_report.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/scan_level.h"
#include "registration/workflow/scan_sample.h"
#include "registration/workflow/tilt_note.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/guided_run.h"
#include "render/gui/spectator_view.h"
#include "shell/status_pills.h"
#include "shell/gui/cloud_slot.h"

bool tolm::guidedJointSolveStart(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& joined,
                                 const std::vector<uint64_t>& apart) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& refine = gs.regRun->refine;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = guided;
    if (joined.size() < 2) return false;
    if (regRun->regBatchActive || refine->bundleRefineJob.running.load() || refine->refineJob.running.load()) {
        g.message += "  No joint solve: another registration is running.";
        shared.setStatus(g.message);
        return false;
    }
    tolm::syncRegPicked(*gs.regRun, sv);
    g.solvePicks.clear();
    for (size_t k = 0; k < clouds.size(); ++k)
        if (regRun->regPicked[k]) g.solvePicks.insert(clouds[k].id);
    std::unordered_set<uint64_t> in(joined.begin(), joined.end());
    in.insert(apart.begin(), apart.end());
    for (size_t k = 0; k < clouds.size(); ++k) regRun->regPicked[k] = in.count(clouds[k].id) ? 1 : 0;
    // The run's anchor: a locked scan of it stays, else the fixed cloud when it is one of them.
    if (std::find(joined.begin(), joined.end(), regRun->regFixedCloud) == joined.end()) {
        regRun->regFixedCloud = joined[0];
        for (uint64_t id : joined)
            if (const int k = cloudSlotById(id); k >= 0 && clouds[size_t(k)].pose.transformLocked) {
                regRun->regFixedCloud = id;
                break;
            }
    }
    g.solveScans = joined;
    g.solveScans.insert(g.solveScans.end(), apart.begin(), apart.end());
    g.solveApart = apart;
    tolm::guidedUntiltJoins(gs, sv, g.solveScans);
    // Where Find pairs reads scans' folders, it reads them (and the own levels' samples the first
    // pass takes) on a thread first: the pump goes on with the solve once they land.
    if (tolm::startFindPairsReads(*gs.regRun, sv, true)) {
        regRun->regFindReading = regRun->regBatchActive = true;
        regRun->regFindThen = RegRunState::kFindThenGuidedSolve;
        g.solveStage = tolm::kGuidedSolveReads;
        return true;
    }
    tolm::guidedJointSolveFromPairs(gs, sv);
    return true;
}

void tolm::guidedJointSolveFromPairs(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = *gs.guided;
    const std::unordered_set<uint64_t> in(g.solveScans.begin(), g.solveScans.end());
    tolm::findPairs(*gs.regRun, sv, false, false);
    tolm::requeueForRegisterAndSolve(regRun->regPairs);
    tolm::guidedQueueJoinedPairs(gs, sv, in);
    g.solveJoins.clear();
    // A doubted join is no edge of the solve, even between two scans sure links hold; nor is one
    // it reads again.
    for (const tolm::CloudLink& l : tolm::guidedSureLinks(bundleLinks, tolm::guidedDoubtedOrReadAgain(g))) {
        const int ka = cloudSlotById(l.idA), kb = cloudSlotById(l.idB);
        if (!in.count(l.idA) || !in.count(l.idB) || ka < 0 || kb < 0) continue;
        RegPair row = tolm::regPairOfLink(l);
        row.aAtStart = clouds[size_t(ka)].transform;
        row.bAtStart = clouds[size_t(kb)].transform;
        row.result.confident = true;
        row.yieldsToRegistered = true;
        row.stationDistance = glm::length(tolm::cloudStationOrCentre(gs, sv, l.idB) - tolm::cloudStationOrCentre(gs, sv, l.idA));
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
    g.solveHead = g.message;
    g.solveStage = 1;
    regRun->regPass = 1;
    tolm::startBatchRun(*gs.regRun, sv);
    // The samples read beside the window are taken (the first pass's levels copied theirs).
    regRun->regFindReads.reset();
    regRun->regLevelReads.reset();
    if (!regRun->regBatchActive) {
        // No pair to register: the pose graph over the joins alone, as a pass would end.
        tolm::solvePoseGraph(*gs.regRun, sv);
        regRun->regPass = 0;
        tolm::registerAndSolveFinish(*gs.regRun, sv);
    }
    tolm::guidedJointSolvePump(gs, sv);
}

// The tilt the joins gave the scans goes back before the solve: its first pass reads every pair
// level from the joins' headings and places and measures the tilt there, as Register and solve
// does, and takes it from its second pass. Started from a pair's own tilted reading, the free
// tilt stayed near that one reading (a real corridor's scan 0.9 deg off where Register and solve
// ends 0.33 deg off). One undo step, the run's first.
void tolm::guidedUntiltJoins(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& joined) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    bool grouped = false;
    for (uint64_t id : joined) {
        const int k = cloudSlotById(id);
        const auto at = guided.startUps.find(id);
        if (k < 0 || at == guided.startUps.end() || id == regRun->regFixedCloud) continue;
        CloudSlot& s = clouds[size_t(k)];
        // Back to the level it stood at, the join's heading kept (levelAgainMove: a door scan
        // 3.8 deg off level that a join turned half about was tipped 7.8 deg against its room).
        const glm::dvec3 up = glm::dmat3(s.transform) * at->second;
        glm::dvec3 pivot;
        if (s.pose.transformLocked || tolm::upAngleDeg(up, glm::dvec3(0.0, 0.0, 1.0)) < 1e-6) continue;
        if (!tolm::regScannerNow(*gs.regRun, sv, s, pivot, true)) pivot = tolm::cloudStationOrCentre(gs, sv, id);
        if (!grouped) {
            if (regRun->regRunFirstGroup == 0) regRun->regRunFirstGroup = view.drawingUndo.undoGroupCounter + 1;
            tolm::beginUndoGroup(view.drawingUndo);
            grouped = true;
        }
        const glm::dmat4 before = s.transform;
        setCloudPoseFromMatrix(s, tolm::levelAgainMove(s.transform, at->second, pivot) * s.transform);
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, "joint solve");
    }
    if (grouped) view.drawingUndo.undoGroup = 0;
}

// Each join is a pair that overlaps: one Find pairs leaves out (beyond a cloud's partners, its
// station distance or its minimum overlap) is registered from where its scans stand like the
// others, so the solve never rests on the join's own pose where a registration can read it.
void tolm::guidedQueueJoinedPairs(GuidedRunState& gs, AppServices& sv, const std::unordered_set<uint64_t>& in) {
    auto& regRun = gs.regRun;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    for (const tolm::CloudLink& l : bundleLinks) {
        const int ka = cloudSlotById(l.idA), kb = cloudSlotById(l.idB);
        if (!in.count(l.idA) || !in.count(l.idB) || ka < 0 || kb < 0) continue;
        if (std::any_of(regRun->regPairs.begin(), regRun->regPairs.end(),
                        [&](const RegPair& r) { return tolm::rowJoins(r, l.idA, l.idB); }))
            continue;
        regRun->regPairs.push_back(tolm::rowFoundWhereTheyStand(
            l.idA, clouds[size_t(ka)].transform, l.idB, clouds[size_t(kb)].transform, l.overlap,
            glm::length(tolm::cloudStationOrCentre(gs, sv, l.idB) - tolm::cloudStationOrCentre(gs, sv, l.idA))));
    }
}

namespace {

// Cancelled while the solve's samples were read: the picks come back, the joins stand as the run
// made them (the levelling of its joins is the one step it took, undone with Ctrl+Z).
void gjsCancelledWhileReading(tolm::GuidedRunState& gs, tolm::AppServices& sv) {
    tolm::GuidedState& g = *gs.guided;
    g.solveStage = 0;
    g.solveApart.clear();
    gs.regRun->regRunFirstGroup = 0;
    tolm::syncRegPicked(*gs.regRun, sv);
    for (size_t k = 0; k < sv.clouds.size(); ++k) gs.regRun->regPicked[k] = g.solvePicks.count(sv.clouds[k].id) ? 1 : 0;
    g.solvePicks.clear();
    g.message += "  The joint solve was cancelled while it read the scans: the joins stand as the run made them.";
    sv.shared.setStatus(g.message);
}

// The solved scans' own levels the end holds them to (guidedLevelNotHeld), measured on a thread
// where a view is reduced (its folder is read for them); true when it started.
bool gjsStartSolvedLevels(tolm::GuidedRunState& gs, tolm::AppServices& sv) {
    bool reduced = false;
    std::shared_ptr<tolm::OwnLevelsJob> job = tolm::ownLevelsJobFor(*gs.regRun, sv, gs.guided->solveScans, &reduced);
    std::string why;
    if (!reduced || !job->start(&why)) return false;
    gs.guidedSolveLevels = std::move(job);
    gs.guided->solveStage = tolm::kGuidedSolveLevels;
    return true;
}

// The end on the levels measured beside the window: they stand for this end only.
void gjsEndOnMeasuredLevels(tolm::GuidedRunState& gs, tolm::AppServices& sv) {
    tolm::RegRunState& wf = *gs.regRun;
    const std::shared_ptr<tolm::OwnLevelsJob> job = std::move(gs.guidedSolveLevels);
    if (job) job->join();
    const bool measured = job && job->ups.size() == job->ids.size();
    for (size_t i = 0; measured && i < job->ids.size(); ++i) wf.regMeasuredUps[job->ids[i]] = {job->ups[i], job->transforms[i]};
    tolm::guidedJointSolveEnd(gs, sv);
    for (size_t i = 0; measured && i < job->ids.size(); ++i) wf.regMeasuredUps.erase(job->ids[i]);
}

// What the close's solves write, each part whole: Guided's record, the workflow's and the
// refines', the links, the undo history and the end's notes so far (contradicted, left out,
// held alone). The clouds' poses are kept beside it: each goes back through the cloud list.
auto gjsRunRecord(tolm::GuidedRunState& gs, tolm::AppServices& sv, std::vector<std::string>& contradicted,
                  std::vector<std::string>& leftOut, std::string& heldAlone) {
    return std::tie(*gs.guided, static_cast<tolm::RegRunRecord&>(*gs.regRun),
                    static_cast<tolm::RefineRecord&>(*gs.regRun->refine), sv.bundleLinks, sv.view.drawingUndo,
                    contradicted, leftOut, heldAlone);
}

template <class... T>
std::tuple<T...> gjsCopyOf(const std::tuple<T&...>&);

}  // namespace

// What the close's first joint solve left where its end solves once more (gjsRunRecord's parts,
// each cloud's pose), given back whole where that solve loses a scan the first placed.
struct tolm::GuidedFirstSolve {
    struct Pose {
        uint64_t id = 0;
        CloudPose pose;
        glm::dmat4 transform{1.0};
    };
    decltype(gjsCopyOf(gjsRunRecord(std::declval<GuidedRunState&>(), std::declval<AppServices&>(),
                                    std::declval<std::vector<std::string>&>(), std::declval<std::vector<std::string>&>(),
                                    std::declval<std::string&>()))) record;
    std::vector<Pose> poses;
};

std::shared_ptr<tolm::GuidedFirstSolve> tolm::guidedKeepFirstSolve(GuidedRunState& gs, AppServices& sv,
                                                                  std::vector<std::string>& contradicted,
                                                                  std::vector<std::string>& leftOut,
                                                                  std::string& heldAlone) {
    auto k = std::make_shared<GuidedFirstSolve>();
    k->record = gjsRunRecord(gs, sv, contradicted, leftOut, heldAlone);
    for (const CloudSlot& c : sv.clouds) k->poses.push_back({c.id, c.pose, c.transform});
    return k;
}

// Each cloud the solve once more moved goes back to its pose through the cloud list (its held
// points with it), and the record is the first's again, its undo history with it.
void tolm::guidedGiveBackFirstSolve(GuidedRunState& gs, AppServices& sv, const GuidedFirstSolve& kept,
                                    std::vector<std::string>& contradicted, std::vector<std::string>& leftOut,
                                    std::string& heldAlone) {
    for (const GuidedFirstSolve::Pose& p : kept.poses) {
        const int i = sv.cloudSlotById(p.id);
        if (i < 0 || sv.clouds[size_t(i)].transform == p.transform) continue;
        sv.clouds[size_t(i)].pose = p.pose;
        sv.retransformCloud(i, false);
    }
    gjsRunRecord(gs, sv, contradicted, leftOut, heldAlone) = kept.record;
}

namespace {

// The scans one solve placed that the other does not (from the first's record to the run's
// now: those the solve once more lost; the other way: those it gained).
std::vector<uint64_t> gjsPlacedOnlyBy(const tolm::RegRunRecord& by, const tolm::RegRunRecord& not_) {
    std::vector<uint64_t> only;
    for (const auto& [id, state] : by.regSolveStates)
        if (tolm::placedWithFixedCloud(by.regSolveStates, by.regFixedCloud, id) &&
            !tolm::placedWithFixedCloud(not_.regSolveStates, not_.regFixedCloud, id))
            only.push_back(id);
    return only;
}

// The joins of little in common the solve found holding parts alone against its own pairs
// (guidedJoinsToReadAgain) are read again: the close solves once more without them, once a
// close (true: that solve started; false: nothing to read again, the end goes on). What the
// first solve left is kept (guidedFirstSolve) for that solve's end.
bool gjsSolveAgainWithout(tolm::GuidedRunState& gs, tolm::AppServices& sv,
                          const std::vector<tolm::GuidedJoinHeldAlone>& held,
                          std::vector<std::string>& contradicted, std::vector<std::string>& leftOut,
                          std::string& heldAlone) {
    tolm::GuidedState& g = *gs.guided;
    if (!g.solveReadAgain.empty()) return false;
    const std::vector<size_t> again = tolm::guidedJoinsToReadAgain(held, sv.bundleLinks);
    if (again.empty()) return false;
    gs.guidedFirstSolve = tolm::guidedKeepFirstSolve(gs, sv, contradicted, leftOut, heldAlone);
    for (size_t i : again) {
        const tolm::GuidedJoinHeldAlone& h = held[i];
        tolm::GuidedDoubtedJoin d;
        d.idA = h.idA;
        d.idB = h.idB;
        d.text = h.disagree > 0 ? "it alone held its part, which the joint solve's pairs across it lay otherwise"
                                : "it alone held its part, and the run was not sure of it";
        g.solveReadAgain.push_back(d);
        g.solveReadAgainHeld.push_back(h);
    }
    // The picks come back, and the close solves again from its message on.
    tolm::syncRegPicked(*gs.regRun, sv);
    for (size_t k = 0; k < sv.clouds.size(); ++k) gs.regRun->regPicked[k] = g.solvePicks.count(sv.clouds[k].id) ? 1 : 0;
    g.solvePicks.clear();
    g.solveApart.clear();
    g.message = g.solveHead;
    if (tolm::guidedCloseSolve(gs, sv)) {
        for (const tolm::GuidedDoubtedJoin& d : g.solveReadAgain)
            g.log.push_back(tolm::guidedName(gs, sv, d.idB) + " onto " + tolm::guidedName(gs, sv, d.idA) + ": " + d.text +
                            "; solved again without it, its part read from where it put it");
        return true;
    }
    // No solve without them (what is left of the block holds one scan): the end goes on as it was.
    tolm::guidedGiveBackFirstSolve(gs, sv, *gs.guidedFirstSolve, contradicted, leftOut, heldAlone);
    gs.guidedFirstSolve.reset();
    return false;
}

// The end of the solve once more: it stands only where it places a scan the first left out and
// keeps every scan the first placed; else everything goes back as the first left it and the end
// goes on as that one's would have (true). A solve once more that places nothing more has only
// moved the parts it read again to where their joins put them (a yard scan the first left named
// 0.007 deg off, left named 0.149 deg off).
bool gjsKeepTheFirstWhereALoss(tolm::GuidedRunState& gs, tolm::AppServices& sv, std::vector<std::string>& contradicted,
                               std::vector<std::string>& leftOut, std::string& heldAlone) {
    const std::shared_ptr<tolm::GuidedFirstSolve> k = std::move(gs.guidedFirstSolve);
    if (!k || gs.guided->solveReadAgain.empty()) return false;
    const tolm::RegRunRecord& first = std::get<tolm::RegRunRecord>(k->record);
    const std::vector<uint64_t> lost = gjsPlacedOnlyBy(first, *gs.regRun);
    const bool gained = !gjsPlacedOnlyBy(*gs.regRun, first).empty();
    if (lost.empty() && gained) return false;
    std::vector<std::string> names;
    for (uint64_t id : lost) names.push_back(tolm::guidedName(gs, sv, id));
    std::sort(names.begin(), names.end());
    std::string line;
    for (const tolm::GuidedDoubtedJoin& d : gs.guided->solveReadAgain)
        line += (line.empty() ? "" : ", ") + tolm::guidedName(gs, sv, d.idB) + " onto " + tolm::guidedName(gs, sv, d.idA);
    line += lost.empty() ? ": solved again without it, the solve placed no scan more" : ": solved again without it, the solve no longer placed ";
    for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
    tolm::guidedGiveBackFirstSolve(gs, sv, *k, contradicted, leftOut, heldAlone);
    gs.guided->log.push_back(line + "; the first solve stands");
    return true;
}

// "  Held by a join of the run alone (...): not placed until you check them: ..." for the scans
// behind the joins read again (solveReadAgainScans) that the solve did not place (waiting).
std::string gjsReadAgainNote(tolm::GuidedRunState& gs, tolm::AppServices& sv, const std::unordered_set<uint64_t>& waiting) {
    const tolm::GuidedState& g = *gs.guided;
    std::vector<uint64_t> left;
    for (uint64_t id : g.solveReadAgainScans)
        if (waiting.count(id)) left.push_back(id);
    if (left.empty() || g.solveReadAgainHeld.empty()) return {};
    auto isLeft = [&](uint64_t id) { return std::find(left.begin(), left.end(), id) != left.end(); };
    std::vector<tolm::GuidedJoinHeldAlone> held = g.solveReadAgainHeld;
    std::vector<uint64_t> rest = left;
    for (tolm::GuidedJoinHeldAlone& h : held) {
        std::erase_if(h.behind, [&](uint64_t id) { return !isLeft(id); });
        for (uint64_t id : h.behind) std::erase(rest, id);
    }
    std::erase_if(held, [](const tolm::GuidedJoinHeldAlone& h) { return h.behind.empty(); });
    // A scan its part reached beyond what the join held in the first solve is named with it.
    if (held.empty()) held.push_back(g.solveReadAgainHeld.front()), held.back().behind.clear();
    held.front().behind.insert(held.front().behind.end(), rest.begin(), rest.end());
    std::map<uint64_t, std::string> names;
    for (const tolm::GuidedJoinHeldAlone& h : held) {
        for (uint64_t id : {h.idA, h.idB}) names[id] = tolm::guidedName(gs, sv, id);
        for (uint64_t id : h.behind) names[id] = tolm::guidedName(gs, sv, id);
    }
    return tolm::guidedHeldAloneNote(held, names);
}

}  // namespace

void tolm::guidedJointSolvePump(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& refine = gs.regRun->refine;
    GuidedState& g = guided;
    // The reads beside the window show their progress row as the other runs' do.
    if (g.solveStage == tolm::kGuidedCloseReads) {
        if (gs.guidedCloseReads && gs.guidedCloseReads->running.load())
            return sv.progressRows.push_back({"Guided registration", gs.guidedCloseReads->progress.load(), "reading the scans"});
        g.solveStage = 0;
        return tolm::guidedClose(gs, sv, true);
    }
    if (g.solveStage == tolm::kGuidedCloseWeighs) {
        if (gs.guidedCloseBlame && gs.guidedCloseBlame->running.load())
            return sv.progressRows.push_back({"Guided registration", gs.guidedCloseBlame->progress.load(), "weighing the joins"});
        g.solveStage = 0;
        return tolm::guidedCloseWeighed(gs, sv);
    }
    if (g.solveStage == tolm::kGuidedSolveReads) {
        if (regRun->regFindReading) return;
        if (regRun->regFindReads) return tolm::guidedJointSolveFromPairs(gs, sv);
        return gjsCancelledWhileReading(gs, sv);
    }
    if (g.solveStage == tolm::kGuidedSolveLevels) {
        if (gs.guidedSolveLevels && gs.guidedSolveLevels->running.load())
            return sv.progressRows.push_back(
                {"Guided registration", gs.guidedSolveLevels->progress.load(), "measuring the scans' levels"});
        return gjsEndOnMeasuredLevels(gs, sv);
    }
    if (g.solveStage == 1) {
        if (regRun->regBatchActive || regRun->regPass != 0) return;
        // Register and solve's last step where it does not take it by itself.
        if (!regRun->finalRefineV3Pending && !regRun->reg.finishRefineV3 && tolm::scansWithScanner(*gs.regRun, sv, g.solveScans) >= 2)
            tolm::startFinalRefineV3(*gs.regRun, sv);
        g.solveStage = 2;
    }
    if (g.solveStage != 2 || regRun->finalRefineV3Pending || refine->bundleRefineJob.running.load()) return;
    if (gjsStartSolvedLevels(gs, sv)) return;
    tolm::guidedJointSolveEnd(gs, sv);
}

void tolm::guidedJointSolveEnd(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = guided;
    g.solveStage = 0;
    for (tolm::GuidedJoinCheck& c : g.solveJoins) {
        const int ka = cloudSlotById(c.idA), kb = cloudSlotById(c.idB);
        if (ka < 0 || kb < 0) continue;
        c.solvedA = clouds[size_t(ka)].transform;
        c.solvedB = clouds[size_t(kb)].transform;
        if (!tolm::regScannerNow(*gs.regRun, sv, clouds[size_t(kb)], c.stationB, true)) c.stationB = tolm::cloudStationOrCentre(gs, sv, c.idB);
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
        contradicted.push_back(tolm::guidedName(gs, sv, c.idB) + " onto " + tolm::guidedName(gs, sv, c.idA) + figures);
        if (std::find(leftOut.begin(), leftOut.end(), tolm::guidedName(gs, sv, c.idB)) == leftOut.end()) leftOut.push_back(tolm::guidedName(gs, sv, c.idB));
        leaveOut(c.idB);
    }
    std::vector<tolm::GuidedJoinHeldAlone> heldFound;
    std::string heldAlone = tolm::guidedHeldAloneJoins(gs, sv, leaveOut, &heldFound);
    if (!gjsKeepTheFirstWhereALoss(gs, sv, contradicted, leftOut, heldAlone) &&
        gjsSolveAgainWithout(gs, sv, heldFound, contradicted, leftOut, heldAlone))
        return;
    const std::vector<std::string> offLevel = tolm::guidedLevelNotHeld(gs, sv, leaveOut);
    const std::unordered_set<uint64_t> waiting = tolm::guidedTakeJoinsTheSolvePlaced(gs, sv);
    // The links hold the scans as the solve left them, as a control-point adjustment leaves them.
    std::unordered_set<uint64_t> solved(g.solveScans.begin(), g.solveScans.end());
    for (uint64_t id : waiting) solved.erase(id);
    for (tolm::CloudLink& l : bundleLinks) {
        const int ka = cloudSlotById(l.idA), kb = cloudSlotById(l.idB);
        if (ka >= 0 && kb >= 0 && solved.count(l.idA) && solved.count(l.idB))
            l.relative = glm::inverse(clouds[size_t(ka)].transform) * clouds[size_t(kb)].transform;
    }
    // The scans behind a doubted join were never in the solve (the run's start leaves them out).
    tolm::guidedMoveWaitingWithTheirJoins(gs, sv);
    tolm::syncRegPicked(*gs.regRun, sv);
    for (size_t k = 0; k < clouds.size(); ++k) regRun->regPicked[k] = g.solvePicks.count(clouds[k].id) ? 1 : 0;
    g.solvePicks.clear();
    tolm::keepRunStates(*gs.regRun, sv);
    g.message = g.solveHead + tolm::guidedJointSolveNote(regRun->regSolveSummary, contradicted, leftOut) +
                tolm::guidedTiltNotHeldNote(offLevel) + heldAlone + gjsReadAgainNote(gs, sv, waiting) +
                tolm::guidedPlacedBehindNote(g.solvePlacedBehind);
    g.solveApart.clear();
    shared.setStatus(g.message);
}

std::unordered_set<uint64_t> tolm::guidedTakeJoinsTheSolvePlaced(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    const RegRunState& wf = *gs.regRun;
    auto placed = [&](uint64_t id) { return tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id); };
    const std::unordered_set<uint64_t> apart(g.solveApart.begin(), g.solveApart.end());
    std::unordered_set<uint64_t> waiting;
    for (uint64_t id : g.solveApart)
        if (!placed(id)) waiting.insert(id);
    g.solvePlacedBehind.clear();
    std::vector<uint64_t> run;
    for (const CloudSlot& c : sv.clouds)
        if (g.clouds.count(c.id) && !g.noPair.count(c.id)) run.push_back(c.id);
    // Each join held apart whose part behind it the solve's own pairs placed with the block stands
    // as the solve placed its two scans: the doubt was the join's, the place is the pairs'.
    std::erase_if(g.doubtedJoins, [&](const GuidedDoubtedJoin& d) {
        if (d.alike || !(apart.count(d.idA) || apart.count(d.idB)) || !placed(d.idA) || !placed(d.idB)) return false;
        g.solvePlacedBehind.push_back(tolm::guidedName(gs, sv, d.idB) + " onto " + tolm::guidedName(gs, sv, d.idA));
        g.log.push_back(g.solvePlacedBehind.back() + ": held apart (" + d.text +
                        "); the joint solve's own pairs place its scans with the block");
        return true;
    });
    // So does each join read again whose part the solve's pairs placed: the place is theirs.
    for (const GuidedDoubtedJoin& d : g.solveReadAgain)
        if (placed(d.idA) && placed(d.idB)) {
            g.solvePlacedBehind.push_back(tolm::guidedName(gs, sv, d.idB) + " onto " + tolm::guidedName(gs, sv, d.idA));
            g.log.push_back(g.solvePlacedBehind.back() + ": " + d.text + "; the joint solve's own pairs place its scans with the block");
        }
    // The closing line named those joins and their scans not placed: it says what holds now.
    if (!g.solvePlacedBehind.empty() && g.solveHeadClosing) g.solveHead = tolm::guidedClosingLine(gs, sv, run);
    return waiting;
}

std::string tolm::guidedHeldAloneJoins(GuidedRunState& gs, AppServices& sv, const std::function<bool(uint64_t)>& leaveOut,
                                       std::vector<GuidedJoinHeldAlone>* found) {
    const GuidedState& g = *gs.guided;
    RegRunState& wf = *gs.regRun;
    std::vector<tolm::GuidedHoldRow> rows;
    for (const RegPair& r : wf.regPairs)
        rows.push_back({r.idA, r.idB, r.measured, r.yieldsToRegistered, r.used != 0,
                        r.state == tolm::kPairPose && r.result.ok && !r.result.ranOff});
    tolm::GuidedHoldScene scene;
    scene.fixed = wf.regFixedCloud;
    for (uint64_t id : g.solveScans) {
        const int k = sv.cloudSlotById(id);
        const auto st = wf.regSolveStates.find(id);
        if (k < 0 || st == wf.regSolveStates.end()) continue;
        const CloudSlot& s = sv.clouds[size_t(k)];
        scene.pose[id] = s.transform;
        glm::dvec3 at;
        scene.scanner[id] = tolm::regScannerNow(wf, sv, s, at, true) ? at : tolm::cloudStationOrCentre(gs, sv, id);
        if ((st->second & 15) == 2) scene.solved.push_back(id);
    }
    std::set<std::pair<uint64_t, uint64_t>> notSure, trusted;
    for (const auto& [a, b] : g.notSureJoins) notSure.insert(tolm::guidedPairKey(a, b));
    for (const auto& [a, b] : g.checkedJoins) trusted.insert(tolm::guidedPairKey(a, b));
    std::vector<tolm::GuidedJoinHeldAlone> held = tolm::guidedJoinsHeldAlone(rows, scene, notSure, trusted);
    if (found) *found = held;
    std::map<uint64_t, std::string> names;
    for (tolm::GuidedJoinHeldAlone& h : held) {
        std::erase_if(h.behind, [&](uint64_t id) { return !leaveOut(id); });
        for (uint64_t id : {h.idA, h.idB}) names[id] = tolm::guidedName(gs, sv, id);
        for (uint64_t id : h.behind) names[id] = tolm::guidedName(gs, sv, id);
    }
    std::erase_if(held, [](const tolm::GuidedJoinHeldAlone& h) { return h.behind.empty(); });
    return tolm::guidedHeldAloneNote(held, names);
}

// Each solved scan's own floor against the anchor's, the anchor first and the rest as the joins
// reach them from it: a scan the solve leaves off level beyond what floors tell is left out
// (leaveOut) and named ("name 0.14 deg").
std::vector<std::string> tolm::guidedLevelNotHeld(GuidedRunState& gs, AppServices& sv,
                                                  const std::function<bool(uint64_t)>& leaveOut) {
    auto& clouds = sv.clouds;
    GuidedState& g = *gs.guided;
    const std::unordered_set<uint64_t> solved(g.solveScans.begin(), g.solveScans.end());
    std::vector<uint64_t> order;
    if (solved.count(gs.regRun->regFixedCloud)) order.push_back(gs.regRun->regFixedCloud);
    for (size_t at = 0; at < order.size(); ++at)
        for (const tolm::CloudLink& l : sv.bundleLinks) {
            const uint64_t other = l.idA == order[at] ? l.idB : l.idB == order[at] ? l.idA : 0;
            if (other != 0 && solved.count(other) && std::find(order.begin(), order.end(), other) == order.end())
                order.push_back(other);
        }
    std::vector<tolm::GuidedLevelRead> reads;
    for (uint64_t id : order) {
        const int k = sv.cloudSlotById(id);
        if (k < 0) continue;
        const tolm::ScanUps u = tolm::regScanUps(*gs.regRun, sv, clouds[size_t(k)]);
        reads.push_back({id, u.agreed(), u.up()});
    }
    const std::vector<double> offs = tolm::guidedLevelOffs(reads);
    g.solveLevelOff.clear();
    std::vector<std::string> named;
    for (size_t i = 0; i < reads.size(); ++i) {
        g.solveLevelOff[reads[i].id] = offs[i];
        if (!(offs[i] > tolm::kGuidedLevelOffDeg) || !leaveOut(reads[i].id)) continue;
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.2f deg", offs[i]);
        named.push_back(tolm::guidedName(gs, sv, reads[i].id) + figure);
    }
    return named;
}

// The scans the solve left out for the user's check (behind a doubted join) keep the joins the
// run made: each follows the scan its join holds it to, in the solve's undo step.
void tolm::guidedMoveWaitingWithTheirJoins(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& view = sv.view;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    const GuidedState& g = guided;
    std::unordered_set<uint64_t> standing(g.solveScans.begin(), g.solveScans.end());
    // A part behind a join held apart that the solve did not place waits where its join put it.
    for (uint64_t id : g.solveApart)
        if (!tolm::placedWithFixedCloud(regRun->regSolveStates, regRun->regFixedCloud, id)) standing.erase(id);
    tolm::DrawingUndo& u = view.drawingUndo;
    if (!tolm::solveStepTopsHistory(*gs.regRun, sv)) return;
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
