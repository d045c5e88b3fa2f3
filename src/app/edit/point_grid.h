// A hash grid over a cloud's float points: radius queries without scanning the cloud. Cells
// are cubes keyed by three 21-bit cell numbers; hidden points file under key 0 and stay where
// they were filed when points are hidden later, so index queries may return hidden points.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Bound on the points one radius query of the view's tools returns.
constexpr int kGridQueryMax = 0x400000;

struct PointGrid {
    const std::vector<OctreePoint>* points = nullptr;  // not owned
    float cell = 1.0f;
    float invCell = 1.0f;
    // Cell key -> its run [first, first + count) of `order`: the point indices of the cell in
    // ascending order, one array for the whole grid. `filed` holds each entry's position as it
    // was at the build, so a query reads one contiguous run per cell instead of the scattered
    // point array.
    struct Run {
        uint32_t first = 0, count = 0;
    };
    // Cell key -> run, open addressing in one array: a query's lookups each touch one slot
    // instead of a bucket and a node. Runs follow the cells' (z, y, x) order, so the cells of a
    // row lie side by side in `order` and `filed`.
    struct CellTable {
        struct Slot {
            uint64_t key = 0;
            Run run;  // count 0: empty slot (every filed cell holds a point)
        };
        std::vector<Slot> slots;
        uint64_t mask = 0;
        size_t used = 0;
        size_t size() const { return used; }
        const Run* find(uint64_t key) const;
        Run& insert(uint64_t key);  // the cell's run, made empty-counted when new
        void clear(size_t expected);
    };
    CellTable cells;
    // The occupied cells by (z, y, x): a query reaching far more cells than exist walks these
    // instead of looking up every cell of its cube (a wide brush would look up millions).
    struct Cell {
        int32_t cz = 0, cy = 0, cx = 0;
        Run run;
    };
    std::vector<Cell> occupied;
    std::vector<uint32_t> order;
    std::vector<glm::vec3> filed;

    void build(const std::vector<OctreePoint>& pts, float cellSize);
    // Indices of points within r of p as filed (cell order, then ascending); points hidden since
    // the build may be among them (callers test x for NaN), those hidden before it always are.
    // Stops once out holds maxCount.
    int indicesInRadius(const glm::vec3& p, float r, std::vector<uint32_t>& out, int maxCount) const;
    // The same points in the same order, spread over calls: visits the cells from the cell
    // ordinal `from` on, stops after the cell in which out reached maxCount, and returns the
    // ordinal to resume at (0 once the last cell was visited). out is cleared first.
    size_t indicesInRadiusFrom(const glm::vec3& p, float r, std::vector<uint32_t>& out, size_t maxCount,
                               size_t from) const;
    // Positions of visible points within r of p, same order and bound.
    int pointsInRadius(const glm::vec3& p, float r, std::vector<glm::vec3>& out, int maxCount) const;
    // The visible point strictly closer to p than r and nearest to it (the first found among
    // equals); false when there is none.
    bool nearestInRadius(const glm::vec3& p, float r, glm::vec3& out) const;
};

// Cell number of one coordinate; NaN or out of 32-bit range gives INT32_MIN.
int32_t gridCellCoord(float v, float invCell);
uint64_t gridCellKey(int32_t cx, int32_t cy, int32_t cz);

// The view's cell edge for a cloud: diagonal / 600, held to [0.03, 2] m.
float gridCellForBounds(const glm::vec3& boundsMin, const glm::vec3& boundsMax);

// A grid kept for one point array, rebuilt only when the array's storage or size changed.
struct CachedPointGrid {
    PointGrid grid;
    const OctreePoint* builtData = nullptr;
    size_t builtCount = 0;
    // Brings the grid up to date for the cloud; returns it.
    const PointGrid& update(const LoadedOctree& cloud);
    void reset() { *this = CachedPointGrid(); }
};

}  // namespace tolm
