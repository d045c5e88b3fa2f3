// Snapping and ortho of the right cursor and the drags of line ends: snap priorities, the
// axis lock and the angle snap as tables, and faces that follow a dragged corner.
#include <gtest/gtest.h>

#include <cmath>

#include "xr_logic_rig.h"

using vr_test::Rig;

namespace {

TEST(VrSnap, PrioritiesAsATable) {
    // One line (0,0,0)-(1,0,0) and a guide along x = 0.5 (vertical in y); R = 0.05.
    struct Case {
        // The mask's bits choose what may be hit: 1 vertices, 2 points on a line, 4 midpoints, 8
        // the cloud, and 16 alone still lets the guide be hit. The hits start within R, for
        // example (0.52, 0.01, 0) is 0.022 from the midpoint, while (0.3, 0.3, 0.3) is 0.42 from
        // the line.
        const char* what;
        int mask;
        glm::vec3 cursor;
        glm::vec3 expect;
        bool hit;
    } cases[] = {
        {"vertex", 1, {0.02f, 0.01f, 0}, {0, 0, 0}, true},
        {"vertex over a nearer guide", 1, {0.98f, 0.0f, 0.02f}, {1, 0, 0}, true},
        {"midpoint", 4, {0.52f, 0.01f, 0}, {0.5f, 0, 0}, true},
        {"on the line", 2, {0.3f, 0.02f, 0}, {0.3f, 0, 0}, true},
        {"guide with only the plane bit", 16, {0.52f, 0.7f, 0}, {0.5f, 0.7f, 0}, true},
        {"nothing within R", 1, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, false},
        {"snapping off", 0, {0.02f, 0.0f, 0}, {0.02f, 0.0f, 0}, false},
        {"cloud surface", 8, {0.013f, 0.027f, 0.02f}, {0.013f, 0.027f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        Rig r;
        r.addLine({0, 0, 0}, {1, 0, 0});
        tolm::Seg3d g;
        // Guides are stored in world coordinates, so the origin is added, while the cursor and the
        // expectations are local. The guide starts 0.2 above the line, out of reach of the case
        // that aims at the midpoint.
        g.a[0] = r.cloud->origin.x + 0.5, g.a[1] = r.cloud->origin.y + 0.2, g.a[2] = r.cloud->origin.z;
        g.b[0] = r.cloud->origin.x + 0.5, g.b[1] = r.cloud->origin.y + 0.9, g.b[2] = r.cloud->origin.z;
        r.shared.guides.replace({g});
        r.shared.snapMode.store(c.mask);
        r.cursor(c.cursor);
        r.st.snapCursor(r.shared);
        EXPECT_EQ(r.st.snapHit, c.hit) << c.what;
        EXPECT_NEAR(glm::length(r.st.cursor[1] - c.expect), 0.0f, 1e-4f) << c.what;
    }
}

TEST(VrSnap, OwnPointsAreNotTargetsButTheChainStartIs) {
    Rig r;
    r.addLine({0, 0, 0}, {1, 0, 0});
    r.st.placedPoints = {{0, 0, 0}};
    r.cursor({0.01f, 0, 0});
    r.st.snapCursor(r.shared);
    // The cursor is 0.01 from the line's end, but that end coincides with a placed point and so is
    // no target.
    EXPECT_FALSE(r.st.snapHit);
    r.st.continuousDrawing = r.st.chainStarted = true;
    r.st.chainStart = {0.2f, 0.2f, 0};
    r.st.placedPoints = {{0.5f, 0.5f, 0}};
    r.cursor({0.2f, 0.24f, 0});
    r.st.snapCursor(r.shared);
    EXPECT_TRUE(r.st.snapHit);
    // The cursor was 0.04 away and must take the chain start's exact value.
    EXPECT_EQ(r.st.cursor[1], r.st.chainStart);
}

TEST(VrSnap, AxisLockAndAngleSnapAsTables) {
    Rig r;
    r.shared.snapMode.store(0);
    // The component of largest size picks the axis and keeps its sign: (0.1, -3, 0.2) goes to y at
    // -3. The others drop to the placed point's 0.
    struct AxisCase {
        glm::vec3 cursor, expect;
        int axis;
    } axes[] = {{{2, 0.3f, 0.1f}, {2, 0, 0}, 0}, {{0.1f, -3, 0.2f}, {0, -3, 0}, 1}, {{0.1f, 0.2f, 0.5f}, {0, 0, 0.5f}, 2}};
    r.shared.orthoMode.store(2);
    for (const AxisCase& c : axes) {
        r.st.placedPoints = {{0, 0, 0}};
        r.cursor(c.cursor);
        r.st.snapCursor(r.shared);
        EXPECT_NEAR(glm::length(r.st.cursor[1] - c.expect), 0.0f, 1e-5f);
        EXPECT_EQ(r.st.lockedAxis, c.axis);
    }
    // ORT-L without references: 15-degree steps in the x-y plane (Z up) and of elevation.
    r.shared.orthoMode.store(1);
    // Halfway between two steps is 7.5 degrees, so 7 goes to 0 and 8 to 15. The angle is reported
    // as a positive turn: -50 goes to -45, given as 315.
    struct AngleCase {
        float deg;
        float snapped;
    } angles[] = {{7.0f, 0.0f}, {8.0f, 15.0f}, {44.0f, 45.0f}, {-50.0f, 315.0f}, {181.0f, 180.0f}};
    for (const AngleCase& c : angles) {
        const float a = glm::radians(c.deg);
        r.st.placedPoints = {{0, 0, 0}};
        r.cursor({2.0f * std::cos(a), 2.0f * std::sin(a), 0});
        r.st.snapCursor(r.shared);
        EXPECT_NEAR(r.st.orthoAngleDeg, c.snapped, 1e-3f) << c.deg;
        EXPECT_NEAR(glm::length(r.st.cursor[1]), 2.0f, 1e-4f);
        EXPECT_NEAR(r.st.cursor[1].z, 0.0f, 1e-5f);
    }
    r.st.placedPoints = {{0, 0, 0}};
    r.cursor({1.0f, 0.0f, 0.3f});  // 16.7 degrees up: snaps to 15
    r.st.snapCursor(r.shared);
    EXPECT_NEAR(std::atan2(r.st.cursor[1].z, r.st.cursor[1].x), glm::radians(15.0f), 1e-4f);
    // Two references offer exactly the eight directions along and across them.
    const glm::vec3 d0 = glm::normalize(glm::vec3(1, 0.2f, 0)), d1(0, 1, 0);
    // The part of d1 across d0, made unit length. With d0 it spans the plane of both references,
    // which is needed because they are not perpendicular.
    const glm::vec3 frameV = glm::normalize(d1 - glm::dot(d1, d0) * d0);
    for (float deg = 0.0f; deg < 360.0f; deg += 7.0f) {
        const float a = glm::radians(deg);
        const glm::vec3 T = 1.5f * (std::cos(a) * d0 + std::sin(a) * frameV);
        float az = 0.0f;
        const glm::vec3 out = r.st.angleSnap(glm::vec3(0.0f), T, {d0, d1}, nullptr, nullptr, &az, nullptr);
        // The angle of d1 in the d0 frame, here 78.7 degrees. Adding quarter turns to 0 and to phi
        // gives the eight allowed azimuths; remainder folds whole turns away, so 359.9999 counts
        // as 0.
        const float phi = std::atan2(glm::dot(d1, frameV), glm::dot(d1, d0));
        bool onCandidate = false;
        for (float c : {0.0f, 90.0f, 180.0f, 270.0f})
            for (float base : {0.0f, glm::degrees(phi)})
                if (std::fabs(std::remainder(glm::degrees(az) - base - c, 360.0f)) < 1e-3f) onCandidate = true;
        EXPECT_TRUE(onCandidate) << deg;
        EXPECT_NEAR(glm::length(out), 1.5f, 1e-4f);
    }
}

TEST(VrDrag, ACornerDragMovesConnectedEndsAndTheFaceFollows) {
    Rig r;
    r.addLine({0, 0, 0}, {1, 0, 0});
    r.addLine({1, 0, 0}, {1, 1, 0});
    r.addLine({1, 1, 0}, {0, 0, 0});
    r.addLine({1, 0.0001f, 0}, {2, 0, 0});  // unselected, its end within 0.6 r
    tolm::Face f;
    const glm::dvec3 o = r.cloud->origin;
    // v holds x, y, z corner by corner, so v[5] is the z of the second corner, the one that lies
    // where the drag starts.
    f.v = {o.x, o.y, o.z, o.x + 1, o.y, o.z, o.x + 1, o.y + 1, o.z};
    r.shared.faces.replace({f});
    r.st.lineSelection = {0, 1};
    r.cursor({1.002f, 0.0f, 0});
    r.st.rightTriggerDown = true;
    // The first step with the trigger down grabs, the second moves the ends to the cursor, and the
    // step after release closes the drag and leaves the one undo entry.
    r.st.lineDragStep(r.shared);
    ASSERT_EQ(r.st.grabbedLine, 1) << "end a of the later line wins the tie";
    EXPECT_EQ(r.st.grabEnds.size(), 3u);
    r.cursor({1.0f, 0.0f, 0.5f});
    r.st.lineDragStep(r.shared);
    r.st.rightTriggerDown = false;
    r.st.lineDragStep(r.shared);
    const std::vector<tolm::LineSeg> lines = r.shared.lines.copy();
    EXPECT_NEAR(r.st.toLocal(lines[0].b).z, 0.5f, 1e-6f);
    EXPECT_NEAR(r.st.toLocal(lines[1].a).z, 0.5f, 1e-6f);
    EXPECT_NEAR(r.st.toLocal(lines[3].a).z, 0.5f, 1e-6f) << "a touching unselected end comes along";
    EXPECT_NEAR(r.st.toLocal(lines[2].a).z, 0.0f, 1e-6f);
    const tolm::Face moved = r.shared.faces.copy()[0];
    EXPECT_NEAR(moved.v[5] - o.z, 0.5, 1e-6) << "the face corner follows";
    // With the corner at z = 0.5 the cross product of the edges is (-0.5, 0.5, 1), so the unit
    // normal's x is about 0.41 in size; for the flat triangle it would be 0.
    EXPECT_GT(std::fabs(moved.n[0]), 0.1) << "its normal is recomputed";
    ASSERT_EQ(r.st.undoStack.size(), 1u);
    r.st.undo(r.shared);
    EXPECT_NEAR(r.st.toLocal(r.shared.lines.copy()[0].b).z, 0.0f, 1e-6f);
    EXPECT_NEAR(r.shared.faces.copy()[0].v[5] - o.z, 0.0, 1e-9);
}

TEST(VrDrag, AnInterruptedDragIsFinishedWithUndo) {
    Rig r;
    r.addLine({0, 0, 0}, {1, 0, 0});
    r.st.lineSelection = {0};
    r.shared.orthoMode.store(1);
    r.cursor({0.0f, 0.0f, 0});
    r.st.rightTriggerDown = true;
    r.st.lineDragStep(r.shared);
    r.st.lineDragStep(r.shared);  // held, not moved: nothing recorded
    r.cursor({0.0f, 0.0f, 0.4f});
    r.shared.orthoMode.store(0);
    r.st.lineDragStep(r.shared);
    r.st.lineSelection.clear();  // the condition fails mid-drag
    r.st.lineDragStep(r.shared);
    EXPECT_EQ(r.st.grabbedLine, -1);
    // Losing the selection closes the drag as a release does: the grab is dropped, and the
    // movement made so far is kept as one step that undo takes back.
    ASSERT_EQ(r.st.undoStack.size(), 1u);
    r.st.undo(r.shared);
    EXPECT_NEAR(r.st.toLocal(r.shared.lines.copy()[0].a).z, 0.0f, 1e-6f);
}

TEST(VrDrag, HandleRadiiAndShortLines) {
    float e, m;
    // End handles have radius r but at most 0.24 of the line's length, the middle one 1.3 r. A
    // line of length 0.01 gives 0.0024, so the two ends leave room between them; a line of no
    // length gives 0.
    tolm::XrSessionLogic::handleRadii({0, 0, 0}, {1, 0, 0}, 0.01f, e, m);
    EXPECT_FLOAT_EQ(e, 0.01f);
    EXPECT_FLOAT_EQ(m, 0.013f);
    tolm::XrSessionLogic::handleRadii({0, 0, 0}, {0.01f, 0, 0}, 0.01f, e, m);
    EXPECT_FLOAT_EQ(e, 0.0024f);
    tolm::XrSessionLogic::handleRadii({0, 0, 0}, {0, 0, 0}, 0.01f, e, m);
    EXPECT_EQ(e, 0.0f);
    EXPECT_FLOAT_EQ(m, 0.013f);
}

TEST(VrGeometry, LinesAreClippedToSlabsAndHighlightedWhenSelected) {
    Rig r;
    r.addLine({-1, 0, 0}, {1, 0, 0});
    r.st.buildLineGeometry(r.shared);
    ASSERT_EQ(r.st.lineStrokes.size(), 2u);
    r.st.lineSelection = {0};
    r.st.buildLineGeometry(r.shared);
    EXPECT_EQ(r.st.lineStrokes[0].g, 230) << "a selection change rebuilds";
    r.shared.sectionEnabled.store(true);
    r.shared.sectionGeom.store(true);
    r.shared.sectionRelPlane.store(false);
    r.shared.sectionAxis.store(0);
    r.shared.sectionPosM.store(1.0f);  // from the cloud's minimum x = -1: a slab about x = 0
    r.shared.sectionThickness.store(0.2f);
    r.st.buildLineGeometry(r.shared);
    ASSERT_EQ(r.st.lineStrokes.size(), 2u);
    EXPECT_LT(std::fabs(r.st.lineStrokes[0].x), 0.2f);
    EXPECT_LT(std::fabs(r.st.lineStrokes[1].x), 0.2f);
    // 8 sides of two triangles make 48 vertices. The slab is 0.2 thick about x = 0, so the tube
    // must end near 0.1 on both sides.
    ASSERT_EQ(r.st.lineTubes.size(), 48u) << "one slab-clipped tube of 8 sides";
    for (const tolm::PointVertex& v : r.st.lineTubes) EXPECT_LT(std::fabs(v.x), 0.11f);
    // Beyond the tube list's capacity the remaining lines are not drawn.
    std::vector<tolm::LineSeg> many(tolm::kXrLineTubeCapacity / 48 + 10, r.line(0));
    r.shared.lines.replace(many);
    r.shared.sectionEnabled.store(false);
    r.st.buildLineGeometry(r.shared);
    EXPECT_LE(r.st.lineTubes.size(), tolm::kXrLineTubeCapacity);
    // Integer division cuts the capacity to whole tubes: a line gets its 48 vertices or none, and
    // no tube is drawn in part.
    EXPECT_EQ(r.st.lineTubes.size(), tolm::kXrLineTubeCapacity / 48 * 48);
}

TEST(VrGeometry, HighlightedMarkersPulseAndBrighten) {
    Rig r;
    r.st.markerPulse = 1.22f;
    r.st.pushMarker({0, 0, 0}, 1.0f, 70, 200, 255, true);
    r.st.pushMarker({0, 0, 0}, 1.0f, 70, 200, 255, false);
    // Highlighting adds 90 to a channel and stops at 255: 70 becomes 160, and 200 would be 290.
    EXPECT_EQ(r.st.markers[0].r, 160);
    EXPECT_EQ(r.st.markers[0].g, 255);
    EXPECT_FLOAT_EQ(r.st.markers[0].opacity, 0.9f);
    EXPECT_FLOAT_EQ(r.st.markers[0].size, 1.22f);
    EXPECT_FLOAT_EQ(r.st.markers[1].opacity, 0.5f);
}

}  // namespace
