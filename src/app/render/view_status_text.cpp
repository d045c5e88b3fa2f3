/*
 * Turns plain arguments into the text and colour of a status line, and works out where the line's
 * box, the first-person line and the transient note go. Nothing is remembered between calls, so a
 * caller can rebuild a line each frame. Fixed prompts are returned as they stand, while lines with
 * numbers in them go through formatCut, each with its own byte limit. The tail and suffix
 * functions make the text that callers hand to the cloud, move and grab lines as their last part.
 * Mode and axis numbers are clamped or checked before they index a name table.
 */
#include "render/view_status_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tolm {

namespace {

constexpr uint32_t kStatusGestureColour = overlayRgba(255, 200, 80, 255);
constexpr uint32_t kStatusLineToolColour = overlayRgba(255, 230, 60, 235);

const char* statusFrameName(bool workPlaneActive) {
    return workPlaneActive ? "work plane" : "world";
}
const char* statusMoveWord(bool duplicate) {
    return duplicate ? "DUPLICATE" : "MOVE";
}
uint32_t statusMoveToolColour(bool duplicate) {
    return duplicate ? overlayRgba(120, 235, 120, 235) : overlayRgba(255, 190, 90, 235);
}
const char* statusHiddenSide(bool hideInside) {
    return hideInside ? "INSIDE" : "OUTSIDE";
}

}  // namespace

// The size includes the terminating zero, so a size of 16 keeps at most 15 bytes. The cut counts
// bytes, not characters, and can fall inside a multi-byte UTF-8 character. Size 0 returns early
// because there would be no room even for the terminator.
std::string formatCut(size_t size, const char* fmt, ...) {
    if (size == 0) return {};
    std::vector<char> buf(size);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf.data(), size, fmt, ap);
    va_end(ap);
    return std::string(buf.data());
}

// Pads the text by 9 pixels at each side and 3 above and below. Text of 100 x 14 gets a box of 118
// x 20 with its text at (9, 3) from pos. These sums are repeated in firstPersonLinePos, which has
// to know the box size to align it, so a change of padding belongs in both.
StatusPillGeometry statusPillGeometry(const glm::vec2& pos, const glm::vec2& s) {
    StatusPillGeometry g;
    g.boxMin = pos;
    g.boxMax = pos + glm::vec2(s.x + 18.0f, s.y + 6.0f);
    // Half the box height, which makes the two ends half circles.
    g.rounding = (s.y + 6.0f) * 0.5f;
    g.textPos = pos + glm::vec2(9.0f, 3.0f);
    return g;
}

// Returns the box's top-left corner, not the text's. For an image 800 wide at (0, 0) and text of
// 100 x 14, the box is 118 wide: with the widget x is 752 - 43 - 8 - 118 = 583 and y is 48 - 10 =
// 38, so the box is centred on the height of w; without it the corner is (674, 6).
glm::vec2 firstPersonLinePos(const glm::vec2& o, float imageWidth, const glm::vec2& s, bool widgetDrawn) {
    glm::vec2 p;
    if (widgetDrawn) {
        glm::vec2 w(o.x + imageWidth - 48.0f, o.y + 48.0f);
        p = glm::vec2(w.x - 43.0f - 8.0f - (s.x + 18.0f), w.y - (s.y + 6.0f) * 0.5f);
    } else {
        p = glm::vec2(o.x + imageWidth - 8.0f - (s.x + 18.0f), o.y + 6.0f);
    }
    // In a narrow image the left margin wins and the line runs past the right edge, so its
    // beginning stays readable. At width 100 without the widget, x would be -26 and becomes 8.
    p.x = std::max(p.x, o.x + 8.0f);
    return p;
}

// With an image 600 high at y = 0 and text 14 high, the note starts at 572, or at 526 while the
// overlay is on.
glm::vec2 transientNotePos(const glm::vec2& o, float imageHeight, float textHeight, bool statusOverlayOn) {
    float top = o.y + imageHeight - textHeight - 14.0f;
    if (statusOverlayOn) top -= 46.0f;
    return {o.x + 8.0f, top};
}

