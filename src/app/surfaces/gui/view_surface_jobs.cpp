// The 3D view's side of the surface jobs: settings snapshots from the view, the preview points on
// the GPU, the undo and selection bookkeeping around the logic of surfaces/surface_jobs.h.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/whole_cloud.h"
#include "edit/folder_point_job.h"
#include "edit/point_edits.h"
#include "surfaces/resample_job.h"
#include "surfaces/surface_jobs.h"
#include "render/gui/spectator_view.h"
#include "render/index_ranges.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"

using tolm::LoadedOctree;
using tolm::VrShared;

tolm::ResampleSettings SpectatorView::resampleSettings() const {
    const tolm::ViewSettings& v = settings;
    tolm::ResampleSettings s;
    s.resSpacing = v.resSpacing;
    s.resKeep = v.resKeep;
    s.resPlace = v.resPlace;
    s.resReject = v.resReject ? 1 : 0;
    s.resInterp = v.resInterp ? 1 : 0;
    s.edgePlanar = v.edgePlanarity;
    s.edgeStrength = v.edgeStrength;
    s.edgeAngle = v.edgeAngle;
    s.edgeHalfPlanar = v.edgeWingFlatness;
    s.edgeMinPts = v.edgeMinPoints;
    s.edgeReach = v.edgeReach;
    s.edgeHoles = v.edgeHoles ? 1 : 0;
    s.edgeHoleGap = v.edgeHoleGap;
    s.edgeMerge = v.edgeMerge ? 1 : 0;
    s.edgeMergeRad = v.edgeMergeRadius;
    s.vertAware = v.vertAware ? 1 : 0;
    s.vertSpanMul = v.vertSpanMul;
    s.vertTopEdge = v.vertTopEdge ? 1 : 0;
    s.vertTopOffset = v.vertTopOffset;
    s.interpRecover = v.interpRecover ? 1 : 0;
    s.interpMaxDist = v.interpMaxDist;
    s.interpMode = v.interpMode;
    s.interpToLimits = v.interpToLimits ? 1 : 0;
    s.interpStepAware = v.interpStepAware ? 1 : 0;
    s.interpStepTol = v.interpStepTol;
    s.waterDetect = v.waterDetect ? 1 : 0;
    s.waterTol = v.waterTol;
    s.waterMinCells = v.waterMinCells;
    return s;
}

bool SpectatorView::startSurfaceJob(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud, bool preview) {
    return tolm::startSurfaceJob(surfaceJobs, shared, cloud, resampleSettings(), preview);
}

void SpectatorView::resamplePreviewPump(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    const LoadedOctree* c = cloud.get();
    auto show = [&](const std::vector<tolm::ResPoint>& points) { uploadPreviewPoints(points, c); };
    tolm::PreviewPumpResult r = tolm::resamplePreviewPump(surfaceJobs, shared, cloud, resampleSettings(),
                                                          settings.resPreview, settings.resPreviewMesh, show);
    if (r.droppedSurface) {
        drawingSelection.selectedSurfaces.clear();
        drawingSelection.selectedSurfacePoints.clear();
        drawingSelection.selectedSurfaces.clear();
        drawingSelection.selectedSurfacePoints.clear();
    }
    if (!settings.resPreview) resamplePreview.on = false;
}

void SpectatorView::finishSurfaceJob(VrShared& shared) {
    tolm::finishSurfaceJob(surfaceJobs, shared, drawingUndo);
}

void SpectatorView::dropPreviewSurface(VrShared& shared) {
    if (!tolm::dropPreviewSurface(surfaceJobs, shared)) return;
    // Indices of the selections may now name other surfaces.
    drawingSelection.selectedSurfaces.clear();
    drawingSelection.selectedSurfacePoints.clear();
    drawingSelection.selectedSurfaces.clear();
    drawingSelection.selectedSurfacePoints.clear();
}

