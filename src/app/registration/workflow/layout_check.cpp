// The solved layout against the scanners' free space: the tests run on samples drawn once,
// the blame falls on the link whose removal parts the contradicting clouds.
#include "registration/workflow/layout_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <queue>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "analysis/parallel_for.h"
#include "registration/engines/voxel_hash.h"
#include "registration/workflow/reg_passes.h"

namespace tolm {

// Fills panorama, sample and reach per cloud, all in that cloud's own frame. The three lists are
// sized before the parallel part, and each worker writes only the entries of its own index i, so
// no lock is needed. A cloud without points or without a known station keeps its default entries
// and a reach of 0.
void prepareLayoutViews(const std::vector<const std::vector<float>*>& points,
                        const std::vector<std::array<double, 3>>& stations, const SearchParams& params,
                        const std::atomic<bool>* cancel, LayoutViews& out) {
    const size_t n = points.size();
    out.panoramas.assign(n, RangePanorama());
    out.samples.assign(n, {});
    out.reach.assign(n, 0.0);
    parallelForWorkers(
        n, 1,
        [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) {
                // The flag is read once per cloud, so a cancelled run leaves the clouds not yet
                // reached at their defaults.
                if (cancel && cancel->load()) return;
                const std::vector<float>* pts = points[i];
                // A NaN x marks a station as unknown. The station list may also be shorter than
                // the list of clouds.
                if (!pts || i >= stations.size() || std::isnan(stations[i][0])) continue;
                const glm::dvec3 st(stations[i][0], stations[i][1], stations[i][2]);
                // Clamped while still signed: a negative setting cast straight to uint64_t would
                // become a huge count.
                const uint64_t most = uint64_t(std::max<int64_t>(params.panoramaPoints, 1));
                out.panoramas[i].buildForScan(*pts, st, params.panoramaCellDeg, most);
                // The same draw as the search's own free-space sample: never by the points' order.
                const uint64_t count = pts->size() / 3;
                const uint64_t limit =
                    pointDrawLimit(count, uint64_t(std::max<int64_t>(params.freeSpaceSamples, 1)));
                std::vector<float>& s = out.samples[i];
                std::vector<double> dist;
                for (uint64_t k = 0; k < count; ++k) {
                    const float* q = &(*pts)[3 * k];
                    // The draw is made from the coordinates alone, so points with identical
                    // coordinates are all kept or all dropped.
                    if (std::isnan(q[0]) || pointDraw(q[0], q[1], q[2]) > limit) continue;
                    s.insert(s.end(), q, q + 3);
                    dist.push_back(glm::length(glm::dvec3(q[0], q[1], q[2]) - st));
                }
                if (!dist.empty()) {
                    // The 98th percentile keeps a few stray far points from stretching the reach:
                    // of 200 distances, index 196 is taken and the three larger ones are passed
                    // over. The index stays below the size, and a single distance gives index 0.
                    const size_t at = dist.size() * 98 / 100;
                    std::nth_element(dist.begin(), dist.begin() + std::ptrdiff_t(at), dist.end());
                    out.reach[i] = dist[at];
                }
            }
        },
        nullptr, 0.0f, 0.0f);
}

// Moves each sample point by pose into the panorama's frame and compares its distance from the
// scanner with the range seen in that direction. Clearly nearer is violating, about equal is
// agreeing, and farther is only tested, since it may be hidden. With r = 10, absMargin 0.05 and
// relMargin 0.01 the margin is 0.15: 9.8 violates, 10.1 agrees and 10.2 is neither. A panorama
// that is not valid gives the default counts.
LayoutSight layoutSight(const RangePanorama& panorama, const std::vector<float>& sample,
                        const glm::dmat4& pose, double absMargin, double relMargin) {
    LayoutSight s;
    if (!panorama.valid) return s;
    for (size_t k = 0; k + 2 < sample.size(); k += 3) {
        const glm::dvec3 q =
            glm::dvec3(pose * glm::dvec4(sample[k], sample[k + 1], sample[k + 2], 1.0)) - panorama.station;
        const double dist = glm::length(q);
        // Written as a negation so that a NaN distance also lands here, where it gets the range
        // 1e30 below and is skipped. Near points go into their own two counts and never reach
        // tested, violating or agreeing, so they sway only layoutScannerInside.
        if (!(dist >= kLayoutNearStationM)) {
            // A point practically at the station has no usable direction to look up.
            const double r = dist > 1e-6 ? panorama.minRangeAround(q) : 1e30;
            if (!(r <= 1e29)) continue;
            ++s.nearTested;
            s.nearViolating += dist < r - (r * relMargin + absMargin) ? 1 : 0;
            continue;
        }
        const double r = panorama.minRangeAround(q);
        // Ranges above 1e29 stand for directions with nothing seen, and the negation also drops
        // NaN. Such points count nowhere, so an unseen direction speaks neither for nor against
        // the pose.
        if (!(r <= 1e29)) continue;
        ++s.tested;
        const double margin = r * relMargin + absMargin;
        if (dist < r - margin)
            ++s.violating;
        else if (dist <= r + margin)
            ++s.agreeing;
    }
    return s;
}

