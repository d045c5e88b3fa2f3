/*
 * Checks how a range is cut into chunks, how many threads carry the work, and that each worker
 * index runs. Callbacks that may run at the same time either lock a mutex or write only to the
 * slot of their own worker, so the results can be read without a lock once the call returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "edit/parallel_for.h"
#include "support/pinned_cores.h"

namespace {

struct Chunk {
    size_t worker, begin, end;
    bool operator==(const Chunk&) const = default;
};

std::vector<Chunk> chunksOf(size_t n, size_t threads) {
    std::mutex m;
    std::vector<Chunk> out;
    tolm::parallelFor(n, threads, [&](size_t w, size_t b, size_t e) {
        std::lock_guard<std::mutex> g(m);
        out.push_back({w, b, e});
    });
    // Chunks arrive in scheduling order; sorting by worker makes the list comparable with a
    // literal one.
    std::sort(out.begin(), out.end(), [](const Chunk& a, const Chunk& b) { return a.worker < b.worker; });
    return out;
}

}  // namespace

TEST(ParallelFor, CutsContiguousChunksAndStopsAtTheFirstEmptyOne) {
    // The chunk length is n / threads rounded up: 10 over 4 gives 3, so the last chunk holds only
    // item 9. Zero items give no call, and zero threads count as one.
    struct Case {
        size_t n, threads;
        std::vector<Chunk> expected;
    } cases[] = {
        {0, 4, {}},
        {9, 0, {{0, 0, 9}}},
        {9, 1, {{0, 0, 9}}},
        {9, 4, {{0, 0, 3}, {1, 3, 6}, {2, 6, 9}}},  // c = 3: no fourth chunk
        {10, 4, {{0, 0, 3}, {1, 3, 6}, {2, 6, 9}, {3, 9, 10}}},
        {3, 8, {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}}},
        {8, 2, {{0, 0, 4}, {1, 4, 8}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunksOf(c.n, c.threads), c.expected) << "n " << c.n << " T " << c.threads;
}

TEST(ParallelFor, BelowTwoWorkersRunsOnTheCallingThread) {
    std::thread::id seen;
    tolm::parallelFor(100, 1, [&](size_t, size_t, size_t) { seen = std::this_thread::get_id(); });
    EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST(ParallelFor, PerWorkerListsJoinedInWorkerOrderMatchASingleScan) {
    const size_t n = 100000, threads = 7;
    // Sized before the call, so no callback resizes the outer vector while others use it.
    std::vector<std::vector<uint32_t>> lists(threads);
    tolm::parallelFor(n, threads, [&](size_t w, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            if (i % 3 == 0) lists[w].push_back(uint32_t(i));
    });
    std::vector<uint32_t> joined;
    // Chunks ascend with the worker index, so joining in that order gives ascending numbers
    // without a sort.
    for (auto& l : lists) joined.insert(joined.end(), l.begin(), l.end());
    std::vector<uint32_t> single;
    for (size_t i = 0; i < n; i += 3) single.push_back(uint32_t(i));
    EXPECT_EQ(joined, single);
}

TEST(ParallelFor, WorkerCountIsOnePerFull65536PointsUpToTheHardware) {
    const size_t h = tolm::scanHardwareThreads();
    EXPECT_EQ(tolm::workerCountFor(0), 1u);
    EXPECT_EQ(tolm::workerCountFor(131071), 1u);  // below two full blocks: no thread starts
    // Two full blocks ask for two workers; the min covers a machine with one core.
    EXPECT_EQ(tolm::workerCountFor(131072), std::min<size_t>(2, h));
    EXPECT_EQ(tolm::workerCountFor(size_t(65536) * 1000), h);
}

// Under an affinity of 2 cores a scan, a crew and many workers start at most 2 threads, and
// every worker still runs once.
TEST(ParallelFor, UnderTwoCoresAtMostTwoThreadsRunEveryWorker) {
    testpin::PinnedCores pin(2);
    if (!pin.ok()) GTEST_SKIP() << "fewer than 2 cores";
    std::mutex m;
    std::set<std::thread::id> threads;
    auto note = [&] {
        std::lock_guard<std::mutex> g(m);
        threads.insert(std::this_thread::get_id());
    };
    // 64 full blocks would ask for 64 workers, so the limit of 2 has to come from the cores.
    const size_t n = size_t(65536) * 64;
    EXPECT_LE(tolm::workerCountFor(n), 2u);
    tolm::parallelFor(n, tolm::workerCountFor(n), [&](size_t, size_t, size_t) { note(); });
    EXPECT_LE(threads.size(), 2u);

    threads.clear();
    // Exact ones show that no worker is skipped or repeated when 16 of them share two threads.
    std::vector<int> ran(16, 0);
    tolm::runWorkers(16, [&](size_t w) {
        note();
        ++ran[w];
    });
    EXPECT_LE(threads.size(), 2u);
    EXPECT_EQ(ran, std::vector<int>(16, 1));

    threads.clear();
    std::vector<int> crewRan(12, 0);
    {
        // One crew serves all three rounds, hence the count of 3 for each worker below.
        tolm::WorkerCrew crew(12);
        for (int round = 0; round < 3; ++round)
            crew.run([&](size_t w) {
                note();
                ++crewRan[w];
            });
    }
    EXPECT_LE(threads.size(), 2u);
    EXPECT_EQ(crewRan, std::vector<int>(12, 3));
}
