// The scene pass of a VR eye after the cloud and its highlights: faces and
// surfaces, line tubes and strokes, guides, the brush outline and the markers, each from a
// host-visible buffer made once at set-up and filled every frame up to its capacity.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/gui/pipeline_factory.h"
#include "render/gui/push_ext_ring.h"
#include "render/shader_variants.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "vr/render/xr_scene_styles.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

// A mapped vertex buffer the host writes each frame; a capacity of 0 makes none.
bool xrCreateHostBuffer(XrSessionState& st, XrHostBuffer& b, uint32_t capacity, size_t stride) {
    // An empty request counts as success and leaves b untouched, so its buffer handle stays null
    // and the write and draw helpers skip it.
    if (capacity == 0) return true;
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Widened to 64 bits before the multiplication, so a large capacity times the stride can't
    // wrap.
    bci.size = uint64_t(capacity) * stride;
    bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    // The mapping lasts as long as the allocation, so nothing here maps or unmaps again.
    // Sequential-write memory may be uncached: fill it front to back with memcpy and don't read it
    // back.
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    VmaAllocationInfo info{};
    if (vmaCreateBuffer(st.allocator, &bci, &aci, &b.buffer, &b.allocation, &info) != VK_SUCCESS) {
        b = XrHostBuffer{};
        return false;
    }
    b.mapped = info.pMappedData;
    b.capacity = capacity;
    b.count = 0;
    return true;
}

namespace {

// Replaces the whole content of b. The tail beyond capacity is dropped: 500 vertices into a buffer
// of 480 draw the first 480. An empty list sets count to 0, which makes the draw helpers skip the
// buffer.
void xsdWrite(XrSessionState& st, XrHostBuffer& b, const std::vector<PointVertex>& v) {
    if (!b.buffer) return;
    b.count = uint32_t(std::min<size_t>(v.size(), b.capacity));
    if (b.count) {
        std::memcpy(b.mapped, v.data(), size_t(b.count) * sizeof(PointVertex));
        // Memory that isn't host-coherent needs this flush before the GPU sees the new vertices;
        // on coherent memory it does nothing.
        vmaFlushAllocation(st.allocator, b.allocation, 0, VkDeviceSize(b.count) * sizeof(PointVertex));
    }
}

// Records one draw per call with a shared matrix. mvp is meant to be changed between draws:
// xrDrawScene overwrites it for each marker.
struct XsdDraw {
    XrSessionState& st;
    VkCommandBuffer cb;
    glm::mat4 mvp;

    void draw(const XrPipeline& pl, const XrHostBuffer& b, float width, const float tint[4], bool flatten,
              float pointSize = 1.0f) {
        if (!b.buffer || b.count == 0 || !pl.pipeline) return;
        PointPushConstants p;
        std::copy(glm::value_ptr(mvp), glm::value_ptr(mvp) + 16, p.mvp);
        p.pointSize = pointSize;
        p.uiFlatten = flatten ? 1.0f : 0.0f;
        p.roundPoints = pointSize > 1.0f ? 1.0f : 0.0f;  // round discs only for points
        std::copy(tint, tint + 4, p.tint);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.pipeline);
        // A width of 0 marks a triangle draw and leaves the line width state alone. Without the
        // wideLines device feature Vulkan accepts only 1.0, hence the fallback.
        if (width > 0.0f) vkCmdSetLineWidth(cb, st.wideLines ? std::clamp(width, 1.0f, st.maxLineWidth) : 1.0f);
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &b.buffer, &offset);
        if (cmdPushPoint(cb, pl.layout, &p, &st.pushRing)) vkCmdDraw(cb, b.count, 1, 0, 0);
    }
};
}  // namespace

