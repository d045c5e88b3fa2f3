// Which handle of the pivot gizmo a press takes. The view's click and the automation's report
// of where a test can grab a handle ask the same rule, so a reported handle is one a press
// there really drags.
#pragma once

#include <glm/vec2.hpp>

#include "cloudstore/cloud_gesture.h"

namespace tolm {

// 6 a scale cube (only with cubes shown, 9 px), else 0..2 the first arrow within 7 px of its
// shaft, else 3..5 the first ring within 6 px of a visible segment; -1 none. The centre's own
// click (10 px) is the caller's, tested first.
int pivotGizmoHandleAt(const PivotGizmoLayout& L, glm::vec2 p, bool cubes);

}  // namespace tolm
