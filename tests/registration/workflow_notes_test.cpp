// What the solve says and what it calls placed: the pose graph's summary, every cloud left out
// named, the states of scans a doubted pair or a refused final refine leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"

using namespace tolm;

namespace {
const double kNotANumber = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(RegWorkflowRows, EdgeWeightsLeaveNaNOutAndTheSummaryReadsOneUndo) {
    RegResult r;
    r.rmse = 0.01;
    r.fitness = 0.5;
    EXPECT_NEAR(pairEdgeWeight(r), 0.5 / 0.0002, 1e-6);
    r.colour = 0.1;
    EXPECT_NEAR(pairEdgeWeight(r), 0.2 * 0.5 / 0.0002, 1e-6);
    r.rmse = kNotANumber;
    EXPECT_EQ(pairEdgeWeight(r), 0.0);
    EXPECT_DOUBLE_EQ(upperMedian({0.01, 0.02}) * 4.0, 0.08);

    RegSolveSummaryIn in;
    in.pass = 2;
    in.moved = 1;
    in.report.solved = 1;
    in.report.edges = 1;  // the edges left
    in.report.rejected = 2;
    in.report.rounds = 1;
    in.floor = 0.08;
    const std::string s = poseGraphSummary(in);
    EXPECT_NE(s.find("Pose graph (pass 2): 1 cloud moved"), std::string::npos) << s;
    EXPECT_NE(s.find("One Ctrl+Z undoes the whole solve."), std::string::npos);
    EXPECT_NE(s.find("raised to 0.080 m"), std::string::npos);
    EXPECT_NE(s.find("WARNING: most edges"), std::string::npos);
    // Two rejected of five: most were kept.
    in.report.edges = 3;
    EXPECT_EQ(poseGraphSummary(in).find("WARNING"), std::string::npos) << poseGraphSummary(in);

    // Nothing free to move: said plainly, with the misfit the pairs measure.
    in.moved = 0;
    in.report.solved = 0;
    in.report.rmsM = 0.6;
    in.report.maxDeg = 3.8;
    const std::string none = poseGraphSummary(in);
    EXPECT_EQ(none.rfind("Pose graph (pass 2): nothing moved -- every cloud the pairs join is locked or fixed", 0), 0u)
        << none;
    EXPECT_NE(none.find("0.6000 m"), std::string::npos) << none;
    EXPECT_NE(none.find("3.800 deg"), std::string::npos) << none;
}

// However many clouds a run leaves out, each is named in what it says: no list stops short.
TEST(RegWorkflowRows, EveryCloudLeftOutIsNamed) {
    for (size_t count : {0u, 1u, 6u, 7u, 20u}) {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) names.push_back("station_" + std::to_string(i + 1));
        const std::string unplaced = unplacedCloudsNote(names);
        RegSolveSummaryIn in;
        in.moved = 1;
        in.report.solved = 1;
        in.apart = names;
        in.apartBundles = 1;
        in.notConnected = names;
        const std::string summary = poseGraphSummary(in);
        if (count == 0) {
            EXPECT_EQ(unplaced, "");
            EXPECT_EQ(summary.find("NOT"), std::string::npos) << summary;
            continue;
        }
        EXPECT_EQ(unplaced.rfind("Not placed with any other cloud: station_1", 0), 0u) << unplaced;
        EXPECT_EQ(unplaced.substr(unplaced.size() - (names.back().size() + 1)), names.back() + ".") << unplaced;
        EXPECT_EQ(unplaced.find("..."), std::string::npos) << unplaced;
        EXPECT_NE(summary.find("NOT PLACED: " + std::to_string(count) + " cloud"), std::string::npos) << summary;
        EXPECT_NE(summary.find("NOT CONNECTED: " + std::to_string(count) + " cloud"), std::string::npos) << summary;
        for (const std::string& n : names) {
            EXPECT_NE(unplaced.find(n + (n == names.back() ? "." : ",")), std::string::npos) << count << " " << n;
            // Once in the bundle list and once in the list of clouds no pair holds.
            const size_t first = summary.find(n + (n == names.back() ? ")" : ","));
            ASSERT_NE(first, std::string::npos) << summary;
            EXPECT_NE(summary.find(n + (n == names.back() ? ")" : ","), first + 1), std::string::npos) << summary;
        }
    }
}

