#include "render/shader_prewarm.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/shader_compile.h"
#include "render/shader_variants.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace {

struct PrewarmThreadList {
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};

    void joinAll() noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::thread& t : threads) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
        threads.clear();
        stopping = false;
    }
    ~PrewarmThreadList() { joinAll(); }
};

// Made on first use, after the compile cache it feeds, so it is destroyed (and joins its
// workers) before that cache at exit.
PrewarmThreadList& prewarmThreadList() {
    static PrewarmThreadList list;
    return list;
}

void prewarmWorker(std::shared_ptr<const std::vector<ShaderJob>> jobs,
                   std::shared_ptr<std::atomic<uint64_t>> next) {
    try {
        while (!prewarmThreadList().stopping) {
            uint64_t i = next->fetch_add(1);
            if (i >= jobs->size()) return;
            const ShaderJob& job = (*jobs)[static_cast<size_t>(i)];
            std::vector<uint32_t> words;
            std::string error;
            compileCached(job.source.c_str(), job.kind, job.name, words, &error);
        }
    } catch (...) {
        // Out of memory while compiling: the pipeline that needs the program reports it.
    }
}

}  // namespace

void prewarmShaders() {
    // Touch the compile cache first so that it outlives the thread list at exit.
    shaderCompileCount();
    PrewarmThreadList& list = prewarmThreadList();
    auto jobs = std::make_shared<const std::vector<ShaderJob>>(prewarmJobList());
    auto next = std::make_shared<std::atomic<uint64_t>>(0);
    size_t count = std::min<size_t>(platform::usableCores(), jobs->size());
    count = std::min<size_t>(count, 8);
    std::lock_guard<std::mutex> lock(list.mutex);
    for (size_t i = 0; i < count; ++i) list.threads.emplace_back(prewarmWorker, jobs, next);
}

void joinPrewarmThreads() noexcept {
    prewarmThreadList().joinAll();
}

void stopPrewarmThreads() noexcept {
    // Workers finish the program they are compiling (its cache file is written whole) and
    // skip the rest, so closing never waits for the full list.
    PrewarmThreadList& list = prewarmThreadList();
    list.stopping = true;
    list.joinAll();
}

}  // namespace tolm
