// The line tool of a desktop 3D view: what one click does for each of its ten shapes, how the
// clicked points become outline segments, and the typed length or offset. GUI thread; edits go
// through the adders, one undo step each.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "drawing/view_picks.h"
#include "drawing/view_tool_state.h"

namespace tolm {

class VrShared;
struct DrawingUndo;

// Shapes in the order of the Draw / Edit panel; the digit key of each is its index + 1 (0 for
// Point info).
enum LineToolShape : int {
    kShapeLine = 0,
    kShapeRectangle = 1,
    kShapeCircle3 = 2,
    kShapeCircleCentre = 3,
    kShapeArc3 = 4,
    kShapeDimension = 5,
    kShapePolyline = 6,
    kShapeSpline = 7,
    kShapeMeasure = 8,
    kShapePointInfo = 9,
};
inline constexpr int kLineToolShapeCount = 10;
const char* lineToolShapeName(int shape);

// Outline segments (world) of a shape's points; Measure and Point info outline as a line.
void shapeOutline(const VrShared& s, const DrawView& v, int shape, const std::vector<glm::dvec3>& points,
                  std::vector<Seg3d>& out);

// One click of the line tool at a snapped or locked point; ortho is the Shift state.
void drawToolClick(DrawingUndo& u, VrShared& s, const DrawView& v, ViewToolState& t, glm::dvec3 point, bool ortho);

// Polyline or Spline with at least two points: their outline becomes lines; the points go.
// False (nothing changed) otherwise.
bool commitShape(DrawingUndo& u, VrShared& s, const DrawView& v, ViewToolState& t);

// Typing is open once the shape has a point, or a Line chain runs.
bool lineToolTypingEnabled(const ViewToolState& t);
// One typed character: digits, "." and "," (stored as "."), and a leading "-" for a dimension
// offset; at most 12 characters. False when it was not taken.
bool lineToolTypeChar(ViewToolState& t, unsigned c);
// The typed text as a number, "C" locale; "." alone and an empty text read as 0.
double typedNumber(const std::string& text);
// The point the typed length L places from the anchor toward the cursor; false when L or the
// direction is (nearly) zero.
bool typedLengthPoint(const glm::dvec3& anchor, const glm::dvec3& cursor, double length, glm::dvec3* out);
// A digit key choosing a shape (1..9 then 0 for the tenth); -1 for other keys.
int shapeForDigit(int digit);

}  // namespace tolm