// Takes both a minimum count and at least half of the near points tested. With insideMin 20, 30
// violating of 50 passes (60 >= 50), while 30 of 70 does not (60 < 70). An insideMin of 0 or less
// turns the test off.
bool layoutScannerInside(const LayoutSight& s, int32_t insideMin) {
    return insideMin > 0 && s.nearViolating >= insideMin && 2 * s.nearViolating >= s.nearTested;
}

// The share is taken over violating and agreeing points only, so hidden points do not dilute it:
// 30 violating and 70 agreeing give 0.3 however many were tested. The -1 for a view that saw
// neither lies below any real share, so it cannot pass as a contradiction.
double layoutContradiction(const LayoutSight& s) {
    const int32_t seen = s.violating + s.agreeing;
    return seen > 0 ? double(s.violating) / double(seen) : -1.0;
}

namespace {

// A meeting's sights as the memo keeps them: its two clouds, the move of b into a's frame and
// the margins, bit for bit.
LayoutSightMemo::Key lcSightKey(const LayoutMeeting& m, const glm::dmat4& rel, const SearchParams& p) {
    // Slot 0 packs the pair, slots 1 to 16 hold the matrix column by column, and 17 and 18 the
    // margins. Anything else that changes what layoutSight counts would need a slot here too, or
    // old counts would be recalled for new settings.
    LayoutSightMemo::Key key{};
    // The casts to uint32_t keep a negative b from spreading its sign bits over a's half. The pair
    // 2 and 5 gives 0x0000000200000005.
    key[0] = uint64_t(uint32_t(m.a)) << 32 | uint32_t(m.b);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) std::memcpy(&key[size_t(1 + 4 * c + r)], &rel[c][r], sizeof(double));
    // Bits are compared, not values, so a move that differs in its last bit is a miss and is
    // simply tested afresh.
    std::memcpy(&key[17], &p.freeSpaceAbsMargin, sizeof(double));
    std::memcpy(&key[18], &p.freeSpaceRelMargin, sizeof(double));
    return key;
}

// The call's memo: none where it was kept for other views.
LayoutSightMemo* lcMemoOf(const LayoutCheckIn& in) {
    // A memo without views is bound to this call's views, and from then on it serves only those.
    // They are told apart by address, so the contents behind that address must stay as they were
    // while the memo is in use.
    if (!in.memo || (in.memo->views && in.memo->views != in.views)) return nullptr;
    in.memo->views = in.views;
    return in.memo;
}

// The meetings whose sights memo holds take them (marked 1); keys: every meeting's key (none
// without a memo).
std::vector<uint8_t> lcRecallSights(const LayoutSightMemo* memo, const LayoutCheckIn& in,
                                    std::vector<LayoutMeeting>& out, std::vector<LayoutSightMemo::Key>& keys) {
    std::vector<uint8_t> known(out.size(), 0);
    if (!memo) return known;
    // The keys stay empty without a memo, which layoutMeetings relies on when it stores the new
    // sights.
    keys.resize(out.size());
    for (size_t k = 0; k < out.size(); ++k) {
        LayoutMeeting& m = out[k];
        // The move must be built by the same expression as in layoutMeetings, since the key
        // matches to the bit.
        keys[k] = lcSightKey(m, glm::inverse(in.moves[size_t(m.a)]) * in.moves[size_t(m.b)], in.params);
        if (const auto it = memo->sights.find(keys[k]); it != memo->sights.end()) {
            m.bInA = it->second.first, m.aInB = it->second.second;
            known[k] = 1;
        }
    }
    return known;
}

}  // namespace

