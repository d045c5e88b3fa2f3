#include "cloudstore/gui/vram.h"

#include "render/gui/vulkan_context.h"

namespace tolm {

uint64_t vramBytes() {
    if (gVulkan.physicalDevice == VK_NULL_HANDLE) return 0;
    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(gVulkan.physicalDevice, &mem);
    uint64_t largest = 0;
    for (uint32_t i = 0; i < mem.memoryHeapCount; ++i)
        if ((mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && mem.memoryHeaps[i].size > largest)
            largest = mem.memoryHeaps[i].size;
    return largest;
}

bool deviceSharesRam() {
    if (gVulkan.physicalDevice == VK_NULL_HANDLE) return false;
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(gVulkan.physicalDevice, &p);
    return p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

}  // namespace tolm
