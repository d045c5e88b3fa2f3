// The 3D view's operations that tie the drawing's lines to the shared surfaces: select a
// surface's boundary or break lines, add the selected lines as break lines, split a break line
// with its drawing line, follow moved line ends.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"

namespace tolm {

// Selects the drawing lines of the selected surfaces' boundary (or break) lines; returns how many.
int selectSurfaceGuideLines(VrShared& shared, DrawingSelection& sel, bool boundary, bool add, std::string* reason);

// Adds the selected lines as break lines of the selected surfaces (one undo step); returns the
// segments added.
int setSurfaceBreakLines(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, double spacing,
                         std::string* reason);

// After a drawing line a-b was split at p: the same split in every surface's break lines. True
// when a surface changed (the caller's undo step then includes the surfaces).
bool splitSurfaceBreakLines(VrShared& shared, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p,
                            double spacing);

// After line ends moved from -> to: surfaces follow. True when a surface changed.
bool followMovedBreakLines(VrShared& shared, const std::vector<glm::dvec3>& from, const std::vector<glm::dvec3>& to,
                           double spacing);

}  // namespace tolm
