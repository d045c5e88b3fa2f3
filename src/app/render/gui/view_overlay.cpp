// The drawing over the clouds in a 3D view frame: gathered from the shared lists into the
// view's vertex buffers, then drawn by the faces pass and the overlay pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "render/gui/view_frame_context.h"
#include "render/point_style.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// Counted in vertices, not bytes; growth doubles from here, so a first request for 200000 vertices
// goes 65536, 131072, 262144.
constexpr uint32_t kFirstGrowCapacity = 65536;

// Clamping comes before the cast, because a value outside 0 to 1 would not fit the byte. 0.5 gives
// 127.5, which lround takes to 128.
uint8_t guideByte(float c) {
    return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

// Grows a mapped vertex buffer by doubling; contents are not kept.
bool growVertexBuffer(const ViewDevice& dev, GpuBuffer& buffer, uint32_t& capacity, uint32_t count) {
    // A buffer that does not exist yet is created even for a count of 0.
    if (buffer.buffer && count <= capacity) return true;
    // Held in 64 bits: for a count above 2147483648 a 32-bit capacity would double to 0 and the
    // loop would not end.
    uint64_t cap = capacity ? capacity : kFirstGrowCapacity;
    while (cap < count) cap *= 2;
    // Doubling can reach 4294967296, one more than the 32-bit capacity can store. The cut value
    // still covers the count, which is itself 32-bit.
    cap = std::min<uint64_t>(cap, UINT32_MAX);
    GpuBuffer fresh;
    // The new buffer is made before the old one is touched, so on failure the old buffer and its
    // capacity stay valid and callers can cut their data down to fit.
    if (!createGpuBuffer(dev, cap * sizeof(PointVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, fresh,
                         nullptr))
        return false;
    if (buffer.buffer) {
        // Vulkan forbids destroying a buffer that submitted commands still read, so the device
        // must be idle first. This stall happens only when an existing buffer grows.
        vkDeviceWaitIdle(dev.device);
        destroyGpuBuffer(dev, buffer);
    }
    buffer = fresh;
    capacity = uint32_t(cap);
    return true;
}

}  // namespace

// False leaves the earlier buffer, if there was one, in place with overlayPointCapacity_
// unchanged; updateContourCache relies on that to trim its vertices.
bool SpectatorView::reserveOverlayPoints(uint32_t count) {
    return growVertexBuffer(dev_, overlayPoints_, overlayPointCapacity_, count);
}

bool SpectatorView::reserveMeshVertices(uint32_t count) {
    return growVertexBuffer(dev_, meshVertices_, meshCapacity_, count);
}

// Computes a surface's flags on first request and keeps them until the surfaces' revision changes.
// The returned reference may dangle after the next call, which can clear or resize the cache, so
// callers should copy it. The function takes surfaces.mutex itself, so call it before taking that
// lock.
const std::vector<uint8_t>& SpectatorView::surfaceEdgeFlags(VrShared& shared, int index) {
    static const std::vector<uint8_t> kNone;
    if (index < 0) return kNone;
    const uint64_t revision = shared.surfaces.revision.load();
    if (revision != edgeFlagsRevision_) {
        edgeFlags_.clear();
        edgeFlagsRevision_ = revision;
    }
    if (edgeFlags_.size() <= size_t(index)) edgeFlags_.resize(size_t(index) + 1);
    std::vector<uint8_t>& flags = edgeFlags_[size_t(index)];
    // Empty means not computed yet. An index past the list, or a surface without vertices, stays
    // empty and is looked up again on the next call.
    if (flags.empty()) {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        if (size_t(index) < shared.surfaces.items.size() &&
            !shared.surfaces.items[size_t(index)].vertices.empty())
            flags = flagSurfaceEdgePoints(shared.surfaces.items[size_t(index)]);
    }
    return flags;
}

// Writes lines, guides, boxes and faces back to back into one buffer through a shared sink, and
// stores how many vertices each group took. The recording passes rebuild the offsets from these
// counts, so a change of order here must be matched there. It needs f.cloud set, and the frame's
// matrices already computed.
void SpectatorView::gatherOverlay(FrameContext& f, VrShared& shared) {
    const LoadedOctree& cloud = *f.cloud;
    const glm::dvec3 origin = cloud.origin;
    // 18. The stops of the lines' depth colours.
    if (settings.lineDepthColours && settings.depthScale > 4) {
        std::vector<GradStop> stops;
        {
            // Held just for the lookup; the packing below works on the local list.
            std::lock_guard<std::mutex> g(shared.scales.mutex);
            stops = gradientStopsFor(shared.scales.scales, settings.depthScale);
        }
        packGradientStops(std::move(stops), f.lineStops);
    }
    // 19. Lines, guides, boxes and faces into the line vertex buffer, in that order.
    LayerLookup layers(shared.copyLayers());
    std::vector<SectionSlab> slabs = sectionSlabs(shared, cloud);
    // An unmapped buffer is passed as a null pointer with a capacity of 0.
    VertexSink sink{static_cast<PointVertex*>(lineVertices_.mapped),
                    lineVertices_.mapped ? kLineVertexCapacity : 0, 0};
    {
        static const std::vector<int32_t> kNoSelection;
        // Both lists are read during one build, so both locks are held together. Other code that
        // needs the two must take them in this order, or two threads could deadlock.
        std::lock_guard<RankedMutex> sel(shared.selection.mutex);
        std::lock_guard<RankedMutex> lines(shared.lines.mutex);
        LineStyle style;
        style.showLines = settings.showLines;
        style.depthColours = settings.lineDepthColours;
        // Scales of 5 and above all become 5, and these are the ones whose stops were packed
        // above. For 0 to 4, lineStops is left untouched here.
        style.depthScale = std::clamp(settings.depthScale, 0, 5);
        style.packedStops = f.lineStops;
        addLineVertices(sink, shared.lines.items, hideSelection ? kNoSelection : shared.selection.items, layers,
                        style, f.view * f.model, origin, slabs);
    }
    // The sink's count is a running total, so each group's size is the total minus the groups
    // before it. Totals of 100, 130, 154 and 214 give 100 line, 30 guide, 24 box and 60 face
    // vertices.
    f.lineCount = sink.count;
    {
        const uint8_t rgb[3] = {guideByte(settings.guideColour.r), guideByte(settings.guideColour.g),
                                guideByte(settings.guideColour.b)};
        std::lock_guard<RankedMutex> g(shared.guides.mutex);
        addGuideVertices(sink, shared.guides.items, rgb, live.camera.distance, origin);
    }
    f.guideCount = sink.count - f.lineCount;
    addBoxVertices(sink, cloudBoxes);
    f.boxCount = sink.count - f.lineCount - f.guideCount;
    if (settings.showFaces) {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        addFaceVertices(sink, shared.faces.items, layers, shared.faceOpacity.load(), slabs, origin);
    }
    f.faceCount = sink.count - f.lineCount - f.guideCount - f.boxCount;
    flushGpuBuffer(dev_, lineVertices_, 0, VkDeviceSize(sink.count) * sizeof(PointVertex));
    // Surface meshes.
    meshDrawn = 0;
    meshCulledToView = meshOverBudget = false;
    // Clearing a vector keeps its storage, so later frames can reuse the allocation.
    meshScratch_.vertices.clear();
    if (settings.showSurfaces) {
        {
            std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
            buildSurfaceMesh(meshScratch_, shared.surfaces.items, layers, shared.faceOpacity.load(), slabs,
                             origin, f.mvp);
        }
        meshCulledToView = meshScratch_.culledToView;
        meshOverBudget = meshScratch_.overBudget;
        uint32_t n = uint32_t(meshScratch_.vertices.size());
        // When growth fails, the mesh is cut to what the old buffer holds and reported as over
        // budget. With no old buffer the capacity is 0, so nothing is copied and meshDrawn stays
        // 0.
        if (n > 0 && !reserveMeshVertices(n)) {
            n = std::min(n, meshCapacity_);
            meshOverBudget = true;
        }
        if (n > 0 && meshVertices_.buffer) {
            std::memcpy(meshVertices_.mapped, meshScratch_.vertices.data(), size_t(n) * sizeof(PointVertex));
            flushGpuBuffer(dev_, meshVertices_, 0, VkDeviceSize(n) * sizeof(PointVertex));
            meshDrawn = n;
        }
    }
    f.meshCount = meshDrawn;
    updateContourCache(f, shared);
}

void SpectatorView::syncSurfaceCache(VrShared& shared) {
    // The namespace is spelled out because the bare name would find this member function first.
    tolm::syncSurfaceCache(contourCache, shared);
    // The overlay watches this counter: new contours mean a new contour overlay.
    surfaceCacheRevision = contourCache.generation;
}

// Rebuilds contours and markers when something in the key has changed, and otherwise keeps the
// vertices already in overlayPoints_. Anything new that affects their look must go into the key,
// or the old drawing would stay on screen.
void SpectatorView::updateContourCache(FrameContext& f, VrShared& shared) {
    // Must run first: it refreshes contourCache.lines, used by the build, and
    // surfaceCacheRevision, which is part of the key.
    syncSurfaceCache(shared);
    const LoadedOctree& cloud = *f.cloud;
    ContourCacheKey key;
    key.surfacesRevision = shared.surfaces.revision.load();
    key.layersRevision = shared.layers.revision.load();
    key.slabsHash = sectionSlabsHash(shared, &cloud.boundsMin.x);
    key.surfaceCacheRevision = surfaceCacheRevision;
    key.contourStyleStamp = contourStyleStamp;
    // The vertex markers of the selected surfaces are a highlight: none in an orthophoto.
    static const std::vector<int32_t> kNoSurfaces;
    const std::vector<int32_t>& selected = hideSelection ? kNoSurfaces : drawingSelection.selectedSurfaces;
    key.selectedHash = selectedSurfacesHash(selected);
    key.contourFlag = settings.lineEdl && settings.shadeSurfaceContours;
    // The separate flag forces the first build even if the new key happens to equal the default
    // one.
    if (contourCacheValid_ && key == contourKey_) return;
    // Stored before the build, so an empty result is also remembered and not worked out again
    // until the key changes.
    contourKey_ = key;
    contourCacheValid_ = true;
    // Emptied before the early returns below, so leaving through one of them draws nothing rather
    // than the previous contours.
    contourBatches_.clear();
    contourCount_ = markerCount_ = 0;
    if (!key.contourFlag && selected.empty()) return;
    // Indexed by surface number, with empty entries for unselected ones. Filled before
    // surfaces.mutex is taken below, since surfaceEdgeFlags locks it too.
    std::vector<std::vector<uint8_t>> flags;
    for (int32_t i : selected) {
        // A negative index cast to size_t would become a huge size for the resize.
        if (i < 0) continue;
        if (flags.size() <= size_t(i)) flags.resize(size_t(i) + 1);
        flags[size_t(i)] = surfaceEdgeFlags(shared, i);
    }
    ContourBuild build;
    std::vector<SectionSlab> slabs = sectionSlabs(shared, cloud);
    LayerLookup layers(shared.copyLayers());
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        buildContoursAndMarkers(build, shared.surfaces.items, contourCache.lines, selected, layers,
                                key.contourFlag, slabs, cloud.origin, flags);
    }
    uint32_t n = uint32_t(std::min<size_t>(build.vertices.size(), UINT32_MAX));
    if (n > 0 && !reserveOverlayPoints(n)) trimContourBuild(build, std::min(n, overlayPointCapacity_));
    // Read again because trimming may have shortened the build.
    n = uint32_t(build.vertices.size());
    if (!overlayPoints_.buffer) return;
    std::memcpy(overlayPoints_.mapped, build.vertices.data(), size_t(n) * sizeof(PointVertex));
    flushGpuBuffer(dev_, overlayPoints_, 0, VkDeviceSize(n) * sizeof(PointVertex));
    // The contour vertices come first and the markers start at contourCount_; recordOverlayPass
    // draws from those positions.
    contourBatches_ = std::move(build.batches);
    contourCount_ = build.contourCount;
    markerCount_ = build.markerCount;
}

