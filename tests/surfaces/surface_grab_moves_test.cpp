/*
 * Moves grabbed vertices of a small surface and checks the heights that result, with and without a
 * smooth falloff around them. A grab records the surfaces and start positions, a motion is begun
 * on it, moves apply an offset, and finishing either commits one undo step or puts the surface
 * back. If the surface list is replaced during the motion, both moving and finishing must leave
 * the new list alone. The second test checks how a mouse drag, axis locks and typed distances
 * produce the offset that such a move takes.
 */
#include <gtest/gtest.h>

#include "drawing/draw_view_fixture.h"
#include "drawing/gestures.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_grab_moves.h"

using namespace tolm;

namespace {

// Points along X at 0, 1, 2, 3 and one at (0, 5): a fan of three triangles.
Surface3D sgRow() {
    Surface3D s;
    s.vertices = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 5, 0};
    s.baseVertices = s.vertices;
    s.triangles = {0, 1, 4, 1, 2, 4, 2, 3, 4};
    // Only the edge between vertices 2 and 3 is listed as outline, so locking the boundary pins
    // these two and leaves 0 and 1 free.
    s.boundaryEdges = {2, 3};
    return s;
}

// A grab of the given vertices of surface 0, filled as the surface tools fill it.
SurfaceGrabStart sgGrab(VrShared& s, std::vector<int32_t> vertices) {
    // The start positions come from the base vertices, not the displayed ones, and from the same
    // copy that is kept as the state before the grab. The base copies run parallel to the list of
    // surfaces, here one entry for surface 0.
    SurfaceGrabStart g;
    g.before = s.surfaces.copy();
    const Surface3D& sf = g.before[0];
    for (int32_t v : vertices) {
        g.points.push_back({0, v});
        g.starts.push_back({sf.baseVertices[3 * size_t(v)], sf.baseVertices[3 * size_t(v) + 1],
                            sf.baseVertices[3 * size_t(v) + 2]});
    }
    g.surfaces = {0};
    g.baseCopies = {sf.baseVertices};
    return g;
}

double sgZ(const VrShared& s, int v) {
    return s.surfaces.copy()[0].baseVertices[3 * size_t(v) + 2];
}

}  // namespace

