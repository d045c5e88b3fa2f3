// Steps of the 3D view's tools that later subsystems bring. Each is called at its place in the
// window frame's order and does nothing yet; the subsystem that brings a tool replaces the
// definition here with its own.
#include <glm/mat4x4.hpp>

#include "shell/gui/app.h"
#include "shell/gui/view_window_frame.h"

// Window input, in order: the tools' own gestures and keys after the cloud tools' modal step.
void App::viewSelectionGrab(tolm::ViewWindowFrame&) {}

// Overlay steps of the tools that come later.
void App::drawViewSurfaceOverlays(tolm::ViewWindowFrame&) {}
void App::drawViewGrabRotateLine(tolm::ViewWindowFrame&) {}
void App::drawViewCloudMarkersAndPicks(tolm::ViewWindowFrame&) {}
