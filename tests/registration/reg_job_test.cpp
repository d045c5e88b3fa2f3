#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "registration/engines/reg_job.h"
#include "registration/engines/reg_roads.h"
#include "registration/workflow/reg_passes.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// A cloud as the cloud store holds it: 16-byte records starting with x, y, z.
struct TestPoint {
    float x, y, z;
    uint8_t r, g, b, i;
};
struct TestOctree {
    std::vector<TestPoint> points;
};

TestOctree octreeOf(const std::vector<float>& xyz) {
    TestOctree o;
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        o.points.push_back(TestPoint{xyz[i], xyz[i + 1], xyz[i + 2], 0, 0, 0, 0});
    return o;
}

TestOctree lineOf(size_t n) {
    TestOctree o;
    for (size_t i = 0; i < n; ++i) o.points.push_back(TestPoint{float(i), 0, 0, 0, 0, 0, 0});
    return o;
}

// Polls as the GUI does until the result is ready; returns it.
RegResult waitFor(RegJob& job) {
    for (int i = 0; i < 6000 && !job.resultReady; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(job.resultReady);
    RegResult r = job.takeResult();
    job.joinIfDone();
    return r;
}

// The levelled road with both scanners known.
RegParams levelledRoadAt(const glm::dvec3& stationRef, const glm::dvec3& stationSrc) {
    RegParams p;
    p.levelledIcp = true;
    p.hasStationRef = p.hasStationSrc = true;
    p.stationRef = stationRef;
    p.stationSrc = stationSrc;
    return p;
}

}  // namespace

TEST(RegJob, Thinning) {
    std::vector<float> xyz;
    cloudFromOctree(pointRecordsOf(lineOf(799999)), 400000, xyz);
    EXPECT_EQ(xyz.size(), 799999u * 3);
    cloudFromOctree(pointRecordsOf(lineOf(800000)), 400000, xyz);
    EXPECT_EQ(xyz.size(), 400000u * 3);
    EXPECT_EQ(xyz[3], 2.0f);
    TestOctree holes = lineOf(10);
    holes.points[3].y = std::nanf("");
    cloudFromOctree(pointRecordsOf(holes), 0, xyz);
    EXPECT_EQ(xyz.size(), 9u * 3);
}

TEST(RegJob, RefusesSmallClouds) {
    RegJob job;
    TestOctree small = lineOf(99);
    TestOctree nan = lineOf(500);
    for (auto& p : nan.points) p.x = std::nanf("");
    for (const TestOctree* ref : {&small, &nan}) {
        ASSERT_TRUE(job.start(*ref, lineOf(1000000), RegParams()));
        EXPECT_FALSE(job.running);
        EXPECT_FALSE(job.thread.joinable());
        EXPECT_TRUE(job.resultReady);
        EXPECT_TRUE(job.takeLog().empty());
        const RegResult r = job.takeResult();
        EXPECT_EQ(r.error, "too few points to register (need at least 100 in each)");
        EXPECT_FALSE(job.resultReady);
    }
}

