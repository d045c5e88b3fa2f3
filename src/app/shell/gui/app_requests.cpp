// The frame's request step: requests that panels and the VR thread raise as counters are
// served here once each, on the GUI thread, by the roles they are for.
#include "drawing/gui/plane_requests.h"
#include "drawing/gui/view_drawing_tools.h"
#include "edit/gui/point_edits.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"

void App::serveSharedRequests() {
    tolm::AppServices& sv = services();
    if (!tolm::hasCurrentCloud(sv)) return;
    tolm::serveSavedPlaneRequests(*planeRequests, sv);
    tolm::serveFaceRequests(sv);
    tolm::serveFaceSelection(sv);
    tolm::servePointRequests(*pointEdits, sv);
}
