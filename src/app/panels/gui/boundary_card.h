// The Boundary card, on its own state and the App's shared services.
#pragma once

#include <functional>

#include "panels/gui/boundary_card_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// editCardLocked: the Point cloud edit panel's gate, asked inside the card (it says why there).
void drawBoundaryCard(BoundaryCardState& b, AppServices& sv, const std::function<bool()>& editCardLocked);

}  // namespace tolm
