// How the selection highlight copes with GPU memory: the buffer sizes it tries when it must
// grow (largest first, halving down to a floor) and the fill that stops at whatever capacity
// it got, so a refused buffer shows fewer points instead of none and the selection itself is
// never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "render/push_blocks.h"

namespace tolm {

// Sizes in points: min(need + need / 2 + floor, n), halved while at least the floor
// min(n, 65536). Empty for an empty cloud.
std::vector<uint32_t> highlightCapacityLadder(uint32_t need, uint32_t n);

// The first size of the ladder that `allocate` accepts; 0 when it refuses every one.
uint32_t growHighlightCapacity(uint32_t need, uint32_t n, const std::function<bool(uint32_t)>& allocate);

// Writes the selected visible points (flag 1, x not NaN) in index order into at most
// `capacity` slots with the selection colour and lists their indices. truncated tells that a
// selected point found no slot.
struct HighlightFill {
    uint32_t written = 0;
    bool truncated = false;
};
HighlightFill fillSelectionHighlight(const std::vector<uint8_t>& flags, const std::vector<OctreePoint>& points,
                                     uint32_t capacity, PointVertex* slots, std::vector<uint32_t>& indices);

}  // namespace tolm
