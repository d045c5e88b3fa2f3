// The extension ring: on a 128-byte push device, the last 128 bytes of each draw's point block
// (custom gradient and follow cube) go into a slot of a host-visible buffer that is bound as
// vertex binding 2. Each renderer owns one ring and uses it from its recording thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace tolm {

// A further buffer of slotCount slots, made when one frame needs more slots than the ring has.
struct PushExtBlock {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};

struct PushExtRing {
    VkDevice device = VK_NULL_HANDLE;  // null = no ring
    VkBuffer buffer = VK_NULL_HANDLE;  // slotCount x 128 bytes
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;  // null = no buffer
    uint32_t slotCount = 0;
    uint32_t slotsUsed = 0;  // handed out since the last reset, over every block
    bool enabled = false;    // the device takes the 128-byte path
    bool hasLast = false;
    uint32_t lastSlot = 0;
    bool fullWarned = false;
    // Growth instead of overwriting a slot that earlier draws of the frame still read.
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    std::vector<PushExtBlock> extraBlocks;
    VkCommandBuffer lastCommandBuffer = VK_NULL_HANDLE;  // binding 2 was set in this one
};

// The slot count both renderers make their ring with (512 KiB).
constexpr uint32_t kPushExtRingSlots = 4096;
// A frame may grow its ring to at most this many blocks of slotCount slots.
constexpr uint32_t kPushExtRingMaxBlocks = 64;

// Makes the ring for a device; a 256-byte device needs no buffer (true, ring disabled). False
// when the buffer could not be made: the ring is then enabled without buffer.
bool createPushExtRing(VkPhysicalDevice physicalDevice, VkDevice device, PushExtRing* ring,
                       uint32_t slotCount);

// Starts handing out slots from 0 again. Call at the start of each frame's recording, and only
// once the GPU has finished the frame that used the ring.
void resetPushExtRing(PushExtRing* ring);

// Destroys every buffer of the ring and zeroes it; call before forgetPushDevice.
void destroyPushExtRing(PushExtRing* ring);

// Pushes a point block (256 bytes) before a draw with a point pipeline bound: all of it on a
// 256-byte device; else the first 128 bytes, with the rest placed in a ring slot and bound at
// binding 2 (consecutive draws with equal extension values share one slot). Returns false
// when the draw cannot see its own extension values (no ring buffer and non-zero values, or
// the ring could not grow): the caller should skip that draw.
bool cmdPushPoint(VkCommandBuffer cb, VkPipelineLayout layout, const void* block, PushExtRing* ring);

}  // namespace tolm
