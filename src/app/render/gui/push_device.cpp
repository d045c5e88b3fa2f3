/*
 * Keeps a process-wide record, per Vulkan device, of how the point block is pushed, and owns the
 * zero-filled buffer that stands in when a draw has no ring slot. Registration takes the decision
 * once and stores it; pipeline creation and the push code then look it up, so both follow the same
 * path. One mutex guards the table in every lookup and change. A device is registered before its
 * pipelines are built and forgotten before it is destroyed.
 */
#include "render/gui/push_device.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "render/push_blocks.h"

namespace tolm {

namespace {

struct PushDeviceMap {
    std::mutex mutex;
    std::map<VkDevice, PushDeviceInfo> devices;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
PushDeviceMap& pushDeviceMap() {
    static PushDeviceMap map;
    return map;
}

// Called with the map's mutex held. The handles are reset, so a second call on the same record
// does nothing.
void destroyPushFallback(VkDevice device, PushDeviceInfo& info) {
    if (info.fallbackBuffer) vkDestroyBuffer(device, info.fallbackBuffer, nullptr);
    if (info.fallbackMemory) vkFreeMemory(device, info.fallbackMemory, nullptr);
    info.fallbackBuffer = VK_NULL_HANDLE;
    info.fallbackMemory = VK_NULL_HANDLE;
}

}  // namespace

bool createHostVertexBuffer(VkPhysicalDevice physicalDevice, VkDevice device, VkDeviceSize size,
                            VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    *mapped = nullptr;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &bi, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, *buffer, &req);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &props);
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // UINT32_MAX means not found and also keeps the loop running. With memoryTypeBits 0b110, type
    // 0 is skipped; if type 1 lacks coherence and type 2 has both flags, the result is 2.
    uint32_t type = UINT32_MAX;
    for (uint32_t i = 0; i < props.memoryTypeCount && type == UINT32_MAX; ++i)
        if ((req.memoryTypeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) type = i;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    // The type is checked first, so vkAllocateMemory is never called with the not-found value.
    if (type == UINT32_MAX || vkAllocateMemory(device, &ai, nullptr, memory) != VK_SUCCESS) {
        vkDestroyBuffer(device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindBufferMemory(device, *buffer, *memory, 0) != VK_SUCCESS ||
        vkMapMemory(device, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
        // Freeing the memory also unmaps it, so no separate unmap is needed.
        vkFreeMemory(device, *memory, nullptr);
        vkDestroyBuffer(device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        *mapped = nullptr;
        return false;
    }
    return true;
}

void registerPushDevice(VkPhysicalDevice physicalDevice, VkDevice device) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physicalDevice, &props);
    PushDeviceInfo info;
    info.physicalDevice = physicalDevice;
    // getenv gives null when the variable is unset, so decidePush128 has to accept null.
    info.push128 = decidePush128(props.limits.maxPushConstantsSize, std::getenv("NIRPO_PUSH128"));
    if (info.push128) {
        void* mapped = nullptr;
        // Without it the device still takes the 128-byte path; its draws then need a ring.
        if (createHostVertexBuffer(physicalDevice, device, kPointPushExtBytes, &info.fallbackBuffer,
                                   &info.fallbackMemory, &mapped))
            std::memset(mapped, 0, kPointPushExtBytes);
    }
    PushDeviceMap& map = pushDeviceMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.devices.find(device);
    // The old buffer is destroyed at once, so no pending command buffer may still use it when a
    // device is registered again.
    if (it != map.devices.end()) destroyPushFallback(device, it->second);
    map.devices[device] = info;
}

bool usesPush128(VkDevice device) {
    PushDeviceMap& map = pushDeviceMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.devices.find(device);
    return it != map.devices.end() && it->second.push128;
}

void forgetPushDevice(VkDevice device) {
    PushDeviceMap& map = pushDeviceMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.devices.find(device);
    // An unknown device is ignored, so forgetting twice does no harm.
    if (it == map.devices.end()) return;
    destroyPushFallback(device, it->second);
    map.devices.erase(it);
}

namespace detail {

VkBuffer pushFallbackBuffer(VkDevice device) {
    PushDeviceMap& map = pushDeviceMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.devices.find(device);
    return it == map.devices.end() ? VK_NULL_HANDLE : it->second.fallbackBuffer;
}

bool anyPush128Device(VkBuffer* fallback) {
    PushDeviceMap& map = pushDeviceMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    bool any = false;
    *fallback = VK_NULL_HANDLE;
    // The map is ordered by handle, not by registration, so the buffer returned is that of the
    // highest handle on the 128-byte path. It can be null although the result is true, when
    // creating it failed.
    for (const auto& [device, info] : map.devices) {
        if (!info.push128) continue;
        any = true;
        *fallback = info.fallbackBuffer;
    }
    return any;
}

}  // namespace detail

}  // namespace tolm
