// Pairs the global search found to fit two places (alike rooms), settled by the solved layout.
// The search judged each pair by itself; in the assembled job a room laid on its twin puts
// walls where the scans around it saw through doorways, and its true place agrees with them.
// Each place is tried with the clouds it moves against the rest, and a pair is taken on the one
// place all others of which contradict what another scanner saw. Without that, a bare room the
// search could not tell from its neighbour stayed unplaced with everything only it reached.
// A part held apart only by pairs the search refused for their small share in common (a yard
// seen through the front door) is tried the same way, on the place two such pairs agree on; one
// such pair alone lays it for the passes to read, and what they do not join goes back.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "drawing/drawing_undo.h"
#include "registration/engines/block_search.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/layout_trials.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/reg_solve.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

namespace {

// The solved layout as the trials see it, from the App's clouds and the last solve's states.
tolm::TrialLayout rtLayout(tolm::RegRunState& wf, tolm::AppServices& sv) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    const size_t n = job.ids.size();
    tolm::TrialLayout l;
    l.part.assign(n, -1);
    l.world.assign(n, glm::dmat4(1.0));
    l.held.assign(n, 0);
    for (size_t p = 0; p < n; ++p) {
        l.fromViews.push_back(tolm::searchViewFrame(job, p));
        const int k = sv.cloudSlotById(job.ids[p]);
        if (k < 0 || !sv.clouds[size_t(k)].cloud) continue;
        l.world[p] = sv.clouds[size_t(k)].transform;
        l.held[p] = sv.clouds[size_t(k)].pose.transformLocked;
        const auto st = wf.regSolveStates.find(job.ids[p]);
        if (st == wf.regSolveStates.end() || (st->second & 15) == 3) continue;
        l.part[p] = st->second >> 4;
        if ((st->second & 15) == 1 && (l.fixedPart < 0 || job.ids[p] == wf.regFixedCloud))
            l.fixedPart = l.part[p];
    }
    return l;
}

// Each place the search kept for pair r tried.
std::vector<tolm::TwinPlace> rtPlaces(tolm::RegRunState& wf, tolm::AppServices&, const tolm::TrialLayout& l, const tolm::BlockResult& r,
                                      const std::vector<uint8_t>& moving, bool movesB) {
    std::vector<tolm::TwinPlace> out;
    glm::dmat4 shift(1.0);
    for (const tolm::PoseHypothesis& h : r.hypotheses)
        out.push_back(tolm::trialPlace(wf.globalSearchJob, l, r, h.pose, moving, movesB, shift));
    return out;
}

// The first four pairs a note names.
std::string rtNameList(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size() && i < 4; ++i) list += (i ? ", " : "") + names[i];
    return names.size() > 4 ? list + ", ..." : list;
}

std::string rtNote(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const std::string list = rtNameList(names);
    const bool one = names.size() == 1;
    return std::to_string(names.size()) + (one ? " pair" : " pairs") +
           " of alike rooms settled by the placed layout (" + list +
           "): in every other place the search found for " + (one ? "it" : "them") +
           ", walls stand where another scanner saw through empty space.";
}

std::string rtBridgeNote(int clouds, const std::vector<std::string>& names) {
    if (names.empty() || clouds == 0) return {};
    const std::string list = rtNameList(names);
    return std::to_string(clouds) + (clouds == 1 ? " cloud" : " clouds") +
           " placed by pairs that share little (" + list +
           "): each alone had too little in common to be accepted; they put the clouds in one place, "
           "which the placed layout contradicts nowhere, and every other place the search found clashes.";
}

// The bridge's note once the run's last solve has spoken: the clouds it still places, and those
// it placed that the passes after it did not hold (lost: their names).
std::string rtBridgeNoteAtEnd(int placed, const std::vector<std::string>& lost, const std::vector<std::string>& pairs) {
    std::string note = rtBridgeNote(placed, pairs);
    if (lost.empty()) return note;
    std::string names;
    for (size_t i = 0; i < lost.size(); ++i) names += (i ? ", " : "") + lost[i];
    const bool one = lost.size() == 1;
    return note + (note.empty() ? "" : " ") + "Pairs that share little (" + rtNameList(pairs) + ") put " + names +
           " in place, but the passes that followed found no pair to hold " + (one ? "it" : "them") +
           " there: not placed.";
}

