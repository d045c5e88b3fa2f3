/*
 * Checks the splash screen's off switch, its timeline, the drawn frames and the conversion to
 * premultiplied BGRA. Times are passed in as seconds, so no test waits for a clock.
 */
#include <gtest/gtest.h>

#include "shell/splash_frames.h"

TEST(SplashFrames, SwitchedOffOnlyByAValueNotStartingWithZero) {
    struct Case {
        const char* value;
        bool off;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases)
        EXPECT_EQ(tolm::splashDisabledBy(c.value), c.off) << (c.value ? c.value : "unset");
}

TEST(SplashFrames, TimelineEndsAtOnceOrAfterTheNextFullSecond) {
    tolm::SplashTimeline now;
    now.close(0.3, false);
    EXPECT_TRUE(now.ended(0.3));
    tolm::SplashTimeline finishing;
    // Closed at 0.3 with true, it plays past the next full second, 1.0, for one second more and
    // ends at 2.0.
    finishing.close(0.3, true);
    EXPECT_FALSE(finishing.ended(1.99));
    EXPECT_TRUE(finishing.ended(2.0));
    finishing.close(1.5, false);  // the first close decides
    EXPECT_FALSE(finishing.ended(1.6));

    EXPECT_EQ(tolm::splashFrameAt(0.0), 0);
    EXPECT_EQ(tolm::splashFrameAt(0.5), 30);
    // The animation repeats every second at 60 frames: 59.5 frames into the second round is cut
    // down to frame 59.
    EXPECT_EQ(tolm::splashFrameAt(1.0 + 59.5 / 60.0), 59);
    EXPECT_EQ(tolm::splashFadeAlpha(0.0), 255);
    // Half way through the 0.1 s fade the value is 127.5, which is rounded up here.
    EXPECT_EQ(tolm::splashFadeAlpha(0.05), 128);
    EXPECT_EQ(tolm::splashFadeAlpha(0.1), 0);
}

TEST(SplashFrames, FramesAreTheirOwnAndTransparentOutsideTheDisc) {
    std::vector<uint8_t> a, b;
    tolm::splashDrawFrame(0, 64, a);
    tolm::splashDrawFrame(15, 64, b);
    ASSERT_EQ(a.size(), 64u * 64u * 4u);
    EXPECT_NE(a, b);                            // the sweep moves
    EXPECT_EQ(a[3], 0);                         // a corner is transparent
    EXPECT_EQ(a[(32 * 64 + 32) * 4 + 3], 255);  // the middle is opaque
}

TEST(SplashFrames, PremultipliesIntoBgra) {
    const uint8_t rgba[8] = {200, 100, 50, 128, 10, 20, 30, 255};
    uint8_t bgra[8];
    tolm::splashPremultiply(rgba, 2, 255, bgra);
    // Red and blue change places and each colour is scaled by its alpha with integer division: 50
    // * 128 / 255 gives 25.
    EXPECT_EQ(bgra[0], 50 * 128 / 255);
    EXPECT_EQ(bgra[1], 100 * 128 / 255);
    EXPECT_EQ(bgra[2], 200 * 128 / 255);
    EXPECT_EQ(bgra[3], 128);
    EXPECT_EQ(bgra[4], 30);
    EXPECT_EQ(bgra[7], 255);
    // The third argument fades the whole image; at 0 even the opaque second pixel gets alpha 0.
    tolm::splashPremultiply(rgba, 2, 0, bgra);
    EXPECT_EQ(bgra[7], 0);
}