// Gathers the pairs worth testing, takes their sights from the memo or from layoutSight in both
// directions, then judges each pair. The pairs come out with a < b in ascending order, whatever
// the number of workers. Without views the result is empty, and clouds beyond the shortest of the
// five lists are ignored.
std::vector<LayoutMeeting> layoutMeetings(const LayoutCheckIn& in) {
    std::vector<LayoutMeeting> out;
    if (!in.views) return out;
    const LayoutViews& v = *in.views;
    const size_t n =
        std::min({v.panoramas.size(), v.samples.size(), v.reach.size(), in.moves.size(), in.placed.size()});
    // The skip pairs are matched in either order.
    auto skipped = [&](size_t a, size_t b) {
        for (const auto& [x, y] : in.skip)
            if ((size_t(x) == a && size_t(y) == b) || (size_t(x) == b && size_t(y) == a)) return true;
        return false;
    };
    for (size_t a = 0; a < n; ++a) {
        if (!in.placed[a] || !v.panoramas[a].valid) continue;
        const glm::dvec3 sa = glm::dvec3(in.moves[a] * glm::dvec4(v.panoramas[a].station, 1.0));
        for (size_t b = a + 1; b < n; ++b) {
            if (!in.placed[b] || !v.panoramas[b].valid || skipped(a, b)) continue;
            // This filter and the two after it apply only when their list has exactly n entries;
            // any other length switches the filter off. They drop pairs that are both held, pairs
            // on the same side, and pairs in different components.
            if (in.held.size() == n && in.held[a] && in.held[b]) continue;
            if (in.sides.size() == n && in.sides[a] == in.sides[b]) continue;
            if (in.component.size() == n && in.component[a] != in.component[b]) continue;
            const glm::dvec3 sb = glm::dvec3(in.moves[b] * glm::dvec4(v.panoramas[b].station, 1.0));
            // With reaches of 30 and 25, scanners 60 apart are dropped here before any sample is
            // tested.
            if (glm::length(sa - sb) > v.reach[a] + v.reach[b]) continue;  // neither can see the other
            LayoutMeeting m;
            m.a = int32_t(a);
            m.b = int32_t(b);
            out.push_back(m);
        }
    }
    const SearchParams& p = in.params;
    // A mutual clash needs the lower of the two shares to reach least and the higher to reach
    // peak. Estimated stations can only raise these bars: with contradictShare 0.1, contradictPeak
    // 0.3 and estimatedShare 0.2, least becomes 0.2 and peak stays 0.3.
    const double least =
        in.estimatedStations ? std::max(in.contradictShare, in.estimatedShare) : in.contradictShare;
    const double peak =
        in.estimatedStations ? std::max(in.contradictPeak, in.estimatedShare) : in.contradictPeak;
    LayoutSightMemo* memo = lcMemoOf(in);
    std::vector<LayoutSightMemo::Key> keys;
    // The memo is read before the parallel part and written after it, so the workers never touch
    // it and it needs no lock.
    const std::vector<uint8_t> known = lcRecallSights(memo, in, out, keys);
    parallelForWorkers(
        out.size(), 1,
        [&](uint64_t b, uint64_t e) {
            for (uint64_t k = b; k < e; ++k) {
                LayoutMeeting& m = out[k];
                const size_t a = size_t(m.a), c = size_t(m.b);
                const glm::dmat4 rel = glm::inverse(in.moves[a]) * in.moves[c];  // c's frame into a's
                if (!known[k]) {
                    m.bInA = layoutSight(v.panoramas[a], v.samples[c], rel, p.freeSpaceAbsMargin,
                                         p.freeSpaceRelMargin);
                    m.aInB = layoutSight(v.panoramas[c], v.samples[a], glm::inverse(rel), p.freeSpaceAbsMargin,
                                         p.freeSpaceRelMargin);
                }
                // The verdict is worked out anew for recalled sights too, because the thresholds
                // are not part of the memo's key.
                const double ab = layoutContradiction(m.bInA), ba = layoutContradiction(m.aInB);
                // Evidence from one direction alone must also be a set part of all tested points,
                // hidden ones included. With contradictBulk 0.5 and 200 tested, at least 100 must
                // violate.
                auto bulk = [&](const LayoutSight& s, double share) {
                    return share >= in.contradictShare && s.violating >= in.contradictMin &&
                           double(s.violating) >= in.contradictBulk * double(s.tested);
                };
                // Any of three grounds is enough while freeSpaceTest is on: both directions
                // contradict, one does so in bulk, or a scanner stands inside the other cloud's
                // matter. A direction that saw nothing has share -1, which blocks the first ground
                // for any least of 0 or more, but not the other two.
                m.clash =
                    p.freeSpaceTest && ((std::min(ab, ba) >= least && std::max(ab, ba) >= peak &&
                                         m.bInA.violating + m.aInB.violating >= in.contradictMin) ||
                                        (!in.estimatedStations && in.oneWayBulk && (bulk(m.bInA, ab) || bulk(m.aInB, ba))) ||
                                        layoutScannerInside(m.bInA, in.insideMin) ||
                                        layoutScannerInside(m.aInB, in.insideMin));
                // Neither clashing nor agreeing when one way contradicts much and the other little.
                m.agree = std::max(ab, ba) < in.contradictShare && m.bInA.agreeing >= in.agreeMin &&
                          m.aInB.agreeing >= in.agreeMin;
            }
        },
        nullptr, 0.0f, 0.0f);
    // Only newly tested pairs are stored. Without a memo keys is empty, so the null memo is never
    // followed.
    for (size_t k = 0; k < keys.size(); ++k)
        if (!known[k]) memo->sights.emplace(keys[k], std::make_pair(out[k].bInA, out[k].aInB));
    return out;
}

