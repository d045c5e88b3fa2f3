// The virtual OpenXR layer: while on, every tolm::vxr call of the VR session is answered here
// (a simulated headset with two controllers) and the OpenXR loader is never reached, so a
// session runs with no headset and no runtime. Off, the wrappers forward to the loader.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "vr/virtualxr/gui/xr_api.h"

namespace tolm {

class VrShared;

struct VirtualSwapchain {
    std::vector<VkImage> images;          // always two
    std::vector<VkDeviceMemory> memories;  // one block per image, same order
    uint32_t nextImage = 0;
    bool alive = true;
};

struct VirtualAction {
    std::string name;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
};

struct VirtualSpace {
    int32_t hand = -1;  // -1 none, 0 left, 1 right
};

struct VirtualXrState {
    std::atomic<bool> active{false};
    VrShared* shared = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::mutex eventLock;
    std::deque<uint32_t> events;  // session states waiting to be polled
    bool exitRequested = false;
    std::vector<VirtualSwapchain> swapchains;
    std::vector<VirtualAction> actions;
    std::vector<VirtualSpace> spaces;
    std::vector<std::string> paths;
    int64_t lastFrameTime = 0;  // steady clock, ns; 0 = no frame yet
};

// Handles of the layer's objects.
constexpr uint64_t kVirtualInstance = 0x51D1001, kVirtualSystem = 0x51D1002, kVirtualSession = 0x51D1003,
                   kVirtualActionSet = 0x51D1004, kVirtualTableBase = 0x51D0000;

// The one process-wide layer.
VirtualXrState& virtualXrState();
void virtualXrSetActive(bool on, VrShared* shared);
void virtualXrReset();
bool virtualXrActive();

XrPath virtualXrInternPath(const std::string& path);
int32_t virtualXrHandOfPath(XrPath path);

// The layer's XR_KHR_vulkan_enable2 functions, handed out by its xrGetInstanceProcAddr.
XrResult XRAPI_CALL virtualXrGetVulkanGraphicsRequirements2KHR(XrInstance, XrSystemId,
                                                              XrGraphicsRequirementsVulkanKHR* requirements);
XrResult XRAPI_CALL virtualXrCreateVulkanInstanceKHR(XrInstance, const XrVulkanInstanceCreateInfoKHR* info,
                                                    VkInstance* instance, VkResult* vkResult);
XrResult XRAPI_CALL virtualXrGetVulkanGraphicsDevice2KHR(XrInstance, const XrVulkanGraphicsDeviceGetInfoKHR* info,
                                                        VkPhysicalDevice* physicalDevice);
XrResult XRAPI_CALL virtualXrCreateVulkanDeviceKHR(XrInstance, const XrVulkanDeviceCreateInfoKHR* info,
                                                  VkDevice* device, VkResult* vkResult);

namespace vxr_detail {
// The runtime side the wrappers share.
void freeVirtualSwapchain(VirtualSwapchain& sc, VkDevice device);
XrResult createVirtualSwapchain(const XrSwapchainCreateInfo* info, uint64_t* handle);
int64_t steadyNowNs();
void waitVirtualFrame(XrFrameState* state);
}  // namespace vxr_detail

// Switches the layer off when a session function is left by any way.
struct VirtualXrGuard {
    ~VirtualXrGuard() { virtualXrSetActive(false, nullptr); }
};

}  // namespace tolm
