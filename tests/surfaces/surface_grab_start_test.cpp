// Grab and extrusion starts on the shared list: pinned points are not grabbed, a lone outline
// point is no run, a locked surface is not extruded, and Esc right after E changes nothing.
#include <gtest/gtest.h>

#include "drawing/drawing_snapshots.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_grab_start.h"
#include "tin_test_helpers.h"

using namespace tolm;

namespace {

// EXPECT_TRUE rather than ASSERT_TRUE, because an ASSERT returns from the function without a value
// and so compiles only where the return type is void.
Surface3D grid4() {
    Surface3D s = tintest::gridSurface(4, 4, 1.0);
    EXPECT_TRUE(buildSurface(s, 1.0));
    return s;
}

// The outline vertices of a surface in outline order from a start, as far as a run of n.
std::vector<std::pair<int32_t, int32_t>> outlineRun(const Surface3D& s, int32_t si, size_t n) {
    // boundaryEdges is a flat list of vertex index pairs in no assumed order, so each step scans
    // it for an edge touching the current vertex. The surface must have been built and have an
    // outline, since the first entry is read without a check.
    std::vector<std::pair<int32_t, int32_t>> run;
    // UINT32_MAX stands for no previous vertex, so the first step may leave along either edge.
    uint32_t at = s.boundaryEdges[0], prev = UINT32_MAX;
    while (run.size() < n) {
        // Stored before stepping, so a run of 1 is just the start vertex.
        run.push_back({si, int32_t(at)});
        for (size_t e = 0; e + 1 < s.boundaryEdges.size(); e += 2) {
            uint32_t a = s.boundaryEdges[e], b = s.boundaryEdges[e + 1];
            uint32_t next = a == at ? b : b == at ? a : UINT32_MAX;
            // Without the test against prev the walk could turn straight back along the edge it
            // came by and alternate between two vertices.
            if (next != UINT32_MAX && next != prev) {
                prev = at, at = next;
                break;
            }
        }
    }
    return run;
}

}  // namespace

TEST(SurfaceGrabStart, PinnedPointsAreNotGrabbed) {
    VrShared shared;
    Surface3D s = grid4();
    s.lockBoundary = true;
    shared.surfaces.replace({s});
    DrawingSelection sel;
    sel.selectedSurfacePoints = outlineRun(s, 0, 2);
    SurfaceGrabStart grab;
    EXPECT_FALSE(beginSurfacePointGrab(shared, sel, grab));
    EXPECT_TRUE(grab.points.empty());
    // Only the lock changes here. The same selection now starts a grab, so the lock alone caused
    // the refusal.
    shared.surfaces.edit([](std::vector<Surface3D>& l) { l[0].lockBoundary = false; });
    ASSERT_TRUE(beginSurfacePointGrab(shared, sel, grab));
    EXPECT_EQ(grab.points.size(), 2u);
    EXPECT_EQ(grab.surfaces, (std::vector<int32_t>{0}));
    EXPECT_EQ(grab.lockDirection, glm::dvec3(0, 0, 1));
}

TEST(SurfaceGrabStart, ExtrudeRunsAndCancelPutsEverythingBack) {
    VrShared shared;
    Surface3D s = grid4();
    // Two copies, so one can be locked while the other stays extrudable; vertex indices from s
    // hold for both.
    shared.surfaces.replace({s, s});
    DrawingSelection sel;
    SurfaceGrabStart grab;
    std::string status;
    sel.selectedSurfacePoints = outlineRun(s, 0, 1);
    EXPECT_FALSE(startExtrude(shared, sel, grab, status));
    EXPECT_EQ(status, "Extrude: select a RUN of neighbouring boundary points (one point alone has no edge to sweep)");

    shared.surfaces.edit([](std::vector<Surface3D>& l) { l[1].lockBoundary = true; });
    sel.selectedSurfacePoints = outlineRun(s, 1, 3);
    EXPECT_FALSE(startExtrude(shared, sel, grab, status));
    EXPECT_EQ(status, "Extrude: no extrudable boundary points selected");

    // Taken after the lock edit, so any later difference comes from the extrusion.
    const auto before = snapshotSurfaces(shared);
    const auto selected = outlineRun(s, 0, 3);
    sel.selectedSurfacePoints = selected;
    ASSERT_TRUE(startExtrude(shared, sel, grab, status));
    EXPECT_EQ(grab.points.size(), 3u);
    // Three selected points give three new vertices of three coordinates each, hence 9 more
    // doubles.
    EXPECT_EQ(snapshotSurfaces(shared)[0].vertices.size(), s.vertices.size() + 9);
    EXPECT_EQ(sel.selectedSurfacePoints, grab.points);  // the duplicates are selected
    cancelSurfaceGrab(shared, sel, grab);
    auto after = snapshotSurfaces(shared);
    EXPECT_EQ(after[0].vertices, before[0].vertices);
    EXPECT_EQ(after[0].triangles, before[0].triangles);
    EXPECT_EQ(after[0].boundaryEdges, before[0].boundaryEdges);
    EXPECT_EQ(sel.selectedSurfacePoints, selected);
}
