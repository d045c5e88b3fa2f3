// Joining another project: its drawing, read in join mode, is moved by a shift and appended
// to the open drawing. Layers and control points whose names are taken already are not
// added again. The whole join is one undo step. GUI thread.
#pragma once

#include <cstddef>

#include "drawing/drawing_undo.h"
#include "project/project_format.h"

namespace tolm {

// Adds the shift to every world coordinate of the joined drawing (not to directions, nor to
// control-point picks, which are in their clouds' own coordinates).
void shiftJoinData(ProjectJoinData& data, const double shift[3]);

struct JoinCounts {
    size_t lines = 0, faces = 0, surfaces = 0, dimensions = 0;  // the drawn items joined
    size_t layersAdded = 0, controlPointsAdded = 0;
};

// Shifts data (when the shift is not zero) and appends it to the shared lists, each locked
// alone in the order layers, lines, faces, surfaces, dimensions, control points, each
// revision raised. With an undo history, one step takes the whole join back.
JoinCounts joinProjectData(VrShared& shared, ProjectJoinData& data, const double shift[3],
                           DrawingUndo* undo = nullptr);

}  // namespace tolm
