// The numbered operations on the drawing's lines: delete, duplicate, array, mirror, offset,
// trim, extend, fillet and move to a layer. They change a line list and selection handed in by
// the caller, who holds their mutexes and records undo, revisions and status.
#pragma once

#include <cstdint>
#include <vector>

#include "drawing/drawing_types.h"

namespace tolm {

enum LineOp : int32_t {
    kLineOpDelete = 0,
    kLineOpDuplicate = 1,
    kLineOpArray = 2,
    kLineOpMirror = 3,
    kLineOpOffset = 4,
    kLineOpClearSelection = 5,
    kLineOpTrim = 6,
    kLineOpExtend = 7,
    kLineOpFillet = 8,
    kLineOpSelectAll = 9,
    kLineOpToLayer = 10,
};

struct LineOpParams {
    int32_t op = 0;
    float offset[3] = {0, 0, 0};  // duplicate's translation, array's step
    int32_t count = 1;            // array copies; below 1 counts as 1
    int32_t axis = 0;             // mirror axis, clamped to 0..2
    float distance = 0.0f;        // offset distance, fillet radius
    bool usePlane = false;        // mirror in the plane; offset within it
    float planePoint[3] = {0, 0, 0};  // relative to the origin
    float planeNormal[3] = {0, 0, 1};
    const char* layer = nullptr;  // op 10
};

// True when the lines changed. Geometry is computed in doubles relative to the origin, so
// survey coordinates keep their millimetres.
bool applyLineOp(std::vector<LineSeg>& lines, std::vector<int>& selection, const double origin[3],
                 const LineOpParams& p);

}  // namespace tolm
