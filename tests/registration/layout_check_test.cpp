// The check of a solved layout: two scans of one furnished room meet as they should when the
// layout is right and clash when one is turned about; the link left out for a clash is the one
// that parts the contradicting clouds and no agreeing ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/engines/pair_candidates.h"
#include "registration/room_scan.h"
#include "registration/workflow/guided_layout.h"
#include "registration/workflow/guided_search.h"
#include "registration/layout_meeting.h"
#include "registration/workflow/layout_check.h"

using namespace tolm;

namespace {

struct LcRoom {
    std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}};
    std::vector<std::vector<float>> scans;
    LayoutViews views;
    LcRoom() {
        for (const glm::dvec3& s : stations) scans.push_back(test_scenes::furnishedRoomScan(s));
        std::vector<const std::vector<float>*> pts;
        for (const auto& s : scans) pts.push_back(&s);
        const std::vector<std::array<double, 3>> origins(scans.size(), {0.0, 0.0, 0.0});
        prepareLayoutViews(pts, origins, SearchParams(), nullptr, views);
    }
    LayoutCheckIn in() const {
        LayoutCheckIn c;
        c.views = &views;
        for (const glm::dvec3& s : stations) c.moves.push_back(glm::translate(glm::dmat4(1.0), s));
        c.placed.assign(stations.size(), 1);
        return c;
    }
    // Scan i's points where its scanner stands (each is scanned about its own station).
    std::vector<float> placed(size_t i) const {
        std::vector<float> out;
        for (size_t k = 0; k + 2 < scans[i].size(); k += 3)
            out.insert(out.end(), {float(scans[i][k] + stations[i].x), float(scans[i][k + 1] + stations[i].y),
                                   float(scans[i][k + 2] + stations[i].z)});
        return out;
    }
};

// The pose search of the room's third scan onto its first, as Guided runs it.
void lcThirdOntoFirst(const LcRoom& room, GuidedSearchJob& job) {
    job.mode = 0;
    job.pointsA = room.placed(0);
    job.pointsB = room.placed(2);
    job.stationA = room.stations[0];
    job.stationB = room.stations[2];
}

// A join between two scans, with the fit it was made on.
CloudLink lcLink(uint64_t a, uint64_t b) {
    CloudLink l;
    l.idA = a;
    l.idB = b;
    l.overlap = 0.5;
    return l;
}

}  // namespace

TEST(LayoutCheck, RightLayoutAgreesAndATurnedScanClashes) {
    const LcRoom room;
    ASSERT_TRUE(room.views.panoramas[0].valid);
    EXPECT_GT(room.views.reach[0], 3.0);
    EXPECT_LT(room.views.reach[0], 7.5);
    const glm::dmat4 turned = glm::translate(glm::dmat4(1.0), room.stations[1]) *
                              glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0.0, 0.0, 1.0));
    struct Case {
        const char* what;
        bool turn;
        bool test;
        std::vector<std::pair<int32_t, int32_t>> skip;
        size_t meetings;
        int clashes;
        double peak = 0.25, bulk = 0.08;
        bool estimated = false;
        std::vector<uint8_t> held{};
        std::vector<int8_t> sides{};
        int32_t inside = kLayoutInsideMin;
    };
    const Case cases[] = {
        {"right", false, true, {}, 3, 0},
        {"the second scan turned about its station", true, true, {}, 3, 2},
        {"turned, its pairs skipped", true, true, {{0, 1}, {2, 1}}, 1, 0},
        // Two clouds held where the user put them are not tested against each other.
        {"turned, it and the first held", true, true, {}, 2, 1, 0.25, 0.08, false, {1, 1, 0}},
        // A trial's sides: only clouds of two sides meet.
        {"turned, its side against the others", true, true, {}, 2, 2, 0.25, 0.08, false, {}, {0, 1, 0}},
        {"turned, free-space test off", true, false, {}, 3, 0},
        // Either rule alone finds the turned scan; neither, nothing.
        {"turned, both-ways rule off", true, true, {}, 3, 2, 2.0, 0.08},
        {"turned, one-way bulk rule off", true, true, {}, 3, 2, 0.25, 2.0},
        {"turned, both rules off", true, true, {}, 3, 0, 2.0, 2.0, false, {}, {}, 0},
        // The turned room's walls pass 0.2 and 0.4 m from the other two scanners, where they saw
        // through: those meetings clash by the scanners' surroundings alone.
        {"turned, both share rules off", true, true, {}, 3, 2, 2.0, 2.0},
        // From estimated stations: a clash both ways, at least half each way. The room turned
        // about contradicts 0.28 both ways, as right layouts have from such stations.
        {"turned, stations estimated", true, true, {}, 3, 0, 0.25, 0.08, true, {}, {}, 0},
        {"turned, stations estimated, the scanners' surroundings", true, true, {}, 3, 2, 0.25, 0.08, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutCheckIn in = room.in();
        if (c.turn) in.moves[1] = turned;
        in.params.freeSpaceTest = c.test;
        in.skip = c.skip;
        in.contradictPeak = c.peak;
        in.contradictBulk = c.bulk;
        in.estimatedStations = c.estimated;
        in.held = c.held;
        in.sides = c.sides;
        in.insideMin = c.inside;
        const std::vector<LayoutMeeting> m = layoutMeetings(in);
        ASSERT_EQ(m.size(), c.meetings);
        int clashes = 0;
        for (const LayoutMeeting& x : m) {
            clashes += x.clash;
            EXPECT_FALSE(x.clash && x.agree);
            if (!c.turn) {
                EXPECT_TRUE(x.agree) << x.a << "-" << x.b;
                EXPECT_LT(layoutContradiction(x.bInA), 0.05);
            }
        }
        EXPECT_EQ(clashes, c.clashes);
    }
}

