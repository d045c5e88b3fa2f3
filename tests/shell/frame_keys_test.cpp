/*
 * Checks the keyboard logic that needs no window: a ten-key sequence, keypad digits that pick
 * layouts, panel status text and the rows of the shortcuts window. The sequence keeps its state in
 * a KeySequence that keySequenceStep updates, so presses must be fed in time order to the same
 * object. The other functions are checked by their results alone. Digit lookup and the layout rows
 * must agree, since both say which layout a keypad digit picks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/frame_key_logic.h"

using tolm::SequenceKey;

namespace {
// progressAfter is the number of keys matched so far. It is back at 0 after the completing press,
// so completes is what tells success from a restart.
struct Press {
    SequenceKey key;
    double time;
    int progressAfter;
    bool completes;
};
}  // namespace

// Each scenario is a run of key presses at given GUI times with the progress after each one.
TEST(TenKeySequence, FollowsPressesAndPauses) {
    const SequenceKey H = SequenceKey::home, E = SequenceKey::end, I = SequenceKey::insert, D = SequenceKey::del,
                      J = SequenceKey::j, K = SequenceKey::k;
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    // A key that breaks the run is tried again as a first key: the third Home gives 1, while J
    // gives 0. The 3 s limit applies to the gap between presses and not to the whole run: D at 3.5
    // still counts, but J at 6.6 comes 3.1 s later and restarts.
    const std::vector<Case> cases = {
        {"whole sequence",
         {{H, 0, 1, false}, {H, 0.1, 2, false}, {E, 0.2, 3, false}, {E, 0.3, 4, false}, {I, 0.4, 5, false},
          {D, 0.5, 6, false}, {I, 0.6, 7, false}, {D, 0.7, 8, false}, {J, 0.8, 9, false}, {K, 0.9, 0, true}}},
        {"third Home keeps progress 1",
         {{H, 0, 1, false}, {H, 0.1, 2, false}, {H, 0.2, 1, false}, {H, 0.3, 2, false}, {E, 0.4, 3, false}}},
        {"a wrong key restarts",
         {{H, 0, 1, false}, {H, 0.1, 2, false}, {J, 0.2, 0, false}}},
        {"a pause over 3 s restarts",
         {{H, 0, 1, false}, {H, 0.5, 2, false}, {E, 1, 3, false}, {E, 1.5, 4, false}, {I, 2, 5, false},
          {D, 2.5, 6, false}, {I, 3, 7, false}, {D, 3.5, 8, false}, {J, 6.6, 0, false}}},
        {"a pause of exactly 3 s does not",
         {{H, 0, 1, false}, {H, 3.0, 2, false}}},
        {"after a completion it starts afresh",
         {{H, 0, 1, false}, {H, 0.1, 2, false}, {E, 0.2, 3, false}, {E, 0.3, 4, false}, {I, 0.4, 5, false},
          {D, 0.5, 6, false}, {I, 0.6, 7, false}, {D, 0.7, 8, false}, {J, 0.8, 9, false}, {K, 0.9, 0, true},
          {K, 1.0, 0, false}, {H, 1.1, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One state per scenario, kept across its presses; sharing it between scenarios would
        // carry over progress and times.
        tolm::KeySequence s;
        for (size_t i = 0; i < c.presses.size(); ++i) {
            const Press& p = c.presses[i];
            EXPECT_EQ(tolm::keySequenceStep(s, p.key, p.time), p.completes) << "press " << i;
            EXPECT_EQ(s.progress, p.progressAfter) << "press " << i;
        }
    }
}

TEST(TenKeySequence, QuietFramesOnlyRunTheClock) {
    tolm::KeySequence s;
    tolm::keySequenceStep(s, SequenceKey::home, 0.0);
    EXPECT_FALSE(tolm::keySequenceStep(s, SequenceKey::none, 2.0));
    EXPECT_EQ(s.progress, 1);
    // The time runs from the last real press: 3.5 s after Home is too long, although the quiet
    // frame at 2.0 was only 1.5 s ago.
    tolm::keySequenceStep(s, SequenceKey::none, 3.5);
    EXPECT_EQ(s.progress, 0);
}

TEST(FrameKeys, KeypadDigitsNameLayoutsThatExist) {
    struct Case {
        int digit, count, expected;
    };
    // Digit d picks index d - 1, and 0 stands for the tenth layout, index 9, so it needs at least
    // ten. Anything else that names no layout gives -1.
    const Case cases[] = {{1, 3, 0}, {3, 3, 2}, {4, 3, -1}, {0, 3, -1}, {0, 10, 9},
                          {9, 10, 8}, {1, 0, -1}, {0, 12, 9}, {-1, 5, -1}, {10, 12, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(tolm::layoutForKeypadDigit(c.digit, c.count), c.expected) << c.digit << " of " << c.count;
}

TEST(FrameKeys, PanelTableAndStatus) {
    // These rows pin the table's order: an entry added or removed before the last one checked
    // shifts it.
    EXPECT_STREQ(tolm::kPanelKeys[0].panel, "Open");
    EXPECT_STREQ(tolm::kPanelKeys[9].panel, "Layers");
    EXPECT_STREQ(tolm::kPanelKeys[13].panel, "Status overlay");
    EXPECT_EQ(tolm::panelToggleStatus("Section", true), "Section: shown");
    EXPECT_EQ(tolm::panelToggleStatus("Section", false), "Section: hidden");
}

TEST(ShortcutsWindow, LayoutRowsForNoneTenAndElevenLayouts) {
    auto names = [](int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back("L" + std::to_string(i + 1));
        return v;
    };
    // With no layouts there is still one row, which shows the key pattern.
    auto none = tolm::layoutShortcutRows({});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].key, "Ctrl+Alt+Num 1 ...");

    auto ten = tolm::layoutShortcutRows(names(10));
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten[0].key, "Ctrl+Alt+Num 1");
    EXPECT_EQ(ten[0].description, "L1");
    EXPECT_EQ(ten[8].key, "Ctrl+Alt+Num 9");
    EXPECT_EQ(ten[9].key, "Ctrl+Alt+Num 0");

    // The digits run out after ten, so the eleventh layout stays listed but without a key.
    auto eleven = tolm::layoutShortcutRows(names(11));
    ASSERT_EQ(eleven.size(), 11u);
    EXPECT_EQ(eleven[9].key, "Ctrl+Alt+Num 0");
    EXPECT_EQ(eleven[10].key, "(menu only)");
    EXPECT_EQ(eleven[10].description, "L11");
}

TEST(ShortcutsWindow, SnapRowsFollowTheSnapTable) {
    auto rows = tolm::snapShortcutRows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].key, "F1");
    EXPECT_EQ(rows[0].description, "Line endpoints");
    EXPECT_EQ(rows[8].key, "F9");
    EXPECT_EQ(rows[8].description, "Grid (plane)");
    EXPECT_EQ(rows[9].key, "F10");
}
