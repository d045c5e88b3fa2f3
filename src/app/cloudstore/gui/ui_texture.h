// A picture the GUI shows (a recent project's thumbnail): a sampled Vulkan image with its view,
// sampler and Dear ImGui texture id. Made and released on the GUI thread.
#pragma once

#include <cstdint>

#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>

namespace tolm {

struct UiTexture {
    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSet textureId = VK_NULL_HANDLE;  // Dear ImGui's texture id
    int width = 0, height = 0;
};

// Uploads RGBA8 pixels (rows top to bottom); false when nothing usable was made. What was made
// stays in the record and is released with it.
bool createUiTexture(UiTexture& texture, const uint8_t* pixels, int width, int height);
// Releases whatever the record holds (the caller has waited until the device is idle).
void destroyUiTexture(UiTexture& texture);

// A picture refreshed while it is shown (a mirror image, a scan grid): the texture and the
// host-visible buffer its pixels are uploaded through.
struct UiImage {
    UiTexture texture;
    VkBuffer upload = VK_NULL_HANDLE;
    VmaAllocation uploadAllocation = VK_NULL_HANDLE;
    bool valid = false;
};
// Uploads new pixels (RGBA8, rows top to bottom) through the record's upload buffer, making the
// texture and the buffer anew only when the size changed (after the device went idle). False,
// with the record released and not valid, when anything failed.
bool updateUiImage(UiImage& image, const uint8_t* pixels, int width, int height);
// Releases the texture and the upload buffer; the record is empty and not valid afterwards.
void destroyUiImage(UiImage& image);

}  // namespace tolm
