/*
 * Every function here works from its arguments alone and reads no clock, window or stored state,
 * so equal inputs give equal answers.
 */
#include "shell/frame_pacing.h"

#include <cmath>

namespace tolm {

EventWait chooseEventWait(const EventWaitInputs& in) {
    // Tested first, so an iconified window waits even when animating or serving an automation
    // client.
    if (in.iconified) return {false, in.heavyJob ? 1.0 / 30.0 : 0.25};
    if (in.heavyJob || in.animating || !in.windowShown || in.automationClient) return {true, 0.0};
    if (in.secondsSinceInput > 0.75) return {false, 0.1};
    return {true, 0.0};
}

bool shouldShowWindow(const FirstShowInputs& in) {
    if (in.framesDrawn >= 2 && !in.defaultProjectPending && !in.projectJobRunning && !in.layoutPending)
        return true;
    return in.secondsSinceStart > 8.0;
}

uint64_t drawingSignature(uint64_t dimensionsRevision, uint64_t linesRevision, uint64_t layersRevision) {
    return dimensionsRevision * 10007u + linesRevision * 1000003u + layersRevision;
}

int loadLevel(int detailPercent) {
    return static_cast<int>(std::lround(detailPercent / 100.0 * 20.0));
}

// The cast comes before the multiplication, keeping 5000 million from overflowing an int.
uint64_t loadBudgetPoints(int budgetMillions) {
    return budgetMillions > 0 ? static_cast<uint64_t>(budgetMillions) * 1000000u : 0u;
}

}  // namespace tolm
