// The pair search's ICP from wall-map starts on a simulated narrow house (three rooms in a row,
// 7 m wide, furnished, its scanners off level), at the 40,000 points a scan of a quick job.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "registration/engines/icp.h"
#include "registration/engines/search_state.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synth/scan_job_keys.h"
#include "synthetic_scene.h"
#include "support/test_tree.h"

using namespace tolm;

namespace {

struct NarrowHouse {
    std::vector<testscene::JobStation> stations;
    std::vector<std::vector<float>> points;  // each scan in its scanner's own frame
};

const NarrowHouse& narrowHouse() {
    static const NarrowHouse h = [] {
        NarrowHouse out;
        ScanJobParams jp;
        std::string why;
        for (const char* kv : {"roomsX=1", "roomsY=3", "houseW=7", "furnitureMin=4", "furnitureMax=8",
                               "stationsOutside=0", "poseErrTiltDeg=0.8", "scannerTilt=1"})
            EXPECT_TRUE(setScanJobKey(jp, kv, why)) << why;
        jp.seed = 9908;
        jp.pointsPerScan = 40000;
        jp.outputFrame = 1;
        jp.writeReference = false;
        jp.writeObj = false;
        const auto folder = std::filesystem::temp_directory_path() /
                            ("nirpo-search-starts-" +
                             std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
        std::string error;
        EXPECT_TRUE(runSynthScanJob(folder.string(), jp, SynthHooks(), nullptr, &error, nullptr, 2)) << error;
        out.stations = testscene::readJobJson((folder / "job.json").string());
        out.points.resize(out.stations.size());
        for (size_t i = 0; i < out.stations.size(); ++i)
            EXPECT_TRUE(testscene::readLasXyz((folder / out.stations[i].file).string(), out.points[i]));
        test_support::removeTestTree(folder);
        return out;
    }();
    return h;
}

// The true pose of scan b in scan a's frame.
glm::dmat4 truePose(const NarrowHouse& h, size_t a, size_t b) {
    return glm::inverse(h.stations[a].worldFromLocalTrue) * h.stations[b].worldFromLocalTrue;
}

SearchPair pairOf(int32_t a, int32_t b) {
    SearchPair pair;
    pair.a = a;
    pair.b = b;
    return pair;
}

// The pose of b's scanner in a's frame against the truth there: metres and degrees of yaw.
void offTruth(const NarrowHouse& h, size_t a, size_t b, const glm::dmat4& pose, double& m, double& deg) {
    const glm::dmat4 truth = truePose(h, a, b);
    m = glm::length(glm::dvec3(pose[3]) - glm::dvec3(truth[3]));
    const glm::dmat4 d = glm::inverse(truth) * pose;
    deg = std::abs(std::atan2(d[0][1], d[0][0])) * 180.0 / M_PI;
}

// An indoor job's search parameters.
SearchParams indoorParams() {
    SearchParams p = searchParamsFor(1);
    p.tightFreeSpace = true;  // an indoor job's gates
    return p;
}

// The search state over the house's first n scans, each prepared (its wall map, levels, panorama).
void prepareHouse(const NarrowHouse& h, size_t n, const SearchParams& params, std::vector<BlockCloud>& clouds,
                  SearchState& s) {
    clouds.assign(n, BlockCloud());
    for (size_t i = 0; i < n; ++i) {
        clouds[i].points = &h.points[i];
        clouds[i].station = {0.0, 0.0, 0.0};
    }
    s.clouds = &clouds;
    s.params = &params;
    s.maps.resize(n);
    s.stations.assign(n, glm::dvec3(0.0));
    s.stationKnown.assign(n, 1);
    s.newCloud.assign(n, 0);
    s.wantPanoramas = true;
    s.data = std::vector<SearchCloud>(n);
    for (size_t i = 0; i < n; ++i) {
        buildWallMap(h.points[i], clouds[i].station, params, s.maps[i]);
        prepareSearchCloud(s, i);
    }
}


// The search over the house's first n scans.
struct HouseSearch {
    std::vector<BlockCloud> clouds;
    const SearchParams params;
    SearchState s;
    HouseSearch(const NarrowHouse& h, size_t n, const SearchParams& p = indoorParams()) : params(p) {
        prepareHouse(h, n, params, clouds, s);
    }
};

// One start scored as the pair search scores it.
struct Trial {
    bool ok = false;
    glm::dmat4 pose{1.0};
    std::string reason;
};

Trial tryStart(SearchState& s, const SearchPair& pair, const glm::dmat4& start) {
    WallStart w;
    w.pose = start;
    IcpResult icp;
    Trial t;
    double nearest = 0.0;
    std::array<double, 4> free{};
    t.ok = scoreHypothesis(s, pair, w, icp, t.pose, nearest, t.reason, free);
    return t;
}

}  // namespace

// The first room and the doorway scan into the second: from starts a few degrees and a few tenths
// of a metre off the true pose, the first level's 2 m gate pairs what the doorway saw of the second
// room with the first room's walls and turns the scan past the guard. Such a run is run again from
// the gate that spans a start's own error, as one that slid off its start is, and finds the pose.
TEST(SearchStarts, AStartTheWideGateTurnsAwayIsRunAgainFromTheTightGate) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 3u);
    ASSERT_EQ(h.stations[0].name.find("room_1_1") != std::string::npos, true) << h.stations[0].name;
    ASSERT_EQ(h.stations[2].name.find("door_1-2") != std::string::npos, true) << h.stations[2].name;
    HouseSearch rig(h, 3);
    SearchState& s = rig.s;
    const SearchPair pair = pairOf(0, 2);
    const glm::dmat4 truth = truePose(h, 0, 2);
    struct Off {
        double yawDeg, x, y;
    };
    const Off offs[] = {{2.5, 0.3, 0.0}, {-2.5, 0.3, 0.0}, {2.5, 0.0, 0.3}, {-2.5, 0.0, -0.3},
                        {2.5, -0.2, 0.2}, {0.0, 0.3, 0.0}};
    for (const Off& o : offs) {
        const Trial t = tryStart(s, pair, truth * testscene::rigid(o.yawDeg, {o.x, o.y, 0.0}));
        double m = 0.0, deg = 0.0;
        offTruth(h, 0, 2, t.pose, m, deg);
        EXPECT_TRUE(t.ok) << o.yawDeg << " deg " << o.x << " " << o.y << " m: " << t.reason;
        EXPECT_LT(m, 0.05) << o.yawDeg << " deg " << o.x << " " << o.y << " m";
        EXPECT_LT(deg, 0.1) << o.yawDeg << " deg " << o.x << " " << o.y << " m";
    }
    // Some of them only on their second run.
    EXPECT_GT(s.icpRuns.load(), int32_t(std::size(offs)));
}

