// The check of a solved layout: two scans of one furnished room meet as they should when the
// layout is right and clash when one is turned about; the link left out for a clash is the one
// that parts the contradicting clouds and no agreeing ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/layout_check.h"

using namespace tolm;

namespace {

// A scan from inside a 6 x 4 x 2.8 m room with one block in a corner, in the scanner's own
// frame (its station at the origin): one point a degree in azimuth and elevation.
std::vector<float> lcRoomScan(const glm::dvec3& station) {
    const glm::dvec3 lo(0.0, 0.0, 0.0), hi(6.0, 4.0, 2.8);
    const glm::dvec3 blockLo(4.5, 2.8, 0.0), blockHi(5.8, 3.8, 1.0);
    std::vector<float> out;
    for (int az = 0; az < 360; ++az)
        for (int el = -60; el <= 80; ++el) {
            const double a = glm::radians(double(az)), e = glm::radians(double(el));
            const glm::dvec3 d(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
            double t = 1e9;
            for (int k = 0; k < 3; ++k) {
                if (d[k] > 1e-12) t = std::min(t, (hi[k] - station[k]) / d[k]);
                if (d[k] < -1e-12) t = std::min(t, (lo[k] - station[k]) / d[k]);
            }
            double enter = -1e9, leave = 1e9;
            for (int k = 0; k < 3; ++k) {
                if (std::abs(d[k]) < 1e-12) {
                    if (station[k] < blockLo[k] || station[k] > blockHi[k]) leave = -1.0;
                    continue;
                }
                const double t1 = (blockLo[k] - station[k]) / d[k], t2 = (blockHi[k] - station[k]) / d[k];
                enter = std::max(enter, std::min(t1, t2));
                leave = std::min(leave, std::max(t1, t2));
            }
            if (leave >= enter && enter > 0.0) t = std::min(t, enter);
            const glm::dvec3 p = d * t;
            out.insert(out.end(), {float(p.x), float(p.y), float(p.z)});
        }
    return out;
}

struct LcRoom {
    std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}};
    std::vector<std::vector<float>> scans;
    LayoutViews views;
    LcRoom() {
        for (const glm::dvec3& s : stations) scans.push_back(lcRoomScan(s));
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
};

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
    };
    const Case cases[] = {
        {"right", false, true, {}, 3, 0},
        {"the second scan turned about its station", true, true, {}, 3, 2},
        {"turned, its pairs skipped", true, true, {{0, 1}, {2, 1}}, 1, 0},
        {"turned, free-space test off", true, false, {}, 3, 0},
        // Either rule alone finds the turned scan; neither, nothing.
        {"turned, both-ways rule off", true, true, {}, 3, 2, 2.0, 0.08},
        {"turned, one-way bulk rule off", true, true, {}, 3, 2, 0.25, 2.0},
        {"turned, both rules off", true, true, {}, 3, 0, 2.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutCheckIn in = room.in();
        if (c.turn) in.moves[1] = turned;
        in.params.freeSpaceTest = c.test;
        in.skip = c.skip;
        in.contradictPeak = c.peak;
        in.contradictBulk = c.bulk;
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

TEST(LayoutCheck, LinkLeftOutForTheClashes) {
    auto meet = [](int32_t a, int32_t b, bool clash, bool agree) {
        LayoutMeeting m;
        m.a = a;
        m.b = b;
        m.clash = clash;
        m.agree = agree;
        return m;
    };
    struct Case {
        const char* what;
        int32_t clouds;
        std::vector<LayoutLink> links;
        std::vector<LayoutMeeting> meetings;
        int32_t fixed;
        int32_t want;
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
         2},
        {"no clash", 4, {{1, 3, 1.0}, {2, 3, 1.0}}, {meet(1, 2, false, true)}, -1, -1},
        {"a clash between parts no link joins",
         4,
         {{0, 1, 1.0}, {2, 3, 1.0}},
         {meet(0, 2, true, false)},
         -1,
         -1},
        {"equal scores: fewest clouds cut off from the fixed cloud",
         3,
         {{0, 1, 5.0}, {1, 2, 10.0}},
         {meet(0, 2, true, false)},
         0,
         1},
        {"equal scores, none fixed: the weaker link",
         3,
         {{0, 1, 5.0}, {1, 2, 10.0}},
         {meet(0, 2, true, false)},
         -1,
         0},
        {"loops hold the clash: the weakest link on the shortest chain",
         5,
         {{0, 1, 5.0}, {1, 2, 7.0}, {2, 3, 1.0}, {3, 4, 2.0}, {4, 0, 3.0}},
         {meet(0, 2, true, false)},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(layoutLinkToLeaveOut(c.clouds, c.links, c.meetings, c.fixed), c.want);
    }
}
