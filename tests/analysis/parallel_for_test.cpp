/*
 * Drives the slice splitter, the chunked worker loop and the reusable thread crew with bodies that
 * record the ranges, indices or threads they were given. Bodies may run at the same time, so
 * shared lists are filled under a mutex and shared counters are atomic. Per-index and per-worker
 * counts in the larger runs need no lock, because no two bodies write the same element. The checks
 * read these records after the call returns, which relies on it waiting for its workers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <stdexcept>

#include "analysis/parallel_for.h"

using namespace tolm;

TEST(ParallelFor, SlicesCoverTheRangeOnce) {
    struct Case {
        uint64_t n;
        unsigned threads;
        size_t slices;
    };
    // The counts fit slices of n / threads rounded up. For 9 over 4 that is 3 indices each, so
    // three slices cover the range and the fourth worker gets no call; 10 over 4 gives 3, 3, 3 and
    // 1.
    for (const Case& c : {Case{0, 4, 0}, Case{10, 1, 1}, Case{10, 4, 4}, Case{9, 4, 3}, Case{3, 8, 3}}) {
        std::vector<int> hits(c.n, 0);
        std::mutex m;
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        parallelFor(c.n, c.threads, [&](unsigned, uint64_t b, uint64_t e) {
            std::lock_guard<std::mutex> lock(m);
            seen.emplace_back(b, e);
            for (uint64_t i = b; i < e; ++i) ++hits[i];
        });
        EXPECT_EQ(seen.size(), c.slices) << c.n << " " << c.threads;
        for (int h : hits) EXPECT_EQ(h, 1);
    }
}

TEST(ParallelFor, WorkerExceptionReachesTheCaller) {
    EXPECT_THROW(parallelFor(100, 4,
                             [](unsigned w, uint64_t, uint64_t) {
                                 // Throws in worker 1, not worker 0, so the range must really be
                                 // split for the exception to occur.
                                 if (w == 1) throw std::runtime_error("body failed");
                             }),
                 std::runtime_error);
    EXPECT_THROW(parallelForWorkers(
                     100000, 4096,
                     [](uint64_t b, uint64_t) {
                         // 8192 is 2 * 4096, the start of the third chunk, so this throws only if
                         // chunks begin at multiples of the chunk size.
                         if (b == 8192) throw std::runtime_error("body failed");
                     },
                     nullptr, 0.0f, 1.0f),
                 std::runtime_error);
}

// A crew serves many rounds with the same threads: every worker once a round, a failing round
// reports to the caller after all shares ended, and the next round runs as before.
TEST(WorkerCrew, RoundsReuseTheThreadsAndCarryFailures) {
    // A crew of 0 is raised to one worker, the caller itself.
    for (size_t workers : {size_t(0), size_t(1), size_t(5)}) {
        WorkerCrew crew(workers);
        const size_t W = crew.workers();
        EXPECT_EQ(W, std::max<size_t>(workers, 1));
        std::vector<std::thread::id> ids(W);
        std::vector<int> hits(W, 0);
        for (int round = 0; round < 200; ++round) {
            crew.run([&](size_t w) {
                ++hits[w];
                // Round 0 notes each worker's thread and later rounds compare with it. The body
                // reads round by reference, so run must not return before all shares have ended.
                if (round == 0) {
                    ids[w] = std::this_thread::get_id();
                } else {
                    EXPECT_EQ(ids[w], std::this_thread::get_id()) << "worker " << w << " moved thread";
                }
            });
        }
        for (int h : hits) EXPECT_EQ(h, 200);
        EXPECT_EQ(ids[0], std::this_thread::get_id());  // worker 0 is the caller
        std::atomic<int> ran{0};
        EXPECT_THROW(crew.run([&](size_t w) {
                         ++ran;
                         // The last worker fails; in a crew of one that is the caller's own share.
                         if (w + 1 == W) throw std::runtime_error("share failed");
                     }),
                     std::runtime_error);
        // The count rises before the throw, so it reaches W only if the failure cuts no other
        // share short.
        EXPECT_EQ(ran.load(), int(W));
        ran = 0;
        crew.run([&](size_t) { ++ran; });
        EXPECT_EQ(ran.load(), int(W));
    }
}

TEST(ParallelForWorkers, ChunksAndProgress) {
    // 8191 points in chunks of 4096: two body calls, the second short.
    std::mutex m;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    GeoCtl ctl;
    parallelForWorkers(
        8191, 4096,
        [&](uint64_t b, uint64_t e) {
            std::lock_guard<std::mutex> lock(m);
            calls.emplace_back(b, e);
        },
        &ctl, 0.35f, 0.6f);
    // Chunks may finish in any order, so they are sorted before comparing.
    std::sort(calls.begin(), calls.end());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(uint64_t(0), uint64_t(4096)));
    EXPECT_EQ(calls[1], std::make_pair(uint64_t(4096), uint64_t(8191)));
    // The last two arguments are a start and a span, not an end: 0.35 + 0.6 = 0.95 once all points
    // are done.
    EXPECT_FLOAT_EQ(ctl.progress.load(), 0.95f);

    // 100000 points: 25 calls, every index once, the last chunk [98304, 100000).
    std::vector<int> hits(100000, 0);
    calls.clear();
    parallelForWorkers(
        100000, 4096,
        [&](uint64_t b, uint64_t e) {
            // Stays outside the lock because chunks don't overlap; the lock guards only the list.
            for (uint64_t i = b; i < e; ++i) ++hits[i];
            std::lock_guard<std::mutex> lock(m);
            calls.emplace_back(b, e);
        },
        nullptr, 0.0f, 1.0f);
    EXPECT_EQ(calls.size(), 25u);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls.back(), std::make_pair(uint64_t(98304), uint64_t(100000)));
    for (int h : hits) ASSERT_EQ(h, 1);

    int called = 0;
    parallelForWorkers(
        0, 4096, [&](uint64_t, uint64_t) { ++called; }, nullptr, 0.0f, 1.0f);
    EXPECT_EQ(called, 0);
}
