// The GPU memory the memory guard counts with.
#pragma once

#include <cstdint>

namespace tolm {

// Size in bytes of the largest device-local memory heap of the chosen GPU; 0 without a device.
uint64_t vramBytes();

}  // namespace tolm
