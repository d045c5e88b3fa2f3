// The global search's twins on ray-cast scans of a box that looks the same turned half round:
// the twin test, its deeper look, the left peaks it runs and the free space that tells rivals apart.

#include "global_search_rig.h"

namespace {

// An empty box that looks the same turned half a turn about its centre (two corner posts), seen
// from two stations (not linked yet, as gsScene gives it).
GsScene gsSymmetricBox() {
    testscene::Room box;
    box.shell = testscene::Box{{0, 0, 0}, {8, 6, 3}};
    box.solids = {testscene::Box{{0, 0, 0}, {0.5, 0.5, 3}}, testscene::Box{{7.5, 5.5, 0}, {8, 6, 3}}};
    return gsScene(box, {{4.0, 1.5, 1.5}, {3.0, 3.0, 1.5}}, {glm::dmat4(1.0), glm::dmat4(1.0)});
}

// The half turn about that box's centre.
glm::dmat4 gsBoxHalfTurn() {
    return glm::translate(glm::dmat4(1.0), glm::dvec3(4, 3, 0)) * glm::rotate(glm::dmat4(1.0), M_PI, glm::dvec3(0, 0, 1)) *
           glm::translate(glm::dmat4(1.0), glm::dvec3(-4, -3, 0));
}

}  // namespace

TEST(GlobalSearch, SymmetricRoomMakesTwins) {
    // An empty box looks the same turned half a turn about its centre: two poses fit equally well.
    GsScene scene = gsSymmetricBox();
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    const glm::dmat4 half = gsBoxHalfTurn();
    g.s.pairs.assign(1, SearchPair());
    g.s.pairs[0].b = 1;
    g.s.pairs[0].starts = {gsStart(glm::dmat4(1.0), 1.0, 0, 0), gsStart(half, 0.95, 180, 0)};
    BlockResult r;
    searchPair(g.s, 0, r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "twin ambiguity");
    EXPECT_EQ(r.hypotheses.size(), 2u);
}

// A listed pair the twin test leaves without a pose runs, once, the map's peaks its starts left
// out at the yaws its passed trials took; an unlisted pair, one that found its pose, or a peak
// at another yaw, does not.
TEST(GlobalSearch, ListedTwinPairRunsTheLeftPeaksAtItsTwinsYaw) {
    GsScene scene = gsSymmetricBox();
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    const glm::dmat4 half = gsBoxHalfTurn();
    // b's map cell that lays its station on the truth at yaw 0 (its map centre is its station).
    const int32_t cx = -2, cy = 3;
    WallStart atTwinYaw;
    atTwinYaw.yawDeg = 2.0;
    atTwinYaw.cellX = cx;
    atTwinYaw.cellY = cy;
    WallStart elsewhere = atTwinYaw;
    elsewhere.yawDeg = 90.0;
    struct Case {
        const char* name;
        bool listed;
        bool twins;  // the half turn among the starts
        std::vector<WallStart> left;
        std::vector<bool> tried;  // of the starts after the pair's search
    };
    const std::vector<Case> cases = {
        {"listed twins: the peak at their yaw", true, true, {atTwinYaw, elsewhere}, {true, true, true}},
        {"unlisted twins", false, true, {atTwinYaw}, {true, true}},
        {"listed, no twin", true, false, {atTwinYaw}, {true}},
        {"listed twins, a peak at another yaw", true, true, {elsewhere}, {true, true}},
    };
    for (const Case& c : cases) {
        g.s.pairs.assign(1, SearchPair());
        SearchPair& sp = g.s.pairs[0];
        sp.b = 1;
        sp.listed = c.listed;
        sp.starts = {gsStart(glm::dmat4(1.0), 1.0, 0, 0)};
        if (c.twins) sp.starts.push_back(gsStart(half, 0.95, 180, 0));
        sp.leftStarts = c.left;
        BlockResult r;
        searchPair(g.s, 0, r);
        EXPECT_EQ(r.ok, !c.twins) << c.name << ": " << r.text;
        ASSERT_EQ(r.starts.size(), c.tried.size()) << c.name;
        for (size_t k = 0; k < c.tried.size(); ++k) EXPECT_EQ(r.starts[k].tried, c.tried[k]) << c.name << " start " << k;
        if (c.tried.size() == 3) {
            // The peak's pose from the maps: b's station on the truth, turned 2 degrees.
            EXPECT_LT(testscene::angleBetweenDeg(r.starts[2].startPose, glm::dmat4(1.0)), 2.1) << c.name;
            EXPECT_TRUE(g.s.pairs[0].leftStarts.empty()) << c.name;
        }
    }
}

// While the search holds the listed pairs, a listed twin pair keeps its trials and looks no
// deeper: the block looks again only where nothing else joins its clouds. Searched on, it runs
// none of its trials again, then the peak at its twins' yaw, and ends as one search would.
TEST(GlobalSearch, HeldTwinPairLooksDeeperOnlyWhenSearchedOn) {
    GsScene scene = gsSymmetricBox();
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    WallStart atTwinYaw;
    atTwinYaw.yawDeg = 2.0;
    atTwinYaw.cellX = -2;
    atTwinYaw.cellY = 3;
    auto reset = [&]() {
        g.s.pairs.assign(1, SearchPair());
        SearchPair& sp = g.s.pairs[0];
        sp.b = 1;
        sp.listed = true;
        sp.starts = {gsStart(glm::dmat4(1.0), 1.0, 0, 0), gsStart(gsBoxHalfTurn(), 0.95, 180, 0)};
        sp.leftStarts = {atTwinYaw};
    };
    auto search = [&](bool hold, BlockResult& r) {
        g.s.stopPoselessListed = hold;
        const int32_t before = g.s.icpRuns.load();
        searchPair(g.s, 0, r);
        return g.s.icpRuns.load() - before;
    };
    reset();
    BlockResult whole;
    const int32_t wholeRuns = search(false, whole);
    ASSERT_EQ(whole.starts.size(), 3u);

    reset();
    BlockResult held;
    const int32_t heldRuns = search(true, held);
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.text, kTwinAmbiguity);
    EXPECT_EQ(held.starts.size(), 2u);
    EXPECT_TRUE(g.s.pairs[0].heldTwin);
    EXPECT_EQ(g.s.pairs[0].leftStarts.size(), 1u);

    BlockResult on;
    const int32_t onRuns = search(false, on);
    EXPECT_FALSE(g.s.pairs[0].heldTwin);
    EXPECT_EQ(heldRuns + onRuns, wholeRuns);
    EXPECT_EQ(on.ok, whole.ok) << on.text;
    EXPECT_EQ(on.text, whole.text);
    ASSERT_EQ(on.starts.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(on.starts[k].tried, whole.starts[k].tried) << "start " << k;
    EXPECT_LT(testscene::angleBetweenDeg(on.pose, whole.pose), 1e-9);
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
    const glm::dmat4 half = gsBoxHalfTurn();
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
    const glm::dmat4 half = gsBoxHalfTurn();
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
