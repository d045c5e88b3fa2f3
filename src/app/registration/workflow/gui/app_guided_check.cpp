// The end's second look at the joins a Guided run holds apart. A user quick to accept may join a
// twin on its wrong pose before the whole job's evidence is in; the evidence then holds the join
// apart and its scans are named, not placed. Once the evidence is in, each such join the job's
// trusted layout lays otherwise is put before the user again: its link broken, the pair searched
// anew (the job's pose among the poses, first on show), by the pair the job joins the two parts
// by where it has one. Accept joins it there; Refuse puts the join back as it was. The job's pose
// is never taken without the user: it would move their join.
// Then each NoPair scan the job lays in the run's result by a pair it trusts (a yard scan the run
// searched before the evidence was in) is offered the same way, by that pair: Accept joins it,
// Refuse leaves it NoPair. A pose of it the job does not hold is doubted, Accept off.
#include <algorithm>

#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/guided_evidence.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

std::pair<uint64_t, uint64_t> gcKey(uint64_t a, uint64_t b) {
    return {std::min(a, b), std::max(a, b)};
}

bool gcJoins(uint64_t a, uint64_t b, uint64_t x, uint64_t y) {
    return (a == x && b == y) || (a == y && b == x);
}

// A join held apart (a, b: b onto a) and the pair to search again for it: the pair the whole job
// joins the two parts by (the weightiest of its trusted pairs across them: scans that see each
// other), else the join's own pair, where the job lays that pair otherwise than it stands.
struct GcOffer {
    uint64_t a = 0, b = 0, p = 0, q = 0;
};

// Those of the run's joins held apart, each once, that this end has not offered yet.
std::vector<GcOffer> gcToOffer(tolm::GuidedRunState& gs, tolm::AppServices& sv) {
    const tolm::GuidedState& g = *gs.guided;
    const std::vector<tolm::GuidedDoubtedJoin> held = tolm::guidedJoinsHeldApart(g.doubtedJoins);
    std::vector<uint64_t> run;
    for (const tolm::CloudSlot& c : sv.clouds)
        if (g.clouds.count(c.id) && !g.noPair.count(c.id)) run.push_back(c.id);
    std::vector<GcOffer> out;
    for (const tolm::GuidedDoubtedJoin& d : held) {
        const auto key = gcKey(d.idA, d.idB);
        if (!g.clouds.count(d.idA) || !g.clouds.count(d.idB) || g.noPair.count(d.idA) ||
            g.noPair.count(d.idB) || std::count(g.checkedAgain.begin(), g.checkedAgain.end(), key) ||
            std::any_of(out.begin(), out.end(), [&](const GcOffer& o) { return gcKey(o.a, o.b) == key; }))
            continue;
        if (std::none_of(sv.bundleLinks.begin(), sv.bundleLinks.end(),
                         [&](const tolm::CloudLink& l) { return gcJoins(l.idA, l.idB, d.idA, d.idB); }))
            continue;
        const auto [p, q] = tolm::guidedJobBridge(gs.guidedEvidenceJob.search, gs.guidedEvidenceJob.layout,
                                                  tolm::guidedSurePart(sv.bundleLinks, held, run, d.idA),
                                                  tolm::guidedSurePart(sv.bundleLinks, held, run, d.idB));
        if (p != 0 && tolm::guidedJobLaysOtherwise(gs, sv, p, q))
            out.push_back({d.idA, d.idB, p, q});
        else if (tolm::guidedJobLaysOtherwise(gs, sv, d.idA, d.idB))
            out.push_back({d.idA, d.idB, d.idA, d.idB});
    }
    return out;
}

const tolm::GuidedSide* gcSideOf(const std::vector<tolm::GuidedSide>& sides, uint64_t id) {
    for (const tolm::GuidedSide& s : sides)
        if (std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end()) return &s;
    return nullptr;
}

