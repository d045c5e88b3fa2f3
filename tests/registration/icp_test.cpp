#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/engines/icp.h"
#include "registration/engines/icp_math.h"
#include "registration/workflow/reg_pairs.h"
#include "synthetic_scene.h"
#include "common/sym_eigen.h"

using namespace tolm;

namespace {

struct RoomPair {
    std::vector<float> ref, src;
    glm::dvec3 stationRef, stationSrc;
};

// Two stations in one room; the source scan is handed over moved by `moved`.
RoomPair roomPair(const glm::dmat4& moved) {
    const auto room = testscene::furnishedRoom();
    RoomPair p;
    p.stationRef = {2.5, 2.5, 1.5};
    const glm::dvec3 trueSrc{5.0, 3.0, 1.6};
    p.ref = testscene::scan(room, p.stationRef, 720, 300, 0.002, 1);
    p.src = testscene::transformed(testscene::scan(room, trueSrc, 720, 300, 0.002, 2), moved);
    p.stationSrc = glm::dvec3(moved * glm::dvec4(trueSrc, 1.0));
    return p;
}

// Both scans of a room pair prepared with o, each about its station.
void preparePair(const RoomPair& p, const IcpOptions& o, IcpPrepared& a, IcpPrepared& b) {
    icpPrepare(p.ref, o, a, nullptr, &p.stationRef);
    icpPrepare(p.src, o, b, nullptr, &p.stationSrc);
}

// The part of a scan from station that sees its room only as through a doorway: a 60 degree
// wedge towards -x, 20 degrees high, nothing nearer than 2 m (the far wall and a sideboard
// before it); each kept point stretched about the station by stretch.
std::vector<float> doorwayView(const std::vector<float>& all, const glm::dvec3& station,
                               double stretch = 1.0) {
    std::vector<float> out;
    for (size_t i = 0; i + 2 < all.size(); i += 3) {
        const glm::dvec3 v = glm::dvec3(all[i], all[i + 1], all[i + 2]) - station;
        const double across = std::hypot(v.x, v.y);
        if (across < 2.0 || -v.x < std::fabs(v.y) * std::sqrt(3.0) || std::fabs(v.z) > 0.18 * across)
            continue;
        for (int a = 0; a < 3; ++a) out.push_back(float(station[a] + stretch * v[a]));
    }
    return out;
}

}  // namespace

TEST(IcpSchedule, Levels) {
    struct Case {
        double capture;
        bool refineTilt;
        std::vector<IcpLevelSpec> levels;
    };
    const std::vector<Case> cases{
        {2.0,
         false,
         {{0.4, 2.0, 2.02, true},
          {0.2, 1.0, 1.01, true},
          {0.1, 0.5, 0.505, true},
          {0.1, 0.15, 0.1515, true}}},
        {0.5, false, {{0.1, 0.5, 0.505, true}, {0.1, 0.15, 0.1515, true}}},
        {0.6, false, {{0.12, 0.6, 0.606, true}, {0.1, 0.3, 0.303, true}, {0.1, 0.15, 0.1515, true}}},
        {0.0, false, {{0.1, 0.05, 0.1, true}}},
        {2.0,
         true,
         {{0.4, 2.0, 2.02, true},
          {0.2, 1.0, 1.01, true},
          {0.1, 0.5, 0.505, true},
          {0.1, 0.15, 0.1515, false}}},
    };
    for (const Case& c : cases) {
        IcpOptions o;
        o.captureRange = c.capture;
        o.refineTilt = c.refineTilt;
        std::vector<IcpLevelSpec> lv;
        IcpLevelSpec ev;
        icpSchedule(o, lv, ev);
        ASSERT_EQ(lv.size(), c.levels.size()) << c.capture;
        for (size_t i = 0; i < lv.size(); ++i) {
            EXPECT_NEAR(lv[i].voxel, c.levels[i].voxel, 1e-12);
            EXPECT_NEAR(lv[i].gate, c.levels[i].gate, 1e-12);
            EXPECT_NEAR(lv[i].radius, c.levels[i].radius, 1e-12);
            EXPECT_EQ(lv[i].levelled, c.levels[i].levelled);
        }
        EXPECT_NEAR(ev.voxel, 0.1, 1e-12);
        EXPECT_NEAR(ev.gate, 0.06, 1e-12);
        EXPECT_NEAR(ev.radius, 0.1, 1e-12);
        EXPECT_TRUE(ev.levelled);
    }
}

