// The in-memory SPIR-V cache behind compileCached: one entry per key for the life of the
// process, compiled once by the thread that inserted it while later askers wait.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "render/shader_compile.h"
#include "render/spv_cache_file.h"

namespace tolm {

namespace {

struct SpvEntry {
    std::vector<uint32_t> words;
    std::string error;
    bool ready = false;
    bool ok = false;
};

struct SpvMemoryCache {
    std::mutex mutex;  // guards the map and every entry's fields
    std::condition_variable readyCv;
    std::map<std::string, std::shared_ptr<SpvEntry>> entries;
    std::atomic<uint64_t> compiles{0};
};

SpvMemoryCache& spvMemoryCache() {
    static SpvMemoryCache cache;
    return cache;
}

}  // namespace

uint64_t shaderCompileCount() {
    return spvMemoryCache().compiles.load();
}

bool compileCached(const char* source, int kind, const char* name, std::vector<uint32_t>& words,
                   std::string* error) {
    SpvMemoryCache& cache = spvMemoryCache();
    std::string key = spvCacheKey(source, kind);
    std::shared_ptr<SpvEntry> entry;
    bool owner = false;
    {
        std::unique_lock<std::mutex> lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            entry = it->second;
            cache.readyCv.wait(lock, [&] { return entry->ready; });
        } else {
            entry = std::make_shared<SpvEntry>();
            cache.entries.emplace(key, entry);
            owner = true;
        }
    }
    if (owner) {
        // Reading, compiling and writing run outside the lock, so different keys compile in
        // parallel.
        std::vector<uint32_t> local;
        std::string localError;
        bool ok = readSpvCache(key, local);
        if (!ok) {
            cache.compiles.fetch_add(1);
            ok = compileGlsl(source, kind, name, local, &localError);
            if (ok) writeSpvCache(key, local);
        }
        {
            std::lock_guard<std::mutex> lock(cache.mutex);
            entry->words = std::move(local);
            entry->error = std::move(localError);
            entry->ok = ok;
            entry->ready = true;
        }
        cache.readyCv.notify_all();
    }
    // A ready entry never changes again, so it is read without the lock.
    if (entry->ok) {
        words = entry->words;
        return true;
    }
    if (error)
        *error = entry->error.empty() ? std::string("shader compile failed (") + name + ")" : entry->error;
    return false;
}

}  // namespace tolm
