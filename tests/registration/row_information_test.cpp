// How Register and solve weighs a row along a direction its surfaces hardly hold: a yard joined
// to the house by a row that holds the house front and by rows that slide along it.
#include <gtest/gtest.h>

#include <vector>

#include "registration/adjust/pose_graph.h"
#include "registration/workflow/reg_solve.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// A row of the yard (node 1) onto the house (node 0, fixed): its reading off the truth along x,
// m, and what its surfaces hold along x against across it (y, z).
struct YardRow {
    double offAlongX = 0.0;
    double holdAlongX = 1.0;
};

// Where the solve puts the yard along x, m off the truth, with the rows given and the floor.
double yardOffAlongX(const std::vector<YardRow>& rows, double floor) {
    const glm::dmat4 house = testscene::rigid(0.0, {0.0, 0.0, 0.0});
    const glm::dmat4 yard = testscene::rigid(30.0, {4.0, -9.0, 0.2});
    std::vector<pg::Node> nodes(2);
    nodes[0].pose = house;
    nodes[0].fixed = true;
    nodes[1].pose = yard * testscene::rigid(0.5, {0.1, 0.05, 0.0});
    std::vector<pg::Edge> edges;
    for (const YardRow& r : rows) {
        pg::Edge e;
        e.from = 0;
        e.to = 1;
        e.relative = testscene::rigid(0.0, {r.offAlongX, 0.0, 0.0}) * glm::inverse(house) * yard;
        e.information = glm::dmat3(glm::dvec3(1000.0 * r.holdAlongX, 0.0, 0.0), glm::dvec3(0.0, 1000.0, 0.0),
                                   glm::dvec3(0.0, 0.0, 1000.0));
        edges.push_back(e);
    }
    pg::Options o;
    o.useInformation = true;
    o.informationFloor = floor;
    o.greedyPlacement = false;
    o.rejectionRounds = 1;
    pg::Report report;
    EXPECT_TRUE(pg::solve(nodes, edges, o, &report)) << report.message;
    return glm::dvec3(nodes[1].pose[3]).x - glm::dvec3(yard[3]).x;
}

}  // namespace

// The doorway row that holds the front reads the yard right; the rows that slide along it read
// it 20-40 mm off there, each holding x at a hundredth of y and z or less. Weighed as they hold
// (down to kRowInformationFloor) they leave the yard within a few millimetres; floored at 0.05
// they pulled it 8 mm along the front. A lone sliding row still places the yard where it reads
// it, and two that hold x alike meet between their readings.
TEST(RowInformation, RowsThatSlideAlongAHouseFrontWeighAsTheyHoldIt) {
    struct Case {
        const char* what;
        std::vector<YardRow> rows;
        double want, within;
    };
    const Case cases[] = {
        {"one row holds x, one slides 20 mm", {{0.0, 0.2}, {0.020, 0.006}}, 0.0, 0.002},
        {"one row holds x, three slide 20-40 mm", {{0.0, 0.2}, {0.020, 0.006}, {0.040, 0.01}, {0.030, 0.002}}, 0.0, 0.005},
        {"a lone sliding row", {{0.020, 0.006}}, 0.020, 0.001},
        {"two rows that hold x alike", {{0.010, 0.2}, {-0.010, 0.2}}, 0.0, 0.001},
    };
    for (const Case& c : cases) EXPECT_NEAR(yardOffAlongX(c.rows, kRowInformationFloor), c.want, c.within) << c.what;
    // The solve's own floor, for contrast: the three sliding rows outweigh the one that holds.
    EXPECT_GT(yardOffAlongX(cases[1].rows, 0.05), 0.008);
}