// A run stopped after a level and run on from there, through a level and then to its end, ends
// where the run whole does, bit for bit: the search checks how far a start slid between them.
TEST(IcpLevels, ARunSplitAtItsLevelsEndsAsOneRunWhole) {
    const glm::dmat4 moved = testscene::rigid(3.0, {0.3, -0.2, 0.0});
    const auto p = roomPair(moved);
    IcpOptions o;
    o.threads = 1;
    IcpPrepared a, b;
    preparePair(p, o, a, b);
    ASSERT_EQ(a.levels.size(), 4u);
    const glm::dmat4 start = glm::inverse(moved) * testscene::rigid(1.0, {0.1, 0.1, 0.0});
    IcpResult whole;
    ASSERT_TRUE(icpLevels(a, b, start, o, &whole, nullptr)) << whole.error;
    IcpOptions first = o;
    first.lastLevel = 0;
    IcpResult split;
    ASSERT_TRUE(icpLevels(a, b, start, first, &split, nullptr)) << split.error;
    ASSERT_TRUE(icpLevelsContinue(a, b, start, first, split, nullptr, 2)) << split.error;
    EXPECT_EQ(split.levels, 3);
    EXPECT_EQ(split.matched, 0);  // no evaluation yet
    IcpOptions onward = o;
    onward.lastLevel = 2;
    ASSERT_TRUE(icpLevelsContinue(a, b, start, onward, split, nullptr)) << split.error;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_EQ(split.pose[c][r], whole.pose[c][r]) << c << r;
    EXPECT_EQ(split.iterations, whole.iterations);
    EXPECT_EQ(split.levels, whole.levels);
    EXPECT_EQ(split.rmse, whole.rmse);
    EXPECT_EQ(split.matched, whole.matched);
    // Stopped after the last level, then the evaluation alone.
    IcpResult apart;
    ASSERT_TRUE(icpLevels(a, b, start, first, &apart, nullptr)) << apart.error;
    ASSERT_TRUE(icpLevelsContinue(a, b, start, first, apart, nullptr, 3)) << apart.error;
    EXPECT_EQ(apart.levels, 4);
    EXPECT_EQ(apart.matched, 0);
    IcpOptions evaluation = o;
    evaluation.lastLevel = 3;
    ASSERT_TRUE(icpLevelsContinue(a, b, start, evaluation, apart, nullptr)) << apart.error;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_EQ(apart.pose[c][r], whole.pose[c][r]) << c << r;
    EXPECT_EQ(apart.rmse, whole.rmse);
    EXPECT_EQ(apart.matched, whole.matched);
    EXPECT_EQ(apart.turnedDeg, whole.turnedDeg);
    EXPECT_EQ(apart.condR, whole.condR);
}

