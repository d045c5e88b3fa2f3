// The pure rules of guided registration: sides and times, labels, the project line's guided
// part, and the judgement of a pose (sure or not, and its one-line summary).
#include "registration/workflow/guided_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "registration/workflow/guided_join_hold.h"
#include "registration/workflow/tilt_note.h"

namespace tolm {

// Entries are compared one by one with an absolute tolerance of 1e-9. The test is written as a
// negated <=, so a NaN entry counts as different, and a matrix holding one does not even equal
// itself.
bool sameTransform(const glm::dmat4& a, const glm::dmat4& b) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(a[c][r] - b[c][r]) <= 1e-9)) return false;
    return true;
}

// Takes copies, so sorting leaves the caller's order alone. Repeats count: {1, 1, 2} and {1, 2}
// are different here.
bool sameIdSet(std::vector<uint64_t> a, std::vector<uint64_t> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Picks an existing value and does not interpolate; the rank is rounded down. With four values and
// q = 0.5 it is floor(3 * 0.5) = 1, the second smallest. The caller's vector is left reordered by
// nth_element, so anything that relies on its order must be done before the call.
double quantileOf(std::vector<float>& values, double q) {
    if (values.empty()) return 0.0;
    const double n1 = static_cast<double>(values.size() - 1);
    size_t k = static_cast<size_t>(std::floor(n1 * std::clamp(q, 0.0, 1.0)));
    k = std::min(k, values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return static_cast<double>(values[k]);
}

// Gives every listed cloud a finite time, so that those without a clock keep their place in the
// open order. An untimed one follows the timed one before it by small steps: 10, none, none, 14
// has a gap of 4 and a step of 4 / 5, which gives 10, 10.8, 11.6, 14.
std::unordered_map<uint64_t, double> guidedOrderTimes(const std::vector<std::pair<uint64_t, double>>& openOrder) {
    std::unordered_map<uint64_t, double> out;
    std::vector<double> timed;
    for (const auto& [id, t] : openOrder)
        if (std::isfinite(t)) timed.push_back(t);
    // With no clock at all the position in the list serves as the time. Returning here also
    // guarantees that the search for the first timed entry below ends.
    if (timed.empty()) {
        for (size_t i = 0; i < openOrder.size(); ++i) out[openOrder[i].first] = double(i);
        return out;
    }
    std::sort(timed.begin(), timed.end());
    // The smallest positive distance between two times. Equal times are passed over, since a gap
    // of 0 would put every untimed cloud on the same time; 0 therefore means "none found yet".
    double gap = 0.0;
    for (size_t i = 1; i < timed.size(); ++i)
        if (timed[i] > timed[i - 1] && (gap == 0.0 || timed[i] - timed[i - 1] < gap)) gap = timed[i] - timed[i - 1];
    // Divided by one more than the number of entries, so even a long row of untimed clouds stays
    // short of the next later time. With one distinct time only, the gap is taken as 1.
    const double step = (gap > 0.0 ? gap : 1.0) / double(openOrder.size() + 1);
    size_t first = 0;
    while (!std::isfinite(openOrder[first].second)) ++first;
    // Those opened before the first timed cloud count backwards from it: two of them in front of
    // time 10 with step 0.5 get 9 and 9.5.
    for (size_t i = 0; i < first; ++i) out[openOrder[i].first] = openOrder[first].second - double(first - i) * step;
    double last = openOrder[first].second;
    int since = 0;
    for (size_t i = first; i < openOrder.size(); ++i) {
        const auto& [id, t] = openOrder[i];
        if (std::isfinite(t)) {
            last = t;
            since = 0;
            out[id] = t;
        } else {
            out[id] = last + double(++since) * step;
        }
    }
    return out;
}

// The ids keep their order, and the side's time is the smallest finite one among them. When no
// cloud has a finite time, or timeOf is empty, earliest stays at its starting value, which the
// sorting of sides reads through isfinite.
GuidedSide makeGuidedSide(const std::vector<uint64_t>& ids, const GuidedTimeOf& timeOf) {
    GuidedSide s;
    s.ids = ids;
    for (uint64_t id : ids) {
        const double t = timeOf ? timeOf(id) : std::numeric_limits<double>::infinity();
        if (std::isfinite(t) && t < s.earliest) s.earliest = t;
    }
    return s;
}

// Compares every scan of A with every scan of B and keeps the two taken closest in time. With A at
// 10 and 50 and B at 45 and 100, the pair is 50 with 45. Ties go to the first met in the order of
// ids. An empty side gives id 0, and timeOf must be callable whenever A has a scan.
std::pair<uint64_t, uint64_t> guidedClosestPair(const GuidedSide& A, const GuidedSide& B, const GuidedTimeOf& timeOf) {
    std::pair<uint64_t, uint64_t> best{A.ids.empty() ? 0 : A.ids[0], B.ids.empty() ? 0 : B.ids[0]};
    double bestD = 1e300;
    for (uint64_t a : A.ids) {
        const double ta = timeOf(a);
        for (uint64_t b : B.ids) {
            const double tb = timeOf(b);
            // A pair lacking a time gets 1e299, just under the starting 1e300: it loses to a timed
            // pair but still replaces the start value, so the first pair is returned when none has
            // times.
            const double d = std::isfinite(ta) && std::isfinite(tb) ? std::fabs(ta - tb) : 1e299;
            if (d < bestD) {
                bestD = d;
                best = {a, b};
            }
        }
    }
    return best;
}

// Sides without a time go to the end, and the stable sort keeps them there in the order they came.
void sortSidesByEarliest(std::vector<GuidedSide>& sides) {
    std::stable_sort(sides.begin(), sides.end(), [](const GuidedSide& x, const GuidedSide& y) {
        const bool fx = std::isfinite(x.earliest), fy = std::isfinite(y.earliest);
        if (fx != fy) return fx;
        // Two untimed sides must compare as equal in both directions, which the leading fx
        // ensures; std::stable_sort needs a consistent order.
        return fx && x.earliest < y.earliest;
    });
}

// Orders by distance from the reference, before or after it alike. Untimed sides share one huge
// gap and end up last; with a reference that is not finite all of them tie and the order does not
// change.
void sortSidesNearInTime(std::vector<GuidedSide>& sides, double reference) {
    auto gap = [reference](const GuidedSide& s) {
        return std::isfinite(s.earliest) && std::isfinite(reference) ? std::fabs(s.earliest - reference) : 1e299;
    };
    std::stable_sort(sides.begin(), sides.end(),
                     [&](const GuidedSide& x, const GuidedSide& y) { return gap(x) < gap(y); });
}

// Three ids read as the first one's name followed by " +2". The first id stands for the bundle, so
// the label depends on the order of ids.
std::string guidedBundleLabel(const std::vector<uint64_t>& ids, const std::function<std::string(uint64_t)>& nameOf) {
    if (ids.empty()) return "-";
    std::string s = nameOf(ids[0]);
    if (ids.size() > 1) s += " +" + std::to_string(ids.size() - 1);
    return s;
}

// Each pair is turned smaller id first before sorting, so links (7, 3) and (3, 7) fall together
// and the pair is listed once. Lists of the same joins come out equal whatever order the links
// were made in.
std::vector<std::pair<uint64_t, uint64_t>> guidedLinkPairs(const std::vector<CloudLink>& links) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    out.reserve(links.size());
    for (const CloudLink& l : links) out.emplace_back(std::min(l.idA, l.idB), std::max(l.idA, l.idB));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// growChain changes the wording of phase 0 only. Any phase above 2 reads as the last look.
const char* guidedPhaseText(uint32_t phase, bool growChain) {
    if (phase == 0) return growChain ? "growing the bundle" : "pairing by the clock";
    if (phase == 1) return "the loose ones against the rest";
    if (phase == 2) return "the NoPair review";
    return "a second look, against the whole job";
}

namespace {

bool guidedSideHolds(const GuidedSide& s, uint64_t id) {
    return std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end();
}

// Writes the word and the place of the first side that holds the id, such as "queue 2". On false
// the role is left untouched, which lets guidedLineTail try one list after another.
bool guidedRoleIn(const std::vector<GuidedSide>& list, const char* word, uint64_t id, std::string* role) {
    for (size_t i = 0; i < list.size(); ++i)
        if (guidedSideHolds(list[i], id)) {
            *role = std::string(word) + " " + std::to_string(i);
            return true;
        }
    return false;
}

}  // namespace

// The order of the tests decides where a cloud is found in more than one place: a NoPair scan that
// is on show as a side is still written as nopair. Clouds the run does not know, and every cloud
// when no run is active, get an empty tail, so their project line stays as it was.
std::string guidedLineTail(const GuidedState& g, uint64_t id) {
    if (!g.active) return std::string();
    std::string role;
    if (g.noPair.count(id))
        role = "nopair 0";
    else if (guidedSideHolds(g.sideA, id))
        role = "pairA 0";
    else if (guidedSideHolds(g.sideB, id))
        role = "pairB 0";
    else if (g.phase == 1 && guidedSideHolds(g.tested, id))
        role = "pairB 0";
    else if (guidedRoleIn(g.queue, "queue", id, &role) || guidedRoleIn(g.done, "done", id, &role) ||
             guidedRoleIn(g.loose, "loose", id, &role)) {
    } else if (g.clouds.count(id))
        role = "queue 999";
    else
        return std::string();
    // The tail opens with a space so that it can be appended to a line. Phase 1, round 0,
    // acceptSure on and second place in the queue gives " guided 1 0 0 1 queue 1 0"; the last
    // figure is 1 only for the two scans of the current pair.
    char buf[160];
    std::snprintf(buf, sizeof buf, " guided %d %d %d %d %s %d", int(g.phase), int(g.round), g.growChain ? 1 : 0,
                  g.acceptSure ? 1 : 0, role.c_str(), (id == g.idA || id == g.idB) ? 1 : 0);
    return buf;
}

// Reads the fields guidedLineTail writes, in the same order, from the text after the word
// "guided". Both must change together. *out is written only when all seven fields read and the
// ranges hold, so a broken line leaves the caller's values alone.
bool parseGuidedLine(const std::string& text, GuidedLine* out) {
    std::istringstream in(text);
    // The classic locale keeps the user's digit grouping out of the reading of the numbers.
    in.imbue(std::locale::classic());
    GuidedLine l;
    if (!(in >> l.phase >> l.round >> l.growChain >> l.acceptSure >> l.role >> l.index >> l.pair)) return false;
    // The phase must be one of 0 to 3, and the round and index not negative. The role word itself
    // is not checked here, so the caller has to deal with one it does not know.
    if (l.phase < 0 || l.phase > 3 || l.round < 0 || l.index < 0) return false;
    *out = l;
    return true;
}

namespace {

// A join has no direction: (a, b) and (b, a) are the same.
bool guidedJoinsPair(uint64_t a, uint64_t b, uint64_t x, uint64_t y) {
    return (a == x && b == y) || (a == y && b == x);
}

}  // namespace

// While phase 3 looks at a join again, guidedLiftJoinOnShow has taken it out of the links. It is
// added back here, in a copy, so that a join merely under check is not lost from what is kept.
std::vector<CloudLink> guidedLinksToKeep(const GuidedState& g, const std::vector<CloudLink>& links) {
    std::vector<CloudLink> out = links;
    if (g.active && g.phase == 3) out.insert(out.end(), g.checkLinks.begin(), g.checkLinks.end());
    return out;
}

// The counterpart of guidedLinksToKeep for the doubts: a lifted join must keep its doubt too, or
// it would come back as one made without any.
std::vector<GuidedDoubtedJoin> guidedDoubtsToKeep(const GuidedState& g) {
    std::vector<GuidedDoubtedJoin> out = g.doubtedJoins;
    if (g.active && g.phase == 3) out.insert(out.end(), g.checkDoubts.begin(), g.checkDoubts.end());
    return out;
}

// Looks for the same guidedPairKey that guidedLiftJoinOnShow stores, so the two must go on using
// one key.
bool guidedCheckedAgain(const GuidedState& g, uint64_t a, uint64_t b) {
    return std::count(g.checkedAgain.begin(), g.checkedAgain.end(), guidedPairKey(a, b)) > 0;
}

// Offered in phase 3 only, and only when at least one scan of the current pair is already NoPair.
bool guidedOffersNoPair(const GuidedState& g) {
    return g.phase == 3 && (g.noPair.count(g.idA) > 0 || g.noPair.count(g.idB) > 0);
}

// Takes every link that runs between side A and side B out of the job's links, with its doubts,
// and holds them in the state. Links within a side stay. guidedLinksToKeep and guidedDoubtsToKeep
// read what is held here.
void guidedLiftJoinOnShow(GuidedState& g, std::vector<CloudLink>& links) {
    auto across = [&](uint64_t x, uint64_t y) {
        return (guidedSideHolds(g.sideA, x) && guidedSideHolds(g.sideB, y)) ||
               (guidedSideHolds(g.sideA, y) && guidedSideHolds(g.sideB, x));
    };
    // What an earlier call held is discarded at this point, so the caller must have dealt with it
    // before lifting the next join.
    g.checkLinks.clear();
    g.checkDoubts.clear();
    for (const CloudLink& l : links)
        if (across(l.idA, l.idB)) {
            g.checkLinks.push_back(l);
            // Remembered once per pair, even when several links join the same two scans.
            if (!guidedCheckedAgain(g, l.idA, l.idB)) g.checkedAgain.push_back(guidedPairKey(l.idA, l.idB));
        }
    // Runs after the copy and with the same test, so each link ends up in exactly one of the two
    // lists.
    std::erase_if(links, [&](const CloudLink& l) { return across(l.idA, l.idB); });
    for (const GuidedDoubtedJoin& d : g.doubtedJoins)
        if (std::any_of(g.checkLinks.begin(), g.checkLinks.end(),
                        [&](const CloudLink& l) { return guidedJoinsPair(l.idA, l.idB, d.idA, d.idB); }))
            g.checkDoubts.push_back(d);
    // Matched against checkLinks, which must be filled by now; a doubt about a join that was not
    // lifted stays where it is.
    std::erase_if(g.doubtedJoins, [&](const GuidedDoubtedJoin& d) {
        return std::any_of(g.checkLinks.begin(), g.checkLinks.end(),
                           [&](const CloudLink& l) { return guidedJoinsPair(l.idA, l.idB, d.idA, d.idB); });
    });
}

// The verdict depends on the gates handed in: one pose can pass the loose set and fail the tight
// one that guidedSearchDoubt may be given.
bool guidedFreeSpaceFails(const GuidedFreeSpace& fs, const GuidedPose& p) {
    return freeSpaceViolated(fs.params, fs.gates, p.freeSpaceA, p.freeSpaceB);
}

bool guidedRmseClose(const GuidedPose& a, const GuidedPose& b) {
    const double lo = std::min(a.rmse, b.rmse), hi = std::max(a.rmse, b.rmse);
    // The equality test is needed for two poses of RMSE 0, where 0 < 1.25 * 0 would call them
    // different.
    return hi == lo || hi < 1.25 * lo;
}

// The share of points that fit, less the worse of the two shares in seen empty space: a fit of
// 0.60 with shares 0.05 and 0.02 counts 0.55.
double guidedPoseEvidence(const GuidedPose& p) {
    // A share below zero is one the search did not measure.
    return p.fit - std::max({0.0, p.freeSpaceA, p.freeSpaceB});
}

// Tightest first, except that poses about as tight as the best are put in order of evidence. With
// RMSE 1.0, 1.2 and 1.3 cm and evidence 0.5, 0.6 and 0.9, the second takes the lead, while the
// third stays last because 1.3 is not within a quarter of 1.0.
void guidedRankPoses(std::vector<GuidedPose>& poses) {
    std::stable_sort(poses.begin(), poses.end(), [](const GuidedPose& a, const GuidedPose& b) { return a.rmse < b.rmse; });
    // The ones that clash follow, ranked the same way among themselves.
    const auto clear = std::stable_partition(poses.begin(), poses.end(), [](const GuidedPose& p) { return !p.clash; });
    // The clear poses and the clashing ones are ranked apart, so no amount of evidence lifts a
    // clashing pose above a clear one. Both partition and sort are stable, which keeps the RMSE
    // order each group starts with.
    for (auto [from, to] : {std::pair{poses.begin(), clear}, std::pair{clear, poses.end()}}) {
        if (from == to) continue;
        // A copy, because the sort below moves the poses while the group's tightest one has to
        // stay the yardstick.
        const GuidedPose best = *from;
        // The group is in RMSE order, so the first pose that is not close ends the stretch to
        // reorder. Closeness is measured from the tightest pose and does not chain from one to the
        // next.
        auto close = std::find_if(from, to, [&](const GuidedPose& p) { return !guidedRmseClose(best, p); });
        std::stable_sort(from, close, [](const GuidedPose& a, const GuidedPose& b) {
            return guidedPoseEvidence(a) > guidedPoseEvidence(b);
        });
    }
}

// A doubt names two scans, not a link, so it removes every link between them, whichever way round
// either is written.
std::vector<CloudLink> guidedSureLinks(const std::vector<CloudLink>& links,
                                       const std::vector<GuidedDoubtedJoin>& doubted) {
    std::vector<CloudLink> sure;
    for (const CloudLink& l : links)
        if (std::none_of(doubted.begin(), doubted.end(), [&](const GuidedDoubtedJoin& d) {
                return (d.idA == l.idA && d.idB == l.idB) || (d.idA == l.idB && d.idB == l.idA);
            }))
            sure.push_back(l);
    return sure;
}

// Twelve numbers per pose, in the order of the input; guidedRelativesFromRows reads them back.
std::vector<std::array<double, 12>> guidedRelativeRows(const std::vector<glm::dmat4>& relatives) {
    std::vector<std::array<double, 12>> out(relatives.size());
    for (size_t i = 0; i < relatives.size(); ++i) poseToRows(relatives[i], out[i].data());
    return out;
}

std::vector<glm::dmat4> guidedRelativesFromRows(const std::vector<std::array<double, 12>>& rows) {
    std::vector<glm::dmat4> out;
    for (const auto& m : rows) out.push_back(poseFromRows(m.data()));
    return out;
}

// Leaves out the joins doubted only for a loose fit. Passed on to guidedSureLinks, the result lets
// those joins go on holding their clouds together.
std::vector<GuidedDoubtedJoin> guidedJoinsHeldApart(const std::vector<GuidedDoubtedJoin>& doubted) {
    std::vector<GuidedDoubtedJoin> held;
    for (const GuidedDoubtedJoin& d : doubted)
        if (!d.looseFit) held.push_back(d);
    return held;
}

// The scans of the side that sure links tie to id, with id itself first and the others in the
// side's order. The tie may run through a scan outside the side, since the bundles are built from
// all the links.
std::vector<uint64_t> guidedSurePart(const std::vector<CloudLink>& links,
                                     const std::vector<GuidedDoubtedJoin>& doubted,
                                     const std::vector<uint64_t>& side, uint64_t id) {
    CloudBundles b;
    computeBundles(guidedSureLinks(links, doubted), b);
    std::vector<uint64_t> out{id};
    const auto mine = b.bundleOf.find(id);
    // A scan with no sure link is in no bundle and stands as a part of its own.
    if (mine == b.bundleOf.end()) return out;
    for (uint64_t other : side) {
        const auto it = b.bundleOf.find(other);
        if (other != id && it != b.bundleOf.end() && it->second == mine->second) out.push_back(other);
    }
    return out;
}

// Prefers a join with one end in the anchor's sure part and the other outside, so that checking
// works outwards from what already stands. With that part {1, 2} and joins (5, 6) and (7, 2), it
// picks index 1 with swap set, because the end inside is the second one.
GuidedCheckPick guidedNextJoinToCheck(const std::vector<CloudLink>& links,
                                      const std::vector<GuidedDoubtedJoin>& heldApart,
                                      const std::vector<std::pair<uint64_t, uint64_t>>& joins, uint64_t anchor) {
    GuidedCheckPick pick;
    if (joins.empty()) return pick;
    CloudBundles b;
    computeBundles(guidedSureLinks(links, heldApart), b);
    const auto anchorAt = b.bundleOf.find(anchor);
    auto inAnchorPart = [&](uint64_t id) {
        // The anchor belongs to its own part even when no sure link puts it in a bundle. An anchor
        // of 0 means there is none, and then nothing is inside.
        if (id == anchor) return anchor != 0;
        const auto it = b.bundleOf.find(id);
        return anchorAt != b.bundleOf.end() && it != b.bundleOf.end() && it->second == anchorAt->second;
    };
    for (size_t i = 0; i < joins.size(); ++i) {
        const bool a = inAnchorPart(joins[i].first), bIn = inAnchorPart(joins[i].second);
        // Both ends inside or both outside: the join does not lead out of the anchor's part.
        if (a == bIn) continue;
        pick.index = int(i);
        pick.swap = bIn;
        return pick;
    }
    // No join touches the anchor's part from outside, so the first of the list is taken as it is
    // written.
    pick.index = 0;
    return pick;
}

// The farthest any of the points moves under delta, not the mean, because a small turn shows
// mostly far from its axis: 0.001 rad moves a point 20 m away by 2 cm. With no points the slide is
// 0.
double guidedSeamSlide(const glm::dmat4& delta, const std::vector<glm::dvec3>& at) {
    double most = 0.0;
    for (const glm::dvec3& p : at) most = std::max(most, glm::length(glm::dvec3(delta * glm::dvec4(p, 1.0)) - p));
    return most;
}

// The same fits told with A moving onto B instead of B onto A.
std::vector<GuidedPose> guidedPosesMovingA(const std::vector<GuidedPose>& poses) {
    std::vector<GuidedPose> out = poses;
    for (GuidedPose& p : out) {
        p.delta = glm::inverse(p.delta);
        // The two shares belong to the sides, so they change places together with the roles.
        std::swap(p.freeSpaceA, p.freeSpaceB);
    }
    return out;
}

// Returns the index of the one pose without a clash, or -1. That pose must also agree at least
// agreesAtLeast times. With a need of 2, (3 agree, 0 clash) and (1 agree, 2 clash) settle on index
// 0; were the second free of clashes too, nothing would be settled.
int guidedTwinSettledBy(const std::vector<GuidedBundleMeet>& meets, int agreesAtLeast) {
    if (meets.size() < 2) return -1;
    int settled = -1;
    for (size_t i = 0; i < meets.size(); ++i) {
        if (meets[i].clashes > 0) continue;
        // Giving up at once is right: a second clear pose, or a clear one with too little
        // agreement, leaves the choice open whatever the rest show.
        if (meets[i].agrees < agreesAtLeast || settled >= 0) return -1;
        settled = int(i);
    }
    return settled;
}

// True when every rival of the first pose clashes with what the scanners saw. A rival is a pose
// about as tight as the first, or any other pose when searchTwin is set.
bool guidedTwinSettledBySight(const std::vector<GuidedPose>& poses, bool searchTwin) {
    // The best must stand on its own figures: where the right pose is missing from the list,
    // the one left may be a wrong one the scanners merely do not refute.
    if (poses.size() < 2 || poses[0].clash || !guidedPoorEvidence(poses[0]).empty()) return false;
    bool twin = false;
    for (size_t i = 1; i < poses.size(); ++i) {
        if (!searchTwin && !guidedRmseClose(poses[0], poses[i])) continue;
        if (!poses[i].clash) return false;
        twin = true;
    }
    // Without a rival there was no twin, so there is nothing to call settled.
    return twin;
}

// The best-scoring pairs not tried yet, at most kGuidedOtherPairs of them. scores runs parallel to
// pairs, and entries past the shorter of the two are ignored.
std::vector<std::pair<uint64_t, uint64_t>> guidedOtherPairsByOverlap(
    const std::vector<std::pair<uint64_t, uint64_t>>& pairs, const std::vector<double>& scores,
    const std::vector<std::pair<uint64_t, uint64_t>>& tried) {
    std::vector<size_t> order;
    for (size_t k = 0; k < pairs.size() && k < scores.size(); ++k) {
        // Compared as written, so tried must name its two scans in the same order as pairs does.
        const bool wasTried = std::find(tried.begin(), tried.end(), pairs[k]) != tried.end();
        if (scores[k] > 0.0 && !wasTried) order.push_back(k);
    }
    // Sorts places and not pairs, so each score stays with its pair; equal scores keep the order
    // of the input.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return scores[x] > scores[y]; });
    if (order.size() > kGuidedOtherPairs) order.resize(kGuidedOtherPairs);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (size_t k : order) out.push_back(pairs[k]);
    return out;
}

// One pair for each candidate, its best, so a candidate with many overlapping pairs cannot fill
// the list. Candidates 0, 0, 1 with scores 0.2, 0.5, 0.3 give candidate 0 with its second pair,
// then candidate 1.
std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> guidedLooseByOverlap(
    const std::vector<size_t>& candidateOf, const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
    const std::vector<double>& scores) {
    std::map<size_t, size_t> best;  // candidate -> its best-scoring pair
    for (size_t k = 0; k < pairs.size() && k < scores.size() && k < candidateOf.size(); ++k) {
        // Written as a negation so that a NaN score is left out like one of zero.
        if (!(scores[k] > 0.0)) continue;
        const auto it = best.find(candidateOf[k]);
        if (it == best.end() || scores[k] > scores[it->second]) best[candidateOf[k]] = k;
    }
    std::vector<size_t> order;
    // The map hands the candidates over by rising number, and the stable sort keeps that order
    // among equal scores.
    for (const auto& [c, k] : best) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return scores[x] > scores[y]; });
    if (order.size() > kGuidedOtherPairs) order.resize(kGuidedOtherPairs);
    std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> out;
    for (size_t k : order) out.emplace_back(candidateOf[k], pairs[k]);
    return out;
}

