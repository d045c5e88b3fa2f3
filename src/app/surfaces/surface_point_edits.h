// Editing 3D surfaces point by point from the desktop view: lasso selection of sample points,
// deleting points (re-mesh around the hole), setting points to one height, deleting whole
// surfaces. Each edit of the shared list records one undo step with the list as it was.
#pragma once

#include <vector>

#include <glm/vec2.hpp>

#include "drawing/drawing_undo.h"
#include "surfaces/surface_picking.h"

namespace tolm {

// Points of the selected surfaces inside the lasso (view pixels, even-odd rule) are added, or
// removed with remove; neither replaces the point selection. Returns the points inside.
int lassoSelectSurfacePoints(VrShared& shared, DrawingSelection& sel, const SurfacePickView& view,
                             const std::vector<glm::vec2>& polygon, bool add, bool remove);

// Deletes the selected points, surface by surface (one may refuse while another goes on);
// returns the number deleted. spacing is the resample grid spacing.
int deleteSurfacePoints(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, double spacing);

// Moves every selected point along its own surface's up direction to the height of the given
// point along its surface's up direction; returns the number moved.
int propagateSurfaceHeight(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, int surface, int vertex);

// Deletes the selected surfaces; returns how many were selected (the status names them).
int deleteSelectedSurfaces(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel);

}  // namespace tolm
