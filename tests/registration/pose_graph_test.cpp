#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/adjust/pose_graph.h"
#include "registration/adjust/se3.h"
#include "synthetic_scene.h"

using namespace tolm;
using namespace tolm::pg;

namespace {

// Six stations around a block, each turned differently.
std::vector<glm::dmat4> truePoses() {
    std::vector<glm::dmat4> p;
    for (int i = 0; i < 6; ++i)
        p.push_back(testscene::rigid(i * 37.0 - 50.0, {10.0 * std::cos(i), 8.0 * std::sin(i), 0.1 * i}));
    return p;
}

Edge edgeBetween(const std::vector<glm::dmat4>& p, int a, int b, double weight = 1.0) {
    Edge e;
    e.from = a;
    e.to = b;
    e.relative = glm::inverse(p[size_t(a)]) * p[size_t(b)];
    e.weight = weight;
    return e;
}

// Nodes at the true poses moved off by a few decimetres and degrees; node 0 fixed.
std::vector<Node> perturbedNodes(const std::vector<glm::dmat4>& p) {
    std::vector<Node> n(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        n[i].pose = i == 0 ? p[i] : p[i] * testscene::rigid(2.0 * double(i), {0.2, -0.1 * double(i), 0.05});
        n[i].pivot = glm::dvec3(1.0, 2.0, 0.0);
    }
    n[0].fixed = true;
    return n;
}

// A ring 0-1-2-3-4-5-0 with chords 0-2, 1-3, 2-4, 3-5.
std::vector<Edge> ringEdges(const std::vector<glm::dmat4>& p) {
    std::vector<Edge> e;
    for (int i = 0; i < 6; ++i) e.push_back(edgeBetween(p, i, (i + 1) % 6));
    for (int i = 0; i < 4; ++i) e.push_back(edgeBetween(p, i, i + 2));
    return e;
}

void expectPose(const glm::dmat4& got, const glm::dmat4& want, double metres, double degrees) {
    EXPECT_LT(testscene::shiftBetween(got, want), metres);
    EXPECT_LT(testscene::angleBetweenDeg(got, want), degrees);
}

}  // namespace

TEST(PoseGraph, Se3MapsRoundTrip) {
    for (const Vec6& xi : {Vec6{0.1, -0.2, 0.3, 0.0, 0.0, 0.0}, Vec6{1, 2, 3, 0.1, -0.2, 0.3},
                           Vec6{0, 0, 1, 0, 0, 3.1415}, Vec6{0.5, 0, 0, 1e-12, 0, 0}}) {
        const Vec6 back = logSe3(expSe3(xi));
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[size_t(k)], xi[size_t(k)], 1e-6) << k;
    }
    glm::dmat3 m(2.0);
    m[0][1] = m[1][0] = 1.0;
    glm::dvec3 values;
    glm::dmat3 vectors;
    eigenSym3(m, values, vectors);
    EXPECT_NEAR(values[0], 1.0, 1e-12);
    EXPECT_NEAR(values[2], 3.0, 1e-12);
    EXPECT_NEAR(glm::length(m * vectors[2] - 3.0 * vectors[2]), 0.0, 1e-12);
}

TEST(PoseGraph, TwoCloudsOneEdge) {
    const auto p = truePoses();
    std::vector<Node> n = perturbedNodes({p[0], p[1]});
    std::vector<Edge> e{edgeBetween(p, 0, 1)};
    Report r;
    ASSERT_TRUE(solve(n, e, Options(), &r)) << r.message;
    expectPose(n[1].pose, p[1], 1e-6, 1e-5);
    EXPECT_EQ(n[0].pose, p[0]);  // the fixed cloud is untouched
    EXPECT_LT(e[0].residualM, 1e-6);
    EXPECT_EQ(e[0].relative, glm::inverse(p[0]) * p[1]);  // given back as it came
    EXPECT_EQ(r.solved, 1);
    EXPECT_EQ(r.fixed, 1);
    EXPECT_EQ(r.edges, 1);
}

