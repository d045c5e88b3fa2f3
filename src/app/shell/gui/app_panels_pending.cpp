// Panels whose subsystems come later: each shows its (empty) panel where the layout puts it,
// so the arrangement, the View menu and the layouts already work. The subsystem that brings a
// panel replaces its function here with its own.
#include "imgui.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

void App::drawPlaceholderPanel(const char* name, bool* open) {
    if (tolm::beginPanel(name, open)) ImGui::TextDisabled("This panel is not available in this version.");
}

void App::drawControls() { drawPlaceholderPanel("Controls", &panels.controls); }
