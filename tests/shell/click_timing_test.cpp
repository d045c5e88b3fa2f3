#include <gtest/gtest.h>

#include <vector>

#include "shell/click_timing.h"

using namespace tolm;

namespace {

// One step: presses received (their stamps), then a frame that handles one press with `queued`
// presses still waiting; the count it should give.
struct Step {
    std::vector<double> received;
    size_t queued;
    float x, y;
    int count;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST(ClickTiming, CountsByWhenThePressesHappened) {
    const double dc = 0.30;
    const float dist = 6.0f;
    const std::vector<Case> cases = {
        // Both presses arrived in one slow frame and were handled frames apart: still a double.
        {"double in one slow frame", {{{10.0, 10.08}, 1, 5, 5, 1}, {{}, 0, 5, 5, 2}}},
        {"double over two frames", {{{10.0}, 0, 5, 5, 1}, {{10.2}, 0, 6, 5, 2}}},
        {"too late", {{{10.0}, 0, 5, 5, 1}, {{10.31}, 0, 5, 5, 1}}},
        {"too far", {{{10.0, 10.05}, 1, 5, 5, 1}, {{}, 0, 5, 12, 1}}},
        {"triple", {{{1.0, 1.1, 1.2}, 2, 0, 0, 1}, {{}, 1, 0, 0, 2}, {{}, 0, 0, 0, 3}}},
        // The third press is the first of a new pair once the time has run out.
        {"double then single", {{{1.0, 1.1}, 1, 0, 0, 1}, {{}, 0, 0, 0, 2}, {{2.0}, 0, 0, 0, 1}}},
        // A press the GUI dropped leaves its stamp behind; the next handled press skips it.
        {"dropped press", {{{1.0, 5.0}, 0, 0, 0, 1}, {{5.1}, 0, 0, 0, 2}}},
        // A press the platform never reported: no stamp, the GUI's count stands.
        {"unknown press", {{{}, 0, 0, 0, 0}, {{3.0}, 0, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        ClickTiming t;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            for (double r : s.received) notePress(t, 0, r);
            EXPECT_EQ(handledPressCount(t, 0, s.queued, s.x, s.y, dc, dist), s.count) << c.name << " step " << i;
            EXPECT_EQ(t.pending[0].size(), s.queued) << c.name << " step " << i;
        }
    }
}

TEST(ClickTiming, ButtonsApartAndOutOfRange) {
    ClickTiming t;
    notePress(t, 0, 1.0);
    notePress(t, 1, 1.05);
    notePress(t, 5, 1.05);
    EXPECT_EQ(handledPressCount(t, 1, 0, 0, 0, 0.3, 6), 1);
    EXPECT_EQ(handledPressCount(t, 0, 0, 0, 0, 0.3, 6), 1);
    EXPECT_EQ(handledPressCount(t, -1, 0, 0, 0, 0.3, 6), 0);
    // A stalled GUI keeps only the newest stamps.
    for (int i = 0; i < 200; ++i) notePress(t, 2, i);
    EXPECT_EQ(t.pending[2].size(), kMaxPendingPresses);
    EXPECT_EQ(handledPressCount(t, 2, 0, 0, 0, 0.3, 6), 1);
}