TEST(PoseGraph, RingRecoversTruePoses) {
    const auto p = truePoses();
    auto n = perturbedNodes(p);
    auto e = ringEdges(p);
    Options o;
    o.greedyPlacement = false;  // start from the perturbed poses
    Report r;
    ASSERT_TRUE(solve(n, e, o, &r)) << r.message;
    for (size_t i = 0; i < p.size(); ++i) expectPose(n[i].pose, p[i], 1e-5, 1e-4);
    EXPECT_LT(r.costAfter, r.costBefore);
    EXPECT_EQ(r.rejected, 0);
    for (const Node& nd : n) EXPECT_EQ(nd.component, 0);
}

TEST(PoseGraph, WrongEdgeIsDroppedAndStaysMarked) {
    const auto p = truePoses();
    for (bool useConsensus : {true, false}) {
        auto n = perturbedNodes(p);
        auto e = ringEdges(p);
        Edge wrong = edgeBetween(p, 1, 4, 1.0);
        wrong.relative = wrong.relative * testscene::rigid(25.0, {1.5, -2.0, 0.0});
        e.push_back(wrong);
        Options o;
        o.consensus = useConsensus;
        Report r;
        ASSERT_TRUE(solve(n, e, o, &r)) << r.message;
        EXPECT_FALSE(e.back().active) << useConsensus;
        EXPECT_TRUE(e.back().rejected) << useConsensus;
        for (size_t i = 0; i + 1 < e.size(); ++i) EXPECT_TRUE(e[i].active) << i;
        for (size_t i = 0; i < p.size(); ++i) expectPose(n[i].pose, p[i], 1e-4, 1e-3);
        if (useConsensus) {
            EXPECT_EQ(r.consensusDropped, 1);
            EXPECT_EQ(r.consensusKept, 10);
        } else {
            EXPECT_GE(r.rejected, 1);
        }
    }
}

// Two pairs that each place a cloud, one of them a room's width off (two alike rooms), with
// no third pair to tell them apart: both are dropped and the cloud is left unconnected, not
// placed by chance; pairs that agree with each other are kept. A triangle that does not
// close and nothing else loses all three, and the solve says so, however little it misses by
// beyond what a pair may.
TEST(PoseGraph, EquallySupportedRivalsAreDroppedNotChosen) {
    const auto p = truePoses();
    auto n = perturbedNodes({p[0], p[1], p[2], p[3]});
    std::vector<Edge> e{edgeBetween(p, 1, 2), edgeBetween(p, 2, 3), edgeBetween(p, 1, 3), edgeBetween(p, 0, 2, 0.5),
                        edgeBetween(p, 0, 1, 2.0)};
    e[4].relative = e[4].relative * testscene::rigid(0.0, {6.4, 0.0, 0.0});
    for (Node& nd : n) nd.fixed = false;
    n[1].fixed = true;
    Options o;
    o.consensus = true;
    Report r;
    ASSERT_TRUE(solve(n, e, o, &r)) << r.message;
    EXPECT_EQ(r.consensusAmbiguous, 2);
    EXPECT_TRUE(e[3].rejected);
    EXPECT_TRUE(e[4].rejected);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(e[i].active) << i;
    EXPECT_FALSE(n[0].connected);
    EXPECT_EQ(r.notConnected, 1);
    for (size_t i = 2; i < 4; ++i)
        expectPose(glm::inverse(n[1].pose) * n[i].pose, glm::inverse(p[1]) * p[i], 1e-4, 1e-3);

    // The miss of a room, and of half a metre: more than a pair may miss by and agree, less
    // than twice that (two rooms of a house alike but for a door set along the wall).
    for (const double miss : {5.0, 0.45}) {
        auto t = perturbedNodes({p[0], p[1], p[2]});
        std::vector<Edge> tri{edgeBetween(p, 0, 1), edgeBetween(p, 1, 2), edgeBetween(p, 0, 2)};
        tri[2].relative = tri[2].relative * testscene::rigid(0.0, {0.0, miss, 0.0});
        Report rt;
        EXPECT_FALSE(solve(t, tri, o, &rt)) << miss;
        EXPECT_EQ(rt.message, "no usable edge between the clouds") << miss;
        EXPECT_EQ(rt.consensusAmbiguous, 3) << miss;
        for (const Edge& ed : tri) EXPECT_TRUE(ed.rejected) << miss;
    }
}