// A slid start's second run: its first level the one whose gate spans a start's own error, and
// the yaw fan there only where the first run turned past the run-off guard (its yaw in doubt).
// From the start's own yaw, off by no more than a wall-map start is (2.5 degrees either way, a
// few tenths of a metre), those options without the fan reach the true pose of the first room
// against each of the house's next two scans.
TEST(SearchStarts, ASlidStartsSecondRunFansItsYawOnlyWhereTheFirstRanOff) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 3u);
    HouseSearch rig(h, 3);
    const SearchParams& params = rig.params;
    const IcpPrepared& ra = rig.s.data[0].prepared;
    for (const bool ranOff : {false, true}) {
        const IcpOptions o = secondRunOptions(params, ra, ranOff);
        EXPECT_GT(o.firstLevel, 0) << ranOff;
        EXPECT_LE(ra.levels[size_t(o.firstLevel)].gate, 1.001 * kStartSpanCells * params.mapCell) << ranOff;
        EXPECT_EQ(o.yawSearchDeg, ranOff ? params.icp.yawSearchDeg : 0.0) << ranOff;
    }
    const IcpOptions tight = secondRunOptions(params, ra, false);
    const struct {
        int32_t b;
        double yawDeg, x, y;
    } cases[] = {{2, -2.5, 0.0, 0.3}, {2, -1.25, -0.4, 0.0}, {2, 0.5, -0.3, 0.2}, {2, 2.5, -0.4, 0.0},
                 {1, -2.5, 0.3, 0.0}, {1, 1.25, 0.0, -0.4}, {1, 2.5, -0.2, 0.2}, {1, -0.5, 0.0, 0.3}};
    for (const auto& c : cases) {
        const glm::dmat4 start = truePose(h, 0, size_t(c.b)) * testscene::rigid(c.yawDeg, {c.x, c.y, 0.0});
        IcpResult run;
        icpLevels(ra, rig.s.data[size_t(c.b)].prepared, start, tight, &run, nullptr);
        double m = 0.0, deg = 0.0;
        offTruth(h, 0, size_t(c.b), run.pose, m, deg);
        EXPECT_TRUE(run.ok) << c.b << ": " << c.yawDeg << " deg " << c.x << " " << c.y << " m: " << run.error;
        EXPECT_LT(m, 0.05) << c.b << ": " << c.yawDeg << " deg " << c.x << " " << c.y << " m";
        EXPECT_LT(deg, 0.1) << c.b << ": " << c.yawDeg << " deg " << c.x << " " << c.y << " m";
    }
}

