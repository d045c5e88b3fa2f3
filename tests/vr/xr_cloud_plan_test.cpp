// The upload plan of the VR copy of the cloud: changed ranges, the NaN fill with the visible
// ranges, or the whole copy, and the copy chunks of a whole copy.
#include <gtest/gtest.h>

#include <cmath>

#include "vr/render/xr_cloud_plan.h"

namespace {

// Feeds lists of changed indices and a flag to the upload planner and checks which plan it picks
// and how the ranges merge. Points get their index as x, so the whole cloud starts out finite and
// therefore visible; a test hides points by writing NaN into x.
std::vector<tolm::OctreePoint> xcpPoints(size_t n) {
    std::vector<tolm::OctreePoint> p(n);
    for (size_t i = 0; i < n; ++i) p[i].x = float(i);
    return p;
}

TEST(VrCloudPlan, TheCheapestPlanForEachKindOfChange) {
    std::vector<tolm::OctreePoint> pts = xcpPoints(100000);
    using P = tolm::XrUploadPlan;
    EXPECT_EQ(tolm::xrPlanCloudUpload({}, false, pts, pts.size()).plan, P::None) << "no indices, no flag: nothing";
    EXPECT_EQ(tolm::xrPlanCloudUpload({200000}, false, pts, pts.size()).plan, P::None) << "past the copy";
    const tolm::XrUploadWork few = tolm::xrPlanCloudUpload({5, 6, 7, 90000}, false, pts, pts.size());
    EXPECT_EQ(few.plan, P::ChangedRanges);
    // 5, 6 and 7 join into one range and 90000 stands alone.
    EXPECT_EQ(few.ranges.size(), 2u);
    EXPECT_EQ(tolm::xrPlanCloudUpload({}, true, pts, pts.size()).plan, P::FullCopy) << "all visible: 100 % > 85 %";
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 60000; ++i) many.push_back(i);
    // The indices form a single run, but 60000 of 100000 points is past the half, and that
    // decides.
    EXPECT_EQ(tolm::xrPlanCloudUpload(many, false, pts, pts.size()).plan, P::FullCopy) << "more than half";
    EXPECT_EQ(tolm::xrPlanCloudUpload({9, 3}, false, pts, pts.size()).plan, P::FullCopy) << "out of order";
    // Hiding the last 20000 leaves 80 % visible, under the 85 % limit, in one unbroken range.
    for (size_t i = 80000; i < pts.size(); ++i) pts[i].x = std::nanf("");
    const tolm::XrUploadWork vis = tolm::xrPlanCloudUpload({}, true, pts, pts.size());
    EXPECT_EQ(vis.plan, P::VisibleRanges);
    ASSERT_EQ(vis.ranges.size(), 1u);
    EXPECT_EQ(vis.ranges[0].count, 80000u);
}

TEST(VrCloudPlan, AWholeCopyGoesInSixteenMebibyteChunks) {
    // The function takes a number of points, 16 bytes each, and returns sizes in bytes: 40 MiB
    // splits into 16, 16 and 8.
    const uint64_t n = (40ull << 20) / 16;  // 40 MiB of points
    const std::vector<uint64_t> chunks = tolm::xrFullCopyChunks(n);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], 16ull << 20);
    EXPECT_EQ(chunks[2], 8ull << 20);
}

}  // namespace
