// The selection highlight's buffer sizes and fill: growth with headroom, then halving until
// the GPU accepts, never below a floor that still shows a useful part of a large selection.
#include "edit/highlight_ladder.h"

#include <algorithm>
#include <cmath>

namespace tolm {

std::vector<uint32_t> highlightCapacityLadder(uint32_t need, uint32_t n) {
    std::vector<uint32_t> sizes;
    const uint64_t floor = std::min<uint64_t>(n, 65536);
    if (floor == 0) return sizes;
    uint64_t size = std::min<uint64_t>(uint64_t(need) + need / 2 + floor, n);
    for (; size >= floor; size /= 2) sizes.push_back(uint32_t(size));
    return sizes;
}

uint32_t growHighlightCapacity(uint32_t need, uint32_t n, const std::function<bool(uint32_t)>& allocate) {
    for (uint32_t size : highlightCapacityLadder(need, n))
        if (allocate(size)) return size;
    return 0;
}

HighlightFill fillSelectionHighlight(const std::vector<uint8_t>& flags, const std::vector<OctreePoint>& points,
                                     uint32_t capacity, PointVertex* slots, std::vector<uint32_t>& indices) {
    HighlightFill r;
    indices.clear();
    const size_t n = std::min(flags.size(), points.size());
    for (size_t i = 0; i < n; ++i) {
        const OctreePoint& p = points[i];
        if (flags[i] != 1 || std::isnan(p.x)) continue;
        if (r.written >= capacity || !slots) {
            r.truncated = true;
            break;
        }
        PointVertex& v = slots[r.written++];
        v.x = p.x, v.y = p.y, v.z = p.z;
        v.r = 0, v.g = 230, v.b = 255, v.intensity = 255;
        indices.push_back(uint32_t(i));
    }
    return r;
}

}  // namespace tolm
