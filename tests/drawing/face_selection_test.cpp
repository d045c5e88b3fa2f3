// Face selection derived from the line selection, face clicks, and the two face deletions.
#include <gtest/gtest.h>

#include <algorithm>

#include "draw_view_fixture.h"
#include "drawing/face_selection.h"

using namespace tolm;
using draw_test::line;

namespace {

// Corners run counter-clockwise from (x0, 0, 0) in the z = 0 plane. v packs them as flat xyz
// triples, so four corners make 12 numbers.
Face fsQuad(double x0) {
    Face f;
    f.v = {x0, 0, 0, x0 + 1, 0, 0, x0 + 1, 1, 0, x0, 1, 0};
    return f;
}

// Two unit squares sharing the edge x = 1; line 1 is that edge, drawn against face 0's ring.
// Lines 0..3 bound face 0, lines 1 and 4..6 bound face 1, line 7 is loose.
void fsTwoQuads(VrShared& s) {
    // The order matters: the tests below name lines by their index in this list.
    draw_test::setLines(s, {line({0, 0, 0}, {1, 0, 0}), line({1, 1, 0}, {1, 0, 0}), line({1, 1, 0}, {0, 1, 0}),
                            line({0, 1, 0}, {0, 0, 0}), line({1, 0, 0}, {2, 0, 0}), line({2, 0, 0}, {2, 1, 0}),
                            line({2, 1, 0}, {1, 1, 0}), line({5, 5, 0}, {6, 5, 0})});
    s.faces.replace({fsQuad(0), fsQuad(1)});
}

}  // namespace

TEST(FaceSelection, FacesFollowTheSelectedLines) {
    struct Row {
        std::vector<int32_t> lines;
        std::vector<int32_t> faces;
    };
    const Row rows[] = {
        {{0, 1, 2, 3}, {0}},           // all four edges, one reversed
        {{0, 1, 2}, {}},               // three of four
        {{0, 1, 2, 3, 4, 5, 6}, {0, 1}},
        {{1, 4, 5, 6, 99, -1}, {1}},   // stale indices are ignored
        {{7}, {}},
    };
    for (const Row& r : rows) {
        VrShared s;
        DrawingSelection sel;
        fsTwoQuads(s);
        // Face 42 is left over from an earlier state. The rows expecting {} pass only if the call
        // replaces the old list instead of adding to it or returning early.
        sel.selectedFaces = {42};
        s.selection.replace(r.lines);
        selectFacesOfSelectedLines(s, sel);
        // The printed line count identifies a failing row, since the rows have 4, 3, 7, 6 and 1
        // lines.
        EXPECT_EQ(sel.selectedFaces, r.faces) << r.lines.size();
    }
}

TEST(FaceSelection, ClicksSelectAndDeselectTheFaceLines) {
    VrShared s;
    DrawingSelection sel;
    fsTwoQuads(s);
    // With two faces the valid indices are 0 and 1, so -1 and 2 are refused with false.
    EXPECT_FALSE(toggleFaceSelection(s, sel, -1, 0));
    EXPECT_FALSE(toggleFaceSelection(s, sel, 2, 0));
    EXPECT_EQ(linesOfFace(s, s.faces.copy()[1]), (std::vector<int32_t>{1, 4, 5, 6}));

    // A line and a vertex from elsewhere are selected first, to show that mode 0 drops both.
    s.selection.replace({7});
    sel.selectedVertices = {{7, 0}};
    ASSERT_TRUE(toggleFaceSelection(s, sel, 0, 0));  // replace
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(sel.selectedVertices.empty());
    EXPECT_EQ(s.statusText(), "Selected face (4 lines)");

    ASSERT_TRUE(toggleFaceSelection(s, sel, 1, 1));  // add: the shared line is not repeated
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));

    ASSERT_TRUE(toggleFaceSelection(s, sel, 0, 2));  // remove: the shared edge goes too
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(s.statusText(), "Deselected face (4 lines)");

    // This square spans x = 10 to 11, where no line runs.
    s.faces.edit([](std::vector<Face>& f) { f.push_back(fsQuad(10)); });
    ASSERT_TRUE(toggleFaceSelection(s, sel, 2, 0));  // a face without lines
    EXPECT_TRUE(s.selection.copy().empty());
    EXPECT_EQ(s.statusText(), "Selected face (0 lines)");
    // A face without lines must not pass as "all of its lines selected", or it would be selected
    // permanently.
    selectFacesOfSelectedLines(s, sel);
    EXPECT_TRUE(sel.selectedFaces.empty());
}

TEST(FaceSelection, DeleteKeepingLinesIsOneFaceStep) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    fsTwoQuads(s);
    s.selection.replace({0, 1, 2, 3});
    sel.selectedFaces = {0, 17};  // 17 no longer exists
    // The last argument decides about the lines: true keeps them, false deletes those that no
    // remaining face needs.
    deleteSelectedFaces(u, s, sel, glm::dvec3(0), 0.5, true);
    EXPECT_EQ(s.faces.copy().size(), 1u);
    EXPECT_EQ(s.lines.copy().size(), 8u);
    EXPECT_TRUE(sel.selectedFaces.empty());
    EXPECT_TRUE(s.selection.copy().empty());
    // ASSERT, not EXPECT, because the next line reads undoStack[0].
    ASSERT_EQ(u.undoStack.size(), 1u);
    EXPECT_EQ(u.undoStack[0].kind, kUndoFaces);
    EXPECT_EQ(s.statusText(), "Face(s) deleted, lines kept");

    // Only stale indices: still one step, nothing deleted.
    sel.selectedFaces = {9};
    deleteSelectedFaces(u, s, sel, glm::dvec3(0), 0.5, true);
    EXPECT_EQ(s.faces.copy().size(), 1u);
    EXPECT_EQ(u.undoStack.size(), 2u);
}

