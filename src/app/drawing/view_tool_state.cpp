// Resets of the view's tool state: see view_tool_state.h.
#include "drawing/view_tool_state.h"

namespace tolm {

void resetToolPoints(ViewToolState& s) {
    for (int i = 0; i < 2; ++i) {
        s.toolPoints[i].clear();
        s.toolPointCount[i] = 0;
    }
    s.toolHover = -1;
}

void resetKnife(ViewToolState& s) {
    s.knifeCount = 0;
    s.knifeActive = -1;
    s.knifePath.clear();
    s.knifePending = false;
}

void resetLineTool(ViewToolState& s) {
    s.chainOn = false;
    s.linePoints.clear();
    s.typedInput.clear();
    s.lineIndexA = -1;
    s.lineIndexB = -1;
    s.axisLock = -1;
}

bool lineToolAnchor(const ViewToolState& s, glm::dvec3* out) {
    // The chain counts only for shape kind 0; other kinds use their last collected point even
    // while chainOn is set.
    if (s.shapeKind == 0 && s.chainOn) {
        *out = s.chainPoint;
        return true;
    }
    if (s.linePoints.empty()) return false;
    *out = s.linePoints.back();
    return true;
}

void stopViewJob(ViewJob& job) {
    // A worker that has already finished is still joinable and must be joined before its thread
    // object can be reused. The flags are cleared after the join, when the worker can no longer
    // write them, and stop is lowered for the next run.
    if (job.worker.joinable()) {
        job.stop.store(true);
        job.worker.join();
    }
    job.stop.store(false);
    job.running.store(false);
    job.done.store(false);
}

}  // namespace tolm
