// The VR text atlas on the GPU: an R8 coverage image, its view and sampler, and the
// descriptor set the text pipeline reads it through.
#include <algorithm>
#include <cstring>

#include "vr/render/gui/xr_immediate_submit.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

// Builds the glyph atlas on the CPU, copies its coverage bytes through a staging buffer into a GPU
// image, and makes the view, sampler and descriptor set for it. The allocator, command pool, queue
// and st.textSetLayout must exist before the call. A failure fills error and returns false,
// leaving what was already stored in st for xrTearDown to destroy. Handles are overwritten without
// being freed, so st must hold no atlas from an earlier call.
bool xrSetupTextAtlas(XrSessionState& st, std::string& error, const std::string& fontDir) {
    VrTextAtlas& a = st.textAtlas;
    // Runs first because the font found decides the size: 1024x1024 for a packed TrueType font,
    // 880x320 for the stroke font.
    buildVrTextAtlas(a, fontDir);
    const uint32_t w = uint32_t(a.width), h = uint32_t(a.height);
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8_UNORM;
    ici.extent = {w, h, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    VkResult r = vmaCreateImage(st.allocator, &ici, &aci, &st.atlasImage, &st.atlasAllocation, nullptr);
    if (r != VK_SUCCESS) {
        // Nulled so that xrTearDown, which skips null handles, passes over an image that was never
        // made.
        st.atlasImage = VK_NULL_HANDLE;
        error = vkResultText("atlas image", r);
        return false;
    }
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // One byte per texel with no row padding: 880 x 320 gives 281,600 bytes. Widening w first
    // forms the product in 64 bits.
    bci.size = VkDeviceSize(w) * h;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo sci{};
    sci.usage = VMA_MEMORY_USAGE_AUTO;
    sci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    VkBuffer staging = VK_NULL_HANDLE;
    VmaAllocation stagingAlloc = nullptr;
    VmaAllocationInfo info{};
    r = vmaCreateBuffer(st.allocator, &bci, &sci, &staging, &stagingAlloc, &info);
    if (r != VK_SUCCESS) {
        error = vkResultText("atlas staging", r);
        return false;
    }
    // The smaller of the two sizes bounds the copy, so it neither reads past pixels nor writes
    // past the buffer.
    std::memcpy(info.pMappedData, a.pixels.data(), std::min<size_t>(a.pixels.size(), size_t(bci.size)));
    // VMA may pick host memory that is not coherent; without the flush the GPU could then read old
    // bytes.
    vmaFlushAllocation(st.allocator, stagingAlloc, 0, VK_WHOLE_SIZE);
    r = immediateSubmit({st.commandPool, st.device, st.queue}, [&](VkCommandBuffer cb) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = st.atlasImage;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // UNDEFINED lets the driver drop the old contents, which is fine because the copy below
        // writes the whole image.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &b);
        // bufferRowLength and bufferImageHeight stay zero, which tells Vulkan that the rows are
        // tightly packed, w texels apart.
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {w, h, 1};
        vkCmdCopyBufferToImage(cb, staging, st.atlasImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &b);
    });
    // Destroyed before r is checked so that both outcomes release it. The copy must have finished
    // on the GPU by now, as a buffer in use may not be destroyed.
    vmaDestroyBuffer(st.allocator, staging, stagingAlloc);
    if (r != VK_SUCCESS) {
        error = vkResultText("atlas upload", r);
        return false;
    }
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = st.atlasImage;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = VK_FORMAT_R8_UNORM;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if ((r = vkCreateImageView(st.device, &vci, nullptr, &st.atlasView)) != VK_SUCCESS) {
        st.atlasView = VK_NULL_HANDLE;
        error = vkResultText("atlas view", r);
        return false;
    }
    VkSamplerCreateInfo smp{};
    smp.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    smp.magFilter = smp.minFilter = VK_FILTER_LINEAR;
    smp.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Clamping keeps linear filtering at the border from blending in texels of the opposite edge.
    smp.addressModeU = smp.addressModeV = smp.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if ((r = vkCreateSampler(st.device, &smp, nullptr, &st.atlasSampler)) != VK_SUCCESS) {
        st.atlasSampler = VK_NULL_HANDLE;
        error = vkResultText("atlas sampler", r);
        return false;
    }
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pci.maxSets = 1;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = &size;
    if ((r = vkCreateDescriptorPool(st.device, &pci, nullptr, &st.textDescPool)) != VK_SUCCESS) {
        st.textDescPool = VK_NULL_HANDLE;
        error = vkResultText("text desc pool", r);
        return false;
    }
    VkDescriptorSetAllocateInfo dai{};
    dai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    dai.descriptorPool = st.textDescPool;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &st.textSetLayout;
    if ((r = vkAllocateDescriptorSets(st.device, &dai, &st.textDescSet)) != VK_SUCCESS) {
        st.textDescSet = VK_NULL_HANDLE;
        error = vkResultText("text desc set", r);
        return false;
    }
    // The layout must match the one the second barrier left the image in. The struct can be a
    // local because vkUpdateDescriptorSets reads it during the call.
    VkDescriptorImageInfo ii{st.atlasSampler, st.atlasView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet wr{};
    wr.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    wr.dstSet = st.textDescSet;
    wr.dstBinding = 0;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &ii;
    vkUpdateDescriptorSets(st.device, 1, &wr, 0, nullptr);
    return true;
}

}  // namespace tolm
