// The panels of the VR view (radial menu, wrist HUD, menu panel and its laser, controller
// guide, toast) and the Edge Finder's preview, drawn after the scene's markers. Each list is a
// host-visible buffer made once at set-up and filled each frame up to its cap, so recording a
// frame allocates nothing; panels are flattened so the post pass leaves them unshaded.
#include <algorithm>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "render/gui/push_ext_ring.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

namespace {

// Copies the overlay's CPU-side vertex lists into GPU buffers and records their draws.
// xrSetupOverlayDraw makes the buffers, xrFillOverlayDraw copies the lists and sets each buffer's
// count, xrDrawOverlay records from those counts, and xrDestroyOverlayDraw releases everything. A
// count of zero is how an empty or hidden list drops out of the frame, so filling has to come
// before drawing. The panel index 0 to 4 means the same panel in the caps, in xodPanel and in the
// buffer arrays.
struct XodCaps {
    uint32_t geom, text;
};
// Radial, HUD, menu, guide, toast: the order of XrOverlayGpu's arrays.
constexpr XodCaps kXodCaps[5] = {{overlay_caps::kRadialGeom, overlay_caps::kRadialText},
                                 {overlay_caps::kHudGeom, overlay_caps::kHudText},
                                 {overlay_caps::kMenuGeom, overlay_caps::kMenuText},
                                 {overlay_caps::kGuideGeom, overlay_caps::kGuideText},
                                 {overlay_caps::kToastBacking, overlay_caps::kToastText}};

// V must be the vertex type whose size the buffer was created with, since capacity counts
// elements, not bytes. A list longer than the capacity is cut, and an empty one sets count to 0,
// which makes the draw skip it.
template <class V>
void xodWrite(XrSessionState& st, XrHostBuffer& b, const std::vector<V>& v) {
    if (!b.buffer) return;
    b.count = copyCapped(v, static_cast<V*>(b.mapped), b.capacity);
    // Makes the CPU's writes visible to the GPU when the memory is not host-coherent; only the
    // bytes in use are flushed.
    if (b.count) vmaFlushAllocation(st.allocator, b.allocation, 0, VkDeviceSize(b.count) * sizeof(V));
}

// The order must match kXodCaps, and i must be 0 to 4, as it is not checked.
XrPanelLists* xodPanel(XrOverlayState& ov, int i) {
    XrPanelLists* panels[5] = {&ov.radialPanel, &ov.hudPanel, &ov.menuPanel, &ov.guidePanel, &ov.toastPanel};
    return panels[i];
}

// Holds a reference to the session and the command buffer being recorded, so it must not outlive
// the frame's recording.
struct XodDraw {
    XrSessionState& st;
    VkCommandBuffer cb;

    // A width of 0 means the pipeline draws no lines and leaves the line width state alone. The
    // tint is passed on unchanged in the push constants.
    void mesh(const XrPipeline& pl, const XrHostBuffer& b, const glm::mat4& mvp, bool flatten, float width,
              const float tint[4], float pointSize = 1.0f, float attenuation = 0.0f) {
        // An empty list, or a buffer or pipeline that was not made, is skipped without affecting
        // the other draws.
        if (!b.buffer || b.count == 0 || !pl.pipeline) return;
        PointPushConstants p;
        std::copy(glm::value_ptr(mvp), glm::value_ptr(mvp) + 16, p.mvp);
        p.pointSize = pointSize;
        p.attenuation = attenuation;
        p.uiFlatten = flatten ? 1.0f : 0.0f;
        // The default size of 1 leaves this off; only the Edge Finder's points, drawn at 2 or
        // more, turn it on.
        p.roundPoints = pointSize > 1.0f ? 1.0f : 0.0f;
        std::copy(tint, tint + 4, p.tint);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.pipeline);
        // Vulkan allows only a width of 1.0 unless wide lines are enabled. Otherwise the request
        // is held within the device's limit: with a maximum of 8, a width of 9 becomes 8.
        if (width > 0.0f) vkCmdSetLineWidth(cb, st.wideLines ? std::clamp(width, 1.0f, st.maxLineWidth) : 1.0f);
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &b.buffer, &offset);
        // If the constants could not be pushed the draw is dropped, as it would otherwise run with
        // those of an earlier draw.
        if (cmdPushPoint(cb, pl.layout, &p, &st.pushRing)) vkCmdDraw(cb, b.count, 1, 0, 0);
    }

    // Text also needs the descriptor set bound below; without it the labels are left out while the
    // panels still draw.
    void text(const XrHostBuffer& b, const glm::mat4& mvp) {
        if (!b.buffer || b.count == 0 || !st.textPipeline.pipeline || !st.textDescSet) return;
        PointPushConstants p;
        std::copy(glm::value_ptr(mvp), glm::value_ptr(mvp) + 16, p.mvp);
        p.pointSize = 1.0f;
        p.uiFlatten = 1.0f;
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, st.textPipeline.pipeline);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, st.textPipeline.layout, 0, 1, &st.textDescSet, 0,
                                nullptr);
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &b.buffer, &offset);
        if (cmdPushPoint(cb, st.textPipeline.layout, &p, &st.pushRing)) vkCmdDraw(cb, b.count, 1, 0, 0);
    }
};

}  // namespace

