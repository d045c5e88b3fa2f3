// The "Colour scales" window on its own state with the App's shared services (the scales, the
// colourings that may point at one, and the measures' recolouring, a command of the analysis).
#pragma once

#include <cstdint>
#include <vector>

#include "panels/gui/scale_manager_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// Opens the window on target and the custom scale pick (0 the first).
void openScaleManager(ScaleManagerState& scaleManager, int target, int pick);
// The colourings that can point at a custom scale: the selected cloud's intensity view and the
// three measure paints, in target order.
std::vector<int32_t*> scaleUsers(AppServices& sv);
void drawColourScaleManager(ScaleManagerState& scaleManager, AppServices& sv);

}  // namespace tolm