// The worse side counts, and a share that was not measured (below zero) counts as none.
double guidedFreeSpaceShare(const GuidedPose& p) { return std::max({0.0, p.freeSpaceA, p.freeSpaceB}); }

// The reason a pose is weak on its own figures, or an empty text. Empty space is looked at first,
// so a pose poor in both ways is named for that one. The fit is not judged here.
std::string guidedPoorEvidence(const GuidedPose& p) {
    char buf[160];
    if (guidedFreeSpaceShare(p) > kGuidedFreeSpacePoor) {
        std::snprintf(buf, sizeof buf, "%.1f / %.1f %% of it stands in seen empty space", 100.0 * std::max(0.0, p.freeSpaceA),
                      100.0 * std::max(0.0, p.freeSpaceB));
        return buf;
    }
    // A NaN RMSE fails this comparison as well and is reported as a loose fit.
    if (!(p.rmse <= kGuidedSureRmse)) {
        std::snprintf(buf, sizeof buf, "%s %.1f cm", kGuidedLooseFitDoubt, 100.0 * p.rmse);
        return buf;
    }
    return std::string();
}

// Asks whether the leading pose may be taken without a look. All figures are those of poses[0],
// and the last line then requires that this is the pose chosen, so a sure run never vouches for
// another pose of the list.
bool guidedPoseIsSure(const std::vector<GuidedPose>& poses, int poseIndex, bool poseOnShow, const GuidedFreeSpace& fs) {
    if (poses.empty() || !poseOnShow) return false;
    const GuidedPose& best = poses[0];
    // Negated as a whole, so a NaN in either figure makes the pose not sure.
    if (!(best.fit >= kGuidedSureFit && best.rmse <= kGuidedSureRmse)) return false;
    if (guidedFreeSpaceFails(fs, best)) return false;
    // A colour of -1.5 or below means there is none to judge, and the pose passes on its other
    // figures; a measured one must reach 0.5.
    if (best.colour > -1.5 && best.colour < 0.5) return false;
    // Another pose that fits about as well leaves the choice open, unless the twin was settled.
    if (poses.size() > 1 && guidedRmseClose(best, poses[1]) && !best.settled) return false;
    return poseIndex == 0;
}

