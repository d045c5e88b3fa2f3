// The virtual layer's state, its switch, and its runtime side: Vulkan through
// XR_KHR_vulkan_enable2, swapchains of its own images, session events and frame pacing.
#include "vr/virtualxr/gui/virtual_xr.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "shell/vr_shared.h"

namespace tolm {

VirtualXrState& virtualXrState() {
    // Built on the first call and shared by all callers from then on.
    static VirtualXrState state;
    return state;
}

bool virtualXrActive() {
    return virtualXrState().active.load();
}

// Forgets the Vulkan handles without destroying anything, so swapchain images have to be freed
// before this, while the device is still known. The active flag and the shared pointer are left to
// virtualXrSetActive.
void virtualXrReset() {
    VirtualXrState& s = virtualXrState();
    s.instance = VK_NULL_HANDLE;
    s.physicalDevice = VK_NULL_HANDLE;
    s.device = VK_NULL_HANDLE;
    {
        // The lock covers the event queue and the exit flag only; the other fields are cleared
        // without it.
        std::lock_guard<std::mutex> g(s.eventLock);
        s.events.clear();
        s.exitRequested = false;
    }
    s.swapchains.clear();
    s.actions.clear();
    s.spaces.clear();
    s.paths.clear();
    // Zero stands for no previous frame, so the next waitVirtualFrame returns without waiting.
    s.lastFrameTime = 0;
}

void virtualXrSetActive(bool on, VrShared* shared) {
    VirtualXrState& s = virtualXrState();
    if (on) {
        // The flag is raised last, so that whoever sees the layer active finds it reset and with
        // its shared state set. Switching off goes the other way: the flag drops first, then the
        // state is taken away.
        virtualXrReset();
        s.shared = shared;
        s.active.exchange(true);
    } else {
        s.active.exchange(false);
        s.shared = nullptr;
        virtualXrReset();
    }
}

// A path's number is its position plus one, because zero is XR_NULL_PATH: the first string gets 1,
// and asking for it again gives 1. Numbers hold until virtualXrReset empties the table.
XrPath virtualXrInternPath(const std::string& path) {
    auto& paths = virtualXrState().paths;
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == path) return XrPath(i + 1);
    paths.push_back(path);
    return XrPath(paths.size());
}

int32_t virtualXrHandOfPath(XrPath path) {
    const auto& paths = virtualXrState().paths;
    // Valid numbers run from 1 to the table's size; others give -1, as does a path that is neither
    // hand.
    if (path == XR_NULL_PATH || path > paths.size()) return -1;
    const std::string& s = paths[path - 1];
    if (s == "/user/hand/left") return 0;
    if (s == "/user/hand/right") return 1;
    return -1;
}