// Never null or empty, so callers may take character [0] for a %c. A negative axis reads as "X"; a
// caller that means something else by -1 must test for it first.
const char* axisLetter(int axis) {
    static const char* const k[3] = {"X", "Y", "Z"};
    return k[std::clamp(axis, 0, 2)];
}

const char* grabLockName(int mode) {
    static const char* const k[7] = {"X", "Y", "Z", "N", "ZY", "ZX", "XY"};
    return mode >= 0 && mode <= 6 ? k[mode] : "";
}

// Null outside 0..7, so the kind has to be checked before the name goes to a %s, as grabSuffix
// does.
const char* grabSnapName(int kind) {
    static const char* const k[8] = {"end", "mid", "x-sec", "guide", "on-line", "plane", "cloud", "grid"};
    return kind >= 0 && kind <= 7 ? k[kind] : nullptr;
}

const char* lineToolPrompt(int mode) {
    // The position in the table is the mode number. Entry 5 is the dimension, which lineToolLine
    // tests for by that number, so reordering the entries means changing it too. A mode of 12
    // shows the last entry.
    static const char* const k[10] = {
        "LINE  click: add point   right-click/Esc: end   digits: length   X/Y/Z: axis lock",
        "RECT  click corner, corner, then a side point",
        "CIRCLE 3P  click 3 points on the circle",
        "CIRCLE C+R  click the centre, then a radius point",
        "ARC  click start, mid, end",
        "DIMENSION  click both ends, then a third point sets the offset",
        "POLYLINE  click points   right-click/Enter: close",
        "SPLINE  click points   right-click/Enter: close",
        "MEASURE  click both ends (transient)",
        "POINT INFO  click the point, then place the box",
    };
    return k[std::clamp(mode, 0, 9)];
}

// The first part depends on how the gesture ends: a handle drag is set by letting go, otherwise it
// takes a click or Enter.
std::string cloudGestureTail(bool handleDragWithoutGesture, bool fine) {
    return formatCut(
        96, "%s   %s",
        handleDragWithoutGesture ? "release: set   Esc: cancel" : "click / Enter: set   Esc: cancel",
        fine ? "FINE (Alt)" : "Alt: fine");
}

// Empty without a lock; axis 1 gives "  [Y]". The leading blanks belong to the suffix, so the line
// needs no separator of its own when it is empty.
std::string moveDuplicateSuffix(bool axisLocked, int axis) {
    if (!axisLocked) return {};
    return formatCut(16, "  [%c]", axisLetter(axis)[0]);
}

// The order of the tests decides what is shown when several things hold at once. A typed distance
// comes first, but only for locks 0..3; a snap name comes next, and the plain hint last. Lock 2
// with a pending negative "1.5" gives "  typed -1.5 m" even while a snap is named, whereas lock 5
// with snap kind 1 gives "  [ZX] snap: mid" whether or not a distance is pending.
std::string grabSuffix(const GrabSuffixInput& in) {
    int m = in.lockMode;
    int k = in.snapKind;
    bool named = k >= 0 && k <= 7;
    if (m >= 0 && m <= 3 && in.typedPending)
        return formatCut(64, "  typed %s%s m", in.typedNegative ? "-" : "", in.typedDigits.c_str());
    if (m >= 0 && m <= 6 && named) return formatCut(64, "  [%s] snap: %s", grabLockName(m), grabSnapName(k));
    if (m >= 4 && m <= 6) return formatCut(64, "  [%s] plane lock", grabLockName(m));
    if (m >= 0 && m <= 3) return formatCut(64, "  [%s] type a distance", grabLockName(m));
    // Without a lock there is nothing to type along, so only a named snap adds text; other lock
    // numbers fall through to the empty suffix.
    if (m == -1 && named) return formatCut(64, "  snap: %s", grabSnapName(k));
    return {};
}

StatusLine instantSectionLine(bool waitingForFirstPoint) {
    return {waitingForFirstPoint ? "INSTANT SECTION  click the line's first point (Esc cancels)"
                                 : "INSTANT SECTION  click the second point (Esc cancels)",
            overlayRgba(255, 170, 60, 255)};
}

