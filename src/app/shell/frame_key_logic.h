// What the frame's own keys decide, kept apart from Dear ImGui so it can be tested: the
// ten-key sequence, the panel and layout keys of the keypad, and the rows the Keyboard
// shortcuts window lists for the saved layouts.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// The keys the ten-key sequence looks at; none when no such key went down this frame.
enum class SequenceKey { none, home, end, insert, del, j, k };

struct KeySequence {
    int progress = 0;       // 0..9 keys matched
    double lastTime = 0.0;  // GUI time of the last accepted key
};

// One frame of the sequence Home, Home, End, End, Insert, Delete, Insert, Delete, J, K with the
// key pressed this frame (the first of Home, End, Insert, Delete, J, K that went down) and the
// GUI time. A pause of more than 3 s restarts it; a wrong key restarts it, a stray Home at 1.
// True on the frame the tenth key completes it.
bool keySequenceStep(KeySequence& s, SequenceKey pressed, double now);

// The panel keys: Ctrl with a keypad key toggles a panel.
enum class PanelKey {
    kp0, kp1, kp2, kp3, kp4, kp5, kp6, kp7, kp8, kpAdd, kpMultiply, kp9, kpDecimal, kpDivide
};
struct PanelKeyRow {
    PanelKey key;
    const char* panel;  // the panel's window name
};
inline constexpr int kPanelKeyCount = 14;
extern const PanelKeyRow kPanelKeys[kPanelKeyCount];

// "<panel>: shown" or "<panel>: hidden".
std::string panelToggleStatus(const char* panel, bool shown);

// Ctrl+Alt with keypad digit d (0..9) applies layout d - 1, and 0 the tenth; -1 when that
// layout does not exist.
int layoutForKeypadDigit(int digit, int layoutCount);

// One row of a two-column shortcut table.
struct ShortcutRow {
    std::string key;
    std::string description;
};
// The Layouts table: one row per saved layout ("Ctrl+Alt+Num 1".."9", then "0", then
// "(menu only)"), or the one explanatory row when none is saved.
std::vector<ShortcutRow> layoutShortcutRows(const std::vector<std::string>& layoutNames);
// The snap table: the nine snap kinds by key, then the F10 row.
std::vector<ShortcutRow> snapShortcutRows();

}  // namespace tolm
