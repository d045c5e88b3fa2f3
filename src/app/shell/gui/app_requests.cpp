// The frame's request step: requests that panels and the VR thread raise as counters are
// served here once each, on the GUI thread, by the roles they are for.
#include "drawing/gui/plane_requests.h"
#include "shell/gui/app.h"

void App::serveSharedRequests() {
    if (!hasCurrentCloud()) return;
    tolm::AppServices sv = services();
    tolm::serveSavedPlaneRequests(*planeRequests, sv);
    serveFaceRequests();
    serveFaceSelection();
    servePointRequests();
}
