/*
 * Feeds hand-computed cases to the plan-view helpers behind face surfaces, to the vertex insertion
 * of an extrude and to the contour labels. The height test builds on the two polygon queries
 * checked before it: which outline holds a point, and how far the nearest edge is. Each table row
 * carries its input and its expected result, and the loops print the row's values when it fails.
 * Refused input is checked as closely as good input, including what is left in the output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "exchange/cad_drawing.h"
#include "surfaces/contour_labels.h"
#include "surfaces/face_height.h"
#include "surfaces/face_surface_mode.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// The ring runs counter-clockwise and does not repeat its first corner, so the polygon functions
// have to supply the closing edge themselves.
std::vector<glm::dvec2> fhSquare(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

}  // namespace

TEST(FaceHeight, InsideAndEdgeDistance) {
    const auto sq = fhSquare(0, 0, 2);
    struct Case {
        glm::dvec2 p;
        bool inside;
        // Squared distance to the nearest edge, also for points inside: (-1, -1) is 1 off in both
        // directions, giving 2, and (1, 2.5) is 0.5 above the top, giving 0.25.
        double d2;
    } cases[] = {{{1, 1}, true, 1.0}, {{3, 1}, false, 1.0}, {{-1, -1}, false, 2.0}, {{1, 2.5}, false, 0.25}};
    for (const auto& c : cases) {
        EXPECT_EQ(uvInsidePolygon(c.p, sq), c.inside) << c.p.x << "," << c.p.y;
        EXPECT_NEAR(uvPolygonDistance2(c.p, sq), c.d2, 1e-12);
    }
    EXPECT_FALSE(uvInsidePolygon({0, 0}, {}));
    // With no edge to measure to, the distance stays at a huge value, so a real outline compares
    // as nearer.
    EXPECT_EQ(uvPolygonDistance2({0, 0}, {}), 1e300);
    // A degenerate edge measures to its start.
    EXPECT_NEAR(uvPolygonDistance2({3, 4}, {{0, 0}, {0, 0}}), 25.0, 1e-12);
}

TEST(FaceHeight, HeightComesFromTheFaceUnderTheSampleElseTheNearest) {
    FaceFrame f;  // level frame at the origin, heights along +Z
    // Outlines and planes are paired by index; these squares cover x = 0..1 at height 2 and x =
    // 5..6 at height 3.
    const std::vector<std::vector<glm::dvec2>> outlines = {fhSquare(0, 0, 1), fhSquare(5, 0, 1)};
    const std::vector<FacePlaneOf> planes = {{{0, 0, 2}, {0, 0, 1}}, {{5, 0, 3}, {0, 0, 1}}};
    struct Case {
        glm::dvec2 uv;
        // The last two samples lie outside both squares: u = 1.4 is 0.4 from the first and 3.6
        // from the second, while u = 4.2 is 3.2 from the first and 0.8 from the second.
        double h;
    } cases[] = {{{0.5, 0.5}, 2.0}, {{5.5, 0.5}, 3.0}, {{1.4, 0.5}, 2.0}, {{4.2, 0.5}, 3.0}};
    for (const auto& c : cases) EXPECT_NEAR(faceHeightAt(f, outlines, planes, c.uv), c.h, 1e-12) << c.uv.x;
    // A face plane containing D gives 0, as do no faces and lists that disagree.
    EXPECT_EQ(faceHeightAt(f, {fhSquare(0, 0, 1)}, {{{0, 0, 2}, {1, 0, 0}}}, {0.5, 0.5}), 0.0);
    EXPECT_EQ(faceHeightAt(f, {}, {}, {0.5, 0.5}), 0.0);
    EXPECT_EQ(faceHeightAt(f, outlines, {planes[0]}, {0.5, 0.5}), 0.0);
    // A tilted face: z = x through the origin, sampled from a frame raised by 1.
    f.O = {0, 0, 1};
    const glm::dvec3 n = glm::normalize(glm::dvec3(-1, 0, 1));
    // The plane stands at z = 3 above (3, 1), and heights count from the frame origin at 1, hence
    // 2.
    EXPECT_NEAR(faceHeightAt(f, {fhSquare(0, 0, 4)}, {{{0, 0, 0}, n}}, {3, 1}), 2.0, 1e-12);
}

TEST(FaceHeight, ExtrudeInsertPointsChecksItsCounts) {
    const std::vector<double> base = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    struct Case {
        // n is the point count, k the number of flagged points and m the index the copies go in
        // front of: in the first row copies of points 1 and 3 land before point 2.
        size_t n, k, m;
        std::vector<uint8_t> flags;
        bool ok;
        std::vector<double> expect;
    } cases[] = {
        {4, 2, 2, {0, 1, 0, 1}, true, {0, 0, 0, 1, 1, 1, 1, 1, 1, 3, 3, 3, 2, 2, 2, 3, 3, 3}},
        {4, 1, 4, {1, 0, 0, 0}, true, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}},  // m = n appends
        {4, 0, 1, {0, 0, 0, 0}, true, base},                                          // nothing flagged
        {4, 1, 2, {0, 1, 0, 1}, false, base},                                         // k miscounts
        {4, 1, 2, {0, 1, 0}, false, base},                                            // flags too short
        {4, 1, 5, {0, 1, 0, 0}, false, base},                                         // m past n
        {5, 1, 2, {0, 1, 0, 0, 0}, false, base},                                      // array too short
    };
    for (const auto& c : cases) {
        // A fresh copy per row, because the call edits the array in place; a refused row must
        // leave it equal to base.
        std::vector<double> coords = base;
        EXPECT_EQ(extrudeInsertPoints(c.n, c.k, c.m, c.flags, coords), c.ok) << c.n << " " << c.k << " " << c.m;
        EXPECT_EQ(coords, c.expect);
    }
    // An empty second array stays empty.
    std::vector<double> none;
    EXPECT_FALSE(extrudeInsertPoints(4, 1, 0, {1, 0, 0, 0}, none));
    EXPECT_TRUE(none.empty());
}

TEST(ContourLabels, TextReadsAlongTheContourAndNeverUpsideDown) {
    Surface3D s;
    // The label's height is the contour's z plus this shift: 3 + 100 = 103 below.
    s.datumShift = 100.0;
    struct Case {
        double dx, dy, angle;
    } cases[] = {{1, 0, 0}, {-1, 0, 0}, {0, -1, 90}, {0, 1, 90}, {-1, 1, -45}, {1, 1, 45}, {-1, -1, 45}};
    CadDrawing cad;
    for (const auto& c : cases) contourLabels(s, 0.5, "12.50", "HILL", cad, {1, 2, 3}, c.dx, c.dy);
    ASSERT_EQ(cad.texts.size(), std::size(cases));
    for (size_t i = 0; i < cad.texts.size(); ++i) EXPECT_NEAR(cad.texts[i].rotation, cases[i].angle, 1e-9) << i;
    const CadText& t = cad.texts[0];
    EXPECT_EQ(t.layer, "HILL_TEXT");
    EXPECT_EQ(t.text, "12.50");
    EXPECT_EQ(t.height, 0.5);
    EXPECT_EQ(t.position[2], 103.0);
}

TEST(FaceHeight, TrackedFacesIntact) {
    struct Case {
        const char* what;
        std::vector<double> ring;  // the face as it is now
        int tracked;
        bool intact;
    } cases[] = {
        {"moved 0.0009", {0.0009, 0, 0, 1, 0, 0, 1, 1, 0}, 0, true},
        {"moved 0.0011", {0.0011, 0, 0, 1, 0, 0, 1, 1, 0}, 0, false},
        {"gained a vertex", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 0, false},
        {"index gone", {0, 0, 0, 1, 0, 0, 1, 1, 0}, 3, false},
        {"negative index", {0, 0, 0, 1, 0, 0, 1, 1, 0}, -1, false},
    };
    for (const auto& c : cases) {
        tolm::VrShared s;
        s.faces.edit([&](std::vector<Face>& f) {
            Face face;
            face.v = c.ring;
            f.push_back(face);
        });
        FaceSurfaceMode m;
        m.tracked = {c.tracked};
        // The signature holds the vertex count and the first vertex; the rows at 0.0009 and 0.0011
        // bracket the allowed shift.
        m.signatures = {{3, glm::dvec3(0, 0, 0)}};
        // Starts with a leftover face, so the size check shows that success replaces the list and
        // refusal empties it.
        std::vector<Face> out = {Face{}};
        EXPECT_EQ(trackedFacesIntact(m, s, out), c.intact) << c.what;
        EXPECT_EQ(out.size(), c.intact ? 1u : 0u) << c.what;
    }
    FaceSurfaceMode differ;
    differ.tracked = {0, 1};
    differ.signatures = {{3, glm::dvec3(0.0)}};
    std::vector<Face> out;
    tolm::VrShared s;
    EXPECT_FALSE(trackedFacesIntact(differ, s, out));
}