// The NoPair scan to offer next, {result scan, NoPair scan} ({0, 0}: none): one this end has not
// offered, that the job lays in the run's result by a pair it trusts, against a scan of the
// result the job holds where its joins put it.
std::pair<uint64_t, uint64_t> gcNoPairOffer(tolm::GuidedRunState& gs, tolm::AppServices& sv) {
    const tolm::GuidedState& g = *gs.guided;
    if (gs.guidedEvidenceState != 1 || g.noPair.empty()) return {0, 0};
    auto offered = [&](uint64_t id) {
        return std::any_of(g.checkedAgain.begin(), g.checkedAgain.end(),
                           [&](const std::pair<uint64_t, uint64_t>& k) { return k.first == id || k.second == id; });
    };
    std::vector<uint64_t> run, loose;
    for (const tolm::CloudSlot& c : sv.clouds) {
        if (!g.clouds.count(c.id) || !c.cloud) continue;
        if (!g.noPair.count(c.id))
            run.push_back(c.id);
        else if (!offered(c.id))
            loose.push_back(c.id);
    }
    std::vector<uint64_t> held;
    for (uint64_t id : tolm::guidedRunResultPart(sv.bundleLinks, g.doubtedJoins, run, tolm::guidedAnchor(gs, sv, run), g.jobHeld))
        if (g.jobHeld.count(id)) held.push_back(id);
    const auto offers =
        tolm::guidedNoPairOffers(gs.guidedEvidenceJob.search, gs.guidedEvidenceJob.layout, held, loose);
    return offers.empty() ? std::pair<uint64_t, uint64_t>{0, 0} : offers.front();
}

// The next NoPair scan put before the user, its pair searched with the job's pose first; false
// when there is none.
bool gcOfferNoPair(tolm::GuidedRunState& gs, tolm::AppServices& sv) {
    tolm::GuidedState& g = *gs.guided;
    for (;;) {
        const auto [p, x] = gcNoPairOffer(gs, sv);
        if (p == 0) return false;
        g.checkedAgain.push_back(gcKey(p, x));
        const std::vector<tolm::GuidedSide> sides = tolm::listBundles(gs, sv);
        const tolm::GuidedSide* A = gcSideOf(sides, p);
        if (!A) continue;
        const tolm::GuidedSide sideA = *A, sideB = tolm::makeGuidedSide(gs, sv, {x});
        g.testA = sideA;
        g.testB = sideB;
        tolm::guidedSetPair(gs, sv, sideA, sideB, p, x, false);
        g.message = tolm::guidedName(gs, sv, x) + " matched nothing in the run; the whole job lays it beside " +
                    tolm::guidedName(gs, sv, p) + ": searching it there, the job's pose first...";
        sv.shared.setStatus(g.message);
        if (tolm::guidedStartSearch(gs, sv, gs.guidedPairJob, sideA, sideB, p, x, 8, 0)) return true;
    }
}

}  // namespace

bool tolm::guidedCheckAgainBegin(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    if (gs.guidedEvidenceState != 1 || (gcToOffer(gs, sv).empty() && gcNoPairOffer(gs, sv).first == 0)) return false;
    g.active = true;
    g.phase = 3;
    g.pendingKind = -1;
    g.aheadKind = -1;
    gs.guidedSavedFlatFilters.clear();
    tolm::guidedHideHorizontal(gs, sv);
    tolm::guidedSnapshotLinks(gs, sv);
    tolm::guidedCheckAgainNext(gs, sv);
    return true;
}

