// The user's decisions on the pair on show (accept, refuse, undo the last accept), the
// provisional pairs-table row that shows the pair to the other registration tools, and what a
// finished search does to the pair (with the search of the predicted next pair).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/matrix.hpp>

#include "cloudstore/loaded_octree.h"
#include "registration/engines/icp_types.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"

namespace {

bool gdHolds(const App::GuidedSide& s, uint64_t id) { return std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end(); }

App::GuidedSide gdMerged(const App::GuidedSide& a, const App::GuidedSide& b) {
    App::GuidedSide m = a;
    m.ids.insert(m.ids.end(), b.ids.begin(), b.ids.end());
    m.earliest = std::min(a.earliest, b.earliest);
    return m;
}

}  // namespace

void App::guidedCommitPair() {
    Guided& g = guided;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka < 0 || kb < 0) return;
    GuidedPose p;
    if (!g.poses.empty()) p = g.poses[size_t(std::clamp(g.poseIndex, 0, int(g.poses.size()) - 1))];
    else p.fit = 0.0;
    RegPair row;
    row.idA = g.idA;
    row.idB = g.idB;
    row.overlap = p.fit;
    row.state = tolm::kPairPose;
    row.result.ok = true;
    row.result.confident = guidedDoubt().empty();
    row.result.text = guidedDoubt();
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
    row.stationDistance = glm::length(cloudStationOrCentre(g.idB) - cloudStationOrCentre(g.idA));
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

