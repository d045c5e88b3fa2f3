// The shapes end by themselves when their last point arrives, except Line (a chain the frame
// ends), Polyline and Spline (committed by Enter or a right click).
#include "drawing/line_tool.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "drawing/draw_constraints.h"
#include "drawing/drawing_add.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Collects clicked points per shape in the view's tool state and turns a finished set into lines,
// a dimension or a marker through the adders. Outlines are built in single precision around the
// view origin and returned to world coordinates in doubles. A dimension stores its offset from the
// midpoint without the part along the measured line: for a = (0,0,0), b = (4,0,0), c = (3,2,0) the
// raw offset (1,2,0) becomes (0,2,0). Typed text is filtered one character at a time and later
// read as a length or offset.
void lineToolAddDimension(DrawingUndo& u, VrShared& s, const glm::dvec3& a, const glm::dvec3& b,
                          const glm::dvec3& c) {
    glm::dvec3 off = c - (a + b) * 0.5;
    const glm::dvec3 ab = b - a;
    const double ll = glm::dot(ab, ab);
    if (ll > 1e-18) off -= ab * (glm::dot(off, ab) / ll);
    const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, po[3] = {off.x, off.y, off.z};
    addDimension(u, s, pa, pb, po);
}

void lineToolAddOutline(DrawingUndo& u, VrShared& s, const DrawView& v, int shape,
                        const std::vector<glm::dvec3>& points) {
    std::vector<Seg3d> segs;
    shapeOutline(s, v, shape, points, segs);
    // An outline without segments never reaches the adder, so it leaves the drawing untouched.
    if (!segs.empty()) addSegmentsAsLines(u, s, segs);
}

}  // namespace

const char* lineToolShapeName(int shape) {
    // Indexed by the shape value, so the order must follow LineToolShape; an entry left out at the
    // end would be a null pointer.
    static const char* const kNames[kLineToolShapeCount] = {
        "Line (1)",    "Rectangle (2)", "Circle - 3 points (3)", "Circle - centre+radius (4)", "Arc - 3 points (5)",
        "Dimension (6)", "Polyline (7)", "Spline (8)",            "Measure (9)",                "Point info (0)"};
    if (shape < 0 || shape >= kLineToolShapeCount) return "";
    return kNames[shape];
}

void shapeOutline(const VrShared& s, const DrawView& v, int shape, const std::vector<glm::dvec3>& points,
                  std::vector<Seg3d>& out) {
    out.clear();
    if (points.empty()) return;
    std::vector<glm::vec3> local;
    local.reserve(points.size() + 1);
    // Subtracting the origin in doubles before narrowing to float keeps small details that large
    // coordinates would lose.
    for (const glm::dvec3& p : points) local.push_back(glm::vec3(p - v.origin));
    // Centre and radius do not fix the circle's plane, so a third point is derived from a normal:
    // the work plane's if it is on and has a usable normal, else the direction toward the eye.
    if (shape == kShapeCircleCentre && local.size() == 2) {
        glm::vec3 n(0, 0, 1);
        bool fromPlane = false;
        if (s.workPlaneOn.load()) {
            glm::vec3 pn;
            {
                std::lock_guard<RankedMutex> g(s.workPlane.mutex);
                pn = glm::vec3(s.workPlane.n[0], s.workPlane.n[1], s.workPlane.n[2]);
            }
            if (glm::length(pn) > 1e-6f) {
                n = glm::normalize(pn);
                fromPlane = true;
            }
        }
        if (!fromPlane) {
            const glm::vec3 p0e = glm::vec3(v.vm.model * glm::vec4(local[0], 1.0f));
            // The eye is compared in the model's transformed space, so the inverse of the matrix's
            // 3x3 part brings the direction back to the points' own space.
            glm::vec3 toEye = glm::inverse(glm::mat3(v.vm.model)) * (v.eye - p0e);
            if (glm::length(toEye) > 1e-6f) n = glm::normalize(toEye);
        }
        const glm::vec3 w = glm::cross(n, local[1] - local[0]);
        // The cross product is a second radius at a right angle: normal (0,0,1) and radius (2,0,0)
        // give (0,2,0). It vanishes when the radius is zero or parallel to the normal, and a unit
        // step along x stands in.
        local.push_back(glm::length(w) >= 1e-6f ? local[0] + w : local[0] + glm::vec3(1, 0, 0));
    }
    const int kind = (shape == kShapeMeasure || shape == kShapePointInfo) ? 0 : shape;
    std::vector<Seg3f> segs;
    buildShapeOutline(kind, local, segs);
    out.reserve(segs.size());
    for (const Seg3f& sg : segs) {
        const glm::dvec3 a = glm::dvec3(sg.a) + v.origin, b = glm::dvec3(sg.b) + v.origin;
        Seg3d d;
        d.a[0] = a.x, d.a[1] = a.y, d.a[2] = a.z;
        d.b[0] = b.x, d.b[1] = b.y, d.b[2] = b.z;
        out.push_back(d);
    }
}

