// The VR scene pass's rows beyond the drawing's lists: the hidden part of the brush outline,
// the controller gizmos, the strokes in their chosen style, the
// desktop's overlay lines and surface points, and the marker meshes by kind. Buffers are made
// once at set-up; what they hold is decided by the logic in xr_scene_styles.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/gui/pipeline_factory.h"
#include "render/gui/push_ext_ring.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "vr/render/xr_cloud_style.h"
#include "vr/render/xr_scene_styles.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

namespace {
// Makes, fills and draws the scene's additional rows, with all state kept in XrSessionState.
// Set-up creates the pipelines and buffers and writes the fixed meshes once. Each frame the fill
// step copies the brush preview and, when its revision has changed, the desktop overlay; the draw
// functions then record into the session's command buffer, most of them called from xrDrawScene.
// Teardown resets every handle it releases. The capacity below is in vertices of 16 bytes, so each
// of the two overlay buffers takes 16 MiB.
constexpr uint32_t kXseOverlayCapacity = 1048576;

// Copies up to the buffer's capacity of 16-byte vertices and sets the draw count.
void xseWrite(XrSessionState& st, XrHostBuffer& b, const void* data, size_t count) {
    if (!b.buffer) return;
    b.count = uint32_t(std::min<size_t>(count, b.capacity));
    if (b.count) {
        std::memcpy(b.mapped, data, size_t(b.count) * sizeof(PointVertex));
        vmaFlushAllocation(st.allocator, b.allocation, 0, VkDeviceSize(b.count) * sizeof(PointVertex));
    }
}

void xseWrite(XrSessionState& st, XrHostBuffer& b, const std::vector<PointVertex>& v) {
    xseWrite(st, b, v.data(), v.size());
}

// Unlike XsdDraw, the caller supplies the whole push record. Binding is separate from drawing so
// that one bind can serve several vkCmdDraw calls, as the overlay batches need.
struct XsePush {
    XrSessionState& st;
    VkCommandBuffer cb;

    // Binds the pipeline and buffer and pushes the record; false when nothing can be drawn.
    bool bind(const XrPipeline& pl, const XrHostBuffer& b, const PointPushConstants& p, float width) {
        if (!b.buffer || b.count == 0 || !pl.pipeline) return false;
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.pipeline);
        if (width > 0.0f) vkCmdSetLineWidth(cb, st.wideLines ? std::clamp(width, 1.0f, st.maxLineWidth) : 1.0f);
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &b.buffer, &offset);
        // A failed push also returns false, so callers never draw with a stale record.
        return cmdPushPoint(cb, pl.layout, &p, &st.pushRing);
    }
    void draw(const XrPipeline& pl, const XrHostBuffer& b, const PointPushConstants& p, float width) {
        if (bind(pl, b, p, width)) vkCmdDraw(cb, b.count, 1, 0, 0);
    }
};

// Sets only the matrix and a point size of 1; the other fields keep the defaults of
// PointPushConstants until the caller changes them.
PointPushConstants xseRecord(const glm::mat4& mvp) {
    PointPushConstants p;
    std::copy(glm::value_ptr(mvp), glm::value_ptr(mvp) + 16, p.mvp);
    p.pointSize = 1.0f;
    return p;
}

XrLineWidths xseWidths(const XrSessionState& st, const VrShared& shared) {
    return xrLineWidths(shared.cursorThickness.load(), shared.lineThickness.load(), shared.lineMinPx.load(),
                        st.maxLineWidth, st.wideLines);
}
}  // namespace

