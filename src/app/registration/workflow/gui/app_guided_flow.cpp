// The spine of a guided run: the start, the order in which the sides come up, the end of a
// round, the loose ones' tests, the NoPair review, the end, and the per-frame pump. All on the
// GUI thread; each step calls the next until one starts a search or waits for the user.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "cloudstore/loaded_octree.h"
#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_layout.h"
#include "registration/workflow/guided_start_job.h"
#include "registration/workflow/scan_sample.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/guided_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"
#include "shell/vr_shared.h"

double tolm::cloudScanTime(GuidedRunState&, AppServices& sv, uint64_t id) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const int k = cloudSlotById(id);
    if (k < 0) return std::numeric_limits<double>::infinity();
    const double t = clouds[size_t(k)].scanTime;
    return std::isnan(t) ? std::numeric_limits<double>::infinity() : t;
}

tolm::GuidedTimeOf tolm::guidedTimeOf(GuidedRunState& gs, AppServices& sv) {
    auto& clouds = sv.clouds;
    // Ids are given as clouds land, one after another in the order they were opened.
    std::vector<std::pair<uint64_t, double>> opened;
    for (const CloudSlot& s : clouds)
        if (s.cloud) opened.emplace_back(s.id, tolm::cloudScanTime(gs, sv, s.id));
    std::sort(opened.begin(), opened.end());
    auto times = std::make_shared<const std::unordered_map<uint64_t, double>>(tolm::guidedOrderTimes(opened));
    return [times](uint64_t id) {
        const auto it = times->find(id);
        return it == times->end() ? std::numeric_limits<double>::infinity() : it->second;
    };
}

tolm::GuidedSide tolm::makeGuidedSide(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& ids) {
    return tolm::makeGuidedSide(ids, tolm::guidedTimeOf(gs, sv));
}

// The pair two sides are tried by: the one the whole job joins them by, once its evidence is
// ready (the scans walked next to each other may not see each other: a yard's ring and the
// house's rooms), else the one it reads a side apart by (a house and its yard through the front
// door: the clock's pair and those sharing most walls see nothing of each other), else the two
// walked nearest in time.
std::pair<uint64_t, uint64_t> tolm::guidedPairBetween(GuidedRunState& gs, AppServices& sv, const GuidedSide& A, const GuidedSide& B) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guidedEvidenceJob = gs.guidedEvidenceJob;
    if (guidedEvidenceState == 1 && (A.ids.size() > 1 || B.ids.size() > 1)) {
        const auto bridge =
            tolm::guidedJobBridge(guidedEvidenceJob.search, guidedEvidenceJob.layout, A.ids, B.ids);
        if (bridge.first != 0) return bridge;
        const auto reading = tolm::guidedJobReadingPair(guidedEvidenceJob.layout, A.ids, B.ids);
        if (reading.first != 0) return reading;
    }
    return tolm::guidedClosestPair(A, B, tolm::guidedTimeOf(gs, sv));
}

std::string tolm::guidedName(GuidedRunState&, AppServices& sv, uint64_t id) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const int k = cloudSlotById(id);
    return k < 0 ? std::string("?") : clouds[size_t(k)].name;
}

std::string tolm::bundleLabel(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& ids) {
    return tolm::guidedBundleLabel(ids, [&gs, &sv](uint64_t id) { return tolm::guidedName(gs, sv, id); });
}

bool tolm::sameBundle(GuidedRunState&, AppServices& sv, uint64_t a, uint64_t b) {
    auto& bundleLinks = sv.bundleLinks;
    tolm::CloudBundles bs;
    tolm::computeBundles(bundleLinks, bs);
    auto ia = bs.bundleOf.find(a), ib = bs.bundleOf.find(b);
    return ia != bs.bundleOf.end() && ib != bs.bundleOf.end() && ia->second == ib->second;
}

void tolm::guidedSnapshotLinks(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    guided.linksSeen = tolm::guidedLinkPairs(bundleLinks);
}