// The plus in the format prints the sign of positive offsets too: axis 2 and 1.5 read "PLANE DRAG
// Z  +1.50 m". The clamp on the colour matches the one inside axisLetter, so letter and colour
// agree for an axis out of range.
StatusLine planeDragLine(int axis, double offset) {
    return {formatCut(96, "PLANE DRAG %c  %+.2f m   release: set", axisLetter(axis)[0], offset),
            axisColour(std::clamp(axis, 0, 2), 235)};
}

// Closing the path on its first point is offered from three points on, the fewest that enclose an
// area.
StatusLine knifeLine(int pathPoints) {
    return {pathPoints < 3 ? "KNIFE  click: add points   Enter/right-click: slice   Esc: cancel"
                           : "KNIFE  click: add   click 1st pt: close+cut out   Enter: slice   Esc",
            overlayRgba(255, 150, 120, 235)};
}

StatusLine slideLine(bool vertex) {
    return {vertex ? "SLIDE  vertex rides a connected line   click: place   Esc"
                   : "SLIDE  line rides the rail under the cursor   click: place   Esc",
            overlayRgba(120, 200, 255, 235)};
}

StatusLine faceToSurfaceLine(double gridSpacing, unsigned points) {
    return {formatCut(128, "FACE -> SURFACE  %.2f m grid  %u pts   Enter: accept   Esc: cancel", gridSpacing,
                      points),
            overlayRgba(90, 235, 160, 235)};
}

StatusLine matchPlaneLine() {
    return {"MATCH PLANE  move: radius   click: sample   Esc: cancel", overlayRgba(120, 220, 255, 235)};
}

StatusLine grabRotateLine(int axis, double degrees, bool typed) {
    return {formatCut(160, "ROTATE about %c   %+.2f deg%s   |   click / Enter: set   Esc: cancel",
                      axisLetter(axis)[0], degrees, typed ? "  (typed)" : ""),
            overlayRgba(120, 220, 255, 255)};
}

// Joined as a string and not through formatCut, so a long name is kept whole and the cancel hint
// after it is not cut off.
StatusLine controlPointPickLine(const std::string& name, bool anyVisibleCloud) {
    return {"PICK CONTROL POINT '" + name +
                (anyVisibleCloud ? "'   click a point of any visible cloud   |   Esc: cancel"
                                 : "'   click a point of the active cloud   |   Esc: cancel"),
            overlayRgba(120, 230, 255, 255)};
}

StatusLine setPivotLine() {
    return {"SET PIVOT   click a cloud point   |   Esc: cancel", kStatusGestureColour};
}

StatusLine rotatePickCentreLine() {
    return {"ROTATE   click the centre: a pivot point, or any cloud point   |   Esc: cancel",
            kStatusGestureColour};
}

StatusLine rotatePickStartLine() {
    return {"ROTATE   click where the turn starts: any point, on a cloud or not   |   Esc: cancel",
            kStatusGestureColour};
}

// The tail comes last, so if the whole passes 159 bytes it is the key hints that are lost and not
// the measured change.
StatusLine cloudMoveAxisLine(int axis, double change, const std::string& tail) {
    return {formatCut(160, "MOVE %c   %+.3f m   |   %s", axisLetter(axis)[0], change, tail.c_str()),
            kStatusGestureColour};
}

StatusLine cloudMoveLine(double dx, double dy, double dz, const std::string& tail) {
    return {formatCut(160, "MOVE   %+.3f  %+.3f  %+.3f m   |   %s", dx, dy, dz, tail.c_str()),
            kStatusGestureColour};
}

StatusLine cloudRotateLine(int axis, double degrees, const std::string& tail) {
    // The negative axis is caught here because axisLetter would clamp it to X.
    return {formatCut(160, "ROTATE about %c   %+.2f deg   |   %s", axis < 0 ? 'Z' : axisLetter(axis)[0],
                      degrees, tail.c_str()),
            kStatusGestureColour};
}

StatusLine cloudScaleLine(double factor, const std::string& tail) {
    return {formatCut(160, "SCALE   x %.4f   |   %s", factor, tail.c_str()), kStatusGestureColour};
}

StatusLine autoPlaneLine() {
    return {"AUTO PLANE  click a surface: fit plane + select slab island   Esc: exit",
            overlayRgba(255, 150, 220, 235)};
}

