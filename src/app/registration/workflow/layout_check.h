// The check of a solved layout against what every scanner saw. Each pair the search accepted
// passed the free-space test on its own, but a wrong pair that no other pair contradicts still
// places its cloud wrongly; once the clouds are assembled, that cloud puts walls where another
// scanner, which was never paired with it, saw through empty space. Every two placed clouds are
// tested, and the pair that placed the contradiction is the one to leave out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/range_panorama.h"
#include "registration/engines/search_params.h"

namespace tolm {

// What each scanner saw, prepared once from the clouds the search was given (the search's
// frame): its range panorama, a sample of its points drawn by the points themselves, and how
// far it sees (the 98th percentile of its sample's distances from the station).
struct LayoutViews {
    std::vector<RangePanorama> panoramas;
    std::vector<std::vector<float>> samples;
    std::vector<double> reach;
};

// points[i]: x, y, z of cloud i; stations[i]: its scanner, NaN when none (such a cloud is
// never tested). Runs on the caller's thread with workers of its own; stops early on cancel.
void prepareLayoutViews(const std::vector<const std::vector<float>*>& points,
                        const std::vector<std::array<double, 3>>& stations, const SearchParams& params,
                        const std::atomic<bool>* cancel, LayoutViews& out);

// One cloud's points seen from another's scanner: how many lay in its view, how many floated
// in front of what it saw (by more than the margins), how many lay on what it saw.
struct LayoutSight {
    int32_t tested = 0;
    int32_t violating = 0;
    int32_t agreeing = 0;
    // The points within kLayoutNearStationM of the scanner (the others' tests leave them out), and
    // those of them in front of what it saw: a scanner placed inside a wall the other saw.
    int32_t nearTested = 0;
    int32_t nearViolating = 0;
    double violation() const { return tested > 0 ? double(violating) / double(tested) : -1.0; }
};

// Within this of a scanner the free-space tests count no point (a scan's own nearest returns are
// few and its panorama's cells coarse there); its sight counts them apart.
inline constexpr double kLayoutNearStationM = 0.5;
// A scanner stands inside the other's surfaces when at least this many of the other's sampled
// points lie within kLayoutNearStationM of it, most of them where it saw farther: no scanner
// stands in a wall, but a door scan laid on an alike room's wall (its twin's place) does.
inline constexpr int32_t kLayoutInsideMin = 10;
// Whether the sight puts at least insideMin of the other's points about the scanner where it saw
// through, most of those about it.
bool layoutScannerInside(const LayoutSight& s, int32_t insideMin = kLayoutInsideMin);

LayoutSight layoutSight(const RangePanorama& panorama, const std::vector<float>& sample,
                        const glm::dmat4& pose, double absMargin, double relMargin);

// Two placed clouds as the layout puts them.
struct LayoutMeeting {
    int32_t a = 0, b = 0;
    LayoutSight bInA, aInB;  // b's points in a's view, a's in b's
    bool clash = false;      // each contradicts the other (below), or a scanner stands inside the other's surfaces
    bool agree = false;      // each lies on what the other saw, contradicting it little both ways
};

// The sights of meetings already tested, kept by the two clouds, the move of one into the other's
// frame (bit for bit) and the margins: a trial asked again where an earlier one laid the same two
// clouds takes them from here, the same figures as testing again. For one set of views only.
struct LayoutSightMemo {
    using Key = std::array<uint64_t, 19>;
    const LayoutViews* views = nullptr;
    std::map<Key, std::pair<LayoutSight, LayoutSight>> sights;  // bInA, aInB
};

struct LayoutCheckIn {
    const LayoutViews* views = nullptr;
    LayoutSightMemo* memo = nullptr;  // sights kept across calls on the same views (none: test every one)
    std::vector<glm::dmat4> moves;   // per cloud: the layout's move of it from the search's frame
    std::vector<uint8_t> placed;     // per cloud: placed by the layout (only placed clouds meet)
    std::vector<int32_t> component;  // per cloud: its part of the layout; empty: one part
    std::vector<std::pair<int32_t, int32_t>> skip;  // pairs not to test (those that placed the layout)
    // Per cloud: held where the user put it (locked, or the fixed cloud); two held clouds were not
    // placed against each other, so they are not tested. Empty: none held.
    std::vector<uint8_t> held;
    // Per cloud: its side of a trial; when given, only clouds of two different sides meet.
    std::vector<int8_t> sides;
    SearchParams params;                            // the margins and whether the free-space test is on
    int32_t agreeMin = 200;  // points on the other's surface, each way, for an agreement
    // Where two views overlap only through a doorway, the share of all points tested stays
    // small even for a room turned about, so the pair search's gates do not serve: what counts
    // is the share of the points in front of or on what the other saw that float in front. A
    // clash when it reaches contradictShare both ways and contradictPeak one way, with at least
    // contradictMin floating points in all. Right layouts of the scan jobs have reached 0.23 one
    // way and 0.14 the other, on a few hundred points; a room turned about reaches 0.28 both ways.
    // A room laid on its alike twin, or turned about inside the house, contradicts the other
    // way little, but one way its floating points are a bulk of the whole sample, not a few
    // edges and clutter: also a clash when one way reaches contradictShare with at least
    // contradictBulk of its tested points (and contradictMin) floating. Right meetings stay
    // below 0.06 of the sample, those with a share of 0.1 or more below 0.02; such rooms reach 0.1-0.14.
    double contradictShare = 0.1;
    double contradictPeak = 0.25;
    int32_t contradictMin = 100;
    double contradictBulk = 0.08;
    // Stations estimated from each scan's floor (a decimetre off in height) make right layouts
    // contradict more: a right room seen through a doorway floated a twelfth of its sample one
    // way (0.55 of what it met there, next to nothing the other way), and the real corridor's
    // tilted scans read 0.28 one way and 0.12 the other. With such stations only a clash both
    // ways counts, at least estimatedShare each way: a doorway scan slid 0.85 m along its wall,
    // and the rooms it carried, read 0.6-0.94 both ways against the rooms it left.
    bool estimatedStations = false;
    double estimatedShare = 0.5;
    // The one-way bulk test. A pose search's check of the scans already joined to it, on
    // estimated stations, turns it off alone: a room turned about there reads 0.3-0.4 both ways,
    // which estimatedShare would let pass, while a right room seen through a doorway floats a
    // twelfth of its sample one way.
    bool oneWayBulk = true;
    // A scanner inside the other's surfaces clashes at this many points about it (0: not tested).
    int32_t insideMin = kLayoutInsideMin;
};

// The share of the points in front of or on what the scanner saw that float in front; -1 when
// there are none.
double layoutContradiction(const LayoutSight& s);

// Every two placed clouds of one part within each other's reach, tested both ways.
std::vector<LayoutMeeting> layoutMeetings(const LayoutCheckIn& in);

// A pair that placed the layout: clouds a and b and its weight in the solve.
struct LayoutLink {
    int32_t a = 0, b = 0;
    double weight = 0.0;
};

// Rounds of a layout check: each leaves one link out and looks again.
inline constexpr int kLayoutCheckRounds = 8;

// The link to leave out for the clashes, -1 when there is none to blame. Each link whose
// removal parts the layout is scored by the clashes it parts less the agreements it parts; the
// best score wins, then the fewest clouds cut off from the fixed cloud (the smaller side when
// none is fixed), then the lower weight. When no such link parts a clash, the weakest link on
// the shortest chain of links between the first clash's clouds.
int32_t layoutLinkToLeaveOut(int32_t clouds, const std::vector<LayoutLink>& links,
                             const std::vector<LayoutMeeting>& meetings, int32_t fixedCloud);

// The clouds the clashes leave in doubt once the chosen link is out: what each other link they
// blame as much (the same score; it lost only on the clouds cut off or the weight) alone holds
// to the fixed cloud. The clash says one of those links is wrong, not which. Empty when the
// chosen link was the weakest of a loop's chain.
std::vector<int32_t> layoutCloudsInDoubt(int32_t clouds, const std::vector<LayoutLink>& links,
                                         const std::vector<LayoutMeeting>& meetings, int32_t fixedCloud,
                                         int32_t chosen);

// The other links that part exactly the clashes the chosen one parts, whatever agreements they
// part besides (in a house alike under a half turn, the agreements of its alike rooms stand on
// either side): the clash says one of them is wrong, and leaving out a rival instead is the
// layout's other reading. Best score first (as layoutLinkToLeaveOut ranks them), at most max.
std::vector<int32_t> layoutRivalLinks(int32_t clouds, const std::vector<LayoutLink>& links,
                                      const std::vector<LayoutMeeting>& meetings, int32_t fixedCloud, int32_t chosen,
                                      size_t max);

// The rivals of one round a layout check tries (each a solve and a check of its own).
inline constexpr size_t kLayoutRivalTrials = 2;

// A pair the search found to fit two or more places (alike rooms), one place tried in the
// solved layout: its pose (b into a) and what the clouds it moves met of the rest there.
struct TwinPlace {
    glm::dmat4 pose{1.0};
    int32_t clashes = 0;
    int32_t agreements = 0;
    int32_t otherAgreements = 0;  // of the agreements, those of scans other than the pair's own two
};

// Poses of one pair within these of each other are one place.
inline constexpr double kTwinSamePlaceM = 0.1;
inline constexpr double kTwinSamePlaceDeg = 1.0;

// The place the layout settles, -1 when none: the one place that agrees with the rest and
// clashes nowhere while every other place, at least one, clashes somewhere. A place that
// neither clashes nor agrees (the rest not in its view) leaves the pair as undecided as the
// search left it.
int32_t layoutSettledPlace(const std::vector<TwinPlace>& places);

// A side apart from the fixed cloud's part that only pairs refused for the small share they
// have in common reach (a doorway scan and the yard it looks out on, each seeing little of the
// other): each such pair's place for the side, as where it puts one of the side's clouds, tried
// in the solved layout.
struct BridgePlace {
    glm::dmat4 side{1.0};
    int32_t clashes = 0;
    int32_t agreements = 0;
    // The pair (its search result) that puts the side there; two fits of one pair are one reading.
    // -1: a reading of its own.
    int64_t reading = -1;
    // Of the agreements, those between scans other than the pair's own two: another scanner's
    // view of the side where the pair puts it.
    int32_t otherAgreements = 0;
};

// One pair refused on its share alone is no evidence: the place takes two that agree.
inline constexpr size_t kBridgeMinPairs = 2;

// The places (indices) of the place to take, empty when none: at least kBridgeMinPairs pairs put
// the side there (two fits of one pair are one), none of those fits clashes and one agrees, while
// every fit that puts it elsewhere clashes somewhere.
std::vector<int32_t> layoutBridgedPlace(const std::vector<BridgePlace>& places);

// A place no two pairs give, where the side may stand for its rows to the block to be read
// (not placed by it): the one place whose fits clash nowhere, that the views of other scans than
// a fit's own two agree with in at least kBridgeOtherViews meetings, while every fit elsewhere
// clashes. The index of its fit most agreed with; -1 when none.
inline constexpr int32_t kBridgeOtherViews = 1;
int32_t layoutProvisionalPlace(const std::vector<BridgePlace>& places);

// The same for where Global register's passes read a side's rows from: fits within one wall-map
// start's span of each other (kStartSpanCells cells of 0.5 m, and the 2.5 degrees a start is
// turned either way) are one place, as the search tells none nearer apart. A yard's fits through
// doorways are rough (a few per cent in common each) and two right ones stood 0.15 m apart at its
// first scanner: read as two places, neither was laid and no row to the yard was read. Laid so,
// the side is placed only where two of the rows read from there agree (bundle_bridge.h), else
// put back.
inline constexpr double kReadingSpanM = kStartSpanCells * 0.5;
inline constexpr double kReadingSpanDeg = 2.5;
int32_t layoutReadingPlace(const std::vector<BridgePlace>& places);

// The clouds two readings of one layout place apart: placed with the fixed cloud in both, and
// standing against it farther apart between the two than one wall-map start's span
// (kReadingSpanM, kReadingSpanDeg), the nearest the search tells two places apart: two sets of
// pairs place a cloud a few centimetres apart, an alike room lies a room along or turned about.
// Ascending; empty when either reading has no fixed cloud.
std::vector<int32_t> layoutCloudsPlacedApart(const LayoutCheckIn& a, int32_t fixedA, const LayoutCheckIn& b,
                                             int32_t fixedB);

// A row across a pair the block hangs on (one cloud on each side), read from the layout, whose
// reading slid off it: the move of the pair's far side (common frame) that puts the far cloud where
// the reading does, and that cloud's scanner as it stands.
struct AcrossReading {
    uint64_t farCloud = 0;
    glm::dmat4 move{1.0};
    glm::dvec3 farScanner{0.0};
};

// Rows of this many far clouds that read the side one move elsewhere have it read again from its
// other places (side_reread.h): in a right layout each row across mostly slides its own cloud to
// that cloud's alike place (a room along, a door along), which moves the side differently for each.
inline constexpr size_t kAcrossAgreeMin = 2;

// Whether readings of at least kAcrossAgreeMin far clouds move the side one way: each two within
// kTwinSamePlaceM at both their scanners and kTwinSamePlaceDeg of each other. The index of the
// reading the most agree with, -1 when none.
int32_t sideReadElsewhere(const std::vector<AcrossReading>& readings);

}  // namespace tolm
