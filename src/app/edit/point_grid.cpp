// The point hash grid: one pass to build, a block of cells per query.
#include "edit/point_grid.h"

#include "common/mix64.h"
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

void PointGrid::CellTable::clear(size_t expected) {
    size_t cap = 1024;
    while (cap < 2 * expected) cap *= 2;
    slots.assign(cap, Slot());
    mask = cap - 1;
    used = 0;
}

const PointGrid::Run* PointGrid::CellTable::find(uint64_t key) const {
    if (slots.empty()) return nullptr;
    for (uint64_t i = mix64(key) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots[i];
        if (s.run.count == 0) return nullptr;
        if (s.key == key) return &s.run;
    }
}

PointGrid::Run& PointGrid::CellTable::insert(uint64_t key) {
    if (!slots.empty()) {
        for (uint64_t i = mix64(key) & mask; slots[i].run.count != 0; i = (i + 1) & mask)
            if (slots[i].key == key) return slots[i].run;
    }
    if (slots.empty() || 2 * (used + 1) > slots.size()) {
        // Grow at half full: probes stay short.
        std::vector<Slot> old = std::move(slots);
        slots.assign(std::max<size_t>(1024, old.size() * 2), Slot());
        mask = slots.size() - 1;
        for (const Slot& s : old) {
            if (s.run.count == 0) continue;
            uint64_t i = mix64(s.key) & mask;
            while (slots[i].run.count != 0) i = (i + 1) & mask;
            slots[i] = s;
        }
    }
    uint64_t i = mix64(key) & mask;
    while (slots[i].run.count != 0) i = (i + 1) & mask;
    ++used;
    slots[i].key = key;
    return slots[i].run;
}

void PointGrid::build(const std::vector<OctreePoint>& pts, float cellSize) {
    cell = cellSize > 1e-6f ? cellSize : 1.0f;
    invCell = 1.0f / cell;
    points = &pts;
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
    // Count per cell; a new slot's count turns 1 at once, so it never reads as empty.
    // Neighbouring points mostly share a cell (clouds come in spatial blocks): the last cell's
    // run is reused without a probe.
    cells.clear(0);
    for (size_t i = 0; i < n;) {
        const uint64_t key = keys[i];
        size_t j = i + 1;
        while (j < n && keys[j] == key) ++j;
        cells.insert(key).count += uint32_t(j - i);
        i = j;
    }
    // Runs in (z, y, x) order: a query's row of cells reads one stretch of memory.
    occupied.clear();
    occupied.reserve(cells.size());
    for (const CellTable::Slot& s : cells.slots)
        if (s.run.count != 0)
            occupied.push_back({gridKeyField(s.key, 42), gridKeyField(s.key, 21), gridKeyField(s.key, 0), s.run});
    std::sort(occupied.begin(), occupied.end(), [](const Cell& a, const Cell& b) {
        return a.cz != b.cz ? a.cz < b.cz : a.cy != b.cy ? a.cy < b.cy : a.cx < b.cx;
    });
    uint32_t at = 0;
    for (Cell& c : occupied) {
        c.run.first = at;
        at += c.run.count;
        cells.insert(gridCellKey(c.cx, c.cy, c.cz)).first = c.run.first;
    }
    // Fill each run in ascending index order (a cursor per slot).
    std::vector<uint32_t> fill(cells.slots.size(), 0);
    order.resize(n);
    filed.resize(n);
    uint64_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || keys[i] != keys[i - 1]) {
            k = mix64(keys[i]) & cells.mask;
            while (cells.slots[k].key != keys[i]) k = (k + 1) & cells.mask;
        }
        const size_t slot = size_t(cells.slots[k].run.first) + fill[k]++;
        order[slot] = uint32_t(i);
        filed[slot] = glm::vec3(pts[i].x, pts[i].y, pts[i].z);
    }
}

