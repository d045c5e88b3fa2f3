// The per-device push-constant decision: a device whose limit is below 256 bytes (or any
// device while NIRPO_PUSH128 begins with "1") takes the 128-byte path, where the last 128
// bytes of the point block travel as stride-0 vertex inputs at binding 2.
#pragma once

#include <vulkan/vulkan.h>

namespace tolm {

// What is known about one registered device.
struct PushDeviceInfo {
    bool push128 = false;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    // 128 zero bytes bound at binding 2 when a draw has no ring slot of its own; null on a
    // 256-byte device or when making it failed.
    VkBuffer fallbackBuffer = VK_NULL_HANDLE;
    VkDeviceMemory fallbackMemory = VK_NULL_HANDLE;
};

// Decides the path for a new device, before any pipeline is made for it. Registering a device
// again replaces its record.
void registerPushDevice(VkPhysicalDevice physicalDevice, VkDevice device);

// The device's decision; false for a device that was never registered.
bool usesPush128(VkDevice device);

// Destroys the device's fallback buffer and forgets it; call before the device is destroyed.
void forgetPushDevice(VkDevice device);

// A host-visible, coherent vertex buffer of size bytes, bound and mapped whole; on failure
// everything is released and the outputs are null.
bool createHostVertexBuffer(VkPhysicalDevice physicalDevice, VkDevice device, VkDeviceSize size,
                            VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);

namespace detail {
// The zero buffer of a device (null when it has none).
VkBuffer pushFallbackBuffer(VkDevice device);
// For a push without a ring: whether any registered device takes the 128-byte path, and the
// fallback buffer of the last such device.
bool anyPush128Device(VkBuffer* fallback);
}  // namespace detail

}  // namespace tolm