void tolm::guidedCheckAgainNext(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    g.checkLinks.clear();
    g.checkDoubts.clear();
    g.poses.clear();
    g.poseOnShow = false;
    std::vector<uint64_t> run;
    for (const CloudSlot& c : sv.clouds)
        if (g.clouds.count(c.id) && !g.noPair.count(c.id)) run.push_back(c.id);
    const std::vector<GcOffer> offer = gcToOffer(gs, sv);
    std::vector<std::pair<uint64_t, uint64_t>> joins;
    for (const GcOffer& o : offer) joins.emplace_back(o.a, o.b);
    const GuidedCheckPick pick = tolm::guidedNextJoinToCheck(
        sv.bundleLinks, tolm::guidedJoinsHeldApart(g.doubtedJoins), joins, tolm::guidedAnchor(gs, sv, run));
    if (pick.index < 0) {
        if (!gcOfferNoPair(gs, sv)) tolm::guidedFinish(gs, sv, true);
        return;
    }
    GcOffer o = offer[size_t(pick.index)];
    if (pick.swap) {
        std::swap(o.a, o.b);
        std::swap(o.p, o.q);
    }
    const uint64_t a = o.a, b = o.b;
    g.checkedAgain.push_back(gcKey(a, b));
    std::string why;
    for (const GuidedDoubtedJoin& d : g.doubtedJoins)
        if (gcJoins(d.idA, d.idB, a, b)) {
            g.checkDoubts.push_back(d);
            if (why.empty()) why = d.text;
        }
    std::erase_if(g.doubtedJoins, [&](const GuidedDoubtedJoin& d) { return gcJoins(d.idA, d.idB, a, b); });
    for (const CloudLink& l : sv.bundleLinks)
        if (gcJoins(l.idA, l.idB, a, b)) g.checkLinks.push_back(l);
    std::erase_if(sv.bundleLinks, [&](const CloudLink& l) { return gcJoins(l.idA, l.idB, a, b); });
    tolm::guidedSnapshotLinks(gs, sv);
    // Another join still holds the two together: there is nothing the pair alone could move.
    const std::vector<GuidedSide> sides = tolm::listBundles(gs, sv);
    const GuidedSide *A = gcSideOf(sides, a), *B = gcSideOf(sides, b);
    if (!A || !B || A == B || gcSideOf(sides, o.p) != A || gcSideOf(sides, o.q) != B) {
        tolm::guidedCheckAgainPutBack(gs, sv);
        tolm::guidedCheckAgainNext(gs, sv);
        return;
    }
    const GuidedSide sideA = *A, sideB = *B;
    g.testA = sideA;
    g.testB = sideB;
    tolm::guidedSetPair(gs, sv, sideA, sideB, o.p, o.q, false);
    g.message = "Held apart: " + why + ". The whole job lays the two otherwise: searching " +
                tolm::guidedName(gs, sv, o.q) + " onto " + tolm::guidedName(gs, sv, o.p) +
                " again, the job's pose first...";
    sv.shared.setStatus(g.message);
    if (!tolm::guidedStartSearch(gs, sv, gs.guidedPairJob, sideA, sideB, o.p, o.q, 8, 0)) {
        tolm::guidedCheckAgainPutBack(gs, sv);
        tolm::guidedCheckAgainNext(gs, sv);
    }
}

void tolm::guidedCheckAgainPutBack(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    // The search moved the pair's side onto a pose; the join stands where it was made (a NoPair
    // scan where it stood). A run reopened from its project has no search to take back: the
    // join's own link says where.
    tolm::guidedTakeBackPose(gs, sv);
    if (g.checkLinks.empty() && g.checkDoubts.empty()) return;
    if (!g.checkLinks.empty()) {
        const CloudLink& l = g.checkLinks.front();
        const int ka = sv.cloudSlotById(l.idA), kb = sv.cloudSlotById(l.idB);
        const bool bMoves = std::find(g.sideB.ids.begin(), g.sideB.ids.end(), l.idB) != g.sideB.ids.end();
        if (ka >= 0 && kb >= 0) {
            const glm::dmat4 &ta = sv.clouds[size_t(ka)].transform, &tb = sv.clouds[size_t(kb)].transform;
            const glm::dmat4 D = bMoves ? ta * l.relative * glm::inverse(tb) : tb * glm::inverse(l.relative) * glm::inverse(ta);
            if (!tolm::sameTransform(D, glm::dmat4(1.0))) tolm::guidedMoveB(gs, sv, D, "guided: refused");
        }
    }
    sv.bundleLinks.insert(sv.bundleLinks.end(), g.checkLinks.begin(), g.checkLinks.end());
    g.doubtedJoins.insert(g.doubtedJoins.end(), g.checkDoubts.begin(), g.checkDoubts.end());
    g.checkLinks.clear();
    g.checkDoubts.clear();
    tolm::guidedSnapshotLinks(gs, sv);
}

void tolm::guidedCheckAgainAccepted(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    g.checkLinks.clear();
    g.checkDoubts.clear();
    tolm::guidedSettleTwinsByJob(gs, sv);
    tolm::guidedDoubtJoinsByJob(gs, sv);
    tolm::guidedCheckAgainNext(gs, sv);
}
