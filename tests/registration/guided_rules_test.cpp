// The pure rules of guided registration: sides ordered by time, the closest pair, the project
// line's guided part and its reading, the sure test and the summary of a pose, and a search
// worker that ends its job whatever happens.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_joint.h"
#include "registration/workflow/guided_search.h"
#include "registration/workflow/guided_state.h"

namespace {

const double kNoTime = std::numeric_limits<double>::infinity();

tolm::GuidedTimeOf timesOf(std::vector<double> t) {
    return [t](uint64_t id) { return id >= 1 && id <= t.size() ? t[id - 1] : kNoTime; };
}

tolm::GuidedPose pose(double fit, double rmse, double colour = -2.0, double fa = -1.0, double fb = -1.0) {
    tolm::GuidedPose p;
    p.fit = fit;
    p.structure = 0.4;
    p.rmse = rmse;
    p.colour = colour;
    p.freeSpaceA = fa;
    p.freeSpaceB = fb;
    return p;
}

}  // namespace

TEST(GuidedRules, SidesByTimeThenFileOrderAndClosestPair) {
    // Ids 1..5; 2 and 4 have no time.
    const auto t = timesOf({30.0, kNoTime, 10.0, kNoTime, 20.0});
    std::vector<tolm::GuidedSide> sides;
    for (uint64_t id = 1; id <= 5; ++id) sides.push_back(tolm::makeGuidedSide({id}, t));
    tolm::sortSidesByEarliest(sides);
    std::vector<uint64_t> order;
    for (const auto& s : sides) order.push_back(s.ids[0]);
    EXPECT_EQ(order, (std::vector<uint64_t>{3, 5, 1, 2, 4}));
    EXPECT_TRUE(std::isinf(tolm::makeGuidedSide({2, 4}, t).earliest));
    EXPECT_EQ(tolm::makeGuidedSide({1, 2, 5}, t).earliest, 20.0);

    // The closest scans in time; untimed sides give their first clouds.
    EXPECT_EQ(tolm::guidedClosestPair(tolm::makeGuidedSide({1, 3}, t), tolm::makeGuidedSide({5}, t), t),
              (std::pair<uint64_t, uint64_t>{1, 5}));
    EXPECT_EQ(tolm::guidedClosestPair(tolm::makeGuidedSide({2, 4}, t), tolm::makeGuidedSide({4, 2}, t), t),
              (std::pair<uint64_t, uint64_t>{2, 4}));

    // Candidates nearest in time to the tested side, untimed last in their order.
    std::vector<tolm::GuidedSide> c{tolm::makeGuidedSide({2}, t), tolm::makeGuidedSide({1}, t),
                                    tolm::makeGuidedSide({3}, t)};
    tolm::sortSidesNearInTime(c, 22.0);
    EXPECT_EQ(c[0].ids[0], 1u);
    EXPECT_EQ(c[1].ids[0], 3u);
    EXPECT_EQ(c[2].ids[0], 2u);
}

// Two bundles are tried by the pair the whole job joins them by: an accepted pair across them
// (either way round) that the layout trusts and keeps as found, the weightiest; none, none.
TEST(GuidedRules, BundlesAreTriedByThePairTheJobJoinsThemBy) {
    tolm::GlobalSearchJob s;
    tolm::GuidedJobLayout layout;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (uint64_t id = 11; id <= 14; ++id) {
        s.ids.push_back(id);
        s.transforms.push_back(glm::dmat4(1.0));
        s.stations.push_back({nan, nan, nan});
        layout.pose[id] = glm::translate(glm::dmat4(1.0), glm::dvec3(5.0 * double(id - 11), 0.0, 0.0));
        layout.part[id] = 0;
    }
    auto result = [](int a, int b, double x, double share, bool ok = true) {
        tolm::BlockResult r;
        r.a = a;
        r.b = b;
        r.ok = ok;
        r.pose = glm::translate(glm::dmat4(1.0), glm::dvec3(x, 0.0, 0.0));
        r.icp.rmse = 0.01;
        r.icp.matchedShare = share;
        return r;
    };
    const std::vector<uint64_t> A{11, 12}, B{13, 14};
    s.results = {result(1, 2, 5.0, 0.3),           // 12-13 as the layout has it
                 result(0, 1, 5.0, 0.9),           // within a side
                 result(1, 3, 3.0, 0.9),           // 12-14 laid elsewhere than the layout keeps it
                 result(0, 2, 10.0, 0.9, false)};  // 11-13 refused
    using P = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(tolm::guidedJobBridge(s, layout, A, B), (P{12, 13}));
    s.results.push_back(result(3, 0, -15.0, 0.6));  // 14-11 the other way round, weightier
    EXPECT_EQ(tolm::guidedJobBridge(s, layout, A, B), (P{11, 14}));
    EXPECT_EQ(tolm::guidedJobBridge(s, layout, B, A), (P{14, 11}));
    layout.untrusted = {11};
    EXPECT_EQ(tolm::guidedJobBridge(s, layout, A, B), (P{12, 13}));
    EXPECT_EQ(tolm::guidedJobBridge(s, tolm::GuidedJobLayout{}, A, B), (P{0, 0}));
}

