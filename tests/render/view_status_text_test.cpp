/*
 * Pins down the exact wording, colours and positions of the status lines drawn over the view. Text
 * functions take the state of a tool or gesture and return a line, often with a tail or suffix
 * built by another function placed inside it. Placement functions take the image corner and the
 * measured text size and return positions in pixels. The strings are compared in full, spaces
 * included, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "render/overlay_colour.h"
#include "render/view_status_text.h"

namespace {

TEST(ViewStatusText, FormatCutsAtTheBuffer) {
    // The size counts the terminating zero, so 6 leaves room for five characters. Size 0 gives an
    // empty string.
    EXPECT_EQ(tolm::formatCut(6, "%s", "abcdefgh"), "abcde");
    EXPECT_EQ(tolm::formatCut(0, "%s", "x"), "");
    std::string tail(200, 't');
    tolm::StatusLine line = tolm::cloudMoveLine(1.0, -2.0, 0.5, tail);
    // The long tail is cut to 159 characters, which fits a buffer of 160 with its terminator.
    EXPECT_EQ(line.text.size(), 159u);
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(line.text.rfind("MOVE   +1.000  -2.000  +0.500 m   |   ttt", 0), 0u);
    // A control point's name has no limit.
    EXPECT_GT(tolm::controlPointPickLine(std::string(300, 'n'), true).text.size(), 300u);
}

TEST(ViewStatusText, GestureTailAndSuffixes) {
    EXPECT_EQ(tolm::cloudGestureTail(false, false), "click / Enter: set   Esc: cancel   Alt: fine");
    EXPECT_EQ(tolm::cloudGestureTail(true, true), "release: set   Esc: cancel   FINE (Alt)");
    EXPECT_EQ(tolm::moveDuplicateSuffix(true, 1), "  [Y]");
    // Without the flag the axis number is ignored and the suffix is empty.
    EXPECT_EQ(tolm::moveDuplicateSuffix(false, 1), "");
}

TEST(ViewStatusText, GrabSuffixOrder) {
    // Lock modes 0 to 2 are the axes X, Y and Z, 3 is the normal, 4 to 6 are the planes ZY, ZX and
    // XY, and -1 is no lock. A typed distance comes first and hides both the lock tag and the snap
    // name; next comes the snap name, and last the hint of the lock itself.
    struct Case {
        int mode;
        bool typed;
        bool negative;
        int snap;
        const char* text;
    };
    const Case cases[] = {
        {0, true, true, 3, "  typed -1.5 m"},
        {3, true, false, -1, "  typed 1.5 m"},
        {1, false, false, 6, "  [Y] snap: cloud"},
        {5, true, false, 2, "  [ZX] snap: x-sec"},  // a plane lock takes no typed distance
        {6, false, false, -1, "  [XY] plane lock"},
        {4, false, false, 8, "  [ZY] plane lock"},  // surface points have no snap name
        {2, false, false, 8, "  [Z] type a distance"},
        {-1, false, false, 4, "  snap: on-line"},
        {-1, false, false, 8, ""},
        {-1, false, false, -1, ""},
    };
    for (const Case& c : cases) {
        tolm::GrabSuffixInput in;
        in.lockMode = c.mode;
        in.typedPending = c.typed;
        in.typedNegative = c.negative;
        // Set in every case, but shown only when typedPending is true and the lock takes a
        // distance. The minus sign comes from typedNegative, not from the digits.
        in.typedDigits = "1.5";
        in.snapKind = c.snap;
        EXPECT_EQ(tolm::grabSuffix(in), c.text);
    }
}

TEST(ViewStatusText, LinesAndColours) {
    EXPECT_EQ(tolm::firstPersonLine(1.5f).text, "First-person - wheel: 1.50 m/s (Esc releases)");
    EXPECT_EQ(tolm::firstPersonLine(1.5f).colour, tolm::overlayRgba(200, 210, 230, 230));
    // Offsets 3, 4, 0 have length 5. The azimuth is measured from X towards Y: atan2(4, 3) = 53.1
    // degrees.
    EXPECT_EQ(tolm::lineLengthLine(3, 4, 0, true).text,
              "L 5.000 m   az 53.1\xC2\xB0   el +0.0\xC2\xB0   ORTHO");
    // Typed digits are shown as entered, unrounded, with an underscore as the cursor.
    EXPECT_EQ(tolm::lineTypedLengthLine("2.5").text, "L 2.5_ m   Enter: place   Esc: clear");
    // Axis -1, no chosen axis, reads as a turn about Z.
    EXPECT_EQ(tolm::cloudRotateLine(-1, 12.345, "tail").text, "ROTATE about Z   +12.35 deg   |   tail");
    EXPECT_EQ(tolm::cloudScaleLine(1.5, "t").text, "SCALE   x 1.5000   |   t");
    EXPECT_EQ(tolm::grabAxisLockLine(3, true).text, "NORMAL LOCK N  (face normal)   same key: release");
    EXPECT_EQ(tolm::grabAxisLockLine(3, true).colour, tolm::overlayRgba(95, 155, 255, 235));
    EXPECT_EQ(tolm::grabAxisLockLine(0, false).text, "AXIS LOCK X  (world)   same key: release");
    EXPECT_EQ(tolm::grabPlaneLockLine(4, true).text, "PLANE LOCK ZY  (work plane)   same keys: release");
    EXPECT_EQ(tolm::lineAxisLockLine(2, true).text, "AXIS LOCK Z  (plane normal)   same key: release");
    EXPECT_EQ(tolm::lineToolLine(42).text, "POINT INFO  click the point, then place the box");
    // A negative kind still gets a prompt, the one of the plain line tool.
    EXPECT_EQ(tolm::lineToolLine(-3).text.rfind("LINE  click", 0), 0u);
    // The dimension takes both ends and then its offset: the prompt says so at every step.
    EXPECT_EQ(tolm::lineToolLine(5).text, "DIMENSION  click both ends, then a third point sets the offset");
    EXPECT_EQ(tolm::lineToolLine(5, 1).text, "DIMENSION  click the second end, then a third point sets the offset");
    EXPECT_EQ(tolm::lineToolLine(5, 2).text,
              "DIMENSION  click the offset side, or type the offset (- flips) and press Enter");
    EXPECT_EQ(tolm::lineTypedOffsetLine("-0.5").text, "OFFSET -0.5_ m   Enter: place   Esc: clear");
    // The suffix goes in before the Esc hint, so it must bring its own leading spaces.
    EXPECT_EQ(tolm::moveToolPromptLine(true, true, "  [X]").text,
              "DUPLICATE  click the origin point ...then the target  [X]   Esc: cancel");
    EXPECT_EQ(tolm::moveToolTargetLine(false, 3, 0, 4, "").text,
              "MOVE  offset 5.000 m (dx 3.00 dy 0.00 dz 4.00)   Esc: cancel");
    EXPECT_EQ(tolm::grabMoveLine(true, false, 0, 0, 0, "").text,
              "VERTEX MOVE  0.000 m (dx 0.00 dy 0.00 dz 0.00)   click/Enter: set, Esc: cancel");
    EXPECT_EQ(tolm::pointBoxLine(tolm::PointToolPurpose::Crop, true).text,
              "CROP BOX  drag a rectangle -> hide points INSIDE (Esc cancels)");
    EXPECT_EQ(tolm::pointBrushLine(tolm::PointToolPurpose::SelectPoints, 40.0f).colour,
              tolm::overlayRgba(255, 120, 210, 235));
    EXPECT_EQ(tolm::knifeLine(3).text,
              "KNIFE  click: add   click 1st pt: close+cut out   Enter: slice   Esc");
}

TEST(ViewStatusText, Placement) {
    glm::vec2 o(100.0f, 40.0f);
    // The pill starts at (108, 74), that is 8 right of and 34 below the image corner. The padding
    // is 9 at each side and 3 above and below, so text of 50 x 14 gives a box of 68 x 20. The
    // rounding is half that height, which makes the ends round.
    tolm::StatusPillGeometry g = tolm::statusPillGeometry(o + tolm::kToolLineOffset, glm::vec2(50.0f, 14.0f));
    EXPECT_EQ(g.boxMax, glm::vec2(108.0f + 68.0f, 74.0f + 20.0f));
    EXPECT_FLOAT_EQ(g.rounding, 10.0f);
    EXPECT_EQ(g.textPos, glm::vec2(117.0f, 77.0f));
    // Beside the navigation widget in the frame that drew it, else top-right.
    glm::vec2 s(200.0f, 14.0f);
    // 852 is the widget centre, 48 in from the right edge at 900. The pill, 200 + 18 = 218 wide,
    // ends 51 left of that centre and is centred on its height, 40 + 48 = 88.
    EXPECT_EQ(tolm::firstPersonLinePos(o, 800.0f, s, true),
              glm::vec2(852.0f - 51.0f - 218.0f, 88.0f - 10.0f));
    EXPECT_EQ(tolm::firstPersonLinePos(o, 800.0f, s, false), glm::vec2(900.0f - 8.0f - 218.0f, 46.0f));
    // Right alignment would give 200 - 8 - 218 = -26, so the position is held at the left margin,
    // 100 + 8.
    EXPECT_FLOAT_EQ(tolm::firstPersonLinePos(o, 100.0f, s, false).x, 108.0f);  // never left of the image
    // The image ends at y = 540 and the note starts 28 above that. With the flag set it moves up
    // another 46.
    EXPECT_EQ(tolm::transientNotePos(o, 500.0f, 14.0f, false), glm::vec2(108.0f, 512.0f));
    EXPECT_EQ(tolm::transientNotePos(o, 500.0f, 14.0f, true), glm::vec2(108.0f, 466.0f));
}

}  // namespace