bool xrSetupSceneExtras(XrSessionState& st, std::string& error) {
    {
        // Same save, switch and restore as in xrSetupScene, which has released the lock by the
        // time it calls this function.
        auto lock = lockPipelineSettings();
        VkPipelineCache deskCache = pipelineCache();
        const uint32_t deskSamples = pipelineSamples();
        const bool deskSrgb = linearizeSrgb();
        setPipelineCache(VK_NULL_HANDLE);
        setPipelineSamples(st.samples);
        setLinearizeSrgb(st.swapchainSrgb);
        std::string e;
        const bool ok = createHiddenLinePipeline(st.device, st.scenePass, &st.hiddenLinePipeline.pipeline,
                                                 &st.hiddenLinePipeline.layout, &e) &&
                        createOctaPipeline(st.device, st.scenePass, &st.octaPipeline.pipeline,
                                           &st.octaPipeline.layout, &e) &&
                        createTriangleOverlayPipeline(st.device, st.scenePass, &st.triangleOverlayPipeline.pipeline,
                                                      &st.triangleOverlayPipeline.layout, &e);
        setPipelineCache(deskCache);
        setPipelineSamples(deskSamples);
        setLinearizeSrgb(deskSrgb);
        if (!ok) {
            error = e;
            return false;
        }
    }
    // Pairs each buffer with its capacity in vertices and the text reported if it can't be made.
    // The cube needs 6 faces * 2 triangles * 3 = 36; the pyramid needs 4 sides * 3 plus 6 for its
    // base = 18.
    struct Need {
        XrHostBuffer* b;
        uint32_t capacity;
        const char* name;
    } needs[] = {{&st.gizmoBuffers[0], 8, "controller buffer"},
                 {&st.gizmoBuffers[1], 8, "controller buffer"},
                 {&st.cubeMarkerBuffer, 36, "cube marker buffer"},
                 {&st.pyramidMarkerBuffer, 18, "pyramid marker buffer"},
                 {&st.brushPreviewBuffer, uint32_t(kXrPreviewCapacity), "brush preview buffer"},
                 {&st.overlayLineBuffer, kXseOverlayCapacity, "overlay line buffer"},
                 {&st.surfacePointBuffer, kXseOverlayCapacity, "surface point buffer"},
                 {&st.octahedronBuffer, 18, "octahedron buffer"}};
    for (const Need& n : needs)
        if (!xrCreateHostBuffer(st, *n.b, n.capacity)) {
            error = n.name;
            return false;
        }
    std::vector<PointVertex> v;
    // The slots match the hand index h in xrDrawBrushAndGizmos. The meshes are written only here;
    // later size changes go through the matrix.
    buildControllerGizmo(v, 70, 220, 110);
    xseWrite(st, st.gizmoBuffers[0], v);
    buildControllerGizmo(v, 235, 80, 80);
    xseWrite(st, st.gizmoBuffers[1], v);
    xseWrite(st, st.cubeMarkerBuffer, xrMarkerCubeMesh());
    xseWrite(st, st.pyramidMarkerBuffer, xrMarkerPyramidMesh());
    const std::vector<float> octa = xrOctahedronCorners();
    // The corners are bare positions of 12 bytes, while xseWrite counts in 16-byte units: 24
    // corners * 12 = 288 bytes = 18 units, the capacity requested above.
    xseWrite(st, st.octahedronBuffer, octa.data(), octa.size() * sizeof(float) / sizeof(PointVertex));
    // xseWrite left the count in 16-byte units, so it is replaced by the true number of corners.
    st.octahedronBuffer.count = 24;
    // A value no ordinary revision reaches, so the first xrFillSceneExtras copies the overlay even
    // if its revision is still 0.
    st.overlayRevisionSeen = ~0ull;
    return true;
}

void xrFillSceneExtras(XrSessionState& st, VrShared& shared) {
    xseWrite(st, st.brushPreviewBuffer, st.brushPreview);
    // Read before the lock is taken, so an unchanged frame costs no locking. If the overlay
    // changes between this load and the lock, the newer data is copied under the older number and
    // the next call copies again, so no update is lost.
    const uint64_t r = shared.overlay.revision.load();
    if (r == st.overlayRevisionSeen) return;
    st.overlayRevisionSeen = r;
    // Held until the end of the function because the copies read straight from the shared vectors,
    // which a writer could otherwise resize.
    std::lock_guard<std::mutex> g(shared.overlay.mutex);
    // Decides how many line vertices fit the buffer and rebuilds overlayBatches to go with them.
    // The two must be updated together, since the batches index into the copied vertices.
    const uint32_t n = xrOverlayLineCut(shared.overlay.linePoints.size(), shared.overlay.runs,
                                        st.overlayLineBuffer.capacity, st.overlayBatches);
    // xseWrite takes an untyped pointer and copies in PointVertex sizes, so a change in the size
    // of OverlayPoint must stop the build. Member order is not checked.
    static_assert(sizeof(OverlayPoint) == sizeof(PointVertex));
    xseWrite(st, st.overlayLineBuffer, shared.overlay.linePoints.data(), n);
    xseWrite(st, st.surfacePointBuffer, shared.overlay.surfacePoints.data(), shared.overlay.surfacePoints.size());
}