// A scanner laid inside a wall the others saw (a door scan on an alike room's wall, its twin's
// place) clashes by the points about it alone, though the share rules read nothing there; one
// that stood 0.3 m from a wall and saw it there does not.
TEST(LayoutCheck, AScannerLaidInsideAWallClashes) {
    const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {0.3, 2.0, 1.6}};
    std::vector<std::vector<float>> scans;
    for (const glm::dvec3& s : stations) scans.push_back(test_scenes::furnishedRoomScan(s));
    std::vector<const std::vector<float>*> pts;
    for (const auto& s : scans) pts.push_back(&s);
    LayoutViews views;
    prepareLayoutViews(pts, std::vector<std::array<double, 3>>(scans.size(), {0.0, 0.0, 0.0}), SearchParams(),
                       nullptr, views);
    struct Case {
        const char* what;
        glm::dvec3 second;  // where the second scan's scanner is laid
        int clashes;
    } cases[] = {
        {"right, one scanner 0.3 m from a wall", stations[1], 0},
        // 0.1 m behind the wall at x = 0: the others' wall about it floats where it saw its room.
        {"the second laid inside the wall", {-0.1, 2.4, 1.6}, 2},
        // Its room slid 0.4 m along x: its end wall passes 0.1 m before the third scanner, which
        // saw that wall at 0.3 m; slid along y, no wall comes near a scanner (the share rules are off).
        {"the second slid 0.4 m along x", {3.6, 2.4, 1.6}, 1},
        {"the second slid 0.4 m along y", {3.2, 2.8, 1.6}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutCheckIn in;
        in.views = &views;
        for (const glm::dvec3& s : stations) in.moves.push_back(glm::translate(glm::dmat4(1.0), s));
        in.moves[1] = glm::translate(glm::dmat4(1.0), c.second);
        in.placed.assign(stations.size(), 1);
        in.contradictPeak = 2.0;  // the share rules off: the scanner's surroundings alone
        in.contradictBulk = 2.0;
        int clashes = 0;
        for (const LayoutMeeting& m : layoutMeetings(in)) {
            clashes += m.clash;
            if (c.clashes == 0) {
                EXPECT_FALSE(layoutScannerInside(m.bInA) || layoutScannerInside(m.aInB)) << m.a << "-" << m.b;
            }
        }
        EXPECT_EQ(clashes, c.clashes);
    }
}

TEST(LayoutCheck, OnlyPlacedCloudsOfOnePartWithinReachMeet) {
    const LcRoom room;
    LayoutCheckIn in = room.in();
    in.placed[2] = 0;
    EXPECT_EQ(layoutMeetings(in).size(), 1u);
    in = room.in();
    in.component = {0, 0, 1};
    EXPECT_EQ(layoutMeetings(in).size(), 1u);
    in = room.in();
    in.moves[2] = glm::translate(glm::dmat4(1.0), glm::dvec3(40.0, 0.0, 0.0));
    EXPECT_EQ(layoutMeetings(in).size(), 1u);
}

