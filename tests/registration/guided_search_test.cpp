// The guided pose search on a simulated house: two rooms side by side are nearly the same box
// turned half a turn, so for a room scan and its doorway scan the search finds the true pose
// and its 180-degree twin, the twin often the tighter one. The pose the user is shown first
// must be the true one.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/engines/search_params.h"
#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_search.h"
#include "registration/workflow/scan_level.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synth/scan_job_keys.h"
#include "support/test_tree.h"

namespace {

double gstAngleDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat4 d = a * glm::inverse(b);
    const glm::dvec3 v(d[1][2] - d[2][1], d[2][0] - d[0][2], d[0][1] - d[1][0]);
    return std::atan2(0.5 * glm::length(v), (d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0) * 180.0 / M_PI;
}

}  // namespace

namespace {

// A 2x1-room house of doorway and room scans (placement order), each scan's points in the file's
// frame.
struct GstHouse {
    std::vector<testscene::JobStation> stations;
    std::vector<std::vector<float>> clouds;
};

void gstMakeHouse(GstHouse& h, double tiltDeg = 0.0) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nirpo-guided-job-" +
                         std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    tolm::ScanJobParams jp;
    jp.roomsX = 2;
    jp.roomsY = 1;
    jp.stationsOutside = false;
    jp.pointsPerScan = 40000;
    jp.walkOrder = false;  // the pairs below name stations by their placement order
    jp.writeReference = false;
    jp.writeObj = false;
    jp.poseErrTiltDeg = tiltDeg;
    jp.scannerTilt = tiltDeg > 0.0;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(tolm::runSynthScanJob(folder.string(), jp, tolm::SynthHooks(), nullptr, &error, &files, 2)) << error;
    h.stations = testscene::readJobJson((folder / "job.json").string());
    ASSERT_GE(h.stations.size(), 3u);
    h.clouds.resize(h.stations.size());
    for (size_t i = 0; i < h.stations.size(); ++i)
        ASSERT_TRUE(testscene::readLasXyz((folder / h.stations[i].file).string(), h.clouds[i]));
    test_support::removeTestTree(folder);
}

// The house's pair a-b as its search left it: no pose passed its gates (b's scanner at at).
void gstPoselessPair(tolm::GuidedSearchJob& job, const GstHouse& h, size_t a, size_t b, const glm::dvec3& at) {
    job.mode = 0;
    job.pointsA = h.clouds[a];
    job.pointsB = h.clouds[b];
    job.stationA = glm::dvec3(h.stations[a].worldFromLocalPerturbed[3]);
    job.stationB = at;
    job.text = "no pose passed the gates";
}

}  // namespace

TEST(GuidedSearch, SimulatedHouseShowsTheTruePoseFirst) {
    GstHouse h;
    gstMakeHouse(h);
    if (HasFatalFailure()) return;
    const auto& stations = h.stations;
    const auto& clouds = h.clouds;
    // Each room's station with the doorway's (two room stations alone share only what each
    // sees through the door).
    const std::pair<size_t, size_t> pairs[] = {{0, 2}, {1, 2}};
    for (const auto& [a, b] : pairs) {
        tolm::GuidedSearchJob job;
        job.mode = 0;
        job.pointsA = clouds[a];
        job.pointsB = clouds[b];
        job.stationA = glm::dvec3(stations[a].worldFromLocalPerturbed[3]);
        job.stationB = glm::dvec3(stations[b].worldFromLocalPerturbed[3]);
        tolm::guidedAlignWorker(&job, 2);
        const glm::dmat4 truth = glm::inverse(stations[a].correction()) * stations[b].correction();
        ASSERT_TRUE(job.ok) << job.text;
        ASSERT_FALSE(job.poses.empty());
        const glm::dvec4 at(glm::dvec3(stations[b].worldFromLocalPerturbed[3]), 1.0);
        EXPECT_LT(gstAngleDeg(job.poses[0].delta, truth), 1.0) << stations[a].file << " - " << stations[b].file;
        EXPECT_LT(glm::length(glm::dvec3(job.poses[0].delta * at - truth * at)), 0.1)
            << stations[a].file << " - " << stations[b].file;
    }
}

