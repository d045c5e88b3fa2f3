// Cells of a point hash wider than the search radius: a query visits its own cell and only the
// neighbours that a point within the radius can lie in (usually none), instead of all 27.
#pragma once

#include <cmath>
#include <cstdint>

#include <glm/vec3.hpp>

namespace tolm {

// Cell coordinate of v in cells of the given size: the floor of v / cell, without a call into
// the maths library (big batches look up millions of cells).
inline int64_t cellOf(double v, double cell) {
    const double t = v / cell;
    const int64_t i = int64_t(t);
    return i - int64_t(t < double(i));
}

// A well-mixed hash of a cell's coordinates.
inline uint64_t cellHash(int64_t x, int64_t y, int64_t z) {
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(z) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// fn(x, y, z) for p's cell and each neighbour holding points within radius of p (cell >= radius).
template <class Fn>
void forCellsWithin(const glm::dvec3& p, double cell, double radius, Fn&& fn) {
    // A little slack: the set visited may grow, never miss a cell.
    const double reach = radius * 1.001 + 1e-12;
    int64_t c[3] = {0, 0, 0};
    int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        c[a] = cellOf(p[a], cell);
        const double off = p[a] - double(c[a]) * cell;
        lo[a] = off <= reach ? -1 : 0;
        hi[a] = cell - off <= reach ? 1 : 0;
    }
    for (int dx = lo[0]; dx <= hi[0]; ++dx)
        for (int dy = lo[1]; dy <= hi[1]; ++dy)
            for (int dz = lo[2]; dz <= hi[2]; ++dz) fn(c[0] + dx, c[1] + dy, c[2] + dz);
}

}  // namespace tolm
