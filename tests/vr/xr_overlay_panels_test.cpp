// The radial menus, wrist HUD and menu panel inside the VR frame's logic, driven by frames of
// controller input: what each radial choice or flick changes, the left stick kept from flying
// while a menu is open, the menu panel's clicks and sliders under the right pointer, and the
// panels' lists the scene pass draws.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vr/overlay/wrist_hud.h"
#include "vr/tools/xr_overlay_panels.h"
#include "xr_logic_rig.h"

using vr_test::Rig;

namespace {

// Slots of the frame's buttons: hand x 6 + button.
constexpr int kLeftTrigger = 0, kLeftGrip = 1, kLeftX = 4, kLeftY = 5;
// Both hands share the button numbers, so right A is 6 + 4 = 10 beside left X at 4, and right B is
// 11 beside left Y at 5.
constexpr int kRightTrigger = 6, kRightGrip = 7, kRightA = 10, kRightB = 11;

// Runs whole frames of the session and its overlays from raw controller input. The input persists
// between frames, so a button or stick set once stays held until it is set again, and a change has
// no effect before the next frame().
struct PanelRig : Rig {
    tolm::XrOverlayState ov;
    tolm::XrFrameInput in;

    PanelRig() {
        // Smoothing would average a new pose with earlier ones, so an aimed ray would reach its
        // target some frames late.
        shared.smoothMotion.store(false);
        tolm::xrOverlayStart(ov, shared);
        in.viewCount = 2;
        in.orientationValid = in.positionValid = in.positionTracked = true;
        for (int h = 0; h < 2; ++h) {
            in.handLocated[h] = true;
            in.stickActive[h] = true;
        }
        in.handPosition[0] = {-0.2f, -0.3f, -0.3f};
        in.handPosition[1] = {0.2f, -0.2f, -0.2f};
        for (bool& a : in.buttonActive) a = true;
        in.displayTime = 100.0;
    }
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // The steps build on each other: the clock moves on, the shared settings are taken in,
            // the actions are read, then the logic runs on them. A failed ASSERT leaves only this
            // helper, not the test that called it.
            in.displayTime += 1.0 / 90.0;
            st.frameDt = 1.0f / 90.0f;
            tolm::xrNavFrameStart(st, shared);
            tolm::xrReadActions(st, shared, in);
            ASSERT_TRUE(tolm::xrLogicFrame(st, shared, in, {}, &ov));
        }
    }
    void button(int slot, bool down) { in.buttonValue[slot] = down ? 1.0f : 0.0f; }
    void leftStick(float x, float y) { in.stickRaw[0] = {x, y}; }
    // The right controller's -z axis through a point of tracking space.
    void aim(const glm::vec3& target) {
        // lookAt gives the view matrix, from tracking space into the controller's; its inverse is
        // the controller's pose, whose -z points at the target. The hand's position is read here,
        // so it has to be set first, and the target must not lie straight above or below it, where
        // the up vector would be parallel to the ray.
        const glm::mat4 look = glm::inverse(glm::lookAt(in.handPosition[1], target, glm::vec3(0, 1, 0)));
        in.handOrientation[1] = glm::quat_cast(glm::mat3(look));
    }
    // A menu-panel point in tracking space, from this frame's panel matrix.
    glm::vec3 panelPoint(float x, float y) const { return glm::vec3(ov.menuPanel.model * glm::vec4(x, y, 0, 1)); }
    // Aims at a button's centre and clicks it with the right trigger.
    void click(float x, float y) {
        // One frame each to point, press and release. The pointing frame matters, because a press
        // that starts elsewhere does not click the button it is moved onto. The panel must already
        // have its matrix from an earlier frame, since panelPoint uses it.
        aim(panelPoint(x, y));
        frame();
        button(kRightTrigger, true);
        frame();
        button(kRightTrigger, false);
        frame();
    }
};

