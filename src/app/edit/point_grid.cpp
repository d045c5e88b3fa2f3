// The point hash grid: one pass to build, a block of cells per query.
#include "edit/point_grid.h"

#include "edit/parallel_for.h"

#include <cmath>
#include <limits>

namespace tolm {

int32_t gridCellCoord(float v, float invCell) {
    double c = std::floor(double(v) * double(invCell));
    if (!(c >= -2147483648.0 && c <= 2147483647.0)) return std::numeric_limits<int32_t>::min();
    return int32_t(c);
}

uint64_t gridCellKey(int32_t cx, int32_t cy, int32_t cz) {
    const uint64_t m = 0x1FFFFF;
    return ((uint64_t(uint32_t(cz)) & m) << 42) | ((uint64_t(uint32_t(cy)) & m) << 21) | (uint64_t(uint32_t(cx)) & m);
}

void PointGrid::build(const std::vector<OctreePoint>& pts, float cellSize) {
    cell = cellSize > 1e-6f ? cellSize : 1.0f;
    invCell = 1.0f / cell;
    points = &pts;
    cells.clear();
    const size_t n = pts.size();
    std::vector<uint64_t> keys(n);
    parallelFor(n, workerCountFor(n), [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const OctreePoint& q = pts[i];
            keys[i] = std::isnan(q.x) ? 0
                                      : gridCellKey(gridCellCoord(q.x, invCell), gridCellCoord(q.y, invCell),
                                                    gridCellCoord(q.z, invCell));
        }
    });
    // Count per cell, then give each cell its run in ascending index order.
    cells.reserve(n / 8 + 16);
    for (size_t i = 0; i < n; ++i) ++cells[keys[i]].count;
    uint32_t at = 0;
    for (auto& [key, run] : cells) {
        run.first = at;
        at += run.count;
        run.count = 0;
    }
    order.resize(n);
    filed.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Run& run = cells[keys[i]];
        const size_t slot = size_t(run.first) + run.count++;
        order[slot] = uint32_t(i);
        filed[slot] = glm::vec3(pts[i].x, pts[i].y, pts[i].z);
    }
}

namespace {

// Visits the cells around p in (dz, dy, dx) order; visit returns false to stop.
template <class Visit>
void forCellsAround(const PointGrid& g, const glm::vec3& p, float r, Visit&& visit) {
    double rc = std::ceil(double(r) * double(g.invCell));
    int R = rc >= 1.0 ? (rc > 1.0e6 ? 1000000 : int(rc)) : 1;
    int32_t cx = gridCellCoord(p.x, g.invCell), cy = gridCellCoord(p.y, g.invCell),
            cz = gridCellCoord(p.z, g.invCell);
    for (int dz = -R; dz <= R; ++dz)
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                uint64_t key = gridCellKey(int32_t(uint32_t(cx) + uint32_t(dx)), int32_t(uint32_t(cy) + uint32_t(dy)),
                                           int32_t(uint32_t(cz) + uint32_t(dz)));
                auto it = g.cells.find(key);
                if (it == g.cells.end()) continue;
                if (!visit(it->second)) return;
            }
}

}  // namespace

int PointGrid::indicesInRadius(const glm::vec3& p, float r, std::vector<uint32_t>& out, int maxCount) const {
    out.clear();
    if (!points || points->empty()) return 0;
    const float r2 = r * r;
    const size_t cap = maxCount > 0 ? size_t(maxCount) : 1;
    forCellsAround(*this, p, r, [&](const Run& run) {
        for (size_t s = run.first; s < size_t(run.first) + run.count; ++s) {
            const glm::vec3 d = filed[s] - p;
            if (d.x * d.x + d.y * d.y + d.z * d.z > r2) continue;  // NaN (hidden when filed) passes
            out.push_back(order[s]);
            if (out.size() >= cap) return false;
        }
        return true;
    });
    return int(out.size());
}

int PointGrid::pointsInRadius(const glm::vec3& p, float r, std::vector<glm::vec3>& out, int maxCount) const {
    out.clear();
    if (!points || points->empty()) return 0;
    const OctreePoint* pts = points->data();
    const size_t n = points->size();
    const float r2 = r * r;
    const size_t cap = maxCount > 0 ? size_t(maxCount) : 1;
    forCellsAround(*this, p, r, [&](const Run& run) {
        for (size_t s = run.first; s < size_t(run.first) + run.count; ++s) {
            const glm::vec3 d = filed[s] - p;
            if (!(r2 >= d.x * d.x + d.y * d.y + d.z * d.z)) continue;
            const uint32_t i = order[s];
            if (i >= n) continue;
            // Its current position decides (hidden or moved since the build).
            const float cx = pts[i].x - p.x, cy = pts[i].y - p.y, cz = pts[i].z - p.z;
            if (!(r2 >= cx * cx + cy * cy + cz * cz)) continue;
            out.emplace_back(pts[i].x, pts[i].y, pts[i].z);
            if (out.size() >= cap) return false;
        }
        return true;
    });
    return int(out.size());
}

float gridCellForBounds(const glm::vec3& lo, const glm::vec3& hi) {
    double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
    float c = float(std::sqrt(dx * dx + dy * dy + dz * dz) / 600.0);
    if (!(c >= 0.03f)) c = 0.03f;
    if (c > 2.0f) c = 2.0f;
    return c;
}

const PointGrid& CachedPointGrid::update(const LoadedOctree& cloud) {
    if (cloud.points.data() == builtData && cloud.points.size() == builtCount && grid.points && !grid.points->empty() &&
        grid.points == &cloud.points)
        return grid;
    grid.build(cloud.points, gridCellForBounds(cloud.boundsMin, cloud.boundsMax));
    builtData = cloud.points.data();
    builtCount = cloud.points.size();
    return grid;
}

bool PointGrid::nearestInRadius(const glm::vec3& p, float r, glm::vec3& out) const {
    if (!points || points->empty()) return false;
    const OctreePoint* pts = points->data();
    const size_t n = points->size();
    float best = r * r;
    bool found = false;
    forCellsAround(*this, p, r, [&](const Run& run) {
        for (size_t s = run.first; s < size_t(run.first) + run.count; ++s) {
            const uint32_t i = order[s];
            if (i >= n) continue;
            // The current position counts; a hidden (NaN) point never compares closer.
            const glm::vec3 q(pts[i].x, pts[i].y, pts[i].z);
            const glm::vec3 d = q - p;
            const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
            if (d2 < best) {
                best = d2;
                out = q;
                found = true;
            }
        }
        return true;
    });
    return found;
}

}  // namespace tolm