TEST(FaceSelection, DeleteWithLinesKeepsTheNeighbourAndIsOneStep) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    fsTwoQuads(s);
    sel.selectedFaces = {0};
    deleteSelectedFaces(u, s, sel, glm::dvec3(0), 0.5, false);
    // Face 0 and its own three lines go; the shared edge stays with face 1.
    const std::vector<Face> faces = s.faces.copy();
    ASSERT_EQ(faces.size(), 1u);
    // The neighbour has moved from index 1 to index 0, so it is recognised by its corners.
    EXPECT_EQ(faces[0].v, fsQuad(1).v);
    const std::vector<LineSeg> lines = s.lines.copy();
    EXPECT_EQ(lines.size(), 5u);
    // Deleting lines shifts the indices, so the shared line is searched for by position. Edge 3 of
    // the remaining ring closes it from (1, 1, 0) back to (1, 0, 0), which is the shared edge.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LineSeg& l) { return lineOnFaceEdge(l, faces[0], 3); }));
    EXPECT_TRUE(s.selection.copy().empty());
    ASSERT_EQ(u.undoStack.size(), 1u);
    // A single undo has to bring back the face and its three lines together: 1 + 1 faces and 5 + 3
    // lines.
    undoStep(u, s, sel);
    EXPECT_EQ(s.faces.copy().size(), 2u);
    EXPECT_EQ(s.lines.copy().size(), 8u);
}

TEST(FaceSelection, DeleteWithLinesOfAFaceWithoutLines) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    fsTwoQuads(s);
    s.faces.edit([](std::vector<Face>& f) { f.push_back(fsQuad(10)); });
    // Index 2 is the square just appended.
    sel.selectedFaces = {2};
    deleteSelectedFaces(u, s, sel, glm::dvec3(0), 0.5, false);
    EXPECT_EQ(s.faces.copy().size(), 2u);
    EXPECT_EQ(s.lines.copy().size(), 8u);
    ASSERT_EQ(u.undoStack.size(), 1u);
    // Lines were to go too, but there were none to delete, so the step is recorded as a faces
    // step.
    EXPECT_EQ(u.undoStack[0].kind, kUndoFaces);
}

TEST(FaceSelection, ClickOnAFaceOrASurface) {
    // The first five fields are the click, the last three the expected result. An index of -1
    // means nothing was hit. Mode 0 replaces the selection, 1 adds to it and 2 removes from it.
    struct Row {
        int32_t face;
        float faceDepth;
        int32_t surface;
        float surfaceDepth;
        int mode;
        bool hit;
        std::vector<int32_t> lines, surfaces;
    };
    // Before each row: line 7 and surface 3 selected.
    const Row rows[] = {
        {0, 0.4f, -1, 0.f, 0, true, {0, 1, 2, 3}, {}},
        {0, 0.4f, 5, 0.5f, 0, true, {0, 1, 2, 3}, {}},   // the nearer face
        {0, 0.5f, 5, 0.5f, 0, true, {}, {5}},            // a tie goes to the surface
        {0, 0.4f, 5, 0.5f, 1, true, {7, 0, 1, 2, 3}, {}},
        {-1, 0.f, 5, 0.5f, 1, true, {7}, {3, 5}},
        {-1, 0.f, 3, 0.5f, 2, true, {7}, {}},
        {9, 0.1f, 5, 0.5f, 0, true, {}, {5}},            // a stale face leaves it to the surface
        {-1, 0.f, -1, 0.f, 0, false, {7}, {3}},
    };
    for (const Row& r : rows) {
        VrShared s;
        DrawingSelection sel;
        fsTwoQuads(s);
        s.selection.replace({7});
        sel.selectedSurfaces = {3};
        sel.selectedSurfacePoints = {{3, 1}};
        EXPECT_EQ(faceOrSurfaceClick(s, sel, r.face, r.faceDepth, r.surface, r.surfaceDepth, r.mode), r.hit);
        EXPECT_EQ(s.selection.copy(), r.lines) << r.face << " " << r.surface << " " << r.mode;
        EXPECT_EQ(sel.selectedSurfaces, r.surfaces) << r.face << " " << r.surface << " " << r.mode;
        // Selected surface points go with each click that hits something, and stay when the click
        // hits nothing.
        EXPECT_EQ(sel.selectedSurfacePoints.empty(), r.hit);
    }
}

TEST(FaceSelection, SurfacePointClicksPerMode) {
    DrawingSelection sel;
    selectSurfacePointPair(sel, 0, 4, 1);
    selectSurfacePointPair(sel, 0, 5, 1);
    // Adding the pair (0, 5) again must neither repeat it nor toggle it off, so the size stays 2.
    selectSurfacePointPair(sel, 0, 5, 1);
    EXPECT_EQ(sel.selectedSurfacePoints.size(), 2u);
    // Mode 2 removes just the named pair, and mode 0 below replaces whatever is left.
    selectSurfacePointPair(sel, 0, 4, 2);
    EXPECT_EQ(sel.selectedSurfacePoints, (std::vector<std::pair<int32_t, int32_t>>{{0, 5}}));
    selectSurfacePointPair(sel, 1, 2, 0);
    EXPECT_EQ(sel.selectedSurfacePoints, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
}
