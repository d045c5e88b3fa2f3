// Orthophotos from the desktop view: tiles rendered through the ordinary frame with a
// top-down camera, a whole PNG-sized image in one call or a tile a frame (the PNG export and the
// capture, whose tiles wait for a reduced cloud's finer points), and the BigTIFF export pumped a
// few tiles a frame.
#include <chrono>
#include <functional>
#include <utility>

#include <algorithm>

#include "cloudstore/file_helpers.h"
#include "cloudstore/loaded_octree.h"
#include "render/gui/view_frame_context.h"
#include "render/ortho_fill.h"
#include "render/point_style.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// The cloud's points as a view shows them when they overlap their neighbours: this many times
// the size at which they touch.
constexpr double kCoverTouch = 2.0;
constexpr float kCoverMaxPx = 64.0f;
// The longest a BigTIFF tile waits for the folder's pieces it asked for.
constexpr double kOrthoTileWaitSeconds = 30.0;

// One try of a tile that waits for the folder's pieces it asked for: drawn behind (asking, not
// reading them here) until kOrthoTileWaitSeconds after its first try, then with what is in.
// draw(behind, waiting) draws it; waiting when it is to be tried again. Its clock stops once the
// tile is taken.
template <class Draw>
bool tryWaitingTile(double& waitSince, double now, bool& waiting, Draw&& draw) {
    if (waitSince < 0.0) waitSince = now;
    const bool behind = now - waitSince < kOrthoTileWaitSeconds;
    waiting = false;
    const bool ok = draw(behind, waiting);
    waiting = ok && behind && waiting;
    if (!waiting) waitSince = -1.0;
    return ok;
}

// The pixels of a PNG orthophoto of the extent; false past what a PNG takes.
bool pngOrthoSize(double x0, double y0, double x1, double y1, double mpp, int32_t& W, int32_t& H, std::string* error) {
    if (!orthoImageSize(x0, y0, x1, y1, mpp, &W, &H, error)) return false;
    if (uint64_t(W) * uint64_t(H) <= kOrthoPngMaxPixels) return true;
    if (error) *error = "ortho larger than 16k x 16k -- raise the m/px";
    return false;
}

}  // namespace

float SpectatorView::orthoCoverSize(const LoadedOctree& cloud, double mpp) {
    CoverSpacing& c = coverSpacing_;
    if (c.loadSerial != cloud.loadSerial || c.points != cloud.points.size())
        c = {cloud.loadSerial, cloud.points.size(), orthoPlanSpacing(cloud)};
    if (!(c.metres > 0) || !(mpp > 0)) return 0.0f;
    return float(std::min<double>(kCoverMaxPx, kCoverTouch * c.metres / mpp));
}

// A frame of an orthophoto draws the cloud's points a few pixels wide, however fine its pixels;
// a surface meshed from those points lies at their own height and would fill every gap between
// them, where a view's points, touching, hide it. Faces and meshes are tested against the
// cloud's points drawn into the depth only at the size at which they overlap.
void SpectatorView::recordCloudCover(FrameContext& f, VkCommandBuffer cb) {
    // Translucent points write no depth in the view either: faces show through them there.
    if (!exportMode || !(orthoMpp > 0) || !cloudCover_.pipeline || !f.anyCloud ||
        settings.pointOpacity < kOpaqueOpacity)
        return;
    const float coverPx = orthoCoverSize(*f.cloud, orthoMpp);
    if (!(coverPx > settings.pointSize)) return;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, cloudCover_.pipeline);
    for (const CloudDraw& e : f.draws) {
        const CloudGpu* r = findCloudGpu(e.cloud);
        if (!e.visible || !r || !r->vertices.buffer || r->drawCount == 0 || r->ranges.empty()) continue;
        const glm::mat4 mvp = f.viewProj * cloudDrawModel(f.model, e.cloud);
        PointPushConstants block = f.block;  // the section's axis slab and the follow cube stay
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) block.mvp[4 * c + k] = mvp[c][k];
        block.pointSize = coverPx;
        block.attenuation = 0.0f;
        block.roundPoints = 0.0f;
        for (float& t : block.tint) t = 1.0f;
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &r->vertices.buffer, &offset);
        auto draw = [&](const PointPushConstants& b) {
            if (!pushPoint(cb, cloudCover_.layout, b)) return;
            for (const DrawRange& range : r->ranges) vkCmdDraw(cb, range.count, 1, range.first, 0);
        };
        if (f.pointSlabs.empty()) draw(block);
        for (const SectionSlab& s : f.pointSlabs) draw(slabBlock(block, s));
    }
}

