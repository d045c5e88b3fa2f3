// What is selected among the drawing's lines in a desktop 3D view: clicks on ends, lines and
// dimensions, the connected set or closed loop through a line, box and polygon selection, and
// the lines at the selected ends. The shared line selection and the view's own vertex
// selection move together; coincident ends (within 1 mm) are one vertex. GUI thread.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

#include "drawing/drawing_types.h"
#include "drawing/drawing_undo.h"
#include "drawing/view_picks.h"

namespace tolm {

// Modes: 0 replace, 1 add, 2 remove.
void clickSelect(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, int mode);
void toggleLineSelection(VrShared& s, DrawingSelection& sel, int32_t line);
void toggleVertexSelection(VrShared& s, DrawingSelection& sel, int32_t line, int32_t end);
void dropVerticesOfLine(const VrShared& s, DrawingSelection& sel, int32_t line);
void pruneVerticesOnSelectedLines(const VrShared& s, DrawingSelection& sel);

// Searches on a line list the caller holds. Every line touching the start through shared ends,
// ascending; the closed loop through the start in walking order, empty when the walk forks
// (at either end of the start too), dead-ends or the start has no length.
std::vector<int> connectedLineSet(const std::vector<LineSeg>& lines, int start);
std::vector<int> closedLineLoop(const std::vector<LineSeg>& lines, int start);

bool selectConnectedAtCursor(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, bool add);
int selectLoopAtCursor(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, bool add);

bool pointInPolygon2d(const std::vector<glm::vec2>& polygon, const glm::vec2& p);
void lassoSelectLines(VrShared& s, DrawingSelection& sel, const DrawView& v, const std::vector<glm::vec2>& polygon,
                      int mode);
// The line selection becomes the lines at the selected ends; the vertex selection empties.
void selectLinesAtSelectedVertices(VrShared& s, DrawingSelection& sel);

}  // namespace tolm
