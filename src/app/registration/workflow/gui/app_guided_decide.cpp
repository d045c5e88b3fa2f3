// The user's decisions on the pair on show (accept, refuse, undo the last accept), the
// provisional pairs-table row that shows the pair to the other registration tools, and what a
// finished search does to the pair (with the search of the predicted next pair).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/matrix.hpp>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/loaded_octree.h"
#include "registration/engines/icp_types.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/tilt_note.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

bool gdHolds(const tolm::GuidedSide& s, uint64_t id) { return std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end(); }

tolm::GuidedSide gdMerged(const tolm::GuidedSide& a, const tolm::GuidedSide& b) {
    tolm::GuidedSide m = a;
    m.ids.insert(m.ids.end(), b.ids.begin(), b.ids.end());
    m.earliest = std::min(a.earliest, b.earliest);
    return m;
}

}  // namespace

void tolm::guidedCommitPair(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = guided;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka < 0 || kb < 0) return;
    const GuidedPose p = tolm::guidedPoseOnShow(g.poses, g.poseIndex);
    RegPair row;
    row.idA = g.idA;
    row.idB = g.idB;
    row.overlap = p.fit;
    row.state = tolm::kPairPose;
    row.result.ok = true;
    row.result.confident = tolm::guidedDoubt(gs, sv).empty();
    row.result.text = tolm::guidedDoubt(gs, sv);
    row.result.fitness = p.fit;
    row.result.rmse = p.rmse;
    row.result.hasStructure = true;
    row.result.structure = p.structure;
    row.result.colour = p.colour;
    row.result.freeSpaceRef = p.freeSpaceA;
    row.result.freeSpaceSrc = p.freeSpaceB;
    row.result.violation = std::max(p.freeSpaceA, p.freeSpaceB);
    row.aAtStart = clouds[size_t(ka)].transform;
    row.bAtStart = clouds[size_t(kb)].transform;
    row.measured = glm::inverse(row.aAtStart) * row.bAtStart;
    row.relativeAtFinding = row.measured;
    row.hand = 1;
    row.residual = 0.0;
    row.residualTurn = 0.0;
    row.landing = tolm::kNoLanding;
    row.stationDistance = glm::length(tolm::cloudStationOrCentre(gs, sv, g.idB) - tolm::cloudStationOrCentre(gs, sv, g.idA));
    bool found = false;
    for (RegPair& r : regRun->regPairs)
        if (tolm::rowJoins(r, g.idA, g.idB)) {
            // The row it overwrites comes back when the pair is left without an accept.
            if (!g.provisionalRow) g.replacedRows.push_back(r);
            r = row;
            found = true;
        }
    if (!found) regRun->regPairs.push_back(row);
    g.provisionalRow = true;
}

void tolm::guidedDropProvisionalRow(GuidedRunState& gs, AppServices&) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    if (!g.provisionalRow) return;
    auto first = std::find_if(regRun->regPairs.begin(), regRun->regPairs.end(),
                              [&](const RegPair& r) { return tolm::rowJoins(r, g.idA, g.idB); });
    const size_t at = size_t(first - regRun->regPairs.begin());
    regRun->regPairs.erase(std::remove_if(regRun->regPairs.begin(), regRun->regPairs.end(),
                                  [&](const RegPair& r) { return tolm::rowJoins(r, g.idA, g.idB); }),
                   regRun->regPairs.end());
    regRun->regPairs.insert(regRun->regPairs.begin() + std::ptrdiff_t(std::min(at, regRun->regPairs.size())), g.replacedRows.begin(),
                    g.replacedRows.end());
    g.replacedRows.clear();
    g.provisionalRow = false;
}

// A decision is the pair's on show: while the run still aligns (a search of its own, or the one
// made ahead that it waits for) there is none to decide, and a search started now would be
// overwritten by the one awaited, its answer never taken. The card disables the buttons; this
// holds for every other caller.
bool tolm::guidedDecisionWaits(GuidedRunState& gs, AppServices& sv) {
    auto& shared = sv.shared;
    if (!tolm::guidedAligning(gs, sv)) return false;
    shared.setStatus("Guided registration: still aligning -- decide when the pair is on show.");
    return true;
}