// Returns the first doubt that applies, in a fixed order: the search's own tag, clashes, the tight
// gates, a twin, then the pose's own figures. An empty text means no doubt.
std::string guidedSearchDoubt(const std::vector<GuidedPose>& poses, const std::string& tag,
                              const GuidedFreeSpace* tight) {
    // A twin the joined scans settled is no doubt; any other doubt stays.
    const bool settled = !poses.empty() && poses[0].settled;
    // Being settled removes only a tag about a twin. Such a pose still goes through all the tests
    // below.
    if (!tag.empty() && !(settled && guidedDoubtIsTwin(tag))) return tag;
    if (!poses.empty() && poses[0].clash) return kGuidedClashDoubt;
    if (!poses.empty() && poses[0].bundleClashes > 0) return kGuidedBundleClashDoubt;
    // The loose gates keep a pose among those shown; one called placed without a look meets the
    // tight ones (a doorway scan laid in the alike doorway next door stays within the loose).
    if (tight && !poses.empty() && guidedFreeSpaceFails(*tight, poses[0]))
        return "more of it stands in seen empty space than the tight gates allow";
    // Only the second pose needs comparing: guidedRankPoses puts the poses close to the tightest
    // at the front of their group.
    if (!settled && poses.size() > 1 && guidedRmseClose(poses[0], poses[1])) return kGuidedTwinDoubt;
    // A hand-made pair (its one identity pose measures nothing) has no figures to judge.
    if (!poses.empty() && (poses[0].fit > 0.0 || poses[0].rmse > 0.0)) return guidedPoorEvidence(poses[0]);
    return std::string();
}