// The distance is the straight length of the offset: (3, 4, 0) reads "offset 5.000 m (dx 3.00 dy
// 4.00 dz 0.00)". The suffix stands before the cancel hint, so a long one pushes that hint towards
// the cut.
StatusLine moveToolTargetLine(bool duplicate, double dx, double dy, double dz, const std::string& suffix) {
    double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    return {formatCut(144, "%s  offset %.3f m (dx %.2f dy %.2f dz %.2f)%s   Esc: cancel",
                      statusMoveWord(duplicate), dist, dx, dy, dz, suffix.c_str()),
            statusMoveToolColour(duplicate)};
}

StatusLine moveToolPromptLine(bool duplicate, bool anchorSet, const std::string& suffix) {
    return {formatCut(144, "%s  click the origin point%s%s   Esc: cancel", statusMoveWord(duplicate),
                      anchorSet ? " ...then the target" : "", suffix.c_str()),
            statusMoveToolColour(duplicate)};
}

// The two flags are independent, giving four headings from "LINES MOVE" to "VERTEX EXTRUDE". The
// length is worked out from the unrounded components, so it can differ slightly from what the
// printed two decimals would give.
StatusLine grabMoveLine(bool vertex, bool extrude, double dx, double dy, double dz,
                        const std::string& suffix) {
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    return {
        formatCut(192, "%s %s  %.3f m (dx %.2f dy %.2f dz %.2f)%s   click/Enter: set, Esc: cancel",
                  vertex ? "VERTEX" : "LINES", extrude ? "EXTRUDE" : "MOVE", len, dx, dy, dz, suffix.c_str()),
        overlayRgba(255, 165, 40, 255)};
}

StatusLine firstPersonLine(float speed) {
    return {formatCut(96, "First-person - wheel: %.2f m/s (Esc releases)", double(speed)),
            overlayRgba(200, 210, 230, 230)};
}

StatusLine transientNoteLine(const std::string& note) {
    return {note, overlayRgba(120, 220, 255, 235)};
}

// Mode 3 is the face normal: it has its own heading and frame name, whatever the work plane, and
// borrows axis 2's colour because there are only three axis colours. The clamp also keeps the name
// non-empty, which taking its character [0] relies on.
StatusLine grabAxisLockLine(int mode, bool workPlaneActive) {
    int m = std::clamp(mode, 0, 3);
    const char* frame = m == 3 ? "face normal" : statusFrameName(workPlaneActive);
    return {formatCut(96, "%s %c  (%s)   same key: release", m == 3 ? "NORMAL LOCK" : "AXIS LOCK",
                      grabLockName(m)[0], frame),
            axisColour(std::min(m, 2), 235)};
}

StatusLine grabPlaneLockLine(int mode, bool workPlaneActive) {
    // Any mode below 4 would read as ZY, so this line is meant for a plane lock that is already
    // known to be on.
    int m = std::clamp(mode, 4, 6);
    return {formatCut(96, "PLANE LOCK %s  (%s)   same keys: release", grabLockName(m),
                      statusFrameName(workPlaneActive)),
            overlayRgba(255, 200, 40, 235)};
}

StatusLine lineAxisLockLine(int axis, bool workPlaneActive) {
    int a = std::clamp(axis, 0, 2);
    // Axis 2 is named the plane normal even when no work plane is active; the frame name is used
    // for axes 0 and 1 only.
    return {formatCut(80, "AXIS LOCK %c  (%s)   same key: release", axisLetter(a)[0],
                      a == 2 ? "plane normal" : statusFrameName(workPlaneActive)),
            axisColour(a, 255)};
}

// The digits are shown as typed and not parsed, so an unfinished "1." stays visible; the
// underscore after them marks where typing goes on.
StatusLine lineTypedLengthLine(const std::string& digits) {
    return {formatCut(112, "L %s_ m   Enter: place   Esc: clear", digits.c_str()), kStatusLineToolColour};
}

StatusLine lineTypedOffsetLine(const std::string& digits) {
    return {formatCut(112, "OFFSET %s_ m   Enter: place   Esc: clear", digits.c_str()), kStatusLineToolColour};
}

