// Connections the user makes or breaks by hand during a guided run, followed once a frame, and
// the restore of a run saved with the project. A change of the bundle links rebuilds the run's
// lists from the new bundles; a hand link that joins the pair on show makes it the pair.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "cloudstore/loaded_octree.h"
#include "registration/workflow/gui/guided_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

using GrLinks = std::vector<std::pair<uint64_t, uint64_t>>;

struct GrNote {
    int kind = 0;  // 0 done, 1 loose, 2 queue, 3 side A, 4 the other side
    uint64_t index = 0;
    bool rep = false;
};

struct GrRecord {
    std::vector<uint64_t> ids;
    double earliest = 0.0;
    bool holdsIdA = false, holdsIdB = false, hasSideA = false, hasOtherSide = false, hasOthers = false,
         holdsListRep = false;
    int bestKind = 0;
    uint64_t bestIndex = 0;
    std::vector<uint64_t> sideAIds, otherSideIds, otherIds;
};

struct GrEntry {
    int kind = 0;
    uint64_t index = 0;  // compared unsigned: "-1" sorts after every real index
    size_t position = 0;
    size_t record = 0;
};

bool grIn(const std::vector<uint64_t>& v, uint64_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

void grNoteRoles(std::unordered_map<uint64_t, GrNote>& notes, const tolm::GuidedSide& side, int kind, uint64_t index,
                 uint64_t rep) {
    for (uint64_t id : side.ids) notes[id] = GrNote{kind, index, id == rep};
}

std::vector<uint64_t> grJoin(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

namespace {

// The first new link joining X and Y gives X's end; else the fallback when it lies in X or X is
// empty; else X's first id.
uint64_t grLinkEnd(const GrLinks& newLinks, const std::vector<uint64_t>& X, const std::vector<uint64_t>& Y,
                   uint64_t fallback) {
    for (const auto& [a, b] : newLinks) {
        if (grIn(X, a) && grIn(Y, b)) return a;
        if (grIn(X, b) && grIn(Y, a)) return b;
    }
    if (X.empty() || grIn(X, fallback)) return fallback;
    return X[0];
}

}  // namespace

void tolm::guidedAdoptHandPair(GuidedRunState& gs, AppServices& sv, const GrLinks& newLinks, const std::vector<uint64_t>& idsA,
                              const std::vector<uint64_t>& idsB, uint64_t fallbackA, uint64_t fallbackB,
                              const char* tail) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    GuidedState& g = guided;
    tolm::GuidedSearchJob& job = guidedPairJob;
    if (job.running.load()) {
        job.cancel.store(true);
        job.join();
    }
    job.join();
    job.done.store(false);
    job.running.store(false);
    g.pendingKind = -1;
    g.aheadKind = -1;
    if (g.residualView) {
        clearResidualColouring();
        g.residualView = false;
    }
    tolm::guidedDropProvisionalRow(gs, sv);
    g.sideA = tolm::makeGuidedSide(gs, sv, idsA);
    g.sideB = tolm::makeGuidedSide(gs, sv, idsB);
    g.idA = grLinkEnd(newLinks, idsA, idsB, fallbackA);
    g.idB = grLinkEnd(newLinks, idsB, idsA, fallbackB);
    g.poseOnShow = true;
    g.poses.clear();
    g.poseIndex = 0;
    g.posesSeen = 0;
    g.searchTag.clear();
    g.handA = g.handB = 0;
    for (const auto& [a, b] : newLinks)
        if ((grIn(idsA, a) && grIn(idsB, b)) || (grIn(idsA, b) && grIn(idsB, a))) {
            g.handA = a;
            g.handB = b;
            break;
        }
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s and %s are connected by you. %s", tolm::guidedName(gs, sv, g.idA).c_str(),
                  tolm::guidedName(gs, sv, g.idB).c_str(), tail);
    g.message = buf;
    shared.setStatus(g.message);
    tolm::guidedShowPair(gs, sv, false);
}

