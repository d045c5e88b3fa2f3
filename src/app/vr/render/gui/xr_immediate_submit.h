// The VR device's one-shot GPU work (first cloud upload, text atlas, cloud edits): one command
// buffer recorded, submitted alone and waited for, so every set-up step tests the same results.
#pragma once

#include <functional>

#include <vulkan/vulkan.h>

namespace tolm {

struct XrSubmitContext {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
};

// Records fn into a fresh primary command buffer, submits it, waits for the queue and frees
// the buffer; the first failing call's result, else VK_SUCCESS.
VkResult immediateSubmit(const XrSubmitContext& ctx, const std::function<void(VkCommandBuffer)>& fn);

}  // namespace tolm