// A final refine refused for moves its misfit does not explain finds the scans it would move off
// where the solve put them (a yard's heading along a chain of sparse pairs, a house part hung on a
// pair wrong in tilt): a solved one of those is not placed until checked, the fixed, the held and
// the supported moves stay as the solve left them, and every one named is said. A refine that
// would move most of the solved scans tells nothing of one of them.
TEST(RegWorkflowRows, AScanTheRefusedFinalRefineWouldMoveIsNotCalledPlaced) {
    struct Case {
        int32_t state;          // the solve's code (bundle 1 above the low four bits)
        double movedMm, turnedDeg, reachM, rmsBeforeMm;
        bool named;
    };
    const Case cases[] = {
        {1, 30.0, 0.0, 0.0, 4.0, false},            // the fixed cloud
        {0x10 | 2, 26.4, 0.0, 0.0, 8.3, true},      // a yard scan 26 mm on 8 mm of misfit
        {0x10 | 2, 8.0, 0.0, 0.0, 4.0, false},      // a move its misfit explains
        {0x10 | 2, 4.0, 0.0, 0.0, 1.0, false},      // below the floor of scanner noise
        {0x10 | 2, 2.0, 0.1, 20.0, 5.0, true},      // turned 0.1 deg at 20 m: 35 mm at its points
        {kSolveApart, 50.0, 0.0, 0.0, 4.0, false},  // already a bundle apart
        {kSolveUnchecked, 50.0, 0.0, 0.0, 4.0, false},
        {0x20 | 2, 1.0, 0.0, 0.0, 4.0, false},
        {0x20 | 2, 0.0, 0.0, 0.0, 4.0, false},
    };
    std::vector<RefineRow> rows;
    std::vector<uint64_t> ids;
    std::unordered_map<uint64_t, int32_t> states;
    for (size_t i = 0; i < std::size(cases); ++i) {
        RefineRow r;
        r.name = "scan_" + std::to_string(i);
        r.moved = cases[i].movedMm / 1000.0;
        r.turned = cases[i].turnedDeg;
        r.reach = cases[i].reachM;
        r.rmsBefore = cases[i].rmsBeforeMm / 1000.0;
        rows.push_back(r);
        ids.push_back(100 + i);
        states[100 + i] = cases[i].state;
    }
    rows.push_back(rows[1]);
    ids.push_back(999);  // a scan the solve has no state for
    const std::vector<uint64_t> named = unheldByTheRefine(rows, ids, states);
    std::vector<uint64_t> want;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int32_t expected = cases[i].named ? (cases[i].state & ~15) | kSolveUnchecked : cases[i].state;
        EXPECT_EQ(states[100 + i], expected) << i;
        if (cases[i].named) want.push_back(100 + i);
    }
    EXPECT_EQ(named, want);
    EXPECT_EQ(states.count(999), 0u);
    // Most of the solved scans moved (a robot's corridor, 45-55 mm on 15 mm each): none named.
    std::unordered_map<uint64_t, int32_t> corridor{{1, 1}, {2, 2}, {3, 2}};
    const std::vector<RefineRow> trade = {rows[0], rows[1], rows[1]};
    EXPECT_TRUE(unheldByTheRefine(trade, {1, 2, 3}, corridor).empty());
    EXPECT_EQ(corridor[2], 2);
    EXPECT_EQ(corridor[3], 2);
    EXPECT_EQ(unheldByTheRefineNote({}), "");
    std::vector<std::string> names;
    for (int i = 1; i <= 7; ++i) names.push_back("out_ring_0" + std::to_string(i));
    const std::string note = unheldByTheRefineNote(names);
    EXPECT_EQ(note.rfind("  NOT PLACED: 7 scans the final Refine V3 would move", 0), 0u) << note;
    EXPECT_NE(note.find("(out_ring_01, out_ring_02, out_ring_03, out_ring_04, out_ring_05, out_ring_06, out_ring_07)"),
              std::string::npos)
        << note;
    EXPECT_NE(unheldByTheRefineNote({"grid_01_00"}).find("(grid_01_00), left where the solve put it"),
              std::string::npos);
}