// The text tells the user why Accept is off and what would turn it on; an empty one means nothing
// here holds it back. The cases run from the strongest to the weakest, and the first that matches
// is the one shown.
std::string guidedAcceptOffText(bool hasPose, bool refuseProposed, const std::string& doubt, bool everyPoseSeen,
                                double fit, size_t smallerSide) {
    // Has to come first, since every later case speaks about a pose on show.
    if (!hasPose)
        return "Accept is off: there is no pose to join. Drag the Hot cloud onto its place and press Refine from "
               "current pose (Accept comes on with the pose it finds), or Refuse and next.";
    // Two scans that fit in more than one way: which fit is right is the user's to judge, and
    // they judge it by looking at every fit; taken unseen, a room was joined on its alike
    // neighbour turned a quarter round.
    if (guidedDoubtIsTwin(doubt) && !everyPoseSeen)
        return "Accept is off: the run doubts this pose (" + doubt +
               "). To check it: Next pose through every pose of the list, the pair fits in more than one way. What "
               "clears it: once you had every pose on show, Accept joins the one on show; a move by hand and Refine "
               "from current pose gives a pose without the doubt; Accept as checked joins this one as you checked it "
               "(placed like any join); Refuse and next leaves the pair.";
    // Only a pose that puts surfaces where a scanner saw through, or one the whole job lays
    // elsewhere, is doubted for itself. A join that contradicts one made before is weighed with
    // the whole job at the run's end, which may find the earlier join the wrong one; a share in
    // seen empty space past the tight gates is met by right poses too (a refined doorway pair, 5-8 %).
    const bool ofItself = doubt == kGuidedClashDoubt || doubt == kGuidedNoPairNotHeld ||
                          doubt.find("the whole job lays it elsewhere") != std::string::npos;
    // A twin the user looked through is judged (above); any other doubt that would hold a part stays.
    if (!ofItself && !guidedDoubtIsTwin(doubt) && guidedDoubtHoldsAPart(doubt, fit, smallerSide)) {
        // The figures make the risk concrete: a fit of 0.12 and a smaller side of 3 read "fit 12
        // %" and "3 scans".
        char share[128];
        std::snprintf(share, sizeof share,
                      "; the two share little (fit %.0f %%) and it would hold %zu scans to the rest with nothing else",
                      100.0 * fit, smallerSide);
        return "Accept is off: the run doubts this pose (" + doubt + share +
               "). To check it: Paint residual and look where the two meet, from above and from the side: walls of "
               "the two standing side by side, or a floor stepped, mean a wrong pose. What clears it: Refuse and next "
               "tries each of the two with another scan, one that may share more; Next pose, or a move by hand and "
               "Refine from current pose, gives a pose without the doubt; Accept as checked joins this one as you "
               "checked it (placed like any join).";
    }
    // A twin whose poses were all seen arrives here, as does a pose without doubt. Only a proposed
    // refusal still turns Accept off for them.
    if (!ofItself)
        return refuseProposed ? "Accept is off: no pose stands. Drag the Hot cloud onto its place and press Refine "
                                "from current pose, or Refuse and next."
                              : std::string();
    // The default advice suits a clash. The two tests below replace it where the whole job
    // disagrees, because there the thing to compare is another pose of the list.
    std::string check = "Paint residual and look from above: a wall of one standing where the other scanner saw "
                        "through a room means a wrong pose";
    if (doubt.find("the whole job lays it elsewhere") != std::string::npos)
        check = "Next pose shows the pose the whole job lays; the two differ by what the doubt says";
    if (doubt == kGuidedNoPairNotHeld)
        check = "Next pose shows the pose the whole job lays where its refinement kept one";
    return "Accept is off: the run doubts this pose (" + doubt + "). To check it: " + check +
           ". What clears it: Next pose, or a move by hand and Refine from current pose, gives a pose without the "
           "doubt; Accept as checked joins this one as you checked it (placed like any join); Refuse and next leaves "
           "the pair.";
}