// Starts 6-8 m off the first room's doorway scan: the wide gate slides each far off and its second
// run, from the gate that spans a start's own error, slides it past the move allowed by more than
// the finer levels were ever seen to bring back. That run is given up after its first level, and
// the trial is refused as the run carried to its end refuses it: the end lies past the move too.
TEST(SearchStarts, ASecondRunItsFirstLevelCarriesFarOffIsGivenUpAsItsEndWouldBe) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 2u);
    HouseSearch rig(h, 2);
    SearchState& s = rig.s;
    const SearchParams& params = rig.params;
    const SearchPair pair = pairOf(0, 1);
    const glm::dmat4 truth = truePose(h, 0, 1);
    const IcpPrepared& ra = s.data[0].prepared;
    const IcpPrepared& rb = s.data[1].prepared;
    // The second run's options, as the search sets them.
    IcpOptions tight = params.icp;
    while (size_t(tight.firstLevel) + 1 < ra.levels.size() &&
           ra.levels[size_t(tight.firstLevel)].gate > 1.001 * kStartSpanCells * params.mapCell)
        ++tight.firstLevel;
    ASSERT_GT(tight.firstLevel, 0);
    const struct {
        double x, y;
    } offs[] = {{-6.0, -4.0}, {-6.0, 4.0}, {2.0, 6.0}, {4.0, 6.0}};
    int givenUp = 0;
    for (const auto& o : offs) {
        const glm::dmat4 start = truth * testscene::rigid(0.0, {o.x, o.y, 0.0});
        const int32_t runs = s.icpRuns.load();
        const Trial t = tryStart(s, pair, start);
        EXPECT_FALSE(t.ok) << o.x << " " << o.y;
        EXPECT_EQ(t.reason, "the ICP left the hypothesis") << o.x << " " << o.y;
        EXPECT_EQ(s.icpRuns.load() - runs, 2) << o.x << " " << o.y << ": run again";
        const glm::dvec3 sb = s.stations[1];
        auto slid = [&](const glm::dmat4& m) {
            return glm::length(glm::dvec3(m * glm::dvec4(sb, 1.0)) - glm::dvec3(start * glm::dvec4(sb, 1.0)));
        };
        // The second run's first level, and the same run carried to its end.
        IcpOptions first = tight;
        first.lastLevel = tight.firstLevel;
        IcpResult head, whole;
        icpLevels(ra, rb, start, first, &head, nullptr);
        icpLevels(ra, rb, start, tight, &whole, nullptr);
        if (head.ok && slid(head.pose) > params.maxIcpShift + 2.5) ++givenUp;
        EXPECT_TRUE(!whole.ok || slid(whole.pose) > params.maxIcpShift) << o.x << " " << o.y << ": ends "
                                                                          << slid(whole.pose) << " m off its start";
    }
    // Most of them were given up after that first level.
    EXPECT_GE(givenUp, 3);
}