// The same rivals, the twin a metre off: within the move a pair may make, so the start votes
// count both sets alike. Where the clouds sit, the free space of the two pairs, or a fit that
// met its scans only stretched beyond any scanner still tells them apart when it clearly
// favours one; within the sampling noise, unmeasured, both stretched, or two of them pointing
// opposite ways, both pairs are dropped as before.
TEST(PoseGraph, TiedRivalsAreToldApartByStartFreeSpaceOrAStretchedFit) {
    const auto p = truePoses();
    struct Case {
        const char* name;
        bool start;
        std::array<double, 2> freeRight, freeTwin;
        bool told;
        bool stretchedRight = false, stretchedTwin = false;
    };
    const std::array<double, 2> none{-1.0, -1.0};
    const Case cases[] = {
        {"the start nearer the right set", true, none, none, true},
        {"the right pair clearly cleaner", false, {0.001, 0.002}, {0.02, 0.12}, true},
        // Clean one way, a wall in seen empty space the other: the pair's worse way is what counts.
        {"the twin clean one way only", false, {0.001, 0.001}, {0.002, 0.148}, true},
        {"the free space within its noise", false, {0.001, 0.002}, {0.0015, 0.003}, false},
        {"nothing measured", false, none, none, false},
        {"the start and the free space disagree", true, {0.02, 0.12}, {0.001, 0.002}, false},
        {"the twin's fit stretched", false, none, none, true, false, true},
        {"both fits stretched", false, none, none, false, true, true},
        {"the start and the stretched fits disagree", true, none, none, false, true, false},
    };
    for (const Case& c : cases) {
        auto n = perturbedNodes({p[0], p[1], p[2], p[3]});
        for (Node& nd : n) nd.fixed = false;
        n[1].fixed = true;
        std::vector<Edge> e{edgeBetween(p, 1, 2), edgeBetween(p, 2, 3), edgeBetween(p, 1, 3), edgeBetween(p, 0, 2),
                            edgeBetween(p, 0, 1)};
        e[4].relative = e[4].relative * testscene::rigid(0.0, {1.2, 0.0, 0.0});
        e[3].freeSpace = c.freeRight;
        e[4].freeSpace = c.freeTwin;
        e[3].freeTested = e[4].freeTested = {10000, 10000};
        e[3].stretchBeyond = c.stretchedRight;
        e[4].stretchBeyond = c.stretchedTwin;
        Options o;
        o.consensus = true;
        o.startMaxMove = c.start ? 2.0 : 0.0;
        o.startMaxTurnDeg = c.start ? 20.0 : 0.0;
        Report r;
        ASSERT_TRUE(solve(n, e, o, &r)) << c.name << ": " << r.message;
        EXPECT_EQ(r.consensusAmbiguous, c.told ? 0 : 2) << c.name;
        EXPECT_EQ(e[3].rejected, !c.told) << c.name;
        EXPECT_TRUE(e[4].rejected) << c.name;
        EXPECT_EQ(n[0].connected, c.told) << c.name;
        if (c.told) expectPose(glm::inverse(n[1].pose) * n[0].pose, glm::inverse(p[1]) * p[0], 1e-4, 1e-3);
    }
}

TEST(PoseGraph, GroupsHubsAndLoneClouds) {
    const auto p = truePoses();
    auto n = perturbedNodes(p);
    // 0-1 reach the fixed cloud; 2-3-4 form a group of their own (3 is the best linked);
    // 5 has no edge.
    std::vector<Edge> e{edgeBetween(p, 0, 1), edgeBetween(p, 2, 3), edgeBetween(p, 3, 4, 2.0)};
    const glm::dmat4 lonePose = n[5].pose;
    Report r;
    ASSERT_TRUE(solve(n, e, Options(), &r)) << r.message;
    EXPECT_EQ(r.pinnedClusters, 1);
    EXPECT_EQ(r.fixed, 2);
    EXPECT_TRUE(n[3].fixed);
    EXPECT_EQ(n[0].component, 0);
    EXPECT_EQ(n[1].component, 0);
    EXPECT_EQ(n[2].component, 1);
    EXPECT_EQ(n[4].component, 1);
    EXPECT_FALSE(n[5].connected);
    EXPECT_EQ(n[5].component, -1);
    EXPECT_EQ(r.notConnected, 1);
    EXPECT_EQ(n[5].pose, lonePose);
    // The pinned group is solved relative to its hub.
    const glm::dmat4 rel = glm::inverse(n[3].pose) * n[4].pose;
    expectPose(rel, glm::inverse(p[3]) * p[4], 1e-6, 1e-5);
}

