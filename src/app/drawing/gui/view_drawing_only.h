// The view of a drawing open with no cloud, on its own state with the App's shared services.
#pragma once

#include "drawing/gui/drawing_only_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// cloudsOpen: a cloud is open (then the view shows it, not the drawing alone); framePending: a
// request to frame the drawing again, taken here.
bool viewShowsDrawingOnly(DrawingOnlyView& d, AppServices& sv, bool cloudsOpen, bool& framePending);

}  // namespace tolm