// The sides no two pairs place that one pair's fit lays where other scans' views agree with it
// (layoutReadingPlace) are moved there, not placed, and so are the sides one pair's fit reads
// against what is laid (readingLays): the passes that follow find their rows to the block from
// there, and the run's end joins such a side where two of those agree (bundle_bridge.h), or
// names the pair nearest to joining it with the gate that refused it; what its last solve does
// not place goes back (globalSearchLaidBackAtEnd). Left where the search's solve had them, a yard
// seen through one doorway had no row to the house at all. The note names the pairs ("" when
// none).
std::string rtLaySidesWhereOnePairReads(tolm::RegRunState& wf, tolm::AppServices& sv, tolm::LayoutSightMemo& memo) {
    tolm::GlobalSearchJob& job = wf.globalSearchJob;
    const std::vector<tolm::ReadingLay> lays = tolm::readingLays(
        job, rtLayout(wf, sv),
        [&](size_t i) {
            const tolm::BlockResult& r = job.results[i];
            return sv.cloudSlotById(job.ids[size_t(r.a)]) >= 0 && sv.cloudSlotById(job.ids[size_t(r.b)]) >= 0;
        },
        &memo);
    std::vector<std::string> names;
    int clouds = 0;
    tolm::beginUndoGroup(sv.view.drawingUndo);
    for (const tolm::ReadingLay& lay : lays) {
        const tolm::TrialSide& side = lay.side;
        const glm::dmat4& shift = lay.shift;
        const tolm::BlockResult& r = job.results[side.results[size_t(lay.place)]];
        tolm::LaidSide laid;
        laid.throughLaid = lay.throughLaid;
        laid.pair = wf.guidedName(job.ids[size_t(r.a)]) + " - " + wf.guidedName(job.ids[size_t(r.b)]);
        for (uint64_t id : side.ids) {
            const int slot = sv.cloudSlotById(id);
            if (slot < 0 || !sv.clouds[size_t(slot)].cloud) continue;
            tolm::CloudSlot& c = sv.clouds[size_t(slot)];
            const glm::dmat4 before = c.transform;
            laid.ids.push_back(id);
            laid.searchPoses.push_back(before);
            sv.setCloudPoseFromMatrix(c, shift * before);
            sv.retransformCloud(slot, false);
            sv.pushCloudTransformUndo(slot, before, "laid where a pair of little in common reads it");
            ++clouds;
        }
        names.push_back(laid.pair);
        wf.regLaid.push_back(std::move(laid));
    }
    sv.view.drawingUndo.undoGroup = 0;
    if (names.empty()) return {};
    return std::to_string(clouds) + (clouds == 1 ? " cloud" : " clouds") + " apart laid where one pair that shares little (" +
           rtNameList(names) + ") puts " + (clouds == 1 ? "it" : "them") +
           ", for the passes to read " + (clouds == 1 ? "its" : "their") + " pairs to the block from there.";
}

// Laid side s's clouds at positions back, moved back where the search's solve had them, one
// bundle apart (part): the run's end parks it with the rest it could not attach. A pair the solve
// used between one of them and a cloud that stays is no longer used: no link holds them together.
int rtPutBack(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::LaidSide& s, const std::vector<size_t>& back,
              int32_t part) {
    std::unordered_set<uint64_t> moved;
    for (size_t k : back) {
        const int slot = sv.cloudSlotById(s.ids[k]);
        if (slot < 0 || !sv.clouds[size_t(slot)].cloud || sv.clouds[size_t(slot)].pose.transformLocked) continue;
        tolm::CloudSlot& c = sv.clouds[size_t(slot)];
        const glm::dmat4 before = c.transform;
        sv.setCloudPoseFromMatrix(c, s.searchPoses[k]);
        sv.retransformCloud(slot, false);
        sv.pushCloudTransformUndo(slot, before, "back where the search's solve left it");
        moved.insert(s.ids[k]);
        auto st = wf.regSolveStates.find(s.ids[k]);
        if (st != wf.regSolveStates.end() && (st->second & 15) != 3) st->second = (part << 4) | tolm::kSolveApart;
    }
    for (tolm::RegPair& r : wf.regPairs)
        if (r.used && moved.count(r.idA) != moved.count(r.idB)) r.used = false;
    return int(moved.size());
}

}  // namespace