bool SpectatorView::renderOrthoTile(VrShared& shared, const LoadedOctree* cloud, double x0, double y1, double mpp,
                                    int32_t width, int32_t height, int32_t tileColumn, int32_t tileRow, uint8_t* dst,
                                    int32_t rowLength, int32_t dstFirstRow, std::string* error) {
    const OrthoTileRect tile = orthoTileRect(width, height, tileColumn, tileRow);
    if (tile.tw < 1 || tile.th < 1) return true;
    if (!cloud) {
        if (error) *error = "no cloud to draw";
        return false;
    }
    const OrthoTileCamera cam = orthoTileCamera(x0, y1, mpp, tile, cloud->origin, cloud->boundsMin, cloud->boundsMax);
    cameraOverride = true;
    overrideView = cam.view;
    overrideProj = cam.proj;
    overrideEye = cam.eye;
    const bool wasExport = std::exchange(exportMode, true);
    const bool wasHidden = std::exchange(hideSelection, true);
    // An orthographic frame: no perspective point growth, no perspective depth scale.
    const bool wasOrtho = std::exchange(settings.ortho, true);
    orthoMpp = mpp;
    exportDetailWaiting = false;
    const bool drawn = renderFrame(shared, cloud, cam.renderWidth, cam.renderHeight);
    orthoMpp = 0.0;
    settings.ortho = wasOrtho;
    cameraOverride = false;
    exportMode = wasExport;
    hideSelection = wasHidden;
    // A failed frame leaves an older image in the target: never copy it into the orthophoto.
    if (!drawn) {
        if (error) *error = lastError.empty() ? std::string("tile frame failed") : lastError;
        return false;
    }
    // Its pieces are still being read (exportDetailBehind): drawn again once they are in.
    if (exportDetailBehind && exportDetailWaiting) return true;
    std::vector<uint8_t> img;
    uint32_t w = 0, h = 0;
    if (!readbackImage(img, w, h, error)) return false;
    if (int64_t(w) != cam.renderWidth || int64_t(h) != cam.renderHeight) {
        if (error) *error = "tile size mismatch";
        return false;
    }
    copyOrthoTile(img.data(), cam.renderWidth, tile, dst, rowLength, dstFirstRow, height - dstFirstRow);
    return true;
}

bool SpectatorView::renderOrthoImage(VrShared& shared, const LoadedOctree* cloud, double x0, double y0, double x1,
                                     double y1, double mpp, std::vector<uint8_t>& rgba, uint32_t& width,
                                     uint32_t& height, std::string* error) {
    int32_t W = 0, H = 0;
    if (!pngOrthoSize(x0, y0, x1, y1, mpp, W, H, error)) return false;
    std::vector<uint8_t> img(size_t(W) * size_t(H) * 4, 0);
    for (int32_t ty = 0; ty < orthoTileCount(H); ++ty)
        for (int32_t tx = 0; tx < orthoTileCount(W); ++tx)
            if (!renderOrthoTile(shared, cloud, x0, y1, mpp, W, H, tx, ty, img.data(), W, 0, error)) return false;
    rgba.swap(img);
    width = uint32_t(W);
    height = uint32_t(H);
    return true;
}