TEST(IcpPrepare, SamplesStationsAndFailures) {
    const auto p = roomPair(glm::dmat4(1.0));
    IcpOptions o;
    IcpPrepared prep;
    icpPrepare(p.ref, o, prep, nullptr, &p.stationRef);
    ASSERT_TRUE(prep.prepared) << prep.error;
    ASSERT_EQ(prep.samples.size(), 3u);
    EXPECT_EQ(prep.levels.size(), 4u);
    EXPECT_EQ(prep.levels[3].sample, 2);
    EXPECT_EQ(prep.evalLevel.sample, 2);
    EXPECT_NEAR(prep.evalLevel.hash.cell, 0.1, 1e-12);
    EXPECT_TRUE(prep.stationKnown);
    // Every normal faces the scanner.
    const IcpSample& s = prep.samples[2];
    for (size_t i = 0; i < s.xyz.size() / 3; ++i) {
        const glm::dvec3 toS = p.stationRef - glm::dvec3(s.xyz[i * 3], s.xyz[i * 3 + 1], s.xyz[i * 3 + 2]);
        ASSERT_GE(glm::dot(toS, glm::dvec3(s.normals[i * 3], s.normals[i * 3 + 1], s.normals[i * 3 + 2])),
                  0.0);
    }
    // A station with a NaN leaves the normals as estimated.
    glm::dvec3 half{1.0, std::nan(""), 1.0};
    IcpPrepared unknown;
    icpPrepare(p.ref, o, unknown, nullptr, &half);
    EXPECT_TRUE(unknown.prepared);
    EXPECT_FALSE(unknown.stationKnown);

    std::vector<float> few(p.ref.begin(), p.ref.begin() + 99 * 3);
    IcpPrepared f;
    icpPrepare(few, o, f, nullptr, nullptr);
    EXPECT_FALSE(f.prepared);
    EXPECT_EQ(f.error, "too few points to register");
    // 100 points in one voxel of the coarsest thinning: too few after sampling.
    std::vector<float> clump(100 * 3, 0.01f);
    icpPrepare(clump, o, f, nullptr, nullptr);
    EXPECT_FALSE(f.prepared);
    EXPECT_EQ(f.error, "too few points after sampling");
    EXPECT_TRUE(f.samples.empty());
}

TEST(IcpLevels, IdenticalCloudsConvergeAtOnce) {
    const auto p = roomPair(glm::dmat4(1.0));
    IcpOptions o;
    o.yawSearchDeg = 0.0;
    IcpPrepared a, b;
    icpPrepare(p.ref, o, a, nullptr, &p.stationRef);
    icpPrepare(p.ref, o, b, nullptr, &p.stationRef);
    IcpResult r;
    ASSERT_TRUE(icpLevels(a, b, glm::dmat4(1.0), o, &r, nullptr)) << r.error;
    EXPECT_EQ(r.levels, 4);
    EXPECT_EQ(r.iterations, 4);
    EXPECT_NEAR(r.turnedDeg, 0.0, 1e-9);
    EXPECT_NEAR(r.centreShift, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.matchedShare, 1.0);
    EXPECT_NEAR(r.rmse, 0.0, 1e-9);
    EXPECT_EQ(r.log.find("yaw search"), std::string::npos);
    EXPECT_EQ(r.yawStartDeg, 0.0);
    EXPECT_NE(r.log.find(", opposed faces 0\n"), std::string::npos) << r.log;
}

// A start known close skips the wide levels: the run begins at the asked level, the yaw fan
// with it, and still lands on the motion; past the last level it runs the last alone.
TEST(IcpLevels, FirstLevelSkipsTheWideLevels) {
    const glm::dmat4 moved = testscene::rigid(2.0, {0.3, -0.2, 0.0});
    const auto p = roomPair(moved);
    IcpOptions o;
    o.yawSearchDeg = 5.0;
    IcpPrepared a, b;
    preparePair(p, o, a, b);
    ASSERT_EQ(a.levels.size(), 4u);
    const glm::dmat4 truth = glm::inverse(moved);
    for (int first : {0, 2, 9}) {
        o.firstLevel = first;
        IcpResult r;
        ASSERT_TRUE(icpLevels(a, b, glm::dmat4(1.0), o, &r, nullptr)) << first << r.error;
        EXPECT_EQ(r.levels, 4 - std::min(first, 3)) << first;
        EXPECT_EQ(r.log.rfind("yaw search", 0), 0u) << first << "\n" << r.log;
        if (first <= 2) {
            EXPECT_LT(testscene::angleBetweenDeg(r.pose, truth), 0.03) << first << r.log;
            EXPECT_LT(testscene::shiftBetween(r.pose, truth), 0.005) << first << r.log;
        }
    }
}

