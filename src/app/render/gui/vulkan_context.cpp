/*
 * Brings up Vulkan for the desktop window, draws Dear ImGui frames to it and runs one-off GPU
 * work, with the shared handles kept in gVulkan. Set-up is a chain in which a step reads what the
 * one before stored: instance, GPU, queue family, device, then queue, pools and allocator; a
 * failure runs the two destroy functions. In a window frame, rebuildSwapchainIfNeeded comes first,
 * then frameRender, then framePresent. The swapchainRebuild flag ties them together: acquire or
 * present raises it, framePresent skips its work while it is set, and a rebuild clears it.
 */
#include "render/gui/vulkan_context.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "render/gui/push_device.h"
#include "shell/crash_handler.h"
#include "shell/crash_notes.h"

namespace tolm {

// Its handles start null and queueFamily starts at UINT32_MAX; the destroy functions test the
// handles they release, so they can run after a set-up that stopped half way.
VulkanContext gVulkan;

namespace {

// Builds the text that createVulkanDevice hands to its caller and to the crash notes, for example
// "vkCreateDevice failed (VkResult=-3)". The result is a std::string, so the local buffer is
// copied before it goes out of scope.
std::string vkFailure(const char* call, VkResult r) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s failed (VkResult=%d)", call, static_cast<int>(r));
    return buf;
}

// Wording for the GPU note; virtual GPUs and CPU drivers both come out as "other".
const char* deviceTypeName(VkPhysicalDeviceType t) {
    if (t == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return "discrete";
    if (t == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) return "integrated";
    return "other";
}

// Sums the heap sizes into device-local and other memory and leaves one line in the crash notes,
// so a later report tells which GPU and limits were in use. On integrated GPUs the heaps may be
// device-local throughout, which leaves the second figure at 0.
void noteChosenGpu(VkPhysicalDevice gpu, const VkPhysicalDeviceProperties& p) {
    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(gpu, &mem);
    double local = 0.0, other = 0.0;
    for (uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
        double bytes = static_cast<double>(mem.memoryHeaps[i].size);
        if (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            local += bytes;
        else
            other += bytes;
    }
    // This is 1 / 2^30, so the figures printed as GB are binary: a heap of 8589934592 bytes shows
    // as 8.00.
    const double gib = 9.313225746154785e-10;
    // The driver version goes out as raw hex because vendors pack its bits in different ways,
    // unlike apiVersion, which has a standard layout.
    crashNote(
        "GPU %s (%s), driver 0x%08x, Vulkan %u.%u.%u, device-local %.2f GB, other heaps %.2f GB, "
        "max allocations %u, push constants %u B",
        p.deviceName, deviceTypeName(p.deviceType), p.driverVersion, VK_API_VERSION_MAJOR(p.apiVersion),
        VK_API_VERSION_MINOR(p.apiVersion), VK_API_VERSION_PATCH(p.apiVersion), local * gib, other * gib,
        p.limits.maxMemoryAllocationCount, p.limits.maxPushConstantsSize);
}

bool createInstance(const char* const* extensions, uint32_t count, std::string* error) {
    // Vulkan 1.1 where the loader has it: the memory guard reads the device's memory budget
    // through a 1.1 query.
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "NIRPO";
    app.apiVersion = VK_API_VERSION_1_0;
    // This query does not exist in a Vulkan 1.0 loader, so it is looked up at run time with a null
    // instance rather than called directly. A null pointer means 1.0.
    auto enumerate =
        reinterpret_cast<PFN_vkEnumerateInstanceVersion>(vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
    uint32_t loader = VK_API_VERSION_1_0;
    // The request is capped at 1.1: a 1.3 loader gives 1.1, a 1.0 loader keeps 1.0. Asking a 1.0
    // loader for more could make vkCreateInstance fail with VK_ERROR_INCOMPATIBLE_DRIVER.
    if (enumerate && enumerate(&loader) == VK_SUCCESS && loader >= VK_API_VERSION_1_1) app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = count;
    ci.ppEnabledExtensionNames = extensions;
    VkResult r = vkCreateInstance(&ci, gVulkan.allocator, &gVulkan.instance);
    checkVkResult(r);
    gVulkan.instanceApi = app.apiVersion;
    if (r == VK_SUCCESS) return true;
    // The output handle can't be relied on after a failed create, and destroyVulkanDevice destroys
    // whatever is not null here.
    gVulkan.instance = VK_NULL_HANDLE;
    *error = vkFailure("vkCreateInstance", r);
    return false;
}

// Lists the GPUs, lets choosePhysicalDevice pick by type, and stores the handle with its
// properties. createDevice later reads the line width limits from those properties, so this has to
// run before it.
bool pickGpu(std::string* error) {
    uint32_t n = 0;
    VkResult r = vkEnumeratePhysicalDevices(gVulkan.instance, &n, nullptr);
    std::vector<VkPhysicalDevice> gpus(n);
    if (r == VK_SUCCESS && n > 0) r = vkEnumeratePhysicalDevices(gVulkan.instance, &n, gpus.data());
    // The second call writes back how many handles it really filled, which can be fewer than the
    // first call announced; the surplus null entries are dropped before they are queried.
    gpus.resize(n);
    std::vector<VkPhysicalDeviceType> types;
    for (VkPhysicalDevice g : gpus) {
        VkPhysicalDeviceProperties p{};
        vkGetPhysicalDeviceProperties(g, &p);
        types.push_back(p.deviceType);
    }
    // VK_INCOMPLETE still delivers n valid handles, so it counts as usable. The types stand in the
    // same order as gpus, so the returned index fits both lists.
    int i = (r == VK_SUCCESS || r == VK_INCOMPLETE) ? choosePhysicalDevice(types.data(), static_cast<int>(n))
                                                    : -1;
    if (i < 0) {
        *error = r != VK_SUCCESS ? vkFailure("vkEnumeratePhysicalDevices", r) : "no Vulkan GPU was found";
        return false;
    }
    gVulkan.physicalDevice = gpus[i];
    vkGetPhysicalDeviceProperties(gVulkan.physicalDevice, &gVulkan.properties);
    noteChosenGpu(gVulkan.physicalDevice, gVulkan.properties);
    return true;
}

// The one family found here serves the device's queue, the command pool and the window's swapchain
// alike.
bool pickQueueFamily(std::string* error) {
    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gVulkan.physicalDevice, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fams(n);
    vkGetPhysicalDeviceQueueFamilyProperties(gVulkan.physicalDevice, &n, fams.data());
    gVulkan.queueFamily = chooseGraphicsFamily(fams.data(), n);
    if (gVulkan.queueFamily != UINT32_MAX) return true;
    *error = "the GPU has no graphics queue";
    return false;
}

// Creates the device with one queue, the swapchain extension and the optional features the GPU
// offers. It needs the physical device and queue family already stored in gVulkan.
bool createDevice(std::string* error) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qi{};
    qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qi.queueFamilyIndex = gVulkan.queueFamily;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    const char* ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkPhysicalDeviceFeatures offered{};
    vkGetPhysicalDeviceFeatures(gVulkan.physicalDevice, &offered);
    // Requesting a feature the GPU lacks makes vkCreateDevice fail, so the request is built from
    // the offered set. The same call records the outcome in gVulkan.features, which
    // usableLineWidth reads.
    VkPhysicalDeviceFeatures enabled = chooseDeviceFeatures(offered, &gVulkan.features);
    gVulkan.lineWidthRange[0] = gVulkan.properties.limits.lineWidthRange[0];
    gVulkan.lineWidthRange[1] = gVulkan.properties.limits.lineWidthRange[1];

    VkDeviceCreateInfo ci{};

    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &qi;
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = &ext;
    ci.pEnabledFeatures = &enabled;
    VkResult r = vkCreateDevice(gVulkan.physicalDevice, &ci, gVulkan.allocator, &gVulkan.device);
    checkVkResult(r);
    if (r == VK_SUCCESS) return true;
    gVulkan.device = VK_NULL_HANDLE;
    *error = vkFailure("vkCreateDevice", r);
    return false;
}

// Stops at the first failure and leaves what was already made in gVulkan, where createVulkanDevice
// has it released through destroyVulkanPools.
bool createPoolsAndAllocator(std::string* error) {
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256};
    VkDescriptorPoolCreateInfo dp{};
    dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Lets a single descriptor set be handed back to the pool; without this flag sets could go
    // only by resetting the whole pool. With one image sampler per set, 256 sets can be alive at
    // once.
    dp.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    dp.maxSets = 256;
    dp.poolSizeCount = 1;
    dp.pPoolSizes = &size;
    VkResult r = vkCreateDescriptorPool(gVulkan.device, &dp, gVulkan.allocator, &gVulkan.descriptorPool);
    checkVkResult(r);
    if (r != VK_SUCCESS) {
        *error = vkFailure("vkCreateDescriptorPool", r);
        return false;
    }
    // vulkanApiVersion stays zero, which the allocator takes as Vulkan 1.0, even when the instance
    // was made for 1.1.
    VmaAllocatorCreateInfo ai{};
    ai.physicalDevice = gVulkan.physicalDevice;
    ai.device = gVulkan.device;
    ai.instance = gVulkan.instance;
    r = vmaCreateAllocator(&ai, &gVulkan.vma);
    if (r != VK_SUCCESS) {
        *error = vkFailure("vmaCreateAllocator", r);
        return false;
    }
    VkCommandPoolCreateInfo cp{};
    cp.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Allows a command buffer to be reset on its own, instead of the whole pool at once.
    cp.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cp.queueFamilyIndex = gVulkan.queueFamily;
    r = vkCreateCommandPool(gVulkan.device, &cp, gVulkan.allocator, &gVulkan.commandPool);
    if (r != VK_SUCCESS) {
        *error = vkFailure("vkCreateCommandPool", r);
        return false;
    }
    return true;
}

}  // namespace

// Works on plain types, without touching a device. {integrated, discrete, discrete} gives 1,
// {integrated, virtual} gives 0, and an empty list gives -1, which pickGpu reports as no GPU
// found.
int choosePhysicalDevice(const VkPhysicalDeviceType* types, int count) {
    if (count <= 0) return -1;
    for (int i = 0; i < count; ++i)
        if (types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return i;
    return 0;
}

uint32_t chooseGraphicsFamily(const VkQueueFamilyProperties* families, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) return i;
    return UINT32_MAX;
}

// Starts from an all-off set and copies three flags, so other features stay disabled even where
// the GPU offers them. A renderer that needs another one has to have it added here. chosen may be
// null.
VkPhysicalDeviceFeatures chooseDeviceFeatures(const VkPhysicalDeviceFeatures& offered,
                                              DeviceFeatureSet* chosen) {
    VkPhysicalDeviceFeatures f{};
    f.wideLines = offered.wideLines;
    f.largePoints = offered.largePoints;
    f.fillModeNonSolid = offered.fillModeNonSolid;
    if (chosen) {
        chosen->wideLines = f.wideLines == VK_TRUE;
        chosen->largePoints = f.largePoints == VK_TRUE;
        chosen->fillModeNonSolid = f.fillModeNonSolid == VK_TRUE;
    }
    return f;
}

float usableLineWidth(float wanted) {
    // Written as !(wanted > 1) so that NaN also ends up at 1, along with zero and negative widths.
    if (!gVulkan.features.wideLines || !(wanted > 1.0f)) return 1.0f;
    // Raising both limits to at least 1 keeps the lower one from passing the upper, which
    // std::clamp requires. With a device range of 0.5 to 8, a wanted 12 gives 8 and 2.5 stays 2.5.
    return std::clamp(wanted, std::max(1.0f, gVulkan.lineWidthRange[0]),
                      std::max(1.0f, gVulkan.lineWidthRange[1]));
}

// Positive status codes such as VK_INCOMPLETE are printed too. Callers still have to test the
// result themselves, as the set-up steps do.
void checkVkResult(VkResult r) {
    if (r == VK_SUCCESS) return;
    std::fprintf(stderr, "[vulkan] VkResult = %d\n", static_cast<int>(r));
}

bool createVulkanDevice(const char* const* extensions, uint32_t count, std::string* error) {
    std::string scratch;
    // A caller may pass null; the steps write to *error without a check, and the crash note below
    // reads it.
    if (!error) error = &scratch;
    // The && chain stops at the first failing step, so error holds that step's message and later
    // steps don't run on missing handles.
    bool ok = createInstance(extensions, count, error) && pickGpu(error) && pickQueueFamily(error) &&
              createDevice(error);
    if (ok) {
        // The push-constant path is decided before any pipeline is made.
        registerPushDevice(gVulkan.physicalDevice, gVulkan.device);
        vkGetDeviceQueue(gVulkan.device, gVulkan.queueFamily, 0, &gVulkan.queue);
        ok = createPoolsAndAllocator(error);
    }
    if (!ok) {
        crashNote("GPU: set-up failed: %s", error->c_str());
        // Pools and allocator go first because they belong to the device. If the device was not
        // made, this call returns at once and the next one releases just the instance.
        destroyVulkanPools();
        destroyVulkanDevice();
    }
    return ok;
}

// Nothing here waits for the GPU, so submitted work must have finished and allocations from the
// allocator must have been freed beforehand. The handles are nulled at the end, which makes a
// second call harmless.
void destroyVulkanPools() {
    if (gVulkan.device == VK_NULL_HANDLE) return;
    if (gVulkan.commandPool) vkDestroyCommandPool(gVulkan.device, gVulkan.commandPool, gVulkan.allocator);
    if (gVulkan.vma) vmaDestroyAllocator(gVulkan.vma);
    if (gVulkan.descriptorPool)
        vkDestroyDescriptorPool(gVulkan.device, gVulkan.descriptorPool, gVulkan.allocator);
    gVulkan.commandPool = VK_NULL_HANDLE;
    gVulkan.vma = VK_NULL_HANDLE;
    gVulkan.descriptorPool = VK_NULL_HANDLE;
}

// Objects made from the device must be gone by now, so destroyVulkanPools comes first; the device
// in turn goes before its instance. Queue and physical device are not destroyed but just
// forgotten, since they belong to the other two. The recorded features and properties keep their
// last values.
void destroyVulkanDevice() {
    if (gVulkan.device) vkDestroyDevice(gVulkan.device, gVulkan.allocator);
    if (gVulkan.instance) vkDestroyInstance(gVulkan.instance, gVulkan.allocator);
    gVulkan.device = VK_NULL_HANDLE;
    gVulkan.instance = VK_NULL_HANDLE;
    gVulkan.physicalDevice = VK_NULL_HANDLE;
    gVulkan.queue = VK_NULL_HANDLE;
    gVulkan.queueFamily = UINT32_MAX;
}

void setupWindowSwapchain(ImGui_ImplVulkanH_Window* wd, VkSurfaceKHR surface, int width, int height) {
    // The helper at the end builds the swapchain from wd->Surface, so this has to be set before
    // it.
    wd->Surface = surface;
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(gVulkan.physicalDevice, gVulkan.queueFamily, surface, &supported);
    if (!supported) crashNote("GPU: the graphics queue family reports no presentation to the window");
    // UNORM formats store Dear ImGui's colours as they are; an sRGB format would encode them again
    // on write and make the interface look too bright.
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    wd->SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(gVulkan.physicalDevice, surface, formats, 2,
                                                              VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    // FIFO is the one mode Vulkan requires of a presentable surface, so no fallback is listed. It
    // ties presentation to the display's refresh.
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
    wd->PresentMode = ImGui_ImplVulkanH_SelectPresentMode(gVulkan.physicalDevice, surface, modes, 1);
    ImGui_ImplVulkanH_CreateOrResizeWindow(gVulkan.instance, gVulkan.physicalDevice, gVulkan.device, wd,
                                           gVulkan.queueFamily, gVulkan.allocator, width, height,
                                           gVulkan.minImageCount);
}

bool rebuildSwapchainIfNeeded(ImGui_ImplVulkanH_Window* wd, int width, int height) {
    // A minimised window can report a 0 x 0 framebuffer, for which no swapchain can be built. The
    // flag then stays set and the rebuild happens in a later frame that has a size.
    if (!gVulkan.swapchainRebuild || width <= 0 || height <= 0) return false;
    ImGui_ImplVulkan_SetMinImageCount(gVulkan.minImageCount);
    ImGui_ImplVulkanH_CreateOrResizeWindow(gVulkan.instance, gVulkan.physicalDevice, gVulkan.device, wd,
                                           gVulkan.queueFamily, gVulkan.allocator, width, height,
                                           gVulkan.minImageCount);
    // The frames were made anew, so an index from the old swapchain no longer means anything.
    wd->FrameIndex = 0;
    gVulkan.swapchainRebuild = false;
    return true;
}

void frameRender(ImGui_ImplVulkanH_Window* wd, ImDrawData* drawData) {
    // Semaphores have an index of their own because the image number is known only after the
    // acquire, which already needs a semaphore to signal.
    VkSemaphore acquired = wd->FrameSemaphores[wd->SemaphoreIndex].ImageAcquiredSemaphore;
    VkSemaphore complete = wd->FrameSemaphores[wd->SemaphoreIndex].RenderCompleteSemaphore;
    VkResult r = vkAcquireNextImageKHR(gVulkan.device, wd->Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE,
                                       &wd->FrameIndex);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
        gVulkan.swapchainRebuild = true;
        return;
    }
    if (r != VK_SUCCESS) {
        // Nothing was acquired, so nothing may be submitted or presented this frame.
        crashNote("GPU: the window's image acquire returned %d", static_cast<int>(r));
        if (r == VK_ERROR_DEVICE_LOST)
            crashFatal("the GPU was lost (VK_ERROR_DEVICE_LOST) at the window's image acquire");
        gVulkan.swapchainRebuild = true;
        return;
    }
    ImGui_ImplVulkanH_Frame* fd = &wd->Frames[wd->FrameIndex];
    // This fence belongs to the acquired image and is signalled by the last submit that drew to
    // it. Its command pool may not be reset while the GPU still reads from it, hence the wait
    // before the resets.
    vkWaitForFences(gVulkan.device, 1, &fd->Fence, VK_TRUE, UINT64_MAX);
    vkResetFences(gVulkan.device, 1, &fd->Fence);
    vkResetCommandPool(gVulkan.device, fd->CommandPool, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(fd->CommandBuffer, &bi);

    VkRenderPassBeginInfo rp{};

    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = wd->RenderPass;
    rp.framebuffer = fd->Framebuffer;
    rp.renderArea.extent.width = static_cast<uint32_t>(wd->Width);
    rp.renderArea.extent.height = static_cast<uint32_t>(wd->Height);
    rp.clearValueCount = 1;
    rp.pClearValues = &wd->ClearValue;
    vkCmdBeginRenderPass(fd->CommandBuffer, &rp, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(drawData, fd->CommandBuffer);
    vkCmdEndRenderPass(fd->CommandBuffer);
    vkEndCommandBuffer(fd->CommandBuffer);

    // The submit waits for the acquired image just at the stage that writes colour, so earlier
    // stages such as vertex work may start before the image is free.
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &acquired;
    si.pWaitDstStageMask = &stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &fd->CommandBuffer;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &complete;
    // Signals the complete semaphore for framePresent and the fence for the next frame that gets
    // this same image.
    r = vkQueueSubmit(gVulkan.queue, 1, &si, fd->Fence);
    if (r != VK_SUCCESS) {
        crashNote("GPU: the window's frame submit returned %d", static_cast<int>(r));
        if (r == VK_ERROR_DEVICE_LOST)
            crashFatal("the GPU was lost (VK_ERROR_DEVICE_LOST) at the window's frame submit");
    }
}

void framePresent(ImGui_ImplVulkanH_Window* wd) {
    // The flag may mean that frameRender left without submitting; presenting then would wait on a
    // semaphore nobody signals.
    if (gVulkan.swapchainRebuild) return;
    VkSemaphore complete = wd->FrameSemaphores[wd->SemaphoreIndex].RenderCompleteSemaphore;
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &complete;
    pi.swapchainCount = 1;
    pi.pSwapchains = &wd->Swapchain;
    pi.pImageIndices = &wd->FrameIndex;
    VkResult r = vkQueuePresentKHR(gVulkan.queue, &pi);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
        gVulkan.swapchainRebuild = true;
        return;
    }
    // Moves on after the present, since frameRender and framePresent must use the same pair within
    // a frame. With three pairs the index runs 0, 1, 2, 0.
    wd->SemaphoreIndex = (wd->SemaphoreIndex + 1) % wd->SemaphoreCount;
}

// Hands out a new primary buffer from the shared pool, already recording. The caller passes it to
// endOneTimeCommands exactly once, which submits and frees it.
VkCommandBuffer beginOneTimeCommands() {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = gVulkan.commandPool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(gVulkan.device, &ai, &cb);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    return cb;
}

void endOneTimeCommands(VkCommandBuffer cb) {
    VkResult end = vkEndCommandBuffer(cb);
    // Steps that don't run take over the code of the one that failed. A device lost at submit (-4)
    // is noted as end 0, submit -4, wait -4.
    VkResult submit = end, wait = end;
    if (end == VK_SUCCESS) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        submit = wait = vkQueueSubmit(gVulkan.queue, 1, &si, VK_NULL_HANDLE);
        // Waits for the whole queue, window frames included, so it stalls the caller; after it,
        // resources used by the recorded commands can be released.
        if (submit == VK_SUCCESS) wait = vkQueueWaitIdle(gVulkan.queue);
    }
    if (end != VK_SUCCESS || submit != VK_SUCCESS || wait != VK_SUCCESS) {
        crashNote("GPU: one-time command buffer end %d, submit %d, wait %d", static_cast<int>(end),
                  static_cast<int>(submit), static_cast<int>(wait));
        if (end == VK_ERROR_DEVICE_LOST || submit == VK_ERROR_DEVICE_LOST || wait == VK_ERROR_DEVICE_LOST)
            crashFatal(
                "the GPU was lost (VK_ERROR_DEVICE_LOST) while NIRPO waited for its work -- the driver "
                "reset the device");
    }
    vkFreeCommandBuffers(gVulkan.device, gVulkan.commandPool, 1, &cb);
}

}  // namespace tolm
