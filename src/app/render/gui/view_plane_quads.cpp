// The plane quads of the geometric analysis on the GPU: one vertex buffer for all quads, one
// image, view and descriptor set a quad with an image, one pool for the sets; drawn at the end
// of the scene pass so the cloud's depth hides what lies behind it.
#include <algorithm>
#include <cstring>

#include "render/gui/spectator_view.h"
#include "render/gui/view_frame_context.h"
#include "render/push_blocks.h"

using namespace tolm;

// Also serves as the clean-up of an upload that failed half way, which is why view and image are
// each tested for null.
void SpectatorView::freePlaneImages() {
    // With nothing to free, the return comes before the wait, so calling this with no planes
    // loaded does not stall the GPU.
    if (planeImages.empty() && !planeVertexBuffer.buffer && !planeDescriptorPool) return;
    if (dev_.device) vkDeviceWaitIdle(dev_.device);
    for (PlaneImage& p : planeImages) {
        if (p.view) vkDestroyImageView(dev_.device, p.view, nullptr);
        if (p.image) vmaDestroyImage(dev_.vma, p.image, p.allocation);
    }
    planeImages.clear();
    // The sets inside planeImages belong to this pool and go with it; that is why the loop above
    // does not touch them.
    if (planeDescriptorPool) vkDestroyDescriptorPool(dev_.device, planeDescriptorPool, nullptr);
    planeDescriptorPool = VK_NULL_HANDLE;
    destroyGpuBuffer(dev_, planeVertexBuffer);
    planeVertexBuffer = GpuBuffer{};
    // An upload begins by calling this function and does not set planeCloud itself, so a cloud
    // assigned before the upload would be lost.
    planeCloud = nullptr;
}