bool xrSetupScene(XrSessionState& st, std::string& error) {
    {
        // The pipeline settings are shared with the desktop renderer, so they are saved, switched
        // to the eye's values and put back under one lock. The block ends before
        // xrSetupSceneExtras, which takes the same lock itself.
        auto lock = lockPipelineSettings();
        VkPipelineCache deskCache = pipelineCache();
        const uint32_t deskSamples = pipelineSamples();
        const bool deskSrgb = linearizeSrgb();
        setPipelineCache(VK_NULL_HANDLE);
        setPipelineSamples(st.samples);
        setLinearizeSrgb(st.swapchainSrgb);
        std::string e;
        const bool ok =
            createLinePipeline(st.device, st.scenePass, &st.linePipeline.pipeline, &st.linePipeline.layout, &e) &&
            createPointOverlayPipeline(st.device, st.scenePass, &st.pointOverlayPipeline.pipeline,
                                       &st.pointOverlayPipeline.layout, &e) &&
            createLineOverlayPipeline(st.device, st.scenePass, &st.lineOverlayPipeline.pipeline,
                                      &st.lineOverlayPipeline.layout, &e) &&
            createLineOnTopPipeline(st.device, st.scenePass, &st.lineOnTopPipeline.pipeline,
                                    &st.lineOnTopPipeline.layout, &e) &&
            createTrianglePipeline(st.device, st.scenePass, &st.trianglePipeline.pipeline,
                                   &st.trianglePipeline.layout, &e) &&
            createTriangleOnTopPipeline(st.device, st.scenePass, &st.triangleOnTopPipeline.pipeline,
                                        &st.triangleOnTopPipeline.layout, &e);
        // Restored before ok is tested, so a failed creation also leaves the desktop's settings as
        // they were.
        setPipelineCache(deskCache);
        setPipelineSamples(deskSamples);
        setLinearizeSrgb(deskSrgb);
        if (!ok) {
            error = e;
            return false;
        }
    }
    // The chain stops at the first failure. Buffers and pipelines made up to then stay in st,
    // where xrDestroyScene finds them.
    const bool ok = xrCreateHostBuffer(st, st.lineStrokeBuffer, uint32_t(kXrLineStrokeCapacity)) &&
                    xrCreateHostBuffer(st, st.lineMeshBuffer, uint32_t(kXrLineTubeCapacity)) &&
                    xrCreateHostBuffer(st, st.faceMeshBuffer, uint32_t(kXrFaceMeshCapacity)) &&
                    xrCreateHostBuffer(st, st.guideBuffer, uint32_t(kXrGuideCapacity)) &&
                    xrCreateHostBuffer(st, st.brushOutlineBuffer, uint32_t(kXrOutlineCapacity)) &&
                    xrCreateHostBuffer(st, st.sphereBuffer, 480) && xrCreateHostBuffer(st, st.selectionBuffer, st.selectionCapacity);
    if (!ok) {
        error = "VR scene buffers";
        return false;
    }
    std::vector<PointVertex> sphere;
    // The capacity of 480 equals 8 * 10 * 6: two triangles for each cell of an 8 by 10 grid. A
    // finer sphere needs a larger sphereBuffer, or xsdWrite cuts it off.
    buildUvSphere(sphere, 8, 10);
    xsdWrite(st, st.sphereBuffer, sphere);
    // Tested on the handle because a selectionCapacity of 0 passes set-up without making a buffer.
    st.selectionBufferExists = st.selectionBuffer.buffer != VK_NULL_HANDLE;
    return xrSetupSceneExtras(st, error) && xrSetupHighlights(st, error);
}

// Large lists are copied only when their generation number differs from the last one drawn, so
// code that changes strokes, tubes or faces must also change the generation. Guides and the brush
// outline are copied on every call.
void xrFillScene(XrSessionState& st) {
    if (st.drawnLineKey != st.lineGeometryGeneration) {
        st.drawnLineKey = st.lineGeometryGeneration;
        xsdWrite(st, st.lineStrokeBuffer, st.lineStrokes);
        xsdWrite(st, st.lineMeshBuffer, st.lineTubes);
    }
    if (st.drawnMeshKey != st.meshGeometryGeneration) {
        st.drawnMeshKey = st.meshGeometryGeneration;
        xsdWrite(st, st.faceMeshBuffer, st.faceMesh);
    }
    xsdWrite(st, st.guideBuffer, st.guideVertices);
    xsdWrite(st, st.brushOutlineBuffer, st.brushOutline);
    if (st.selectionOverlayDirty) {
        st.selectionOverlayDirty = false;
        xsdWrite(st, st.selectionBuffer, st.selectionVertices);
    }
    xrFillHighlights(st);
}