namespace {

// What a change of the bundle links means for the run: the bundles as records of the roles
// their clouds had, which of them hold the pair's two ends, and how the pair's sides grew.
struct GrFrame {
    GrLinks newLinks;
    tolm::CloudBundles bs;
    std::vector<GrRecord> recs;
    tolm::GuidedSide other;  // the side on show opposite A (the tested side among the loose ones)
    bool onShow = false;
    int ra = -1, rb = -1;
    bool merged = false, aGrew = false, bGrew = false, chainSwap = false;
};

std::unordered_map<uint64_t, GrNote> grNotes(const tolm::GuidedState& g, const GrFrame& f) {
    std::unordered_map<uint64_t, GrNote> notes;
    for (size_t i = 0; i < g.done.size(); ++i)
        if (!g.done[i].ids.empty()) grNoteRoles(notes, g.done[i], 0, i, g.done[i].ids[0]);
    for (size_t i = 0; i < g.loose.size(); ++i)
        if (!g.loose[i].ids.empty()) grNoteRoles(notes, g.loose[i], 1, i, g.loose[i].ids[0]);
    for (size_t i = 0; i < g.queue.size(); ++i)
        if (!g.queue[i].ids.empty()) grNoteRoles(notes, g.queue[i], 2, i, g.queue[i].ids[0]);
    if (f.onShow) {
        if (g.phase == 0) grNoteRoles(notes, g.sideA, 3, 0, g.idA);
        grNoteRoles(notes, f.other, 4, 0, g.idB);
    }
    return notes;
}

GrRecord grRecordOf(const tolm::GuidedSide& s, const std::unordered_map<uint64_t, GrNote>& notes) {
    GrRecord r;
    r.ids = s.ids;
    r.earliest = s.earliest;
    for (uint64_t id : s.ids) {
        auto n = notes.find(id);
        if (n == notes.end()) {
            r.hasOthers = true;
            r.otherIds.push_back(id);
        } else if (n->second.kind == 3) {
            r.hasSideA = true;
            r.sideAIds.push_back(id);
            if (n->second.rep) r.holdsIdA = true;
        } else if (n->second.kind == 4) {
            r.hasOtherSide = true;
            r.otherSideIds.push_back(id);
            if (n->second.rep) r.holdsIdB = true;
        } else {
            r.hasOthers = true;
            r.otherIds.push_back(id);
            if (n->second.rep && (!r.holdsListRep || n->second.kind < r.bestKind ||
                                  (n->second.kind == r.bestKind && n->second.index < r.bestIndex))) {
                r.holdsListRep = true;
                r.bestKind = n->second.kind;
                r.bestIndex = n->second.index;
            }
        }
    }
    return r;
}

// False when the links are as the run last saw them.
bool grReadLinks(tolm::GuidedRunState& gs, tolm::AppServices& sv, GrFrame& f) {
    tolm::GuidedState& g = (*gs.guided);
    const GrLinks now = tolm::guidedLinkPairs(sv.bundleLinks);
    if (now == g.linksSeen) return false;
    std::set_difference(now.begin(), now.end(), g.linksSeen.begin(), g.linksSeen.end(), std::back_inserter(f.newLinks));
    g.linksSeen = now;
    tolm::computeBundles(sv.bundleLinks, f.bs);
    tolm::guidedDropJoinedNoPair(g.noPair, sv.bundleLinks, g.clouds);
    f.other = g.phase == 1 ? g.tested : g.sideB;
    f.onShow = !g.sideA.ids.empty() && !f.other.ids.empty();
    const std::unordered_map<uint64_t, GrNote> notes = grNotes(g, f);
    for (const tolm::GuidedSide& s : tolm::listBundles(gs, sv)) f.recs.push_back(grRecordOf(s, notes));
    for (size_t i = 0; i < f.recs.size(); ++i) {
        if (f.ra < 0 && f.recs[i].holdsIdA) f.ra = int(i);
        if (f.rb < 0 && f.recs[i].holdsIdB) f.rb = int(i);
    }
    f.merged = f.ra >= 0 && f.ra == f.rb;
    f.aGrew = !f.merged && f.ra >= 0 && (f.recs[size_t(f.ra)].hasOthers || f.recs[size_t(f.ra)].hasOtherSide);
    f.bGrew = !f.merged && f.rb >= 0 && (f.recs[size_t(f.rb)].hasOthers || f.recs[size_t(f.rb)].hasSideA);
    f.chainSwap = g.phase == 0 && g.growChain && f.bGrew && !f.aGrew;
    return true;
}

// The queue, done and loose lists from the new bundles, each in the order its sides had.
void grRebuildLists(tolm::GuidedRunState& gs, tolm::AppServices& sv, const GrFrame& f) {
    tolm::GuidedState& g = (*gs.guided);
    if (g.phase > 1) return;
    std::vector<GrEntry> entries;
    for (size_t i = 0; i < f.recs.size(); ++i) {
        const GrRecord& r = f.recs[i];
        if (int(i) == f.ra) continue;
        if (int(i) == f.rb) {
            if (g.phase == 1 && f.bGrew)
                entries.push_back({r.holdsListRep ? r.bestKind : 0, r.holdsListRep ? r.bestIndex : uint64_t(-1),
                                   entries.size(), i});
            else if (g.phase == 0 && f.aGrew && f.bGrew)
                entries.push_back({0, uint64_t(-1), entries.size(), i});
            continue;
        }
        entries.push_back({r.holdsListRep ? r.bestKind : 1, r.holdsListRep ? r.bestIndex : uint64_t(-1), entries.size(), i});
    }
    auto rebuild = [&](int kind) {
        std::vector<GrEntry> mine;
        for (const GrEntry& e : entries)
            if (e.kind == kind) mine.push_back(e);
        std::stable_sort(mine.begin(), mine.end(), [](const GrEntry& x, const GrEntry& y) {
            return x.index != y.index ? x.index < y.index : x.position < y.position;
        });
        std::vector<tolm::GuidedSide> out;
        for (const GrEntry& e : mine) out.push_back(tolm::makeGuidedSide(gs, sv, f.recs[e.record].ids));
        return out;
    };
    g.queue = rebuild(2);
    g.done = rebuild(0);
    g.loose = rebuild(1);
}

int grFirstHolding(const GrFrame& f, uint64_t id) {
    for (size_t i = 0; i < f.recs.size(); ++i)
        if (grIn(f.recs[i].ids, id)) return int(i);
    return -1;
}

// The NoPair review: a link to the cloud under review makes it the pair.
void grReviewPhase(tolm::GuidedRunState& gs, tolm::AppServices& sv, const GrFrame& f) {
    tolm::GuidedState& g = (*gs.guided);
    if (!f.onShow) return;
    if (f.rb < 0) {
        const int r = grFirstHolding(f, g.idA);
        if (r >= 0 && !tolm::sameIdSet(f.recs[size_t(r)].ids, g.sideA.ids)) {
            g.sideA = tolm::makeGuidedSide(gs, sv, f.recs[size_t(r)].ids);
            tolm::guidedShowPair(gs, sv, true);
        }
        return;
    }
    const GrRecord& R = f.recs[size_t(f.rb)];
    std::vector<uint64_t> idsA = grJoin(R.sideAIds, R.otherIds);
    if (idsA.empty()) idsA = g.sideA.ids;
    tolm::guidedAdoptHandPair(gs, sv, f.newLinks, idsA, R.otherSideIds, g.idA, g.idB,
                            "Accept and next keeps it and reviews the next; Break the connection in Layers to undo.");
}

// The loose ones: a link to the side under test makes it the pair; else the candidates still
// to try are those not yet tried, nearest in time first.
void grLoosePhase(tolm::GuidedRunState& gs, tolm::AppServices& sv, const GrFrame& f) {
    tolm::GuidedState& g = (*gs.guided);
    if (f.onShow && f.bGrew) {
        const GrRecord& R = f.recs[size_t(f.rb)];
        std::vector<uint64_t> idsA = grJoin(R.sideAIds, R.otherIds);
        if (idsA.empty()) idsA = g.sideA.ids;
        tolm::guidedAdoptHandPair(gs, sv, f.newLinks, idsA, R.otherSideIds, g.idA, g.idB,
                                "Accept and next joins them; Refuse and next tries the next candidate.");
        g.tested = g.sideB;
        return;
    }
    bool changed = false;
    if (f.rb >= 0 && !tolm::sameIdSet(f.recs[size_t(f.rb)].ids, g.tested.ids)) {
        g.sideB = g.tested = tolm::makeGuidedSide(gs, sv, f.recs[size_t(f.rb)].ids);
        changed = true;
    }
    if (f.onShow) {
        const int r = grFirstHolding(f, g.idA);
        if (r >= 0 && !tolm::sameIdSet(f.recs[size_t(r)].ids, g.sideA.ids)) {
            g.sideA = tolm::makeGuidedSide(gs, sv, f.recs[size_t(r)].ids);
            changed = true;
        }
    }
    auto keyOf = [&](uint64_t id) -> int64_t {
        auto it = f.bs.bundleOf.find(id);
        return it != f.bs.bundleOf.end() ? int64_t(it->second) : -1 - int64_t(id);
    };
    std::vector<int64_t> tried;
    for (uint64_t i = 0; i < g.candidateIndex && i < g.candidates.size(); ++i)
        if (!g.candidates[size_t(i)].ids.empty()) tried.push_back(keyOf(g.candidates[size_t(i)].ids[0]));
    std::vector<tolm::GuidedSide> triedSides, untried;
    for (const std::vector<tolm::GuidedSide>* list : {&g.done, &g.loose})
        for (const tolm::GuidedSide& s : *list) {
            if (s.ids.empty() || grIn(s.ids, g.idB)) continue;
            (std::find(tried.begin(), tried.end(), keyOf(s.ids[0])) != tried.end() ? triedSides : untried).push_back(s);
        }
    tolm::sortSidesNearInTime(untried, g.tested.earliest);
    g.candidates = triedSides;
    g.candidates.insert(g.candidates.end(), untried.begin(), untried.end());
    g.candidateIndex = triedSides.size();
    // The sides changed: those left are ranked again once the ones walked next have been tried.
    g.candidatePairs.clear();
    g.rankCandidateOf.clear();
    g.looseRanked = false;
    g.nearRetried = 0;
    if (changed) tolm::guidedShowPair(gs, sv, true);
}

// Pairing: a link that joins the pair, or grows one of its sides, makes that the step's pair.
void grPairingPhase(tolm::GuidedRunState& gs, tolm::AppServices& sv, const GrFrame& f) {
    tolm::GuidedState& g = (*gs.guided);
    if (!f.onShow) return;
    auto sideOf = [&](int r) { return tolm::makeGuidedSide(gs, sv, f.recs[size_t(r)].ids); };
    if (f.merged) {
        const GrRecord& R = f.recs[size_t(f.ra)];
        tolm::guidedAdoptHandPair(gs, sv, f.newLinks, grJoin(R.sideAIds, R.otherIds), R.otherSideIds, g.idA, g.idB,
                                "Accept and next keeps it and moves on; Break the connection in Layers to undo.");
        if (g.growChain) g.done.push_back(g.sideA);
        return;
    }
    if (f.chainSwap) {
        if (!tolm::sameIdSet(f.recs[size_t(f.rb)].ids, g.sideB.ids)) {
            g.sideB = sideOf(f.rb);
            tolm::guidedShowPair(gs, sv, true);
        }
        g.done.push_back(f.ra >= 0 ? sideOf(f.ra) : g.sideA);
        g.message = tolm::bundleLabel(gs, sv, g.sideB.ids) + " moves as one now (your connection); the step goes on.";
        return;
    }
    if (f.aGrew || f.bGrew) {
        const GrRecord R = f.recs[size_t(f.aGrew ? f.ra : f.rb)];
        std::vector<uint64_t> idsA = f.aGrew ? R.sideAIds : R.otherSideIds;
        std::vector<uint64_t> idsB = grJoin(f.aGrew ? R.otherSideIds : R.sideAIds, R.otherIds);
        const int o = f.aGrew ? f.rb : f.ra;
        const bool sendBack = o >= 0 && !(f.aGrew && f.bGrew);
        char tail[200];
        std::snprintf(tail, sizeof tail, "That is this step's pair: Accept and next keeps it%s%s.", sendBack ? "; " : "",
                      sendBack ? (tolm::bundleLabel(gs, sv, f.recs[size_t(o)].ids) + " is back at the front of the queue").c_str() : "");
        const tolm::GuidedSide back = o >= 0 ? sideOf(o) : tolm::GuidedSide();
        tolm::guidedAdoptHandPair(gs, sv, f.newLinks, idsA, idsB, f.aGrew ? g.idA : g.idB, 0, tail);
        if (sendBack) g.queue.insert(g.queue.begin(), back);
        if (g.growChain && f.aGrew) g.done.push_back(g.sideA);
        return;
    }
    if (g.growChain) g.done.push_back(f.ra >= 0 ? sideOf(f.ra) : g.sideA);
    bool changed = false;
    if (f.ra >= 0 && !tolm::sameIdSet(f.recs[size_t(f.ra)].ids, g.sideA.ids)) {
        g.sideA = sideOf(f.ra);
        changed = true;
    }
    if (f.rb >= 0 && !tolm::sameIdSet(f.recs[size_t(f.rb)].ids, g.sideB.ids)) {
        g.sideB = sideOf(f.rb);
        changed = true;
    }
    if (changed) tolm::guidedShowPair(gs, sv, true);
}

}  // namespace

