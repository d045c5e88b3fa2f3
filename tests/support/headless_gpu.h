// A Vulkan instance and device without a window, for the tests and benchmarks of GPU code.
// It runs on lavapipe (Mesa's CPU driver) unless VK_ICD_FILENAMES names another driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace gputest {

struct HeadlessGpu {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceFeatures enabledFeatures{};
};

// Instance without extensions, the first GPU, a graphics queue and a command pool; no
// optional device features unless drawFeatures asks for wide lines and large points (each
// enabled when the GPU offers it). False with a reason when there is no usable driver.
bool createHeadlessGpu(HeadlessGpu& gpu, std::string* error, bool drawFeatures = false);
void destroyHeadlessGpu(HeadlessGpu& gpu);

// A render pass of `colourFormats.size()` colour attachments and an optional D32 depth
// attachment, all with the given samples, cleared on load and stored.
VkRenderPass createTestRenderPass(VkDevice device, const std::vector<VkFormat>& colourFormats, bool depth,
                                  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT);

// A 2D image with its own memory and a view; transfer-source usage for readback.
struct TestImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};
bool createTestImage(const HeadlessGpu& gpu, uint32_t width, uint32_t height, VkFormat format,
                     VkImageUsageFlags usage, VkImageAspectFlags aspect, TestImage& out);
void destroyTestImage(VkDevice device, TestImage& image);

// Records into a fresh primary command buffer, submits it and waits for the queue.
VkCommandBuffer beginTestCommands(const HeadlessGpu& gpu);
bool endTestCommands(const HeadlessGpu& gpu, VkCommandBuffer cb);

// Copies a colour image (in TRANSFER_SRC layout) of 4 bytes a texel into host memory.
std::vector<uint8_t> readTestImage(const HeadlessGpu& gpu, VkImage image, uint32_t width, uint32_t height);

}  // namespace gputest
