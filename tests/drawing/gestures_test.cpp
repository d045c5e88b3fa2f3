#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "draw_view_fixture.h"
#include "drawing/face_loops.h"
#include "drawing/gestures.h"

using namespace tolm;
using draw_test::line;
using draw_test::px;

namespace {

GestureView gsView() {
    GestureView gv;
    gv.dv = draw_test::topView();
    gv.snaps = SnapSettings{false, false, false, false, false, false, false, false, false};
    gv.orbitDistance = 20.0f;
    return gv;
}

Face gsSquare(double s) {
    const uint8_t c[4] = {5, 6, 7, 255};
    return makeFace({{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}}, c, "F");
}

std::vector<LineSeg> gsSquareLines(double s) {
    return {line({0, 0, 0}, {s, 0, 0}), line({s, 0, 0}, {s, s, 0}), line({s, s, 0}, {0, s, 0}),
            line({0, s, 0}, {0, 0, 0})};
}

void gsNear(const glm::dvec3& a, const glm::dvec3& b, double tol = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST(Slide, RailsAtStart) {
    struct Case {
        const char* name;
        std::vector<LineSeg> lines;
        std::vector<std::pair<int32_t, int32_t>> vertices;
        std::vector<int32_t> selected;
        bool ok;
        size_t rails;
        const char* status;
    };
    // The rows share one 3 m line along X from the origin.
    const LineSeg x3 = line({0, 0, 0}, {3, 0, 0});
    const Case cases[] = {
        {"three lines at a vertex", {x3, line({0, 0, 0}, {0, 3, 0}), line({0, 0, 0}, {0, 0, 3})}, {{0, 0}}, {}, true, 3,
         "Slide: move along a connected line, click to place (Esc cancels)"},
        {"vertices apart", {x3}, {{0, 0}, {0, 1}}, {}, false, 0, "Slide: the selected vertices must share one position"},
        {"zero-length line only", {line({1, 1, 0}, {1, 1, 0})}, {{0, 0}}, {}, false, 0, ""},
        {"free line", {x3}, {}, {0}, true, 1, "Slide: move the line along its own direction, click to place"},
        {"line on a connected line", {x3, line({3, 0, 0}, {3, 5, 0})}, {}, {0}, true, 1,
         "Slide: move the line along a connected line, click to place"},
        {"nothing selected", {x3}, {}, {}, false, 0, "Slide: select a vertex or a line first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VrShared s;
        DrawingSelection sel;
        SlideState st;
        draw_test::setLines(s, c.lines);
        s.selection.replace(c.selected);
        sel.selectedVertices = c.vertices;
        std::string status;
        EXPECT_EQ(startSlide(s, sel, st, &status), c.ok);
        EXPECT_EQ(st.railDirs.size(), c.rails);
        EXPECT_EQ(status, c.status);
    }
}

TEST(Slide, DragFollowFinishCancelAndForeignEdits) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    SlideState st;
    const GestureView gv = gsView();
    // Vertex (4,0) where the square's lines 0 and 1 meet, with the face there.
    draw_test::setLines(s, gsSquareLines(4));
    s.faces.replace({gsSquare(4)});
    const auto linesStart = s.lines.copy();
    const auto facesStart = s.faces.copy();
    sel.selectedVertices = {{0, 1}};
    std::string status;
    ASSERT_TRUE(startSlide(s, sel, st, &status));
    EXPECT_EQ(st.ends.size(), 2u);  // line 0's b and line 1's a
    // The cursor near (4, 1.5): the rail up line 1 wins.
    glm::vec2 m = px(gv.dv, {4.0, 1.5, 0.0});
    ASSERT_TRUE(slideDrag(s, gv, st, m.x, m.y, &status));
    auto lines = s.lines.copy();
    EXPECT_NEAR(lines[0].b[1], 1.5, 0.02);
    EXPECT_NEAR(lines[0].b[0], 4.0, 1e-9);
    EXPECT_EQ(toVec(lines[0].b), toVec(lines[1].a));
    EXPECT_EQ(faceRing(s.faces.copy()[0])[1], toVec(lines[0].b));
    // Cancel: every line and face exactly as at the start.
    cancelSlide(s, st, true);
    EXPECT_EQ(s.lines.copy()[0].b[1], linesStart[0].b[1]);
    EXPECT_EQ(s.faces.copy()[0].v, facesStart[0].v);
    // Again, then place: one undo step; undo restores exactly.
    ASSERT_TRUE(startSlide(s, sel, st, &status));
    ASSERT_TRUE(slideDrag(s, gv, st, m.x, m.y, &status));
    EXPECT_EQ(finishSlide(u, s, st, {}), "Vertex slid along its line (selection kept)");
    EXPECT_EQ(u.undoStack.size(), 1u);
    undoStep(u, s, sel);
    EXPECT_EQ(s.faces.copy()[0].v, facesStart[0].v);
    EXPECT_EQ(s.lines.copy()[0].b[1], 0.0);
    // Another thread edits meanwhile: the slide ends without writing back or recording.
    sel.selectedVertices = {{0, 1}};  // undo cleared the selections
    ASSERT_TRUE(startSlide(s, sel, st, &status));
    ASSERT_TRUE(slideDrag(s, gv, st, m.x, m.y, &status));
    s.lines.edit([](std::vector<LineSeg>& l) { l.push_back(line({9, 9, 0}, {10, 9, 0})); });
    EXPECT_FALSE(slideDrag(s, gv, st, m.x, m.y, &status));
    EXPECT_EQ(status, kGestureChangedElsewhere);
    EXPECT_FALSE(st.active);
    EXPECT_EQ(s.lines.copy().size(), 5u);
    cancelSlide(s, st, true);
    EXPECT_EQ(s.lines.copy().size(), 5u);
    EXPECT_EQ(u.undoStack.size(), 0u);
}

TEST(Grab, TypedAxisMoveAttachedEndsFacesAndUndo) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    GrabState g;
    const GestureView gv = gsView();
    // Line 0 of the square selected: ends of lines 1 and 3 are attached, the face follows.
    draw_test::setLines(s, gsSquareLines(4));
    s.faces.replace({gsSquare(4)});
    const auto linesStart = s.lines.copy();
    const auto facesStart = s.faces.copy();
    s.selection.replace({0});
    glm::vec2 m = px(gv.dv, {2, 0, 0});
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, false, m.x, m.y));
    EXPECT_EQ(g.ends.size(), 2u);
    EXPECT_EQ(g.attached, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {3, 1}}));
    EXPECT_NEAR(g.pickDepth, 20.0f, 1e-3);
    // Drag towards -X, lock X: the side follows the drag; typing "2" puts it 2 m along -X.
    glm::vec2 m2 = px(gv.dv, {1, 0.5, 0});
    ASSERT_TRUE(grabFrame(s, gv, g, m2.x, m2.y));
    // Relative motion at the grabbed geometry's depth: the cursor moved 1 m left, 0.5 m up.
    EXPECT_NEAR(g.offset.x, -1.0, 0.05);
    EXPECT_NEAR(g.offset.y, 0.5, 0.05);
    grabLockKey(s, gv, g, 0, false, m2.x, m2.y);
    const glm::dvec3 afterLock = grabFrameOffset(s, gv, g, m2.x, m2.y);
    gsNear(afterLock, {g.offset.x, 0, 0}, 1e-6);  // the component along X kept, no jump
    grabTypeChar(g, '2');
    ASSERT_TRUE(grabFrame(s, gv, g, m2.x, m2.y));
    auto lines = s.lines.copy();
    EXPECT_EQ(toVec(lines[0].a), glm::dvec3(-2, 0, 0));
    EXPECT_EQ(toVec(lines[0].b), glm::dvec3(2, 0, 0));
    EXPECT_EQ(toVec(lines[1].a), glm::dvec3(2, 0, 0));
    EXPECT_EQ(toVec(lines[3].b), glm::dvec3(-2, 0, 0));
    EXPECT_EQ(faceRing(s.faces.copy()[0])[0], glm::dvec3(-2, 0, 0));
    grabTypeChar(g, '-');
    ASSERT_TRUE(grabFrame(s, gv, g, m2.x, m2.y));
    EXPECT_EQ(toVec(s.lines.copy()[0].a), glm::dvec3(2, 0, 0));
    EXPECT_EQ(finishGrab(u, s, sel, g, true, {}), "");
    EXPECT_FALSE(g.active);
    ASSERT_EQ(u.undoStack.size(), 1u);
    EXPECT_EQ(faceRing(s.faces.copy()[0])[1], glm::dvec3(6, 0, 0));
    undoStep(u, s, sel);
    EXPECT_EQ(s.faces.copy()[0].v, facesStart[0].v);
    EXPECT_EQ(s.lines.copy()[1].a[0], linesStart[1].a[0]);

    // A right click instead: everything as before, no step.
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, false, m.x, m.y));
    ASSERT_TRUE(grabFrame(s, gv, g, m2.x, m2.y));
    EXPECT_EQ(finishGrab(u, s, sel, g, false, {}), "Reposition: cancelled");
    EXPECT_EQ(s.faces.copy()[0].v, facesStart[0].v);
    EXPECT_EQ(toVec(s.lines.copy()[0].a), glm::dvec3(0, 0, 0));
    EXPECT_EQ(u.undoStack.size(), 0u);

    // A project loaded meanwhile: the grab ends without writing back.
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, false, m.x, m.y));
    ASSERT_TRUE(grabFrame(s, gv, g, m2.x, m2.y));
    s.lines.replace({line({7, 7, 0}, {8, 8, 0})});
    EXPECT_FALSE(grabFrame(s, gv, g, m2.x, m2.y));
    EXPECT_EQ(finishGrab(u, s, sel, g, false, {}), kGestureChangedElsewhere);
    ASSERT_EQ(s.lines.copy().size(), 1u);
    EXPECT_EQ(s.lines.copy()[0].a[0], 7.0);
}