TEST(PoseGraph, RejectionRulesAndInvalidEdges) {
    const auto p = truePoses();
    // A bad edge in a triangle with rejectionRounds 1: nothing is rejected.
    auto n = perturbedNodes({p[0], p[1], p[2]});
    std::vector<Edge> e{edgeBetween(p, 0, 1), edgeBetween(p, 1, 2), edgeBetween(p, 0, 2)};
    e[2].relative = e[2].relative * testscene::rigid(10.0, {1.0, 0, 0});
    Options o;
    o.rejectionRounds = 1;
    Report r;
    ASSERT_TRUE(solve(n, e, o, &r));
    EXPECT_EQ(r.rejected, 0);
    EXPECT_EQ(r.rounds, 1);

    // An edge that is a cloud's only link is never rejected.
    n = perturbedNodes({p[0], p[1]});
    e = {edgeBetween(p, 0, 1)};
    e[0].relative = e[0].relative * testscene::rigid(10.0, {1.0, 0, 0});
    ASSERT_TRUE(solve(n, e, Options(), &r));
    EXPECT_TRUE(e[0].active);

    // A group whose only links to the fixed cloud disagree keeps one of them: with both
    // rejected in one round it was left where the first round put it and called placed.
    n = perturbedNodes(p);
    e = {edgeBetween(p, 0, 1), edgeBetween(p, 1, 2), edgeBetween(p, 0, 2), edgeBetween(p, 3, 4),
         edgeBetween(p, 4, 5), edgeBetween(p, 3, 5), edgeBetween(p, 0, 3), edgeBetween(p, 2, 5)};
    e[6].relative = e[6].relative * testscene::rigid(3.0, {0.6, 0, 0});
    e[7].relative = e[7].relative * testscene::rigid(-3.0, {-0.6, 0, 0});
    // Weighed without a robust loss the group settles between the two, where each misfits.
    Options square;
    square.robustThreshold = 0.0;
    ASSERT_TRUE(solve(n, e, square, &r)) << r.message;
    EXPECT_TRUE(e[6].active || e[7].active) << r.message;
    for (const Edge& x : e) EXPECT_TRUE(x.active || x.rejected);

    // Invalid edges are switched off without failing the solve; weight 0 is unusable.
    n = perturbedNodes({p[0], p[1]});
    e = {edgeBetween(p, 0, 1), edgeBetween(p, 0, 1, 0.0), Edge{}, edgeBetween(p, 0, 1)};
    e[2].from = 0, e[2].to = 7;
    e[3].to = 0;  // from == to
    ASSERT_TRUE(solve(n, e, Options(), &r)) << r.message;
    EXPECT_TRUE(e[0].active);
    EXPECT_FALSE(e[1].active);
    EXPECT_FALSE(e[2].active);
    EXPECT_FALSE(e[3].active);

    Options plain;
    plain.robustThreshold = 0.0;
    n = perturbedNodes(p);
    auto ring = ringEdges(p);
    ASSERT_TRUE(solve(n, ring, plain, &r));
    for (size_t i = 0; i < p.size(); ++i) expectPose(n[i].pose, p[i], 1e-5, 1e-4);
}

