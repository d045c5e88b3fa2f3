// The device the desktop 3D view draws with, and its synchronous GPU work: every command
// buffer is recorded, submitted and waited for, and every result is checked, so a failed or
// lost submission is never taken for a finished picture.
#pragma once

#include <string>

#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>

namespace tolm {

struct ViewDevice {
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VmaAllocator vma = VK_NULL_HANDLE;
    // Enabled device features: line widths above 1 only with wideLines.
    bool wideLines = false;
    float lineWidthRange[2] = {1.0f, 1.0f};
    // Called with a message when the device is lost (the program's fatal stop); may be null.
    void (*deviceLost)(const char* message) = nullptr;
};

// The program's own device (the Vulkan context), its fatal stop on a lost device.
ViewDevice desktopViewDevice();

// A primary command buffer in the recording state; null (with a reason) when none could be had.
VkCommandBuffer beginViewCommands(const ViewDevice& dev, std::string* error);
// Ends, submits and waits for the buffer, then frees it. False with "<call> failed (VkResult=n)"
// when any step failed; a lost device also goes to the device-lost handler.
bool endViewCommands(const ViewDevice& dev, VkCommandBuffer cb, std::string* error);

// A line width the device can draw: clamp(wanted, 1, 8), then 1 without wide lines or the
// device's range with them.
float viewLineWidth(const ViewDevice& dev, float wanted);

// "<call> failed (VkResult=<n>)".
std::string vkFailure(const char* call, VkResult r);

}  // namespace tolm
