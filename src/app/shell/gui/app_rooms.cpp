// The App's members that only hand a role's step to the role's own gui code, with the role's
// state and the shared services: the frame loop, the menus and the tests call the App by the
// names it always had, while the work lives with its role.
#include "drawing/gui/view_drawing_only.h"
#include "formats/gui/scan_grid_panel.h"
#include "panels/gui/boundary_card.h"
#include "panels/gui/controls_panel.h"
#include "panels/gui/help_windows.h"
#include "panels/gui/view_vr_panel.h"
#include "panels/gui/vr_mirror_panel.h"
#include "shell/gui/app.h"
#include "surfaces/gui/surfaces_panel.h"

void App::drawSurfaces() {
    tolm::AppServices s = services();
    tolm::drawSurfacesPanel(*surfacesPanel, s, panels.surfaces);
}

void App::pumpSurfaceJobs() {
    tolm::AppServices s = services();
    tolm::pumpSurfaceJobs(s);
}

void App::drawVrMirror() {
    tolm::AppServices s = services();
    tolm::drawVrMirror(*vrMirror, s, panels.vrMirror);
}

bool App::viewShowsDrawingOnly() {
    tolm::AppServices s = services();
    return tolm::viewShowsDrawingOnly(*drawingOnly, s, hasCurrentCloud() || !clouds.empty(), frameDrawingPending);
}

void App::drawScanGridPanel() {
    tolm::AppServices s = services();
    tolm::drawScanGridPanel(*scanGridState, s, panels.scanGrid);
}

void App::queueScanGridRead(int slot, int mode) {
    tolm::AppServices s = services();
    tolm::queueScanGridRead(*scanGridState, s, slot, mode);
}

void App::drawViewVr() {
    tolm::AppServices s = services();
    tolm::drawViewVr(s, panels.viewVr);
}

void App::startVrSession(bool virtualHeadset) {
    tolm::AppServices s = services();
    tolm::startVrSession(s, virtualHeadset);
}

void App::stopVrSession() {
    tolm::AppServices s = services();
    tolm::stopVrSession(s);
}

void App::drawControls() {
    tolm::AppServices s = services();
    tolm::drawControls(*controllerButtons, s, panels.controls);
}

void App::drawControllerButtons() {
    tolm::AppServices s = services();
    tolm::drawControllerButtons(*controllerButtons, s);
}

void App::drawAbout() { tolm::drawAbout(*helpWindows); }

void App::drawKeyboardShortcuts() { tolm::drawKeyboardShortcuts(*helpWindows, layouts); }

void App::drawBoundaryCard() {
    tolm::AppServices s = services();
    tolm::drawBoundaryCard(*boundaryCard, s, [this] { return editCardLocked(); });
}
