// The 3D view's side of the surface exports: its contour lists and its surface and face
// selections handed to the export logic of surfaces/surface_exports.h.
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

using tolm::VrShared;

// Each export passes the view's selected surfaces to the free function of the same name and
// returns its result, with failures described through error. Exports that need contours first
// bring the view's contour cache up to date and then hand over its lines. Baking is the one that
// also takes the undo list, since its result goes into the drawing rather than to a file or an
// output object.
int SpectatorView::exportSurfacePoints(VrShared& shared, bool withLabels, double textHeight, tolm::CadDrawing& out,
                                       std::string* error) {
    return tolm::exportSurfacePoints(shared, drawingSelection.selectedSurfaces, withLabels, textHeight, out, error);
}

int SpectatorView::exportSurfacePointsDxf(VrShared& shared, const std::string& path, bool withLabels,
                                          double textHeight, std::string* error) {
    return tolm::exportSurfacePointsDxf(shared, drawingSelection.selectedSurfaces, path, withLabels, textHeight, error);
}

int SpectatorView::exportContoursDxf(VrShared& shared, const std::string& path, bool withLabels, double textHeight,
                                     std::string* error) {
    // Must come before the export, which reads contourCache.lines as it stands; without it,
    // contours from before the latest surface edit could be written.
    syncSurfaceCache(shared);
    return tolm::exportContoursDxf(shared, drawingSelection.selectedSurfaces, contourCache.lines, path, withLabels, textHeight,
                                   error);
}

int SpectatorView::bakeContours(VrShared& shared, uint32_t* contourCount, std::string* error) {
    // Same order as in exportContoursDxf: sync first, then bake from the cached lines.
    syncSurfaceCache(shared);
    return tolm::bakeContours(drawingUndo, shared, drawingSelection.selectedSurfaces, contourCache.lines, contourCount, error);
}

int SpectatorView::exportSurfacesMesh(VrShared& shared, const std::string& path, bool shiftToLocalOrigin,
                                      tolm::MeshExportInfo* info, std::string* error) {
    // The only export here that takes the selected faces along with the surfaces.
    return tolm::exportSurfacesMesh(shared, drawingSelection.selectedSurfaces, drawingSelection.selectedFaces, path,
                                    shiftToLocalOrigin, info, error);
}

int SpectatorView::exportSurfacesLandXml(VrShared& shared, const std::string& path, const std::string& projectName,
                                         tolm::LandXmlInfo* info, std::string* error) {
    return tolm::exportSurfacesLandXml(shared, drawingSelection.selectedSurfaces, path, projectName, info, error);
}
