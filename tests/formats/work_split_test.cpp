/*
 * Runs forEachPiece over 1000 pieces with 1, 3 and 8 threads, counting visits per index in
 * atomics, then checks that an exception thrown inside one piece comes out of the call, and last
 * the bounds of workThreads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "formats/work_split.h"

TEST(WorkSplit, EveryPieceOnceAndFailuresReachTheCaller) {
    for (size_t threads : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> seen(1000);
        tolm::forEachPiece(seen.size(), threads, [&](size_t i) { ++seen[i]; });
        for (const auto& s : seen) ASSERT_EQ(s.load(), 1) << threads;
        EXPECT_THROW(tolm::forEachPiece(100, threads,
                                        [](size_t i) {
                                            if (i == 42) throw std::runtime_error("piece 42");
                                        }),
                     std::runtime_error);
    }
    EXPECT_EQ(tolm::workThreads(10, 8192), 1u);
    EXPECT_LE(tolm::workThreads(1u << 30, 8192), 8u);
}