TEST(IcpRegister, RecoversAKnownMotion) {
    // The source is moved by 12 degrees and half a metre; the answer is the inverse motion.
    const glm::dmat4 moved = testscene::rigid(12.0, {0.4, -0.3, 0.05});
    const auto p = roomPair(moved);
    IcpOptions o;
    o.referenceStation = p.stationRef;
    o.sourceStation = p.stationSrc;
    IcpResult r;
    ASSERT_TRUE(icpRegister(p.ref, p.src, o, &r, nullptr)) << r.error << "\n" << r.log;
    const glm::dmat4 truth = glm::inverse(moved);
    EXPECT_LT(testscene::angleBetweenDeg(r.pose, truth), 0.03) << r.log;
    EXPECT_LT(testscene::shiftBetween(r.pose, truth), 0.005) << r.log;
    EXPECT_GT(r.matchedShare, 0.3);
    EXPECT_GT(r.condT, 0.01);
    EXPECT_LT(r.rmse, 0.01);
    EXPECT_NE(r.log.find("yaw search +-20: best start"), std::string::npos);
}

TEST(IcpRegister, YawSearchFindsATurnedCopy) {
    // The reference turned by +15 degrees about the vertical through its centroid.
    const auto p = roomPair(glm::dmat4(1.0));
    IcpOptions o;
    IcpPrepared a;
    icpPrepare(p.ref, o, a, nullptr, nullptr);
    const glm::dvec3 c = a.centroid;
    const glm::dmat4 turn = glm::translate(glm::dmat4(1.0), c) * testscene::rigid(15.0, {0, 0, 0}) *
                            glm::translate(glm::dmat4(1.0), -c);
    IcpResult r;
    ASSERT_TRUE(icpRegister(p.ref, testscene::transformed(p.ref, turn), o, &r, nullptr)) << r.error;
    // Starts near the answer converge alike; the best is one of the search's grid values.
    const double steps = (r.yawStartDeg + 20.0) / 2.5;
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
    EXPECT_LE(std::fabs(r.yawStartDeg), 20.0);
    EXPECT_LT(testscene::angleBetweenDeg(r.pose, glm::inverse(turn)), 0.01);
}

TEST(IcpLevels, EvaluateOnlyAndGuards) {
    const glm::dmat4 moved = testscene::rigid(40.0, {0.0, 0.0, 0.0});
    const auto p = roomPair(moved);
    IcpOptions o;
    IcpPrepared a, b;
    icpPrepare(p.ref, o, a, nullptr, nullptr);
    icpPrepare(p.src, o, b, nullptr, nullptr);

    o.evaluateOnly = true;
    IcpResult r;
    icpLevels(a, b, moved, o, &r, nullptr);
    EXPECT_EQ(r.levels, 0);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.log.rfind("eval gate", 0), 0u);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 1);
    EXPECT_EQ(r.pose, moved);
    EXPECT_NE(r.log.find(", unoriented 0\n"), std::string::npos);

    // Cancelled before the first level.
    o.evaluateOnly = false;
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(icpLevels(a, b, glm::dmat4(1.0), o, &r, &cancel));
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_EQ(r.pose, glm::dmat4(1.0));

    // Unprepared and mismatched clouds.
    IcpPrepared none;
    icpLevels(none, b, glm::dmat4(1.0), o, &r, nullptr);
    EXPECT_EQ(r.error, "the reference is not prepared");
    IcpOptions other = o;
    other.captureRange = 0.5;
    IcpPrepared c;
    icpPrepare(p.src, other, c, nullptr, nullptr);
    icpLevels(a, c, glm::dmat4(1.0), o, &r, nullptr);
    EXPECT_EQ(r.error, "the clouds were prepared with different parameters");

    // Too few points for the one-call form.
    std::vector<float> few(99 * 3, 0.0f);
    EXPECT_FALSE(icpRegister(few, p.src, o, &r, nullptr));
    EXPECT_EQ(r.error, "too few points to register");
    EXPECT_EQ(r.seconds, 0.0);
}

