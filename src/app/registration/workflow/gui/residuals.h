// The residual colouring's steps, on its own state with the registration run's link and the
// App's shared services: the start over the paired clouds (or those of ids), the pump that paints
// them, and Clear, which gives every cloud its own colours back exactly.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "registration/workflow/gui/reg_run_link.h"
#include "registration/workflow/gui/residuals_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

void regStartColour(ResidualsState& st, RegRunLink& rl, AppServices& sv, const std::unordered_set<uint64_t>* ids);
void residualColourPump(ResidualsState& st, RegRunLink& rl, AppServices& sv);
void clearResidualColouring(ResidualsState& st, AppServices& sv);

}  // namespace tolm
