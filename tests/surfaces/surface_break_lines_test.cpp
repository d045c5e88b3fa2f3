// Break and boundary lines of a surface: found either way round, added once, split with their
// orientation, followed when the drawing's lines move.
#include <gtest/gtest.h>

#include "surfaces/surface_break_lines.h"
#include "surfaces/surface_build.h"
#include "tin_test_helpers.h"

using namespace tolm;

namespace {

using Seg = std::pair<glm::dvec3, glm::dvec3>;

// A 5 m x 5 m sheet of 1 m cells with a kerb line across it at y = 2.5.
Surface3D kerbSurface() {
    Surface3D s = tintest::gridSurface(6, 6, 1.0);
    s.breakLines = {0.5, 2.5, 0.0, 4.5, 2.5, 0.0};
    EXPECT_TRUE(buildSurface(s, 1.0));
    return s;
}

LineSeg line(glm::dvec3 a, glm::dvec3 b) {
    LineSeg l;
    l.a[0] = a.x, l.a[1] = a.y, l.a[2] = a.z, l.b[0] = b.x, l.b[1] = b.y, l.b[2] = b.z;
    return l;
}

}  // namespace

TEST(SurfaceBreakLines, FoundEitherWayRoundAndAddedOnce) {
    Surface3D s = kerbSurface();
    const glm::dvec3 a(0.5, 2.5, 0.0), b(4.5, 2.5, 0.0);
    EXPECT_EQ(findBreakLine(s, a, b), 0);
    EXPECT_EQ(findBreakLine(s, b, a), 0);
    EXPECT_EQ(findBreakLine(s, a + glm::dvec3(0.002, 0, 0), b), -1);
    EXPECT_EQ(findBreakLine(Surface3D{}, a, b), -1);

    // The same line reversed, twice, and a new one twice: one segment added.
    const glm::dvec3 c(2.5, 0.5, 0.0), d(2.5, 4.5, 0.0);
    std::vector<Seg> segs = {{b, a}, {c, d}, {d, c}};
    EXPECT_EQ(addSurfaceBreakLines(s, segs, 1.0), 1);
    EXPECT_EQ(breakLineCount(s), 2u);
    EXPECT_EQ(addSurfaceBreakLines(s, segs, 1.0), 0);

    const std::vector<LineSeg> lines = {line(c, d), line({9, 9, 9}, {8, 8, 8}), line(b, a)};
    EXPECT_EQ(linesOfSegments(lines, s.breakLines), (std::vector<int>{0, 2}));
}

TEST(SurfaceBreakLines, SplitKeepsOrientationAndDropsAnEmptyPiece) {
    Surface3D s = kerbSurface();
    const glm::dvec3 a(0.5, 2.5, 0.0), b(4.5, 2.5, 0.0), mid(2.0, 2.5, 0.0);
    EXPECT_TRUE(splitSurfaceBreakLine(s, b, a, mid, 1.0));  // asked the other way round
    ASSERT_EQ(breakLineCount(s), 2u);
    EXPECT_EQ(breakLineStart(s, 0), a);
    EXPECT_EQ(breakLineEnd(s, 0), mid);
    EXPECT_EQ(breakLineStart(s, 1), mid);
    EXPECT_EQ(breakLineEnd(s, 1), b);

    Surface3D t = kerbSurface();
    splitSurfaceBreakLine(t, a, b, b, 1.0);
    ASSERT_EQ(breakLineCount(t), 1u);
    EXPECT_EQ(breakLineEnd(t, 0), b);
    EXPECT_FALSE(splitSurfaceBreakLine(t, {7, 7, 7}, b, mid, 1.0));
}

TEST(SurfaceBreakLines, MovedLinesDragPointsAndBreakEnds) {
    Surface3D s;
    s.baseVertices = {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 9, 9, 9};
    s.vertices = s.baseVertices;
    s.breakStart = 4;  // the last vertex is a break vertex and never moves here
    // Zero-length segments move nothing; a segment moves the points on it to the same parameter.
    EXPECT_EQ(moveSurfacePointsOnSegment(s, {1, 0, 0}, {1, 0, 0}, {5, 5, 5}, {6, 6, 6}), 0);
    EXPECT_EQ(moveSurfacePointsOnSegment(s, {0, 0, 0}, {2, 0, 0}, {0, 0, 1}, {2, 0, 3}), 3);
    EXPECT_EQ(s.baseVertices[5], 2.0);  // the middle point at t = 0.5
    EXPECT_EQ(s.baseVertices[9], 1.0);  // off the segment: stays
    EXPECT_EQ(s.baseVertices[14], 9.0);

    // A break line's end follows its drawing line; the rebuild samples it afresh.
    Surface3D k = kerbSurface();
    const glm::dvec3 b(4.5, 2.5, 0.0), b1(4.5, 3.5, 0.0);
    EXPECT_TRUE(followMovedLines(k, {b}, {b1}, 1.0));
    EXPECT_EQ(breakLineEnd(k, 0), b1);
    EXPECT_FALSE(followMovedLines(k, {b}, {}, 1.0));
}
