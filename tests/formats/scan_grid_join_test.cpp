// The partitioned key join against a plain map filled in record order: the first record of a
// key wins, records outside the grid or the key range are left out, absent keys find nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "formats/scan_grid_attach.h"
#include "formats/scan_grid_join.h"

namespace {

bool sgjCubeProbe(const void* ctx, size_t i, tolm::sg::KeyEntry& e) {
    const int span = *static_cast<const int*>(ctx);
    const int side = 2 * span + 3;  // one key beyond the records on every side
    const int32_t x = int32_t(i % side) - span - 1, y = int32_t(i / side % side) - span - 1,
                  z = int32_t(i / side / side) - span - 1;
    e.mixed = tolm::sg::mixKey(tolm::sg::millimetreKey(x, y, z));
    e.value = static_cast<uint32_t>(i);
    return true;
}

TEST(ScanGridJoin, FirstRecordOfAKeyAsAMapInRecordOrder) {
    // (records, half span of their keys): none, one, a few buckets, several partitions with
    // many keys carried twice or more.
    const std::vector<std::pair<size_t, int>> cases = {{0, 2}, {1, 2}, {300, 3}, {300000, 40}};
    for (const auto& [count, span] : cases) {
        SCOPED_TRACE(count);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int32_t> coord(-span, span);
        std::vector<e57::GridRecord> records(count);
        for (size_t i = 0; i < count; ++i) {
            e57::GridRecord& g = records[i];
            g.x = coord(rng), g.y = coord(rng), g.z = coord(rng);
            g.row = static_cast<uint16_t>(i % 60000);
            g.column = static_cast<uint16_t>(i / 60000);
            if (i % 97 == 5) g.row = e57::kOutsideGrid;  // no cell: never found
            if (i % 89 == 7) g.x = tolm::sg::kKeyMax + 1 + int32_t(i % 3);  // beyond the key range
        }
        std::unordered_map<uint64_t, uint32_t> first;
        for (const e57::GridRecord& g : records) {
            if (g.row == e57::kOutsideGrid || g.x > tolm::sg::kKeyMax) continue;
            first.emplace(tolm::sg::millimetreKey(g.x, g.y, g.z), uint32_t(g.row) | uint32_t(g.column) << 16);
        }
        tolm::sg::KeyJoinIndex index;
        ASSERT_TRUE(tolm::sg::buildKeyJoinIndex(records, &index));
        EXPECT_EQ(index.count, count - std::count_if(records.begin(), records.end(), [](const e57::GridRecord& g) {
                                   return g.row == e57::kOutsideGrid || g.x > tolm::sg::kKeyMax;
                               }));
        const size_t side = 2 * span + 3, probes = side * side * side;
        std::vector<uint32_t> found(probes, tolm::sg::kNoMatch);
        tolm::sg::JoinScratch scratch;
        // Twice through one scratch: a second look-up must not see the first one's leftovers.
        for (int round = 0; round < 2; ++round) {
            std::fill(found.begin(), found.end(), tolm::sg::kNoMatch);
            ASSERT_TRUE(tolm::sg::lookUpKeys(index, {probes, sgjCubeProbe, &span}, found.data(), scratch));
            size_t hits = 0;
            for (size_t i = 0; i < probes; ++i) {
                const int32_t x = int32_t(i % side) - span - 1, y = int32_t(i / side % side) - span - 1,
                              z = int32_t(i / side / side) - span - 1;
                const auto it = first.find(tolm::sg::millimetreKey(x, y, z));
                ASSERT_EQ(found[i], it == first.end() ? tolm::sg::kNoMatch : it->second) << i;
                hits += it != first.end();
            }
            EXPECT_EQ(hits, first.size());
        }
    }
}

}  // namespace