// Right pairs carry turns a few thousandths of a degree off and shifts a few millimetres; a weak
// pair through a doorway may be a tenth of a degree off, a long pair across a yard 41 mm (inside
// the 5 cm the user's gate allows). Kept, it turns the ring by hundredths of a degree or moves the
// far stations by a centimetre; its misfit is far beyond the others', so it is dropped, while
// right pairs whose misfits stay within the band a right station lies in are all kept however
// small the median.
TEST(PoseGraph, AWeakPairAmongRightPairsIsDropped) {
    struct Case {
        const char* name;
        std::array<double, 3> rightDeg, rightShift;  // the right edges' misfits, in turn
        double weakDeg, weakShift, rejectResidual;
        bool judgeTurn;  // the poses judged by their turn, else by their shift
    };
    const Case cases[] = {
        {"turn", {0.004, -0.003, 0.001}, {0.0, 0.0, 0.0}, 0.15, 0.004, Options().rejectResidual, true},
        {"shift", {0.0, 0.0, 0.0}, {0.003, -0.002, 0.001}, 0.0, 0.041, 0.05, false},
    };
    for (const Case& c : cases) {
        const auto p = truePoses();
        auto n = perturbedNodes(p);
        auto e = ringEdges(p);
        for (size_t i = 0; i < e.size(); ++i)
            e[i].relative =
                e[i].relative * testscene::rigid(c.rightDeg[i % 3], {c.rightShift[i % 3], 0.0, 0.0});
        Edge weak = edgeBetween(p, 0, 3, 0.15);
        weak.relative = weak.relative * testscene::rigid(c.weakDeg, {c.weakShift, 0.0, 0.0});
        e.push_back(weak);
        Options o;
        o.levelled = true;
        o.rejectResidual = c.rejectResidual;
        Report r;
        ASSERT_TRUE(solve(n, e, o, &r)) << c.name << ": " << r.message;
        EXPECT_TRUE(e.back().rejected) << c.name;
        for (size_t i = 0; i + 1 < e.size(); ++i) EXPECT_TRUE(e[i].active) << c.name << " " << i;
        for (size_t i = 1; i < p.size(); ++i)
            EXPECT_LT(c.judgeTurn ? testscene::angleBetweenDeg(n[i].pose, p[i])
                                  : testscene::shiftBetween(n[i].pose, p[i]),
                      0.006)
                << c.name << " " << i;
    }
}

TEST(PoseGraph, LevelledKeepsTilt) {
    const auto p = truePoses();
    auto n = perturbedNodes(p);
    // Tilted start poses and edges that ask for another tilt: the tilt must not change.
    for (size_t i = 1; i < n.size(); ++i) n[i].pose = n[i].pose * testscene::rigid(0.0, {0, 0, 0}, 0.7, -0.4);
    const auto start = n;
    auto e = ringEdges(p);
    Options o;
    o.levelled = true;
    o.greedyPlacement = false;
    Report r;
    ASSERT_TRUE(solve(n, e, o, &r)) << r.message;
    for (size_t i = 1; i < n.size(); ++i) {
        const glm::dmat4 change = glm::inverse(start[i].pose) * n[i].pose;  // in the cloud's own axes
        EXPECT_NEAR(change[2][2], 1.0, 1e-9) << i;                          // z stays z: a turn about z only
        EXPECT_NEAR(change[0][2], 0.0, 1e-9);
        EXPECT_NEAR(change[1][2], 0.0, 1e-9);
    }
}

// A pair whose surfaces hold its tilt about one axis hardly at all (a doorway's strip) and reads
// 0.3 deg off about it, against two right pairs through a third cloud: weighed by its rotation
// information it yields that tilt to them; weighed alike about every axis it pulls the cloud a
// good share of the way. Its heading, which it holds, counts fully either way.
TEST(PoseGraph, APairsTurnWeighsAsItsRotationInformationHoldsIt) {
    const auto p = truePoses();
    const std::vector<glm::dmat4> three = {p[0], p[1], p[2]};
    const glm::dvec3 at(p[2][3]);
    const glm::dmat4 tipped = glm::translate(glm::dmat4(1.0), at) *
                              glm::rotate(glm::dmat4(1.0), glm::radians(0.3), glm::dvec3(1.0, 0.0, 0.0)) *
                              glm::translate(glm::dmat4(1.0), -at) * p[2];
    auto tiltOff = [&](bool weighed) {
        std::vector<Node> n = perturbedNodes(three);
        for (Node& nd : n) nd.pivot = glm::dvec3(0.0);
        std::vector<Edge> e = {edgeBetween(p, 0, 1), edgeBetween(p, 1, 2), edgeBetween(p, 0, 2)};
        e[2].relative = glm::inverse(p[0]) * tipped;
        for (Edge& x : e) x.rotationInformation = glm::dmat3(1.0);
        e[2].rotationInformation[0][0] = 0.01;  // little about the world's x axis
        Options o;
        o.greedyPlacement = false;
        o.rejectionRounds = 1;
        o.useRotationInformation = weighed;
        Report r;
        EXPECT_TRUE(solve(n, e, o, &r)) << r.message;
        const glm::dvec3 up = glm::dmat3(n[2].pose) * glm::dvec3(0.0, 0.0, 1.0), want = glm::dmat3(p[2]) * glm::dvec3(0.0, 0.0, 1.0);
        const glm::dvec3 x = glm::dmat3(n[2].pose) * glm::dvec3(1.0, 0.0, 0.0), wantX = glm::dmat3(p[2]) * glm::dvec3(1.0, 0.0, 0.0);
        EXPECT_LT(std::atan2(glm::length(glm::cross(glm::dvec3(x.x, x.y, 0.0), glm::dvec3(wantX.x, wantX.y, 0.0))),
                             glm::dot(glm::dvec3(x.x, x.y, 0.0), glm::dvec3(wantX.x, wantX.y, 0.0))) * 180.0 / M_PI,
                  0.01);
        return std::atan2(glm::length(glm::cross(up, want)), glm::dot(up, want)) * 180.0 / M_PI;
    };
    EXPECT_LT(tiltOff(true), 0.05);
    EXPECT_GT(tiltOff(false), 0.15);
}

