/*
 * Tests the reduction of a point cloud to samples on a square grid, from cell arithmetic up to
 * plane and crease fitting, and the settings that steer it. Most tests fill a Cloud with regular
 * sheets plus a few stray points, choose spacing, placement and rejection, run the job and look up
 * results by cell index (i, j). Rejection is switched off where a test needs each point to reach
 * the averaging or fitting step. Samples come out ordered by cell key, and counters in JobProgress
 * must agree with the flags on the samples.
 */
#include <gtest/gtest.h>

#include "resample_test_helpers.h"
#include "surfaces/plane_fit.h"

using namespace tolm;
using namespace restest;

TEST(ResampleRecords, CellsKeysAndCentres) {
    GridFrame f = horizontalGridFrame(0.5f);
    int32_t i, j;
    // Cell indices are rounded down, not towards zero: 1.3 / 0.5 = 2.6 gives 2 and -0.2 / 0.5 =
    // -0.4 gives -1. Truncation would merge the cells on both sides of zero.
    ASSERT_TRUE(cellOf(f, {1.3f, -0.2f, 5.0f}, i, j));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, -1);
    EXPECT_FLOAT_EQ(f.height({1.3f, -0.2f, 5.0f}), 5.0f);
    glm::vec3 c = f.cellCentre(2, -1, 5.0f);
    EXPECT_FLOAT_EQ(c.x, 1.25f);
    EXPECT_FLOAT_EQ(c.y, -0.25f);
    // The column index sits in the upper 32 bits as an unsigned pattern, so negative columns sort
    // after positive ones. Code that walks the sorted samples can't assume rising i.
    EXPECT_EQ(cellKey(-1, 0), 0xFFFFFFFF00000000ull);
    EXPECT_GT(cellKey(-1, 0), cellKey(5, 7));
    // The frame raises a spacing below 0.01 to 0.01.
    EXPECT_FLOAT_EQ(horizontalGridFrame(0.001f).s, 0.01f);
    // 3e30 / 0.01 is far outside the range of a 32-bit index, so the point is refused rather than
    // converted.
    EXPECT_FALSE(cellOf(horizontalGridFrame(0.01f), {3e30f, 0, 0}, i, j));
}

TEST(ResampleRecords, ClosedLoopsOfLines) {
    auto seg = [](glm::vec3 a, glm::vec3 b) { return LimitSegment{a, b}; };
    // A line out and back meets at both ends but encloses nothing, so it is no loop.
    EXPECT_FALSE(linesFormClosedLoop({seg({0, 0, 0}, {1, 0, 0}), seg({1, 0, 0}, {0, 0, 0})}));
    // The second segment runs against the others; direction must not matter, just that the ends
    // meet.
    EXPECT_TRUE(linesFormClosedLoop(
        {seg({0, 0, 0}, {1, 0, 0}), seg({0, 1, 0}, {1, 0, 0}), seg({0, 1, 0}, {0, 0, 0})}));
    // Three sides of a square: the ends at (0, 0) and (0, 1) stay open.
    EXPECT_FALSE(linesFormClosedLoop(
        {seg({0, 0, 0}, {1, 0, 0}), seg({1, 0, 0}, {1, 1, 0}), seg({1, 1, 0}, {0, 1, 0})}));
    // Two disjoint triangles: every end is welded but one walk cannot visit both.
    std::vector<LimitSegment> two = {seg({0, 0, 0}, {1, 0, 0}), seg({1, 0, 0}, {0, 1, 0}),
                                     seg({0, 1, 0}, {0, 0, 0}), seg({5, 0, 0}, {6, 0, 0}),
                                     seg({6, 0, 0}, {5, 1, 0}), seg({5, 1, 0}, {5, 0, 0})};
    EXPECT_FALSE(linesFormClosedLoop(two));
}

TEST(Resample, EveryOccupiedCellGivesOneSample) {
    Cloud c;
    addSheet(c, 0, 0, 4, 3, 0.1f, [](float, float) { return 5.0f; });
    ResampleSettings st;
    st.resSpacing = 0.5f;
    auto out = run(c, st);
    // 4 / 0.5 = 8 columns by 3 / 0.5 = 6 rows.
    ASSERT_EQ(out.size(), 8u * 6u);
    // Strictly rising keys prove both the order and that no cell is emitted twice.
    for (size_t k = 1; k < out.size(); ++k)
        EXPECT_LT(cellKey(out[k - 1].i, out[k - 1].j), cellKey(out[k].i, out[k].j));
    for (const auto& p : out) {
        EXPECT_NEAR(p.z, 5.0f, 1e-4f);
        EXPECT_NEAR(p.x, (p.i + 0.5f) * 0.5f, 1e-4f);  // the average of a regular cell is its centre
        EXPECT_TRUE(p.measured());
    }
}

