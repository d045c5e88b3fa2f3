/*
 * Runs line operations on a freshly built shared state, undo stack and drawing selection, then
 * reads the lists, revision counters and undo entries back. Each test fills the lists first and
 * sets the line selection, because the operations act on the selected indices. While the running
 * flag is set, an operation on lines is left as a request instead of being carried out on the
 * list. The last test calls the weld on plain vectors, with no shared state at all.
 */
#include <gtest/gtest.h>

#include "draw_view_fixture.h"
#include "drawing/run_line_ops.h"

using namespace tolm;
using draw_test::line;

namespace {

// Corners are flat x, y, z triples at z = 0. With x0 = 0 the second and third corners are (1,0,0)
// and (1,1,0), exactly the line the deletion tests select.
Face unitSquare(double x0) {
    Face f;
    f.v = {x0, 0, 0, x0 + 1, 0, 0, x0 + 1, 1, 0, x0, 1, 0};
    return f;
}

}  // namespace

TEST(RunLineOps, DeletionTakesFacesAndSurfaceLinesInOneStep) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    // Line 0 is an edge of face 0; face 1 only touches it at a corner.
    draw_test::setLines(s, {line({1, 0, 0}, {1, 1, 0}), line({5, 5, 0}, {6, 5, 0})});
    Face corner;
    corner.v = {1, 1, 0, 2, 1, 0, 2, 2, 0, 1, 2, 0};
    s.faces.replace({unitSquare(0), corner});
    Surface3D sf;
    sf.boundaryLines = {1, 1, 0, 1, 0, 0, 9, 9, 9, 8, 8, 8};  // the deleted line, reversed
    s.surfaces.replace({sf});
    s.selection.replace({0});
    sel.selectedVertices = {{1, 0}};
    // Read after the setup, so that only the operation can account for a higher value later.
    const uint64_t surfRev = s.surfaces.revision.load();
    runLineOp(u, s, sel, glm::dvec3(0), 0.5, kLineOpDelete);
    EXPECT_EQ(s.lines.copy().size(), 1u);
    EXPECT_EQ(s.faces.copy().size(), 1u);
    // A boundary segment takes six doubles, so losing one of the two leaves 6 of 12. The match has
    // to ignore direction, since the segment is stored from (1,1,0) to (1,0,0).
    EXPECT_EQ(s.surfaces.copy()[0].boundaryLines.size(), 6u);
    EXPECT_GT(s.surfaces.revision.load(), surfRev);  // a dropped boundary segment is a change
    EXPECT_TRUE(sel.selectedVertices.empty());
    // Lines, faces and surfaces share one undo entry, which is why the single step below must
    // bring back all three.
    ASSERT_EQ(u.undoStack.size(), 1u);
    undoStep(u, s, sel);
    EXPECT_EQ(s.lines.copy().size(), 2u);
    EXPECT_EQ(s.faces.copy().size(), 2u);
    EXPECT_EQ(s.surfaces.copy()[0].boundaryLines.size(), 12u);
}

TEST(RunLineOps, WhileVrRunsOnlyTheRequestAndTheFaces) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    draw_test::setLines(s, {line({1, 0, 0}, {1, 1, 0})});
    s.faces.replace({unitSquare(0)});
    s.selection.replace({0});
    s.running.store(true);
    runLineOp(u, s, sel, glm::dvec3(0), 0.5, kLineOpDelete);
    // The line stays in the list and the operation code waits in pendingLineOp, with the counter
    // raised by one. The face goes at once, so the undo entry covers faces only.
    EXPECT_EQ(s.lines.copy().size(), 1u);
    EXPECT_TRUE(s.faces.copy().empty());
    EXPECT_EQ(s.lineOpRequests.load(), 1u);
    EXPECT_EQ(s.pendingLineOp.load(), kLineOpDelete);
    ASSERT_EQ(u.undoStack.size(), 1u);
    EXPECT_EQ(u.undoStack[0].kind, kUndoFaces);
}