std::vector<tolm::GuidedSide> tolm::listBundles(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::CloudBundles bs;
    tolm::computeBundles(bundleLinks, bs);
    std::vector<GuidedSide> sides;
    std::unordered_set<uint64_t> placed;
    auto usable = [&](uint64_t id) {
        if (!guided.clouds.count(id) || guided.noPair.count(id)) return false;
        const int k = cloudSlotById(id);
        return k >= 0 && clouds[size_t(k)].cloud != nullptr;
    };
    for (const std::vector<uint64_t>& list : bs.lists) {
        std::vector<uint64_t> ids;
        for (uint64_t id : list)
            if (usable(id)) ids.push_back(id);
        if (ids.empty()) continue;
        for (uint64_t id : ids) placed.insert(id);
        sides.push_back(tolm::makeGuidedSide(gs, sv, ids));
    }
    for (const CloudSlot& s : clouds)
        if (s.cloud && usable(s.id) && !placed.count(s.id)) {
            placed.insert(s.id);
            sides.push_back(tolm::makeGuidedSide(gs, sv, {s.id}));
        }
    tolm::sortSidesByEarliest(sides);
    return sides;
}

namespace {

// The samples a start read beside the window serve the start only (the whole job's evidence takes
// them too): they go as it ends, unless it waits for more reads.
struct LetReadsGo {
    tolm::RegRunState& run;
    ~LetReadsGo() {
        if (run.regFindReading) return;
        run.regFindReads.reset();
        run.regLevelReads.reset();
    }
};

}  // namespace

// A locked scan stays where it is through the joint solve, as through the other roads' solves:
// asked about before the run, not met as "nothing moved" at its end.
void tolm::guidedStartOrAsk(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    if (guided.active || guidedPairJob.running.load()) return;
    regRun->regLockedGuidedA = idA;
    regRun->regLockedGuidedB = idB;
    tolm::startOrAskLocked(*gs.regRun, sv, tolm::kLockedAskGuided);
}

void tolm::guidedStart(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    if (guidedPairJob.running.load()) return;
    if (gs.guidedStartLevelling) return;  // its levels land, then it goes on
    if (guided.solveStage != 0) {
        shared.setStatus(guided.solveStage == tolm::kGuidedSolveAwaitsEvidence
                             ? std::string(tolm::kGuidedAwaitingEvidence)
                             : std::string("Guided registration: the last run's joint solve is still running."));
        return;
    }
    // Where the stations' estimate reads scans' folders, they are read on a thread first (the
    // batch's pump starts the run again once they land): the window goes on meanwhile. The
    // whole job's evidence takes the same samples; the run lets them go as it starts.
    if (regRun->regFindReading && regRun->regFindThen == kLockedAskGuided) return;  // they land, then it starts
    if (!regRun->regFindReads && !tolm::registrationRunning(*regRun, sv) &&
        tolm::startFindPairsReads(*regRun, sv, true)) {
        regRun->regFindReading = regRun->regBatchActive = true;
        regRun->regFindThen = kLockedAskGuided;
        regRun->regLockedGuidedA = idA;
        regRun->regLockedGuidedB = idB;
        shared.setStatus("Guided registration: reading the scans.");
        return;
    }
    const LetReadsGo letGo{*regRun};
    const bool chain = guided.growChain, sure = guided.acceptSure;
    tolm::guidedStopSearches(gs, sv);
    guided = GuidedState();
    guided.growChain = chain;
    guided.acceptSure = sure;
    tolm::syncRegPicked(*gs.regRun, sv);
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        if (!s.cloud || s.cloud->points.empty()) continue;
        const bool picked = k >= regRun->regPicked.size() || regRun->regPicked[k] != 0;
        if (picked || s.id == idA || s.id == idB) guided.clouds.insert(s.id);
    }
    for (const CloudSlot& s : clouds)
        if (guided.clouds.count(s.id) && regRun->regAlikeKept.count(s.id)) {
            guided.alikeMet = "the last global search found " + s.name + " alike to another scan";
            break;
        }
    std::vector<GuidedSide> bundles = tolm::listBundles(gs, sv);
    if (bundles.size() < 2) {
        guided.message = bundles.empty() ? "Guided registration: open (and pick) at least two clouds."
                                         : "Guided registration: every picked cloud is already in one bundle.";
        shared.setStatus(guided.message);
        return;
    }
    // The pair searches read levelled scans: one that stood off level is turned level first,
    // about its scanner as Find pairs estimates it (no Find pairs has run before a Guided run).
    tolm::estimateStations(*gs.regRun, sv);
    guided.queue = std::move(bundles);
    // The scans' own levels, on the samples read beside the window, are measured on a thread too
    // (the pump starts the run from its levelling once they land).
    if (regRun->regLevelReads) {
        regRun->regLevelFirst = true;  // their ups kept for the levelling
        tolm::startOwnLevels(*gs.regRun, sv);
        if (regRun->regOwnLevelsJob) {
            regRun->regFindReading = regRun->regBatchActive = true;
            regRun->regFindThen = RegRunState::kFindThenGuidedLevelled;
            gs.guidedStartLevelling = true;
            gs.guidedStartA = idA;
            gs.guidedStartB = idB;
            return;
        }
        regRun->regLevelFirst = false;
    }
    tolm::guidedStartLevelled(gs, sv, idA, idB);
}