// The global-search road's landing: margins from the two best RMSEs, the runner-up lines, the
// reasons of a search that found nothing, and candidates of a pair listed the other way round.
TEST(RegJob, GlobalSearchLandsItsCandidates) {
    auto hypothesis = [](double rmse, double x) {
        PoseHypothesis h;
        h.startIndex = int32_t(x);
        h.pose = glm::dmat4(1.0);
        h.pose[3][0] = x;
        h.icp.rmse = rmse;
        h.icp.matchedShare = 0.5;
        h.freeSpace = {0.0, 0.01, 0.03};
        return h;
    };
    struct Case {
        std::vector<double> rmses;
        double margin;
        size_t logLines;
        const char* first;
    };
    for (const Case& c : {Case{{0.02}, 1.0, 2, "global search: unknown / unknown scans, 1 pose passed the gates"},
                          Case{{0.03, 0.02}, 0.5, 3, "global search: unknown / unknown scans, 2 poses passed the gates"},
                          Case{{0.02, 0.05}, 1.0, 3, nullptr},
                          Case{{0.02, 0.021, 0.022, 0.023, 0.024, 0.025, 0.026, 0.027}, 0.05, 7, nullptr}}) {
        RegJob job;
        BlockResult r;
        r.ok = true;
        r.startIndex = -1;  // no choice of its own: the lowest RMSE leads
        for (size_t i = 0; i < c.rmses.size(); ++i) r.hypotheses.push_back(hypothesis(c.rmses[i], double(i + 1)));
        landGlobalSearch(job, true, {r}, BlockReport(), 0, 0);
        const RegResult& out = job.result;
        ASSERT_TRUE(out.ok);
        EXPECT_NEAR(out.margin, c.margin, 1e-9);
        EXPECT_DOUBLE_EQ(out.rmse, 0.02);
        EXPECT_DOUBLE_EQ(out.violation, 0.03);
        EXPECT_DOUBLE_EQ(out.freeSpaceRef, 0.01);
        EXPECT_TRUE(out.confident);
        ASSERT_EQ(job.log.size(), c.logLines);
        if (c.first) {
            EXPECT_EQ(job.log[0], c.first);
        }
        EXPECT_EQ(job.log[1], "best: fit 50%, structure 0%, RMSE 2.0 cm");
        // The pose is the lowest-RMSE hypothesis's.
        const size_t bestAt = size_t(std::min_element(c.rmses.begin(), c.rmses.end()) - c.rmses.begin());
        EXPECT_DOUBLE_EQ(out.translation[0], double(bestAt + 1));
    }

    // The search's own choice leads even when a rival fits with a lower RMSE; no margin then.
    RegJob picked;
    BlockResult chosen;
    chosen.ok = true;
    chosen.hypotheses = {hypothesis(0.01, 1.0), hypothesis(0.02, 2.0), hypothesis(0.015, 3.0)};
    chosen.startIndex = 2;
    chosen.pose = chosen.hypotheses[1].pose;
    landGlobalSearch(picked, true, {chosen}, BlockReport(), 0, 0);
    EXPECT_DOUBLE_EQ(picked.result.translation[0], 2.0);
    EXPECT_DOUBLE_EQ(picked.result.margin, 0.0);
    ASSERT_EQ(picked.log.size(), 4u);
    EXPECT_EQ(picked.log[2], "runner-up 1: fit 50%, structure 0%, RMSE 1.0 cm (-50% worse)");

    // A pair listed as (source, reference): its pose is turned round.
    RegJob flipped;
    BlockResult r;
    r.a = 1;
    r.b = 0;
    r.ok = false;
    r.text = "twin ambiguity";
    r.hypotheses.push_back(hypothesis(0.01, 2.0));
    r.startIndex = 2;
    r.pose = r.hypotheses[0].pose;
    landGlobalSearch(flipped, true, {r}, BlockReport(), 1, 1);
    EXPECT_TRUE(flipped.result.ok);
    EXPECT_FALSE(flipped.result.confident);
    EXPECT_DOUBLE_EQ(flipped.result.translation[0], -2.0);
    EXPECT_EQ(flipped.log[1], "best: fit 50%, structure 0%, RMSE 1.0 cm -- NOT accepted by the search: twin ambiguity");

    struct Failure {
        bool searched;
        const char* reportError;
        const char* resultText;
        bool cancel;
        const char* error;
    };
    for (const Failure& f : {Failure{true, "", "", false, "no pose passed the gates"},
                             Failure{true, "", "too little overlap", false, "too little overlap"},
                             Failure{false, "fewer than two clouds with walls in their map", "", false,
                                     "fewer than two clouds with walls in their map"},
                             Failure{false, "", "", false, "the global search failed"},
                             Failure{false, "cancelled", "", true, "cancelled"}}) {
        RegJob job;
        job.cancel = f.cancel;
        BlockReport rep;
        rep.error = f.reportError;
        BlockResult empty;
        empty.text = f.resultText;
        landGlobalSearch(job, f.searched, {empty}, rep, 0, 0);
        EXPECT_FALSE(job.result.ok);
        EXPECT_EQ(job.result.error, f.error);
        EXPECT_EQ(job.result.rotation[0], 1.0);
    }
}