void tolm::guidedAcceptStep(GuidedRunState& gs, AppServices& sv, const char* how) {
    auto& regRun = gs.regRun;
    auto& guidedReviewNext = gs.guidedReviewNext;
    auto& guidedNextLooseSide = gs.guidedNextLooseSide;
    auto& guidedNextPair = gs.guidedNextPair;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (tolm::guidedDecisionWaits(gs, sv)) return;
    GuidedState& g = guided;
    std::string h = how ? how : (g.handA ? "connected by you" : "");
    // Accept means a pose: the user's check clears a doubt, nothing makes a pose of no pose.
    const bool checked = h == tolm::kGuidedCheckedByYou && g.poseOnShow;
    if (const std::string off = tolm::guidedAcceptOff(gs, sv); !off.empty() && !checked) {
        shared.setStatus("Guided registration: " + off);
        return;
    }
    g.undo = std::make_shared<GuidedState>(g);
    // Undo takes back only the link this accept stands on: the user's for a hand pair, else
    // the one it adds below (none when it adds none).
    g.acceptedA = g.handA ? g.handA : 0;
    g.acceptedB = g.handA ? g.handB : 0;
    g.handA = g.handB = 0;
    g.acceptAddedLink = false;
    g.hadOldLink = false;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka >= 0 && kb >= 0 && !tolm::sameBundle(gs, sv, g.idA, g.idB)) {
        const GuidedPose p = tolm::guidedPoseOnShow(g.poses, g.poseIndex);
        if (!g.poses.empty() && p.tiltDeg > tolm::kNotLevelTiltDeg) g.readsTilt = true;
        CloudLink link;
        link.idA = g.idA;
        link.idB = g.idB;
        link.relative = glm::inverse(clouds[size_t(ka)].transform) * clouds[size_t(kb)].transform;
        link.overlap = g.poses.empty() ? 0.0 : p.fit;
        link.rmse = g.poses.empty() ? 0.0 : p.rmse;
        bool overwrote = false;
        for (CloudLink& l : bundleLinks)
            if ((l.idA == g.idA && l.idB == g.idB) || (l.idA == g.idB && l.idB == g.idA)) {
                if (!overwrote) {
                    g.oldLink = l;
                    g.hadOldLink = true;
                }
                l = link;
                overwrote = true;
            }
        if (!overwrote) bundleLinks.push_back(link);
        g.acceptAddedLink = true;
        g.acceptedA = g.idA;
        g.acceptedB = g.idB;
        if (checked) g.checkedJoins.emplace_back(g.idA, g.idB);
    }
    if (ka < 0 || kb < 0)
        shared.setStatus("Guided registration: " + std::string(ka < 0 ? "the Jet" : "the Hot") +
                         " cloud of the pair is no longer open -- no connection was made.");
    const bool hasRow = std::any_of(regRun->regPairs.begin(), regRun->regPairs.end(),
                                    [&](const RegPair& r) { return tolm::rowJoins(r, g.idA, g.idB); });
    if (g.provisionalRow || !hasRow) tolm::guidedCommitPair(gs, sv);
    g.provisionalRow = false;
    g.replacedRows.clear();
    tolm::guidedSnapshotLinks(gs, sv);
    if (g.residualView) tolm::guidedResidualView(gs, sv, false);
    for (const GuidedSide* s : {&g.sideA, &g.sideB})
        for (uint64_t id : s->ids) {
            const int k = cloudSlotById(id);
            if (k >= 0 && clouds[size_t(k)].cloud) clouds[size_t(k)].bundleFollow = true;
        }
    std::string result = tolm::guidedPoseSummary(gs, sv);
    if (result.empty()) result = "by hand";
    const std::string doubt = tolm::guidedDoubt(gs, sv);
    const bool twinChecked = h.empty() && tolm::guidedTwinCheckedByUser(doubt, g.poses.size(), g.posesSeen);
    if (twinChecked) result += "; you had every pose on show before this one";
    if (g.acceptAddedLink && h != "connected by you" && !checked && !doubt.empty() && !twinChecked) {
        tolm::guidedDoubtJoin(gs, sv, g.idA, g.idB, doubt, tolm::guidedDoubtIsTwin(doubt));
        // Where the twin's other poses would have put B, for the whole bundle to settle at the end.
        const int on = tolm::guidedPoseOnShowIndex(g.poses, g.poseIndex);
        if (g.doubtedJoins.back().alike && ka >= 0)
            for (size_t k = 0; k < g.poses.size(); ++k)
                if (int(k) != on && (g.searchTag == tolm::kTwinAmbiguity || tolm::guidedRmseClose(g.poses[size_t(on)], g.poses[k])))
                    g.doubtedJoins.back().otherRelatives.push_back(glm::inverse(clouds[size_t(ka)].transform) *
                                                                   g.poses[k].delta * g.searchStartB);
    }
    if (g.acceptAddedLink && h.empty() && doubt.empty() && !tolm::guidedNotSure(gs, sv).empty())
        g.notSureJoins.emplace_back(g.idA, g.idB);
    // Built whole: a fixed buffer cut the search's doubt off the end of a long line.
    g.log.push_back((h.empty() ? std::string() : "(" + h + ") ") + "R" + std::to_string(g.round) + " " +
                    tolm::guidedName(gs, sv, g.idB) + " -> " + tolm::guidedName(gs, sv, g.idA) + ": " + result);
    const GuidedSide merged = gdMerged(g.sideA, g.sideB);
    if (g.phase == 3) {
        tolm::guidedCheckAgainAccepted(gs, sv);
    } else if (g.phase == 2) {
        // The cloud under review may be either end of the pair (A when a lock made it stay).
        for (const GuidedSide* s : {&g.sideA, &g.sideB})
            for (uint64_t id : s->ids) g.noPair.erase(id);
        tolm::guidedDropJoinedNoPair(g.noPair, bundleLinks, g.clouds);
        guidedReviewNext();
    } else if (g.phase == 1) {
        bool placed = false;
        for (std::vector<GuidedSide>* list : {&g.done, &g.loose})
            for (GuidedSide& s : *list)
                if (!placed && gdHolds(s, g.idA)) {
                    s = merged;
                    placed = true;
                }
        guidedNextLooseSide();
    } else if (!g.growChain) {
        g.done.push_back(merged);
        guidedNextPair();
    } else {
        if (g.done.empty())
            g.done.push_back(merged);
        else
            g.done.back() = merged;
        guidedNextPair();
    }
}