void tolm::guidedStartLevelled(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    auto& regRun = gs.regRun;
    auto& guidedSavedFlatFilters = gs.guidedSavedFlatFilters;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const LetReadsGo letGo{*regRun};
    regRun->regRunFirstGroup = 0;
    tolm::levelTiltedScans(*gs.regRun, sv);
    regRun->regRunFirstGroup = 0;  // the levelling is an undo step of its own; the joins follow it
    for (const CloudSlot& s : clouds)
        if (guided.clouds.count(s.id))
            guided.startUps[s.id] = glm::inverse(glm::dmat3(s.transform)) * glm::dvec3(0.0, 0.0, 1.0);
    for (const auto& [k, move] : tolm::heldLevellingMoves(*gs.regRun, sv))
        if (guided.clouds.count(clouds[k].id)) guided.heldLevel[clouds[k].id] = {move, clouds[k].transform};
    guided.readsTilt = !regRun->regLevelNote.empty() || !guided.heldLevel.empty();
    // The levels measured beside the window served this levelling only.
    regRun->regMeasuredUps.clear();
    regRun->regLevelFirst = false;
    guided.active = true;
    guided.round = 1;
    guided.phase = 0;
    guidedSavedFlatFilters.clear();
    tolm::guidedHideHorizontal(gs, sv);
    tolm::guidedSnapshotLinks(gs, sv);
    // The whole job's evidence is searched while the user judges the first pairs. What it reads of
    // the scans first is read beside the window where a held scan's level is fitted again; the
    // start goes on once that lands (the reads kept with it).
    if (tolm::guidedStartReadsBeside(gs, sv, idA, idB)) return;
    tolm::guidedEvidenceStart(gs, sv);
    tolm::guidedStartFirstPair(gs, sv, idA, idB);
}

void tolm::guidedStartLanded(GuidedRunState& gs, AppServices& sv) {
    const std::shared_ptr<GuidedStartJob> job = std::move(gs.guidedStartJob);
    job->join();
    gs.regRun->regFindReads = job->findReads;
    gs.regRun->regLevelReads = job->levelReads;
    const LetReadsGo letGo{*gs.regRun};
    // A thread that failed leaves its reads to the window, as before.
    tolm::guidedEvidenceStart(gs, sv, job->failure.empty() ? job.get() : nullptr);
    tolm::guidedStartFirstPair(gs, sv, job->idA, job->idB);
}

void tolm::guidedStartFirstPair(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    auto& guidedNextPair = gs.guidedNextPair;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    if (idA != 0 && idB != 0) {
        auto sideOf = [&](uint64_t id) -> int {
            for (size_t i = 0; i < guided.queue.size(); ++i)
                if (std::find(guided.queue[i].ids.begin(), guided.queue[i].ids.end(), id) != guided.queue[i].ids.end())
                    return int(i);
            return -1;
        };
        const int ia = sideOf(idA), ib = sideOf(idB);
        if (ia >= 0 && ib >= 0 && ia != ib) {
            const GuidedSide A = guided.queue[size_t(ia)], B = guided.queue[size_t(ib)];
            guided.queue.erase(guided.queue.begin() + std::max(ia, ib));
            guided.queue.erase(guided.queue.begin() + std::min(ia, ib));
            tolm::guidedSetPair(gs, sv, A, B, idA, idB, false);
            tolm::guidedAlign(gs, sv, A, B, idA, idB, 0);
            return;
        }
        shared.setStatus("Guided registration: the two are in one bundle already -- started by the clock instead.");
    }
    guidedNextPair();
}

