// Non-destructive height smoothing of a surface: the displayed vertices are always derived
// from the measured base vertices, so fewer passes bring the detail back.
#pragma once

#include <cstdint>
#include <vector>

#include "surfaces/surface_model.h"

namespace tolm {

// Neighbour lists and pinned flags of one surface, kept by interactive drags so that they are
// not rebuilt every frame. Valid while the four key values match the surface.
struct SmoothCache {
    std::vector<std::vector<uint32_t>> neighbours;
    std::vector<uint8_t> pinned;
    uint64_t vertexCount = ~0ull;
    uint64_t triangleIndexCount = ~0ull;
    uint64_t boundaryIndexCount = ~0ull;
    int64_t breakStartPlusOne = -1;
};

// Regenerates vertices from baseVertices with smoothPasses (at most 8) passes along the
// surface's up direction; outline and break-line vertices keep their heights.
void smoothSurface(Surface3D& s, SmoothCache* cache = nullptr);

}  // namespace tolm
