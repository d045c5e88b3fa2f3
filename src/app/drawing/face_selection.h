// Faces are selected through their lines: a face counts as selected while every edge of it has
// a selected line lying on it, and a click on a face selects (adds, removes) the lines of its
// edges. A line lies on an edge when its two ends are the edge's ends, in either direction,
// within 1 mm.
#pragma once

#include <cstdint>
#include <vector>

#include "drawing/drawing_types.h"
#include "drawing/drawing_undo.h"

namespace tolm {

class VrShared;

// Whether the line lies on one of the face's edges.
bool lineOnFaceEdge(const LineSeg& line, const Face& face);
// Indices (ascending) of the lines that lie on an edge of the face.
std::vector<int32_t> linesOfFace(VrShared& shared, const Face& face);
// A click on face `face` with mode 0 replace, 1 add, 2 remove: the line selection takes, gains
// or loses the face's lines; the selected line ends are dropped and the status says what
// happened. False (nothing changed) for a face that does not exist.
bool toggleFaceSelection(VrShared& shared, DrawingSelection& sel, int32_t face, int mode);
// Once a frame: the faces whose every edge carries a selected line become sel.selectedFaces.
void selectFacesOfSelectedLines(VrShared& shared, DrawingSelection& sel);

}  // namespace tolm
