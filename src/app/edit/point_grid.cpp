// The point hash grid: one pass to build, a block of cells per query.
#include "edit/point_grid.h"

#include "edit/parallel_for.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

namespace {

constexpr int32_t kGridFieldHalf = 1 << 20;

// One 21-bit field of a key, sign-extended back to a cell number.
int32_t gridKeyField(uint64_t key, int shift) {
    return int32_t(uint32_t((key >> shift) & 0x1FFFFF) << 11) >> 11;
}

// A cell number as its key keeps it (the low 21 bits, sign-extended).
int32_t gridWrap(int64_t v) {
    return int32_t(uint32_t(uint64_t(v) & 0x1FFFFF) << 11) >> 11;
}

}  // namespace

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
    occupied.clear();
    occupied.reserve(cells.size());
    for (const auto& [key, run] : cells)
        occupied.push_back({gridKeyField(key, 42), gridKeyField(key, 21), gridKeyField(key, 0), run});
    std::sort(occupied.begin(), occupied.end(), [](const Cell& a, const Cell& b) {
        return a.cz != b.cz ? a.cz < b.cz : a.cy != b.cy ? a.cy < b.cy : a.cx < b.cx;
    });
}

namespace {

// Visits the cells around p in (dz, dy, dx) order; visit returns false to stop.
template <class Visit>
void forCellsAround(const PointGrid& g, const glm::vec3& p, float r, Visit&& visit) {
    double rc = std::ceil(double(r) * double(g.invCell));
    int R = rc >= 1.0 ? (rc > 1.0e6 ? 1000000 : int(rc)) : 1;
    int32_t cx = gridCellCoord(p.x, g.invCell), cy = gridCellCoord(p.y, g.invCell),
            cz = gridCellCoord(p.z, g.invCell);
    const double side = 2.0 * double(R) + 1.0;
    if (side * side * side > double(g.occupied.size())) {
        // Fewer cells exist than the cube holds: take the occupied ones within R of p's cell,
        // visited in the cube walk's (dz, dy, dx) order so capped queries keep the same points.
        const int32_t qx = gridWrap(cx), qy = gridWrap(cy), qz = gridWrap(cz);
        auto first = g.occupied.begin(), last = g.occupied.end();
        const bool noWrap = int64_t(qz) - R >= -kGridFieldHalf && int64_t(qz) + R < kGridFieldHalf;
        if (noWrap) {
            first = std::lower_bound(first, last, qz - R,
                                     [](const PointGrid::Cell& c, int32_t z) { return c.cz < z; });
            last = std::upper_bound(first, last, qz + R,
                                    [](int32_t z, const PointGrid::Cell& c) { return z < c.cz; });
        }
        struct Hit {
            int32_t dz, dy, dx;
            const PointGrid::Run* run;
        };
        std::vector<Hit> hits;
        for (auto it = first; it != last; ++it) {
            const int32_t dz = gridWrap(int64_t(it->cz) - qz), dy = gridWrap(int64_t(it->cy) - qy),
                          dx = gridWrap(int64_t(it->cx) - qx);
            if (std::abs(dz) <= R && std::abs(dy) <= R && std::abs(dx) <= R) hits.push_back({dz, dy, dx, &it->run});
        }
        auto before = [](const Hit& a, const Hit& b) {
            return a.dz != b.dz ? a.dz < b.dz : a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
        };
        if (!std::is_sorted(hits.begin(), hits.end(), before)) std::sort(hits.begin(), hits.end(), before);
        for (const Hit& h : hits)
            if (!visit(*h.run)) return;
        return;
    }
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

size_t PointGrid::indicesInRadiusFrom(const glm::vec3& p, float r, std::vector<uint32_t>& out, size_t maxCount,
                                      size_t from) const {
    out.clear();
    if (!points || points->empty()) return 0;
    const float r2 = r * r;
    const size_t cap = std::max<size_t>(maxCount, 1);
    size_t ordinal = 0, next = 0;
    forCellsAround(*this, p, r, [&](const Run& run) {
        if (ordinal++ < from) return true;
        for (size_t s = run.first; s < size_t(run.first) + run.count; ++s) {
            const glm::vec3 d = filed[s] - p;
            if (d.x * d.x + d.y * d.y + d.z * d.z > r2) continue;  // NaN (hidden when filed) passes
            out.push_back(order[s]);
        }
        if (out.size() < cap) return true;
        next = ordinal;
        return false;
    });
    return next;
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