void App::guidedDropProvisionalRow() {
    Guided& g = guided;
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
bool App::guidedDecisionWaits() {
    if (!guidedAligning()) return false;
    shared.setStatus("Guided registration: still aligning -- decide when the pair is on show.");
    return true;
}

void App::guidedAcceptStep(const char* how) {
    if (guidedDecisionWaits()) return;
    Guided& g = guided;
    std::string h = how ? how : (g.handA ? "connected by you" : "");
    // Accept means a pose: the user's check clears a doubt, nothing makes a pose of no pose.
    const bool checked = h == tolm::kGuidedCheckedByYou && g.poseOnShow;
    if (const std::string off = guidedAcceptOff(); !off.empty() && !checked) {
        shared.setStatus("Guided registration: " + off);
        return;
    }
    g.undo = std::make_shared<Guided>(g);
    // Undo takes back only the link this accept stands on: the user's for a hand pair, else
    // the one it adds below (none when it adds none).
    g.acceptedA = g.handA ? g.handA : 0;
    g.acceptedB = g.handA ? g.handB : 0;
    g.handA = g.handB = 0;
    g.acceptAddedLink = false;
    g.hadOldLink = false;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka >= 0 && kb >= 0 && !sameBundle(g.idA, g.idB)) {
        GuidedPose p;
        if (!g.poses.empty()) p = g.poses[size_t(std::clamp(g.poseIndex, 0, int(g.poses.size()) - 1))];
        BundleLink link;
        link.idA = g.idA;
        link.idB = g.idB;
        link.relative = glm::inverse(clouds[size_t(ka)].transform) * clouds[size_t(kb)].transform;
        link.overlap = g.poses.empty() ? 0.0 : p.fit;
        link.rmse = g.poses.empty() ? 0.0 : p.rmse;
        bool overwrote = false;
        for (BundleLink& l : bundleLinks)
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
    if (g.provisionalRow || !hasRow) guidedCommitPair();
    g.provisionalRow = false;
    g.replacedRows.clear();
    guidedSnapshotLinks();
    if (g.residualView) guidedResidualView(false);
    for (const GuidedSide* s : {&g.sideA, &g.sideB})
        for (uint64_t id : s->ids) {
            const int k = cloudSlotById(id);
            if (k >= 0 && clouds[size_t(k)].cloud) clouds[size_t(k)].bundleFollow = true;
        }
    std::string result = guidedPoseSummary();
    if (result.empty()) result = "by hand";
    const std::string doubt = guidedDoubt();
    const bool twinChecked = h.empty() && tolm::guidedTwinCheckedByUser(doubt, g.poses.size(), g.posesSeen);
    if (twinChecked) result += "; you had every pose on show before this one";
    if (g.acceptAddedLink && h != "connected by you" && !checked && !doubt.empty() && !twinChecked) {
        guidedDoubtJoin(g.idA, g.idB, doubt, tolm::guidedDoubtIsTwin(doubt));
        // Where the twin's other poses would have put B, for the whole bundle to settle at the end.
        const int on = std::clamp(g.poseIndex, 0, int(g.poses.size()) - 1);
        if (g.doubtedJoins.back().alike && ka >= 0)
            for (size_t k = 0; k < g.poses.size(); ++k)
                if (int(k) != on && (g.searchTag == tolm::kTwinAmbiguity || tolm::guidedRmseClose(g.poses[size_t(on)], g.poses[k])))
                    g.doubtedJoins.back().otherRelatives.push_back(glm::inverse(clouds[size_t(ka)].transform) *
                                                                   g.poses[k].delta * g.searchStartB);
    }
    // Built whole: a fixed buffer cut the search's doubt off the end of a long line.
    g.log.push_back((h.empty() ? std::string() : "(" + h + ") ") + "R" + std::to_string(g.round) + " " +
                    guidedName(g.idB) + " -> " + guidedName(g.idA) + ": " + result);
    const GuidedSide merged = gdMerged(g.sideA, g.sideB);
    if (g.phase == 2) {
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

void App::guidedTakeBackPose() {
    Guided& g = guided;
    if (g.poses.empty()) return;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka < 0 || kb < 0 || !clouds[size_t(kb)].cloud) return;
    const glm::dmat4 D = g.searchStartB * glm::inverse(clouds[size_t(kb)].transform);
    g.poses.clear();
    g.poseIndex = 0;
    g.posesSeen = 0;
    if (tolm::sameTransform(D, glm::dmat4(1.0))) return;
    guidedMoveB(D, "guided: refused");
}

void App::guidedRefuse() {
    if (guidedDecisionWaits()) return;
    Guided& g = guided;
    guidedTakeBackPose();
    if (g.phase == 2) {
        guidedReviewNext();
        return;
    }
    if (g.phase == 1) {
        guidedNextCandidate();
        return;
    }
    if (guidedRankOtherPairs(true) || guidedTryOtherPair()) return;
    if (g.growChain && !g.done.empty()) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "R%d %s refused: a new bundle starts from it", int(g.round),
                      bundleLabel(g.sideB.ids).c_str());
        g.log.push_back(buf);
        g.done.push_back(g.sideB);
        g.message = bundleLabel(g.sideB.ids) + " starts a new bundle; the next scan is aligned onto it.";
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
    const auto [a, q] = guidedPairBetween(g.sideA, Q);
    g.testA = g.sideA;
    g.testB = Q;
    g.message = "Testing " + bundleLabel(g.sideA.ids) + " against " + bundleLabel(Q.ids) + "...";
    if (!guidedStartSearch(guidedPairJob, g.sideA, Q, a, q, 1, 0)) g.message = "The test could not start.";
}

void App::guidedUndoAccept() {
    Guided& g = guided;
    if (!g.undo) return;
    // Only the link the accept made goes (a hand pair's link: the user's), and the one it
    // overwrote comes back.
    const uint64_t a = g.acceptedA, b = g.acceptedB;
    auto joins = [&](const BundleLink& l) { return (l.idA == a && l.idB == b) || (l.idA == b && l.idB == a); };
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
    const Guided before = *g.undo;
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
    guidedSnapshotLinks();
    if (!g.log.empty()) g.log.back() += "  (undone)";
    guidedShowPair(true);
    guidedCommitPair();
    g.message = "The last accept is undone: the pair is back on show, its bundle link removed.";
    shared.setStatus(g.message);
}

void App::guidedPairMessage(bool applied, const char* tail) {
    const tolm::GuidedSearchJob& job = guidedPairJob;
    char buf[300];
    if (!applied)
        std::snprintf(buf, sizeof buf,
                      "%s and %s: no match (%s). They stand side by side now: drag the Hot one onto its place and "
                      "Refine from current pose, or refuse.",
                      guidedName(job.idA).c_str(), guidedName(job.idB).c_str(), job.text.c_str());
    else if (job.text == tolm::kGuidedSameBundle)
        std::snprintf(buf, sizeof buf, "%s and %s are already in the same bundle. Accept to move on.",
                      guidedName(job.idA).c_str(), guidedName(job.idB).c_str());
    else {
        // Built whole: the pose's line with a twin and the search's doubt outgrows any buffer.
        guided.message = guidedName(job.idB) + " onto " + guidedName(job.idA) + ": " + guidedPoseSummary() + ". " +
                         (tail ? tail : "");
        return;
    }
    guided.message = buf;
}

App::GuidedResult App::guidedTakeResult(int kind) {
    Guided& g = guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    GuidedResult r;
    // The seam refinement starts from the pair's pose and keeps one pose: the doubt about the
    // pair (the search's tag, or a twin it found) stays with it.
    const std::string pairDoubt = kind == 5 ? guidedDoubt() : std::string();
    // The seam refinement reads the bundles' points without their scanners, so it may slide the
    // pair onto another scan's surface (a wall's far side); a move past the pair's evaluation
    // gate is no refinement of the pair's own alignment, which then stands.
    r.slid = kind == 5 && job.ok && !job.poses.empty()
                 ? tolm::guidedSeamSlide(job.poses[0].delta, {cloudStationOrCentre(job.idA), cloudStationOrCentre(job.idB)})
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
        (g.poses[0].settled || tolm::guidedDoubtIsTwin(guidedDoubt())))
        g.alikeMet = guidedName(job.idB) + " onto " + guidedName(job.idA) + " fit two ways";
    if (kind == 1 || kind == 2) {
        g.idA = job.idA;
        g.idB = job.idB;
    }
    // A locked scan stays where the user put it: when only B's side holds one, A moves onto B.
    r.swapped = !r.keepPair && job.ok && !job.poses.empty() && !r.sameBundle && guidedBundleHoldsLock(job.idB) &&
                !guidedBundleHoldsLock(job.idA);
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
        guidedOrderByJob();
    }
    r.applied = !r.keepPair && job.ok && !job.poses.empty() && guidedApplyPose(0);
    return r;
}

