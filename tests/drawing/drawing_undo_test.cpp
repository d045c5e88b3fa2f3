/*
 * Drives the undo and redo stacks against a VrShared scene and checks the lists, selections and
 * revision counters they leave behind. Small builders tag each line, face, surface or dimension
 * with an x value, so an expected line list can be written as a row of numbers. Most tests
 * snapshot the lists, edit them, push a record and then step back and forward; the push follows
 * the edit because it is handed the lists from before and reads the state after from the scene.
 * While s.running is set, line and dimension edits go to s.editInbox and not to the undo stack.
 */
#include <gtest/gtest.h>

#include "drawing/drawing_add.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/drawing_undo.h"

using namespace tolm;

namespace {
// The x value is the tag that xs() reads back from a[0]; lineAt(2) starts at x 2 and ends at x 3.
LineSeg lineAt(double x) {
    LineSeg l;
    l.a[0] = x;
    l.b[0] = x + 1;
    return l;
}

// Corners are flat xyz triples, so these nine values are one triangle.
Face faceAt(double x) {
    Face f;
    f.v = {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0};
    return f;
}

// The triangle list holds corner indices, not offsets into vertices: index 2 means the triple that
// starts at vertices[6].
Surface3D surfaceAt(double x) {
    Surface3D s;
    s.vertices = {x, 0, 0, x + 1, 0, 0, x, 1, 0};
    s.triangles = {0, 1, 2};
    return s;
}

Dimension dimAt(double x) {
    Dimension d;
    d.a[0] = x;
    return d;
}

// The gesture id decides whether neighbouring records count as one step.
UndoRecord cloudRecord(int32_t gesture) {
    UndoRecord r;
    r.kind = kUndoCloud;
    r.gestureId = gesture;
    return r;
}

UndoRecord drawingRecord() {
    UndoRecord r;
    r.kind = kUndoFaces;
    return r;
}

// Keeps the list order, so comparing the result checks which lines are there and where they stand.
std::vector<double> xs(const std::vector<LineSeg>& lines) {
    std::vector<double> out;
    for (const LineSeg& l : lines) out.push_back(l.a[0]);
    return out;
}
}  // namespace

TEST(UndoStack, CapKeepsTheNewestHundredSteps) {
    DrawingUndo u;
    // The records carry 0 to 100 faces. With room for 100 steps the one with 0 faces drops out,
    // which leaves the one with 1 face in front.
    for (int i = 0; i < 101; ++i) {
        UndoRecord r = drawingRecord();
        r.facesBefore.resize(static_cast<size_t>(i));  // tells the records apart
        pushUndo(u, std::move(r));
    }
    ASSERT_EQ(u.undoStack.size(), 100u);
    EXPECT_EQ(countUndoSteps(u.undoStack), 100u);
    EXPECT_EQ(u.undoStack.front().facesBefore.size(), 1u);  // the first one went
}

TEST(UndoStack, OneCloudGestureIsOneStepAndLeavesWhole) {
    DrawingUndo u;
    for (int i = 0; i < 150; ++i) pushUndo(u, cloudRecord(7));
    EXPECT_EQ(countUndoSteps(u.undoStack), 1u);
    // The gesture is one step and these are 99 more, so 150 + 99 = 249 records still fit: the cap
    // counts steps, not records.
    for (int i = 0; i < 99; ++i) pushUndo(u, drawingRecord());
    EXPECT_EQ(u.undoStack.size(), 249u);  // 100 steps: nothing dropped yet
    // This is step 101, so the oldest step has to go. Dropping only one record would leave part of
    // a gesture that could no longer be undone as a whole; 250 - 150 leaves 100.
    pushUndo(u, drawingRecord());
    ASSERT_EQ(u.undoStack.size(), 100u);  // all 150 went at once
    for (const UndoRecord& r : u.undoStack) EXPECT_EQ(r.kind, kUndoFaces);
}

