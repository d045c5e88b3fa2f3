// Parallel point scans: every tool that touches all points of a cloud splits its scan the same
// way. [0, n) is cut into contiguous chunks of ceil(n / T) indices, each run on its own thread
// and all joined before the call returns, so every write of the scan is visible afterwards.
// There is no pool: threads live for one scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tolm {

// Hardware threads, at least 1.
inline size_t scanHardwareThreads() {
    const unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : h;
}

// Workers of a scan over n points: one per full 65536 points, at most one per hardware
// thread, never fewer than one.
inline size_t workerCountFor(size_t n) { return std::max<size_t>(1, std::min<size_t>(n / 65536, scanHardwareThreads())); }

// Runs fn(w) for every worker w in [0, workers): worker 0 on the calling thread, the others on
// threads of their own. A worker whose thread cannot be started runs on the calling thread
// (with every later one) after worker 0; nothing is left unjoined. The first exception a worker
// throws reaches the caller once every thread has been joined. Every parallel loop of the
// program starts its threads here.
template <class Fn>
void runWorkers(size_t workers, Fn&& fn) {
    if (workers == 0) return;
    std::mutex errorMutex;
    std::exception_ptr firstError;
    auto run = [&](size_t w) {
        try {
            fn(w);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!firstError) firstError = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    size_t inlineFrom = workers;  // first worker that runs on the calling thread after worker 0
    for (size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(run, w);
        } catch (const std::system_error&) {
            inlineFrom = w;
            break;
        }
    }
    run(0);
    for (size_t w = inlineFrom; w < workers; ++w) run(w);
    for (std::thread& t : pool) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

// Calls fn(worker, begin, end) for each non-empty chunk w of [0, n): [w * c, min(w * c + c, n))
// with c = ceil(n / T). T below 2 runs fn(0, 0, n) on the calling thread. Chunks are
// contiguous and ascending, so per-worker lists joined in worker order keep the order of a
// single-threaded scan. Threads, failures to start one and exceptions as runWorkers.
template <class Fn>
void parallelFor(size_t n, size_t threads, Fn&& fn) {
    if (n == 0) return;
    if (threads < 2) {
        fn(size_t(0), size_t(0), n);
        return;
    }
    const size_t chunk = n / threads + (n % threads != 0);
    const size_t chunks = (n + chunk - 1) / chunk;  // every one non-empty
    runWorkers(chunks, [&](size_t w) { fn(w, w * chunk, std::min(w * chunk + chunk, n)); });
}

}  // namespace tolm