// The && chain stops creating buffers at the first failure. Those already made stay in overlayGpu,
// where xrDestroyOverlayDraw finds them.
bool xrSetupOverlayDraw(XrSessionState& st, std::string& error) {
    XrOverlayGpu& g = st.overlayGpu;
    bool ok = true;
    for (int i = 0; i < 5; ++i)
        ok = ok && xrCreateHostBuffer(st, g.geom[i], kXodCaps[i].geom, sizeof(PointVertex)) &&
             xrCreateHostBuffer(st, g.text[i], kXodCaps[i].text, sizeof(TextVertex));
    ok = ok && xrCreateHostBuffer(st, g.laser, overlay_caps::kMenuLaser, sizeof(PointVertex)) &&
         xrCreateHostBuffer(st, g.edgePoints, uint32_t(kEdgePointCapacity), sizeof(PointVertex)) &&
         xrCreateHostBuffer(st, g.edgeLines, kEdgeLineVertexCapacity, sizeof(PointVertex));
    // The same order as the aids array in xrFillOverlayDraw and the indices used in xrDrawOverlay:
    // tubes, outline, grid, dimensions, dial.
    const uint32_t aidCaps[5] = {overlay_caps::kPreviewTubes, overlay_caps::kPreviewOutline, overlay_caps::kGridLines,
                                 overlay_caps::kDimensionLines, overlay_caps::kDialLines};
    for (int i = 0; i < 5; ++i) ok = ok && xrCreateHostBuffer(st, g.aids[i], aidCaps[i], sizeof(PointVertex));
    ok = ok && xrCreateHostBuffer(st, g.aidText[0], overlay_caps::kDimensionText, sizeof(TextVertex)) &&
         xrCreateHostBuffer(st, g.aidText[1], overlay_caps::kDialText, sizeof(TextVertex)) &&
         xrCreateHostBuffer(st, g.segGeom, overlay_caps::kSegLabelBacking, sizeof(PointVertex)) &&
         xrCreateHostBuffer(st, g.segText, overlay_caps::kSegLabelText, sizeof(TextVertex));
    if (!ok) error = "VR panel buffers";
    return ok;
}

// Each list has a single buffer that is overwritten in place, so the GPU must have finished with
// the previous frame's draws before this runs.
void xrFillOverlayDraw(XrSessionState& st) {
    XrOverlayGpu& g = st.overlayGpu;
    for (int i = 0; i < 5; ++i) {
        const XrPanelLists* p = xodPanel(st.overlay, i);
        xodWrite(st, g.geom[i], p->geom);
        xodWrite(st, g.text[i], p->text);
    }
    xodWrite(st, g.laser, st.overlay.menuLaser);
    const XrOverlayState& ov = st.overlay;
    const std::vector<PointVertex>* aids[5] = {&ov.previewTubes, &ov.previewOutline, &ov.gridLines, &ov.dimensionLines,
                                               &ov.dialLines};
    for (int i = 0; i < 5; ++i) xodWrite(st, g.aids[i], *aids[i]);
    xodWrite(st, g.aidText[0], ov.dimensionText);
    xodWrite(st, g.aidText[1], ov.dialText);
    xodWrite(st, g.segGeom, ov.segmentLabel.geom);
    xodWrite(st, g.segText, ov.segmentLabel.text);
    // The Edge Finder's preview is copied only when a step changed it.
    if (st.edge.pointsChanged) {
        // When the flag is clear the buffer keeps its contents and count, so the earlier preview
        // goes on being drawn.
        st.edge.pointsChanged = false;
        xodWrite(st, g.edgePoints, st.edge.edgePoints);
    }
    if (st.edge.segmentsChanged) {
        st.edge.segmentsChanged = false;
        std::vector<PointVertex> v;
        v.reserve(std::min<size_t>(st.edge.edgeSegments.size() * 2, kEdgeLineVertexCapacity));
        for (const Seg3f& s : st.edge.edgeSegments) {
            // Stops at whole segments, so the cap never leaves a line with one end. With room for
            // 5 vertices, two segments would be stored.
            if (v.size() + 2 > kEdgeLineVertexCapacity) break;
            v.push_back({s.a.x, s.a.y, s.a.z, 255, 150, 40, 255});
            v.push_back({s.b.x, s.b.y, s.b.z, 255, 150, 40, 255});
        }
        xodWrite(st, g.edgeLines, v);
    }
}