void tolm::globalSearchLaidBackAtEnd(RegRunState& wf, AppServices& sv) {
    const std::vector<LaidSide> laid = std::exchange(wf.regLaid, {});
    int32_t part = 0;  // a bundle number no solved cloud has
    for (const auto& [id, state] : wf.regSolveStates) part = std::max(part, (state >> 4) + 1);
    int clouds = 0;
    std::vector<std::string> pairs;
    tolm::beginUndoGroup(sv.view.drawingUndo);
    for (const LaidSide& s : laid) {
        const std::vector<size_t> back = tolm::laidToGoBack(s.ids, wf.regSolveStates, wf.regFixedCloud);
        const int n = back.empty() ? 0 : rtPutBack(wf, sv, s, back, part++);
        if (n == 0) continue;
        clouds += n;
        pairs.push_back(s.pair);
    }
    sv.view.drawingUndo.undoGroup = 0;
    if (clouds == 0) return;
    wf.globalSearchNote += " " + std::to_string(clouds) + (clouds == 1 ? " cloud" : " clouds") +
                           " laid where one pair that shares little (" + rtNameList(pairs) + ") puts " +
                           (clouds == 1 ? "it" : "them") + " found no second pair to hold " +
                           (clouds == 1 ? "it" : "them") + " there: back where the search's solve left " +
                           (clouds == 1 ? "it" : "them") + ", not placed.";
}

std::string tolm::globalSearchSettleTwins(RegRunState& wf, AppServices& sv, int& ambiguous) {
    auto& globalSearchJob = wf.globalSearchJob;
    auto& guidedName = wf.guidedName;
    auto& regSolveAmbiguous = wf.regSolveAmbiguous;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::GlobalSearchJob& job = globalSearchJob;
    const size_t n = job.ids.size();
    if (n < 2 || job.transforms.size() != n || job.views.panoramas.size() != n) return {};
    std::vector<std::string> names;
    // One pair a round, the best agreed: each settled pair moves clouds the others are tried against.
    for (size_t round = 0; round < job.results.size(); ++round) {
        const tolm::TrialLayout l = rtLayout(wf, sv);
        int32_t best = -1, bestPlace = -1, bestAgree = 0;
        for (size_t i = 0; i < job.results.size(); ++i) {
            const tolm::BlockResult& r = job.results[i];
            if (!tolm::isTwinResult(r, n) || cloudSlotById(job.ids[size_t(r.a)]) < 0 ||
                cloudSlotById(job.ids[size_t(r.b)]) < 0)
                continue;
            bool movesB = true;
            const std::vector<uint8_t> moving = tolm::trialMoving(l, r, movesB);
            if (moving.empty()) continue;
            const std::vector<tolm::TwinPlace> places = rtPlaces(wf, sv, l, r, moving, movesB);
            const int32_t k = tolm::layoutSettledPlace(places);
            if (k >= 0 && places[size_t(k)].agreements > bestAgree) {
                best = int32_t(i);
                bestPlace = k;
                bestAgree = places[size_t(k)].agreements;
            }
        }
        if (best < 0) break;
        tolm::BlockResult& r = job.results[size_t(best)];
        const tolm::PoseHypothesis h = r.hypotheses[size_t(bestPlace)];
        r.pose = h.pose;
        r.icp = h.icp;
        r.freeSpace = h.freeSpace;
        r.ok = true;
        r.text.clear();
        r.freeSettled = true;  // its other places were refused by what the scanners saw
        if (!tolm::globalSearchTakePair(wf, sv, r)) break;
        names.push_back(guidedName(job.ids[size_t(r.a)]) + " - " + guidedName(job.ids[size_t(r.b)]));
        tolm::dropLastSolve(wf, sv);
        tolm::solvePoseGraph(wf, sv);
        ambiguous += regSolveAmbiguous;
    }
    return rtNote(names);
}