// A doubt comes before an unchecked remark, and either one before a confidence, so a percentage is
// never shown beside an open question. The text stays empty when there is no pose or the figures
// give no confidence.
GuidedPairLabel guidedPairLabel(const std::vector<GuidedPose>& poses, int poseIndex, const std::string& doubt,
                                const std::string& unchecked) {
    GuidedPairLabel l;
    if (poses.empty()) return l;
    if (!doubt.empty()) {
        l.text = "doubted: " + doubt + "  (not accepted yet)";
        return l;
    }
    if (!unchecked.empty()) {
        l.text = "not sure: " + unchecked + "  (not accepted yet)";
        return l;
    }
    const GuidedPose p = guidedPoseOnShow(poses, poseIndex);
    // Judges the pose on show, not the leading one, so the label changes as the user steps through
    // the list. A structure below zero is passed on as not measured.
    l.confident = connectionConfidence(p.fit, p.rmse, p.structure >= 0.0, p.structure, p.colour, &l.confidence);
    if (l.confident) {
        // Lowers the confidence in step with the share in seen empty space: at half of
        // kGuidedFreeSpacePoor 80 % becomes 40 %, and at the limit or beyond it is 0.
        l.confidence *= std::clamp(1.0 - guidedFreeSpaceShare(p) / kGuidedFreeSpacePoor, 0.0, 1.0);
        char buf[64];
        std::snprintf(buf, sizeof buf, "conf %.0f%%  (not accepted yet)", l.confidence * 100.0);
        l.text = buf;
    }
    return l;
}