void tolm::guidedTakeBackPose(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = guided;
    if (g.poses.empty()) return;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka < 0 || kb < 0 || !clouds[size_t(kb)].cloud) return;
    const glm::dmat4 D = g.searchStartB * glm::inverse(clouds[size_t(kb)].transform);
    g.poses.clear();
    g.poseIndex = 0;
    g.posesSeen = 0;
    if (tolm::sameTransform(D, glm::dmat4(1.0))) return;
    tolm::guidedMoveB(gs, sv, D, "guided: refused");
}

void tolm::guidedRefuse(GuidedRunState& gs, AppServices& sv) {
    auto& guidedReviewNext = gs.guidedReviewNext;
    auto& guidedNextCandidate = gs.guidedNextCandidate;
    auto& guidedNextPair = gs.guidedNextPair;
    auto& guidedLooseBegin = gs.guidedLooseBegin;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    if (tolm::guidedDecisionWaits(gs, sv)) return;
    GuidedState& g = guided;
    tolm::guidedTakeBackPose(gs, sv);
    if (g.phase == 3) {
        tolm::guidedCheckAgainPutBack(gs, sv);
        tolm::guidedCheckAgainNext(gs, sv);
        return;
    }
    if (g.phase == 2) {
        guidedReviewNext();
        return;
    }
    if (g.phase == 1) {
        guidedNextCandidate();
        return;
    }
    if (tolm::guidedRankOtherPairs(gs, sv, true) || tolm::guidedTryOtherPair(gs, sv)) return;
    if (g.growChain && !g.done.empty()) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "R%d %s refused: a new bundle starts from it", int(g.round),
                      tolm::bundleLabel(gs, sv, g.sideB.ids).c_str());
        g.log.push_back(buf);
        g.done.push_back(g.sideB);
        g.message = tolm::bundleLabel(gs, sv, g.sideB.ids) + " starts a new bundle; the next scan is aligned onto it.";
        shared.setStatus(g.message);
        guidedNextPair();
        return;
    }
    if (g.queue.empty()) {
        g.loose.push_back(g.sideA);
        g.loose.push_back(g.sideB);
        guidedLooseBegin();
        return;
    }
    const GuidedSide Q = g.queue[0];
    g.queue.erase(g.queue.begin());
    const auto [a, q] = tolm::guidedPairBetween(gs, sv, g.sideA, Q);
    g.testA = g.sideA;
    g.testB = Q;
    g.message = "Testing " + tolm::bundleLabel(gs, sv, g.sideA.ids) + " against " + tolm::bundleLabel(gs, sv, Q.ids) + "...";
    if (!tolm::guidedStartSearch(gs, sv, guidedPairJob, g.sideA, Q, a, q, 1, 0)) g.message = "The test could not start.";
}

