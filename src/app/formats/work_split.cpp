/*
 * Spreads numbered pieces over threads that draw the next index from one atomic counter, so a
 * quick thread simply takes more pieces. The calling thread works too, and forEachPiece returns
 * only after all helpers are joined, which lets fn refer to the caller's locals.
 */
#include "formats/work_split.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_budget.h"

namespace tolm {

size_t workThreads(size_t items, size_t minPerThread) {
    const size_t cores = platform::coresFor(8);
    // With minPerThread 10000, 25000 items give 2 threads and 5000 give 1.
    return std::clamp<size_t>(items / std::max<size_t>(minPerThread, 1), 1, cores);
}

void forEachPiece(size_t count, size_t threads, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    const platform::ThreadShare share(std::clamp<size_t>(threads, 1, count));
    threads = share.threads();
    if (threads == 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (size_t i; (i = next.fetch_add(1)) < count;) fn(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            // Pieces already begun still run to their end; only the first exception is kept.
            next = count;  // the others stop at their next piece
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;  // no more threads to be had: the ones there share the work
        }
    }
    work();
    for (std::thread& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tolm
