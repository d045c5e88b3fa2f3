// The frame's step of the live CAD sync (exchange/gui/live_cad.h), on the frame's clock.
#include <chrono>

#include "exchange/gui/live_cad.h"
#include "shell/gui/app.h"

void App::liveCadSync() {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    tolm::AppServices& sv = services();
    tolm::liveCadSyncAt(*liveCadState, sv, now);
}
