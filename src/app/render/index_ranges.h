// Runs of point indices and the copies that bring a cloud's GPU copy up to date: which runs
// changed, how they are cut into staging-sized copy commands, and the queue of changed points
// the VR viewer reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolm {

class VrShared;
struct PointVertex;

// A run of point indices; lists are ascending and never overlap.
struct IndexRange {
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const IndexRange&) const = default;
};

// Transfer limits of the GPU copy.
constexpr uint64_t kStagingMaxBytes = 64ull << 20;
constexpr uint64_t kStagingMinBytes = 4ull << 20;
constexpr uint64_t kUploadStepBytes = 256ull << 20;
constexpr uint32_t kRunMaxGap = 256;
constexpr size_t kMaxRuns = 65536;
constexpr uint32_t kMaxCopyRegions = 2048;

// Runs of ascending indices, bridging gaps of up to maxGap; false for an index smaller than its
// predecessor or more than maxRanges runs.
bool indexRanges(const uint32_t* indices, size_t count, uint32_t maxGap, size_t maxRanges,
                 std::vector<IndexRange>& out);
// The same step for one index (no order check).
bool addIndexToRanges(std::vector<IndexRange>& list, uint32_t index, uint32_t maxGap, size_t maxRanges);
// Appends ascending runs that start at or after the list's last run, bridging gaps.
bool appendRanges(std::vector<IndexRange>& list, const std::vector<IndexRange>& more, uint32_t maxGap,
                  size_t maxRanges);
uint64_t rangeTotal(const std::vector<IndexRange>& list);

// One copy region of a staging buffer into the GPU copy, in bytes.
struct CopyRegion {
    uint64_t source = 0;       // offset in the staging buffer
    uint64_t destination = 0;  // offset in the GPU copy (and in the point array)
    uint64_t size = 0;
    bool operator==(const CopyRegion&) const = default;
};
struct CopyChunk {
    std::vector<CopyRegion> regions;
    uint64_t stagingBytes = 0;
};
// Cuts the runs into chunks of at most maxBytes and maxRegions; a run longer than a chunk is
// split across chunks; chunks are never empty.
std::vector<CopyChunk> planRangeCopies(const std::vector<IndexRange>& runs, uint64_t elementSize,
                                       uint64_t maxBytes, uint32_t maxRegions);

// Staging sizes to try, largest first: min(bytes, 64 MiB) halved while at least
// min(bytes, 4 MiB).
std::vector<uint64_t> stagingSizesToTry(uint64_t bytes);

// The runs of visible points (x not NaN) of a point array, hidden gaps of up to 256 points
// bridged, scanned on several threads. False when there would be more than 65536 runs.
bool visiblePointRuns(const PointVertex* points, size_t count, std::vector<IndexRange>& out);

// Whether a refresh of the visible runs is worth it over a whole copy (at most 85 %), and a
// copy of changed points over a whole refresh (at most half).
inline bool visibleRunsWorthIt(uint64_t runTotal, uint64_t points) {
    return runTotal * 100 <= points * 85;
}
inline bool changedRunsWorthIt(uint64_t runTotal, uint64_t points) {
    return runTotal * 2 <= points;
}

// Queues changed point indices for the VR viewer; beyond max(4096, points / 8) queued indices
// (or with all) the queue becomes one full-refresh flag. The revision is raised every time.
void markPointsChanged(VrShared& shared, size_t pointCount, const uint32_t* indices, size_t count, bool all);

}  // namespace tolm
