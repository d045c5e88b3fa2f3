// A start's ICP run in the global search: the first level apart, then the levels after it a
// level at a time (or those of an earlier run of the pair that stood in the same place after a
// level), the evaluation apart, and the second run of a start that slid off.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "registration/engines/icp.h"
#include "registration/engines/icp_math.h"
#include "registration/engines/search_state.h"

namespace tolm {

namespace {

glm::dvec3 siMove(const glm::dmat4& m, const glm::dvec3& p) {
    return glm::dvec3(m * glm::dvec4(p, 1.0));
}

void siAddSeconds(std::atomic<int64_t>& sum, std::chrono::steady_clock::time_point t0) {
    sum.fetch_add(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// How far past maxIcpShift a run's first level has taken b's scanner before the run is given up
// as having left its start: after the first level (a 2 m gate) the finer levels were seen to
// move a start's pose by 0.2 m at most.
constexpr double kSlidFarM = 1.0;

// The same for a slid start's second run, whose first gate spans only a start's own error (a
// metre): from there the finer levels were seen to bring a start back by 1.66 m at most (over
// 580 second runs that went on to the end, of four houses and four drawn jobs with yards).
constexpr double kRetrySlidFarM = 2.5;

// How far past maxIcpShift a run may have taken b's scanner at the level before the last and
// still be run on: over 350 runs the last level (a 0.15 m gate) moved b's scanner by 0.67 m at
// most, and by 0.37 m at most in the 28 that stood 3-3.5 m from their start before it.
constexpr double kSlidLateM = 0.75;

// Two runs of a pair stand in one place after a level when b's scanner lies within kSharedEndM
// of itself and the turn within kSharedEndDeg: a level before the last settles on steps of a
// tenth of a millimetre, and runs on alone from so close the levels after it end as close as
// they ever resolve (half a millimetre, the last level's correspondences trading places). The
// start itself they read only for the run-off guard, the slide checks and what the run moved,
// each taken from the run's own start here.
constexpr double kSharedEndM = 0.001;
constexpr double kSharedEndDeg = 0.002;

// The first level of a start's run (the yaw fan and early gate with it); true when it slid so far
// that the finer levels would not bring it back within maxIcpShift.
bool siFirstLevelSlidFar(SearchState& s, const SearchPair& pair, const glm::dmat4& start, IcpOptions opt,
                         IcpResult& icp) {
    const SearchParams& p = *s.params;
    const IcpPrepared& ra = s.data[size_t(pair.a)].prepared;
    const IcpPrepared& rb = s.data[size_t(pair.b)].prepared;
    opt.lastLevel = std::max(opt.firstLevel, 0);
    const auto t0 = std::chrono::steady_clock::now();
    icpLevels(ra, rb, start, opt, &icp, s.cancel);
    siAddSeconds(s.microsFirstLevels, t0);
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    return icp.ok && p.retrySlidStarts && slidFromStart(p, icp.pose, start, sb, kSlidFarM);
}

// Where run r stood after `level` when it went on from there, else null.
const LevelEnd* siEndAt(const TrialRun& r, int32_t level) {
    if (!r.ranOn) return nullptr;
    for (const LevelEnd& e : r.ends)
        if (e.level == level) return &e;
    return nullptr;
}

// A run of an earlier trial: the trial's index and which of its runs.
struct SiRunAt {
    int64_t trial = -1;
    size_t run = 0;
};

// The earliest run of the trials of earlier from index `from` (a trial's first run before its
// second) that went on from at.level standing where `at` does, from a start of the same tilt.
SiRunAt siSharedEnd(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& earlier,
                    size_t from, const LevelEnd& at, const glm::dmat4& start) {
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    const glm::dvec3 up = glm::dmat3(start) * glm::dvec3(0.0, 0.0, 1.0);
    for (size_t k = from; k < earlier.size(); ++k) {
        const glm::dmat4& theirStart = pair.starts[size_t(earlier[k].startIndex)].pose;
        if (glm::length(glm::dmat3(theirStart) * glm::dvec3(0.0, 0.0, 1.0) - up) > 1e-12) continue;
        for (size_t r = 0; r < earlier[k].runs.size(); ++r) {
            const LevelEnd* e = siEndAt(earlier[k].runs[r], at.level);
            if (e && glm::length(siMove(e->pose, sb) - siMove(at.pose, sb)) < kSharedEndM &&
                poseAngleDeg(e->pose, at.pose) < kSharedEndDeg)
                return {int64_t(k), r};
        }
    }
    return {};
}

// The levels after at.level taken from run r (of start `theirStart`) into icp (this start's run
// as it stands at `at`, with options `done`): where r ended them, with this start's levels so
// far, its log, and its own evaluation there (which reads what the run moved from this start).
// False, icp untouched, where this start's run would have met another end: the late slide
// check, which reads the start, decides otherwise, the run-off guard may, or r ran off.
bool siTakeShared(const SearchState& s, const SearchPair& pair, const glm::dmat4& start, IcpOptions done,
                  const TrialRun& r, int32_t theirStart, const LevelEnd& at, IcpResult& icp, TrialRun& run) {
    const SearchParams& p = *s.params;
    const LevelEnd& theirs = *siEndAt(r, at.level);
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    const bool ahead = r.checked && !run.checked;  // their slide check lies after this level
    if (ahead && slidFromStart(p, r.checkPose, start, sb, kSlidLateM) != r.cut) return false;
    if (r.onward.ranOff) return false;
    const IcpResult& end = r.levelled ? r.atLast : r.onward;
    const double guard = std::max(p.icp.maxTurnDeg, 1.0) * M_PI / 180.0;
    if (end.ok && rotationAngle(end.pose * glm::inverse(start)) > guard) return false;
    IcpResult shared = end;
    shared.log = icp.log;
    shared.log += "levels after L" + std::to_string(at.level) + " as start " + std::to_string(theirStart) +
                  "'s, from one place\n";
    const size_t logAt = shared.log.size();
    shared.log.append(end.log, std::min(theirs.log, end.log.size()));
    shared.iterations = icp.iterations + end.iterations - theirs.iterations;
    shared.yawStartDeg = icp.yawStartDeg;
    shared.seconds = icp.seconds;
    // Each run's level figures start at its own first level: this run's so far, then theirs.
    const int32_t theirLevels = at.level - r.ends.front().level + 1;
    shared.levels = icp.levels + end.levels - theirLevels;
    shared.levelCount = 0;
    auto figure = [&](const IcpResult& from, int32_t k) {
        if (shared.levelCount >= 8) return;
        const size_t to = size_t(shared.levelCount++);
        shared.levelOverlap[to] = from.levelOverlap[size_t(k)];
        shared.levelTight[to] = from.levelTight[size_t(k)];
        shared.levelPlane[to] = from.levelPlane[size_t(k)];
        shared.levelRmse[to] = from.levelRmse[size_t(k)];
    };
    for (int32_t k = 0; k < icp.levelCount; ++k) figure(icp, k);
    for (int32_t k = theirLevels; k < end.levelCount; ++k) figure(end, k);
    run.ends.push_back(at);
    for (const LevelEnd& e : r.ends)
        if (e.level > at.level)
            run.ends.push_back({e.level, e.pose, e.log - theirs.log + logAt,
                                e.iterations - theirs.iterations + icp.iterations});
    if (ahead) run.checked = true, run.checkPose = r.checkPose;
    run.cut = r.cut;
    run.sharedFrom = theirStart;
    run.sharedAfter = at.level;
    if (r.levelled) {
        run.levelled = true;
        run.atLast = shared;
        done.lastLevel = int32_t(s.data[size_t(pair.a)].prepared.levels.size()) - 1;
        icpLevelsContinue(s.data[size_t(pair.a)].prepared, s.data[size_t(pair.b)].prepared, start, done,
                          shared, s.cancel);
    }
    icp = std::move(shared);
    return true;
}

// A run on past its first level (icp, options `done` through it), a level at a time, into the
// levels of the earliest earlier run where it stands where that one did, else its own: through
// the level before the last, and the last with the evaluation only while b's scanner has not slid
// past maxIcpShift by more than kSlidLateM there (the end would be refused as having left the
// start), timed into micros. True when cut so.
bool siRunOn(SearchState& s, const SearchPair& pair, const glm::dmat4& start, IcpOptions done,
             const std::vector<StartTrial>* earlier, IcpResult& icp, TrialRun& run,
             std::atomic<int64_t>& micros) {
    const SearchParams& p = *s.params;
    const IcpPrepared& ra = s.data[size_t(pair.a)].prepared;
    const IcpPrepared& rb = s.data[size_t(pair.b)].prepared;
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    const int32_t last = int32_t(ra.levels.size()) - 1;
    const bool checks = p.retrySlidStarts && last - 1 > done.lastLevel;
    const auto t0 = std::chrono::steady_clock::now();
    run.ranOn = true;
    run.seen = earlier ? int32_t(earlier->size()) : 0;
    while (done.lastLevel < last) {
        if (checks && done.lastLevel == last - 1) {
            run.checked = true;
            run.checkPose = icp.pose;
            if ((run.cut = slidFromStart(p, icp.pose, start, sb, kSlidLateM))) break;
        }
        const LevelEnd at{done.lastLevel, icp.pose, icp.log.size(), icp.iterations};
        const SiRunAt from =
            earlier && p.shareLevels ? siSharedEnd(s, pair, *earlier, 0, at, start) : SiRunAt();
        if (from.trial >= 0) {
            const StartTrial& t = (*earlier)[size_t(from.trial)];
            if (siTakeShared(s, pair, start, done, t.runs[from.run], t.startIndex, at, icp, run)) {
                s.icpShared.fetch_add(1);
                break;
            }
        }
        run.ends.push_back(at);
        icpLevelsContinue(ra, rb, start, done, icp, s.cancel, done.lastLevel + 1);
        if (!icp.ok) break;
        if (++done.lastLevel == last) {
            // The evaluation apart: a run whose levels another takes evaluates where they end.
            run.levelled = true;
            run.atLast = icp;
            icpLevelsContinue(ra, rb, start, done, icp, s.cancel);
        }
    }
    siAddSeconds(micros, t0);
    run.onward = icp;
    return run.cut;
}

}  // namespace

IcpOptions secondRunOptions(const SearchParams& p, const IcpPrepared& ra, bool firstRanOff) {
    IcpOptions tight = p.icp;
    const double span = kStartSpanCells * p.mapCell;
    while (size_t(tight.firstLevel) + 1 < ra.levels.size() &&
           ra.levels[size_t(tight.firstLevel)].gate > 1.001 * span)
        ++tight.firstLevel;
    if (!firstRanOff) tight.yawSearchDeg = 0.0;
    return tight;
}

bool slidFromStart(const SearchParams& p, const glm::dmat4& pose, const glm::dmat4& start,
                   const glm::dvec3& sb, double beyond) {
    return glm::length(siMove(pose, sb) - siMove(start, sb)) > p.maxIcpShift + beyond;
}

bool sharesAnEndSince(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                      const StartTrial& t) {
    if (!s.params->shareLevels) return false;
    const glm::dmat4& start = pair.starts[size_t(t.startIndex)].pose;
    for (const TrialRun& r : t.runs) {
        if (!r.ranOn || size_t(r.seen) >= trials.size()) continue;
        for (const LevelEnd& e : r.ends) {
            // At the level it took another's levels after, that one came before any kept since.
            if (r.sharedFrom >= 0 && e.level >= r.sharedAfter) break;
            if (siSharedEnd(s, pair, trials, size_t(r.seen), e, start).trial >= 0) return true;
        }
    }
    return false;
}

// One that leaves its start, or that the wide gate turned past the run-off guard, is run again
// with a first gate that spans only a start's own error (from the start's own yaw unless it ran
// off, secondRunOptions): in a row of alike rooms the wide gate
// let right starts (a few tenths of a metre off) slide a room along, and the place they slid to
// is another start's to try; in a narrow house it paired what a doorway scan saw of the next room
// with the first room's walls and turned right starts 30 degrees away. The second run stands only
// when it stays near its start. A run that has slid far past maxIcpShift after its first level,
// or after the level before the last, is not run on (its end is refused whatever it is): for a
// first run the second follows at once, and where that fails too the trial left its hypothesis.
// The first level is run apart from the rest to tell where the time goes, and to find the run
// of an earlier start it ends with.
void startIcp(SearchState& s, const SearchPair& pair, const glm::dmat4& start,
              const std::vector<StartTrial>* earlier, IcpResult& icp, std::array<TrialRun, 2>& runs,
              bool runAgain) {
    const SearchParams& p = *s.params;
    const IcpPrepared& ra = s.data[size_t(pair.a)].prepared;
    const IcpPrepared& rb = s.data[size_t(pair.b)].prepared;
    const glm::dvec3& sb = s.stations[size_t(pair.b)];
    const IcpOptions& opt = p.icp;
    const bool rest = !opt.evaluateOnly && size_t(std::max(opt.firstLevel, 0)) + 1 < ra.levels.size();
    IcpOptions first = opt;
    first.lastLevel = std::max(opt.firstLevel, 0);
    runs = {};
    bool slidFar = siFirstLevelSlidFar(s, pair, start, opt, icp);
    if (icp.ok && rest && !slidFar)
        slidFar = siRunOn(s, pair, start, first, earlier, icp, runs[0], s.microsOnward);
    s.icpRuns.fetch_add(1);
    if (slidFar) s.slidCut.fetch_add(1);
    const bool ranOff = !icp.ok && icp.ranOff;
    if (!p.retrySlidStarts || (!ranOff && (!icp.ok || !slidFromStart(p, icp.pose, start, sb)))) return;
    IcpOptions tight = secondRunOptions(p, ra, ranOff);
    auto leftStart = [&]() {
        if (!slidFar) return;
        icp.ok = false;
        icp.error = kLeftHypothesis;
    };
    if (tight.firstLevel == 0) return leftStart();
    // Spared, the trial ends as one whose second run failed.
    runs[1].due = true;
    if ((runs[1].spared = !runAgain)) {
        s.secondSpared.fetch_add(1);
        return leftStart();
    }
    // The second run is run on after its first level unless that level slid it so far that the
    // finer levels would not bring it back within maxIcpShift.
    IcpResult again;
    tight.lastLevel = tight.firstLevel;
    const auto t0 = std::chrono::steady_clock::now();
    icpLevels(ra, rb, start, tight, &again, s.cancel);
    siAddSeconds(s.microsRetries, t0);
    const bool slidAgain = again.ok && slidFromStart(p, again.pose, start, sb, kRetrySlidFarM);
    const bool cut = slidAgain || (again.ok && size_t(tight.firstLevel) + 1 < ra.levels.size() &&
                                   siRunOn(s, pair, start, tight, earlier, again, runs[1], s.microsRetries));
    s.icpRuns.fetch_add(1);
    if (cut) s.slidCut.fetch_add(1);
    if (again.ok && !cut && !slidFromStart(p, again.pose, start, sb))
        icp = std::move(again);
    else
        leftStart();
}

}  // namespace tolm
