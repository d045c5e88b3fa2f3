// The global search on ray-cast scans of an L-shaped room: the gates of the pair search, the
// driver's pair choice and failures, and the block placement's use of the pair results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "registration/engines/block_search.h"
#include "registration/engines/reg_roads.h"
#include "registration/engines/search_state.h"
#include "registration/workflow/global_register.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synthetic_scene.h"
#include "support/test_tree.h"

using namespace tolm;

namespace {

constexpr double kGsNan = std::numeric_limits<double>::quiet_NaN();

// An L-shaped room: a 14 x 10 m box with its north-east corner filled, leaving a 6 m wide
// west wing and a 4 m wide south wing, with some furniture.
testscene::Room gsLRoom() {
    testscene::Room r;
    r.shell = testscene::Box{{0, 0, 0}, {14, 10, 3}};
    r.solids = {
        testscene::Box{{6, 4, 0}, {14, 10, 3}},       // the filled corner
        testscene::Box{{1, 1, 0}, {2.2, 1.6, 0.8}},   // table
        testscene::Box{{4, 7, 0}, {4.4, 7.4, 3}},     // pillar
        testscene::Box{{9, 0, 0}, {11.5, 0.6, 2}},    // cupboard
        testscene::Box{{0, 8.5, 0}, {0.5, 10, 1.1}},  // sideboard
    };
    return r;
}

// Scans of the L-shaped room: station i at stations[i], moved by frames[i] into its own frame.
struct GsScene {
    std::vector<std::vector<float>> points;
    std::vector<glm::dvec3> stations;  // in each cloud's own frame
    std::vector<glm::dmat4> frames;    // own frame from world
    std::vector<BlockCloud> clouds;
    void link(bool withStations) {
        clouds.assign(points.size(), BlockCloud());
        for (size_t i = 0; i < points.size(); ++i) {
            clouds[i].points = &points[i];
            if (withStations) clouds[i].station = {stations[i].x, stations[i].y, stations[i].z};
        }
    }
    // The true pose of b in a's frame.
    glm::dmat4 truth(size_t a, size_t b) const { return frames[a] * glm::inverse(frames[b]); }
};

GsScene gsScene(const testscene::Room& room, const std::vector<glm::dvec3>& world, const std::vector<glm::dmat4>& frames,
                int columns = 720, int rows = 300) {
    GsScene s;
    for (size_t i = 0; i < world.size(); ++i) {
        s.points.push_back(
            testscene::transformed(testscene::scan(room, world[i], columns, rows, 0.002, uint32_t(i + 1)), frames[i]));
        s.stations.push_back(glm::dvec3(frames[i] * glm::dvec4(world[i], 1.0)));
        s.frames.push_back(frames[i]);
    }
    return s;
}

// Two scans of the L-shaped room, the second turned and far away in its own frame.
const GsScene& gsTwo() {
    static const GsScene s = gsScene(gsLRoom(), {{3.0, 6.5, 1.5}, {10.0, 2.0, 1.5}},
                                     {glm::dmat4(1.0), testscene::rigid(70.0, {60.0, -35.0, 0.4})});
    return s;
}

// A search state prepared as the driver prepares it, for calling the stages on their own.
struct GsState {
    SearchParams params;
    SearchState s;
    GsState(const std::vector<BlockCloud>& clouds, const SearchParams& p) : params(p) {
        s.clouds = &clouds;
        s.params = &params;
        const size_t n = clouds.size();
        s.maps.resize(n);
        s.stations.resize(n);
        s.stationKnown.assign(n, 0);
        s.newCloud.assign(n, 0);
        s.wantPanoramas = params.buildPanoramas || params.freeSpaceTest;
        s.data = std::vector<SearchCloud>(n);
        for (size_t i = 0; i < n; ++i) {
            if (!clouds[i].points) continue;
            buildWallMap(*clouds[i].points, clouds[i].station, params, s.maps[i]);
            s.stationKnown[i] = !std::isnan(clouds[i].station[0]);
            s.stations[i] = s.stationKnown[i] ? glm::dvec3(clouds[i].station[0], clouds[i].station[1], clouds[i].station[2])
                                              : glm::dvec3(s.maps[i].centreX, s.maps[i].centreY, 0.0);
            prepareSearchCloud(s, i);
        }
    }
};

// A trial's free-space figures from its two ways: the worse first, then each way.
std::array<double, 4> gsFreeFigures(const std::array<double, 2>& ways) {
    return {std::max(ways[0], ways[1]), ways[0], ways[1], 0.0};
}

// A pair's result with its two free-space ways, each a share of 15,000 points (-1: not measured).
BlockResult gsFreeResult(const std::array<double, 2>& ways, bool ok) {
    BlockResult r;
    r.ok = ok;
    r.freeSpace = {std::max(ways[0], ways[1]), ways[0], ways[1]};
    if (ways[0] >= 0.0) r.freeTested = {15000, 15000};
    return r;
}

WallStart gsStart(const glm::dmat4& pose, double score, double yaw, int32_t cell) {
    WallStart w;
    w.pose = pose;
    w.score = score;
    w.yawDeg = yaw;
    w.cellX = cell;
    return w;
}

}  // namespace

TEST(GlobalSearch, StartGatesNameTheirFailure) {
    GsScene scene = gsTwo();
    // A third cloud whose station sits where b truly lands, in a frame of its own.
    scene.points.push_back(scene.points[0]);
    scene.stations.push_back(glm::dvec3(10.0, 2.0, 1.5));
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    SearchPair pair;
    pair.b = 1;
    const glm::dmat4 truth = scene.truth(0, 1);
    struct GateCase {
        const char* name;
        void (*change)(SearchParams&, std::vector<char>&);
        glm::dmat4 start;
        const char* reason;
    };
    const glm::dmat4 nudged = testscene::rigid(0.0, {0.05, 0.0, 0.0}) * truth;
    const GateCase cases[] = {
        {"passes", [](SearchParams&, std::vector<char>&) {}, truth, ""},
        {"overlap", [](SearchParams& p, std::vector<char>&) { p.minOverlap = 1.1; }, truth, "overlap"},
        {"structure", [](SearchParams& p, std::vector<char>&) { p.minStructureOverlap = 1.1; }, truth,
         "structure overlap"},
        {"points", [](SearchParams& p, std::vector<char>&) { p.minStructurePoints = 1 << 30; }, truth,
         "structure points"},
        {"rmse",
         [](SearchParams& p, std::vector<char>&) {
             p.maxRmse = 1e-6;
             p.noiseRmseFactor = 0.0;
         },
         truth, "rmse"},
        // A right pose fits within a few times its scanners' own noise, whatever the gate.
        {"rmse within the scanners' noise", [](SearchParams& p, std::vector<char>&) { p.maxRmse = 1e-6; }, truth, ""},
        {"near pair",
         [](SearchParams& p, std::vector<char>&) {
             p.setups = {0, 1, 5};
             p.nearGates = {0.9, 1.1, 0.1, 0.3};
         },
         truth, "near pair"},
        {"far pair",
         [](SearchParams& p, std::vector<char>&) {
             p.setups = {0, 5, 1};
             p.farPairGates = true;
             p.farGates = {0.75, 1.1, 0.2, 0.45};
         },
         truth, "far pair"},
        {"shift", [](SearchParams& p, std::vector<char>&) { p.maxIcpShift = 0.001; }, nudged,
         "the ICP left the hypothesis"},
        {"station", [](SearchParams& p, std::vector<char>&) { p.stationGap = 100.0; }, truth,
         "landed on another station"},
        // The third station lies in a frame of its own: no gate unless b is being added to it.
        {"station of a cloud not placed", [](SearchParams&, std::vector<char>&) {}, truth, ""},
        {"station of a placed cloud",
         [](SearchParams& p, std::vector<char>& isNew) {
             p.newClouds = {1};
             isNew = {0, 1, 0};
         },
         truth, "landed on another station"},
    };
    for (const GateCase& c : cases) {
        g.params = SearchParams();
        g.s.newCloud.assign(3, 0);
        c.change(g.params, g.s.newCloud);
        IcpResult icp;
        glm::dmat4 pose;
        double nearest = 0.0;
        std::string reason = "unset";
        std::array<double, 4> fs{};
        const bool ok = scoreHypothesis(g.s, pair, gsStart(c.start, 1.0, 0.0, 0), icp, pose, nearest, reason, fs);
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(ok, std::string(c.reason).empty()) << c.name;
        if (ok) {
            EXPECT_LT(testscene::angleBetweenDeg(pose, truth), 0.1) << c.name;
            EXPECT_LT(testscene::shiftBetween(pose, truth), 0.02) << c.name;
            EXPECT_GE(fs[1], 0.0) << c.name;
            EXPECT_NEAR(nearest, glm::length(scene.stations[0] - glm::dvec3(10.0, 2.0, 1.5)), 0.05) << c.name;
        }
    }
    EXPECT_EQ(g.s.nearRejects.load(), 1);
    EXPECT_EQ(g.s.farRejects.load(), 1);

    // Without stations there are no panoramas: the free-space figures stay -1.
    scene.link(false);
    GsState bare(scene.clouds, SearchParams());
    IcpResult icp;
    glm::dmat4 pose;
    double nearest = 0.0;
    std::string reason;
    std::array<double, 4> fs{};
    EXPECT_TRUE(scoreHypothesis(bare.s, pair, gsStart(truth, 1.0, 0.0, 0), icp, pose, nearest, reason, fs)) << reason;
    EXPECT_EQ(fs, (std::array<double, 4>{-1.0, -1.0, -1.0, -1.0}));
    EXPECT_EQ(nearest, 1e9);
}

