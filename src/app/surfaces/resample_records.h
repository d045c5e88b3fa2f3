// The records the resample pipeline passes between its stages and threads: the grid frame,
// cell keys, the occupied-cell index with the kept lists, the output sample and the progress
// channel.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// The grid laid on the work plane, relative to the cloud origin: unit axes u, v, n (n up) and
// the cell size s.
struct GridFrame {
    glm::vec3 o{0.0f};
    glm::vec3 u{1, 0, 0}, v{0, 1, 0}, n{0, 0, 1};
    float s = 0.25f;

    float height(const glm::vec3& p) const { return glm::dot(p - o, n); }
    float planA(const glm::vec3& p) const { return glm::dot(p - o, u); }
    float planB(const glm::vec3& p) const { return glm::dot(p - o, v); }
    glm::vec3 cellCentre(int64_t i, int64_t j, float h) const {
        return o + (float(i) + 0.5f) * s * u + (float(j) + 0.5f) * s * v + h * n;
    }
};

// The frame of a work plane (origin and axes relative to the cloud origin, normalised here)
// with the spacing max(resSpacing, 0.01); a horizontal frame when no plane is active.
GridFrame makeGridFrame(const glm::vec3& origin, const glm::vec3& u, const glm::vec3& v, const glm::vec3& n,
                        float resSpacing);
GridFrame horizontalGridFrame(float resSpacing);

// Cell of p; false when the cell number does not fit 32 bits (or p is not finite).
bool cellOf(const GridFrame& f, const glm::vec3& p, int32_t& i, int32_t& j);

// Key of cell (i, j): i's low 32 bits high, j's low; sorts by i, then j, as unsigned.
inline uint64_t cellKey(int64_t i, int64_t j) {
    return (uint64_t(uint32_t(i)) << 32) | uint64_t(uint32_t(j));
}
inline int32_t cellKeyI(uint64_t k) {
    return int32_t(uint32_t(k >> 32));
}
inline int32_t cellKeyJ(uint64_t k) {
    return int32_t(uint32_t(k));
}

// The occupied cells of one run: sorted keys; per cell its run of point indices.
struct CellIndex {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> starts, counts;
    std::vector<uint32_t> pointIdx;

    // Cell number of (i, j), or -1 when the cell holds no selected point.
    int64_t find(int64_t i, int64_t j) const {
        uint64_t k = cellKey(i, j);
        auto it = std::lower_bound(keys.begin(), keys.end(), k);
        return (it == keys.end() || *it != k) ? -1 : int64_t(it - keys.begin());
    }
};

// Per cell number, the points that survived the outlier tests (fitting modes only).
struct KeptLists {
    std::vector<uint32_t> idx;
    std::vector<uint32_t> start, count;
};

// One output sample of the resample; the first 16 bytes have the layout of a cloud point.
struct ResPoint {
    float x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0;
    int64_t i = 0, j = 0;
    uint8_t limitPoint = 0;
    uint8_t interpolated = 0;
    uint8_t water = 0;
    uint8_t edge = 0;
    uint8_t rim = 0;
    uint8_t vertical = 0;
    uint8_t topEdge = 0;
    float height = 0;
    float uphill[2] = {0, 0};

    glm::vec3 pos() const { return {x, y, z}; }
    void setPos(const glm::vec3& p) { x = p.x, y = p.y, z = p.z; }
    bool measured() const { return !interpolated && !water && !limitPoint; }
};

// Progress and cancel channel of a resample or surface job. The counters and the status text
// are written by the job's thread and read by the GUI thread after the job is done.
struct JobProgress {
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancel{false};
    std::string status;
    uint32_t recoveredCells = 0;
    uint32_t interpolatedPoints = 0;
    uint32_t waterPoints = 0;
    uint32_t waterBodies = 0;
    uint32_t rimCells = 0;
    uint32_t mergedSamples = 0;
    uint32_t topEdgeSamples = 0;
    float base = 0.0f;
    float span = 1.0f;

    void report(float f) { progress.store(base + f * span); }
    bool cancelled() const { return cancel.load(); }
};

// A limit line (a selected drawing line), relative to the cloud origin.
struct LimitSegment {
    glm::vec3 a{0.0f}, b{0.0f};
};

// Whether the segments close into one loop by themselves: their ends weld (within the loop
// tolerance of the drawing's face loops) so that no end dangles and one walk visits every
// segment and returns to its start. Fewer than 3 segments never do.
bool linesFormClosedLoop(const std::vector<LimitSegment>& segments);

}  // namespace tolm
