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
size_t scanHardwareThreads();

// Workers of a scan over n points: one per full 65536 points, at most one per hardware
// thread, never fewer than one.
size_t workerCountFor(size_t n);

// Calls fn(worker, begin, end) for each non-empty chunk w of [0, n): [w * c, min(w * c + c, n))
// with c = ceil(n / T). T below 2 runs fn(0, 0, n) on the calling thread. Chunks are
// contiguous and ascending, so per-worker lists joined in worker order keep the order of a
// single-threaded scan. A chunk whose thread cannot be started runs on the calling thread
// (with every later chunk), after the threads already started; nothing is left unjoined. The
// first exception a chunk throws reaches the caller once every thread has been joined.
template <class Fn>
void parallelFor(size_t n, size_t threads, Fn&& fn) {
    if (n == 0) return;
    if (threads < 2) {
        fn(size_t(0), size_t(0), n);
        return;
    }
    const size_t chunk = n / threads + (n % threads != 0);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    std::mutex errorMutex;
    std::exception_ptr firstError;
    auto run = [&](size_t w, size_t begin, size_t end) {
        try {
            fn(w, begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!firstError) firstError = std::current_exception();
        }
    };
    size_t inlineFrom = threads;  // first chunk that runs on the calling thread
    for (size_t w = 0; w < threads; ++w) {
        const size_t begin = w * chunk;
        if (begin >= n) break;
        const size_t end = std::min(begin + chunk, n);
        try {
            pool.emplace_back(run, w, begin, end);
        } catch (const std::system_error&) {
            inlineFrom = w;
            break;
        }
    }
    for (size_t w = inlineFrom; w < threads; ++w) {
        const size_t begin = w * chunk;
        if (begin >= n) break;
        run(w, begin, std::min(begin + chunk, n));
    }
    for (std::thread& t : pool) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tolm
