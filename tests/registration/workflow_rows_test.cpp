// The pairs table's decisions: the gates as a table of cases, connection confidence,
// neighbours, hops and bridges, and the row steps between passes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "registration/engines/search_params.h"
#include "registration/workflow/align_summary.h"
#include "registration/workflow/bundle_bridge.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/survey_order.h"
#include "registration/workflow/tilt_note.h"

using namespace tolm;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A posed row that passes every default gate.
RegPair goodRow() {
    RegPair r;
    r.idA = 1;
    r.idB = 2;
    r.state = kPairPose;
    r.result.ok = true;
    r.result.rmse = 0.01;
    r.result.fitness = 0.5;
    r.result.margin = 1.0;
    r.result.hasStructure = true;
    r.result.structure = 0.3;
    r.result.structureMatched = 2000;
    r.stationDistance = 10.0;
    return r;
}

// The pair as the search accepted it: the good row's pose, once as found and once the other way round.
const RegPair* foundAs(bool reversed) {
    static RegPair same = goodRow(), other = [] {
        RegPair r = goodRow();
        std::swap(r.idA, r.idB);
        r.measured = glm::inverse(glm::translate(glm::dmat4(1.0), glm::dvec3(0.5, 0.0, 0.0)));
        return r;
    }();
    return reversed ? &other : &same;
}

// A rerun under the site gates that reads too little structure of the pose at `shift` (m, along x)
// and `turnDeg` (about z) from the found one.
void rerunBelowTheSiteGates(RegPair& r, RegGateContext& c, double shift, double turnDeg) {
    c.siteGates = true;
    r.result.structure = 0.069;
    r.measured = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(shift, 0.0, 0.0)),
                             glm::radians(turnDeg), glm::dvec3(0.0, 0.0, 1.0));
}

// A rerun from inside one solved block that reads a doorway's share of structure: below the
// site gates' 800 points and 0.07, above Register and solve's own 500 points and 0.05.
void doorwayRerunInsideTheBlock(RegPair& r, RegGateContext& c) {
    c.siteGates = true;
    r.withinBlock = true;
    r.result.structure = 0.056;
    r.result.structureMatched = 650;
}

// A doorway row under the site gates of a yard scan at a job's low density: right, sharing
// enough structure, with 602 wall points matched of a sample a fifth as full as the search's.
void sparseDoorwayRow(RegPair& r, RegGateContext& c) {
    c.siteGates = true;
    r.result.fitness = 0.204;
    r.result.structure = 0.139;
    r.result.structureMatched = 602;
    r.result.evalPoints = 8000;
}

}  // namespace

