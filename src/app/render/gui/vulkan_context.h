// The desktop program's process-wide Vulkan objects and the main window's presentation. Only
// the GUI thread touches them; the VR viewer has a device of its own.
#pragma once

#include <cstdint>
#include <string>

#include <imgui_impl_vulkan.h>
#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>

namespace tolm {

// Optional device features the renderer draws with, enabled when the GPU offers them.
struct DeviceFeatureSet {
    bool wideLines = false;    // line widths other than 1
    bool largePoints = false;  // point sizes above 1
    bool fillModeNonSolid = false;
};

struct VulkanContext {
    const VkAllocationCallbacks* allocator = nullptr;  // always null
    VkInstance instance = VK_NULL_HANDLE;
    uint32_t instanceApi = VK_API_VERSION_1_0;  // 1.1 where the loader has it (memory budgets)
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = UINT32_MAX;  // none found
    VkQueue queue = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VmaAllocator vma = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    bool swapchainRebuild = false;
    uint32_t minImageCount = 2;
    ImGui_ImplVulkanH_Window mainWindow;
    // What the device was created with; the renderer clamps line widths to 1 without wideLines.
    DeviceFeatureSet features;
    float lineWidthRange[2] = {1.0f, 1.0f};
    VkPhysicalDeviceProperties properties{};
};

extern VulkanContext gVulkan;

// The device draws on the CPU (lavapipe): it takes far fewer points a frame.
inline bool deviceIsCpu(VkPhysicalDevice device) {
    if (device == VK_NULL_HANDLE) return false;
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(device, &p);
    return p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}
inline bool renderDeviceIsCpu() { return deviceIsCpu(gVulkan.physicalDevice); }

// Creates instance, device, queue, descriptor pool, memory allocator and command pool. Unlike a
// set-up that carries on with null handles, a failure here stops: false with the failing call
// and its result in error, and whatever was made is released again.
bool createVulkanDevice(const char* const* extensions, uint32_t count, std::string* error);

// Releases the command pool, the allocator and the descriptor pool (the device stays).
void destroyVulkanPools();
// Destroys device and instance.
void destroyVulkanDevice();

// Chooses the surface format and FIFO presentation and builds the main window's swapchain.
void setupWindowSwapchain(ImGui_ImplVulkanH_Window* wd, VkSurfaceKHR surface, int width, int height);
// Rebuilds the swapchain when acquire or present asked for it and the framebuffer has a size.
// Returns true when it rebuilt.
bool rebuildSwapchainIfNeeded(ImGui_ImplVulkanH_Window* wd, int width, int height);

// Acquires the next image, records Dear ImGui's draw data and submits.
void frameRender(ImGui_ImplVulkanH_Window* wd, ImDrawData* drawData);
// Presents the image drawn by frameRender.
void framePresent(ImGui_ImplVulkanH_Window* wd);

// Synchronous GPU work outside the window frame: record between the two, and the end waits
// until the queue is idle. A lost device ends the program through crashFatal.
VkCommandBuffer beginOneTimeCommands();
void endOneTimeCommands(VkCommandBuffer cb);

// Prints "[vulkan] VkResult = %d" for any result other than VK_SUCCESS; never stops.
void checkVkResult(VkResult r);

// Index of the GPU to use: the first discrete one, else the first listed; -1 for none.
int choosePhysicalDevice(const VkPhysicalDeviceType* types, int count);
// First queue family with graphics; UINT32_MAX for none.
uint32_t chooseGraphicsFamily(const VkQueueFamilyProperties* families, uint32_t count);
// The optional features to enable from what the device offers.
VkPhysicalDeviceFeatures chooseDeviceFeatures(const VkPhysicalDeviceFeatures& offered,
                                              DeviceFeatureSet* chosen);
// A line width the device can draw: 1 without wide lines, else clamped to the device's range.
float usableLineWidth(float wanted);

}  // namespace tolm