TEST(VrRadialActions, EachChoiceChangesWhatItNames) {
    using tolm::RadialAction;
    struct Case {
        int32_t menu;
        int item;
        const char* toast;
    };
    const Case cases[] = {
        {tolm::RadialTool, 3, "Tool: Circle c+r"},
        {tolm::RadialSelect, 0, "Point select: off"},
        {tolm::RadialSelect, 2, "Point select: CUBE brush"},
        {tolm::RadialSelect, 4, "Point select: BOX (drag two corners)"},
        {tolm::RadialSelect, 5, "Point select: REMOVE"},
        {tolm::RadialSelect, 6, "Deleting selected points"},
        {tolm::RadialSelect, 7, "Point selection cleared"},
        {tolm::RadialSnap, 0, "Snap: OFF"},
        {tolm::RadialSnap, 2, "Snap Vert: ON"},
        {tolm::RadialExtras, 1, "Move: select lines first"},
        {tolm::RadialExtras, 3, "Extrude: select lines first"},
        {tolm::RadialExtras, 4, "Select at least 2 lines for a plane"},
    };
    for (const Case& c : cases) {
        PanelRig r;
        // Each case starts with snap bit 8 set, all 41 * 41 = 1681 points selected and one point
        // placed, so that switching off, clearing and dropping the placed point all have something
        // to change.
        r.shared.snapMode.store(8);
        r.shared.pointFlags.items.assign(r.cloud->points.size(), 1);
        r.shared.selectedPointCount.store(int32_t(r.cloud->points.size()));
        r.st.placedPoints.push_back(glm::vec3(0.0f));
        tolm::xrApplyRadialAction(r.st, r.ov, r.shared, {RadialAction::Choose, c.menu, c.item});
        SCOPED_TRACE(c.toast);
        EXPECT_EQ(r.st.toastText, c.toast);
        if (c.menu == tolm::RadialTool) {
            EXPECT_EQ(r.shared.drawTool.load(), c.item);
        }
        if (c.menu == tolm::RadialSelect) {
            EXPECT_EQ(r.shared.ptSelMode.load(), c.item != 0 && c.item < 5);
            if (c.item == 2) {
                EXPECT_EQ(r.shared.ptSelShape.load(), 1);
            }
            if (c.item == 4) {
                EXPECT_EQ(r.shared.ptSelTool.load(), 1);
            }
            EXPECT_EQ(r.shared.ptSelErase.load(), c.item == 5);
            EXPECT_EQ(r.shared.pointDeleteRequests.load(), c.item == 6 ? 1u : 0u);
            if (c.item == 7) {
                EXPECT_EQ(r.shared.selectedPointCount.load(), 0);
                EXPECT_EQ(r.shared.pointFlags.copy(), std::vector<uint8_t>(r.cloud->points.size(), 0));
            }
        }
        if (c.menu == tolm::RadialSnap) {
            // Item 0 clears every bit, while item 2 adds bit 1 to the 8 set above, giving 9.
            EXPECT_EQ(r.shared.snapMode.load(), c.item == 0 ? 0 : 8 | 1);
        }
        if (c.menu == tolm::RadialExtras && c.item <= 3) {
            EXPECT_EQ(r.shared.drawTool.load(), 8);
            // Modes count from 0 and these items from 1, so item 1 is mode 0 and item 3 is mode 2.
            // Tool 8 is armed even though no line is selected; the toast then asks for one.
            EXPECT_EQ(r.shared.moveMode.load(), c.item - 1);
            EXPECT_TRUE(r.st.placedPoints.empty());
        }
        if (c.menu == tolm::RadialExtras && c.item == 4) {
            EXPECT_EQ(r.shared.planeFromLinesRequests.load(), 1u);
        }
    }
    PanelRig r;
    tolm::xrApplyRadialAction(r.st, r.ov, r.shared, {RadialAction::Flick, tolm::RadialExtras, 0});
    EXPECT_EQ(r.shared.betaAutoRequests.load(), 1u) << "AUTO-EDGE asks the Edge Finder";
    tolm::xrApplyRadialAction(r.st, r.ov, r.shared, {RadialAction::Choose, tolm::RadialTool, -1});
    EXPECT_EQ(r.shared.drawTool.load(), 0) << "no highlight, no change";
}