TEST(GlobalSearch, PairSearchKeepsTheBestAndSpotsTwins) {
    const GsScene& scene = gsTwo();
    GsScene copy = scene;
    copy.link(true);
    GsState g(copy.clouds, SearchParams());
    const glm::dmat4 truth = copy.truth(0, 1);
    const glm::dmat4 near = testscene::rigid(1.0, {0.2, -0.1, 0.0}) * truth;

    // A listed pair goes on past startsTried until a start passes and no start left is strong
    // enough for the twin test to run; an unlisted one stops at startsTried.
    const glm::dmat4 away = testscene::rigid(40.0, {6.0, 4.0, 0.0}) * truth;
    struct Listed {
        const char* name;
        bool listed;
        bool twinTest;
        std::vector<WallStart> starts;
        std::vector<bool> tried;
        bool ok;
    };
    const std::vector<Listed> listedCases = {
        {"unlisted: the cap", false, false, {gsStart(away, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10)}, {true, false}, false},
        {"listed, the first passes", true, false,
         {gsStart(near, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10), gsStart(near, 0.4, 0, 20)}, {true, false, false}, true},
        {"listed, on until one passes", true, false,
         {gsStart(away, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10), gsStart(near, 0.4, 0, 20)}, {true, true, false}, true},
        {"listed, a strong start left", true, true,
         {gsStart(near, 1.0, 0, 0), gsStart(truth, 0.9, 40, 10), gsStart(near, 0.4, 80, 20)}, {true, true, false}, true},
    };
    for (const Listed& c : listedCases) {
        g.params = SearchParams();
        g.params.startsTried = 1;
        if (!c.twinTest) g.params.twinFitShare = 0.0;
        g.s.pairs.assign(1, SearchPair());
        SearchPair& sp = g.s.pairs[0];
        sp.b = 1;
        sp.listed = c.listed;
        sp.starts = c.starts;
        BlockResult r;
        searchPair(g.s, 0, r);
        ASSERT_EQ(r.starts.size(), c.tried.size()) << c.name;
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.text;
        for (size_t k = 0; k < c.tried.size(); ++k) EXPECT_EQ(r.starts[k].tried, c.tried[k]) << c.name << " start " << k;
        if (c.ok) EXPECT_LT(testscene::shiftBetween(r.pose, truth), 0.02) << c.name;
        EXPECT_TRUE(g.s.pairs[0].searched);
    }

    // Equal RMSE (the same start twice): the first trial stays the best.
    g.params = SearchParams();
    g.params.twinFitShare = 0.0;
    g.s.pairs[0].listed = false;
    g.s.pairs[0].starts = {gsStart(truth, 0.9, 0, 0), gsStart(truth, 1.0, 0, 0)};
    BlockResult same;
    searchPair(g.s, 0, same);
    EXPECT_EQ(same.startIndex, 0);
    EXPECT_EQ(same.startScore, 0.9);

    // Twins: a rival start on another cell offset that ends on the same pose keeps the pair usable.
    g.params = SearchParams();
    g.s.pairs[0].starts = {gsStart(truth, 1.0, 0, 0), gsStart(near, 0.9, 0, 8)};
    BlockResult twinSame;
    searchPair(g.s, 0, twinSame);
    EXPECT_TRUE(twinSame.ok) << twinSame.text;
    EXPECT_TRUE(twinSame.starts[1].tried);
}

TEST(GlobalSearch, SymmetricRoomMakesTwins) {
    // An empty box looks the same turned half a turn about its centre: two poses fit equally well.
    testscene::Room box;
    box.shell = testscene::Box{{0, 0, 0}, {8, 6, 3}};
    box.solids = {testscene::Box{{0, 0, 0}, {0.5, 0.5, 3}}, testscene::Box{{7.5, 5.5, 0}, {8, 6, 3}}};
    GsScene scene = gsScene(box, {{4.0, 1.5, 1.5}, {3.0, 3.0, 1.5}}, {glm::dmat4(1.0), glm::dmat4(1.0)});
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    const glm::dmat4 half = glm::translate(glm::dmat4(1.0), glm::dvec3(4, 3, 0)) *
                            glm::rotate(glm::dmat4(1.0), M_PI, glm::dvec3(0, 0, 1)) *
                            glm::translate(glm::dmat4(1.0), glm::dvec3(-4, -3, 0));
    g.s.pairs.assign(1, SearchPair());
    g.s.pairs[0].b = 1;
    g.s.pairs[0].starts = {gsStart(glm::dmat4(1.0), 1.0, 0, 0), gsStart(half, 0.95, 180, 0)};
    BlockResult r;
    searchPair(g.s, 0, r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "twin ambiguity");
    EXPECT_EQ(r.hypotheses.size(), 2u);
}

