// Recording one VR frame: per eye the scene pass (the cloud and its highlights), the post pass into the eye's
// swapchain image, and for the left eye the copy the desktop's mirror shows.
#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/cloud_draw.h"
#include "render/frame_plan.h"
#include "render/gui/push_ext_ring.h"
#include "render/gui/vulkan_context.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "render/section_slabs.h"
#include "vr/geometry/vr_math.h"
#include "vr/render/xr_cloud_style.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/virtualxr/gui/vxr.h"

namespace tolm {

namespace {

// Undoes the sRGB transfer curve for one channel in 0..1: a straight segment near black, a power
// curve above it. Mid grey 128/255 = 0.502 becomes about 0.216.
float xrrSrgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Covers just mip 0 and layer 0 of a colour image and transfers no queue ownership. Passing
// VK_IMAGE_LAYOUT_UNDEFINED as from lets the driver drop the old pixels, so use it only where the
// image is about to be overwritten.
void xrrImageBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                     VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Scales the finished eye image into mirrorImage, then copies that into mirrorBuffer for the host.
// It has to be recorded outside a render pass, with the eye image in the colour attachment layout.
// The image is put back in that layout at the end, as the OpenXR runtime expects on release.
void xrrMirrorCopy(XrSessionState& st, VrShared& shared, VkImage eyeImage, uint32_t w, uint32_t h) {
    VkCommandBuffer cb = st.commandBuffer;
    const int32_t req = shared.mirrorWidthRequest.load();
    // A request of 0 or less means full width. The lower bound shrinks with a small mirror because
    // std::clamp needs low <= high: with mirrorWidth 1280, a request of 20 gives 64 and 5000 gives
    // 1280; with mirrorWidth 40, every positive request gives 40.
    const uint32_t mw = req > 0 ? std::clamp<uint32_t>(uint32_t(req), std::min(64u, st.mirrorWidth), st.mirrorWidth)
                                : st.mirrorWidth;
    // Height follows the mirror's aspect, rounded down but at least 1: a 1280x720 mirror at mw 100
    // gives 72000 / 1280 = 56. The product is taken in 64 bits so it cannot wrap.
    const uint32_t mh = std::max(1u, uint32_t(uint64_t(mw) * st.mirrorHeight / std::max(1u, st.mirrorWidth)));
    // The rows in mirrorBuffer are mw texels wide, not mirrorWidth, so whoever reads the buffer
    // needs this size.
    st.mirrorCopyWidth = mw;
    st.mirrorCopyHeight = mh;
    // Makes the blit wait for the post pass's colour writes; without it the mirror could read a
    // half-drawn eye.
    xrrImageBarrier(cb, eyeImage, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The last mirror picture is discarded; the blit refills the mw by mh corner, the only part
    // copied out below.
    xrrImageBarrier(cb, st.mirrorImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {int32_t(w), int32_t(h), 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.dstOffsets[1] = {int32_t(mw), int32_t(mh), 1};
    vkCmdBlitImage(cb, eyeImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, st.mirrorImage,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    // No later command in this recording touches the eye image, so only the layout changes and no
    // access has to wait on it.
    xrrImageBarrier(cb, eyeImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    xrrImageBarrier(cb, st.mirrorImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Row length and image height stay 0, which Vulkan reads as tightly packed rows starting at
    // the buffer's beginning.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {mw, mh, 1};
    vkCmdCopyImageToBuffer(cb, st.mirrorImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, st.mirrorBuffer, 1, &copy);
    // Makes the copied bytes visible to host reads. It does not replace waiting for the submission
    // to finish before reading them.
    VkBufferMemoryBarrier hb{};
    hb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    hb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    hb.srcQueueFamilyIndex = hb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hb.buffer = st.mirrorBuffer;
    hb.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &hb, 0,
                         nullptr);
}

}  // namespace

// Expects a command buffer already recording and projectionViews sized for the eyes, and neither
// submits nor releases swapchain images; that is left to the caller. For each eye it acquires and
// waits for an image, records both passes and fills the projection view the runtime composites. On
// false the recording stops partway, possibly with images still acquired.
bool xrRecordViews(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, std::string& error) {
    VkCommandBuffer cb = st.commandBuffer;
    // Full size is the default; xrrMirrorCopy replaces it in a frame that takes a mirror picture.
    st.mirrorCopyWidth = st.mirrorWidth;
    st.mirrorCopyHeight = st.mirrorHeight;
    st.acquired.assign(st.targets.size(), 0);
    LodView lod;
    // Read once before the eyes, so a setting changed during recording cannot give them different
    // detail.
    lod.lodCulling = shared.lodCulling.load();
    lod.detail = shared.lodDetail.load();
    if (!st.views.empty()) {
        // The finer pieces of a reduced cloud, wanted by the first eye's view (the other's is alike).
        const glm::mat4 vp0 =
            xrProjectionMatrix(st.views[0].fov, 0.02f, 5000.0f) * xrViewMatrix(st.views[0].pose);
        const XrVector3f& e0 = st.views[0].pose.position;
        xrSettleDetail(st, shared, cloud, vp0, glm::vec3(e0.x, e0.y, e0.z), lod);
    }
    uint64_t detailDrawn = 0;
    // Stops at the shorter list. With no located views nothing is recorded and the result is still
    // true.
    for (size_t i = 0; i < st.targets.size() && i < st.views.size(); ++i) {
        XrViewTarget& t = st.targets[i];
        const uint32_t w = t.width, h = t.height;
        XrSwapchainImageAcquireInfo ai{};
        ai.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
        uint32_t index = 0;
        XrResult xr = vxr::xrAcquireSwapchainImage(t.swapchain, &ai, &index);
        // The index picks from both images and postFramebuffers below, so it is checked before
        // use.
        if (XR_FAILED(xr) || index >= t.images.size()) {
            error = xrResultText("xrAcquireSwapchainImage", xr);
            return false;
        }
        st.acquired[i] = index;
        // A bounded wait: a runtime that never hands the image back ends the session.
        XrSwapchainImageWaitInfo wi{};
        wi.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
        // In nanoseconds: 2 seconds.
        wi.timeout = 2000000000LL;
        xr = vxr::xrWaitSwapchainImage(t.swapchain, &wi);
        // Compared with XR_SUCCESS rather than tested with XR_FAILED, because a timeout is a
        // non-negative code that XR_FAILED lets through, and the image may not be written yet.
        if (xr != XR_SUCCESS) {
            error = xrResultText("xrWaitSwapchainImage", xr);
            return false;
        }
        const glm::mat4 proj = xrProjectionMatrix(st.views[i].fov, 0.02f, 5000.0f);
        const glm::mat4 vp = proj * xrViewMatrix(st.views[i].pose);
        // Clear colour.
        const uint32_t bg = shared.bgColor.load();
        // Unpacks 0xRRGGBB: 0x1E90FF gives 30, 144, 255, or about 0.118, 0.565, 1.0.
        float rgb[3] = {float((bg >> 16) & 255) / 255.0f, float((bg >> 8) & 255) / 255.0f, float(bg & 255) / 255.0f};
        // An sRGB swapchain encodes what is written to it, so the background goes in linear;
        // otherwise it would come out too light.
        if (st.swapchainSrgb)
            for (float& c : rgb) c = xrrSrgbToLinear(c);
        // Indexed by attachment: colour, depth, then a second colour that counts only when the
        // scene pass has three attachments. sceneAttachmentCount must not exceed this array.
        VkClearValue clears[3];
        clears[0].color = {{rgb[0], rgb[1], rgb[2], 1.0f}};
        clears[1].depthStencil = {1.0f, 0};
        clears[2].color = clears[0].color;
        VkRenderPassBeginInfo rb{};
        rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rb.renderPass = st.scenePass;
        rb.framebuffer = t.sceneFramebuffer;
        rb.renderArea = {{0, 0}, {w, h}};
        rb.clearValueCount = st.sceneAttachmentCount;
        rb.pClearValues = clears;
        vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
        VkViewport viewport{0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f};
        VkRect2D scissor{{0, 0}, {w, h}};
        vkCmdSetViewport(cb, 0, 1, &viewport);
        vkCmdSetScissor(cb, 0, 1, &scissor);
        // One record carried through the whole eye: the cloud's draws fill and alter it, and the
        // highlights take it afterwards, even when the cloud is hidden.
        PointPushConstants p;
        const glm::mat4 mvp = vp * st.worldMatrix;
        std::copy(glm::value_ptr(mvp), glm::value_ptr(mvp) + 16, p.mvp);
        p.pointSize = st.pointSize;
        p.attenuation = shared.pointAtten.load();
        p.clipInfo[2] = std::clamp(shared.brightness.load(), -0.5f, 0.5f);
        // Stored as the distance from neutral: contrast 1.0 is sent as 0, 3.0 as 2.0 and 0.2 as
        // -0.8.
        p.clipInfo[3] = std::clamp(shared.contrast.load(), 0.2f, 3.0f) - 1.0f;
        xrCloudColour(shared, p);
        const std::vector<SectionSlab> slabs = sectionSlabsFromShared(shared);
        xrAxisSlab(shared, &cloud.boundsMin.x, slabs.empty(), p);
        const bool soft = shared.splatPoints.load();
        // Soft splats win over round points; the same flag picks the blending pipeline below.
        p.roundPoints = soft ? 2.0f : (shared.roundPoints.load() ? 1.0f : 0.0f);
        if (shared.cloudVisible.load() && st.pointCount > 0) {
            // Runs of the nodes in view and fine enough for their distance (or every point).
            const XrVector3f& e = st.views[i].pose.position;
            // Within the frame's point budget, as the desktop's frame keeps it (the largest on
            // screen first): a 20 M-point cloud drew every node in view, 14 s a frame on a CPU
            // renderer. A reduced cloud's pieces have their own share of it (xr_detail.cpp).
            {
                // Held only while the nodes are read. The runs end up in st.pointRuns, so the
                // draws need no lock.
                std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
                if (lod.lodCulling && !cloud.nodes.empty()) {
                    std::vector<NodeInView> inView;
                    nodesInView(cloud.nodes.data(), cloud.nodes.size(), st.pointCount, vp, st.worldMatrix,
                                glm::vec3(e.x, e.y, e.z), lod, inView);
                    // The budget function takes several lists to share one budget; here there is
                    // one, and it is trimmed in place.
                    std::vector<std::vector<NodeInView>*> pooled{&inView};
                    keepWithinPointBudget(pooled,
                                          framePointBudget(shared.drawBudgetM.load(), deviceIsCpu(st.physicalDevice)));
                    rangesOfNodes(inView, st.pointRuns);
                } else {
                    computeCloudRanges(cloud.nodes.data(), cloud.nodes.size(), st.pointCount, vp, st.worldMatrix,
                                       glm::vec3(e.x, e.y, e.z), lod, st.pointRuns);
                }
            }
            // When the octahedra cannot be drawn this is false and the plain points below take
            // over. When they are drawn, the whole point loop is skipped, finer pieces included.
            const bool octa = shared.octaPoints.load() && xrDrawCloudOctahedra(st, shared, p, slabs);
            const XrPipeline& pl = soft ? st.blendPointPipeline : st.opaquePointPipeline;
            if (!octa) {
                vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.pipeline);
                VkDeviceSize offset = 0;
                vkCmdBindVertexBuffers(cb, 0, 1, &st.cloudVertexBuffer, &offset);
            }
            // One draw of the runs per section slab: a point shows when any slab holds it.
            // Density-aware runs carry their own size; a run without a spacing goes back to
            // the cloud's own record rather than the last run's.
            const bool density = shared.splatDensity.load();
            const float focal = projFocalPixels(proj, float(h));
            // The length of the matrix's first column is its scale, which holds for all axes only
            // while the scaling is uniform.
            const float worldScale = glm::length(glm::vec3(st.worldMatrix[0]));
            const float factor = shared.splatScale.load();
            // Without slabs the loop still runs once, unclipped; with three it runs three times.
            for (size_t k = 0; !octa && k < std::max<size_t>(slabs.size(), 1) && !st.pointRuns.empty(); ++k) {
                // Changes p itself, so after the loop it keeps the last slab's clip.
                if (!slabs.empty()) applySlabClip(p, slabs[k]);
                // A failed push ends the cloud's draws for this eye only; the highlights and the
                // rest still follow.
                if (!cmdPushPoint(cb, pl.layout, &p, &st.pushRing)) break;
                bool sized = false;
                for (const DrawRange& run : st.pointRuns) {
                    // A copy, so p stays the cloud's own record. If runs have spacings 0.1, 0.2,
                    // none, none, the pushes are r, r, p and then nothing, as sized is already
                    // false.
                    PointPushConstants r = p;
                    if (xrDensityRunSize(density, worldScale, focal, factor, run.spacing, r)) {
                        cmdPushPoint(cb, pl.layout, &r, &st.pushRing);
                        sized = true;
                    } else if (sized) {
                        cmdPushPoint(cb, pl.layout, &p, &st.pushRing);
                        sized = false;
                    }
                    vkCmdDraw(cb, run.count, 1, run.first, 0);
                }
                // The finer pieces after the held runs, with the cloud's own block.
                if (sized) cmdPushPoint(cb, pl.layout, &p, &st.pushRing);
                const uint64_t pieces = xrDrawDetail(st, cb);
                // Counts the first eye only, so the total is not doubled; it adds up over the
                // slabs.
                if (i == 0) detailDrawn += pieces;
                // Drawing pieces leaves their own vertex buffers bound, so the next slab's runs
                // need the cloud's back.
                if (pieces > 0) {
                    VkDeviceSize cloudOffset = 0;
                    vkCmdBindVertexBuffers(cb, 0, 1, &st.cloudVertexBuffer, &cloudOffset);
                }
            }
        }
        xrDrawHighlights(st, shared, vp, p);
        xrDrawScene(st, shared, vp);
        xrDrawOverlay(st, shared, vp);
        vkCmdEndRenderPass(cb);
        // Post pass into the swapchain image.
        VkRenderPassBeginInfo pb{};
        pb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        pb.renderPass = st.postPass;
        // Chosen by the acquired image's index, not the eye's.
        pb.framebuffer = t.postFramebuffers[index];
        pb.renderArea = {{0, 0}, {w, h}};
        vkCmdBeginRenderPass(cb, &pb, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdSetViewport(cb, 0, 1, &viewport);
        vkCmdSetScissor(cb, 0, 1, &scissor);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, st.postPipeline.pipeline);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, st.postPipeline.layout, 0, 1, &t.postDescriptorSet,
                                0, nullptr);
        PostPushConstants pc;
        pc.resolution[0] = float(w);
        pc.resolution[1] = float(h);
        pc.edlStrength = shared.edlStrength.load();
        pc.edlRadius = shared.edlRadius.load();
        pc.enableEDL = shared.edlEnabled.load() ? 1.0f : 0.0f;
        pc.enableSSAO = shared.ssaoEnabled.load() ? 1.0f : 0.0f;
        pc.ssaoStrength = shared.ssaoStrength.load();
        pc.ssaoRadius = shared.ssaoRadius.load();
        pc.enableSSNE = shared.ssneEnabled.load() ? 1.0f : 0.0f;
        pc.enableSobel = shared.sobelEnabled.load() ? 1.0f : 0.0f;
        pc.enableGapFill = shared.gapFill.load() ? 1.0f : 0.0f;
        pc.gapFillRadius = std::clamp(shared.gapFillRadius.load(), 1.0f, 64.0f);
        pc.enableCurv = shared.curvEnabled.load() ? 1.0f : 0.0f;
        pc.curvStrength = std::clamp(shared.curvStrength.load(), 0.0f, 3.0f);
        pc.curvRadius = std::clamp(shared.curvRadius.load(), 1.0f, 16.0f);
        pc.depthScale = 1.0f;
        // Must be the projection the scene was drawn with, or the post pass would misread its
        // depth.
        setProjectionFields(pc, proj);
        pc.gapInterp = shared.gapFillInterp.load() ? 1.0f : 0.0f;
        pc.gapLocalShade = shared.gapFillLocalShade.load() ? 1.0f : 0.0f;
        vkCmdPushConstants(cb, st.postPipeline.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
        // A single triangle serves the whole eye.
        vkCmdDraw(cb, 3, 1, 0, 0);
        vkCmdEndRenderPass(cb);
        // Placed after the render pass ends because blits and copies are not allowed inside one.
        if (i == 0 && st.mirrorDue) xrrMirrorCopy(st, shared, t.images[index], w, h);
        XrCompositionLayerProjectionView& pv = st.projectionViews[i];
        pv = tolm::xrTyped<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
        // The runtime reprojects from this pose and field of view, so they must be the ones
        // rendered with.
        pv.pose = st.views[i].pose;
        pv.fov = st.views[i].fov;
        pv.subImage.swapchain = t.swapchain;
        pv.subImage.imageRect = {{0, 0}, {int32_t(w), int32_t(h)}};
        pv.subImage.imageArrayIndex = 0;
    }
    // Reached only when every eye was recorded; a failed frame leaves the previous count.
    shared.vrDetailPoints.store(detailDrawn);
    return true;
}

}  // namespace tolm
