// The Beta tools and Debug options decisions: see diagnostic_panels.h.
#include "panels/diagnostic_panels.h"

#include <algorithm>

#include "shell/vr_shared.h"

namespace tolm {

// With a session, a locked plane, 0 projected points and 0 edges, autoRun, project, clear and
// showCounts are on and the other gates are off. A negative projectedPoints turns clear and
// showCounts off as well.
EdgeFinderGates edgeFinderGates(bool vrRunning, bool planeLocked, int projectedPoints, int previewEdges) {
    EdgeFinderGates g;
    const bool ready = vrRunning && planeLocked;
    if (!vrRunning)
        g.hint = "Needs a running VR session.";
    else if (!planeLocked)
        g.hint = "Lock a work plane first (PLAN / Define plane).";
    g.autoRun = ready;
    g.project = ready;
    g.island = ready && projectedPoints >= 1;
    g.trace = ready && projectedPoints >= 1;
    g.simplify = ready && previewEdges >= 1;
    // Commit does not ask for a locked plane, and any edge count other than 0 opens it, a negative
    // one included.
    g.commit = vrRunning && previewEdges != 0;
    g.clear = vrRunning && projectedPoints >= 0;
    g.showCounts = projectedPoints >= 0;
    return g;
}

void requestEdgeFinderStep(VrShared& shared, int step) {
    // Storing the step before raising the counter means that a thread which sees the new count
    // also finds the new step.
    shared.betaStep.store(std::clamp(step, 1, 5));
    shared.betaStepRequests.fetch_add(1);
}

void setEdgeFinderEnabled(VrShared& shared, bool on) {
    shared.betaEdgeFinder.exchange(on);
    if (!on) shared.betaClearRequests.fetch_add(1);
}

float clampSplatScale(float v) {
    return std::clamp(v, 0.1f, 8.0f);
}
float clampFontScale(float v) {
    return std::clamp(v, 0.6f, 2.5f);
}
float clampHeadingScale(float v) {
    return std::clamp(v, 0.8f, 3.0f);
}

}  // namespace tolm