// A final refine taken for its block's move names each solved scan of the block whose own move
// shows with its partners' more than twice what it took out of its misfit; a scan whose move
// the fit measured, or that moved within its misfit, stays solved. Figures of a real yard
// (moved, misfit before and after, shown alone and with its partners, mm).
TEST(RegWorkflowRows, AScanOfATakenBlockWhoseMoveShowsMoreThanItTookIsNotCalledPlaced) {
    struct Case {
        int32_t state;
        double movedMm, beforeMm, afterMm, aloneMm, withPartnersMm;
        bool named;
    };
    const Case cases[] = {
        {0x10 | 2, 32.1, 8.3, 4.3, 5.8, 7.1, false},   // set right with its block: showed what it took out
        {0x10 | 2, 33.2, 7.3, 6.2, 17.6, 13.9, true},  // left 18 mm off: showed 14 mm, took out 4
        {0x10 | 2, 2.0, 4.5, 4.3, 1.0, 3.0, false},    // within its misfit
        {0x10 | 2, 20.2, 5.4, 4.5, 10.5, 2.7, false},  // a move its matches measured
        {1, 33.2, 7.3, 6.2, 17.6, 13.9, false},        // the fixed cloud
        {kSolveUnchecked, 33.2, 7.3, 6.2, 17.6, 13.9, false},
    };
    std::vector<RefineRow> rows;
    std::vector<uint64_t> ids;
    std::unordered_map<uint64_t, int32_t> states;
    for (size_t i = 0; i < std::size(cases); ++i) {
        RefineRow r;
        r.moved = cases[i].movedMm / 1000.0;
        r.rmsBefore = cases[i].beforeMm / 1000.0;
        r.rmsAfter = cases[i].afterMm / 1000.0;
        r.moveMisfit = cases[i].aloneMm / 1000.0;
        r.moveMisfitWithPartners = cases[i].withPartnersMm / 1000.0;
        rows.push_back(r);
        ids.push_back(100 + i);
        states[100 + i] = cases[i].state;
    }
    std::vector<uint64_t> want;
    for (size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].named) want.push_back(100 + i);
    EXPECT_EQ(unmeasuredInTheBlock(rows, ids, states), want);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(states[100 + i], cases[i].named ? (cases[i].state & ~15) | kSolveUnchecked : cases[i].state) << i;
    EXPECT_EQ(unmeasuredInTheBlockNote({}), "");
    const std::string note = unmeasuredInTheBlockNote({"grid_02_01"});
    EXPECT_EQ(note.rfind("  NOT PLACED: 1 scan the final Refine V3 moved with its block", 0), 0u) << note;
    EXPECT_NE(note.find("(grid_02_01), moved where the refine put it -- not placed until you check it."),
              std::string::npos)
        << note;
}