// A pair has met its alike place when it reached a pose elsewhere that the free space clearly
// refuses against the one kept, however weak that pose's start: a box turned half a turn fits
// its walls again, but the pillar then stands where the other scanner saw through empty space.
TEST(GlobalSearch, PairSearchSettledOnlyByAPoseElsewhereTheFreeSpaceRefuses) {
    testscene::Room box;
    box.shell = testscene::Box{{0, 0, 0}, {8, 6, 3}};
    box.solids = {testscene::Box{{0, 0, 0}, {0.5, 0.5, 3}}, testscene::Box{{7.5, 5.5, 0}, {8, 6, 3}},
                  testscene::Box{{2.0, 3.8, 0}, {2.5, 4.3, 3}}};
    GsScene scene = gsScene(box, {{4.5, 1.5, 1.5}, {3.5, 2.5, 1.5}}, {glm::dmat4(1.0), glm::dmat4(1.0)});
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    const glm::dmat4 half = glm::translate(glm::dmat4(1.0), glm::dvec3(4, 3, 0)) *
                            glm::rotate(glm::dmat4(1.0), M_PI, glm::dvec3(0, 0, 1)) *
                            glm::translate(glm::dmat4(1.0), glm::dvec3(-4, -3, 0));
    const glm::dmat4 near = testscene::rigid(1.0, {0.2, -0.1, 0.0});
    struct Case {
        const char* name;
        std::vector<WallStart> starts;
        bool settled;
    };
    const std::vector<Case> cases = {
        {"a weak start reaches the turned place", {gsStart(glm::dmat4(1.0), 1.0, 0, 0), gsStart(half, 0.3, 180, 0)}, true},
        {"every start ends in one place", {gsStart(glm::dmat4(1.0), 1.0, 0, 0), gsStart(near, 0.3, 1, 8)}, false},
        {"one start only", {gsStart(glm::dmat4(1.0), 1.0, 0, 0)}, false},
    };
    for (const Case& c : cases) {
        g.s.pairs.assign(1, SearchPair());
        g.s.pairs[0].b = 1;
        g.s.pairs[0].listed = true;
        g.s.pairs[0].starts = c.starts;
        BlockResult r;
        searchPair(g.s, 0, r);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
        EXPECT_LT(testscene::shiftBetween(r.pose, glm::dmat4(1.0)), 0.02) << c.name;
        EXPECT_EQ(r.freeSettled, c.settled) << c.name;
    }
}

// A pair passes over the starts too weak for the twin test once the pose it would take is clean
// both ways and it has met its alike place (a pose elsewhere the free space clearly refused): a
// listed one past startsTried, and with passOverWeakStarts (the whole job's search) any one after
// its first start. The strong ones it still runs. Without the alike place met a listed pair runs
// on until no strong start is left, as before; without the setting an unlisted one runs its cap.
TEST(GlobalSearch, PairPassesOverWeakStartsOnceItsAlikePlaceIsMet) {
    testscene::Room box;
    box.shell = testscene::Box{{0, 0, 0}, {8, 6, 3}};
    box.solids = {testscene::Box{{0, 0, 0}, {0.5, 0.5, 3}}, testscene::Box{{7.5, 5.5, 0}, {8, 6, 3}},
                  testscene::Box{{2.0, 3.8, 0}, {2.5, 4.3, 3}}};
    GsScene scene = gsScene(box, {{4.5, 1.5, 1.5}, {3.5, 2.5, 1.5}}, {glm::dmat4(1.0), glm::dmat4(1.0)});
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    const glm::dmat4 half = glm::translate(glm::dmat4(1.0), glm::dvec3(4, 3, 0)) *
                            glm::rotate(glm::dmat4(1.0), M_PI, glm::dvec3(0, 0, 1)) *
                            glm::translate(glm::dmat4(1.0), glm::dvec3(-4, -3, 0));
    const glm::dmat4 near = testscene::rigid(1.0, {0.2, -0.1, 0.0});
    const WallStart turned = gsStart(half, 0.3, 180, 0), along = gsStart(near, 0.3, 1, 8);
    struct Case {
        const char* name;
        bool listed;
        int32_t startsTried;
        bool passOver;
        WallStart second;
        std::vector<bool> tried;
        bool settled;
    };
    // After the first two starts: a weak one, a strong one, a weak one.
    const std::vector<Case> cases = {
        {"listed, the alike place met", true, 2, false, turned, {true, true, false, true, false}, true},
        {"listed, every start in one place", true, 2, false, along, {true, true, true, true, false}, false},
        {"within the cap, the alike place met", false, 5, true, turned, {true, true, false, true, false}, true},
        {"within the cap, every start in one place", false, 5, true, along, {true, true, true, true, true}, false},
        {"within the cap, not asked", false, 5, false, turned, {true, true, true, true, true}, true},
    };
    for (const Case& c : cases) {
        g.params = SearchParams();
        g.params.startsTried = c.startsTried;
        g.params.passOverWeakStarts = c.passOver;
        g.s.pairs.assign(1, SearchPair());
        g.s.pairs[0].b = 1;
        g.s.pairs[0].listed = c.listed;
        g.s.pairs[0].starts = {gsStart(glm::dmat4(1.0), 1.0, 0, 0), c.second, gsStart(near, 0.3, 1, 16),
                               gsStart(near, 0.95, 1, 24), gsStart(near, 0.2, 1, 32)};
        BlockResult r;
        searchPair(g.s, 0, r);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
        EXPECT_LT(testscene::shiftBetween(r.pose, glm::dmat4(1.0)), 0.02) << c.name;
        EXPECT_EQ(r.freeSettled, c.settled) << c.name;
        ASSERT_EQ(r.starts.size(), c.tried.size()) << c.name;
        for (size_t k = 0; k < c.tried.size(); ++k) EXPECT_EQ(r.starts[k].tried, c.tried[k]) << c.name << " start " << k;
    }
}

// A rival that passed, or that the free space alone refused, counts in the twin test only while
// the free space cannot tell it from the best: (refused: within the either-way gate each way)
// contradicting the scans both ways no more than the best does its worse way.
TEST(GlobalSearch, TwinRivalStandsWhileTheFreeSpaceCannotTellItApart) {
    const FreeSpaceGates tight{0.03, 0.15, 'S'};
    struct Case {
        const char* name;
        const char* reason;  // empty: the rival passed
        std::array<double, 2> rival, best;
        bool undecided;
    };
    const Case cases[] = {
        // Room and doorway scans: the true pose tripped the both-ways gate, the turned one passed.
        {"doorway, one way each", "free space", {0.117, 0.047}, {0.003, 0.061}, true},
        {"doorway, just over the gate", "free space", {0.032, 0.053}, {0.014, 0.067}, true},
        {"worse both ways by a hair", "free space", {0.045, 0.052}, {0.026, 0.051}, true},
        {"at the best's worse way", "free space", {0.061, 0.080}, {0.003, 0.061}, true},
        // A room turned a quarter: clearly worse both ways, or beyond what one way may show.
        {"worse both ways", "free space", {0.268, 0.108}, {0.014, 0.067}, false},
        {"both ways above the best's worst", "free space", {0.074, 0.037}, {0.033, 0.024}, false},
        {"over the either-way gate", "free space", {0.16, 0.01}, {0.02, 0.20}, false},
        // A rival that passed: the same test, without the either-way limit.
        {"passed, one way each", "", {0.007, 0.049}, {0.008, 0.062}, true},
        {"passed, worse both ways", "", {0.156, 0.029}, {0.0, 0.0}, false},
        {"passed, not measured", "", {-1.0, -1.0}, {0.0, 0.0}, false},
        // Refused for something else, or not measured.
        {"another gate", "rmse", {0.01, 0.01}, {0.02, 0.02}, false},
        {"not measured", "free space", {-1.0, -1.0}, {0.02, 0.02}, false},
        {"best not measured", "free space", {0.01, 0.01}, {-1.0, -1.0}, false},
    };
    for (const Case& c : cases) {
        StartTrial rival;
        rival.reason = c.reason;
        rival.passed = rival.reason.empty();
        rival.freeSpace = gsFreeFigures(c.rival);
        EXPECT_EQ(twinFreeSpaceUndecided(rival, gsFreeFigures(c.best), tight), c.undecided) << c.name;
    }
    // The gate of the pair decides what one way may show; with no either-way gate, nothing stands.
    StartTrial rival;
    rival.reason = "free space";
    rival.freeSpace = {0.2, 0.2, 0.05, 0.0};
    EXPECT_TRUE(twinFreeSpaceUndecided(rival, {0.1, 0.02, 0.1, 0.0}, FreeSpaceGates{0.05, 0.3, 'M'}));
    EXPECT_FALSE(twinFreeSpaceUndecided(rival, {0.1, 0.02, 0.1, 0.0}, FreeSpaceGates{0.05, -1.0, 'M'}));
}

