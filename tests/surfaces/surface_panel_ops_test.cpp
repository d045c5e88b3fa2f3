// The Surfaces panel's operations on the shared lists: settings written to every selected
// surface, datum shifts, break-line snapping and clearing with their undo, profiles along the
// selected lines, volumes and the quantity report written side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "drawing/drawing_undo.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_panel_ops.h"
#include "tin_test_helpers.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// A sheet z = 0.1 x, 60 m square at 2 m spacing.
Surface3D opsSheet() {
    // 31 points at 2 m make 30 intervals, so the sheet spans 60 m and rises from 0 to 6 m along x.
    Surface3D s = tintest::gridSurface(31, 31, 2.0, 0.1, 0.0);
    EXPECT_TRUE(buildSurface(s, 2.0));
    return s;
}

// Takes plan coordinates only; both heights keep the LineSeg defaults.
LineSeg opsLine(double ax, double ay, double bx, double by) {
    LineSeg l;
    l.a[0] = ax, l.a[1] = ay, l.b[0] = bx, l.b[1] = by;
    return l;
}

}  // namespace

TEST(SurfacePanelOps, SettingsGoToEverySelectedSurface) {
    VrShared shared;
    Surface3D a = opsSheet(), b = opsSheet();
    a.majorStep = 2.0;
    b.majorStep = 7.0;
    shared.surfaces.items = {a, b, opsSheet()};
    // Index 9 is past the three surfaces, so every call taking this selection must skip it.
    const std::vector<int32_t> sel = {0, 1, 9};

    uint64_t rev = shared.surfaces.revision.load();
    setSurfacesLockBoundary(shared, sel, true);
    EXPECT_TRUE(shared.surfaces.items[0].lockBoundary && shared.surfaces.items[1].lockBoundary);
    EXPECT_FALSE(shared.surfaces.items[2].lockBoundary);
    // One revision step for the whole selection, not one per surface.
    EXPECT_EQ(shared.surfaces.revision.load(), rev + 1);

    // Smoothing is non-destructive: 0 gives back the measured heights.
    shared.surfaces.items[0].vertices[3 * 40 + 2] += 1.0;
    // The raised vertex goes into the base heights too, because they are what smoothing starts
    // from and what 0 passes must return. The bump is needed: averaging an even slope could leave
    // its interior unchanged.
    shared.surfaces.items[0].baseVertices = shared.surfaces.items[0].vertices;
    const std::vector<double> measured = shared.surfaces.items[0].vertices;
    setSurfacesSmoothPasses(shared, sel, 12);
    // 12 passes are limited to 8.
    EXPECT_EQ(shared.surfaces.items[0].smoothPasses, 8);
    EXPECT_NE(shared.surfaces.items[0].vertices, measured);
    setSurfacesSmoothPasses(shared, sel, 0);
    EXPECT_EQ(shared.surfaces.items[0].vertices, measured);

    // A custom height on one point sets the datum shift of every selected surface.
    double z = 0, shift = 0;
    ASSERT_TRUE(surfacePointHeight(shared, 1, 5, &z, &shift));
    // The shift comes from point 5 of surface 1 alone, and surface 0 receives the same value
    // instead of one from its own point.
    EXPECT_TRUE(setSurfacesCustomHeight(shared, sel, 1, 5, 100.0));
    EXPECT_DOUBLE_EQ(shared.surfaces.items[0].datumShift, 100.0 - z);
    EXPECT_DOUBLE_EQ(shared.surfaces.items[1].datumShift, 100.0 - z);
    EXPECT_DOUBLE_EQ(shared.surfaces.items[2].datumShift, 0.0);
    // The sheet has 31 x 31 = 961 vertices, so this point does not exist and the call is refused.
    EXPECT_FALSE(setSurfacesCustomHeight(shared, sel, 1, 99999, 5.0));
    clearSurfacesDatumShift(shared, sel);
    EXPECT_DOUBLE_EQ(shared.surfaces.items[1].datumShift, 0.0);

    // A thickness change copies every contour setting of the first surface; only style moves.
    Surface3D first;
    ASSERT_TRUE(firstSelectedSurface(shared, sel, first));
    first.minorThickness = 3.0f;
    first.majorStep = -2.0;  // a typed negative step switches the set off
    uint64_t style = 0;
    rev = shared.surfaces.revision.load();
    // The second flag alone advances the style counter and leaves the surface revision as it was;
    // the first flag, tried below, does the reverse.
    applyContourSettings(shared, sel, first, {false, true}, &style);
    EXPECT_EQ(style, 1u);
    EXPECT_EQ(shared.surfaces.revision.load(), rev);
    // Surface 1 had 7.0. The typed -2 is stored as 0, and it arrives although only a thickness was
    // flagged as changed.
    EXPECT_EQ(shared.surfaces.items[1].majorStep, 0.0);
    EXPECT_EQ(shared.surfaces.items[1].minorThickness, 3.0f);
    EXPECT_EQ(shared.surfaces.items[2].majorStep, 5.0);
    applyContourSettings(shared, sel, first, {true, false}, &style);
    EXPECT_EQ(shared.surfaces.revision.load(), rev + 1);
    EXPECT_EQ(style, 1u);
}