// A scan without a time takes its place in the open order; scans with times keep them.
TEST(GuidedRules, OpenOrderStandsInForTime) {
    const double none = kNoTime;
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, double>> opened;
        std::vector<uint64_t> order;  // ids by the times given, earliest first
        std::vector<std::pair<uint64_t, double>> kept;
    };
    const Case cases[] = {
        {"no times: the open order", {{7, none}, {3, none}, {9, none}}, {7, 3, 9}, {}},
        {"untimed after the timed scan opened before it",
         {{1, 10.0}, {2, 30.0}, {3, none}, {4, 20.0}, {5, none}},
         {1, 4, 5, 2, 3},
         {{1, 10.0}, {2, 30.0}, {4, 20.0}}},
        {"untimed opened first come before the first timed", {{1, none}, {2, none}, {3, 5.0}, {4, 5.0}}, {1, 2, 3, 4}, {{3, 5.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = tolm::guidedOrderTimes(c.opened);
        ASSERT_EQ(t.size(), c.opened.size());
        for (size_t i = 1; i < c.order.size(); ++i) EXPECT_LE(t.at(c.order[i - 1]), t.at(c.order[i])) << i;
        for (const auto& [id, time] : c.kept) EXPECT_EQ(t.at(id), time);
    }
    // Between two bundles of a walk (1 2 | 3 4) the closest pair is the last and the first.
    const auto t = tolm::guidedOrderTimes({{1, none}, {2, none}, {3, none}, {4, none}});
    auto timeOf = [&](uint64_t id) { return t.at(id); };
    EXPECT_EQ(tolm::guidedClosestPair(tolm::makeGuidedSide({1, 2}, timeOf), tolm::makeGuidedSide({3, 4}, timeOf), timeOf),
              (std::pair<uint64_t, uint64_t>{2, 3}));
}

TEST(GuidedRules, LabelsLinksQuantilesAndSets) {
    auto name = [](uint64_t id) { return "Scan " + std::to_string(id); };
    EXPECT_EQ(tolm::guidedBundleLabel({}, name), "-");
    EXPECT_EQ(tolm::guidedBundleLabel({4}, name), "Scan 4");
    EXPECT_EQ(tolm::guidedBundleLabel({4, 1, 2}, name), "Scan 4 +2");
    std::vector<tolm::CloudLink> links{{5, 2}, {2, 5}, {1, 3}};
    EXPECT_EQ(tolm::guidedLinkPairs(links), (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {2, 5}}));
    EXPECT_TRUE(tolm::sameIdSet({3, 1, 2}, {1, 2, 3}));
    EXPECT_FALSE(tolm::sameIdSet({1, 2}, {1, 2, 3}));
    std::vector<float> v{5, 1, 4, 2, 3};
    EXPECT_EQ(tolm::quantileOf(v, 0.0), 1.0);
    EXPECT_EQ(tolm::quantileOf(v, 0.5), 3.0);
    EXPECT_EQ(tolm::quantileOf(v, 0.99), 4.0);  // floor(4 x 0.99) = 3
    std::vector<float> none;
    EXPECT_EQ(tolm::quantileOf(none, 0.5), 0.0);
    glm::dmat4 a(1.0), b(1.0);
    b[3][0] = 5e-10;
    EXPECT_TRUE(tolm::sameTransform(a, b));
    b[3][0] = 2e-9;
    EXPECT_FALSE(tolm::sameTransform(a, b));
}

TEST(GuidedRules, LineTailPerRoleAndReading) {
    tolm::GuidedState g;
    g.active = true;
    g.phase = 0;
    g.round = 2;
    g.growChain = true;
    g.clouds = {1, 2, 3, 4, 5, 6, 7, 8};
    g.sideA.ids = {1};
    g.sideB.ids = {2, 3};
    g.idA = 1;
    g.idB = 2;
    g.queue = {{{4}}};
    g.done = {{{9}}, {{9}}, {{9}}, {{5}}};
    g.loose = {{{6}}};
    g.noPair = {7, 1};
    struct Case {
        uint64_t id;
        const char* want;
    } cases[] = {
        {1, " guided 0 2 1 0 nopair 0 1"},  // NoPair wins over side A
        {2, " guided 0 2 1 0 pairB 0 1"},
        {3, " guided 0 2 1 0 pairB 0 0"},
        {4, " guided 0 2 1 0 queue 0 0"},
        {5, " guided 0 2 1 0 done 3 0"},
        {6, " guided 0 2 1 0 loose 0 0"},
        {8, " guided 0 2 1 0 queue 999 0"},  // in the run, in no list
        {10, ""},                           // outside the run
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::guidedLineTail(g, c.id), c.want) << c.id;
    g.phase = 1;
    g.sideB.ids.clear();
    g.tested.ids = {3};
    EXPECT_EQ(tolm::guidedLineTail(g, 3), " guided 1 2 1 0 pairB 0 0");
    // The end's second look keeps its own phase: a reopen continues there.
    g.phase = 3;
    EXPECT_EQ(tolm::guidedLineTail(g, 4), " guided 3 2 1 0 queue 0 0");
    g.active = false;
    EXPECT_EQ(tolm::guidedLineTail(g, 4), "");

    // Reading back: outside input, so odd values skip the line.
    struct Read {
        const char* text;
        bool ok;
    } reads[] = {
        {"0 2 1 0 done 3 0", true},  {"2 7 0 1 nopair 0 1", true}, {"3 1 0 0 pairA 0 1", true}, {"4 1 0 0 queue 0 0", false},
        {"-1 1 0 0 queue 0 0", false}, {"0 -4 0 0 queue 0 0", false}, {"0 1 0 0 queue -2 0", false},
        {"0 1 0 0 queue", false},    {"x 1 0 0 queue 0 0", false},
    };
    for (const Read& r : reads) {
        tolm::GuidedLine l;
        EXPECT_EQ(tolm::parseGuidedLine(r.text, &l), r.ok) << r.text;
    }
    tolm::GuidedLine l;
    ASSERT_TRUE(tolm::parseGuidedLine("0 2 1 0 done 3 1", &l));
    EXPECT_EQ(l.role, "done");
    EXPECT_EQ(l.index, 3);
    EXPECT_EQ(l.pair, 1);
    EXPECT_EQ(l.growChain, 1);
}

TEST(GuidedRules, SureTestAndSummary) {
    tolm::GuidedFreeSpace fs;
    fs.gates = tolm::freeSpaceGates(fs.params, false, 1, 1);
    struct Case {
        const char* what;
        std::vector<tolm::GuidedPose> poses;
        int index;
        bool onShow;
        bool sure;
    } cases[] = {
        {"good single", {pose(0.5, 0.01)}, 0, true, true},
        {"not on show", {pose(0.5, 0.01)}, 0, false, false},
        {"thin fit", {pose(0.2, 0.01)}, 0, true, false},
        {"loose rmse", {pose(0.5, 0.025)}, 0, true, false},
        {"low colour", {pose(0.5, 0.01, 0.4)}, 0, true, false},
        {"good colour", {pose(0.5, 0.01, 0.6)}, 0, true, true},
        {"twin", {pose(0.5, 0.010), pose(0.5, 0.011)}, 0, true, false},
        {"twin within a quarter", {pose(0.5, 0.010), pose(0.5, 0.012)}, 0, true, false},
        {"clear runner-up", {pose(0.5, 0.010), pose(0.5, 0.013)}, 0, true, true},
        {"runner-up on show", {pose(0.5, 0.010), pose(0.5, 0.013)}, 1, true, false},
        {"walls in empty space", {pose(0.5, 0.01, -2.0, 0.6, 0.6)}, 0, true, false},
        {"free space fine", {pose(0.5, 0.01, -2.0, 0.0, 0.0)}, 0, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolm::guidedPoseIsSure(c.poses, c.index, c.onShow, fs), c.sure) << c.what;

    EXPECT_EQ(tolm::guidedPoseSummary({}, 0, fs), "");
    EXPECT_EQ(tolm::guidedPoseSummary({pose(0.5, 0.012)}, 0, fs), "fit 50%, structure 40%, RMSE 1.2 cm");
    EXPECT_EQ(tolm::guidedPoseSummary({pose(0.5, 0.01, 0.2)}, 0, fs),
              "fit 50%, structure 40%, RMSE 1.0 cm, colour 0.20 (LOW)");
    EXPECT_EQ(tolm::guidedPoseSummary({pose(0.5, 0.01, -2.0, 0.6, 0.5)}, 0, fs),
              "fit 50%, structure 40%, RMSE 1.0 cm, free space 60.0 / 50.0% (WALLS IN EMPTY SPACE: a wrong pose)");
    // The runner-up part compares the two best poses, also while the second is on show.
    const std::string twin = tolm::guidedPoseSummary({pose(0.5, 0.010), pose(0.4, 0.011)}, 1, fs);
    EXPECT_EQ(twin, "fit 40%, structure 40%, RMSE 1.1 cm; 2 poses passed, the runner-up 10% worse in RMSE (a TWIN: "
                    "check the next pose)");
}

TEST(GuidedRules, PosesCloseInRmseAreRankedByWhatTheyExplain) {
    // Fits in per cent after ranking, from {fit, rmse in mm} in search order.
    struct In {
        double fit, mm, fa = -1.0, fb = -1.0;
        bool clash = false;
    };
    struct Case {
        const char* what;
        std::vector<In> in;
        std::vector<int> fits;
    } cases[] = {
        {"room twin: tighter but fewer points", {{0.34, 6.0}, {0.39, 6.4}}, {39, 34}},
        {"clearly tighter stays first", {{0.34, 6.0}, {0.39, 7.8}}, {34, 39}},
        {"only the close group reorders", {{0.30, 9.0}, {0.20, 5.0}, {0.25, 5.5}}, {25, 20, 30}},
        // Measured on the simulated house, a room scan and its doorway scan: the twin 16 %
        // tighter, the true pose fits more and puts less into free space.
        {"house twin 16 % tighter", {{0.272, 6.2, 0.011, 0.063}, {0.305, 7.2, 0.024, 0.051}}, {31, 27}},
        {"more in free space goes second", {{0.40, 6.0, 0.01, 0.12}, {0.36, 6.5, 0.02, 0.03}}, {36, 40}},
        {"an unmeasured share counts as none", {{0.30, 6.0, -1.0, -1.0}, {0.32, 6.2, 0.05, 0.02}}, {30, 32}},
        // A pose that puts surfaces where a scanner saw through goes after every one that does
        // not, however tight; among themselves the clashing ones rank as the others do.
        {"a clash follows a looser pose", {{0.50, 5.0, 0.01, 0.01, true}, {0.30, 9.0}}, {30, 50}},
        {"clashes ranked among themselves",
         {{0.30, 6.0, -1.0, -1.0, true}, {0.20, 9.0}, {0.35, 6.2, -1.0, -1.0, true}},
         {20, 35, 30}},
    };
    tolm::GuidedFreeSpace fs;
    fs.gates = tolm::freeSpaceGates(fs.params, false, 1, 1);
    for (const Case& c : cases) {
        std::vector<tolm::GuidedPose> poses;
        for (const In& p : c.in) {
            poses.push_back(pose(p.fit, p.mm * 0.001, -2.0, p.fa, p.fb));
            poses.back().clash = p.clash;
        }
        tolm::guidedRankPoses(poses);
        std::vector<int> fits;
        for (const tolm::GuidedPose& p : poses) fits.push_back(int(std::lround(p.fit * 100.0)));
        EXPECT_EQ(fits, c.fits) << c.what;
    }
    // The fuller pose leads, and the pair is a twin: never sure on its own.
    std::vector<tolm::GuidedPose> twin = {pose(0.34, 0.0060), pose(0.39, 0.0064)};
    tolm::guidedRankPoses(twin);
    EXPECT_FALSE(tolm::guidedPoseIsSure(twin, 0, true, fs));
    EXPECT_EQ(tolm::guidedPoseSummary(twin, 0, fs),
              "fit 39%, structure 40%, RMSE 0.6 cm; 2 poses passed, the runner-up 6% better in RMSE but fits fewer "
              "points (a TWIN: check the next pose)");
    // A tighter runner-up that fits more but puts more points into free space is named so.
    std::vector<tolm::GuidedPose> roomy = {pose(0.40, 0.0060, -2.0, 0.01, 0.12), pose(0.36, 0.0065, -2.0, 0.02, 0.03)};
    tolm::guidedRankPoses(roomy);
    EXPECT_NE(tolm::guidedPoseSummary(roomy, 0, fs).find(
                  "the runner-up 8% better in RMSE but puts more points into free space (a TWIN"),
              std::string::npos)
        << tolm::guidedPoseSummary(roomy, 0, fs);
}

// What the search doubts, first reason first. The tight gates of an indoor pair: 3 % both ways
// or 15 % one way (a doorway scan laid in the alike doorway next door measured 3.6 / 7.8 %).
TEST(GuidedRules, WhatMakesAPoseDoubted) {
    tolm::GuidedFreeSpace tight;
    tight.gates = tolm::freeSpaceGates(tight.params, true, 1, 1);
    auto clashing = [](tolm::GuidedPose p) {
        p.clash = true;
        return p;
    };
    const std::string clash = "it puts surfaces where a scanner saw through";
    const std::string empty = "more of it stands in seen empty space than the tight gates allow";
    struct Case {
        const char* what;
        std::vector<tolm::GuidedPose> poses;
        std::string tag;
        bool withTight;
        std::string doubt;
    } cases[] = {
        {"none", {pose(0.5, 0.01, -2.0, 0.01, 0.02)}, "", true, ""},
        {"the search's tag first", {clashing(pose(0.5, 0.01, -2.0, 0.2, 0.2))}, "twin ambiguity", true, "twin ambiguity"},
        {"a clash", {clashing(pose(0.5, 0.01))}, "", true, clash},
        {"beyond the tight gates both ways", {pose(0.5, 0.01, -2.0, 0.036, 0.078)}, "", true, empty},
        {"beyond them one way", {pose(0.5, 0.01, -2.0, 0.005, 0.2)}, "", true, empty},
        {"within them", {pose(0.5, 0.01, -2.0, 0.012, 0.032)}, "", true, ""},
        {"not measured", {pose(0.5, 0.01)}, "", true, ""},
        {"no gates given", {pose(0.5, 0.01, -2.0, 0.036, 0.078)}, "", false,
         "3.6 / 7.8 % of it stands in seen empty space"},
        // A room laid on its alike neighbour, 6 m off: within the tight gates on its smaller share.
        {"poor free space within the tight gates", {pose(0.5, 0.01, -2.0, 0.072, 0.026)}, "", true,
         "7.2 / 2.6 % of it stands in seen empty space"},
        {"few points matched, a lower confidence only", {pose(0.12, 0.01)}, "", true, ""},
        {"a loose fit", {pose(0.5, 0.03)}, "", true, "its RMSE is 3.0 cm"},
        {"a twin", {pose(0.5, 0.010), pose(0.5, 0.011)}, "", true, tolm::kGuidedTwinDoubt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolm::guidedSearchDoubt(c.poses, c.tag, c.withTight ? &tight : nullptr), c.doubt) << c.what;
}

// A twin the two scanners settle: every other pose of it clashes with what one of them saw (a
// door scan laid on the alike room's wall) and the best does not. The settled twin is no doubt.
// Poses of one place (a pose and its tilt read) are one pose, not a twin.
TEST(GuidedRules, ATwinTheScannersSettleAndOnePlaceReadTwice) {
    auto clashing = [](tolm::GuidedPose p) {
        p.clash = true;
        return p;
    };
    struct Case {
        const char* what;
        std::vector<tolm::GuidedPose> poses;
        bool searchTwin;
        bool settled;
    } cases[] = {
        {"one pose", {pose(0.5, 0.010)}, true, false},
        {"every other pose clashes", {pose(0.5, 0.010), clashing(pose(0.5, 0.011)), clashing(pose(0.4, 0.02))}, true, true},
        {"the best clashes too", {clashing(pose(0.5, 0.010)), clashing(pose(0.5, 0.011))}, true, false},
        // A door scan turned into the far doorway, the right pose missing from the list.
        {"the best stands in seen empty space", {pose(0.5, 0.010, -2.0, 0.063, 0.050), clashing(pose(0.5, 0.011))}, true, false},
        {"a runner-up that does not clash", {pose(0.5, 0.010), clashing(pose(0.5, 0.011)), pose(0.4, 0.02)}, true, false},
        // Without the search's tag only the poses as good by RMSE make the twin.
        {"untagged: a poorer pose that does not clash", {pose(0.5, 0.010), clashing(pose(0.5, 0.011)), pose(0.4, 0.02)}, false, true},
        {"untagged: nothing as good", {pose(0.5, 0.010), pose(0.4, 0.02)}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolm::guidedTwinSettledBySight(c.poses, c.searchTwin), c.settled) << c.what;
        if (!c.settled) continue;
        std::vector<tolm::GuidedPose> poses = c.poses;
        poses[0].settled = poses[0].settledBySight = true;
        EXPECT_EQ(tolm::guidedSearchDoubt(poses, c.searchTwin ? tolm::kTwinAmbiguity : ""), "") << c.what;
        EXPECT_NE(tolm::guidedPoseSummary(poses, 0, tolm::GuidedFreeSpace()).find("the scanners settle the twin"),
                  std::string::npos)
            << c.what;
    }

    // One place read twice (0.2 deg and 3 cm apart at B's scanner), a place 6 m along, and the
    // first place again 0.3 m off: three places.
    const glm::dvec3 at(2.0, 1.0, 1.6);
    auto moved = [&](double deg, double x) {
        tolm::GuidedPose p = pose(0.5, 0.010);
        p.delta = glm::translate(glm::dmat4(1.0), glm::dvec3(x, 0.0, 0.0)) * glm::translate(glm::dmat4(1.0), at) *
                  glm::rotate(glm::dmat4(1.0), glm::radians(deg), glm::dvec3(1.0, 0.0, 0.0)) *
                  glm::translate(glm::dmat4(1.0), -at);
        p.fit = 0.5 - 0.01 * x;  // to tell them apart
        return p;
    };
    std::vector<tolm::GuidedPose> poses{moved(0.0, 0.0), moved(0.2, 0.03), moved(0.0, 6.0), moved(0.0, 0.3)};
    tolm::guidedFoldSamePlaces(poses, at);
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_DOUBLE_EQ(poses[0].fit, 0.5);
    EXPECT_DOUBLE_EQ(poses[1].fit, 0.5 - 0.06);
    EXPECT_DOUBLE_EQ(poses[2].fit, 0.5 - 0.003);
}

// The whole job's layout is levelled: a pose is measured against it in heading and in plan at
// B's scanner, so a join that read its scanners' tilt agrees with the job where it lays B so.
TEST(GuidedRules, APoseIsHeldAgainstTheLevelledJobInHeadingAndPlan) {
    const glm::dvec3 at(0.0, 0.0, 1.6);  // B's scanner in B's frame
    const glm::dmat4 job = glm::translate(glm::dmat4(1.0), glm::dvec3(15.0, 2.0, 0.0)) *
                           glm::rotate(glm::dmat4(1.0), glm::radians(30.0), glm::dvec3(0.0, 0.0, 1.0));
    auto tilted = [&](double deg, glm::dvec3 axis) { return glm::rotate(glm::dmat4(1.0), glm::radians(deg), axis) * job; };
    struct Case {
        const char* what;
        glm::dmat4 pose;
        double deg, m;
        bool agrees;
    } cases[] = {
        {"as the job lays it", job, 0.0, 0.0, true},
        {"tilted 0.4 deg about A's origin, 15 m off", tilted(0.4, {1.0, 0.0, 0.0}), 0.0, 0.0, true},
        {"turned 0.2 deg in heading", tilted(0.2, {0.0, 0.0, 1.0}), 0.2, 0.0527, false},
        {"6 cm aside", glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.06, 0.0)) * job, 0.0, 0.06, false},
        {"3 cm aside and 0.05 deg", glm::translate(glm::dmat4(1.0), glm::dvec3(0.03, 0.0, 0.0)) * tilted(0.05, {0.0, 0.0, 1.0}),
         0.05, 0.03, true},
    };
    for (const Case& c : cases) {
        double deg = 0.0, m = 0.0;
        tolm::guidedOffJob(job, c.pose, at, &deg, &m);
        EXPECT_NEAR(deg, c.deg, 2e-3) << c.what;
        EXPECT_NEAR(m, c.m, 0.02) << c.what;
        EXPECT_EQ(tolm::guidedAgreesWithJob(deg, m), c.agrees) << c.what;
    }
}

// A cloud joined soundly to one behind a doubted join is left out with it; the largest part
// joined without doubt is what stands (the first of equal ones), less the clouds in it that an
// alike doubted join ties to a cloud outside it.
TEST(GuidedRules, CloudsOutsideThePartJoinedWithoutDoubt) {
    const std::vector<uint64_t> ids = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        std::vector<tolm::CloudLink> links;
        std::vector<tolm::GuidedDoubtedJoin> doubted;
        std::vector<uint64_t> outside;
    } cases[] = {
        {"no doubt", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, {}, {}},
        {"a doubted bridge between equal halves", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, {{3, 4, "", false, {}}}, {4, 5, 6}},
        {"the larger half stands", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, {{2, 3, "", false, {}}}, {1, 2}},
        {"a doubted join either way round", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, {{6, 5, "", false, {}}}, {6}},
        {"an unlinked cloud", {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, {{4, 5, "", false, {}}}, {5, 6}},
        {"a cloud alike to one outside the part", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, {{5, 6, "", true, {}}}, {5, 6}},
        {"an alike join within the part", {{1, 2}, {2, 3}, {1, 3}, {3, 4}}, {{1, 3, "", true, {}}}, {5, 6}},
        // 3 is alike to 6, outside: it drops; 4, alike only to 3, keeps the place its own joins give it.
        {"a cloud alike only to one dropped",
         {{1, 2}, {2, 3}, {1, 3}, {2, 4}, {1, 4}, {3, 6}, {3, 4}},
         {{3, 6, "", true, {}}, {3, 4, "", true, {}}},
         {3, 5, 6}},
        // A doorway laid on a room that is alike to the scans the run doubted: nothing stands.
        {"the part's room alike to the rest",
         {{3, 4}, {5, 3}, {2, 5}, {1, 5}, {6, 5}},
         {{5, 3, "", true, {}}, {2, 5, "", true, {}}, {1, 5, "", true, {}}, {6, 5, "", true, {}}},
         {2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::guidedOutsideSurePart(c.links, c.doubted, ids), c.outside) << c.what;
    // A cloud the whole job's layout holds where its sure joins put it is not dropped for its
    // alike join, the anchor among them: a room alike to one outside, its doorway's join laid as
    // made by the job.
    const std::vector<tolm::CloudLink> row = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    EXPECT_EQ(tolm::guidedOutsideSurePart(row, {{5, 6, "", true, {}}}, ids, 0, {5}), (std::vector<uint64_t>{6}));
    const std::vector<tolm::CloudLink> rooms = {{1, 2}, {3, 4}, {1, 3}};
    const std::vector<tolm::GuidedDoubtedJoin> alike = {{1, 3, "", true, {}}};
    EXPECT_EQ(tolm::guidedOutsideSurePart(rooms, alike, ids, 1), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(tolm::guidedOutsideSurePart(rooms, alike, ids, 1, {1, 2}), (std::vector<uint64_t>{3, 4, 5, 6}));
    EXPECT_EQ(tolm::guidedOutsideSurePart(rooms, alike, ids, 1, {2}), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(tolm::guidedDoneText(1, 0, {{3, 4, "s4 onto s3 (twin ambiguity)", false, {}}}, {"s4", "s5"}),
              "Guided registration done: every cloud joined, but 1 join rests on a pose the search "
              "doubted -- not placed until you check it: s4 onto s3 (twin ambiguity). Not placed until then: s4, s5. " +
                  std::string(tolm::kGuidedHowToCheckAJoin));
}

// The parts the joint solve reads from where joins held apart put them: each part a held join
// reaches from the block or from another such part, never one behind a join doubted for a second
// place, nor what the block's own sure links hold.
TEST(GuidedRules, ThePartsBehindJoinsHeldApartThatTheSolveReads) {
    const std::vector<uint64_t> run = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<uint64_t> block = {1, 2};
    auto held = [](uint64_t a, uint64_t b, bool alike = false) { return tolm::GuidedDoubtedJoin{a, b, "", alike, {}}; };
    // A join of little in common (a doorway's 15 %), of much (a room's 50 %), by hand (no figures).
    auto little = [](uint64_t a, uint64_t b) { tolm::CloudLink l{a, b}; l.overlap = 0.15; return l; };
    auto much = [](uint64_t a, uint64_t b) { tolm::CloudLink l{a, b}; l.overlap = 0.5; return l; };
    struct Case {
        const char* what;
        std::vector<tolm::CloudLink> links;
        std::vector<tolm::GuidedDoubtedJoin> heldApart;
        std::vector<uint64_t> part, behind;
    } cases[] = {
        {"no join held apart", {{1, 2}, little(2, 3)}, {}, {1, 2, 3}, {}},
        {"a yard of three behind a doorway join", {{1, 2}, little(2, 3), {3, 4}, {4, 5}}, {held(2, 3)}, block, {3, 4, 5}},
        {"the join made the other way round", {{1, 2}, little(3, 2), {3, 4}}, {held(3, 2)}, block, {3, 4}},
        {"a scan alone behind its join", {{1, 2}, little(2, 3)}, {held(2, 3)}, block, {3}},
        {"a second part behind the first", {{1, 2}, little(2, 3), {3, 4}, little(4, 5), {5, 6}}, {held(2, 3), held(4, 5)},
         block, {3, 4, 5, 6}},
        {"a twin's join holds its part out", {{1, 2}, little(2, 3), {3, 4}}, {held(2, 3, true)}, block, {}},
        {"a twin behind a part the solve reads", {{1, 2}, little(2, 3), {3, 4}, little(4, 5)}, {held(2, 3), held(4, 5, true)},
         block, {3, 4}},
        {"a join of much in common holds its part out", {{1, 2}, much(2, 3), {3, 4}}, {held(2, 3)}, block, {}},
        {"a join by hand holds its part out", {{1, 2}, {2, 3}, {3, 4}}, {held(2, 3)}, block, {}},
        {"a join held apart with its link gone", {{1, 2}, {3, 4}}, {held(2, 3)}, block, {}},
        {"a part no join reaches", {{1, 2}, {6, 7}}, {}, block, {}},
        // 3 stands in the block's sure part but out of the result (alike to a scan outside it): it
        // stays out, and so does what hangs on it alone.
        {"the block's own dropped scan", {{1, 2}, {2, 3}, little(3, 4)}, {held(3, 4)}, block, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolm::guidedPartsBehindHeldJoins(c.links, c.heldApart, run, c.part), c.behind) << c.what;
    EXPECT_EQ(tolm::guidedPlacedBehindNote({}), "");
    EXPECT_NE(tolm::guidedPlacedBehindNote({"s3 onto s2"}).find("the scans behind s3 onto s2, a join held apart"),
              std::string::npos);
}

// A run's end offers the joins held apart again from the anchor outwards: the one that touches the
// anchor's part first, that end staying, so that what the job lays hangs on what stands.
TEST(GuidedRules, TheJoinHeldApartNextToTheAnchorIsOfferedFirst) {
    // 1-2 stand with the anchor 1; 3 joined onto 2 on a twin, 4 onto 3 sure, 5 onto 4 on a twin.
    const std::vector<tolm::CloudLink> links = {{1, 2}, {2, 3}, {3, 4}, {4, 5}};
    const std::vector<tolm::GuidedDoubtedJoin> held = {{2, 3, "", true, {}}, {4, 5, "", true, {}}};
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> joins;
        uint64_t anchor;
        int index;
        bool swap;
    } cases[] = {
        {"none to offer", {}, 1, -1, false},
        {"the far join listed first", {{4, 5}, {2, 3}}, 1, 1, false},
        {"joined the other way round: the anchor's end stays", {{4, 5}, {3, 2}}, 1, 1, true},
        {"none touches the anchor's part: the first as joined", {{4, 5}}, 1, 0, false},
        {"no anchor: the first as joined", {{4, 5}, {2, 3}}, 0, 0, false},
        {"the anchor alone", {{4, 5}, {5, 1}}, 1, 1, true},
    };
    for (const Case& c : cases) {
        const tolm::GuidedCheckPick p = tolm::guidedNextJoinToCheck(links, held, c.joins, c.anchor);
        EXPECT_EQ(p.index, c.index) << c.what;
        EXPECT_EQ(p.swap, c.swap) << c.what;
    }
}

// A loose side that matched none of the scans walked next to it tries the rest by the walls they
// share: each candidate once, by its best pair, most overlap first, those sharing none left out,
// no more than the other pairs a pair of sides tries.
TEST(GuidedRules, ALooseSideTriesTheCandidatesThatShareTheMostWalls) {
    using Ranked = std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>>;
    struct Case {
        const char* what;
        std::vector<size_t> candidateOf;
        std::vector<double> scores;
        Ranked want;
    } cases[] = {
        {"best pair of each, most first, capped", {5, 5, 7, 9, 9, 11, 13}, {0.2, 0.6, 0.5, -1.0, 0.0, 0.4, 0.1},
         {{5, {11, 1}}, {7, {12, 1}}, {11, {15, 1}}}},
        {"none shares walls", {3, 4}, {-1.0, 0.0}, {}},
        {"a tie keeps the list's order", {3, 4}, {0.3, 0.3}, {{3, {10, 1}}, {4, {11, 1}}}},
        {"fewer scores than pairs (cancelled): the scored ones", {3, 4, 6}, {0.1, 0.2}, {{4, {11, 1}}, {3, {10, 1}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint64_t, uint64_t>> pairs;
        for (size_t k = 0; k < c.candidateOf.size(); ++k) pairs.emplace_back(10 + k, 1);
        EXPECT_EQ(tolm::guidedLooseByOverlap(c.candidateOf, pairs, c.scores), c.want) << c.what;
    }
}

// Accept means a pose: off with none, where every pose is refuted, on a pose the run doubts for
// its own sake, on a doubted join of little in common that would hold a part and on a twin the
// user has not looked through, each time saying what the user can do; on for a doubt that is
// settled otherwise (a twin once every pose was on show, a loose fit of much in common or of one
// scan by the joint solve, such a clash with an earlier join by the whole job at the end).
TEST(GuidedRules, AcceptIsOffWithoutAPoseOrOnADoubtedOne) {
    struct Case {
        const char* what;
        bool hasPose, refuted;
        std::string doubt;
        bool seen;         // the user had every pose on show
        const char* says;  // a part of the card's word; null where Accept is on
        double fit = -1.0;  // the pose on show's (-1: not given)
        size_t side = 0;    // the scans of the pair's smaller side
    } cases[] = {
        {"a sure pose", true, false, "", false, nullptr},
        {"no pose", false, false, "", false, "there is no pose to join. Drag the Hot cloud onto its place"},
        {"every pose refuted", true, true, "", false, "no pose stands"},
        {"a scanner's clash", true, false, tolm::kGuidedClashDoubt, false, "To check it: Paint residual"},
        {"a scanner's clash, every pose seen", true, false, tolm::kGuidedClashDoubt, true, "To check it: Paint residual"},
        {"the job lays it elsewhere", true, false, "the whole job lays it elsewhere (3.00 m, 90.0 deg off)", false,
         "To check it: Next pose shows the pose the whole job lays"},
        {"a twin not looked through", true, false, tolm::kGuidedTwinDoubt, false,
         "To check it: Next pose through every pose"},
        {"the search's twin not looked through", true, false, tolm::kTwinAmbiguity, false,
         "To check it: Next pose through every pose"},
        {"a twin, every pose seen", true, false, tolm::kGuidedTwinDoubt, true, nullptr},
        {"the search's twin, every pose seen", true, false, tolm::kTwinAmbiguity, true, nullptr},
        {"a loose fit", true, false, "its RMSE is 2.3 cm", false, nullptr},
        {"a clash with a scan joined before", true, false, tolm::kGuidedBundleClashDoubt, false, nullptr},
        {"past the tight free-space gates", true, false,
         "more of it stands in seen empty space than the tight gates allow", false, nullptr},
        // A doubted join of little in common that would hold a part: nothing else holds it.
        {"a loose fit of little in common holding a part", true, false, "its RMSE is 2.3 cm", false,
         "the two share little (fit 7 %) and it would hold 3 scans to the rest", 0.07, 3},
        {"a clash with a scan joined before, of little in common, holding a part", true, false,
         tolm::kGuidedBundleClashDoubt, false, "To check it: Paint residual and look where the two meet", 0.14, 8},
        {"past the tight gates, of little in common, holding a part", true, false,
         "more of it stands in seen empty space than the tight gates allow", false, "Accept as checked joins", 0.05,
         tolm::kGuidedPartScans},
        {"a loose fit of little in common adding one scan", true, false, "its RMSE is 2.3 cm", false, nullptr, 0.04, 1},
        {"a loose fit of much in common holding a part", true, false, "its RMSE is 2.3 cm", false, nullptr, 0.40, 8},
        {"a loose fit just at the sure fit", true, false, "its RMSE is 2.3 cm", false, nullptr, tolm::kGuidedSureFit, 8},
        {"an undoubted pose of little in common", true, false, "", false, nullptr, 0.07, 8},
        {"a hand-made pair's pose (no fit measured)", true, false, "its RMSE is 2.3 cm", false, nullptr, 0.0, 8},
        {"a twin of little in common, every pose seen", true, false, tolm::kGuidedTwinDoubt, true, nullptr, 0.07, 8},
        {"a scanner's clash of little in common says the clash's check", true, false, tolm::kGuidedClashDoubt, false,
         "look from above: a wall of one standing", 0.07, 8},
    };
    for (const Case& c : cases) {
        const std::string off = tolm::guidedAcceptOffText(c.hasPose, c.refuted, c.doubt, c.seen, c.fit, c.side);
        if (!c.says) {
            EXPECT_EQ(off, "") << c.what;
            continue;
        }
        EXPECT_EQ(off.rfind("Accept is off: ", 0), 0u) << c.what << ": " << off;
        EXPECT_NE(off.find(c.says), std::string::npos) << c.what << ": " << off;
        EXPECT_NE(off.find("Refuse and next"), std::string::npos) << c.what << ": " << off;
        if (!c.doubt.empty()) {
            EXPECT_NE(off.find("What clears it: "), std::string::npos) << c.what;
        }
    }
}

// A run that ends with every side NoPair still leaves its joins in the project: the closing line
// names the parts they hold and the doubted joins among them, never "no bundle" alone.
TEST(GuidedRules, ARunWithNoBundleNamesThePartsItJoined) {
    const std::vector<uint64_t> ids = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<tolm::CloudLink> links = {{6, 2}, {2, 5}, {3, 4}, {1, 7}};
    const std::vector<tolm::GuidedDoubtedJoin> doubted = {{1, 7, "s7 onto s1 (twin ambiguity)", false, {}}};
    EXPECT_EQ(tolm::guidedSureParts(links, doubted, ids), (std::vector<std::vector<uint64_t>>{{2, 5, 6}, {3, 4}}));
    EXPECT_EQ(tolm::guidedDoneText(0, 7, doubted, {}, {{"s2", "s5", "s6"}, {"s3", "s4"}}),
              "Guided registration done: no bundle holds the clouds (7 NoPair); joined only among themselves, placed "
              "with nothing else: s2 with s5, s6; s3 with s4. 1 join rests on a pose the search doubted -- check it: "
              "s7 onto s1 (twin ambiguity).");
    EXPECT_EQ(tolm::guidedDoneText(0, 3, {}, {}, {}), "Guided registration done: no bundle holds the clouds (3 NoPair).");
}

// After the joint solve each scan's own floor is held against the anchor's (the first read with
// agreeing evidence, the anchor where it has it): a scan the chain left more than the line off is
// named with its figure; a scan without agreeing evidence, or a run with none, measures nothing.
TEST(GuidedRules, AScanTheSolveLeavesOffLevelByItsOwnFloor) {
    auto tilted = [](double deg, double azimuthDeg) {
        const double t = glm::radians(deg), a = glm::radians(azimuthDeg);
        return glm::dvec3(std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), std::cos(t));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<tolm::GuidedLevelRead> reads;
        std::vector<double> offs;
    } cases[] = {
        {"the anchor's floor, tilted itself, is the reference",
         {{1, true, tilted(0.6, 30.0)}, {2, true, tilted(0.62, 30.0)}, {3, true, tilted(0.6 + 0.35, 30.0)},
          {4, false, tilted(2.0, 0.0)}},
         {0.0, 0.02, 0.35, nan}},
        {"an anchor without agreeing evidence: the first that has it",
         {{1, false, tilted(1.0, 0.0)}, {2, true, tilted(0.0, 0.0)}, {3, true, tilted(0.2, 90.0)},
          {4, true, tilted(0.5, 90.0)}},
         {nan, 0.0, 0.2, 0.5}},
        {"no evidence at all", {{1, false, tilted(0.0, 0.0)}, {2, false, tilted(0.5, 0.0)}}, {nan, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> offs = tolm::guidedLevelOffs(c.reads);
        ASSERT_EQ(offs.size(), c.offs.size());
        for (size_t i = 0; i < offs.size(); ++i) {
            if (std::isnan(c.offs[i])) {
                EXPECT_TRUE(std::isnan(offs[i])) << i;
                continue;
            }
            EXPECT_NEAR(offs[i], c.offs[i], 1e-6) << i;
            EXPECT_EQ(offs[i] > tolm::kGuidedLevelOffDeg, c.offs[i] > 0.3) << i;
        }
    }
    EXPECT_EQ(tolm::guidedTiltNotHeldNote({}), "");
    EXPECT_EQ(tolm::guidedTiltNotHeldNote({"s7 0.34 deg"}),
              "  Tilt not held: the solve leaves s7 0.34 deg off level against the fixed cloud by its own floor (the "
              "chain of pairs carries a tilt they do not hold): not placed until you check it.");
}

TEST(GuidedRules, WorkerEndsItsJobOnFailureAndAThrowingBody) {
    // Too few points for any engine: a result with no pose and a reason, flags in order.
    for (uint32_t mode : {0u, 1u}) {
        tolm::GuidedSearchJob job;
        job.mode = mode;
        job.pointsA = {0, 0, 0, 1, 0, 0};
        job.pointsB = {0, 0, 0};
        ASSERT_TRUE(tolm::startGuidedThread(job, nullptr, 1));
        job.join();
        EXPECT_FALSE(job.running.load());
        EXPECT_TRUE(job.done.load());
        EXPECT_FALSE(job.ok);
        EXPECT_TRUE(job.poses.empty());
        EXPECT_FALSE(job.text.empty()) << mode;
    }
    tolm::GuidedSearchJob job;
    ASSERT_TRUE(tolm::startGuidedThread(job, [](tolm::GuidedSearchJob*, int) { throw std::runtime_error("x"); }, 1));
    job.join();
    EXPECT_FALSE(job.running.load());
    EXPECT_TRUE(job.done.load());
    EXPECT_EQ(job.text, "failed");
    // A record that dies with a running thread cancels and joins it.
    {
        tolm::GuidedSearchJob busy;
        ASSERT_TRUE(tolm::startGuidedThread(busy, [](tolm::GuidedSearchJob* j, int) {
            while (!j->cancel.load()) std::this_thread::yield();
            j->running.store(false);
            j->done.store(true);
        }, 1));
    }
}
