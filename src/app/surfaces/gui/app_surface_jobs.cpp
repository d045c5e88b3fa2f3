// The App's frame step for the surface jobs: the preview pump, the finisher, then the Face ->
// surface preview, on the current cloud. It runs once a frame from the App rather than per drawn view window, because captures
// and orthophoto tiles draw frames too and must not start or publish jobs.
#include "shell/gui/app.h"

void App::pumpSurfaceJobs() {
    view.resamplePreviewPump(shared, cloud);
    view.finishSurfaceJob(shared);
    view.faceToSurfacePump(shared, cloud.get());
}