TEST(VrRadialActions, ClassNeedsASelection) {
    PanelRig r;
    // The chosen item is an index into these codes, not a class itself: item 1 means class 6, and
    // item 2 lies past the end.
    r.ov.radial.classCodes = {2, 6};
    tolm::xrApplyRadialAction(r.st, r.ov, r.shared, {tolm::RadialAction::Choose, tolm::RadialClass, 1});
    EXPECT_EQ(r.st.toastText, "Set class: select points first");
    EXPECT_EQ(r.shared.classifyRequests.load(), 0u);
    r.shared.selectedPointCount.store(5);
    tolm::xrApplyRadialAction(r.st, r.ov, r.shared, {tolm::RadialAction::Choose, tolm::RadialClass, 1});
    EXPECT_EQ(r.shared.classifyClass.load(), 6);
    EXPECT_EQ(r.shared.classifyRequests.load(), 1u);
    EXPECT_EQ(r.st.toastText, "Set class 6 on selection");
    tolm::xrApplyRadialAction(r.st, r.ov, r.shared, {tolm::RadialAction::Choose, tolm::RadialClass, 2});
    EXPECT_EQ(r.shared.classifyRequests.load(), 1u) << "an item past the copied classes does nothing";
}

TEST(VrRadialFrames, ClassMenuTakesTheDesktopsClasses) {
    PanelRig r;
    r.button(kRightA, true);
    r.frame();
    r.button(kRightA, false);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialNone) << "no classes offered: right A opens nothing";
    r.shared.classes.replace({2, 6});
    // Colours are 0xRRGGBB in the order of the classes, but the palette is indexed by class code:
    // 0xA0B0C0 belongs to code 6 and gives red 0xA0 and blue 0xC0.
    r.shared.classColours.replace({0x102030, 0xA0B0C0});  // the desktop's own, changed colours
    r.shared.selectedPointCount.store(5);
    r.button(kRightA, true);
    r.frame();
    ASSERT_EQ(r.st.openRadial, tolm::RadialClass);
    EXPECT_EQ(r.ov.radial.classCodes, (std::vector<uint8_t>{2, 6}));
    EXPECT_EQ(r.ov.classPalette[6].r, 0xA0);
    EXPECT_EQ(r.ov.classPalette[6].b, 0xC0);
    EXPECT_EQ(r.ov.classPalette[2].g, 0x20);
    EXPECT_FALSE(r.ov.radialPanel.geom.empty());
    r.leftStick(0.0f, -1.0f);  // item 1 of 2 sits behind
    r.frame();
    r.button(kRightA, false);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialNone);
    EXPECT_EQ(r.shared.classifyClass.load(), 6);
    EXPECT_EQ(r.shared.classifyRequests.load(), 1u);
    EXPECT_EQ(r.st.toastText, "Set class 6 on selection");
}

TEST(VrRadialFrames, GripAndStickPickAToolWithoutFlying) {
    PanelRig r;
    r.frame();
    // Compared exactly later on, so even one frame of flying while the stick picks an item would
    // show.
    const glm::mat4 home = r.st.homePlacement;
    r.button(kLeftGrip, true);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialTool);
    EXPECT_FALSE(r.ov.radialPanel.geom.empty()) << "the open menu is drawn on the left hand";
    // Eight items sit 45 degrees apart, clockwise from straight up, so full right is 90 / 45 = 2.
    r.leftStick(1.0f, 0.0f);  // item 2 of 8: CIR3
    r.frame(5);
    EXPECT_EQ(r.ov.radial.radialHighlight, 2);
    r.button(kLeftGrip, false);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialNone);
    EXPECT_EQ(r.shared.drawTool.load(), 2);
    EXPECT_EQ(r.st.toastText, "Tool: Circle 3pt");
    EXPECT_TRUE(r.ov.radialPanel.geom.empty());
    r.frame(10);  // the stick that chose still pushes for a moment: it must not fly
    EXPECT_EQ(r.st.homePlacement, home);
    // Only the clock jumps: frame() sets frameDt to 1/90 s each time, so the pause runs out
    // without a long step. The ten frames before took 0.11 s and were still inside it.
    r.in.displayTime += 1.0;
    r.frame();
    EXPECT_NE(r.st.homePlacement, home) << "after the pause the stick flies again";
}

