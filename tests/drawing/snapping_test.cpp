#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "draw_view_fixture.h"
#include "drawing/snapping.h"

using namespace tolm;
using draw_test::line;
using draw_test::px;

namespace {

SnapSettings allOn() {
    SnapSettings on;
    on.ends = on.mid = on.xsec = on.surfPts = on.guides = on.onLine = on.plane = on.cloud = on.grid = true;
    return on;
}

void setPlane(VrShared& s, glm::vec3 n, glm::vec3 p) {
    s.workPlaneOn.store(true);
    for (int k = 0; k < 3; ++k) {
        s.workPlane.n[k] = n[k];
        s.workPlane.p[k] = p[k];
    }
}

}  // namespace

TEST(Snapping, KindOrderAndTies) {
    VrShared s;
    const DrawView v = draw_test::topView();
    draw_test::setLines(s, {line({0, 0, 0}, {4, 0, 0}), line({0, 0, 0}, {0, 3, 0}), line({2, -2, 0}, {2, 2, 0})});
    struct Case {
        glm::dvec3 at;
        SnapSettings on;
        int code;
        glm::dvec3 expected;
    };
    SnapSettings noEnds = allOn();
    noEnds.ends = false;
    SnapSettings lineOnly;
    lineOnly.ends = lineOnly.guides = lineOnly.plane = false;
    const Case cases[] = {
        {{0.05, 0, 0}, allOn(), kSnapEnd, {0, 0, 0}},      // two ends at one place: the first line's
        {{2, 0.05, 0}, allOn(), kSnapMid, {2, 0, 0}},      // the middle of line 0 before the crossing
        {{2.1, 0, 0}, noEnds, kSnapMid, {2, 0, 0}},
        {{1, 0.02, 0}, lineOnly, kSnapOnLine, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        glm::dvec3 out(99);
        int32_t code = -9;
        glm::vec2 p = px(v, c.at);
        ASSERT_TRUE(snapPoint(s, v, c.on, p.x, p.y, &out, &code, false));
        EXPECT_EQ(code, c.code);
        EXPECT_NEAR(glm::length(out - c.expected), 0.0, 0.02);
    }
    // Nothing near and no plane or cloud: false, nothing written.
    glm::dvec3 out(7);
    int32_t code = 42;
    SnapSettings objects = allOn();
    EXPECT_FALSE(snapPoint(s, v, objects, 700, 50, &out, &code, true));
    EXPECT_EQ(out, glm::dvec3(7));
    EXPECT_EQ(code, 42);
}

TEST(Snapping, PerspectiveCorrectCrossingOnTheNearerLine) {
    VrShared s;
    const DrawView v = draw_test::topView();
    // Line 1 rises toward the camera: the apparent crossing is not where it meets line 0 in 3D.
    draw_test::setLines(s, {line({-2, 1, 0}, {4, 1, 0}), line({1, -3, 0}, {1, 5, 8})});
    SnapSettings on;
    on.ends = on.guides = on.onLine = on.plane = false;
    on.xsec = true;
    glm::vec2 c = px(v, {1, 1, 0});
    glm::dvec3 out;
    int32_t code = -1;
    ASSERT_TRUE(snapPoint(s, v, on, c.x, c.y, &out, &code, false));
    EXPECT_EQ(code, kSnapCrossing);
    // On line 1 (nearer) ...
    const double t = (out.y + 3.0) / 8.0;
    EXPECT_NEAR(out.x, 1.0, 1e-6);
    EXPECT_NEAR(out.z, 8.0 * t, 1e-4);
    // ... and seen on line 0's screen track.
    EXPECT_NEAR(px(v, out).y, c.y, 0.05);
    EXPECT_GT(out.z, 0.5);
}

TEST(Snapping, DenseCrossingsStayBounded) {
    VrShared s;
    const DrawView v = draw_test::topView();
    std::vector<LineSeg> lines;
    for (int i = 0; i < 1500; ++i) {
        const double a = i * 0.0021;
        lines.push_back(line({-5 * std::cos(a), -5 * std::sin(a), 0}, {5 * std::cos(a), 5 * std::sin(a), 0}));
    }
    draw_test::setLines(s, std::move(lines));
    glm::dvec3 out;
    glm::vec2 c = px(v, {0, 0, 0});
    EXPECT_TRUE(findLineCrossingSnap(s, v, c.x + 1, c.y, &out));
    EXPECT_NEAR(glm::length(out), 0.0, 1e-3);
}

TEST(Snapping, GuidesGestureLinesAndCloud) {
    VrShared s;
    DrawView v = draw_test::topView();
    Seg3d g;
    g.a[0] = -3, g.a[1] = 2, g.b[0] = 3, g.b[1] = 2;
    Seg3d g2;
    g2.a[0] = 1, g2.a[1] = -1, g2.b[0] = 1, g2.b[1] = 4;
    s.guides.replace({g, g2});
    glm::dvec3 out;
    // Crossing of the two guides.
    glm::vec2 p = px(v, {1.05, 2, 0});
    ASSERT_TRUE(findGuideCrossingSnap(s, v, p.x, p.y, &out));
    EXPECT_NEAR(glm::length(out - glm::dvec3(1, 2, 0)), 0.0, 1e-3);
    // A guide is a segment: past its end the snap holds its end.
    p = px(v, {-3.1, 2, 0});
    ASSERT_TRUE(findGuideSnap(s, v, p.x, p.y, &out));
    EXPECT_NEAR(glm::length(out - glm::dvec3(-3, 2, 0)), 0.0, 1e-3);

    // Lines moved by a gesture are no targets of end snaps.
    draw_test::setLines(s, {line({-4, -4, 0}, {-2, -4, 0})});
    p = px(v, {-4, -4, 0});
    EXPECT_TRUE(findLineEndSnap(s, v, p.x, p.y, &out));
    v.gestureLines = {0};
    EXPECT_FALSE(findLineEndSnap(s, v, p.x, p.y, &out));
    // An extrude's: the list's tail from an index on.
    v.gestureLines.clear();
    draw_test::setLines(s, {line({-4, -4, 0}, {-2, -4, 0}), line({-4, -4, 1}, {-2, -4, 1})});
    v.gestureLinesFrom = 1;
    ASSERT_TRUE(findLineEndSnap(s, v, p.x, p.y, &out));
    EXPECT_EQ(out.z, 0.0);
    v.gestureLinesFrom = 0;
    EXPECT_FALSE(findLineEndSnap(s, v, p.x, p.y, &out));
    v.gestureLinesFrom = -1;

    // The cloud kind asks the view's point pick, at uiScaled(12).
    SnapSettings on;
    on.ends = on.guides = on.onLine = on.plane = false;
    on.cloud = true;
    float askedRadius = 0;
    CloudPointPick pick = [&](float, float, float r, glm::dvec3* w) {
        askedRadius = r;
        *w = glm::dvec3(9, 9, 1);
        return true;
    };
    int32_t code = -1;
    ASSERT_TRUE(snapPoint(s, v, on, 10, 10, &out, &code, false, pick));
    EXPECT_EQ(code, kSnapCloud);
    EXPECT_EQ(out, glm::dvec3(9, 9, 1));
    EXPECT_FLOAT_EQ(askedRadius, 12.0f);
    EXPECT_FALSE(snapPoint(s, v, on, 10, 10, &out, &code, true, pick));  // objects only
}

TEST(Snapping, WorkPlaneAndGrid) {
    const DrawView v = draw_test::topView({1000, 2000, 50});
    struct Case {
        float spacing;
        bool grid;
        glm::dvec3 at;
        int code;
        glm::dvec3 expected;
        double tol;
    } cases[] = {
        {0.5f, false, {1001.13, 2002.21, 50}, kSnapPlane, {1001.13, 2002.21, 50}, 2e-3},
        {0.5f, true, {1001.13, 2002.21, 50}, kSnapGrid, {1001.0, 2002.0, 50}, 1e-4},
        {0.5f, true, {999.3, 1998.8, 50}, kSnapGrid, {999.5, 1999.0, 50}, 1e-4},
        {0.0f, true, {1001.1234, 2002.2061, 50}, kSnapGrid, {1001.123, 2002.206, 50}, 1.5e-3},  // step 0: 1 mm
    };
    for (const Case& c : cases) {
        VrShared s;
        setPlane(s, {0, 0, 1}, {0, 0, 0});
        s.gridSpacing.store(c.spacing);
        SnapSettings on;
        on.grid = c.grid;
        glm::dvec3 out;
        int32_t code = -1;
        glm::vec2 p = px(v, c.at);
        ASSERT_TRUE(snapPoint(s, v, on, p.x, p.y, &out, &code, false));
        EXPECT_EQ(code, c.code);
        EXPECT_NEAR(glm::length(out - c.expected), 0.0, c.tol);
    }
    // Misses: the plane behind the eye, and a ray along the plane.
    VrShared s;
    setPlane(s, {0, 0, 1}, {0, 0, 40});
    SnapSettings on;
    glm::dvec3 out;
    EXPECT_FALSE(snapPoint(s, v, on, 400, 300, &out, nullptr, false));
    setPlane(s, {1, 0, 0}, {0, 0, 0});
    EXPECT_FALSE(snapPoint(s, v, on, 400, 300, &out, nullptr, false));
}

TEST(Snapping, CloudPointUnderTheCursorBeatsTheWorkPlane) {
    // Ground points above a level plane metres below them: a click on the points lands on them,
    // a click beside them on the plane (or its grid).
    const DrawView v = draw_test::topView();
    VrShared s;
    setPlane(s, {0, 0, 1}, {0, 0, -2.669f});
    s.gridSpacing.store(0.5f);
    const glm::dvec3 ground(1.3, 0.4, 3.7);
    struct Case {
        bool pointUnder, cloud, grid;
        int code;
        double z;
    } cases[] = {
        {true, true, false, kSnapCloud, 3.7},
        {true, true, true, kSnapCloud, 3.7},
        {false, true, false, kSnapPlane, -2.669},
        {false, true, true, kSnapGrid, -2.669},
        {true, false, false, kSnapPlane, -2.669},
    };
    for (const Case& c : cases) {
        SnapSettings on;
        on.cloud = c.cloud;
        on.grid = c.grid;
        const CloudPointPick pick = [&](float, float, float, glm::dvec3* w) {
            if (c.pointUnder) *w = ground;
            return c.pointUnder;
        };
        glm::vec2 p = px(v, {1.3, 0.4, 0});
        glm::dvec3 out;
        int32_t code = -1;
        ASSERT_TRUE(snapPoint(s, v, on, p.x, p.y, &out, &code, false, pick));
        EXPECT_EQ(code, c.code) << c.pointUnder << c.cloud << c.grid;
        EXPECT_NEAR(out.z, c.z, 1e-4);
    }
}

// A 3D surface above the work plane: a click on it lands on the surface, where the line drawn
// stays in sight, not on the plane under it; beside it, on a hidden layer or under a plane
// above it, the plane takes the click.
TEST(Snapping, AShownSurfaceOverTheWorkPlaneTakesTheClick) {
    const DrawView v = draw_test::topView();
    struct Case {
        glm::dvec3 at;
        float planeZ;
        bool hidden, grid;
        int code;
        double z;
    } cases[] = {
        {{1.3, 0.4, 0}, 0.0f, false, false, kSnapSurface, 3.0},
        {{1.3, 0.4, 0}, 0.0f, false, true, kSnapSurface, 3.0},
        {{-1.7, -1.1, 0}, 0.0f, false, false, kSnapSurface, 3.0},
        {{5.0, 0.4, 0}, 0.0f, false, false, kSnapPlane, 0.0},
        {{1.3, 0.4, 0}, 0.0f, true, false, kSnapPlane, 0.0},
        {{1.3, 0.4, 0}, 5.0f, false, false, kSnapPlane, 5.0},
    };
    for (const Case& c : cases) {
        VrShared s;
        setPlane(s, {0, 0, 1}, {0, 0, c.planeZ});
        s.gridSpacing.store(0.5f);
        Surface3D sf;
        sf.vertices = {-2, -2, 3, 2, -2, 3, 2, 2, 3, -2, 2, 3};
        sf.triangles = {0, 1, 2, 0, 2, 3};
        setFixedText(sf.layer, "0");
        s.surfaces.items.push_back(sf);
        if (c.hidden) s.layers.items[0].visible = 0;
        SnapSettings on;
        on.grid = c.grid;
        const glm::vec2 p = px(v, c.at);
        glm::dvec3 out;
        int32_t code = -1;
        ASSERT_TRUE(snapPoint(s, v, on, p.x, p.y, &out, &code, false)) << c.at.x;
        EXPECT_EQ(code, c.code) << c.at.x << " " << c.planeZ << c.hidden;
        EXPECT_NEAR(out.z, c.z, 1e-3) << c.at.x << " " << c.planeZ << c.hidden;
        if (c.code == kSnapSurface) { EXPECT_NEAR(glm::length(glm::dvec2(out) - glm::dvec2(c.at) * (20.0 - 3.0) / 20.0), 0.0, 1e-3); }
    }
}

TEST(Snapping, CodesMapToChipRowsAndWords) {
    EXPECT_EQ(snapChipRowOfCode(kSnapGrid), 8);
    EXPECT_EQ(snapChipRowOfCode(kSnapSurface), 7);
    EXPECT_EQ(snapChipRowOfCode(kSnapCloud), 6);
    EXPECT_EQ(snapChipRowOfCode(-1), -1);
    EXPECT_STREQ(snapMarkerWord(-3), "END");
    EXPECT_STREQ(snapMarkerWord(3), "GUIDE");
    EXPECT_STREQ(snapMarkerWord(12), "SURF");
}