void SpectatorView::uploadPreviewPoints(const std::vector<tolm::ResPoint>& points, const LoadedOctree*) {
    resamplePreview.count = 0;
    const size_t n = points.size();
    const size_t stride = n > 2000000 ? (n + 1999999) / 2000000 : 1;
    std::vector<tolm::PointVertex> verts;
    verts.reserve((n + stride - 1) / stride);
    for (size_t k = 0; k < n; k += stride) {
        const tolm::ResPoint& p = points[k];
        tolm::PointVertex v;
        v.x = p.x, v.y = p.y, v.z = p.z;
        if (p.water) v.r = 60, v.g = 150, v.b = 255;
        else if (p.interpolated) v.r = 255, v.g = 165, v.b = 40;
        else if (p.edge || p.rim) v.r = 235, v.g = 60, v.b = 235;
        else v.r = 255, v.g = 40, v.b = 30;
        v.intensity = 255;
        verts.push_back(v);
    }
    // A buffer that cannot be had shows nothing; the preview goes on without it.
    resamplePreview.on = setHighlightPoints(resamplePreview, verts.data(), uint32_t(verts.size()));
}

namespace {

// The cloud's records taken by its deletes and resamples, after a resample or its undo (done
// false), and the held points it wrote, which no longer sit where their records do.
bool resampleRecordsChanged(LoadedOctree& cloud, const tolm::PointEdits& edits, const std::vector<uint32_t>& written,
                            bool done) {
    std::unique_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
    if (tolm::cloudIsReduced(cloud)) tolm::markHeldRewritten(cloud, written, done);
    return tolm::takeFolderRecords(cloud, edits);
}

}  // namespace

// A reduced view resamples its selection's region from every point of its folder, as a whole
// load would: the samples go into the held points of the region and the folder's other records
// there go out in the same step (the saved scan is the whole load's).
void SpectatorView::resampleSelected(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId) {
    std::vector<uint32_t> changed, targets, found;
    std::vector<uint8_t> wholeFlags;
    tolm::FolderTake taken;
    tolm::ResampleSource source;
    tolm::FolderJobRead read;
    const tolm::PointJobView ask = tolm::pointJobView(cloud, edits, classState.hidden);
    if (tolm::cloudIsReduced(cloud) && ask.viewOnly.empty()) {
        const std::shared_ptr<LoadedOctree> held(std::shared_ptr<void>(), &cloud);  // used within this call only
        read = tolm::readForPointJob(held, ask);
    }
    if (read.whole) {
        wholeFlags = tolm::wholeFlagsOf(cloud, *read.cloud, tolm::copySelectionFlags(shared));
        const std::vector<tolm::OctreePoint>& pts = read.cloud->points;
        for (size_t k = 0; k < wholeFlags.size() && k < pts.size(); ++k)
            if (wholeFlags[k] && !std::isnan(pts[k].x)) found.push_back(uint32_t(k));
        tolm::splitFoundPoints(read, found, targets, taken);
        source = {pts.data(), pts.size(), wholeFlags.data(), wholeFlags.size(), &targets};
    }
    const bool done = tolm::resampleSelected(surfaceJobs, shared, cloud, cloudId, resampleSettings(), changed,
                                             read.whole ? &source : nullptr);
    shared.setStatus(surfaceJobs.resampleMessage);
    if (!done) return;
    edits.resampleDone();
    tolm::takeResampleFolder(edits, taken);
    if (resampleRecordsChanged(cloud, edits, changed, true)) folderRecordsChanged(cloud);
    refreshCloudIdx(&cloud, changed.data(), changed.size());
    tolm::markPointsChanged(shared, cloud.points.size(), changed.data(), changed.size(), false);
}

void SpectatorView::undoResample(VrShared& shared, LoadedOctree& cloud, uint64_t cloudId) {
    std::vector<uint32_t> restored;
    if (!tolm::undoResample(surfaceJobs, shared, cloud, cloudId, restored)) return;
    edits.resampleUndone();
    tolm::undoResampleFolder(edits);
    if (resampleRecordsChanged(cloud, edits, restored, false)) folderRecordsChanged(cloud);
    refreshCloudIdx(&cloud, restored.data(), restored.size());
    tolm::markPointsChanged(shared, cloud.points.size(), restored.data(), restored.size(), false);
}