XrResult XRAPI_CALL virtualXrGetVulkanGraphicsRequirements2KHR(XrInstance, XrSystemId,
                                                              XrGraphicsRequirementsVulkanKHR* requirements) {
    if (requirements) {
        requirements->minApiVersionSupported = XR_MAKE_VERSION(1, 1, 0);
        requirements->maxApiVersionSupported = XR_MAKE_VERSION(1, 3, 0);
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL virtualXrCreateVulkanInstanceKHR(XrInstance, const XrVulkanInstanceCreateInfoKHR* info,
                                                    VkInstance* instance, VkResult* vkResult) {
    // Starts as a failure so that missing arguments are reported like a refused creation. The
    // outcome travels in vkResult while the call itself returns XR_SUCCESS, so a caller has to
    // look at both.
    VkResult r = VK_ERROR_INITIALIZATION_FAILED;
    if (info && info->vulkanCreateInfo && instance) r = vkCreateInstance(info->vulkanCreateInfo, info->vulkanAllocator, instance);
    if (vkResult) *vkResult = r;
    if (r == VK_SUCCESS) virtualXrState().instance = *instance;
    return XR_SUCCESS;
}

// Picks the first discrete GPU, or the first device listed if there is none.
XrResult XRAPI_CALL virtualXrGetVulkanGraphicsDevice2KHR(XrInstance, const XrVulkanGraphicsDeviceGetInfoKHR* info,
                                                        VkPhysicalDevice* physicalDevice) {
    if (!info || !info->vulkanInstance || !physicalDevice) return XR_ERROR_RUNTIME_FAILURE;
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(info->vulkanInstance, &n, nullptr);
    if (n == 0) return XR_ERROR_RUNTIME_FAILURE;
    std::vector<VkPhysicalDevice> devices(n);
    vkEnumeratePhysicalDevices(info->vulkanInstance, &n, devices.data());
    // The second call writes the count again, and it may have dropped since the first, so it is
    // checked before devices[0] is used.
    if (n == 0) return XR_ERROR_RUNTIME_FAILURE;
    VkPhysicalDevice pick = devices[0];
    for (uint32_t i = 0; i < n; ++i) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(devices[i], &p);
        if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
            pick = devices[i];
            break;
        }
    }
    // Remembered because createVirtualSwapchain reads the memory types from it and refuses to work
    // until it is set.
    virtualXrState().physicalDevice = pick;
    *physicalDevice = pick;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL virtualXrCreateVulkanDeviceKHR(XrInstance, const XrVulkanDeviceCreateInfoKHR* info,
                                                  VkDevice* device, VkResult* vkResult) {
    VkResult r = VK_ERROR_INITIALIZATION_FAILED;
    if (info && info->vulkanCreateInfo && device)
        r = vkCreateDevice(info->vulkanPhysicalDevice, info->vulkanCreateInfo, info->vulkanAllocator, device);
    if (vkResult) *vkResult = r;
    // Success implies that device is not null, since the creation is attempted only then.
    if (r == VK_SUCCESS) virtualXrState().device = *device;
    return XR_SUCCESS;
}

namespace vxr_detail {

// Destroys a swapchain's images and memory once.
void freeVirtualSwapchain(VirtualSwapchain& sc, VkDevice device) {
    // Clearing alive at the end makes a second call do nothing. Without a device nothing is freed
    // and the flag stays set, so a later call with the device can still do the work.
    if (!sc.alive || !device) return;
    for (size_t i = 0; i < sc.images.size(); ++i) {
        if (sc.images[i]) vkDestroyImage(device, sc.images[i], nullptr);
        if (i < sc.memories.size() && sc.memories[i]) vkFreeMemory(device, sc.memories[i], nullptr);
    }
    sc.alive = false;
}

// Needs the physical device and the device from the calls above. Builds two images, each with its
// own memory, and adds the swapchain to the table only when both are complete.
XrResult createVirtualSwapchain(const XrSwapchainCreateInfo* info, uint64_t* handle) {
    VirtualXrState& s = virtualXrState();
    if (!s.device || !s.physicalDevice || !info) return XR_ERROR_RUNTIME_FAILURE;
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(s.physicalDevice, &mp);
    VirtualSwapchain sc;
    for (int k = 0; k < 2; ++k) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        // OpenXR carries the format as a 64-bit integer; its low 32 bits are the Vulkan format.
        ci.format = static_cast<VkFormat>(static_cast<uint32_t>(info->format & 0xFFFFFFFF));
        ci.extent = {info->width, info->height, 1};
        // Vulkan requires at least one mip level and one layer, so a zero becomes 1.
        ci.mipLevels = info->mipCount > 0 ? info->mipCount : 1;
        ci.arrayLayers = info->arraySize > 0 ? info->arraySize : 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        bool ok = vkCreateImage(s.device, &ci, nullptr, &image) == VK_SUCCESS;
        if (ok) {
            VkMemoryRequirements req;
            vkGetImageMemoryRequirements(s.device, image, &req);
            // The first allowed type that is device-local, else the first allowed one at all.
            uint32_t type = UINT32_MAX;
            for (uint32_t i = 0; i < mp.memoryTypeCount && type == UINT32_MAX; ++i)
                if ((req.memoryTypeBits & (1u << i)) &&
                    (mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
                    type = i;
            for (uint32_t i = 0; i < mp.memoryTypeCount && type == UINT32_MAX; ++i)
                if (req.memoryTypeBits & (1u << i)) type = i;
            VkMemoryAllocateInfo ai{};
            ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            ai.allocationSize = req.size;
            ai.memoryTypeIndex = type;
            // The order matters: without a usable type the allocation is never tried with an
            // invalid index, and binding happens only once there is memory.
            ok = type != UINT32_MAX && vkAllocateMemory(s.device, &ai, nullptr, &memory) == VK_SUCCESS &&
                 vkBindImageMemory(s.device, image, memory, 0) == VK_SUCCESS;
        }
        if (!ok) {
            if (image) vkDestroyImage(s.device, image, nullptr);
            if (memory) vkFreeMemory(s.device, memory, nullptr);
            // The image made before this one goes too: a refused swapchain leaves nothing.
            freeVirtualSwapchain(sc, s.device);
            return XR_ERROR_RUNTIME_FAILURE;
        }
        sc.images.push_back(image);
        sc.memories.push_back(memory);
    }
    // The handle is the table base plus the one-based position, so the first swapchain gets base +
    // 1. Entries must therefore keep their places while handles are in use.
    s.swapchains.push_back(std::move(sc));
    *handle = kVirtualTableBase + s.swapchains.size();
    return XR_SUCCESS;
}

int64_t steadyNowNs() {
    // The steady clock never runs backwards, so a change of the system time cannot stretch or skip
    // a frame's wait.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps until one period after the previous frame, then reports the new times. Without shared
// state the rate is 72; a rate below 1 turns the waiting off.
void waitVirtualFrame(XrFrameState* state) {
    VirtualXrState& s = virtualXrState();
    int64_t rate = s.shared ? s.shared->virtualDrive.frameRate.load() : 72;
    if (rate >= 1 && s.lastFrameTime != 0) {
        // At 72 frames a second the period is 13888888 ns.
        const int64_t target = s.lastFrameTime + 1000000000LL / rate;
        for (;;) {
            int64_t now = steadyNowNs();
            if (now >= target) break;
            // Rounds up to whole milliseconds: 1.2 ms left becomes 2. Rounding down would give
            // sleeps of zero near the end and keep the loop spinning.
            int64_t ms = (target - now + 999999) / 1000000;
            if (ms > 86400000) ms = 86400000;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    // Takes the actual time rather than the target, so a late frame shifts the schedule instead of
    // being followed by a burst of short ones.
    s.lastFrameTime = steadyNowNs();
    if (state) {
        state->predictedDisplayTime = steadyNowNs();
        // With pacing off a period is still needed, and 11111111 ns corresponds to 90 frames a
        // second.
        state->predictedDisplayPeriod = rate >= 1 ? 1000000000LL / rate : 11111111LL;
        state->shouldRender = XR_TRUE;
    }
}

}  // namespace vxr_detail

}  // namespace tolm
