// "Auto room plan from the work plane" as the view's context menu runs it: the job (its thread)
// and the App's shared services (the clouds shown, the work plane, the drawing and its undo).
#pragma once

#include "shell/gui/app_services.h"

namespace tolm {

struct RoomPlanJob;

// Starts the plan on the job's thread; the status says why when it cannot.
void autoRoomPlan(AppServices& sv, RoomPlanJob& job);
// Each frame: the progress row while it runs; the lines (one undo step) when it lands.
void roomPlanPump(AppServices& sv, RoomPlanJob& job);

}  // namespace tolm