namespace {

// Disjoint sets: up holds each cloud's parent, and a root is its own parent. Two clouds lie in the
// same part exactly when find gives the same root.
struct LcSets {
    std::vector<int32_t> up;
    explicit LcSets(size_t n) : up(n) { std::iota(up.begin(), up.end(), 0); }
    // Shortens the path as it climbs, so even a lookup writes to up. That is why the helpers take
    // LcSets by non-const reference, and why one set must not be shared between threads.
    int32_t find(int32_t x) {
        while (up[size_t(x)] != x) x = up[size_t(x)] = up[size_t(up[size_t(x)])];
        return x;
    }
    void join(int32_t a, int32_t b) { up[size_t(find(a))] = find(b); }
};

// The parts the links make, without the links at positions without and alsoWithout.
LcSets lcComponents(size_t n, const std::vector<LayoutLink>& links, size_t without, size_t alsoWithout = SIZE_MAX) {
    LcSets s(n);
    for (size_t k = 0; k < links.size(); ++k) {
        const LayoutLink& l = links[k];
        // A position past the last link leaves nothing out, which is how callers ask for the parts
        // of the whole layout. Links with an end outside the clouds join nothing.
        if (k == without || k == alsoWithout || l.a < 0 || l.b < 0 || size_t(l.a) >= n || size_t(l.b) >= n) continue;
        s.join(l.a, l.b);
    }
    return s;
}

// How many clouds lie in the parts ra and rb.
std::pair<size_t, size_t> lcSideSizes(size_t n, LcSets& rest, int32_t ra, int32_t rb) {
    size_t sideA = 0, sideB = 0;
    for (size_t c = 0; c < n; ++c) {
        const int32_t r = rest.find(int32_t(c));
        sideA += r == ra;
        sideB += r == rb;
    }
    return {sideA, sideB};
}

// What leaving link k out does to the clashes: the clashes it parts less the agreements it
// parts, and the clouds it cuts off from the fixed cloud (the smaller side when none is
// fixed); false when the link parts no clash.
bool lcBlame(size_t n, LcSets& all, const std::vector<LayoutLink>& links, const std::vector<LayoutMeeting>& meetings,
             int32_t fixedCloud, size_t k, int& score, size_t& cut) {
    auto inRange = [&](int32_t x) { return x >= 0 && size_t(x) < n; };
    const LayoutLink& l = links[k];
    if (!inRange(l.a) || !inRange(l.b)) return false;
    LcSets rest = lcComponents(n, links, k);
    const int32_t ra = rest.find(l.a), rb = rest.find(l.b);
    if (ra == rb) return false;  // another chain still joins its clouds
    int parted = 0, agreementsParted = 0;
    for (const LayoutMeeting& m : meetings) {
        // A meeting whose clouds no chain joins even with all links in place cannot be blamed on a
        // link.
        if (!inRange(m.a) || !inRange(m.b) || all.find(m.a) != all.find(m.b)) continue;
        if (rest.find(m.a) == rest.find(m.b)) continue;
        parted += m.clash ? 1 : 0;
        agreementsParted += m.agree ? 1 : 0;
    }
    if (parted == 0) return false;
    const auto [sideA, sideB] = lcSideSizes(n, rest, ra, rb);
    cut = std::min(sideA, sideB);
    // The side without the fixed cloud is the one that would come loose. In the chain 0-1-2-3 with
    // cloud 0 fixed, leaving out 1-2 cuts off 2 and 3, so cut is 2. If the fixed cloud is in
    // neither side, the smaller size stands.
    if (inRange(fixedCloud)) {
        const int32_t rf = rest.find(fixedCloud);
        if (rf == ra)
            cut = sideB;
        else if (rf == rb)
            cut = sideA;
    }
    // This can be negative: one clash and three agreements parted give -2. Callers must go by the
    // return value, not by the sign of the score.
    score = parted - agreementsParted;
    return true;
}

}  // namespace