TEST(RunLineOps, SelectionOpsDuplicateMoveAndLayer) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    uint64_t rev = s.selection.revision.load();
    runLineOp(u, s, sel, glm::dvec3(0), 0.5, kLineOpSelectAll);  // empty drawing
    EXPECT_TRUE(s.selection.copy().empty());
    // The revision rises even though the selection was empty before and after.
    EXPECT_GT(s.selection.revision.load(), rev);
    draw_test::setLines(s, {line({0, 0, 0}, {1, 0, 0}), line({0, 1, 0}, {1, 1, 0})});
    runLineOp(u, s, sel, glm::dvec3(0), 0.5, kLineOpSelectAll);
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{0, 1}));
    // An offset of 1e-10 counts as no move: no copies on top of the originals and no empty undo
    // entry.
    duplicateSelectedLines(u, s, {0, 0, 1e-10});
    EXPECT_EQ(s.lines.copy().size(), 2u);
    EXPECT_TRUE(u.undoStack.empty());
    moveSelectedLines(u, s, {0, 0, 2});
    EXPECT_EQ(s.lines.copy()[1].a[2], 2.0);
    EXPECT_EQ(u.undoStack.size(), 1u);
    draw_test::addLayer(s, "first", true);
    draw_test::addLayer(s, "last", true);
    s.activeLayer.store(9);  // past the end: the last layer
    runLineOp(u, s, sel, glm::dvec3(0), 0.5, kLineOpToLayer);
    EXPECT_EQ(fixedText(s.lines.copy()[0].layer), "last");
    sel.selectedVertices = {{0, 1}};
    rev = s.selection.revision.load();
    runLineOp(u, s, sel, glm::dvec3(0), 0.5, kLineOpClearSelection);
    EXPECT_TRUE(s.selection.copy().empty());
    EXPECT_TRUE(sel.selectedVertices.empty());
    EXPECT_GT(s.selection.revision.load(), rev);
}

TEST(RunLineOps, WeldClusters) {
    struct Case {
        std::vector<LineSeg> lines;
        double tol;
        bool changed;
    };
    const Case cases[] = {
        {{line({0, 0, 0}, {1, 0, 0}), line({1.04, 0, 0}, {2, 0, 0})}, 0.05, true},
        {{line({0, 0, 0}, {1, 0, 0}), line({1.06, 0, 0}, {2, 0, 0})}, 0.05, false},
        {{line({0, 0, 0}, {0.01, 0, 0})}, 0.05, false},  // one line's own ends never weld
    };
    for (const Case& c : cases) {
        std::vector<LineSeg> l = c.lines;
        std::vector<int32_t> sel;
        for (size_t i = 0; i < l.size(); ++i) sel.push_back(int32_t(i));
        EXPECT_EQ(weldLineEnds(l, sel, c.tol), c.changed);
        // The gap of 0.04 is within 0.05, so both ends move to their mean, (1 + 1.04) / 2 = 1.02.
        // The second case has a gap of 0.06 and stays as it is.
        if (c.changed) {
            EXPECT_NEAR(l[0].b[0], 1.02, 1e-12);
            // Compared exactly: welded ends must hold the same number, not merely close ones.
            EXPECT_EQ(l[1].a[0], l[0].b[0]);
        }
    }
    // Seeded at P1: P1-P2 and P2-P3 within reach, P1-P3 not: {P1, P2} weld, P3 stays.
    std::vector<LineSeg> l = {line({0, 0, 0}, {-1, 0, 0}), line({0.04, 0, 0}, {1, 1, 0}), line({0.08, 0, 0}, {1, -1, 0})};
    EXPECT_TRUE(weldLineEnds(l, {0, 1, 2}, 0.05));
    EXPECT_NEAR(l[0].a[0], 0.02, 1e-12);
    EXPECT_NEAR(l[1].a[0], 0.02, 1e-12);
    // The third end lies 0.08 from the seed, beyond 0.05. Chaining through the second end would
    // have pulled all three to 0.04.
    EXPECT_EQ(l[2].a[0], 0.08);
}