namespace {

// "a onto b (why); c onto d (why)".
std::string gsDoubtedList(const std::vector<GuidedDoubtedJoin>& joins) {
    std::string s;
    for (size_t i = 0; i < joins.size(); ++i) s += (i ? "; " : "") + joins[i].text;
    return s;
}

// " 1 join rests on a loose fit, which the joint solve measures again from the scans' other
// pairs: a onto b (its RMSE is 2.3 cm)."; empty when there is none.
std::string gsLooseJoinsNote(const std::vector<GuidedDoubtedJoin>& loose) {
    if (loose.empty()) return std::string();
    const bool one = loose.size() == 1;
    return " " + std::to_string(loose.size()) + (one ? " join rests" : " joins rest") +
           " on a loose fit, which the joint solve measures again from the scans' other pairs: " +
           gsDoubtedList(loose) + ".";
}

// The closing line with the joins held apart (doubtedJoins) for the user's check.
std::string gsDoneHead(size_t bundles, size_t noPair, const std::vector<GuidedDoubtedJoin>& doubtedJoins,
                       const std::vector<std::string>& notPlaced,
                       const std::vector<std::vector<std::string>>& apart) {
    // Three endings: no single bundle, one bundle without doubts, and one bundle with joins still
    // to check. The joins given here are those held apart; loose fits are told by
    // gsLooseJoinsNote.
    char buf[160];
    if (bundles != 1) {
        // The joins the run made still hold their clouds together: say which, and which of them
        // rest on a doubted pose, so that no link left in the project goes unmentioned.
        std::snprintf(buf, sizeof buf, "Guided registration done: no bundle holds the clouds (%zu NoPair)", noPair);
        std::string s = buf;
        if (!apart.empty()) {
            s += "; joined only among themselves, placed with nothing else: ";
            for (size_t i = 0; i < apart.size(); ++i) {
                s += i ? "; " : "";
                // The first name is followed by "with" and the others by commas: a, b, c reads "a
                // with b, c".
                for (size_t j = 0; j < apart[i].size(); ++j) s += (j == 0 ? "" : j == 1 ? " with " : ", ") + apart[i][j];
            }
        }
        s += ".";
        if (!doubtedJoins.empty()) {
            std::snprintf(buf, sizeof buf, " %zu join%s rest%s on a pose the search doubted -- check %s: ",
                          doubtedJoins.size(), doubtedJoins.size() == 1 ? "" : "s", doubtedJoins.size() == 1 ? "s" : "",
                          doubtedJoins.size() == 1 ? "it" : "them");
            s += buf + gsDoubtedList(doubtedJoins) + ".";
        }
        return s;
    }
    // "every cloud but 0 NoPair" is said "every cloud".
    const std::string every =
        noPair == 0 ? std::string("every cloud") : "every cloud but " + std::to_string(noPair) + " NoPair";
    if (doubtedJoins.empty()) return "Guided registration done: " + every + " in one bundle.";
    std::snprintf(buf, sizeof buf, " joined, but %zu join%s rest%s on a pose the search doubted -- not placed until you check %s: ",
                  doubtedJoins.size(), doubtedJoins.size() == 1 ? "" : "s", doubtedJoins.size() == 1 ? "s" : "",
                  doubtedJoins.size() == 1 ? "it" : "them");
    std::string s = "Guided registration done: " + every + buf + gsDoubtedList(doubtedJoins) + ".";
    // Names the scans that wait for the check, so the user can see what a doubtful join keeps from
    // being placed.
    if (!notPlaced.empty()) {
        s += " Not placed until then: ";
        for (size_t i = 0; i < notPlaced.size(); ++i) s += (i ? ", " : "") + notPlaced[i];
        s += ".";
    }
    return s + " " + kGuidedHowToCheckAJoin;
}

}  // namespace

// Splits the doubts by kind before wording them. A run whose only doubts are loose fits is thus
// reported as one bundle, with the note on those joins after it.
std::string guidedDoneText(size_t bundles, size_t noPair, const std::vector<GuidedDoubtedJoin>& doubtedJoins,
                           const std::vector<std::string>& notPlaced,
                           const std::vector<std::vector<std::string>>& apart) {
    std::vector<GuidedDoubtedJoin> held, loose;
    for (const GuidedDoubtedJoin& d : doubtedJoins) (d.looseFit ? loose : held).push_back(d);
    return gsDoneHead(bundles, noPair, held, notPlaced, apart) + gsLooseJoinsNote(loose);
}