void drawToolClick(DrawingUndo& u, VrShared& s, const DrawView& v, ViewToolState& t, glm::dvec3 point, bool ortho) {
    glm::dvec3 prev;
    const bool hasPrev = lineToolAnchor(t, &prev);
    // An axis lock has priority over ortho, and the first point has no anchor to constrain
    // against.
    if (ortho && hasPrev && t.axisLock < 0) point = orthoConstrain(s, prev, point);
    // The lock lasts for one click, whatever the shape.
    t.axisLock = -1;
    auto& pts = t.linePoints;
    switch (t.shapeKind) {
    case kShapeLine:
        // The first click just sets the chain's start; each later one adds a line and becomes the
        // next start, so four clicks make three lines.
        if (t.chainOn) {
            Seg3d seg;
            seg.a[0] = t.chainPoint.x, seg.a[1] = t.chainPoint.y, seg.a[2] = t.chainPoint.z;
            seg.b[0] = point.x, seg.b[1] = point.y, seg.b[2] = point.z;
            addSegmentsAsLines(u, s, {seg});
        }
        t.chainPoint = point;
        t.chainOn = true;
        break;
    case kShapeRectangle:
    case kShapeCircle3:
    case kShapeArc3:
    case kShapeCircleCentre: {
        pts.push_back(point);
        const size_t need = t.shapeKind == kShapeCircleCentre ? 2 : 3;
        if (pts.size() >= need) {
            // The points are copied and cleared before the outline is added, so the tool is
            // already ready for the next shape when the adder runs.
            const std::vector<glm::dvec3> done = pts;
            pts.clear();
            lineToolAddOutline(u, s, v, t.shapeKind, done);
        }
        break;
    }
    case kShapeDimension:
        pts.push_back(point);
        if (pts.size() >= 3) {
            const glm::dvec3 a = pts[0], b = pts[1], c = pts[2];
            pts.clear();
            // Otherwise a typed offset would carry over into the next dimension.
            t.typedInput.clear();
            lineToolAddDimension(u, s, a, b, c);
        }
        break;
    case kShapePolyline:
    case kShapeSpline:
        pts.push_back(point);
        break;
    case kShapeMeasure:
        pts.push_back(point);
        if (pts.size() >= 2) {
            // The result stays in the tool state for display; nothing is added to the drawing.
            t.measureA = pts[0];
            t.measureB = pts[1];
            t.measureShown = true;
            pts.clear();
        }
        break;
    case kShapePointInfo:
        pts.push_back(point);
        if (pts.size() >= 2) {
            const double a[3] = {pts[0].x, pts[0].y, pts[0].z}, b[3] = {pts[1].x, pts[1].y, pts[1].z};
            pts.clear();
            addPointMarker(u, s, a, b);
        }
        break;
    default:
        break;
    }
}

bool commitShape(DrawingUndo& u, VrShared& s, const DrawView& v, ViewToolState& t) {
    if ((t.shapeKind != kShapePolyline && t.shapeKind != kShapeSpline) || t.linePoints.size() < 2) return false;
    const std::vector<glm::dvec3> done = t.linePoints;
    t.linePoints.clear();
    lineToolAddOutline(u, s, v, t.shapeKind, done);
    return true;
}

bool lineToolTypingEnabled(const ViewToolState& t) {
    // A Line chain keeps its anchor in chainPoint and leaves linePoints empty, hence the second
    // test.
    return !t.linePoints.empty() || (t.shapeKind == kShapeLine && t.chainOn);
}

bool lineToolTypeChar(ViewToolState& t, unsigned c) {
    if (t.typedInput.size() >= 12) return false;
    if (c >= '0' && c <= '9') {
        t.typedInput.push_back(char(c));
    } else if (c == '.' || c == ',') {
        // A second separator is accepted here; typedNumber then stops at it.
        t.typedInput.push_back('.');
    } else if (c == '-' && t.typedInput.empty() && t.shapeKind == kShapeDimension && t.linePoints.size() == 2) {
        // A sign makes sense once both measured points are set and the offset is being typed, and
        // just as the first character.
        t.typedInput.push_back('-');
    } else {
        return false;
    }
    return true;
}

double typedNumber(const std::string& text) {
    // from_chars reads the "C" form whatever the locale; "." or "-" alone fail and read as 0.
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    // Parsing ends at the first character that does not fit, so "1.2.3" reads as 1.2.
    if (std::from_chars(first, last, value).ec != std::errc()) return 0.0;
    return value;
}

bool typedLengthPoint(const glm::dvec3& anchor, const glm::dvec3& cursor, double length, glm::dvec3* out) {
    const glm::dvec3 d = cursor - anchor;
    const double len = glm::length(d);
    // Written as negated comparisons so that NaN is rejected too. With anchor (0,0,0), cursor
    // (3,4,0) and length 10, len is 5 and the point becomes (6,8,0).
    if (!(length > 1e-6) || !(len > 1e-9)) return false;
    *out = anchor + d * (length / len);
    return true;
}

int shapeForDigit(int digit) {
    if (digit == 0) return kShapePointInfo;
    // Key 7 gives 6, the polyline; key 0 was handled above because it stands for the last shape,
    // not the first.
    if (digit >= 1 && digit <= 9) return digit - 1;
    return -1;
}

}  // namespace tolm
