// One-shot submits of the VR device, each result tested (a lost device ends the step).
#include "vr/render/gui/xr_immediate_submit.h"

namespace tolm {

// Runs one-off GPU work synchronously, with r carrying the first failure past the remaining steps
// to the cleanup.
VkResult immediateSubmit(const XrSubmitContext& ctx, const std::function<void(VkCommandBuffer)>& fn) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = ctx.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkResult r = vkAllocateCommandBuffers(ctx.device, &ai, &cb);
    if (r != VK_SUCCESS) return r;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    r = vkBeginCommandBuffer(cb, &bi);
    // fn records only into a buffer that was successfully begun.
    if (r == VK_SUCCESS) {
        fn(cb);
        r = vkEndCommandBuffer(cb);
    }
    if (r == VK_SUCCESS) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        r = vkQueueSubmit(ctx.queue, 1, &si, VK_NULL_HANDLE);
        // No fence is used; waiting for the idle queue ensures the buffer is no longer pending
        // when freed.
        if (r == VK_SUCCESS) r = vkQueueWaitIdle(ctx.queue);
    }
    // Reached on success and failure alike once allocation has succeeded.
    vkFreeCommandBuffers(ctx.device, ctx.pool, 1, &cb);
    return r;
}

}  // namespace tolm
