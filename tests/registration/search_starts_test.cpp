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
    const SearchParams params = indoorParams();
    SearchState s;
    HouseSearch(const NarrowHouse& h, size_t n) { prepareHouse(h, n, params, clouds, s); }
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
