// Known answers from the simulated scan job: every station written with a perturbed pose,
// the true and perturbed poses in job.json.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "registration/adjust/pose_graph.h"
#include "registration/engines/reg_job.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synthetic_scene.h"
#include "support/test_tree.h"

using namespace tolm;

namespace {

struct ScanJobData {
    std::vector<testscene::JobStation> stations;
    std::vector<std::vector<float>> clouds;
};

// A two-room house with its doorways, no outside stations: four stations.
ScanJobData makeScanJob(uint32_t seed, int32_t points) {
    ScanJobData data;
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("nirpo-regeng-job-" +
         std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    ScanJobParams p;
    p.seed = seed;
    p.roomsX = 2;
    p.roomsY = 1;
    p.stationsOutside = false;
    p.pointsPerScan = points;
    p.walkOrder = false;  // the tests name stations by their placement order
    p.writeReference = false;
    p.writeObj = false;
    std::string error;
    std::vector<std::string> files;
    if (!runSynthScanJob(folder.string(), p, SynthHooks(), nullptr, &error, &files, 2)) {
        ADD_FAILURE() << error;
        return data;
    }
    data.stations = testscene::readJobJson((folder / "job.json").string());
    for (const auto& s : data.stations) {
        data.clouds.emplace_back();
        EXPECT_TRUE(testscene::readLasXyz((folder / s.file).string(), data.clouds.back())) << s.file;
    }
    test_support::removeTestTree(folder);
    return data;
}

// The job written once for every test of this file that takes it.
const ScanJobData& scanJob() {
    static const ScanJobData data = makeScanJob(ScanJobParams().seed, 150000);
    return data;
}

// The pose that carries station b's written points onto station a's.
glm::dmat4 truePair(const ScanJobData& d, size_t a, size_t b) {
    return glm::inverse(d.stations[a].correction()) * d.stations[b].correction();
}

glm::dvec3 stationOf(const ScanJobData& d, size_t i) {
    return glm::dvec3(d.stations[i].worldFromLocalPerturbed[3]);
}

glm::dmat4 poseOf(const RegResult& r) {
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = r.rotation[size_t(row * 3 + col)];
        pose[3][row] = r.translation[size_t(row)];
    }
    return pose;
}

// As Register and solve refines a pair: both stations known, the range scale fitted unless
// rigid.
RegResult registerPair(const ScanJobData& d, size_t a, size_t b, bool rigid = false) {
    RegParams p;
    p.levelledIcp = true;
    p.fitRangeScale = !rigid;
    p.hasStationRef = p.hasStationSrc = true;
    p.stationRef = stationOf(d, a);
    p.stationSrc = stationOf(d, b);
    const auto& ra = d.clouds[a];
    const auto& rb = d.clouds[b];
    RegJob job;
    job.start(PointRecords{ra.data(), ra.size() / 3, 12}, PointRecords{rb.data(), rb.size() / 3, 12}, p);
    while (!job.resultReady) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RegResult r = job.takeResult();
    job.joinIfDone();
    return r;
}

// Station pairs that see into each other: each room with its doorway, the doorways with the
// second room.
const std::pair<size_t, size_t> kPairs[] = {{0, 2}, {1, 2}, {1, 3}, {2, 3}};

}  // namespace

TEST(ScanJob, PairsRegisterToTheTruePoses) {
    const ScanJobData& d = scanJob();
    ASSERT_EQ(d.stations.size(), 4u);
    for (const auto& [a, b] : kPairs) {
        const RegResult r = registerPair(d, a, b);
        ASSERT_TRUE(r.ok) << a << "-" << b << ": " << r.error;
        EXPECT_TRUE(r.confident) << a << "-" << b;
        const glm::dmat4 truth = truePair(d, a, b);
        // Each station also carries its own range-scale error (about 0.05 %, up to 0.1 % here):
        // fitted rigid, the pose turned by 0.03-0.04 degrees and shifted by 6-8 mm to share it out.
        EXPECT_LT(testscene::angleBetweenDeg(poseOf(r), truth), 0.02) << a << "-" << b << "\n" << r.text;
        EXPECT_LT(testscene::shiftBetween(poseOf(r), truth), 0.004) << a << "-" << b << "\n" << r.text;
        EXPECT_GE(r.freeSpaceRef, 0.0);
        EXPECT_LT(r.violation, 0.05);
    }
}

