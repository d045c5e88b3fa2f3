// The registration engines' spatial hash of a float x, y, z array: points grouped by voxel
// in an open-addressing table, with nearest-point and radius queries.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mix64.h"

namespace tolm {

// Voxel coordinates are kept to 21 bits an axis: |i| at most 2^20 - 1.
constexpr int64_t kVoxelKeyLimit = 1048575;
constexpr uint64_t kVoxelEmptyKey = ~uint64_t(0);

// Voxel coordinate of one float coordinate; false when it lies outside the key range (NaN
// and infinities included).
bool voxelCoord(float v, double inv, int64_t& out);

// Key of a voxel: each coordinate offset by 2^20 and wrapped modulo 2^21 (the mathematical
// modulo, so far negative coordinates wrap like far positive ones instead of spilling into the
// next field). Distinct inside the key range.
inline uint64_t voxelKey(int64_t ix, int64_t iy, int64_t iz) {
    constexpr uint64_t m = (uint64_t(1) << 21) - 1;
    return ((uint64_t(ix + 1048576) & m) << 42) | ((uint64_t(iy + 1048576) & m) << 21) | (uint64_t(iz + 1048576) & m);
}

// The cell coordinates of a key, each field minus 2^20.
inline void unpackVoxelKey(uint64_t key, int64_t& ix, int64_t& iy, int64_t& iz) {
    constexpr uint64_t m = (uint64_t(1) << 21) - 1;
    ix = int64_t((key >> 42) & m) - 1048576;
    iy = int64_t((key >> 21) & m) - 1048576;
    iz = int64_t(key & m) - 1048576;
}

// A point's own draw from the bits of its coordinates (-0 read as 0): the same point draws the
// same number wherever it stands in an array, so a sample taken by draws keeps the same points
// whatever order a cloud comes in.
inline uint64_t pointDraw(float x, float y, float z) {
    const float v[3] = {x + 0.0f, y + 0.0f, z + 0.0f};
    uint32_t b[3];
    std::memcpy(b, v, sizeof b);
    return mix64(((uint64_t(b[0]) << 32) | b[1]) ^ mix64(uint64_t(b[2]) + 0x9e3779b97f4a7c15ull));
}

// A point's draw for thinning a whole scan before the engines draw their own samples from the
// points kept (by pointDraw): a draw apart from pointDraw, so that a sample drawn again keeps the
// share it asks for. With pointDraw for both, every point kept draws below the first limit, and
// a second sample asking a larger share of them than the first kept takes them all: a 20 M-point
// scan's 600,000 search points all went into its free-space sample of 20,000.
inline uint64_t thinningDraw(float x, float y, float z) { return mix64(pointDraw(x, y, z) + 0x632be59bd9b4e019ull); }

// The draw at or below which a point is kept to keep about want of n points: every point when
// n is not above want.
inline uint64_t pointDrawLimit(uint64_t n, uint64_t want) {
    if (want >= n) return ~uint64_t(0);
    const double limit = double(want) / double(n) * 18446744073709551616.0;
    return limit >= 18446744073709549568.0 ? ~uint64_t(0) : uint64_t(limit);
}

struct VoxelHash {
    double cell = 1.0;                           // voxel edge, at least 1e-4
    // A slot's run of points: its first position in order and its count, side by side, so that a
    // probe that finds its voxel reads one cache line for both.
    struct Run {
        uint32_t start = 0, count = 0;
    };
    std::vector<uint64_t> keys;                  // power-of-two table; kVoxelEmptyKey marks an empty slot
    std::vector<Run> runs;                       // per slot
    std::vector<uint32_t> order;                 // hashed point indices grouped by voxel
    std::vector<float> sortedXyz;                // their x, y, z in the same order
    const std::vector<float>* points = nullptr;  // not owned; must outlive the hash
    uint64_t voxels = 0;                         // occupied voxels
    // The occupied voxels as bits over their bounding box (x fastest, from boxLo, boxDim cells
    // an axis), kept when the box is small enough for them (occupiedBitsKept): most voxels a
    // query's ring meets are empty, and a bit tells so without a probe of the table. Empty when
    // not kept.
    std::vector<uint64_t> occupied;
    int64_t boxLo[3] = {0, 0, 0};
    uint64_t boxDim[3] = {0, 0, 0};
    // With the bits: the voxels next to an occupied one or occupied themselves, over the box
    // grown by a voxel each side (from boxLo - 1, boxDim + 2 cells an axis). Half an ICP's
    // queries find no point within their radius, and where the radius stays within a voxel a
    // bit tells so without a walk of the 27 voxels around the query.
    std::vector<uint64_t> nearOccupied;
    // With the bits: the occupied voxels' runs in the bits' order, and per word of the bits the
    // voxels of the words before it. A voxel's run is then found by its bit's rank, and voxels
    // side by side have their runs and points side by side, where a probe of the table meets a
    // slot anywhere in it.
    std::vector<Run> boxRuns;
    std::vector<uint32_t> boxRank;