void tolm::guidedStepNextPair(GuidedRunState& gs, AppServices& sv) {
    auto& guidedLooseBegin = gs.guidedLooseBegin;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    while (g.queue.size() >= 2 && tolm::sameBundle(gs, sv, g.queue[0].ids[0], g.queue[1].ids[0])) {
        GuidedSide merged = g.queue[0];
        merged.ids.insert(merged.ids.end(), g.queue[1].ids.begin(), g.queue[1].ids.end());
        merged.earliest = std::min(g.queue[0].earliest, g.queue[1].earliest);
        g.queue.erase(g.queue.begin(), g.queue.begin() + 2);
        g.queue.insert(g.queue.begin(), std::move(merged));
    }
    GuidedSide A, B;
    if (g.growChain && !g.done.empty() && !g.queue.empty()) {
        A = g.done.back();
        B = g.queue[0];
        g.queue.erase(g.queue.begin());
    } else if (g.queue.size() < 2) {
        if (g.queue.size() == 1) g.loose.push_back(g.queue[0]);
        g.queue.clear();
        guidedLooseBegin();
        return;
    } else {
        A = g.queue[0];
        B = g.queue[1];
        g.queue.erase(g.queue.begin(), g.queue.begin() + 2);
    }
    const auto [a, b] = tolm::guidedPairBetween(gs, sv, A, B);
    g.otherPairs.clear();
    g.otherPairsRanked = false;
    tolm::guidedSetPair(gs, sv, A, B, a, b, false);
    tolm::guidedAlign(gs, sv, A, B, a, b, 0);
}

void tolm::guidedAlign(GuidedRunState& gs, AppServices& sv, const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, int kind) {
    auto& guidedAheadJob = gs.guidedAheadJob;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedOnResult = gs.guidedOnResult;
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    guided.testA = A;
    guided.testB = B;
    tolm::GuidedSearchJob& ahead = guidedAheadJob;
    const int ka = cloudSlotById(idA), kb = cloudSlotById(idB);
    // A search ahead made before the sides held other scans (a chain's newcomer not yet joined)
    // did not test its poses against them: searched again so that they can settle a twin.
    const bool joinedNow = tolm::guidedSurePart(bundleLinks, guided.doubtedJoins, A.ids, idA).size() > 1 ||
                           tolm::guidedSurePart(bundleLinks, guided.doubtedJoins, B.ids, idB).size() > 1;
    const bool aheadFits = ahead.idA == idA && ahead.idB == idB && ka >= 0 && kb >= 0 &&
                           (!joinedNow || !ahead.bundleScans.empty()) && clouds[size_t(ka)].cloud &&
                           clouds[size_t(kb)].cloud &&
                           tolm::sameTransform(clouds[size_t(ka)].transform, ahead.startA) &&
                           tolm::sameTransform(clouds[size_t(kb)].transform, ahead.startB);
    guided.aheadKind = -1;
    // Its answer, as any, is taken once the whole job's evidence is in: the pump takes it then.
    if (aheadFits && !ahead.running.load() && ahead.done.load() && !tolm::guidedAwaitsEvidence(gs, sv)) {
        ahead.join();
        ahead.done.store(false);
        tolm::GuidedSearchJob& pair = guidedPairJob;
        pair.join();
        pair.done.store(false);
        pair.idA = ahead.idA;
        pair.idB = ahead.idB;
        pair.startA = ahead.startA;
        pair.startB = ahead.startB;
        pair.ok = ahead.ok;
        pair.text = ahead.text;
        pair.poses = ahead.poses;
        pair.mode = 0;
        pair.kind = kind;
        pair.jobMoves = ahead.jobMoves;
        pair.readingMoves = ahead.readingMoves;
        pair.pointsA = std::move(ahead.pointsA);
        pair.pointsB = std::move(ahead.pointsB);
        pair.stationA = ahead.stationA;
        pair.stationB = ahead.stationB;
        pair.frameA = ahead.frameA;
        pair.frameB = ahead.frameB;
        if (!tolm::guidedAddJobPosesLate(gs, sv, pair, kind)) guidedOnResult(kind);
        return;
    }
    guided.message = "Aligning " + tolm::guidedName(gs, sv, idB) + " onto " + tolm::guidedName(gs, sv, idA) + "...";
    // Still running (or ended since the test above): the pump takes it up when it has ended.
    if (aheadFits && !ahead.cancel.load() && (ahead.running.load() || ahead.done.load())) {
        guided.aheadKind = kind;
        return;
    }
    if (!tolm::guidedStartSearch(gs, sv, guidedPairJob, A, B, idA, idB, kind, 0)) guided.message = "The alignment could not start.";
}