// Scene content uses vp times worldMatrix and follows the world when it is moved or scaled; panels
// use vp times their own model.
void xrDrawOverlay(XrSessionState& st, VrShared& shared, const glm::mat4& vp) {
    XodDraw d{st, st.commandBuffer};
    XrOverlayGpu& g = st.overlayGpu;
    const float own[4] = {0, 0, 0, 0}, opaque[4] = {0, 0, 0, -1};
    const float maxW = st.maxLineWidth;
    // The minimum is first brought into 1..maxW so that the outer clamp gets ordered bounds. A
    // thickness of 1.5 with minimum 2 and maximum 8 gives 3.5.
    const float lineW = st.wideLines ? std::clamp(shared.lineThickness.load() + 2.0f,
                                                  std::clamp(shared.lineMinPx.load(), 1.0f, maxW), maxW)
                                     : 1.0f;
    const glm::mat4 world = vp * st.worldMatrix;
    // Slightly larger than the cloud's points and at least 2, so a point size of 1 gives 2 rather
    // than 1.15.
    d.mesh(st.opaquePointPipeline, g.edgePoints, world, false, 0.0f, opaque, std::max(1.15f * st.pointSize, 2.0f),
           shared.pointAtten.load());
    d.mesh(st.lineOnTopPipeline, g.edgeLines, world, true, lineW + 1.0f, own);
    // Drawing aids in the scene's frame: preview, grid, dimensions, dial.
    const float dimW = st.wideLines ? std::min(maxW, 2.0f) : 1.0f;
    d.mesh(st.trianglePipeline, g.aids[0], world, false, 0.0f, own);
    d.mesh(st.lineOverlayPipeline, g.aids[1], world, false, lineW, own);
    d.mesh(st.linePipeline, g.aids[2], world, false, shared.planeGridThick.load(), own);
    d.mesh(st.linePipeline, g.aids[3], world, false, dimW, own);
    // Up to 6 wide here; mesh applies the device's limit again.
    d.mesh(st.lineOnTopPipeline, g.aids[4], world, true, 3.0f * dimW, own);
    // Panels in draw order: HUD, menu with its laser and the segment label, radial with the
    // measurement labels, guide; the toast last.
    const int order[4] = {1, 2, 0, 3};
    for (int k = 0; k < 4; ++k) {
        const int i = order[k];
        const glm::mat4 mvp = vp * xodPanel(st.overlay, i)->model;
        d.mesh(st.triangleOnTopPipeline, g.geom[i], mvp, true, 0.0f, own);
        d.text(g.text[i], mvp);
        // The laser's vertices are already in tracking space, so it takes vp without the menu's
        // model.
        if (i == 2) d.mesh(st.lineOnTopPipeline, g.laser, vp, true, 3.0f, own);
        if (i == 2) {
            const glm::mat4 label = vp * st.overlay.segmentLabel.model;
            d.mesh(st.triangleOnTopPipeline, g.segGeom, label, true, 0.0f, own);
            d.text(g.segText, label);
        }
        if (i == 0) {  // the dimension and dial labels sit in tracking space
            d.text(g.aidText[0], vp);
            d.text(g.aidText[1], vp);
        }
    }
    // Decided by the text alone, so a backing without a message is not drawn.
    if (g.text[4].count > 0) {
        const glm::mat4 mvp = vp * st.overlay.toastPanel.model;
        d.mesh(st.triangleOnTopPipeline, g.geom[4], mvp, true, 0.0f, own);
        d.text(g.text[4], mvp);
    }
}

// Nothing here waits for the GPU, so no submitted work may still use these buffers. Each entry is
// reset afterwards, which makes a second call, or one after a partial set-up, harmless.
void xrDestroyOverlayDraw(XrSessionState& st) {
    XrOverlayGpu& g = st.overlayGpu;
    std::vector<XrHostBuffer*> all = {&g.laser, &g.edgePoints, &g.edgeLines, &g.aidText[0], &g.aidText[1], &g.segGeom,
                                      &g.segText};
    for (XrHostBuffer& b : g.aids) all.push_back(&b);
    for (int i = 0; i < 5; ++i) {
        all.push_back(&g.geom[i]);
        all.push_back(&g.text[i]);
    }
    for (XrHostBuffer* b : all) {
        if (b->buffer && st.allocator) vmaDestroyBuffer(st.allocator, b->buffer, b->allocation);
        *b = XrHostBuffer{};
    }
}

}  // namespace tolm
