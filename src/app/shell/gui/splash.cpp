/*
 * Plays an animated splash in a small window with its own Vulkan swapchain. splashStart launches a
 * worker thread that keeps the clock, makes the frames and publishes a frame index and an alpha.
 * splashPump, called repeatedly on the GUI thread, creates the window on first use and presents
 * the pair last published. splashClose only asks: the worker passes the request to its timeline,
 * fades out once that ends and sets ended, after which the next splashPump joins it and frees
 * everything. splashJoin does the same at once, cutting the animation short.
 */
#include "shell/gui/splash.h"

#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gui/vulkan_context.h"
#include "shell/crash_notes.h"
#include "shell/splash_frames.h"

namespace tolm {

namespace {

// Shared between the splash thread (clock, frames) and the GUI thread (window).
struct SplashShared {
    // Stays joinable after the worker has returned, so splashJoin must run before the program
    // exits: destroying a joinable std::thread terminates the process.
    std::thread thread;
    std::atomic<bool> closeRequested{false}, closeNow{false}, quit{false}, shown{false}, ended{false};
    // Written by the worker, read by the GUI thread. Frame -1 means nothing is ready; any other
    // value names a frame whose pixels were stored before the index was.
    std::atomic<int> frame{-1}, alpha{255};
    std::mutex framesMutex;
    std::array<std::vector<uint8_t>, kSplashFrames> frames;  // premultiplied BGRA, empty until made
};
SplashShared gSplash;

// The window and its presentation, owned by the GUI thread.
struct SplashWindow {
    GLFWwindow* window = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    bool swizzle = false;  // an RGBA swapchain gets its red and blue swapped
    VkExtent2D extent{};
    VkBuffer staging = VK_NULL_HANDLE;
    VmaAllocation stagingMemory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkSemaphore acquired = VK_NULL_HANDLE, drawn = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    int shownFrame = -1, shownAlpha = -1;
    bool failed = false;
};
SplashWindow gSplashWin;

// Makes frame i if it isn't there yet; the index wraps, so asking past the end prepares the first
// frames. Drawing happens outside the lock, so splashDraw never waits for a frame being made.
// Checking and storing under separate locks is enough because only the worker thread calls this.
void splashMakeReady(int i) {
    i %= kSplashFrames;
    {
        std::lock_guard<std::mutex> lock(gSplash.framesMutex);
        if (!gSplash.frames[i].empty()) return;
    }
    std::vector<uint8_t> rgba, bgra(static_cast<size_t>(kSplashSize) * kSplashSize * 4);
    splashDrawFrame(i, kSplashSize, rgba);
    splashPremultiply(rgba.data(), static_cast<size_t>(kSplashSize) * kSplashSize, 255, bgra.data());
    std::lock_guard<std::mutex> lock(gSplash.framesMutex);
    gSplash.frames[i].swap(bgra);
}

void splashSleep() {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
}

void splashWorker() {
    using clock = std::chrono::steady_clock;
    // Frame 0 must exist before its index is published. The clock starts after that, so the time
    // spent making it is not taken from the animation.
    splashMakeReady(0);
    gSplash.alpha.store(255);
    gSplash.frame.store(0);
    const auto begin = clock::now();
    SplashTimeline timeline;
    int last = 0;
    while (!gSplash.quit.load()) {
        double t = std::chrono::duration<double>(clock::now() - begin).count();
        if (gSplash.closeRequested.load()) timeline.close(t, !gSplash.closeNow.load());
        if (timeline.ended(t)) break;
        int i = splashFrameAt(t);
        if (i != last) {
            // The new frame is made before it is published, and the two after it are prepared
            // ahead; frames that already exist cost only a look under the lock.
            for (int k = 0; k < 3; ++k) splashMakeReady(i + k);
            gSplash.frame.store(i);
            last = i;
        }
        splashSleep();
    }
    // A normal end holds the last frame while alpha falls to 0; quit skips the fade, since
    // splashJoin is waiting for this thread.
    if (!gSplash.quit.load()) {
        splashMakeReady(kSplashFrames - 1);
        gSplash.frame.store(kSplashFrames - 1);
        const auto fadeBegin = clock::now();
        while (!gSplash.quit.load()) {
            int a = splashFadeAlpha(std::chrono::duration<double>(clock::now() - fadeBegin).count());
            gSplash.alpha.store(a);
            if (a == 0) break;
            splashSleep();
        }
    }
    // Stored last, on both paths: splashPump takes it as leave to join, and with no work left here
    // that join returns promptly.
    gSplash.ended.store(true);
}

// The images serve only as copy targets, so the surface must support transfer-destination usage
// besides presenting from this queue family. On false, the caller's cleanup frees what was made.
bool splashCreateSwapchain(SplashWindow& s) {
    VulkanContext& vk = gVulkan;
    VkBool32 present = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(vk.physicalDevice, vk.queueFamily, s.surface, &present);
    VkSurfaceCapabilitiesKHR caps{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk.physicalDevice, s.surface, &caps);
    if (!present || !(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) return false;
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(vk.physicalDevice, s.surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(vk.physicalDevice, s.surface, &n, formats.data());
    VkSurfaceFormatKHR chosen{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    // BGRA matches the stored frames and wins wherever it is listed; RGBA is taken only while
    // nothing is chosen. A list of RGBA then BGRA ends with BGRA, and so does the reverse.
    for (const VkSurfaceFormatKHR& f : formats)
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM || (f.format == VK_FORMAT_R8G8B8A8_UNORM && !chosen.format))
            chosen = f;
    if (chosen.format == VK_FORMAT_UNDEFINED) return false;
    s.swizzle = chosen.format == VK_FORMAT_R8G8B8A8_UNORM;
    s.extent =
        caps.currentExtent.width != UINT32_MAX ? caps.currentExtent : VkExtent2D{kSplashSize, kSplashSize};

    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = s.surface;
    ci.minImageCount = std::max(2u, caps.minImageCount);
    // A maxImageCount of 0 means the surface sets no upper limit, so it must not enter the min.
    if (caps.maxImageCount) ci.minImageCount = std::min(ci.minImageCount, caps.maxImageCount);
    ci.imageFormat = chosen.format;
    ci.imageColorSpace = chosen.colorSpace;
    ci.imageExtent = s.extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    // With a compositor the disc's edge blends into the desktop; without one it stands on black.
    ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR
                            : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    ci.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(vk.device, &ci, vk.allocator, &s.swapchain) != VK_SUCCESS) return false;
    vkGetSwapchainImagesKHR(vk.device, s.swapchain, &n, nullptr);
    s.images.resize(n);
    vkGetSwapchainImagesKHR(vk.device, s.swapchain, &n, s.images.data());
    return true;
}

bool splashCreateUploads(SplashWindow& s) {
    VulkanContext& vk = gVulkan;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = static_cast<VkDeviceSize>(kSplashSize) * kSplashSize * 4;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VmaAllocationInfo info{};
    if (vmaCreateBuffer(vk.vma, &bi, &ai, &s.staging, &s.stagingMemory, &info) != VK_SUCCESS) return false;
    s.mapped = info.pMappedData;
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    vkCreateSemaphore(vk.device, &si, vk.allocator, &s.acquired);
    vkCreateSemaphore(vk.device, &si, vk.allocator, &s.drawn);
    VkCommandBufferAllocateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ci.commandPool = vk.commandPool;
    ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ci.commandBufferCount = 1;
    return s.mapped && vkAllocateCommandBuffers(vk.device, &ci, &s.commands) == VK_SUCCESS;
}

// Releases whatever part of the window was made, so it also serves after a creation that stopped
// halfway. The queue is drained first because objects the GPU still uses must not be destroyed;
// swapchain, surface and window then go in that order, each resting on the next. The final reset
// nulls the handles, so a second call finds nothing to free.
void splashDestroyWindow() {
    SplashWindow& s = gSplashWin;
    VulkanContext& vk = gVulkan;
    if (vk.device && (s.swapchain || s.staging || s.commands)) vkQueueWaitIdle(vk.queue);
    if (s.commands) vkFreeCommandBuffers(vk.device, vk.commandPool, 1, &s.commands);
    if (s.acquired) vkDestroySemaphore(vk.device, s.acquired, vk.allocator);
    if (s.drawn) vkDestroySemaphore(vk.device, s.drawn, vk.allocator);
    if (s.staging) vmaDestroyBuffer(vk.vma, s.staging, s.stagingMemory);
    if (s.swapchain) vkDestroySwapchainKHR(vk.device, s.swapchain, vk.allocator);
    if (s.surface) vkDestroySurfaceKHR(vk.instance, s.surface, vk.allocator);
    if (s.window) glfwDestroyWindow(s.window);
    s = SplashWindow{};
}

bool splashCreateWindow() {
    SplashWindow& s = gSplashWin;
    if (!gVulkan.device || !gVulkan.vma) return false;
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    s.window = glfwCreateWindow(kSplashSize, kSplashSize, "NIRPO", nullptr, nullptr);
    // Window hints are global in GLFW: without this reset, windows made later would also be
    // undecorated, floating and hidden.
    glfwDefaultWindowHints();
    if (!s.window) return false;
    int x = 0, y = 0, w = 0, h = 0;
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
    // Centred in the work area: at 1920 x 1040 from (0, 0), a 512-pixel splash lands at (704,
    // 264). Without a monitor w and h stay 0 and the window is not moved.
    if (w > 0 && h > 0) glfwSetWindowPos(s.window, x + (w - kSplashSize) / 2, y + (h - kSplashSize) / 2);
    if (glfwCreateWindowSurface(gVulkan.instance, s.window, gVulkan.allocator, &s.surface) != VK_SUCCESS)
        return false;
    if (!splashCreateSwapchain(s) || !splashCreateUploads(s)) return false;
    glfwShowWindow(s.window);
    return true;
}

// Copies frame i at the given alpha into a swapchain image and presents it.
void splashDraw(int i, int alpha) {
    SplashWindow& s = gSplashWin;
    VulkanContext& vk = gVulkan;
    uint32_t image = 0;
    // Waits at most 0.1 s for an image. On a timeout shownFrame and shownAlpha stay as they were,
    // so the next splashPump tries again.
    VkResult r =
        vkAcquireNextImageKHR(vk.device, s.swapchain, 100000000ull, s.acquired, VK_NULL_HANDLE, &image);
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return;
    {
        std::lock_guard<std::mutex> lock(gSplash.framesMutex);
        const std::vector<uint8_t>& f = gSplash.frames[static_cast<size_t>(i)];
        auto* dst = static_cast<uint8_t*>(s.mapped);
        const unsigned k = static_cast<unsigned>(alpha);
        // Premultiplied colour fades by scaling all four channels alike: at alpha 128 a value of
        // 200 becomes 200 * 128 / 255 = 100.
        for (size_t p = 0; p + 3 < f.size(); p += 4) {
            dst[p + 0] = static_cast<uint8_t>(f[p + (s.swizzle ? 2 : 0)] * k / 255);
            dst[p + 1] = static_cast<uint8_t>(f[p + 1] * k / 255);
            dst[p + 2] = static_cast<uint8_t>(f[p + (s.swizzle ? 0 : 2)] * k / 255);
            dst[p + 3] = static_cast<uint8_t>(f[p + 3] * k / 255);
        }
    }
    // Mapped memory need not be host-coherent; the flush makes these writes visible to the GPU.
    vmaFlushAllocation(vk.vma, s.stagingMemory, 0, VK_WHOLE_SIZE);

    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkResetCommandBuffer(s.commands, 0);
    vkBeginCommandBuffer(s.commands, &bi);
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = s.images[image];
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(s.commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
    VkBufferImageCopy copy{};
    copy.bufferRowLength = kSplashSize;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {std::min<uint32_t>(s.extent.width, kSplashSize),
                        std::min<uint32_t>(s.extent.height, kSplashSize), 1};
    vkCmdCopyBufferToImage(s.commands, s.staging, s.images[image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = 0;
    vkCmdPipelineBarrier(s.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &b);
    vkEndCommandBuffer(s.commands);

    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s.acquired;
    si.pWaitDstStageMask = &stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s.commands;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s.drawn;
    if (vkQueueSubmit(vk.queue, 1, &si, VK_NULL_HANDLE) != VK_SUCCESS) return;
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s.drawn;
    pi.swapchainCount = 1;
    pi.pSwapchains = &s.swapchain;
    pi.pImageIndices = &image;
    vkQueuePresentKHR(vk.queue, &pi);
    // A 512-pixel copy: waiting here keeps one set of semaphores and buffers safe to reuse.
    vkQueueWaitIdle(vk.queue);
    s.shownFrame = i;
    s.shownAlpha = alpha;
}

}  // namespace

void splashStart() {
    if (splashDisabledBy(std::getenv("NIRPO_NO_SPLASH"))) return;
    if (gSplash.shown.load()) return;
    if (gSplash.thread.joinable()) gSplash.thread.join();
    splashDestroyWindow();
    // All flags are reset before the thread starts, as the worker reads them at once. Frame goes
    // back to -1 so that splashPump can't present the last run's index, whose pixels were freed.
    gSplash.closeRequested.store(false);
    gSplash.closeNow.store(false);
    gSplash.quit.store(false);
    gSplash.ended.store(false);
    gSplash.frame.store(-1);
    gSplash.shown.store(true);
    gSplash.thread = std::thread(splashWorker);
}

void splashClose(bool finish) {
    // The choice is stored before the request: the worker reads closeNow once it sees
    // closeRequested.
    gSplash.closeNow.store(!finish);
    gSplash.closeRequested.store(true);
}

// Ends the splash from any stage; the wait lasts no longer than the step the worker is in. The
// frames are freed only after the join, which is why that needs no lock. Call it on the GUI
// thread, because it destroys the GLFW window.
void splashJoin() {
    if (gSplash.thread.joinable()) {
        gSplash.quit.store(true);
        gSplash.thread.join();
    }
    splashDestroyWindow();
    for (auto& f : gSplash.frames) std::vector<uint8_t>().swap(f);
    gSplash.shown.store(false);
}

bool splashShown() {
    return gSplash.shown.load();
}

void splashPump() {
    if (!gSplash.shown.load()) return;
    if (gSplash.ended.load()) {
        splashJoin();
        return;
    }
    SplashWindow& s = gSplashWin;
    if (!s.window && !s.failed && !splashCreateWindow()) {
        // No window for it: the animation runs out unseen; the program goes on.
        crashNote("splash window could not be made");
        splashDestroyWindow();
        // Set after splashDestroyWindow, whose reset would otherwise wipe it out; it stops a new
        // attempt on every call.
        gSplashWin.failed = true;
    }
    int i = gSplash.frame.load(), a = gSplash.alpha.load();
    // Presents only on a change, since splashDraw waits for the GPU each time.
    if (s.window && i >= 0 && (i != s.shownFrame || a != s.shownAlpha)) splashDraw(i, a);
}

}  // namespace tolm