// A scan that sees a corner of what another sees: the pair's overlap is the same whichever of
// the two is the source, and more than the corner's small share of the whole room.
TEST(IcpLevels, OverlapIsTheSameWhicheverScanIsTheSource) {
    const auto p = roomPair(glm::dmat4(1.0));
    std::vector<float> corner;
    for (size_t i = 0; i + 2 < p.ref.size(); i += 3)
        if (p.ref[i] < 1.5f) corner.insert(corner.end(), {p.ref[i], p.ref[i + 1], p.ref[i + 2]});
    IcpOptions o;
    o.evaluateOnly = true;
    IcpPrepared whole, part;
    icpPrepare(p.ref, o, whole, nullptr, &p.stationRef);
    icpPrepare(corner, o, part, nullptr, &p.stationRef);
    IcpResult partIn, wholeIn;
    icpLevels(whole, part, glm::dmat4(1.0), o, &partIn, nullptr);
    icpLevels(part, whole, glm::dmat4(1.0), o, &wholeIn, nullptr);
    EXPECT_DOUBLE_EQ(wholeIn.matchedShare, partIn.matchedShare);
    EXPECT_DOUBLE_EQ(wholeIn.structureShare, partIn.structureShare);

    o.twoWayShares = false;  // the source's share alone
    IcpResult partOnly, wholeOnly;
    icpLevels(whole, part, glm::dmat4(1.0), o, &partOnly, nullptr);
    icpLevels(part, whole, glm::dmat4(1.0), o, &wholeOnly, nullptr);
    EXPECT_GT(partOnly.matchedShare, 0.99);
    EXPECT_LT(wholeOnly.matchedShare, 0.5);
    EXPECT_GT(partIn.matchedShare, wholeOnly.matchedShare + 0.1);
    EXPECT_LT(partIn.matchedShare, partOnly.matchedShare);
}

// A wall the reference holds a point every 30 cm (a yard scan's view of a facade at a few tens of
// thousands of points): at the gate alone a dense scan of the same wall reads a tenth of it as
// overlap; with the normals' reach the surface share reads the sparse surface whole, and still
// none of a wall standing 10 cm before it. The overlap the gates read stays the gate's.
TEST(IcpLevels, ASparselyHeldWallIsReadAsFarAsItsNormalsReach) {
    std::vector<float> sparse, dense, before;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) sparse.insert(sparse.end(), {5.0f, i * 0.3f, j * 0.3f});
    for (int i = 0; i <= 110; ++i)
        for (int j = 0; j <= 110; ++j) {
            dense.insert(dense.end(), {5.0f, i * 0.03f, j * 0.03f});
            before.insert(before.end(), {4.9f, i * 0.03f, j * 0.03f});
        }
    struct Case {
        double reach;
        const std::vector<float>* source;
        double least, most;  // the source's surface share
    };
    const Case cases[] = {{1.0, &dense, 0.05, 0.25}, {4.0, &dense, 0.95, 1.0}, {1.0, &before, 0.0, 0.0},
                          {4.0, &before, 0.0, 0.0}};
    for (const Case& c : cases) {
        IcpOptions o;
        o.evaluateOnly = true;
        o.twoWayShares = false;
        o.normalReach = c.reach;
        IcpPrepared a, b;
        icpPrepare(sparse, o, a, nullptr, nullptr);
        icpPrepare(*c.source, o, b, nullptr, nullptr);
        ASSERT_TRUE(a.prepared && b.prepared) << a.error << b.error;
        IcpResult r;
        icpLevels(a, b, glm::dmat4(1.0), o, &r, nullptr);
        const char* what = c.source == &dense ? " on the wall" : " before it";
        EXPECT_GE(r.surfaceShare, c.least) << c.reach << what;
        EXPECT_LE(r.surfaceShare, c.most) << c.reach << what;
        EXPECT_LE(r.matchedShare, c.source == &dense ? 0.25 : 0.0) << c.reach << what;
    }
}

