/*
 * Queues the time of each press per button and turns it into a click count once a frame handles
 * that press, by comparing it with the last handled press of the same button.
 */
#include "shell/click_timing.h"

namespace tolm {

void notePress(ClickTiming& t, int button, double time) {
    if (button < 0 || button >= kTimedButtons) return;
    std::deque<double>& q = t.pending[button];
    q.push_back(time);
    while (q.size() > kMaxPendingPresses) q.pop_front();
}

int handledPressCount(ClickTiming& t, int button, size_t queued, float x, float y, double maxTime, float maxDist) {
    if (button < 0 || button >= kTimedButtons) return 0;
    std::deque<double>& q = t.pending[button];
    if (q.size() <= queued) return 0;
    // With stamps 1.0, 1.2, 1.5 and queued 1, index 3 - 1 - 1 = 1 picks 1.2; the erase then leaves
    // only 1.5.
    const double time = q[q.size() - queued - 1];
    q.erase(q.begin(), q.end() - static_cast<std::ptrdiff_t>(queued));
    const float dx = x - t.lastX[button], dy = y - t.lastY[button];
    const bool repeat = t.lastCount[button] > 0 && time - t.lastTime[button] < maxTime && time >= t.lastTime[button] &&
                        dx * dx + dy * dy < maxDist * maxDist;
    const int count = repeat ? t.lastCount[button] + 1 : 1;
    t.lastTime[button] = time;
    t.lastX[button] = x;
    t.lastY[button] = y;
    t.lastCount[button] = count;
    return count;
}

}  // namespace tolm