// Sights kept in a memo are those testing again gives, whatever order the layouts come in: a
// layout asked again adds nothing to it, one moved a little is tested anew, and a memo kept for
// other views is left alone.
TEST(LayoutCheck, MemoGivesTheSightsTestingAgainWould) {
    const LcRoom room, other;
    const glm::dmat4 turned = glm::translate(glm::dmat4(1.0), room.stations[1]) *
                              glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0.0, 0.0, 1.0));
    const glm::dmat4 nudged = glm::translate(glm::dmat4(1.0), room.stations[1] + glm::dvec3(0.03, 0.0, 0.0));
    const glm::dmat4 right = glm::translate(glm::dmat4(1.0), room.stations[1]);
    struct Case {
        const char* what;
        glm::dmat4 second;  // where the second scan is laid
        size_t added;       // sights the memo gains
    };
    const Case cases[] = {
        {"right", right, 3},
        {"right again", right, 0},
        {"the second turned about", turned, 2},
        {"nudged 3 cm", nudged, 2},
        {"turned again", turned, 0},
    };
    LayoutSightMemo memo;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutCheckIn in = room.in();
        in.moves[1] = c.second;
        const std::vector<LayoutMeeting> fresh = layoutMeetings(in);
        const size_t before = memo.sights.size();
        in.memo = &memo;
        const std::vector<LayoutMeeting> kept = layoutMeetings(in);
        EXPECT_EQ(memo.sights.size() - before, c.added);
        ASSERT_EQ(kept.size(), fresh.size());
        for (size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(kept[k].a, fresh[k].a);
            EXPECT_EQ(kept[k].b, fresh[k].b);
            EXPECT_EQ(kept[k].bInA.violating, fresh[k].bInA.violating);
            EXPECT_EQ(kept[k].bInA.agreeing, fresh[k].bInA.agreeing);
            EXPECT_EQ(kept[k].aInB.tested, fresh[k].aInB.tested);
            EXPECT_EQ(kept[k].aInB.nearViolating, fresh[k].aInB.nearViolating);
            EXPECT_EQ(kept[k].clash, fresh[k].clash);
            EXPECT_EQ(kept[k].agree, fresh[k].agree);
        }
    }
    LayoutCheckIn elsewhere = other.in();
    elsewhere.memo = &memo;
    const size_t before = memo.sights.size();
    EXPECT_EQ(layoutMeetings(elsewhere).size(), 3u);
    EXPECT_EQ(memo.sights.size(), before);
    EXPECT_EQ(memo.views, &room.views);
}