TEST(PoseGraph, Failures) {
    std::vector<Node> none;
    std::vector<Edge> e;
    Report r;
    EXPECT_FALSE(solve(none, e, Options(), &r));
    EXPECT_EQ(r.message, "no clouds");
    const auto p = truePoses();
    auto n = perturbedNodes({p[0], p[1]});
    n[0].fixed = false;
    e = {edgeBetween(p, 0, 1)};
    const auto before = n;
    EXPECT_FALSE(solve(n, e, Options(), &r));
    EXPECT_EQ(r.message, "no fixed cloud");
    EXPECT_EQ(n[1].pose, before[1].pose);
    n[0].fixed = true;
    e[0].weight = 0.0;
    EXPECT_FALSE(solve(n, e, Options(), &r));
    EXPECT_EQ(r.message, "no usable edge between the clouds");
    EXPECT_EQ(n[1].pose, before[1].pose);
    n[1].fixed = true;
    e[0].weight = 1.0;
    e[0].active = true;
    EXPECT_TRUE(solve(n, e, Options(), &r));  // every connected cloud is fixed
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.solved, 0);
}

// Every edge's residual is the misfit measured at the poses the solve ends with: with every
// cloud fixed, where they sit; a dropped edge keeps its misfit too.
TEST(PoseGraph, ResidualsAreTheMeasuredMisfit) {
    const auto p = truePoses();
    auto n = perturbedNodes({p[0], p[1], p[2]});
    for (Node& nd : n) nd.fixed = true;
    std::vector<Edge> e{edgeBetween(p, 0, 1), edgeBetween(p, 1, 2)};
    Report r;
    ASSERT_TRUE(solve(n, e, Options(), &r)) << r.message;
    EXPECT_EQ(r.solved, 0);
    for (size_t k = 0; k < e.size(); ++k) {
        const Edge& ed = e[k];
        // The pair's pose of `to` against where it sits, at its pivot.
        const glm::dmat4 off = glm::inverse(n[size_t(ed.from)].pose * ed.relative) * n[size_t(ed.to)].pose;
        const glm::dvec3 c = n[size_t(ed.to)].pivot;
        EXPECT_NEAR(ed.residualM, glm::length(glm::dvec3(off * glm::dvec4(c, 1.0)) - c), 0.02) << k;
        EXPECT_GT(ed.residualM, 0.1) << k;
        EXPECT_NEAR(ed.residualDeg, testscene::angleBetweenDeg(n[size_t(ed.from)].pose * ed.relative, n[size_t(ed.to)].pose),
                    1e-6)
            << k;
    }
    EXPECT_GT(r.rmsM, 0.1);
    EXPECT_GT(r.maxDeg, 1.0);

    auto m = perturbedNodes(p);
    auto ring = ringEdges(p);
    Edge wrong = edgeBetween(p, 1, 4);
    wrong.relative = wrong.relative * testscene::rigid(25.0, {1.5, -2.0, 0.0});
    ring.push_back(wrong);
    Options o;
    o.consensus = true;
    ASSERT_TRUE(solve(m, ring, o, &r)) << r.message;
    ASSERT_TRUE(ring.back().rejected);
    EXPECT_GT(ring.back().residualM, 1.0);
    EXPECT_NEAR(ring.back().residualDeg, 25.0, 0.01);
}