TEST(RegJob, EngineExceptionEndsTheJob) {
    RegJob job;
    Cloud a, b;
    const RegRoad throwing = [](RegJob& j, const Cloud&, const Cloud&, const RegParams&) {
        std::lock_guard<std::mutex> lock(j.mutex);
        j.result.ok = true;  // half-filled when the engine gave up
        throw std::runtime_error("out of memory in the thinning");
    };
    job.running = true;
    runRegJob(job, a, b, RegParams(), throwing);
    EXPECT_FALSE(job.running);
    EXPECT_TRUE(job.resultReady);
    RegResult r = job.takeResult();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "registration failed: out of memory in the thinning");
    EXPECT_EQ(r.rotation[0], 1.0);

    const RegRoad throwsInt = [](RegJob&, const Cloud&, const Cloud&, const RegParams&) { throw 7; };
    runRegJob(job, a, b, RegParams(), throwsInt);
    EXPECT_EQ(job.takeResult().error, "registration failed");
}

TEST(RegJob, EngineLinesMoveProgress) {
    RegJob job;
    struct Case {
        const char* line;
        float progress;
    };
    job.progress = 0.5f;
    for (const Case& c : {Case{"RANSAC on normals", 0.15f}, Case{"ICP refine", 0.8f},
                          Case{"nothing here", 0.8f}, Case{"computing normals", 0.15f},
                          Case{"Normal count", 0.15f}, Case{"FPFH done", 0.3f}, Case{nullptr, 0.3f}}) {
        job.engineLine(c.line);
        EXPECT_EQ(job.progress.load(), c.progress) << (c.line ? c.line : "null");
    }
    while (job.log.size() < kRegLogLines) job.engineLine("filler");
    job.engineLine("RANSAC after the cap");
    EXPECT_EQ(job.log.size(), kRegLogLines);
    EXPECT_EQ(job.progress.load(), 0.55f);
    EXPECT_EQ(job.takeLog().size(), kRegLogLines);
    EXPECT_TRUE(job.log.empty());
}

TEST(RegJob, LevelledIcpRoadRegistersARoom) {
    const auto room = testscene::furnishedRoom();
    const glm::dvec3 sa{2.5, 2.5, 1.5}, sb{5.0, 3.0, 1.6};
    const glm::dmat4 moved = testscene::rigid(-8.0, {0.3, 0.2, 0.0});
    const auto ref = octreeOf(testscene::scan(room, sa, 720, 300, 0.002, 1));
    const auto src = octreeOf(testscene::transformed(testscene::scan(room, sb, 720, 300, 0.002, 2), moved));
    RegParams p = levelledRoadAt(sa, glm::dvec3(moved * glm::dvec4(sb, 1.0)));
    RegJob job;
    ASSERT_TRUE(job.start(ref, src, p));
    EXPECT_FALSE(job.start(ref, src, p));  // still running: refused, nothing changed
    RegResult r = waitFor(job);
    ASSERT_TRUE(r.ok) << r.error << "\n" << r.text;
    EXPECT_TRUE(r.confident);
    const glm::dmat4 pose = resultMatrix(r);
    EXPECT_LT(testscene::angleBetweenDeg(pose, glm::inverse(moved)), 0.03);
    EXPECT_LT(testscene::shiftBetween(pose, glm::inverse(moved)), 0.005);
    EXPECT_GE(r.freeSpaceRef, 0.0);
    EXPECT_LT(r.freeSpaceRef, 0.03);
    EXPECT_EQ(r.violation, std::max(r.freeSpaceRef, r.freeSpaceSrc));
    EXPECT_GT(r.seconds, 0.0);
    EXPECT_NE(r.text.find("eval gate"), std::string::npos);
    EXPECT_EQ(job.takeLog().size(), 1u);

    // No stations: no free-space figures.
    p.hasStationRef = p.hasStationSrc = false;
    ASSERT_TRUE(job.start(ref, src, p));
    r = waitFor(job);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.freeSpaceRef, -1.0);
    EXPECT_EQ(r.violation, -1.0);

    // A cancelled job ends with "cancelled" and no free-space figures.
    p.hasStationRef = p.hasStationSrc = true;
    ASSERT_TRUE(job.start(ref, src, p));
    job.cancel = true;
    r = waitFor(job);
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.freeSpaceRef, -1.0);
}

