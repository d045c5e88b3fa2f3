// The view's derived contours: one contour list per 3D surface, refreshed from the shared
// surface list once a frame. Only what changed is rebuilt: a surface whose triangles or contour
// settings changed in full, a surface whose vertices merely moved only in the z band they
// swept, and nothing at all while the shared revision stands still.
#pragma once

#include <cstdint>
#include <vector>

#include "surfaces/contours.h"

namespace tolm {

class VrShared;

struct SurfaceContourCache {
    std::vector<std::vector<ContourLine>> lines;  // one list per surface, indexed like the shared list
    // Per surface: an exact fingerprint of the triangles and contour settings the list was
    // built from, and whether one is held (a shown surface that was built).
    std::vector<uint64_t> signatures;
    std::vector<uint8_t> signed_;
    std::vector<std::vector<double>> vertices;  // per surface, the coordinates the list was built from
    uint64_t surfaceRevision = ~0ull;           // the shared surface revision seen last
    uint64_t generation = 0;                    // raised whenever any list is replaced, edited or emptied
};

// 64-bit fingerprint of what a surface's contours depend on besides its vertex positions: the
// triangle list itself (not a sum of indices, which a diagonal flip can leave unchanged), the
// vertex count and every contour setting.
uint64_t contourSignature(const Surface3D& s);

// Refreshes the cache from the shared surface list (GUI thread). The list's mutex is held only
// while signatures are compared and the surfaces to rebuild are copied.
void syncSurfaceCache(SurfaceContourCache& cache, VrShared& shared);

// The number of contour polylines held for the given surfaces (invalid indices skipped).
size_t contourLineCount(const SurfaceContourCache& cache, const std::vector<int32_t>& surfaces);

}  // namespace tolm
