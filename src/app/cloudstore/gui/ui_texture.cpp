/*
 * Puts RGBA8 pixels on the GPU as pictures Dear ImGui can draw. Both upload paths build the image,
 * view, sampler and descriptor through one helper, copy the pixels into a mapped staging buffer,
 * and record the copy and its layout changes into a one-time command buffer. The one-shot path
 * drops its staging buffer straight away; the refreshed path keeps it in the record and rebuilds
 * only when needed, as on a size change. Null handles mark what was not made, so the destroy
 * functions can also release a half-built record.
 */
#include "cloudstore/gui/ui_texture.h"

#include <imgui_impl_vulkan.h>

#include <cstring>

#include "render/gui/vulkan_context.h"

namespace tolm {

namespace {

// Reads the size from t.width and t.height, so callers set both first. On failure the handles made
// so far stay in the record for the caller to release. A null descriptor is not reported here;
// callers test textureId themselves.
bool uiTextureImage(UiTexture& t) {
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height), 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    // destroyUiTexture looks at image alone before freeing the pair, so a failed create must leave
    // it null.
    if (vmaCreateImage(gVulkan.vma, &ici, &aci, &t.image, &t.allocation, nullptr) != VK_SUCCESS) {
        t.image = VK_NULL_HANDLE;
        t.allocation = VK_NULL_HANDLE;
        return false;
    }
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = t.image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(gVulkan.device, &vci, gVulkan.allocator, &t.view) != VK_SUCCESS) return false;
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sci.magFilter = VK_FILTER_LINEAR;
    sci.minFilter = VK_FILTER_LINEAR;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(gVulkan.device, &sci, gVulkan.allocator, &t.sampler) != VK_SUCCESS) return false;
    // The descriptor promises this layout to the shader; the second barrier in uiTextureUpload is
    // what puts the image into it.
    t.textureId = ImGui_ImplVulkan_AddTexture(t.sampler, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

// Only records commands: the staging buffer and the image must both outlive their execution, and
// staging must hold width * height * 4 bytes.
void uiTextureUpload(VkCommandBuffer cb, const UiTexture& t, VkBuffer staging) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = t.image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Undefined is accepted as the old layout of a fresh image and of one already shown. It
    // discards the old contents, which the copy then replaces in full.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &b);
    // The row length and image height left at 0 mean tightly packed rows: a picture 640 pixels
    // wide is read at 2560 bytes a row.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height), 1};
    vkCmdCopyBufferToImage(cb, staging, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copied pixels visible to fragment shader reads; without it a draw could sample the
    // image before the copy is done.
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Bad arguments return before anything is touched, so an old picture survives them. Past that
// check the old picture is destroyed at once, so the GPU must have finished with it.
bool createUiTexture(UiTexture& t, const uint8_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return false;
    destroyUiTexture(t);
    t.width = width;
    t.height = height;
    if (!uiTextureImage(t)) return false;
    // Widened before multiplying: 40000 x 40000 x 4 is 6,400,000,000, which would overflow an int.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height) * 4;
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = bytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    aci.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VkBuffer staging = VK_NULL_HANDLE;
    VmaAllocation stagingMemory = VK_NULL_HANDLE;
    VmaAllocationInfo info{};
    if (vmaCreateBuffer(gVulkan.vma, &bci, &aci, &staging, &stagingMemory, &info) != VK_SUCCESS) return false;
    std::memcpy(info.pMappedData, pixels, static_cast<size_t>(bytes));
    VkCommandBuffer cb = beginOneTimeCommands();
    uiTextureUpload(cb, t, staging);
    endOneTimeCommands(cb);
    // Freeing the buffer here relies on endOneTimeCommands returning only after the GPU has
    // finished the copy.
    vmaDestroyBuffer(gVulkan.vma, staging, stagingMemory);
    return t.textureId != VK_NULL_HANDLE;
}

// The descriptor goes before the view and sampler it refers to, and the view before its image. The
// reset at the end makes a second call do nothing.
void destroyUiTexture(UiTexture& t) {
    if (t.textureId) ImGui_ImplVulkan_RemoveTexture(t.textureId);
    if (t.view) vkDestroyImageView(gVulkan.device, t.view, gVulkan.allocator);
    if (t.sampler) vkDestroySampler(gVulkan.device, t.sampler, gVulkan.allocator);
    if (t.image) vmaDestroyImage(gVulkan.vma, t.image, t.allocation);
    t = UiTexture();
}

// At an unchanged size the image, descriptor and buffer are reused, so textureId stays the same;
// going from 320 x 240 to 640 x 480 replaces them, and a textureId kept elsewhere goes stale.
bool updateUiImage(UiImage& image, const uint8_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return false;
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height) * 4;
    if (!image.valid || image.texture.width != width || image.texture.height != height) {
        // Frames already submitted may still use the old handles. An empty record has none, so it
        // skips the costly wait.
        if (image.texture.image || image.upload) vkDeviceWaitIdle(gVulkan.device);
        destroyUiImage(image);
        // Set after the destroy, which zeroes the size, and before uiTextureImage, which reads it.
        image.texture.width = width;
        image.texture.height = height;
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = bytes;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VmaAllocationCreateInfo aci{};
        aci.usage = VMA_MEMORY_USAGE_AUTO;
        aci.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
        // The buffer is tried only once the texture is complete, so each failure ends with a null
        // upload handle and one cleanup call serves them all.
        if (!uiTextureImage(image.texture) || !image.texture.textureId ||
            vmaCreateBuffer(gVulkan.vma, &bci, &aci, &image.upload, &image.uploadAllocation, nullptr) != VK_SUCCESS) {
            image.upload = VK_NULL_HANDLE;
            destroyUiImage(image);
            return false;
        }
        image.valid = true;
    }
    VmaAllocationInfo info{};
    vmaGetAllocationInfo(gVulkan.vma, image.uploadAllocation, &info);
    if (!info.pMappedData) {
        destroyUiImage(image);
        return false;
    }
    std::memcpy(info.pMappedData, pixels, static_cast<size_t>(bytes));
    // Memory that is not host-coherent needs this before the GPU can see the new bytes.
    vmaFlushAllocation(gVulkan.vma, image.uploadAllocation, 0, bytes);
    VkCommandBuffer cb = beginOneTimeCommands();
    uiTextureUpload(cb, image.texture, image.upload);
    endOneTimeCommands(cb);
    return true;
}

void destroyUiImage(UiImage& image) {
    destroyUiTexture(image.texture);
    if (image.upload) vmaDestroyBuffer(gVulkan.vma, image.upload, image.uploadAllocation);
    image = UiImage();
}

}  // namespace tolm
