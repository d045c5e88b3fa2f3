/*
 * Exercises the merge of one project's drawing data into another that is open. The sample project
 * is copied out of a temporary VrShared into a ProjectJoinData, which is either shifted alone or
 * handed to joinProjectData to be added to the lists of a second VrShared. The tests pin down
 * which coordinates a shift touches, which side wins when names meet, and that undo and redo treat
 * the whole join as one step. Several expected counts and indices depend on the contents of
 * fillSampleProject, so changing that sample means changing them too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drawing/drawing_snapshots.h"
#include "project/project_join.h"
#include "project_test_util.h"

using namespace tolm;

namespace {
// The lists are copied out because the VrShared that was filled ends with this function.
ProjectJoinData sampleJoin() {
    VrShared s;
    fillSampleProject(s);
    ProjectJoinData d;
    d.layers = s.layers.copy();
    d.lines = s.lines.copy();
    d.faces = s.faces.copy();
    d.surfaces = s.surfaces.copy();
    d.dimensions = s.dimensions.copy();
    d.controlPoints = s.controlPoints.copy();
    return d;
}

// The red channel serves as a mark: after a join it tells which of several layers with the same
// name was kept.
Layer namedLayer(const char* name, uint8_t r) {
    Layer l;
    setFixedText(l.name, name);
    l.rgba[0] = r;
    return l;
}

const double kZero[3] = {0, 0, 0};
}  // namespace

TEST(Join, ZeroShiftKeepsEveryBit) {
    ProjectJoinData d = sampleJoin();
    ProjectJoinData copy = d;
    shiftJoinData(d, kZero);
    ASSERT_EQ(d.lines.size(), copy.lines.size());
    for (size_t i = 0; i < d.lines.size(); ++i)
        EXPECT_EQ(std::memcmp(&d.lines[i], &copy.lines[i], sizeof(LineSeg)), 0);
    EXPECT_EQ(d.surfaces[0].vertices, copy.surfaces[0].vertices);
    EXPECT_EQ(d.surfaces[0].contourBaseZ, copy.surfaces[0].contourBaseZ);
}

TEST(Join, ShiftMovesPositionsNotDirections) {
    ProjectJoinData d = sampleJoin();
    const ProjectJoinData before = d;
    // The x and y shifts differ so that a mixed-up axis shows. The flat arrays hold x, y, z in
    // turn, so the index modulo 3 picks the axis: vertices[4] is the y of the second vertex and
    // gains 200, v[3] is the x of the second corner and gains 100.
    const double shift[3] = {100, 200, 0};
    shiftJoinData(d, shift);
    EXPECT_EQ(d.lines[0].a[0], before.lines[0].a[0] + 100);
    EXPECT_EQ(d.lines[0].b[1], before.lines[0].b[1] + 200);
    EXPECT_EQ(d.faces[0].v[3], before.faces[0].v[3] + 100);
    EXPECT_EQ(d.faces[0].n[1], before.faces[0].n[1]);
    const Surface3D& s = d.surfaces[0];
    const Surface3D& b = before.surfaces[0];
    EXPECT_EQ(s.vertices[4], b.vertices[4] + 200);
    EXPECT_EQ(s.baseVertices[3], b.baseVertices[3] + 100);
    EXPECT_EQ(s.breakLines[3], b.breakLines[3] + 100);  // the second end of a break line
    EXPECT_EQ(s.boundaryLines[10], b.boundaryLines[10] + 200);
    EXPECT_EQ(s.unsnappedPositions[0], b.unsnappedPositions[0] + 100);
    EXPECT_EQ(s.edgePoints[4], b.edgePoints[4] + 200);
    EXPECT_EQ(s.planePoint.x, b.planePoint.x + 100);
    EXPECT_EQ(s.planeNormal, b.planeNormal);
    // A contour base is a height, so a shift with z = 0 leaves it alone.
    EXPECT_EQ(s.contourBaseZ, b.contourBaseZ);
    EXPECT_EQ(d.dimensions[0].a[0], before.dimensions[0].a[0] + 100);
    EXPECT_EQ(d.dimensions[0].off[2], before.dimensions[0].off[2]);
    EXPECT_EQ(d.controlPoints[0].world.x, before.controlPoints[0].world.x + 100);
    // An observed point keeps its coordinates; only the surveyed world position moves with the
    // project.
    EXPECT_EQ(d.controlPoints[0].obs[0].point, before.controlPoints[0].obs[0].point);
    EXPECT_EQ(d.controlPoints[1].world, before.controlPoints[1].world);  // no surveyed position

    const double up[3] = {0, 0, 5};
    // This comes on top of the first shift. The base height is still compared with the untouched
    // copy, since the first shift added nothing in z.
    shiftJoinData(d, up);
    EXPECT_EQ(d.surfaces[0].contourBaseZ, b.contourBaseZ + 5);
}

TEST(Join, LayersAndControlPointsByName) {
    VrShared s;
    s.layers.replace({namedLayer("Walls", 9)});
    ControlPoint cp;
    cp.name = "CP1";
    s.controlPoints.replace({cp});
    ProjectJoinData d;
    // One name is already in the open project and the other comes twice, so three incoming layers
    // add only one.
    d.layers = {namedLayer("0", 1), namedLayer("Walls", 2), namedLayer("0", 3)};
    LineSeg l;
    setFixedText(l.layer, "Walls");
    d.lines = {l};
    // a has the name of a control point that is already there and is dropped, so the stored x
    // stays 0 and not 5. b differs only in case and is added, which means that control point names
    // are compared case-sensitively.
    ControlPoint a = cp, b = cp;
    a.world.x = 5;
    b.name = "cp1";
    d.controlPoints = {a, b};
    JoinCounts n = joinProjectData(s, d, kZero);
    auto layers = s.copyLayers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].name, "Walls");
    EXPECT_EQ(layers[0].r, 9);  // the open project's colour stays
    EXPECT_EQ(layers[1].name, "0");
    EXPECT_EQ(layers[1].r, 1);  // of two joined layers with one name, the first
    EXPECT_EQ(n.layersAdded, 1u);
    auto cps = s.controlPoints.copy();
    ASSERT_EQ(cps.size(), 2u);
    EXPECT_EQ(cps[0].world.x, 0);
    EXPECT_EQ(cps[1].name, "cp1");
    EXPECT_EQ(n.controlPointsAdded, 1u);
    EXPECT_EQ(n.lines, 1u);
    // The joined line keeps its layer name, which now refers to the open project's own layer of
    // that name.
    EXPECT_EQ(fixedText(snapshotLines(s)[0].layer), "Walls");
}

TEST(Join, EmptyJoinStillRaisesEveryRevision) {
    VrShared s;
    ProjectJoinData d;
    joinProjectData(s, d, kZero);
    // Each list's revision goes up by one even though nothing was added to it, so a changed
    // revision does not prove changed contents.
    EXPECT_EQ(s.layers.revision.load(), 1u);
    EXPECT_EQ(s.lines.revision.load(), 1u);
    EXPECT_EQ(s.faces.revision.load(), 1u);
    EXPECT_EQ(s.surfaces.revision.load(), 1u);
    EXPECT_EQ(s.dimensions.revision.load(), 1u);
    EXPECT_EQ(s.controlPoints.revision.load(), 1u);
}

TEST(Join, IsOneUndoStep) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    LineSeg own;
    own.a[0] = -1;
    s.lines.replace({own});
    ControlPoint cp;
    cp.name = "own";
    s.controlPoints.replace({cp});
    ProjectJoinData d = sampleJoin();
    const double shift[3] = {1, 2, 3};
    joinProjectData(s, d, shift, &u);
    ASSERT_EQ(u.undoStack.size(), 1u);
    // One line of its own plus five from the sample.
    EXPECT_EQ(snapshotLines(s).size(), 6u);
    // Index 5 is the last joined line. Undo removes that line, so the selection must be emptied or
    // it would point past the end of the list.
    s.selection.replace({5});
    undoStep(u, s, sel);
    EXPECT_EQ(snapshotLines(s).size(), 1u);
    EXPECT_TRUE(snapshotFaces(s).empty());
    EXPECT_TRUE(snapshotSurfaces(s).empty());
    EXPECT_TRUE(s.copyDimensions().empty());
    EXPECT_EQ(s.controlPoints.copy().size(), 1u);
    EXPECT_TRUE(s.selection.copy().empty());
    redoStep(u, s, sel);
    EXPECT_EQ(snapshotLines(s).size(), 6u);
    // The project's own line stays at index 0, so the first joined one is at 1. It is compared
    // with d as the join left it, not with a fresh sample.
    EXPECT_EQ(snapshotLines(s)[1].a[0], d.lines[0].a[0]);
    // One control point of its own plus two from the sample.
    EXPECT_EQ(s.controlPoints.copy().size(), 3u);
}