TEST(RegWorkflowRows, GatesDecideAsTheTableSays) {
    struct Case {
        const char* what;
        void (*edit)(RegPair&, RegGateSettings&, RegGateContext&);
        bool accepted;
    };
    const Case cases[] = {
        {"a good row", [](RegPair&, RegGateSettings&, RegGateContext&) {}, true},
        {"queued whatever the hand", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.state = kPairQueued; r.hand = 1; }, false},
        {"failed whatever the hand", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.state = kPairFailed; r.hand = 1; }, false},
        {"hand 1 beats a bad RMSE", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.rmse = 3.0; r.hand = 1; }, true},
        {"hand 0 refuses a good row", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.hand = 0; }, false},
        {"free space above the gate", [](RegPair&, RegGateSettings&, RegGateContext& c) { c.freeSpaceExceeded = true; }, false},
        {"free space gate off", [](RegPair&, RegGateSettings& s, RegGateContext& c) { c.freeSpaceExceeded = true; s.freeSpaceGate = false; }, true},
        {"a fifth of the matches back to back", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.backToBack = 0.2; }, true},
        {"most matches a wall's two sides", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.backToBack = 0.84; }, false},
        {"the same under the site gates", [](RegPair& r, RegGateSettings&, RegGateContext& c) { c.siteGates = true; r.result.backToBack = 0.84; }, false},
        {"hand 1 beats back to back", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.backToBack = 0.84; r.hand = 1; }, true},
        {"move exactly at the limit", [](RegPair& r, RegGateSettings& s, RegGateContext&) { r.stationMove = s.maxMove; }, true},
        {"move beyond the limit", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.stationMove = 2.01; }, false},
        {"the search's pose: its own bound held the move", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.stationMove = 2.49; r.turn = 20.5; r.searchFound = true; }, true},
        {"a turn's lever at the station allowed", [](RegPair& r, RegGateSettings& s, RegGateContext&) {
             r.turn = 10.0; r.stationMove = s.maxMove + 2.0 * std::sin(5.0 * 0.017453292519943295) * r.stationDistance - 1e-9; }, true},
        {"a move the row's small turn does not explain", [](RegPair& r, RegGateSettings&, RegGateContext&) {
             r.turn = 1.0; r.stationDistance = 10.8; r.stationMove = 3.68; }, false},
        {"turn exactly at the limit", [](RegPair& r, RegGateSettings& s, RegGateContext&) { r.turn = s.maxTurn; }, true},
        {"turn beyond", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.turn = 20.5; }, false},
        {"landing too near another station", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.landing = 0.2; }, false},
        {"separation 0 never refuses", [](RegPair& r, RegGateSettings& s, RegGateContext&) { r.landing = 0.2; s.stationSeparation = 0; }, true},
        {"CLOUD_MATCH skips the move test", [](RegPair& r, RegGateSettings& s, RegGateContext&) { r.stationMove = 50; s.engine = 1; }, true},
        {"CLOUD_MATCH fine only keeps it", [](RegPair& r, RegGateSettings& s, RegGateContext&) { r.stationMove = 50; s.engine = 1; s.fineOnly = true; }, false},
        {"RMSE exactly at the limit", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.rmse = 0.05; }, true},
        {"RMSE NaN", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.rmse = kNaN; }, false},
        {"fitness NaN", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.fitness = kNaN; }, false},
        {"margin NaN", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.margin = kNaN; }, false},
        {"move NaN", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.stationMove = kNaN; }, false},
        {"few structure points", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.structureMatched = 499; }, false},
        {"not confident", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.result.confident = false; }, false},
        {"site gates: RMSE above 2 cm", [](RegPair& r, RegGateSettings&, RegGateContext& c) { c.siteGates = true; r.result.rmse = 0.03; }, false},
        {"site gates ignore CLOUD_MATCH", [](RegPair& r, RegGateSettings& s, RegGateContext& c) { c.siteGates = true; s.engine = 1; r.result.rmse = 0.03; }, true},
        {"site gates: no structure fails 800 points", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             c.siteGates = true; r.result.hasStructure = false; r.result.structureMatched = 0; }, false},
        {"site gates: a sparse scan's doorway row, its points read against its sample", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             sparseDoorwayRow(r, c); }, true},
        {"site gates: the same points of a sample as full as the search's", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             sparseDoorwayRow(r, c); r.result.evalPoints = int32_t(SearchParams{}.icp.maxPoints); }, false},
        {"site gates: the same points, the sample not known", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             sparseDoorwayRow(r, c); r.result.evalPoints = 0; }, false},
        {"site gates: a sparse sample is still held to its share of structure", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             sparseDoorwayRow(r, c); r.result.structure = 0.069; }, false},
        {"site far pair of a timed indoor job", [](RegPair& r, RegGateSettings& s, RegGateContext& c) {
             c.siteGates = true; s.surveyOrderGates = true; c.indoorJob = true; c.allTimed = true; c.orderA = 0; c.orderB = 5;
             r.result.fitness = 0.15; }, false},
        {"site far pair of an untimed job", [](RegPair& r, RegGateSettings& s, RegGateContext& c) {
             c.siteGates = true; s.surveyOrderGates = true; c.indoorJob = true; c.orderA = 0; c.orderB = 5;
             r.result.fitness = 0.15; }, true},
        {"site near pair held to its colour", [](RegPair& r, RegGateSettings& s, RegGateContext& c) {
             c.siteGates = true; s.surveyOrderGates = true; c.detectedKindA = c.detectedKindB = 1; c.orderA = 1; c.orderB = 2;
             r.result.colour = 0.2; }, false},
        {"site gates: a rerun short of structure", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.0, 0.0); }, false},
        {"site gates: a rerun on the pose the search accepted", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.04, 0.09); c.found = foundAs(false); }, true},
        {"site gates: the found pose the other way round", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.5, 0.0); c.found = foundAs(true); }, true},
        {"site gates: a rerun off the found pose", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.06, 0.0); c.found = foundAs(false); }, false},
        {"site gates: a rerun turned off it", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.0, 0.12); c.found = foundAs(false); }, false},
        {"site gates: a rerun unsure of its pose", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.0, 0.0); c.found = foundAs(false); r.result.confident = false; }, false},
        {"site gates: the found pose beyond the free space", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             rerunBelowTheSiteGates(r, c, 0.0, 0.0); c.found = foundAs(false); c.freeSpaceExceeded = true; }, false},
        {"site gates: a doorway rerun inside the block", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); }, true},
        {"site gates: the same rerun between blocks", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.withinBlock = false; }, false},
        {"site gates: inside the block, RMSE between the two gates", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.result.rmse = 0.03; }, true},
        {"site gates: inside the block, short of Register and solve's points", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.result.structureMatched = 499; }, false},
        {"site gates: inside the block, no structure", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.result.hasStructure = false; r.result.structureMatched = 0; }, false},
        {"site gates: inside the block, unsure of its pose", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.result.confident = false; }, false},
        {"site gates: inside the block, beyond the free space", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); c.freeSpaceExceeded = true; }, false},
        {"site gates: inside the block, slid off the layout", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.stationMove = 0.9; r.turn = 16.7; }, false},
        {"site gates: inside the block, moved past the capture", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.stationMove = 0.51; }, false},
        {"site gates: inside the block, turned past its limit", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.turn = 1.1; }, false},
        {"site gates: inside the block, a layout a third of a metre off", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.stationMove = 0.32; r.turn = 0.56; }, true},
        {"site gates: inside the block, a far pair of a timed indoor job", [](RegPair& r, RegGateSettings& s, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); s.surveyOrderGates = true; c.indoorJob = true; c.allTimed = true;
             c.orderA = 0; c.orderB = 5; r.result.fitness = 0.15; }, false},
        {"a tilted reading within its scans' own levels", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.levelOffDeg = 0.2; }, true},
        {"a tilted reading tipped off its scans' own levels", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.levelOffDeg = 0.45; }, false},
        {"tipped off them, inside the block", [](RegPair& r, RegGateSettings&, RegGateContext& c) {
             doorwayRerunInsideTheBlock(r, c); r.levelOffDeg = 0.45; }, false},
        {"tipped off them, settled by the layout", [](RegPair& r, RegGateSettings&, RegGateContext&) {
             r.result.layoutSettled = true; r.levelOffDeg = 0.45; }, false},
        {"tipped off them, taken by hand", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.levelOffDeg = 0.45; r.hand = 1; }, true},
        {"an outdoor reading stopped at its tilt reach", [](RegPair& r, RegGateSettings&, RegGateContext&) { r.tiltAtReach = true; }, false},
    };
    for (const Case& k : cases) {
        RegPair r = goodRow();
        RegGateSettings s;
        RegGateContext c;
        k.edit(r, s, c);
        EXPECT_EQ(pairPassesGates(r, s, c), k.accepted) << k.what;
    }
}