void tolm::guidedStepEndOfRound(GuidedRunState& gs, AppServices& sv) {
    auto& guidedNextPair = gs.guidedNextPair;
    auto& guidedReviewNext = gs.guidedReviewNext;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    std::vector<GuidedSide> bundles = tolm::listBundles(gs, sv);
    if (bundles.empty() && g.phase != 2 && tolm::guidedKeepLargestPart(gs, sv)) bundles = tolm::listBundles(gs, sv);
    if (bundles.size() > 1) {
        ++g.round;
        g.phase = 0;
        g.queue = std::move(bundles);
        g.done.clear();
        g.loose.clear();
        guidedNextPair();
        return;
    }
    if (bundles.size() == 1 && !g.noPair.empty() && g.phase != 2) {
        g.phase = 2;
        g.reviewIds.assign(g.noPair.begin(), g.noPair.end());
        std::sort(g.reviewIds.begin(), g.reviewIds.end());
        g.reviewIndex = 0;
        guidedReviewNext();
        return;
    }
    tolm::guidedFinish(gs, sv, true);
}

// Every side matched nothing else and ended NoPair: the largest part the run joined is its result
// all the same (its scans joined soundly among themselves, the fixed cloud's part of equal ones),
// and the other scans are reviewed against it as NoPair scans are.
bool tolm::guidedKeepLargestPart(GuidedRunState& gs, AppServices& sv) {
    auto& regRun = gs.regRun;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    GuidedState& g = guided;
    std::vector<uint64_t> run;
    for (const CloudSlot& c : clouds)
        if (g.clouds.count(c.id)) run.push_back(c.id);
    const std::vector<uint64_t> part = tolm::guidedLargestJoinedPart(bundleLinks, run, regRun->regFixedCloud);
    if (part.empty()) return false;
    for (uint64_t id : part) g.noPair.erase(id);
    g.log.push_back(tolm::bundleLabel(gs, sv, part) +
                    ": no other bundle matched it; it stands as the run's result and the NoPair "
                    "scans are reviewed against it");
    return true;
}

void tolm::guidedStepNextLooseSide(GuidedRunState& gs, AppServices&) {
    auto& guidedEndOfRound = gs.guidedEndOfRound;
    auto& guidedNextCandidate = gs.guidedNextCandidate;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    if (g.loose.empty()) {
        guidedEndOfRound();
        return;
    }
    g.tested = g.loose[0];
    g.loose.erase(g.loose.begin());
    g.candidates = g.done;
    g.candidates.insert(g.candidates.end(), g.loose.begin(), g.loose.end());
    tolm::sortSidesNearInTime(g.candidates, g.tested.earliest);
    g.candidateIndex = 0;
    g.looseTries = 0;
    g.looseRanked = false;
    g.nearRetried = 0;
    g.candidatePairs.clear();
    guidedNextCandidate();
}

void tolm::guidedStepNextCandidate(GuidedRunState& gs, AppServices& sv) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedNextLooseSide = gs.guidedNextLooseSide;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    GuidedState& g = guided;
    // The side walked next to it found nothing by the clock's pair: once more by its walls.
    if (tolm::guidedRankNearCandidate(gs, sv)) return;
    while (g.candidateIndex < g.candidates.size()) {
        const size_t i = size_t(g.candidateIndex);
        const GuidedSide c = g.candidates[i];
        if (c.ids.empty() || g.tested.ids.empty() || tolm::sameBundle(gs, sv, c.ids[0], g.tested.ids[0])) {
            ++g.candidateIndex;
            continue;
        }
        // The scans walked next to it found nothing: the rest by the walls they share with it.
        if (!g.looseRanked && size_t(g.looseTries) >= tolm::kGuidedLooseNearTries &&
            tolm::guidedRankLooseCandidates(gs, sv))
            return;
        ++g.candidateIndex;
        ++g.looseTries;
        const bool ranked = i < g.candidatePairs.size() && g.candidatePairs[i].first != 0;
        const auto [a, b] = ranked ? g.candidatePairs[i] : tolm::guidedPairBetween(gs, sv, c, g.tested);
        const GuidedSide tested = g.tested;
        g.testA = c;
        g.testB = tested;
        tolm::guidedSetPair(gs, sv, c, tested, a, b, false);
        g.message = "Testing " + tolm::bundleLabel(gs, sv, tested.ids) + " against " + tolm::bundleLabel(gs, sv, c.ids) + "...";
        if (!tolm::guidedStartSearch(gs, sv, guidedPairJob, c, tested, a, b, 3, 0)) g.message = "The test could not start.";
        return;
    }
    for (uint64_t id : g.tested.ids) g.noPair.insert(id);
    g.message = tolm::bundleLabel(gs, sv, g.tested.ids) + " matched nothing: NoPair (reviewed at the end).";
    shared.setStatus(g.message);
    guidedNextLooseSide();
}

