// A search pair's pose tried in a solved layout, and the trials of the pairs refused on their
// share that reach a side apart.
#include "registration/workflow/layout_trials.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "registration/workflow/reg_solve.h"

namespace tolm {

namespace {

// The side a trial moves, named by its far cloud's part (a cloud alone by itself).
int64_t ltSideKey(const TrialLayout& l, const std::vector<uint8_t>& moving) {
    // The first moving cloud names the side. A cloud in no part gets a negative key, so cloud 0
    // alone is -1 and cloud 3 alone is -4, which can't meet a part number (0 or above).
    for (size_t p = 0; p < moving.size(); ++p)
        if (moving[p]) return l.part[p] >= 0 ? int64_t(l.part[p]) : -1 - int64_t(p);
    return 0;
}

}  // namespace

// Flags the clouds that move when the pair's far cloud does. Empty means the pair can't be tried,
// and movesB is to be read only when the result is not empty.
std::vector<uint8_t> trialMoving(const TrialLayout& l, const BlockResult& r, bool& movesB) {
    const size_t n = l.part.size();
    std::vector<uint8_t> moving;
    if (r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n) return moving;
    const int32_t pa = l.part[size_t(r.a)], pb = l.part[size_t(r.b)];
    // Exactly one of the two clouds must stand in the fixed part. With fixed part 0, parts 0 and 2
    // go on, while 0 and 0 or 1 and 2 give nothing.
    if (l.fixedPart < 0 || (pa == l.fixedPart) == (pb == l.fixedPart)) return moving;
    movesB = pa == l.fixedPart;
    const size_t far = movesB ? size_t(r.b) : size_t(r.a);
    moving.assign(n, 0);
    // A far cloud in no part moves alone: without the test for part 0 or above, every other cloud
    // marked -1 would move with it.
    for (size_t p = 0; p < n; ++p) moving[p] = p == far || (l.part[far] >= 0 && l.part[p] == l.part[far]);
    // One held cloud anywhere in the side rules out the whole trial, since the side moves as one
    // piece. Clouds past the end of held count as not held.
    for (size_t p = 0; p < n; ++p)
        if (moving[p] && p < l.held.size() && l.held[p]) return {};
    return moving;
}

// Lays the moving side where searchPose puts it and counts what it meets there. Expects moving and
// movesB from trialMoving for the same pair, which has also checked r.a and r.b; shift returns the
// side's move in the layout's frame.
TwinPlace trialPlace(const GlobalSearchJob& job, const TrialLayout& l, const BlockResult& r,
                     const glm::dmat4& searchPose, const std::vector<uint8_t>& moving, bool movesB,
                     glm::dmat4& shift, LayoutSightMemo* memo) {
    const size_t n = job.ids.size();
    LayoutCheckIn in;
    in.views = &job.views;
    in.memo = memo;
    in.params = searchParamsFor(0);
    in.params.freeSpaceTest = job.args.freeSpaceGate;
    in.moves.assign(n, glm::dmat4(1.0));
    in.placed.assign(n, 0);
    in.sides.assign(n, -1);
    for (size_t p = 0; p < n; ++p) {
        // Clouds neither moving nor in the fixed part stay unplaced, so they can't clash or agree.
        in.placed[p] = moving[p] || l.part[p] == l.fixedPart;
        in.sides[p] = int8_t(moving[p]);
    }
    // searchPose works between clouds already carried by their search transforms; taking those out
    // on both ends leaves b's own frame into a's.
    const glm::dmat4 rel =
        glm::inverse(job.transforms[size_t(r.a)]) * searchPose * job.transforms[size_t(r.b)];
    // Solves shift * world[b] = world[a] * rel, or the reverse when a moves. For plain shifts
    // along x with world[a] 2, rel 3 and world[b] 1, shift is 4 and b lands at 5.
    shift = movesB ? l.world[size_t(r.a)] * rel * glm::inverse(l.world[size_t(r.b)])
                   : l.world[size_t(r.b)] * glm::inverse(rel) * glm::inverse(l.world[size_t(r.a)]);
    for (size_t p = 0; p < n; ++p)
        in.moves[p] = (moving[p] ? shift * l.world[p] : l.world[p]) * l.fromViews[p];
    TwinPlace place;
    place.pose = rel;
    for (const LayoutMeeting& m : layoutMeetings(in)) {
        place.clashes += m.clash ? 1 : 0;
        place.agreements += m.agree ? 1 : 0;
        const bool own = (m.a == r.a && m.b == r.b) || (m.a == r.b && m.b == r.a);
        place.otherAgreements += m.agree && !own ? 1 : 0;
    }
    return place;
}

// The largest rmse a fit of these two clouds may have. A cloud of kind 2 on either side selects
// the parameters of kind 2 for the pair.
double searchRmseGate(const GlobalSearchJob& job, size_t a, size_t b) {
    const bool outdoor =
        (a < job.kinds.size() && job.kinds[a] == 2) || (b < job.kinds.size() && job.kinds[b] == 2);
    const SearchParams p = searchParamsFor(outdoor ? 2 : 0);
    double noise = 0.0;
    // Root mean square of the two noises: 0.006 and 0.008 give about 0.0071. An unknown one adds
    // zero, and with both unknown the plain gate stands.
    for (size_t c : {a, b})
        noise += c < job.noise.size() && job.noise[c] > 0.0 ? job.noise[c] * job.noise[c] / 2.0 : 0.0;
    return noise > 0.0 ? noiseScaledRmseGate(p, p.maxRmse, std::sqrt(noise)) : p.maxRmse;
}

// Recognises the refusal by its text, so this holds only while r.text still carries the search's
// wording.
bool shareRefused(const GlobalSearchJob& job, const BlockResult& r) {
    if (r.ok || !r.icp.ok || !isShareGate(r.text)) return false;
    return r.icp.structureMatched > 0 && r.icp.rmse <= searchRmseGate(job, size_t(r.a), size_t(r.b));
}

std::vector<PoseHypothesis> shareRefusedFits(const GlobalSearchJob& job, const BlockResult& r) {
    if (r.ok) return {};
    // Fits kept by the search are returned as they are; only a result without them is tested and
    // turned into a single fit from its own pose.
    if (!r.shareRefused.empty()) return r.shareRefused;
    if (!shareRefused(job, r)) return {};
    PoseHypothesis h;
    h.startIndex = r.startIndex;
    h.pose = r.pose;
    h.icp = r.icp;
    h.nearestStation = r.nearestStation;
    return {h};
}

// Tries each refused fit that joins the fixed part to another side, grouped by side. Without a
// usable function every result is tried.
std::map<int64_t, TrialSide> bridgeTrials(const GlobalSearchJob& job, const TrialLayout& l,
                                          const std::function<bool(size_t)>& usable, LayoutSightMemo* memo) {
    std::map<int64_t, TrialSide> sides;
    for (size_t i = 0; i < job.results.size(); ++i) {
        const BlockResult& r = job.results[i];
        if (usable && !usable(i)) continue;
        const std::vector<PoseHypothesis> fits = shareRefusedFits(job, r);
        if (fits.empty()) continue;
        bool movesB = true;
        const std::vector<uint8_t> moving = trialMoving(l, r, movesB);
        if (moving.empty()) continue;
        TrialSide& side = sides[ltSideKey(l, moving)];
        if (side.ids.empty())  // every trial of one side moves the same clouds
            for (size_t p = 0; p < moving.size(); ++p)
                if (moving[p]) side.ids.push_back(job.ids[p]);
        // Where the pair puts the side's first cloud: one place for every pair that agrees.
        const size_t first = size_t(std::find(moving.begin(), moving.end(), uint8_t(1)) - moving.begin());
        for (const PoseHypothesis& h : fits) {
            glm::dmat4 shift(1.0);
            const TwinPlace t = trialPlace(job, l, r, h.pose, moving, movesB, shift, memo);
            // places, results and fits grow together, so one index names the same fit in all
            // three. The result's index serves as the reading, making several fits of one pair
            // count once.
            side.places.push_back({shift * l.world[first], t.clashes, t.agreements, int64_t(i), t.otherAgreements});
            side.results.push_back(i);
            side.fits.push_back(h);
        }
    }
    return sides;
}

// Works on its own copy of the layout, which each round changes. A side paired only with another
// side waits: if A pairs with the fixed part and B only with A, round 0 can lay A and round 1 B,
// marked throughLaid.
std::vector<ReadingLay> readingLays(const GlobalSearchJob& job, TrialLayout l, const std::function<bool(size_t)>& usable,
                                    LayoutSightMemo* memo) {
    std::vector<ReadingLay> out;
    const size_t n = job.ids.size();
    if (l.fixedPart < 0 || l.part.size() != n || l.world.size() != n) return out;
    for (size_t round = 0; round < n; ++round) {
        const size_t before = out.size();
        for (auto& [key, side] : bridgeTrials(job, l, usable, memo)) {
            const int32_t k = layoutReadingPlace(side.places);
            if (k < 0 || side.ids.empty()) continue;
            const size_t first = size_t(std::find(job.ids.begin(), job.ids.end(), side.ids.front()) - job.ids.begin());
            ReadingLay lay;
            lay.place = k;
            lay.throughLaid = round > 0;
            // The place holds shift * world[first], so the inverse gives the shift back. It must
            // be read before side is moved away below, and first must be the same cloud
            // bridgeTrials used, which the front of ids is.
            lay.shift = side.places[size_t(k)].side * glm::inverse(l.world[first]);
            lay.side = std::move(side);
            out.push_back(std::move(lay));
        }
        // With nothing laid the layout is unchanged, and another round would repeat the same
        // trials.
        if (out.size() == before) break;
        // What this round laid stands with the fixed part for the next: each side moved once.
        for (size_t i = before; i < out.size(); ++i)
            for (uint64_t id : out[i].side.ids) {
                const size_t p = size_t(std::find(job.ids.begin(), job.ids.end(), id) - job.ids.begin());
                if (p >= n) continue;
                l.world[p] = out[i].shift * l.world[p];
                l.part[p] = l.fixedPart;
            }
    }
    return out;
}

// Turns a refused result into an accepted one. Once ok is set, shareRefusedFits returns nothing
// for it, so bridgeTrials passes it by. A start index outside r.starts leaves the earlier start
// fields standing.
void takeBridgedFit(BlockResult& r, const PoseHypothesis& h) {
    if (h.startIndex >= 0 && size_t(h.startIndex) < r.starts.size()) {
        r.startIndex = h.startIndex;
        r.startPose = r.starts[size_t(h.startIndex)].startPose;
        r.startScore = r.starts[size_t(h.startIndex)].score;
        r.startPreScore = r.starts[size_t(h.startIndex)].preScore;
    }
    r.pose = h.pose;
    r.icp = h.icp;
    r.nearestStation = h.nearestStation;
    r.ok = true;
    r.text.clear();
    r.freeSettled = true;  // every other place clashes
    r.layoutSettled = true;
}

// Returns positions in laid, ascending, not cloud ids.
std::vector<size_t> laidToGoBack(const std::vector<uint64_t>& laid,
                                 const std::unordered_map<uint64_t, int32_t>& states, uint64_t fixedCloud) {
    std::vector<size_t> back;
    for (size_t k = 0; k < laid.size(); ++k)
        if (!placedWithFixedCloud(states, fixedCloud, laid[k])) back.push_back(k);
    return back;
}

TrialLayout trialLayoutOfSolve(const GlobalSearchJob& job, const std::vector<int32_t>& part,
                               const std::vector<glm::dmat4>& world, int32_t fixedPosition) {
    TrialLayout l;
    const size_t n = job.ids.size();
    l.part = part;
    l.world = world;
    // Clouds the solve gave no entry become parts of none, at the identity, so every later index
    // up to n is valid.
    l.part.resize(n, -1);
    l.world.resize(n, glm::dmat4(1.0));
    l.held.assign(n, 0);
    for (size_t p = 0; p < n; ++p) l.fromViews.push_back(searchViewFrame(job, p));
    // Stays negative when the fixed cloud itself is in no part, and trialMoving then refuses every
    // pair.
    if (fixedPosition >= 0 && size_t(fixedPosition) < n) l.fixedPart = l.part[size_t(fixedPosition)];
    return l;
}

}  // namespace tolm
