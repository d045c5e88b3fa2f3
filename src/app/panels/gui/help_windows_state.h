// The Help menu's windows: whether "Keyboard shortcuts" and "About NIRPO" are open. The App
// owns one; the Help menu opens them.
#pragma once

namespace tolm {

struct HelpWindows {
    bool keyboardShortcuts = false;
    bool about = false;
};

}  // namespace tolm