void tolm::guidedUndoAccept(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    auto& shared = sv.shared;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    GuidedState& g = guided;
    if (!g.undo) return;
    // Only the link the accept made goes (a hand pair's link: the user's), and the one it
    // overwrote comes back.
    const uint64_t a = g.acceptedA, b = g.acceptedB;
    auto joins = [&](const CloudLink& l) { return (l.idA == a && l.idB == b) || (l.idA == b && l.idB == a); };
    auto it = a && b ? std::find_if(bundleLinks.begin(), bundleLinks.end(), joins) : bundleLinks.end();
    if (it != bundleLinks.end()) {
        if (g.hadOldLink)
            *it = g.oldLink;
        else
            bundleLinks.erase(it);
    }
    const uint64_t ra = g.undo->idA, rb = g.undo->idB;
    regRun->regPairs.erase(std::remove_if(regRun->regPairs.begin(), regRun->regPairs.end(),
                                  [&](const RegPair& r) { return tolm::rowJoins(r, ra, rb); }),
                   regRun->regPairs.end());
    if (guidedPairJob.running.load()) guidedPairJob.cancel.store(true);
    if (g.residualView) {
        clearResidualColouring();
        g.residualView = false;
    }
    auto looks = std::move(g.savedLooks);
    auto log = std::move(g.log);
    const GuidedState before = *g.undo;
    g = before;
    g.savedLooks = std::move(looks);
    g.log = std::move(log);
    // The rows the snapshot's provisional row had overwritten come back first.
    if (g.provisionalRow) regRun->regPairs.insert(regRun->regPairs.end(), g.replacedRows.begin(), g.replacedRows.end());
    g.replacedRows.clear();
    g.pendingKind = -1;
    g.aheadKind = -1;
    g.provisionalRow = false;
    g.residualView = false;
    g.undo.reset();
    g.handA = g.handB = 0;
    tolm::guidedSnapshotLinks(gs, sv);
    if (!g.log.empty()) g.log.back() += "  (undone)";
    tolm::guidedShowPair(gs, sv, true);
    tolm::guidedCommitPair(gs, sv);
    g.message = "The last accept is undone: the pair is back on show, its bundle link removed.";
    shared.setStatus(g.message);
}

void tolm::guidedPairMessage(GuidedRunState& gs, AppServices& sv, bool applied, const char* tail) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    char buf[300];
    if (!applied)
        std::snprintf(buf, sizeof buf,
                      "%s and %s: no match (%s). They stand side by side now: drag the Hot one onto its place and "
                      "Refine from current pose, or refuse.",
                      tolm::guidedName(gs, sv, job.idA).c_str(), tolm::guidedName(gs, sv, job.idB).c_str(), job.text.c_str());
    else if (job.text == tolm::kGuidedSameBundle)
        std::snprintf(buf, sizeof buf, "%s and %s are already in the same bundle. Accept to move on.",
                      tolm::guidedName(gs, sv, job.idA).c_str(), tolm::guidedName(gs, sv, job.idB).c_str());
    else {
        // Built whole: the pose's line with a twin and the search's doubt outgrows any buffer.
        guided.message = tolm::guidedName(gs, sv, job.idB) + " onto " + tolm::guidedName(gs, sv, job.idA) + ": " + tolm::guidedPoseSummary(gs, sv) + ". " +
                         (tail ? tail : "");
        return;
    }
    guided.message = buf;
}

