// The frame step for the surface jobs: the preview pump, the finisher, then the Face ->
// surface preview, on the current cloud. It runs once a frame from the App rather than per drawn view window, because captures
// and orthophoto tiles draw frames too and must not start or publish jobs.
#include "render/gui/spectator_view.h"
#include "surfaces/gui/surfaces_panel.h"

void tolm::pumpSurfaceJobs(AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    view.resamplePreviewPump(shared, cloud);
    view.finishSurfaceJob(shared);
    view.faceToSurfacePump(shared, cloud.get());
}
