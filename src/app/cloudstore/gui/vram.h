// The GPU memory the memory guard counts with.
#pragma once

#include <cstdint>

namespace tolm {

// Size in bytes of the largest device-local memory heap of the chosen GPU; 0 without a device.
uint64_t vramBytes();
// True when the device draws from system memory (a CPU renderer such as lavapipe): its heap
// figure is not a memory of its own, and its buffers cost RAM.
bool deviceSharesRam();

}  // namespace tolm