namespace {

// The cells of the box around a query's sphere, its radius widened a hair so float rounding of
// the points' distance test never meets a cell left out; invalid for a NaN or far-out query.
struct GridQueryBox {
    bool valid = false;
    double reach = 0.0, cells = 0.0;
    int64_t lo[3] = {}, hi[3] = {};
};

GridQueryBox gridQueryBox(const glm::vec3& p, float r, float invCell) {
    GridQueryBox b;
    const double m = std::max({std::fabs(double(p.x)), std::fabs(double(p.y)), std::fabs(double(p.z))});
    b.reach = double(r) * (1.0 + 1e-5) + m * 1e-6 + 1e-9;
    if (!(r >= 0.0f) || !std::isfinite(b.reach)) return b;
    const double inv = double(invCell);
    b.cells = 1.0;
    for (int a = 0; a < 3; ++a) {
        const double lo = std::floor((double(p[a]) - b.reach) * inv), hi = std::floor((double(p[a]) + b.reach) * inv);
        if (!(lo >= -2147483648.0 && hi <= 2147483647.0)) return b;
        b.lo[a] = int64_t(lo), b.hi[a] = int64_t(hi);
        b.cells *= hi - lo + 1.0;
    }
    b.valid = true;
    return b;
}

// Visits the cells around p in (dz, dy, dx) order; visit returns false to stop.
template <class Visit>
void forCellsAround(const PointGrid& g, const glm::vec3& p, float r, Visit&& visit) {
    double rc = std::ceil(double(r) * double(g.invCell));
    int R = rc >= 1.0 ? (rc > 1.0e6 ? 1000000 : int(rc)) : 1;
    int32_t cx = gridCellCoord(p.x, g.invCell), cy = gridCellCoord(p.y, g.invCell),
            cz = gridCellCoord(p.z, g.invCell);
    const double side = 2.0 * double(R) + 1.0;
    const GridQueryBox box = gridQueryBox(p, r, g.invCell);
    const double looked = box.valid ? box.cells : side * side * side;
    if (looked > double(g.occupied.size())) {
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
    if (!box.valid) {
        for (int dz = -R; dz <= R; ++dz)
            for (int dy = -R; dy <= R; ++dy)
                for (int dx = -R; dx <= R; ++dx) {
                    uint64_t key = gridCellKey(int32_t(uint32_t(cx) + uint32_t(dx)),
                                               int32_t(uint32_t(cy) + uint32_t(dy)), int32_t(uint32_t(cz) + uint32_t(dz)));
                    const PointGrid::Run* run = g.cells.find(key);
                    if (run && !visit(*run)) return;
                }
        return;
    }
    // Only the cells of the sphere's box, and of each row only the stretch its slice of the
    // sphere reaches: about a third of the cube's cells when the radius is near the cell edge.
    const double inv = double(g.invCell), edge = 1.0 / inv;
    auto gap = [edge](double v, int64_t c) {
        const double lo = double(c) * edge, hi = lo + edge;
        return v < lo ? lo - v : v > hi ? v - hi : 0.0;
    };
    const double reach2 = box.reach * box.reach;
    for (int64_t z = box.lo[2]; z <= box.hi[2]; ++z) {
        const double gz = gap(double(p.z), z), restZ = reach2 - gz * gz;
        if (restZ < 0.0) continue;
        for (int64_t y = box.lo[1]; y <= box.hi[1]; ++y) {
            const double gy = gap(double(p.y), y), rest = restZ - gy * gy;
            if (rest < 0.0) continue;
            const double rx = std::sqrt(rest);
            const int64_t x0 = std::max(box.lo[0], int64_t(std::floor((double(p.x) - rx) * inv)));
            const int64_t x1 = std::min(box.hi[0], int64_t(std::floor((double(p.x) + rx) * inv)));
            for (int64_t x = x0; x <= x1; ++x) {
                const PointGrid::Run* run = g.cells.find(gridCellKey(int32_t(x), int32_t(y), int32_t(z)));
                if (run && !visit(*run)) return;
            }
        }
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