// Two free-space shares tell two poses apart only beyond their sampling noise.
TEST(GlobalSearch, FreeSpaceSharesApartOnlyBeyondTheirNoise) {
    struct Case {
        double low;
        int64_t nLow;
        double high;
        int64_t nHigh;
        bool apart;
    };
    const Case cases[] = {
        {0.001, 10000, 0.007, 10000, true},    // a clean pose against a wall seen through
        {0.001, 10000, 0.0015, 10000, false},  // a handful of points either way
        {0.0, 10000, 0.0005, 10000, false},    // nothing against five points
        {0.001, 200, 0.02, 200, false},        // few points tested: the same shares tell nothing
        {0.02, 10000, 0.001, 10000, false},    // the wrong way round
        {-1.0, 0, 0.05, 10000, false},         // not measured
    };
    for (const Case& c : cases)
        EXPECT_EQ(sharesClearlyApart(c.low, c.nLow, c.high, c.nHigh), c.apart) << c.low << " " << c.high;

    // A pose is taken over the lower-RMSE one only when its worse way clearly beats the other's
    // worse way and is no dirtier than the other's better way.
    struct Told {
        const char* name;
        std::array<double, 2> c, b;
        bool cleaner;
    };
    const Told told[] = {
        {"clean against dirty both ways", {0.001, 0.002}, {0.014, 0.05}, true},
        {"the dirty one against the clean", {0.014, 0.05}, {0.001, 0.002}, false},
        // A doorway scan turned about: its room's scanner sees nothing wrong, the other does.
        {"clean against a twin clean one way", {0.003, 0.001}, {0.004, 0.033}, true},
        {"dirty alike, one a little less", {0.128, 0.016}, {0.175, 0.015}, false},
        {"dirty alike, one a little less both ways", {0.039, 0.030}, {0.049, 0.034}, false},
        {"one dirty way against a twin clean one way", {0.03, 0.02}, {0.06, 0.003}, false},
        {"the same within the noise", {0.002, 0.001}, {0.0025, 0.0015}, false},
        {"a way not measured", {0.001, -1.0}, {0.05, 0.05}, false},
    };
    for (const Told& t : told) {
        StartTrial c, b;
        c.freeSpace = gsFreeFigures(t.c);
        b.freeSpace = gsFreeFigures(t.b);
        c.freeTested = b.freeTested = {12000, 9000};
        EXPECT_EQ(freeSpaceClearlyCleaner(c, b), t.cleaner) << t.name;
    }
}

TEST(GlobalSearch, FindsTheTurnedFarScanOfAnLShapedRoom) {
    GsScene scene = gsTwo();
    scene.link(true);
    std::vector<BlockResult> results;
    BlockReport rep;
    std::atomic<float> progress{0.f};
    ASSERT_TRUE(blockSearch(scene.clouds, SearchParams(), nullptr, &progress, &results, &rep)) << rep.error;
    EXPECT_EQ(progress.load(), 1.0f);
    EXPECT_EQ(rep.clouds, 2);
    EXPECT_EQ(rep.cloudsWithWalls, 2);
    EXPECT_EQ(rep.pairs, 1);
    ASSERT_EQ(results.size(), 1u);
    const BlockResult& r = results[0];
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(rep.usable, 1);
    EXPECT_GE(rep.icpRuns, 1);
    EXPECT_LT(testscene::angleBetweenDeg(r.pose, scene.truth(0, 1)), 0.1);
    EXPECT_LT(testscene::shiftBetween(r.pose, scene.truth(0, 1)), 0.02);
    EXPECT_GE(r.freeSpace[0], 0.0);
}

// A single pair's starts run side by side on the workers the pass leaves idle: the same trials
// in the same order as one after another (another search sharing the machine all along), so
// the same result to the last bit. So too when that search ends part way through (the starts
// left then run side by side).
TEST(GlobalSearch, StartsSideBySideGiveWhatOneAfterAnotherGives) {
    GsScene scene = gsTwo();
    scene.link(true);
    enum Way { kOneAfterAnother, kSideBySide, kSharedUntilPartWay, kWays };
    std::vector<BlockResult> got[kWays];
    for (int way = 0; way < kWays; ++way) {
        SearchParams p;
        p.threads = 4;
        std::atomic<bool> shared{way != kSideBySide};
        p.machineShared = &shared;
        std::thread ends;
        if (way == kSharedUntilPartWay)
            ends = std::thread([&shared] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                shared = false;
            });
        BlockReport rep;
        const bool ran = blockSearch(scene.clouds, p, nullptr, nullptr, &got[way], &rep);
        if (ends.joinable()) ends.join();
        ASSERT_TRUE(ran) << rep.error;
        ASSERT_EQ(got[way].size(), 1u);
    }
    const BlockResult& one = got[kOneAfterAnother][0];
    for (int way = kSideBySide; way < kWays; ++way) {
        const BlockResult& two = got[way][0];
        EXPECT_EQ(one.ok, two.ok) << way;
        EXPECT_EQ(one.text, two.text) << way;
        EXPECT_EQ(one.pose, two.pose) << way;
        ASSERT_EQ(one.hypotheses.size(), two.hypotheses.size()) << way;
        for (size_t k = 0; k < one.hypotheses.size(); ++k) {
            EXPECT_EQ(one.hypotheses[k].startIndex, two.hypotheses[k].startIndex) << way << " " << k;
            EXPECT_EQ(one.hypotheses[k].pose, two.hypotheses[k].pose) << way << " " << k;
            EXPECT_EQ(one.hypotheses[k].icp.rmse, two.hypotheses[k].icp.rmse) << way << " " << k;
        }
    }
}

// The search sees the scans' points, not their order: the two scans in file, sorted, reversed
// and shuffled order give the same pose.
TEST(GlobalSearch, PoseDoesNotDependOnPointOrder) {
    const GsScene& base = gsTwo();
    std::vector<glm::dmat4> poses;
    const char* names[] = {"file", "sorted", "reversed", "shuffled"};
    for (int order = 0; order < 4; ++order) {
        GsScene scene = base;
        std::mt19937 rng(3);
        for (std::vector<float>& pts : scene.points) {
            std::vector<std::array<float, 3>> p(pts.size() / 3);
            std::memcpy(p.data(), pts.data(), pts.size() * sizeof(float));
            if (order == 1) std::sort(p.begin(), p.end());
            if (order == 2) std::reverse(p.begin(), p.end());
            if (order == 3) std::shuffle(p.begin(), p.end(), rng);
            std::memcpy(pts.data(), p.data(), pts.size() * sizeof(float));
        }
        scene.link(true);
        std::vector<BlockResult> results;
        BlockReport rep;
        ASSERT_TRUE(blockSearch(scene.clouds, SearchParams(), nullptr, nullptr, &results, &rep)) << rep.error;
        ASSERT_EQ(results.size(), 1u) << names[order];
        EXPECT_TRUE(results[0].ok) << names[order] << ": " << results[0].text;
        poses.push_back(results[0].pose);
    }
    for (int order = 1; order < 4; ++order) {
        EXPECT_LT(testscene::angleBetweenDeg(poses[size_t(order)], poses[0]), 1e-6) << names[order];
        EXPECT_LT(testscene::shiftBetween(poses[size_t(order)], poses[0]), 1e-6) << names[order];
    }
}