// A narrow house of three alike rooms in a row (7 m wide, cross walls 3 m apart, a door in
// each, the same table in each room), a scan in the first room and one in the door to the
// second, laid 0.3 m and 2.5-3 deg off as a user leaves them, at two scan densities. At the first
// level's 2 m capture the yaw fan's best start is a room's turn away and the fit runs off; read
// again within half the capture, the door scan lands in its place, where the scans' own levels
// or the solved layout hold its tilt. Where they disagree with it, the closer reading is not
// taken and the first stands; where nothing holds it, it is not read again at all.
TEST(RegJob, ARowOfAlikeRoomsIsReadWithinHalfTheCapture) {
    testscene::Room house;
    house.shell = testscene::Box{{0, 0, 0}, {7, 9, 2.8}};
    for (double y : {3.0, 6.0}) {
        house.solids.push_back(testscene::Box{{0.0, y - 0.06, 0.0}, {3.0, y + 0.06, 2.8}});
        house.solids.push_back(testscene::Box{{4.0, y - 0.06, 0.0}, {7.0, y + 0.06, 2.8}});
        house.solids.push_back(testscene::Box{{0.2, y - 2.4, 0.0}, {1.2, y - 1.8, 0.8}});
    }
    const glm::dvec3 sa{2.0, 1.35, 1.5}, sb{3.5, 3.0, 1.5};
    const glm::dvec3 up(0.0, 0.0, 1.0), none(std::numeric_limits<double>::quiet_NaN());
    // The source's floor and ceiling read it 0.5 deg off level, where the levelled fit keeps it.
    const glm::dvec3 tiltedUp = glm::dmat3(testscene::rigid(0.0, {0, 0, 0}, 0.5)) * up;
    struct Case {
        double yawDeg;
        int columns;
        glm::dvec3 levelRef, levelSrc;
        bool startsAsSolved;
        const char* refused;  // what the log says when the reading is not taken (null: taken)
    };
    const Case cases[] = {
        {3.0, 300, up, up, false, nullptr},
        {3.0, 400, up, up, false, nullptr},
        {2.5, 400, up, up, false, nullptr},
        {3.0, 300, none, none, true, nullptr},
        {3.0, 300, up, tiltedUp, false, "off the two scans' own levels -- not taken (its tilt is not held)"},
        {3.0, 300, up, tiltedUp, true, "off the two scans' own levels -- not taken (its tilt is not held)"},
        {3.0, 300, up, none, false, "not read again within 1.00 m, nothing else holds its tilt"},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.yawDeg) + " deg, " + std::to_string(c.columns) + " columns, " +
                                 (c.refused ? c.refused : "taken");
        const glm::dmat4 moved = testscene::rigid(c.yawDeg, {0.3, -0.3, 0.0});
        const auto ref = octreeOf(testscene::scan(house, sa, c.columns, c.columns / 4, 0.002, 1));
        const auto src =
            octreeOf(testscene::transformed(testscene::scan(house, sb, c.columns, c.columns / 4, 0.002, 2), moved));
        RegParams p = levelledRoadAt(sa, glm::dvec3(moved * glm::dvec4(sb, 1.0)));
        p.levelRef = c.levelRef;
        p.levelSrc = c.levelSrc;
        p.startsAsSolved = c.startsAsSolved;
        RegJob job;
        ASSERT_TRUE(job.start(ref, src, p));
        const RegResult r = waitFor(job);
        if (c.refused) {
            EXPECT_NE(r.text.find(c.refused), std::string::npos) << name << "\n" << r.text;
            EXPECT_EQ(r.text.find("-- taken"), std::string::npos) << name << "\n" << r.text;
            continue;
        }
        ASSERT_TRUE(r.ok) << name << ": " << r.error << "\n" << r.text;
        EXPECT_NE(r.text.find("-- taken"), std::string::npos) << name << "\n" << r.text;
        const glm::dmat4 pose = resultMatrix(r);
        EXPECT_LT(testscene::angleBetweenDeg(pose, glm::inverse(moved)), 0.05) << name;
        EXPECT_LT(testscene::shiftBetween(pose, glm::inverse(moved)), 0.01) << name;
    }
}

