/*
 * Accepts saved cache bytes by checking the header fields at their fixed offsets against the
 * running GPU, rejecting at the first mismatch.
 */
#include "render/pipeline_cache_header.h"

#include <cstring>

namespace tolm {

namespace {
uint32_t pchLittle32(const char* p) {
    uint32_t v = 0;
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
    // bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
}  // namespace

bool pipelineCacheHeaderMatches(std::string_view data, const PipelineCacheIdentity& gpu) {
    // Header length, header version, vendor, device, cache UUID: 32 bytes, little-endian.
    if (data.size() < 32) return false;
    uint32_t length = pchLittle32(data.data());
    if (length < 32 || length > data.size()) return false;
    if (pchLittle32(data.data() + 4) != 1) return false;
    if (pchLittle32(data.data() + 8) != gpu.vendorId || pchLittle32(data.data() + 12) != gpu.deviceId)
        return false;
    return std::memcmp(data.data() + 16, gpu.uuid, 16) == 0;
}

}  // namespace tolm
