// Point edits of surfaces on the shared list: lasso selection, delete with one surface refusing,
// propagate height along each surface's own normal, delete surfaces; one undo step each.
#include <gtest/gtest.h>

#include <cstring>

#include "drawing/drawing_snapshots.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_point_edits.h"
#include "tin_test_helpers.h"

using namespace tolm;

namespace {

// Identity projection on a 200 x 200 image: local (x, y) in [-1, 1] -> pixel 100 + 100 (x, y).
SurfacePickView flatView() {
    SurfacePickView v;
    v.vm.width = v.vm.height = 200;
    return v;
}

// A 5 x 5 grid of 0.25 m cells from (-0.5, -0.5), built like a job's surface.
Surface3D smallGrid(double z = 0.0) {
    Surface3D s = tintest::gridSurface(5, 5, 0.25, 0.0, z);
    for (size_t i = 0; i < s.vertices.size(); i += 3) s.vertices[i] -= 0.5, s.vertices[i + 1] -= 0.5;
    EXPECT_TRUE(buildSurface(s, 0.25));
    return s;
}

int vertexNear(const Surface3D& s, double x, double y) {
    for (size_t i = 0; i < s.vertices.size() / 3; ++i)
        if (std::fabs(s.vertices[3 * i] - x) < 1e-9 && std::fabs(s.vertices[3 * i + 1] - y) < 1e-9) return int(i);
    return -1;
}

}  // namespace

TEST(SurfacePointEdits, LassoSelectsAddsAndRemoves) {
    VrShared shared;
    shared.surfaces.replace({smallGrid()});
    DrawingSelection sel;
    // A square lasso of pixels 60..140 holds local -0.4..0.4: the 3 x 3 inner points.
    const std::vector<glm::vec2> lasso = {{60, 60}, {140, 60}, {140, 140}, {60, 140}};
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, flatView(), lasso, false, false), 0);  // no surface
    sel.selectedSurfaces = {0};
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, flatView(), {{0, 0}, {200, 200}}, false, false), 0);
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, flatView(), lasso, false, false), 9);
    EXPECT_EQ(sel.selectedSurfacePoints.size(), 9u);
    // A remove lasso counts what it covers; a whole-image add lasso adds the rest.
    const std::vector<glm::vec2> left = {{0, 0}, {99, 0}, {99, 200}, {0, 200}};
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, flatView(), left, false, true), 10);
    EXPECT_EQ(sel.selectedSurfacePoints.size(), 6u);
    const std::vector<glm::vec2> all = {{-1, -1}, {201, -1}, {201, 201}, {-1, 201}};
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, flatView(), all, true, false), 25);
    EXPECT_EQ(sel.selectedSurfacePoints.size(), 25u);
    // A locked boundary pins its 16 outline points; a hidden layer shows nothing.
    shared.surfaces.edit([](std::vector<Surface3D>& l) { l[0].lockBoundary = true; });
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, flatView(), all, false, false), 9);
    SurfacePickView hidden = flatView();
    hidden.hiddenLayers = {""};
    EXPECT_EQ(lassoSelectSurfacePoints(shared, sel, hidden, all, false, false), 0);
}

TEST(SurfacePointEdits, DeleteGoesOnWhenOneSurfaceRefuses) {
    VrShared shared;
    DrawingUndo undo;
    Surface3D tiny;  // three points: removing one would leave too few
    tiny.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    tiny.triangles = {0, 1, 2};
    surfaceBoundaryEdges(tiny);
    shared.surfaces.replace({smallGrid(), tiny});
    DrawingSelection sel;
    const Surface3D& g = shared.surfaces.items[0];
    sel.selectedSurfacePoints = {{0, vertexNear(g, 0.0, 0.0)}, {1, 0}, {0, vertexNear(g, 0.25, 0.0)}, {7, 1}};
    EXPECT_EQ(deleteSurfacePoints(shared, undo, sel, 0.25), 2);
    EXPECT_TRUE(sel.selectedSurfacePoints.empty());
    EXPECT_EQ(undo.undoStack.size(), 1u);
    auto list = snapshotSurfaces(shared);
    EXPECT_EQ(list[0].baseVertices.size() / 3, 23u);
    EXPECT_EQ(list[1].vertices.size() / 3, 3u);
}

TEST(SurfacePointEdits, PropagateAlongEachSurfacesOwnNormal) {
    VrShared shared;
    DrawingUndo undo;
    Surface3D level = smallGrid(2.0);
    Surface3D wall;  // a surface whose up direction is +x
    wall.vertices = {5, 0, 0, 5, 1, 0, 5, 0, 1};
    wall.baseVertices = wall.vertices;
    wall.triangles = {0, 1, 2};
    wall.planeNormal = {1, 0, 0};
    shared.surfaces.replace({level, wall});
    DrawingSelection sel;
    sel.selectedSurfacePoints = {{1, 1}};
    const int given = vertexNear(level, 0.0, 0.0);
    EXPECT_EQ(propagateSurfaceHeight(shared, undo, sel, 0, given), 1);
    auto list = snapshotSurfaces(shared);
    // The given height is 2 along +z; the wall point goes to 2 along +x.
    EXPECT_DOUBLE_EQ(list[1].baseVertices[3], 2.0);
    EXPECT_DOUBLE_EQ(list[1].baseVertices[4], 1.0);
    EXPECT_EQ(undo.undoStack.size(), 1u);
    EXPECT_EQ(propagateSurfaceHeight(shared, undo, sel, 5, 0), 0);
    sel.selectedSurfacePoints.clear();
    EXPECT_EQ(propagateSurfaceHeight(shared, undo, sel, 0, given), 0);
    EXPECT_EQ(undo.undoStack.size(), 1u);
}

TEST(SurfacePointEdits, DeleteSurfacesWhateverTheSelectionOrder) {
    VrShared shared;
    DrawingUndo undo;
    std::vector<Surface3D> five(5);
    for (int i = 0; i < 5; ++i) five[size_t(i)].gridSpacing = i;
    shared.surfaces.replace(five);
    DrawingSelection sel;
    sel.selectedSurfaces = {3, 1};
    EXPECT_EQ(deleteSelectedSurfaces(shared, undo, sel), 2);
    auto list = snapshotSurfaces(shared);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].gridSpacing, 0);
    EXPECT_EQ(list[1].gridSpacing, 2);
    EXPECT_EQ(list[2].gridSpacing, 4);
    EXPECT_TRUE(sel.selectedSurfaces.empty());
    undoStep(undo, shared, sel);
    EXPECT_EQ(snapshotSurfaces(shared).size(), 5u);
}
