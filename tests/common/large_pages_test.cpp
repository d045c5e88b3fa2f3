// Growing onto large pages must keep the items as a plain reserve would, on both sides of the
// size where the advice starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/large_pages.h"

namespace {

TEST(LargePages, ReserveKeepsTheItemsAndTheirOrder) {
    const size_t big = tolm::kLargePageAdviceBytes / sizeof(uint64_t) + 1000;
    const struct {
        size_t before, want;
    } cases[] = {{0, 10}, {100, 50}, {100, 1000}, {100, big}, {big / 2, big * 2}, {big, big}};
    for (const auto& c : cases) {
        std::vector<uint64_t> v;
        for (size_t i = 0; i < c.before; ++i) v.push_back(i * 2654435761u);
        const std::vector<uint64_t> copy = v;
        tolm::reserveOnLargePages(v, c.want);
        EXPECT_GE(v.capacity(), c.want) << c.before << " -> " << c.want;
        EXPECT_EQ(v, copy) << c.before << " -> " << c.want;
        const uint64_t* data = v.data();
        while (v.size() < c.want) v.push_back(7);  // the room is really there: no move while filling
        EXPECT_EQ(v.data(), data) << c.before << " -> " << c.want;
    }
}

}  // namespace
