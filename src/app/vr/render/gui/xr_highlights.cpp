// The point highlights of a VR eye, drawn right after the cloud so the tools' feedback sits on
// it: the translucent shaded brush, the points picked for a work plane, the selected points
// and the points under the brush. The brush meshes are optional: one that cannot be made is
// left out and the session goes on with the outline alone.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/gui/push_ext_ring.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "vr/render/xr_cloud_style.h"
#include "vr/render/xr_scene_styles.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

namespace {
constexpr uint32_t kXhlFitPointCapacity = 4096;

void xhlWrite(XrSessionState& st, XrHostBuffer& b, const std::vector<PointVertex>& v) {
    if (!b.buffer) return;
    b.count = uint32_t(std::min<size_t>(v.size(), b.capacity));
    if (b.count) {
        std::memcpy(b.mapped, v.data(), size_t(b.count) * sizeof(PointVertex));
        vmaFlushAllocation(st.allocator, b.allocation, 0, VkDeviceSize(b.count) * sizeof(PointVertex));
    }
}

void xhlDraw(XrSessionState& st, const XrPipeline& pl, const XrHostBuffer& b, const PointPushConstants& p) {
    if (!b.buffer || b.count == 0 || !pl.pipeline) return;
    VkCommandBuffer cb = st.commandBuffer;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.pipeline);
    VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &b.buffer, &offset);
    if (cmdPushPoint(cb, pl.layout, &p, &st.pushRing)) vkCmdDraw(cb, b.count, 1, 0, 0);
}
}  // namespace

bool xrSetupHighlights(XrSessionState& st, std::string& error) {
    // (The shaded brush's pipeline is made with the other scene pipelines.)
    if (!xrCreateHostBuffer(st, st.planeFitPointBuffer, kXhlFitPointCapacity)) {
        error = "plane fit point buffer";
        return false;
    }
    static const char* const names[3] = {"shaded sphere buffer", "shaded cube buffer", "shaded pyramid buffer"};
    for (int variant = 0; variant < 2; ++variant)
        for (int shape = 0; shape < 3; ++shape) {
            const std::vector<PointVertex> mesh = xrShadedBrushMesh(shape, variant);
            XrHostBuffer& b = st.shadedMeshBuffers[variant][shape];
            if (!xrCreateHostBuffer(st, b, uint32_t(mesh.size()))) {
                std::fprintf(stderr, "VR: %s could not be made; the brush shows its outline only\n", names[shape]);
                continue;
            }
            xhlWrite(st, b, mesh);
        }
    return true;
}

void xrFillHighlights(XrSessionState& st) {
    // The picks of a three-point plane while it waits for its third point.
    std::vector<PointVertex> v;
    if (st.threePointArmed)
        for (const glm::vec3& p : st.threePointPicks) v.push_back({p.x, p.y, p.z, 255, 255, 255, 255});
    xhlWrite(st, st.planeFitPointBuffer, v);
}

void xrDrawHighlights(XrSessionState& st, VrShared& shared, const glm::mat4& vp, const PointPushConstants& cloud) {
    const bool cloudShown = shared.cloudVisible.load();
    const glm::mat4 world = vp * st.worldMatrix;
    // The brush as a translucent shaded solid, red while removing.
    if (st.brushShapeShown >= 0 && st.brushShapeShown <= 2) {
        const XrHostBuffer& mesh = st.shadedMeshBuffers[st.brushRemoveShown ? 1 : 0][st.brushShapeShown];
        const glm::mat4 model = glm::translate(glm::mat4(1.0f), st.brushCentre) * glm::mat4(st.brushOrientation) *
                                glm::scale(glm::mat4(1.0f), st.brushHalfSize);
        PointPushConstants p;
        const glm::mat4 mvp = world * model;
        std::copy(glm::value_ptr(mvp), glm::value_ptr(mvp) + 16, p.mvp);
        p.pointSize = 1.0f;
        xhlDraw(st, st.triangleOverlayPipeline, mesh, p);
    }
    {
        PointPushConstants p = cloud;
        xrFitPointStyle(st.pointSize, st.now, p);
        xhlDraw(st, st.opaquePointPipeline, st.planeFitPointBuffer, p);
    }
    if (cloudShown) {
        PointPushConstants p = cloud;
        p.attenuation = shared.pointAtten.load();
        xrSelectionHighlightStyle(st.pointSize, st.now, shared.ptSelVrEffects.load(), shared.ptSelOverlayMul.load(), p);
        xhlDraw(st, st.pointOverlayPipeline, st.selectionBuffer, p);
        PointPushConstants q = cloud;
        q.attenuation = shared.pointAtten.load();
        xrBrushPreviewStyle(st.pointSize, st.now, st.brushRemoveShown, q);
        xhlDraw(st, st.pointOverlayPipeline, st.brushPreviewBuffer, q);
    }
}

void xrDestroyHighlights(XrSessionState& st) {
    if (!st.device) return;
    for (XrHostBuffer* b : {&st.planeFitPointBuffer, &st.shadedMeshBuffers[0][0], &st.shadedMeshBuffers[0][1],
                            &st.shadedMeshBuffers[0][2], &st.shadedMeshBuffers[1][0], &st.shadedMeshBuffers[1][1],
                            &st.shadedMeshBuffers[1][2]}) {
        if (b->buffer && st.allocator) vmaDestroyBuffer(st.allocator, b->buffer, b->allocation);
        *b = XrHostBuffer{};
    }
}

}  // namespace tolm
