// The pairwise Registration card's steps, on its own state with the App's shared services: the
// card (in the Point cloud edit panel), its start, the pump that takes the job's log and result,
// and Apply, which carries the moving cloud's bundle in the same undo group.
#pragma once

#include "registration/workflow/gui/pairwise_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

void drawRegistrationCard(PairwiseState& st, AppServices& sv);
void startPairRegistration(PairwiseState& st, AppServices& sv, bool runCoarse, bool runFine);
void pairRegistrationPump(PairwiseState& st);
void applyPairRegistration(PairwiseState& st, AppServices& sv);

}  // namespace tolm
