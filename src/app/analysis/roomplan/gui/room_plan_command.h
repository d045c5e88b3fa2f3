// "Auto room plan from the work plane" as the view's context menu runs it: no state of its own,
// only the App's shared services (the clouds shown, the work plane, the drawing and its undo).
#pragma once

#include "shell/gui/app_services.h"

namespace tolm {

void autoRoomPlan(AppServices& sv);

}  // namespace tolm