// A doorway pair whose first start slides off and whose second reaches the true pose, which the
// gates refuse for how little the pair shares (here a structure overlap the pair cannot reach):
// the pair is refused, and it says so with that fit rather than the first start's miss, which it
// keeps among the fits its share alone refused for the layout to try.
TEST(SearchStarts, ARefusedPairKeepsTheFitItsShareAloneRefused) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 2u);
    std::vector<BlockCloud> clouds;
    SearchParams params = indoorParams();
    params.minStructureOverlap = 0.95;
    SearchState s;
    prepareHouse(h, 2, params, clouds, s);
    const glm::dmat4 truth = truePose(h, 0, 1);
    SearchPair pair = pairOf(0, 1);
    for (const glm::dmat4& start : {truth * testscene::rigid(0.0, {-6.0, -4.0, 0.0}), truth}) {
        WallStart w;
        w.pose = start;
        pair.starts.push_back(w);
    }
    s.pairs = {pair};
    BlockResult r;
    searchPair(s, 0, r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "structure overlap");
    ASSERT_EQ(r.shareRefused.size(), 1u);
    EXPECT_EQ(r.shareRefused[0].startIndex, 1);
    double m = 0.0, deg = 0.0;
    offTruth(h, 0, 1, r.shareRefused[0].pose, m, deg);
    EXPECT_LT(m, 0.05);
    EXPECT_LT(deg, 0.1);
    offTruth(h, 0, 1, r.pose, m, deg);
    EXPECT_LT(m, 0.05);
}

namespace {

// A start's trial as the pair search keeps it, after the pair's trials `earlier` (none: null).
StartTrial keptTrial(SearchState& s, const SearchPair& pair, int32_t start,
                     const std::vector<StartTrial>* earlier) {
    StartTrial t;
    t.startIndex = start;
    t.passed = scoreHypothesis(s, pair, pair.starts[size_t(start)], t.icp, t.pose, t.nearestStation, t.reason,
                               t.freeSpace, &t.freeTested, earlier, &t.runs);
    return t;
}

// An indoor job's search parameters, its runs taking the levels of earlier runs (Global register's).
SearchParams sharingParams() {
    SearchParams p = indoorParams();
    p.shareLevels = true;
    return p;
}

// The pair with one start per offset from the truth (yaw degrees, x, y metres).
SearchPair pairWithStarts(const NarrowHouse& h, int32_t a, int32_t b,
                          const std::vector<std::array<double, 3>>& offs) {
    SearchPair pair = pairOf(a, b);
    const glm::dmat4 truth = truePose(h, size_t(a), size_t(b));
    for (const auto& o : offs) {
        WallStart w;
        w.yawDeg = o[0];
        w.cellX = int32_t(std::lround(o[1] * 10.0));
        w.cellY = int32_t(std::lround(o[2] * 10.0));
        w.score = 1.0;
        w.pose = truth * testscene::rigid(o[0], {o[1], o[2], 0.0});
        pair.starts.push_back(w);
    }
    return pair;
}

}  // namespace

