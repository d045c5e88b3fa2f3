// The words the registration shows: the survey order's rule, each cloud's state word and the
// panel's first line, the Alignment dialog's summary, and the bundle bridge's decisions with the
// lines it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/align_summary.h"
#include "registration/workflow/bundle_bridge.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/survey_order.h"

using namespace tolm;

namespace {

// The bundle link of row `row` between clouds a and b, its pose the truth's with error, each
// side standing where `laid` has it.
BundleLink laidLink(size_t row, size_t a, size_t b, const glm::dmat4& error, const std::vector<int64_t>& side,
                    const std::map<int64_t, glm::dmat4>& laid, const std::vector<glm::dmat4>& truth) {
    BundleLink l;
    l.row = row;
    l.sideA = side[a];
    l.sideB = side[b];
    l.worldA = laid.at(l.sideA) * truth[a];
    l.worldB = laid.at(l.sideB) * truth[b];
    l.measured = glm::inverse(truth[a]) * truth[b] * error;
    return l;
}

// A scan without a scan time.
const double kNoTime = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(RegWorkflowRows, SurveyOrderByTimeElseByNameDigits) {
    bool timed = true;
    auto order = surveyOrder({{1, kNoTime, "Scan10"}, {2, kNoTime, "Scan9"}, {3, kNoTime, "Hall"}}, &timed);
    EXPECT_FALSE(timed);
    EXPECT_EQ(order.at(2), 0);
    EXPECT_EQ(order.at(1), 1);
    EXPECT_EQ(order.count(3), 0u);
    order = surveyOrder({{1, kNoTime, "Scan010"}, {2, kNoTime, "Scan009"}}, &timed);
    EXPECT_EQ(order.at(2), 0);
    order = surveyOrder({{1, 30.0, "b1"}, {2, 10.0, "a2"}, {3, 20.0, "c"}}, &timed);
    EXPECT_TRUE(timed);
    EXPECT_EQ(order.at(2), 0);
    EXPECT_EQ(order.at(3), 1);
    EXPECT_EQ(order.at(1), 2);
    // One scan without a time: the job is ordered by names.
    order = surveyOrder({{1, 30.0, "s2"}, {2, kNoTime, "s1"}}, &timed);
    EXPECT_FALSE(timed);
    EXPECT_EQ(order.at(2), 0);
}

// Only the fixed cloud reads "fixed": a locked cloud the solve held where it stood does not claim
// to stay (a refine moves it once it is unlocked).
TEST(RegWorkflowRows, OnlyTheFixedCloudReadsFixed) {
    EXPECT_STREQ(solveStateWord(1, true), "fixed");
    EXPECT_STREQ(solveStateWord(1, false), "held where it stood");
    EXPECT_STREQ(solveStateWord(2, false), "solved");
    EXPECT_STREQ(solveStateWord(3, false), "not connected");
    EXPECT_STREQ(solveStateWord(kSolveApart, false), "separate bundle");
    EXPECT_STREQ(solveStateWord(kSolveUnchecked, false), "not placed until checked");
    // The panel's first line counts them as the rows read.
    EXPECT_EQ(regStateSummary({1, 1, 0, 0, 0, 1}), "1 cloud: 1 fixed, 0 solved, 0 not connected, 1 without a pair or connection");
    EXPECT_EQ(regStateSummary({47, 1, 2, 44, 0, 0}),
              "47 clouds: 1 fixed, 2 held where they stood, 44 solved, 0 not connected, 0 without a pair or connection");
}

// The Alignment dialog's summary: a bundle is claimed only when a pose was applied, and the
// carried and locked members are counted in their own line.
TEST(RegWorkflowRows, AlignSummaryClaimsABundleOnlyWhenSomethingMoved) {
    const struct {
        AlignTally tally;
        std::vector<std::string> lines;
    } cases[] = {
        {{0, 0, 0},
         {"Nothing moved: no transform was applied and no bundle was made.",
          "The Result column says why for each cloud."}},
        {{0, 2, 1},
         {"Nothing moved: no transform was applied and no bundle was made.",
          "The Result column says why for each cloud."}},
        {{1, 0, 0},
         {"1 transform applied. The aligned clouds are now a bundle with 'ref' (Layers panel);",
          "the connection is saved with the project. Keep them there, or put them back."}},
        {{2, 1, 2},
         {"2 transforms applied. The aligned clouds are now a bundle with 'ref' (Layers panel);",
          "the connection is saved with the project. Keep them there, or put them back.",
          "1 bundle member carried along by the same step; 2 locked members left where they were."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alignSummaryLines(c.tally, "ref"), c.lines) << c.tally.applied;
        EXPECT_EQ(alignRunCanRevert(c.tally), c.tally.applied > 0);
    }
}

// The card's marks after a cloud's name: the fixed cloud says "fixed" once, whatever its lock;
// every other cloud its lock and its state of the last solve.
TEST(RegWorkflowRows, TheFixedCloudReadsFixedOnce) {
    const struct {
        bool fixed, locked;
        int32_t state;
        const char* marks;
    } cases[] = {
        {true, true, 1, "  (fixed)  [locked]"},
        {true, false, 1, "  (fixed)"},
        {true, false, -1, "  (fixed)"},
        {true, false, 3 | (2 << 4), "  (fixed)  [not connected]"},
        {false, true, 1, "  [locked]  [held where it stood]"},
        {false, false, 2 | (1 << 4), "  [solved]"},
        {false, false, -1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(batchCloudMarks(c.fixed, c.locked, c.state), c.marks) << c.marks;
}

// A bundle apart is placed where two pairs of little in common agree, and no other place has as
// many: one pair alone, two that disagree, or a tie of two places leaves it apart.
TEST(BundleBridge, TwoPairsThatAgreePlaceTheBundle) {
    const glm::dvec3 at(20.0, 5.0, 1.6);
    auto move = [](double x, double yawDeg) {
        return glm::translate(glm::dmat4(1.0), glm::dvec3(x, 0.0, 0.0)) *
               glm::rotate(glm::dmat4(1.0), glm::radians(yawDeg), glm::dvec3(0.0, 0.0, 1.0));
    };
    struct Case {
        const char* what;
        std::vector<glm::dmat4> shifts;
        std::vector<size_t> want;
    };
    const Case cases[] = {
        {"two agree", {move(1.0, 2.0), move(1.003, 2.01)}, {0, 1}},
        {"two agree, a third elsewhere", {move(1.0, 2.0), move(4.0, 9.0), move(1.002, 2.0)}, {0, 2}},
        {"one alone", {move(1.0, 2.0)}, {}},
        {"two a metre apart", {move(1.0, 2.0), move(2.0, 2.0)}, {}},
        // 0.2 deg about the origin is 7 cm at the bundle 20 m off.
        {"two a fifth of a degree apart", {move(1.0, 2.0), move(1.0, 2.2)}, {}},
        {"a tie of two places", {move(1.0, 2.0), move(1.0, 2.0), move(3.0, 0.0), move(3.0, 0.0)}, {}},
        // Rows 5 and up are not sure of their pose: taken where they read the place, never
        // settling one.
        {"an unsure row reads the place", {move(1.0, 2.0), move(1.0, 2.0), move(9.0, 0.0), {}, {}, move(1.001, 2.0)}, {0, 1, 5}},
        {"an unsure row elsewhere", {move(1.0, 2.0), move(1.0, 2.0), move(9.0, 0.0), {}, {}, move(2.0, 2.0)}, {0, 1}},
        {"two unsure rows alone", {{}, {}, {}, {}, {}, move(1.0, 2.0), move(1.0, 2.0)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BundleBridgeRow> rows;
        // An identity shift in a case past the first four stands for no row.
        for (size_t i = 0; i < c.shifts.size(); ++i)
            if (i < 4 || c.shifts[i] != glm::dmat4(1.0)) rows.push_back({i, c.shifts[i], at, i < 5});
        std::vector<size_t> got;
        for (size_t k : bundleBridgeRows(rows)) got.push_back(rows[k].row);
        EXPECT_EQ(got, c.want);
    }
    // A row reads the layout within 2 cm and 0.05 deg at its source's centre (20 m off here).
    const glm::dmat4 solved = move(20.0, 30.0);
    EXPECT_TRUE(rowReadsLayout(move(20.005, 30.01), solved, glm::dvec3(0.0)));
    EXPECT_FALSE(rowReadsLayout(move(20.03, 30.0), solved, glm::dvec3(0.0)));
    EXPECT_FALSE(rowReadsLayout(move(20.0, 30.07), solved, glm::dvec3(0.0)));
    EXPECT_TRUE(rowReadsLayout(move(20.0, 30.04), solved, glm::dvec3(0.0)));
    EXPECT_FALSE(rowReadsLayout(move(20.0, 30.04), solved, glm::dvec3(40.0, 0.0, 0.0)));  // 0.04 deg is 2.8 cm 40 m out
    EXPECT_EQ(bundleBridgeNote({"d - y1", "w - y2"}),
              "2 pairs that share little joined what stood apart to the block (d - y1, w - y2): each alone had too "
              "little in common to be taken, and they put it in one place.");
}

// A yard laid in bundles apart, each a few degrees off: bundle 1 shares two agreeing pairs with
// the block, bundle 2 only with bundle 1 (its far side sees no house), bundle 3 one pair with
// the block and one with bundle 2. Across bundles, each joins through what is joined already;
// without, only bundle 1 joins.
TEST(BundleBridge, AYardOfBundlesApartJoinsThroughEachOther) {
    auto pose = [](double x, double y, double yawDeg) {
        return glm::translate(glm::dmat4(1.0), glm::dvec3(x, y, 0.0)) *
               glm::rotate(glm::dmat4(1.0), glm::radians(yawDeg), glm::dvec3(0.0, 0.0, 1.0));
    };
    // The clouds' true poses and the part each stands in: 0 the block, then 1-3.
    const std::vector<glm::dmat4> truth = {pose(0, 0, 0),   pose(8, 0, 10),  pose(20, 2, 0),  pose(22, 12, 5),
                                           pose(24, 30, 0), pose(20, 40, 0), pose(2, 30, 40), pose(8, 38, 0)};
    const std::vector<int64_t> side = {-1, -1, 1, 1, 2, 2, 3, 3};
    // Where each part was laid: metres and degrees off the truth, the block where it is.
    const std::map<int64_t, glm::dmat4> laid = {
        {-1, glm::dmat4(1.0)}, {1, pose(1.2, -0.8, 4.0)}, {2, pose(-1.5, 0.6, -10.0)}, {3, pose(0.7, 1.1, 3.0)}};
    struct Pair {
        size_t a, b;
        glm::dmat4 error;  // the pose's own error (b in a's frame)
    };
    const glm::dmat4 right(1.0), metreOff = pose(1.0, 0.0, 0.0);
    struct Case {
        const char* what;
        std::vector<Pair> pairs;
        bool acrossBundles;
        std::vector<int64_t> joined;
        std::vector<size_t> taken;
    };
    const std::vector<Pair> yard = {{0, 2, right}, {1, 3, right}, {2, 4, right}, {3, 5, right}, {0, 6, right},
                                    {5, 7, right}};
    const Case cases[] = {
        {"across bundles", yard, true, {1, 2, 3}, {0, 1, 2, 3, 4, 5}},
        {"only the block's own pairs", yard, false, {1}, {0, 1}},
        {"bundle 2 read a metre apart by its two pairs",
         {{0, 2, right}, {1, 3, right}, {2, 4, right}, {3, 5, metreOff}},
         true,
         {1},
         {0, 1}},
        {"bundles 2 and 3 agree, neither reaches the block", {{2, 4, right}, {3, 5, right}, {5, 6, right}, {4, 7, right}}, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BundleLink> links;
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            const Pair& p = c.pairs[i];
            links.push_back(laidLink(i, p.a, p.b, p.error, side, laid, truth));
        }
        std::vector<int64_t> joined;
        std::vector<size_t> taken = bundleChainLinks(links, -1, c.acrossBundles, &joined);
        std::sort(taken.begin(), taken.end());
        std::sort(joined.begin(), joined.end());
        EXPECT_EQ(joined, c.joined);
        EXPECT_EQ(taken, c.taken);
    }
}

// A yard's far side the solve holds only by yard pairs that cannot tell along the house front,
// standing turned 0.1 deg about where those pairs put it: pairs refused only for their share
// place it where the sure ones agree and come from more than one scan of the block; pairs all
// from one scan, read about its lever alone, leave it as it stood (and named).
TEST(BundleBridge, AFarSideHeldAlongByNothingIsPlacedFromMoreThanOneScanOfTheBlock) {
    auto pose = [](double x, double y, double yawDeg) {
        return glm::translate(glm::dmat4(1.0), glm::dvec3(x, y, 0.0)) *
               glm::rotate(glm::dmat4(1.0), glm::radians(yawDeg), glm::dvec3(0.0, 0.0, 1.0));
    };
    // Clouds 0-1: two doorway scans of the block; 2-3 the far side (part 2), 4 a scan of part 4.
    const std::vector<glm::dmat4> truth = {pose(0, 0, 0), pose(6, 0, 90), pose(4, 18, 0), pose(14, 20, 30),
                                           pose(-12, 10, 0)};
    const std::vector<int64_t> side = {-1, -1, 2, 2, 4};
    const std::map<int64_t, glm::dmat4> stood = {
        {-1, glm::dmat4(1.0)}, {2, pose(0.02, -0.01, 0.1)}, {4, pose(0.01, 0.03, -0.08)}};
    struct Pair {
        size_t a, b;
        glm::dmat4 error;
        bool sure = true;
    };
    const glm::dmat4 right(1.0), metreOff = pose(1.0, 0.0, 0.0), hundredth = pose(0.003, 0.0, 0.01);
    struct Case {
        const char* what;
        std::vector<Pair> pairs;
        std::vector<size_t> taken;
    };
    const Case cases[] = {
        {"two doorways agree", {{0, 2, right}, {1, 3, hundredth}}, {0, 1}},
        {"two pairs of one doorway", {{0, 2, right}, {0, 3, right}}, {}},
        {"two doorways a metre apart", {{0, 2, right}, {1, 3, metreOff}}, {}},
        {"the second doorway's pair not sure", {{0, 2, right}, {0, 3, right}, {1, 3, right, false}}, {}},
        {"a third pair not sure reads the place", {{0, 2, right}, {1, 2, right}, {0, 3, hundredth, false}}, {0, 1, 2}},
        {"the part seen twice, the other once", {{0, 2, right}, {1, 3, right}, {1, 4, right}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BundleLink> links;
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            const Pair& p = c.pairs[i];
            BundleLink l = laidLink(i, p.a, p.b, p.error, side, stood, truth);
            l.sure = p.sure;
            l.idA = p.a;
            l.idB = p.b;
            links.push_back(l);
        }
        std::vector<int64_t> joined;
        EXPECT_EQ(unheldPartLinks(links, -1, &joined), c.taken);
        EXPECT_EQ(joined.empty(), c.taken.empty());
    }
    EXPECT_EQ(unheldPartNote({"d - y1", "w - y2"}),
              "2 pairs that share little, from more than one scan of the block, placed what only pairs that cannot "
              "tell where along one direction they stand held (d - y1, w - y2): taken into the solve with the rest.");
}

// A yard laid through a laid part and joined to the block, whose join the solve after it did not
// keep whole (it dropped one of the join's rows): a bundle two lays make, bound by a pass pair,
// is cut at that pair so each lay is joined by its own rows; a bundle of one lay keeps none of its
// join's rows; a bundle no later lay stood there, or a join kept whole, stands.
TEST(BundleBridge, ALaidJoinTheSolveDidNotKeepWholeIsUndone) {
    auto link = [](size_t row, int64_t far, uint64_t idA, uint64_t idB) {
        BundleLink l;
        l.row = row;
        l.sideA = -1;
        l.sideB = far;
        l.idA = idA;
        l.idB = idB;
        return l;
    };
    // Clouds 1-2 of the block; 10-11 one lay, 12-13 another, in bundle 5; 20-21 bundle 6.
    const std::vector<BundleLink> links = {link(0, 5, 1, 10), link(1, 5, 2, 12), link(2, 5, 1, 13),
                                           link(3, 6, 1, 20), link(4, 6, 2, 21)};
    const std::vector<std::pair<uint64_t, int64_t>> sides = {{10, 5}, {11, 5}, {12, 5}, {13, 5}, {20, 6}, {21, 6}};
    const std::vector<BindingRow> binding = {{7, 10, 11}, {8, 11, 12}, {9, 20, 21}};
    const std::vector<std::pair<uint64_t, int32_t>> twoLays = {{10, 0}, {11, 0}, {12, 1}, {13, 1}};
    const std::vector<std::pair<uint64_t, int32_t>> oneLay = {{10, 0}, {11, 0}, {12, 0}, {13, 0}};
    const std::vector<std::pair<uint64_t, int32_t>> bundle6Laid = {{20, 2}, {21, 2}};
    const std::vector<std::pair<uint64_t, int32_t>> bothLaid = {{10, 0}, {11, 0}, {12, 1}, {13, 1}, {20, 2}, {21, 2}};
    struct Case {
        const char* what;
        std::vector<size_t> taken;
        std::vector<uint8_t> dropped;
        std::vector<std::pair<uint64_t, int32_t>> laid;
        std::vector<size_t> cutBinding, refuseJoin;
        std::vector<int32_t> later{0, 1, 2};
    };
    const Case cases[] = {
        {"two lays, a row dropped: cut at the pair binding them", {0, 1, 2}, {0, 0, 1}, twoLays, {1}, {}},
        {"two lays, the join kept whole", {0, 1, 2}, {0, 0, 0}, twoLays, {}, {}},
        {"one lay, a row dropped: its join's rows refused", {0, 1, 2}, {0, 1, 0}, oneLay, {}, {0, 1, 2}},
        {"no lay stood the bundle there", {3, 4}, {1, 0}, twoLays, {}, {}},
        {"a laid bundle's row dropped, another bundle's kept", {0, 1, 3, 4}, {1, 0, 0, 0}, oneLay, {}, {0, 1}},
        {"the other bundle laid, its row dropped", {0, 1, 3, 4}, {0, 0, 0, 1}, bundle6Laid, {}, {3, 4}},
        {"both bundles laid: the one with most rows dropped, alone", {0, 1, 2, 3, 4}, {0, 1, 1, 1, 0}, bothLaid, {1}, {}},
        {"both bundles laid, the other's rows dropped most", {0, 1, 2, 3, 4}, {1, 0, 0, 1, 1}, bothLaid, {}, {3, 4}},
        {"two lays, neither through a laid part", {0, 1, 2}, {0, 0, 1}, twoLays, {}, {}, {}},
        {"one lay, not through a laid part", {0, 1, 2}, {0, 1, 0}, oneLay, {}, {}, {1}},
        {"the first lays' bundle stands, the later lay's is undone", {0, 1, 2, 3, 4}, {1, 1, 0, 1, 0}, bothLaid, {}, {3, 4}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LaidJoinCut cut = bentLaidJoins(links, c.taken, c.dropped, -1, sides, c.laid, c.later, binding);
        EXPECT_EQ(cut.cutBinding, c.cutBinding);
        EXPECT_EQ(cut.refuseJoin, c.refuseJoin);
    }
}