TEST(VrRadialFrames, SnapFlickAndExtrasMove) {
    PanelRig r;
    r.shared.snapMode.store(1);
    r.button(kLeftX, true);
    r.frame();
    r.button(kLeftX, false);
    EXPECT_EQ(r.st.openRadial, tolm::RadialSnap);
    r.leftStick(0.0f, 1.0f);  // item 0 is OFF: flick to item 1 (CLOUD, 60 degrees right)
    r.leftStick(0.87f, 0.5f);
    // The stick is held out for three frames, yet item 1 flips bit 8 once, taking the mode from 1
    // to 9. The second flick, after the stick has been centred, flips it back to 1.
    r.frame(3);
    EXPECT_EQ(r.shared.snapMode.load(), 1 | 8) << "one flick toggles once";
    EXPECT_EQ(r.st.toastText, "Snap Cloud: ON");
    r.leftStick(0.0f, 0.0f);
    r.frame();
    r.leftStick(0.87f, 0.5f);
    r.frame();
    EXPECT_EQ(r.shared.snapMode.load(), 1) << "back below 0.5 arms the next flick";
    EXPECT_EQ(r.st.openRadial, tolm::RadialSnap) << "SNAP stays open";
    // A tap of X opens SNAP and another closes it, with flicks taken in between. EXTRAS below also
    // opens with a tap, but the flick to MOVE closes it.
    r.button(kLeftX, true);
    r.frame();
    r.button(kLeftX, false);
    r.leftStick(0.0f, 0.0f);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialNone);

    // Right B opens EXTRAS through the button dispatch; a flick toward MOVE arms it.
    r.button(kRightB, true);
    r.frame();
    r.button(kRightB, false);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialExtras);
    r.leftStick(0.87f, 0.5f);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialNone);
    EXPECT_EQ(r.shared.drawTool.load(), 8);
    EXPECT_EQ(r.shared.moveMode.load(), 0);
    EXPECT_EQ(r.st.toastText, "Move: select lines first");
}

TEST(VrRadialFrames, HeldMenusAndThePanel) {
    PanelRig r;
    r.button(kLeftGrip, true);
    r.button(kLeftTrigger, true);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialSelect) << "grip and trigger together: SELECT";
    r.button(kLeftGrip, false);
    r.button(kLeftTrigger, false);
    r.frame();
    r.st.menuOpen = true;
    // Left Y opens a radial when the panel is closed, as the HUD test below relies on, so it is
    // the open panel that blocks it here.
    r.button(kLeftY, true);
    r.frame();
    EXPECT_EQ(r.st.openRadial, tolm::RadialNone) << "no radial while the menu panel is open";
}

