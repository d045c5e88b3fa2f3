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
#include "shell/gui/app.h"

namespace {

// The solved layout as the trials see it: each cloud's part (-1 not placed), where it stands,
// and its move from where its view was made.
struct RtLayout {
    std::vector<int32_t> part;
    std::vector<glm::dmat4> world, fromViews;
    std::vector<uint8_t> held;  // locked: no trial moves it
    int32_t fixedPart = -1;
};

RtLayout rtLayout(const App& a) {
    const tolm::GlobalSearchJob& job = a.globalSearchJob;
    const size_t n = job.ids.size();
    RtLayout l;
    l.part.assign(n, -1);
    l.world.assign(n, glm::dmat4(1.0));
    l.held.assign(n, 0);
    for (size_t p = 0; p < n; ++p) {
        l.fromViews.push_back(tolm::searchViewFrame(job, p));
        const int k = a.cloudSlotById(job.ids[p]);
        if (k < 0 || !a.clouds[size_t(k)].cloud) continue;
        l.world[p] = a.clouds[size_t(k)].transform;
        l.held[p] = a.clouds[size_t(k)].pose.transformLocked;
        const auto st = a.regSolveStates.find(job.ids[p]);
        if (st == a.regSolveStates.end() || (st->second & 15) == 3) continue;
        l.part[p] = st->second >> 4;
        if ((st->second & 15) == 1 && (l.fixedPart < 0 || job.ids[p] == a.regFixedCloud))
            l.fixedPart = l.part[p];
    }
    return l;
}

// Which clouds a trial of pair r moves: the side away from the fixed cloud's part (a cloud not
// placed alone, or a bundle placed apart). Only that part is tried against: a bundle apart is
// aligned among itself, perhaps by one wrong pair, and would settle a twin as wrongly. Empty
// when neither of the pair's clouds is in that part, both are, or the side to move holds a
// locked cloud.
std::vector<uint8_t> rtMoving(const RtLayout& l, const tolm::BlockResult& r, bool& movesB) {
    const size_t n = l.part.size();
    const int32_t pa = l.part[size_t(r.a)], pb = l.part[size_t(r.b)];
    std::vector<uint8_t> moving;
    if (l.fixedPart < 0 || (pa == l.fixedPart) == (pb == l.fixedPart)) return moving;
    movesB = pa == l.fixedPart;
    const size_t far = movesB ? size_t(r.b) : size_t(r.a);
    moving.assign(n, 0);
    for (size_t p = 0; p < n; ++p) moving[p] = p == far || (l.part[far] >= 0 && l.part[p] == l.part[far]);
    for (size_t p = 0; p < n; ++p)
        if (moving[p] && l.held[p]) return {};
    return moving;
}

// Pair r's pose (the search's, b into a in the common frame its clouds started in) tried: the
// moving clouds shifted to it, met against the fixed cloud's part. shift: the moving clouds' move.
tolm::TwinPlace rtTry(const App& a, const RtLayout& l, const tolm::BlockResult& r,
                      const glm::dmat4& searchPose, const std::vector<uint8_t>& moving, bool movesB,
                      glm::dmat4& shift) {
    const tolm::GlobalSearchJob& job = a.globalSearchJob;
    const size_t n = job.ids.size();
    tolm::LayoutCheckIn in;
    in.views = &job.views;
    in.params = tolm::searchParamsFor(0);
    in.params.freeSpaceTest = job.args.freeSpaceGate;
    in.moves.assign(n, glm::dmat4(1.0));
    in.placed.assign(n, 0);
    in.sides.assign(n, -1);
    for (size_t p = 0; p < n; ++p) {
        in.placed[p] = moving[p] || l.part[p] == l.fixedPart;
        in.sides[p] = int8_t(moving[p]);
    }
    const glm::dmat4 rel =
        glm::inverse(job.transforms[size_t(r.a)]) * searchPose * job.transforms[size_t(r.b)];
    shift = movesB ? l.world[size_t(r.a)] * rel * glm::inverse(l.world[size_t(r.b)])
                   : l.world[size_t(r.b)] * glm::inverse(rel) * glm::inverse(l.world[size_t(r.a)]);
    for (size_t p = 0; p < n; ++p)
        in.moves[p] = (moving[p] ? shift * l.world[p] : l.world[p]) * l.fromViews[p];
    tolm::TwinPlace place;
    place.pose = rel;
    for (const tolm::LayoutMeeting& m : tolm::layoutMeetings(in)) {
        place.clashes += m.clash ? 1 : 0;
        place.agreements += m.agree ? 1 : 0;
    }
    return place;
}

// Each place the search kept for pair r tried.
std::vector<tolm::TwinPlace> rtPlaces(const App& a, const RtLayout& l, const tolm::BlockResult& r,
                                      const std::vector<uint8_t>& moving, bool movesB) {
    std::vector<tolm::TwinPlace> out;
    glm::dmat4 shift(1.0);
    for (const tolm::PoseHypothesis& h : r.hypotheses)
        out.push_back(rtTry(a, l, r, h.pose, moving, movesB, shift));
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

// Whether pair r was refused for how little it has in common alone (its share or its count of
// structure matched), on a fit the search's RMSE gate passes: a doorway scan sees a yard through
// one opening, and the yard scan sees the house from outside, so what they share is a small part
// of each. Alone that is no evidence; two such pairs that agree, against the layout, are.
bool rtShareRefused(const tolm::GlobalSearchJob& job, const tolm::BlockResult& r) {
    static const char* const kShareGates[] = {"overlap", "structure overlap", "structure points"};
    if (r.ok || !r.icp.ok ||
        std::find(std::begin(kShareGates), std::end(kShareGates), r.text) == std::end(kShareGates))
        return false;
    const size_t a = size_t(r.a), b = size_t(r.b);
    const bool outdoor =
        (a < job.kinds.size() && job.kinds[a] == 2) || (b < job.kinds.size() && job.kinds[b] == 2);
    const tolm::SearchParams p = tolm::searchParamsFor(outdoor ? 2 : 0);
    double noise = 0.0;
    for (size_t c : {a, b})
        noise += c < job.noise.size() && job.noise[c] > 0.0 ? job.noise[c] * job.noise[c] / 2.0 : 0.0;
    const double gate = noise > 0.0 ? tolm::noiseScaledRmseGate(p, p.maxRmse, std::sqrt(noise)) : p.maxRmse;
    return r.icp.structureMatched > 0 && r.icp.rmse <= gate;
}

// The side a trial moves, named by its far cloud's part (a cloud alone by itself).
int64_t rtSideKey(const RtLayout& l, const std::vector<uint8_t>& moving) {
    for (size_t p = 0; p < moving.size(); ++p)
        if (moving[p]) return l.part[p] >= 0 ? int64_t(l.part[p]) : -1 - int64_t(p);
    return 0;
}

std::string rtBridgeNote(int clouds, const std::vector<std::string>& names) {
    if (names.empty() || clouds == 0) return {};
    const std::string list = rtNameList(names);
    return std::to_string(clouds) + (clouds == 1 ? " cloud" : " clouds") +
           " placed by pairs that share little (" + list +
           "): each alone had too little in common to be accepted; they put the clouds in one place, "
           "which the placed layout contradicts nowhere, and every other place the search found clashes.";
}

}  // namespace

std::string App::globalSearchSettleTwins(int& ambiguous) {
    tolm::GlobalSearchJob& job = globalSearchJob;
    const size_t n = job.ids.size();
    if (n < 2 || job.transforms.size() != n || job.views.panoramas.size() != n) return {};
    std::vector<std::string> names;
    // One pair a round, the best agreed: each settled pair moves clouds the others are tried against.
    for (size_t round = 0; round < job.results.size(); ++round) {
        const RtLayout l = rtLayout(*this);
        int32_t best = -1, bestPlace = -1, bestAgree = 0;
        for (size_t i = 0; i < job.results.size(); ++i) {
            const tolm::BlockResult& r = job.results[i];
            if (!tolm::isTwinResult(r, n) || cloudSlotById(job.ids[size_t(r.a)]) < 0 ||
                cloudSlotById(job.ids[size_t(r.b)]) < 0)
                continue;
            bool movesB = true;
            const std::vector<uint8_t> moving = rtMoving(l, r, movesB);
            if (moving.empty()) continue;
            const std::vector<tolm::TwinPlace> places = rtPlaces(*this, l, r, moving, movesB);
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
        if (!globalSearchTakePair(r)) break;
        names.push_back(guidedName(job.ids[size_t(r.a)]) + " - " + guidedName(job.ids[size_t(r.b)]));
        dropLastSolve();
        solvePoseGraph();
        ambiguous += regSolveAmbiguous;
    }
    return rtNote(names);
}

namespace {

// The pairs refused on their share that reach one side apart from the fixed cloud's part, each
// tried in the layout: the results, their places, and the side's clouds.
struct RtSide {
    std::vector<size_t> results;
    std::vector<tolm::BridgePlace> places;
    std::vector<uint64_t> ids;
};

std::map<int64_t, RtSide> rtBridgeTrials(const App& a, const RtLayout& l) {
    const tolm::GlobalSearchJob& job = a.globalSearchJob;
    std::map<int64_t, RtSide> sides;
    for (size_t i = 0; i < job.results.size(); ++i) {
        const tolm::BlockResult& r = job.results[i];
        if (!rtShareRefused(job, r) || a.cloudSlotById(job.ids[size_t(r.a)]) < 0 ||
            a.cloudSlotById(job.ids[size_t(r.b)]) < 0)
            continue;
        bool movesB = true;
        const std::vector<uint8_t> moving = rtMoving(l, r, movesB);
        if (moving.empty()) continue;
        glm::dmat4 shift(1.0);
        const tolm::TwinPlace t = rtTry(a, l, r, r.pose, moving, movesB, shift);
        RtSide& side = sides[rtSideKey(l, moving)];
        if (side.ids.empty())  // every trial of one side moves the same clouds
            for (size_t p = 0; p < moving.size(); ++p)
                if (moving[p]) side.ids.push_back(job.ids[p]);
        // Where the pair puts the side's first cloud: one place for every pair that agrees.
        const size_t first = size_t(std::find(moving.begin(), moving.end(), uint8_t(1)) - moving.begin());
        side.places.push_back({shift * l.world[first], t.clashes, t.agreements});
        side.results.push_back(i);
    }
    return sides;
}

}  // namespace

std::string App::globalSearchBridgeApart() {
    tolm::GlobalSearchJob& job = globalSearchJob;
    const size_t n = job.ids.size();
    if (n < 2 || job.transforms.size() != n || job.views.panoramas.size() != n) return {};
    std::vector<std::string> names;
    int clouds = 0;
    // One side a round: each placed side is part of what the next is tried against.
    for (size_t round = 0; round < n; ++round) {
        const std::map<int64_t, RtSide> sides = rtBridgeTrials(*this, rtLayout(*this));
        const RtSide* taken = nullptr;
        for (const auto& [key, side] : sides) {
            const std::vector<int32_t> members = tolm::layoutBridgedPlace(side.places);
            for (int32_t m : members) {
                tolm::BlockResult& r = job.results[side.results[size_t(m)]];
                r.ok = true;
                r.text.clear();
                r.freeSettled = true;  // every other place clashes
                r.layoutSettled = true;
                if (!globalSearchTakePair(r)) continue;
                names.push_back(guidedName(job.ids[size_t(r.a)]) + " - " + guidedName(job.ids[size_t(r.b)]));
                taken = &side;
            }
            if (taken) break;
        }
        if (!taken) break;
        dropLastSolve();
        solvePoseGraph();
        for (uint64_t id : taken->ids) {
            const auto st = regSolveStates.find(id);
            clouds +=
                st != regSolveStates.end() && ((st->second & 15) == 1 || (st->second & 15) == 2) ? 1 : 0;
        }
    }
    return rtBridgeNote(clouds, names);
}