tolm::GuidedResult tolm::guidedTakeResult(GuidedRunState& gs, AppServices& sv, int kind) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    GuidedResult r;
    // The seam refinement starts from the pair's pose and keeps one pose: the doubt about the
    // pair (the search's tag, or a twin it found) stays with it.
    const std::string pairDoubt = kind == 5 ? tolm::guidedDoubt(gs, sv) : std::string();
    // The seam refinement reads the bundles' points without their scanners, so it may slide the
    // pair onto another scan's surface (a wall's far side); a move past the pair's evaluation
    // gate is no refinement of the pair's own alignment, which then stands.
    r.slid = kind == 5 && job.ok && !job.poses.empty()
                 ? tolm::guidedSeamSlide(job.poses[0].delta, {tolm::cloudStationOrCentre(gs, sv, job.idA), tolm::cloudStationOrCentre(gs, sv, job.idB)})
                 : 0.0;
    r.keepPair = r.slid > tolm::IcpOptions().evalGate;
    r.sameBundle = job.text == tolm::kGuidedSameBundle;
    if (!r.keepPair) {
        // A twin the pair's own search found stays to be checked: its other poses follow the
        // refined one, taken from where the refinement started.
        std::vector<GuidedPose> others;
        if (kind == 5 && job.ok && !job.poses.empty() && tolm::guidedDoubtIsTwin(pairDoubt))
            for (size_t k = 1; k < g.poses.size(); ++k) {
                others.push_back(g.poses[k]);
                others.back().delta = g.poses[k].delta * g.searchStartB * glm::inverse(job.startB);
            }
        g.poses = job.poses;
        // The refined pose is the pair's, moved by little: it puts surfaces where the pair's did.
        if (kind == 5 && pairDoubt == tolm::kGuidedClashDoubt)
            for (GuidedPose& p : g.poses) p.clash = true;
        g.poses.insert(g.poses.end(), others.begin(), others.end());
        g.posesSeen = 0;
        g.searchStartB = job.startB;
    }
    g.poseIndex = 0;
    g.searchTag = job.ok && !r.sameBundle ? job.text : std::string();
    if (!pairDoubt.empty() || r.keepPair) g.searchTag = pairDoubt;
    // The seam refinement keeps what the pair's own search checked.
    if (kind != 5 && !g.poses.empty()) g.bundleChecked = g.poses[0].bundleAgrees >= tolm::kGuidedSettleAgrees && g.poses[0].bundleClashes <= 0;
    // A pair that fits two ways shows the job has alike places.
    if (g.alikeMet.empty() && !g.poses.empty() && !r.sameBundle &&
        (g.poses[0].settled || tolm::guidedDoubtIsTwin(tolm::guidedDoubt(gs, sv))))
        g.alikeMet = tolm::guidedName(gs, sv, job.idB) + " onto " + tolm::guidedName(gs, sv, job.idA) + " fit two ways";
    if (kind == 1 || kind == 2) {
        g.idA = job.idA;
        g.idB = job.idB;
    }
    // A locked scan stays where the user put it: when only B's side holds one, A moves onto B.
    r.swapped = !r.keepPair && job.ok && !job.poses.empty() && !r.sameBundle && tolm::guidedBundleHoldsLock(gs, sv, job.idB) &&
                !tolm::guidedBundleHoldsLock(gs, sv, job.idA);
    if (r.swapped) {
        g.poses = tolm::guidedPosesMovingA(g.poses);
        g.searchStartB = job.startA;
        g.idA = job.idB;
        g.idB = job.idA;
        if (kind != 1 && kind != 2) std::swap(g.sideA, g.sideB);
    }
    // The whole job's layout orders a fresh list; the seam refinement keeps the list's order.
    if (kind != 5 && !r.keepPair) {
        g.pairBest = 0;
        tolm::guidedOrderByJob(gs, sv);
    }
    r.applied = !r.keepPair && job.ok && !job.poses.empty() && tolm::guidedApplyPose(gs, sv, 0);
    return r;
}

bool tolm::guidedAcceptIfSure(GuidedRunState& gs, AppServices& sv) {
    auto& guidedAccept = gs.guidedAccept;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    if (!guided.acceptSure || !tolm::guidedPoseIsSure(gs, sv)) return false;
    shared.setStatus(guided.message);
    guidedAccept("sure");
    return true;
}