TEST(RegWorkflowRows, ConfidenceNeighboursHopsAndBridges) {
    double v = -1;
    EXPECT_FALSE(connectionConfidence(0.0, 0.0, false, -1, -2, &v));
    EXPECT_EQ(v, -1);
    ASSERT_TRUE(connectionConfidence(0.3, 0.01, false, -1, -2, &v));
    EXPECT_DOUBLE_EQ(v, 1.0);
    ASSERT_TRUE(connectionConfidence(0.05, 0.01, true, 0.5, 0.9, &v));
    EXPECT_DOUBLE_EQ(v, 0.0);
    ASSERT_TRUE(connectionConfidence(0.3, 0.01, true, 0.0, -2, &v));
    EXPECT_NEAR(v, std::cbrt(0.3), 1e-12);
    EXPECT_FALSE(connectionConfidence(kNaN, kNaN, false, -1, -2, &v));

    // Joined by an accepted row and a link: listed once, first-seen order.
    std::vector<RegPair> rows(3, goodRow());
    rows[1].idA = 3;
    rows[1].idB = 1;
    rows[2].idB = 4;
    const std::vector<uint8_t> accepted{1, 1, 0};
    const std::vector<CloudLink> links{{2, 1}, {1, 5}};
    EXPECT_EQ(acceptedNeighboursOf(1, rows, accepted, links), (std::vector<uint64_t>{2, 3, 5}));

    // A chain 1-2-3-4-5: four hops end to end; an island is unreachable.
    std::unordered_map<uint64_t, std::vector<uint64_t>> adj;
    for (uint64_t i = 1; i < 5; ++i) {
        adj[i].push_back(i + 1);
        adj[i + 1].push_back(i);
    }
    EXPECT_EQ(graphHops(adj, 1, 5), 4);
    EXPECT_EQ(graphHops(adj, 2, 2), 0);
    EXPECT_EQ(graphHops(adj, 1, 9), -1);
    // The next pass tries a pair that joins parts left apart (an island, a cloud no used pair
    // holds) whether or not loops are closed; a long loop only with Close loops.
    struct NextPass {
        uint64_t a, b;
        bool longLoops, tried;
    };
    for (const NextPass& c : {NextPass{1, 9, false, true}, NextPass{9, 1, true, true}, NextPass{1, 5, false, false},
                              NextPass{1, 5, true, true}, NextPass{1, 3, true, false}, NextPass{9, 10, false, true}})
        EXPECT_EQ(pairForNextPass(adj, c.a, c.b, c.longLoops), c.tried) << c.a << "-" << c.b << " " << c.longLoops;

    // A triangle with a tail: the tail's edges are bridges, the triangle's are not.
    const std::vector<std::pair<uint64_t, uint64_t>> edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 5}};
    const std::vector<RegBridge> b = findBridges(edges);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].idA, 3u);
    EXPECT_EQ(b[0].behind, 2);
    EXPECT_EQ(b[1].behind, 1);
    const std::string note = bridgeNote({b[1]}, {"s4"}, {"s5"});
    EXPECT_EQ(note, "  1 pair the block hangs on (no other pair joins its two sides -- check them first): s4 - s5 (1 scan behind it).");
    std::vector<RegBridge> eight(8, b[1]);
    EXPECT_NE(bridgeNote(eight, {}, {}).find(", ...."), std::string::npos);
    // Two chains sharing no pair join the triangle's clouds (1 and 2 by 1-2 and by 1-3-2); the
    // tail hangs on one, and a cloud is not held to itself.
    struct Chains {
        uint64_t a, b;
        bool two;
    };
    for (const Chains& c : {Chains{1, 2, true}, Chains{2, 3, true}, Chains{1, 4, false}, Chains{4, 5, false},
                            Chains{1, 9, false}, Chains{3, 3, false}})
        EXPECT_EQ(joinedByTwoChains(edges, c.a, c.b), c.two) << c.a << "-" << c.b;
}