TEST(SurfaceGrabMoves, FalloffPinnedCentresCancelAndForeignEdits) {
    // Half way out the weight is a half and at the radius it is zero. A radius of zero gives no
    // influence instead of a division by zero.
    EXPECT_FLOAT_EQ(grabFalloffWeight(1.0, 2.0), 0.5f);
    EXPECT_FLOAT_EQ(grabFalloffWeight(2.0, 2.0), 0.0f);
    EXPECT_FLOAT_EQ(grabFalloffWeight(0.5, 0.0), 0.0f);

    struct Case {
        const char* name;
        std::vector<int32_t> grabbed;
        bool lockBoundary;
        double z[4];  // expected heights of vertices 0..3 after a 1 m lift, radius 2
    };
    // With radius 2, a vertex 1 m from a centre rises by 0.5 and one 2 m away stays. In the second
    // case vertex 2 is 1 m from the grabbed vertex 3 and would rise by 0.5, but the locked outline
    // holds it, while vertex 3 moves because it is grabbed itself. In the third, vertex 1 has
    // weights 0.5 and 0 from the two centres and takes 0.5.
    const Case cases[] = {
        {"one centre", {0}, false, {1.0, 0.5, 0.0, 0.0}},
        {"pinned outline stays, grabbed outline moves", {3}, true, {0.0, 0.0, 0.0, 1.0}},
        {"two centres: the larger weight", {0, 3}, false, {1.0, 0.5, 0.5, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VrShared s;
        Surface3D sf = sgRow();
        sf.lockBoundary = c.lockBoundary;
        s.surfaces.replace({sf});
        const SurfaceGrabStart g = sgGrab(s, c.grabbed);
        SurfaceGrabMotion m;
        beginSurfaceGrabMotion(s, m);
        ASSERT_TRUE(moveGrabbedSurfacePoints(s, g, m, {0, 0, 1}, true, 2.0f));
        for (int v = 0; v < 4; ++v) EXPECT_NEAR(sgZ(s, v), c.z[v], 1e-6) << v;
    }

    // A plain move (no smooth edit) moves only the grabbed point; cancel puts everything back.
    VrShared s;
    s.surfaces.replace({sgRow()});
    DrawingUndo u;
    DrawingSelection sel;
    SurfaceGrabStart g = sgGrab(s, {1});
    SurfaceGrabMotion m;
    beginSurfaceGrabMotion(s, m);
    ASSERT_TRUE(moveGrabbedSurfacePoints(s, g, m, {0, 0, 2}, false, 2.0f));
    EXPECT_EQ(sgZ(s, 1), 2.0);
    EXPECT_EQ(sgZ(s, 0), 0.0);
    EXPECT_EQ(finishSurfaceGrab(u, s, sel, g, m, false), "Reposition: cancelled");
    EXPECT_EQ(sgZ(s, 1), 0.0);
    EXPECT_TRUE(u.undoStack.empty());
    // Commit: one surfaces step.
    beginSurfaceGrabMotion(s, m);
    // The same grab serves again, since the cancel put the surface back to the state it recorded.
    ASSERT_TRUE(moveGrabbedSurfacePoints(s, g, m, {0, 0, 2}, false, 2.0f));
    EXPECT_EQ(finishSurfaceGrab(u, s, sel, g, m, true), "");
    EXPECT_EQ(u.undoStack.size(), 1u);
    // The list replaced elsewhere meanwhile: nothing written back, nothing recorded.
    g = sgGrab(s, {1});
    // The commit changed the surface, so the grab had to be taken anew before this motion.
    beginSurfaceGrabMotion(s, m);
    ASSERT_TRUE(moveGrabbedSurfacePoints(s, g, m, {0, 0, 1}, false, 2.0f));
    Surface3D other = sgRow();
    other.vertices[0] = 42.0;
    s.surfaces.replace({other});
    // The list is no longer the one the motion last wrote, so the move is refused. The cancel then
    // reports the change instead of restoring its copy, which would wipe out the 42.
    EXPECT_FALSE(moveGrabbedSurfacePoints(s, g, m, {0, 0, 3}, false, 2.0f));
    EXPECT_EQ(finishSurfaceGrab(u, s, sel, g, m, false), kGestureChangedElsewhere);
    EXPECT_EQ(s.surfaces.copy()[0].vertices[0], 42.0);
    EXPECT_EQ(u.undoStack.size(), 1u);
}

TEST(SurfaceGrabMoves, TheDragTakesTheLineGrabsLocksAndTypedDistances) {
    VrShared s;
    s.surfaces.replace({sgRow()});
    SurfaceGrabStart g = sgGrab(s, {1});
    g.lockDirection = {0, 1, 0};
    GestureView gv;
    gv.dv = draw_test::topView();
    // All snaps are off, so the offset depends on the mouse and the locks alone.
    gv.snaps = SnapSettings{false, false, false, false, false, false, false, false, false};
    gv.orbitDistance = 20.0f;
    // The drag starts on the pixel of vertex 1, so the anchor and the cursor agree and an unmoved
    // mouse gives no offset.
    const glm::vec2 m = draw_test::px(gv.dv, {1, 0, 0});
    GrabState d;
    startSurfaceDrag(d, g, s, gv, m.x, m.y);
    EXPECT_TRUE(d.active);
    EXPECT_FALSE(d.extrude);
    EXPECT_EQ(d.anchor, glm::dvec3(1, 0, 0));
    // Unmoved mouse: no offset.
    const glm::dvec3 still = grabFrameOffset(s, gv, d, m.x, m.y);
    EXPECT_NEAR(glm::length(still), 0.0, 1e-6);

    struct Row {
        int axis;
        const char* typed;
        glm::dvec3 offset;
    };
    const Row rows[] = {
        {2, "1.5", {0, 0, 1.5}},  // Z, typed
        {3, "2", {0, 2, 0}},      // N: along the grab's lock direction
        {0, "-3", {-3, 0, 0}},    // X, '-' flips the side
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        // A fresh drag for each row, so that no lock or typed text carries over from the one
        // before.
        GrabState dr;
        startSurfaceDrag(dr, g, s, gv, m.x, m.y);
        grabLockKey(s, gv, dr, r.axis, false, m.x, m.y);
        for (const char* c = r.typed; *c; ++c) grabTypeChar(dr, unsigned(*c));
        // The mouse is moved away on purpose: once a distance is typed, the offset must be exactly
        // that length along the locked axis, wherever the cursor is.
        const glm::dvec3 off = grabFrameOffset(s, gv, dr, m.x + 30, m.y - 20);
        EXPECT_NEAR(glm::length(off - r.offset), 0.0, 1e-9);
    }
    SurfaceGrabMotion motion;
    beginSurfaceGrabMotion(s, motion);
    // The offset of the first row, applied as a plain move, lifts the grabbed vertex by the typed
    // 1.5.
    ASSERT_TRUE(moveGrabbedSurfacePoints(s, g, motion, {0, 0, 1.5}, false, 1.0f));
    EXPECT_EQ(sgZ(s, 1), 1.5);
}