// Records the pass in a fixed order, from the brush outline and faces through strokes and guides
// to the markers, which come last. xrFillScene must have filled the buffers for this frame
// beforehand.
void xrDrawScene(XrSessionState& st, VrShared& shared, const glm::mat4& vp) {
    XsdDraw d{st, st.commandBuffer, vp * st.worldMatrix};
    const float own[4] = {0, 0, 0, 0};
    const float maxW = st.maxLineWidth;
    d.draw(st.lineOverlayPipeline, st.brushOutlineBuffer, st.wideLines ? std::clamp(shared.cursorThickness.load(), 1.0f, maxW) : 1.0f,
           own, false);
    xrDrawBrushAndGizmos(st, shared, vp);
    d.draw(st.trianglePipeline, st.faceMeshBuffer, 0.0f, own, false);
    d.draw(st.trianglePipeline, st.lineMeshBuffer, 0.0f, own, false);
    xrDrawStrokeStyles(st, shared, vp);
    // The colour is packed as 0xRRGGBB: 0xFF8000 gives 1.0, 0.502 and 0.0. Alpha is set to 1 here.
    const uint32_t gc = shared.spec2dGuideColor.load();
    const float guide[4] = {float((gc >> 16) & 255) / 255.0f, float((gc >> 8) & 255) / 255.0f, float(gc & 255) / 255.0f,
                            1.0f};
    d.draw(st.lineOnTopPipeline, st.guideBuffer, std::clamp(shared.spec2dGuideThick.load(), 1.0f, maxW), guide, true);
    xrDrawDesktopOverlay(st, shared, vp);
    // xrMarkerMesh falls back to the sphere, so without that mesh no markers are drawn at all.
    if (!st.sphereBuffer.buffer || !st.triangleOnTopPipeline.pipeline) return;
    const glm::mat4 base = vp * st.worldMatrix;
    for (const XrMarker& m : st.markers) {
        // Read from right to left: the unit mesh is scaled, then turned, then moved. Another order
        // would scale or rotate the marker's position too.
        glm::mat4 model = glm::translate(glm::mat4(1.0f), m.position) * glm::mat4(m.orientation) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(m.size));
        // From here on d no longer holds the scene matrix, so a draw in world space has to go
        // before this loop.
        d.mvp = base * model;
        // The floor keeps alpha above the 0 that the all-zero own tint carries, so an opacity of 0
        // is sent as 0.01.
        const float tint[4] = {float(m.r) / 255.0f, float(m.g) / 255.0f, float(m.b) / 255.0f, std::max(m.opacity, 0.01f)};
        d.draw(st.triangleOnTopPipeline, xrMarkerMesh(st, m.kind), 0.0f, tint, true);
    }
}

// The GPU must have finished with these objects, and the device and allocator must still exist.
// Each handle is reset after its release, so a second call finds nothing to destroy.
void xrDestroyScene(XrSessionState& st) {
    if (!st.device) return;
    xrDestroySceneExtras(st);
    xrDestroyHighlights(st);
    for (XrPipeline* p : {&st.pointOverlayPipeline, &st.linePipeline, &st.lineOverlayPipeline, &st.lineOnTopPipeline, &st.trianglePipeline,
                          &st.triangleOnTopPipeline}) {
        if (p->pipeline) vkDestroyPipeline(st.device, p->pipeline, nullptr);
        if (p->layout) vkDestroyPipelineLayout(st.device, p->layout, nullptr);
        *p = XrPipeline{};
    }
    for (XrHostBuffer* b : {&st.lineStrokeBuffer, &st.lineMeshBuffer, &st.faceMeshBuffer, &st.guideBuffer,
                            &st.brushOutlineBuffer, &st.sphereBuffer, &st.selectionBuffer}) {
        if (b->buffer && st.allocator) vmaDestroyBuffer(st.allocator, b->buffer, b->allocation);
        *b = XrHostBuffer{};
    }
    st.selectionBufferExists = false;
}

}  // namespace tolm