// Returns the position in links of the one to leave out, or -1 when no clash lies within a joined
// part. The highest lcBlame score wins, then the fewest clouds cut off, then the lowest weight,
// then the earlier link. If no single link parts a clash, it falls back to the chain search below.
int32_t layoutLinkToLeaveOut(int32_t clouds, const std::vector<LayoutLink>& links,
                             const std::vector<LayoutMeeting>& meetings, int32_t fixedCloud) {
    if (clouds <= 0) return -1;
    const size_t n = size_t(clouds);
    auto inRange = [&](int32_t x) { return x >= 0 && size_t(x) < n; };
    LcSets all = lcComponents(n, links, links.size());
    std::vector<const LayoutMeeting*> clashes;
    for (const LayoutMeeting& m : meetings)
        if (m.clash && inRange(m.a) && inRange(m.b) && all.find(m.a) == all.find(m.b)) clashes.push_back(&m);
    if (clashes.empty()) return -1;

    int32_t best = -1;
    int bestScore = 0;
    size_t bestCut = 0;
    for (size_t k = 0; k < links.size(); ++k) {
        int score = 0;
        size_t cut = 0;
        if (!lcBlame(n, all, links, meetings, fixedCloud, k, score, cut)) continue;
        // The test best < 0 lets the first candidate in even with a negative score; bestScore's
        // starting 0 is no threshold.
        const bool better = best < 0 || score > bestScore || (score == bestScore && cut < bestCut) ||
                            (score == bestScore && cut == bestCut && links[k].weight < links[size_t(best)].weight);
        if (better) {
            best = int32_t(k);
            bestScore = score;
            bestCut = cut;
        }
    }
    if (best >= 0) return best;

    // Loops hold the clash together: the weakest link on the shortest chain between its clouds.
    const LayoutMeeting& m = *clashes.front();
    std::vector<std::vector<std::pair<int32_t, int32_t>>> next(n);  // (cloud, link)
    for (size_t k = 0; k < links.size(); ++k)
        if (inRange(links[k].a) && inRange(links[k].b)) {
            next[size_t(links[k].a)].emplace_back(links[k].b, int32_t(k));
            next[size_t(links[k].b)].emplace_back(links[k].a, int32_t(k));
        }
    // Here -2 means not reached, -1 marks the start, and any other value is the link by which the
    // cloud was first reached.
    std::vector<int32_t> via(n, -2);
    std::queue<int32_t> q;
    via[size_t(m.a)] = -1;
    q.push(m.a);
    // Breadth first, so the first arrival at m.b comes over the fewest links; weights play no part
    // until the walk back.
    while (!q.empty() && via[size_t(m.b)] == -2) {
        const int32_t c = q.front();
        q.pop();
        for (const auto& [d, k] : next[size_t(c)])
            if (via[size_t(d)] == -2) {
                via[size_t(d)] = k;
                q.push(d);
            }
    }
    if (via[size_t(m.b)] == -2) return -1;
    int32_t weakest = -1;
    // Walks from m.b back to m.a, whose -1 ends the loop, stepping each time to the link's other
    // end. On equal weights the link nearer m.b stays chosen.
    for (int32_t c = m.b; via[size_t(c)] >= 0;) {
        const int32_t k = via[size_t(c)];
        if (weakest < 0 || links[size_t(k)].weight < links[size_t(weakest)].weight) weakest = k;
        c = links[size_t(k)].a == c ? links[size_t(k)].b : links[size_t(k)].a;
    }
    return weakest;
}