// The pairwise job's global-search road on two scans of a furnished room, the second turned
// and far away in its own frame: the source lands on the reference from no start at all.
TEST(GlobalSearch, PairwiseJobRoadRegistersTheTurnedScan) {
    const GsScene scene = gsScene(testscene::furnishedRoom(), {{2.5, 2.5, 1.5}, {5.0, 3.0, 1.6}},
                                  {glm::dmat4(1.0), testscene::rigid(70.0, {60.0, -35.0, 0.4})});
    Cloud reference, source;
    reference.xyz = scene.points[0];
    source.xyz = scene.points[1];
    RegParams p;
    p.globalSearch = true;
    p.hasStationRef = p.hasStationSrc = true;
    p.stationRef = scene.stations[0];
    p.stationSrc = scene.stations[1];
    RegJob job;
    job.running = true;
    runRegJob(job, reference, source, p, chooseRoad(p));
    const RegResult r = job.takeResult();
    const std::vector<std::string> log = job.takeLog();
    std::string logText;
    for (const std::string& l : log) logText += l + "\n";
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.confident) << logText;
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = r.rotation[size_t(row * 3 + col)];
        pose[3][row] = r.translation[size_t(row)];
    }
    EXPECT_LT(testscene::angleBetweenDeg(pose, scene.truth(0, 1)), 0.1) << logText;
    EXPECT_LT(testscene::shiftBetween(pose, scene.truth(0, 1)), 0.02);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("global search: ", 0), 0u) << log[0];
    EXPECT_EQ(job.progress.load(), 1.0f);
}

// Global register's job on the same two scans, both indoor with the kinds kept apart: one
// indoor group, and the pair comes back in the job's positions.
TEST(GlobalSearch, GlobalRegisterJobSearchesTheScansTogether) {
    const GsScene& scene = gsTwo();
    GlobalSearchJob job;
    job.ids = {11, 12};
    job.points = scene.points;
    for (const glm::dvec3& st : scene.stations) job.stations.push_back({st.x, st.y, st.z});
    job.kinds = {1, 1};
    job.surveyOrder = {-1, -1};
    job.transforms.assign(2, glm::dmat4(1.0));
    GlobalSearchArgs args;
    args.threads = 2;
    args.indoorOutdoorApart = true;
    std::string error;
    ASSERT_TRUE(job.start(args, &error)) << error;
    job.join();
    ASSERT_TRUE(job.text.empty()) << job.text;
    ASSERT_EQ(job.results.size(), 1u);
    const BlockResult& r = job.results[0];
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 1);
    EXPECT_LT(testscene::angleBetweenDeg(r.pose, scene.truth(0, 1)), 0.1);
    EXPECT_EQ(job.report.pairs, 1);
    EXPECT_EQ(job.progress.load(), 1.0f);
}

TEST(GlobalSearch, DriverChoosesPairsAndFailsWithItsReasons) {
    // Quick settings: one start a pair, no twins and no panoramas.
    SearchParams quick;
    quick.startsTried = 1;
    quick.twinFitShare = 0.0;
    quick.freeSpaceTest = false;
    quick.buildPanoramas = false;
    GsScene scene = gsScene(gsLRoom(), {{3.0, 6.5, 1.5}, {3.0, 2.0, 1.5}, {10.0, 2.0, 1.5}, {2.0, 9.0, 1.5}},
                            std::vector<glm::dmat4>(4, glm::dmat4(1.0)), 360, 150);
    scene.link(false);

    struct Failure {
        std::vector<BlockCloud> clouds;
        const char* error;
    };
    std::vector<float> none;
    BlockCloud empty;
    empty.points = &none;
    const Failure failures[] = {{{scene.clouds[0]}, "fewer than two clouds"},
                                {{scene.clouds[0], empty}, "fewer than two clouds with walls in their map"},
                                {{scene.clouds[0], BlockCloud()}, "fewer than two clouds with walls in their map"}};
    for (const Failure& f : failures) {
        std::vector<BlockResult> results(1);
        BlockReport rep;
        EXPECT_FALSE(blockSearch(f.clouds, quick, nullptr, nullptr, &results, &rep));
        EXPECT_EQ(rep.error, f.error);
        EXPECT_EQ(results.size(), 1u);
    }

    using PairSet = std::set<std::pair<int32_t, int32_t>>;
    struct Choice {
        const char* name;
        void (*change)(SearchParams&);
        size_t clouds;
        PairSet pairs;
    };
    const Choice choices[] = {
        {"listed only", [](SearchParams& p) { p.pairList = {3, 1}, p.pairListOnly = true; }, 4, {{1, 3}}},
        {"new clouds", [](SearchParams& p) { p.newClouds = {2}; }, 4, {{0, 2}, {1, 2}, {3, 2}}},
        {"groups", [](SearchParams& p) { p.groups = {0, 0, 1}; }, 3, {{0, 1}}},
        {"groups of the wrong length", [](SearchParams& p) { p.groups = {0, 1}; }, 3, {{0, 1}, {0, 2}, {1, 2}}},
    };
    for (const Choice& c : choices) {
        SearchParams p = quick;
        c.change(p);
        const std::vector<BlockCloud> clouds(scene.clouds.begin(), scene.clouds.begin() + std::ptrdiff_t(c.clouds));
        std::vector<BlockResult> results;
        BlockReport rep;
        ASSERT_TRUE(blockSearch(clouds, p, nullptr, nullptr, &results, &rep)) << c.name << ": " << rep.error;
        EXPECT_EQ(rep.pairs, int32_t(c.pairs.size())) << c.name;
        PairSet got;
        for (const BlockResult& r : results) got.insert({r.a, r.b});
        EXPECT_EQ(got, c.pairs) << c.name;
        for (size_t k = 1; k < results.size(); ++k) EXPECT_GE(results[k - 1].startScore, results[k].startScore) << c.name;
        if (p.pairListOnly) {
            EXPECT_EQ(rep.widenedPairs, 0);
            // A listed pair tries its starts past startsTried until one passes.
            ASSERT_EQ(results.size(), 1u);
            bool passed = false;
            for (const BlockStart& st : results[0].starts) {
                EXPECT_EQ(st.tried, !passed);
                passed = passed || st.passed;
            }
        }
    }

    // Cancelled during the pair search: false, and the caller's list is left as it was.
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.f};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop.load() && progress.load() < 0.6f) std::this_thread::sleep_for(std::chrono::microseconds(200));
        cancel.store(true);
    });
    SearchParams slow = quick;
    slow.startsTried = 6;
    std::vector<BlockResult> results(2);
    results[0].text = "kept";
    BlockReport rep;
    const bool ok = blockSearch(scene.clouds, slow, &cancel, &progress, &results, &rep);
    stop.store(true);
    watcher.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(rep.error, "cancelled");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].text, "kept");
}

