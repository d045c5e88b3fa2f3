/*
 * Checks the limits put on settings as they are copied out of the shared block, and the small
 * helpers that tidy camera pitch, mouse buttons and colours. Pulling clamps just the copy;
 * publishing is what carries the clamped values back.
 */
#include <gtest/gtest.h>

#include "project/settings_copies.h"

using namespace tolm;

TEST(AnalysisSettings, PulledClampedAndPublishedBack) {
    VrShared s;
    AnalysisSettings start;
    pullAnalysisSettings(s, start);
    EXPECT_EQ(start.spec2dMsCxMinPts, 100);
    EXPECT_EQ(start.spec2dDensRamp, -1);

    // 9.6 becoming 10 shows rounding rather than cutting off; 2e7 meets the upper limit.
    struct Case {
        float minPts;
        int32_t want;
    } cases[] = {{9.6f, 10}, {2500.4f, 2500}, {2e7f, 1000000}};
    for (const Case& c : cases) {
        s.spec2dMsCxMinPts = c.minPts;
        AnalysisSettings a;
        pullAnalysisSettings(s, a);
        EXPECT_EQ(a.spec2dMsCxMinPts, c.want);
    }
    s.spec2dDensRamp = -5;
    s.spec2dNrmHue = 500;
    s.spec2dMsKeep = 10;
    s.spec2dDensK = 100;
    // The block still holds 2e7 from the last case, which is why publishing this copy writes
    // 1000000 at the end.
    AnalysisSettings a;
    pullAnalysisSettings(s, a);
    EXPECT_EQ(a.spec2dDensRamp, -1);
    EXPECT_EQ(a.spec2dNrmHue, 180.0f);
    EXPECT_EQ(a.spec2dMsKeep, 50.0f);
    EXPECT_EQ(a.spec2dDensK, 64);
    // The block keeps the file's values until the next publish writes the clamped copies.
    EXPECT_EQ(s.spec2dDensRamp.load(), -5);
    publishAnalysisSettings(a, s);
    EXPECT_EQ(s.spec2dDensRamp.load(), -1);
    EXPECT_EQ(s.spec2dMsCxMinPts.load(), 1000000.0f);
}

TEST(ViewCopies, PitchButtonsAndColours) {
    // 1.57 lies just below the limit and still comes back as the limit, so near values snap to it;
    // 1.5 is left alone.
    EXPECT_EQ(clampCameraPitch(1.57f), 1.5707963f);
    EXPECT_EQ(clampCameraPitch(-1.6f), -1.5707963f);
    EXPECT_EQ(clampCameraPitch(1.5f), 1.5f);
    struct Buttons {
        int32_t orbit, pan, wantOrbit, wantPan;
    } cases[] = {{0, 0, 0, 2}, {2, 2, 2, 0}, {1, 2, 1, 2}, {5, -3, 2, 0}, {1, 1, 1, 2}};
    // Taken by value, because the call changes both buttons in place. When they clash, pan gives
    // way: 1 and 1 become 1 and 2, 2 and 2 become 2 and 0.
    for (Buttons b : cases) {
        fixMouseButtons(b.orbit, b.pan);
        EXPECT_EQ(b.orbit, b.wantOrbit);
        EXPECT_EQ(b.pan, b.wantPan);
    }
    float rgb[3];
    colourToRgb(790294u, rgb);  // 0x0C0F16
    EXPECT_FLOAT_EQ(rgb[0], 12 / 255.0f);
    EXPECT_FLOAT_EQ(rgb[1], 15 / 255.0f);
    EXPECT_FLOAT_EQ(rgb[2], 22 / 255.0f);
}
