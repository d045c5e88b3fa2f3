// The frame's request step: requests that panels and the VR thread raise as counters are
// served here once each, on the GUI thread.
#include "drawing/drawing_aids.h"
#include "shell/gui/app.h"

void App::serveSharedRequests() {
    if (!hasCurrentCloud()) return;
    serveSavedPlaneRequests();
    serveFaceRequests();
    servePointRequests();
}

void App::serveSavedPlaneRequests() {
    if (activatePlaneWatch.take(shared.activatePlaneRequests))
        view.activateSavedPlane(shared, shared.activatePlaneIndex.load());
    if (deletePlaneWatch.take(shared.deletePlaneRequests)) {
        bool slabDropped = false;
        tolm::deleteSavedPlane(shared, shared.deletePlaneIndex.load(), &slabDropped);
        // Turning the section slab off with its message comes with the section panel.
        (void)slabDropped;
    }
}
