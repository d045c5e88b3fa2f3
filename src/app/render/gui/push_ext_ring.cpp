#include "render/gui/push_ext_ring.h"

#include <cstdio>
#include <cstring>

#include "render/gui/push_device.h"
#include "render/push_blocks.h"

namespace tolm {

namespace {

constexpr VkShaderStageFlags kPointPushStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

bool extIsZero(const uint8_t* ext) {
    for (uint32_t i = 0; i < kPointPushExtBytes; ++i)
        if (ext[i]) return false;
    return true;
}

// The block and byte offset of a slot: slot s lives in block s / slotCount (block 0 is the
// ring's own buffer).
void ringSlotPlace(const PushExtRing& ring, uint32_t slot, VkBuffer* buffer, uint8_t** at,
                   VkDeviceSize* offset) {
    uint32_t block = slot / ring.slotCount;
    uint32_t inBlock = slot % ring.slotCount;
    void* base = block == 0 ? ring.mapped : ring.extraBlocks[block - 1].mapped;
    *buffer = block == 0 ? ring.buffer : ring.extraBlocks[block - 1].buffer;
    *offset = static_cast<VkDeviceSize>(inBlock) * kPointPushExtBytes;
    *at = static_cast<uint8_t*>(base) + *offset;
}

// One more block when a frame has used every slot; false at the cap or when memory is short.
bool growRing(PushExtRing& ring) {
    if (ring.extraBlocks.size() + 1 >= kPushExtRingMaxBlocks) return false;
    PushExtBlock b;
    if (!createHostVertexBuffer(ring.physicalDevice, ring.device,
                                static_cast<VkDeviceSize>(ring.slotCount) * kPointPushExtBytes, &b.buffer,
                                &b.memory, &b.mapped))
        return false;
    ring.extraBlocks.push_back(b);
    std::fprintf(stderr, "[push] extension ring grown to %u slots\n",
                 ring.slotCount * static_cast<uint32_t>(ring.extraBlocks.size() + 1));
    return true;
}

void bindExt(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset) {
    vkCmdBindVertexBuffers(cb, 2, 1, &buffer, &offset);
}

// A 128-byte draw without its own slot reads the device's zeros, which are right only for a
// draw without gradient and follow cube.
bool bindFallback(VkCommandBuffer cb, VkBuffer fallback, const uint8_t* ext) {
    if (!fallback) return false;
    bindExt(cb, fallback, 0);
    return extIsZero(ext);
}

}  // namespace

bool createPushExtRing(VkPhysicalDevice physicalDevice, VkDevice device, PushExtRing* ring,
                       uint32_t slotCount) {
    *ring = PushExtRing{};
    ring->device = device;
    ring->physicalDevice = physicalDevice;
    ring->enabled = usesPush128(device);
    if (!ring->enabled) return true;
    if (slotCount == 0 || !createHostVertexBuffer(physicalDevice, device,
                                                  static_cast<VkDeviceSize>(slotCount) * kPointPushExtBytes,
                                                  &ring->buffer, &ring->memory, &ring->mapped))
        return false;
    ring->slotCount = slotCount;
    return true;
}

void resetPushExtRing(PushExtRing* ring) {
    if (!ring) return;
    ring->slotsUsed = 0;
    ring->hasLast = false;
    ring->lastCommandBuffer = VK_NULL_HANDLE;
}

void destroyPushExtRing(PushExtRing* ring) {
    if (!ring || !ring->device) return;
    if (ring->buffer) vkDestroyBuffer(ring->device, ring->buffer, nullptr);
    if (ring->memory) vkFreeMemory(ring->device, ring->memory, nullptr);
    for (PushExtBlock& b : ring->extraBlocks) {
        vkDestroyBuffer(ring->device, b.buffer, nullptr);
        vkFreeMemory(ring->device, b.memory, nullptr);
    }
    *ring = PushExtRing{};
}

bool cmdPushPoint(VkCommandBuffer cb, VkPipelineLayout layout, const void* block, PushExtRing* ring) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    const uint8_t* ext = bytes + kPointPushSmall;
    VkBuffer fallback = VK_NULL_HANDLE;
    bool small = ring ? ring->enabled : detail::anyPush128Device(&fallback);
    if (!small) {
        vkCmdPushConstants(cb, layout, kPointPushStages, 0, kPointPushFull, bytes);
        return true;
    }
    vkCmdPushConstants(cb, layout, kPointPushStages, 0, kPointPushSmall, bytes);
    if (!ring) return bindFallback(cb, fallback, ext);
    if (!ring->mapped) return bindFallback(cb, detail::pushFallbackBuffer(ring->device), ext);

    VkBuffer buffer;
    uint8_t* at;
    VkDeviceSize offset;
    if (ring->hasLast) {
        ringSlotPlace(*ring, ring->lastSlot, &buffer, &at, &offset);
        if (std::memcmp(at, ext, kPointPushExtBytes) == 0) {
            // The same values as the last draw share its slot; a new command buffer binds it again.
            if (ring->lastCommandBuffer != cb) bindExt(cb, buffer, offset);
            ring->lastCommandBuffer = cb;
            return true;
        }
    }
    uint32_t capacity = ring->slotCount * static_cast<uint32_t>(ring->extraBlocks.size() + 1);
    if (ring->slotsUsed >= capacity && !growRing(*ring)) {
        // Writing an used slot again would change what earlier draws of the frame read.
        if (!ring->fullWarned) std::fprintf(stderr, "[push] extension ring full\n");
        ring->fullWarned = true;
        return false;
    }
    uint32_t slot = ring->slotsUsed++;
    ringSlotPlace(*ring, slot, &buffer, &at, &offset);
    std::memcpy(at, ext, kPointPushExtBytes);
    bindExt(cb, buffer, offset);
    ring->lastSlot = slot;
    ring->hasLast = true;
    ring->lastCommandBuffer = cb;
    return true;
}

}  // namespace tolm