TEST(Resample, StrayPointsFailTheNeighbourTest) {
    Cloud c;
    addSheet(c, 0, 0, 3, 3, 0.1f, [](float, float) { return 1.0f; });
    c.add(4.25f, 1.25f, 9.0f);  // alone in cell (8, 2), next to cells (7, 1..3)? no: beside the sheet edge
    c.add(1.26f, 1.26f, 9.0f);  // inside cell (2, 2): fails the in-cell test
    ResampleSettings st;
    st.resSpacing = 0.5f;
    auto out = run(c, st);
    const ResPoint* inside = sampleOf(out, 2, 2);
    ASSERT_NE(inside, nullptr);
    EXPECT_NEAR(inside->z, 1.0f, 1e-5f);
    // With the rejection off every point is used.
    st.resReject = 0;
    out = run(c, st);
    // The cell has about 25 sheet points at 1 and the stray at 9, so the plain average is 34 / 26,
    // about 1.31.
    EXPECT_GT(sampleOf(out, 2, 2)->z, 1.1f);
}

TEST(Resample, LoneStrayCellIsDropped) {
    Cloud c;
    addSheet(c, 0, 0, 3, 3, 0.1f, [](float, float) { return 1.0f; });
    c.add(1.25f, 3.25f, 9.0f);  // cell (2, 6): one point, neighbours (1..3, 5) hold the sheet
    ResampleSettings st;
    st.resSpacing = 0.5f;
    auto out = run(c, st);
    // The stray is alone in its cell, so there is nothing in the cell to compare it with; the
    // sheet cells next to it, 8 lower, decide. With rejection off it becomes a sample of its own.
    EXPECT_EQ(sampleOf(out, 2, 6), nullptr);
    st.resReject = 0;
    out = run(c, st);
    EXPECT_NE(sampleOf(out, 2, 6), nullptr);
}

TEST(Resample, KeepPlaceAndColours) {
    Cloud c;
    // The blue values 10, 11 and 12 tell later checks which point a colour came from. The three
    // points share cell (3, -2).
    c.add(1.6f, -0.8f, 2.0f, 255, 0, 10, 1);
    c.add(1.7f, -0.9f, 1.0f, 0, 0, 11, 2);
    c.add(1.8f, -0.7f, 1.0f, 0, 255, 12, 3);
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resReject = 0;
    auto out = run(c, st);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].i, 3);
    EXPECT_EQ(out[0].j, -2);
    EXPECT_EQ(out[0].red, 85);  // 255 / 3 truncated
    EXPECT_EQ(out[0].blue, 11);
    // Now a real point, the lowest, is kept instead of an average. Two points tie at z = 1, so
    // either may win, but green and blue must come from the same one.
    st.resKeep = 1;
    out = run(c, st);
    EXPECT_EQ(out[0].z, 1.0f);
    EXPECT_TRUE((out[0].green == 0 && out[0].blue == 11) || (out[0].green == 255 && out[0].blue == 12));
    // Moving the sample to the cell centre changes x and y, (3.5 x 0.5, -1.5 x 0.5), and leaves z
    // as it was.
    st.resPlace = kPlaceCellCentre;
    out = run(c, st);
    EXPECT_FLOAT_EQ(out[0].x, 1.75f);
    EXPECT_FLOAT_EQ(out[0].y, -0.75f);
    EXPECT_EQ(out[0].z, 1.0f);
    Cloud two;
    two.add(0.1f, 0.1f, 0, 255, 0, 0, 0);
    two.add(0.2f, 0.2f, 0, 0, 0, 0, 0);
    st = ResampleSettings();
    // 255 / 2 = 127.5 is truncated as well.
    EXPECT_EQ(run(two, st)[0].red, 127);
}