// The clouds only a doubted bridge holds to the anchors: its side away from them, whatever
// hangs behind it; a doubted edge in a loop, or a bridge with anchors on both sides or neither,
// holds none.
TEST(RegWorkflowRows, CloudsBehindDoubtedBridges) {
    // A triangle 1-2-3 with a tail 3-4-5, and 6-7 apart.
    const std::vector<std::pair<uint64_t, uint64_t>> edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 5}, {6, 7}};
    struct Row {
        std::vector<char> doubted;
        std::unordered_set<uint64_t> anchors;
        std::vector<uint64_t> behind;
        std::vector<size_t> holding;
    };
    const Row rows[] = {
        {{0, 0, 0, 1, 0, 0}, {1}, {4, 5}, {3}},     // the tail's first pair: all of the tail
        {{0, 0, 0, 0, 1, 0}, {1}, {5}, {4}},        // its last: the last scan alone
        {{0, 0, 0, 0, 1, 0}, {5}, {1, 2, 3, 4}, {4}},  // anchored at the tail's end
        {{1, 1, 1, 0, 0, 0}, {1}, {}, {}},          // a loop confirms its pairs
        {{0, 0, 0, 1, 0, 0}, {1, 5}, {}, {}},       // anchors on both sides
        {{0, 0, 0, 0, 0, 1}, {1}, {}, {}},          // no anchor on either side
        {{0, 0, 0, 0, 0, 1}, {6}, {7}, {5}},
        {{0, 0, 0, 1, 1, 0}, {1}, {4, 5}, {3, 4}},  // each once
    };
    for (const Row& r : rows) {
        std::vector<size_t> holding;
        EXPECT_EQ(cloudsBehindDoubtedBridges(edges, r.doubted, r.anchors, &holding), r.behind);
        EXPECT_EQ(holding, r.holding);
    }

    // Which pairs in use are doubted: a hand-accepted pair never; else an unsure pose or an
    // alike scan on either end.
    struct Doubt {
        int32_t hand;
        bool confident;
        uint64_t a, b;
        bool doubted;
    };
    const std::unordered_set<uint64_t> alike{2};
    for (const Doubt& c : {Doubt{-1, true, 1, 3, false}, Doubt{-1, false, 1, 3, true}, Doubt{-1, true, 1, 2, true},
                           Doubt{-1, true, 2, 1, true}, Doubt{1, false, 2, 3, false}}) {
        RegPair r;
        r.hand = c.hand;
        r.result.confident = c.confident;
        r.idA = c.a;
        r.idB = c.b;
        EXPECT_EQ(pairDoubted(r, alike), c.doubted) << c.hand << " " << c.confident << " " << c.a << "-" << c.b;
    }

    // A pair the search settled by the free space stays settled only while it stands where the
    // search found it (either way round) and is sure of its pose.
    struct Settled {
        const char* name;
        bool settledAtSearch, confident, swapped;
        glm::dmat4 moved;
        bool settled;
    };
    const glm::dmat4 found = glm::rotate(glm::translate(glm::dmat4(1.0), {3.0, -1.0, 0.0}), 0.7, {0.0, 0.0, 1.0});
    const Settled cases[] = {
        {"as found", true, true, false, glm::dmat4(1.0), true},
        {"found the other way round", true, true, true, glm::dmat4(1.0), true},
        {"a few millimetres off", true, true, false, glm::translate(glm::dmat4(1.0), {0.004, 0.0, 0.0}), true},
        {"moved half a metre", true, true, false, glm::translate(glm::dmat4(1.0), {0.5, 0.0, 0.0}), false},
        {"turned 3 deg", true, true, false, glm::rotate(glm::dmat4(1.0), 3.0 * M_PI / 180.0, {0.0, 0.0, 1.0}), false},
        {"no rival refused", false, true, false, glm::dmat4(1.0), false},
        {"not sure of its pose", true, false, false, glm::dmat4(1.0), false},
    };
    for (const Settled& c : cases) {
        RegPair search;
        search.idA = c.swapped ? 2 : 1;
        search.idB = c.swapped ? 1 : 2;
        search.measured = c.swapped ? glm::inverse(found) : found;
        search.result.freeSettled = c.settledAtSearch;
        RegPair row;
        row.idA = 1;
        row.idB = 2;
        row.measured = found * c.moved;
        row.result.confident = c.confident;
        EXPECT_EQ(pairSettledAsFound(row, search), c.settled) << c.name;
    }
}

// A pair that cannot tell its place along one direction (a yard pair of few walls slid along
// them read "sure" at 10 mm RMSE) carries the scans behind it only where another path joins its
// ends: where it is their bridge they are named with it, not called placed.
TEST(RegWorkflowRows, AScanOnlyAPairThatCannotTellItsPlaceAlongHoldsIsNamed) {
    struct Hold {
        const char* name;
        double condT;
        int32_t hand;
        bool weak;
    };
    for (const Hold& c : {Hold{"a yard pair slid along its walls", 0.046, -1, true},
                          Hold{"no hold read (no evaluation gave one)", 0.0, -1, false},
                          Hold{"a room's pair", 0.33, -1, false},
                          Hold{"just enough", kPairWeakHold, -1, false},
                          Hold{"not measured", -1.0, -1, false},
                          Hold{"not a number", kNaN, -1, false},
                          Hold{"taken by hand", 0.02, 1, false}}) {
        RegPair r;
        r.result.condT = c.condT;
        r.hand = c.hand;
        EXPECT_EQ(pairCannotTellAlong(r), c.weak) << c.name;
    }

    // The house 1-2-3 in a loop, the yard 3-4-5 behind 3-4 (weak), 4-5 weak too but held by 4-6-5.
    const std::vector<std::pair<uint64_t, uint64_t>> edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 5}, {4, 6}, {6, 5}};
    std::vector<size_t> holding;
    EXPECT_EQ(cloudsBehindDoubtedBridges(edges, {0, 0, 0, 1, 1, 0, 0}, {1}, &holding),
              (std::vector<uint64_t>{4, 5, 6}));
    EXPECT_EQ(holding, (std::vector<size_t>{3}));
    holding.clear();
    EXPECT_TRUE(cloudsBehindDoubtedBridges(edges, {0, 0, 1, 0, 1, 0, 0}, {1}, &holding).empty());

    RegSolveSummaryIn in;
    in.moved = 4;
    in.report.solved = 7;
    in.report.edges = 7;
    in.unheldAlong = {"ring_00", "grid_00_01", "ring_09"};
    in.unheldAlongPairs = {"ring_01 - ring_00"};
    const std::string s = poseGraphSummary(in);
    EXPECT_NE(s.find("NOT PLACED: 3 clouds held to the fixed cloud only by a pair whose surfaces do not say where "
                     "along one direction it stands (ring_00, grid_00_01, ring_09)"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("not placed until you check it: ring_01 - ring_00."), std::string::npos) << s;
}