TEST(GlobalSearch, PlacementRevivesAgreeingPosesAndMakesMissingResults) {
    GsScene scene = gsScene(gsLRoom(), {{3.0, 6.5, 1.5}, {3.0, 2.0, 1.5}, {10.0, 2.0, 1.5}},
                            std::vector<glm::dmat4>(3, glm::dmat4(1.0)));
    scene.link(true);
    SearchParams p;
    p.placeBlock = true;
    p.confidentMembers = 1;
    GsState g(scene.clouds, p);
    // (0, 1): twin-ambiguous, one of its hypotheses true. (1, 2): no hypothesis, but a failed
    // start that ended on the true pose.
    BlockResult r01;
    r01.a = 0;
    r01.b = 1;
    r01.text = "twin ambiguity";
    r01.hypotheses.resize(2);
    r01.hypotheses[0].pose = testscene::rigid(90.0, {2.5, -1.0, 0.0});
    r01.hypotheses[0].startIndex = 0;
    r01.hypotheses[1].startIndex = 1;
    BlockResult r12;
    r12.a = 1;
    r12.b = 2;
    r12.text = "overlap";
    r12.starts.resize(1);
    r12.starts[0].tried = true;
    r12.starts[0].overlap = 0.3;
    g.s.results = {r01, r12};
    BlockReport rep;
    placeBlock(g.s, rep);
    EXPECT_EQ(rep.anchor, 0);
    EXPECT_EQ(rep.placed, 2);
    EXPECT_EQ(rep.unplaced, 0);
    EXPECT_EQ(rep.placementOrder, (std::vector<int32_t>{1, 2}));
    for (const BlockPair& bp : rep.blockPairs) {
        if (!bp.used) continue;
        EXPECT_LT(testscene::angleBetweenDeg(bp.pose, glm::dmat4(1.0)), 0.1) << bp.cloud;
        EXPECT_LT(testscene::shiftBetween(bp.pose, glm::dmat4(1.0)), 0.02) << bp.cloud;
    }
    ASSERT_EQ(g.s.results.size(), 3u);
    EXPECT_TRUE(g.s.results[0].ok);
    EXPECT_TRUE(g.s.results[0].agreesWithBlock);
    EXPECT_EQ(g.s.results[0].startIndex, 1);
    EXPECT_EQ(g.s.results[0].text, "");
    EXPECT_FALSE(g.s.results[1].ok);
    const BlockResult& made = g.s.results[2];
    EXPECT_TRUE(made.madeByBlock && made.ok && made.agreesWithBlock);
    EXPECT_EQ(made.startIndex, -1);
    EXPECT_EQ(made.a, 1);
    EXPECT_EQ(made.b, 2);
    EXPECT_LT(testscene::shiftBetween(made.pose, glm::dmat4(1.0)), 0.02);
    EXPECT_EQ(rep.usable, 2);
}

// A two-room job with every scan in its own frame (its scanner at its origin), block searched.
struct OwnFrameJob {
    std::vector<testscene::JobStation> stations;
    std::vector<BlockResult> results;
    BlockReport rep;
};

void searchOwnFrameJob(uint32_t seed, OwnFrameJob& job) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nirpo-global-job-" +
                         std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    ScanJobParams jp;
    jp.roomsX = 2;
    jp.roomsY = 1;
    jp.stationsOutside = false;
    jp.pointsPerScan = 150000;
    jp.writeReference = false;
    jp.writeObj = false;
    jp.outputFrame = 1;
    jp.walkOrder = false;  // the stations in their placement order, as the test was read
    jp.seed = seed;
    jp.furnitureMin = 5;
    jp.furnitureMax = 8;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(runSynthScanJob(folder.string(), jp, SynthHooks(), nullptr, &error, &files, 2)) << error;
    job.stations = testscene::readJobJson((folder / "job.json").string());
    std::vector<std::vector<float>> points(job.stations.size());
    for (size_t i = 0; i < job.stations.size(); ++i)
        ASSERT_TRUE(testscene::readLasXyz((folder / job.stations[i].file).string(), points[i]))
            << job.stations[i].file;
    test_support::removeTestTree(folder);
    ASSERT_GE(job.stations.size(), 3u);
    std::vector<BlockCloud> clouds(job.stations.size());
    for (size_t i = 0; i < job.stations.size(); ++i) {
        clouds[i].points = &points[i];
        clouds[i].station = {0.0, 0.0, 0.0};
    }
    SearchParams p;
    p.placeBlock = true;
    ASSERT_TRUE(blockSearch(clouds, p, nullptr, nullptr, &job.results, &job.rep)) << job.rep.error;
}

// Each used placement against the truth: degrees and metres (each station has its own
// range-scale error, which no rigid pose takes out).
struct PlacementError {
    int32_t cloud = 0;
    double deg = 0.0, shift = 0.0;
};

std::vector<PlacementError> placementErrors(const OwnFrameJob& job) {
    std::vector<PlacementError> out;
    const glm::dmat4 anchorInv = glm::inverse(job.stations[size_t(job.rep.anchor)].worldFromLocalTrue);
    for (const BlockPair& bp : job.rep.blockPairs) {
        if (!bp.used) continue;
        const glm::dmat4 truth = anchorInv * job.stations[size_t(bp.cloud)].worldFromLocalTrue;
        out.push_back({bp.cloud, testscene::angleBetweenDeg(bp.pose, truth), testscene::shiftBetween(bp.pose, truth)});
    }
    return out;
}

// Scans in their own frames are searched to a block: an anchor, every other station placed or
// left out, every usable pair agreeing with the block. Where the block puts them is not held
// here: the search alone lays a room of such a job turned a quarter or half a turn in most jobs
// (the sweep below), which the passes after it are there to catch.
TEST(GlobalSearch, SearchesEveryStationOfASimulatedJobInItsOwnFrame) {
    OwnFrameJob job;
    searchOwnFrameJob(3, job);
    if (HasFatalFailure()) return;
    const BlockReport& rep = job.rep;
    ASSERT_GE(rep.anchor, 0);
    EXPECT_EQ(rep.placed + rep.unplaced, int32_t(job.stations.size()) - 1);
    EXPECT_EQ(rep.placementOrder.size(), size_t(rep.placed));
    EXPECT_EQ(placementErrors(job).size(), size_t(rep.placed));
    for (const BlockResult& r : job.results) {
        if (!r.ok) continue;
        EXPECT_TRUE(r.agreesWithBlock) << r.a << "-" << r.b;
    }
}

// Not a CI test: such jobs over seeds, each placement against the truth (0.1 deg, 0.02 m).
// Run with --gtest_also_run_disabled_tests; NIRPO_GS_SEEDS="1,2,3" picks the seeds.
TEST(GlobalSearch, DISABLED_OwnFrameJobSweep) {
    std::vector<uint32_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (const char* e = std::getenv("NIRPO_GS_SEEDS")) {
        seeds.clear();
        for (const char* c = e; *c;) {
            char* end = nullptr;
            seeds.push_back(uint32_t(std::strtoul(c, &end, 10)));
            c = *end ? end + 1 : end;
        }
    }
    std::string table;
    for (uint32_t seed : seeds) {
        OwnFrameJob job;
        searchOwnFrameJob(seed, job);
        if (HasFatalFailure()) return;
        int wrong = 0;
        std::string worst;
        for (const PlacementError& e : placementErrors(job))
            if (e.deg >= 0.1 || e.shift >= 0.02) {
                ++wrong;
                char w[80];
                std::snprintf(w, sizeof w, " cloud %d %.2f deg %.3f m;", e.cloud, e.deg, e.shift);
                worst += w;
            }
        char line[240];
        std::snprintf(line, sizeof line, "seed %2u: placed %d unplaced %d wrong %d%s\n", seed, job.rep.placed,
                      job.rep.unplaced, wrong, worst.c_str());
        table += line;
    }
    std::printf("%s", table.c_str());
}

