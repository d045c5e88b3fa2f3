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

// The pose of b's scanner in a's frame against the truth there: metres and degrees of yaw.
void offTruth(const NarrowHouse& h, size_t a, size_t b, const glm::dmat4& pose, double& m, double& deg) {
    const glm::dmat4 truth = glm::inverse(h.stations[a].worldFromLocalTrue) * h.stations[b].worldFromLocalTrue;
    m = glm::length(glm::dvec3(pose[3]) - glm::dvec3(truth[3]));
    const glm::dmat4 d = glm::inverse(truth) * pose;
    deg = std::abs(std::atan2(d[0][1], d[0][0])) * 180.0 / M_PI;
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
    std::vector<BlockCloud> clouds(3);
    for (size_t i = 0; i < 3; ++i) {
        clouds[i].points = &h.points[i];
        clouds[i].station = {0.0, 0.0, 0.0};
    }
    SearchParams params = searchParamsFor(1);
    params.tightFreeSpace = true;  // an indoor job's gates
    SearchState s;
    s.clouds = &clouds;
    s.params = &params;
    s.maps.resize(3);
    s.stations.assign(3, glm::dvec3(0.0));
    s.stationKnown.assign(3, 1);
    s.newCloud.assign(3, 0);
    s.wantPanoramas = true;
    s.data = std::vector<SearchCloud>(3);
    for (size_t i = 0; i < 3; ++i) {
        buildWallMap(h.points[i], clouds[i].station, params, s.maps[i]);
        prepareSearchCloud(s, i);
    }
    SearchPair pair;
    pair.a = 0;
    pair.b = 2;
    const glm::dmat4 truth = glm::inverse(h.stations[0].worldFromLocalTrue) * h.stations[2].worldFromLocalTrue;
    struct Off {
        double yawDeg, x, y;
    };
    const Off offs[] = {{2.5, 0.3, 0.0}, {-2.5, 0.3, 0.0}, {2.5, 0.0, 0.3}, {-2.5, 0.0, -0.3},
                        {2.5, -0.2, 0.2}, {0.0, 0.3, 0.0}};
    for (const Off& o : offs) {
        WallStart w;
        w.pose = truth * testscene::rigid(o.yawDeg, {o.x, o.y, 0.0});
        IcpResult icp;
        glm::dmat4 pose(1.0);
        double nearest = 0.0, m = 0.0, deg = 0.0;
        std::string reason;
        std::array<double, 4> free{};
        const bool ok = scoreHypothesis(s, pair, w, icp, pose, nearest, reason, free);
        offTruth(h, 0, 2, pose, m, deg);
        EXPECT_TRUE(ok) << o.yawDeg << " deg " << o.x << " " << o.y << " m: " << reason;
        EXPECT_LT(m, 0.05) << o.yawDeg << " deg " << o.x << " " << o.y << " m";
        EXPECT_LT(deg, 0.1) << o.yawDeg << " deg " << o.x << " " << o.y << " m";
    }
    // Some of them only on their second run.
    EXPECT_GT(s.icpRuns.load(), int32_t(std::size(offs)));
}
