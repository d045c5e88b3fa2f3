/*
 * Checks the choices that pace the main loop: whether to poll or sleep for events, when the window
 * first appears, and the numbers behind redraw and load requests. Each function decides from its
 * arguments alone, so a test fills in an input struct and reads the answer.
 */
#include <gtest/gtest.h>

#include "shell/frame_pacing.h"

// Being iconified outranks the heavy job: the same load that polls in an open window sleeps 1/30 s
// here. Otherwise a single reason to move is enough to poll, even after 5 s without input.
TEST(FramePacing, EventWaitFollowsWhatMoves) {
    struct Case {
        const char* name;
        tolm::EventWaitInputs in;
        bool poll;
        double timeout;
    } cases[] = {
        {"iconified, loading", {true, true, false, true, false, 5.0}, false, 1.0 / 30.0},
        {"iconified, idle", {true, false, false, true, false, 5.0}, false, 0.25},
        {"heavy job", {false, true, false, true, false, 5.0}, true, 0.0},
        {"turntable", {false, false, true, true, false, 5.0}, true, 0.0},
        {"still hidden", {false, false, false, false, false, 5.0}, true, 0.0},
        {"automation client", {false, false, false, true, true, 5.0}, true, 0.0},
        {"idle for 1 s", {false, false, false, true, false, 1.0}, false, 0.1},
        {"input just now", {false, false, false, true, false, 0.5}, true, 0.0},
    };
    for (const Case& c : cases) {
        tolm::EventWait w = tolm::chooseEventWait(c.in);
        EXPECT_EQ(w.poll, c.poll) << c.name;
        // The timeout matters only when sleeping, so the 0.0 in polling cases is not checked.
        if (!c.poll) {
            EXPECT_DOUBLE_EQ(w.timeout, c.timeout) << c.name;
        }
    }
}

TEST(FramePacing, WindowShowsAfterTwoSettledFramesOrEightSeconds) {
    tolm::FirstShowInputs in;
    in.framesDrawn = 1;
    EXPECT_FALSE(tolm::shouldShowWindow(in));
    in.framesDrawn = 2;
    EXPECT_TRUE(tolm::shouldShowWindow(in));
    in.defaultProjectPending = true;
    EXPECT_FALSE(tolm::shouldShowWindow(in));
    in.secondsSinceStart = 8.5;  // a default project that never settles
    EXPECT_TRUE(tolm::shouldShowWindow(in));
    in = {};
    // Fifty frames do not make up for a pending layout; the reset above also put the elapsed time
    // back.
    in.framesDrawn = 50;
    in.layoutPending = true;
    EXPECT_FALSE(tolm::shouldShowWindow(in));
}

TEST(FramePacing, SignatureAndLoadRequest) {
    EXPECT_EQ(tolm::drawingSignature(1, 1, 1), 10007u + 1000003u + 1u);
    EXPECT_EQ(tolm::drawingSignature(0, ~0ull, 0), ~0ull * 1000003u);  // wraps, never traps
    EXPECT_EQ(tolm::loadLevel(100), 20);
    EXPECT_EQ(tolm::loadLevel(50), 10);
    EXPECT_EQ(tolm::loadLevel(1), 0);
    // The default budget is past 32 bits.
    EXPECT_EQ(tolm::loadBudgetPoints(5000), 5000000000ull);
    // A negative count must give 0; cast straight to unsigned it would become an enormous budget.
    EXPECT_EQ(tolm::loadBudgetPoints(0), 0u);
    EXPECT_EQ(tolm::loadBudgetPoints(-3), 0u);
}
