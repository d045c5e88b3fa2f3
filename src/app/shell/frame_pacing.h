// The frame loop's decisions that need no window: how long to wait for events, when to show
// the window, the drawing signature and the load request of a queued cloud.
#pragma once

#include <cstdint>

namespace tolm {

struct EventWait {
    bool poll = true;      // glfwPollEvents
    double timeout = 0.0;  // else glfwWaitEventsTimeout(timeout)
};

struct EventWaitInputs {
    bool iconified = false;
    bool heavyJob = false;   // loader, rebuild, LAS save, VR, surface jobs, export, upload, CAD push
    bool animating = false;  // the turntable turns
    bool windowShown = false;
    bool automationClient = false;
    double secondsSinceInput = 0.0;
};

// Iconified: 1/30 s while a heavy job runs, else 0.25 s. Otherwise poll while anything moves
// or the window is still hidden, wait up to 0.1 s after 0.75 s without input, else poll.
EventWait chooseEventWait(const EventWaitInputs& in);

struct FirstShowInputs {
    int framesDrawn = 0;
    bool defaultProjectPending = false;
    bool projectJobRunning = false;
    bool layoutPending = false;
    double secondsSinceStart = 0.0;
};

// The hidden window is shown once 2 frames were drawn with nothing pending, or after 8 s.
bool shouldShowWindow(const FirstShowInputs& in);

// Dimensions revision x 10007 + lines revision x 1000003 + layers revision, wrapping.
uint64_t drawingSignature(uint64_t dimensionsRevision, uint64_t linesRevision, uint64_t layersRevision);

// The octree level of a Detail percentage: lround(percent / 100 x 20).
int loadLevel(int detailPercent);
// A point budget in points from millions; 64-bit, since the default 5000 M is past 2^32.
uint64_t loadBudgetPoints(int budgetMillions);

}  // namespace tolm