// A start run after others of its pair takes the levels of an earlier run once it stands where
// that run did after a level: its trial passes the gates the start run alone passes and ends
// where that run ends to within what the search's levels resolve (two runs that stand together
// after a level part by up to half a millimetre on their own: the last level's correspondences
// trade places); a start that never stands there runs its own levels and ends exactly as alone.
// Some starts here slide off and run twice, and the second run may take another's levels too.
TEST(SearchStarts, AStartTakingAnEarlierRunsLevelsEndsAsItsOwnRunWould) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 3u);
    HouseSearch rig(h, 3, sharingParams());
    SearchState& s = rig.s;
    const struct Case {
        int32_t a, b;
        std::array<double, 3> first, then;  // yaw degrees, x, y metres off the truth
    } cases[] = {
        {0, 1, {2.5, 0.3, 0.0}, {-2.5, 0.0, 0.3}},  {0, 1, {0.0, 0.2, 0.2}, {2.5, -0.2, 0.1}},
        {0, 2, {2.5, 0.3, 0.0}, {-2.5, 0.0, -0.3}}, {0, 2, {-2.5, 0.3, 0.0}, {2.5, -0.2, 0.2}},
        {0, 1, {0.0, 0.2, 0.0}, {0.0, -6.0, -4.0}}, {0, 1, {0.0, -6.0, -4.0}, {2.5, 0.3, 0.0}},
        {1, 2, {2.5, 0.2, 0.0}, {-2.5, -0.2, 0.2}}, {1, 2, {0.0, 0.0, 0.0}, {5.0, 0.3, 0.3}},
    };
    int took = 0;
    for (const Case& c : cases) {
        const SearchPair pair = pairWithStarts(h, c.a, c.b, {c.first, c.then});
        const std::vector<StartTrial> earlier{keptTrial(s, pair, 0, nullptr)};
        const StartTrial alone = keptTrial(s, pair, 1, nullptr);
        const int32_t before = s.icpShared.load();
        const StartTrial after = keptTrial(s, pair, 1, &earlier);
        const bool shared = s.icpShared.load() > before;
        took += shared ? 1 : 0;
        const std::string at = std::to_string(c.a) + "-" + std::to_string(c.b) + " from " +
                               std::to_string(c.then[0]) + " " + std::to_string(c.then[1]) + " " +
                               std::to_string(c.then[2]);
        EXPECT_EQ(after.passed, alone.passed) << at;
        EXPECT_EQ(after.reason, alone.reason) << at;
        EXPECT_EQ(after.icp.ok, alone.icp.ok) << at;
        EXPECT_EQ(after.icp.levels, alone.icp.levels) << at;
        EXPECT_EQ(after.icp.levelCount, alone.icp.levelCount) << at;
        const double gapMm = 1000.0 * glm::length(glm::dvec3(after.pose[3]) - glm::dvec3(alone.pose[3]));
        if (!shared) {
            EXPECT_EQ(gapMm, 0.0) << at;
            EXPECT_EQ(after.icp.rmse, alone.icp.rmse) << at;
            continue;
        }
        EXPECT_LT(gapMm, 1.0) << at;
        EXPECT_LT(poseAngleDeg(after.pose, alone.pose), 0.005) << at;
        EXPECT_NEAR(after.icp.rmse, alone.icp.rmse, 3e-4) << at;
        EXPECT_NEAR(after.icp.matchedShare, alone.icp.matchedShare, 5e-3) << at;
        EXPECT_NEAR(after.icp.structureShare, alone.icp.structureShare, 5e-3) << at;
        EXPECT_NEAR(after.icp.turnedDeg, alone.icp.turnedDeg, 0.005) << at;
        EXPECT_NEAR(after.icp.condR, alone.icp.condR, 0.1) << at;
    }
    EXPECT_GE(took, 3);
    // Guided's searches and the pairwise road run every start's own levels.
    HouseSearch own(h, 3);
    const SearchPair pair = pairWithStarts(h, 0, 2, {{2.5, 0.3, 0.0}, {-2.5, 0.0, -0.3}});
    const std::vector<StartTrial> earlier{keptTrial(own.s, pair, 0, nullptr)};
    const StartTrial alone = keptTrial(own.s, pair, 1, nullptr);
    const StartTrial after = keptTrial(own.s, pair, 1, &earlier);
    EXPECT_EQ(own.s.icpShared.load(), 0);
    EXPECT_TRUE(after.pose == alone.pose);
}

namespace {

// A pair's search with its starts run side by side against the same run in turn: its pose, its
// text and every hypothesis it kept, with the start each came from.
void expectSameSearch(const BlockResult& beside, const BlockResult& inTurn, const std::string& pair) {
    EXPECT_EQ(beside.ok, inTurn.ok) << pair;
    EXPECT_EQ(beside.text, inTurn.text) << pair;
    EXPECT_TRUE(beside.pose == inTurn.pose) << pair;
    ASSERT_EQ(beside.hypotheses.size(), inTurn.hypotheses.size()) << pair;
    for (size_t k = 0; k < inTurn.hypotheses.size(); ++k) {
        EXPECT_EQ(beside.hypotheses[k].startIndex, inTurn.hypotheses[k].startIndex) << pair << " " << k;
        EXPECT_TRUE(beside.hypotheses[k].pose == inTurn.hypotheses[k].pose) << pair << " " << k;
    }
}

}  // namespace

