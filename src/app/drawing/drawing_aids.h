// The small drawing aids the view's tools share: a dimension's handles, the perpendicular
// offset of a dimension line, deleting a dimension with the selection kept on the same items,
// the newest guide's removal, a saved plane's activation, and what Escape and Delete act on.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "drawing/drawing_undo.h"

namespace tolm {

class VrShared;

// Handle k of a dimension: 0 point a, 1 point b, any other k the label ((a + b) / 2 + offset).
glm::dvec3 dimensionHandle(const Dimension& d, int k);
// The offset of p from the midpoint of a-b without its component along a-b; the plain offset
// from the midpoint when a and b (nearly) coincide.
glm::dvec3 perpFromSegment(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p);

// Removes dimension n (one undo step) and keeps the selected dimension on the same item: none
// when it was n, one lower when it came after n. False, with nothing changed, when n is out of
// range.
bool deleteDimension(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, int n);

// The newest construction guide goes, under the guides mutex (no revision change).
void removeLastGuide(VrShared& shared);

// Saved plane n: its normal, point and roll, read under the saved-planes mutex; false when n is
// out of range. The caller makes it the active plane with the normal exactly as given.
bool savedPlaneAt(const VrShared& shared, int n, WorkPlane* out);

// Deletes saved plane n: when it is the active one, the work plane goes off first; a later
// active plane stays the same plane (its index one lower); the last section slab going with it
// is reported through slabDropped. False when n is out of range.
bool deleteSavedPlane(VrShared& shared, int n, bool* slabDropped);

// Escape: the selected vertices, faces and surface points (or, with none, the surfaces) and
// the line selection are cleared.
void escapeDrawingSelection(VrShared& shared, DrawingSelection& sel);

// What Delete acts on, the first that applies.
enum class DeleteTarget {
    none,
    pointBatchBack,  // Shift: the last deleted points come back
    dimension,
    surfacePoints,
    surfaces,
    faces,
    points,
    vertices,
    lines
};
DeleteTarget deleteTarget(bool shift, bool cloudCurrent, const DrawingSelection& sel, int selectedLines,
                          int selectedPoints);

}  // namespace tolm