TEST(VrMenuPanel, RightGripOpensItAndTheTriggerClicks) {
    PanelRig r;
    r.button(kRightGrip, true);
    r.frame();
    r.button(kRightGrip, false);
    r.frame();
    ASSERT_TRUE(r.st.menuOpen) << "the right grip's tap is Toggle menu";
    r.frame();
    EXPECT_FALSE(r.ov.menuPanel.geom.empty());
    EXPECT_EQ(r.ov.menuLaser.size(), 2u);
    // SECTION spans -0.21..0.21 x 0.03..0.088 without a line selection.
    r.click(0.0f, 0.059f);
    EXPECT_TRUE(r.shared.sectionEnabled.load());
    r.click(0.0f, 0.059f);
    EXPECT_FALSE(r.shared.sectionEnabled.load());
    // Holding the trigger while moving onto a button does not click it.
    r.aim(r.panelPoint(0.3f, 0.3f));
    // The press begins at (0.3, 0.3), off the SECTION button, so sliding onto it and letting go
    // there must leave the section off.
    r.button(kRightTrigger, true);
    r.frame();
    r.aim(r.panelPoint(0.0f, 0.059f));
    r.frame(2);
    r.button(kRightTrigger, false);
    r.frame();
    EXPECT_FALSE(r.shared.sectionEnabled.load());
    // Dragging PT (row y -0.15, x -0.13..0.215) sets the point size; past the end it clamps.
    struct Drag {
        float x, size;
    };
    // The slider runs evenly from 1 to 24, so its middle, x = -0.13 + 0.1725 = 0.0425, gives (1 +
    // 24) / 2 = 12.5. The second x, 0.4, lies past the right end at 0.215.
    for (const Drag& d : {Drag{-0.13f + 0.345f * 0.5f, 12.5f}, Drag{0.4f, 24.0f}}) {
        r.aim(r.panelPoint(d.x, -0.15f));
        r.button(kRightTrigger, true);
        r.frame(2);
        r.button(kRightTrigger, false);
        r.frame();
        EXPECT_NEAR(r.shared.pointSize.load(), d.size, 0.05f);
        EXPECT_NEAR(r.st.pointSize, d.size, 0.05f);
    }
    // Page tabs, then X closes the panel and the guide.
    r.click(0.0f, 0.12f);
    EXPECT_EQ(r.ov.menuPage, tolm::MenuGuides);
    r.click(-0.115f, 0.175f);
    EXPECT_TRUE(r.st.guideShown) << "HELP shows the controller guide";
    EXPECT_FALSE(r.ov.guidePanel.geom.empty());
    // The panel goes away during this click, so what is left of the trigger pull has no panel to
    // land on and still must not reach the drawing tool.
    r.click(0.2f, 0.175f);
    EXPECT_FALSE(r.st.menuOpen);
    EXPECT_FALSE(r.st.guideShown);
    EXPECT_TRUE(r.ov.menuPanel.geom.empty());
    EXPECT_TRUE(r.st.placedPoints.empty()) << "the release of the closing click places no point";
}

TEST(VrMenuPanel, PinnedPanelStaysWhereItWas) {
    PanelRig r;
    r.st.menuOpen = true;
    r.frame();
    const glm::vec3 before(r.ov.menuPanel.model[3]);
    r.click(-0.19f, 0.175f);  // PIN
    ASSERT_TRUE(r.ov.menuPinned);
    // Both eyes move together, as in a sideways step of the head by 0.5 m. The tolerance of 1e-5 m
    // leaves room for rounding only, so the panel cannot have followed even part of the way.
    r.in.viewPosition[0] = r.in.viewPosition[1] = glm::vec3(0.5f, 0.0f, 0.0f);
    r.frame();
    EXPECT_LT(glm::length(glm::vec3(r.ov.menuPanel.model[3]) - before), 1e-5f);
}

