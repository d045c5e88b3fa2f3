/*
 * Checks the controls drawn over the view: the navigation widget, the snap chips, the lock guide
 * lines and the dimension readout. The widget and chip tests compute a layout first and then ask
 * which part lies under a mouse position, so drawing and clicking have to agree on the same
 * rectangles. Guide lines are projected through the frame's matrices and clipped to the image.
 * Expected pixels are worked out by hand from fixed image corners.
 */
#include <gtest/gtest.h>

#include "render/overlay_colour.h"
#include "render/view_camera.h"
#include "render/view_toolbar.h"

namespace {

const glm::vec3 kUnitAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Image at (100, 50), 600 wide; camera looking along view -z (yaw 0, pitch 0).
tolm::NavWidgetLayout frontLayout(bool sectionOn) {
    return tolm::navWidgetLayout(glm::vec2(100.0f, 50.0f), 600.0f, kUnitAxes, 0.0f, 0.0f, 40.0f, 13.0f,
                                 sectionOn);
}

TEST(NavWidget, TipsFollowTheCamera) {
    tolm::NavWidgetLayout nav = frontLayout(false);
    // The centre sits 48 in from the right edge and 48 below the top: 100 + 600 - 48 = 652 and 50
    // + 48 = 98.
    EXPECT_EQ(nav.centre, glm::vec2(652.0f, 98.0f));
    // Tips are stored in pairs, the positive end of axis k at index 2k and the negative end at 2k
    // + 1. Each lies up to 30 pixels from the centre, so +X is at 652 + 30.
    EXPECT_NEAR(nav.tips[0].pos.x, 682.0f, 1e-4f);  // +X to the right
    EXPECT_NEAR(nav.tips[0].pos.y, 98.0f, 1e-4f);
    // Screen y grows downwards, so up means 98 - 30 = 68.
    EXPECT_NEAR(nav.tips[2].pos.y, 68.0f, 1e-4f);  // +Y up
    EXPECT_NEAR(nav.tips[4].depth, 1.0f, 1e-6f);   // +Z towards the viewer
    EXPECT_STREQ(nav.tips[4].label, "Z");
    EXPECT_TRUE(nav.tips[4].positive);
    EXPECT_FALSE(nav.tips[5].positive);
    // Both ends of an axis share its colour; tip 1 is -X.
    EXPECT_EQ(nav.tips[1].colour, tolm::axisColour(0));
    int order[6];
    // Fills the array from the farthest tip to the nearest, so that nearer tips are painted over
    // those behind.
    tolm::navTipDrawOrder(nav, order);
    EXPECT_EQ(order[0], 5);  // -Z, the farthest, first
    EXPECT_EQ(order[5], 4);
}

// The view frame is Y-up (world X, Z, -Y): the triad names world axes, so its "Z" tip points up
// and a click on it looks down, the top view; "Y" points to world +Y, away from a front view.
TEST(NavWidget, WorldTriadNamesTheWorldAxes) {
    glm::vec3 axes[3];
    tolm::navWidgetAxes(kUnitAxes, false, axes);
    tolm::NavWidgetLayout nav = tolm::navWidgetLayout(glm::vec2(0.0f), 600.0f, axes, 0.0f, 0.0f, 40.0f, 13.0f,
                                                      false);
    EXPECT_STREQ(nav.tips[0].label, "X");
    EXPECT_EQ(nav.tips[0].dir, glm::vec3(1, 0, 0));
    EXPECT_STREQ(nav.tips[2].label, "Y");
    EXPECT_EQ(nav.tips[2].dir, glm::vec3(0, 0, -1));
    EXPECT_STREQ(nav.tips[4].label, "Z");
    EXPECT_EQ(nav.tips[4].dir, glm::vec3(0, 1, 0));
    tolm::ViewCamera cam;
    // The eye goes to the side the tip points to. For world Z, view +y, the pitch comes close to a
    // quarter turn, 1.57.
    tolm::lookAlong(cam, nav.tips[4].dir, &axes[0]);
    EXPECT_GT(cam.pitch, 1.5f);  // the eye above the target, looking down Z
    // The work plane's own axes come through as given: U, V, normal.
    tolm::navWidgetAxes(kUnitAxes, true, axes);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(axes[k], kUnitAxes[k]);
}

TEST(NavWidget, OverlappingTipsNearerWins) {
    tolm::NavWidgetLayout nav = frontLayout(false);
    // +Z and -Z both sit on the centre: +Z is nearer the viewer.
    EXPECT_EQ(tolm::navTipUnderMouse(nav, nav.centre + glm::vec2(3.0f, 3.0f)), 4);
    // The hit radius includes 11 pixels but not 11.5.
    EXPECT_EQ(tolm::navTipUnderMouse(nav, nav.tips[0].pos + glm::vec2(11.0f, 0.0f)), 0);
    EXPECT_EQ(tolm::navTipUnderMouse(nav, nav.tips[0].pos + glm::vec2(11.5f, 0.0f)), -1);
}

TEST(NavWidget, ChipsStackBelowTheTriad) {
    tolm::NavWidgetLayout nav = frontLayout(true);
    const tolm::ViewChipRect& iso = nav.chips[int(tolm::ViewChip::Iso)];
    // Each chip is 56 wide and 19 high, centred under the triad, and the column starts 50 below
    // its centre. Chips repeat every 23 pixels, a gap of 4: 148, 171, 194, 217.
    EXPECT_EQ(iso.min, glm::vec2(652.0f - 28.0f, 148.0f));
    EXPECT_EQ(iso.max, glm::vec2(652.0f + 28.0f, 167.0f));
    EXPECT_FLOAT_EQ(nav.chips[int(tolm::ViewChip::Wp)].min.y, 171.0f);
    EXPECT_FLOAT_EQ(nav.chips[int(tolm::ViewChip::Sect)].min.y, 171.0f + 2 * 23.0f);
    EXPECT_TRUE(nav.chips[int(tolm::ViewChip::Sect)].shown);
    // The SECT chip is shown only while the section is on.
    EXPECT_FALSE(frontLayout(false).chips[int(tolm::ViewChip::Sect)].shown);
}

TEST(NavWidget, ClicksInOrder) {
    tolm::NavWidgetLayout nav = frontLayout(true);
    // Captures the layout that has the section on, so it yields the SECT position even when
    // another layout is tested.
    auto mid = [&](tolm::ViewChip c) { return (nav.chips[int(c)].min + nav.chips[int(c)].max) * 0.5f; };
    struct Case {
        glm::vec2 mouse;
        bool over;
        tolm::NavAction action;
    };
    // For the ISO case, (-20, -20) is 28.3 pixels from the centre and 22.4 from the nearest tips,
    // beyond their radius of 11. The point (60, -40) is 72 pixels out and belongs to nothing.
    const Case cases[] = {
        {mid(tolm::ViewChip::Sect), true, tolm::NavAction::ToggleSect},
        {mid(tolm::ViewChip::Wp), true, tolm::NavAction::ToggleWp},
        {mid(tolm::ViewChip::Ortho), true, tolm::NavAction::ToggleOrtho},
        {mid(tolm::ViewChip::Iso), true, tolm::NavAction::Isometric},
        {nav.tips[2].pos, true, tolm::NavAction::LookAlongTip},
        // inside the circle but on no tip: the same as ISO
        {nav.centre + glm::vec2(-20.0f, -20.0f), true, tolm::NavAction::Isometric},
        {nav.centre + glm::vec2(60.0f, -40.0f), false, tolm::NavAction::None},
        // a chip's edge belongs to the chip
        {nav.chips[int(tolm::ViewChip::Wp)].min, true, tolm::NavAction::ToggleWp},
    };
    for (const Case& c : cases) {
        tolm::NavHit hit = tolm::navWidgetHit(nav, c.mouse);
        EXPECT_EQ(hit.over, c.over);
        EXPECT_EQ(hit.click, c.action);
    }
    // The index of the tip comes with the hit, because LookAlongTip alone does not say which way
    // to look.
    EXPECT_EQ(tolm::navWidgetHit(nav, nav.tips[2].pos).tip, 2);
    // Without the slab the SECT place is empty.
    tolm::NavWidgetLayout noSect = frontLayout(false);
    // A chip that is not shown must not take the mouse either, or clicks there would never reach
    // the scene.
    EXPECT_FALSE(tolm::navWidgetHit(noSect, mid(tolm::ViewChip::Sect)).over);
}

TEST(NavWidget, ChipStylesAndTooltips) {
    tolm::ViewChipStyle idle = tolm::viewChipStyle(tolm::ViewChip::Ortho, false, false, false);
    EXPECT_EQ(idle.fill, tolm::overlayRgba(40, 48, 66, 210));
    EXPECT_EQ(tolm::viewChipStyle(tolm::ViewChip::Iso, true, true, false).fill,
              tolm::overlayRgba(70, 90, 130, 235));
    // The two Wp styles differ in the last flag alone, and that is enough to change the fill.
    EXPECT_EQ(tolm::viewChipStyle(tolm::ViewChip::Wp, true, false, true).fill,
              tolm::overlayRgba(35, 110, 120, 235));
    EXPECT_EQ(tolm::viewChipStyle(tolm::ViewChip::Wp, true, false, false).fill,
              tolm::overlayRgba(60, 70, 66, 220));
    // Some chips have no tooltip, so callers have to check for null before showing it.
    EXPECT_EQ(tolm::viewChipTooltip(tolm::ViewChip::Iso, false), nullptr);
    EXPECT_STREQ(tolm::viewChipTooltip(tolm::ViewChip::Ortho, true),
                 "Orthographic projection (click: perspective)");
}

TEST(SnapChips, ColumnWithoutGaps) {
    // The empty braces set every entry to false, so each kind is off until switched on below.
    bool enabled[tolm::kSnapKindCount] = {};
    enabled[8] = true;  // GRD alone
    glm::vec2 o(10.0f, 20.0f);
    int row = -1;
    // Rows hold just the enabled kinds. The first chip starts at (8, 92) from the corner, and its
    // edge counts as inside.
    EXPECT_EQ(tolm::snapChipAt(enabled, o, o + glm::vec2(8.0f, 92.0f), &row), 8);
    EXPECT_EQ(row, 0);
    enabled[0] = true;  // END back on: GRD one slot lower
    EXPECT_EQ(tolm::snapChipAt(enabled, o, o + glm::vec2(20.0f, 100.0f), &row), 0);
    // Chips are 26 pixels square and 32 apart. Row 1 covers x 8 to 34 and y 124 to 150, so this is
    // its far corner, still a hit.
    EXPECT_EQ(tolm::snapChipAt(enabled, o, o + glm::vec2(34.0f, 124.0f + 26.0f), &row), 8);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(tolm::snapChipRow(enabled, 8), 1);
    // One pixel further right misses. The row pointer may be null when the caller needs just the
    // kind.
    EXPECT_EQ(tolm::snapChipAt(enabled, o, o + glm::vec2(35.0f, 124.0f), nullptr), -1);
    bool none[tolm::kSnapKindCount] = {};
    EXPECT_EQ(tolm::snapChipAt(none, o, o + glm::vec2(20.0f, 100.0f), nullptr), -1);
}

TEST(SnapChips, TextsAndFlash) {
    // Kind k belongs to function key k + 1: 0 is F1, 6 is F7 and 8 is F9.
    EXPECT_EQ(tolm::snapChipTooltip(0), "Line endpoints  (F1) -- click to turn off");
    EXPECT_EQ(tolm::snapChipOffStatus(6), "Cloud points snap OFF (F7 turns it back on)");
    EXPECT_EQ(tolm::snapKeyStatus(0, true), "Line endpoints snap ON (F1)");
    EXPECT_EQ(tolm::snapChipStyle(1, true).fill, tolm::overlayRgba(90, 210, 255, 130));
    // The flash concerns kind 8 and starts at time 10.0.
    tolm::SnapFlash flash{8, 2, 10.0};
    tolm::SnapFlashLook look = tolm::snapFlashLook(flash, false, 10.7);
    EXPECT_TRUE(look.visible);
    EXPECT_EQ(look.text, "F9  Grid (plane)  OFF");
    // At 10.7 the flash is 0.7 s old, halfway to the 1.4 s at which it is gone, so both colours
    // are already partly faded.
    EXPECT_EQ(tolm::overlayAlpha(look.boxColour), 102u);
    EXPECT_EQ(tolm::overlayAlpha(look.textColour), 117u);
    EXPECT_FALSE(tolm::snapFlashLook(flash, false, 11.4).visible);
    // A default flash stands for none and stays invisible, even at time 0.
    EXPECT_FALSE(tolm::snapFlashLook(tolm::SnapFlash{}, true, 0.0).visible);
}

TEST(LockGuides, ClipToImage) {
    glm::vec2 a, b;
    // The line is endless both ways: the point is at x = 30, yet the segment starts at x = 0.
    ASSERT_TRUE(tolm::clipLineToImage({30.0f, 50.0f}, {1.0f, 0.0f}, 100.0f, 80.0f, &a, &b));
    EXPECT_EQ(a, glm::vec2(0.0f, 50.0f));
    EXPECT_EQ(b, glm::vec2(100.0f, 50.0f));
    EXPECT_FALSE(tolm::clipLineToImage({30.0f, 90.0f}, {1.0f, 0.0f}, 100.0f, 80.0f, &a, &b));
    const float s = 0.70710678f;
    // The diagonal leaves through the bottom at (80, 80), because the image is less high than
    // wide.
    ASSERT_TRUE(tolm::clipLineToImage({-10.0f, -10.0f}, {s, s}, 100.0f, 80.0f, &a, &b));
    EXPECT_NEAR(a.x, 0.0f, 1e-3f);
    EXPECT_NEAR(b.y, 80.0f, 1e-3f);
    EXPECT_NEAR(b.x, 80.0f, 1e-3f);
    // This line reaches y = 0 to 80 only at x = 200 to 280, past the right edge.
    EXPECT_FALSE(tolm::clipLineToImage({200.0f, 0.0f}, {s, s}, 100.0f, 80.0f, &a, &b));
}

TEST(LockGuides, GuideThroughAnAnchor) {
    tolm::ViewCamera cam;
    cam.yaw = 0.0f;
    cam.pitch = 0.0f;
    cam.distance = 10.0f;
    tolm::ViewMatrices vm;
    vm.model = tolm::viewModelMatrix(glm::vec3(0.0f), glm::vec3(0.0f));
    vm.viewProj =
        tolm::frameProjection(false, cam.distance, float(200) / float(100), tolm::DepthClip{}).proj *
        tolm::cameraPose(cam).view;
    vm.width = 200;
    vm.height = 100;
    // Anchors are world points, so the origin itself is the orbit target here. The camera stands
    // 10 m back along world -Y, which puts the anchor at y - 30 behind it. At the target's
    // distance the view reaches about 9.3 m to each side, so an anchor 50 m to the right is well
    // outside.
    glm::dvec3 origin(1000.0, 2000.0, 0.0);
    glm::vec2 a, b;
    // World X through the orbit target runs across the middle row.
    ASSERT_TRUE(tolm::axisGuideSegment(vm, origin, origin, glm::dvec3(1, 0, 0), cam.distance, &a, &b));
    EXPECT_NEAR(a.y, 50.0f, 1e-2f);
    EXPECT_NEAR(b.y, 50.0f, 1e-2f);
    // The absolute value is taken because the order of the two ends does not matter.
    EXPECT_NEAR(std::fabs(b.x - a.x), 200.0f, 1e-2f);
    // An anchor behind the camera draws nothing.
    EXPECT_FALSE(tolm::axisGuideSegment(vm, origin, origin + glm::dvec3(0, -30, 0), glm::dvec3(1, 0, 0),
                                        cam.distance, &a, &b));
    // World Z through a point right of the image misses it: nothing.
    EXPECT_FALSE(tolm::axisGuideSegment(vm, origin, origin + glm::dvec3(50, 0, 0), glm::dvec3(0, 0, 1),
                                        cam.distance, &a, &b));
}

TEST(Readouts, DimensionSplit) {
    const double a[3] = {0, 0, 1};
    const double level[3] = {3, 4, 1}, upright[3] = {0, 0, 3}, slope[3] = {3, 4, 2};
    tolm::DimensionSplit s = tolm::dimensionSplit(a, level);
    EXPECT_TRUE(s.showH);
    EXPECT_FALSE(s.showV);
    // The horizontal part ignores the height: 3 and 4 give 5.
    EXPECT_DOUBLE_EQ(s.h, 5.0);
    s = tolm::dimensionSplit(a, upright);
    EXPECT_FALSE(s.showH);
    EXPECT_TRUE(s.showV);
    s = tolm::dimensionSplit(a, slope);
    EXPECT_TRUE(s.showH && s.showV);
    // The corner between the two parts stays at the height of a, here 1, while the other end is at
    // 2.
    EXPECT_DOUBLE_EQ(s.c[2], 1.0);
    s = tolm::dimensionSplit(a, a);
    // Two equal points have neither part to show.
    EXPECT_FALSE(s.showH || s.showV);
}

}  // namespace

TEST(LockGuides, AxisAndPlaneLocksPickTheirGuides) {
    struct Case {
        // Modes 0 to 3 give one guide each, 3 being the normal. A plane lock gives the two axes
        // that span the plane, so 4, ZY, gives 1 and 2. Modes -1 and 7 give none.
        int mode;
        std::vector<int> axes;
    } cases[] = {{-1, {}}, {0, {0}}, {2, {2}}, {3, {3}}, {4, {1, 2}}, {5, {0, 2}}, {6, {0, 1}}, {7, {}}};
    for (const Case& c : cases) {
        int axes[2] = {-1, -1};
        // The return value says how many entries were written; the rest of the array must not be
        // read.
        const int n = tolm::lockGuideAxes(c.mode, axes);
        EXPECT_EQ(std::vector<int>(axes, axes + n), c.axes) << "mode " << c.mode;
    }
    // Red, green, blue along the plane's axes, amber along the normal; all at alpha 220.
    EXPECT_EQ(tolm::lockGuideColour(0), 0xDC5F5FEBu);
    EXPECT_EQ(tolm::lockGuideColour(3), 0xDC28C8FFu);
}