TEST(IcpMath, SmallRoutines) {
    const double A[9] = {4, 1, 0, 1, 3, 0, 0, 0, 2};
    double ev[3];
    tolm::symmetricEigen(A, 3, ev, nullptr);
    EXPECT_NEAR(ev[0], 2.0, 1e-12);
    EXPECT_NEAR(ev[1], 3.5 - std::sqrt(1.25), 1e-12);
    EXPECT_NEAR(ev[2], 3.5 + std::sqrt(1.25), 1e-12);
    const double b[3] = {1, 2, 3};
    double x[3];
    ASSERT_TRUE(solveCholesky(A, b, 3, x));
    EXPECT_NEAR(4 * x[0] + x[1], 1.0, 1e-12);
    EXPECT_NEAR(x[0] + 3 * x[1], 2.0, 1e-12);
    EXPECT_NEAR(2 * x[2], 3.0, 1e-12);
    const double singular[4] = {1, 1, 1, 1};
    EXPECT_FALSE(solveCholesky(singular, b, 2, x));

    const glm::dmat4 m = poseIncrement({0, 0, M_PI / 2}, {1, 0, 0}, {1, 1, 0});
    const glm::dvec4 q = m * glm::dvec4(2, 1, 0, 1);  // (1, 0) about (1, 1) turns to (0, 1)
    EXPECT_NEAR(q.x, 2.0, 1e-12);
    EXPECT_NEAR(q.y, 2.0, 1e-12);

    double sums[6] = {29, 0, 0, 0, 0, 0};
    int n = 0;
    EXPECT_EQ(colourCorrelation(sums, &n), -2.0);
    EXPECT_EQ(n, 29);
    double flat[6] = {40, 400, 400, 4000, 4000, 4000};  // no spread
    EXPECT_EQ(colourCorrelation(flat, nullptr), 0.0);
}

TEST(IcpRegister, RangeScaleFitOnlyWhenAskedAndWithinAScannersError) {
    // The source's ranges read long about its station: the last level fits the ratio only when
    // asked (a search's candidates never ask), about the stations or, with none known, about
    // estimated pivots half a metre off; a ratio beyond any scanner's error, fitted, is no
    // scanner's but a poorly held fit: the level is fitted rigid again. So is a ratio no larger
    // than its own error: a source that sees the room only through a doorway (a 60 degree
    // wedge 20 degrees high, nothing nearer than 2 m: the far wall and a sideboard before it)
    // lets the stretch trade off with the shift along the view.
    const auto room = testscene::furnishedRoom();
    const glm::dvec3 stationRef{2.5, 2.5, 1.5}, stationSrc{5.0, 3.0, 1.6};
    const std::vector<float> ref = testscene::scan(room, stationRef, 720, 300, 0.002, 1);
    const char* const kRead = "ppm against the reference's";
    const char* const kBeyond = "beyond any scanner's error - fitted rigid";
    const char* const kNotHeld = "not held apart from the shift - fitted rigid";
    struct Case {
        double stretch;
        bool asked;
        bool pivotsOnly;
        bool doorway;
        const char* line;  // null: none of the lines
    };
    for (const Case& c : {Case{1.002, true, false, false, kRead}, Case{1.002, true, true, false, kRead},
                          Case{1.002, false, false, false, nullptr}, Case{1.01, true, false, false, kBeyond},
                          Case{1.0005, true, false, true, kNotHeld}}) {
        const std::vector<float> all = testscene::scan(room, stationSrc, 720, 300, 0.002, 2);
        std::vector<float> src;
        if (c.doorway) {
            src = doorwayView(all, stationSrc, c.stretch);
        } else {
            for (size_t i = 0; i + 2 < all.size(); i += 3)
                for (int a = 0; a < 3; ++a)
                    src.push_back(float(stationSrc[a] + c.stretch * (all[i + a] - stationSrc[a])));
        }
        IcpOptions o;
        if (c.pivotsOnly) {
            o.scalePivotRef = stationRef + glm::dvec3(0.4, -0.3, 0.0);
            o.scalePivotSrc = stationSrc + glm::dvec3(-0.3, 0.4, 0.1);
        } else {
            o.referenceStation = stationRef;
            o.sourceStation = stationSrc;
        }
        o.fitRangeScale = c.asked;
        IcpResult r;
        ASSERT_TRUE(icpRegister(ref, src, o, &r, nullptr)) << r.error;
        const std::string what = std::to_string(c.stretch) + " " + std::to_string(c.asked) + " " +
                                 std::to_string(c.pivotsOnly) + " " + std::to_string(c.doorway) + "\n" +
                                 r.log;
        for (const char* line : {kRead, kBeyond, kNotHeld})
            EXPECT_EQ(r.log.find(line) != std::string::npos, c.line == line) << what;
        EXPECT_EQ(r.stretchBeyond, c.line == kBeyond) << what;
        if (c.line == kRead)
            EXPECT_NEAR(r.rangeScale, 1.0 / c.stretch, 2e-4) << what;
        else
            EXPECT_EQ(r.rangeScale, 1.0);
        if (c.line == kNotHeld) {
            // Fitted rigid again, the pair lies where the rigid fit lays it.
            IcpOptions rigid = o;
            rigid.fitRangeScale = false;
            IcpResult rr;
            ASSERT_TRUE(icpRegister(ref, src, rigid, &rr, nullptr)) << rr.error;
            EXPECT_LT(testscene::angleBetweenDeg(r.pose, rr.pose), 1e-6) << what;
            EXPECT_LT(testscene::shiftBetween(r.pose, rr.pose), 1e-6) << what;
        }
    }
}

