// The live CAD link's steps on its state with the App's shared services: the frame's automatic
// sync, which takes the clock so it can be driven in tests, and the link stopped at shutdown.
#pragma once

#include "exchange/gui/live_cad_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

void liveCadSyncAt(LiveCadState& st, AppServices& sv, double nowSeconds);
void stopLiveCad(LiveCadState& st);

}  // namespace tolm