// A pair's starts run side by side keep the trials they keep one after another: a start run
// beside one whose levels it would have taken, run alone, is run again once that one is kept.
TEST(SearchStarts, StartsRunSideBySideKeepTheTrialsOfStartsRunInTurn) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 3u);
    for (const auto& [a, b] : {std::pair<int32_t, int32_t>{0, 1}, {0, 2}}) {
        std::vector<BlockResult> results;
        for (const unsigned workers : {1u, 3u}) {
            HouseSearch rig(h, 3, sharingParams());
            SearchState& s = rig.s;
            s.startWorkers = workers;
            s.pairs = {pairWithStarts(h, a, b,
                                      {{2.5, 0.3, 0.0},
                                       {-2.5, 0.0, 0.3},
                                       {0.0, -6.0, -4.0},
                                       {2.5, -0.2, 0.2},
                                       {-2.5, 0.3, 0.0},
                                       {0.0, 0.2, 0.2},
                                       {5.0, 0.4, -0.3}})};
            results.emplace_back();
            searchPair(s, 0, results.back());
        }
        expectSameSearch(results[1], results[0], std::to_string(a) + "-" + std::to_string(b));
    }
}

namespace {

// A start of a pair at a map cell and yaw, of a wall-map score.
WallStart scoredStart(double yawDeg, int32_t cellX, int32_t cellY, double score) {
    WallStart w;
    w.yawDeg = yawDeg;
    w.cellX = cellX;
    w.cellY = cellY;
    w.score = score;
    w.pose = testscene::rigid(yawDeg, {0.5 * cellX, 0.5 * cellY, 0.0});
    return w;
}

// A trial of start `start` that passed, or failed, where that start stands.
StartTrial trialAt(const SearchPair& pair, int32_t start, bool passed) {
    StartTrial t;
    t.startIndex = start;
    t.passed = passed;
    t.pose = pair.starts[size_t(start)].pose;
    t.icp.ok = true;
    t.icp.rmse = 0.01;
    t.reason = passed ? "" : "rmse";
    return t;
}

}  // namespace

// Whether a slid start is run again, after the pair's trials: the whole job's search spares the
// second run of a start too weak for the twin test against the passed pose its pair holds (a
// start next to that pose's own start never rivals it); a single pair's search, a pair with a
// registered layout's pose or with loops, a pair without a passed pose, and a strong start still
// run it.
TEST(SearchStarts, ASlidStartIsRunAgainUnlessThePairHoldsAPoseItIsTooWeakToRival) {
    const struct Case {
        const char* what;
        double score;       // of the slid start (the passed one's is 1)
        int32_t cellX;      // of the slid start (the passed one's is 0)
        bool passedBefore;  // the pair's earlier trial passed
        bool wholeJob;      // passOverWeakStarts
        bool layout;        // the pair has a registered layout's pose
        bool loops;
        bool again;
    } cases[] = {
        {"weak, the pair holding a pose", 0.5, 20, true, true, false, false, false},
        {"next to the pose's start", 0.5, 1, true, true, false, false, false},
        {"strong", 0.9, 20, true, true, false, false, true},
        {"no pose held", 0.5, 20, false, true, false, false, true},
        {"a single pair's search", 0.5, 20, true, false, false, false, true},
        {"a registered layout's pose", 0.5, 20, true, true, true, false, true},
        {"loops", 0.5, 20, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SearchParams p = indoorParams();
        p.passOverWeakStarts = c.wholeJob;
        p.confirmByLoops = c.loops;
        SearchState s;
        s.params = &p;
        s.stations.assign(2, glm::dvec3(0.0));
        SearchPair pair = pairOf(0, 1);
        pair.starts = {scoredStart(0.0, 0, 0, 1.0), scoredStart(0.0, c.cellX, 0, c.score)};
        if (c.layout) pair.priorStart = 0;
        const std::vector<StartTrial> trials{trialAt(pair, 0, c.passedBefore)};
        EXPECT_EQ(runsSlidStartAgain(s, pair, trials, 1), c.again) << c.what;
        EXPECT_TRUE(runsSlidStartAgain(s, pair, {}, 1)) << c.what << ", no trial yet";
    }
}

// A start the wide gate turns away, its second run spared: the trial ends as one whose second run
// failed (refused, after the one run), and says it was due and spared.
TEST(SearchStarts, ASparedSlidStartEndsAsOneWhoseSecondRunFailed) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 3u);
    HouseSearch rig(h, 3);
    SearchState& s = rig.s;
    SearchPair pair = pairOf(0, 2);
    const glm::dmat4 truth = truePose(h, 0, 2);
    int due = 0;
    for (const auto& o : std::vector<std::array<double, 3>>{{2.5, 0.3, 0.0}, {-2.5, 0.3, 0.0}, {2.5, 0.0, 0.3},
                                                            {-2.5, 0.0, -0.3}, {2.5, -0.2, 0.2}, {0.0, 0.3, 0.0}}) {
        WallStart w;
        w.pose = truth * testscene::rigid(o[0], {o[1], o[2], 0.0});
        for (const bool again : {true, false}) {
            IcpResult icp;
            glm::dmat4 pose{1.0};
            double nearest = 0.0;
            std::string reason;
            std::array<double, 4> free{};
            std::array<TrialRun, 2> runs;
            const int32_t icpRuns = s.icpRuns.load(), spared = s.secondSpared.load();
            const bool passed =
                scoreHypothesis(s, pair, w, icp, pose, nearest, reason, free, nullptr, nullptr, &runs, again);
            const std::string at = std::to_string(o[0]) + " deg " + std::to_string(o[1]) + " " +
                                   std::to_string(o[2]) + (again ? " run again" : " spared");
            if (!runs[1].due) {
                EXPECT_EQ(s.icpRuns.load() - icpRuns, 1) << at;
                continue;
            }
            due += again ? 0 : 1;
            EXPECT_EQ(runs[1].spared, !again) << at;
            EXPECT_EQ(s.secondSpared.load() - spared, again ? 0 : 1) << at;
            EXPECT_EQ(s.icpRuns.load() - icpRuns, again ? 2 : 1) << at;
            if (!again) {
                EXPECT_FALSE(passed) << at;
                EXPECT_FALSE(reason.empty()) << at;
            }
        }
    }
    // The wide gate turns some of them away.
    EXPECT_GT(due, 0);
}

