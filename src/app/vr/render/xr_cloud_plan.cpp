// The upload plan of the VR copy of the cloud: changed ranges while they cover at most half of
// the points, else the visible ranges after a NaN fill while they cover at most 85 per cent,
// else the whole copy.
#include "vr/render/xr_cloud_plan.h"

#include <algorithm>
#include <cmath>

namespace tolm {

XrUploadWork xrPlanCloudUpload(std::vector<uint32_t> indices, bool fullRefresh, const std::vector<OctreePoint>& points,
                               uint64_t n) {
    XrUploadWork w;
    w.points = n = std::min<uint64_t>(n, points.size());
    if (n == 0 || (!fullRefresh && indices.empty())) return w;
    if (!fullRefresh) {
        indices.erase(std::remove_if(indices.begin(), indices.end(), [&](uint32_t i) { return i >= n; }), indices.end());
        if (indices.empty()) return w;
        if (indexRanges(indices.data(), indices.size(), 256, 65536, w.ranges) && rangeTotal(w.ranges) * 2 <= n) {
            w.plan = XrUploadPlan::ChangedRanges;
            return w;
        }
    }
    w.ranges.clear();
    bool fits = true;
    for (uint64_t i = 0; i < n && fits; ++i)
        if (!std::isnan(points[i].x)) fits = addIndexToRanges(w.ranges, uint32_t(i), 256, 65536);
    if (fits && rangeTotal(w.ranges) * 100 <= n * 85) {
        w.plan = XrUploadPlan::VisibleRanges;
        return w;
    }
    w.ranges.clear();
    w.plan = XrUploadPlan::FullCopy;
    return w;
}

std::vector<uint64_t> xrFullCopyChunks(uint64_t n) {
    std::vector<uint64_t> out;
    const uint64_t bytes = n * 16;
    for (uint64_t off = 0; off < bytes; off += kXrStagingBytes) out.push_back(std::min(bytes - off, kXrStagingBytes));
    return out;
}

}  // namespace tolm