// A weak bridge (a yard pair that cannot tell its place along its walls) still holds the scans
// behind it where a row refused for its share joins them to the rest across it, holds that
// direction and reads the solved layout.
TEST(RegWorkflowRows, AWeakBridgeIsHeldByAnUnusedRowAcrossItThatHoldsItsDirection) {
    const glm::dvec3 x(1.0, 0.0, 0.0);
    const glm::dmat3 holdsAll(1000.0), holdsOnlyYz(glm::dvec3(0.0), glm::dvec3(0.0, 1000.0, 0.0), glm::dvec3(0.0, 0.0, 1000.0));
    const glm::dmat3 holdsXThinly(glm::dvec3(90.0, 0.0, 0.0), glm::dvec3(0.0, 1000.0, 0.0), glm::dvec3(0.0, 0.0, 1000.0));
    EXPECT_TRUE(rowHoldsAlong(holdsAll, x));
    EXPECT_FALSE(rowHoldsAlong(holdsOnlyYz, x));
    EXPECT_FALSE(rowHoldsAlong(holdsXThinly, x));
    EXPECT_FALSE(rowHoldsAlong(glm::dmat3(0.0), x));
    auto row = [](uint64_t a, uint64_t b, const glm::dmat3& info, double offAlongX) {
        return AcrossRow{a, b, info, glm::dvec3(offAlongX, 0.0, 0.015)};
    };
    // The house 1-2-3 in a loop, the yard 4-5 behind 3-4 (weak along x), 6 off 4 and 7 behind
    // 6-7 (weak along x too).
    const std::vector<std::pair<uint64_t, uint64_t>> edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 5}, {4, 6}, {6, 7}};
    const std::vector<char> weak{0, 0, 0, 1, 0, 0, 1};
    const std::vector<glm::dvec3> along(edges.size(), x);
    struct Case {
        const char* what;
        std::vector<AcrossRow> across;
        std::vector<char> left;
    };
    const Case cases[] = {
        {"nothing across", {}, weak},
        {"a row across that holds x and agrees", {row(2, 5, holdsAll, 0.008)}, {0, 0, 0, 0, 0, 0, 1}},
        {"the same either way round", {row(5, 1, holdsAll, -0.008)}, {0, 0, 0, 0, 0, 0, 1}},
        {"a row across that puts the yard 60 mm off along x", {row(2, 5, holdsAll, 0.06)}, weak},
        {"a row across that slides along x as well", {row(2, 5, holdsOnlyYz, 0.0)}, weak},
        {"a row within the yard", {row(4, 5, holdsAll, 0.0)}, weak},
        {"a row across that puts the yard 4 cm off across x", {AcrossRow{2, 5, holdsAll, {0.0, 0.04, 0.0}, 0.0}}, weak},
        {"a row across that reads the yard tilted 0.3 deg against the solve",
         {AcrossRow{2, 5, holdsAll, {0.005, 0.0, 0.0}, 0.3}},
         weak},
        {"a row across both bridges clears both", {row(1, 7, holdsAll, 0.0)}, {0, 0, 0, 0, 0, 0, 0}},
        {"a row from behind the far bridge to a scan behind the near one", {row(5, 7, holdsAll, 0.0)}, weak},
        {"once the near bridge is held, the far one's row to its scans holds it",
         {row(5, 7, holdsAll, 0.0), row(2, 4, holdsAll, 0.01)},
         {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(weakBridgesHeldAcross(edges, weak, along, {1}, c.across), c.left) << c.what;
    // Along its own weak direction only: a bridge weak along y is not held by a row that holds x.
    std::vector<glm::dvec3> alongY(edges.size(), glm::dvec3(0.0, 1.0, 0.0));
    const glm::dmat3 holdsOnlyX(glm::dvec3(1000.0, 0.0, 0.0), glm::dvec3(0.0), glm::dvec3(0.0, 0.0, 1000.0));
    EXPECT_EQ(weakBridgesHeldAcross(edges, weak, alongY, {1}, {row(2, 5, holdsOnlyX, 0.0)}), weak);
}

TEST(RegWorkflowRows, PassStepsRequeueCancelAndLandPoses) {
    std::vector<RegPair> rows(4, goodRow());
    rows[1].hand = 0;                       // refused by the Use box
    rows[2].hand = 0;
    rows[2].graphDropped = 1;               // refused by the solve
    rows[3].result.rmse = 1.0;              // refused by the gates
    auto accepted = [](const RegPair& r) { return pairPassesGates(r, RegGateSettings{}, RegGateContext{}); };
    std::vector<RegPair> pass = rows;
    EXPECT_EQ(requeueRefusedRows(pass, accepted), 2);
    EXPECT_EQ(pass[0].state, kPairPose);
    EXPECT_EQ(pass[1].state, kPairPose);    // the hand refusal stays out of later passes
    EXPECT_EQ(pass[2].state, kPairQueued);
    EXPECT_EQ(pass[2].hand, -1);
    EXPECT_EQ(pass[3].state, kPairQueued);
    // Every registered row too (Guided's joint solve): the accepted one the gates gave is read
    // again, one the Use box holds is not.
    std::vector<RegPair> every = rows;
    every.push_back(goodRow());
    every.back().hand = 1;
    EXPECT_EQ(requeueRefusedRows(every, accepted, nullptr, true), 3);
    EXPECT_EQ(every[0].state, kPairQueued);
    EXPECT_EQ(every[1].state, kPairPose);
    EXPECT_EQ(every[4].state, kPairPose);

    std::vector<RegPair> again = rows;
    requeueForRegisterAndSolve(again);
    EXPECT_EQ(again[1].hand, 0);            // the Use box's refusal survives
    EXPECT_EQ(again[2].hand, -1);           // the solve's goes back to the gates
    for (const RegPair& r : again) EXPECT_EQ(r.state, kPairQueued);

    again[0].state = kPairRunning;
    EXPECT_EQ(cancelQueuedRows(again), 3);
    EXPECT_EQ(again[0].state, kPairRunning);
    EXPECT_EQ(again[1].result.error, "cancelled");

    // B found 10 m east of A; the pose moves it 0.1 m north and turns it 2 degrees.
    RegPair r = goodRow();
    r.aAtStart = glm::translate(glm::dmat4(1.0), glm::dvec3(100, 0, 0));
    r.bAtStart = glm::translate(glm::dmat4(1.0), glm::dvec3(110, 0, 0));
    r.relativeAtFinding = glm::inverse(r.aAtStart) * r.bAtStart;
    RowStationFacts f;
    f.hasStation = true;
    f.station = glm::dvec3(110, 0, 1.5);
    f.findingB = r.bAtStart;
    f.otherStations = {glm::dvec3(100, 0, 1.5), glm::dvec3(130, 0, 1.5)};
    const glm::dmat4 M = glm::translate(glm::dmat4(1.0), glm::dvec3(110, 0.1, 0)) *
                         glm::rotate(glm::dmat4(1.0), glm::radians(2.0), glm::dvec3(0, 0, 1)) *
                         glm::translate(glm::dmat4(1.0), glm::dvec3(-110, 0, 0));
    landRowPose(r, M, f);
    EXPECT_NEAR(r.stationMove, 0.1, 1e-9);
    EXPECT_NEAR(r.turn, 2.0, 1e-9);
    EXPECT_NEAR(r.landing, std::hypot(10.0, 0.1), 1e-9);
    RegPair n = goodRow();
    n.result.rotationDeg = 3.0;
    landRowPose(n, glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0.5, 0)), RowStationFacts{});
    EXPECT_EQ(n.landing, kNoLanding);
    EXPECT_NEAR(n.stationMove, 0.5, 1e-12);
    EXPECT_EQ(n.turn, 3.0);
}

