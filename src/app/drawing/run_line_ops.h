// The desktop's entry points to the line operations: one numbered operation on the shared lines
// and selection with the line-op settings (faces and 3D surfaces following a deletion, one undo
// step, the hand-over to the VR thread while a session runs), the two-click duplicate and move,
// and the weld of nearby selected ends. GUI thread.
#pragma once

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"
#include "drawing/line_ops.h"

namespace tolm {

// origin: the current cloud's origin (zero without a cloud); surfaceSpacing: the sample
// spacing a 3D surface is rebuilt with when one of its break lines goes.
void runLineOp(DrawingUndo& u, VrShared& s, DrawingSelection& sel, const glm::dvec3& origin, double surfaceSpacing,
               int op);
void duplicateSelectedLines(DrawingUndo& u, VrShared& s, const glm::dvec3& offset);
void moveSelectedLines(DrawingUndo& u, VrShared& s, const glm::dvec3& delta);
void weldSelectedEnds(DrawingUndo& u, VrShared& s, double tolerance);

// Selected ends within the tolerance of a cluster's first end (never the other end of the same
// line) move to their cluster's mean; true when an end moved.
bool weldLineEnds(std::vector<LineSeg>& lines, const std::vector<int32_t>& selection, double tolerance);

}  // namespace tolm
