// The VR button commands, the tap/hold dispatch, the undo history and drawing with placed
// points: what each command changes, the timing of taps and holds, the undo cap and redo, and
// shapes turned into lines of the active layer.
#include <gtest/gtest.h>

#include <cmath>

#include "xr_logic_rig.h"

using vr_test::Rig;

namespace {

// Drives the controller state through a rig that pairs it with shared state and a cloud, then
// reads back the lines, toasts and undo steps. Commands are called by number, button presses are
// simulated by setting the clock and the pressed flags before a dispatch, and shapes are drawn by
// placing points one at a time. Shared values persist between the calls of one test, so the order
// of the steps matters; a fresh rig gives a clean start. Points are placed in local coordinates,
// while lines are stored with the cloud's origin added.
TEST(VrCommands, EachCommandChangesWhatItNames) {
    Rig r;
    r.st.now = 10.0;
    r.st.runCommand(r.shared, 0, 1);
    EXPECT_TRUE(r.st.toastText.empty()) << "command 0 shows nothing";
    r.st.runCommand(r.shared, 9, 1);
    EXPECT_EQ(r.st.toastText, "(unused)");
    // 20 is the highest command used here; numbers on either side of the range show "None" and do
    // not fail.
    for (int bad : {-1, 21, 99}) {
        r.st.runCommand(r.shared, bad, 1);
        EXPECT_EQ(r.st.toastText, "None");
    }
    r.st.runCommand(r.shared, 5, 1);
    EXPECT_EQ(r.shared.drawTool.load(), 1);
    r.shared.drawTool.store(8);
    r.st.runCommand(r.shared, 5, 1);
    EXPECT_EQ(r.shared.drawTool.load(), 0) << "after Move comes Line";
    r.st.runCommand(r.shared, 6, 1);
    EXPECT_EQ(r.shared.drawColor.load(), 0x4285F4u);
    // Switching snapping off has to remember the value 5, or the second press could not bring it
    // back.
    r.shared.snapMode.store(5);
    r.st.runCommand(r.shared, 8, 1);
    EXPECT_EQ(r.shared.snapMode.load(), 0);
    r.st.runCommand(r.shared, 8, 1);
    EXPECT_EQ(r.shared.snapMode.load(), 5) << "restores the targets that were on";
    // The mode steps 0, 1, 2 and back to 0.
    r.st.runCommand(r.shared, 13, 1);
    r.st.runCommand(r.shared, 13, 1);
    EXPECT_EQ(r.shared.orthoMode.load(), 2);
    r.st.runCommand(r.shared, 13, 1);
    EXPECT_EQ(r.shared.orthoMode.load(), 0);
    r.st.runCommand(r.shared, 4, 1);
    r.st.guideShown = true;
    r.st.runCommand(r.shared, 4, 1);
    EXPECT_FALSE(r.st.menuOpen);
    EXPECT_FALSE(r.st.guideShown) << "closing the menu hides the guide";
    // Command 10 depends on the tool: with tool 8 it switches the move mode and leaves continuous
    // drawing alone, with tool 0 it switches continuous drawing.
    r.shared.drawTool.store(8);
    r.st.runCommand(r.shared, 10, 1);
    EXPECT_EQ(r.shared.moveMode.load(), 1);
    EXPECT_EQ(r.st.toastText, "Move tool: COPY");
    EXPECT_FALSE(r.st.continuousDrawing);
    r.shared.drawTool.store(0);
    r.st.runCommand(r.shared, 10, 1);
    EXPECT_TRUE(r.st.continuousDrawing);
    EXPECT_EQ(r.st.toastText, "Continuous: ON");
    r.st.runCommand(r.shared, 20, 1);
    EXPECT_TRUE(r.st.recenterRequested);
    // A placement that is plainly not the home one, so the check below proves that command 7
    // replaced it. Column 3 of the matrix is the translation.
    r.st.homePlacement = glm::mat4(2.0f);
    r.st.runCommand(r.shared, 7, 1);
    EXPECT_EQ(r.st.homePlacement[3], glm::vec4(0, 1.4f, -2, 1));
    EXPECT_EQ(r.shared.worldScale.load(), r.st.baseScale);
    // The clock stands at 10, and a toast stays up for 1.5 seconds.
    EXPECT_DOUBLE_EQ(r.st.toastUntil, 11.5);
}

TEST(VrCommands, CycleLayerWrapsAndStartsAtTheFirst) {
    Rig r;
    tolm::Layer a, b;
    tolm::setFixedText(a.name, "walls");
    tolm::setFixedText(b.name, "kerbs");
    r.shared.layers.replace({a, b});
    // No layer is active at -1, so the first step lands on 0, the second on 1 and the third wraps
    // back to 0.
    r.shared.activeLayer.store(-1);
    r.st.runCommand(r.shared, 17, 1);
    EXPECT_EQ(r.shared.activeLayer.load(), 0);
    EXPECT_EQ(r.st.toastText, "Layer: walls");
    r.st.runCommand(r.shared, 17, 1);
    r.st.runCommand(r.shared, 17, 1);
    EXPECT_EQ(r.shared.activeLayer.load(), 0);
    r.shared.layers.replace({});
    r.st.runCommand(r.shared, 17, 1);
    // Without layers there is no name to show, so the toast is just the command's own label.
    EXPECT_EQ(r.st.toastText, "Cycle layer");
}

TEST(VrButtons, TapFiresOnPressWithoutHoldAndHoldFiresAtHalfASecond) {
    struct Case {
        int tap, hold;
        double pressed;  // seconds held
        int firedAtPress, firedWhileHeld, firedAtRelease;
    } cases[] = {{19, 0, 0.1, 19, 0, 0}, {19, 20, 0.4, 0, 0, 19}, {19, 20, 0.6, 0, 20, 0}};
    // A button without a hold action can fire at once. With one, the press has to wait: release
    // before half a second runs the tap, and once the hold has fired the release does nothing.
    for (const Case& c : cases) {
        Rig r;
        r.shared.buttonTapAction[9].store(c.tap);  // right menu button
        r.shared.buttonHoldAction[9].store(c.hold);
        auto step = [&](double t, bool down) {
            r.st.now = t;
            // Cleared before each dispatch, because the toast is how the step tells which command
            // ran; an old text would count twice.
            r.st.toastText.clear();
            r.st.buttonPressed[9] = down;
            r.st.dispatchButtons(r.shared);
            if (r.st.toastText == "Clear selection") return 19;
            if (r.st.toastText == "Recenter") return 20;
            return 0;
        };
        EXPECT_EQ(step(0.0, true), c.firedAtPress);
        int held = 0;
        // The small margin keeps rounding in the repeated 0.1 from adding a step at the release
        // time. Results are summed, so a hold that fired twice would give 40 instead of 20.
        for (double t = 0.1; t < c.pressed - 1e-9; t += 0.1) held += step(t, true);
        EXPECT_EQ(held, c.firedWhileHeld) << c.pressed;
        EXPECT_EQ(step(c.pressed, false), c.firedAtRelease) << c.pressed;
    }
}

TEST(VrButtons, RightTriggerPlacesOnReleaseOnlyWhenFree) {
    Rig r;
    // Down in the previous frame and up in this one is a release; the two flags are set by hand
    // instead of running two frames.
    r.st.rightTriggerWasDown = true;
    r.st.rightTriggerDown = false;
    r.cursor({0, 0, 0});
    r.st.dispatchButtons(r.shared);
    EXPECT_EQ(r.st.placedPoints.size(), 1u);
    r.shared.ptSelMode.store(true);
    r.st.dispatchButtons(r.shared);
    EXPECT_EQ(r.st.placedPoints.size(), 1u) << "point selection places nothing";
    r.shared.ptSelMode.store(false);
    r.st.guideBusy = true;
    r.st.dispatchButtons(r.shared);
    EXPECT_EQ(r.st.placedPoints.size(), 1u) << "the frame a guide ends places nothing";
}

TEST(VrButtons, ReachStaysWithinItsRangeAndDropsOnRelease) {
    Rig r;
    r.st.rightTriggerDown = true;
    r.st.frameDt = 1.0f;
    for (int i = 0; i < 15; ++i) {
        // Set again in each round, since updateReach zeroes the stick once it has used it.
        r.st.rightStick = {0, 1};
        r.st.updateReach(r.shared);
    }
    EXPECT_EQ(r.st.reach, 20.0f);
    EXPECT_EQ(r.st.rightStick, glm::vec2(0.0f)) << "the stick is consumed";
    // Reach lasts only while the trigger is held, so it falls to 0 without the stick being
    // touched.
    r.st.rightTriggerDown = false;
    r.st.updateReach(r.shared);
    EXPECT_EQ(r.st.reach, 0.0f);
}

TEST(VrUndo, CapRedoAndKinds) {
    Rig r;
    // One more than the stack holds: the 201st push drops the step of the first line, so 200 undos
    // leave that line standing.
    for (int i = 0; i < 201; ++i) r.st.addLine(r.shared, {float(i) * 0.001f, 0, 0}, {0, 1, 0});
    EXPECT_EQ(r.st.undoStack.size(), 200u);
    for (int i = 0; i < 200; ++i) r.st.undo(r.shared);
    EXPECT_EQ(r.lines(), 1u) << "the oldest step cannot be undone";
    r.st.undo(r.shared);
    EXPECT_EQ(r.lines(), 1u) << "an empty stack changes nothing";
    r.st.redo(r.shared);
    EXPECT_EQ(r.lines(), 2u);
    r.st.addLine(r.shared, {0, 0, 0}, {1, 0, 0});
    EXPECT_TRUE(r.st.redoStack.empty()) << "a push empties the redo stack";

    // Kind 0 after others appended: only its own lines go.
    Rig k;
    k.st.addLine(k.shared, {0, 0, 0}, {1, 0, 0});
    // Goes into the shared list without an undo step, as if something else had added it after the
    // first line. Undo must therefore find its own line and not just cut off the end of the list.
    k.addLine({5, 5, 5}, {6, 6, 6});
    k.st.undo(k.shared);
    ASSERT_EQ(k.lines(), 1u);
    // Lines are stored in cloud coordinates, so the origin is taken off to get the local 5 back.
    EXPECT_NEAR(k.line(0).a[0] - k.cloud->origin.x, 5.0, 1e-9);

    // Clear, with undo and redo of the whole list.
    Rig c;
    c.addLine({0, 0, 0}, {1, 0, 0});
    c.addLine({0, 0, 0}, {0, 1, 0});
    // Clear empties the lines only, and the dimension must survive it.
    tolm::Dimension d;
    c.shared.dimensions.replace({d});
    c.st.runCommand(c.shared, 3, 1);
    EXPECT_EQ(c.lines(), 0u);
    EXPECT_EQ(c.shared.dimensions.copy().size(), 1u);
    c.st.runCommand(c.shared, 2, 1);
    EXPECT_EQ(c.lines(), 2u);
    c.st.runCommand(c.shared, 12, 1);
    EXPECT_EQ(c.lines(), 0u);

    // Bookmarks restore their count.
    tolm::XrUndoStep b;
    b.kind = 3;
    b.bookmarksAfter.resize(3);
    // The order matters: a push empties the redo stack, so the step for redo is added after it,
    // directly.
    c.st.pushUndo(b);
    c.st.redoStack.push_back(b);
    c.st.redo(c.shared);
    // Redo applies the after list with its 3 bookmarks; undo goes back to the before list, which
    // was left empty.
    EXPECT_EQ(c.shared.bookmarkCount.load(), 3);
    c.st.undo(c.shared);
    EXPECT_EQ(c.shared.bookmarkCount.load(), 0);
}

TEST(VrDrawing, ShapesBecomeLinesOfTheActiveLayerInItsColour) {
    Rig r;
    tolm::Layer l0, l1;
    tolm::setFixedText(l0.name, "a");
    tolm::setFixedText(l1.name, "survey");
    l1.rgba[0] = 10, l1.rgba[1] = 20, l1.rgba[2] = 30;
    r.shared.layers.replace({l0, l1});
    r.shared.activeLayer.store(7);  // past the end: the last layer
    // A colour unlike the layer's, to show that the layer's colour wins when there is one.
    r.shared.drawColor.store(0xFF0000u);
    r.place({0, 0, 0});
    EXPECT_EQ(r.lines(), 0u);
    r.place({1, 0, 0});
    ASSERT_EQ(r.lines(), 1u);
    const tolm::LineSeg l = r.line(0);
    EXPECT_STREQ(l.layer, "survey");
    EXPECT_EQ(l.rgba[0], 10);
    EXPECT_EQ(l.rgba[3], 255);
    EXPECT_DOUBLE_EQ(l.b[0], r.cloud->origin.x + 1.0);
    EXPECT_DOUBLE_EQ(l.a[1], r.cloud->origin.y);
    EXPECT_EQ(r.st.undoStack.back().kind, 0);
    // Two placed points queued two pulses, and the one that finished the line has amplitude 0.7.
    ASSERT_EQ(r.st.pendingPulses.size(), 2u);
    EXPECT_FLOAT_EQ(r.st.pendingPulses[1].amplitude, 0.7f);

    r.shared.drawTool.store(1);  // rectangle: three points, four sides
    r.place({0, 0, 0});
    r.place({1, 0, 0});
    r.place({1, 1, 0});
    // The rectangle's four sides join the line drawn before.
    EXPECT_EQ(r.lines(), 5u);

    Rig none;
    none.shared.layers.replace({});
    none.place({0, 0, 0});
    none.place({0, 1, 0});
    // With no layers the line still needs a layer name and gets "0".
    EXPECT_STREQ(none.line(0).layer, "0");
    EXPECT_EQ(none.line(0).rgba[1], 234);
}

TEST(VrDrawing, PolylinesChainsDimensionsAndCancelling) {
    Rig r;
    r.shared.drawTool.store(6);
    r.place({0, 0, 0});
    // Close to the last point, which would normally finish the polyline. With a single point
    // placed it is added instead, so the two lines counted below are 0 to 0.01 along z and from
    // there to (1,0,0).
    r.place({0, 0, 0.01f});
    EXPECT_EQ(r.lines(), 0u) << "one placed point never finishes";
    r.place({1, 0, 0});
    r.place({1, 0.005f, 0});  // on the last point: finishes without adding it
    EXPECT_EQ(r.lines(), 2u);
    EXPECT_TRUE(r.st.placedPoints.empty());

    r.place({0, 0, 0});
    r.place({1, 0, 0});
    r.place({1, 1, 0});
    r.st.runCommand(r.shared, 16, 1);
    // Three points closed make three lines, on top of the two from the first polyline.
    EXPECT_EQ(r.lines(), 5u) << "closed back to the first point";

    Rig c;
    c.st.runCommand(c.shared, 10, 1);  // continuous on
    c.place({0, 0, 0});
    c.place({1, 0, 0});
    c.place({1, 1, 0});
    EXPECT_EQ(c.lines(), 2u);
    // In continuous mode a segment is stored as soon as its end is placed, so undo takes the chain
    // back piece by piece.
    EXPECT_EQ(c.st.undoStack.size(), 2u) << "one step per segment";
    c.st.runCommand(c.shared, 16, 1);
    // Closing adds a third segment from the last point to the start of the chain, although the
    // first two are already stored.
    ASSERT_EQ(c.lines(), 3u);
    EXPECT_NEAR(vr_test::localB(c, c.line(2)).x, 0.0f, 1e-6f) << "the chain closes at its start";

    Rig d;
    d.shared.drawTool.store(5);
    d.place({0, 0, 0});
    d.place({3, 4, 0});
    ASSERT_EQ(d.shared.dimensions.copy().size(), 1u);
    // A dimension goes into its own list and its own kind of undo step, so undoing it must not
    // touch the lines.
    EXPECT_EQ(d.lines(), 0u);
    EXPECT_EQ(d.st.undoStack.back().kind, 2);
    d.st.undo(d.shared);
    EXPECT_TRUE(d.shared.dimensions.copy().empty());

    Rig x;
    x.shared.orthoMode.store(2);
    x.place({0, 0, 0});
    // While a shape is unfinished, Undo works on the placed points before it turns to stored
    // steps.
    x.st.runCommand(x.shared, 2, 1);
    EXPECT_TRUE(x.st.placedPoints.empty()) << "Undo takes back the placed point";
    x.place({0, 0, 0});
    // Command 11 drops the placed points and also switches the ortho mode off.
    x.st.runCommand(x.shared, 11, 1);
    EXPECT_TRUE(x.st.placedPoints.empty());
    EXPECT_EQ(x.shared.orthoMode.load(), 0);
    x.st.menuOpen = true;
    x.place({0, 0, 0});
    EXPECT_TRUE(x.st.placedPoints.empty()) << "nothing is placed with the menu open";
}

TEST(VrDrawing, NonFiniteSegmentsAreDropped) {
    Rig r;
    r.st.addSegmentsAsLines(r.shared, {{glm::vec3(NAN, 0, 0), glm::vec3(1, 0, 0)}, {glm::vec3(0), glm::vec3(1)}});
    EXPECT_EQ(r.lines(), 1u);
    ASSERT_EQ(r.st.undoStack.size(), 1u);
    // The undo step records just the line that was kept. Counting the dropped one would make undo
    // look for a line that was never stored.
    EXPECT_EQ(r.st.undoStack[0].appendedLines.size(), 1u);
    r.st.addSegmentsAsLines(r.shared, {{glm::vec3(INFINITY), glm::vec3(0)}});
    EXPECT_EQ(r.st.undoStack.size(), 1u) << "nothing added, no step";
}

}  // namespace