// Alike rooms: two pairs put the block a room's width off the fixed cloud, one puts it right.
// Counted alone the two win; with the clouds starting roughly placed, where they sit tells the
// sets apart and the pairs of the wrong one are dropped.
TEST(PoseGraph, StartPosesTellTwinSetsApart) {
    const auto p = truePoses();
    const glm::dmat4 twin = testscene::rigid(0.0, {6.4, 0.0, 0.0});
    auto edges = [&] {
        std::vector<Edge> e{edgeBetween(p, 1, 2), edgeBetween(p, 2, 3), edgeBetween(p, 1, 3), edgeBetween(p, 0, 2),
                            edgeBetween(p, 0, 1), edgeBetween(p, 0, 3)};
        e[4].relative = twin * e[4].relative;
        e[5].relative = twin * e[5].relative;
        return e;
    };
    Options o;
    o.consensus = true;
    for (bool votes : {false, true}) {
        o.startMaxMove = votes ? 2.0 : 0.0;
        o.startMaxTurnDeg = votes ? 20.0 : 0.0;
        auto n = perturbedNodes({p[0], p[1], p[2], p[3]});
        auto e = edges();
        Report r;
        ASSERT_TRUE(solve(n, e, o, &r)) << r.message;
        EXPECT_EQ(e[3].rejected, !votes) << votes;
        EXPECT_EQ(e[4].rejected, votes) << votes;
        EXPECT_EQ(e[5].rejected, votes) << votes;
        const double off = testscene::shiftBetween(n[2].pose, p[2]);
        if (votes)
            EXPECT_LT(off, 1e-4);
        else
            EXPECT_GT(off, 6.0);
    }
}

// The same twin sets on scans as a job holds them: in the common frame (true poses the identity),
// their scanners 40 m from its origin, each starting a few degrees turned about its own scanner and
// a few decimetres off; the twin lays three of them a room's pitch (2.6 m) along the house. Where
// they sit is told at each scanner, so the set that keeps them near where they started wins; told
// as far out again, their start turns read as metres and the twin set was taken.
TEST(PoseGraph, StartPosesTellTwinSetsApartFarFromTheFramesOrigin) {
    const std::vector<glm::dmat4> p(4, glm::dmat4(1.0));
    std::vector<Edge> e{edgeBetween(p, 1, 2), edgeBetween(p, 2, 3), edgeBetween(p, 1, 3), edgeBetween(p, 0, 2),
                        edgeBetween(p, 0, 1), edgeBetween(p, 0, 3)};
    const glm::dmat4 twin = testscene::rigid(0.0, {2.6, 0.0, 0.0});
    e[4].relative = twin * e[4].relative;
    e[5].relative = twin * e[5].relative;
    std::vector<Node> n(4);
    for (size_t i = 0; i < n.size(); ++i) {
        n[i].pivot = glm::dvec3(30.0 + 3.0 * double(i), 25.0, 2.0);
        const glm::dmat4 aboutScanner = glm::translate(glm::dmat4(1.0), n[i].pivot) *
                                        testscene::rigid(4.0, {0.3, -0.2, 0.0}) *
                                        glm::translate(glm::dmat4(1.0), -n[i].pivot);
        n[i].pose = i == 0 ? p[i] : aboutScanner;
    }
    n[0].fixed = true;
    Options o;
    o.consensus = true;
    o.startMaxMove = 2.0;
    o.startMaxTurnDeg = 20.0;
    Report r;
    ASSERT_TRUE(solve(n, e, o, &r)) << r.message;
    EXPECT_FALSE(e[3].rejected);
    EXPECT_TRUE(e[4].rejected);
    EXPECT_TRUE(e[5].rejected);
    for (size_t i = 1; i < n.size(); ++i) EXPECT_LT(testscene::shiftBetween(n[i].pose, p[i]), 1e-4) << i;
}

