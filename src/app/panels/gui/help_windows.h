// The Help menu's windows, on their own state.
#pragma once

#include <vector>

#include "panels/gui/help_windows_state.h"

namespace tolm {

struct Layout;

void drawAbout(HelpWindows& w);
// layouts: the saved layouts, whose names the Layouts rows list.
void drawKeyboardShortcuts(HelpWindows& w, const std::vector<Layout>& layouts);

}  // namespace tolm
