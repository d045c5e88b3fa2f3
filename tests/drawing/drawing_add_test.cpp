/*
 * Exercises adding lines, dimensions and point markers to a drawing, finding or creating layers,
 * and deleting faces or moving them and surfaces to another layer. The tests work on a fresh
 * VrShared, or on a plain vector for the bare face operation, and read the result back through
 * copies. Three signals recur: the contents of a list, its revision counter, and the size or last
 * kind on the undo stack. A call with nothing valid to do is expected to leave the revision and
 * the undo stack as they were.
 */
#include <gtest/gtest.h>

#include "drawing/drawing_add.h"
#include "drawing/drawing_snapshots.h"

using namespace tolm;

namespace {
Layer makeLayer(const char* name, uint8_t r, uint8_t g, uint8_t b) {
    Layer l;
    setFixedText(l.name, name);
    l.rgba[0] = r;
    l.rgba[1] = g;
    l.rgba[2] = b;
    return l;
}

Face simpleFace() {
    Face f;
    f.v = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    // An unusual alpha, so that FaceOp can tell a byte left alone from one overwritten with the
    // layer colour.
    f.rgba[3] = 77;
    return f;
}

const double kA[3] = {1, 2, 3};
const double kB[3] = {4, 5, 6};
const double kOff[3] = {0, 0, 1};
}  // namespace

TEST(AddLines, EmptyListsChangeNothing) {
    VrShared s;
    DrawingUndo u;
    addLines(u, s, {});
    addSegmentsAsLines(u, s, {});
    EXPECT_EQ(s.lines.revision.load(), 0u);
    EXPECT_TRUE(u.undoStack.empty());
}

TEST(AddLines, SegmentsTakeTheActiveLayer) {
    VrShared s;
    DrawingUndo u;
    s.layers.replace({makeLayer("0", 1, 2, 3), makeLayer("Walls", 10, 20, 30)});
    // An active index outside the list is clamped to its nearer end: with two layers, 9 gives
    // index 1 (Walls) and -4 gives index 0.
    struct Case {
        int32_t active;
        const char* layer;
        uint8_t r;
    } cases[] = {{1, "Walls", 10}, {9, "Walls", 10}, {-4, "0", 1}};
    for (const Case& c : cases) {
        s.activeLayer = c.active;
        Seg3d seg;
        seg.b[2] = 1;
        addSegmentsAsLines(u, s, {seg});
        LineSeg l = snapshotLines(s).back();
        EXPECT_EQ(fixedText(l.layer), c.layer);
        EXPECT_EQ(l.rgba[0], c.r);
        EXPECT_EQ(l.rgba[3], 255);
        EXPECT_EQ(l.b[2], 1.0);
    }
    EXPECT_EQ(u.undoStack.size(), 3u);
    EXPECT_EQ(u.undoStack.back().kind, kUndoLinesAppended);

    // With no layers there is nothing to clamp to: the line is still added, with an empty layer
    // name and a fallback colour.
    s.layers.replace({});
    addSegmentsAsLines(u, s, {Seg3d{}});
    LineSeg l = snapshotLines(s).back();
    EXPECT_EQ(fixedText(l.layer), "");
    EXPECT_EQ(l.rgba[0], 255);
    EXPECT_EQ(l.rgba[1], 234);
    EXPECT_EQ(l.rgba[2], 0);
}

TEST(AddLines, WhileVrRunsTheyGoToTheInbox) {
    VrShared s;
    DrawingUndo u;
    s.running = true;
    addLines(u, s, {LineSeg{}, LineSeg{}});
    EXPECT_TRUE(snapshotLines(s).empty());
    EXPECT_EQ(s.lineInbox.copy().size(), 2u);
    // Both lines arrive in one edit, so the revision moves by one, not two. The drawing itself has
    // not changed yet, hence no undo step.
    EXPECT_EQ(s.lineInbox.revision.load(), 1u);
    EXPECT_TRUE(u.undoStack.empty());
}

TEST(Dimensions, AddMarkersAndUpdate) {
    VrShared s;
    DrawingUndo u;
    addDimension(u, s, kA, kB, kOff);
    addPointMarker(u, s, kA, kB);
    addPointMarker(u, s, kA, kB);
    addPointMarker(u, s, kA, kB);
    auto dims = s.copyDimensions();
    ASSERT_EQ(dims.size(), 4u);
    EXPECT_EQ(dims[0].k, 0);
    EXPECT_EQ(dims[0].off[2], 1.0);
    EXPECT_STREQ(dims[1].nm, "P1");
    EXPECT_STREQ(dims[3].nm, "P3");
    EXPECT_EQ(dims[3].off[2], 0.0);
    EXPECT_EQ(u.undoStack.size(), 4u);

    // P2 deleted: the next marker repeats P3
    s.dimensions.edit([](auto& d) { d.erase(d.begin() + 2); });
    // The old P3 is still in the list, so two markers now share a name and a name cannot serve as
    // a key.
    addPointMarker(u, s, kA, kB);
    EXPECT_STREQ(s.copyDimensions().back().nm, "P3");

    // updates: invalid indices change and record nothing
    size_t steps = u.undoStack.size();
    uint64_t rev = s.dimensions.revision.load();
    // The list is back to four entries, so 4 is the first index past the end.
    for (int32_t bad : {-1, 4}) updateDimension(u, s, bad, kB, kA, kOff, s.copyDimensions());
    EXPECT_EQ(u.undoStack.size(), steps);
    EXPECT_EQ(s.dimensions.revision.load(), rev);

    auto before = s.copyDimensions();
    // The list copied before the edit is what undo brings back: a[0] of entry 1 goes from 1 to 4
    // and returns to 1.
    updateDimension(u, s, 1, kB, kA, kOff, before);
    dims = s.copyDimensions();
    EXPECT_EQ(dims[1].a[0], 4.0);
    EXPECT_STREQ(dims[1].nm, "P1");  // kind and name stay
    DrawingSelection sel;
    undoStep(u, s, sel);
    EXPECT_EQ(s.copyDimensions()[1].a[0], 1.0);
}

