/*
 * Checks how sparse point indices become contiguous runs, and how the runs become buffer copies.
 * Nearby indices are bridged into one run, and a list that would pass the run limit is reported by
 * a false return. The plan then cuts runs to fit staging chunks, while the thresholds and the
 * change queue decide when a full refresh replaces a partial one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/index_ranges.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"

using tolm::IndexRange;

namespace {

// The list comes back even when indexRanges fails, so a caller that expects a failure must look at
// ok.
std::vector<IndexRange> runsOf(std::vector<uint32_t> idx, bool* ok = nullptr) {
    std::vector<IndexRange> out;
    bool r = tolm::indexRanges(idx.data(), idx.size(), tolm::kRunMaxGap, tolm::kMaxRuns, out);
    if (ok) *ok = r;
    return out;
}

// NaN coordinates mark a point as hidden, so only the listed indices count as visible.
std::vector<tolm::PointVertex> cloudWithVisible(size_t n, std::vector<size_t> visible) {
    std::vector<tolm::PointVertex> pts(n);
    for (auto& p : pts) p.x = p.y = p.z = std::nanf("");
    for (size_t i : visible) pts[i].x = pts[i].y = pts[i].z = 1.0f;
    return pts;
}

}  // namespace

TEST(IndexRanges, RunsBridgeGapsOfUpTo256) {
    // Between 0 and 257 lie 256 unwanted indices, just few enough to copy along, so the run holds
    // 258. One more and the run splits.
    EXPECT_EQ(runsOf({0, 257}), (std::vector<IndexRange>{{0, 258}}));
    EXPECT_EQ(runsOf({0, 258}), (std::vector<IndexRange>{{0, 1}, {258, 1}}));
    EXPECT_EQ(runsOf({3, 3, 4}), (std::vector<IndexRange>{{3, 2}}));  // repeats are fine
    bool ok = true;
    runsOf({5, 3}, &ok);
    EXPECT_FALSE(ok);  // unsorted

    std::vector<uint32_t> many;
    // Steps of 1000 are too wide to bridge, so each index is its own run. The inclusive bound
    // makes one run too many, and removing it lands exactly on the limit, which is allowed.
    for (uint32_t i = 0; i <= tolm::kMaxRuns; ++i) many.push_back(i * 1000);
    runsOf(many, &ok);
    EXPECT_FALSE(ok);  // the 65537th run
    many.pop_back();
    EXPECT_EQ(runsOf(many, &ok).size(), tolm::kMaxRuns);
    EXPECT_TRUE(ok);

    std::vector<IndexRange> list = {{0, 10}};
    // 100 lies 90 past the end of the first run and is joined to it; 600 lies 495 past 105 and
    // starts the second. The later append would need a third run, and the total of 106 shows it
    // added nothing.
    EXPECT_TRUE(tolm::appendRanges(list, {{100, 5}, {600, 1}}, 256, 2));
    EXPECT_EQ(list, (std::vector<IndexRange>{{0, 105}, {600, 1}}));
    EXPECT_FALSE(tolm::appendRanges(list, {{2000, 1}}, 256, 2));
    EXPECT_EQ(tolm::rangeTotal(list), 106u);
}

TEST(IndexRanges, VisibleRunsOfAPointArray) {
    std::vector<IndexRange> runs;
    auto pts = cloudWithVisible(1000, {0, 257, 600, 601, 999});
    ASSERT_TRUE(tolm::visiblePointRuns(pts.data(), pts.size(), runs));
    EXPECT_EQ(runs, (std::vector<IndexRange>{{0, 258}, {600, 2}, {999, 1}}));

    // Large enough for several workers: the joined list equals a single-threaded scan.
    std::vector<size_t> visible;
    for (size_t i = 0; i < 600000; i += 700) visible.push_back(i);
    pts = cloudWithVisible(600000, visible);
    ASSERT_TRUE(tolm::visiblePointRuns(pts.data(), pts.size(), runs));
    EXPECT_EQ(runs.size(), visible.size());
    EXPECT_EQ(runs[1], (IndexRange{700, 1}));

    visible.clear();
    // Gaps of 299 cannot be bridged, so this makes kMaxRuns + 1 runs and the scan must refuse.
    for (size_t i = 0; i < (tolm::kMaxRuns + 1) * 300; i += 300) visible.push_back(i);
    pts = cloudWithVisible(visible.back() + 1, visible);
    EXPECT_FALSE(tolm::visiblePointRuns(pts.data(), pts.size(), runs));
}

TEST(IndexRanges, CopyPlanSplitsRunsAcrossChunks) {
    // 10 elements of 16 bytes a chunk.
    auto chunks = tolm::planRangeCopies({{0, 4}, {100, 0}, {200, 15}}, 16, 160, 2048);
    // A region holds staging offset, buffer offset and size in bytes. The first run fills 64 of
    // 160 bytes, leaving room for 6 of the 15 elements from 200. The other 9 go to the next chunk,
    // from 206 * 16 = 3296.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].regions,
              (std::vector<tolm::CopyRegion>{{0, 0, 64}, {64, 3200, 96}}));  // the empty run is skipped
    EXPECT_EQ(chunks[0].stagingBytes, 160u);
    EXPECT_EQ(chunks[1].regions, (std::vector<tolm::CopyRegion>{{0, 3296, 144}}));
    EXPECT_EQ(chunks[1].stagingBytes, 144u);

    std::vector<IndexRange> scattered;
    // These 48,000 bytes fit one chunk easily, so it is the limit of 2048 regions that splits
    // them, into 2048 and 952.
    for (uint32_t i = 0; i < 3000; ++i) scattered.push_back({i * 2, 1});
    chunks = tolm::planRangeCopies(scattered, 16, 1 << 20, 2048);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].regions.size(), 2048u);
    EXPECT_TRUE(tolm::planRangeCopies({}, 16, 160, 2048).empty());
}

TEST(IndexRanges, StagingSizesAndRefreshThresholds) {
    const uint64_t MiB = 1 << 20;
    // The sizes start at no more than 64 MiB and halve down to 4 MiB. A smaller need is tried only
    // at its own size.
    EXPECT_EQ(tolm::stagingSizesToTry(100 * MiB),
              (std::vector<uint64_t>{64 * MiB, 32 * MiB, 16 * MiB, 8 * MiB, 4 * MiB}));
    EXPECT_EQ(tolm::stagingSizesToTry(4 * MiB), (std::vector<uint64_t>{4 * MiB}));
    EXPECT_EQ(tolm::stagingSizesToTry(1000), (std::vector<uint64_t>{1000}));
    EXPECT_TRUE(tolm::stagingSizesToTry(0).empty());

    // Both limits are inclusive: 85 % for visible runs and 50 % for changed ones.
    EXPECT_TRUE(tolm::visibleRunsWorthIt(85, 100));
    EXPECT_FALSE(tolm::visibleRunsWorthIt(86, 100));
    EXPECT_TRUE(tolm::changedRunsWorthIt(50, 100));
    EXPECT_FALSE(tolm::changedRunsWorthIt(51, 100));
    // Far past 2^32 points the products stay exact.
    EXPECT_TRUE(tolm::changedRunsWorthIt(1ull << 40, 1ull << 41));
}

TEST(IndexRanges, ChangedPointQueueTurnsIntoAFullRefreshWhenFull) {
    tolm::VrShared s;
    std::vector<uint32_t> few = {1, 2, 3};
    tolm::markPointsChanged(s, 100, few.data(), few.size(), false);
    EXPECT_EQ(s.pointChanges.indices, few);
    EXPECT_EQ(s.pointChangeRevision.load(), 1u);

    std::vector<uint32_t> many(4094, 7);  // 3 + 4094 > 4096: the queue would overflow
    tolm::markPointsChanged(s, 100, many.data(), many.size(), false);
    EXPECT_TRUE(s.pointChanges.fullRefresh);
    EXPECT_TRUE(s.pointChanges.indices.empty());
    tolm::markPointsChanged(s, 100, few.data(), few.size(), false);
    EXPECT_TRUE(s.pointChanges.indices.empty());  // nothing queued while the flag is set
    // The revision rises with every call, even one that queues nothing.
    EXPECT_EQ(s.pointChangeRevision.load(), 3u);

    tolm::VrShared t;
    tolm::markPointsChanged(t, 100, few.data(), few.size(), true);
    EXPECT_TRUE(t.pointChanges.fullRefresh);
    tolm::VrShared u;  // a large cloud queues up to an eighth of its points
    // An eighth of 80000 is exactly 10000, so a queue filled to its limit still holds. Repeated
    // indices count one by one.
    std::vector<uint32_t> big(10000, 1);
    tolm::markPointsChanged(u, 80000, big.data(), big.size(), false);
    EXPECT_FALSE(u.pointChanges.fullRefresh);
    EXPECT_EQ(u.pointChanges.indices.size(), 10000u);
}