// The road's free-space test reads a scan coarser than the panorama's cells as it was seen: two
// scans of a furnished room from their true poses, at 0.5, 1.5 and 2 deg spacing. In fixed
// 0.5 deg cells the coarse scans left most cells empty, and the true pose read 1-1.6 % of the
// other scan's points where the scanner saw through.
TEST(RegJob, TheLevelledRoadReadsACoarseScanAsSeen) {
    const auto room = testscene::furnishedRoom();
    const glm::dvec3 sa{2.5, 2.5, 1.5}, sb{5.0, 3.0, 1.6};
    struct Grid {
        int columns, rows;
    };
    for (const Grid g : {Grid{720, 300}, Grid{240, 100}, Grid{180, 75}}) {
        const auto ref = octreeOf(testscene::scan(room, sa, g.columns, g.rows, 0.002, 1));
        const auto src = octreeOf(testscene::scan(room, sb, g.columns, g.rows, 0.002, 2));
        const RegParams p = levelledRoadAt(sa, sb);
        RegJob job;
        ASSERT_TRUE(job.start(ref, src, p));
        const RegResult r = waitFor(job);
        ASSERT_TRUE(r.ok) << g.columns << ": " << r.error;
        EXPECT_GE(r.freeSpaceRef, 0.0) << g.columns;
        EXPECT_LE(r.freeSpaceRef, 0.002) << g.columns << " columns";
        EXPECT_LE(r.freeSpaceSrc, 0.002) << g.columns << " columns";
    }
}

TEST(RegJob, ConfidenceFollowsTheGates) {
    struct Case {
        double fitness, fsRef, fsSrc, margin;
        bool confident;
        const char* why;
    };
    const Case cases[] = {
        {0.4, -1, -1, 1.0, true, ""},
        {0.04, -1, -1, 1.0, false, "almost nothing overlaps"},
        {0.4, 0.06, 0.04, 1.0, true, ""},
        {0.4, 0.06, 0.07, 1.0, false, "free space violated"},
        {0.4, -1, 0.31, 1.0, false, "free space violated"},
        {0.4, -1, -1, 0.05, false, "a rival pose scored almost as well"},
        {0.01, 0.5, 0.5, 1.0, false, "almost nothing overlaps, free space violated"},
    };
    for (const Case& c : cases) {
        RegResult r;
        r.ok = true;
        r.fitness = c.fitness;
        r.freeSpaceRef = c.fsRef;
        r.freeSpaceSrc = c.fsSrc;
        r.margin = c.margin;
        std::string why;
        EXPECT_EQ(regPoseConfident(r, &why), c.confident) << c.why;
        EXPECT_EQ(why, c.why);
    }
    // Most of what matched lies on faces turned to opposite scanners: a wall's two sides.
    RegResult wall;
    wall.ok = true;
    wall.fitness = 0.1;
    wall.backToBack = 0.84;
    std::string why;
    EXPECT_FALSE(regPoseConfident(wall, &why));
    EXPECT_EQ(why, "most matched surfaces face opposite scanners (a wall's two sides)");
}

// A reading is taken again only when every option is the same: each field changed alone tells
// the options apart, and a pivot or level not known (NaN in both) matches itself.
TEST(RegJob, SameParamsTellEveryFieldApart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        void (*change)(RegParams&);
        bool same;
    };
    const Case cases[] = {
        {"nothing changed, NaN pivots and levels", [](RegParams&) {}, true},
        {"capture", [](RegParams& p) { p.capture = 0.5; }, false},
        {"yaw search", [](RegParams& p) { p.yawSearchDeg = 0.0; }, false},
        {"tilt reach", [](RegParams& p) { p.maxTiltDeg = 1.5; }, false},
        {"refine tilt", [](RegParams& p) { p.refineTilt = true; }, false},
        {"source station a hair off", [](RegParams& p) { p.stationSrc.y += 1e-12; }, false},
        {"a scan's level measured", [](RegParams& p) { p.levelSrc = glm::dvec3(0.0, 0.0, 1.0); }, false},
        {"a pivot known", [](RegParams& p) { p.scalePivotRef = glm::dvec3(1.0, 2.0, 0.0); }, false},
        {"starts as solved", [](RegParams& p) { p.startsAsSolved = true; }, false},
        {"points used", [](RegParams& p) { p.pointsUsed = 200000; }, false},
        {"normal reach", [](RegParams& p) { p.normalReach = 2.0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegParams a;
        EXPECT_TRUE(std::isnan(a.levelRef.x) && std::isnan(a.scalePivotSrc.x));
        RegParams b = a;
        c.change(b);
        EXPECT_EQ(sameRegParams(a, b), c.same);
        EXPECT_EQ(sameRegParams(b, a), c.same);
    }
    RegParams known;
    known.levelRef = glm::dvec3(nan, 0.0, 1.0);
    RegParams other = known;
    other.levelRef.y = 0.1;
    EXPECT_TRUE(sameRegParams(known, known));
    EXPECT_FALSE(sameRegParams(known, other));
}
