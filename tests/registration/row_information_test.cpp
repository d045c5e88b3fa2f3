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
