// The Controls panel and the Controller buttons window, on the window's own state and the App's
// shared services.
#pragma once

#include "panels/gui/controls_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// open: the Controls panel's flag in the panel flags.
void drawControls(ControllerButtonsWindow& w, AppServices& sv, bool& open);
// The window and its file dialogs, drawn every frame.
void drawControllerButtons(ControllerButtonsWindow& w, AppServices& sv);

}  // namespace tolm