TEST(Grab, RotateAboutCentreAndVertex) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> vertices;
        glm::dvec3 a, b;
    };
    const Case cases[] = {
        {"centre", {}, {1, -1, 0}, {1, 1, 0}},
        {"last selected vertex", {{0, 0}}, {0, 0, 0}, {0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VrShared s;
        DrawingUndo u;
        DrawingSelection sel;
        GrabState g;
        const GestureView gv = gsView();
        draw_test::setLines(s, {line({0, 0, 0}, {2, 0, 0})});
        s.selection.replace({0});
        sel.selectedVertices = c.vertices;
        ASSERT_TRUE(beginRotate(s, sel, g, gv));
        for (char ch : std::string("90")) rotateTypeChar(g, unsigned(ch));
        const glm::vec2 m = px(gv.dv, {3, 3, 0});
        ASSERT_TRUE(rotateFrame(s, gv, g, m.x, m.y));
        EXPECT_DOUBLE_EQ(g.rotateAngle, 90.0);
        const auto l = s.lines.copy()[0];
        gsNear(toVec(l.a), c.a, 1e-12);
        gsNear(toVec(l.b), c.b, 1e-12);
        EXPECT_EQ(finishGrab(u, s, sel, g, true, {}), "Rotate: set");
        EXPECT_EQ(u.undoStack.size(), 1u);
    }
    // 0 and 360 degrees give the starts back.
    VrShared s;
    GrabState g;
    g.start = {{1, 2, 3}, {-4, 0, 1}};
    g.rotatePivot = {0.5, 0.5, 0};
    EXPECT_EQ(rotatedGrabPoints(s, g, 0.0), g.start);
    const auto full = rotatedGrabPoints(s, g, 360.0);
    for (size_t i = 0; i < full.size(); ++i) gsNear(full[i], g.start[i], 1e-12);
}

TEST(Extrude, FaceEdgesCapSidesCopiesAndZeroOffset) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    GrabState g;
    const GestureView gv = gsView();
    draw_test::setLines(s, gsSquareLines(2));
    s.faces.replace({gsSquare(2)});
    s.selection.replace({0, 1, 2, 3});
    // Byte for byte: the extrude appends only, so its undo and cancel give back exactly these.
    const std::vector<LineSeg> before = s.lines.copy();
    auto sameLines = [](const std::vector<LineSeg>& a, const std::vector<LineSeg>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(LineSeg)) == 0;
    };
    const glm::vec2 m = px(gv.dv, {1, 1, 0});
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, true, m.x, m.y));
    EXPECT_EQ(g.capFaces.size(), 1u);
    EXPECT_TRUE(g.sideEdges.empty());
    EXPECT_EQ(s.lines.copy().size(), 12u);  // four copies and four joining lines
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{4, 5, 6, 7}));
    EXPECT_EQ(s.selectedLineCount.load(), 4);
    grabLockKey(s, gv, g, 3, false, m.x, m.y);  // N: along the face normal
    EXPECT_EQ(g.normalAxis, glm::dvec3(0, 0, 1));
    grabTypeChar(g, '1');
    ASSERT_TRUE(grabFrame(s, gv, g, m.x, m.y));
    EXPECT_EQ(finishGrab(u, s, sel, g, true, {}), "");
    const auto faces = s.faces.copy();
    ASSERT_EQ(faces.size(), 6u);  // the face, its cap and four sides
    for (double z : {faces[1].v[2], faces[1].v[5], faces[1].v[8], faces[1].v[11]}) EXPECT_EQ(z, 1.0);
    const auto lines = s.lines.copy();
    EXPECT_EQ(toVec(lines[8].a), glm::dvec3(0, 0, 0));
    EXPECT_EQ(toVec(lines[8].b), glm::dvec3(0, 0, 1));
    ASSERT_EQ(u.undoStack.size(), 1u);
    undoStep(u, s, sel);
    EXPECT_TRUE(sameLines(s.lines.copy(), before));
    EXPECT_EQ(s.faces.copy().size(), 1u);
    redoStep(u, s, sel);
    EXPECT_TRUE(sameLines(s.lines.copy(), lines));
    undoStep(u, s, sel);
    EXPECT_TRUE(sameLines(s.lines.copy(), before));

    // One edge of a face: one side face in the face's colour; dropped where it began, the
    // extrude counts as cancelled (no copies, no zero-length lines, old selection).
    s.selection.replace({0});
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, true, m.x, m.y));
    EXPECT_EQ(g.sideEdges.size(), 1u);
    EXPECT_EQ(g.sideEdges[0].rgba[0], 5);
    EXPECT_EQ(s.lines.copy().size(), 7u);
    EXPECT_EQ(finishGrab(u, s, sel, g, true, {}), "Reposition: cancelled");
    EXPECT_TRUE(sameLines(s.lines.copy(), before));
    EXPECT_EQ(s.selection.copy(), std::vector<int32_t>{0});
    EXPECT_EQ(s.selectedLineCount.load(), 1);
    EXPECT_EQ(u.undoStack.size(), 0u);
    // Moved, then cancelled (Esc): the same.
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, true, m.x, m.y));
    grabTypeChar(g, '1');
    ASSERT_TRUE(grabFrame(s, gv, g, m.x, m.y));
    EXPECT_EQ(finishGrab(u, s, sel, g, false, {}), "Reposition: cancelled");
    EXPECT_TRUE(sameLines(s.lines.copy(), before));
    EXPECT_EQ(u.undoStack.size(), 0u);

    // Known answers of the pure parts.
    std::vector<Face> out;
    EXPECT_EQ(extrudeFaces(out, {gsSquare(2)}, {}, {0, 0, 1e-8}), 0);
    LineSeg e = line({0, 0, 0}, {1, 0, 0});
    EXPECT_EQ(extrudeFaces(out, {}, {e}, {0, 0, 2}), 1);
    EXPECT_EQ(faceRing(out[0])[2], glm::dvec3(1, 0, 2));
    Seg3d a, b;
    fromVec(a.a, {0, 0, 0});
    fromVec(a.b, {2, 0, 0});
    fromVec(b.a, {2, 0, 0});
    fromVec(b.b, {2, 2, 0});
    EXPECT_FALSE(faceEdgesInSegments(gsSquare(2), {a, b}, 0.001));
}

