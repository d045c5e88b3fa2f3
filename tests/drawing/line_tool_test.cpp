/*
 * Drives the drawing tool by clicks and typed characters, and checks the constraint and outline
 * geometry that goes with it. ToolRig bundles the store, undo history, tool state and view; a
 * click passes a world point to drawToolClick, which gathers points until the shape has enough and
 * then writes lines or a dimension to the store. A polyline has no fixed number of points and ends
 * through commitShape. The remaining tests call the helpers directly: typed lengths, ortho steps,
 * axis locks, dimension offsets, and the segments and closest points of outlines.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "draw_view_fixture.h"
#include "drawing/draw_constraints.h"
#include "drawing/drawing_undo.h"
#include "drawing/line_tool.h"
#include "render/shape_outline.h"

using namespace tolm;
using draw_test::line;
using draw_test::px;

namespace {

glm::dvec3 vecOf(const double* p) {
    return glm::dvec3(p[0], p[1], p[2]);
}

void expectNear(const glm::dvec3& a, const glm::dvec3& b, double tol = 1e-6) {
    EXPECT_NEAR(glm::length(a - b), 0.0, tol) << a.x << " " << a.y << " " << a.z;
}

// Holds everything a click touches, so a new rig starts with no lines, no pending points and an
// empty undo history. The view matters to shapes that take their plane from the camera when no
// work plane is on.
struct ToolRig {
    VrShared s;
    DrawingUndo u;
    ViewToolState t;
    DrawView v = draw_test::topView({500, 600, 10});
    explicit ToolRig(int shape) { t.shapeKind = shape; }
    void click(glm::dvec3 p, bool ortho = false) { drawToolClick(u, s, v, t, p, ortho); }
    std::vector<LineSeg> lines() { return s.lines.copy(); }
};

}  // namespace

TEST(LineTool, LineChainsAndShift) {
    ToolRig r(kShapeLine);
    // The first click only sets the start of the chain; each later one adds a line from the
    // previous point.
    r.click({500, 600, 10});
    EXPECT_TRUE(r.lines().empty());
    r.click({503, 601, 10});
    r.click({503, 604, 10}, true);          // dominant axis without a plane
    // The next point differs from the last in both x and y, so it would be moved if the ortho step
    // still applied.
    r.t.axisLock = 1;
    r.click({505, 606, 10}, true);          // a locked click is not ortho-stepped
    const auto l = r.lines();
    ASSERT_EQ(l.size(), 3u);
    expectNear(vecOf(l[0].a), {500, 600, 10});
    expectNear(vecOf(l[0].b), {503, 601, 10});
    expectNear(vecOf(l[1].b), {503, 604, 10});
    expectNear(vecOf(l[2].b), {505, 606, 10});
    EXPECT_EQ(r.t.axisLock, -1);  // every click releases the lock
    // One undo entry for each line, and none for the opening click.
    EXPECT_EQ(r.u.undoStack.size(), 3u);
}

TEST(LineTool, ShapesFromTheirPoints) {
    {
        ToolRig r(kShapeRectangle);
        r.click({0, 0, 0});
        r.click({4, 0, 0});
        // Only the distance from the first side counts: the point is 3 away in y, and its x of 9
        // is dropped, which gives the corner (4, 3).
        r.click({9, 3, 0});
        const auto l = r.lines();
        ASSERT_EQ(l.size(), 4u);
        const glm::dvec3 corners[] = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}};
        for (int i = 0; i < 4; ++i) {
            expectNear(vecOf(l[size_t(i)].a), corners[i], 1e-4);
            expectNear(vecOf(l[size_t(i)].b), corners[(i + 1) % 4], 1e-4);
        }
        // Empty points mean the shape is finished and the next click starts a new one.
        EXPECT_TRUE(r.t.linePoints.empty());
    }
    {
        ToolRig r(kShapeCircle3);
        // All three points are 2 away from (500, 600, 10), which must come out as the centre.
        const glm::dvec3 p[3] = {{502, 600, 10}, {500, 602, 10}, {498, 600, 10}};
        for (auto q : p) r.click(q);
        const auto l = r.lines();
        ASSERT_EQ(l.size(), 32u);
        expectNear(vecOf(l.back().b), vecOf(l.front().a), 1e-4);  // closed
        for (const LineSeg& s : l) EXPECT_NEAR(glm::length(vecOf(s.a) - glm::dvec3(500, 600, 10)), 2.0, 1e-3);
        ToolRig c(kShapeCircle3);
        c.click({0, 0, 0});
        c.click({1, 0, 0});
        c.click({2, 0, 0});  // collinear: nothing, the points cleared
        EXPECT_TRUE(c.lines().empty());
        EXPECT_TRUE(c.t.linePoints.empty());
    }
    {
        ToolRig r(kShapeCircleCentre);  // no plane: faces the camera looking down, so level
        r.click({500, 600, 10});
        r.click({503, 600, 10});
        const auto l = r.lines();
        ASSERT_EQ(l.size(), 32u);
        for (const LineSeg& s : l) {
            EXPECT_NEAR(s.a[2], 10.0, 1e-4);
            EXPECT_NEAR(glm::length(vecOf(s.a) - glm::dvec3(500, 600, 10)), 3.0, 1e-3);
        }
    }
    {
        ToolRig r(kShapePolyline);
        for (double x : {0.0, 1.0, 2.0, 4.0}) r.click({x, x * x, 0});
        // Four points are waiting but nothing is stored until the commit, which joins them with
        // three lines. A second commit finds no points left and returns false.
        EXPECT_TRUE(r.lines().empty());
        EXPECT_TRUE(commitShape(r.u, r.s, r.v, r.t));
        EXPECT_EQ(r.lines().size(), 3u);
        EXPECT_FALSE(commitShape(r.u, r.s, r.v, r.t));
    }
}

TEST(LineTool, DimensionMeasureAndPointInfo) {
    {
        ToolRig r(kShapeDimension);
        r.click({0, 0, 0});
        r.click({4, 0, 0});
        // Text left in the input must not alter the offset of the clicked point, and the click has
        // to clear it.
        r.t.typedInput = "1";
        r.click({3, 2, 0});
        const auto d = r.s.dimensions.copy();
        ASSERT_EQ(d.size(), 1u);
        expectNear(vecOf(d[0].off), {0, 2, 0});  // the part along a-b dropped
        EXPECT_TRUE(r.t.typedInput.empty());
        ToolRig same(kShapeDimension);
        same.click({1, 1, 1});
        same.click({1, 1, 1});
        same.click({2, 3, 1});
        // With both ends at (1, 1, 1) there is no direction to remove, so the offset is the plain
        // difference, (2, 3, 1) - (1, 1, 1).
        expectNear(vecOf(same.s.dimensions.copy()[0].off), {1, 2, 0});  // a = b: unchanged
    }
    {
        ToolRig r(kShapeMeasure);
        r.click({0, 0, 0});
        r.click({3, 4, 0});
        EXPECT_TRUE(r.t.measureShown);
        EXPECT_EQ(glm::length(r.t.measureB - r.t.measureA), 5.0);
        EXPECT_TRUE(r.lines().empty());
        EXPECT_TRUE(r.s.dimensions.copy().empty());
        // Measuring only fills the tool state, so there is nothing in the drawing to undo.
        EXPECT_TRUE(r.u.undoStack.empty());
    }
    {
        ToolRig r(kShapePointInfo);
        r.click({1, 2, 3});
        EXPECT_TRUE(r.s.dimensions.copy().empty());
        // The entry is stored with the second click, but its point a is where the first one was.
        r.click({2, 2, 3});
        const auto d = r.s.dimensions.copy();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].k, 1);
        EXPECT_EQ(fixedText(d[0].nm), "P1");
        expectNear(vecOf(d[0].a), {1, 2, 3});
    }
}

TEST(LineTool, TypedInput) {
    struct Num {
        const char* text;
        double value;
    } nums[] = {{"2.5", 2.5}, {".", 0.0}, {"", 0.0}, {"-1.25", -1.25}, {"3.", 3.0}, {".5", 0.5}};
    // Half-typed text must still give a number: a lone point or an empty text reads as 0.
    for (const Num& n : nums) EXPECT_DOUBLE_EQ(typedNumber(n.text), n.value) << n.text;

    ViewToolState t;
    t.shapeKind = kShapeLine;
    // A line accepts typing only once a chain has started, as a length needs a point to start
    // from.
    EXPECT_FALSE(lineToolTypingEnabled(t));
    t.chainOn = true;
    EXPECT_TRUE(lineToolTypingEnabled(t));
    EXPECT_FALSE(lineToolTypeChar(t, '-'));  // no sign for a length
    // A comma is taken as a decimal point, so either key gives the same text.
    for (char c : std::string("2,5")) EXPECT_TRUE(lineToolTypeChar(t, unsigned(c)));
    EXPECT_EQ(t.typedInput, "2.5");
    EXPECT_FALSE(lineToolTypeChar(t, 'x'));
    // The text already holds three characters, so nine of these twenty fit.
    for (int i = 0; i < 20; ++i) lineToolTypeChar(t, '1');
    EXPECT_EQ(t.typedInput.size(), 12u);  // the thirteenth character is dropped

    ViewToolState d;
    d.shapeKind = kShapeDimension;
    // With both ends placed the dimension is waiting for its offset, which may be negative; a sign
    // is accepted once, at the front.
    d.linePoints = {glm::dvec3(0), glm::dvec3(1, 0, 0)};
    EXPECT_TRUE(lineToolTypeChar(d, '-'));
    EXPECT_FALSE(lineToolTypeChar(d, '-'));

    glm::dvec3 out;
    // The cursor gives only the direction. It is 10 away along Y, but the point lies at 1 + 2.5 =
    // 3.5.
    ASSERT_TRUE(typedLengthPoint({1, 1, 0}, {1, 11, 0}, 2.5, &out));
    expectNear(out, {1, 3.5, 0});
    EXPECT_FALSE(typedLengthPoint({1, 1, 0}, {1, 1, 0}, 2.5, &out));  // cursor on the anchor
    EXPECT_FALSE(typedLengthPoint({1, 1, 0}, {4, 1, 0}, 0.0, &out));

    EXPECT_EQ(shapeForDigit(1), kShapeLine);
    EXPECT_EQ(shapeForDigit(9), kShapeMeasure);
    EXPECT_EQ(shapeForDigit(0), kShapePointInfo);
    EXPECT_EQ(shapeForDigit(11), -1);
}

TEST(DrawConstraints, OrthoSteps) {
    VrShared s;
    struct Case {
        // Without a work plane the largest component is kept and the others become 0. Ties go to
        // the earlier axis, so (1, 1, 1) gives X.
        glm::dvec3 to, expected;
    } free[] = {{{3, 1, 0}, {3, 0, 0}}, {{1, 1, 0}, {1, 0, 0}}, {{1, 1, 1}, {1, 0, 0}},
                {{0.5, 1, 0}, {0, 1, 0}}, {{0.5, 1, 2}, {0, 0, 2}}, {{0, 0, 0}, {0, 0, 0}}};
    for (const Case& c : free) expectNear(orthoConstrain(s, glm::dvec3(0), c.to), c.expected);
    s.workPlaneOn.store(true);
    // In the work plane the angle snaps and the length stays: (1, 0.2) lies at about 11.3 degrees
    // and goes to 15, still hypot(1, 0.2) long. The 0.5 along the normal is dropped.
    const double r = std::hypot(1.0, 0.2);
    const double a = 15.0 * 3.14159265358979323846 / 180.0;
    expectNear(orthoConstrain(s, glm::dvec3(0), {1, 0.2, 0.5}), {r * std::cos(a), r * std::sin(a), 0}, 1e-9);
    expectNear(orthoConstrain(s, glm::dvec3(0), {0, 0, 3}), {0, 0, 3});  // along the normal
}

TEST(DrawConstraints, AxisLockAndDimensionOffsets) {
    VrShared s;
    const DrawView v = draw_test::topView();
    draw_test::setLines(s, {line({3, 2, 0}, {5, 5, 0})});
    SnapSettings on;
    glm::dvec3 out;
    // An axis of -1 means no lock, so there is no point to give.
    EXPECT_FALSE(axisLockPoint(s, v, on, -1, 0, 0, {0, 0, 0}, &out));
    glm::vec2 p = px(v, {3, 2, 0});
    ASSERT_TRUE(axisLockPoint(s, v, on, 0, p.x, p.y, {1, 0, 0}, &out));
    expectNear(out, {3, 0, 0}, 1e-9);  // the end projected onto the X axis line
    p = px(v, {-2, 0, 0});
    ASSERT_TRUE(axisLockPoint(s, v, on, 0, p.x, p.y, {1, 0, 0}, &out));  // nothing to snap: follows the ray
    expectNear(out, {-2, 0, 0}, 1e-3);
    p = px(v, {-2, 3, 0});  // the ray passes the axis line: its nearest point, still on the line
    ASSERT_TRUE(axisLockPoint(s, v, on, 0, p.x, p.y, {1, 0, 0}, &out));
    // Compared exactly: the result must lie on the axis line itself, not merely close to it.
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(out.z, 0.0);
    // The ray slants, so it passes closest to the axis a little to one side of x = -2.
    EXPECT_GT(out.x, -2.0);
    EXPECT_LT(out.x, -1.9);

    glm::dvec3 dir;
    // A cursor on the dimension line shows no side, and without a cursor or a locked axis there is
    // nothing to choose a direction from.
    EXPECT_FALSE(dimensionOffsetDir(s, -1, {0, 0, 0}, {4, 0, 0}, true, {2, 0, 0}, &dir));
    EXPECT_FALSE(dimensionOffsetDir(s, -1, {0, 0, 0}, {4, 0, 0}, false, {2, 3, 0}, &dir));
    ASSERT_TRUE(dimensionOffsetDir(s, -1, {0, 0, 0}, {4, 0, 0}, true, {1, -3, 0}, &dir));
    expectNear(dir, {0, -1, 0});
    // The locked axis gives the line and the cursor the sign, here -Y. Without a cursor the
    // positive direction is used.
    ASSERT_TRUE(dimensionOffsetDir(s, 1, {0, 0, 0}, {4, 0, 0}, true, {1, -3, 0}, &dir));
    expectNear(dir, {0, -1, 0});
    ASSERT_TRUE(dimensionOffsetDir(s, 1, {0, 0, 0}, {4, 0, 0}, false, {1, -3, 0}, &dir));
    expectNear(dir, {0, 1, 0});
    expectNear(dimensionOffset(s, -1, {0, 0, 0}, {4, 0, 0}, {2, 0, 0}), {0, 0, 0});
    // The lock on Z keeps only the 5 from the cursor's (2, 1, 5) and drops its 1 in y.
    expectNear(dimensionOffset(s, 2, {0, 0, 0}, {4, 0, 0}, {2, 1, 5}), {0, 0, 5});
}

TEST(ShapeOutline, KindsAndClosestPoints) {
    std::vector<Seg3f> out;
    buildShapeOutline(1, {{0, 0, 0}, {2, 0, 0}, {5, 1, 0}}, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].a, glm::vec3(2, 1, 0));
    EXPECT_EQ(out[3].a, glm::vec3(0, 1, 0));
    struct Case {
        int kind;
        std::vector<glm::vec3> pts;
        // Points that define no shape give 0 segments: a single point, three on one line for kinds
        // 2 and 4, or two equal ones for kind 3. An unknown kind such as 9 does too.
        size_t segs;
    } cases[] = {
        {2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, 32}, {2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0},
        {4, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, 24}, {4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0},
        {7, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, 24}, {6, {{0, 0, 0}}, 0},
        {7, {{0, 0, 0}}, 0},                       {9, {{0, 0, 0}, {1, 0, 0}}, 0},
        {3, {{0, 0, 0}, {0, 0, 0}}, 0},            {6, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 2},
    };
    for (const Case& c : cases) {
        // The same vector serves every case, so the expected sizes also show that old segments are
        // cleared first.
        buildShapeOutline(c.kind, c.pts, out);
        EXPECT_EQ(out.size(), c.segs) << c.kind;
    }
    buildShapeOutline(4, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, out);  // the arc passes through its middle point
    bool through = false;
    for (const Seg3f& s : out) through |= glm::length(s.b - glm::vec3(0, 1, 0)) < 1e-3f;
    EXPECT_TRUE(through);

    glm::vec3 a, b;
    // Each line is given as a point and a direction. Parallel lines have no single closest pair,
    // so a stays at the first line's point and b is the point opposite, (0, 3, 0).
    closestPointsOnLines({0, 0, 0}, {1, 0, 0}, {2, 3, 0}, {1, 0, 0}, a, b);  // parallel
    EXPECT_EQ(a, glm::vec3(0, 0, 0));
    EXPECT_NEAR(glm::length(b - glm::vec3(0, 3, 0)), 0.0f, 1e-5f);
    closestPointsOnSegments({-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, a, b);
    EXPECT_NEAR(glm::length(a), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(b), 0.0f, 1e-6f);
    // Both segments have zero length, so their own points must come back without a division by
    // that length.
    closestPointsOnSegments({1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {2, 2, 2}, a, b);
    EXPECT_EQ(a, glm::vec3(1, 1, 1));
    EXPECT_EQ(b, glm::vec3(2, 2, 2));
}