bool tolm::guidedResultPairing(GuidedRunState& gs, AppServices& sv, const GuidedResult& r) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    if (!r.applied) {
        if (tolm::guidedRankOtherPairs(gs, sv, false) || tolm::guidedTryOtherPair(gs, sv)) return false;
        g.poseOnShow = false;
        tolm::guidedSetBeside(gs, sv);
        tolm::guidedShowPair(gs, sv, true);
        tolm::guidedPairMessage(gs, sv, false, nullptr);
        tolm::guidedSearchAhead(gs, sv);
        return true;
    }
    g.poseOnShow = true;
    tolm::guidedShowPair(gs, sv, true);
    tolm::guidedCommitPair(gs, sv);
    tolm::guidedPairMessage(gs, sv, true, "Accept, refuse, the next pose, or move a cloud and refine.");
    if ((g.sideA.ids.size() >= 2 || g.sideB.ids.size() >= 2) && !r.sameBundle) {
        g.message += " Refining the bundles near the seam...";
        if (tolm::guidedStartSearch(gs, sv, guidedPairJob, g.sideA, g.sideB, g.idA, g.idB, 5, 2)) return true;
    }
    if (tolm::guidedAcceptIfSure(gs, sv)) return false;
    tolm::guidedSearchAhead(gs, sv);
    return true;
}

bool tolm::guidedResultTest(GuidedRunState& gs, AppServices& sv, int kind, const GuidedResult& r) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedNextPair = gs.guidedNextPair;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    GuidedState& g = guided;
    if (r.applied) {
        // Only the side that did not match waits for the loose round.
        g.loose.push_back(kind == 1 ? g.sideB : g.sideA);
        // The ids were taken from the job (and changed round with the sides) by the result.
        g.sideA = r.swapped ? g.testB : g.testA;
        g.sideB = r.swapped ? g.testA : g.testB;
        g.poseOnShow = true;
        tolm::guidedShowPair(gs, sv, true);
        tolm::guidedCommitPair(gs, sv);
        tolm::guidedPairMessage(gs, sv, true, "The other waits for the loose round. Accept, refuse, the next pose, or refine.");
        return true;
    }
    if (kind == 1) {
        const GuidedSide B = g.sideB, T = g.testB;
        const auto [a, b] = tolm::guidedPairBetween(gs, sv, B, T);
        g.testA = B;
        g.message = "Testing " + tolm::bundleLabel(gs, sv, B.ids) + " against " + tolm::bundleLabel(gs, sv, T.ids) + "...";
        if (!tolm::guidedStartSearch(gs, sv, guidedPairJob, B, T, a, b, 2, 0)) g.message = "The test could not start.";
        return true;
    }
    g.loose.push_back(g.sideA);
    g.loose.push_back(g.sideB);
    g.queue.insert(g.queue.begin(), g.testB);
    g.message = "Neither matched " + tolm::bundleLabel(gs, sv, g.testB.ids) + "; both wait for the loose round.";
    shared.setStatus(g.message);
    guidedNextPair();
    return false;
}

bool tolm::guidedResultSeam(GuidedRunState& gs, AppServices& sv, const GuidedResult& r) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    if (r.applied) {
        tolm::guidedPairMessage(gs, sv, true, "Accept, refuse, or move a cloud and refine.");
        tolm::guidedCommitPair(gs, sv);
    } else if (r.keepPair) {
        char moved[64];
        std::snprintf(moved, sizeof moved, "%.0f mm", r.slid * 1000.0);
        g.message = "The merged refinement moved the pair " + std::string(moved) +
                    " off its own alignment (onto another scan's surface), so the pair's own alignment "
                    "stands. Accept, refuse, or refine.";
        if (g.provisionalRow) g.poseOnShow = true;
    } else {
        g.message = "The merged refinement found no fit (" + job.text +
                    "); the pair's own alignment stands. Accept, refuse, or refine.";
        if (g.provisionalRow) g.poseOnShow = true;
    }
    tolm::guidedShowPair(gs, sv, true);
    if (g.poseOnShow && tolm::guidedAcceptIfSure(gs, sv)) return false;
    tolm::guidedSearchAhead(gs, sv);
    return true;
}

