// The joined scans tested as one layout, and the links each contradiction puts in doubt.
#include "registration/workflow/guided_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <queue>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "registration/engines/pair_candidates.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/layout_check.h"

namespace tolm {

namespace {

// A station with a NaN or infinite coordinate counts as unknown.
bool glFinite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Fills in a station that is not finite and leaves a known one alone. With no points, or no floor
// spot found, the station stays unknown, so callers must still be ready for that.
void guidedEstimateStation(const std::vector<float>& points, glm::dvec3& station, const glm::dvec3& fileOrigin) {
    if (glFinite(station) || points.empty()) return;
    const glm::dvec3 spot = estimateFloorSpot(points);
    if (!glFinite(spot)) return;
    // The floor spot lies on the floor, so the scanner is put above it by the fixed height before
    // it is compared with the file's origin.
    station = spot + glm::dvec3(0.0, 0.0, kScannerAboveFloorSpot);
    // The estimate gives way to the file's own origin where the points clearly show the scanner
    // there.
    if (scannerClearlyAt(points, fileOrigin, station)) station = fileOrigin;
}

namespace {

// The scans as the run left them, looked at from their scanners once for every round of a check.
struct GlViews {
    // Maps a scan's id to its index in scans. The meetings, moves and tested links all speak in
    // these indices, so the views must be prepared from the same list in the same order.
    std::map<uint64_t, int32_t> position;
    LayoutViews views;
};

// Points and stations are pushed for each scan, even one whose points are null, so that index i
// means the same scan in both lists and in position.
void glPrepare(const std::vector<GuidedLayoutScan>& scans, const SearchParams& params, GlViews& v) {
    std::vector<const std::vector<float>*> points;
    std::vector<std::array<double, 3>> stations;
    for (size_t i = 0; i < scans.size(); ++i) {
        v.position[scans[i].id] = int32_t(i);
        points.push_back(scans[i].points);
        stations.push_back({scans[i].station.x, scans[i].station.y, scans[i].station.z});
    }
    prepareLayoutViews(points, stations, params, nullptr, v.views);
}

// The meetings of the scans one part of links joins; a pair that is itself a link was judged by
// its own search and is not tested. Empty when fewer than two scans are joined.
std::vector<LayoutMeeting> glMeetings(const std::vector<GuidedLayoutScan>& scans,
                                      const std::vector<CloudLink>& links, const SearchParams& params,
                                      const GlViews& v) {
    // The parts are worked out anew from the links passed in, so leaving a link out between rounds
    // can split a part in two.
    CloudBundles parts;
    computeBundles(links, parts);
    LayoutCheckIn in;
    in.params = params;
    // The points stand where the run put them: no scan moves.
    in.moves.assign(scans.size(), glm::dmat4(1.0));
    // A scan starts as not placed with component -1 and takes part once a link joins it and it has
    // points.
    in.placed.assign(scans.size(), 0);
    in.component.assign(scans.size(), -1);
    for (size_t i = 0; i < scans.size(); ++i) {
        const auto part = parts.bundleOf.find(scans[i].id);
        if (part == parts.bundleOf.end() || !scans[i].points) continue;
        in.placed[i] = 1;
        in.component[i] = part->second;
    }
    if (std::count(in.placed.begin(), in.placed.end(), 1) < 2) return {};
    // Links to a scan outside the list have no index to skip and are passed over.
    for (const CloudLink& l : links) {
        const auto a = v.position.find(l.idA), b = v.position.find(l.idB);
        if (a != v.position.end() && b != v.position.end()) in.skip.emplace_back(a->second, b->second);
    }
    // The views depend on the points and stations and not on the links, so the rounds of a check
    // share one set and do not prepare it again.
    in.views = &v.views;
    return layoutMeetings(in);
}

std::vector<std::pair<uint64_t, uint64_t>> glClashes(const std::vector<GuidedLayoutScan>& scans,
                                                     const std::vector<LayoutMeeting>& meetings) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const LayoutMeeting& m : meetings)
        if (m.clash) out.emplace_back(scans[size_t(m.a)].id, scans[size_t(m.b)].id);
    return out;
}

// The chosen link and each link blamed as much: the scans such a link alone holds are in doubt
// too, and it is the link that holds them (one end in doubt, the other not).
std::vector<size_t> glBlamedAsMuch(int32_t n, const std::vector<LayoutLink>& tested,
                                   const std::vector<LayoutMeeting>& meetings, int32_t fixedAt, int32_t chosen) {
    // The chosen link comes first, and the loop below passes over it so that it is not listed
    // twice.
    std::vector<size_t> out{size_t(chosen)};
    std::vector<uint8_t> doubted(size_t(n), 0);
    // On a chain 0-1-2-3 with scans 2 and 3 in doubt, link 1-2 has one end in doubt and is blamed,
    // while link 2-3 has both ends in doubt and is not.
    for (int32_t c : layoutCloudsInDoubt(n, tested, meetings, fixedAt, chosen)) doubted[size_t(c)] = 1;
    for (size_t j = 0; j < tested.size(); ++j)
        if (int32_t(j) != chosen && doubted[size_t(tested[j].a)] != doubted[size_t(tested[j].b)]) out.push_back(j);
    return out;
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> guidedLayoutClashes(const std::vector<GuidedLayoutScan>& scans,
                                                               const std::vector<CloudLink>& links,
                                                               const SearchParams& params) {
    GlViews v;
    glPrepare(scans, params, v);
    return glClashes(scans, glMeetings(scans, links, params, v));
}

// Works in rounds: find the clashes, blame the link that best explains them together with those
// blamed as much, leave these out and test again, until no clash remains or no link can be chosen.
std::vector<GuidedContradictedLink> guidedBlamedLinks(const std::vector<GuidedLayoutScan>& scans,
                                                      const std::vector<CloudLink>& links,
                                                      const SearchParams& params, uint64_t anchor) {
    std::vector<GuidedContradictedLink> out;
    GlViews v;
    glPrepare(scans, params, v);
    const auto fixed = v.position.find(anchor);
    // An anchor that is not among the scans gives -1, so the choice of link is made with no fixed
    // scan.
    const int32_t fixedAt = fixed == v.position.end() ? -1 : fixed->second;
    std::vector<uint8_t> blamed(links.size(), 0);
    for (int round = 0; round < kLayoutCheckRounds; ++round) {
        std::vector<CloudLink> rest;
        std::vector<size_t> restAt;
        // restAt carries each remaining link back to its index in links. With link 1 of four
        // already blamed, rest holds links 0, 2 and 3, and its entry 1 is link 2.
        for (size_t k = 0; k < links.size(); ++k)
            if (!blamed[k]) rest.push_back(links[k]), restAt.push_back(k);
        const std::vector<LayoutMeeting> meetings = glMeetings(scans, rest, params, v);
        const auto clashes = glClashes(scans, meetings);
        if (clashes.empty()) break;
        std::vector<LayoutLink> tested;
        std::vector<size_t> testedAt;
        // Links with an end outside the scans cannot be tested and drop out here, so tested needs
        // its own way back to the caller's indices, testedAt.
        for (size_t i = 0; i < rest.size(); ++i) {
            const auto a = v.position.find(rest[i].idA), b = v.position.find(rest[i].idB);
            if (a == v.position.end() || b == v.position.end()) continue;
            tested.push_back({a->second, b->second, rest[i].overlap});
            testedAt.push_back(restAt[i]);
        }
        const int32_t n = int32_t(scans.size());
        // The last round chooses nothing on purpose. Clashes still standing then go to the branch
        // below, which doubts the whole chain, instead of ending the loop unanswered.
        const int32_t k =
            round + 1 < kLayoutCheckRounds ? layoutLinkToLeaveOut(n, tested, meetings, fixedAt) : -1;
        // The indices that come back refer to rest and are mapped through restAt before they are
        // stored.
        if (k < 0) {
            // Nothing to choose between the links: every one on the chain is in doubt.
            for (const GuidedContradictedLink& c : guidedContradictedLinks(rest, clashes))
                out.push_back({restAt[c.link], c.byX, c.byY});
            break;
        }
        // The first clash of the round is recorded as the evidence for each link blamed in it.
        const auto [x, y] = clashes.front();
        for (size_t j : glBlamedAsMuch(n, tested, meetings, fixedAt, k)) {
            // The index into tested goes through testedAt, so the mark lands on the caller's link
            // and the next round builds rest without it.
            blamed[testedAt[j]] = 1;
            out.push_back({testedAt[j], x, y});
        }
    }
    // Each link is blamed once (a blamed link leaves the rounds after it).
    std::sort(out.begin(), out.end(), [](const GuidedContradictedLink& a, const GuidedContradictedLink& b) {
        return a.link < b.link;
    });
    return out;
}

// For each clashing pair, finds a shortest chain of links between the two scans and names the
// links on it, since one of them must be wrong if the two cannot stand as they do.
std::vector<GuidedContradictedLink> guidedContradictedLinks(const std::vector<CloudLink>& links,
                                                            const std::vector<std::pair<uint64_t, uint64_t>>& clashes) {
    std::map<uint64_t, std::vector<size_t>> at;  // id -> its links
    for (size_t k = 0; k < links.size(); ++k) {
        at[links[k].idA].push_back(k);
        at[links[k].idB].push_back(k);
    }
    std::vector<GuidedContradictedLink> out;
    // A link on the chains of several clashes is reported once, with the first clash that reached
    // it.
    std::vector<char> named(links.size(), 0);
    for (const auto& [x, y] : clashes) {
        // Breadth first from x: the link each scan was first reached by.
        std::map<uint64_t, size_t> via;
        std::queue<uint64_t> open;
        open.push(x);
        // The start gets an index past the last link as a mark that no link led to it. The walk
        // back stops at x before it would use that value.
        via[x] = links.size();
        // The search ends as soon as y is reached. The map via also serves as the visited set:
        // emplace fails for a scan already reached, which keeps loops from running on and the
        // chain as short as possible.
        while (!open.empty() && !via.count(y)) {
            const uint64_t id = open.front();
            open.pop();
            for (size_t k : at[id]) {
                const uint64_t next = links[k].idA == id ? links[k].idB : links[k].idA;
                if (via.emplace(next, k).second) open.push(next);
            }
        }
        // With no chain between the two scans, there is no link to blame for this clash.
        if (!via.count(y)) continue;
        // Walks back from y to x. With links 0: 1-2, 1: 2-3 and 2: 3-4 and a clash of 1 and 4, it
        // goes from 4 over link 2 to 3, over link 1 to 2 and over link 0 to 1.
        for (uint64_t id = y; id != x;) {
            const size_t k = via[id];
            if (!named[k]) {
                named[k] = 1;
                out.push_back({k, x, y});
            }
            id = links[k].idA == id ? links[k].idB : links[k].idA;
        }
    }
    std::sort(out.begin(), out.end(),
              [](const GuidedContradictedLink& a, const GuidedContradictedLink& b) { return a.link < b.link; });
    return out;
}

// For each join with other possible poses, tries the part it carries at the joined pose and at the
// others, and tells whether the meetings with the remaining scans settle it for the joined one.
// False means not settled, which is not the same as wrong.
std::vector<bool> guidedTwinsSettledByLayout(const std::vector<GuidedLayoutScan>& scans,
                                             const std::vector<glm::dmat4>& transforms,
                                             const std::vector<CloudLink>& links,
                                             const std::vector<GuidedTwinJoin>& joins, const SearchParams& params) {
    std::vector<bool> out(joins.size(), false);
    // Two scans have just the join's own pair, which is left out of the test, so a third is needed
    // for any evidence. The transforms are read by scan index and must match the scans one to one.
    if (scans.size() < 3 || transforms.size() != scans.size()) return out;
    std::map<uint64_t, int32_t> position;
    std::vector<const std::vector<float>*> points;
    std::vector<std::array<double, 3>> stations;
    for (size_t i = 0; i < scans.size(); ++i) {
        position[scans[i].id] = int32_t(i);
        points.push_back(scans[i].points);
        stations.push_back({scans[i].station.x, scans[i].station.y, scans[i].station.z});
    }
    LayoutViews views;
    prepareLayoutViews(points, stations, params, nullptr, views);
    for (size_t j = 0; j < joins.size(); ++j) {
        const GuidedTwinJoin& t = joins[j];
        const auto a = position.find(t.idA), b = position.find(t.idB);
        if (a == position.end() || b == position.end() || t.otherRelatives.empty()) continue;
        // The scans the links reach from idB without this join: the part its pose carries.
        std::vector<CloudLink> rest;
        for (const CloudLink& l : links)
            if (!((l.idA == t.idA && l.idB == t.idB) || (l.idA == t.idB && l.idB == t.idA))) rest.push_back(l);
        CloudBundles parts;
        computeBundles(rest, parts);
        std::vector<uint8_t> carried(scans.size(), 0);
        const auto partB = parts.bundleOf.find(t.idB), partA = parts.bundleOf.find(t.idA);
        // B is carried even when no other link holds it and it belongs to no part.
        carried[size_t(b->second)] = 1;
        if (partB != parts.bundleOf.end()) {
            // When A and B are still joined without this link, moving B's part would take A along,
            // so the other poses cannot be tried and the answer stays false.
            if (partA != parts.bundleOf.end() && partA->second == partB->second) continue;  // a loop holds it
            for (size_t i = 0; i < scans.size(); ++i) {
                const auto p = parts.bundleOf.find(scans[i].id);
                if (p != parts.bundleOf.end() && p->second == partB->second) carried[i] = 1;
            }
        }
        LayoutCheckIn in;
        in.params = params;
        in.views = &views;
        in.placed.assign(scans.size(), 0);
        // Scans that no link joins count here too, as long as they have points. They stay where
        // they are and can speak for or against a pose.
        for (size_t i = 0; i < scans.size(); ++i) in.placed[i] = scans[i].points ? 1 : 0;
        // Only a carried scan against one left in place meets, the join's own pair aside.
        for (int32_t x = 0; x < int32_t(scans.size()); ++x)
            for (int32_t y = x + 1; y < int32_t(scans.size()); ++y)
                if (carried[size_t(x)] == carried[size_t(y)] || (x == a->second && y == b->second) ||
                    (y == a->second && x == b->second))
                    in.skip.emplace_back(x, y);
        // The first entry is the joined pose, tried with no move, and the other poses follow in
        // their given order. The final test for index 0 relies on this.
        std::vector<GuidedBundleMeet> meets;
        std::vector<glm::dmat4> moves{glm::dmat4(1.0)};
        const glm::dmat4& ta = transforms[size_t(a->second)];
        const glm::dmat4& tb = transforms[size_t(b->second)];
        // The points already stand in the shared frame, so the move first undoes B's present pose
        // and then sets B where the other pose puts it. With A at 0, B at 5 m and another relative
        // of 7 m, the part shifts by 2 m, and a scan behind B at 9 m goes to 11 m.
        for (const glm::dmat4& rel : t.otherRelatives) moves.push_back(ta * rel * glm::inverse(tb));
        for (const glm::dmat4& move : moves) {
            // The moves are reset for each pose. One move for the whole carried part keeps the
            // scans within it fixed to each other.
            in.moves.assign(scans.size(), glm::dmat4(1.0));
            for (size_t i = 0; i < scans.size(); ++i)
                if (carried[i]) in.moves[i] = move;
            GuidedBundleMeet m;
            for (const LayoutMeeting& meeting : layoutMeetings(in)) {
                m.clashes += meeting.clash ? 1 : 0;
                m.agrees += meeting.agree ? 1 : 0;
            }
            meets.push_back(m);
        }
        // Any answer other than index 0, the joined pose, leaves the join unsettled.
        out[j] = guidedTwinSettledBy(meets, 1) == 0;
    }
    return out;
}

}  // namespace tolm