// A refused final refine that named a few scans runs once more without them; one that named none
// (it moved most of the block) leaves the clouds where the solve put them, and so does a run that
// would keep fewer than half the scans the first refined. The yard case: two of eleven solved
// scans moved 31 mm on a misfit of 8 mm.
TEST(RegWorkflow, ARefusedFinalRefineRunsOnceMoreWithoutTheScansItNamed) {
    std::vector<RefineRow> rows(12);
    std::vector<uint64_t> ids;
    std::unordered_map<uint64_t, int32_t> states;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].rmsBefore = 0.008;
        rows[i].moved = (i == 5 || i == 8) ? 0.031 : 0.010;
        ids.push_back(1 + i);
        states[1 + i] = i == 0 ? 1 : 2;
    }
    const size_t named = unheldByTheRefine(rows, ids, states).size();
    ASSERT_EQ(named, 2u);
    const struct {
        size_t named, left, first;
        bool refinesAgain;
    } cases[] = {{named, 10, 12, true}, {named, 6, 12, true}, {named, 5, 12, false},
                 {0, 12, 12, false},    {1, 1, 2, false},     {1, 0, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(finalRefineRunsAgain(c.named, c.left, c.first), c.refinesAgain)
            << c.named << " " << c.left << " of " << c.first;
    // Run again without the named scan 9, the scan 10 only it held stays out; 11 held by 8 too is in.
    const std::unordered_set<uint64_t> block = {1, 2, 3, 8, 10, 11};
    const std::vector<std::pair<uint64_t, uint64_t>> kept = {{1, 2}, {2, 3}, {3, 8}, {8, 9}, {9, 10}, {9, 11}, {8, 11}};
    EXPECT_EQ(finalRefineAgainBlock(block, kept, {1}), (std::unordered_set<uint64_t>{1, 2, 3, 8, 11}));
    EXPECT_EQ(finalRefineAgainBlock(block, kept, {10}), (std::unordered_set<uint64_t>{10}));
    EXPECT_TRUE(finalRefineAgainBlock(block, kept, {9}).empty());
}

// The second run of a yard's final refine, refused for one more scan its chained rows had put 16 mm
// off (15.7 mm on a misfit of 4.8 mm, every other scan's move supported): that refusal names it and
// the refine runs a third time without it, rather than leaving the whole block where the solve put it.
TEST(RegWorkflow, ARefusedSecondFinalRefineRunsAgainWithoutTheScanItNamed) {
    std::vector<RefineRow> rows(16);
    std::vector<uint64_t> ids;
    std::unordered_map<uint64_t, int32_t> states;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].rmsBefore = i == 3 ? 0.0048 : 0.0056;
        rows[i].moved = i == 3 ? 0.0157 : 0.0090;
        ids.push_back(1 + i);
        states[1 + i] = i == 0 ? 1 : 2;
    }
    const size_t named = unheldByTheRefine(rows, ids, states).size();
    ASSERT_EQ(named, 1u);
    EXPECT_EQ(states[4] & 15, kSolveUnchecked);
    // The first run refined 17 scans, the one it named is out; the third run keeps 15.
    EXPECT_TRUE(finalRefineRunsAgain(named, 15, 17));
}

// The final refine's ties: where no kept pair joins the block to the fixed scan, a doubted scan
// through which alone they would is held where the solve put it, so the block does not slide off
// the fixed scan on the overlaps the refine finds itself; where kept pairs join part of it, none
// is held. The house: fixed room 1, doorway 2 the solve doubted, rooms 3-4 and yard 5 behind it;
// a doubted yard scan 6 at the far end holds nothing.
TEST(RegWorkflow, TheFinalRefineHoldsADoubtedScanThatAloneTiesTheBlockToItsFixedScan) {
    using Ids = std::unordered_set<uint64_t>;
    using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
    const Pairs house = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    struct Case {
        const char* what;
        Ids block;
        Pairs kept;
        Ids anchors, unchecked, ties;
    };
    const Case cases[] = {
        {"the doubted doorway alone ties the house", {1, 3, 4, 5}, house, {1}, {2, 6}, {2}},
        {"another kept pair ties the house too", {1, 3, 4, 5}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {1, 4}}, {1}, {2}, {}},
        {"a doubted scan at the far end ties nothing", {1, 2, 3, 4, 5}, house, {1}, {6}, {}},
        {"two doubted scans in turn", {1, 4, 5}, {{1, 2}, {2, 4}, {4, 3}, {3, 5}}, {1}, {2, 3}, {2, 3}},
        {"kept pairs join part of the block to the fixed scan", {1, 3, 4, 5}, {{1, 3}, {1, 2}, {2, 4}, {4, 5}}, {1},
         {2}, {}},
        {"a doubted scan joined to the fixed scan only", {1, 3, 4}, {{1, 2}, {3, 4}}, {1}, {2}, {}},
        {"no anchor in the block", {3, 4, 5}, house, {9}, {2}, {}},
        {"no doubted scan", {1, 3, 4, 5}, house, {1}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(finalRefineTies(c.block, c.kept, c.anchors, c.unchecked), c.ties);
    }
}
