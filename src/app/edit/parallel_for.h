// Parallel point scans: every tool that touches all points of a cloud splits its scan the same
// way. [0, n) is cut into contiguous chunks of ceil(n / T) indices, each run on its own thread
// and all joined before the call returns, so every write of the scan is visible afterwards.
// Threads live for one scan; a WorkerCrew keeps its threads across the many short steps of an
// iterative solver.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/thread_budget.h"

namespace tolm {

// Cores the process may use (affinity, quota, the user's limit), at least 1.
inline size_t scanHardwareThreads() { return platform::usableCores(); }

// Workers of a scan over n points: one per full 65536 points, at most one per usable core,
// never fewer than one.
inline size_t workerCountFor(size_t n) {
    return n < 2 * 65536 ? 1 : std::min<size_t>(n / 65536, scanHardwareThreads());
}

// Runs fn(w) for every worker w in [0, workers): worker 0 on the calling thread first, the
// others taken in turn by the threads the process's share allows (see ThreadShare), so jobs
// that run at once split the cores; a thread that cannot be started leaves its workers to the
// others. Nothing is left unjoined. The first exception a worker throws reaches the caller once
// every thread has been joined. Every parallel loop of the program starts its threads here.
template <class Fn>
void runWorkers(size_t workers, Fn&& fn) {
    if (workers == 0) return;
    if (workers == 1) return void(fn(size_t(0)));
    const platform::ThreadShare share(workers);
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
    std::atomic<size_t> next{1};
    auto take = [&] {
        for (size_t w; (w = next.fetch_add(1)) < workers;) run(w);
    };
    std::vector<std::thread> pool;
    pool.reserve(share.threads() - 1);
    for (size_t t = 1; t < share.threads(); ++t) {
        try {
            pool.emplace_back(take);
        } catch (const std::system_error&) {
            break;
        }
    }
    run(0);
    take();
    for (std::thread& t : pool) t.join();
    if (firstError) std::rethrow_exception(firstError);
}

// Worker threads kept for a run of short parallel steps (the rounds of an ICP), so that each
// step wakes waiting threads instead of starting and joining new ones. run(fn) calls fn(w) for
// every worker w in [0, workers()) on one of T threads, as many as the process's share gave
// the crew when it was made: worker w on thread w mod T, the same thread every run (thread 0 is
// the caller's). run returns when every share has finished, and the first exception a share threw
// then reaches the caller. One run at a time; the destructor joins the threads.
class WorkerCrew {
public:
    explicit WorkerCrew(size_t workers) : workers_(std::max<size_t>(workers, 1)), share_(workers_) {
        threads_.reserve(share_.threads() - 1);
        for (size_t t = 1; t < share_.threads(); ++t) {
            try {
                threads_.emplace_back([this, t] { loop(t); });
            } catch (...) {  // no thread (or no memory for one): the rest run on the calling thread
                break;
            }
        }
    }
    ~WorkerCrew() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    WorkerCrew(const WorkerCrew&) = delete;
    WorkerCrew& operator=(const WorkerCrew&) = delete;

    size_t workers() const { return workers_; }

    template <class Fn>
    void run(Fn&& fn) {
        auto call = [](void* ctx, size_t w) { (*static_cast<std::remove_reference_t<Fn>*>(ctx))(w); };
        {
            std::lock_guard<std::mutex> lock(m_);
            call_ = call;
            ctx_ = static_cast<void*>(&fn);
            pending_ = threads_.size();
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        own(0);
        std::exception_ptr error;
        {
            std::unique_lock<std::mutex> lock(m_);
            done_.wait(lock, [this] { return pending_ == 0; });
            error = error_;
            error_ = nullptr;
        }
        if (error) std::rethrow_exception(error);
    }

private:
    void guarded(size_t w) {
        try {
            call_(ctx_, w);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_);
            if (!error_) error_ = std::current_exception();
        }
    }
    // The workers of thread t.
    void own(size_t t) {
        for (size_t w = t; w < workers_; w += threads_.size() + 1) guarded(w);
    }
    void loop(size_t t) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            own(t);
            std::lock_guard<std::mutex> lock(m_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    size_t workers_;
    platform::ThreadShare share_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    void (*call_)(void*, size_t) = nullptr;
    void* ctx_ = nullptr;
    uint64_t generation_ = 0;
    size_t pending_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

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
