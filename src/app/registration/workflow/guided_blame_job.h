// The layout test a guided run's end weighs its sure joins by (guidedBlamedLinks), run on a
// thread of its own: on eight scans of 20 M points it took 0.4 s of the window's time as the run
// closed. The run's scans are gathered on the window first; the thread only tests them, and the
// window puts the links it blames in doubt once it lands, as the test on the window did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/job_thread.h"
#include "registration/workflow/guided_layout.h"

namespace tolm {

struct GuidedBlameJob : JobThread {
    GuidedRunScans scans;                 // the run's scans as it closed (the tested ones point in)
    std::vector<GuidedLayoutScan> tested; // the scans a sure link holds
    std::vector<CloudLink> sure;          // the run's joins without doubt
    uint64_t anchor = 0;                  // the scan the run's result stands on
    std::vector<GuidedContradictedLink> blamed;  // left by the thread
    std::string failure;
    ~GuidedBlameJob() { stop(); }
    // Tests the layout on the thread; false with the reason when it cannot start.
    bool start(std::string* error);
    // The same test on the caller's thread (a thread that could not start).
    void runHere();
};

}  // namespace tolm
