// Double clicks timed by when the presses happened. The GUI library times a click by the frame
// that handles it, and it hands queued input out one change per frame, so on a slow frame a
// genuine double click comes out as two single clicks. The platform's press callback stamps
// each press as it arrives; the frame that handles a press looks its stamp up here.
#pragma once

#include <cstddef>
#include <deque>

namespace tolm {

constexpr int kTimedButtons = 3;  // left, right, middle

struct ClickTiming {
    // Stamps of presses received and not yet handled by a frame, oldest first.
    std::deque<double> pending[kTimedButtons];
    // The last handled press: its stamp, position and click count (0: none yet).
    double lastTime[kTimedButtons] = {};
    float lastX[kTimedButtons] = {}, lastY[kTimedButtons] = {};
    int lastCount[kTimedButtons] = {};
};

// More are never waiting unless frames stopped; the oldest go first.
constexpr size_t kMaxPendingPresses = 64;

// A press of button received at time (seconds).
void notePress(ClickTiming& t, int button, double time);

// A frame handled a press of button at (x, y) with `queued` later presses still waiting for
// their frames. The press is the newest received but `queued`; earlier unhandled stamps belong
// to presses the GUI dropped and go with it. Returns its click count: one more than the last
// press's when it came within maxTime seconds and maxDist pixels of it, else 1; 0 when no stamp
// is known for it (the caller keeps the GUI's own count).
int handledPressCount(ClickTiming& t, int button, size_t queued, float x, float y, double maxTime, float maxDist);

}  // namespace tolm