TEST(Resample, VerticalCellsKeepTheirPointsAndGetCrests) {
    // A ground sheet at 0 with a 2 m wall face in cells i = 6 (x in [3, 3.5)): the wall cells
    // hold points from 0 to 2 m. Ground rises towards +x so the wall's crest is uphill of it.
    Cloud c;
    addSheet(c, 0, 0, 6, 3, 0.1f, [](float x, float) { return x < 3.25f ? 0.0f : 2.0f; });
    // A dense column of points at x = 3.24, from 0 to 2 m high, puts the whole height of the wall
    // into the cells of column 6.
    for (float y = 0.05f; y < 3; y += 0.1f)
        for (float z = 0.0f; z <= 2.0f; z += 0.05f) c.add(3.24f, y, z);
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.vertAware = 1;
    // Keeping the lowest point puts the wall sample at the foot, which gives the crest height
    // something to be measured from.
    st.resKeep = 1;
    st.resPlace = kPlaceEdgesV2;
    st.vertTopEdge = 1;
    JobProgress pr;
    auto out = run(c, st, {}, &pr);
    const ResPoint* wall = sampleOf(out, 6, 3);
    ASSERT_NE(wall, nullptr);
    EXPECT_TRUE(wall->vertical);
    size_t crests = 0;
    for (const auto& p : out)
        if (p.topEdge) {
            ++crests;
            EXPECT_GT(p.uphill[0], 0.9f);  // uphill is +x
            // The crest is the centre of the topmost band 2 s tall, more than 2 s above the
            // emitted (lowest) sample, moved 0.35 cells uphill from the cell centre.
            EXPECT_GT(p.z, 1.0f);
            EXPECT_LE(p.z, 2.0f);
            // The column 6 centre is 3.25 and the shift is 0.35 x 0.5 = 0.175, so the crest lies
            // at x = 3.425.
            EXPECT_NEAR(p.x, 3.25f + 0.35f * 0.5f, 1e-3f);
        }
    EXPECT_GT(crests, 0u);
    EXPECT_EQ(pr.topEdgeSamples, crests);
}

TEST(Resample, CancelDuringBinningGivesNothing) {
    Cloud c;
    addSheet(c, 0, 0, 10, 10, 0.05f, [](float, float) { return 0.0f; });
    JobProgress pr;
    // Cancel is set before the job starts, so it must stop at its first check. The job is called
    // directly here because the return value and the error text are what is tested.
    pr.cancel = true;
    ResampleInput in = c.input();
    std::vector<ResPoint> out;
    std::string err;
    EXPECT_FALSE(resampleJob(in, ResampleSettings(), out, &pr, &err));
    EXPECT_EQ(err, "cancelled");
}

TEST(Resample, HiddenAndUnselectedPointsAreNotBinned) {
    Cloud c;
    c.add(0.1f, 0.1f, 0);
    c.add(NAN, 0.1f, 0);
    c.add(3.1f, 0.1f, 0);
    // Index 2 is the third point added, the one at x = 3.1. With the NaN and the far point also
    // dropped, just the first point is left, in column 0.1 / 0.01 = 10.
    c.selected[2] = 0;
    c.add(1e30f, 0, 0);  // its cell does not fit the grid
    ResampleSettings st;
    st.resSpacing = 0.01f;
    auto out = run(c, st);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].i, 10);
}

TEST(PlaneFit, EigenSolver) {
    // The six values are the upper triangle row by row: xx, xy, xz, yy, yz, zz. Eigenvalues come
    // back in ascending order, and vec holds one eigenvector per three entries in that same order.
    // Signs are arbitrary, hence the absolute values.
    double m[6] = {3, 0, 0, 1, 0, 2}, val[3], vec[9];
    symEigen3(m, val, vec);
    EXPECT_EQ(val[0], 1);
    EXPECT_EQ(val[1], 2);
    EXPECT_EQ(val[2], 3);
    EXPECT_EQ(std::abs(vec[1]), 1.0);  // eigenvector of 1 is y
    EXPECT_EQ(std::abs(vec[5]), 1.0);
    // With equal eigenvalues any orthonormal basis would be valid; the solver is expected to
    // return the axes themselves.
    double eq[6] = {2, 0, 0, 2, 0, 2};
    symEigen3(eq, val, vec);
    EXPECT_EQ(vec[0], 1.0);
    EXPECT_EQ(vec[4], 1.0);
    EXPECT_EQ(vec[8], 1.0);
    // A general matrix: A v = lambda v.
    double g[6] = {4, 1, 0.5, 3, 0.2, 1};
    symEigen3(g, val, vec);
    for (int k = 0; k < 3; ++k) {
        double* v = vec + 3 * k;
        double Av[3] = {4 * v[0] + 1 * v[1] + 0.5 * v[2], 1 * v[0] + 3 * v[1] + 0.2 * v[2],
                        0.5 * v[0] + 0.2 * v[1] + v[2]};
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(Av[r], val[k] * v[r], 1e-12);
    }
    EXPECT_LT(val[0], val[1]);
    EXPECT_LT(val[1], val[2]);
}

