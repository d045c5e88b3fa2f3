// The 3D view's side of surface editing: the view's matrices, slabs and hidden layers for the
// picks, the view's selections and undo for the point edits and line links, and the Face ->
// surface mode with its green preview points.
#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_line_links.h"
#include "surfaces/surface_point_edits.h"

using tolm::LoadedOctree;
using tolm::VrShared;

// Gathers what a pick needs from the view: matrices, window size, cloud origin, section slabs and
// the names of hidden layers. The picks and the lasso below pass it on to the free functions of
// the same name, together with the view's selection. The editing calls add the view's undo where
// they need it and the grid spacing where a mesh may be rebuilt. The Face to surface mode is
// started, pumped for its preview and accepted through the last functions, which share the
// faceSurface state. World positions are doubles, and the cloud origin is subtracted before they
// become floats.
tolm::SurfacePickView SpectatorView::surfacePickView(VrShared& shared, const LoadedOctree& cloud) {
    tolm::SurfacePickView v;
    v.vm.model = model;
    v.vm.viewProj = viewProj;
    v.vm.width = live.width;
    v.vm.height = live.height;
    v.origin = cloud.origin;
    for (const tolm::SectionSlab& s : sectionSlabs(shared, cloud)) v.slabs.push_back({{s.nx, s.ny, s.nz}, s.d, s.half});
    for (const tolm::LayerView& l : shared.copyLayers())
        if (!l.visible) v.hiddenLayers.push_back(l.name);
    return v;
}

int SpectatorView::pickSurfacePoint(VrShared& shared, const LoadedOctree& cloud, int surface, float x, float y) {
    // Built before the surfaces mutex is taken, so the slabs and layers are not gathered while it
    // is held.
    const tolm::SurfacePickView v = surfacePickView(shared, cloud);
    std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
    // An index from an earlier pick may outlive its surface, so one out of range gives -1 instead
    // of reading past the list.
    if (surface < 0 || size_t(surface) >= shared.surfaces.items.size()) return -1;
    return tolm::pickSurfacePoint(shared.surfaces.items[size_t(surface)], v, x, y);
}

int SpectatorView::pickSurface(VrShared& shared, const LoadedOctree& cloud, float x, float y, float* depth) {
    const tolm::SurfacePickView v = surfacePickView(shared, cloud);
    // Held through the whole pick because the surface list is passed by reference, not copied.
    std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
    return tolm::pickSurface(shared.surfaces.items, v, x, y, depth);
}

bool SpectatorView::nearestSelectedSurfacePoint(VrShared& shared, const LoadedOctree& cloud, float x, float y,
                                                glm::dvec3& out) {
    // Filled by hand with matrices and origin only. Slabs and hidden layers stay empty, so neither
    // limits this search, unlike in the picks above.
    tolm::SurfacePickView v;
    v.vm.model = model, v.vm.viewProj = viewProj, v.vm.width = live.width, v.vm.height = live.height;
    v.origin = cloud.origin;
    std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
    return tolm::nearestSelectedSurfacePoint(shared.surfaces.items, drawingSelection.selectedSurfaces, v, x, y, out);
}

int SpectatorView::lassoSelectSurfacePoints(VrShared& shared, const LoadedOctree& cloud,
                                            const std::vector<glm::vec2>& polygon, bool add, bool remove) {
    return tolm::lassoSelectSurfacePoints(shared, drawingSelection, surfacePickView(shared, cloud), polygon, add, remove);
}

int SpectatorView::deleteSurfacePoints(VrShared& shared) {
    return tolm::deleteSurfacePoints(shared, drawingUndo, drawingSelection, double(settings.resSpacing));
}

int SpectatorView::propagateSurfaceHeight(VrShared& shared, int surface, int vertex) {
    return tolm::propagateSurfaceHeight(shared, drawingUndo, drawingSelection, surface, vertex);
}

void SpectatorView::deleteSelectedSurfaces(VrShared& shared) {
    const int n = tolm::deleteSelectedSurfaces(shared, drawingUndo, drawingSelection);
    // With nothing deleted the previous status message stays.
    if (n > 0) shared.setStatus("Deleted " + std::to_string(n) + " 3D surface(s)");
}

int SpectatorView::selectSurfaceGuideLines(VrShared& shared, bool boundary, bool add, std::string* reason) {
    return tolm::selectSurfaceGuideLines(shared, drawingSelection, boundary, add, reason);
}