    // Rebuilds the hash over pts (kept by pointer). Points with a NaN x or a voxel outside
    // the key range are not hashed.
    void build(const std::vector<float>& pts, double cellSize);

    // Index of the nearest point strictly within radius, or -1; *sqDist gets its squared
    // distance (radius² when none). Equal distances: the voxel visited first (dz, dy, dx
    // ascending), then the lower index.
    int32_t nearest(float x, float y, float z, double radius, float* sqDist = nullptr) const;

    // Appends every point within radius (inclusive), in visiting order.
    void radiusSearch(float x, float y, float z, double radius, std::vector<uint32_t>& out) const;

    // Slot of a key, or -1 when the voxel is empty.
    int64_t findSlot(uint64_t key) const;

    // Whether no voxel next to (vx, vy, vz), nor it, holds a point (false when not known).
    bool nothingNear(int64_t vx, int64_t vy, int64_t vz) const {
        if (nearOccupied.empty()) return false;
        const uint64_t ux = uint64_t(vx - boxLo[0] + 1), uy = uint64_t(vy - boxLo[1] + 1), uz = uint64_t(vz - boxLo[2] + 1);
        const uint64_t dx = boxDim[0] + 2, dy = boxDim[1] + 2, dz = boxDim[2] + 2;
        if (ux >= dx || uy >= dy || uz >= dz) return true;
        const uint64_t bit = ux + dx * (uy + dy * uz);
        return !((nearOccupied[bit >> 6] >> (bit & 63)) & 1u);
    }

    // The run of the voxel at (vx, vy, vz), inside the key range, or null when it is empty.
    const Run* voxelRun(int64_t vx, int64_t vy, int64_t vz) const {
        if (occupied.empty()) {
            const int64_t s = findSlot(voxelKey(vx, vy, vz));
            return s < 0 ? nullptr : &runs[size_t(s)];
        }
        const uint64_t ux = uint64_t(vx - boxLo[0]), uy = uint64_t(vy - boxLo[1]), uz = uint64_t(vz - boxLo[2]);
        if (ux >= boxDim[0] || uy >= boxDim[1] || uz >= boxDim[2]) return nullptr;
        const uint64_t bit = ux + boxDim[0] * (uy + boxDim[1] * uz);
        const uint64_t word = occupied[bit >> 6], below = (uint64_t(1) << (bit & 63)) - 1;
        if (!((word >> (bit & 63)) & 1u)) return nullptr;
        return &boxRuns[boxRank[bit >> 6] + bitCount(word & below)];
    }

    // Set bits of a word (the machine's count instruction is not assumed).
    static uint32_t bitCount(uint64_t v) {
        v = v - ((v >> 1) & 0x5555555555555555ull);
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return uint32_t((v * 0x0101010101010101ull) >> 56);
    }
};

}  // namespace tolm