namespace {

// The clashes (meeting indices) leaving link k out parts; empty when another chain joins its clouds.
std::vector<size_t> lcClashesParted(size_t n, LcSets& all, const std::vector<LayoutLink>& links,
                                    const std::vector<LayoutMeeting>& meetings, size_t k) {
    // Indices are gathered in ascending order, so layoutRivalLinks can compare two of these lists
    // directly with !=.
    std::vector<size_t> out;
    auto inRange = [&](int32_t x) { return x >= 0 && size_t(x) < n; };
    if (!inRange(links[k].a) || !inRange(links[k].b)) return out;
    LcSets rest = lcComponents(n, links, k);
    if (rest.find(links[k].a) == rest.find(links[k].b)) return out;
    for (size_t i = 0; i < meetings.size(); ++i) {
        const LayoutMeeting& m = meetings[i];
        if (m.clash && inRange(m.a) && inRange(m.b) && all.find(m.a) == all.find(m.b) &&
            rest.find(m.a) != rest.find(m.b))
            out.push_back(i);
    }
    return out;
}

}  // namespace

// Rivals are the links that part exactly the same clashes as the chosen one, so the clashes alone
// cannot tell them apart. In the chain 0-1-2-3 with a single clash between 0 and 3, each link is a
// rival of the other two. At most max are returned, best score first.
std::vector<int32_t> layoutRivalLinks(int32_t clouds, const std::vector<LayoutLink>& links,
                                      const std::vector<LayoutMeeting>& meetings, int32_t fixedCloud, int32_t chosen,
                                      size_t max) {
    std::vector<int32_t> out;
    if (clouds <= 0 || chosen < 0 || size_t(chosen) >= links.size()) return out;
    const size_t n = size_t(clouds);
    LcSets all = lcComponents(n, links, links.size());
    const std::vector<size_t> parted = lcClashesParted(n, all, links, meetings, size_t(chosen));
    // Without this stop, every link that parts no clash would match the chosen one's empty list.
    if (parted.empty()) return out;
    std::vector<std::pair<int, int32_t>> ranked;  // (score, link)
    for (size_t k = 0; k < links.size(); ++k) {
        int score = 0;
        size_t cut = 0;
        if (int32_t(k) == chosen || lcClashesParted(n, all, links, meetings, k) != parted ||
            !lcBlame(n, all, links, meetings, fixedCloud, k, score, cut))
            continue;
        ranked.emplace_back(score, int32_t(k));
    }
    // Stable, so links with equal scores keep their order in links; cut and weight are not
    // consulted here.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (size_t i = 0; i < ranked.size() && i < max; ++i) out.push_back(ranked[i].second);
    return out;
}

// Collects the clouds whose place hangs on another link that scores exactly as the chosen one
// does. Unlike layoutRivalLinks, such a link need not part the same clashes. The result is in
// ascending order without duplicates, and empty when the chosen link parts no clash.
std::vector<int32_t> layoutCloudsInDoubt(int32_t clouds, const std::vector<LayoutLink>& links,
                                         const std::vector<LayoutMeeting>& meetings, int32_t fixedCloud,
                                         int32_t chosen) {
    std::vector<int32_t> out;
    if (clouds <= 0 || chosen < 0 || size_t(chosen) >= links.size()) return out;
    const size_t n = size_t(clouds);
    LcSets all = lcComponents(n, links, links.size());
    int chosenScore = 0;
    size_t cut = 0;
    if (!lcBlame(n, all, links, meetings, fixedCloud, size_t(chosen), chosenScore, cut)) return out;
    std::vector<uint8_t> doubted(n, 0);
    for (size_t k = 0; k < links.size(); ++k) {
        int score = 0;
        if (int32_t(k) == chosen || !lcBlame(n, all, links, meetings, fixedCloud, k, score, cut) ||
            score != chosenScore)
            continue;
        // What this link alone holds once the chosen one is out: the side away from the fixed
        // cloud, or the smaller side (both when equal) when neither holds it.
        LcSets rest = lcComponents(n, links, k, size_t(chosen));
        const int32_t ra = rest.find(links[k].a), rb = rest.find(links[k].b);
        const auto [sideA, sideB] = lcSideSizes(n, rest, ra, rb);
        // Both links are out here, so the fixed cloud may sit in a third part. In the chain
        // 0-1-2-3 with 0 fixed, 0-1 chosen and 2-3 scoring the same, the parts are {0}, {1,2} and
        // {3}; the smaller side is taken, so only cloud 3 is in doubt.
        const int32_t rf = fixedCloud >= 0 && size_t(fixedCloud) < n ? rest.find(fixedCloud) : -1;
        const bool takeA = rf == rb || (rf != ra && sideA <= sideB);
        const bool takeB = rf == ra || (rf != rb && sideB <= sideA);
        for (size_t c = 0; c < n; ++c) {
            const int32_t r = rest.find(int32_t(c));
            if ((takeA && r == ra) || (takeB && r == rb)) doubted[c] = 1;
        }
    }
    for (size_t c = 0; c < n; ++c)
        if (doubted[c]) out.push_back(int32_t(c));
    return out;
}