// Where the whole job lays a pair is refined and listed when no pose of the pair's own search
// comes near it (the search may list only the alike places), and not listed twice; a job's pose
// where the two do not overlap lists nothing.
TEST(GuidedSearch, TheWholeJobsPoseIsListedWhenTheSearchLacksIt) {
    GstHouse h;
    gstMakeHouse(h);
    if (HasFatalFailure()) return;
    const size_t a = 0, b = 2;  // a room and the doorway
    const glm::dmat4 truth = glm::inverse(h.stations[a].correction()) * h.stations[b].correction();
    const glm::dvec3 at(h.stations[b].worldFromLocalPerturbed[3]);
    // The job's layout a little off the truth, as its pose graph leaves it.
    const glm::dmat4 jobPose = glm::translate(glm::dmat4(1.0), glm::dvec3(0.02, -0.015, 0.0)) * truth;
    const glm::dmat4 apart = glm::translate(glm::dmat4(1.0), glm::dvec3(60.0, 0.0, 0.0)) * truth;
    struct Case {
        const char* what;
        bool listedAlready;
        glm::dmat4 move;
        size_t poses;  // after
    } cases[] = {
        {"the search lacks it", false, jobPose, 1},
        {"the search has it", true, jobPose, 1},
        {"the job lays them apart", false, apart, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tolm::GuidedSearchJob job;
        gstPoselessPair(job, h, a, b, at);
        if (c.listedAlready) {
            job.poses.push_back(tolm::GuidedPose());
            job.poses.back().delta = truth;
            job.ok = true;
        }
        job.jobMoves = {c.move};
        tolm::guidedAddJobPoses(job, 2);
        ASSERT_EQ(job.poses.size(), c.poses);
        EXPECT_EQ(job.ok, c.poses > 0);
        if (c.listedAlready || c.poses == 0) continue;
        const tolm::GuidedPose& p = job.poses[0];
        EXPECT_TRUE(job.text.empty()) << job.text;
        EXPECT_LT(gstAngleDeg(p.delta, truth), 0.05);
        EXPECT_LT(glm::length(glm::dvec3(p.delta * glm::dvec4(at, 1.0) - truth * glm::dvec4(at, 1.0))), 0.01);
        EXPECT_GT(p.fit, 0.2);
        EXPECT_GE(p.freeSpaceA, 0.0);  // measured, as the search's poses are
    }
}

// The one fit the whole job reads a side apart by is listed, refined, only where the pair's own
// search and the job's layout list no pose: a doorway pair the search kept nothing of. A pair the
// search listed a pose of keeps its list as it was. A reading the pair's own alignment does not
// hold is not listed as it lies: no other scan holds it there.
TEST(GuidedSearch, TheJobsReadingOfASideApartIsListedOnlyWhereNothingElseIs) {
    GstHouse h;
    gstMakeHouse(h);
    if (HasFatalFailure()) return;
    const size_t a = 0, b = 2;
    const glm::dmat4 truth = glm::inverse(h.stations[a].correction()) * h.stations[b].correction();
    const glm::dvec3 at(h.stations[b].worldFromLocalPerturbed[3]);
    const glm::dmat4 reading = glm::translate(glm::dmat4(1.0), glm::dvec3(0.02, -0.015, 0.0)) * truth;
    const glm::dmat4 unheld = glm::translate(glm::dmat4(1.0), glm::dvec3(0.3, 0.25, 0.0)) * truth;
    struct Case {
        const char* what;
        bool searchListed, jobListed;
        glm::dmat4 read;
        size_t poses;
    } cases[] = {
        {"nothing else listed", false, false, reading, 1},
        {"the search listed a pose", true, false, reading, 1},
        {"the job's layout listed one", false, true, reading, 1},
        {"the pair's alignment does not hold it", false, false, unheld, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tolm::GuidedSearchJob job;
        gstPoselessPair(job, h, a, b, at);
        const glm::dmat4 other = glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.0, 0.5)) * truth;
        if (c.searchListed) {
            job.poses.push_back(tolm::GuidedPose());
            job.poses.back().delta = other;
            job.ok = true;
        }
        if (c.jobListed) job.jobMoves = {truth};
        job.readingMoves = {c.read};
        tolm::guidedAddJobPoses(job, 2);
        tolm::guidedAddReadingPoses(job, 2);
        ASSERT_EQ(job.poses.size(), c.poses);
        EXPECT_EQ(job.readingMoves.size(), 1u);
        EXPECT_TRUE(job.jobMoves.size() == (c.jobListed ? 1u : 0u));
        if (c.poses == 0) {
            EXPECT_FALSE(job.ok);
            continue;
        }
        const tolm::GuidedPose& p = job.poses[0];
        if (c.searchListed) {
            EXPECT_EQ(p.delta, other);
            continue;
        }
        EXPECT_TRUE(job.ok);
        EXPECT_LT(gstAngleDeg(p.delta, truth), 0.05);
        EXPECT_LT(glm::length(glm::dvec3(p.delta * glm::dvec4(at, 1.0) - truth * glm::dvec4(at, 1.0))), 0.01);
    }
    // The job's record of such readings, looked up either way round.
    tolm::GuidedJobLayout layout;
    layout.readings.push_back({7, 9, reading});
    glm::dmat4 got(1.0);
    ASSERT_TRUE(tolm::guidedJobReadingOf(layout, 7, 9, got));
    EXPECT_EQ(got, reading);
    ASSERT_TRUE(tolm::guidedJobReadingOf(layout, 9, 7, got));
    EXPECT_LT(gstAngleDeg(got * reading, glm::dmat4(1.0)), 1e-9);
    EXPECT_FALSE(tolm::guidedJobReadingOf(layout, 7, 8, got));
}