// A pair that fits two places is taken on the one that agrees with the rest and clashes
// nowhere, only while every other place clashes; poses a few centimetres apart are one place.
TEST(LayoutCheck, TwinSettledOnTheOnePlaceNothingElseAllows) {
    const glm::dmat4 here(1.0);
    const glm::dmat4 near = glm::translate(glm::dmat4(1.0), glm::dvec3(0.05, 0.0, 0.0)) *
                            glm::rotate(glm::dmat4(1.0), glm::radians(0.5), glm::dvec3(0.0, 0.0, 1.0));
    const glm::dmat4 twin = glm::translate(glm::dmat4(1.0), glm::dvec3(5.0, 0.0, 0.0));
    const glm::dmat4 turned = glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0.0, 0.0, 1.0));
    struct Case {
        const char* what;
        std::vector<TwinPlace> places;
        int32_t settled;
    };
    const Case cases[] = {
        {"one clean, the others clash", {{twin, 3, 0}, {here, 0, 2}, {turned, 1, 1}}, 1},
        {"one place on two poses: the better agreed", {{here, 0, 1}, {twin, 2, 0}, {near, 0, 3}}, 2},
        {"two clean places", {{here, 0, 2}, {twin, 0, 1}}, -1},
        {"a place nothing in view refuses", {{here, 0, 2}, {twin, 0, 0}}, -1},
        {"clean, but refused on another of its poses", {{here, 0, 2}, {near, 1, 0}, {twin, 2, 0}}, -1},
        {"no place agrees", {{here, 0, 0}, {twin, 1, 0}}, -1},
        {"every place clashes", {{here, 1, 2}, {twin, 1, 0}}, -1},
        {"every pose one place: its rival not among them", {{here, 0, 2}, {near, 0, 1}}, -1},
        {"no places", {}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(layoutSettledPlace(c.places), c.settled) << c.what;
}

namespace {

// The places a bridge is asked about: here, 3 cm beside it, and far off; what it takes of them.
struct BridgeCase {
    const char* what;
    std::vector<BridgePlace> places;
    std::vector<int32_t> taken;
};
const glm::dmat4 kBridgeHere(1.0);
const glm::dmat4 kBridgeNear = glm::translate(glm::dmat4(1.0), glm::dvec3(0.03, 0.0, 0.0));
const glm::dmat4 kBridgeAway = glm::translate(glm::dmat4(1.0), glm::dvec3(9.0, 2.0, 0.0));

}  // namespace

// A part held apart only by pairs of little in common is taken where two of them agree and
// nothing clashes, while every pair that lays it elsewhere clashes.
TEST(LayoutCheck, PartApartBridgedWhereTwoPairsAgreeAndNothingClashes) {
    const glm::dmat4& here = kBridgeHere;
    const glm::dmat4& near = kBridgeNear;
    const glm::dmat4& away = kBridgeAway;
    using Case = BridgeCase;
    const Case cases[] = {
        {"two agree, another clashes", {{here, 0, 2}, {away, 30, 0}, {near, 0, 1}}, {0, 2}},
        {"two agree, nothing else", {{near, 0, 0}, {here, 0, 3}}, {0, 1}},
        {"one pair alone", {{here, 0, 3}, {away, 40, 0}}, {}},
        {"two agree, but nothing in view agrees", {{here, 0, 0}, {near, 0, 0}}, {}},
        {"two agree, a third there clashes", {{here, 0, 2}, {near, 0, 1}, {near, 2, 1}}, {}},
        {"two places clean", {{here, 0, 2}, {near, 0, 1}, {away, 0, 1}}, {}},
        {"every place clashes", {{here, 3, 2}, {near, 1, 1}}, {}},
        {"no places", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(layoutBridgedPlace(c.places), c.taken) << c.what;
}

// A pair now brings every fit its share alone refused: two fits of one pair at one place are one
// reading, not the two pairs a bridge takes.
TEST(LayoutCheck, TwoFitsOfOnePairAreOneReading) {
    const glm::dmat4& here = kBridgeHere;
    const glm::dmat4& near = kBridgeNear;
    const glm::dmat4& away = kBridgeAway;
    using Case = BridgeCase;
    const Case cases[] = {
        {"two fits of one pair", {{here, 0, 2, 7}, {near, 0, 1, 7}, {away, 5, 0, 7}}, {}},
        {"two pairs", {{here, 0, 2, 7}, {near, 0, 1, 9}, {away, 5, 0, 7}}, {0, 1}},
        {"two fits of one pair and a second pair", {{here, 0, 2, 7}, {near, 0, 1, 7}, {here, 0, 0, 9}}, {0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(layoutBridgedPlace(c.places), c.taken) << c.what;
}

// A doorway and its yard share one pair at most: the place its fit gives is where the yard may
// stand for its rows to the house to be read, when the views of other scans than the pair's own
// two agree with it, nothing there clashes and every other fit clashes.
TEST(LayoutCheck, OnePairsPlaceOtherScansAgreeWithIsWhereTheSideIsRead) {
    const glm::dmat4& here = kBridgeHere;
    const glm::dmat4& near = kBridgeNear;
    const glm::dmat4& away = kBridgeAway;
    struct Case {
        const char* what;
        std::vector<BridgePlace> places;  // side, clashes, agreements, reading, others' agreements
        int32_t at;
    };
    const Case cases[] = {
        {"another scan's view agrees, the pair's other fit clashes", {{here, 0, 3, 7, 2}, {away, 30, 0, 7, 0}}, 0},
        {"two fits there, the one most agreed with", {{here, 0, 1, 7, 1}, {near, 0, 3, 7, 2}}, 1},
        {"only the pair's own meeting agrees", {{here, 0, 1, 7, 0}, {away, 30, 0, 7, 0}}, -1},
        {"another fit clean elsewhere", {{here, 0, 3, 7, 2}, {away, 0, 0, 7, 0}}, -1},
        {"a fit of another pair there clashes", {{here, 0, 3, 7, 2}, {near, 4, 0, 9, 0}}, -1},
        {"every fit clashes", {{here, 2, 3, 7, 2}, {away, 30, 0, 7, 0}}, -1},
        {"no fits", {}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(layoutProvisionalPlace(c.places), c.at) << c.what;
}

// Global register's passes read a yard's rows from where its doorway fits put it: two right fits
// 0.15 m and 0.3 degrees apart are one place to read from (one start's span), not two rivals
// that leave the yard where the search parked it; a clean fit beyond the span still is one.
TEST(LayoutCheck, RoughFitsWithinAStartsSpanAreOnePlaceToReadFrom) {
    const glm::dmat4& here = kBridgeHere;
    const glm::dmat4& away = kBridgeAway;
    const glm::dmat4 rough = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(0.15, 0.0, 0.0)),
                                         glm::radians(0.33), glm::dvec3(0.0, 0.0, 1.0));
    const glm::dmat4 beyond = glm::translate(glm::dmat4(1.0), glm::dvec3(1.4, 0.0, 0.0));
    struct Case {
        const char* what;
        std::vector<BridgePlace> places;  // side, clashes, agreements, reading, others' agreements
        int32_t provisional, reading;
    };
    const Case cases[] = {
        {"two pairs' clean fits 0.15 m apart", {{here, 0, 3, 7, 1}, {rough, 0, 4, 9, 2}, {away, 20, 0, 7, 0}}, -1, 1},
        {"a clean fit beyond the span", {{here, 0, 3, 7, 1}, {beyond, 0, 4, 9, 2}}, -1, -1},
        {"a fit within the span clashes", {{here, 0, 3, 7, 1}, {rough, 3, 0, 9, 0}}, 0, -1},
        {"no other scan's view agrees", {{here, 0, 1, 7, 0}, {rough, 0, 1, 9, 0}}, -1, -1},
        {"one place", {{here, 0, 3, 7, 2}, {away, 30, 0, 7, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layoutProvisionalPlace(c.places), c.provisional) << c.what;
        EXPECT_EQ(layoutReadingPlace(c.places), c.reading) << c.what;
    }
}

// The link left out, and the clouds that others the clashes blame as much alone hold.
TEST(LayoutCheck, LinkLeftOutForTheClashes) {
    const auto meet = layoutMeet;
    struct Case {
        const char* what;
        int32_t clouds;
        std::vector<LayoutLink> links;
        std::vector<LayoutMeeting> meetings;
        int32_t fixed;
        int32_t want;
        std::vector<int32_t> inDoubt;
    };
    const Case cases[] = {
        // Room 0 turned about by its link to the doorway 2: it clashes with room 1 and the main
        // door 3, and the doorway agrees with room 1; the weaker link 2-3 would part both
        // clashes too, but also that agreement.
        {"parts the clashes, not the agreement",
         4,
         {{1, 3, 2281.0}, {2, 3, 1640.0}, {0, 2, 1652.0}},
         {meet(0, 1, true, false), meet(0, 3, true, false), meet(1, 2, false, true)},
         0,
         2,
         {}},
        {"no clash", 4, {{1, 3, 1.0}, {2, 3, 1.0}}, {meet(1, 2, false, true)}, -1, -1, {}},
        {"a clash between parts no link joins",
         4,
         {{0, 1, 1.0}, {2, 3, 1.0}},
         {meet(0, 2, true, false)},
         -1,
         -1,
         {}},
        // A doorway scan 1 laid by its twin pair on the fixed room 0 clashes with room 2 its right
        // pair joins: one of the two links is wrong, the clash does not say which.
        {"equal scores: fewest clouds cut off from the fixed cloud",
         3,
         {{0, 1, 5.0}, {1, 2, 10.0}},
         {meet(0, 2, true, false)},
         0,
         1,
         {1}},
        {"equal scores, none fixed: the weaker link",
         3,
         {{0, 1, 5.0}, {1, 2, 10.0}},
         {meet(0, 2, true, false)},
         -1,
         0,
         {1, 2}},
        {"loops hold the clash: the weakest link on the shortest chain",
         5,
         {{0, 1, 5.0}, {1, 2, 7.0}, {2, 3, 1.0}, {3, 4, 2.0}, {4, 0, 3.0}},
         {meet(0, 2, true, false)},
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t k = layoutLinkToLeaveOut(c.clouds, c.links, c.meetings, c.fixed);
        EXPECT_EQ(k, c.want);
        EXPECT_EQ(layoutCloudsInDoubt(c.clouds, c.links, c.meetings, c.fixed, k), c.inDoubt);
    }
}

// Guided registration judged each join as a pair; at its end the scans its sure links hold
// together are tested as placed. Three scans of the room joined to the first: laid right, none
// contradicts another; with the third joined on a pose turned about its station, it and the
// second (never paired) contradict each other, and both links between them fall in doubt.
TEST(LayoutCheck, GuidedLayoutDoubtsTheLinksBetweenScansThatContradict) {
    const LcRoom room;
    const auto link = lcLink;
    const std::vector<CloudLink> links{link(10, 11), link(10, 12)};
    struct Case {
        const char* what;
        bool turnThird;
        std::vector<CloudLink> links;
        std::vector<std::pair<uint64_t, uint64_t>> clashes;
    };
    const Case cases[] = {
        {"laid right", false, links, {}},
        {"the third turned about", true, links, {{11, 12}}},
        // Not held by a sure link, the third is not tested.
        {"turned, its join doubted", true, {link(10, 11)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<float>> placed(3);
        std::vector<GuidedLayoutScan> scans(3);
        for (size_t i = 0; i < 3; ++i) {
            glm::dmat4 move = glm::translate(glm::dmat4(1.0), room.stations[i]);
            if (i == 2 && c.turnThird) move = move * glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0, 0, 1));
            for (size_t k = 0; k + 2 < room.scans[i].size(); k += 3) {
                const glm::dvec4 q = move * glm::dvec4(room.scans[i][k], room.scans[i][k + 1], room.scans[i][k + 2], 1.0);
                placed[i].insert(placed[i].end(), {float(q.x), float(q.y), float(q.z)});
            }
            scans[i].id = 10 + i;
            scans[i].points = &placed[i];
            // As a scan without a station file: the scanner estimated from its floor.
            scans[i].station = glm::dvec3(NAN);
            guidedEstimateStation(placed[i], scans[i].station, glm::dvec3(NAN));
            EXPECT_NEAR(scans[i].station.x, room.stations[i].x, 0.5);
        }
        const auto clashes = guidedLayoutClashes(scans, c.links, SearchParams());
        EXPECT_EQ(clashes, c.clashes);
        const auto doubted = guidedContradictedLinks(c.links, clashes);
        ASSERT_EQ(doubted.size(), c.clashes.empty() ? 0u : 2u);
        for (size_t k = 0; k < doubted.size(); ++k) {
            EXPECT_EQ(doubted[k].link, k);
            EXPECT_EQ(doubted[k].byX, 11u);
            EXPECT_EQ(doubted[k].byY, 12u);
        }
    }
}

// Where what the scans saw tells the links apart, only the one to blame falls in doubt: a fourth
// scan laid right on the second agrees with the first, so of the chain between the turned third
// and the two it contradicts only the third's own link is blamed; the chain rule doubts all three.
TEST(LayoutCheck, GuidedBlamedLinksLeaveOutTheOneTheViewsBlame) {
    const LcRoom room;
    const auto link = lcLink;
    const size_t of[] = {0, 1, 2, 1};  // the room's station each scan stands at
    std::vector<std::vector<float>> placed(4);
    std::vector<GuidedLayoutScan> scans(4);
    for (size_t i = 0; i < 4; ++i) {
        glm::dmat4 move = glm::translate(glm::dmat4(1.0), room.stations[of[i]]);
        if (i == 2) move = move * glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0, 0, 1));
        const std::vector<float>& local = room.scans[of[i]];
        for (size_t k = 0; k + 2 < local.size(); k += 3) {
            const glm::dvec4 q = move * glm::dvec4(local[k], local[k + 1], local[k + 2], 1.0);
            placed[i].insert(placed[i].end(), {float(q.x), float(q.y), float(q.z)});
        }
        scans[i].id = 10 + i;
        scans[i].points = &placed[i];
        scans[i].station = room.stations[of[i]];
    }
    const std::vector<CloudLink> links{link(10, 11), link(10, 12), link(11, 13)};
    std::vector<size_t> chain, blamed;
    for (const GuidedContradictedLink& c :
         guidedContradictedLinks(links, guidedLayoutClashes(scans, links, SearchParams())))
        chain.push_back(c.link);
    for (const GuidedContradictedLink& c : guidedBlamedLinks(scans, links, SearchParams(), 10))
        blamed.push_back(c.link);
    EXPECT_EQ(chain, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(blamed, (std::vector<size_t>{1}));
    // Laid right, nothing is blamed.
    std::vector<GuidedLayoutScan> right = scans;
    right.pop_back();
    right.erase(right.begin() + 2);
    EXPECT_TRUE(guidedBlamedLinks(right, {link(10, 11)}, SearchParams(), 10).empty());
}

// Every link on the shortest chain between a clash's scans, each once, in link order; a clash
// between parts no link joins puts none in doubt.
TEST(LayoutCheck, GuidedContradictedLinksFollowTheChain) {
    const auto link = lcLink;
    struct Case {
        const char* what;
        std::vector<CloudLink> links;
        std::vector<std::pair<uint64_t, uint64_t>> clashes;
        std::vector<size_t> want;
    };
    const Case cases[] = {
        {"a chain", {link(1, 2), link(2, 3), link(3, 4)}, {{1, 4}}, {0, 1, 2}},
        {"the shorter of two ways round a loop", {link(1, 2), link(2, 3), link(3, 4), link(4, 1)}, {{1, 3}}, {0, 1}},
        {"two clashes sharing a link", {link(1, 2), link(1, 3), link(1, 4)}, {{3, 2}, {4, 2}}, {0, 1, 2}},
        {"parts no link joins", {link(1, 2), link(3, 4)}, {{1, 4}}, {}},
        {"no clash", {link(1, 2)}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> got;
        for (const GuidedContradictedLink& d : guidedContradictedLinks(c.links, c.clashes)) got.push_back(d.link);
        EXPECT_EQ(got, c.want);
    }
}

// A scan kept in its scanner's own coordinates has the scanner at the file's origin; the
// guess from the floor stands a tripod's height over it, which here is a tenth of a metre
// too low. The origin is taken only where the scan's own points put the scanner, never a
// site origin in the room's corner.
TEST(LayoutCheck, ScannerAtTheFileOriginOnlyWhereTheScanPutsIt) {
    const glm::dvec3 station(1.5, 1.2, 1.6);
    const std::vector<float> local = test_scenes::furnishedRoomScan(station, 4);
    std::vector<float> site;  // the same scan in the room's frame: its origin on the floor, in the corner
    for (size_t k = 0; k + 2 < local.size(); k += 3)
        site.insert(site.end(), {float(local[k] + station.x), float(local[k + 1] + station.y),
                                 float(local[k + 2] + station.z)});
    const glm::dvec3 nan(NAN);
    struct Case {
        const char* what;
        const std::vector<float>* points;
        glm::dvec3 origin;
        glm::dvec3 scanner;  // where the estimate puts it
    };
    const glm::dvec3 guessLocal = estimateFloorSpot(local) + glm::dvec3(0, 0, kScannerAboveFloorSpot);
    const glm::dvec3 guessSite = estimateFloorSpot(site) + glm::dvec3(0, 0, kScannerAboveFloorSpot);
    ASSERT_NEAR(guessLocal.z, -0.1, 0.02);
    const Case cases[] = {
        {"scanner's own coordinates", &local, glm::dvec3(0.0), glm::dvec3(0.0)},
        {"the room's frame", &site, glm::dvec3(0.0), guessSite},
        {"the origin unknown", &local, nan, guessLocal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        glm::dvec3 s(NAN);
        guidedEstimateStation(*c.points, s, c.origin);
        EXPECT_NEAR(glm::length(s - c.scanner), 0.0, 1e-9);
    }
    EXPECT_FALSE(scannerClearlyAt(local, guessLocal, guessLocal)) << "a place is not clearly better than itself";
    glm::dvec3 known(1.0, 2.0, 3.0);  // a station file's, kept
    guidedEstimateStation(local, known, glm::dvec3(0.0));
    EXPECT_EQ(known, glm::dvec3(1.0, 2.0, 3.0));
}

// The spacing a scan's points keep seen from its scanner: the layout check's cells are no finer,
// so a coarse scan seen from where it stood does not leave its cells empty in a fixed pattern.
TEST(LayoutCheck, AngularSpacingFollowsTheScansResolution) {
    const glm::dvec3 station(1.5, 1.2, 1.6);
    double previous = 0.0;
    for (int perDegree : {1, 2, 4}) {
        SCOPED_TRACE(perDegree);
        const std::vector<float> scan = test_scenes::furnishedRoomScan(station, perDegree);
        // One point a degree over -60..80 degrees of elevation: the root of 11.6 sr over 50,760 points.
        const double spacing = angularSpacingDeg(scan, glm::dvec3(0.0), ~uint64_t(0));
        EXPECT_NEAR(spacing * perDegree, 0.87, 0.03);
        if (previous > 0.0) {
            EXPECT_NEAR(previous / spacing, 2.0, 0.1);
        }
        previous = spacing;
    }
    EXPECT_EQ(angularSpacingDeg({}, glm::dvec3(0.0), 100), 0.0);
}

// A twin of a pair that the scans already joined settle: the third scan of the room fits the
// first as well turned about its station, but turned it stands where the second and a fourth
// (joined to the first) saw through, and laid right it agrees with both. One joined scan never
// settles it (in a row of alike rooms it may sit in the alike place too); with none, or with
// joined scans the poses leave unjudged, the twin stays.
TEST(LayoutCheck, GuidedTwinSettledByTheScansAlreadyJoined) {
    const LcRoom room;
    GuidedPose right, turned;
    right.rmse = turned.rmse = 0.01;
    right.fit = turned.fit = 0.5;
    turned.delta = glm::translate(glm::dmat4(1.0), room.stations[2]) *
                   glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0, 0, 1)) *
                   glm::translate(glm::dmat4(1.0), -room.stations[2]);
    // A fourth scan of the room, joined with the second in the two-scan cases.
    const glm::dvec3 fourth{2.4, 1.8, 1.6};
    std::vector<float> fourthScan;
    {
        const std::vector<float> local = test_scenes::furnishedRoomScan(fourth);
        for (size_t k = 0; k + 2 < local.size(); k += 3)
            fourthScan.insert(fourthScan.end(), {float(local[k] + fourth.x), float(local[k + 1] + fourth.y),
                                                 float(local[k + 2] + fourth.z)});
    }
    struct Case {
        const char* what;
        int joined;        // scans joined to the first: the second, then the fourth
        bool bothRight;    // the twin's two poses both lay it right (nothing to tell apart)
        bool settled;
    };
    const Case cases[] = {
        {"two joined scans settle it", 2, false, true},
        {"one joined scan never does", 1, false, false},
        {"no joined scan", 0, false, false},
        {"both poses agree with the joined scans", 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedSearchJob job;
        lcThirdOntoFirst(room, job);
        for (int k = 0; k < c.joined; ++k) {
            GuidedBundleScan b;
            b.points = k == 0 ? room.placed(1) : fourthScan;
            if (k == 1) b.station = fourth;
            job.bundleScans.push_back(b);
        }
        // The turned pose ranked first, as a tighter RMSE would put it.
        job.poses = {c.bothRight ? right : turned, right};
        guidedSettleTwinByBundle(job);
        ASSERT_EQ(job.poses.size(), 2u);
        EXPECT_EQ(job.poses[0].settled, c.settled);
        EXPECT_EQ(guidedSearchDoubt(job.poses, "").empty(), c.settled);
        if (c.settled) {
            EXPECT_NEAR(job.poses[0].delta[3][0], 0.0, 1e-9);
            EXPECT_NEAR(job.poses[0].delta[0][0], 1.0, 1e-9);
            EXPECT_TRUE(guidedPoseIsSure(job.poses, 0, true, GuidedFreeSpace{}));
            EXPECT_NE(guidedPoseSummary(job.poses, 0, GuidedFreeSpace{}).find("settle the twin"), std::string::npos);
            EXPECT_EQ(guidedSearchDoubt(job.poses, kTwinAmbiguity), "");
            EXPECT_EQ(guidedSearchDoubt(job.poses, "unconfirmed"), "unconfirmed");
        }
    }
    // One pose, no twin: the joined scan agrees with it laid right and contradicts it turned.
    for (const bool isTurned : {false, true}) {
        GuidedSearchJob job;
        lcThirdOntoFirst(room, job);
        GuidedBundleScan b;
        b.points = room.placed(1);
        job.bundleScans.push_back(b);
        job.poses = {isTurned ? turned : right};
        guidedSettleTwinByBundle(job);
        EXPECT_EQ(job.poses[0].bundleClashes > 0, isTurned);
        EXPECT_EQ(job.poses[0].bundleAgrees > 0, !isTurned);
        EXPECT_EQ(guidedSearchDoubt(job.poses, ""), isTurned ? "it contradicts a scan already joined" : "");
    }
    // The rule itself: one pose agrees with two and contradicts none, every other contradicts.
    EXPECT_EQ(guidedTwinSettledBy({{2, 0}, {0, 1}}), 0);
    EXPECT_EQ(guidedTwinSettledBy({{1, 0}, {0, 1}}), -1);   // one scan agrees
    EXPECT_EQ(guidedTwinSettledBy({{1, 0}, {0, 1}}, 1), 0);  // the whole layout of a run
    EXPECT_EQ(guidedTwinSettledBy({{0, 2}, {3, 0}, {1, 1}}), 1);
    EXPECT_EQ(guidedTwinSettledBy({{2, 0}, {2, 0}}), -1);   // both agree
    EXPECT_EQ(guidedTwinSettledBy({{0, 0}, {0, 1}}), -1);   // the other meets nothing
    EXPECT_EQ(guidedTwinSettledBy({{2, 0}, {0, 0}}), -1);   // the other is not contradicted
    EXPECT_EQ(guidedTwinSettledBy({{2, 0}}), -1);
}

// A scan joined to one side that floats a bulk of its sample one way before the other side's
// scanner, and nothing the other way (here a panel only it saw; from a station estimated off the
// floor, a right room seen through a doorway reads so), doubts the pose only where its station was
// read: an estimated one is held to the contradiction both ways.
TEST(LayoutCheck, GuidedBundleScanFloatingOneWayDoubtsOnlyFromAReadStation) {
    const LcRoom room;
    // A panel a metre before the third scanner, where it saw the far wall.
    std::vector<float> withPanel = room.placed(1);
    for (int u = 0; u < 100; ++u)
        for (int v = 0; v < 100; ++v)
            withPanel.insert(withPanel.end(), {5.0f, float(0.3 + 1.4 * u / 99.0), float(0.3 + 2.0 * v / 99.0)});
    struct Case {
        const char* what;
        bool stationRead;
        bool doubted;
    };
    const Case cases[] = {
        {"the joined scan's station read", true, true},
        {"the joined scan's station estimated", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedSearchJob job;
        lcThirdOntoFirst(room, job);
        GuidedBundleScan b;
        b.points = withPanel;
        if (c.stationRead) b.station = room.stations[1];
        job.bundleScans.push_back(b);
        GuidedPose right;
        right.rmse = 0.01;
        right.fit = 0.5;
        job.poses = {right};
        guidedSettleTwinByBundle(job);
        EXPECT_EQ(job.poses[0].bundleClashes > 0, c.doubted);
        EXPECT_EQ(guidedSearchDoubt(job.poses, "").empty(), !c.doubted);
    }
}

// At the end of a run the whole layout settles a twin join: the scans its pose carries (the
// joined scan and those joined behind it) agree with the rest as they stand, and the twin's other
// pose would lay them where another scanner saw through. With nothing beyond the pair itself,
// the layout has nothing to tell and the twin stays.
TEST(LayoutCheck, GuidedTwinJoinSettledByTheWholeLayout) {
    const LcRoom room;
    std::vector<std::vector<float>> placed(3);
    std::vector<GuidedLayoutScan> scans(3);
    for (size_t i = 0; i < 3; ++i) {
        placed[i] = room.placed(i);
        scans[i].id = 10 + i;
        scans[i].points = &placed[i];
        scans[i].station = room.stations[i];
    }
    const std::vector<glm::dmat4> transforms(3, glm::dmat4(1.0));
    GuidedTwinJoin twin;
    twin.idA = 10;
    twin.idB = 11;
    twin.otherRelatives = {glm::translate(glm::dmat4(1.0), room.stations[1]) *
                           glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0, 0, 1)) *
                           glm::translate(glm::dmat4(1.0), -room.stations[1])};
    const auto link = lcLink;
    // The third joined behind the second: both carried, both meet the first.
    EXPECT_EQ(guidedTwinsSettledByLayout(scans, transforms, {link(10, 11), link(11, 12)}, {twin}, SearchParams()),
              std::vector<bool>{true});
    // The third joined to the first: the second alone is carried and meets the third.
    EXPECT_EQ(guidedTwinsSettledByLayout(scans, transforms, {link(10, 11), link(10, 12)}, {twin}, SearchParams()),
              std::vector<bool>{true});
    // A loop holds the second both ways: the join alone does not place it.
    EXPECT_EQ(guidedTwinsSettledByLayout(scans, transforms, {link(10, 11), link(11, 12), link(12, 10)}, {twin},
                                         SearchParams()),
              std::vector<bool>{false});
    // Two scans: nothing but the pair, which its own search judged.
    const std::vector<GuidedLayoutScan> two(scans.begin(), scans.begin() + 2);
    EXPECT_EQ(guidedTwinsSettledByLayout(two, {glm::dmat4(1.0), glm::dmat4(1.0)}, {link(10, 11)}, {twin},
                                         SearchParams()),
              std::vector<bool>{false});
}