namespace {

// Both bounds are strict. The distance is the translation of the move between the two poses, so it
// is measured at the frame's origin and not at points far from it.
bool lcWithin(const glm::dmat4& x, const glm::dmat4& y, double metres, double degrees) {
    const glm::dmat4 e = glm::inverse(x) * y;
    return rotationAngleDeg(e) < degrees && glm::length(glm::dvec3(e[3])) < metres;
}

bool lcSamePlace(const glm::dmat4& x, const glm::dmat4& y) {
    return lcWithin(x, y, kTwinSamePlaceM, kTwinSamePlaceDeg);
}

bool lcWithinStartSpan(const glm::dmat4& x, const glm::dmat4& y) {
    return lcWithin(x, y, kReadingSpanM, kReadingSpanDeg);
}

}  // namespace

// Compares each cloud's pose relative to the fixed cloud in the two layouts, so a move shared by a
// whole layout cancels out. The result is empty unless both layouts have the same number of
// clouds, full lists and the same placed, fixed cloud.
std::vector<int32_t> layoutCloudsPlacedApart(const LayoutCheckIn& a, int32_t fixedA, const LayoutCheckIn& b,
                                             int32_t fixedB) {
    std::vector<int32_t> out;
    const size_t n = a.moves.size();
    auto ready = [&](const LayoutCheckIn& in, int32_t f) {
        return in.moves.size() == n && in.placed.size() == n && in.component.size() == n && f >= 0 &&
               size_t(f) < n && in.placed[size_t(f)];
    };
    if (!ready(a, fixedA) || !ready(b, fixedB) || fixedA != fixedB) return out;
    const size_t f = size_t(fixedA);
    for (size_t c = 0; c < n; ++c) {
        auto with = [&](const LayoutCheckIn& in) {
            // A cloud in another component has no chain to the fixed one, so its relative pose
            // would mean nothing.
            return in.placed[c] && in.component[c] == in.component[f];
        };
        if (c == f || !with(a) || !with(b)) continue;
        const glm::dmat4 x = glm::inverse(a.moves[f]) * a.moves[c], y = glm::inverse(b.moves[f]) * b.moves[c];
        if (!lcWithinStartSpan(x, y)) out.push_back(int32_t(c));
    }
    return out;
}

// Returns the clash-free pose with the most agreements, provided the clean poses match in place
// and some other place was refused. Clean poses with 5 and 8 agreements at one place plus a
// clashing pose elsewhere give the one with 8; without that pose elsewhere the answer is -1.
int32_t layoutSettledPlace(const std::vector<TwinPlace>& places) {
    auto same = lcSamePlace;
    int32_t settled = -1;
    for (size_t k = 0; k < places.size(); ++k) {
        if (places[k].clashes > 0) continue;
        if (places[k].agreements == 0) return -1;  // a place nothing refuses
        // Two clean places leave the choice open, so neither is taken.
        if (settled >= 0 && !same(places[size_t(settled)].pose, places[k].pose)) return -1;
        if (settled < 0 || places[k].agreements > places[size_t(settled)].agreements) settled = int32_t(k);
    }
    if (settled < 0) return -1;
    // The same place refused on another of its poses is no settled place, and a twin whose
    // poses are all one place had its rival left out of them: nothing here refused it.
    bool rivalRefused = false;
    for (const TwinPlace& p : places) {
        const bool here = same(places[size_t(settled)].pose, p.pose);
        if (p.clashes > 0 && here) return -1;
        rivalRefused = rivalRefused || !here;
    }
    return rivalRefused ? settled : -1;
}