// Groups ids by the bundles the sure links make. Parts come in the order their first id appears,
// and ids keep their order within a part: ids 4, 7, 5, 9 with links 4-5 and 7-9 give {4, 5} and
// {7, 9}.
std::vector<std::vector<uint64_t>> guidedSureParts(const std::vector<CloudLink>& links,
                                                   const std::vector<GuidedDoubtedJoin>& doubted,
                                                   const std::vector<uint64_t>& ids) {
    CloudBundles b;
    computeBundles(guidedSureLinks(links, doubted), b);
    std::map<int, size_t> slot;
    std::vector<std::vector<uint64_t>> parts;
    for (uint64_t id : ids) {
        const auto it = b.bundleOf.find(id);
        if (it == b.bundleOf.end()) continue;
        // emplace keeps the place a bundle got first; only a bundle not met before opens a new
        // part, at the index just recorded for it.
        const auto [at, fresh] = slot.emplace(it->second, parts.size());
        if (fresh) parts.emplace_back();
        parts[at->second].push_back(id);
    }
    // Done after the loop because slot holds indexes into parts, which erasing would shift. The
    // size counts listed ids only, so a scan linked just to one outside ids is dropped as a lone
    // one.
    std::erase_if(parts, [](const std::vector<uint64_t>& p) { return p.size() < 2; });
    return parts;
}

// Every link counts here, doubted or not. Of two equally large parts the one with fixedId wins,
// otherwise the earlier one; with no part of two scans the result is empty.
std::vector<uint64_t> guidedLargestJoinedPart(const std::vector<CloudLink>& links,
                                              const std::vector<uint64_t>& ids, uint64_t fixedId) {
    const std::vector<std::vector<uint64_t>> parts = guidedSureParts(links, {}, ids);
    const std::vector<uint64_t>* best = nullptr;
    auto holdsFixed = [&](const std::vector<uint64_t>& p) {
        return std::find(p.begin(), p.end(), fixedId) != p.end();
    };
    for (const std::vector<uint64_t>& p : parts)
        if (!best || p.size() > best->size() ||
            (p.size() == best->size() && holdsFixed(p) && !holdsFixed(*best)))
            best = &p;
    // Copied out, since best points into the local parts.
    return best ? *best : std::vector<uint64_t>();
}

// Finds the part that stands and returns the rest of ids. Where an alike doubted join leaves that
// part, its scan inside is dropped and the part worked out again. With sure links 1-2, 2-3, 4-5,
// an alike doubt 3-4 and no anchor, {1, 2, 3} loses 3, {1, 2} stands, and 3, 4, 5 are returned.
std::vector<uint64_t> guidedOutsideSurePart(const std::vector<CloudLink>& links,
                                            const std::vector<GuidedDoubtedJoin>& doubted,
                                            const std::vector<uint64_t>& ids, uint64_t anchor,
                                            const std::unordered_set<uint64_t>& jobHeld) {
    const std::vector<CloudLink> sure = guidedSureLinks(links, doubted);
    std::set<uint64_t> dropped;
    // An anchor that is not among ids is ignored, and the largest part is used instead.
    const bool anchored = anchor != 0 && std::find(ids.begin(), ids.end(), anchor) != ids.end();
    // The part the sure links make without the dropped clouds that holds the anchor, else the
    // largest, the first of equal ones in the order of ids; with no sure link left, the anchor
    // or the first cloud alone.
    auto standing = [&] {
        // Leaving out a dropped scan's links can split a part in two, which is why the parts are
        // built anew each time.
        std::vector<CloudLink> kept;
        for (const CloudLink& l : sure)
            if (!dropped.count(l.idA) && !dropped.count(l.idB)) kept.push_back(l);
        const std::vector<std::vector<uint64_t>> parts = guidedSureParts(kept, {}, ids);
        auto largest = std::max_element(parts.begin(), parts.end(),
                                        [](const auto& x, const auto& y) { return x.size() < y.size(); });
        // The anchor's part wins even over a larger one. If the anchor has no sure link left, the
        // search finds nothing and the anchor stands alone below.
        if (anchored)
            largest = std::find_if(parts.begin(), parts.end(), [&](const std::vector<uint64_t>& p) {
                return std::find(p.begin(), p.end(), anchor) != p.end();
            });
        std::set<uint64_t> in;
        if (largest != parts.end())
            in.insert(largest->begin(), largest->end());
        else if (!ids.empty())
            in.insert(anchored ? anchor : ids[0]);
        return in;
    };
    // Kept from before anything is dropped, to tell what is left of this part from another part
    // that takes its place.
    const std::set<uint64_t> first = standing();
    for (;;) {
        const std::set<uint64_t> in = standing();
        // A scan dropped from the first part was joined to it without doubt: while what stands is
        // what is left of that part, its alike joins drop nothing in turn.
        const bool leftOfFirst = std::all_of(in.begin(), in.end(), [&](uint64_t id) { return first.count(id) > 0; });
        bool more = false;
        if (in.size() > 1)
            for (const GuidedDoubtedJoin& d : doubted) {
                // Only an alike join with exactly one end in the standing part drops anything; the
                // equal counts skip those wholly inside or wholly outside.
                if (!d.alike || in.count(d.idA) == in.count(d.idB)) continue;
                const uint64_t mine = in.count(d.idA) ? d.idA : d.idB, other = mine == d.idA ? d.idB : d.idA;
                // Without the first test one alike join could eat its way through the part, each
                // dropped scan taking its neighbour with it. A scan in jobHeld is not dropped at
                // all.
                if ((leftOfFirst && dropped.count(other)) || jobHeld.count(mine)) continue;
                // The insert stands before the || so that it always runs. Only a scan not dropped
                // before asks for another round, and as ids are limited the loop ends.
                more = dropped.insert(mine).second || more;
            }
        if (more) continue;
        std::vector<uint64_t> out;
        for (uint64_t id : ids)
            if (!in.count(id)) out.push_back(id);
        return out;
    }
}

// The scans of the run that stand together, in the run's order: what guidedOutsideSurePart leaves.
// Joins doubted for a loose fit are taken out of the doubts first, so they still hold their scans
// in the part.
std::vector<uint64_t> guidedRunResultPart(const std::vector<CloudLink>& links,
                                          const std::vector<GuidedDoubtedJoin>& doubted,
                                          const std::vector<uint64_t>& run, uint64_t anchor,
                                          const std::unordered_set<uint64_t>& jobHeld) {
    const std::vector<uint64_t> outside = guidedOutsideSurePart(links, guidedJoinsHeldApart(doubted), run, anchor, jobHeld);
    std::vector<uint64_t> part;
    for (uint64_t id : run)
        if (std::find(outside.begin(), outside.end(), id) == outside.end()) part.push_back(id);
    return part;
}