TEST(UndoStack, StepCounting) {
    struct Case {
        std::vector<int32_t> gestures;  // -1 = a drawing record, else a kind-6 record's gesture id
        size_t steps;
    } cases[] = {
        {{0, 0}, 2},                                   // gesture id 0 never joins
        {{3, 3, 3}, 1}, {{3, 4}, 2}, {{3, -1, 3}, 3},  // a drawing step between breaks the run
        {{-1, -1}, 2},
    };
    // A run needs equal ids as well as adjacency: {3, 4} is two steps although both are cloud
    // records.
    for (const Case& c : cases) {
        std::vector<UndoRecord> stack;
        for (int32_t g : c.gestures) stack.push_back(g < 0 ? drawingRecord() : cloudRecord(g));
        EXPECT_EQ(countUndoSteps(stack), c.steps);
    }
}

TEST(UndoStack, NewRecordClearsRedoButRedoDoesNot) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    // addLines pushes its own record, so the two calls give two separate steps to undo.
    addLines(u, s, {lineAt(1)});
    addLines(u, s, {lineAt(2)});
    undoStep(u, s, sel);
    undoStep(u, s, sel);
    ASSERT_EQ(u.redoStack.size(), 2u);
    redoStep(u, s, sel);
    EXPECT_EQ(u.redoStack.size(), 1u);
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{1}));
    // One redo, the line at 2, is still waiting here. The new edit has to discard it, or a later
    // redo would bring that line back into a list that has moved on.
    addLines(u, s, {lineAt(3)});
    EXPECT_TRUE(u.redoStack.empty());
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{1, 3}));
}

TEST(UndoStack, EmptyStacksDoNothing) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    // Comparing the revision is stricter than comparing the lines: it also catches a step that
    // writes back an identical list.
    uint64_t rev = s.lines.revision.load();
    undoStep(u, s, sel);
    redoStep(u, s, sel);
    EXPECT_EQ(s.lines.revision.load(), rev);
}

TEST(UndoApply, AppendedLinesGoAndComeBackAndPruneTheSelection) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    // replace() on the scene list records nothing, so the only step to undo is the append of
    // indices 2 to 4.
    s.lines.replace({lineAt(0), lineAt(1)});
    addLines(u, s, {lineAt(2), lineAt(3), lineAt(4)});
    s.selection.replace({0, 2, 4});
    sel.selectedVertices = {{3, 0}};
    sel.selectedFaces = {0};
    uint64_t selRev = s.selection.revision.load();
    undoStep(u, s, sel);
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{0, 1}));
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{0}));
    EXPECT_TRUE(sel.selectedVertices.empty());
    EXPECT_TRUE(sel.selectedFaces.empty());
    EXPECT_EQ(s.selection.revision.load(), selRev + 1);
    redoStep(u, s, sel);
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{0, 1, 2, 3, 4}));
}

TEST(UndoApply, AppendedLinesOnAShorterListRemoveEverything) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    addLines(u, s, {lineAt(1), lineAt(2), lineAt(3)});
    s.lines.replace({lineAt(9)});  // someone else shortened the list
    // The record holds three lines but the list has one, so the number removed has to stop at the
    // list's length.
    undoStep(u, s, sel);
    EXPECT_TRUE(snapshotLines(s).empty());
}