bool App::guidedAcceptIfSure() {
    if (!guided.acceptSure || !guidedPoseIsSure()) return false;
    shared.setStatus(guided.message);
    guidedAccept("sure");
    return true;
}

bool App::guidedResultPairing(const GuidedResult& r) {
    Guided& g = guided;
    if (!r.applied) {
        if (guidedRankOtherPairs(false) || guidedTryOtherPair()) return false;
        g.poseOnShow = false;
        guidedSetBeside();
        guidedShowPair(true);
        guidedPairMessage(false, nullptr);
        guidedSearchAhead();
        return true;
    }
    g.poseOnShow = true;
    guidedShowPair(true);
    guidedCommitPair();
    guidedPairMessage(true, "Accept, refuse, the next pose, or move a cloud and refine.");
    if ((g.sideA.ids.size() >= 2 || g.sideB.ids.size() >= 2) && !r.sameBundle) {
        g.message += " Refining the bundles near the seam...";
        if (guidedStartSearch(guidedPairJob, g.sideA, g.sideB, g.idA, g.idB, 5, 2)) return true;
    }
    if (guidedAcceptIfSure()) return false;
    guidedSearchAhead();
    return true;
}

bool App::guidedResultTest(int kind, const GuidedResult& r) {
    Guided& g = guided;
    if (r.applied) {
        // Only the side that did not match waits for the loose round.
        g.loose.push_back(kind == 1 ? g.sideB : g.sideA);
        // The ids were taken from the job (and changed round with the sides) by the result.
        g.sideA = r.swapped ? g.testB : g.testA;
        g.sideB = r.swapped ? g.testA : g.testB;
        g.poseOnShow = true;
        guidedShowPair(true);
        guidedCommitPair();
        guidedPairMessage(true, "The other waits for the loose round. Accept, refuse, the next pose, or refine.");
        return true;
    }
    if (kind == 1) {
        const GuidedSide B = g.sideB, T = g.testB;
        const auto [a, b] = guidedPairBetween(B, T);
        g.testA = B;
        g.message = "Testing " + bundleLabel(B.ids) + " against " + bundleLabel(T.ids) + "...";
        if (!guidedStartSearch(guidedPairJob, B, T, a, b, 2, 0)) g.message = "The test could not start.";
        return true;
    }
    g.loose.push_back(g.sideA);
    g.loose.push_back(g.sideB);
    g.queue.insert(g.queue.begin(), g.testB);
    g.message = "Neither matched " + bundleLabel(g.testB.ids) + "; both wait for the loose round.";
    shared.setStatus(g.message);
    guidedNextPair();
    return false;
}