void tolm::guidedReviewStep(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    if (!guided.active) return;
    GrFrame f;
    if (!grReadLinks(gs, sv, f)) return;
    grRebuildLists(gs, sv, f);
    if (guided.phase >= 2)
        grReviewPhase(gs, sv, f);
    else if (guided.phase == 1)
        grLoosePhase(gs, sv, f);
    else
        grPairingPhase(gs, sv, f);
}

namespace {

// The saved run's roles: (role word, index) -> its clouds.
using GrRoles = std::map<std::pair<std::string, int>, std::vector<uint64_t>>;

// Each open cloud's saved line read into the run, in a fixed order (by path), so that equal roles
// list their clouds the same way every time.
void grReadLines(tolm::GuidedRunState& gs, tolm::AppServices& sv, tolm::GuidedState& r, GrRoles& roles, std::vector<uint64_t>& pairIds) {
    std::map<std::string, std::string> ordered(gs.guidedLines.begin(), gs.guidedLines.end());
    for (const auto& [path, text] : ordered) {
        tolm::GuidedLine l;
        if (!tolm::parseGuidedLine(text, &l)) continue;
        int k = -1;
        for (size_t i = 0; i < sv.clouds.size(); ++i)
            if (sv.clouds[i].path == path && sv.clouds[i].cloud) k = int(i);
        if (k < 0) continue;
        const uint64_t id = sv.clouds[size_t(k)].id;
        r.phase = uint32_t(l.phase);
        r.round = uint32_t(l.round);
        r.growChain = l.growChain != 0;
        r.acceptSure = l.acceptSure != 0;
        r.clouds.insert(id);
        roles[{l.role, l.index}].push_back(id);
        if (l.pair) pairIds.push_back(id);
    }
}

// A join that rested on a doubted pose when the run was saved is doubted still.
void grReadDoubts(tolm::GuidedRunState&, tolm::AppServices& sv, tolm::GuidedState& r,
                  const std::unordered_map<std::string, std::vector<tolm::CloudLineDoubt>>& doubts) {
    for (const auto& [path, list] : doubts)
        for (const tolm::CloudLineDoubt& d : list) {
            const int kb = sv.cloudSlotByPath(path), ka = sv.cloudSlotByPath(d.otherPath);
            if (ka < 0 || kb < 0 || !r.clouds.count(sv.clouds[size_t(ka)].id) || !r.clouds.count(sv.clouds[size_t(kb)].id))
                continue;
            const uint64_t a = sv.clouds[size_t(ka)].id, b = sv.clouds[size_t(kb)].id;
            r.doubtedJoins.push_back({a, b, d.text, d.alike, tolm::guidedRelativesFromRows(d.otherRelatives), d.looseFit});
            if (d.checkedAgain && !tolm::guidedCheckedAgain(r, a, b))
                r.checkedAgain.emplace_back(std::min(a, b), std::max(a, b));
        }
}

// The roles made sides again: the pair, the queue (strays last), the done and the loose bundles.
void grTakeRoles(tolm::GuidedRunState& gs, tolm::AppServices& sv, const GrRoles& roles, tolm::GuidedState& r) {
    std::map<int, std::vector<uint64_t>> queue, done, loose;
    std::vector<uint64_t> strays;
    for (const auto& [key, ids] : roles) {
        const std::string& word = key.first;
        if (word == "nopair")
            r.noPair.insert(ids.begin(), ids.end());
        else if (word == "pairA")
            r.sideA = tolm::makeGuidedSide(gs, sv, ids);
        else if (word == "pairB")
            r.sideB = tolm::makeGuidedSide(gs, sv, ids);
        else if (word == "queue" && key.second == 999)
            strays = ids;
        else if (word == "queue")
            queue[key.second] = ids;
        else if (word == "done")
            done[key.second] = ids;
        else if (word == "loose")
            loose[key.second] = ids;
    }
    for (const auto& [i, ids] : queue) r.queue.push_back(tolm::makeGuidedSide(gs, sv, ids));
    if (!strays.empty()) r.queue.push_back(tolm::makeGuidedSide(gs, sv, strays));
    for (const auto& [i, ids] : done) r.done.push_back(tolm::makeGuidedSide(gs, sv, ids));
    for (const auto& [i, ids] : loose) r.loose.push_back(tolm::makeGuidedSide(gs, sv, ids));
    if (r.phase == 1) r.tested = r.sideB;
    if (r.phase == 3) {
        r.testA = r.sideA;
        r.testB = r.sideB;
    }
}

}  // namespace

