#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "edit/highlight_ladder.h"
#include "edit_fixtures.h"

using namespace edit_test;

TEST(HighlightLadder, SizesGrowWithHeadroomThenHalveDownToTheFloor) {
    struct Case {
        uint32_t need, n;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {0, 0, {}},                      // an empty cloud tries nothing
        {10, 100, {100}},                // a small cloud: the whole cloud, nothing smaller
        {1000, 200000, {67036}},  // headroom: need + need / 2 + 65536, never below 65536
        {3000000, 5000000, {4565536, 2282768, 1141384, 570692, 285346, 142673, 71336}},
        {4000000000u, 4000000000u, {4000000000u, 2000000000u, 1000000000u, 500000000u, 250000000u, 125000000u,
                                     62500000u, 31250000u, 15625000u, 7812500u, 3906250u, 1953125u, 976562u,
                                     488281u, 244140u, 122070u}},  // no 32-bit overflow in the headroom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.need << " of " << c.n);
        EXPECT_EQ(tolm::highlightCapacityLadder(c.need, c.n), c.sizes);
    }
    // The GPU has room for about a million points: the first size it accepts is taken; when
    // it refuses everything the capacity is 0.
    std::vector<uint32_t> tried;
    auto upToAMillion = [&](uint32_t size) {
        tried.push_back(size);
        return size <= 1000000;
    };
    EXPECT_EQ(tolm::growHighlightCapacity(3000000, 5000000, upToAMillion), 570692u);
    EXPECT_EQ(tried, (std::vector<uint32_t>{4565536, 2282768, 1141384, 570692}));
    EXPECT_EQ(tolm::growHighlightCapacity(3000000, 5000000, [](uint32_t) { return false; }), 0u);
}

TEST(HighlightLadder, FillShowsTheFirstSelectedPointsAndTellsOfTruncation) {
    std::vector<tolm::OctreePoint> pts;
    for (int i = 0; i < 10; ++i) pts.push_back(pt(float(i), 0, 0));
    pts[3].x = std::numeric_limits<float>::quiet_NaN();  // hidden: never highlighted
    std::vector<uint8_t> flags = {1, 0, 1, 1, 1, 1, 0, 1, 1, 1};
    struct Case {
        uint32_t capacity;
        std::vector<uint32_t> indices;
        bool truncated;
    } cases[] = {
        {20, {0, 2, 4, 5, 7, 8, 9}, false},
        {7, {0, 2, 4, 5, 7, 8, 9}, false},
        {3, {0, 2, 4}, true},
        {0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::vector<tolm::PointVertex> slots(c.capacity);
        std::vector<uint32_t> indices = {99};
        const tolm::HighlightFill r = tolm::fillSelectionHighlight(flags, pts, c.capacity, slots.data(), indices);
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(r.written, uint32_t(c.indices.size()));
        EXPECT_EQ(r.truncated, c.truncated);
        for (uint32_t k = 0; k < r.written; ++k) {
            EXPECT_EQ(slots[k].x, float(c.indices[k]));
            EXPECT_EQ(slots[k].g, 230);
        }
    }
    // A flag list shorter than the cloud (a cloud that grew): only the listed points count.
    std::vector<uint32_t> indices;
    std::vector<tolm::PointVertex> slots(10);
    EXPECT_EQ(tolm::fillSelectionHighlight({1, 1}, pts, 10, slots.data(), indices).written, 2u);
}
