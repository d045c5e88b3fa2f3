/*
 * Supplies the 3D view with the program's Vulkan handles and with one-shot GPU work.
 * desktopViewDevice copies the handles out of gVulkan; beginViewCommands allocates a command
 * buffer from that pool and opens it, the caller records, and endViewCommands closes and submits
 * it and waits for the queue to go idle. Each successful begin needs one end, which frees the
 * buffer even when a step fails. Both turn a failed VkResult into text through vkFailure, and a
 * null error pointer just drops that text.
 */
#include "render/gui/view_device.h"

#include <algorithm>
#include <cstdio>

#include "render/gui/vulkan_context.h"
#include "shell/crash_handler.h"
#include "shell/crash_notes.h"

namespace tolm {

std::string vkFailure(const char* call, VkResult r) {
    return std::string(call) + " failed (VkResult=" + std::to_string(int(r)) + ")";
}

ViewDevice desktopViewDevice() {
    ViewDevice d;
    d.physicalDevice = gVulkan.physicalDevice;
    d.device = gVulkan.device;
    d.queue = gVulkan.queue;
    d.commandPool = gVulkan.commandPool;
    d.vma = gVulkan.vma;
    d.wideLines = gVulkan.features.wideLines;
    d.lineWidthRange[0] = gVulkan.lineWidthRange[0];
    d.lineWidthRange[1] = gVulkan.lineWidthRange[1];
    d.deviceLost = [](const char* message) { crashFatal(message); };
    return d;
}

VkCommandBuffer beginViewCommands(const ViewDevice& dev, std::string* error) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = dev.commandPool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkResult r = vkAllocateCommandBuffers(dev.device, &ai, &cb);
    if (r != VK_SUCCESS) {
        if (error) *error = vkFailure("vkAllocateCommandBuffers", r);
        return VK_NULL_HANDLE;
    }
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    r = vkBeginCommandBuffer(cb, &bi);
    if (r != VK_SUCCESS) {
        vkFreeCommandBuffers(dev.device, dev.commandPool, 1, &cb);
        if (error) *error = vkFailure("vkBeginCommandBuffer", r);
        return VK_NULL_HANDLE;
    }
    return cb;
}

bool endViewCommands(const ViewDevice& dev, VkCommandBuffer cb, std::string* error) {
    VkResult end = vkEndCommandBuffer(cb);
    // Steps that never run take over the code of the step that failed, so the crash note shows
    // where things stopped: a failed end prints three equal codes, a failed submit prints 0 and
    // then two equal ones.
    VkResult submit = end, wait = end;
    if (end == VK_SUCCESS) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        submit = wait = vkQueueSubmit(dev.queue, 1, &si, VK_NULL_HANDLE);
        if (submit == VK_SUCCESS) wait = vkQueueWaitIdle(dev.queue);
    }
    vkFreeCommandBuffers(dev.device, dev.commandPool, 1, &cb);
    if (end == VK_SUCCESS && submit == VK_SUCCESS && wait == VK_SUCCESS) return true;
    crashNote("GPU: one-time command buffer end %d, submit %d, wait %d", int(end), int(submit), int(wait));
    if (error) {
        if (end != VK_SUCCESS) {
            *error = vkFailure("vkEndCommandBuffer", end);
        } else if (submit != VK_SUCCESS) {
            *error = vkFailure("vkQueueSubmit", submit);
        } else {
            *error = vkFailure("vkQueueWaitIdle", wait);
        }
    }
    if (end == VK_ERROR_DEVICE_LOST || submit == VK_ERROR_DEVICE_LOST || wait == VK_ERROR_DEVICE_LOST) {
        std::fprintf(stderr, "[vulkan] the GPU was lost while the 3D view waited for its work\n");
        if (dev.deviceLost)
            dev.deviceLost(
                "the GPU was lost (VK_ERROR_DEVICE_LOST) while NIRPO waited for its work -- the driver "
                "reset the device");
    }
    return false;
}

float viewLineWidth(const ViewDevice& dev, float wanted) {
    float w = std::clamp(wanted, 1.0f, 8.0f);
    // NaN fails both comparisons inside the clamp and comes through unchanged; it is the one value
    // unequal to itself, so this test turns it into 1.
    if (!(w == w)) w = 1.0f;
    if (!dev.wideLines) return 1.0f;
    // std::clamp needs low <= high, which the max ensures for a reversed range. With wanted 12 and
    // a device range of 1 to 4, w is first 8 and then 4.
    return std::clamp(w, dev.lineWidthRange[0], std::max(dev.lineWidthRange[0], dev.lineWidthRange[1]));
}

}  // namespace tolm