// Loop confirmation picks, for each pair, the hypothesis that closes a triangle with the
// others, even when a turned twin fits with a lower RMSE; a pair outside every triangle stays
// usable only when its colour agrees or was not measured.
TEST(GlobalSearch, LoopsConfirmHypothesesAndTheSiteRmseFilterRefusesOutliers) {
    const std::vector<glm::dmat4> world = {glm::dmat4(1.0), testscene::rigid(30.0, {4.0, 1.0, 0.0}),
                                           testscene::rigid(-50.0, {2.0, 6.0, 0.0}),
                                           testscene::rigid(10.0, {-3.0, 2.0, 0.0})};
    auto truth = [&](int a, int b) { return glm::inverse(world[size_t(a)]) * world[size_t(b)]; };
    const glm::dmat4 half = testscene::rigid(180.0, {0.0, 0.0, 0.0});
    auto hyp = [](const glm::dmat4& pose, double rmse, double colour) {
        PoseHypothesis h;
        h.pose = pose;
        h.icp.rmse = rmse;
        h.icp.colourAll = colour;
        return h;
    };
    auto result = [](int a, int b, std::vector<PoseHypothesis> hs) {
        BlockResult r;
        r.a = a;
        r.b = b;
        r.hypotheses = std::move(hs);
        return r;
    };
    SearchParams params;
    SearchState s;
    s.params = &params;
    s.stations.assign(4, glm::dvec3(3.0, 2.0, 1.5));
    s.results = {
        result(0, 1, {hyp(truth(0, 1) * half, 0.010, -2.0), hyp(truth(0, 1), 0.012, -2.0)}),
        result(2, 1, {hyp(truth(2, 1), 0.011, -2.0)}),  // stored the other way round
        result(0, 2, {hyp(truth(0, 2), 0.013, -2.0), hyp(truth(0, 2) * half, 0.009, -2.0)}),
        result(0, 3, {hyp(truth(0, 3) * testscene::rigid(0.0, {40.0, 0.0, 0.0}), 0.01, 0.1)}),
        result(1, 3, {hyp(truth(1, 3), 0.01, -2.0)}),
    };
    BlockReport rep;
    confirmByLoops(s, rep);
    EXPECT_EQ(rep.loopTriangles, 2);  // (0, 1, 2) and (0, 1, 3)
    EXPECT_EQ(rep.loopConfirmed, 3);
    EXPECT_EQ(rep.keptUnconfirmed, 1);
    EXPECT_EQ(rep.unconfirmed, 1);
    EXPECT_EQ(s.usable.load(), 4);
    for (size_t k = 0; k < 3; ++k) {
        const BlockResult& r = s.results[k];
        EXPECT_TRUE(r.ok && r.confirmed) << k;
        EXPECT_EQ(r.support, 1) << k;
        EXPECT_LT(testscene::angleBetweenDeg(r.pose, truth(r.a, r.b)), 1e-6) << k;
    }
    EXPECT_FALSE(s.results[3].ok);
    EXPECT_EQ(s.results[3].text, "unconfirmed");
    EXPECT_TRUE(s.results[4].ok);
    EXPECT_FALSE(s.results[4].confirmed);

    // The site RMSE filter: against the tenth percentile of the usable RMSEs times the factor.
    struct Case {
        double factor;
        std::vector<double> rmses;
        int refused;
    };
    for (const Case& c : {Case{2.0, {0.010, 0.011, 0.012, 0.013, 0.021, 0.05}, 2}, Case{0.0, {0.01, 0.01, 0.01, 0.01, 0.5}, 0},
                          Case{2.0, {0.01, 0.01, 0.01, 0.5}, 0}, Case{2.0, {0.01, 0.01, 0.01, 0.01, 0.02}, 0}}) {
        SearchParams p;
        p.siteRmseFactor = c.factor;
        SearchState f;
        f.params = &p;
        for (double e : c.rmses) {
            BlockResult r;
            r.ok = true;
            r.icp.rmse = e;
            f.results.push_back(r);
        }
        f.usable = int32_t(c.rmses.size());
        siteRmseFilter(f);
        int refused = 0;
        for (const BlockResult& r : f.results) {
            refused += !r.ok;
            if (!r.ok) {
                EXPECT_EQ(r.text, "rmse above the site's");
            }
        }
        EXPECT_EQ(refused, c.refused) << c.factor << " " << c.rmses.size();
        EXPECT_EQ(f.usable.load(), int32_t(c.rmses.size()) - c.refused);
    }

    // The site free-space filter: a pair whose better way contradicts the scanners clearly more
    // than the middle pair's worse way is refused (a room turned onto its alike neighbour); a few
    // stray points more, a pair not measured, or fewer than three measured, refuse nothing.
    // Where alike rooms make half the pairs wrong, the middle cloud's cleanest pair refuses them,
    // and a yard pair that reads more than the rooms' stands against its own clouds.
    struct FreeCase {
        const char* name;
        std::vector<std::array<double, 2>> shares;  // -1: not measured
        std::vector<int> refused;
        std::vector<std::array<int32_t, 2>> clouds = {};  // each pair's two clouds; none: all cloud 0
    };
    const std::vector<std::array<double, 2>> halfWrong = {
        {0.001, 0.002}, {0.002, 0.001}, {0.001, 0.001}, {0.001, 0.002}, {0.004, 0.005},
        {0.03, 0.04},   {0.035, 0.03},  {0.03, 0.045},  {0.04, 0.03},   {0.03, 0.04}};
    const std::vector<std::array<int32_t, 2>> halfWrongClouds = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5},
                                                                 {0, 2}, {1, 3}, {0, 2}, {1, 3}, {0, 2}};
    const FreeCase freeCases[] = {
        {"an alike room among true pairs", {{0.001, 0.002}, {0.0015, 0.001}, {0.007, 0.11}, {0.002, 0.0}}, {2}},
        {"two turned, three true", {{0.001, 0.002}, {0.02, 0.035}, {0.001, 0.001}, {0.026, 0.114}, {0.0, 0.002}}, {1, 3}},
        {"within the noise", {{0.001, 0.002}, {0.0015, 0.001}, {0.0025, 0.003}}, {}},
        {"not measured", {{0.001, 0.002}, {0.0015, 0.001}, {-1.0, -1.0}, {0.002, 0.001}}, {}},
        {"two measured", {{0.001, 0.002}, {0.05, 0.2}}, {}},
        {"half the pairs on alike rooms, a yard pair", halfWrong, {5, 6, 7, 8, 9}, halfWrongClouds},
    };
    for (const FreeCase& c : freeCases) {
        SearchParams p;
        p.cloudFreeReference = true;
        SearchState f;
        f.params = &p;
        for (size_t k = 0; k < c.shares.size(); ++k) {
            f.results.push_back(gsFreeResult(c.shares[k], true));
            if (k < c.clouds.size()) f.results.back().a = c.clouds[k][0], f.results.back().b = c.clouds[k][1];
        }
        f.usable = int32_t(c.shares.size());
        siteFreeSpaceFilter(f);
        std::vector<int> refused;
        for (size_t k = 0; k < f.results.size(); ++k)
            if (!f.results[k].ok) {
                refused.push_back(int(k));
                EXPECT_EQ(f.results[k].text, "free space above the site's") << c.name;
            }
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_EQ(f.usable.load(), int32_t(c.shares.size() - c.refused.size())) << c.name;
    }
    {
        // Without the clouds' reference (Guided's whole-job search) the middle pair, a wrong one,
        // refuses none of them.
        SearchParams p;
        SearchState f;
        f.params = &p;
        for (size_t k = 0; k < halfWrong.size(); ++k) {
            f.results.push_back(gsFreeResult(halfWrong[k], true));
            f.results.back().a = halfWrongClouds[k][0], f.results.back().b = halfWrongClouds[k][1];
        }
        f.usable = int32_t(halfWrong.size());
        siteFreeSpaceFilter(f);
        EXPECT_EQ(f.usable.load(), int32_t(halfWrong.size()));
    }

    // A twin (two poses the search could not tell apart) among three true pairs: it is no pair
    // at all when the site's filter would refuse both its poses, and stays a twin while either
    // pose is as clean as the site's pairs or not measured. Its figures from a doorway scan
    // searched against an alike room it never saw.
    struct TwinCase {
        const char* name;
        std::array<double, 2> best, rival;
        bool refused;
    };
    const TwinCase twinCases[] = {
        {"both poses dirty", {0.166, 0.041}, {0.010, 0.042}, true},
        {"the rival clean", {0.166, 0.041}, {0.001, 0.002}, false},
        {"the best clean", {0.002, 0.001}, {0.025, 0.113}, false},
        {"the rival not measured", {0.166, 0.041}, {-1.0, -1.0}, false},
    };
    for (const TwinCase& c : twinCases) {
        SearchParams p;
        SearchState f;
        f.params = &p;
        for (const std::array<double, 2>& sh : {std::array<double, 2>{0.001, 0.002}, {0.0015, 0.001}, {0.002, 0.0}})
            f.results.push_back(gsFreeResult(sh, true));
        BlockResult twin = gsFreeResult(c.best, false);
        twin.text = kTwinAmbiguity;
        const BlockResult rival = gsFreeResult(c.rival, false);
        twin.rivalFreeSpace = {rival.freeSpace[1], rival.freeSpace[2]};
        twin.rivalFreeTested = rival.freeTested;
        f.results.push_back(twin);
        f.usable = 3;
        siteFreeSpaceFilter(f);
        EXPECT_FALSE(f.results[3].ok) << c.name;
        EXPECT_EQ(f.results[3].text, c.refused ? "free space above the site's" : kTwinAmbiguity) << c.name;
        EXPECT_EQ(f.usable.load(), 3) << c.name;
    }
}

