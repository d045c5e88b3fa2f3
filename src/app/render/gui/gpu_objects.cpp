/*
 * Creates and destroys buffers, images with one view, and framebuffers, taking buffer and image
 * memory from the device's VMA allocator. A create call resets its output first and nulls it again
 * on failure, so a failed object leaves the caller nothing to destroy. The destroy calls accept
 * null handles and null what they are given, so a second call does nothing. Nothing here waits for
 * the GPU: submitted work must be done with an object before it is destroyed.
 */
#include "render/gui/gpu_objects.h"

namespace tolm {

bool createGpuBuffer(const ViewDevice& dev, VkDeviceSize size, VkBufferUsageFlags usage, bool hostWrite,
                     GpuBuffer& out, std::string* error) {
    // Drops any old handles without freeing them, so a buffer still held in out must go through
    // destroyGpuBuffer first.
    out = GpuBuffer{};
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    // With AUTO usage, VMA gives mappable memory only when a host access flag asks for it.
    // Sequential write means filling the memory in order and not reading it back, which can be
    // very slow.
    if (hostWrite)
        ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VmaAllocationInfo info{};
    VkResult r = vmaCreateBuffer(dev.vma, &bi, &ai, &out.buffer, &out.allocation, &info);
    if (r != VK_SUCCESS) {
        out = GpuBuffer{};
        if (error) *error = vkFailure("vmaCreateBuffer", r);
        return false;
    }
    out.mapped = info.pMappedData;
    out.size = size;
    // The buffer already exists at this point, so it has to be destroyed before reporting failure.
    if (hostWrite && !out.mapped) {
        destroyGpuBuffer(dev, out);
        if (error) *error = "vmaCreateBuffer gave no mapped memory";
        return false;
    }
    return true;
}

void destroyGpuBuffer(const ViewDevice& dev, GpuBuffer& b) {
    if (b.buffer) vmaDestroyBuffer(dev.vma, b.buffer, b.allocation);
    b = GpuBuffer{};
}

void flushGpuBuffer(const ViewDevice& dev, const GpuBuffer& b, VkDeviceSize offset, VkDeviceSize size) {
    // The offset counts from the start of this allocation, and VMA itself widens the range to the
    // device's atom size.
    if (b.allocation && size > 0) vmaFlushAllocation(dev.vma, b.allocation, offset, size);
}

bool createGpuImage(const ViewDevice& dev, uint32_t width, uint32_t height, VkFormat format,
                    VkImageUsageFlags usage, VkSampleCountFlagBits samples, VkImageAspectFlags aspect,
                    GpuImage& out, std::string* error) {
    out = GpuImage{};
    VkImageCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {width, height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = samples;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents start undefined, so the first use has to transition the image out of this
    // layout.
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    VkResult r = vmaCreateImage(dev.vma, &ii, &ai, &out.image, &out.allocation, nullptr);
    if (r != VK_SUCCESS) {
        out = GpuImage{};
        if (error) *error = vkFailure("vmaCreateImage", r);
        return false;
    }
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = out.image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    r = vkCreateImageView(dev.device, &vi, nullptr, &out.view);
    if (r != VK_SUCCESS) {
        destroyGpuImage(dev, out);
        if (error) *error = vkFailure("vkCreateImageView", r);
        return false;
    }
    return true;
}

void destroyGpuImage(const ViewDevice& dev, GpuImage& img) {
    // The view refers to the image, so it goes first.
    if (img.view) vkDestroyImageView(dev.device, img.view, nullptr);
    if (img.image) vmaDestroyImage(dev.vma, img.image, img.allocation);
    img = GpuImage{};
}

void destroyFramebuffer(const ViewDevice& dev, VkFramebuffer& fb) {
    if (fb) vkDestroyFramebuffer(dev.device, fb, nullptr);
    fb = VK_NULL_HANDLE;
}

}  // namespace tolm
