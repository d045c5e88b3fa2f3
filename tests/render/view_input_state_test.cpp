/*
 * Checks the state behind clicks and snap switches, with frame numbers and times passed in by hand
 * so that no window is needed. A consumed click is stored as a frame number and so lapses on the
 * next frame without a reset. The snap switches themselves live in ViewSettings; SnapFlags holds
 * pointers to them, so chip clicks and keys change the settings directly, while ViewSnapState
 * keeps the suspension and the last flash.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "render/view_input_state.h"

namespace {

TEST(ViewClickState, ConsumedClicksExpireByThemselves) {
    tolm::ViewClickState s;
    EXPECT_FALSE(tolm::clickConsumed(s, 0));
    // The last argument says the button is still down, so the click stays held until a release
    // step ends it.
    tolm::consumeClick(s, 10, true);
    EXPECT_TRUE(tolm::clickConsumed(s, 10));
    EXPECT_FALSE(tolm::clickConsumed(s, 11));
    // Held: the release frame counts as consumed too.
    tolm::clickReleaseStep(s, 11, false);
    EXPECT_TRUE(s.clickHeld);
    tolm::clickReleaseStep(s, 14, true);
    EXPECT_FALSE(s.clickHeld);
    EXPECT_TRUE(tolm::clickConsumed(s, 14));
    // A release without a held click changes nothing.
    tolm::clickReleaseStep(s, 20, true);
    EXPECT_FALSE(tolm::clickConsumed(s, 20));
    s.doubleClickUsed = true;
    // The mark survives while the argument is true and is cleared by the first step with false.
    tolm::doubleClickStep(s, true);
    EXPECT_TRUE(s.doubleClickUsed);
    tolm::doubleClickStep(s, false);
    EXPECT_FALSE(s.doubleClickUsed);
}

// The view's own defaults: END, MID, INT, GDE, PLN and CLD on.
tolm::ViewSettings snapDefaults() {
    tolm::ViewSettings v;
    tolm::SnapFlags f = tolm::snapFlagsOf(v);
    const bool on[tolm::kSnapKindCount] = {true, true, true, true, false, true, true, false, false};
    // Writes through pointers into the local v, so a caller must take snapFlagsOf its own copy.
    for (int k = 0; k < tolm::kSnapKindCount; ++k) *f.flag[k] = on[k];
    return v;
}

TEST(ViewSnapState, FlagsAreTheViewSettings) {
    tolm::ViewSettings v;
    tolm::SnapFlags f = tolm::snapFlagsOf(v);
    EXPECT_EQ(f.flag[0], &v.snapEnds);
    EXPECT_EQ(f.flag[2], &v.snapIntersections);
    EXPECT_EQ(f.flag[7], &v.snapSurfacePoints);
    EXPECT_EQ(f.flag[8], &v.snapGrid);
}

TEST(ViewSnapState, ChipClickTurnsItsKindOff) {
    tolm::ViewSettings v = snapDefaults();
    tolm::SnapFlags f = tolm::snapFlagsOf(v);
    tolm::ViewSnapState s;
    s.suspended = true;
    EXPECT_EQ(tolm::snapChipClicked(s, f, 5, 3.0), "Work plane snap OFF (F6 turns it back on)");
    EXPECT_FALSE(v.snapPlane);
    EXPECT_FALSE(s.suspended);
    EXPECT_EQ(s.flash.kind, 5);
    // The row counts the kinds before it that are on: kind 4 is off and takes no row.
    EXPECT_EQ(s.flash.row, 4);  // END, MID, INT, GDE before it
    EXPECT_DOUBLE_EQ(s.flash.time, 3.0);
}

TEST(ViewSnapState, KeysAndSuspension) {
    tolm::ViewSettings v = snapDefaults();
    tolm::SnapFlags f = tolm::snapFlagsOf(v);
    tolm::ViewSnapState s;
    bool before[tolm::kSnapKindCount], now[tolm::kSnapKindCount];
    tolm::snapEnabled(v, before);
    EXPECT_EQ(tolm::snapSuspendPressed(s, f), "All snaps suspended (F10 restores them)");
    tolm::snapEnabled(v, now);
    for (bool e : now) EXPECT_FALSE(e);
    EXPECT_EQ(tolm::snapSuspendPressed(s, f), "Snaps restored (F10)");
    tolm::snapEnabled(v, now);
    EXPECT_TRUE(std::equal(before, before + tolm::kSnapKindCount, now));
    // A key while suspended turns its kind on and ends the suspension without the others.
    tolm::snapSuspendPressed(s, f);
    EXPECT_EQ(tolm::snapKeyPressed(s, f, 2, 1.0), "Intersections snap ON (F3)");
    EXPECT_FALSE(s.suspended);
    EXPECT_TRUE(v.snapIntersections);
    EXPECT_FALSE(v.snapEnds);
    EXPECT_EQ(tolm::snapKeyPressed(s, f, 2, 1.5), "Intersections snap OFF (F3)");
    // Kind 9 lies past the nine kinds, 0 to 8, and yields an empty message.
    EXPECT_EQ(tolm::snapKeyPressed(s, f, 9, 1.5), "");
}

}  // namespace