namespace {

// The first place no fit there clashes at, and what holds it: its fits (indices), the readings
// (pairs) among them, whether one agrees, whether other scans' views agree with one, and whether
// every fit elsewhere clashes. False when there is no such place or one of its fits clashes.
struct LcBridgeSide {
    std::vector<int32_t> members;
    size_t readings = 0;
    // othersClash starts true and is only ever lowered, so it also holds when there is no fit
    // elsewhere at all.
    bool agrees = false, otherViews = false, othersClash = true;
};

bool lcCleanPlace(const std::vector<BridgePlace>& places, bool (*same)(const glm::dmat4&, const glm::dmat4&),
                  LcBridgeSide& out) {
    for (size_t k = 0; k < places.size(); ++k) {
        // Only the first clash-free fit is followed; the function returns while handling it, one
        // way or the other. When it returns false, out may be partly filled and must not be used.
        if (places[k].clashes > 0) continue;
        std::vector<int64_t> readings;
        for (size_t j = 0; j < places.size(); ++j) {
            const bool here = same(places[k].side, places[j].side);
            if (here && places[j].clashes > 0) return false;  // the place refused by one of its fits
            if (!here) out.othersClash = out.othersClash && places[j].clashes > 0;
            if (!here) continue;
            out.members.push_back(int32_t(j));
            out.agrees = out.agrees || places[j].agreements > 0;
            out.otherViews = out.otherViews || places[j].otherAgreements >= kBridgeOtherViews;
            const int64_t r = places[j].reading;
            // Fits of the same reading count once, but a negative reading counts each time:
            // readings 4, 4, 7, -1, -1 make four.
            if (r < 0 || std::find(readings.begin(), readings.end(), r) == readings.end()) readings.push_back(r);
        }
        out.readings = readings.size();
        return true;
    }
    return false;
}

}  // namespace

std::vector<int32_t> layoutBridgedPlace(const std::vector<BridgePlace>& places) {
    LcBridgeSide p;
    // Another clean place leaves the side as undecided as the search left it.
    if (!lcCleanPlace(places, lcSamePlace, p) || !p.othersClash) return {};
    // Needs one agreeing fit and at least kBridgeMinPairs readings at the place, and then hands
    // back the indices of all fits there.
    return p.agrees && p.readings >= kBridgeMinPairs ? p.members : std::vector<int32_t>();
}

namespace {

// Of a clean place's fits (lcCleanPlace), the one other scans' views agree with most; -1 when the
// place does not stand: another clean place, or no other view agreeing.
int32_t lcMostViewedFit(const std::vector<BridgePlace>& places, bool (*same)(const glm::dmat4&, const glm::dmat4&)) {
    LcBridgeSide p;
    if (!lcCleanPlace(places, same, p) || !p.othersClash || !p.otherViews) return -1;
    // There is at least one member here, because otherViews is only set along with one. On a tie
    // the earlier fit stays.
    int32_t best = p.members.front();
    for (int32_t m : p.members)
        if (places[size_t(m)].otherAgreements > places[size_t(best)].otherAgreements) best = m;
    return best;
}

}  // namespace

int32_t layoutProvisionalPlace(const std::vector<BridgePlace>& places) {
    return lcMostViewedFit(places, lcSamePlace);
}

// The same choice as layoutProvisionalPlace, but fits count as one place within the kReadingSpan
// limits instead of the kTwinSamePlace ones.
int32_t layoutReadingPlace(const std::vector<BridgePlace>& places) {
    return lcMostViewedFit(places, lcWithinStartSpan);
}

namespace {

// Compares where the two moves put both far scanners rather than their raw translations, since a
// small turn about a distant origin can make the translations differ widely while the scanners
// barely shift.
bool lcMovesAgree(const AcrossReading& x, const AcrossReading& y) {
    if (rotationAngleDeg(glm::inverse(x.move) * y.move) >= kTwinSamePlaceDeg) return false;
    for (const glm::dvec3& s : {x.farScanner, y.farScanner})
        if (glm::length(glm::dvec3(x.move * glm::dvec4(s, 1.0)) - glm::dvec3(y.move * glm::dvec4(s, 1.0))) >=
            kTwinSamePlaceM)
            return false;
    return true;
}

}  // namespace

// For each reading, counts the different far clouds whose readings agree with its move, its own
// included, and returns the first reading with the highest count. Agreeing readings from clouds 7,
// 7 and 9 count as two, so one cloud read repeatedly cannot confirm itself. Returns -1 when no
// count reaches kAcrossAgreeMin.
int32_t sideReadElsewhere(const std::vector<AcrossReading>& readings) {
    int32_t best = -1;
    size_t bestClouds = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
        std::vector<uint64_t> clouds;
        for (const AcrossReading& r : readings)
            if (lcMovesAgree(readings[i], r) && std::find(clouds.begin(), clouds.end(), r.farCloud) == clouds.end())
                clouds.push_back(r.farCloud);
        if (clouds.size() >= kAcrossAgreeMin && clouds.size() > bestClouds) {
            best = int32_t(i);
            bestClouds = clouds.size();
        }
    }
    return best;
}

}  // namespace tolm