TEST(IcpRegister, ASurfaceOneScanSeesJustBeforeAWallDoesNotPullThePair) {
    // Between the scans a board came to stand 3 cm before the long wall (a door leaf, a
    // cupboard's front): the source sees it where the reference sees the wall. Its points lie
    // inside every gate of the fine levels; a robust finish holds the pair by the rest of the
    // room, a finish at a third of its gate is pulled millimetres towards the board.
    auto room = testscene::furnishedRoom();
    const glm::dvec3 stationRef{2.5, 2.5, 1.5}, stationSrc{5.0, 3.0, 1.6};
    const std::vector<float> ref = testscene::scan(room, stationRef, 720, 300, 0.002, 1);
    const double wall = room.shell.hi.y;
    room.solids.push_back(testscene::Box{{1.0, wall - 0.03, 0.1}, {7.0, wall - 0.01, 2.6}});
    const std::vector<float> src = testscene::scan(room, stationSrc, 720, 300, 0.002, 2);
    for (const bool robust : {false, true}) {
        IcpOptions o;
        o.referenceStation = stationRef;
        o.sourceStation = stationSrc;
        o.robustFinish = robust;
        IcpResult r;
        ASSERT_TRUE(icpRegister(ref, src, o, &r, nullptr)) << r.error;
        const double shift = testscene::shiftBetween(r.pose, glm::dmat4(1.0));
        const double deg = testscene::angleBetweenDeg(r.pose, glm::dmat4(1.0));
        if (robust) {
            EXPECT_LT(shift, 0.0015) << r.log;
            EXPECT_LT(deg, 0.01) << r.log;
        } else {
            EXPECT_GT(shift, 0.003) << r.log;
        }
    }
}