// The whole job's search, its starts run side by side, keeps the trials it keeps running them one
// after another where a slid start's second run is spared once a pose is held: a start run beside
// others before the pair held its pose is run again when it would have been spared, and the
// other way about.
TEST(SearchStarts, StartsRunSideBySideSpareTheSecondRunsStartsRunInTurnSpare) {
    const NarrowHouse& h = narrowHouse();
    ASSERT_GE(h.stations.size(), 3u);
    SearchParams p = indoorParams();
    p.passOverWeakStarts = true;
    int spared = 0;
    for (const auto& [a, b] : {std::pair<int32_t, int32_t>{0, 1}, {0, 2}}) {
        std::vector<BlockResult> results;
        std::vector<int32_t> sparedBy;
        for (const unsigned workers : {1u, 3u}) {
            HouseSearch rig(h, 3, p);
            SearchState& s = rig.s;
            s.startWorkers = workers;
            SearchPair pair = pairWithStarts(h, a, b,
                                             {{2.5, 0.3, 0.0},
                                              {0.0, -6.0, -4.0},
                                              {-2.5, 0.0, 0.3},
                                              {0.0, 6.0, 4.0},
                                              {2.5, -0.2, 0.2},
                                              {0.0, -6.0, 4.0},
                                              {-2.5, 0.3, 0.0}});
            // The first start strong, the rest too weak to rival the pose it reaches.
            for (size_t k = 1; k < pair.starts.size(); ++k) pair.starts[k].score = 0.5;
            s.pairs = {pair};
            results.emplace_back();
            searchPair(s, 0, results.back());
            sparedBy.push_back(s.secondSpared.load());
        }
        spared += sparedBy[0];
        const BlockResult &inTurn = results[0], &beside = results[1];
        const std::string pair = std::to_string(a) + "-" + std::to_string(b);
        ASSERT_EQ(beside.starts.size(), inTurn.starts.size()) << pair;
        for (size_t k = 0; k < inTurn.starts.size(); ++k) {
            EXPECT_EQ(beside.starts[k].tried, inTurn.starts[k].tried) << pair << " " << k;
            EXPECT_EQ(beside.starts[k].reason, inTurn.starts[k].reason) << pair << " " << k;
            EXPECT_TRUE(beside.starts[k].finalPose == inTurn.starts[k].finalPose) << pair << " " << k;
        }
        expectSameSearch(beside, inTurn, pair);
    }
    // Some start slid off after the pair held its pose, and was not run again.
    EXPECT_GT(spared, 0);
}
