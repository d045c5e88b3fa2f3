/*
 * Tests turning a triangulated surface into contour lines: the choice of levels, slicing, joining
 * segments into polylines, smoothing and labelling. rampSurface gives straight open contours whose
 * place is known exactly, hillSurface gives closed loops. surfaceContours is run for the whole
 * result, while the slicing, joining, smoothing and label functions are also called directly to
 * test a step alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "exchange/cad_drawing.h"
#include "surfaces/contour_labels.h"
#include "surfaces/contours.h"
#include "surfaces/delaunay.h"

using namespace tolm;

namespace {

// A plane z = z0 + x over 0..w in x and 0..1 in y, two triangles.
Surface3D rampSurface(double z0, double w) {
    Surface3D s;
    // Flat x, y, z triples: with z0 = 0.5 the contour at level 7 is the line x = 6.5, 1 long.
    s.vertices = {0, 0, z0, w, 0, z0 + w, w, 1, z0 + w, 0, 1, z0};
    s.triangles = {0, 1, 2, 0, 2, 3};
    return s;
}

// A cone z = 10 - r on a grid: every level between its rim and its top is a closed loop.
Surface3D hillSurface() {
    Surface3D s;
    std::vector<glm::dvec2> p;
    for (int j = -10; j <= 10; ++j)
        for (int i = -10; i <= 10; ++i) {
            double r = std::sqrt(double(i * i + j * j));
            // Without the limit the corners, 14.14 from the centre, would drop to -4.14; with it
            // they are flat at 0. p takes the points in the same order, so the triangle indices
            // fit s.vertices.
            s.vertices.insert(s.vertices.end(), {double(i), double(j), 10.0 - std::min(r, 10.0)});
            p.push_back({double(i), double(j)});
        }
    s.triangles = delaunay2d(p);
    return s;
}

Seg3d seg(glm::dvec3 a, glm::dvec3 b) {
    Seg3d s;
    for (int k = 0; k < 3; ++k) s.a[k] = a[k], s.b[k] = b[k];
    return s;
}

// Lines of one level that follow each other count once, but a level that comes back later is
// listed again, so a repeat between the major and minor sets would show.
std::vector<std::pair<double, bool>> levelsOf(const std::vector<ContourLine>& c) {
    std::vector<std::pair<double, bool>> l;
    for (const auto& line : c)
        if (l.empty() || l.back().first != line.level) l.push_back({line.level, line.major});
    return l;
}

}  // namespace

TEST(Contours, MajorLevelsThenMinorLevelsWithoutRepeats) {
    Surface3D s = rampSurface(0.5, 12.0);
    std::vector<ContourLine> out;
    surfaceContours(s, out, -1e300, 1e300);
    // Heights run from 0.5 to 12.5. The major levels 5 and 10 come first, and the minor set leaves
    // them out instead of drawing them twice.
    std::vector<std::pair<double, bool>> want = {{5, true},  {10, true}, {1, false},  {2, false},
                                                 {3, false}, {4, false}, {6, false},  {7, false},
                                                 {8, false}, {9, false}, {11, false}, {12, false}};
    EXPECT_EQ(levelsOf(out), want);
    for (const auto& c : out)
        for (const auto& p : c.points) EXPECT_NEAR(p.z, c.level, 1e-9);
}

TEST(Contours, StepSettingsChooseTheSets) {
    Surface3D s = rampSurface(0.5, 12.0);
    std::vector<ContourLine> out;
    // A step of 0 turns its set off.
    s.minorStep = 0;
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_EQ(levelsOf(out), (std::vector<std::pair<double, bool>>{{5, true}, {10, true}}));
    s.minorStep = 4;
    s.majorStep = 0;
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_EQ(levelsOf(out), (std::vector<std::pair<double, bool>>{{4, false}, {8, false}, {12, false}}));
    s.majorStep = 0;
    s.minorStep = 1e-7;
    surfaceContours(s, out, -1e300, 1e300);
    // out held three lines from the call before, so this also shows that surfaceContours clears
    // it.
    EXPECT_TRUE(out.empty());
}

TEST(Contours, TooManyLevelsGiveNoContoursAtAll) {
    Surface3D s = rampSurface(0.0, 1.999);  // heights 0 .. 1.999
    std::vector<ContourLine> out;
    s.majorStep = 5;
    s.minorStep = 0.001;  // levels 0 .. 1.999: exactly 2000
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_FALSE(out.empty());
    // Elements 5 and 8 are the heights of the two corners at x = w. One level past 2000 empties
    // the result instead of cutting it short.
    s.vertices[5] = s.vertices[8] = 2.0;  // 0 .. 2.000: 2001 levels
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_TRUE(out.empty());
    s.minorStep = 1e-300;  // absurd steps never overflow the level count
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_TRUE(out.empty());
}

TEST(Contours, DatumShiftMovesTheBase) {
    Surface3D a = rampSurface(0.5, 12.0), b = a;
    b.datumShift = 100;
    b.contourBaseZ = 100;
    // 100 is not a multiple of 0.7, so a base that failed to move with the datum would give other
    // levels; a step of 1 would hide that.
    a.minorStep = b.minorStep = 0.7;
    std::vector<ContourLine> oa, ob;
    surfaceContours(a, oa, -1e300, 1e300);
    surfaceContours(b, ob, -1e300, 1e300);
    EXPECT_EQ(levelsOf(oa), levelsOf(ob));
}

TEST(Contours, BandAndFlatSurfaces) {
    Surface3D s = rampSurface(0.5, 12.0);
    std::vector<ContourLine> out;
    surfaceContours(s, out, 6.5, 7.5);
    EXPECT_EQ(levelsOf(out), (std::vector<std::pair<double, bool>>{{7, false}}));
    Surface3D flat = rampSurface(3.0, 0.0);
    surfaceContours(flat, out, -1e300, 1e300);
    EXPECT_TRUE(out.empty());
}

TEST(Contours, ClosedContoursStayClosedAndOpenOnesKeepTheirEnds) {
    Surface3D hill = hillSurface();
    hill.minorStep = 0;
    for (int passes : {0, 1, 3, 20}) {
        hill.contourSmoothPasses = passes;
        std::vector<ContourLine> out;
        surfaceContours(hill, out, -1e300, 1e300);
        ASSERT_EQ(out.size(), 1u);  // level 5 only
        EXPECT_EQ(out[0].points.front(), out[0].points.back());
        size_t raw = 0;
        {
            std::vector<Seg3d> segs;
            sliceSurfaceAtLevel(hill, 5.0, segs);
            raw = segs.size() + 1;
        }
        size_t expect = raw;
        // A pass puts two points on each segment and a loop repeats its first point, so 5 points
        // become 9, then 17. Passes are limited to 0 to 8, so 20 counts as 8.
        for (int p = 0; p < std::clamp(passes, 0, 8); ++p) expect = 2 * (expect - 1) + 1;
        EXPECT_EQ(out[0].points.size(), expect);
    }
    Surface3D ramp = rampSurface(0.5, 12.0);
    ramp.contourSmoothPasses = 4;
    std::vector<ContourLine> out;
    surfaceContours(ramp, out, 6.5, 7.5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].points.front().x, 6.5, 1e-12);
    EXPECT_NEAR(out[0].points.back().x, 6.5, 1e-12);
}

TEST(Contours, ChaikinClampsItsSettings) {
    std::vector<glm::dvec3> base = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // Settings out of range must give exactly the points of the limited ones: 0.6 acts as 0.49,
    // 0.0 as 0.01 and -3 passes as none.
    struct Case {
        int passes;
        double ratio;
        int wantPasses;
        double wantRatio;
    };
    for (Case c : {Case{1, 0.6, 1, 0.49}, Case{2, 0.0, 2, 0.01}, Case{-3, 0.25, 0, 0.25}}) {
        auto a = base, b = base;
        chaikinSmooth(a, c.passes, 1e-4, c.ratio);
        chaikinSmooth(b, c.wantPasses, 1e-4, c.wantRatio);
        EXPECT_EQ(a, b);
    }
    std::vector<glm::dvec3> two = {{0, 0, 0}, {1, 1, 1}};
    chaikinSmooth(two, 5, 1e-4, 0.25);
    EXPECT_EQ(two.size(), 2u);
    auto open = base;
    // With ratio 0.25 the segment from (0,0) to (1,0) gives points at x = 0.25 and 0.75. An open
    // line also keeps its own ends, so 3 points become 2 * 2 + 2 = 6.
    chaikinSmooth(open, 1, 1e-4, 0.25);
    EXPECT_EQ(open, (std::vector<glm::dvec3>{
                        {0, 0, 0}, {0.25, 0, 0}, {0.75, 0, 0}, {1, 0.25, 0}, {1, 0.75, 0}, {1, 1, 0}}));
}

TEST(Contours, ShortFragmentsAreDroppedBeforeSmoothing) {
    Surface3D s = rampSurface(0.5, 12.0);  // every contour is 1 m long
    s.contourMinLength = 1.5f;
    std::vector<ContourLine> out;
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_TRUE(out.empty());
    s.contourMinLength = 0.5f;
    surfaceContours(s, out, -1e300, 1e300);
    EXPECT_EQ(out.size(), 12u);
}

TEST(ContourSlicing, TouchingAndFlatTrianglesGiveNoSegment) {
    Surface3D s;
    s.vertices = {0, 0, 5, 1, 0, 6, 0, 1, 6,   // touches level 5 at one vertex, others above
                  0, 0, 5, 1, 0, 4, 0, 1, 4,   // touches at one vertex, others below
                  0, 0, 5, 1, 0, 5, 0, 1, 5};  // lies in the level
    // The last triangle names vertex 99 of nine and must add no segment.
    s.triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 99};
    std::vector<Seg3d> segs;
    sliceSurfaceAtLevel(s, 5.0, segs);
    EXPECT_TRUE(segs.empty());
}

TEST(ContourSlicing, PolylinesWeldOpenChainsAndLoops) {
    // An open chain given out of order and a closed triangle.
    std::vector<Seg3d> segs = {seg({1, 0, 0}, {2, 0, 0}), seg({0, 0, 0}, {1, 0, 0}),
                               seg({5, 5, 0}, {6, 5, 0}), seg({6, 5, 0}, {5, 6, 0}),
                               seg({5, 6, 0}, {5.00004, 5, 0})};  // welds onto (5, 5)
    auto lines = contourPolylines(segs, 1e-4);
    ASSERT_EQ(lines.size(), 2u);
    // Points get ids as the segments name them: (1,0,0), (2,0,0), then (0,0,0). The chain starts
    // at its end with the lower id, hence at (2,0,0).
    EXPECT_EQ(lines[0], (std::vector<glm::dvec3>{{2, 0, 0}, {1, 0, 0}, {0, 0, 0}}));
    // The gap of 0.00004 is under the tolerance of 0.0001, leaving three corners plus the repeated
    // first.
    ASSERT_EQ(lines[1].size(), 4u);
    EXPECT_EQ(lines[1].front(), lines[1].back());
    // Ends 0.0001 apart are not joined.
    auto apart = contourPolylines({seg({0, 0, 0}, {1, 0, 0}), seg({1.0002, 0, 0}, {2, 0, 0})}, 1e-4);
    EXPECT_EQ(apart.size(), 2u);
}

TEST(ContourSlicing, SaddleVertexIsPassedThroughOnItsFirstEdge) {
    const glm::dvec3 A(-1, 0, 0), V(0, 0, 0), B(1, 0, 0), C(0, -1, 0), D(0, 1, 0);
    auto lines = contourPolylines({seg(A, V), seg(V, B), seg(C, V), seg(V, D)}, 1e-4);
    ASSERT_EQ(lines.size(), 2u);
    // At V the walk from A takes the first unused segment given there, V-B, which leaves C-V and
    // V-D for the second line.
    EXPECT_EQ(lines[0], (std::vector<glm::dvec3>{A, V, B}));
    EXPECT_EQ(lines[1], (std::vector<glm::dvec3>{C, V, D}));
    // A contour running to the surface's edge starts at the end with the lower vertex id.
    auto open = contourPolylines({seg(B, V), seg(V, A)}, 1e-4);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].front(), B);
    // A closed contour around the hill is one loop whose ends coincide.
    std::vector<Seg3d> segs;
    // At level 5.5 the radius is 4.5, whose square 20.25 is not a whole number, so the contour
    // passes through no grid vertex.
    sliceSurfaceAtLevel(hillSurface(), 5.5, segs);
    auto loops = contourPolylines(segs, 1e-4);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].front(), loops[0].back());
}

TEST(ContourLabels, TextReadsAlongTheContourAndNeverUpsideDown) {
    Surface3D s;
    s.datumShift = 100.0;
    struct Case {
        double dx, dy, angle;
    } cases[] = {{1, 0, 0}, {-1, 0, 0}, {0, -1, 90}, {0, 1, 90}, {-1, 1, -45}, {1, 1, 45}, {-1, -1, 45}};
    CadDrawing cad;
    // Each call adds one text to the same drawing, so texts[i] belongs to cases[i].
    for (const auto& c : cases) contourLabels(s, 0.5, "12.50", "HILL", cad, {1, 2, 3}, c.dx, c.dy);
    ASSERT_EQ(cad.texts.size(), std::size(cases));
    // A direction and its opposite give the same angle: (-1,1) points at 135 degrees and is turned
    // by 180 to -45, and (0,-1) at -90 becomes 90.
    for (size_t i = 0; i < cad.texts.size(); ++i)
        EXPECT_NEAR(cad.texts[i].rotation, cases[i].angle, 1e-9) << i;
    const CadText& t = cad.texts[0];
    EXPECT_EQ(t.layer, "HILL_TEXT");
    EXPECT_EQ(t.text, "12.50");
    EXPECT_EQ(t.height, 0.5);
    // The height is written with the datum shift added: 3 + 100.
    EXPECT_EQ(t.position[2], 103.0);
}