// A yard part whose every path of pairs to the house crosses a pair that cannot tell where along
// x it stands is not held along x, however many such pairs close loops about it: each read x
// where it started. Held where one pair that holds x joins it (a pair weak along y only, a pair
// not measured, a refused row reading the solved layout).
TEST(RowInformation, APartOnlyRowsWeakAlongOneDirectionHoldIsNotHeldAlongIt) {
    const glm::dvec3 x(1.0, 0.0, 0.0), y(0.0, 1.0, 0.0);
    const glm::dmat3 all(1000.0);
    const glm::dmat3 weakX(glm::dvec3(20.0, 0.0, 0.0), glm::dvec3(0.0, 1000.0, 0.0), glm::dvec3(0.0, 0.0, 1000.0));
    const glm::dmat3 weakY(glm::dvec3(1000.0, 0.0, 0.0), glm::dvec3(0.0, 20.0, 0.0), glm::dvec3(0.0, 0.0, 1000.0));
    // The house 1-2-3 in a loop; the yard 4-5 on 3-4 and 2-5 (no bridge: they close a loop), 4-5.
    const std::vector<std::pair<uint64_t, uint64_t>> edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {2, 5}, {4, 5}};
    auto across = [](uint64_t a, uint64_t b, double offM) { return AcrossRow{a, b, glm::dmat3(1000.0), {offM, 0.0, 0.0}, 0.0}; };
    struct Case {
        const char* what;
        glm::dmat3 row34, row25, row45;
        std::vector<AcrossRow> across;
        std::vector<uint64_t> unheld;
        std::vector<size_t> holding;
    };
    const Case cases[] = {
        {"both rows to the house weak along x", weakX, weakX, all, {}, {4, 5}, {3, 4}},
        {"one of them weak along y only", weakX, weakY, all, {}, {}, {}},
        {"one of them not measured", weakX, glm::dmat3(0.0), all, {}, {}, {}},
        {"a refused row across that holds x and reads the layout", weakX, weakX, all, {across(1, 5, 0.008)}, {}, {}},
        {"a refused row across 60 mm off the layout", weakX, weakX, all, {across(1, 5, 0.06)}, {4, 5}, {3, 4}},
        {"the yard's own row weak along x too, 2-5 holds", weakX, all, weakX, {}, {4}, {3, 5}},
    };
    for (const Case& c : cases) {
        const std::vector<glm::dmat3> information{all, all, all, c.row34, c.row25, c.row45};
        std::vector<char> weak;
        std::vector<glm::dvec3> along;
        for (const glm::dmat3& m : information) {
            const bool w = m == weakX || m == weakY;
            weak.push_back(w ? 1 : 0);
            along.push_back(m == weakY ? y : x);
        }
        std::vector<size_t> holding;
        EXPECT_EQ(cloudsUnheldAlong(edges, information, weak, along, {1}, c.across, &holding), c.unheld) << c.what;
        EXPECT_EQ(holding, c.holding) << c.what;
    }
    // No bridge here, so the rule for a single weak pair names nothing.
    EXPECT_TRUE(cloudsBehindDoubtedBridges(edges, {0, 0, 0, 1, 1, 0}, {1}).empty());
}

// The final refine's reading of a scan that only such pairs hold: where the solve put it (its
// loops hold it), or a move a slid part shows.
TEST(RowInformation, TheFinalRefineReadsAScanWhereTheSolvePutItWithinTheLayoutRead) {
    struct Case {
        const char* what;
        double moved, turned, reach;
        bool reads;
    };
    const Case cases[] = {
        {"moved 3 mm", 0.0028, 0.012, 20.0, true},
        {"moved 59 mm along its walls", 0.0592, 0.036, 20.0, false},
        {"turned 0.1 deg", 0.004, 0.1, 5.0, false},
        {"turned little but far out (25 mm at its reach)", 0.004, 0.04, 36.0, false},
    };
    for (const Case& c : cases) {
        RefineRow r;
        r.moved = c.moved;
        r.turned = c.turned;
        r.reach = c.reach;
        EXPECT_EQ(refineReadsSolvedPlace(r), c.reads) << c.what;
    }
}
