/*
 * Runs applyLineOp on small line lists and checks the edited lines, the selection and the returned
 * flag. Each test builds its parameters with opParams, sets the fields its operation needs, and
 * passes the lines and the selected indices, which the call may change in place. Copies and fillet
 * arcs are appended behind the existing lines, so the expected results are read by index from the
 * old end of the list. A false result goes with an operation that had nothing it could do, and the
 * tests check that the list has not grown.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "draw_view_fixture.h"
#include "drawing/line_ops.h"

using namespace tolm;
using draw_test::line;

namespace {

glm::dvec3 opA(const LineSeg& l) {
    return glm::dvec3(l.a[0], l.a[1], l.a[2]);
}
glm::dvec3 opB(const LineSeg& l) {
    return glm::dvec3(l.b[0], l.b[1], l.b[2]);
}
// The tolerance bounds the distance between the points, not each coordinate on its own.
void near3(const glm::dvec3& a, const glm::dvec3& b, double tol = 1e-9) {
    EXPECT_NEAR(glm::length(a - b), 0.0, tol) << a.x << " " << a.y << " " << a.z;
}

LineOpParams opParams(int op) {
    LineOpParams p;
    p.op = op;
    return p;
}

// Passed as the origin where coordinates are small; the survey test passes a large one instead.
const double kZero[3] = {0, 0, 0};

}  // namespace

TEST(LineOps, StaleSelectionsAndUnknownOps) {
    for (int op = 0; op <= 11; ++op) {
        std::vector<LineSeg> lines = {line({0, 0, 0}, {1, 0, 0})};
        std::vector<int> sel = {-1, 4};
        LineOpParams p = opParams(op);
        // A layer is given so that the move to a layer cannot fail for want of one, which leaves
        // the stale indices -1 and 4 as the reason.
        p.layer = "x";
        EXPECT_FALSE(applyLineOp(lines, sel, kZero, p)) << op;
        EXPECT_EQ(sel, (std::vector<int>{-1, 4}));
        EXPECT_EQ(lines.size(), 1u);
    }
    std::vector<LineSeg> lines = {line({0, 0, 0}, {1, 0, 0})};
    std::vector<int> sel = {0};
    // These two return false even though index 0 is a valid selection.
    EXPECT_FALSE(applyLineOp(lines, sel, kZero, opParams(kLineOpClearSelection)));
    EXPECT_FALSE(applyLineOp(lines, sel, kZero, opParams(kLineOpSelectAll)));
    EXPECT_FALSE(applyLineOp(lines, sel, kZero, opParams(kLineOpToLayer)));  // no layer
}

TEST(LineOps, DeleteDuplicateArrayAndLayer) {
    std::vector<LineSeg> lines;
    for (int i = 0; i < 7; ++i) lines.push_back(line({double(i), 0, 0}, {double(i), 1, 0}));
    std::vector<int> sel = {5, 2, 99};
    ASSERT_TRUE(applyLineOp(lines, sel, kZero, opParams(kLineOpDelete)));
    ASSERT_EQ(lines.size(), 5u);
    // The old indices would now point at other lines, so the selection must be emptied.
    EXPECT_TRUE(sel.empty());
    const double xs[] = {0, 1, 3, 4, 6};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i].a[0], xs[i]);

    struct Case {
        // Duplicate makes one copy per selected line even with a count of 0, and an array raises 0
        // or -3 to one. A count of 3 on two lines adds 2 * 3 = 6.
        int op, count;
        size_t grows;
    } cases[] = {{kLineOpDuplicate, 0, 2}, {kLineOpArray, 0, 2}, {kLineOpArray, -3, 2}, {kLineOpArray, 3, 6}};
    for (const Case& c : cases) {
        std::vector<LineSeg> l = {line({0, 0, 0}, {1, 0, 0}), line({0, 5, 0}, {1, 5, 0})};
        std::vector<int> s = {1, 0};
        LineOpParams p = opParams(c.op);
        p.count = c.count;
        p.offset[0] = 0.5f;
        ASSERT_TRUE(applyLineOp(l, s, kZero, p));
        EXPECT_EQ(l.size(), 2 + c.grows);
        EXPECT_EQ(s, (std::vector<int>{1, 0}));  // the sources stay selected, copies not
        EXPECT_EQ(l[2].a[1], 5.0);               // the first selected line's copies come first
        EXPECT_EQ(l[2].a[0], 0.5);
        // Copies of one source lie together at 2, 3 and 4, each one offset further: the third is
        // at 3 * 0.5 = 1.5.
        if (c.grows == 6) { EXPECT_EQ(l[4].a[0], 1.5); }
    }
    std::vector<int> s = {0};
    LineOpParams p = opParams(kLineOpToLayer);
    const std::string longName(40, 'L');
    p.layer = longName.c_str();
    ASSERT_TRUE(applyLineOp(lines, s, kZero, p));
    EXPECT_EQ(fixedText(lines[0].layer), std::string(31, 'L'));
}

TEST(LineOps, MirrorAndOffsetOnSurveyCoordinates) {
    // Near 6 million, neighbouring doubles are about 1e-9 apart and floats 0.5, so the default
    // tolerance in near3 fails any result that passed through a float in absolute coordinates.
    const double origin[3] = {512345.0, 6234567.0, 100.0};
    const glm::dvec3 o(origin[0], origin[1], origin[2]);
    {
        std::vector<LineSeg> l = {line(o + glm::dvec3(1.23, 0, 0), o + glm::dvec3(1.23, 2, 5))};
        std::vector<int> s = {0};
        LineOpParams p = opParams(kLineOpMirror);
        p.axis = 7;  // clamped: Z
        ASSERT_TRUE(applyLineOp(l, s, origin, p));
        // The mirror plane lies midway through the selection, here 2.5 above the origin, so
        // heights 0 and 5 change places while x and y stay.
        near3(opA(l[1]), o + glm::dvec3(1.23, 0, 5));
        near3(opB(l[1]), o + glm::dvec3(1.23, 2, 0));
        // A line along the axis maps onto itself with its ends swapped.
        std::vector<LineSeg> x = {line(o + glm::dvec3(0.001, 0, 0), o + glm::dvec3(4.003, 0, 0))};
        p.axis = 0;
        ASSERT_TRUE(applyLineOp(x, s, origin, p));
        near3(opA(x[1]), opB(x[0]));
        near3(opB(x[1]), opA(x[0]));
    }
    {
        // Offset: along +X with a positive distance goes to -Y, kept to the millimetre; a
        // zero-length line still offsets; a vertical one does not.
        std::vector<LineSeg> l = {line(o + glm::dvec3(0.0004, 0, 0), o + glm::dvec3(3.0004, 0, 0)),
                                  line(o, o), line(o, o + glm::dvec3(0, 0, 2))};
        std::vector<int> s = {0, 1, 2};
        LineOpParams p = opParams(kLineOpOffset);
        p.distance = 0.25f;
        ASSERT_TRUE(applyLineOp(l, s, origin, p));
        // Three lines are selected but the vertical one has no sideways direction in plan, so only
        // two copies join them.
        ASSERT_EQ(l.size(), 5u);
        // The 0.0004 in x has to survive; a copy rounded to whole millimetres would miss this
        // tolerance.
        near3(opA(l[3]), o + glm::dvec3(0.0004, -0.25, 0), 1e-6);
        near3(opB(l[3]), o + glm::dvec3(3.0004, -0.25, 0), 1e-6);
        std::vector<LineSeg> v = {line(o, o + glm::dvec3(0, 0, 2))};
        std::vector<int> one = {0};
        EXPECT_FALSE(applyLineOp(v, one, origin, p));
        EXPECT_EQ(v.size(), 1u);
    }
}

TEST(LineOps, TrimAndExtend) {
    struct Case {
        int op;
        LineSeg l1, l2;
        // The expected ends of the first line. With the crossing at x = 7, end b is 3 away and end
        // a is 7, so b moves; at x = 3 it is a. Extend uses the crossing of the unbounded lines,
        // which is how b gets from 4 to 6.
        glm::dvec3 a, b;
    } cases[] = {
        // Crossing segments: the end of the first line nearer the crossing moves onto it.
        {kLineOpTrim, line({0, 0, 0}, {10, 0, 0}), line({7, -1, 0}, {7, 1, 0}), {0, 0, 0}, {7, 0, 0}},
        {kLineOpTrim, line({0, 0, 0}, {10, 0, 0}), line({3, -1, 0}, {3, 1, 0}), {3, 0, 0}, {10, 0, 0}},
        // Segments that do not meet: onto the closest point of the first segment.
        {kLineOpTrim, line({0, 0, 0}, {4, 0, 0}), line({6, -1, 0}, {6, 1, 0}), {0, 0, 0}, {4, 0, 0}},
        {kLineOpExtend, line({0, 0, 0}, {4, 0, 0}), line({6, -1, 0}, {6, 1, 0}), {0, 0, 0}, {6, 0, 0}},
        // Parallel: the closest point is end a, which stays.
        {kLineOpExtend, line({0, 0, 0}, {4, 0, 0}), line({0, 1, 0}, {4, 1, 0}), {0, 0, 0}, {4, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<LineSeg> l = {c.l1, c.l2};
        std::vector<int> s = {0, 1};
        ASSERT_TRUE(applyLineOp(l, s, kZero, opParams(c.op)));
        near3(opA(l[0]), c.a);
        near3(opB(l[0]), c.b);
        near3(opA(l[1]), opA(c.l2));
        EXPECT_EQ(l.size(), 2u);
        // Both operations need a second line to work against, so a single selected line is
        // refused.
        std::vector<int> single = {0};
        EXPECT_FALSE(applyLineOp(l, single, kZero, opParams(c.op)));
    }
}

TEST(LineOps, Fillets) {
    LineOpParams p = opParams(kLineOpFillet);
    p.distance = 0.5f;
    {
        std::vector<LineSeg> l = {line({0, 0, 0}, {2, 0, 0}), line({0, 0, 0}, {0, 2, 0})};
        setFixedText(l[0].layer, "kerb");
        std::vector<int> s = {0, 1};
        ASSERT_TRUE(applyLineOp(l, s, kZero, p));
        // The two lines plus an arc of eight segments. At a right angle the lines are pulled back
        // by the radius itself, 0.5.
        ASSERT_EQ(l.size(), 10u);
        near3(opA(l[0]), {0.5, 0, 0});
        near3(opA(l[1]), {0, 0.5, 0});
        near3(opA(l[2]), {0.5, 0, 0});
        near3(opB(l[9]), {0, 0.5, 0});
        // Index 5 is the fourth of the eight segments, so its end is the middle of the arc: from
        // the centre (0.5, 0.5) back towards the corner by 0.5, about 0.146 on both axes.
        near3(opB(l[5]), {0.5 - 0.5 * std::sqrt(0.5), 0.5 - 0.5 * std::sqrt(0.5), 0}, 1e-9);
        for (size_t i = 2; i < 10; ++i) {
            EXPECT_EQ(fixedText(l[i].layer), "kerb");
            EXPECT_NEAR(glm::length(opB(l[i]) - glm::dvec3(0.5, 0.5, 0)), 0.5, 1e-9);
        }
    }
    {
        // Clamped: the radius shrinks so the arc still joins both pulled-back lines.
        std::vector<LineSeg> l = {line({0, 0, 0}, {0.4, 0, 0}), line({0, 0, 0}, {0, 2, 0})};
        std::vector<int> s = {0, 1};
        p.distance = 5.0f;
        ASSERT_TRUE(applyLineOp(l, s, kZero, p));
        near3(opA(l[0]), {0.38, 0, 0});
        near3(opA(l[1]), {0, 0.38, 0});
        near3(opB(l.back()), opA(l[1]));
        near3(opA(l[2]), opA(l[0]));
        for (size_t i = 2; i < l.size(); ++i)
            EXPECT_NEAR(glm::length(opB(l[i]) - glm::dvec3(0.38, 0.38, 0)), 0.38, 1e-9);
    }
    {
        // Collinear and folded lines, and ends 0.2 m apart with radius 0 (taken as 0.1 mm).
        std::vector<LineSeg> straight = {line({0, 0, 0}, {2, 0, 0}), line({2, 0, 0}, {4, 0, 0})};
        std::vector<LineSeg> folded = {line({0, 0, 0}, {2, 0, 0}), line({0, 0, 0}, {2, 0.01, 0})};
        std::vector<int> s = {0, 1};
        p.distance = 0.5f;
        // Straight-on lines have no corner to round, and the folded pair opens by only about 0.005
        // radians; both are refused and must not gain an arc.
        EXPECT_FALSE(applyLineOp(straight, s, kZero, p));
        EXPECT_FALSE(applyLineOp(folded, s, kZero, p));
        EXPECT_EQ(straight.size(), 2u);
        // The near ends (0.2, 0) and (0, 0.2) do not touch, so the corner is taken at (0.1, 0.1)
        // and both lines are turned towards it.
        std::vector<LineSeg> gap = {line({0.2, 0, 0}, {2, 0, 0}), line({0, 0.2, 0}, {0, 2, 0})};
        p.distance = 0.0f;
        ASSERT_TRUE(applyLineOp(gap, s, kZero, p));
        EXPECT_NEAR(gap[0].a[1], 0.1, 1e-3);  // from the corner midway between the ends
        EXPECT_NEAR(gap[1].a[0], 0.1, 1e-3);
    }
}