TEST(SurfacePanelOps, BreakSnapAndClearAreOneUndoStepEach) {
    VrShared shared;
    Surface3D s = opsSheet();
    // One segment as two xyz points. Its height 1.05 is 0.1 x 10.5, so it lies on the sheet, 0.5 m
    // from the grid column at x = 10.
    s.breakLines = {10.5, 0.5, 1.05, 10.5, 59.5, 1.05};
    // opsSheet built the mesh before the break line was added, so it is built again with the line
    // in place.
    ASSERT_TRUE(buildSurface(s, 2.0));
    Surface3D plain = opsSheet();
    shared.surfaces.items = {s, plain};
    DrawingUndo undo;
    DrawingSelection sel;

    // Surfaces without break lines take the distance, and nothing is recorded.
    EXPECT_FALSE(applySurfacesBreakSnap(undo, shared, {1}, -3.0, 2.0));
    // The negative distance is stored as 0.
    EXPECT_EQ(shared.surfaces.items[1].breakSnap, 0.0);
    EXPECT_TRUE(undo.undoStack.empty());

    const std::vector<Surface3D> before = shared.surfaces.items;
    EXPECT_TRUE(applySurfacesBreakSnap(undo, shared, {0, 1}, 0.6, 2.0));
    EXPECT_EQ(shared.surfaces.items[0].breakSnap, 0.6);
    // Both surfaces change under a single undo step.
    EXPECT_EQ(countUndoSteps(undo.undoStack), 1u);
    // Index 5 does not exist and adds nothing to the count.
    EXPECT_EQ(selectedBreakLineCount(shared, {0, 1, 5}), 1u);

    EXPECT_TRUE(clearSurfacesBreakLines(undo, shared, {0, 1}, 2.0));
    EXPECT_EQ(selectedBreakLineCount(shared, {0, 1}), 0u);
    EXPECT_EQ(countUndoSteps(undo.undoStack), 2u);
    // With no break lines left the call returns false and must not leave an empty undo step
    // behind.
    EXPECT_FALSE(clearSurfacesBreakLines(undo, shared, {0, 1}, 2.0));
    EXPECT_EQ(countUndoSteps(undo.undoStack), 2u);
    // Steps come back newest first: this one restores the break line, the next the old snap
    // distance.
    undoStep(undo, shared, sel);
    EXPECT_EQ(selectedBreakLineCount(shared, {0}), 1u);
    undoStep(undo, shared, sel);
    EXPECT_EQ(shared.surfaces.items[0].breakSnap, before[0].breakSnap);
}

TEST(SurfacePanelOps, ProfileVolumeAndReportBesideIt) {
    VrShared shared;
    shared.surfaces.items = {opsSheet(), opsSheet()};
    // Every third value is a height, so surface 1 becomes the same sheet 2 m higher with its plan
    // unchanged.
    for (size_t i = 2; i < shared.surfaces.items[1].vertices.size(); i += 3) shared.surfaces.items[1].vertices[i] += 2.0;
    // The first two lines join at (30, 30) into one straight run; the third stays unselected.
    shared.lines.items = {opsLine(1, 30, 30, 30), opsLine(30, 30, 59, 30), opsLine(0, 0, 5, 5)};
    shared.selection.items = {0, 1};

    std::vector<SurfaceProfile> prof;
    std::string err;
    ASSERT_TRUE(profileFromSelection(shared, {0}, prof, &err)) << err;
    ASSERT_EQ(prof.size(), 1u);
    EXPECT_EQ(prof[0].name, "Surface 1");
    // p.x is the distance along the run, which starts at x = 1, so the ground there is 0.1 (1 +
    // p.x): at 9 m along, x = 10 and the height is 1.0.
    for (const auto& run : prof[0].runs)
        for (const glm::dvec2& p : run) EXPECT_NEAR(p.y, 0.1 * (1.0 + p.x), 1e-6);
    shared.selection.items = {};
    EXPECT_FALSE(profileFromSelection(shared, {0}, prof, &err));
    EXPECT_FALSE(err.empty());

    // Against a datum at 0: 0.1 x over a 60 m square is 10800 m3 of cut.
    VolumeResult v;
    // Second index -1 measures against the datum height instead of another surface. The mean
    // height is 3 m, and 3 x 3600 = 10800.
    ASSERT_TRUE(volumeOfChoice(shared, 0, -1, 0.0, 0.5, &v, &err)) << err;
    EXPECT_NEAR(v.cut, 10800.0, 10800.0 * 0.01);
    EXPECT_NEAR(v.fill, 0.0, 1e-6);
    ASSERT_TRUE(volumeOfChoice(shared, 0, 1, 0.0, 0.5, &v, &err)) << err;
    // Surface 1 lies 2 m above surface 0, which counts as fill: 2 x 3600 = 7200, within 72.
    EXPECT_NEAR(v.fill, 2.0 * 3600.0, 3600.0 * 0.02);
    EXPECT_FALSE(volumeOfChoice(shared, 0, 7, 0.0, 0.5, &v, &err));

    QuantityReport r;
    fillQuantityRows(shared, r);
    ASSERT_EQ(r.surfaces.size(), 2u);
    EXPECT_EQ(r.surfaces[1].name, "Surface 2");
    EXPECT_NEAR(r.surfaces[0].planArea, 3600.0, 1e-6);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].layer, "0");
    // Lines are grouped by layer, and all three count, whether selected or not.
    EXPECT_EQ(r.lines[0].count, 3);

    // The dot in the directory name matters: the csv name must come from the file name's own
    // extension. The process id keeps parallel runs apart.
    const fs::path dir = fs::temp_directory_path() / ("nirpo_qty.v2_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string csv;
    ASSERT_TRUE(writeQuantityReports((dir / "quantities.txt").string(), r, &csv, &err)) << err;
    EXPECT_EQ(csv, (dir / "quantities.csv").string());
    EXPECT_TRUE(fs::exists(dir / "quantities.txt"));
    EXPECT_TRUE(fs::exists(dir / "quantities.csv"));
    // With no extension, .csv is appended; cutting at the path's last dot would hit the directory
    // name instead.
    ASSERT_TRUE(writeQuantityReports((dir / "report").string(), r, &csv, &err)) << err;
    EXPECT_EQ(csv, (dir / "report.csv").string());
    fs::remove_all(dir);
}