bool SpectatorView::startOrthoImage(const LoadedOctree* cloud, double x0, double y0, double x1, double y1, double mpp,
                                    std::string* error) {
    auto failWith = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (imageJob.active || orthoTiffActive()) return failWith("an export is already running");
    if (!cloud) return failWith("no cloud to draw");
    int32_t W = 0, H = 0;
    if (!pngOrthoSize(x0, y0, x1, y1, mpp, W, H, error)) return false;
    imageJob = ViewImageJob();
    ViewImageJob& j = imageJob;
    j.kind = ViewImageJob::Kind::ortho;
    j.x0 = x0, j.y0 = y0, j.x1 = x1, j.y1 = y1, j.mpp = mpp;
    j.width = W, j.height = H;
    j.tilesAcross = orthoTileCount(W), j.tilesDown = orthoTileCount(H);
    j.rgba.assign(size_t(W) * size_t(H) * 4, 0);
    j.cloudSerial = cloud->loadSerial;
    j.active = true;
    return true;
}

void SpectatorView::cancelImageJob(const std::string& why) {
    if (!imageJob.active) return;
    imageJob.active = false;
    imageJob.ended = true;
    imageJob.ok = false;
    imageJob.error = why;
    imageJob.rgba.clear();
    imageJob.tileWaitSince = -1.0;
}

bool SpectatorView::drawExportBehind(bool behind, bool& waiting, const std::function<bool()>& draw) {
    exportDetailBehind = behind;
    exportDetailWaiting = false;
    exportDetailLeftOut = 0;
    const bool ok = draw();
    waiting = ok && behind && exportDetailWaiting;
    exportDetailBehind = exportDetailWaiting = false;
    return ok;
}

// One try of the job's tile: it asks the reader thread for the folder's pieces it needs and is
// taken once none is still being read (at most kOrthoTileWaitSeconds, then it draws what it has).
void SpectatorView::imageJobStep(VrShared& shared, const LoadedOctree* cloud, double now) {
    ViewImageJob& j = imageJob;
    // The kept camera is the window's shape: a window resized meanwhile ends the capture.
    if (j.kind == ViewImageJob::Kind::capture &&
        (live.windowWidth * j.scale != j.width || live.windowHeight * j.scale != j.height)) {
        cancelImageJob("cancelled: the view was resized");
        return;
    }
    std::string e;
    auto capture = [&](bool behind, bool& waiting) {
        // Every try draws the camera of the first, whatever the view does meanwhile.
        cameraOverride = j.cameraKept;
        overrideView = j.view, overrideProj = j.proj, overrideEye = j.eye;
        std::vector<uint8_t> img;
        uint32_t w = 0, h = 0;
        const bool ok = captureFrame(shared, cloud, j.scale, img, w, h, &e, behind, &waiting);
        cameraOverride = false;
        if (ok && !j.cameraKept) j.view = viewMatrix, j.proj = projection, j.eye = eye, j.cameraKept = true;
        if (ok && !waiting) j.rgba.swap(img), j.width = int32_t(w), j.height = int32_t(h), j.pvm = viewProj * model;
        return ok;
    };
    auto tile = [&](bool behind, bool& waiting) {
        return drawExportBehind(behind, waiting, [&] {
            return renderOrthoTile(shared, cloud, j.x0, j.y1, j.mpp, j.width, j.height, j.tileColumn, j.tileRow,
                                   j.rgba.data(), j.width, 0, &e);
        });
    };
    bool waiting = false;
    const bool ok = j.kind == ViewImageJob::Kind::capture ? tryWaitingTile(j.tileWaitSince, now, waiting, capture)
                                                          : tryWaitingTile(j.tileWaitSince, now, waiting, tile);
    if (!ok) {
        cancelImageJob(e);
        return;
    }
    if (waiting) {
        ++j.tileWaits;
        return;
    }
    j.pointsLeftOut += exportDetailLeftOut;
    ++j.tilesDone;
    if (++j.tileColumn >= j.tilesAcross) j.tileColumn = 0, ++j.tileRow;
    if (j.tileRow >= j.tilesDown) j.active = false, j.ended = true, j.ok = true;
}

