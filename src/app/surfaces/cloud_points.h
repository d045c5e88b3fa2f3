// The cloud point record the resample reads: the cloud store's 16-byte point.
#pragma once

#if __has_include("cloudstore/loaded_octree.h")
#include "cloudstore/loaded_octree.h"
#else
#include <cstdint>
namespace tolm {
// Same record as the cloud store's point (x, y, z relative to the cloud origin; x NaN =
// hidden), until that header is part of the tree.
struct OctreePoint {
    float x = 0, y = 0, z = 0;
    uint8_t r = 0, g = 0, b = 0;
    uint8_t intensity = 0;
};
static_assert(sizeof(OctreePoint) == 16);
}  // namespace tolm
#endif