void tolm::guidedStepReviewNext(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEndOfRound = gs.guidedEndOfRound;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = guided;
    for (;;) {
        while (g.reviewIndex < g.reviewIds.size() && !g.noPair.count(g.reviewIds[size_t(g.reviewIndex)]))
            ++g.reviewIndex;
        if (g.reviewIndex >= g.reviewIds.size()) {
            guidedEndOfRound();
            return;
        }
        const uint64_t id = g.reviewIds[size_t(g.reviewIndex)];
        ++g.reviewIndex;
        std::vector<GuidedSide> bundles = tolm::listBundles(gs, sv);
        if (bundles.empty() || cloudSlotById(id) < 0) continue;
        size_t li = 0;
        for (size_t i = 1; i < bundles.size(); ++i)
            if (bundles[i].ids.size() > bundles[li].ids.size()) li = i;
        const GuidedSide L = bundles[li];
        const glm::dvec3 at = tolm::cloudStationOrCentre(gs, sv, id);
        uint64_t idA = L.ids[0];
        double best = 1e300;
        for (uint64_t m : L.ids) {
            const double d = glm::length(tolm::cloudStationOrCentre(gs, sv, m) - at);
            if (d < best) {
                best = d;
                idA = m;
            }
        }
        const GuidedSide single = tolm::makeGuidedSide(gs, sv, {id});
        g.testA = L;
        g.testB = single;
        tolm::guidedSetPair(gs, sv, L, single, idA, id, false);
        g.message = "Review: " + tolm::guidedName(gs, sv, id) + " against the bundle...";
        if (!tolm::guidedStartSearch(gs, sv, guidedPairJob, L, single, idA, id, 6, 0)) g.message = "The test could not start.";
        return;
    }
}

// Asks the searches to stop; their threads are joined when the records are reused.
void tolm::guidedStopSearches(GuidedRunState& gs, AppServices&, bool keepEvidence) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedAheadJob = gs.guidedAheadJob;
    auto& guidedEvidenceJob = gs.guidedEvidenceJob;
    if (guidedPairJob.running.load()) guidedPairJob.cancel.store(true);
    if (guidedAheadJob.running.load()) guidedAheadJob.cancel.store(true);
    if (gs.guidedStartJob) gs.guidedStartJob.reset();  // stops it: nothing of it was taken
    if (guidedEvidenceJob.running.load() && !keepEvidence) {
        guidedEvidenceJob.search.cancel.store(true);
        guidedEvidenceJob.cancel.store(true);
    }
}

void tolm::guidedFinish(GuidedRunState& gs, AppServices& sv, bool completed) {
    auto& guided = *gs.guided;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    GuidedState& g = guided;
    // A run judged to its end weighs its joins by the whole job's evidence: where its search is
    // still running, the end waits for it.
    const bool wait = completed && gs.guidedEvidenceState == 0 && gs.guidedEvidenceJob.running.load();
    tolm::guidedStopSearches(gs, sv, wait);
    // Ended with a held-apart join on show again: it goes back as it was.
    if (g.phase == 3) tolm::guidedCheckAgainPutBack(gs, sv);
    if (g.residualView) {
        clearResidualColouring();
        g.residualView = false;
    }
    tolm::guidedDropProvisionalRow(gs, sv);
    tolm::guidedRestoreLooks(gs, sv);
    tolm::guidedRestoreFlatFilters(gs, sv);
    g.active = false;
    g.pendingKind = -1;
    g.aheadKind = -1;
    if (wait) {
        g.solveStage = tolm::kGuidedSolveAwaitsEvidence;
        g.message = tolm::kGuidedAwaitingEvidence;
        sv.shared.setStatus(g.message);
        return;
    }
    tolm::guidedClose(gs, sv, completed);
}