// The azimuth runs from +X towards +Y in -180..180 degrees, and the elevation is measured from the
// XY plane in -90..90. An offset of (3, 4, 5) reads L 7.071, az 53.1, el +45.0. A zero offset
// needs no special case, since atan2 of two zeros gives an angle and no division takes place.
StatusLine lineLengthLine(double dx, double dy, double dz, bool ortho) {
    const double deg = 180.0 / 3.14159265358979323846;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    double az = std::atan2(dy, dx) * deg;
    double el = std::atan2(dz, std::hypot(dx, dy)) * deg;
    // C2 B0 is the degree sign in UTF-8. A hex escape swallows every hex digit that follows it, so
    // a digit or a letter a to f must not be put directly after B0.
    return {formatCut(112, "L %.3f m   az %.1f\xC2\xB0   el %+.1f\xC2\xB0%s", len, az, el,
                      ortho ? "   ORTHO" : ""),
            kStatusLineToolColour};
}

StatusLine lineToolLine(int mode, size_t placed) {
    // The dimension takes three clicks (or two and a typed offset): the prompt follows them.
    if (mode == 5 && placed == 1)
        return {"DIMENSION  click the second end, then a third point sets the offset", kStatusLineToolColour};
    // With no point placed, the dimension falls through to its table prompt, as the other modes do
    // for any count.
    if (mode == 5 && placed >= 2)
        return {"DIMENSION  click the offset side, or type the offset (- flips) and press Enter",
                kStatusLineToolColour};
    return {lineToolPrompt(mode), kStatusLineToolColour};
}

// The box, brush and polygon lines share these colours, so the colour tells what the selection is
// for and not which shape draws it.
uint32_t pointToolColour(PointToolPurpose purpose) {
    switch (purpose) {
        case PointToolPurpose::Crop:
            return overlayRgba(255, 160, 40, 235);
        case PointToolPurpose::SelectPoints:
            return overlayRgba(255, 120, 210, 235);
        default:
            return overlayRgba(0, 230, 255, 235);
    }
}

// Only the crop text uses hideInside; for the other purposes it has no effect.
StatusLine pointBoxLine(PointToolPurpose purpose, bool hideInside) {
    std::string text;
    switch (purpose) {
        case PointToolPurpose::Crop:
            text = formatCut(160, "CROP BOX  drag a rectangle -> hide points %s (Esc cancels)",
                             statusHiddenSide(hideInside));
            break;
        case PointToolPurpose::SelectPoints:
            text = formatCut(160, "SELECT POINTS BOX  drag (Shift adds, Ctrl removes, Esc cancels)%s", "");
            break;
        default:
            text = formatCut(160, "BOX SELECT  drag a rectangle (Shift adds, Ctrl removes)%s", "");
            break;
    }
    return {text, pointToolColour(purpose)};
}

// The radius is printed without decimals, so a radius of 12.4 shows as 12 px. The purpose changes
// the colour alone.
StatusLine pointBrushLine(PointToolPurpose purpose, float radiusPixels) {
    return {formatCut(160,
                      "BRUSH SELECT POINTS  drag to paint, Ctrl+drag to erase   wheel: size (%.0f px, "
                      "Alt+wheel zooms)   "
                      "stays armed (Esc / R)",
                      double(radiusPixels)),
            pointToolColour(purpose)};
}

// Follows the same cases as pointBoxLine, with the clicks that add a point and close the outline
// in place of the drag. A purpose added to the enum lands in the default text and colour until it
// gets cases here, in pointBoxLine and in pointToolColour.
StatusLine pointPolygonLine(PointToolPurpose purpose, bool hideInside) {
    std::string text;
    switch (purpose) {
        case PointToolPurpose::Crop:
            text = formatCut(
                160,
                "CROP POLYGON  click: add point   right-click/Enter: close -> hide points %s (Esc cancels)",
                statusHiddenSide(hideInside));
            break;
        case PointToolPurpose::SelectPoints:
            text = formatCut(
                160,
                "SELECT POINTS POLYGON  click: add point   right-click/Enter: close (Shift adds, Ctrl "
                "removes)%s",
                "");
            break;
        default:
            text = formatCut(
                160,
                "POLYGON SELECT  click: add point   right-click/Enter: close   (Shift adds, Ctrl removes)%s",
                "");
            break;
    }
    return {text, pointToolColour(purpose)};
}

}  // namespace tolm