// Draws faces and meshes when facesVsCloud is on; recordOverlayPass draws them when it is off, so
// the two passes do not both draw them.
void SpectatorView::recordFacesPass(FrameContext& f, VkCommandBuffer cb) {
    const bool mesh = f.meshCount > 0 && meshVertices_.buffer;
    if (!settings.facesVsCloud || !live.lineFramebuffer || !lineTriangles_.pipeline ||
        (f.faceCount == 0 && !mesh))
        return;
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = linePass_;
    rp.framebuffer = live.lineFramebuffer;
    rp.renderArea = {{0, 0}, {uint32_t(f.width), uint32_t(f.height)}};
    vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0.0f, 0.0f, float(f.width), float(f.height), 0.0f, 1.0f};
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &rp.renderArea);
    // Goes before the faces so that its depth is there when they are tested. It binds its own
    // pipeline and push constants, which is why the faces' own are set afterwards.
    recordCloudCover(f, cb);
    PointPushConstants block = f.block;
    block.roundPoints = 0.0f;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, lineTriangles_.pipeline);
    if (pushPoint(cb, lineTriangles_.layout, block)) {
        VkDeviceSize offset = 0;
        if (f.faceCount > 0) {
            vkCmdBindVertexBuffers(cb, 0, 1, &lineVertices_.buffer, &offset);
            // Faces lie behind the other three groups: with 100 line, 30 guide and 24 box vertices
            // they start at 154.
            vkCmdDraw(cb, f.faceCount, 1, f.lineCount + f.guideCount + f.boxCount, 0);
        }
        if (mesh) {
            vkCmdBindVertexBuffers(cb, 0, 1, &meshVertices_.buffer, &offset);
            vkCmdDraw(cb, f.meshCount, 1, 0, 0);
        }
    }
    vkCmdEndRenderPass(cb);
}

