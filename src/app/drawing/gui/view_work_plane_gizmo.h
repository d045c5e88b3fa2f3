// The work-plane gizmo's input in a Spectator 3D window, on the App's shared services (its state
// is the view's tools'). The gates that belong to other tools are asked through callbacks, in the
// order the click test reads them: another tool holds the mouse, or the active plane is locked.
#pragma once

#include <functional>

#include "shell/gui/app_services.h"

namespace tolm {

struct ViewWindowFrame;

void viewWorkPlaneGizmo(AppServices& sv, ViewWindowFrame& f, const std::function<bool()>& viewToolEngaged,
                        const std::function<bool()>& activePlaneLocked);

}  // namespace tolm