// The extrude's ends are its new lines' and start where the copied ends are: the anchor is
// their mean, and a snap pulls the nearest of them onto the target.
TEST(Extrude, AnchorAndSnapOfTheNewEnds) {
    VrShared s;
    DrawingSelection sel;
    GrabState g;
    GestureView gv = gsView();
    gv.snaps.ends = true;
    draw_test::setLines(s, {line({0, 0, 0}, {2, 0, 0}), line({5, 0, 0}, {6, 3, 0})});
    s.selection.replace({0});
    const glm::vec2 m = px(gv.dv, {1, 0, 0});
    ASSERT_TRUE(beginLineGrab(s, sel, g, gv, true, m.x, m.y));
    EXPECT_EQ(g.anchor, glm::dvec3(1, 0, 0));
    // Dragged 3.9 m along X, next to the other line's end: the copy's b is the nearer one.
    const glm::vec2 m2 = px(gv.dv, {4.9, 0, 0});
    ASSERT_TRUE(grabFrame(s, gv, g, m2.x, m2.y));
    EXPECT_GE(g.snapKind, 0);
    EXPECT_EQ(g.offset, glm::dvec3(3, 0, 0));
    const auto lines = s.lines.copy();
    ASSERT_EQ(lines.size(), 5u);  // the copy and two joining lines
    EXPECT_EQ(toVec(lines[2].a), glm::dvec3(3, 0, 0));
    EXPECT_EQ(toVec(lines[2].b), glm::dvec3(5, 0, 0));
    EXPECT_EQ(toVec(lines[3].a), glm::dvec3(0, 0, 0));
    EXPECT_EQ(toVec(lines[3].b), glm::dvec3(3, 0, 0));
    EXPECT_EQ(toVec(lines[4].b), glm::dvec3(5, 0, 0));
    // Locked to Y, the snap takes the start whose line along Y passes nearest the target.
    grabLockKey(s, gv, g, 1, false, m2.x, m2.y);
    const glm::vec2 m3 = px(gv.dv, {6, 3, 0});
    ASSERT_TRUE(grabFrame(s, gv, g, m3.x, m3.y));
    EXPECT_EQ(g.offset, glm::dvec3(0, 3, 0));
    EXPECT_EQ(toVec(s.lines.copy()[2].b), glm::dvec3(2, 3, 0));
}