TEST(PlaneFit, AdaptivePlacesSamplesOnTheRobustPlane) {
    // A tilted plane with one cell holding a bird far above; the fit pushes it out.
    Cloud c;
    auto z = [](float x, float y) { return 2.0f + 0.2f * x - 0.1f * y; };
    addSheet(c, 0, 0, 5, 5, 0.1f, z);
    // The plane is at 2.23 here, so this point is 0.77 too high. Averaged with some 25 others it
    // would lift the cell by about 0.03, well over the 0.002 allowed below. Rejection is off, so
    // the fit alone has to discard it.
    c.add(2.3f, 2.3f, 3.0f);
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resPlace = kPlaceAdaptive;
    st.resReject = 0;
    auto out = run(c, st);
    for (const auto& p : out) {
        glm::vec3 centre((p.i + 0.5f) * 0.5f, (p.j + 0.5f) * 0.5f, 0);
        EXPECT_NEAR(p.x, centre.x, 1e-5f);
        EXPECT_NEAR(p.y, centre.y, 1e-5f);
        EXPECT_NEAR(p.z, z(centre.x, centre.y), 2e-3f) << p.i << "," << p.j;
    }
}

TEST(PlaneFit, AdaptiveLeavesThinlySupportedSamples) {
    Cloud c;
    // Five points in a single cell are too little support for a plane. Their mean x is 0.2, while
    // the cell centre would be 0.25, so the check tells the two placements apart.
    for (int k = 0; k < 5; ++k) c.add(0.1f + 0.05f * k, 0.1f + 0.07f * k, 1.0f + 0.01f * k);
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resPlace = kPlaceAdaptive;
    st.resReject = 0;
    auto out = run(c, st);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].x, 0.2f, 1e-5f);  // the plain average, not the cell centre
}

TEST(CreaseFit, RidgeSamplesSnapOntoTheFold) {
    Cloud c;
    auto roof = [](float x, float) { return 5.0f - std::abs(x - 5.0f); };
    addSheet(c, 0, 0, 10, 6, 0.05f, roof);
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resPlace = kPlaceEdges;
    st.resReject = 0;  // the neighbour test would thin the cells along the fold
    auto out = run(c, st);
    size_t onRidge = 0;
    for (const auto& p : out) {
        // Rows near the two ends of the sheet are left out, which keeps j from 2 to 9, eight rows.
        if (p.j < 2 || p.j > 9) continue;
        if (p.edge) {
            ++onRidge;
            // The fold at x = 5 is the border between columns 9 and 10, so samples from both sides
            // move onto it. That explains the two columns times eight rows expected below.
            EXPECT_NEAR(p.x, 5.0f, 1e-4f);
            EXPECT_NEAR(p.z, 4.975f, 1e-4f);  // the fold, clamped to the highest point
        } else if (p.i <= 7 || p.i >= 12) {
            // Clear of the fold: on the plane at the cell centre.
            float cx = (p.i + 0.5f) * 0.5f;
            EXPECT_NEAR(p.x, cx, 1e-4f);
            EXPECT_NEAR(p.z, roof(cx, 0), 1e-3f);
        }
    }
    EXPECT_GE(onRidge, 2u * 8u);
    // Eigenvalue mode never reads creases.
    st.resPlace = kPlaceEigenvalue;
    out = run(c, st);
    for (const auto& p : out) EXPECT_FALSE(p.edge);
}

