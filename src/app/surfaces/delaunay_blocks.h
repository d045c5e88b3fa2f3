// Delaunay triangulation of many points in blocks: the points are cut into cells, each cell is
// triangulated on its own (in parallel), and the triangles near the cuts are found again from
// the points around them, so the result is the triangulation of all the points at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

// A half-edge's twin on the hull, and the next half-edge of a triangle.
inline constexpr uint32_t kNoHalfedge = 0xFFFFFFFFu;
inline uint32_t nextHalfedge(uint32_t e) {
    return e - e % 3 + (e + 1) % 3;
}

// From this many points delaunay2d works in blocks; below, one sweep is faster.
inline constexpr size_t kBlockSplitMinPoints = size_t(1) << 17;

// The sweep itself over n points at xy (x, y pairs): triangles as delaunay2d gives them and,
// when asked, each half-edge's twin (kNoHalfedge on the hull), both indexed by half-edge.
std::vector<uint32_t> sweepDelaunay(const double* xy, uint32_t n, std::vector<uint32_t>* halfedges);

// Work memory of one sweep, kept by a thread from sweep to sweep (fresh memory is slow to come
// by: the kernel clears every page it hands out). Each buffer only grows.
struct SweepScratch {
    struct Order {
        double dist;
        uint32_t id;
    };
    struct HullLink {
        uint32_t prev, next, tri;
    };
    std::vector<Order> order, spare;
    std::vector<uint32_t> radixCounts;
    std::vector<double> sxy;
    std::vector<HullLink> hull;
    std::vector<uint32_t> hash, flipStack;
    std::vector<uint32_t> triangles, halfedges;  // the last sweep's, [0, used) of each
    size_t used = 0;
    uint32_t swept = 0;  // points in the sweep order: sxy and order[0, swept)
    std::vector<uint8_t> keptFlags, marks;  // for the block run's use
    std::vector<uint32_t> ids;
};
// sweepDelaunay into the scratch's triangles and halfedges; inSweepOrder leaves the triangles
// indexing the sweep's own copy of the points (sxy; order[k].id is the input index), which
// lies in cache while the sweep's neighbourhoods are read.
void sweepInto(const double* xy, uint32_t n, SweepScratch& scratch, bool inSweepOrder = false);

// What a block run did, for tests and benches.
struct BlockRunInfo {
    size_t cells = 0;         // cells with points
    size_t seamPoints = 0;    // points triangulated again around the cuts
    bool fellBack = false;    // the seams did not fit (cocircular points): one sweep over all
};

// delaunay2d's result built in blocks; cells 0 picks the count from the points and the cores.
std::vector<uint32_t> delaunay2dInBlocks(const std::vector<glm::dvec2>& points, size_t cells,
                                         BlockRunInfo* info = nullptr);

}  // namespace tolm
