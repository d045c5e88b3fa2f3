// A drawing open without a cloud (a DXF imported, a project of lines only) is shown and framed
// in the view: the placeholder cloud is replaced by one that stands on the drawing, made again
// after an import or an F press so that the view frames what is drawn now.
#include "drawing/gui/view_drawing_only.h"

#include "cloudstore/loaded_octree.h"
#include "drawing/camera_framing.h"
#include "render/gui/spectator_view.h"

bool tolm::viewShowsDrawingOnly(DrawingOnlyView& d, AppServices& sv, bool cloudsOpen, bool& frameDrawingPending) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    std::shared_ptr<LoadedOctree>& drawingOnlyCloud = d.cloud;
    RevisionWatch* drawingOnlyWatch = d.watch;
    if (cloudsOpen) return false;
    const bool ours = drawingOnlyCloud && cloud == drawingOnlyCloud;
    bool changed = drawingOnlyWatch[0].changed(shared.lines.revision);
    changed = drawingOnlyWatch[1].changed(shared.faces.revision) || changed;
    changed = drawingOnlyWatch[2].changed(shared.surfaces.revision) || changed;
    if (ours && !changed && !frameDrawingPending) return true;
    glm::dvec3 lo, hi;
    const bool any = tolm::drawingBounds(shared, lo, hi);
    const bool reframe = !ours || frameDrawingPending;
    frameDrawingPending = false;
    if (!any) {
        if (ours) cloud = tolm::makeEmptyOctree();
        drawingOnlyCloud.reset();
        return false;
    }
    if (!reframe) return true;  // an edit of the drawing keeps the camera where the user put it
    cloud = drawingOnlyCloud = tolm::drawingPlaceholder(lo, hi);
    view.live.camera.framed = false;
    return true;
}