// An edit that only appended lines (an extrude) keeps the appended ones; with faces and
// surfaces it puts all three back, and the VR history still gets whole lists.
TEST(UndoApply, AppendedLinesWithFacesAndSurfaces) {
    struct Case {
        const char* name;
        bool vr, surfaces;
    } cases[] = {{"lines and faces", false, false}, {"and surfaces", false, true}, {"in VR", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VrShared s;
        DrawingUndo u;
        DrawingSelection sel;
        s.lines.replace({lineAt(0), lineAt(1)});
        s.faces.replace({faceAt(0)});
        s.surfaces.replace({surfaceAt(0)});
        const auto fb = snapshotFaces(s);
        const auto sb = snapshotSurfaces(s);
        s.lines.edit([](std::vector<LineSeg>& l) { l.insert(l.end(), {lineAt(2), lineAt(3)}); });
        s.faces.replace({faceAt(0), faceAt(1), faceAt(2)});
        s.surfaces.replace({surfaceAt(5), surfaceAt(6)});
        // Set just before the push, because this flag decides where the push sends the line step.
        s.running = c.vr;
        // The 2 is the line count before the edit: everything from index 2 on is the appended
        // part, here the lines at 2 and 3. With nullopt the surfaces stay out of the record, and
        // the undo below leaves both edited ones in place.
        pushAppendedLinesFacesUndo(u, s, 2, fb, c.surfaces ? std::optional<std::vector<Surface3D>>(sb) : std::nullopt);
        if (c.vr) {
            const auto inbox = s.editInbox.copy();
            ASSERT_EQ(inbox.size(), 1u);
            EXPECT_EQ(xs(inbox[0].linesBefore), (std::vector<double>{0, 1}));
            EXPECT_EQ(xs(inbox[0].linesAfter), (std::vector<double>{0, 1, 2, 3}));
            EXPECT_EQ(inbox[0].facesBefore.size(), 1u);
            ASSERT_EQ(u.undoStack.size(), 1u);  // the surfaces, on the desktop's stack
            EXPECT_EQ(u.undoStack[0].kind, kUndoSurfaces);
            continue;
        }
        ASSERT_EQ(u.undoStack.size(), 1u);
        const UndoRecord& r = u.undoStack[0];
        EXPECT_EQ(r.kind, kUndoLinesAppended);
        EXPECT_EQ(xs(r.linesAdded), (std::vector<double>{2, 3}));
        EXPECT_TRUE(r.linesBefore.empty() && r.linesAfter.empty());
        EXPECT_EQ(bool(r.withSurfaces), c.surfaces);
        undoStep(u, s, sel);
        EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{0, 1}));
        EXPECT_EQ(snapshotFaces(s).size(), 1u);
        EXPECT_EQ(snapshotSurfaces(s).size(), c.surfaces ? 1u : 2u);
        redoStep(u, s, sel);
        EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{0, 1, 2, 3}));
        EXPECT_EQ(snapshotFaces(s).size(), 3u);
        EXPECT_EQ(snapshotSurfaces(s).size(), 2u);
    }
}