// A doorway pair read apart stopped 1.3 deg into a yard's tilt and is read again from where it
// landed: that reading moves B a little more from its landing, and the row keeps one move from
// where B stood (what the gates, the solve and Apply take) while its reach judges only the tilt
// the second reading took from its own start.
TEST(RegWorkflowRows, AReadingFromItsLandingIsOneMoveFromWhereItsScanStood) {
    const glm::dmat4 first = glm::translate(glm::dmat4(1.0), glm::dvec3(0.8, -0.2, 0.05)) *
                             glm::rotate(glm::dmat4(1.0), glm::radians(1.3), glm::dvec3(1, 0, 0));
    const glm::dmat4 second = glm::translate(glm::dmat4(1.0), glm::dvec3(0.01, 0.02, -0.004)) *
                              glm::rotate(glm::dmat4(1.0), glm::radians(0.4), glm::dvec3(0, 1, 0)) *
                              glm::rotate(glm::dmat4(1.0), glm::radians(0.1), glm::dvec3(0, 0, 1));
    RegResult r;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) r.rotation[size_t(3 * row + col)] = second[col][row];
        r.translation[size_t(row)] = second[3][row];
    }
    r.rotationDeg = rotationAngleDeg(second);
    resultFromMovedStart(r, first);
    const glm::dmat4 whole = resultMatrix(r);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(whole[c][k], (second * first)[c][k], 1e-12) << c << k;
    EXPECT_NEAR(r.rotationDeg, rotationAngleDeg(second * first), 1e-9);

    RegPair row = goodRow();
    row.aAtStart = glm::translate(glm::dmat4(1.0), glm::dvec3(100, 0, 0));
    row.bAtStart = glm::translate(glm::dmat4(1.0), glm::dvec3(110, 0, 0));
    landRowPose(row, whole, RowStationFacts{});
    const glm::dmat4 fromStart = glm::inverse(row.aAtStart) * row.bAtStart;
    const glm::dmat4 fromLanding = glm::inverse(row.aAtStart) * first * row.bAtStart;
    EXPECT_NEAR(readingTiltMoveDeg(row.aAtStart, fromLanding, row.measured), 0.4, 0.01);
    EXPECT_GT(readingTiltMoveDeg(row.aAtStart, fromStart, row.measured), 1.3);
}

// A yard (clouds 3, 4) joined to the house (1, 2) by pairs of little in common: every row between
// the two refused while the yard stood elsewhere is read again from the join, measured from where
// the join put its scans; what is accepted, refused by hand, inside one side or to a cloud of
// neither stays as it is.
TEST(RegWorkflowRows, TheRowsAcrossAJoinAreReadAgainFromIt) {
    struct Case {
        const char* what;
        uint64_t a, b;
        bool refusedByGates;
        int32_t hand;
        bool queued;
    };
    const Case cases[] = {
        {"house - yard, refused by the gates", 2, 3, true, -1, true},
        {"yard - house, refused by the gates", 4, 1, true, -1, true},
        {"house - yard, accepted", 1, 3, false, -1, false},
        {"house - yard, refused by hand", 2, 4, true, 0, false},
        {"inside the house", 1, 2, true, -1, false},
        {"inside the yard", 3, 4, true, -1, false},
        {"yard - a cloud of neither", 3, 9, true, -1, false},
    };
    std::vector<RegPair> rows;
    for (const Case& c : cases) {
        RegPair r = goodRow();
        r.idA = c.a;
        r.idB = c.b;
        r.hand = c.hand;
        if (c.refusedByGates) r.result.rmse = 1.0;
        rows.push_back(r);
    }
    auto accepted = [](const RegPair& r) { return pairPassesGates(r, RegGateSettings{}, RegGateContext{}); };
    const glm::dmat4 now = glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 4.0, 0.0));
    const int queued = requeueRowsAcrossJoin(rows, accepted, {3, 4}, {1, 2}, [&](const RegPair&) { return now; });
    int want = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        want += cases[i].queued;
        EXPECT_EQ(rows[i].state == kPairQueued, cases[i].queued);
        EXPECT_EQ(rows[i].readAcrossJoin, cases[i].queued);
        EXPECT_EQ(rows[i].relativeAtFinding == now, cases[i].queued);
    }
    EXPECT_EQ(queued, want);
    // The next run, or a pass's own requeue, reads them as any other row.
    std::vector<RegPair> again = rows;
    requeueForRegisterAndSolve(again);
    for (const RegPair& r : again) EXPECT_FALSE(r.readAcrossJoin);
}

