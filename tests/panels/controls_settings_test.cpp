// The Controls panel's mouse buttons: choosing the button the other one has swaps them.
#include <gtest/gtest.h>

#include "panels/controls_settings.h"

namespace {

TEST(ControlsSettings, OrbitAndPanSwapInsteadOfColliding) {
    struct Case {
        int orbit, pan, pick, orbitAfter, panAfter;
    } cases[] = {{0, 2, 2, 2, 0}, {0, 2, 1, 1, 2}, {1, 1, 0, 0, 1}, {0, 2, 9, 2, 0}, {5, 0, 0, 0, 2}};
    for (const Case& c : cases) {
        int orbit = c.orbit, pan = c.pan;
        tolm::chooseMouseButton(orbit, pan, c.pick);
        EXPECT_EQ(orbit, c.orbitAfter) << c.orbit << c.pan << c.pick;
        EXPECT_EQ(pan, c.panAfter) << c.orbit << c.pan << c.pick;
    }
}

}  // namespace