void tolm::guidedEndWithoutEvidence(GuidedRunState& gs, AppServices& sv) {
    if (gs.guided->solveStage != tolm::kGuidedSolveAwaitsEvidence) return;
    tolm::guidedStopSearches(gs, sv);
    gs.guided->solveStage = 0;
    gs.guided->log.push_back("The run ended without the whole job's evidence (its search was stopped).");
    tolm::guidedClose(gs, sv, true);
}

// The cloud the run's result stands on: the fixed cloud when the run holds it, else its first
// locked scan (0: none). It stays where it is through the joint solve, so it is never the one
// left out behind a doubted join.
uint64_t tolm::guidedAnchor(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run) {
    auto& regRun = gs.regRun;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (std::find(run.begin(), run.end(), regRun->regFixedCloud) != run.end()) return regRun->regFixedCloud;
    for (uint64_t id : run)
        if (const int k = cloudSlotById(id); k >= 0 && clouds[size_t(k)].pose.transformLocked) return id;
    return 0;
}

// Say what holds: a run that ends with no bundle left did not put everything in one, and a join
// on a doubted pose is not a placement.
std::string tolm::guidedClosingLine(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run) {
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const GuidedState& g = guided;
    const std::vector<tolm::GuidedDoubtedJoin> held = tolm::guidedJoinsHeldApart(g.doubtedJoins);
    std::vector<std::string> notPlaced;
    if (!held.empty())
        for (uint64_t id : tolm::guidedOutsideSurePart(bundleLinks, held, run, tolm::guidedAnchor(gs, sv, run), g.jobHeld))
            notPlaced.push_back(tolm::guidedName(gs, sv, id));
    const size_t bundles = tolm::listBundles(gs, sv).size();
    // With no one bundle, the parts the run joined are named, NoPair ones among them.
    std::vector<std::vector<std::string>> apart;
    if (bundles != 1) {
        std::vector<uint64_t> all;
        for (const CloudSlot& c : clouds)
            if (g.clouds.count(c.id)) all.push_back(c.id);
        for (const std::vector<uint64_t>& part : tolm::guidedSureParts(bundleLinks, held, all)) {
            apart.emplace_back();
            for (uint64_t id : part) apart.back().push_back(tolm::guidedName(gs, sv, id));
        }
    }
    return tolm::guidedDoneText(bundles, g.noPair.size(), g.doubtedJoins, notPlaced, apart);
}

void tolm::guidedDoubtJoin(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB, const std::string& why, bool alike) {
    auto& guided = *gs.guided;
    const bool loose = !alike && why.rfind(tolm::kGuidedLooseFitDoubt, 0) == 0;
    std::string text = tolm::guidedName(gs, sv, idB) + " onto " + tolm::guidedName(gs, sv, idA) + " (" + why + ")";
    // The end weighs the joins again after a second look: a doubt already held is not held twice
    // (an alike one is the accept's own, which fills in its other poses next).
    if (!alike && std::any_of(guided.doubtedJoins.begin(), guided.doubtedJoins.end(), [&](const tolm::GuidedDoubtedJoin& d) {
            return d.idA == idA && d.idB == idB && d.text == text;
        }))
        return;
    guided.doubtedJoins.push_back({idA, idB, std::move(text), alike, {}, loose});
}

void tolm::guidedGatherRunScans(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run, tolm::GuidedRunScans& s) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudFileOriginWorld = sv.cloudFileOriginWorld;
    if (s.gathered) return;
    s.gathered = true;
    s.points.assign(run.size(), {});
    for (size_t i = 0; i < run.size(); ++i) {
        const int k = cloudSlotById(run[i]);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        tolm::GuidedLayoutScan scan;
        std::vector<uint8_t> grey;
        // Read beside the window as the run closed, where it is of the cloud as it stands.
        if (gs.guidedCloseReads && gs.guidedCloseReads->take(run[i], clouds[size_t(k)].cloud, clouds[size_t(k)].transform, s.points[i]))
            scan.station = tolm::guidedStationOf(sv, clouds[size_t(k)]);
        else
            tolm::guidedGatherCloud(gs, sv, clouds[size_t(k)], s.points[i], grey, scan.station);
        scan.id = run[i];
        scan.points = &s.points[i];
        tolm::guidedEstimateStation(s.points[i], scan.station, cloudFileOriginWorld(clouds[size_t(k)]));
        s.scans.push_back(scan);
        s.transforms.push_back(clouds[size_t(k)].transform);
    }
}