int SpectatorView::setSurfaceBreakLines(VrShared& shared, std::string* reason) {
    // A failure comes back through reason, which the Sculpt card shows when fewer than 1 line was
    // added.
    return tolm::setSurfaceBreakLines(shared, drawingUndo, drawingSelection, double(settings.resSpacing), reason);
}

void SpectatorView::splitSurfaceBreakLine(VrShared& shared, const glm::dvec3& a, const glm::dvec3& b,
                                          const glm::dvec3& p) {
    // Takes no undo list and no selection, unlike setSurfaceBreakLines.
    tolm::splitSurfaceBreakLines(shared, a, b, p, double(settings.resSpacing));
}

void SpectatorView::followMovedBreakLines(VrShared& shared, const std::vector<glm::dvec3>& from,
                                          const std::vector<glm::dvec3>& to) {
    tolm::followMovedBreakLines(shared, from, to, double(settings.resSpacing));
}

tolm::FaceWorkPlane SpectatorView::faceWorkPlane(VrShared& shared, const LoadedOctree& cloud) const {
    tolm::FaceWorkPlane p;
    glm::vec3 o, u, v, n;
    p.active = tolm::workPlaneAxesF(shared, o, u, v, n);
    // The work plane is kept relative to the cloud origin, so the origin is added back in double:
    // a local x of 12.5 with a cloud origin of 500000 gives 500012.5. The directions u and n need
    // no shift.
    p.origin = glm::dvec3(o) + cloud.origin;
    p.u = glm::dvec3(u);
    p.n = glm::dvec3(n);
    return p;
}

bool SpectatorView::startFaceToSurface(VrShared& shared, const LoadedOctree& cloud) {
    std::string status;
    bool setPlane = false;
    glm::dvec3 point, normal;
    const bool ok = tolm::startFaceSurfaceMode(faceSurface, shared, drawingSelection.selectedFaces, status, setPlane,
                                               point, normal);
    // The subtraction is done in double and narrowed afterwards. Near 500000 a float steps by
    // about 0.03, which would move the plane visibly if the world position were narrowed first.
    if (ok && setPlane) setWorkPlane(shared, glm::vec3(point - cloud.origin), glm::vec3(normal), false);
    if (!status.empty()) shared.setStatus(status);
    return ok;
}

void SpectatorView::faceToSurfacePump(VrShared& shared, const LoadedOctree* cloud) {
    // Without the mode or a cloud the preview is hidden and its count and key are reset, so
    // nothing of it carries over to the next start.
    if (!faceSurface.on || !cloud) {
        faceSurface.previewCount = 0;
        faceSurface.previewKey = ~0ull;
        faceSurfacePreview.on = false;
        return;
    }
    std::vector<tolm::FaceSample> samples;
    std::string status;
    // On false the function leaves early, and the points already uploaded and their count stay as
    // they are.
    if (!tolm::faceSurfacePreview(faceSurface, shared, faceWorkPlane(shared, *cloud), tolm::workPlaneNumber(shared),
                                  samples, status))
        return;
    if (!status.empty()) shared.setStatus(status);
    std::vector<tolm::PointVertex> verts;
    verts.reserve(samples.size());
    for (const tolm::FaceSample& s : samples) {
        tolm::PointVertex v;
        // Same order as for the work plane: subtract the origin in double, then narrow to float
        // for the GPU.
        glm::vec3 p(s.world - cloud->origin);
        v.x = p.x, v.y = p.y, v.z = p.z;
        v.r = 60, v.g = 255, v.b = 140, v.intensity = 255;
        verts.push_back(v);
    }
    // An empty list skips the upload and switches the preview off. The count below follows the
    // flag, so it is 0 too when the upload fails.
    faceSurfacePreview.on = !verts.empty() && setHighlightPoints(faceSurfacePreview, verts.data(), uint32_t(verts.size()));
    faceSurface.previewCount = faceSurfacePreview.on ? uint32_t(verts.size()) : 0;
}

int SpectatorView::faceToSurface(VrShared& shared, const LoadedOctree& cloud) {
    std::string status;
    const int n = tolm::acceptFaceSurface(faceSurface, shared, drawingUndo, drawingSelection,
                                          faceWorkPlane(shared, cloud), status);
    if (!status.empty()) shared.setStatus(status);
    // Accepting may end the mode; the green points then vanish at once instead of at the next
    // pump. While the mode stays on they remain.
    if (!faceSurface.on) faceSurfacePreview.on = false;
    return n;
}
