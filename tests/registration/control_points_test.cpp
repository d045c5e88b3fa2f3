/*
 * Checks a control point fit, a multi-cloud adjustment and the screen crosses for control points
 * against scenes whose answer is known beforehand. The fitting tests move points by a chosen pose,
 * hand both sets to the solver and expect that pose back to within rounding. The adjustment tests
 * instead start clouds off their true poses and let picks and edges pull them home, with poses and
 * residuals written into the caller's own vectors. The marker tests use a simple projection and
 * hand-computed pixels. Message texts are compared whole, so rewording one in the library breaks a
 * test here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/adjust/control_fit.h"
#include "registration/adjust/cp_adjust.h"
#include "registration/adjust/cp_markers.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// The fourth coordinate is 1 so that the matrix's translation applies as well as its rotation and
// scale.
std::vector<glm::dvec3> apply(const glm::dmat4& m, const std::vector<glm::dvec3>& pts) {
    std::vector<glm::dvec3> out;
    for (const auto& p : pts) out.push_back(glm::dvec3(m * glm::dvec4(p, 1.0)));
    return out;
}

// Five points neither on one line nor stacked in plan, so a full rotation, a yaw and a scale are
// all well determined. Several tests rely on index 3 and on the count of five.
const std::vector<glm::dvec3> kSpread{{0, 0, 0}, {10, 0, 1}, {0, 8, 2}, {7, 6, -1}, {3, -4, 5}};

}  // namespace

TEST(ControlFit, ExactPairsGiveExactTransforms) {
    struct Case {
        glm::dmat4 truth;
        bool levelled, scale;
        int kind;
        const char* note;
    };
    const glm::dmat4 tilted = testscene::rigid(33.0, {100, -50, 7}, 4.0, -3.0);
    const glm::dmat4 flat = testscene::rigid(-120.0, {5, 6, 7});
    // The scale multiplies from the right, so it acts before the turn: the rotation columns grow
    // by 1.002 while the translation stays (5, 6, 7).
    const Case cases[] = {
        {tilted, false, false, 3, ""},
        {flat, true, false, 1, "levelled: yaw and position, the tilt kept"},
        {glm::scale(flat, glm::dvec3(1.002)), false, true, 3, ""},
    };
    for (const Case& c : cases) {
        ControlFitOptions o;
        o.levelled = c.levelled;
        o.solveScale = c.scale;
        ControlFit f;
        ASSERT_TRUE(fitControlPointTransform(kSpread, apply(c.truth, kSpread), nullptr, o, &f)) << f.error;
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.note, c.note);
        EXPECT_FALSE(f.weakGeometry);
        EXPECT_EQ(f.pairs, 5);
        EXPECT_LT(f.rms, 1e-9);
        // glm indexes the column first, so column 3 is the translation.
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) EXPECT_NEAR(f.transform[col][row], c.truth[col][row], 1e-9);
    }
}

TEST(ControlFit, FewPairsAndWeakGeometry) {
    const glm::dmat4 truth = testscene::rigid(20.0, {1, 2, 3});
    ControlFit f;
    // One pair: a translation that lands it exactly.
    ASSERT_TRUE(fitControlPointTransform({{1, 1, 1}}, {{4, 5, 6}}, nullptr, ControlFitOptions(), &f));
    // Kind 0 is the translation alone: (4, 5, 6) minus (1, 1, 1) gives (3, 4, 5), hence 3 in the x
    // slot below.
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.note, "one pair: a translation only");
    EXPECT_NEAR(f.transform[3][0], 3.0, 1e-12);
    EXPECT_LT(f.worst, 1e-12);
    // With the single pair landing exactly there is no worst pair, and -1 says so; 0 would name
    // the first pair.
    EXPECT_EQ(f.worstIndex, -1);

    // Two pairs, not levelled: yaw and position only.
    const std::vector<glm::dvec3> two{{0, 0, 0}, {10, 0, 2}};
    // The default options do not ask for a levelled fit, yet two pairs still reduce it to kind 1.
    // The residuals can vanish only because the true pose is a pure yaw and shift.
    ASSERT_TRUE(fitControlPointTransform(two, apply(truth, two), nullptr, ControlFitOptions(), &f));
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(f.note, "two pairs: yaw and position only -- a full rotation needs three");
    EXPECT_LT(f.rms, 1e-9);

    // Three points on a line: returned, but the rotation about the line is weak.
    const std::vector<glm::dvec3> line{{0, 0, 0}, {1, 1, 0}, {3, 3, 0}};
    ASSERT_TRUE(fitControlPointTransform(line, apply(truth, line), nullptr, ControlFitOptions(), &f));
    EXPECT_TRUE(f.weakGeometry);
    EXPECT_EQ(f.note, "the points are nearly collinear: the rotation about their line is barely determined");

    // Levelled with every point at one plan position.
    ControlFitOptions lev;
    lev.levelled = true;
    const std::vector<glm::dvec3> stack{{2, 2, 0}, {2, 2, 5}, {2, 2, 9}};
    // All three share x = y = 2, so turning about the vertical moves none of them relative to the
    // others. The fit still succeeds, and callers must look at weakGeometry.
    ASSERT_TRUE(fitControlPointTransform(stack, apply(truth, stack), nullptr, lev, &f));
    EXPECT_TRUE(f.weakGeometry);
    EXPECT_EQ(f.note, "the points sit on top of each other in plan: the yaw is barely determined");
}

TEST(ControlFit, WeightsRobustRoundsAndErrors) {
    const glm::dmat4 truth = testscene::rigid(-15.0, {3, 2, 1}, 1.0, 0.5);
    auto surveyed = apply(truth, kSpread);
    surveyed[3] += glm::dvec3(0.5, 0.0, 0.0);  // a blunder
    ControlFit plain, robust;
    ASSERT_TRUE(fitControlPointTransform(kSpread, surveyed, nullptr, ControlFitOptions(), &plain));
    ControlFitOptions o;
    o.robustRounds = 5;
    ASSERT_TRUE(fitControlPointTransform(kSpread, surveyed, nullptr, o, &robust));
    // Plain least squares spreads the 0.5 m error over all five pairs. The robust rounds must
    // leave most of it on pair 3, so each other residual has to shrink.
    for (size_t i = 0; i < kSpread.size(); ++i) {
        if (i == 3) continue;
        EXPECT_LT(robust.residualLengths[i], plain.residualLengths[i]) << i;
    }
    EXPECT_GT(robust.residualLengths[3], 0.4);
    EXPECT_EQ(robust.worstIndex, 3);

    // A pair with weight 0 counts for nothing and gets zero residuals.
    const std::vector<double> w{1, 1, 1, 0, 1};
    ControlFit f;
    ASSERT_TRUE(fitControlPointTransform(kSpread, surveyed, &w, ControlFitOptions(), &f));
    // The blunder is still in the targets, so the tiny rms below is possible only if pair 3 is
    // really left out. Its zero residual therefore does not mean that it fits.
    EXPECT_EQ(f.pairs, 4);
    EXPECT_LT(f.rms, 1e-9);
    EXPECT_EQ(f.residualLengths[3], 0.0);

    // Vectors of different lengths: only the first n pairs.
    std::vector<glm::dvec3> more = apply(truth, kSpread);
    // Six targets now face five sources, and the sixth has no partner.
    more.push_back({1, 1, 1});
    ASSERT_TRUE(fitControlPointTransform(kSpread, more, nullptr, ControlFitOptions(), &f));
    EXPECT_EQ(f.residuals.size(), kSpread.size());

    EXPECT_FALSE(fitControlPointTransform({}, more, nullptr, ControlFitOptions(), &f));
    EXPECT_EQ(f.error, "no point pairs");
    const std::vector<double> off(5, 0.0);
    EXPECT_FALSE(fitControlPointTransform(kSpread, more, &off, ControlFitOptions(), &f));
    EXPECT_EQ(f.error, "every pair is switched off");
    // f still comes from earlier calls, so this shows that a failure resets the transform to
    // identity instead of leaving an old result behind.
    EXPECT_EQ(f.transform, glm::dmat4(1.0));

    // A scale outside (1e-9, 1e9) falls back to 1.
    ControlFitOptions sc;
    sc.solveScale = true;
    // Every target is the same point, so the best scale would be 0, which is below the lower
    // limit. The call still returns true.
    const std::vector<glm::dvec3> shrunk(kSpread.size(), glm::dvec3(4, 4, 4));
    ASSERT_TRUE(fitControlPointTransform(kSpread, shrunk, nullptr, sc, &f));
    EXPECT_EQ(f.scale, 1.0);
}

TEST(ControlPointAdjustment, OneCloudToItsPicks) {
    // A cloud off by a turn and a shift; three surveyed picks bring it home.
    const glm::dmat4 truth = testscene::rigid(30.0, {50, 20, 3});
    std::vector<pg::Node> nodes(1);
    // The error multiplies from the right, so it is a 3 degree turn and a shift of about 0.46 m in
    // the cloud's own frame.
    nodes[0].pose = truth * testscene::rigid(3.0, {0.4, -0.2, 0.1});
    // A pivot away from the origin must not change the pose that comes out.
    nodes[0].pivot = {1, 1, 0};
    std::vector<pg::Edge> edges;
    std::vector<pg::CpObservation> obs;
    for (const auto& p : std::vector<glm::dvec3>{{0, 0, 0}, {10, 0, 1}, {0, 8, 2}}) {
        pg::CpObservation o;
        o.node = 0;
        o.local = p;
        o.target = glm::dvec3(truth * glm::dvec4(p, 1.0));
        obs.push_back(o);
    }
    pg::CpReport r;
    ASSERT_TRUE(pg::adjustControlPoints(nodes, edges, obs, pg::CpOptions(), &r)) << r.message;
    EXPECT_LT(testscene::shiftBetween(nodes[0].pose, truth), 1e-6);
    EXPECT_LT(testscene::angleBetweenDeg(nodes[0].pose, truth), 1e-5);
    EXPECT_LT(r.rms, 1e-6);
    EXPECT_LT(r.costAfter, r.costBefore);
    EXPECT_EQ(r.picks, 3);
    EXPECT_EQ(r.solved, 1);
}

TEST(ControlPointAdjustment, ConnectionsCarryTheBlock) {
    // Two clouds joined by an edge, picks only in cloud 0: cloud 1 follows.
    const glm::dmat4 p0 = testscene::rigid(10.0, {5, 5, 0}), p1 = testscene::rigid(40.0, {15, 8, 0.5});
    const glm::dmat4 off = testscene::rigid(2.0, {0.3, 0.3, 0.0});
    std::vector<pg::Node> nodes(2);
    // Both clouds get the same error from the left, which cancels in inverse(from) * to. The edge
    // is thus already satisfied at the start, and only the picks reveal that the block is
    // displaced.
    nodes[0].pose = off * p0;
    nodes[1].pose = off * p1;
    std::vector<pg::Edge> edges(1);
    edges[0].from = 0, edges[0].to = 1;
    // The pose of the "to" cloud expressed in the frame of the "from" cloud.
    edges[0].relative = glm::inverse(p0) * p1;
    std::vector<pg::CpObservation> obs;
    for (const auto& p : std::vector<glm::dvec3>{{0, 0, 0}, {10, 0, 1}, {0, 8, 2}, {5, 5, 5}}) {
        pg::CpObservation o;
        o.node = 0;
        o.local = p;
        o.target = glm::dvec3(p0 * glm::dvec4(p, 1.0));
        obs.push_back(o);
    }
    pg::CpOptions opt;
    opt.levelled = true;
    pg::CpReport r;
    ASSERT_TRUE(pg::adjustControlPoints(nodes, edges, obs, opt, &r)) << r.message;
    EXPECT_LT(testscene::shiftBetween(nodes[1].pose, p1), 1e-5);
    EXPECT_LT(edges[0].residualM, 1e-5);
    EXPECT_EQ(r.connections, 1);
    EXPECT_EQ(r.solved, 2);

    // A blunder with robust on: its weight drops and its residual stays large.
    obs[3].target += glm::dvec3(0, 0, 1.0);
    // The first run moved the poses in place, so both are put back to the displaced start before
    // solving again.
    nodes[0].pose = off * p0;
    nodes[1].pose = off * p1;
    opt.robust = true;
    ASSERT_TRUE(pg::adjustControlPoints(nodes, edges, obs, opt, &r));
    // Of the 1 m added in height, more than 0.8 m must stay on the false pick while a good one
    // keeps under 0.1 m.
    EXPECT_GT(glm::length(obs[3].residual), 0.8);
    EXPECT_EQ(r.worstIndex, 3);
    EXPECT_LT(glm::length(obs[0].residual), 0.1);
}

TEST(ControlPointAdjustment, Failures) {
    std::vector<pg::Node> nodes;
    std::vector<pg::Edge> edges;
    std::vector<pg::CpObservation> obs(1);
    pg::CpReport r;
    EXPECT_FALSE(pg::adjustControlPoints(nodes, edges, obs, pg::CpOptions(), &r));
    EXPECT_EQ(r.message, "no clouds");
    nodes.resize(2);
    obs[0].node = 0;
    // A zero sigma takes the pick out of the count, so the call reports that nothing was picked
    // although one observation exists.
    obs[0].sigmaV = 0.0;
    EXPECT_FALSE(pg::adjustControlPoints(nodes, edges, obs, pg::CpOptions(), &r));
    EXPECT_EQ(r.message, "no control point picked in a cloud");
    obs[0].sigmaV = 0.04;
    // Only cloud 0 is marked here. Cloud 1 has neither a pick nor an edge to reach it, so nothing
    // is left to solve and the message still speaks of every cloud.
    nodes[0].fixed = true;
    const glm::dmat4 before = nodes[0].pose;
    EXPECT_FALSE(pg::adjustControlPoints(nodes, edges, obs, pg::CpOptions(), &r));
    EXPECT_EQ(r.message, "every cloud is fixed");
    EXPECT_EQ(nodes[0].pose, before);
}

// A plain view looking along +y: x right, z up, 100 pixels a metre, nothing behind y = 0.
static bool cpmLook(const glm::dvec3& local, glm::vec2* px) {
    // px is left unwritten on this path, so callers must check the return value first.
    if (local.y <= 0.0) return false;
    *px = glm::vec2(float(400.0 + 100.0 * local.x), float(300.0 - 100.0 * local.z));
    return true;
}

TEST(ControlPointMarkers, CrossesStandWhereTheirPointsProject) {
    std::vector<ControlPoint> list(5);
    list[0].world = {101.0, 205.0, 51.0};   // 1 m right, 1 m up of the origin
    list[1].world = {100.0, 195.0, 50.0};   // behind the camera
    list[2].hasWorld = false;               // picked only: no cross
    list[3].world = {99.5, 210.0, 50.0};
    list[4].world = {100.0, 201.0, 50.0};
    const glm::dvec3 origin(100.0, 200.0, 50.0);
    // The 3 is the selected point's place in the list. The origin is subtracted before projecting:
    // point 0 becomes (1, 5, 1) and lands at 400 + 100 = 500, 300 - 100 = 200.
    const std::vector<CpCross> c = cpCrosses(list, 3, origin, cpmLook);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].index, 0);
    EXPECT_EQ(c[0].at, glm::vec2(500.0f, 200.0f));
    EXPECT_EQ(c[0].half, cpCrossHalf(false));
    // index refers to the original list, not to the place among the crosses, so skipped points
    // leave gaps: 0, 3, 4.
    EXPECT_EQ(c[1].index, 3);
    EXPECT_EQ(c[1].at, glm::vec2(350.0f, 300.0f));
    EXPECT_GT(c[1].half, c[0].half);  // the selected cross is the larger
    EXPECT_EQ(c[2].index, 4);
    // An empty projection yields no crosses instead of being called.
    EXPECT_TRUE(cpCrosses(list, 0, origin, CpProject()).empty());

    // The residual line warns only above 5 cm; an unmeasured residual (-1) never.
    for (const auto& [length, warns] : std::vector<std::pair<double, bool>>{{-1.0, false}, {0.0, false},
                                                                             {0.05, false}, {0.0501, true}, {2.0, true}})
        EXPECT_EQ(cpResidualWarns(length), warns) << length;
}

TEST(ControlPointMarkers, AClickSelectsTheNearestCrossItLandsOn) {
    // The first two crosses overlap in reach: at x = 104 the distances are 4 and 6, both within
    // range, so the nearer one decides. An arm of 7 reaches 9 pixels, and an arm of 9 reaches
    // 10.9.
    const std::vector<CpCross> crosses{{0, {100.0f, 100.0f}, 7.0f}, {4, {110.0f, 100.0f}, 7.0f},
                                       {6, {300.0f, 300.0f}, 9.0f}};
    const struct {
        glm::vec2 mouse;
        int picked;
    } cases[] = {
        {{100.0f, 100.0f}, 0},    // on a centre
        {{104.0f, 100.0f}, 0},    // between two crosses: the nearer
        {{106.0f, 100.0f}, 4},
        {{100.0f, 109.0f}, 0},    // at the arm's end plus the slack
        {{100.0f, 109.5f}, -1},   // just beyond it
        {{300.0f, 310.9f}, 6},    // the larger selected cross reaches farther
        {{200.0f, 200.0f}, -1},   // on nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpCrossAtClick(crosses, c.mouse), c.picked) << c.mouse.x << ", " << c.mouse.y;
    // A miss is -1 because 0 is a valid index.
    EXPECT_EQ(cpCrossAtClick({}, {100.0f, 100.0f}), -1);
}
