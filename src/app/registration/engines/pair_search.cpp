// Pair search of the global search: the Levelled ICP from a pair's best starts, every outcome
// through the gates, the lowest RMSE kept, and a twin test against a different pose nearly as good.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include <glm/geometric.hpp>

#include "registration/engines/icp.h"
#include "registration/engines/search_state.h"

namespace tolm {

namespace {

glm::dvec3 psMove(const glm::dmat4& m, const glm::dvec3& p) { return glm::dvec3(m * glm::dvec4(p, 1.0)); }

double psYawGap(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d < 0.0) d += 360.0;
    return std::min(d, 360.0 - d);
}

void psWriteBack(BlockStart& st, const StartTrial& t) {
    st.tried = true;
    st.passed = t.passed;
    st.finalPose = t.pose;
    st.overlap = t.icp.matchedShare;
    st.structure = t.icp.structureShare;
    st.rmse = t.icp.rmse;
    st.colour = {t.icp.colourAll, t.icp.colourStructure};
    st.freeSpace = t.freeSpace;
    st.reason = t.reason;
    for (size_t k = 0; k < 8; ++k) {
        st.levelFigures[k] = t.icp.levelOverlap[k];
        st.levelFigures[8 + k] = t.icp.levelTight[k];
        st.levelFigures[16 + k] = t.icp.levelPlane[k];
        st.levelFigures[24 + k] = t.icp.levelRmse[k];
    }
    st.levelCount = t.icp.levelCount;
}

// Two poses of a pair land b's scanner in one place: within a metre and 5 degrees.
bool psSamePlace(const glm::dmat4& m, const glm::dmat4& n, const glm::dvec3& sb) {
    return glm::length(psMove(m, sb) - psMove(n, sb)) < 1.0 && psYawGap(poseYawDeg(m), poseYawDeg(n)) < 5.0;
}

// Two starts that stand for one pose: within 5 degrees and 3 map cells.
bool psNextToStart(const WallStart& w, const WallStart& v) {
    return psYawGap(w.yawDeg, v.yawDeg) <= 5.0 && std::abs(w.cellX - v.cellX) < 3 && std::abs(w.cellY - v.cellY) < 3;
}

bool psTried(const std::vector<StartTrial>& trials, int32_t start) {
    return std::any_of(trials.begin(), trials.end(), [&](const StartTrial& t) { return t.startIndex == start; });
}

// The free-space gates of a pair: tight when asked, else by the two clouds' scene classes.
FreeSpaceGates psGates(const SearchParams& p, size_t a, size_t b, size_t cloudCount) {
    if (p.tightFreeSpace) return freeSpaceGates(p, true, 0, 0);
    const int32_t ka = p.sceneClasses.size() == cloudCount ? p.sceneClasses[a] : 0;
    const int32_t kb = p.sceneClasses.size() == cloudCount ? p.sceneClasses[b] : 0;
    return freeSpaceGates(p, false, ka, kb);
}

// Whether trial c's worse free-space way is clearly below trial b's.
bool psWorseWayClearlyBelow(const StartTrial& c, const StartTrial& b) {
    const std::array<double, 2> cw{c.freeSpace[1], c.freeSpace[2]}, bw{b.freeSpace[1], b.freeSpace[2]};
    return freeSpaceWorseWayClearlyBelow(cw, c.freeTested, bw, b.freeTested);
}

// The strongest start scores among the passed trials that reached the place of trial `at`: two
// starts landing on one pose differ in RMSE by rounding only, and which of them won must not
// decide how weak a rival may be.
struct PlaceScores {
    double score = 0.0;
    double preScore = 0.0;
};

PlaceScores psPlaceScores(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                          const StartTrial& at) {
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    const WallStart& own = pair.starts[size_t(at.startIndex)];
    PlaceScores best{own.score, own.preScore};
    for (const StartTrial& t : trials) {
        if (!t.passed || !psSamePlace(t.pose, at.pose, sb)) continue;
        best.score = std::max(best.score, pair.starts[size_t(t.startIndex)].score);
        best.preScore = std::max(best.preScore, pair.starts[size_t(t.startIndex)].preScore);
    }
    return best;
}

// Whether start `start` is strong enough for the twin test to run it against the pose reached
// from start `at`, whose place's scores are `scores`; a start next to at never is a rival.
bool psStrongRival(const SearchParams& p, const SearchPair& pair, const PlaceScores& scores, int32_t at,
                   int32_t start) {
    const WallStart& ws = pair.starts[size_t(start)];
    if (psNextToStart(ws, pair.starts[size_t(at)])) return false;
    return ws.score >= p.twinFitShare * scores.score ||
           (p.preScore && ws.preScore >= p.twinFitShare * scores.preScore);
}

// Whether a trial contradicts what the scanners saw no more than the tight gate allows, both
// ways (always so without the free-space test).
bool psCleanBothWays(const SearchParams& p, const StartTrial& t) {
    const std::array<double, 4>& free = t.freeSpace;
    return !p.freeSpaceTest || (free[1] >= 0.0 && free[2] >= 0.0 && std::max(free[1], free[2]) <= p.gateS[0]);
}

// The passed trial of the lowest RMSE among those the free space tells apart from trial `from`
// in their favour, -1: none.
int64_t psCleanerThan(const std::vector<StartTrial>& trials, size_t from) {
    int64_t pick = -1;
    for (size_t k = 0; k < trials.size(); ++k)
        if (trials[k].passed && freeSpaceClearlyCleaner(trials[k], trials[from]) &&
            (pick < 0 || trials[k].icp.rmse < trials[size_t(pick)].icp.rmse))
            pick = int64_t(k);
    return pick;
}

// From trial `from`, the cleaner trial taken over it again and again until none is (each step
// lowers the worse way clearly, so it ends).
int64_t psCleanestOver(const std::vector<StartTrial>& trials, int64_t from) {
    for (int64_t next = psCleanerThan(trials, size_t(from)); next >= 0; next = psCleanerThan(trials, size_t(from)))
        from = next;
    return from;
}

// Whether the pair reached a place other than trial `at`'s whose pose the free space clearly
// refuses against at's (whether the gates passed it or not): the pair has met its alike place.
bool psFreeSettled(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                   const StartTrial& at) {
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    return std::any_of(trials.begin(), trials.end(), [&](const StartTrial& t) {
        return (t.passed || t.reason == "free space") && !psSamePlace(t.pose, at.pose, sb) &&
               freeSpaceClearlyCleaner(at, t);
    });
}

// The passed trial of the lowest RMSE, -1: none.
int64_t psLowestRmse(const std::vector<StartTrial>& trials) {
    int64_t best = -1;
    for (size_t k = 0; k < trials.size(); ++k)
        if (trials[k].passed && (best < 0 || trials[k].icp.rmse < trials[size_t(best)].icp.rmse)) best = int64_t(k);
    return best;
}

// Machine seconds since t0 into a search's sum.
void psAddSeconds(std::atomic<int64_t>& sum, std::chrono::steady_clock::time_point t0) {
    sum.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

bool twinFreeSpaceUndecided(const StartTrial& rival, const std::array<double, 4>& best, const FreeSpaceGates& g) {
    if (!rival.passed && rival.reason != "free space") return false;
    const double r1 = rival.freeSpace[1], r2 = rival.freeSpace[2], b1 = best[1], b2 = best[2];
    if (r1 < 0.0 || r2 < 0.0 || b1 < 0.0 || b2 < 0.0) return false;
    if (!rival.passed && (!(g.eitherWay >= 0.0) || std::max(r1, r2) > g.eitherWay)) return false;
    return std::min(r1, r2) <= std::max(b1, b2);
}

bool freeSpaceClearlyCleaner(const StartTrial& c, const StartTrial& b) {
    if (!psWorseWayClearlyBelow(c, b)) return false;
    return std::max(c.freeSpace[1], c.freeSpace[2]) <= std::min(b.freeSpace[1], b.freeSpace[2]);
}

bool runsSlidStartAgain(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                        int32_t start) {
    const SearchParams& p = *s.params;
    if (!p.passOverWeakStarts || p.confirmByLoops || !(p.twinFitShare > 0.0) || pair.priorStart >= 0) return true;
    const int64_t lowest = psLowestRmse(trials);
    if (lowest < 0) return true;
    const StartTrial& t = trials[size_t(psCleanestOver(trials, lowest))];
    return psStrongRival(p, pair, psPlaceScores(s, pair, trials, t), t.startIndex, start);
}

bool scoreHypothesis(SearchState& s, const SearchPair& pair, const WallStart& start, IcpResult& icp,
                     glm::dmat4& pose, double& nearestStation, std::string& reason,
                     std::array<double, 4>& freeSpace, std::array<int32_t, 2>* freeTested,
                     const std::vector<StartTrial>* earlier, std::array<TrialRun, 2>* runs, bool runAgain) {
    const SearchParams& p = *s.params;
    const size_t a = size_t(pair.a), b = size_t(pair.b);
    nearestStation = 1e9;
    freeSpace = {-1.0, -1.0, -1.0, -1.0};
    icp = IcpResult();
    std::array<TrialRun, 2> own;
    startIcp(s, pair, start.pose, earlier, icp, runs ? *runs : own, runAgain);
    pose = icp.pose;
    if (!icp.ok) {
        reason = icp.error.empty() ? "no pose" : icp.error;
        return false;
    }
    if (icp.matchedShare < p.minOverlap) return reason = "overlap", false;
    if (icp.structureShare < p.minStructureOverlap) return reason = "structure overlap", false;
    if (icp.structureMatched < structurePointsGate(p, icp)) return reason = "structure points", false;
    const double rmseGate = noiseRmseGate(s, p.maxRmse, {pair.a, pair.b});
    if (icp.rmse > rmseGate) return reason = "rmse", false;
    if (p.minColour > -1.5 && icp.colourAll > -1.5 && icp.colourAll < p.minColour) return reason = "colour", false;

    const RangePanorama& pa = s.data[a].panorama;
    const RangePanorama& pb = s.data[b].panorama;
    if (s.wantPanoramas && pa.valid && pb.valid) {
        // The samples were drawn at preparation: every one of them is tested.
        const std::vector<float>& sa = s.data[a].freeSample;
        const std::vector<float>& sb = s.data[b].freeSample;
        const uint64_t n = uint64_t(std::max(sa.size(), sb.size()) / 3 + 1);
        const glm::dmat4 inv = glm::inverse(pose);
        // The gates' margins and the wide ones of the last figure, each point looked up once.
        const std::array<FreeSpaceMargins, 2> margins{{{p.freeSpaceAbsMargin, p.freeSpaceRelMargin}, {0.25, 0.02}}};
        const std::array<FreeSpaceFigure, 2> v1 = pa.freeSpaceViolations(sb, pose, margins, n);
        const std::array<FreeSpaceFigure, 2> v2 = pb.freeSpaceViolations(sa, inv, margins, n);
        const double f1 = v1[0].fraction, f2 = v2[0].fraction;
        if (freeTested) *freeTested = {v1[0].tested, v2[0].tested};
        freeSpace = {std::max(f1, f2), f1, f2, std::max(v1[1].fraction, v2[1].fraction)};
    }

    const size_t nc = s.clouds->size();
    bool setupGates = p.setups.size() == nc && p.setups[a] >= 0 && p.setups[b] >= 0;
    if (setupGates && p.sceneClasses.size() == nc && !p.tightFreeSpace)
        setupGates = p.sceneClasses[a] == 1 && p.sceneClasses[b] == 1;
    if (setupGates) {
        const int32_t d = std::abs(p.setups[a] - p.setups[b]);
        const std::array<double, 4>* g = nullptr;
        const char* name = nullptr;
        std::atomic<int32_t>* counter = nullptr;
        if (d <= p.nearSetups) {
            g = &p.nearGates;
            name = "near pair";
            counter = &s.nearRejects;
        } else if (p.farPairGates) {
            g = &p.farGates;
            name = "far pair";
            counter = &s.farRejects;
        }
        if (g) {
            const double factor = (*g)[0], minOv = (*g)[1], minSt = (*g)[2], minCol = (*g)[3];
            const bool fails = icp.matchedShare < minOv || icp.structureShare < minSt || icp.rmse > factor * rmseGate ||
                               (minCol > -1.5 && icp.colourAll > -1.5 && icp.colourAll < minCol);
            if (fails) {
                counter->fetch_add(1);
                reason = name;
                return false;
            }
        }
    }

    const glm::dvec3& sb = s.stations[b];
    if (slidFromStart(p, pose, start.pose, sb)) return reason = kLeftHypothesis, false;

    if (s.stationKnown[b]) {
        // Only stations known to share a's frame can be compared: a's own, and those of the
        // clouds already placed when new clouds are being added.
        const glm::dvec3 moved = psMove(pose, sb);
        for (size_t c = 0; c < nc; ++c) {
            if (c == b || !s.stationKnown[c]) continue;
            const bool sameFrame = c == a || (!p.newClouds.empty() && !s.newCloud[c]);
            if (!sameFrame) continue;
            nearestStation = std::min(nearestStation, glm::length(moved - s.stations[c]));
        }
        if (p.stationGap > 0.0 && nearestStation < p.stationGap) return reason = "landed on another station", false;
    }

    const FreeSpaceGates gates = psGates(p, a, b, nc);
    if (p.freeSpaceTest && freeSpaceViolated(p, gates, freeSpace[1], freeSpace[2])) {
        s.freeRejects.fetch_add(1);
        reason = "free space";
        return false;
    }
    reason.clear();
    return true;
}

namespace {

// One start scored after the pair's trials `earlier` (read only); touches nothing the pair's other
// starts read, so starts may run side by side.
StartTrial psRunStart(SearchState& s, const SearchPair& pair, int32_t start,
                      const std::vector<StartTrial>& earlier, bool rival = false) {
    StartTrial t;
    t.startIndex = start;
    const auto t0 = std::chrono::steady_clock::now();
    t.passed = scoreHypothesis(s, pair, pair.starts[size_t(start)], t.icp, t.pose, t.nearestStation, t.reason,
                               t.freeSpace, &t.freeTested, &earlier, &t.runs,
                               rival || runsSlidStartAgain(s, pair, earlier, start));
    psAddSeconds(s.microsTrials, t0);
    return t;
}

// The trial into the result's start and onto the list; its position on the list.
size_t psKeepTrial(BlockResult& result, std::vector<StartTrial>& trials, StartTrial&& t) {
    psWriteBack(result.starts[size_t(t.startIndex)], t);
    trials.push_back(std::move(t));
    return trials.size() - 1;
}

// The workers a pair's starts may share now: one while another search shares the machine.
unsigned psStartWorkers(const SearchState& s) {
    const std::atomic<bool>* shared = s.params->machineShared;
    return shared && shared->load(std::memory_order_relaxed) ? 1u : s.startWorkers;
}

// Starts from to end of order run side by side on the pair's spare workers, in that order, after
// the pair's trials kept so far, not yet kept: empty when the starts run one after another.
std::vector<StartTrial> psRunStartsTogether(SearchState& s, const SearchPair& pair,
                                            const std::vector<int32_t>& order, size_t from, size_t end,
                                            const std::vector<StartTrial>& trials) {
    const unsigned workers = psStartWorkers(s);
    if (workers < 2 || end < from + 2) return {};
    std::vector<StartTrial> ran(end - from);
    searchParallel(ran.size(), workers, [&](size_t r) {
        if (!s.cancelled()) ran[r] = psRunStart(s, pair, order[from + r], trials);
    });
    return ran;
}

// A trial run side by side with others, kept as it would have run after the trials now kept:
// run again where it would have taken a level of one kept since, or where its slid start's
// second run would have been spared where it ran, or run where it was spared.
size_t psKeepRunTogether(SearchState& s, const SearchPair& pair, BlockResult& result,
                         std::vector<StartTrial>& trials, StartTrial&& t) {
    const TrialRun& second = t.runs[1];
    const bool againOtherwise = second.due && second.spared == runsSlidStartAgain(s, pair, trials, t.startIndex);
    if (againOtherwise || sharesAnEndSince(s, pair, trials, t)) t = psRunStart(s, pair, t.startIndex, trials);
    return psKeepTrial(result, trials, std::move(t));
}

// Whether a listed pair may stop past the cap. Its starts past the cap are there to find a pose
// the pair has not, and any place another start reaches that fits about as well (a twin):
// - a trial passed that contradicts what the scanners saw, its worse way, no more than the
//   tight gate allows both ways. A place the free space alone refused then never stands as a
//   twin against it (that takes one of its ways within the best's worse), and no pose could be
//   taken over it for contradicting the scans clearly less;
// - every start left is too weak for the twin test to run (it runs the strong ones itself).
// Loops choose among every pose a pair reached: with them on, a listed pair tries all its starts.
// While the search holds the pairs without a pose (stopPoselessListed), one none of whose starts
// up to the cap passed stops there.
bool psListedSettled(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                     int64_t best, const std::vector<int32_t>& order, size_t next) {
    const SearchParams& p = *s.params;
    if (best < 0 && s.stopPoselessListed && !p.confirmByLoops) return true;
    if (best < 0 || p.confirmByLoops || !psCleanBothWays(p, trials[size_t(best)])) return false;
    if (!(p.twinFitShare > 0.0)) return true;
    const PlaceScores at = psPlaceScores(s, pair, trials, trials[size_t(best)]);
    for (size_t r = next; r < order.size(); ++r)
        if (psStrongRival(p, pair, at, trials[size_t(best)].startIndex, order[r])) return false;
    return true;
}

// Whether a pair passes over start `start` untried (a listed one past the cap; with
// passOverWeakStarts any one after its first start): the pose it would take now (the lowest
// RMSE, then the cleaner poses over it, as the pair's end takes them) contradicts what the
// scanners saw no more than the tight gate allows both ways, the free space has already clearly
// refused a place the pair reached elsewhere (it has met its alike place), and the start is too
// weak for the twin test to run. The strong ones are still run: the twin test would run them.
// Not with a registered layout's pose, which the pair keeps over a lower RMSE. On a row of alike
// rooms the lowest RMSE is often a pose the free space refuses in favour of a clean one, and the
// listed pairs then ran every one of their 20 starts.
bool psPassesOver(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                        int64_t best, int32_t start) {
    const SearchParams& p = *s.params;
    if (best < 0 || p.confirmByLoops || !(p.twinFitShare > 0.0) || !p.freeSpaceTest || pair.priorStart >= 0)
        return false;
    const int64_t taken = psCleanestOver(trials, best);
    const StartTrial& t = trials[size_t(taken)];
    if (!psCleanBothWays(p, t) || !psFreeSettled(s, pair, trials, t)) return false;
    return !psStrongRival(p, pair, psPlaceScores(s, pair, trials, t), t.startIndex, start);
}

}  // namespace

size_t evaluateStart(SearchState& s, const SearchPair& pair, BlockResult& result, std::vector<StartTrial>& trials,
                     int32_t start, bool rival) {
    for (size_t k = 0; k < trials.size(); ++k)
        if (trials[k].startIndex == start) return k;
    return psKeepTrial(result, trials, psRunStart(s, pair, start, trials, rival));
}

// Twin test: another start that passes nearly as well as the best but lands elsewhere. Runs
// the strong starts not yet tried; false too when cancelled.
bool psTwinRival(SearchState& s, const SearchPair& pair, BlockResult& result, std::vector<StartTrial>& trials,
                 size_t best) {
    const SearchParams& p = *s.params;
    const StartTrial& bt = trials[best];
    const int32_t B = bt.startIndex;
    const WallStart& bs = pair.starts[size_t(B)];
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    const double bestStructure = bt.icp.structureShare, bestRmse = bt.icp.rmse;
    const glm::dmat4 bestPose = bt.pose;
    auto samePlace = [&](const glm::dmat4& m) { return psSamePlace(m, bestPose, sb); };
    // The rivals are measured against the strongest start that reached the best pose.
    const PlaceScores scores = psPlaceScores(s, pair, trials, bt);
    const std::array<double, 4> bestFree = bt.freeSpace;
    const FreeSpaceGates gates = psGates(p, size_t(pair.a), size_t(pair.b), s.clouds->size());
    for (int32_t si = 0; si < int32_t(pair.starts.size()); ++si) {
        if (si == B) continue;
        if (psNextToStart(pair.starts[size_t(si)], bs)) continue;
        // A start already run may be a rival whatever its score: the score only decides which
        // starts are worth another ICP run.
        const bool strong = psStrongRival(p, pair, scores, B, si);
        if (!strong && !psTried(trials, si)) continue;
        if (s.cancelled()) return false;
        const size_t t = evaluateStart(s, pair, result, trials, si, true);
        const StartTrial& rt = trials[t];
        // A strong start that passed stands unless the free space clearly favours the best; a
        // weaker one that passed, or one the free space alone refused, only while the free
        // space cannot tell it apart.
        if (rt.passed && strong) {
            if (freeSpaceClearlyCleaner(trials[best], rt)) continue;
        } else if (!twinFreeSpaceUndecided(rt, bestFree, gates)) {
            continue;
        }
        if (rt.icp.structureShare < 0.85 * bestStructure) continue;
        // A higher RMSE dismisses a rival only when it explains no more structure and the free
        // space does not favour it: between alike rooms a pose turned about may fit with the
        // lower RMSE while its worse way contradicts a scanner clearly more.
        if (p.twinRmseFactor > 0.0 && rt.icp.rmse > p.twinRmseFactor * bestRmse &&
            rt.icp.structureShare <= bestStructure && !psWorseWayClearlyBelow(rt, trials[best]))
            continue;
        if (samePlace(rt.pose)) continue;
        result.rivalFreeSpace = {rt.freeSpace[1], rt.freeSpace[2]};
        result.rivalFreeTested = rt.freeTested;
        return true;
    }
    return false;
}

// Every passed trial as a hypothesis of the result.
void psRecordHypotheses(const std::vector<StartTrial>& trials, BlockResult& result) {
    for (const StartTrial& t : trials) {
        if (!t.passed) continue;
        PoseHypothesis h;
        h.startIndex = t.startIndex;
        h.pose = t.pose;
        h.icp = t.icp;
        h.nearestStation = t.nearestStation;
        h.freeSpace = {t.freeSpace[0], t.freeSpace[1], t.freeSpace[2]};
        result.hypotheses.push_back(std::move(h));
    }
}

// The trials of a refused pair its share alone refused, on an RMSE the pair's gate passes.
void psKeepShareRefused(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                        BlockResult& result) {
    const double rmseGate = noiseRmseGate(s, s.params->maxRmse, {pair.a, pair.b});
    for (const StartTrial& t : trials) {
        if (t.passed || !t.icp.ok || !isShareGate(t.reason) || !(t.icp.rmse <= rmseGate)) continue;
        PoseHypothesis h;
        h.startIndex = t.startIndex;
        h.pose = t.pose;
        h.icp = t.icp;
        h.nearestStation = t.nearestStation;
        result.shareRefused.push_back(std::move(h));
    }
}

// Whether a pose of a pair of registered clouds lies away from the layout's pose while the
// layout's pose failed without the scans refuting it: refuted is staying where it started and
// failing the RMSE, colour or free space there.
bool psAwayFromLayout(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                      const glm::dmat4& pose) {
    if (pair.priorStart < 0) return false;
    const glm::dmat4& layout = pair.starts[size_t(pair.priorStart)].pose;
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    if (psSamePlace(pose, layout, sb)) return false;
    for (const StartTrial& t : trials) {
        if (t.startIndex != pair.priorStart) continue;
        if (t.passed) return false;  // the free space clearly favoured the pose taken
        const bool refuted = psSamePlace(t.pose, layout, sb) &&
                             (t.reason == "rmse" || t.reason == "colour" || t.reason == "free space");
        return !refuted;
    }
    return false;
}

namespace {

// Trials whose ICP ended where an earlier trial of the pair had (b's scanner within a
// centimetre, the turn within 0.05 deg): the runs a shared ending would have spared.
void psCountRepeats(SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials) {
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    for (size_t k = 0; k < trials.size(); ++k) {
        if (!trials[k].icp.ok) continue;
        for (size_t j = 0; j < k; ++j)
            if (trials[j].icp.ok && glm::length(psMove(trials[j].pose, sb) - psMove(trials[k].pose, sb)) < 0.01 &&
                poseAngleDeg(trials[j].pose, trials[k].pose) < 0.05) {
                s.icpRepeats.fetch_add(1);
                break;
            }
    }
}

// The pair's starts in order, best first, each trial kept on the list; best: the passed trial
// of the lowest RMSE, -1: none. A listed pair goes on past the cap while it has no pose that
// settles it; the starts run ahead side by side that a settled pair no longer needs are
// dropped, so the trials are those of one start after another. False when cancelled.
bool psTryStarts(SearchState& s, const SearchPair& pair, BlockResult& result, const std::vector<int32_t>& order,
                 size_t cap, std::vector<StartTrial>& trials, int64_t& best) {
    const size_t capped = pair.listed ? order.size() : std::min(cap, order.size());
    std::vector<StartTrial> ahead;
    size_t aheadFrom = 0;
    for (size_t r = 0; r < capped; ++r) {
        if (s.cancelled()) return false;
        if (psTried(trials, order[r])) continue;  // a held pair's, searched on
        if (r >= cap && psListedSettled(s, pair, trials, best, order, r)) {
            s.startsSpared.fetch_add(int32_t(capped - r));
            break;
        }
        const bool mayPassOver = r >= cap ? pair.listed : r > 0 && s.params->passOverWeakStarts;
        if (mayPassOver && psPassesOver(s, pair, trials, best, order[r])) {
            s.startsSpared.fetch_add(1);
            continue;
        }
        if (r >= aheadFrom + ahead.size()) {
            const size_t end = r < cap ? std::min(cap, capped) : std::min(capped, r + psStartWorkers(s));
            ahead = psRunStartsTogether(s, pair, order, r, end, trials);
            aheadFrom = r;
            if (s.cancelled()) return false;
        }
        const size_t t = r < aheadFrom + ahead.size()
                             ? psKeepRunTogether(s, pair, result, trials, std::move(ahead[r - aheadFrom]))
                             : evaluateStart(s, pair, result, trials, order[r]);
        if (!trials[t].passed) continue;
        if (best < 0 || 1.0 / std::max(trials[t].icp.rmse, 1e-6) > 1.0 / std::max(trials[size_t(best)].icp.rmse, 1e-6))
            best = int64_t(t);
    }
    return true;
}

// The yaw window in which a map peak stands for a passed trial's turn: the starts' own yaw
// step (2.5 degrees either way of a histogram shift) and the rounding of the histogram.
constexpr double kTwinYawDeg = 5.0;

// Between alike rooms the walls correlate best at the rooms' shifts, so the right shift of a
// pair whose twins passed may lie among the map's peaks past the starts, at the twins' yaw:
// those peaks (next to none of the pair's starts) become starts of the pair, their indices
// returned. The pair's left peaks are used up.
std::vector<int32_t> psTwinYawStarts(SearchState& s, SearchPair& pair, BlockResult& result,
                                     const std::vector<StartTrial>& trials) {
    std::vector<double> yaws;
    for (const StartTrial& t : trials)
        if (t.passed) yaws.push_back(poseYawDeg(t.pose));
    std::vector<int32_t> more;
    const WallMap& ma = s.maps[size_t(pair.a)];
    const WallMap& mb = s.maps[size_t(pair.b)];
    for (WallStart& w : pair.leftStarts) {
        bool atTwin = false;
        for (double y : yaws) atTwin = atTwin || psYawGap(w.yawDeg, y) <= kTwinYawDeg;
        if (!atTwin) continue;
        bool next = false;
        for (const WallStart& v : pair.starts) next = next || psNextToStart(w, v);
        if (next) continue;
        wallStartPose(ma, mb, w);
        more.push_back(int32_t(pair.starts.size()));
        pair.starts.push_back(w);
        BlockStart bs;
        bs.startPose = w.pose;
        bs.score = w.score;
        bs.preScore = w.preScore;
        result.starts.push_back(bs);
    }
    pair.leftStarts.clear();
    return more;
}

}  // namespace

void searchPair(SearchState& s, size_t pairIndex, BlockResult& result) {
    if (s.cancelled()) return;
    SearchPair& pair = s.pairs[pairIndex];
    const SearchParams& p = *s.params;
    pair.searched = true;
    result.a = pair.a;
    result.b = pair.b;
    result.starts.resize(pair.starts.size());
    for (size_t k = 0; k < pair.starts.size(); ++k) {
        result.starts[k].startPose = pair.starts[k].pose;
        result.starts[k].score = pair.starts[k].score;
        result.starts[k].preScore = pair.starts[k].preScore;
    }
    std::vector<int32_t> order(pair.starts.size());
    std::iota(order.begin(), order.end(), 0);
    if (p.preScore)
        std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
            return pair.starts[size_t(x)].preScore > pair.starts[size_t(y)].preScore;
        });
    // The registered layout's pose is tried first, over the cap.
    size_t cap = size_t(std::max(1, p.startsTried));
    if (pair.priorStart >= 0 && size_t(pair.priorStart) < order.size()) {
        order.erase(std::find(order.begin(), order.end(), pair.priorStart));
        order.insert(order.begin(), pair.priorStart);
        ++cap;
    }
    // A held pair searched on keeps its trials up to the cap: the same as it would run again.
    std::vector<StartTrial> trials = std::move(pair.heldTrials);
    pair.heldTrials.clear();
    for (const StartTrial& t : trials) psWriteBack(result.starts[size_t(t.startIndex)], t);
    pair.heldTwin = false;
    int64_t best = psLowestRmse(trials);
    if (!psTryStarts(s, pair, result, order, cap, trials, best)) return;
    pair.heldAtCap = pair.listed && best < 0 && s.stopPoselessListed && !p.confirmByLoops && order.size() > cap;
    if (pair.heldAtCap) pair.heldTrials = trials;
    auto takeStart = [&](int32_t si) {
        if (si < 0 || size_t(si) >= pair.starts.size()) return;
        result.startPose = pair.starts[size_t(si)].pose;
        result.startScore = pair.starts[size_t(si)].score;
        result.startPreScore = pair.starts[size_t(si)].preScore;
    };
    // A passed pose the free space tells apart from the best in its favour is taken instead:
    // between alike rooms a wrong pose often fits with the lower RMSE, yet puts points where
    // a scanner saw through empty space. A rival the twin test ran may be such a pose too.
    auto takeCleaner = [&]() {
        const int64_t pick = psCleanerThan(trials, size_t(best));
        if (pick < 0) return false;
        best = pick;
        return true;
    };
    // The passed trial of the registered layout's start, -1: none.
    auto priorTrial = [&]() -> int64_t {
        for (size_t k = 0; k < trials.size(); ++k)
            if (trials[k].startIndex == pair.priorStart && trials[k].passed) return int64_t(k);
        return -1;
    };
    // The registered layout's pose, when it passes, is the pair's pose unless the free space
    // clearly favours another: a lower RMSE elsewhere, or a twin, is what alike rooms give.
    const int64_t prior = priorTrial();
    if (prior >= 0) best = prior;
    for (bool deeper = false; best >= 0; deeper = true) {
        while (takeCleaner()) {
        }
        for (;;) {
            const StartTrial& bt = trials[size_t(best)];
            result.startIndex = bt.startIndex;
            takeStart(bt.startIndex);
            result.icp = bt.icp;
            result.pose = bt.pose;
            result.nearestStation = bt.nearestStation;
            result.freeSpace = {bt.freeSpace[0], bt.freeSpace[1], bt.freeSpace[2]};
            result.freeTested = bt.freeTested;
            result.text.clear();
            result.rivalFreeSpace = {-1.0, -1.0};
            result.rivalFreeTested = {0, 0};
            result.ok = true;
            // Twin test: another start that passes nearly as well but lands elsewhere.
            if (p.twinFitShare > 0.0 && !p.confirmByLoops && best != prior &&
                psTwinRival(s, pair, result, trials, size_t(best))) {
                result.ok = false;
                result.text = kTwinAmbiguity;
            }
            if (s.cancelled()) return;
            if (!takeCleaner()) break;
        }
        // A listed pair its twins leave without a pose looks deeper at their yaws once: after the
        // first pass, and only where the pairs that found a pose leave its clouds apart.
        if (deeper || result.ok || result.text != kTwinAmbiguity || !pair.listed) break;
        if (s.stopPoselessListed) {
            pair.heldTwin = true;
            pair.heldTrials = trials;
            break;
        }
        const std::vector<int32_t> more = psTwinYawStarts(s, pair, result, trials);
        if (more.empty()) break;
        if (!psTryStarts(s, pair, result, more, more.size(), trials, best)) return;
        best = psLowestRmse(trials);
    }
    if (best >= 0) {
        // Settled: the pair reached a pose elsewhere, and the free space clearly refuses it against
        // this one (whether the gates passed it or not), so the pair has met its alike place.
        const glm::dvec3& sb = s.stations[size_t(pair.b)];
        result.freeSettled = result.ok && psFreeSettled(s, pair, trials, trials[size_t(best)]);
        // Of the starts that reached the pose, the nearest is the hypothesis reported: how far
        // the ICP moved from it is what the pair's move and turn gates judge.
        auto gap = [&](const glm::dmat4& m) {
            return glm::length(psMove(m, sb) - psMove(result.pose, sb)) +
                   psYawGap(poseYawDeg(m), poseYawDeg(result.pose)) / 5.0;
        };
        for (const StartTrial& t : trials)
            if (t.passed && psSamePlace(t.pose, result.pose, sb) &&
                gap(pair.starts[size_t(t.startIndex)].pose) < gap(result.startPose)) {
                result.startIndex = t.startIndex;
                takeStart(t.startIndex);
            }
    } else {
        psKeepShareRefused(s, pair, trials, result);
        StartTrial first = trials.empty() ? StartTrial() : trials.front();
        // A start that found no fit says less of the pair than one its share alone refused.
        if (!result.shareRefused.empty() && (!first.icp.ok || first.reason == kLeftHypothesis))
            for (const StartTrial& t : trials)
                if (t.startIndex == result.shareRefused.front().startIndex) first = t;
        result.startIndex = std::max(0, first.startIndex);
        if (!pair.starts.empty()) takeStart(result.startIndex);
        result.icp = first.icp;
        result.pose = first.pose;
        result.nearestStation = first.nearestStation;
        result.text = first.reason.empty() ? "no hypothesis" : first.reason;
        result.ok = false;
    }
    if (result.ok && psAwayFromLayout(s, pair, trials, result.pose)) {
        result.ok = false;
        result.text = kAwayFromLayout;
    }
    psRecordHypotheses(trials, result);
    psCountRepeats(s, pair, trials);
    if (result.ok) s.usable.fetch_add(1);
    const int32_t done = s.pairsDone.fetch_add(1) + 1;
    s.setProgress(s.low + (s.high - s.low) * float(done) / float(std::max(1, s.passCount)));
}

}  // namespace tolm
