// The scene pass of a 3D view frame: the sky, the clouds and the highlight point sets.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "render/gui/view_frame_context.h"
#include "render/point_style.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// glm indexes by column first, so the array ends up column-major: m[3][0], the x translation,
// lands in mvp[12].
void setMvp(PointPushConstants& b, const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) b.mvp[4 * c + r] = m[c][r];
}

// Pulls clip-space depth towards the camera so a set wins against cloud points at its place.
glm::mat4 depthPull(float k) {
    // Multiplied on the left of an mvp, this scales clip z and leaves w alone. A point at depth
    // 0.5 with k = 0.997 ends at 0.4985, slightly nearer, without moving on screen.
    glm::mat4 d(1.0f);
    d[2][2] = k;
    return d;
}

double pulseClockSeconds() {
    using namespace std::chrono;
    // The start is taken on the first call and shared by every view, so all pulses run in step and
    // the value stays small enough for a smooth sine.
    static const steady_clock::time_point start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

// Like the cloud and highlight recorders, this neither begins a render pass nor sets a viewport;
// both must already be in place on cb. An export gets no sky.
void SpectatorView::recordSky(FrameContext& f, VkCommandBuffer cb, VrShared& shared) {
    if (!f.sky || !sky_.pipeline || exportMode) return;
    std::vector<GradStop> stops;
    {
        // The stops are copied so that the lock is held only briefly, not during the recording.
        std::lock_guard<std::mutex> g(shared.scales.mutex);
        stops = shared.scales.sky;
    }
    SkyPushConstants pc =
        skyPushConstants(f.view, kTanHalfFovY, float(f.width) / float(f.height), std::move(stops));
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, sky_.pipeline);
    vkCmdPushConstants(cb, sky_.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
    vkCmdDraw(cb, 3, 1, 0, 0);
}

// Draws each visible cloud that has uploaded points, once per section slab, first its base ranges
// and then its finer pieces. Also adds to the view's point counters, which are not reset here.
void SpectatorView::recordClouds(FrameContext& f, VkCommandBuffer cb, VrShared& shared) {
    if (!f.anyCloud) return;
    // The length of the first column stands for the scale of the whole model, which holds only
    // while the model scales evenly on all axes.
    const float modelScale = glm::length(glm::vec3(f.model[0]));
    const float focal = projFocalPixels(f.proj, float(f.height));
    for (const CloudDraw& e : f.draws) {
        const CloudGpu* r = findCloudGpu(e.cloud);
        if (!e.visible || !r || !r->vertices.buffer || r->drawCount == 0 || r->ranges.empty()) continue;
        const glm::mat4 mvp = f.viewProj * cloudDrawModel(f.model, e.cloud);
        CloudBlock cbk = cloudPointBlock(f.block, e, mvp, f.perspective);
        // Custom gradient stops live in the shared scales, so they are fetched under their lock
        // and packed into this cloud's own block.
        if (cbk.customStops) {
            std::vector<GradStop> stops;
            {
                std::lock_guard<std::mutex> g(shared.scales.mutex);
                stops = gradientStopsFor(shared.scales.scales, cbk.scaleNumber);
            }
            packGradientStops(std::move(stops), &cbk.block.grad[0][0]);
        }
        // Slot 0 means opaque; any other slot indexes the blending pipelines directly. A cloud
        // whose pipeline is missing is skipped while the others still draw.
        const Pipe& pipe = cbk.pipelineSlot == 0 ? opaquePoints_ : blendPoints_[cbk.pipelineSlot];
        if (!pipe.pipeline) continue;
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe.pipeline);
        VkDeviceSize offset = 0;
        const DetailGpu* detail = findDetail(e.cloud);
        // Each range: sized from its spacing with density-aware sizing, else with the cloud's block;
        // then the cloud's finer pieces, each from its own buffer.
        auto drawRanges = [&](const PointPushConstants& block) {
            if (!pushPoint(cb, pipe.layout, block)) return;
            // Bound anew for each slab, because the detail pieces of the slab before leave their
            // own buffer bound.
            vkCmdBindVertexBuffers(cb, 0, 1, &r->vertices.buffer, &offset);
            // Remembers whether the pushed constants are a range's own or the cloud's. With
            // spacings 0.01, 0, 0 and density sizing on, the first range pushes a sized block, the
            // second puts the cloud's block back and the third pushes nothing.
            bool densityPushed = false;
            auto draw = [&](float spacing, uint32_t count, uint32_t first) {
                if (f.splatDensity && spacing > 0.0f) {
                    PointPushConstants sized = block;
                    sized.pointSize = 1.0f;
                    sized.attenuation = splatAttenuation(modelScale, spacing, focal, f.splatScale);
                    if (!pushPoint(cb, pipe.layout, sized)) return;
                    densityPushed = true;
                } else if (densityPushed) {
                    if (!pushPoint(cb, pipe.layout, block)) return;
                    densityPushed = false;
                }
                vkCmdDraw(cb, count, 1, first, 0);
            };
            for (const DrawRange& range : r->ranges) draw(range.spacing, range.count, range.first);
            if (!detail) return;
            for (uint32_t n : detail->draw) {
                const auto it = detail->pieces.find(n);
                if (it == detail->pieces.end() || !it->second.buffer.buffer) continue;
                vkCmdBindVertexBuffers(cb, 0, 1, &it->second.buffer.buffer, &offset);
                // A piece has a buffer to itself, so its first vertex is 0, unlike the ranges,
                // which share one buffer.
                draw(it->second.spacing, it->second.count, 0);
            }
        };
        if (f.pointSlabs.empty()) {
            drawRanges(cbk.block);
        } else {
            // A point inside several slabs is drawn once per slab that holds it.
            for (const SectionSlab& s : f.pointSlabs) drawRanges(slabBlock(cbk.block, s));
        }
        // Counted once per cloud, not per slab: a range of 1000 points in two slabs adds 1000.
        // Detail points go into both counters, so detailPointsDrawn is a part of pointsDrawn.
        for (const DrawRange& range : r->ranges) pointsDrawn += range.count;
        if (detail)
            for (uint32_t n : detail->draw)
                if (const auto it = detail->pieces.find(n); it != detail->pieces.end()) {
                    pointsDrawn += it->second.count;
                    detailPointsDrawn += it->second.count;
                }
    }
}