// A row read inside a block whose reading slid its scanner off the block's layout (metres along a
// corridor's length, or past the block's capture within Max move) keeps that reading; read again from where
// its clouds stood for it, with the same options, it takes it instead of sliding the same way, and from
// anywhere else it is read again.
TEST(RegWorkflowRows, AReadingThatSlidOffItsBlockStandsForTheSameReadingAgain) {
    const glm::dvec3 station(3.0, 1.0, 1.5);
    const glm::dmat4 a = glm::translate(glm::dmat4(1.0), glm::dvec3(10.0, 0.0, 0.0));
    const glm::dmat4 b = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(14.0, 2.0, 0.0)), 0.3,
                                     glm::dvec3(0.0, 0.0, 1.0));
    struct Case {
        const char* what;
        bool withinBlock;
        int32_t hand;
        double moveM;   // the reading's station move
        glm::dvec3 bShift;  // B's transform now against the reading's start
        double bTurnDeg;
        double reachDeg;
        bool refineTilt;
        bool kept, standsNow;
        double turnDeg = 0.0;  // the reading's turn
    };
    const Case cases[] = {
        {"slid 4 m, clouds where they stood", true, -1, 4.2, {}, 0.0, 1.0, false, true, true},
        {"slid, the solve moved B 3 mm", true, -1, 4.2, {0.003, 0.0, 0.0}, 0.0, 1.0, false, true, true},
        {"slid, B now 2 cm away", true, -1, 4.2, {0.02, 0.0, 0.0}, 0.0, 1.0, false, true, false},
        {"slid, B now turned 0.1 deg", true, -1, 4.2, {}, 0.1, 1.0, false, true, false},
        {"slid, another tilt reach now", true, -1, 4.2, {}, 0.0, 0.3, false, true, false},
        {"slid, the tilt is refined now", true, -1, 4.2, {}, 0.0, 1.0, true, true, false},
        {"slid 1.85 m, within Max move", true, -1, 1.85, {}, 0.0, 1.0, false, true, true},
        {"slid 0.7 m, past the block's capture", true, -1, 0.7, {}, 0.0, 1.0, false, true, true},
        {"slid 0.7 m, B now 2 cm away", true, -1, 0.7, {0.02, 0.0, 0.0}, 0.0, 1.0, false, true, false},
        {"moved within the block's capture", true, -1, 0.3, {}, 0.0, 1.0, false, false, false},
        {"moved within the block's capture, turned 1.5 deg",
         true,
         -1,
         0.3,
         {},
         0.0,
         1.0,
         false,
         true,
         true,
         1.5},
        {"slid, read from where the scans stood apart", false, -1, 4.2, {}, 0.0, 1.0, false, false, false},
        {"slid, refused by hand", true, 0, 4.2, {}, 0.0, 1.0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegPair r = goodRow();
        r.state = kPairPose;
        r.withinBlock = c.withinBlock;
        r.hand = c.hand;
        r.stationMove = c.moveM;
        r.turn = c.turnDeg;
        const bool slid = readingSlidOffBlock(r, RegGateSettings{}.maxMove);
        EXPECT_EQ(slid, c.kept);
        if (slid) r.slid = {true, a, b, 1.0, false, r.result};
        const glm::dmat4 bNow =
            glm::rotate(glm::translate(glm::dmat4(1.0), c.bShift), glm::radians(c.bTurnDeg), glm::dvec3(0.0, 0.0, 1.0)) * b;
        EXPECT_EQ(slidReadingStandsNow(r, glm::inverse(a) * bNow, station, c.reachDeg, c.refineTilt), c.standsNow);
    }
    // A new run reads every row afresh.
    RegPair r = goodRow();
    r.slid.kept = true;
    std::vector<RegPair> rows{r};
    requeueForRegisterAndSolve(rows);
    EXPECT_FALSE(rows[0].slid.kept);
}