// Draws the overlay into its own layer, which starts out transparent. The order of the steps
// matters, as later ones are drawn over earlier ones where depth does not decide.
void SpectatorView::recordOverlayPass(FrameContext& f, VkCommandBuffer cb) {
    VkClearValue clears[3];
    clears[0].color = {{0.0f, 0.0f, 0.0f, 0.0f}};
    clears[1].depthStencil = {1.0f, 0};
    clears[2].color = clears[0].color;
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = scenePass_;
    rp.framebuffer = live.lineLayerFramebuffer;
    rp.renderArea = {{0, 0}, {uint32_t(f.width), uint32_t(f.height)}};
    // The third clear value belongs to the extra colour attachment of a multisampled pass; with
    // one sample there are just colour and depth.
    rp.clearValueCount = samples_ > 1 ? 3 : 2;
    rp.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0.0f, 0.0f, float(f.width), float(f.height), 0.0f, 1.0f};
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &rp.renderArea);
    PointPushConstants block = f.block;
    block.roundPoints = 0.0f;
    VkDeviceSize offset = 0;
    const bool mesh = f.meshCount > 0 && meshVertices_.buffer;
    const uint32_t faceFirst = f.lineCount + f.guideCount + f.boxCount;
    // 1. Faces and meshes here when they are not tested against the cloud.
    if (!settings.facesVsCloud && triangles_.pipeline && (f.faceCount > 0 || mesh)) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, triangles_.pipeline);
        if (pushPoint(cb, triangles_.layout, block)) {
            if (f.faceCount > 0) {
                vkCmdBindVertexBuffers(cb, 0, 1, &lineVertices_.buffer, &offset);
                vkCmdDraw(cb, f.faceCount, 1, faceFirst, 0);
            }
            if (mesh) {
                vkCmdBindVertexBuffers(cb, 0, 1, &meshVertices_.buffer, &offset);
                vkCmdDraw(cb, f.meshCount, 1, 0, 0);
            }
        }
    }
    // 2-4. Lines, then guides and boxes always on top.
    const bool hideBehindFaces =
        settings.facesHideLines && (f.faceCount > 0 || mesh) && lineOverlay_.pipeline != VK_NULL_HANDLE;
    const Pipe& lines = hideBehindFaces ? lineOverlay_ : lineOnTop_;
    // Without guides the boxes directly follow the lines, so one draw can span both: 100 line and
    // 24 box vertices make 124. With guides in between, it has to stop at 100.
    const uint32_t firstDraw = f.guideCount > 0 ? f.lineCount : f.lineCount + f.boxCount;
    if (lines.pipeline && (firstDraw > 0 || f.guideCount + f.boxCount > 0)) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, lines.pipeline);
        vkCmdBindVertexBuffers(cb, 0, 1, &lineVertices_.buffer, &offset);
        bool pushed = pushPoint(cb, lines.layout, block);
        if (pushed && firstDraw > 0) {
            vkCmdSetLineWidth(cb, viewLineWidth(dev_, settings.lineThickness));
            vkCmdDraw(cb, firstDraw, 1, 0, 0);
        }
        if (f.guideCount + f.boxCount > 0 && lineOnTop_.pipeline) {
            // Switching from lineOverlay_ needs its own bind and push, and the new result replaces
            // the old one. If lineOnTop_ is already bound, the earlier push still holds.
            if (&lines != &lineOnTop_) {
                vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, lineOnTop_.pipeline);
                pushed = pushPoint(cb, lineOnTop_.layout, block);
            }
            if (pushed && f.guideCount > 0) {
                vkCmdSetLineWidth(cb, viewLineWidth(dev_, settings.guideThickness));
                vkCmdDraw(cb, f.guideCount, 1, f.lineCount, 0);
            }
            if (pushed && f.boxCount > 0) {
                vkCmdSetLineWidth(cb, viewLineWidth(dev_, kBoxLineWidth));
                vkCmdDraw(cb, f.boxCount, 1, f.lineCount + f.guideCount, 0);
            }
        }
    }
    // 5. Contour lines, one draw per width.
    if (!contourBatches_.empty() && overlayPoints_.buffer && lineOnTop_.pipeline) {
        // Bound again because the steps above may have been skipped or may have left another
        // pipeline and vertex buffer bound.
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, lineOnTop_.pipeline);
        vkCmdBindVertexBuffers(cb, 0, 1, &overlayPoints_.buffer, &offset);
        if (pushPoint(cb, lineOnTop_.layout, block))
            for (const LineBatch& b : contourBatches_) {
                vkCmdSetLineWidth(cb, viewLineWidth(dev_, b.width));
                vkCmdDraw(cb, b.count, 1, b.first, 0);
            }
    }
    // 6. Vertex markers of the selected surfaces.
    if (markerCount_ > 0 && overlayPoints_.buffer && opaquePoints_.pipeline) {
        // Starts from zeros instead of f.block, so none of the frame's point settings or clipping
        // carry over to the markers.
        PointPushConstants markers{};
        glm::mat4 pull(1.0f);
        // Applied after projection, this scales depth alone: 0.5 becomes 0.498, slightly nearer,
        // while the position on screen stays the same. Markers thus win the depth test against the
        // surface they sit on.
        pull[2][2] = 0.996f;
        const glm::mat4 mvp = pull * f.mvp;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) markers.mvp[4 * c + r] = mvp[c][r];
        // Twice the surface point size, within 1 to 64 pixels: 3 gives 6, and 40 gives 64 instead
        // of 80.
        markers.pointSize = std::clamp(2.0f * settings.surfacePointSize, 1.0f, 64.0f);
        markers.roundPoints = 1.0f;
        markers.tint[3] = -1.0f;
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, opaquePoints_.pipeline);
        vkCmdBindVertexBuffers(cb, 0, 1, &overlayPoints_.buffer, &offset);
        if (pushPoint(cb, opaquePoints_.layout, markers)) vkCmdDraw(cb, markerCount_, 1, contourCount_, 0);
    }
    vkCmdEndRenderPass(cb);
}