void SpectatorView::recordHighlights(FrameContext& f, VkCommandBuffer cb) {
    // Selected points and the tools' previews are the view's, never an orthophoto's.
    if (!opaquePoints_.pipeline || hideSelection) return;
    const float s = settings.pointSize, m = f.highlightMul;
    const bool cloudShown = currentCloudShown();
    // Swings between 0 and 1, with a period of 2π / 7, about 0.9 seconds.
    const float p = float(std::sin(7.0 * pulseClockSeconds()) * 0.5 + 0.5);
    // One row per point set, drawn in table order. With pointSize 2 and multiplier 1 the selection
    // is drawn at 4.5, the resample and face previews at 9, and the sample highlight pulses
    // between 8 and 11.
    struct Set {
        const HighlightSet* set;
        bool when;
        glm::mat4 mvp;
        float size;
        float tint[4];
    } sets[4] = {
        {&selectionHighlight, cloudShown, f.mvp, std::max(1.5f, (s + 2.5f) * m), {0.0f, 0.9f, 1.0f, 1.0f}},
        {&resamplePreview,
         cloudShown && resamplePreview.on,
         depthPull(0.997f) * f.mvp,
         std::max(3.0f, 2.0f * (s + 2.5f) * m),
         {0.0f, 0.0f, 0.0f, -1.0f}},
        {&faceSurfacePreview,
         faceSurfacePreview.on,
         depthPull(0.997f) * f.mvp,
         std::max(3.5f, 2.0f * (s + 2.5f)),
         {0.24f, 1.0f, 0.55f, 1.0f}},
        {&sampleHighlight,
         cloudShown && sampleHighlight.on,
         depthPull(0.996f) * f.mvp,
         std::max(8.0f, 3.0f * s) + 3.0f * p,
         {0.47f + 0.5f * p, 0.92f + 0.08f * p, 1.0f, 1.0f}},
    };
    bool bound = false;
    for (const Set& set : sets) {
        if (!set.when || set.set->count == 0 || !set.set->buffer.buffer) continue;
        // The pipeline is bound only when the first set really draws, so a frame without
        // highlights leaves the command buffer untouched.
        if (!bound) {
            vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, opaquePoints_.pipeline);
            bound = true;
        }
        // Starts from the frame's block for every set, so one set's matrix, size and tint never
        // carry over to the next.
        PointPushConstants block = f.block;
        setMvp(block, set.mvp);
        block.pointSize = set.size;
        std::copy(set.tint, set.tint + 4, block.tint);
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &set.set->buffer.buffer, &offset);
        if (pushPoint(cb, opaquePoints_.layout, block)) vkCmdDraw(cb, set.set->count, 1, 0, 0);
    }
}

// Replaces the contents of a set. The buffer only ever grows, so a shorter set reuses it. On
// failure the count becomes 0, which makes recordHighlights skip the set.
bool SpectatorView::setHighlightPoints(HighlightSet& set, const PointVertex* points, uint32_t count) {
    // Vulkan does not allow a buffer of zero bytes, so an empty set still gets room for one
    // vertex.
    const VkDeviceSize bytes = VkDeviceSize(std::max<uint32_t>(count, 1)) * sizeof(PointVertex);
    if (!set.buffer.buffer || set.buffer.size < bytes) {
        if (set.buffer.buffer) {
            // A submitted frame may still be reading the old buffer, so it can be destroyed only
            // once the device is idle.
            vkDeviceWaitIdle(dev_.device);
            destroyGpuBuffer(dev_, set.buffer);
        }
        std::string e;
        if (!createGpuBuffer(dev_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, set.buffer, &e)) {
            set.count = 0;
            fail("highlight points: " + e);
            return false;
        }
    }
    std::copy(points, points + count, static_cast<PointVertex*>(set.buffer.mapped));
    flushGpuBuffer(dev_, set.buffer, 0, bytes);
    set.count = count;
    return true;
}