void xrDrawBrushAndGizmos(XrSessionState& st, VrShared& shared, const glm::mat4& vp) {
    XsePush d{st, st.commandBuffer};
    const XrLineWidths w = xseWidths(st, shared);
    const glm::mat4 mvp = vp * st.worldMatrix;
    // The part of the brush outline behind the cloud (the visible part is drawn by the pass).
    PointPushConstants hid = xseRecord(mvp);
    const float remove[4] = {1.0f, 0.42f, 0.36f, 0.45f}, add[4] = {0.24f, 0.42f, 1.0f, 0.45f};
    // Red while removing, blue while adding, both at 0.45 alpha. The same choice has to appear in
    // both the start and the end pointer, or the copy would run across two arrays.
    std::copy(st.brushRemoveShown ? remove : add, (st.brushRemoveShown ? remove : add) + 4, hid.tint);
    d.draw(st.hiddenLinePipeline, st.brushOutlineBuffer, hid, st.wideLines ? 2.5f : 1.0f);
    // Controller gizmos in tracking space, scaled by the cursor size.
    const float s = shared.cursorSize.load();
    for (int h = 0; h < 2; ++h) {
        if (!st.poseValid[h]) continue;
        // The hand's matrix stands in for worldMatrix, so moving or scaling the cloud leaves the
        // gizmo on the controller.
        PointPushConstants g = xseRecord(vp * st.handMatrix[h] * glm::scale(glm::mat4(1.0f), glm::vec3(s)));
        // Only hand 1 shows interaction state through its tint: a grabbed line or surface point, a
        // snap hit, or points already placed. Hand 0 keeps the default tint.
        if (h == 1)
            xrRightGizmoTint(st.grabbedLine >= 0 || st.surfacePointGrabActive, st.snapHit, !st.placedPoints.empty(),
                             g.tint);
        d.draw(st.linePipeline, st.gizmoBuffers[h], g, w.cursor);
    }
}

// Draws the same stroke buffer once per pass, in the order xrStrokePasses returns them. Passes
// differ only in pipeline, width, tint, flattening and alpha, so a style change needs no new
// vertices.
void xrDrawStrokeStyles(XrSessionState& st, VrShared& shared, const glm::mat4& vp) {
    XsePush d{st, st.commandBuffer};
    const XrLineWidths w = xseWidths(st, shared);
    const glm::mat4 mvp = vp * st.worldMatrix;
    for (const XrStrokePass& pass : xrStrokePasses(shared.lineXray.load(), shared.lineOutline.load(),
                                                   shared.lineGlow.load(), shared.lineGhost.load(), w,
                                                   st.maxLineWidth, st.wideLines)) {
        PointPushConstants p = xseRecord(mvp);
        std::copy(pass.tint, pass.tint + 4, p.tint);
        p.uiFlatten = pass.flatten ? 1.0f : 0.0f;
        // Strokes use this slot for an alpha factor, while applySlabClip stores a slab's half
        // thickness in it. One record can't carry both.
        p.clipInfo[1] = pass.alphaMul;
        const XrPipeline& pl = pass.pipeline == XrStrokePipeline::OnTop    ? st.lineOnTopPipeline
                               : pass.pipeline == XrStrokePipeline::Hidden ? st.hiddenLinePipeline
                                                                           : st.lineOverlayPipeline;
        d.draw(pl, st.lineStrokeBuffer, p, pass.width);
    }
}

void xrDrawDesktopOverlay(XrSessionState& st, VrShared& shared, const glm::mat4& vp) {
    if (!shared.vrShowSurfOverlay.load()) return;
    XsePush d{st, st.commandBuffer};
    // Pulled a little towards the eye so they win over cloud points at the same place.
    const glm::mat4 mvp = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.996f)) * (vp * st.worldMatrix);
    // One bind and push serves all batches. The width of 1.0 is only a start value, replaced
    // before each batch is drawn.
    if (!st.overlayBatches.empty() && d.bind(st.lineOverlayPipeline, st.overlayLineBuffer, xseRecord(mvp), 1.0f))
        for (const LineBatch& b : st.overlayBatches) {
            if (b.count == 0) continue;
            vkCmdSetLineWidth(d.cb, st.wideLines ? std::clamp(b.width, 1.0f, st.maxLineWidth) : 1.0f);
            vkCmdDraw(d.cb, b.count, 1, b.first, 0);
        }
    PointPushConstants p = xseRecord(mvp);
    p.pointSize = std::clamp(shared.vrSurfPtSize.load(), 1.0f, 64.0f);
    p.roundPoints = 1.0f;
    // The same value xrCloudColour sets when intensity colouring is off.
    p.tint[3] = -1.0f;
    if (shared.vrSurfPtPersp.load()) {
        // hi is clamped with lo as its lower bound, so the range can't invert: a minimum of 10
        // with a maximum of 4 gives 10 for both.
        const float lo = std::clamp(shared.vrSurfPtMin.load(), 1.0f, 64.0f);
        const float hi = std::clamp(shared.vrSurfPtMax.load(), lo, 64.0f);
        // Dividing by the world scale ties the falloff to the cloud's size: a falloff of 2 at
        // scale 0.5 gives 4. The floors prevent a zero falloff and a division by zero.
        p.attenuation = std::max(shared.vrSurfPtFalloff.load(), 0.01f) / std::max(1e-5f, st.worldScale);
        // The first two clipN slots carry the size limits here instead of a slab normal, so this
        // record must not go through applySlabClip.
        p.clipN[0] = lo, p.clipN[1] = hi;
    }
    d.draw(st.opaquePointPipeline, st.surfacePointBuffer, p, 0.0f);
}