bool App::guidedResultSeam(const GuidedResult& r) {
    Guided& g = guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    if (r.applied) {
        guidedPairMessage(true, "Accept, refuse, or move a cloud and refine.");
        guidedCommitPair();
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
    guidedShowPair(true);
    if (g.poseOnShow && guidedAcceptIfSure()) return false;
    guidedSearchAhead();
    return true;
}

void App::guidedOnResultStep(int kind) {
    if (kind == 7) {
        guidedOtherPairsRanked();
        return;
    }
    Guided& g = guided;
    const tolm::GuidedSearchJob& job = guidedPairJob;
    const GuidedResult r = guidedTakeResult(kind);
    char buf[300];
    switch (kind) {
        case 0:
            if (!guidedResultPairing(r)) return;
            break;
        case 1:
        case 2:
            if (!guidedResultTest(kind, r)) return;
            break;
        case 3:
            if (!r.applied) {
                guidedNextCandidate();
                return;
            }
            g.poseOnShow = true;
            guidedShowPair(true);
            guidedCommitPair();
            guidedPairMessage(true, "Accept to join them, refuse to try the next.");
            if (guidedAcceptIfSure()) return;
            break;
        case 4:
            g.poseOnShow = r.applied;
            guidedShowPair(true);
            if (r.applied) {
                guidedCommitPair();
                g.message = "Refined: " + guidedPoseSummary() + ". Accept, or move and refine again.";
            } else {
                // Said whichever it is: two scans close together that share too little fail as two far apart.
                g.message = "The refinement found no fit from where they stand (" + job.text +
                            "). It reaches half a metre and 5 degrees: nearer than that, the two share too little to "
                            "fit (Refuse and next); farther, drag the Hot cloud onto its place and refine again.";
            }
            break;
        case 5:
            if (!guidedResultSeam(r)) return;
            break;
        case 6:
            g.poseOnShow = r.applied;
            if (!r.applied) guidedSetBeside();
            guidedShowPair(true);
            if (r.applied) {
                guidedCommitPair();
                guidedPairMessage(true, "Accept to join it, refuse to leave it NoPair.");
            } else {
                std::snprintf(buf, sizeof buf,
                              "%s matches nothing on its own (%s): it stands beside the bundle now -- drag it near its "
                              "place, Refine from current pose, then Accept; or refuse.",
                              guidedName(job.idB).c_str(), job.text.c_str());
                g.message = buf;
            }
            break;
        default:
            break;
    }
    shared.setStatus(g.message);
}

void App::guidedSearchAhead() {
    Guided& g = guided;
    tolm::GuidedSearchJob& job = guidedAheadJob;
    if (job.running.load() || g.phase != 0) return;
    job.join();
    if (g.queue.empty()) return;
    GuidedSide A, B;
    if (g.growChain && !g.done.empty()) {
        A = makeGuidedSide({g.idB});
        B = g.queue[0];
    } else {
        if (g.queue.size() < 2) return;
        A = g.queue[0];
        B = g.queue[1];
    }
    const auto [a, b] = guidedPairBetween(A, B);
    guidedStartSearch(job, A, B, a, b, -2, 0);
}
