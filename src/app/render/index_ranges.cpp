/*
 * Builds ascending runs of point indices, cuts them into staging-sized copy regions, and queues
 * changed indices for the VR viewer under a mutex. Run lists grow only at their last run, so input
 * has to arrive in ascending order. The visibility scan gives each worker its own list and joins
 * them in worker order. When a run builder returns false, its output is only partly filled and
 * must not be used.
 */
#include "render/index_ranges.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "edit/parallel_for.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

uint64_t runEnd(const IndexRange& r) {
    // Summed in 64 bits: a run holding only index 4294967295 ends at 4294967296, which would wrap
    // to 0 in 32 bits.
    return uint64_t(r.first) + r.count;
}

// Extends the last run to cover v when v lies within the gap; false when v needs a new run.
bool extendLastRun(std::vector<IndexRange>& list, uint32_t v, uint32_t maxGap) {
    if (list.empty()) return false;
    IndexRange& last = list.back();
    uint64_t end = runEnd(last);
    // With maxGap 2, a run of 3 to 5 ends at 6: index 8 joins it and makes count 6, while 9 needs
    // a new run. Relies on v not lying before the last run.
    if (uint64_t(v) > end + maxGap) return false;
    if (uint64_t(v) >= end) last.count = v - last.first + 1;
    return true;
}

}  // namespace

bool addIndexToRanges(std::vector<IndexRange>& list, uint32_t index, uint32_t maxGap, size_t maxRanges) {
    // Tried before the limit check, so a full list still takes indices that reach its last run.
    if (extendLastRun(list, index, maxGap)) return true;
    if (list.size() >= maxRanges) return false;
    list.push_back({index, 1});
    return true;
}

bool indexRanges(const uint32_t* indices, size_t count, uint32_t maxGap, size_t maxRanges,
                 std::vector<IndexRange>& out) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && indices[i] < indices[i - 1]) return false;
        if (!addIndexToRanges(out, indices[i], maxGap, maxRanges)) return false;
    }
    return true;
}

bool appendRanges(std::vector<IndexRange>& list, const std::vector<IndexRange>& more, uint32_t maxGap,
                  size_t maxRanges) {
    for (const IndexRange& q : more) {
        if (!list.empty() && uint64_t(q.first) <= runEnd(list.back()) + maxGap) {
            IndexRange& last = list.back();
            // A run that ends inside the last one must not shorten it.
            if (runEnd(q) > runEnd(last)) last.count = uint32_t(runEnd(q) - last.first);
            continue;
        }
        if (list.size() >= maxRanges) return false;
        list.push_back(q);
    }
    return true;
}

uint64_t rangeTotal(const std::vector<IndexRange>& list) {
    uint64_t t = 0;
    for (const IndexRange& r : list) t += r.count;
    return t;
}

std::vector<CopyChunk> planRangeCopies(const std::vector<IndexRange>& runs, uint64_t e, uint64_t maxBytes,
                                       uint32_t maxRegions) {
    std::vector<CopyChunk> chunks;
    // Counted in whole elements, so no element is split between chunks; an element size of 0
    // yields an empty plan.
    const uint64_t capacity = e ? maxBytes / e : 0;
    if (capacity == 0 || maxRegions == 0) return chunks;
    CopyChunk cur;
    uint64_t used = 0;
    for (const IndexRange& r : runs) {
        uint64_t pos = 0;
        while (pos < r.count) {
            // Flushing first keeps take at 1 or more. With capacity 4, runs 0-2 and 10-12 become
            // one chunk of 0-2 and 10, then one of 11-12.
            if (used == capacity || cur.regions.size() == maxRegions) {
                cur.stagingBytes = used * e;
                chunks.push_back(std::move(cur));
                cur = CopyChunk{};
                used = 0;
            }
            uint64_t take = std::min(capacity - used, uint64_t(r.count) - pos);
            cur.regions.push_back({used * e, (uint64_t(r.first) + pos) * e, take * e});
            used += take;
            pos += take;
        }
    }
    if (!cur.regions.empty()) {
        cur.stagingBytes = used * e;
        chunks.push_back(std::move(cur));
    }
    return chunks;
}

std::vector<uint64_t> stagingSizesToTry(uint64_t bytes) {
    std::vector<uint64_t> sizes;
    const uint64_t floor = std::min(bytes, kStagingMinBytes);
    // 10 MiB gives 10 and 5 MiB; 1 MiB gives itself alone. The s > 0 test ends the loop when bytes
    // is 0.
    for (uint64_t s = std::min(bytes, kStagingMaxBytes); s >= floor && s > 0; s /= 2) sizes.push_back(s);
    return sizes;
}

bool visiblePointRuns(const PointVertex* points, size_t count, std::vector<IndexRange>& out) {
    out.clear();
    if (count > UINT32_MAX) return false;  // indices are 32-bit: the caller copies everything
    const size_t workers = workerCountFor(count);
    std::vector<std::vector<IndexRange>> lists(workers);
    // Bytes, not vector<bool>, whose packed bits threads could not write independently.
    std::vector<uint8_t> failed(workers, 0);
    parallelFor(count, workers, [&](size_t w, size_t begin, size_t end) {
        std::vector<IndexRange>& mine = lists[w];
        for (size_t i = begin; i < end; ++i) {
            if (std::isnan(points[i].x)) continue;
            if (!addIndexToRanges(mine, uint32_t(i), kRunMaxGap, kMaxRuns)) {
                failed[w] = 1;
                return;
            }
        }
    });
    for (size_t w = 0; w < workers; ++w)
        if (failed[w] || !appendRanges(out, lists[w], kRunMaxGap, kMaxRuns)) return false;
    return true;
}

void markPointsChanged(VrShared& shared, size_t pointCount, const uint32_t* indices, size_t count, bool all) {
    {
        std::lock_guard<std::mutex> g(shared.pointChanges.mutex);
        const size_t cap = std::max<size_t>(4096, pointCount / 8);
        std::vector<uint32_t>& queue = shared.pointChanges.indices;
        if (!all && count <= cap && queue.size() + count <= cap) {
            // A pending full refresh already covers these indices.
            if (!shared.pointChanges.fullRefresh) queue.insert(queue.end(), indices, indices + count);
        } else {
            shared.pointChanges.fullRefresh = true;
            queue.clear();
            queue.shrink_to_fit();
        }
    }
    // Raised after the queue is updated, so a reader that sees the new revision finds the change
    // there.
    shared.pointChangeRevision.fetch_add(1);
}

}  // namespace tolm