// A house's second column (0, 1, fixed), the doorway between its second and third columns (2),
// the third column (3, 4) and half a yard (5, 6), each part held inside by its own pair. The
// doorway's four pairs are right; the yard's pairs to either column were read again from a
// layout that had joined the yard a room off (3.7 m), tight, no search, so they agree with that
// join, each read back from it. The two columns' re-reads put the yard 0.8 m apart from each
// other, so the loop column - yard - column - doorway closes only without one of the four
// groups, and each group has two pairs: four sets tie. Re-reads that met their scans only
// stretched beyond any scanner cast no vote, so the doorway's rows place the third column; the
// yard, held only by such re-reads that disagree, stays apart. Read from apart, or unstretched,
// the yard's pairs vote as before and every contested pair is dropped.
TEST(PoseGraph, ALayoutReadBackOnlyStretchedCastsNoVote) {
    std::vector<glm::dmat4> p;
    const glm::dvec3 at[] = {{0, 0, 0}, {4, 0, 0}, {8, 2, 0}, {12, 0, 0}, {12, 4, 0}, {6, -10, 0}, {12, -10, 0}};
    for (int i = 0; i < 7; ++i) p.push_back(testscene::rigid(23.0 * i - 40.0, at[i]));
    auto yardOff = [&](const glm::dvec3& off) {
        std::vector<glm::dmat4> q = p;
        for (int i : {5, 6}) q[size_t(i)] = glm::translate(glm::dmat4(1.0), off) * p[size_t(i)];
        return q;
    };
    const auto offFromColumn2 = yardOff({3.7, 0.0, 0.0}), offFromColumn3 = yardOff({3.7, 0.8, 0.0});
    struct Case {
        const char* name;
        bool reread, stretched;
        bool doorwayJoins;
    };
    const Case cases[] = {
        {"the yard's pairs a layout read back only stretched", true, true, true},
        {"the yard's pairs stretched, read from apart", false, true, false},
        {"the yard's pairs read back, unstretched", true, false, false},
        {"the yard's pairs neither", false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<Edge> e{edgeBetween(p, 0, 1),
                            edgeBetween(p, 3, 4),
                            edgeBetween(p, 5, 6),
                            edgeBetween(p, 0, 2),
                            edgeBetween(p, 1, 2),
                            edgeBetween(p, 2, 3),
                            edgeBetween(p, 2, 4),
                            edgeBetween(offFromColumn2, 0, 5),
                            edgeBetween(offFromColumn2, 1, 6),
                            edgeBetween(offFromColumn3, 3, 5),
                            edgeBetween(offFromColumn3, 4, 6)};
        for (Edge& ed : e) ed.fromSolvedLayout = true;
        for (size_t k = 7; k < e.size(); ++k) {
            e[k].fromSolvedLayout = c.reread;
            e[k].stretchBeyond = c.stretched;
        }
        std::vector<Node> n(p.size());
        for (size_t i = 0; i < p.size(); ++i) n[i].pose = p[i] * testscene::rigid(1.0, {0.05, -0.03, 0.0});
        n[0].pose = p[0];
        n[1].pose = p[1];
        n[0].fixed = n[1].fixed = true;
        Options o;
        o.consensus = true;
        Report r;
        ASSERT_TRUE(solve(n, e, o, &r)) << c.name << ": " << r.message;
        for (size_t k = 3; k < 7; ++k) EXPECT_EQ(e[k].rejected, !c.doorwayJoins) << c.name << " " << k;
        for (size_t k = 7; k < e.size(); ++k) EXPECT_TRUE(e[k].rejected) << c.name << " " << k;
        // A part apart is solved among itself as a group of its own.
        auto withTheFixed = [&](size_t i) { return n[i].connected && n[i].component == n[0].component; };
        for (size_t i : {2, 3, 4}) {
            EXPECT_EQ(withTheFixed(i), c.doorwayJoins) << c.name << " " << i;
            if (c.doorwayJoins) expectPose(n[i].pose, p[i], 1e-4, 1e-3);
        }
        for (size_t i : {5, 6}) EXPECT_FALSE(withTheFixed(i)) << c.name << " " << i;
    }
}