// A row read again from a join is no second path beside it against a doubt (it started short of
// any alike place), and along the directions it holds only where it holds each.
TEST(RegWorkflowRows, ARowReadFromAJoinIsAPathBesideItOnlyAlongWhatItHolds) {
    struct Case {
        const char* what;
        bool acrossJoin;
        double condT;
        bool forDoubt, path;
    };
    const Case cases[] = {
        {"a row of the passes, against a doubt", false, 0.3, true, true},
        {"a weak row of the passes, along", false, 0.05, false, true},
        {"read from the join, against a doubt", true, 0.3, true, false},
        {"read from the join, holding every direction, along", true, 0.3, false, true},
        {"read from the join, weak along one, along", true, 0.05, false, false},
        {"read from the join, its hold not read, along", true, 0.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegPair r = goodRow();
        r.readAcrossJoin = c.acrossJoin;
        r.result.condT = c.condT;
        EXPECT_EQ(rowIsPathBesideJoin(r, c.forDoubt), c.path);
    }
}

// Three scans opened at one spot, the pass joining 1-2 and 2-3 with moves of 1.6 m each: the
// row 1-3 moved 3.2 m from where they were opened, past Max move. Queued again, it is judged
// from where the pass's pairs put its scans, and a pose that agrees with them passes; a row
// onto a scan no pair holds still measures from where it was opened.
TEST(RegWorkflowRows, ALoopRowIsJudgedFromWhereThePassPutItsScans) {
    auto row = [](uint64_t a, uint64_t b) {
        RegPair r = goodRow();
        r.idA = a;
        r.idB = b;
        r.used = 1;
        return r;
    };
    std::vector<RegPair> rows = {row(1, 2), row(2, 3), row(1, 3), row(3, 4)};
    rows[2].used = rows[3].used = 0;
    rows[2].stationMove = rows[3].stationMove = 3.2;
    auto accepted = [](const RegPair& r) { return pairPassesGates(r, RegGateSettings{}, RegGateContext{}); };
    const glm::dmat4 east = glm::translate(glm::dmat4(1.0), glm::dvec3(3.2, 0, 0));
    EXPECT_EQ(requeueRefusedRows(rows, accepted, [&](const RegPair&) { return east; }), 2);
    EXPECT_EQ(rows[2].relativeAtFinding, east);
    EXPECT_EQ(rows[3].relativeAtFinding, glm::dmat4(1.0));

    RowStationFacts f;
    f.hasStation = true;
    f.station = glm::dvec3(0, 0, 1.5);
    f.findingB = glm::dmat4(1.0);
    for (RegPair* r : {&rows[2], &rows[3]}) {
        r->state = kPairPose;
        r->result = goodRow().result;
        r->aAtStart = glm::dmat4(1.0);
        r->bAtStart = east;
        landRowPose(*r, glm::dmat4(1.0), f);
    }
    EXPECT_NEAR(rows[2].stationMove, 0.0, 1e-9);
    EXPECT_TRUE(accepted(rows[2]));
    EXPECT_NEAR(rows[3].stationMove, 3.2, 1e-9);
    EXPECT_FALSE(accepted(rows[3]));
}

// A row measured weak along x, its source cloud since turned a quarter about z by a solve: the
// weak direction turns with it to y. A figure that is not a number leaves the row no shape.
TEST(RegWorkflowRows, ARowsInformationTurnsWithItsSourceCloud) {
    RegPair row;
    const double firm[3] = {1.0, 100.0, 100.0};
    for (int k = 0; k < 3; ++k) row.result.information[size_t((3 + k) * 7)] = firm[k];
    const glm::dmat4 turned = glm::rotate(glm::dmat4(1.0), M_PI / 2.0, glm::dvec3(0, 0, 1));
    struct Case {
        glm::dmat4 atStart, now;
        double xx, yy;
    };
    for (const Case& c : {Case{glm::dmat4(1.0), glm::dmat4(1.0), 1.0, 100.0}, Case{glm::dmat4(1.0), turned, 100.0, 1.0},
                          Case{turned, turned, 1.0, 100.0}}) {
        row.bAtStart = c.atStart;
        const glm::dmat3 m = pairTranslationInformation(row, c.now);
        EXPECT_NEAR(m[0][0], c.xx, 1e-9);
        EXPECT_NEAR(m[1][1], c.yy, 1e-9);
        EXPECT_NEAR(m[2][2], 100.0, 1e-9);
    }
    row.bAtStart = glm::dmat4(1.0);
    row.result.information[7] = kNaN;  // a rotation figure is not used
    EXPECT_NEAR(pairTranslationInformation(row, glm::dmat4(1.0))[0][0], 1.0, 1e-9);
    row.result.information[21] = kNaN;
    EXPECT_EQ(pairTranslationInformation(row, glm::dmat4(1.0)), glm::dmat3(0.0));
}

// A row's last reading stands for the reading it would make now only from the very same inputs:
// a hair of a move, another option, a reloaded cloud or another run reads it again.
TEST(WorkflowRows, LastReadingStandsOnlyForTheSameInputs) {
    const auto a = std::make_shared<LoadedOctree>(), b = std::make_shared<LoadedOctree>();
    const glm::dmat4 aAt = glm::translate(glm::dmat4(1.0), glm::dvec3(3.0, 1.0, 0.0));
    const glm::dmat4 bAt = glm::rotate(glm::dmat4(1.0), 0.3, glm::dvec3(0.0, 0.0, 1.0));
    const glm::dmat4 moved = glm::translate(glm::dmat4(1.0), glm::dvec3(1e-9, 0.0, 0.0));
    RegParams p;
    RegParams tight = p;
    tight.capture = kWithinBlockCaptureM;
    struct Case {
        const char* what;
        bool landed;
        int32_t run;
        std::shared_ptr<LoadedOctree> cloudB;
        glm::dmat4 aNow, bNow, from;
        const RegParams* params;
        bool stands;
    };
    const Case cases[] = {
        {"the same inputs", true, 2, b, aAt, bAt, glm::dmat4(1.0), &p, true},
        {"not landed", false, 2, b, aAt, bAt, glm::dmat4(1.0), &p, false},
        {"read in another run", true, 3, b, aAt, bAt, glm::dmat4(1.0), &p, false},
        {"B reloaded", true, 2, std::make_shared<LoadedOctree>(), aAt, bAt, glm::dmat4(1.0), &p, false},
        {"A moved a nanometre", true, 2, b, moved * aAt, bAt, glm::dmat4(1.0), &p, false},
        {"both moved alike", true, 2, b, moved * aAt, moved * bAt, glm::dmat4(1.0), &p, false},
        {"read from where it landed", true, 2, b, aAt, bAt, moved, &p, false},
        {"read inside a block now", true, 2, b, aAt, bAt, glm::dmat4(1.0), &tight, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LastReading k{2, c.landed, a, b, aAt, bAt, glm::dmat4(1.0), p, {}};
        EXPECT_EQ(lastReadingStandsNow(k, c.run, a, c.cloudB, c.aNow, c.bNow, c.from, *c.params), c.stands);
    }
    LastReading closed{2, true, std::make_shared<LoadedOctree>(), b, aAt, bAt, glm::dmat4(1.0), p, {}};
    EXPECT_FALSE(lastReadingStandsNow(closed, 2, a, b, aAt, bAt, glm::dmat4(1.0), p));
}