// The pre-score of a start: most of the wall samples land on the other scan's walls under the
// true pose, few under one that is a few metres off.
TEST(GlobalSearch, PreScoreFavoursTheTruePose) {
    GsScene scene = gsTwo();
    scene.link(true);
    GsState st(scene.clouds, SearchParams());
    buildWallSamples(st.s, 0);
    buildWallSamples(st.s, 1);
    ASSERT_FALSE(st.s.data[1].walls.samples.empty());
    const double right = preScoreStart(st.s, 0, 1, scene.truth(0, 1));
    const double off = preScoreStart(st.s, 0, 1, glm::translate(glm::dmat4(1.0), glm::dvec3(2.5, -1.5, 0.0)) * scene.truth(0, 1));
    EXPECT_GT(right, 0.3);
    EXPECT_LT(off, right * 0.5);
    // No wall samples in b: no score.
    st.s.data[1].walls = WallSamples();
    EXPECT_EQ(preScoreStart(st.s, 0, 1, scene.truth(0, 1)), 0.0);
}

// What a scanner saw is looked at from the scanner where the file showed it, not from the
// station estimate: two rooms joined by a doorway, each scan seeing a strip of the other room
// through it, the estimate a tenth of a metre low and a quarter metre aside. From the estimate
// the doorway's edges put the other scan's points of the true pose where the scanner saw through.
// A scan coarser than the panorama's cells leaves most of them empty in a fixed pattern: the
// other scan's points were tested against the holes, and the true pose of two 40,000-point
// scans read 5-11 % of them where a scanner saw through. The cells follow the scan's spacing.
TEST(GlobalSearch, ACoarseScanReadsTheTruePoseAsSeen) {
    testscene::Room rooms;
    rooms.shell = testscene::Box{{0, 0, 0}, {12, 6, 3}};
    rooms.solids = {testscene::Box{{6, 0, 0}, {6.2, 2.5, 3}}, testscene::Box{{6, 3.5, 0}, {6.2, 6, 3}},
                    testscene::Box{{6, 2.5, 2.1}, {6.2, 3.5, 3}}, testscene::Box{{1, 4.5, 0}, {2, 5.5, 0.9}}};
    const std::vector<glm::dvec3> at = {{2.5, 3.6, 1.6}, {9.5, 2.4, 1.6}};
    struct Grid {
        int columns, rows;
    };
    for (const Grid g : {Grid{720, 300}, Grid{240, 100}, Grid{160, 66}}) {
        GsScene scene = gsScene(rooms, at, {glm::dmat4(1.0), glm::dmat4(1.0)}, g.columns, g.rows);
        scene.link(true);
        SearchParams p;
        GsState st(scene.clouds, p);
        for (size_t a = 0; a < 2; ++a) {
            const SearchCloud& from = st.s.data[a];
            const SearchCloud& other = st.s.data[1 - a];
            const FreeSpaceFigure f = from.panorama.freeSpaceViolation(
                other.freeSample, glm::dmat4(1.0), p.freeSpaceAbsMargin, p.freeSpaceRelMargin, other.freeSample.size() / 3 + 1);
            ASSERT_GT(f.tested, 1000) << g.columns;
            EXPECT_LE(f.fraction, 0.005) << g.columns << " columns, seen from scan " << a;
        }
    }
}

TEST(GlobalSearch, FreeSpaceLooksFromTheScannerWhereKnown) {
    testscene::Room rooms;
    rooms.shell = testscene::Box{{0, 0, 0}, {12, 6, 3}};
    rooms.solids = {testscene::Box{{6, 0, 0}, {6.2, 2.5, 3}}, testscene::Box{{6, 3.5, 0}, {6.2, 6, 3}},
                    testscene::Box{{6, 2.5, 2.1}, {6.2, 3.5, 3}}, testscene::Box{{1, 4.5, 0}, {2, 5.5, 0.9}},
                    testscene::Box{{10, 0.5, 0}, {11, 1.2, 1.8}}};
    const std::vector<glm::dvec3> at = {{2.5, 3.6, 1.6}, {9.5, 2.4, 1.6}};
    GsScene scene = gsScene(rooms, at, {glm::dmat4(1.0), glm::dmat4(1.0)});
    std::array<FreeSpaceFigure, 2> seen;  // scan 1 against what scanner 0 saw: from the estimate, the scanner
    for (int known = 0; known < 2; ++known) {
        scene.link(true);
        for (size_t i = 0; i < 2; ++i) {
            scene.clouds[i].station = {at[i].x + 0.25, at[i].y + 0.2, at[i].z - 0.1};
            if (known) scene.clouds[i].scanner = {at[i].x, at[i].y, at[i].z};
        }
        SearchParams p;
        p.freeSpaceTest = true;
        GsState g(scene.clouds, p);
        seen[size_t(known)] = g.s.data[0].panorama.freeSpaceViolation(
            g.s.data[1].freeSample, glm::dmat4(1.0), p.freeSpaceAbsMargin, p.freeSpaceRelMargin,
            g.s.data[1].freeSample.size() / 3 + 1);
        const FreeSpaceFigure other = g.s.data[1].panorama.freeSpaceViolation(
            g.s.data[0].freeSample, glm::dmat4(1.0), p.freeSpaceAbsMargin, p.freeSpaceRelMargin,
            g.s.data[0].freeSample.size() / 3 + 1);
        if (known) {
            EXPECT_LE(other.fraction, 0.001);
        }
    }
    ASSERT_GT(seen[0].tested, 10000);
    ASSERT_GT(seen[1].tested, 10000);
    EXPECT_LE(seen[1].fraction, 0.001);
    EXPECT_TRUE(sharesClearlyApart(seen[1].fraction, seen[1].tested, seen[0].fraction, seen[0].tested))
        << seen[0].fraction << " " << seen[1].fraction;
}