void tolm::guidedOnResultStep(GuidedRunState& gs, AppServices& sv, int kind) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedNextCandidate = gs.guidedNextCandidate;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    if (kind == 7) {
        tolm::guidedOtherPairsRanked(gs, sv);
        return;
    }
    if (kind == 9) {
        tolm::guidedLooseCandidatesRanked(gs, sv);
        return;
    }
    if (kind == 10) {
        tolm::guidedNearCandidateRanked(gs, sv);
        return;
    }
    GuidedState& g = guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    const GuidedResult r = tolm::guidedTakeResult(gs, sv, kind);
    char buf[300];
    switch (kind) {
        case 0:
            if (!tolm::guidedResultPairing(gs, sv, r)) return;
            break;
        case 1:
        case 2:
            if (!tolm::guidedResultTest(gs, sv, kind, r)) return;
            break;
        case 3:
            if (!r.applied) {
                guidedNextCandidate();
                return;
            }
            g.poseOnShow = true;
            tolm::guidedShowPair(gs, sv, true);
            tolm::guidedCommitPair(gs, sv);
            tolm::guidedPairMessage(gs, sv, true, "Accept to join them, refuse to try the next.");
            if (tolm::guidedAcceptIfSure(gs, sv)) return;
            break;
        case 4:
            g.poseOnShow = r.applied;
            tolm::guidedShowPair(gs, sv, true);
            if (r.applied) {
                tolm::guidedCommitPair(gs, sv);
                g.message = "Refined: " + tolm::guidedPoseSummary(gs, sv) + ". Accept, or move and refine again.";
            } else {
                // Said whichever it is: two scans close together that share too little fail as two far apart.
                g.message = "The refinement found no fit from where they stand (" + job.text +
                            "). It reaches half a metre and 5 degrees: nearer than that, the two share too little to "
                            "fit (Refuse and next); farther, drag the Hot cloud onto its place and refine again.";
            }
            break;
        case 5:
            if (!tolm::guidedResultSeam(gs, sv, r)) return;
            break;
        case 6:
            g.poseOnShow = r.applied;
            if (!r.applied) tolm::guidedSetBeside(gs, sv);
            tolm::guidedShowPair(gs, sv, true);
            if (r.applied) {
                tolm::guidedCommitPair(gs, sv);
                tolm::guidedPairMessage(gs, sv, true, "Accept to join it, refuse to leave it NoPair.");
            } else {
                std::snprintf(buf, sizeof buf,
                              "%s matches nothing on its own (%s): it stands beside the bundle now -- drag it near its "
                              "place, Refine from current pose, then Accept; or refuse.",
                              tolm::guidedName(gs, sv, job.idB).c_str(), job.text.c_str());
                g.message = buf;
            }
            break;
        case 8: {
            const bool noPair = tolm::guidedOffersNoPair(g);
            const char* left = noPair ? "leave it NoPair" : "leave the join held apart as it was";
            g.poseOnShow = r.applied;
            tolm::guidedShowPair(gs, sv, true);
            if (r.applied) {
                tolm::guidedCommitPair(gs, sv);
                const std::string tail =
                    std::string(noPair ? "Offered with the whole job's evidence, which lays it in the result: its pose "
                                         "is on show first. Accept to join it so"
                                       : "Checked again with the whole job's evidence: its pose is on show first. "
                                         "Accept to join the pair so") +
                    ", refuse to " + left + ".";
                tolm::guidedPairMessage(gs, sv, true, tail.c_str());
                // A scan the run's own searches never placed is the user's to see, sure or not.
                if (!noPair && tolm::guidedAcceptIfSure(gs, sv)) return;
            } else {
                g.message = "Searched again, the pair found no pose (" + job.text + "): refuse to " + left +
                            ", or move a cloud and refine.";
            }
            break;
        }
        default:
            break;
    }
    shared.setStatus(g.message);
}

void tolm::guidedSearchAhead(GuidedRunState& gs, AppServices& sv) {
    auto& guidedAheadJob = gs.guidedAheadJob;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    tolm::GuidedSearchJob& job = guidedAheadJob;
    if (job.running.load() || g.phase != 0) return;
    job.join();
    if (g.queue.empty()) return;
    GuidedSide A, B;
    if (g.growChain && !g.done.empty()) {
        A = tolm::makeGuidedSide(gs, sv, {g.idB});
        B = g.queue[0];
    } else {
        if (g.queue.size() < 2) return;
        A = g.queue[0];
        B = g.queue[1];
    }
    const auto [a, b] = tolm::guidedPairBetween(gs, sv, A, B);
    tolm::guidedStartSearch(gs, sv, job, A, B, a, b, -2, 0);
}
