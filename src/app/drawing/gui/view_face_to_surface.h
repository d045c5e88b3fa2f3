// The view's side of Face -> surface, on the App's shared services (the mode's state is the
// view's own): Enter and Esc while it runs, and its outline and tool line in the overlay.
#pragma once

#include "shell/gui/app_services.h"

namespace tolm {

struct ViewWindowFrame;

void viewFaceToSurfaceKeys(AppServices& sv, ViewWindowFrame& f);
void drawViewFaceToSurface(AppServices& sv, ViewWindowFrame& f);

}  // namespace tolm