void tolm::guidedRestore(GuidedRunState& gs, AppServices& sv) {
    auto& guidedLines = gs.guidedLines;
    auto& guidedDoubtLines = gs.guidedDoubtLines;
    auto& guidedSavedFlatFilters = gs.guidedSavedFlatFilters;
    auto& guidedNextPair = gs.guidedNextPair;
    auto& guided = *gs.guided;
    auto& pendingOpenPath = sv.pendingOpenPath;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& isLoading = sv.isLoading;
    const auto& projectJobRunning = sv.projectJobRunning;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    if (guidedLines.empty() || guided.active) return;
    // Wait for the project's clouds to land (a loaded cloud the frame has not taken yet is still
    // coming); then lines of clouds that never opened go.
    if (isLoading() || !pendingOpenPath.empty() || projectJobRunning()) return;
    std::vector<std::string> missing;
    for (const auto& [path, text] : guidedLines) {
        const int k = cloudSlotByPath(path);
        if (k < 0 || !clouds[size_t(k)].cloud) missing.push_back(path);
    }
    if (!missing.empty()) {
        for (const std::string& p : missing) guidedLines.erase(p);
        char buf[200];
        std::snprintf(buf, sizeof buf, "Guided registration: %zu saved cloud%s did not open; the run goes on without %s.",
                      missing.size(), missing.size() == 1 ? "" : "s", missing.size() == 1 ? "it" : "them");
        shared.setStatus(buf);
    }
    GuidedState r;
    GrRoles roles;
    std::vector<uint64_t> pairIds;
    grReadLines(gs, sv, r, roles, pairIds);
    guidedLines.clear();
    const auto doubts = std::move(guidedDoubtLines);
    guidedDoubtLines.clear();
    if (r.clouds.size() < 2) return;
    grReadDoubts(gs, sv, r, doubts);
    grTakeRoles(gs, sv, roles, r);
    // Saved in the end's second look: the join between the pair on show was lifted; it is again.
    // A NoPair scan on show there (offered on the whole job's word) is the pair's B, offered.
    if (r.phase == 3) tolm::guidedLiftJoinOnShow(r, sv.bundleLinks);
    if (r.phase == 3 && r.sideB.ids.empty())
        for (uint64_t id : pairIds)
            if (r.noPair.count(id) && !r.sideA.ids.empty()) {
                r.sideB = r.testB = tolm::makeGuidedSide(gs, sv, {id});
                r.checkedAgain.emplace_back(std::min(id, r.sideA.ids[0]), std::max(id, r.sideA.ids[0]));
            }
    guided = std::move(r);
    guided.active = true;
    guidedSavedFlatFilters.clear();
    tolm::guidedHideHorizontal(gs, sv);
    tolm::guidedSnapshotLinks(gs, sv);
    tolm::guidedEvidenceStart(gs, sv);
    GuidedState& g = guided;
    if (!g.sideA.ids.empty() && !g.sideB.ids.empty()) {
        uint64_t a = 0, b = 0;
        for (uint64_t id : pairIds) {
            if (grIn(g.sideA.ids, id)) a = id;
            if (grIn(g.sideB.ids, id)) b = id;
        }
        if (a == 0) {
            const auto p = tolm::guidedPairBetween(gs, sv, g.sideA, g.sideB);
            a = p.first;
            b = p.second;
        }
        // A side B without its saved pair cloud still gets a cloud to move (never id 0).
        if (b == 0) b = tolm::guidedPairBetween(gs, sv, tolm::makeGuidedSide(gs, sv, {a}), g.sideB).second;
        g.idA = a;
        g.idB = b;
        // The pair stands where the user left it: that is the pose Accept takes.
        g.poseOnShow = true;
        tolm::guidedShowPair(gs, sv, true);
        g.message = "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.";
    } else {
        g.message = "Guided registration restored from the project.";
        guidedNextPair();
    }
    shared.setStatus(g.message);
}