TEST(Layers, EnsureLayerFindsOrAppends) {
    VrShared s;
    const uint8_t red[4] = {255, 0, 0, 255};
    // A fresh VrShared already holds layer 0, so the passed red is ignored and the revision stays.
    EXPECT_EQ(ensureLayer(s, "0", red), 0);
    EXPECT_EQ(s.copyLayers()[0].r, 255);
    EXPECT_EQ(s.copyLayers()[0].g, 234);  // kept its colour
    EXPECT_EQ(s.layers.revision.load(), 0u);

    EXPECT_EQ(ensureLayer(s, "MOVING_OBJECTS", red), 1);
    EXPECT_EQ(s.layers.revision.load(), 1u);

    // A name longer than a layer keeps is found again under its stored form.
    std::string longName(45, 'x');
    // The 45 characters are stored as 31. Comparing the full name with the stored one would never
    // match, and each call would append another layer.
    int32_t i = ensureLayer(s, longName, red);
    EXPECT_EQ(ensureLayer(s, longName, red), i);
    EXPECT_EQ(s.copyLayers().size(), 3u);
    EXPECT_EQ(s.copyLayers()[2].name, std::string(31, 'x'));

    // Cut on a character boundary: 30 ASCII bytes then a 2-byte character.
    std::string utf = std::string(30, 'a') + "\xC3\xA9" + "b";
    // The 2-byte character would end at byte 32, past the 31 that fit, so it goes whole instead of
    // leaving its first byte behind.
    EXPECT_EQ(storedLayerName(utf), std::string(30, 'a'));
}

TEST(FaceOp, DeleteAndAssign) {
    std::vector<Face> faces(4, simpleFace());
    // The normal's x carries the original index, which shows later which faces survived.
    for (int i = 0; i < 4; ++i) faces[static_cast<size_t>(i)].n[0] = i;
    std::vector<int32_t> sel = {3, 1, 1, 9, -1};
    FaceOpParams del;
    // Faces 3 and 1 go, the repeated 1 only once, and 9 and -1 are ignored. The selection is
    // emptied because its indices would now point at other faces.
    EXPECT_TRUE(applyFaceOp(faces, sel, del));
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].n[0], 0.0);
    EXPECT_EQ(faces[1].n[0], 2.0);
    EXPECT_TRUE(sel.empty());

    std::vector<int32_t> none = {5};
    EXPECT_FALSE(applyFaceOp(faces, none, del));

    FaceOpParams assign;
    assign.op = 1;
    std::vector<int32_t> one = {1};
    EXPECT_FALSE(applyFaceOp(faces, one, assign));  // no name
    assign.layerName = "Roof";
    assign.r = 9;
    EXPECT_TRUE(applyFaceOp(faces, one, assign));
    EXPECT_EQ(fixedText(faces[1].layer), "Roof");
    EXPECT_EQ(faces[1].rgba[0], 9);
    EXPECT_EQ(faces[1].rgba[3], 77);  // alpha stays
}

TEST(MoveToLayer, FacesAndSurfaces) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    s.layers.replace({makeLayer("0", 1, 1, 1), makeLayer("Roof", 50, 60, 70)});
    s.activeLayer = 1;
    s.faces.replace({simpleFace(), simpleFace(), simpleFace()});
    sel.selectedFaces = {2, 0, 2};
    moveFacesToLayer(u, s, sel);
    // The count is of valid entries in the selection, so the repeated 2 counts twice although two
    // faces change.
    EXPECT_EQ(s.statusText(), "Moved 3 face(s) to layer Roof");
    auto faces = snapshotFaces(s);
    EXPECT_EQ(fixedText(faces[0].layer), "Roof");
    EXPECT_EQ(fixedText(faces[1].layer), "");
    EXPECT_EQ(faces[2].rgba[1], 60);
    ASSERT_EQ(u.undoStack.size(), 1u);
    EXPECT_EQ(u.undoStack[0].kind, kUndoFaces);

    // Only invalid indices: nothing at all
    sel.selectedFaces = {7};
    uint64_t rev = s.faces.revision.load();
    moveFacesToLayer(u, s, sel);
    EXPECT_EQ(s.faces.revision.load(), rev);
    EXPECT_EQ(u.undoStack.size(), 1u);

    Surface3D surf;
    s.surfaces.replace({surf, surf});
    // Index 5 is out of range and is left out of the count in the status text.
    sel.selectedSurfaces = {1, 5};
    moveSurfacesToLayer(u, s, sel);
    EXPECT_EQ(s.statusText(), "Moved 1 3D surface(s) to layer Roof");
    EXPECT_EQ(fixedText(snapshotSurfaces(s)[1].layer), "Roof");
    EXPECT_EQ(snapshotSurfaces(s)[1].rgba[2], 70);
    EXPECT_EQ(u.undoStack.back().kind, kUndoSurfaces);

    s.layers.replace({});
    sel.selectedFaces = {0};
    moveFacesToLayer(u, s, sel);  // no layer: nothing
    EXPECT_EQ(u.undoStack.size(), 2u);
}