void tolm::guidedSettleTwinsByLayout(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run, tolm::GuidedRunScans& s) {
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    GuidedState& g = guided;
    std::vector<tolm::GuidedTwinJoin> twins;
    std::vector<size_t> at;
    for (size_t i = 0; i < g.doubtedJoins.size(); ++i)
        if (g.doubtedJoins[i].alike && !g.doubtedJoins[i].otherRelatives.empty()) {
            twins.push_back({g.doubtedJoins[i].idA, g.doubtedJoins[i].idB, g.doubtedJoins[i].otherRelatives});
            at.push_back(i);
        }
    if (twins.empty()) return;
    tolm::guidedGatherRunScans(gs, sv, run, s);
    const std::vector<bool> settled =
        tolm::guidedTwinsSettledByLayout(s.scans, s.transforms, bundleLinks, twins, tolm::SearchParams());
    for (size_t j = settled.size(); j-- > 0;)
        if (settled[j]) {
            g.log.push_back(tolm::guidedName(gs, sv, twins[j].idB) + " -> " + tolm::guidedName(gs, sv, twins[j].idA) +
                            ": the twin is settled by the bundle (its other poses contradict the scans around it)");
            g.doubtedJoins.erase(g.doubtedJoins.begin() + std::ptrdiff_t(at[j]));
        }
}

void tolm::guidedPump(GuidedRunState& gs, AppServices& sv) {
    auto& guidedAheadJob = gs.guidedAheadJob;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedOnResult = gs.guidedOnResult;
    auto& guided = *gs.guided;
    // A start whose levels were measured beside the window goes on once they land (cancelled
    // meanwhile, the reads are gone and nothing moved).
    if (gs.guidedStartLevelling && !gs.regRun->regFindReading) {
        gs.guidedStartLevelling = false;
        if (gs.regRun->regFindReads) tolm::guidedStartLevelled(gs, sv, gs.guidedStartA, gs.guidedStartB);
    }
    // So does a start whose reads run beside the window, until they land.
    if (gs.guidedStartJob) {
        if (!gs.guidedStartJob->running.load()) return tolm::guidedStartLanded(gs, sv);
        return sv.progressRows.push_back({"Guided registration", gs.guidedStartJob->progress.load(), "reading the scans"});
    }
    // A close whose layout test runs beside the window holds the run as it stands: nothing else
    // of it moves until the test lands and the close ends (its frame ends there, as the close's
    // own frame did when the test ran on it).
    if (guided.solveStage == tolm::kGuidedCloseWeighs) return tolm::guidedJointSolvePump(gs, sv);
    if (guided.solveStage != 0) tolm::guidedJointSolvePump(gs, sv);
    tolm::guidedEvidencePump(gs, sv);
    if (tolm::guidedAwaitsEvidence(gs, sv)) {
        const tolm::GuidedSearchJob& pair = guidedPairJob;
        if (pair.done.load() && !pair.running.load() && guided.message != tolm::kGuidedReadingTheJob) {
            guided.message = tolm::kGuidedReadingTheJob;
            sv.shared.setStatus(guided.message);
        }
        return;
    }
    tolm::GuidedSearchJob& ahead = guidedAheadJob;
    if (ahead.done.load() && !ahead.running.load() && ahead.joinable() && !guided.active) {
        ahead.done.store(false);
        ahead.join();
    }
    // The job's thread clears running a moment before it sets done: a search ended but not yet
    // marked done is waited for, not searched again.
    const bool aheadEnded = !ahead.running.load() && (ahead.done.load() || !ahead.joinable());
    if (guided.active && guided.aheadKind >= 0 && aheadEnded)
        tolm::guidedAlign(gs, sv, guided.testA, guided.testB, ahead.idA, ahead.idB, guided.aheadKind);
    tolm::guidedReviewStep(gs, sv);
    tolm::GuidedSearchJob& pair = guidedPairJob;
    if (pair.done.load() && !pair.running.load()) {
        pair.done.store(false);
        pair.join();
        if (guided.active && guided.pendingKind >= 0) {
            const int k = guided.pendingKind;
            guided.pendingKind = -1;
            if (!tolm::guidedAddJobPosesLate(gs, sv, pair, k)) guidedOnResult(k);
        }
    }
}