TEST(UndoApply, EachKindPutsItsListsBack) {
    // The sections share one scene and one stack, and each starts from what the last undo or redo
    // left, so moving one changes the counts expected further down.
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;

    // kind 1 with faces and surfaces
    s.lines.replace({lineAt(0)});
    s.faces.replace({faceAt(0)});
    s.surfaces.replace({surfaceAt(0), surfaceAt(1)});
    auto lb = snapshotLines(s);
    auto fb = snapshotFaces(s);
    auto sb = snapshotSurfaces(s);
    s.lines.replace({lineAt(5), lineAt(6)});
    s.faces.replace({});
    s.surfaces.replace({surfaceAt(2)});
    pushLinesFacesUndo(u, s, lb, fb, sb);
    ASSERT_EQ(u.undoStack.back().kind, kUndoLines);
    EXPECT_TRUE(u.undoStack.back().withFaces);
    EXPECT_TRUE(u.undoStack.back().withSurfaces);
    // Undo restores two surfaces, so 5 is out of range while 1 and 0 stay in their order. The redo
    // leaves one surface, and then 1 goes too.
    sel.selectedSurfaces = {1, 0, 5};
    sel.selectedSurfacePoints = {{0, 1}};
    undoStep(u, s, sel);
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{0}));
    EXPECT_EQ(snapshotFaces(s).size(), 1u);
    EXPECT_EQ(snapshotSurfaces(s).size(), 2u);
    EXPECT_EQ(sel.selectedSurfaces, (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(sel.selectedSurfacePoints.empty());
    redoStep(u, s, sel);
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{5, 6}));
    EXPECT_EQ(snapshotSurfaces(s).size(), 1u);
    EXPECT_EQ(sel.selectedSurfaces, (std::vector<int32_t>{0}));

    // kind 2
    auto db = s.copyDimensions();
    s.dimensions.replace({dimAt(1)});
    pushDimensionsUndo(u, s, db);
    EXPECT_EQ(u.undoStack.back().kind, kUndoDimensions);
    undoStep(u, s, sel);
    EXPECT_TRUE(s.copyDimensions().empty());

    // kind 3: no selection change
    fb = snapshotFaces(s);
    s.faces.replace({faceAt(1), faceAt(2)});
    pushFacesUndo(u, s, fb);
    sel.selectedFaces = {1};
    undoStep(u, s, sel);
    EXPECT_TRUE(snapshotFaces(s).empty());  // the redo above left none
    EXPECT_EQ(sel.selectedFaces, (std::vector<int32_t>{1}));

    // kind 4 clears the face and surface selections
    fb = snapshotFaces(s);
    sb = snapshotSurfaces(s);
    s.faces.replace({});
    s.surfaces.replace({surfaceAt(3), surfaceAt(4)});
    commitFaceSurface(u, s, fb, sb);
    // Index 0 would still be valid after the undo, which leaves one surface, so the empty result
    // shows a full clear and not a pruning.
    sel.selectedSurfaces = {0};
    sel.selectedFaces = {0};
    undoStep(u, s, sel);
    EXPECT_TRUE(snapshotFaces(s).empty());
    EXPECT_EQ(snapshotSurfaces(s).size(), 1u);
    EXPECT_TRUE(sel.selectedFaces.empty());
    EXPECT_TRUE(sel.selectedSurfaces.empty());

    // kind 5
    sb = snapshotSurfaces(s);
    s.surfaces.replace({});
    pushSurfacesUndo(u, s, sb);
    // The undo just above left a record to redo. If the push had not dropped it, this call would
    // bring two surfaces back.
    redoStep(u, s, sel);  // nothing to redo after a new record
    EXPECT_TRUE(snapshotSurfaces(s).empty());
    undoStep(u, s, sel);
    EXPECT_EQ(snapshotSurfaces(s).size(), 1u);
}

TEST(UndoApply, CloudStepOnlyBecomesPending) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    UndoRecord r = cloudRecord(2);
    r.cloudId = 44;
    pushUndo(u, r);
    uint64_t lines = s.lines.revision.load();
    // A cloud step changes no drawing list here; the record is handed on in pendingCloudStep, with
    // direction 1 for undo and 0 for redo.
    undoStep(u, s, sel);
    EXPECT_TRUE(u.pendingCloudStep.set);
    EXPECT_EQ(u.pendingCloudStep.direction, 1);
    EXPECT_EQ(u.pendingCloudStep.record.cloudId, 44u);
    EXPECT_EQ(s.lines.revision.load(), lines);
    // Lowering the flag by hand makes the next check depend on redoStep raising it again.
    u.pendingCloudStep.set = false;
    redoStep(u, s, sel);
    EXPECT_TRUE(u.pendingCloudStep.set);
    EXPECT_EQ(u.pendingCloudStep.direction, 0);
}

TEST(UndoVr, LineAndDimensionEditsGoToTheVrInboxFacesStayHere) {
    VrShared s;
    DrawingUndo u;
    s.running = true;
    s.lines.replace({lineAt(1)});
    s.faces.replace({faceAt(1)});
    // The before lists are empty, so the one line and one face in the inbox entry's after lists
    // must have been read from the scene.
    pushLinesFacesUndo(u, s, {}, {});
    pushDimensionsUndo(u, s, {});
    EXPECT_TRUE(u.undoStack.empty());
    auto inbox = s.editInbox.copy();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].kind, 0);
    EXPECT_EQ(inbox[0].withFaces, 1);
    EXPECT_EQ(inbox[0].linesAfter.size(), 1u);
    EXPECT_EQ(inbox[0].facesAfter.size(), 1u);
    EXPECT_EQ(inbox[1].kind, 1);
    EXPECT_EQ(s.editInbox.revision.load(), 2u);

    // surfaces have no place in the VR history: they stay on the desktop's stack
    pushLinesFacesUndo(u, s, {}, {}, std::vector<Surface3D>{});
    // An empty surface list is still a value in the optional, unlike nullopt, so it produces a
    // surfaces record.
    ASSERT_EQ(u.undoStack.size(), 1u);
    EXPECT_EQ(u.undoStack[0].kind, kUndoSurfaces);

    pushFacesUndo(u, s, {});
    EXPECT_EQ(u.undoStack.back().kind, kUndoFaces);
}