TEST(Extrude, VertexChainsGrowLinesAndSprouts) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    GrabState g;
    const GestureView gv = gsView();
    draw_test::setLines(s, {line({0, 0, 0}, {2, 0, 0})});
    sel.selectedVertices = {{0, 1}};
    const glm::vec2 m = px(gv.dv, {2, 0, 0});
    std::vector<Seg3d> sprouts;
    SurfaceLinks links;
    // The link grows a surface's break line: a surface changes with each step.
    links.extendBreakLines = [&](const std::vector<Seg3d>& s2) {
        sprouts = s2;
        s.surfaces.edit([](std::vector<Surface3D>& l) { l.emplace_back(); });
        return true;
    };
    const std::vector<LineSeg> first = s.lines.copy();
    for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(beginLineGrab(s, sel, g, gv, true, m.x, m.y));
        grabLockKey(s, gv, g, 1, false, m.x, m.y);
        grabTypeChar(g, '1');
        ASSERT_TRUE(grabFrame(s, gv, g, m.x, m.y));
        finishGrab(u, s, sel, g, true, links);
    }
    const auto lines = s.lines.copy();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(toVec(lines[1].a), glm::dvec3(2, 0, 0));
    EXPECT_EQ(toVec(lines[2].a), toVec(lines[1].b));
    EXPECT_EQ(toVec(lines[2].b), glm::dvec3(2, 2, 0));
    EXPECT_EQ(sel.selectedVertices, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}}));
    ASSERT_EQ(sprouts.size(), 1u);
    EXPECT_EQ(toVec(sprouts[0].b), glm::dvec3(2, 2, 0));
    // One undo step each, the surfaces with the lines; back to the first line byte for byte.
    ASSERT_EQ(u.undoStack.size(), 2u);
    undoStep(u, s, sel);
    EXPECT_EQ(s.lines.copy().size(), 2u);
    EXPECT_EQ(s.surfaces.copy().size(), 1u);
    undoStep(u, s, sel);
    ASSERT_EQ(s.lines.copy().size(), 1u);
    EXPECT_EQ(std::memcmp(s.lines.copy().data(), first.data(), sizeof(LineSeg)), 0);
    EXPECT_TRUE(s.surfaces.copy().empty());
    redoStep(u, s, sel);
    redoStep(u, s, sel);
    const auto again = s.lines.copy();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(std::memcmp(again.data(), lines.data(), 3 * sizeof(LineSeg)), 0);
    EXPECT_EQ(s.surfaces.copy().size(), 2u);
}