// Every kind that maps to neither 1 nor 2 gets the sphere, so an unknown kind still has a mesh.
// The reference points into st.
const XrHostBuffer& xrMarkerMesh(const XrSessionState& st, uint32_t kind) {
    const int m = xrMarkerMeshOf(kind);
    return m == 1 ? st.cubeMarkerBuffer : m == 2 ? st.pyramidMarkerBuffer : st.sphereBuffer;
}

// Draws one octahedron per visible point by instancing. Returns false before recording anything if
// the pipeline or mesh is missing, so the caller can still draw the points another way. base is
// copied and stays unchanged.
bool xrDrawCloudOctahedra(XrSessionState& st, VrShared& shared, const PointPushConstants& base,
                          const std::vector<SectionSlab>& slabs) {
    if (!st.octaPipeline.pipeline || !st.octahedronBuffer.buffer) return false;
    PointPushConstants q = base;
    // A point size of 2 gives 0.003; a size of 0.2 would give 0.0003 and is raised to 0.0006.
    q.pointSize = std::max(st.pointSize * 0.0015f, 0.0006f);  // half size in cloud units
    // Round points cut discs from point sprites; a triangle has no sprite coordinate, so the cut
    // would drop every octahedron.
    q.roundPoints = 0.0f;
    VkCommandBuffer cb = st.commandBuffer;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, st.octaPipeline.pipeline);
    // Binding 0 holds the 24 corners shared by all instances; binding 1 is the cloud itself, read
    // as instance data.
    const VkBuffer buffers[2] = {st.octahedronBuffer.buffer, st.cloudVertexBuffer};
    const VkDeviceSize offsets[2] = {0, 0};
    vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
    (void)shared;
    // Without slabs there is one pass with the clip fields of base. With three slabs all the runs
    // are drawn three times, each pass clipped to its own slab.
    for (size_t k = 0; k < std::max<size_t>(slabs.size(), 1) && !st.pointRuns.empty(); ++k) {
        if (!slabs.empty()) applySlabClip(q, slabs[k]);
        if (!cmdPushPoint(cb, st.octaPipeline.layout, &q, &st.pushRing)) break;
        // The run's first point goes in as firstInstance and its length as the instance count, so
        // a run of 100 points from 500 draws instances 500 to 599.
        for (const DrawRange& run : st.pointRuns) vkCmdDraw(cb, 24, run.count, 0, run.first);
    }
    return true;
}

// Called first by xrDestroyScene, under the same conditions: the GPU is done with the objects, and
// the device and allocator are alive.
void xrDestroySceneExtras(XrSessionState& st) {
    if (!st.device) return;
    for (XrPipeline* p : {&st.hiddenLinePipeline, &st.octaPipeline, &st.triangleOverlayPipeline}) {
        if (p->pipeline) vkDestroyPipeline(st.device, p->pipeline, nullptr);
        if (p->layout) vkDestroyPipelineLayout(st.device, p->layout, nullptr);
        *p = XrPipeline{};
    }
    for (XrHostBuffer* b : {&st.octahedronBuffer, &st.gizmoBuffers[0], &st.gizmoBuffers[1], &st.cubeMarkerBuffer, &st.pyramidMarkerBuffer,
                            &st.brushPreviewBuffer, &st.overlayLineBuffer, &st.surfacePointBuffer}) {
        if (b->buffer && st.allocator) vmaDestroyBuffer(st.allocator, b->buffer, b->allocation);
        *b = XrHostBuffer{};
    }
    // The batches describe ranges of the buffer just released, so they go with it.
    st.overlayBatches.clear();
}

}  // namespace tolm