namespace {

// Undoes the whole upload and returns false, so a caller can report and leave in one statement.
// The error pointer may be null.
bool pqFail(SpectatorView& v, std::string* error, const char* why) {
    v.freePlaneImages();
    if (error) *error = why;
    return false;
}

// Moves a colour image with one mip level and one layer to another layout. The queue families are
// ignored because the image does not change owner.
void pqBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
               VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// All or nothing: the old planes go first, and a failure leaves none of the new ones. An empty
// list counts as success and simply clears the planes. On success planeImages has one entry for
// each quad, including quads without an image, so the index of a quad also finds its vertices.
bool SpectatorView::uploadPlaneQuads(const std::vector<PlaneQuad>& quads, std::string* error) {
    freePlaneImages();
    const size_t n = quads.size();
    if (n == 0) return true;
    if (!dev_.device || !texQuadSetLayout_ || !texQuadSampler_) return pqFail(*this, error, "the 3D view is not ready");
    // One set a quad is the upper limit; quads without an image take none.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, uint32_t(n)};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = uint32_t(n);
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    if (vkCreateDescriptorPool(dev_.device, &pi, nullptr, &planeDescriptorPool) != VK_SUCCESS) {
        planeDescriptorPool = VK_NULL_HANDLE;
        return pqFail(*this, error, "could not make the planes' descriptor pool");
    }
    std::vector<TexQuadVertex> verts;
    verts.reserve(6 * n);
    for (const PlaneQuad& q : quads) {
        auto vtx = [&](const float* c, float u, float v) {
            TexQuadVertex t;
            std::memcpy(t.pos, c, sizeof t.pos);
            t.uv[0] = u;
            t.uv[1] = v;
            verts.push_back(t);
        };
        // Two triangles, c0 c1 c2 and c0 c2 c3, share the diagonal from c0 to c2. Six vertices a
        // quad in list order is what recordPlaneQuads counts on: quad 2 owns vertices 12 to 17.
        vtx(q.c0, 0, 0), vtx(q.c1, 1, 0), vtx(q.c2, 1, 1), vtx(q.c0, 0, 0), vtx(q.c2, 1, 1), vtx(q.c3, 0, 1);
    }
    const VkDeviceSize vbytes = VkDeviceSize(verts.size() * sizeof(TexQuadVertex));
    if (!createGpuBuffer(dev_, vbytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, planeVertexBuffer, nullptr)) {
        planeVertexBuffer = GpuBuffer{};
        return pqFail(*this, error, "could not make the planes' vertex buffer");
    }
    std::memcpy(planeVertexBuffer.mapped, verts.data(), size_t(vbytes));
    flushGpuBuffer(dev_, planeVertexBuffer, 0, vbytes);
    // One staging buffer serves all images in turn, so it is sized for the largest. Images of
    // 16384 and 1024 bytes need 16384. Starting at 4 keeps the size above zero when no quad has an
    // image, as Vulkan does not allow an empty buffer.
    VkDeviceSize largest = 4;
    for (const PlaneQuad& q : quads)
        if (q.hasImage()) largest = std::max<VkDeviceSize>(largest, VkDeviceSize(q.pixels.size()));
    GpuBuffer staging;
    if (!createGpuBuffer(dev_, largest, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, staging, nullptr))
        return pqFail(*this, error, "could not make the planes' staging buffer");
    // Filled with empty entries up front, so freePlaneImages can run at any point of the loop and
    // skip what was not made.
    planeImages.assign(n, PlaneImage{});
    // The staging buffer is local and unknown to freePlaneImages, so from here on each failure
    // must go through this lambda to release it.
    auto failWith = [&](const char* why) {
        destroyGpuBuffer(dev_, staging);
        return pqFail(*this, error, why);
    };
    for (size_t i = 0; i < n; ++i) {
        const PlaneQuad& q = quads[i];
        if (!q.hasImage()) continue;
        PlaneImage& img = planeImages[i];
        VkImageCreateInfo ii{};
        ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ii.imageType = VK_IMAGE_TYPE_2D;
        ii.format = VK_FORMAT_R8G8B8A8_UNORM;
        ii.extent = {uint32_t(q.width), uint32_t(q.height), 1};
        ii.mipLevels = 1;
        ii.arrayLayers = 1;
        ii.samples = VK_SAMPLE_COUNT_1_BIT;
        ii.tiling = VK_IMAGE_TILING_OPTIMAL;
        ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VmaAllocationCreateInfo ai{};
        ai.usage = VMA_MEMORY_USAGE_AUTO;
        if (vmaCreateImage(dev_.vma, &ii, &ai, &img.image, &img.allocation, nullptr) != VK_SUCCESS) {
            // A failed creation must leave null here, or the clean-up would try to destroy a
            // handle that does not exist.
            img.image = VK_NULL_HANDLE;
            img.allocation = VK_NULL_HANDLE;
            return failWith("out of GPU memory for the planes' images");
        }
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = img.image;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_R8G8B8A8_UNORM;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // A view that cannot be made fails like its image: no set may refer to it.
        if (vkCreateImageView(dev_.device, &vi, nullptr, &img.view) != VK_SUCCESS) {
            img.view = VK_NULL_HANDLE;
            return failWith("out of GPU memory for the planes' images");
        }
        std::memcpy(staging.mapped, q.pixels.data(), q.pixels.size());
        flushGpuBuffer(dev_, staging, 0, VkDeviceSize(q.pixels.size()));
        std::string e;
        VkCommandBuffer cb = beginViewCommands(dev_, &e);
        if (!cb) return failWith("out of GPU memory for the planes' images");
        // The old layout is given as undefined because a new image has no contents to keep, and
        // the copy overwrites it completely. There is no earlier access to wait for.
        pqBarrier(cb, img.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        // Row length and image height stay zero, which tells Vulkan that the rows are tightly
        // packed. The pixels must therefore hold width x height x 4 bytes: a 100 x 50 image reads
        // 20000.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = ii.extent;
        vkCmdCopyBufferToImage(cb, staging.buffer, img.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // Makes the copied texels visible to the fragment shader and leaves the image in the
        // layout that its descriptor names below.
        pqBarrier(cb, img.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        // The next image overwrites the same staging bytes, so the copy has to be finished when
        // this returns.
        if (!endViewCommands(dev_, cb, &e)) return failWith("out of GPU memory for the planes' images");
        VkDescriptorSetAllocateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        si.descriptorPool = planeDescriptorPool;
        si.descriptorSetCount = 1;
        si.pSetLayouts = &texQuadSetLayout_;
        if (vkAllocateDescriptorSets(dev_.device, &si, &img.set) != VK_SUCCESS) {
            img.set = VK_NULL_HANDLE;
            return failWith("could not allocate a plane's descriptor set");
        }
        VkDescriptorImageInfo info{texQuadSampler_, img.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = img.set;
        w.dstBinding = 0;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &info;
        vkUpdateDescriptorSets(dev_.device, 1, &w, 0, nullptr);
    }
    destroyGpuBuffer(dev_, staging);
    return true;
}

// Binds the pipeline, the vertices and the push constants once, then only changes the descriptor
// set from quad to quad. A pipeline rebuild leaves the plane sets usable, since they come from
// their own pool and their set layout is kept.
void SpectatorView::recordPlaneQuads(FrameContext& f, VkCommandBuffer cb) {
    if (!showPlanes || planeImages.empty() || !texQuad_.pipeline || !planeVertexBuffer.buffer) return;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, texQuad_.pipeline);
    VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &planeVertexBuffer.buffer, &offset);
    TexQuadPushConstants pc;
    const glm::mat4 mvp = f.viewProj * cloudDrawModel(f.model, planeCloud);
    // glm indexes the column first, so the array is filled column by column: the translation,
    // mvp[3][0] to mvp[3][2], lands in entries 12 to 14.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) pc.mvp[4 * c + r] = mvp[c][r];
    // An opacity of 0 is drawn at 0.05, so planes that are switched on stay faintly visible, and
    // 1.5 becomes 1.
    pc.params[0] = std::clamp(planeOpacity, 0.05f, 1.0f);
    vkCmdPushConstants(cb, texQuad_.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
    for (size_t i = 0; i < planeImages.size(); ++i) {
        // A quad without an image has no set and is not drawn. Its vertices are still in the
        // buffer, so the first vertex is worked out from i and not from the number of quads drawn
        // so far.
        if (!planeImages[i].set) continue;
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, texQuad_.layout, 0, 1, &planeImages[i].set, 0,
                                nullptr);
        vkCmdDraw(cb, 6, 1, uint32_t(6 * i), 0);
    }
}