TEST(IcpRegister, APairFittedFromBothSidesIsTheSameWhicheverScanIsTheSource) {
    // Fitted one way, the last level matches only the source's points to the reference's
    // planes, and the pose leans towards what the source saw: registered the other way round,
    // the same two scans of one room came out apart. With the source seeing the room only
    // through a doorway (a 60 degree wedge, nothing nearer than 2 m) they lay millimetres apart.
    // Fitted from both sides, the pair is one pose either way round.
    const auto room = testscene::furnishedRoom();
    const glm::dvec3 stationRef{2.5, 2.5, 1.5}, stationSrc{5.0, 3.0, 1.6};
    const std::vector<float> ref = testscene::scan(room, stationRef, 720, 300, 0.003, 1);
    const std::vector<float> all = testscene::scan(room, stationSrc, 720, 300, 0.003, 2);
    for (const bool doorway : {false, true}) {
        const std::vector<float> src = doorway ? doorwayView(all, stationSrc) : all;
        for (const bool twoSided : {false, true}) {
            IcpOptions o;
            o.referenceStation = stationRef;
            o.sourceStation = stationSrc;
            o.robustFinish = true;
            o.twoSidedFinish = twoSided;
            IcpOptions back = o;
            std::swap(back.referenceStation, back.sourceStation);
            IcpResult there, andBack;
            ASSERT_TRUE(icpRegister(ref, src, o, &there, nullptr)) << there.error;
            ASSERT_TRUE(icpRegister(src, ref, back, &andBack, nullptr)) << andBack.error;
            const glm::dmat4 loop = there.pose * andBack.pose;
            const double deg = testscene::angleBetweenDeg(loop, glm::dmat4(1.0));
            const double mm = testscene::shiftBetween(loop, glm::dmat4(1.0)) * 1000.0;
            const std::string what = std::string(doorway ? "doorway" : "room") +
                                     (twoSided ? " both sides" : " one way") + ": " + std::to_string(deg) +
                                     " deg " + std::to_string(mm) + " mm apart\n" + there.log + andBack.log;
            if (twoSided) {
                EXPECT_LT(deg, 1e-4) << what;
                EXPECT_LT(mm, 0.01) << what;
            } else if (doorway) {
                EXPECT_GT(mm, 1.0) << what;
            }
            EXPECT_LT(testscene::angleBetweenDeg(there.pose, glm::dmat4(1.0)), 0.01) << what;
        }
    }
}

// A pair of a corridor's bare walls holds its place across the corridor and in height but hardly
// along it: its weakest direction reads below the share a pair needs to carry scans alone
// (kPairWeakHold), and lies along the corridor. A furnished room's pair holds every direction.
TEST(IcpRegister, ACorridorPairCannotTellItsPlaceAlongTheCorridor) {
    struct Case {
        const char* name;
        testscene::Room room;
        glm::dvec3 ref, src;
        bool weak;
    };
    testscene::Room corridor;
    corridor.shell = testscene::Box{{0, 0, 0}, {60, 2.4, 3}};
    const Case cases[] = {
        {"corridor", corridor, {26.0, 1.2, 1.5}, {31.0, 1.0, 1.6}, true},
        {"furnished room", testscene::furnishedRoom(), {2.5, 2.5, 1.5}, {5.0, 3.0, 1.6}, false},
    };
    for (const Case& c : cases) {
        const auto ref = testscene::scan(c.room, c.ref, 720, 300, 0.002, 1);
        const auto src = testscene::scan(c.room, c.src, 720, 300, 0.002, 2);
        IcpOptions o;
        o.referenceStation = c.ref;
        o.sourceStation = c.src;
        o.yawSearchDeg = 0.0;
        IcpResult r;
        ASSERT_TRUE(icpRegister(ref, src, o, &r, nullptr)) << c.name << r.error;
        RegPair row;
        row.result.condT = r.condT;
        EXPECT_EQ(pairCannotTellAlong(row), c.weak) << c.name << " condT " << r.condT;
        if (!c.weak) continue;
        double blockT[9], values[3], vectors[9];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) blockT[i * 3 + k] = r.information[size_t((i + 3) * 6 + k + 3)];
        symmetricEigen(blockT, 3, values, vectors);
        // The weakest direction, the first eigenvector (the columns of a row-major matrix).
        EXPECT_GT(std::fabs(vectors[0]), 0.95) << c.name;
    }
}
