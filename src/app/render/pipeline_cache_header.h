// The header check of a saved Vulkan pipeline cache ("shadercache/pipeline.bin"): the file is
// outside input, so its bytes reach the driver only when they begin with a version-one cache
// header of the running GPU.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolm {

// The GPU a cache belongs to: vendor, device and the driver's cache UUID.
struct PipelineCacheIdentity {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint8_t uuid[16] = {};
};

// True when data starts with a complete version-one header of this GPU.
bool pipelineCacheHeaderMatches(std::string_view data, const PipelineCacheIdentity& gpu);

// Cache files larger than this are not read (a real one is a few megabytes).
constexpr uint64_t kPipelineCacheMaxBytes = 256ull << 20;

}  // namespace tolm