std::string tolm::globalSearchBridgeApart(RegRunState& wf, AppServices& sv) {
    auto& globalSearchJob = wf.globalSearchJob;
    auto& guidedName = wf.guidedName;
    auto& regSolveStates = wf.regSolveStates;
    auto& regBridged = wf.regBridged;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::GlobalSearchJob& job = globalSearchJob;
    const size_t n = job.ids.size();
    if (n < 2 || job.transforms.size() != n || job.views.panoramas.size() != n) return {};
    std::vector<std::string> names;
    int clouds = 0;
    // The round that takes nothing is tried again as the reading lays' first: its meetings are
    // kept, not tested twice.
    tolm::LayoutSightMemo memo;
    // One side a round: each placed side is part of what the next is tried against.
    for (size_t round = 0; round < n; ++round) {
        const std::map<int64_t, tolm::TrialSide> sides = tolm::bridgeTrials(
            job, rtLayout(wf, sv),
            [&](size_t i) {
                const tolm::BlockResult& r = job.results[i];
                return cloudSlotById(job.ids[size_t(r.a)]) >= 0 && cloudSlotById(job.ids[size_t(r.b)]) >= 0;
            },
            &memo);
        const tolm::TrialSide* taken = nullptr;
        for (const auto& [key, side] : sides) {
            const std::vector<int32_t> members = tolm::layoutBridgedPlace(side.places);
            for (int32_t m : members) {
                tolm::BlockResult& r = job.results[side.results[size_t(m)]];
                if (r.ok) continue;  // a second fit of a pair taken at the same place
                tolm::takeBridgedFit(r, side.fits[size_t(m)]);
                if (!tolm::globalSearchTakePair(wf, sv, r)) continue;
                names.push_back(guidedName(job.ids[size_t(r.a)]) + " - " + guidedName(job.ids[size_t(r.b)]));
                taken = &side;
            }
            if (taken) break;
        }
        if (!taken) break;
        tolm::dropLastSolve(wf, sv);
        tolm::solvePoseGraph(wf, sv);
        for (uint64_t id : taken->ids) {
            const auto st = regSolveStates.find(id);
            const bool placed = st != regSolveStates.end() && ((st->second & 15) == 1 || (st->second & 15) == 2);
            clouds += placed ? 1 : 0;
            if (placed) regBridged.clouds.push_back(id);
        }
    }
    regBridged.pairs = names;
    regBridged.note = rtBridgeNote(clouds, names);
    const std::string laid = rtLaySidesWhereOnePairReads(wf, sv, memo);
    return regBridged.note + (regBridged.note.empty() || laid.empty() ? "" : " ") + laid;
}

void tolm::globalSearchBridgeNoteAtEnd(RegRunState& wf, AppServices& sv) {
    auto& regBridged = wf.regBridged;
    auto& globalSearchNote = wf.globalSearchNote;
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& guidedName = wf.guidedName;
    const auto& cloudSlotById = sv.cloudSlotById;
    BridgedApart b = std::move(regBridged);
    regBridged = BridgedApart();
    const size_t at = b.note.empty() ? std::string::npos : globalSearchNote.find(b.note);
    if (at == std::string::npos) return;
    int placed = 0;
    std::vector<std::string> lost;
    for (uint64_t id : b.clouds) {
        if (cloudSlotById(id) >= 0 && tolm::placedWithFixedCloud(regSolveStates, regFixedCloud, id))
            ++placed;
        else
            lost.push_back(guidedName(id));
    }
    if (lost.empty()) return;
    globalSearchNote.replace(at, b.note.size(), rtBridgeNoteAtEnd(placed, lost, b.pairs));
}