TEST(CreaseFit, ShallowFoldsAreNotCreases) {
    Cloud c;
    // Two planes 10 degrees apart with the 15 degree minimum: no crease.
    float t = std::tan(5.0f * float(M_PI) / 180.0f);
    addSheet(c, 0, 0, 10, 6, 0.05f, [t](float x, float) { return 5.0f - t * std::abs(x - 5.0f); });
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resPlace = kPlaceEdges;
    for (const auto& p : run(c, st)) EXPECT_FALSE(p.edge);
}

TEST(CreaseFit, RimCellsUnderEdgesV2) {
    Cloud c;
    addSheet(c, 0, 0, 5, 5, 0.1f, [](float, float) { return 0.0f; });
    ResampleSettings st;
    st.resSpacing = 0.5f;
    st.resPlace = kPlaceEdgesV2;
    st.edgeHoles = 1;
    st.edgeHoleGap = 3;
    JobProgress pr;
    auto out = run(c, st, {}, &pr);
    size_t rims = 0;
    for (const auto& p : out) {
        // The sheet fills 10 x 10 cells, so its outer ring has 4 x 10 - 4 = 36, and the open space
        // beyond the sheet counts as a gap.
        bool border = p.i == 0 || p.j == 0 || p.i == 9 || p.j == 9;
        EXPECT_EQ(bool(p.rim), border);
        rims += p.rim;
    }
    EXPECT_EQ(rims, 36u);
    EXPECT_EQ(pr.rimCells, 36u);
}

TEST(ResampleSettings, FingerprintAndPresets) {
    ResampleSettings d;
    float h = surfaceParamsHash(d);
    float want = 0.0f;
    // Each term is a default setting times its own weight. Float addition depends on order, and
    // the result is compared exactly, so the terms must stay in this sequence.
    for (float x : {0.08f * 1.0f,  0.30f * 3.13f, 15.0f * 7.31f, 0.05f * 13.7f, 1.2f * 17.9f, 12.0f * 23.3f,
                    29.1f,         8.0f * 31.7f,  1.0f * 37.3f,  53.9f,         0.0f * 59.1f, 0.0f,
                    0.15f * 43.1f, 40.0f * 47.3f, 0.0f,          3.0f * 67.1f,  0.0f,         0.75f * 97.3f,
                    101.7f,        0.0f,          3.0f * 73.7f,  0.0f,          0.35f * 83.1f})
        want += x;
    EXPECT_EQ(h, want);
    EXPECT_NEAR(h, 3310.96f, 0.01f);
    ResampleSettings s = d;
    // These five settings are not part of the fingerprint, so changing them must leave it the
    // same.
    s.resSpacing = 1, s.resKeep = 1, s.resPlace = 3, s.resReject = 0, s.resInterp = 1;
    EXPECT_EQ(surfaceParamsHash(s), h);
    // Switching edgeHoles on adds its weight of 61.3, and switching it off restores the exact old
    // value.
    s.edgeHoles = 1;
    EXPECT_NEAR(surfaceParamsHash(s) - h, 61.3f, 1e-3f);
    s.edgeHoles = 0;
    EXPECT_EQ(surfaceParamsHash(s), h);

    s = d;
    s.edgeAngle = 40, s.vertAware = 1;
    // The preset must leave the edge angle and the vertical switch as the user set them. The edge
    // reset below restores the angle to 15 but also leaves the vertical switch alone.
    applyOptimisedResampleSettings(s);
    EXPECT_EQ(s.edgeAngle, 40.0f);
    EXPECT_EQ(s.vertAware, 1);
    EXPECT_EQ(s.resPlace, kPlaceAdaptive);
    EXPECT_FLOAT_EQ(s.waterTol, 0.70f);
    resetEdgeResampleSettings(s);
    EXPECT_EQ(s.edgeAngle, 15.0f);
    EXPECT_EQ(s.vertAware, 1);
    chooseEdgesV2(s);
    EXPECT_FLOAT_EQ(s.edgePlanar, 0.01f);

    // Clamping raises the spacing to 0.02, above the 0.01 floor of the grid frame. With false the
    // water cell count is capped at 5000; with true 9000 is let through.
    s.resSpacing = 0.001f;
    s.waterMinCells = 9000;
    clampResampleSettings(s, false);
    EXPECT_FLOAT_EQ(s.resSpacing, 0.02f);
    EXPECT_EQ(s.waterMinCells, 5000);
    s.waterMinCells = 9000;
    clampResampleSettings(s, true);
    EXPECT_EQ(s.waterMinCells, 9000);
}
