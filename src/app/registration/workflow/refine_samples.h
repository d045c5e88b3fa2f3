// The points the Refine bundle starters copy from a cloud too large to take whole, drawn by
// each point's own draw rather than every step-th point of the store's order: the same cloud
// gives the same sample whatever order its points come in.
#pragma once

#include <cstdint>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Refine bundle V2: about n / max(1, n / budget) of the n points, NaN points left out; with one
// normal a point, a point without a normal is left out and the kept points' normals follow
// (three floats each).
void drawRefineV2Points(const LoadedOctree& cloud, uint64_t budget, std::vector<float>& xyz,
                        std::vector<float>& normals);

// Refine bundle V1 (the multiway engine): about n / max(1, n / 250,000) of the n points, NaN
// points left out, so a bundle of large scans is not copied whole on the GUI thread.
void drawRefineV1Points(const LoadedOctree& cloud, std::vector<float>& xyz);

// Refine bundle V3's reference: about n / ceil(n / cap) of the n points, NaN points left out.
void drawReferencePoints(const LoadedOctree& cloud, uint64_t cap, std::vector<float>& xyz);

}  // namespace tolm
