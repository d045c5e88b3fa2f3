// The frame keys' decisions: see frame_key_logic.h.
#include "shell/frame_key_logic.h"

#include <cstdio>

#include "drawing/snap_kinds.h"

namespace tolm {

namespace {
constexpr SequenceKey kSequence[10] = {SequenceKey::home,   SequenceKey::home, SequenceKey::end,
                                       SequenceKey::end,    SequenceKey::insert, SequenceKey::del,
                                       SequenceKey::insert, SequenceKey::del,  SequenceKey::j,
                                       SequenceKey::k};
// Longest gap between two right keys, in the unit of the caller's now; a gap of exactly 3.0 still
// counts.
constexpr double kSequencePause = 3.0;
}  // namespace

// Returns true only on the press that completes the tenth step. The timeout is checked before the
// none test, so a call without a key can still expire a stale try.
bool keySequenceStep(KeySequence& s, SequenceKey pressed, double now) {
    if (s.progress > 0 && now - s.lastTime > kSequencePause) s.progress = 0;
    if (pressed == SequenceKey::none) return false;
    if (pressed == kSequence[s.progress]) {
        s.lastTime = now;
        if (++s.progress < 10) return false;
        // Back to 0 at once: progress indexes kSequence, where 10 would be past the end, and the
        // next try must start afresh.
        s.progress = 0;
        return true;
    }
    // A Home out of place may be the start of a new try.
    s.progress = pressed == SequenceKey::home ? 1 : 0;
    s.lastTime = now;
    return false;
}

// Rows are not in digit order, as kp9 comes after kpMultiply, so a row has to be found by its key
// and not by using the digit as an index.
const PanelKeyRow kPanelKeys[kPanelKeyCount] = {
    {PanelKey::kp0, "Open"},
    {PanelKey::kp1, "View VR"},
    {PanelKey::kp2, "View 3D"},
    {PanelKey::kp3, "Draw / Edit"},
    {PanelKey::kp4, "Surfaces"},
    {PanelKey::kp5, "Work plane"},
    {PanelKey::kp6, "Point cloud edit"},
    {PanelKey::kp7, "Controls"},
    {PanelKey::kp8, "Section"},
    {PanelKey::kpAdd, "Layers"},
    {PanelKey::kpMultiply, "Registration"},
    {PanelKey::kp9, "VR mirror"},
    {PanelKey::kpDecimal, "Spectator 3D"},
    {PanelKey::kpDivide, "Status overlay"},
};

std::string panelToggleStatus(const char* panel, bool shown) {
    return std::string(panel) + (shown ? ": shown" : ": hidden");
}

int layoutForKeypadDigit(int digit, int layoutCount) {
    if (digit < 0 || digit > 9) return -1;
    // Digit 1 gives index 0 and digit 0 gives 9, the tenth layout. With 3 layouts, digit 4 gives
    // index 3, which is out of range and returns -1.
    int index = digit == 0 ? 9 : digit - 1;
    return index < layoutCount ? index : -1;
}

std::vector<ShortcutRow> layoutShortcutRows(const std::vector<std::string>& layoutNames) {
    std::vector<ShortcutRow> rows;
    // With no layouts, a single row explains the keys instead of leaving the list empty.
    if (layoutNames.empty()) {
        rows.push_back({"Ctrl+Alt+Num 1 ...",
                        "Your saved layouts, in View > Layouts order (1-9, then 0 for the tenth). None saved yet "
                        "-- View > Layouts > New layout from current"});
        return rows;
    }
    for (size_t i = 0; i < layoutNames.size(); ++i) {
        char key[32];
        // Must agree with layoutForKeypadDigit: index 9 gives 10 % 10, so the tenth layout shows
        // Num 0. Later ones have no digit left.
        if (i < 10)
            std::snprintf(key, sizeof key, "Ctrl+Alt+Num %d", static_cast<int>((i + 1) % 10));
        else
            std::snprintf(key, sizeof key, "(menu only)");
        rows.push_back({key, layoutNames[i]});
    }
    return rows;
}

std::vector<ShortcutRow> snapShortcutRows() {
    std::vector<ShortcutRow> rows;
    // Built from the snap table itself, so a kind added there is listed without a change here.
    for (const SnapKindInfo& k : kSnapKinds) rows.push_back({k.key, k.name});
    rows.push_back({"F10", "Suspend every snap, and restore exactly what was on"});
    return rows;
}

}  // namespace tolm
