// Pairs the global search found to fit two places (alike rooms), settled by the solved layout.
// The search judged each pair by itself; in the assembled job a room laid on its twin puts
// walls where the scans around it saw through doorways, and its true place agrees with them.
// Each place is tried with the clouds it moves against the rest, and a pair is taken on the one
// place all others of which contradict what another scanner saw. Without that, a bare room the
// search could not tell from its neighbour stayed unplaced with everything only it reached.
// A part held apart only by pairs the search refused for their small share in common (a yard
// seen through the front door) is tried the same way, on the place two such pairs agree on.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "registration/engines/block_search.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/layout_trials.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/reg_solve.h"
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

}  // namespace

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
    // One side a round: each placed side is part of what the next is tried against.
    for (size_t round = 0; round < n; ++round) {
        const std::map<int64_t, tolm::TrialSide> sides =
            tolm::bridgeTrials(job, rtLayout(wf, sv), [&](size_t i) {
                const tolm::BlockResult& r = job.results[i];
                return cloudSlotById(job.ids[size_t(r.a)]) >= 0 && cloudSlotById(job.ids[size_t(r.b)]) >= 0;
            });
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
    return regBridged.note;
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