// Two sides the job reads apart by one pair are tried by that pair, whichever side holds its
// fixed end; sides it reads together by none get no pair (the clock's or the walls' then).
TEST(GuidedSearch, TheSidesAJobReadsApartAreTriedByThePairItReadsThemBy) {
    using P = std::pair<uint64_t, uint64_t>;
    tolm::GuidedJobLayout layout;
    layout.readings.push_back({3, 8, glm::dmat4(1.0)});   // house door -> yard ring
    layout.readings.push_back({5, 20, glm::dmat4(1.0)});  // another side apart
    const std::vector<uint64_t> house{1, 2, 3, 4}, yard{8, 9, 10}, far{20, 21}, lone{30};
    struct Case {
        std::vector<uint64_t> a, b;
        P want;
    };
    const Case cases[] = {
        {house, yard, {3, 8}},  // the fixed end on A
        {yard, house, {8, 3}},  // on B: still a of A, b of B
        {house, far, {0, 0}},   // 5 is in neither side
        {yard, far, {0, 0}},    // both sides apart: no reading joins them
        {lone, yard, {0, 0}},
        {{}, yard, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::guidedJobReadingPair(layout, c.a, c.b), c.want);
    EXPECT_EQ(tolm::guidedJobReadingPair(tolm::GuidedJobLayout{}, house, yard), (P{0, 0}));
}

// Scans as a scan job's LAS files come (scanner-local, no station file), paired as the run pairs
// them by file order, on houses nobody picked for it: the first pose the user is shown is right,
// or the search says why it doubts it, or it finds none. Without a scanner the search tested no
// free space and called a room laid on its alike neighbour, 4 m off and turned half a turn, sure.
TEST(GuidedSearch, ScansWithoutStationsAreRightOrDoubted) {
    struct Case {
        uint32_t seed;
        int roomsX;
        double houseW;
        size_t a, b;
    } cases[] = {{13, 3, 12.0, 0, 1}, {12, 3, 14.0, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const auto folder = std::filesystem::temp_directory_path() /
                            ("nirpo-guided-local-" +
                             std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
        tolm::ScanJobParams jp;
        jp.seed = c.seed;
        jp.roomsX = c.roomsX;
        jp.roomsY = 1;
        jp.houseW = c.houseW;
        jp.stationsOutside = false;
        jp.pointsPerScan = 40000;
        jp.outputFrame = 1;
        jp.walkOrder = false;  // the cases name stations by their placement order
        jp.writeReference = false;
        jp.writeObj = false;
        std::string error;
        ASSERT_TRUE(tolm::runSynthScanJob(folder.string(), jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2))
            << error;
        const auto stations = testscene::readJobJson((folder / "job.json").string());
        ASSERT_GT(stations.size(), std::max(c.a, c.b));
        tolm::GuidedSearchJob job;
        job.mode = 0;
        ASSERT_TRUE(testscene::readLasXyz((folder / stations[c.a].file).string(), job.pointsA));
        ASSERT_TRUE(testscene::readLasXyz((folder / stations[c.b].file).string(), job.pointsB));
        test_support::removeTestTree(folder);
        tolm::guidedAlignWorker(&job, 2);
        // No pose is an answer too: the pair is not joined.
        if (job.poses.empty()) {
            std::printf("%s onto %s: no pose (%s)\n", stations[c.b].file.c_str(), stations[c.a].file.c_str(),
                        job.text.c_str());
            continue;
        }
        const tolm::GuidedPose& p = job.poses[0];
        EXPECT_GE(p.freeSpaceA, 0.0);
        EXPECT_GE(p.freeSpaceB, 0.0);
        const glm::dmat4 truth = glm::inverse(stations[c.a].worldFromLocalTrue) * stations[c.b].worldFromLocalTrue;
        const double deg = gstAngleDeg(p.delta, truth);
        const double mm = glm::length(glm::dvec3(p.delta[3]) - glm::dvec3(truth[3])) * 1000.0;
        const std::string doubt = tolm::guidedSearchDoubt(job.poses, job.text);
        std::printf("%s onto %s: %.3f deg %.1f mm, doubt '%s'\n", stations[c.b].file.c_str(),
                    stations[c.a].file.c_str(), deg, mm, doubt.c_str());
        EXPECT_TRUE((deg <= 0.1 && mm <= 50.0) || !doubt.empty()) << deg << " deg " << mm << " mm";
    }
}

// The structure-points count is asked of a sample as full as the search's ICP takes; a sparser
// sample is asked the same share of what it gives, never more than the count itself.
TEST(GuidedSearch, TheStructurePointsCountIsAskedInProportionToTheSample) {
    tolm::SearchParams p;
    const int32_t full = p.minStructurePoints;
    const auto cap = int32_t(p.icp.maxPoints);
    struct Case {
        const char* what;
        bool bySample;
        int32_t evalPoints;
        int32_t gate;
    } cases[] = {
        {"the whole job's search keeps the count", false, cap / 2, full},
        {"a full sample", true, cap, full},
        {"half a sample", true, cap / 2, full / 2},
        {"a quarter", true, cap / 4, full / 4},
        {"past the cap", true, 2 * cap, full},
        {"no sample read", true, 0, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.structurePointsBySample = c.bySample;
        tolm::IcpResult icp;
        icp.evalPoints = c.evalPoints;
        EXPECT_EQ(tolm::structurePointsGate(p, icp), c.gate);
    }
}

// A house and its yard at a job's low density (40,000 points a scan, scanner-local, in walking
// order): a yard scan seen from the front door, and its neighbour on the ring, each fit right
// with few wall points matched (about 700 of a sample half as full as the search takes). The
// plain count refused them both, so the yard was never joined to the house; the right pose is
// listed first.
TEST(GuidedSearch, AYardScanAtAJobsLowDensityIsListedRight) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nirpo-guided-yard-" +
                         std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    tolm::ScanJobParams jp;
    jp.seed = 21905;
    std::string why;
    for (const char* kv : {"roomsX=2", "roomsY=1", "houseW=12", "furnitureMin=0", "furnitureMax=1", "scanSpacing=18",
                           "siteW=36", "siteD=32", "trees=4", "bushes=5"})
        ASSERT_TRUE(tolm::setScanJobKey(jp, kv, why)) << why;
    jp.pointsPerScan = 40000;
    jp.outputFrame = 1;
    jp.writeReference = false;
    jp.writeObj = false;
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(folder.string(), jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const auto stations = testscene::readJobJson((folder / "job.json").string());
    auto find = [&](const char* tail) {
        for (size_t i = 0; i < stations.size(); ++i)
            if (stations[i].file.find(tail) != std::string::npos) return i;
        return stations.size();
    };
    const std::pair<const char*, const char*> pairs[] = {{"door_main", "out_ring_01"}, {"out_ring_01", "out_ring_00"}};
    std::vector<std::vector<float>> clouds(stations.size());
    for (size_t i = 0; i < stations.size(); ++i)
        ASSERT_TRUE(testscene::readLasXyz((folder / stations[i].file).string(), clouds[i]));
    test_support::removeTestTree(folder);
    for (const auto& [na, nb] : pairs) {
        SCOPED_TRACE(std::string(nb) + " onto " + na);
        const size_t a = find(na), b = find(nb);
        ASSERT_LT(std::max(a, b), stations.size());
        tolm::GuidedSearchJob job;
        job.mode = 0;
        job.pointsA = clouds[a];
        job.pointsB = clouds[b];
        tolm::guidedAlignWorker(&job, 2);
        ASSERT_FALSE(job.poses.empty()) << job.text;
        const glm::dmat4 truth = glm::inverse(stations[a].worldFromLocalTrue) * stations[b].worldFromLocalTrue;
        const glm::dvec4 at(0.0, 0.0, 0.0, 1.0);  // b's scanner, in its own frame
        EXPECT_LT(gstAngleDeg(job.poses[0].delta, truth), 0.02);
        EXPECT_LT(glm::length(glm::dvec3(job.poses[0].delta * at - truth * at)), 0.01);
    }
}

// A run whose scanners stand off level reads each pair with its tilt, from the levelled pose its
// search found: the pose lands within what a right join is (0.02 deg), its tilt read, and on a
// job of levelled scanners the same reading keeps the pair right.
TEST(GuidedSearch, ARunOffLevelReadsEachPairWithItsTilt) {
    struct Case {
        const char* what;
        double tiltDeg;
    } cases[] = {{"scanners off level", 0.8}, {"levelled scanners", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GstHouse h;
        gstMakeHouse(h, c.tiltDeg);
        if (HasFatalFailure()) return;
        const size_t a = 0, b = 2;  // a room and the doorway
        const glm::dmat4 truth = glm::inverse(h.stations[a].correction()) * h.stations[b].correction();
        const glm::dvec3 at(h.stations[b].worldFromLocalPerturbed[3]);
        const glm::dvec3 up(0.0, 0.0, 1.0);
        // The pair as a levelled search leaves it: the truth's heading and place, B kept level.
        const glm::dmat4 start = tolm::levellingMove(glm::dmat3(truth) * up, up, glm::dvec3(truth * glm::dvec4(at, 1.0))) * truth;
        tolm::GuidedSearchJob job;
        job.mode = 1;
        job.readTilt = true;
        job.pointsA = h.clouds[a];
        job.stationA = glm::dvec3(h.stations[a].worldFromLocalPerturbed[3]);
        job.stationB = glm::dvec3(start * glm::dvec4(at, 1.0));
        job.pointsB.resize(h.clouds[b].size());
        for (size_t i = 0; i + 2 < job.pointsB.size(); i += 3) {
            const glm::dvec3 q(start * glm::dvec4(h.clouds[b][i], h.clouds[b][i + 1], h.clouds[b][i + 2], 1.0));
            job.pointsB[i] = float(q.x), job.pointsB[i + 1] = float(q.y), job.pointsB[i + 2] = float(q.z);
        }
        tolm::guidedAlignWorker(&job, 2);
        ASSERT_TRUE(job.ok) << job.text;
        ASSERT_FALSE(job.poses.empty());
        const glm::dmat4 found = job.poses[0].delta * start;
        EXPECT_GE(job.poses[0].tiltDeg, 0.0);  // read with its tilt
        EXPECT_LT(tolm::upAngleDeg(glm::dmat3(found) * up, glm::dmat3(truth) * up), 0.02);
        EXPECT_LT(gstAngleDeg(found, truth), 0.02);
        EXPECT_LT(glm::length(glm::dvec3(found * glm::dvec4(at, 1.0) - truth * glm::dvec4(at, 1.0))), 0.01);
    }
}
