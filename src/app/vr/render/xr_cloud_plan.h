// How the VR copy of the cloud follows the desktop's point changes: the cheapest of three
// upload plans (the changed ranges, a NaN fill with the visible ranges, or a full copy) and
// the copy batches of a plan, decided without a device.
#pragma once

#include <cstdint>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "render/index_ranges.h"

namespace tolm {

enum class XrUploadPlan { None, ChangedRanges, VisibleRanges, FullCopy };

struct XrUploadWork {
    XrUploadPlan plan = XrUploadPlan::None;
    std::vector<IndexRange> ranges;  // the ranges copied (changed or visible)
    uint64_t points = 0;             // n: the points the GPU copy follows
};

constexpr uint64_t kXrStagingBytes = 16ull << 20;

// indices: the changed point indices taken from the queue (may be reordered or past n);
// n = min(GPU copy points, cloud points). The caller holds the cloud's positions shared.
XrUploadWork xrPlanCloudUpload(std::vector<uint32_t> indices, bool fullRefresh, const std::vector<OctreePoint>& points,
                               uint64_t n);

// Full-copy chunk sizes of n points of 16 bytes, 16 MiB each but the last.
std::vector<uint64_t> xrFullCopyChunks(uint64_t n);

}  // namespace tolm
