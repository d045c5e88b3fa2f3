// The kept count matches the stride these samples had, so the engines see as many points.
#include "registration/workflow/refine_samples.h"

#include <algorithm>
#include <cmath>

#include "registration/engines/voxel_hash.h"

namespace tolm {

// Thins a cloud by giving each point a number drawn from its coordinates and keeping those at or
// under a limit set for the wanted count. The three starters differ only in how they reach that
// count, and V2 also carries normals along. Points are appended to what the output already holds.
void drawRefineV2Points(const LoadedOctree& cloud, uint64_t budget, std::vector<float>& xyz,
                        std::vector<float>& normals) {
    const size_t n = cloud.points.size();
    const bool withNormals = cloud.normals.size() == n;
    // Rounded down, so the count may pass the budget: 1,000,000 points on a budget of 300,000 give
    // step 3 and about 333,333 kept.
    const uint64_t step = std::max<uint64_t>(1, n / std::max<uint64_t>(budget, 1));
    const uint64_t limit = pointDrawLimit(n, n / step);
    for (size_t i = 0; i < n; ++i) {
        const OctreePoint& p = cloud.points[i];
        if (std::isnan(p.x) || (withNormals && !cloud.normals[i].valid)) continue;
        if (limit != ~uint64_t(0) && pointDraw(p.x, p.y, p.z) > limit) continue;
        xyz.insert(xyz.end(), {p.x, p.y, p.z});
        if (withNormals)
            normals.insert(normals.end(),
                           {float(cloud.normals[i].x), float(cloud.normals[i].y), float(cloud.normals[i].z)});
    }
}

namespace {

// About n / step of the n points, by draw.
void drawByStep(const LoadedOctree& cloud, uint64_t step, std::vector<float>& xyz) {
    const uint64_t n = cloud.points.size(), want = n / std::max<uint64_t>(step, 1);
    const uint64_t limit = pointDrawLimit(n, want);
    // The draw gives about the wanted count, not exactly it, hence a sixteenth and 64 to spare:
    // 250,000 wanted reserves room for 265,689 points.
    xyz.reserve(xyz.size() + 3 * std::min(n, want + want / 16 + 64));
    for (const OctreePoint& p : cloud.points)
        if (!std::isnan(p.x) && (limit == ~uint64_t(0) || pointDraw(p.x, p.y, p.z) <= limit))
            xyz.insert(xyz.end(), {p.x, p.y, p.z});
}

}  // namespace

void drawRefineV1Points(const LoadedOctree& cloud, std::vector<float>& xyz) {
    drawByStep(cloud, std::max<uint64_t>(1, cloud.points.size() / 250000), xyz);
}

void drawReferencePoints(const LoadedOctree& cloud, uint64_t cap, std::vector<float>& xyz) {
    const uint64_t n = cloud.points.size(), c = std::max<uint64_t>(cap, 1);
    // Rounded up, so the count aimed at stays within the cap: 1,000,000 points under 300,000 give
    // step 4 and 250,000, where rounding down would aim at 333,333.
    drawByStep(cloud, std::max<uint64_t>(1, (n + c - 1) / c), xyz);
}

}  // namespace tolm
