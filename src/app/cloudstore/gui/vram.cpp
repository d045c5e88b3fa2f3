// The GPU memory the memory guard counts with, read from the chosen device: the budget
// VK_EXT_memory_budget gives where the device has it (a driver knows what other programs hold),
// else the heap's size.
#include "cloudstore/gui/vram.h"

#include <cstring>
#include <vector>

#include "cloudstore/point_cap.h"
#include "render/gui/vulkan_context.h"

namespace tolm {

namespace {

// Asks once for the count and once for the list. A list that grew in between gives VK_INCOMPLETE,
// which counts as not having the extension.
bool deviceHasExtension(VkPhysicalDevice gpu, const char* name) {
    uint32_t n = 0;
    if (vkEnumerateDeviceExtensionProperties(gpu, nullptr, &n, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> all(n);
    if (vkEnumerateDeviceExtensionProperties(gpu, nullptr, &n, all.data()) != VK_SUCCESS) return false;
    for (const VkExtensionProperties& e : all)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

// The per-heap budgets, when the instance and the device can give them.
bool heapBudgets(VkPhysicalDevice gpu, VkDeviceSize out[VK_MAX_MEMORY_HEAPS]) {
    // The query used below is core from Vulkan 1.1, so instance and device must both reach that
    // version, besides the device offering the extension.
    if (gVulkan.instance == VK_NULL_HANDLE || gVulkan.instanceApi < VK_API_VERSION_1_1 ||
        gVulkan.properties.apiVersion < VK_API_VERSION_1_1 ||
        !deviceHasExtension(gpu, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME))
        return false;
    // Looked up at run time, so a missing entry point means no budgets instead of a failed link.
    auto get = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties2>(
        vkGetInstanceProcAddr(gVulkan.instance, "vkGetPhysicalDeviceMemoryProperties2"));
    if (!get) return false;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    // The driver fills the budget through this chain; get must run before heapBudget is read.
    props.pNext = &budget;
    get(gpu, &props);
    // Copies the full array whatever the heap count, so out needs room for VK_MAX_MEMORY_HEAPS
    // entries.
    for (uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i) out[i] = budget.heapBudget[i];
    return true;
}

}  // namespace

// Describes each heap by size, kind and budget, then leaves the choice among them to
// deviceMemoryBytes.
uint64_t vramBytes() {
    if (gVulkan.physicalDevice == VK_NULL_HANDLE) return 0;
    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(gVulkan.physicalDevice, &mem);
    VkDeviceSize budgets[VK_MAX_MEMORY_HEAPS] = {};
    const bool known = heapBudgets(gVulkan.physicalDevice, budgets);
    DeviceHeap heaps[VK_MAX_MEMORY_HEAPS];
    for (uint32_t i = 0; i < mem.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        heaps[i].size = mem.memoryHeaps[i].size;
        heaps[i].deviceLocal = (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
        // A budget of 0 stands for unknown here, as when the extension is absent.
        heaps[i].budget = known ? budgets[i] : 0;
    }
    return deviceMemoryBytes(heaps, mem.memoryHeapCount);
}

// Only the CPU device type counts: an integrated GPU gives false, and so does having no device
// yet.
bool deviceSharesRam() {
    if (gVulkan.physicalDevice == VK_NULL_HANDLE) return false;
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(gVulkan.physicalDevice, &p);
    return p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

}  // namespace tolm
