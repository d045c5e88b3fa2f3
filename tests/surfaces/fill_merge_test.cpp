/*
 * Tests how a resampled grid is completed: empty cells enclosed by data are interpolated, levelled
 * as water or recovered from rejected points, and samples close to edge or limit lines are moved
 * onto them. Most tests build grid cells directly and call one step on them, so the expected
 * results can be counted by hand; the others run the whole resample on a synthetic sheet. Samples
 * carry both a position and a cell index, and the two have to agree for the steps to find
 * neighbours. Flags on the samples and counters in the progress record tell how each one arose.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "resample_test_helpers.h"
#include "surfaces/edge_merge.h"
#include "surfaces/empty_cell_fill.h"

using namespace tolm;
using namespace restest;

namespace {

// Cells are 0.5 m wide, so cell 4 covers 2.0 to 2.5 with its centre at 2.25.
const GridFrame kFrame = horizontalGridFrame(0.5f);

// Known samples at every cell of [0, n) x [0, m) for which keep(i, j) holds, at height z(i, j).
std::vector<ResPoint> knownCells(
    int n, int m, const std::function<bool(int, int)>& keep,
    const std::function<float(int, int)>& z = [](int, int) { return 0.0f; }) {
    std::vector<ResPoint> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            if (!keep(i, j)) continue;
            ResPoint p;
            p.setPos(kFrame.cellCentre(i, j, z(i, j)));
            p.i = i, p.j = j;
            // A recognisable colour, so a test can see that filled cells take theirs from the
            // neighbours.
            p.red = 10;
            out.push_back(p);
        }
    return out;
}

// One fill with its settings and progress record. The input handed to the fill points into this
// object, and progress carries over when a test runs it twice.
struct FillRun {
    ResampleSettings st;
    CellIndex cells;
    std::vector<LimitSegment> limits;
    uint64_t freeBytes = uint64_t(8e9);
    JobProgress pr;

    // Takes the samples by value and returns just the new ones, relying on the fill to append
    // after the known samples without reordering them.
    std::vector<ResPoint> added(std::vector<ResPoint> out) {
        size_t before = out.size();
        FillInput in;
        in.cells = &cells;
        in.frame = kFrame;
        in.limits = &limits;
        in.settings = &st;
        in.freeBytes = freeBytes;
        EXPECT_TRUE(fillEmptyCells(in, out, pr));
        return std::vector<ResPoint>(out.begin() + before, out.end());
    }
};

// A set hides repeated cells, so a test for duplicates also has to check a count, as
// interpolatedPoints does in the first test.
std::set<std::pair<int64_t, int64_t>> cellsOf(const std::vector<ResPoint>& v) {
    std::set<std::pair<int64_t, int64_t>> s;
    for (const auto& p : v) s.insert({p.i, p.j});
    return s;
}

}  // namespace

TEST(EmptyCellFill, OnlyEnclosedHolesAreFilled) {
    FillRun r;
    // Zero switches the reach limit off.
    r.st.interpMaxDist = 0;
    // Hole block (4..5, 4..5); a notch at (0, 5) open to the outside; (1, 1) touches the
    // removed corner (0, 0) only diagonally.
    auto out = knownCells(10, 10, [](int i, int j) {
        return !((i == 4 || i == 5) && (j == 4 || j == 5)) && !(i == 0 && j == 5) && !(i == 0 && j == 0) &&
               !(i == 1 && j == 1);
    });
    auto add = r.added(out);
    // The outside spreads through cell sides, not corners: all four side neighbours of (1, 1) are
    // known, so it counts as enclosed, while (0, 5) and (0, 0) lie on the rim and stay empty.
    EXPECT_EQ(cellsOf(add), (std::set<std::pair<int64_t, int64_t>>{{1, 1}, {4, 4}, {4, 5}, {5, 4}, {5, 5}}));
    for (const auto& p : add) {
        EXPECT_TRUE(p.interpolated);
        EXPECT_FALSE(p.water);
        EXPECT_NEAR(p.z, 0.0f, 1e-6f);
        EXPECT_EQ(p.red, 10);
    }
    EXPECT_EQ(r.pr.interpolatedPoints, 5u);
}

TEST(EmptyCellFill, FillReachIsLimited) {
    auto keep = [](int i, int j) { return i < 5 || i >= 25 || j < 5 || j >= 25; };  // a 20 x 20 hole
    FillRun limited;
    limited.st.interpMaxDist = 3;
    // A reach of 3 fills three rings inward from the rim, leaving a 14 x 14 core of the 20 x 20
    // hole: 400 - 196 = 204.
    EXPECT_EQ(limited.added(knownCells(30, 30, keep)).size(), size_t(400 - 14 * 14));
    FillRun unlimited;
    unlimited.st.interpMaxDist = 0;
    EXPECT_EQ(unlimited.added(knownCells(30, 30, keep)).size(), 400u);
}

TEST(EmptyCellFill, HolesInAPlaneAreFilledOnThePlane) {
    auto plane = [](int i, int j) { return 0.3f * float(i) - 0.2f * float(j) + 1.0f; };
    auto keep = [](int i, int j) { return !(i >= 7 && i < 13 && j >= 7 && j < 13); };
    // Both interpolation modes have to reproduce a plane, slope included; the hole is 6 x 6 = 36
    // cells.
    for (int mode : {0, 1}) {
        FillRun r;
        r.st.interpMode = mode;
        auto add = r.added(knownCells(20, 20, keep, plane));
        ASSERT_EQ(add.size(), 36u);
        for (const auto& p : add) EXPECT_NEAR(p.z, plane(int(p.i), int(p.j)), 2e-3f) << mode;
    }
}

TEST(EmptyCellFill, LevelShoredLakeBecomesWater) {
    // A 5 x 10 lake (50 cells) in ground whose cells lie within 0.1 m of 3.0.
    auto keep = [](int i, int j) { return !(i >= 5 && i < 10 && j >= 5 && j < 15); };
    // Heights are 2.95, 3.00 or 3.05, a spread that fits the tolerance of 0.15 set below.
    auto ground = [](int i, int j) { return 3.0f + (((i + j) % 3) - 1) * 0.05f; };
    FillRun water;
    water.st.waterDetect = 1;
    water.st.waterTol = 0.15f;
    water.st.waterMinCells = 40;
    auto add = water.added(knownCells(20, 20, keep, ground));
    ASSERT_EQ(add.size(), 50u);
    float level = add[0].z;
    for (const auto& p : add) {
        EXPECT_TRUE(p.water && p.interpolated);
        // Exact equality is meant: a water body gets one level, not a height per cell.
        EXPECT_EQ(p.z, level);
    }
    EXPECT_NEAR(level, 3.0f, 0.051f);
    EXPECT_EQ(water.pr.waterBodies, 1u);
    EXPECT_EQ(water.pr.waterPoints, 50u);
    // Water cells count as interpolated too, so the two counters overlap and must not be added up.
    EXPECT_EQ(water.pr.interpolatedPoints, 50u);

    FillRun small;
    small.st.waterDetect = 1;
    // The lake's 50 cells now fall short of the minimum, so the same hole is filled as ordinary
    // ground.
    small.st.waterMinCells = 60;
    add = small.added(knownCells(20, 20, keep, ground));
    ASSERT_EQ(add.size(), 50u);
    for (const auto& p : add) EXPECT_FALSE(p.water);
    EXPECT_EQ(small.pr.waterBodies, 0u);
}

TEST(EmptyCellFill, RejectedCellsAreRecoveredAtTheirOwnMedian) {
    // A flat sheet with one cell holding only points far above: the neighbour test rejects
    // them all, and the fill brings the cell back at their median, or interpolates it.
    Cloud c;
    addSheet(c, 0, 0, 5, 5, 0.1f,
             [](float x, float y) { return (x > 2.0f && x < 2.5f && y > 2.0f && y < 2.5f) ? 9.0f : 0.0f; });
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resInterp = 1;
    JobProgress pr;
    auto out = run(c, st, {}, &pr);
    const ResPoint* p = sampleOf(out, 4, 4);
    ASSERT_NE(p, nullptr);
    // A recovered cell counts as measured, since its height comes from its own points and not from
    // its neighbours.
    EXPECT_TRUE(p->measured());
    EXPECT_FLOAT_EQ(p->z, 9.0f);
    EXPECT_FLOAT_EQ(p->x, 2.25f);
    EXPECT_EQ(pr.recoveredCells, 1u);
    // Without recovery the cell is simply a hole and takes the height 0 of the sheet around it.
    st.interpRecover = 0;
    out = run(c, st, {}, &pr);
    p = sampleOf(out, 4, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->interpolated);
    EXPECT_NEAR(p->z, 0.0f, 1e-4f);
}

TEST(EmptyCellFill, LimitLinesWallOffTheBandToThem) {
    // Ground in cells 0..9; a rectangle of limit lines two cells outside it.
    auto ground = knownCells(10, 10, [](int, int) { return true; });
    // The lines lie at -0.9 and 5.9, inside cells -2 and 11, which leaves cells -1 and 10 as a
    // band between ground and lines.
    float lo = -1.0f + 0.1f, hi = 6.0f - 0.1f;
    std::vector<LimitSegment> rect = {{{lo, lo, 0}, {hi, lo, 0}},
                                      {{hi, lo, 0}, {hi, hi, 0}},
                                      {{hi, hi, 0}, {lo, hi, 0}},
                                      {{lo, hi, 0}, {lo, lo, 0}}};
    FillRun on;
    on.limits = rect;
    auto add = on.added(ground);
    EXPECT_EQ(add.size(), size_t(12 * 12 - 100));  // the ring between the ground and the lines
    FillRun off;
    off.limits = rect;
    // With this off the lines no longer close the band, so it is open to the outside and stays
    // empty.
    off.st.interpToLimits = 0;
    EXPECT_TRUE(off.added(ground).empty());
}

TEST(EmptyCellFill, MemoryGuardSkipsWithAMessage) {
    FillRun r;
    // Three samples are enough to span the grid: indices 0 to 29997 make 29998 cells, plus a
    // margin of one on each side.
    std::vector<ResPoint> out(3);
    out[1].i = 29997, out[1].j = 29997;
    out[2].j = 29997;
    EXPECT_TRUE(r.added(out).empty());
    EXPECT_EQ(r.pr.status,
              "Empty-cell interpolation skipped: the selection spans a 30000x30000 cell grid (~900 M cells, "
              "~8.1 GB "
              "to walk; 8.0 GB free). Use a coarser spacing, select a smaller area, or free memory.");
    // The holes count too: a 1000 x 1000 ring of data around one big hole.
    FillRun holes;
    // Enough for the walk, about 9 MB for 1002 x 1002 cells at 9 bytes each; it is the roughly one
    // million hole cells that exceed it.
    holes.freeBytes = 60000000;
    auto ring = knownCells(1000, 1000, [](int i, int j) { return i == 0 || j == 0 || i == 999 || j == 999; });
    EXPECT_TRUE(holes.added(ring).empty());
    EXPECT_NE(
        holes.pr.status.find("Empty-cell interpolation skipped: the selection spans a 1002x1002 cell grid"),
        std::string::npos);
    holes.freeBytes = 200000000;
    // Cleared so that the last check sees only what the second run reports.
    holes.pr.status.clear();
    holes.st.interpMaxDist = 1;
    // The hole is 998 cells wide; its outermost ring has four sides of 998 less the four corners
    // counted twice.
    EXPECT_EQ(holes.added(ring).size(), size_t(4 * 998 - 4));  // the hole's first ring
    EXPECT_TRUE(holes.pr.status.empty());
}

TEST(EdgeMerge, SamplesWithinTheRadiusMoveOntoTheEdgeLine) {
    ResampleSettings st;
    st.edgeMergeRad = 0.75f;  // r = 0.375 at s = 0.5
    std::vector<ResPoint> out(4);
    // Sets position and cell index together, because the merge looks up neighbours by cell.
    auto place = [&](ResPoint& p, glm::vec3 q, bool edge) {
        p.setPos(q);
        int32_t i, j;
        cellOf(kFrame, q, i, j);
        p.i = i, p.j = j;
        p.edge = edge;
    };
    place(out[0], {1.0f, 1.0f, 2.0f}, true);
    place(out[1], {1.0f, 1.5f, 2.0f}, true);  // its partner: the edge runs along y
    // 0.30 from the line x = 1 and so within reach: it moves straight across, keeps its y of 1.2,
    // takes the edge's height and becomes an edge sample.
    place(out[2], {1.30f, 1.2f, 0.0f}, false);
    place(out[3], {0.60f, 1.2f, 0.0f}, false);  // 0.40 away: stays
    uint32_t n = mergeOntoDetectedEdges(out, kFrame, st);
    EXPECT_EQ(n, 1u);
    EXPECT_NEAR(out[2].x, 1.0f, 1e-6f);
    EXPECT_NEAR(out[2].y, 1.2f, 1e-6f);
    EXPECT_NEAR(out[2].z, 2.0f, 1e-6f);
    EXPECT_TRUE(out[2].edge);
    EXPECT_FLOAT_EQ(out[3].x, 0.60f);
    EXPECT_FALSE(out[3].edge);
    // At x = 0.9 the sample is only 0.1 from the edge, yet the top edge flag keeps it in place.
    // Its cell index still holds, as 0.6 and 0.9 fall in the same cell.
    out[3].topEdge = 1;
    out[3].setPos({0.9f, 1.2f, 0.0f});
    mergeOntoDetectedEdges(out, kFrame, st);
    EXPECT_FLOAT_EQ(out[3].x, 0.9f);
}

TEST(EdgeMerge, LimitPointsAlongTheLines) {
    std::vector<ResPoint> out;
    appendLimitPoints(out, {{{0, 0, 1}, {2.3f, 0, 1}}, {{5, 5, 0}, {5, 5, 0}}}, kFrame, false);
    ASSERT_EQ(out.size(), 7u);
    // Steps of one spacing from the start, then the true end at 2.3 even though the last step is
    // shorter.
    float want[] = {0, 0.5f, 1.0f, 1.5f, 2.0f, 2.3f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(out[k].x, want[k], 1e-6f);
        EXPECT_TRUE(out[k].limitPoint);
        EXPECT_FALSE(out[k].edge);
        EXPECT_EQ(out[k].red, 255);
    }
    EXPECT_EQ(out[6].x, 5.0f);  // a degenerate line gives one point
    EXPECT_EQ(out[2].i, 2);
}

TEST(EdgeMerge, OpenLimitLinesAreEdgesUnderEdgesV2Only) {
    Cloud c;
    addSheet(c, 0, 0, 5, 5, 0.1f, [](float, float) { return 0.0f; });
    std::vector<LimitSegment> rect = {
        {{1, 1, 0}, {4, 1, 0}}, {{4, 1, 0}, {4, 4, 0}}, {{4, 4, 0}, {1, 4, 0}}, {{1, 4, 0}, {1, 1, 0}}};
    // Two separate lines enclose nothing. They float at height 1 over a sheet at 0, so a sample's
    // height shows whether it was pulled onto them.
    std::vector<LimitSegment> open = {{{1.1f, 1, 1}, {1.1f, 4, 1}}, {{3.9f, 1, 1}, {3.9f, 4, 1}}};
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resPlace = kPlaceEdgesV2;
    st.edgeMerge = 1;
    st.edgePlanar = 0.08f;
    auto countFlags = [](const std::vector<ResPoint>& out, size_t& limit, size_t& edge, size_t& moved) {
        limit = edge = moved = 0;
        for (const auto& p : out) {
            limit += p.limitPoint;
            // Limit points are left out here, so this counts only resampled points flagged as
            // edges.
            edge += p.edge && !p.limitPoint;
            moved += p.edge && p.z == 1.0f;
        }
    };
    size_t limit, edge, moved;
    countFlags(run(c, st, rect), limit, edge, moved);
    // Each 3 m side gives 7 points; the sides are sampled separately, so the corners appear twice.
    EXPECT_EQ(limit, 4u * 7u);
    EXPECT_EQ(edge, 0u);
    countFlags(run(c, st, open), limit, edge, moved);
    // Here the open lines act as edges to merge onto and produce no limit points of their own.
    EXPECT_EQ(limit, 0u);
    EXPECT_GT(moved, 2u * 7u);  // samples pulled onto the lines take the lines' height
    // Other placements merge nothing but still add limit points.
    st.resPlace = kPlaceEdges;
    countFlags(run(c, st, open), limit, edge, moved);
    EXPECT_EQ(limit, 2u * 7u);
    EXPECT_EQ(moved, 0u);
}