TEST(ScanJob, PoseGraphDropsAWrongPairAndRecoversTheTruePoses) {
    const ScanJobData& d = scanJob();
    ASSERT_EQ(d.stations.size(), 4u);
    std::vector<pg::Node> nodes(4);
    for (size_t i = 0; i < 4; ++i) nodes[i].pivot = stationOf(d, i);
    nodes[0].fixed = true;
    std::vector<pg::Edge> edges;
    for (const auto& [a, b] : kPairs) {
        const RegResult r = registerPair(d, a, b);
        ASSERT_TRUE(r.ok) << r.error;
        pg::Edge e;
        e.from = int32_t(a);
        e.to = int32_t(b);
        e.relative = poseOf(r);
        e.weight = std::max(r.fitness, 0.001) / (r.rmse * r.rmse + 1e-4);
        edges.push_back(e);
    }
    // A pair registered again the other way round that converged to a plausible but wrong
    // alignment, a metre and ten degrees off: outvoted by the triangle 1-2-3 and its own twin
    // (a wrong pair that alone rivals the only other pair of a cloud is a tie, which the solve
    // drops rather than settles by chance).
    pg::Edge wrong;
    wrong.from = 3;
    wrong.to = 1;
    wrong.relative = truePair(d, 3, 1) * testscene::rigid(10.0, {1.0, -0.5, 0.0});
    wrong.weight = edges[0].weight;
    edges.push_back(wrong);

    pg::Options o;
    o.consensus = true;
    o.rotationScale = 20.0;
    o.robustThreshold = 0.05;
    o.rejectResidual = 0.05;
    o.levelled = true;
    pg::Report rep;
    ASSERT_TRUE(pg::solve(nodes, edges, o, &rep)) << rep.message;
    EXPECT_FALSE(edges.back().active);
    EXPECT_TRUE(edges.back().rejected);
    for (size_t i = 0; i + 1 < edges.size(); ++i) EXPECT_TRUE(edges[i].active) << i;
    for (size_t i = 1; i < 4; ++i) {
        const glm::dmat4 truth = truePair(d, 0, i);  // station i placed in station 0's written frame
        EXPECT_LT(testscene::angleBetweenDeg(nodes[i].pose, truth), 0.1) << i;
        EXPECT_LT(testscene::shiftBetween(nodes[i].pose, truth), 0.02) << i;
    }
}

TEST(ScanJob, RangeScaleFitLaysPairsTrue) {
    // Jobs of a few seeds in a row, each station with its own range scale. Fitted rigid, a pair
    // turns and shifts to share out the misfit; with the scale fitted the source's station
    // belongs where the mean of the two scales puts it (no pair can tell which scanner is
    // right). Most pairs then come within 0.01 degrees and 3 mm, but a doorway's scan, which
    // sees the other room through one opening, holds the scale apart from the shift poorly:
    // read there it is several hundred ppm off and lays the pair worse than the rigid fit, so
    // where the scale lies within about two of its errors (over the views' sectors) of none, the
    // pair is fitted rigid. Over the table the fitted poses are the nearer.
    double rigidDeg = 0.0, fittedDeg = 0.0, rigidMm = 0.0, fittedMm = 0.0, pairDeg = 0.0, pairMm = 0.0;
    std::string table;
    for (const uint32_t seed : {7u, 8u, 9u, 10u}) {
        const ScanJobData d = makeScanJob(seed, 80000);
        ASSERT_EQ(d.stations.size(), 4u) << seed;
        for (const auto& [a, b] : kPairs) {
            const glm::dmat4 truth = truePair(d, a, b);
            const double ka = d.stations[a].rangeScale, kb = d.stations[b].rangeScale;
            const glm::dvec3 sa = stationOf(d, a), sb = stationOf(d, b);
            const glm::dvec3 split = sa + (glm::dvec3(truth * glm::dvec4(sb, 1.0)) - sa) * std::sqrt(ka * kb);
            for (const bool rigid : {true, false}) {
                const RegResult r = registerPair(d, a, b, rigid);
                ASSERT_TRUE(r.ok) << seed << " " << a << "-" << b << ": " << r.error;
                const double deg = testscene::angleBetweenDeg(poseOf(r), truth);
                const double mm = glm::length(glm::dvec3(poseOf(r) * glm::dvec4(sb, 1.0)) - split) * 1000.0;
                const size_t at = r.text.find("ranges read ");
                const double fitted = at == std::string::npos ? 0.0 : std::atof(r.text.c_str() + at + 12);
                const size_t se = r.text.find("(se ");
                char line[240];
                std::snprintf(
                    line, sizeof line,
                    "seed %u pair %zu-%zu ratio %+.0f ppm %s: %.4f deg %.2f mm, read %+.0f ppm %s\n", seed, a,
                    b, (ka / kb - 1.0) * 1e6, rigid ? "rigid " : "fitted", deg, mm, fitted,
                    se == std::string::npos ? "" : r.text.substr(se, r.text.find(')', se) - se + 1).c_str());
                table += line;
                const bool read = r.text.find("ppm against the reference's") != std::string::npos;
                EXPECT_EQ(
                    read || r.text.find("not held apart from the shift - fitted rigid") != std::string::npos,
                    !rigid)
                    << line << r.text;
                (rigid ? rigidDeg : fittedDeg) += deg;
                (rigid ? rigidMm : fittedMm) += mm;
                // Where the fit reads a scale it lays the pair no worse than the rigid fit, beyond
                // what a right pose allows (0.02 degrees) and the 3 mm most pairs come within.
                if (rigid) {
                    pairDeg = deg, pairMm = mm;
                } else {
                    EXPECT_LE(deg, std::max(pairDeg, 0.02)) << line;
                    EXPECT_LE(mm, std::max(pairMm, 3.0)) << line;
                }
            }
        }
    }
    EXPECT_LT(fittedDeg, rigidDeg) << table;
    EXPECT_LT(fittedMm, rigidMm) << table;
    std::printf("%s", table.c_str());
}
