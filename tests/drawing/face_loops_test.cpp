/*
 * Checks how selected lines become a face and how faces keep step with the lines along their
 * edges. buildFaceLoop turns segments into a ring plus the connectors needed to close it, or into
 * an error text, and makeFace builds a face from a ring; createFaceFromSelection does the same job
 * on the scene's selected lines and records one undo step. In the other direction, a split of a
 * line also puts the new point into the faces that have that edge. Corners are flat xyz values, so
 * a square holds 12 doubles and a square with one extra point 15.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "draw_view_fixture.h"
#include "drawing/face_edits.h"
#include "drawing/face_loops.h"

using namespace tolm;
using draw_test::line;

namespace {

Seg3d seg(glm::dvec3 a, glm::dvec3 b) {
    Seg3d s;
    fromVec(s.a, a);
    fromVec(s.b, b);
    return s;
}

// The corners run counterclockwise seen from +Z, starting at (x0, y0), so the normal is +Z and the
// ring indices used below are predictable.
Face square(double x0, double y0, double size) {
    const uint8_t c[4] = {10, 20, 30, 255};
    return makeFace({{x0, y0, 0}, {x0 + size, y0, 0}, {x0 + size, y0 + size, 0}, {x0, y0 + size, 0}}, c, "F");
}

// The lines follow each other head to tail, and index 3 closes the loop; selecting only 0 to 2
// gives an open chain.
std::vector<LineSeg> squareLines(double s) {
    return {line({0, 0, 0}, {s, 0, 0}), line({s, 0, 0}, {s, s, 0}), line({s, s, 0}, {0, s, 0}),
            line({0, s, 0}, {0, 0, 0})};
}

}  // namespace

TEST(FaceLoops, KnownRingsConnectorsAndErrors) {
    // A null error means the loop must succeed, and a tol of 0 leaves the weld tolerance
    // unchecked.
    struct Case {
        const char* name;
        std::vector<Seg3d> segs;
        size_t ring, connectors;
        const char* error;
        double tol;
    };
    // The expected tolerances fit one percent of the mean segment length, but not less than 0.001.
    // Lengths 1, 1 and 2 have a mean of 1.333 and give 0.01333; the small triangles would give
    // about 0.0006 and are held at 0.001. That is why ends 0.0009 apart merge into one corner,
    // while ends 0.002 apart stay two corners and need a connector, making the ring 4 long.
    const Case cases[] = {
        {"one segment", {seg({0, 0, 0}, {1, 0, 0})}, 0, 0, "Create Face: select at least 2 lines (a loop, chain, or 2 lines)", 0},
        {"V", {seg({0, 0, 0}, {1, 0, 0}), seg({1, 0, 0}, {1, 1, 0})}, 3, 1, nullptr, 0.01},
        {"loose", {seg({0, 0, 0}, {1, 0, 0}), seg({0, 1, 0}, {1, 1, 0})}, 4, 2, nullptr, 0.01},
        {"identical", {seg({0, 0, 0}, {1, 0, 0}), seg({0, 0, 0}, {1, 0, 0})}, 0, 0,
         "Create Face: need at least 3 edges to form a loop", 0.01},
        {"shuffled loop",
         {seg({0, 0, 0}, {2, 0, 0}), seg({0, 2, 0}, {2, 2, 0}), seg({0, 0, 0}, {0, 2, 0}), seg({2, 2, 0}, {2, 0, 0})},
         4, 0, nullptr, 0.02},
        {"two loops",
         {seg({0, 0, 0}, {1, 0, 0}), seg({1, 0, 0}, {0, 1, 0}), seg({0, 1, 0}, {0, 0, 0}), seg({5, 0, 0}, {6, 0, 0}),
          seg({6, 0, 0}, {5, 1, 0}), seg({5, 1, 0}, {5, 0, 0})},
         0, 0, "Create Face: selection isn't a single connectable loop", 0},
        {"collinear ring", {seg({0, 0, 0}, {1, 0, 0}), seg({1, 0, 0}, {2, 0, 0}), seg({2, 0, 0}, {0, 0, 0})}, 3, 0,
         nullptr, 0.01333},
        {"gap 0.9 mm welds", {seg({0, 0, 0}, {0.05, 0, 0}), seg({0.0509, 0, 0}, {0.05, 0.05, 0}), seg({0.05, 0.05, 0}, {0, 0, 0})},
         3, 0, nullptr, 0.001},
        {"gap 2 mm connects", {seg({0, 0, 0}, {0.05, 0, 0}), seg({0.052, 0, 0}, {0.05, 0.05, 0}), seg({0.05, 0.05, 0}, {0, 0, 0})},
         4, 1, nullptr, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaceLoop r = buildFaceLoop(c.segs);
        EXPECT_EQ(r.ring.size(), c.ring);
        EXPECT_EQ(r.connectors.size(), c.connectors);
        if (c.error) {
            ASSERT_NE(r.error, nullptr);
            EXPECT_STREQ(r.error, c.error);
        } else {
            EXPECT_EQ(r.error, nullptr);
        }
        if (c.tol > 0) {
            EXPECT_NEAR(r.weldTolerance, c.tol, 1e-4);
        }
    }
    // The ring runs with the first segment, and a collinear ring's normal falls back to +Z.
    const FaceLoop shuffled = buildFaceLoop(cases[4].segs);
    // The loops are picked by position, cases[4] here and cases[6] below, so a row inserted above
    // them would change what is tested.
    EXPECT_EQ(shuffled.ring[0], glm::dvec3(0, 0, 0));
    EXPECT_EQ(shuffled.ring[1], glm::dvec3(2, 0, 0));
    // The only segment that leads on from (2, 0, 0) is stored as (2, 2, 0) to (2, 0, 0), so the
    // loop has to walk it backwards.
    EXPECT_EQ(shuffled.ring[2], glm::dvec3(2, 2, 0));
    const uint8_t c[4] = {1, 2, 3, 4};
    const Face flat = makeFace(buildFaceLoop(cases[6].segs).ring, c, nullptr);
    EXPECT_EQ(toVec(flat.n), glm::dvec3(0, 0, 1));
}

TEST(FaceLoops, PlaneSplitEdgesAndFollowingVertices) {
    Face f = square(0, 0, 2);
    glm::dvec3 p, n;
    f.n[0] = f.n[1] = f.n[2] = 0;  // a zero stored normal: Newell's
    ASSERT_TRUE(facePlane(f, p, n));
    EXPECT_EQ(n, glm::dvec3(0, 0, 1));
    Face two;
    two.v = {0, 0, 0, 1, 0, 0};
    // Two corners span no plane, so there is no normal to compute.
    EXPECT_FALSE(facePlane(two, p, n));

    VrShared s;
    s.faces.replace({square(0, 0, 2), square(2, 0, 2)});
    const uint64_t rev = s.faces.revision.load();
    // Shared edge (2,0)-(2,2), given reversed: both faces gain the point.
    EXPECT_EQ(splitFaceEdges(s, {2, 2, 0}, {2, 0, 0}, {2, 1, 0}), 2);
    const std::vector<Face> faces = s.faces.copy();
    EXPECT_EQ(faces[0].v.size(), 15u);
    // The shared edge runs from corner 1 to corner 2 in the first face, so the point lands at
    // index 2. In the second face it is the closing edge from corner 3 back to corner 0, so the
    // point goes to the end, index 4.
    EXPECT_EQ(faceRing(faces[0])[2], glm::dvec3(2, 1, 0));
    EXPECT_EQ(faceRing(faces[1])[4], glm::dvec3(2, 1, 0));
    // Two faces changed, but the revision rises once; the miss below returns 0 and must not raise
    // it.
    EXPECT_EQ(s.faces.revision.load(), rev + 1);
    EXPECT_EQ(splitFaceEdges(s, {9, 9, 0}, {8, 8, 0}, {7, 7, 0}), 0);
    EXPECT_EQ(s.faces.revision.load(), rev + 1);

    // Within 1 mm follows, beyond stays; untouched faces keep their normal bit for bit.
    std::vector<Face> fl = {square(0, 0, 2), square(10, 10, 1)};
    fl[1].n[0] = 0.25;  // an odd stored normal that no refit would give
    // The first point is 0.0009 from corner (0, 0, 0) and is within the limit; the second is
    // 0.0011 from corner (2, 0, 0) and is not.
    const std::vector<glm::dvec3> from = {{0.0009, 0, 0}, {2.0011, 0, 0}};
    const std::vector<glm::dvec3> to = {{0, 0, 1}, {2, 0, 1}};
    EXPECT_TRUE(followMovedVertices(fl, from, to, 0.001));
    // The corner takes the target position exactly. Adding the move from 0.0009 to 0 would have
    // put it at x = -0.0009.
    EXPECT_EQ(faceRing(fl[0])[0], glm::dvec3(0, 0, 1));
    EXPECT_EQ(faceRing(fl[0])[1], glm::dvec3(2, 0, 0));
    // Lifting one corner tilts the face, so its normal has to be fitted again and gains a y part.
    EXPECT_GT(std::fabs(fl[0].n[1]), 0.1);
    EXPECT_EQ(fl[1].n[0], 0.25);
    EXPECT_FALSE(followMovedVertices(fl, from, {{0, 0, 0}}, 0.001));
}

TEST(FaceEdits, CreateFaceLoopsConnectorsAndFailures) {
    VrShared s;
    DrawingUndo u;
    // A closed loop: a face of 4, no new line, one faces step.
    draw_test::setLines(s, squareLines(2));
    s.selection.replace({0, 1, 2, 3});
    EXPECT_EQ(createFaceFromSelection(u, s), "Face created (4 vertices)");
    EXPECT_EQ(s.faces.copy().size(), 1u);
    EXPECT_EQ(s.lines.copy().size(), 4u);
    ASSERT_EQ(u.undoStack.size(), 1u);
    EXPECT_EQ(u.undoStack.back().kind, kUndoFaces);

    // Two loose lines, on a layer: two connector lines in its colour, selected once each.
    VrShared t;
    DrawingUndo ut;
    draw_test::addLayer(t, "Walls", true);
    t.layers.edit([](std::vector<Layer>& l) { l.back().rgba[0] = 9; });
    t.activeLayer.store(5);  // beyond the list: the last layer
    draw_test::setLines(t, {line({0, 0, 0}, {3, 0, 0}), line({0, 1, 0}, {3, 1, 0})});
    t.selection.replace({0, 1});
    EXPECT_EQ(createFaceFromSelection(ut, t), "Face created (4 vertices, 2 connector(s))");
    const auto lines = t.lines.copy();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].rgba[0], 9);
    EXPECT_EQ(fixedText(lines[2].layer), "Walls");
    EXPECT_EQ(fixedText(t.faces.copy()[0].layer), "Walls");
    EXPECT_EQ(t.selection.copy(), (std::vector<int32_t>{0, 1, 2, 3}));
    // Lines and face share one record, so a single undo takes back both.
    ASSERT_EQ(ut.undoStack.size(), 1u);
    DrawingSelection sel;
    undoStep(ut, t, sel);
    EXPECT_EQ(t.lines.copy().size(), 2u);
    EXPECT_TRUE(t.faces.copy().empty());

    // An open chain whose closing line exists: found, not duplicated, selected once, and the
    // step holds the faces only.
    VrShared c;
    DrawingUndo uc;
    draw_test::setLines(c, squareLines(2));
    c.selection.replace({0, 1, 2});
    EXPECT_EQ(createFaceFromSelection(uc, c), "Face created (4 vertices)");
    EXPECT_EQ(c.selection.copy(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(c.lines.copy().size(), 4u);
    EXPECT_EQ(uc.undoStack.back().kind, kUndoFaces);

    // One line, or deleted indices only: the loop's text and nothing else.
    VrShared o;
    DrawingUndo uo;
    draw_test::setLines(o, {line({0, 0, 0}, {1, 0, 0})});
    // Indices 7 and 9 lie past the only line and are skipped, which leaves one segment, too few
    // for a loop.
    o.selection.replace({0, 7, 9});
    EXPECT_EQ(createFaceFromSelection(uo, o), "Create Face: select at least 2 lines (a loop, chain, or 2 lines)");
    EXPECT_TRUE(o.faces.copy().empty());
    EXPECT_TRUE(uo.undoStack.empty());
}

TEST(FaceEdits, EdgeLinesReusedSplitCreatedSkipped) {
    VrShared s;
    // The two lines are the bottom and right edges of the upper square; the bottom one is also the
    // top edge of the lower square.
    draw_test::setLines(s, {line({0, 0, 0}, {4, 0, 0}), line({4, 0, 0}, {4, 4, 0})});
    s.faces.replace({square(0, 0, 4), square(0, -4, 4)});
    const uint8_t c[4] = {1, 2, 3, 99};
    // The edge is given from top to bottom while the line runs upwards: direction does not matter
    // for reuse.
    EXPECT_EQ(ensureEdgeLine(s, {4, 4, 0}, {4, 0, 0}, c, "L"), kEdgeReused);
    EXPECT_EQ(ensureEdgeLine(s, {0, 0, 0}, {0.0005, 0, 0}, c, "L"), kEdgeDegenerate);
    // E inside line 0: split into 0-E and E-4; both faces on edge 0-4 gain E.
    EXPECT_EQ(ensureEdgeLine(s, {1, 0, 0}, {4, 0, 0}, c, "L"), kEdgeSplit);
    auto lines = s.lines.copy();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(toVec(lines[0].b), glm::dvec3(1, 0, 0));
    // The second half is inserted right behind the first, so the line that was at index 1 is now
    // at 2.
    EXPECT_EQ(toVec(lines[1].a), glm::dvec3(1, 0, 0));
    for (const Face& f : s.faces.copy()) EXPECT_EQ(f.v.size(), 15u);
    // After the split this stretch is a whole line of its own, so the same kind of request now
    // finds it.
    EXPECT_EQ(ensureEdgeLine(s, {0, 0, 0}, {1, 0, 0}, c, "L"), kEdgeReused);
    // Both ends inside one line: two splits.
    EXPECT_EQ(ensureEdgeLine(s, {4, 1, 0}, {4, 3, 0}, c, "L"), kEdgeSplit);
    // Cutting the line from (4, 0) to (4, 4) at 1 and 3 leaves three pieces, so 3 lines become 5.
    EXPECT_EQ(s.lines.copy().size(), 5u);
    // Across the face: a new line in the face colour with full alpha.
    EXPECT_EQ(ensureEdgeLine(s, {0, 2, 0}, {2, 2, 0}, c, "L"), kEdgeCreated);
    lines = s.lines.copy();
    EXPECT_EQ(lines.back().rgba[0], 1);
    EXPECT_EQ(lines.back().rgba[3], 255);

    // splitLineAt: limits and the shift of later indices.
    std::vector<LineSeg> five;
    for (int i = 0; i < 5; ++i) five.push_back(line({0, double(i), 0}, {1, double(i), 0}));
    // A cut this close to the start would leave a sliver, and index 5 on the next line is one past
    // the end; both are refused.
    EXPECT_FALSE(splitLineAt(five, 3, 0.00005));
    EXPECT_FALSE(splitLineAt(five, 5, 0.5));
    EXPECT_TRUE(splitLineAt(five, 3, 0.5));
    ASSERT_EQ(five.size(), 6u);
    EXPECT_EQ(toVec(five[4].a), glm::dvec3(0.5, 3, 0));
    EXPECT_EQ(five[5].a[1], 4.0);
}

TEST(FaceEdits, SplitLineWithFacesSurfacesAndUndo) {
    VrShared s;
    DrawingUndo u;
    DrawingSelection sel;
    std::vector<LineSeg> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(line({0, double(i), 0}, {2, double(i), 0}));
    draw_test::setLines(s, ten);
    s.faces.replace({square(0, 3, 2), square(0, 1, 2)});  // line 3 is an edge of both
    sel.selectedVertices = {{0, 0}};
    int splitCalls = 0;
    SurfaceLinks links;
    // Called with the line's ends and the split point. The count of 1 at the end also shows that
    // the refused split never got this far.
    links.splitBreakLine = [&](const glm::dvec3&, const glm::dvec3&, const glm::dvec3& p) {
        EXPECT_EQ(p, glm::dvec3(1, 3, 0));
        ++splitCalls;
        return false;
    };
    EXPECT_FALSE(splitLineAtParam(u, s, sel, 3, 0.00005, links));
    EXPECT_TRUE(splitLineAtParam(u, s, sel, 3, 0.5, links));
    const auto lines = s.lines.copy();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(toVec(lines[3].b), glm::dvec3(1, 3, 0));
    EXPECT_EQ(toVec(lines[4].a), glm::dvec3(1, 3, 0));
    EXPECT_EQ(lines[5].a[1], 4.0);
    // Both halves end up selected, the second at the index just after the first.
    EXPECT_EQ(s.selection.copy(), (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(sel.selectedVertices.empty());
    EXPECT_EQ(splitCalls, 1);
    for (const Face& f : s.faces.copy()) EXPECT_EQ(f.v.size(), 15u);
    undoStep(u, s, sel);
    EXPECT_EQ(s.lines.copy().size(), 10u);
    // One undo step has to restore lines and faces together, or the faces would keep a corner
    // where no line ends.
    for (const Face& f : s.faces.copy()) EXPECT_EQ(f.v.size(), 12u);
}
