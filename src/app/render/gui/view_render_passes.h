// The render passes of the desktop 3D view. Colour R8G8B8A8_UNORM, depth D32_SFLOAT, pyramid
// depth R32_SFLOAT; one subpass each.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace tolm {

// Clouds (and the line layer): colour and depth at `samples`, resolved into a one-sample colour
// when multisampled; the images are read by later passes.
VkResult createScenePass(VkDevice device, uint32_t samples, VkRenderPass* out);
// Final colour and depth, written whole by the post program.
VkResult createPostPass(VkDevice device, VkRenderPass* out);
// Faces over the final image, depth-tested against the cloud.
VkResult createLinePass(VkDevice device, VkRenderPass* out);
// One level of the gap-fill pyramid: colour and depth as colour.
VkResult createPyramidPass(VkDevice device, VkRenderPass* out);
// The line layer laid over the final image.
VkResult createCompositePass(VkDevice device, VkRenderPass* out);

}  // namespace tolm
