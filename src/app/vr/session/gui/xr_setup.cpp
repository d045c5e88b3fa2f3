// First half of a VR session's set-up: the OpenXR instance and system, the Vulkan instance and
// device made through the runtime, the allocator, the command pool, the cloud's GPU copy and
// the OpenXR session with its LOCAL space.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

#include "cloudstore/loaded_octree.h"
#include "render/gui/push_device.h"
#include "shell/vr_shared.h"
#include "vr/input/xr_runtime_text.h"
#include "vr/render/gui/xr_immediate_submit.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/virtualxr/gui/vxr.h"

namespace tolm {

// Brings up the OpenXR and Vulkan objects that a VR session stands on and keeps every handle in
// one XrSessionState. xrSetupInstance has to run first, because the cloud upload and the session
// creation both use the device and queue it leaves there; those two take nothing from each other.
// Each set-up function stops at its first failure, puts a readable reason in error and returns
// false, while the handles made so far stay in the state. The two text helpers build such reasons
// from a step name and the numeric result, and the second half of the set-up uses them too.
std::string xrResultText(const char* step, XrResult r) {
    return std::string(step) + " (XrResult=" + std::to_string(static_cast<int>(r)) + ")";
}

// The code is printed as a signed number, so errors come out negative: step "post sampler" with
// VK_ERROR_DEVICE_LOST reads "post sampler (VkResult=-4)".
std::string vkResultText(const char* step, VkResult r) {
    return std::string(step) + " (VkResult=" + std::to_string(static_cast<int>(r)) + ")";
}

// Gives the largest supported count that does not exceed the request. Clamping first means 0 or a
// negative request ends at 1 and 16 counts as 8. A request of 6 fails the first test and gives 4
// if the mask has it, else 2, else 1. The result is 1, 2, 4 or 8, so callers may cast it to
// VkSampleCountFlagBits.
uint32_t xrChooseSamples(int32_t requested, VkSampleCountFlags supported) {
    int32_t want = std::clamp(requested, 1, 8);
    if (want >= 8 && (supported & VK_SAMPLE_COUNT_8_BIT)) return 8;
    if (want >= 4 && (supported & VK_SAMPLE_COUNT_4_BIT)) return 4;
    if (want >= 2 && (supported & VK_SAMPLE_COUNT_2_BIT)) return 2;
    return 1;
}

// Each object here needs the one before it: XR instance, system, Vulkan instance, physical device,
// logical device, then allocator and pool. The Vulkan instance and device are created by the
// runtime, not by direct Vulkan calls, so that it can add the extensions it needs itself.
bool xrSetupInstance(XrSessionState& st, VrShared& shared, std::string& error) {
    // Extensions.
    uint32_t extCount = 0;
    // Asks only for the count. The result is kept because a failed listing and a missing Vulkan
    // extension go to xrRuntimeProblem as two separate facts.
    const XrResult listed = vxr::xrEnumerateInstanceExtensionProperties(nullptr, 0, &extCount, nullptr);
    // OpenXR requires the type tag in every element before the runtime fills the array.
    std::vector<XrExtensionProperties> exts(extCount, tolm::xrTyped<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    if (extCount) vxr::xrEnumerateInstanceExtensionProperties(nullptr, extCount, &extCount, exts.data());
    // The second call may report fewer entries than the first; trimming keeps the loop off
    // unfilled ones, and the minimum stops the list from growing.
    exts.resize(std::min<size_t>(exts.size(), extCount));
    bool hasVulkan2 = false;
    for (const auto& e : exts) {
        if (!std::strcmp(e.extensionName, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME)) hasVulkan2 = true;
        if (!std::strcmp(e.extensionName, "XR_EXT_hp_mixed_reality_controller")) st.hasHpControllerExt = true;
    }
    error = xrRuntimeProblem(XR_FAILED(listed), hasVulkan2);
    if (!error.empty()) return false;
    // Instance.
    std::vector<const char*> enabled = {XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME};
    // Enabled only when listed, since xrCreateInstance fails as a whole if one requested extension
    // is absent.
    if (st.hasHpControllerExt) enabled.push_back("XR_EXT_hp_mixed_reality_controller");
    XrInstanceCreateInfo ici{};
    ici.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::snprintf(ici.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", "tolm_immersed");
    ici.applicationInfo.applicationVersion = 0;
    ici.applicationInfo.engineVersion = 0;
    // A runtime refuses an API version it does not support, so asking for 1.0 keeps older runtimes
    // usable.
    ici.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    ici.enabledExtensionCount = uint32_t(enabled.size());
    ici.enabledExtensionNames = enabled.data();
    XrResult xr = vxr::xrCreateInstance(&ici, &st.instance);
    if (XR_FAILED(xr)) {
        st.instance = XR_NULL_HANDLE;
        error = xrResultText("xrCreateInstance (is an OpenXR runtime active?)", xr);
        return false;
    }
    XrInstanceProperties props{};
    props.type = XR_TYPE_INSTANCE_PROPERTIES;
    // Only feeds the log, so a failure here does not end the set-up.
    if (XR_SUCCEEDED(vxr::xrGetInstanceProperties(st.instance, &props))) std::printf("OpenXR runtime: %s\n", props.runtimeName);
    // System.
    XrSystemGetInfo sgi{};
    sgi.type = XR_TYPE_SYSTEM_GET_INFO;
    sgi.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    xr = vxr::xrGetSystem(st.instance, &sgi, &st.systemId);
    if (XR_FAILED(xr)) {
        error = xrResultText("xrGetSystem (no HMD found - is the headset connected?)", xr);
        return false;
    }
    // Entry points of XR_KHR_vulkan_enable2.
    PFN_xrGetVulkanGraphicsRequirements2KHR getReq = nullptr;
    PFN_xrCreateVulkanInstanceKHR createInstance = nullptr;
    PFN_xrGetVulkanGraphicsDevice2KHR getDevice = nullptr;
    PFN_xrCreateVulkanDeviceKHR createDevice = nullptr;
    // Extension functions are looked up by name on the instance. The pointers start as null, so
    // the one null test after the four lookups covers them all.
    vxr::xrGetInstanceProcAddr(st.instance, "xrGetVulkanGraphicsRequirements2KHR",
                               reinterpret_cast<PFN_xrVoidFunction*>(&getReq));
    vxr::xrGetInstanceProcAddr(st.instance, "xrCreateVulkanInstanceKHR", reinterpret_cast<PFN_xrVoidFunction*>(&createInstance));
    vxr::xrGetInstanceProcAddr(st.instance, "xrGetVulkanGraphicsDevice2KHR", reinterpret_cast<PFN_xrVoidFunction*>(&getDevice));
    vxr::xrGetInstanceProcAddr(st.instance, "xrCreateVulkanDeviceKHR", reinterpret_cast<PFN_xrVoidFunction*>(&createDevice));
    if (!getReq || !createInstance || !getDevice || !createDevice) {
        error = "failed to load XR_KHR_vulkan_enable2 entry points";
        return false;
    }
    XrGraphicsRequirementsVulkan2KHR req{};
    req.type = XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR;
    // OpenXR demands this call before a session is created with Vulkan; without it xrCreateSession
    // reports that the graphics requirements call is missing.
    xr = getReq(st.instance, st.systemId, &req);
    if (XR_FAILED(xr)) {
        error = xrResultText("xrGetVulkanGraphicsRequirements2KHR", xr);
        return false;
    }
    // Vulkan instance through the runtime.
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "tolm_immersed";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    vci.pApplicationInfo = &app;
    XrVulkanInstanceCreateInfoKHR xvci{};
    xvci.type = XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR;
    xvci.systemId = st.systemId;
    xvci.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    xvci.vulkanCreateInfo = &vci;
    VkResult vr = VK_ERROR_INITIALIZATION_FAILED;
    // Two results come back: xr for the runtime and vr for the Vulkan call inside it. Either can
    // fail alone, so both are tested, and vr starts as an error so that an unwritten value cannot
    // pass for success.
    xr = createInstance(st.instance, &xvci, &st.vkInstance, &vr);
    if (XR_FAILED(xr)) {
        st.vkInstance = VK_NULL_HANDLE;
        error = xrResultText("xrCreateVulkanInstanceKHR", xr);
        return false;
    }
    if (vr != VK_SUCCESS) {
        // Negative codes are errors and leave no usable instance. A positive code is only a
        // status, so the handle is kept in the state although set-up still stops.
        if (vr < 0) st.vkInstance = VK_NULL_HANDLE;
        error = "Vulkan instance (via XR) failed";
        return false;
    }
    // Physical device and queue family.
    XrVulkanGraphicsDeviceGetInfoKHR dgi{};
    dgi.type = XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR;
    dgi.systemId = st.systemId;
    dgi.vulkanInstance = st.vkInstance;
    // The runtime names the GPU that serves the headset; the session must later be bound to this
    // same one.
    xr = getDevice(st.instance, &dgi, &st.physicalDevice);
    if (XR_FAILED(xr)) {
        error = xrResultText("xrGetVulkanGraphicsDevice2KHR", xr);
        return false;
    }
    uint32_t qfCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(st.physicalDevice, &qfCount, nullptr);
    std::vector<VkQueueFamilyProperties> qfs(qfCount);
    vkGetPhysicalDeviceQueueFamilyProperties(st.physicalDevice, &qfCount, qfs.data());
    bool found = false;
    // Takes the first family with graphics support. Such a family also accepts transfer commands,
    // so one queue is enough for both drawing and copying.
    for (uint32_t i = 0; i < qfCount && !found; ++i)
        if (qfs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            st.queueFamily = i;
            found = true;
        }
    if (!found) {
        error = "no graphics queue family";
        return false;
    }
    // Features, limits and the sample count.
    VkPhysicalDeviceFeatures have{};
    vkGetPhysicalDeviceFeatures(st.physicalDevice, &have);
    VkPhysicalDeviceFeatures want{};
    // Device creation fails if an unsupported feature is requested, so each of the two is copied
    // from what the GPU reports.
    want.wideLines = have.wideLines;
    want.largePoints = have.largePoints;
    st.wideLines = have.wideLines == VK_TRUE;
    VkPhysicalDeviceProperties dp;
    vkGetPhysicalDeviceProperties(st.physicalDevice, &dp);
    // Entry 1 is the upper end of the range. Without the wideLines feature only a width of 1.0 is
    // allowed, so the limit has to be read together with st.wideLines.
    st.maxLineWidth = dp.limits.lineWidthRange[1];
    // The scene's colour and depth share one count and the post stage samples the depth, so a
    // count must be in all three masks. If colour and depth allow 1, 2, 4 and 8 but sampled depth
    // only 1, 2 and 4, a request for 8 ends at 4.
    st.samples = xrChooseSamples(shared.msaaSamples.load(), dp.limits.framebufferColorSampleCounts &
                                                                 dp.limits.framebufferDepthSampleCounts &
                                                                 dp.limits.sampledImageDepthSampleCounts);
    // Device through the runtime.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = st.queueFamily;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.pEnabledFeatures = &want;
    XrVulkanDeviceCreateInfoKHR xdci{};
    xdci.type = XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR;
    xdci.systemId = st.systemId;
    xdci.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    xdci.vulkanPhysicalDevice = st.physicalDevice;
    xdci.vulkanCreateInfo = &dci;
    // vr still holds VK_SUCCESS from the instance step, so it is set back to an error before it is
    // used again.
    vr = VK_ERROR_INITIALIZATION_FAILED;
    xr = createDevice(st.instance, &xdci, &st.device, &vr);
    if (XR_FAILED(xr)) {
        st.device = VK_NULL_HANDLE;
        error = xrResultText("xrCreateVulkanDeviceKHR", xr);
        return false;
    }
    if (vr != VK_SUCCESS) {
        if (vr < 0) st.device = VK_NULL_HANDLE;
        error = "Vulkan device (via XR) failed";
        return false;
    }
    vkGetDeviceQueue(st.device, st.queueFamily, 0, &st.queue);
    registerPushDevice(st.physicalDevice, st.device);
    // Set before the ring is tried, so the state shows the registration even when the next step
    // fails.
    st.pushRegistered = true;
    // lavapipe takes the 128-byte push path: without its ring no point draw can run.
    if (!createPushExtRing(st.physicalDevice, st.device, &st.pushRing, kPushExtRingSlots) ||
        (st.pushRing.enabled && !st.pushRing.mapped)) {
        // Also reached when the ring is enabled but has no mapped memory to write to. A ring that
        // was made but is not enabled passes.
        error = "push constant ring";
        return false;
    }
    // Allocator and command pool.
    VmaAllocatorCreateInfo aci{};
    aci.physicalDevice = st.physicalDevice;
    aci.device = st.device;
    aci.instance = st.vkInstance;
    // Must not exceed the version the Vulkan instance was created for, as VMA may call functions
    // of that version.
    aci.vulkanApiVersion = VK_API_VERSION_1_3;
    vr = vmaCreateAllocator(&aci, &st.allocator);
    if (vr != VK_SUCCESS) {
        st.allocator = nullptr;
        error = vkResultText("vmaCreateAllocator", vr);
        return false;
    }
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets one command buffer be reset and recorded again without resetting the whole pool.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = st.queueFamily;
    vr = vkCreateCommandPool(st.device, &pci, nullptr, &st.commandPool);
    if (vr != VK_SUCCESS) {
        st.commandPool = VK_NULL_HANDLE;
        error = vkResultText("vkCreateCommandPool", vr);
        return false;
    }
    return true;
}

// Fills a GPU vertex buffer through one small staging buffer. The lock is held until return, so a
// writer of the positions waits for the whole upload. An empty cloud succeeds with a valid buffer
// and a point count of 0.
bool xrSetupCloudBuffer(XrSessionState& st, const LoadedOctree& cloud, std::string& error) {
    // The desktop may move points meanwhile: the copy reads them under the shared lock.
    std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    const uint64_t bytes = uint64_t(cloud.points.size()) * sizeof(OctreePoint);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Vulkan forbids buffers of size zero, hence the 16 bytes for an empty cloud.
    bci.size = std::max<uint64_t>(16, bytes);
    bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    VkResult r = vmaCreateBuffer(st.allocator, &bci, &aci, &st.cloudVertexBuffer, &st.cloudVertexAllocation, nullptr);
    if (r != VK_SUCCESS) {
        st.cloudVertexBuffer = VK_NULL_HANDLE;
        error = vkResultText("vertex vmaCreateBuffer", r);
        return false;
    }
    st.cloudBufferBytes = bci.size;
    if (bytes > 0) {
        // 16 MiB bounds the staging memory whatever the cloud's size. A 40 MiB cloud goes up as
        // 16, 16 and 8 MiB at offsets 0, 16 and 32 MiB.
        const uint64_t chunkMax = 16ull << 20;
        VkBufferCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        sci.size = std::min(bytes, chunkMax);
        sci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VmaAllocationCreateInfo saci{};
        saci.usage = VMA_MEMORY_USAGE_AUTO;
        saci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
        VkBuffer staging = VK_NULL_HANDLE;
        VmaAllocation stagingAlloc = nullptr;
        VmaAllocationInfo info{};
        r = vmaCreateBuffer(st.allocator, &sci, &saci, &staging, &stagingAlloc, &info);
        if (r != VK_SUCCESS) {
            error = vkResultText("staging vmaCreateBuffer", r);
            return false;
        }
        const auto* src = reinterpret_cast<const uint8_t*>(cloud.points.data());
        for (uint64_t offset = 0; offset < bytes && r == VK_SUCCESS; offset += chunkMax) {
            const uint64_t chunk = std::min(bytes - offset, chunkMax);
            std::memcpy(info.pMappedData, src + offset, chunk);
            // The mapped memory need not be coherent, so the written range is flushed before the
            // GPU reads it.
            vmaFlushAllocation(st.allocator, stagingAlloc, 0, chunk);
            const VkBufferCopy copy{0, offset, chunk};
            // The next round overwrites the staging memory, so the loop depends on the copy being
            // finished when this returns. A failed result ends the loop through its condition.
            r = immediateSubmit({st.commandPool, st.device, st.queue},
                                [&](VkCommandBuffer cb) { vkCmdCopyBuffer(cb, staging, st.cloudVertexBuffer, 1, &copy); });
        }
        // Comes before the result is tested, so the staging buffer is released after a failed
        // upload too.
        vmaDestroyBuffer(st.allocator, staging, stagingAlloc);
        if (r != VK_SUCCESS) {
            error = vkResultText("first cloud upload", r);
            return false;
        }
    }
    // Capped because Vulkan draw calls take a 32-bit vertex count.
    st.pointCount = uint32_t(std::min<uint64_t>(bytes / sizeof(OctreePoint), UINT32_MAX));
    return true;
}

// Binds the runtime to the Vulkan device it created, then makes the space in which poses can be
// located.
bool xrSetupSession(XrSessionState& st, std::string& error) {
    XrGraphicsBindingVulkan2KHR binding{};
    binding.type = XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR;
    binding.instance = st.vkInstance;
    binding.physicalDevice = st.physicalDevice;
    binding.device = st.device;
    binding.queueFamilyIndex = st.queueFamily;
    // The device was created with a single queue, so this is the same queue as st.queue. The
    // runtime may submit to it during its frame and swapchain calls, and our own submits must not
    // overlap those.
    binding.queueIndex = 0;
    XrSessionCreateInfo sci{};
    sci.type = XR_TYPE_SESSION_CREATE_INFO;
    // The graphics binding travels in the next chain; without it the runtime has no device for the
    // session.
    sci.next = &binding;
    sci.systemId = st.systemId;
    XrResult xr = vxr::xrCreateSession(st.instance, &sci, &st.session);
    if (XR_FAILED(xr)) {
        st.session = XR_NULL_HANDLE;
        error = xrResultText("xrCreateSession", xr);
        return false;
    }
    XrReferenceSpaceCreateInfo rci{};
    rci.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    rci.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // The zeroed struct holds an all-zero quaternion, which is no valid rotation. Setting w to 1
    // makes it the identity, so the space keeps the runtime's own origin.
    rci.poseInReferenceSpace.orientation.w = 1.0f;
    xr = vxr::xrCreateReferenceSpace(st.session, &rci, &st.localSpace);
    if (XR_FAILED(xr)) {
        st.localSpace = XR_NULL_HANDLE;
        error = xrResultText("xrCreateReferenceSpace", xr);
        return false;
    }
    return true;
}

}  // namespace tolm
