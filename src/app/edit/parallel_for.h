// Parallel point scans: every tool that touches all points of a cloud splits its scan the same
// way. [0, n) is cut into contiguous chunks of ceil(n / T) indices, each run on its own thread
// and all joined before the call returns, so every write of the scan is visible afterwards.
// Threads live for one scan; a WorkerCrew keeps its threads across the many short steps of an
// iterative solver.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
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

// Worker threads kept for a run of short parallel steps (the rounds of an ICP), so that each
// step wakes waiting threads instead of starting and joining new ones. run(fn) calls fn(w) for
// every worker w in [0, workers()): worker 0 on the calling thread, the others on the crew's
// threads; a worker whose thread could not be started runs on the calling thread after worker
// 0. run returns when every share has finished, and the first exception a share threw then
// reaches the caller. One run at a time; the destructor joins the threads.
class WorkerCrew {
public:
    explicit WorkerCrew(size_t workers) : workers_(std::max<size_t>(workers, 1)) {
        threads_.reserve(workers_ - 1);
        for (size_t w = 1; w < workers_; ++w) {
            try {
                threads_.emplace_back([this, w] { loop(w); });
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
        guarded(0);
        for (size_t w = threads_.size() + 1; w < workers_; ++w) guarded(w);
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
    void loop(size_t w) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            guarded(w);
            std::lock_guard<std::mutex> lock(m_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    size_t workers_;
    std::vector<std::thread> threads_;  // threads_[i] runs worker i + 1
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