TEST(UndoHistory, ClearedOnLoadWithTheSelections) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    // This order leaves one record on each stack: the second addLines drops the first redo, and
    // the last undo moves the line at 3 across. Clearing is thus tested on two filled stacks.
    addLines(u, s, {lineAt(1)});
    undoStep(u, s, sel);
    addLines(u, s, {lineAt(2)});
    addLines(u, s, {lineAt(3)});
    undoStep(u, s, sel);
    s.selection.replace({0});
    sel.selectedFaces = {0};
    sel.selectedDimension = 2;
    uint64_t rev = s.selection.revision.load();
    clearUndoHistory(u, s, sel);
    EXPECT_TRUE(u.undoStack.empty());
    EXPECT_TRUE(u.redoStack.empty());
    EXPECT_TRUE(s.selection.copy().empty());
    EXPECT_EQ(s.selection.revision.load(), rev + 1);
    EXPECT_TRUE(sel.selectedFaces.empty());
    EXPECT_EQ(sel.selectedDimension, -1);
    // The new project's lines stay whatever the user presses now.
    s.lines.replace({lineAt(7)});
    // A leftover append record would take the line at 7 away here.
    undoStep(u, s, sel);
    redoStep(u, s, sel);
    EXPECT_EQ(xs(snapshotLines(s)), (std::vector<double>{7}));
}

TEST(UndoHistory, ClearingAnEmptyLineSelectionRaisesNothing) {
    VrShared s;
    DrawingSelection sel;
    sel.selectedVertices = {{0, 1}};
    // The line selection is already empty, so its revision stays at 0 even though the selected
    // vertices are cleared.
    clearLineSelection(s, sel);
    EXPECT_EQ(s.selection.revision.load(), 0u);
    EXPECT_TRUE(sel.selectedVertices.empty());
}

TEST(UndoHistory, ClearAllEmptiesTheDrawingAndEverySelectionIntoIt) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    addLines(u, s, {lineAt(1), lineAt(2)});
    s.faces.replace({faceAt(0)});
    s.selection.replace({1});
    // The count is stored apart from the selection list, so clearing the list alone would leave it
    // at 1.
    s.selectedLineCount.store(1);
    sel.selectedVertices = {{1, 0}};
    sel.selectedFaces = {0};
    const uint64_t lines = s.lines.revision.load(), faces = s.faces.revision.load();
    clearDrawing(s, sel);
    EXPECT_TRUE(s.lines.copy().empty());
    EXPECT_TRUE(s.faces.copy().empty());
    EXPECT_GT(s.lines.revision.load(), lines);
    EXPECT_GT(s.faces.revision.load(), faces);
    EXPECT_TRUE(s.selection.copy().empty());
    EXPECT_EQ(s.selectedLineCount.load(), 0);
    EXPECT_TRUE(sel.selectedVertices.empty());
    EXPECT_TRUE(sel.selectedFaces.empty());
}

TEST(UndoGroup, BeginRaisesTheGroup) {
    DrawingUndo u;
    // The group is a number that goes up with each begin; a plain flag would look the same after
    // the second call.
    beginUndoGroup(u);
    beginUndoGroup(u);
    EXPECT_EQ(u.undoGroup, 2);
}