void SpectatorView::imageJobPump(VrShared& shared, const LoadedOctree* cloud) {
    if (!imageJob.active) return;
    if (!cloud || cloud->loadSerial != imageJob.cloudSerial) {
        cancelImageJob("cancelled: the cloud changed");
        return;
    }
    imageJobStep(shared, cloud,
                 std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool SpectatorView::startOrthoTiff(VrShared&, std::shared_ptr<const LoadedOctree> cloud,
                                   const OrthoTiffRequest& request, std::string* error) {
    if (orthoTiffActive()) {
        if (error) *error = "an export is already running";
        return false;
    }
    const uint64_t ram = freeRamOverride ? freeRamOverride : freeRamBytes();
    std::unique_ptr<OrthoTiffJob> job = startOrthoTiffJob(request, std::move(cloud), ram, error);
    if (!job) return false;
    orthoJob = std::move(job);  // the previous, ended job goes
    return true;
}

void SpectatorView::orthoTiffBurnRow(VrShared& shared, OrthoTiffJob& job, const LoadedOctree* cloud) {
    burnOrthoBand(job, [&](const RasterRgba8& band, const WorldToPixel& toPixel, float imageTop, float imageHeight) {
        burnOverlay(shared, band, toPixel, job.dimensions, job.contourLabels, job.contours, job.labelSize, cloud,
                    imageTop, imageHeight);
    });
}

void SpectatorView::orthoTiffPump(VrShared& shared, const LoadedOctree* cloud) {
    if (!orthoJob || !orthoJob->active) return;
    OrthoPumpHooks hooks;
    // A tile asks the reader thread for the folder's pieces it needs and is drawn once they are
    // in (a tile waits at most kOrthoTileWaitSeconds, then draws what it has, as a PNG's does).
    hooks.renderTile = [&](OrthoTiffJob& job, std::string* error) {
        return tryWaitingTile(job.tileWaitSince, hooks.clock(), job.tileWaiting, [&](bool behind, bool& waiting) {
            return drawExportBehind(behind, waiting, [&] {
                return renderOrthoTile(shared, cloud, job.x0, job.y1, job.mpp, job.width, job.height,
                                       job.tileColumn, job.tileRow, job.bandPixels.data(), job.width,
                                       job.bandFirstRow, error);
            });
        });
    };
    hooks.burnBand = [&](OrthoTiffJob& job) { orthoTiffBurnRow(shared, job, cloud); };
    hooks.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    pumpOrthoTiffJob(*orthoJob, cloud, hooks);
    // The export ended in this frame: its outcome, a failure above all, is seen on the status
    // line whatever panel is in sight.
    if (!orthoJob->active) shared.setStatus(orthoJob->result);
}

void SpectatorView::cancelOrthoTiff(const char* message) {
    if (orthoJob) cancelOrthoTiffJob(*orthoJob, message);
}

float SpectatorView::orthoTiffProgress() const {
    if (!orthoJob) return 0.0f;
    return orthoProgressFraction(orthoJob->tilesDone, orthoJob->tilesTotal, orthoJob->rowsOnDisk.load(),
                                 orthoJob->height);
}

std::string SpectatorView::orthoTiffProgressText() const {
    if (!orthoTiffActive()) return {};
    const std::string line =
        orthoProgressLine(orthoJob->tilesDone, orthoJob->tilesTotal, orthoJob->rowsOnDisk.load(), orthoJob->height);
    return orthoJob->tileWaitSince >= 0.0 ? line + " -- reading the scan's finer points for the next tile" : line;
}

const std::string& SpectatorView::orthoTiffMessage() const {
    static const std::string none;
    return orthoJob ? orthoJob->result : none;
}

void SpectatorView::burnOverlay(VrShared& shared, const RasterRgba8& raster, const WorldToPixel& toPixel,
                                bool dimensions, bool contourLabels, bool contours, float labelSize,
                                const LoadedOctree* cloud, float imageTop, float imageHeight) {
    syncSurfaceCache(shared);
    BurnSwitches sw;
    sw.imageTop = imageTop;
    sw.imageHeight = imageHeight;
    sw.dimensions = dimensions;
    sw.contourLabels = contourLabels;
    sw.contours = contours;
    sw.labelSize = labelSize;
    std::vector<SectionSlab> slabs;
    if (cloud && contours) slabs = sectionSlabs(shared, *cloud);
    burnDrawing(shared, raster, toPixel, sw, contourCache.lines, cloud ? &slabs : nullptr,
                cloud ? cloud->origin : glm::dvec3(0.0));
}
