#include <gtest/gtest.h>

#include <cmath>

#include "draw_view_fixture.h"
#include "drawing/view_picks.h"

using namespace tolm;
using draw_test::line;
using draw_test::px;

namespace {

Face square(double z, double size, const char* layer = "") {
    Face f;
    f.v = {-size, -size, z, size, -size, z, size, size, z, -size, size, z};
    setFixedText(f.layer, layer);
    return f;
}

}  // namespace

TEST(ViewPicks, LineEndsByLayerTieAndCamera) {
    VrShared s;
    const DrawView v = draw_test::topView();
    draw_test::addLayer(s, "hidden", false);
    draw_test::addLayer(s, "shown", true);
    draw_test::setLines(s, {line({1, 1, 0}, {3, 1, 0}, "hidden"), line({3, 1, 0}, {1, 1, 0}, "missing"),
                            line({1, 1, 0}, {5, 5, 0}, "shown"), line({-4, 0, 0}, {-4, 0, 30})});
    struct Case {
        glm::dvec3 at;
        bool found;
        int line, end;
    } cases[] = {
        {{1, 1, 0}, true, 1, 1},    // hidden layer skipped; an unknown layer hides nothing; tie: first
        {{3, 1, 0}, true, 1, 0},
        {{5, 5, 0}, true, 2, 1},
        {{-4, 0, 0}, true, 3, 0},   // its other end lies above the eye: only end a projects
        {{8, 8, 0}, false, -1, -1},
    };
    for (const Case& c : cases) {
        int32_t li = -1, e = -1;
        glm::vec2 p = px(v, c.at);
        EXPECT_EQ(pickVertex(s, v, p.x + 2, p.y, &li, &e), c.found);
        EXPECT_EQ(li, c.line);
        EXPECT_EQ(e, c.end);
    }
}

TEST(ViewPicks, LinesEndOnBehindAndOutsideTheSection) {
    VrShared s;
    DrawView v = draw_test::topView();
    draw_test::setLines(s, {line({0, 2, 0}, {4, 2, 0}), line({0, 0, -1}, {0, 0, 1}), line({-4, -2, 0}, {-4, -2, 30}),
                            line({4, -3, 5}, {8, -3, 5})});
    struct Case {
        glm::dvec3 at;
        int expected;
        double t;
    } cases[] = {
        {{1, 2, 0}, 0, 0.25},
        {{0, 0, 0}, -1, 0},   // seen end-on: never picked
        {{-4, -2, 0}, -1, 0},  // one end behind the eye: not at all
        {{6, -3, 5}, 3, 0.5},
    };
    for (const Case& c : cases) {
        double t = -1;
        glm::vec2 p = px(v, c.at);
        EXPECT_EQ(pickLine(s, v, p.x, p.y + 3, &t), c.expected);
        if (c.expected >= 0) { EXPECT_NEAR(t, c.t, 1e-3); }
    }
    // A slab around z = 0 keeps the first line and drops the one at z = 5.
    v.slabs.push_back(SectionSlab{0, 0, 1, 0, 0.5f});
    glm::vec2 p = px(v, {6, -3, 5});
    EXPECT_EQ(pickLine(s, v, p.x, p.y), -1);
    p = px(v, {1, 2, 0});
    EXPECT_EQ(pickLine(s, v, p.x, p.y), 0);
}

TEST(ViewPicks, PerspectiveCorrectParameter) {
    VrShared s;
    // A line rising toward the camera: its screen middle is not its middle.
    const DrawView v = draw_test::topView();
    draw_test::setLines(s, {line({2, 0, 0}, {2, 4, 10})});
    const glm::dvec3 mid(2, 2, 5);
    glm::vec2 p = px(v, mid);
    double t = -1;
    ASSERT_EQ(pickLine(s, v, p.x, p.y, &t), 0);
    EXPECT_NEAR(t, 0.5, 1e-3);
}