TEST(VrPanels, HudChipsToastAndOrthoMessages) {
    PanelRig r;
    r.shared.hudVisible.store(true);
    r.frame();
    EXPECT_FALSE(r.ov.hudPanel.geom.empty());
    // Point at the CONT chip (centre -0.03, -0.051 in HUD metres) and pull the trigger.
    const glm::mat4 hud = tolm::hudPanelMatrix(r.st.handMatrix[0]);
    // The chip's position goes through the HUD matrix for the left hand's pose of the last frame,
    // which holds as long as that hand stays still. One frame with the trigger up then registers
    // the hover before the pull.
    r.aim(glm::vec3(hud * glm::vec4(-0.03f, -0.051f, 0.0f, 1.0f)));
    r.frame();
    EXPECT_EQ(r.st.hoveredChip, tolm::ChipCont);
    r.button(kRightTrigger, true);
    r.frame();
    r.button(kRightTrigger, false);
    r.frame();
    EXPECT_TRUE(r.st.continuousDrawing);
    r.button(kLeftY, true);
    r.frame();
    EXPECT_EQ(r.st.hoveredChip, -1) << "a radial replaces the HUD";
    EXPECT_TRUE(r.ov.hudPanel.geom.empty());
    // Written straight to the shared state with no controller input, so the toast has to come from
    // the session noticing the new value.
    r.shared.orthoMode.store(2);
    r.frame();
    EXPECT_EQ(r.st.toastText, "Ortho: WORLD (axis lock)") << "a desktop change is announced too";
    EXPECT_FALSE(r.ov.toastPanel.geom.empty());
    // The clock jumps 5 s in a single frame, in place of 450 frames, so the toast has to end by
    // display time and not by a count of frames.
    r.in.displayTime += 5.0;
    r.frame();
    EXPECT_TRUE(r.ov.toastPanel.geom.empty()) << "the toast ends";
}

}  // namespace

namespace {

TEST(VrDrawingAids, PreviewGridDimensionsAndSegmentLabel) {
    PanelRig r;
    r.frame();
    EXPECT_TRUE(r.ov.previewTubes.empty());
    EXPECT_TRUE(r.ov.segmentLabel.geom.empty());
    // A line started at the origin: one preview segment to the right cursor and its length label.
    r.st.placedPoints.push_back(glm::vec3(0.0f));
    r.frame();
    // 8 sides of 2 triangles with 3 vertices each make 48. The outline is one line of 2 vertices,
    // and the label's backing a rectangle of 2 triangles, so 6.
    EXPECT_EQ(r.ov.previewTubes.size(), 48u) << "one tube of 8 sides";
    EXPECT_EQ(r.ov.previewOutline.size(), 2u);
    EXPECT_EQ(r.ov.segmentLabel.geom.size(), 6u) << "the label's backing";
    r.st.menuOpen = true;
    r.frame();
    EXPECT_TRUE(r.ov.segmentLabel.geom.empty()) << "no length label over the menu panel";
    r.st.menuOpen = false;
    r.st.placedPoints.clear();
    // The locked plane's grid: 1 m at 0.5 m spacing gives three lines each way.
    r.shared.planeGridSize.store(1.0f);
    r.shared.planeGridSpacing.store(0.5f);
    r.shared.showPlaneGridVR.store(true);
    r.st.workPlaneLocked = true;
    r.frame();
    // Three lines each way are 6 lines of 2 vertices, hence 12; as a lower bound it lets the grid
    // hold further lines.
    EXPECT_GE(r.ov.gridLines.size(), 12u);
    r.shared.showPlaneGridVR.store(false);
    r.frame();
    EXPECT_TRUE(r.ov.gridLines.empty());
    // A distance dimension: its line and two ticks; a point marker adds nothing.
    tolm::Dimension d;
    // Dimensions are in survey coordinates, so both ends start at the cloud's origin; the second
    // then moves 2 m along x to give the dimension a length.
    for (int k = 0; k < 3; ++k) d.a[k] = r.cloud->origin[k], d.b[k] = r.cloud->origin[k];
    d.b[0] += 2.0;
    tolm::Dimension marker = d;
    // The marker keeps the same two ends, so k alone has to keep it out of the lines: three lines
    // of 2 vertices make the 6 expected, and a second dimension would double that.
    marker.k = 1;
    r.shared.dimensions.replace({d, marker});
    r.frame();
    EXPECT_EQ(r.ov.dimensionLines.size(), 6u);
}

}  // namespace
