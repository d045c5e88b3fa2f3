#include <gtest/gtest.h>

#include "draw_view_fixture.h"
#include "drawing/line_selection.h"

using namespace tolm;
using draw_test::line;
using draw_test::px;

namespace {

std::vector<int32_t> selected(VrShared& s) {
    return s.selection.copy();
}

// A rectangle 0..4 x 0..2 (lines 0..3, line 0 from (0,0) to (4,0)), optionally with a dangling
// line from the corner (0,0).
std::vector<LineSeg> rectangle(bool dangling) {
    std::vector<LineSeg> l = {line({0, 0, 0}, {4, 0, 0}), line({4, 0, 0}, {4, 2, 0}), line({4, 2, 0}, {0, 2, 0}),
                              line({0, 2, 0}, {0, 0, 0})};
    if (dangling) l.push_back(line({0, 0, 0}, {-2, -2, 0}));
    return l;
}

}  // namespace

TEST(LineSelection, ClicksPerModeOnEndsLinesDimensionsAndNothing) {
    VrShared s;
    DrawingSelection sel;
    const DrawView v = draw_test::topView();
    draw_test::setLines(s, {line({0, 0, 0}, {3, 0, 0}), line({3, 0, 0}, {3, 3, 0}), line({-5, 3, 0}, {-2, 3, 0})});
    Dimension d;
    d.a[0] = -6, d.a[1] = -4, d.b[0] = -2, d.b[1] = -4;
    s.dimensions.replace({d});
    auto click = [&](glm::dvec3 at, int mode) {
        glm::vec2 p = px(v, at);
        clickSelect(s, sel, v, p.x, p.y, mode);
    };
    // A shared end: both lines' ends as one vertex; Ctrl on it drops both.
    click({3, 0, 0}, 0);
    EXPECT_EQ(sel.selectedVertices.size(), 2u);
    click({3, 0, 0}, 2);
    EXPECT_TRUE(sel.selectedVertices.empty());
    click({0, 0, 0}, 2);  // Ctrl on an unselected end: nothing
    EXPECT_TRUE(sel.selectedVertices.empty());
    // Both ends of line 0 with Shift: the line is selected and no vertex stays at its ends.
    click({0, 0, 0}, 0);
    click({3, 0, 0}, 1);
    EXPECT_EQ(selected(s), std::vector<int32_t>{0});
    EXPECT_TRUE(sel.selectedVertices.empty());
    // Lines: Shift on a selected one changes nothing, Ctrl removes it, a plain click replaces.
    click({-3.5, 3, 0}, 1);
    click({-3.5, 3, 0}, 1);
    EXPECT_EQ(selected(s), (std::vector<int32_t>{0, 2}));
    click({-3.5, 3, 0}, 2);
    EXPECT_EQ(selected(s), std::vector<int32_t>{0});
    click({3, 1.5, 0}, 0);
    EXPECT_EQ(selected(s), std::vector<int32_t>{1});
    // Dimensions: selected, Ctrl on it deselects.
    click({-4, -4, 0}, 0);
    EXPECT_EQ(sel.selectedDimension, 0);
    EXPECT_TRUE(selected(s).empty());
    click({-4, -4, 0}, 2);
    EXPECT_EQ(sel.selectedDimension, -1);
    // Nothing: Shift keeps, a plain click clears.
    click({3, 1.5, 0}, 0);
    click({8, -6, 0}, 1);
    EXPECT_EQ(selected(s), std::vector<int32_t>{1});
    click({8, -6, 0}, 0);
    EXPECT_TRUE(selected(s).empty());
}

TEST(LineSelection, ConnectedSetsAndLoops) {
    const std::vector<LineSeg> tee = {line({-2, 0, 0}, {0, 0, 0}), line({0, 0, 0}, {2, 0, 0}), line({0, 0, 0}, {0, 2, 0}),
                                      line({5, 5, 0}, {6, 6, 0})};
    EXPECT_EQ(connectedLineSet(tee, 1), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(closedLineLoop(tee, 1).empty());
    EXPECT_TRUE(connectedLineSet(tee, 9).empty());
    EXPECT_EQ(closedLineLoop(rectangle(false), 0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(closedLineLoop(rectangle(false), 2), (std::vector<int>{2, 3, 0, 1}));
    // A dangling line at a corner: no loop, whichever side is picked (also from its end a).
    for (int start = 0; start < 4; ++start) EXPECT_TRUE(closedLineLoop(rectangle(true), start).empty()) << start;
    EXPECT_TRUE(closedLineLoop({line({1, 1, 1}, {1, 1, 1})}, 0).empty());
    // A long chain stays a set of every link.
    std::vector<LineSeg> chain;
    for (int i = 0; i < 5000; ++i) chain.push_back(line({i * 0.1, 0, 0}, {(i + 1) * 0.1, 0, 0}));
    EXPECT_EQ(connectedLineSet(chain, 2500).size(), 5000u);

    VrShared s;
    DrawingSelection sel;
    const DrawView v = draw_test::topView();
    draw_test::setLines(s, rectangle(false));
    const glm::vec2 p = px(v, {2, 0, 0});
    EXPECT_EQ(selectLoopAtCursor(s, sel, v, p.x, p.y, false), 4);
    EXPECT_EQ(selected(s).size(), 4u);
    const glm::vec2 none = px(v, {8, 8, 0});
    EXPECT_FALSE(selectConnectedAtCursor(s, sel, v, none.x, none.y, false));
    EXPECT_EQ(selected(s).size(), 4u);
}

TEST(LineSelection, LassoAndLinesAtVertices) {
    VrShared s;
    DrawingSelection sel;
    const DrawView v = draw_test::topView();
    draw_test::addLayer(s, "off", false);
    draw_test::setLines(s, {line({0, 0, 0}, {1, 0, 0}), line({0, 1, 0}, {6, 1, 0}), line({0, 2, 0}, {1, 2, 0}, "off"),
                            line({0, -1, 0}, {1, -1, 0}, "nolayer"), line({0.5, -2, 0}, {0.5, -2, 30})});
    auto box = [&](glm::dvec3 lo, glm::dvec3 hi) {
        const glm::vec2 a = px(v, lo), b = px(v, hi);
        return std::vector<glm::vec2>{{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
    };
    const auto b = box({-1, -3, 0}, {2, 3, 0});
    lassoSelectLines(s, sel, v, {b[0], b[1]}, 0);  // two corners: nothing
    EXPECT_TRUE(selected(s).empty());
    lassoSelectLines(s, sel, v, b, 0);
    EXPECT_EQ(selected(s), (std::vector<int32_t>{0, 3}));  // half-in, hidden and behind-the-eye lines stay out
    const uint64_t rev = s.selection.revision.load();
    lassoSelectLines(s, sel, v, box({4, 4, 0}, {5, 5, 0}), 2);
    EXPECT_GT(s.selection.revision.load(), rev);
    EXPECT_TRUE(pointInPolygon2d(b, px(v, {0, 0, 0})));
    EXPECT_FALSE(pointInPolygon2d({}, glm::vec2(0)));

    sel.selectedVertices = {{0, 0}, {1, 1}};
    draw_test::setLines(s, {line({0, 0, 0}, {1, 0, 0}), line({5, 5, 0}, {6, 6, 0}), line({0, 0, 0}, {0, 3, 0}),
                            line({6, 6, 0}, {7, 7, 0}), line({9, 9, 0}, {8, 8, 0})});
    selectLinesAtSelectedVertices(s, sel);
    EXPECT_EQ(selected(s), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(sel.selectedVertices.empty());
}