TEST(ViewPicks, DimensionsMarkersAndHandles) {
    VrShared s;
    const DrawView v = draw_test::topView();
    Dimension d;
    d.a[0] = 0, d.b[0] = 4, d.off[1] = 1;  // dimension line along y = 1
    Dimension m;
    m.k = 1;
    m.a[0] = 0, m.a[1] = -3, m.b[0] = 1, m.b[1] = -3;  // marker leader (0,-3)-(1,-3)
    s.dimensions.replace({d, m});
    EXPECT_EQ(pickDimension(s, v, px(v, {2, 1, 0}).x, px(v, {2, 1, 0}).y), 0);
    EXPECT_EQ(pickDimension(s, v, px(v, {4, 0.5, 0}).x + 3, px(v, {4, 0.5, 0}).y), 0);  // extension line
    const glm::vec2 lbl = px(v, {1, -3, 0});
    EXPECT_EQ(pickDimension(s, v, lbl.x + 25, lbl.y), 1);  // the label end reaches 30 pixels
    EXPECT_EQ(pickDimension(s, v, lbl.x + 31, lbl.y), -1);
    EXPECT_EQ(pickDimension(s, v, 5, 5), -1);

    struct Case {
        int selected;
        glm::dvec3 at;
        int handle;
    } cases[] = {
        {0, {0, 0, 0}, 0}, {0, {4, 0, 0}, 1}, {0, {2, 1, 0}, 2}, {1, {0, -3, 0}, -1},
        {1, {1, -3, 0}, 1}, {-1, {0, 0, 0}, -1}, {5, {0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        glm::vec2 p = px(v, c.at);
        EXPECT_EQ(pickDimensionHandle(s, v, c.selected, p.x, p.y), c.handle) << c.selected;
    }
}

TEST(ViewPicks, OverlappingFacesTheNearestWins) {
    VrShared s;
    const DrawView v = draw_test::topView();
    draw_test::addLayer(s, "off", false);
    s.faces.replace({square(0, 2), square(3, 1), square(6, 1, "off"), square(1, 0.5)});
    float depth = 0;
    glm::vec2 c = px(v, {0, 0, 0});
    EXPECT_EQ(pickFace(s, v, c.x, c.y, &depth), 1);  // z = 3 nearer than 0 and 1; z = 6 hidden
    EXPECT_LT(depth, 1.0f);
    glm::vec2 edge = px(v, {2, 0, 0});
    EXPECT_EQ(pickFace(s, v, edge.x, edge.y), 0);  // on the edge counts as inside
    EXPECT_EQ(pickFace(s, v, 5, 5, &depth), -1);
    EXPECT_EQ(depth, 1e30f);
}

TEST(ViewPicks, ScreenLengthAcrossTheCursorRay) {
    const DrawView v = draw_test::topView();
    // Looking straight down world Z, the side direction falls back to world X x ray: 1 m on the
    // ground 20 m away spans 600 / (2 * 20 * tan 30 deg) pixels.
    const double perMetre = 600.0 / (2.0 * 20.0 * std::tan(glm::radians(30.0)));
    EXPECT_NEAR(screenLengthAt(v, {0, 0, 0}, 1.0, 400, 300), perMetre, 0.05);
    EXPECT_NEAR(screenLengthAt(v, {2, 1, 0}, 3.0, 100, 80), 3.0 * perMetre, 0.2);
    EXPECT_EQ(screenLengthAt(v, {0, 0, 30}, 1.0, 400, 300), 0.0);  // behind the eye
}

TEST(ViewPicks, DoubleClickTakesTheFrontPoint) {
    struct Row {
        std::vector<PointPickHit> hits;
        int32_t want;
    };
    const Row rows[] = {
        {{}, -1},
        {{{10.0f, 50.0f}}, 0},
        {{{10.0f, 50.0f}, {10.1f, 4.0f}}, 1},   // within the 0.2 m band: nearer on screen
        {{{10.0f, 50.0f}, {10.3f, 4.0f}}, 0},   // deeper than the band
        {{{1.0f, 9.0f}, {1.04f, 1.0f}}, 1},     // the band is at least 5 cm
        {{{5.0f, 4.0f}, {5.0f, 4.0f}}, 0},      // ties: the first
    };
    for (const Row& r : rows) EXPECT_EQ(frontPointPick(r.hits), r.want) << r.hits.size();
}
