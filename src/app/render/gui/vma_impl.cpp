// The one translation unit that compiles the Vulkan Memory Allocator (kept out of unity
// batches so no earlier include of the header hides the implementation).
#define VMA_IMPLEMENTATION
#include <vk_mem_alloc.h>
