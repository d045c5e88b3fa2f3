// Buffers and images of the desktop 3D view, allocated through the Vulkan Memory Allocator.
#pragma once

#include <string>

#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>

#include "render/gui/view_device.h"

namespace tolm {

struct GpuBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    void* mapped = nullptr;  // host-visible buffers only
    VkDeviceSize size = 0;
};

// hostWrite: persistently mapped memory for sequential writes from the CPU; else device-local
// memory preferred.
bool createGpuBuffer(const ViewDevice& dev, VkDeviceSize size, VkBufferUsageFlags usage, bool hostWrite,
                     GpuBuffer& out, std::string* error);
void destroyGpuBuffer(const ViewDevice& dev, GpuBuffer& b);
// Makes CPU writes of a mapped buffer visible to the GPU (nothing on coherent memory).
void flushGpuBuffer(const ViewDevice& dev, const GpuBuffer& b, VkDeviceSize offset, VkDeviceSize size);

struct GpuImage {
    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

bool createGpuImage(const ViewDevice& dev, uint32_t width, uint32_t height, VkFormat format,
                    VkImageUsageFlags usage, VkSampleCountFlagBits samples, VkImageAspectFlags aspect,
                    GpuImage& out, std::string* error);
void destroyGpuImage(const ViewDevice& dev, GpuImage& img);

// Destroys a framebuffer and nulls the handle.
void destroyFramebuffer(const ViewDevice& dev, VkFramebuffer& fb);

}  // namespace tolm