// Walks outwards from the part over held joins of little in common and returns the scans reached.
// With part {1, 2}, such a join 2-5 and a sure link 5-6, the result is 5 and 6; a further such
// join 6-8 adds 8.
std::vector<uint64_t> guidedPartsBehindHeldJoins(const std::vector<CloudLink>& links,
                                                 const std::vector<GuidedDoubtedJoin>& heldApart,
                                                 const std::vector<uint64_t>& run,
                                                 const std::vector<uint64_t>& part) {
    const std::vector<std::vector<uint64_t>> parts = guidedSureParts(guidedSureLinks(links, heldApart), {}, run);
    // Scans without a sure link are in none of these parts, so partOf gives null for them.
    auto partOf = [&](uint64_t id) -> const std::vector<uint64_t>* {
        for (const std::vector<uint64_t>& p : parts)
            if (std::find(p.begin(), p.end(), id) != p.end()) return &p;
        return nullptr;
    };
    // What the block's sure links make (its scans dropped for an alike join too) stays out.
    std::set<uint64_t> block(part.begin(), part.end()), reached = block;
    // Only block grows here, not reached: the walk starts from the given part alone, while the
    // rest of its sure parts is merely kept out of the result.
    for (uint64_t id : part)
        if (const auto* p = partOf(id)) block.insert(p->begin(), p->end());
    // The joins come in no special order, and one may become reachable through a later one, so the
    // list is gone through until a pass adds nothing. Each addition is a new scan of the run,
    // which bounds the passes.
    for (bool more = true; more;) {
        more = false;
        for (const GuidedDoubtedJoin& d : heldApart) {
            // A join of much in common that the run doubted (a room on its alike neighbour, turned
            // half round) is what its pairs from there would read again: only one of little in
            // common, which no pose is sure of alone (a yard seen through a doorway), is read so.
            if (d.alike || !reached.count(d.idA) == !reached.count(d.idB) ||
                std::none_of(links.begin(), links.end(), [&](const CloudLink& l) {
                    return ((l.idA == d.idA && l.idB == d.idB) || (l.idA == d.idB && l.idB == d.idA)) &&
                           guidedLinkOfLittleInCommon(l);
                }))
                continue;
            // Exactly one end is reached at this point, so the other is the scan beyond the join.
            const uint64_t other = reached.count(d.idA) ? d.idB : d.idA;
            if (block.count(other) || std::find(run.begin(), run.end(), other) == run.end()) continue;
            reached.insert(other);  // a scan alone stands as a part of its own
            if (const auto* p = partOf(other)) reached.insert(p->begin(), p->end());
            more = true;
        }
    }
    // Goes over run and not over the set, so that the result keeps the run's order.
    std::vector<uint64_t> out;
    for (uint64_t id : run)
        if (reached.count(id) && !block.count(id)) out.push_back(id);
    return out;
}

// A scan set aside as NoPair leaves that set once links tie it to a cloud of the run that is not
// NoPair. NoPair scans joined only among themselves stay in it.
void guidedDropJoinedNoPair(std::unordered_set<uint64_t>& noPair, const std::vector<CloudLink>& links,
                            const std::unordered_set<uint64_t>& clouds) {
    CloudBundles bs;
    computeBundles(links, bs);
    // The run's bundles are collected in full before anything is erased, so the outcome does not
    // depend on the order in which the set is walked.
    std::set<int> runBundles;
    for (uint64_t id : clouds)
        if (const auto it = bs.bundleOf.find(id); !noPair.count(id) && it != bs.bundleOf.end())
            runBundles.insert(it->second);
    std::erase_if(noPair, [&](uint64_t id) {
        const auto it = bs.bundleOf.find(id);
        return it != bs.bundleOf.end() && runBundles.count(it->second) > 0;
    });
}

// The figures are those of the pose on show, but the part about the runner-up always compares the
// first two of the list. Colour, free space and tilt are left out when they were not measured.
std::string guidedPoseSummary(const std::vector<GuidedPose>& poses, int poseIndex, const GuidedFreeSpace& fs) {
    if (poses.empty()) return std::string();
    const int i = guidedPoseOnShowIndex(poses, poseIndex);
    const GuidedPose& p = poses[size_t(i)];
    char buf[240];
    std::snprintf(buf, sizeof buf, "fit %.0f%%, structure %.0f%%, RMSE %.1f cm", p.fit * 100.0, p.structure * 100.0,
                  p.rmse * 100.0);
    std::string s = buf;
    if (p.colour > -1.5) {
        std::snprintf(buf, sizeof buf, ", colour %.2f%s", p.colour, p.colour < 0.3 ? " (LOW)" : "");
        s += buf;
    }
    // Both sides must have been measured, for the text gives the two shares together. The warning
    // follows the gates in fs.
    if (p.freeSpaceA >= 0.0 && p.freeSpaceB >= 0.0) {
        std::snprintf(buf, sizeof buf, ", free space %.1f / %.1f%%%s", p.freeSpaceA * 100.0, p.freeSpaceB * 100.0,
                      guidedFreeSpaceFails(fs, p) ? " (WALLS IN EMPTY SPACE: a wrong pose)" : "");
        s += buf;
    }
    if (p.tiltDeg >= 0.0) {
        std::snprintf(buf, sizeof buf,
                      p.tiltDeg > kNotLevelTiltDeg ? ", tilt %.2f deg (the scanners stand off level against each other: read with it)"
                                                   : ", tilt %.2f deg (read with it: the run's scanners stand off level)",
                      p.tiltDeg);
        s += buf;
    }
    if (poses.size() > 1) {
        // The runner-up may be the tighter one when the first fits more points.
        const double ratio = poses[1].rmse / std::max(poses[0].rmse, 1e-9);
        // With 1.0 cm first and 1.2 cm second the ratio is 1.2, "20% worse"; the other way round
        // it is 0.83, "17% better". A better runner-up needs its reason told, which is either
        // fewer fitting points or more of them in free space.
        const bool better = ratio < 1.0;
        std::snprintf(buf, sizeof buf, "; %zu poses passed, the runner-up %.0f%% %s in RMSE%s%s", poses.size(),
                      std::fabs(ratio - 1.0) * 100.0, better ? "better" : "worse",
                      !better                       ? ""
                      : poses[1].fit < poses[0].fit ? " but fits fewer points"
                                                    : " but puts more points into free space",
                      guidedRmseClose(poses[0], poses[1]) && !poses[0].settled ? " (a TWIN: check the next pose)" : "");
        s += buf;
    }
    // Settled is marked on the first pose only, so the wording turns on which pose is on show: the
    // first is told why it holds, the others why they are ruled out.
    if (poses[0].settled && poses[0].settledBySight)
        s += i == 0 ? "; the scanners settle the twin: its other poses put walls where one saw through"
                    : "; a scanner saw through where this pose puts walls";
    else if (poses[0].settled)
        s += i == 0 ? "; the scans already joined settle the twin: only this pose agrees with them"
                    : "; the scans already joined contradict this pose";
    return s;
}

}  // namespace tolm
