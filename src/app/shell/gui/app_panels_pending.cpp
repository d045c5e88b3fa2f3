// Panels whose subsystems come later: each shows its (empty) panel where the layout puts it,
// so the arrangement, the View menu and the layouts already work. The subsystem that brings a
// panel replaces its function here with its own.
#include "imgui.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

void App::drawPlaceholderPanel(const char* name, bool* open) {
    if (tolm::beginPanel(name, open)) ImGui::TextDisabled("This panel is not available in this version.");
}

void App::drawViewVr() { drawPlaceholderPanel("View VR", &panels.viewVr); }
void App::drawDrawEdit() { drawPlaceholderPanel("Draw / Edit", &panels.drawEdit); }
// Continues the Draw / Edit panel later in the frame (the frame ends it) once its guides and
// dimensions come; until then there is nothing to add, and a second begin would leave the
// panel with a bare cursor move, which Dear ImGui reports as an error every frame.
void App::drawGuidesAndDimensions() {
    bool nothingToAdd = false;
    tolm::beginPanel("Draw / Edit", &nothingToAdd);  // an entry that is not begun: endPanel pops it
}
void App::drawWorkPlane() {
    drawPlaceholderPanel("Work plane", &panels.workPlane);
    tolm::endPanel();
}
void App::drawControlPoints() {
    drawPlaceholderPanel("Control points", &panels.controlPoints);
    tolm::endPanel();
}
void App::drawRefineBundle() {}
void App::drawControls() { drawPlaceholderPanel("Controls", &panels.controls); }
void App::drawSection() { drawPlaceholderPanel("Section", &panels.section); }
void App::drawRegistrationDashboard() { drawPlaceholderPanel("Registration", &panels.registration); }
void App::drawLayers() { drawPlaceholderPanel("Layers", &panels.layers); }
void App::drawVrMirror() { drawPlaceholderPanel("VR mirror", &panels.vrMirror); }
