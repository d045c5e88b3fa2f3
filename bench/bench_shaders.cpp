// Shader module speed, in one run: cold compiling of every program variant (no cache), the
// start-up set compiled in parallel as the prewarm does, a warm start from the disk SPIR-V
// cache, and creating the desktop view's pipelines with and without a saved pipeline cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "render/shader_compile.h"
#include "render/shader_variants.h"
#include "render/spv_cache_file.h"

#if NIRPO_BENCH_GPU
#include "render/gui/pipeline_cache_file.h"
#include "render/gui/pipeline_factory.h"
#include "render/gui/push_device.h"
#include "support/headless_gpu.h"
#include "platform/thread_budget.h"
#endif

namespace {

// The static is filled by the lambda on the first call only, so the directory is emptied once per
// process and later calls get the same path with its files intact. The SPIR-V cache files and
// "pipeline.bin" both live here. The process id in the name keeps two runs at the same time from
// deleting each other's files.
std::filesystem::path benchShaderDir() {
    static std::filesystem::path dir = [] {
        auto d =
            std::filesystem::temp_directory_path() / ("nirpo_bench_shaders_" + std::to_string(::getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_ColdCompileAllVariants(benchmark::State& state) {
    std::vector<tolm::ShaderJob> jobs = tolm::allShaderVariants();
    for (auto _ : state) {
        for (const tolm::ShaderJob& j : jobs) {
            tolm::GlslCompileResult r = tolm::compileGlslFull(j.source.c_str(), j.kind, j.name);
            // SkipWithError does not leave this inner loop: the remaining jobs of the pass are
            // still compiled, and the run is then reported as an error.
            if (!r.ok) state.SkipWithError(j.name);
            benchmark::DoNotOptimize(r.words.data());
        }
    }
    state.counters["programs"] = static_cast<double>(jobs.size());
}
BENCHMARK(BM_ColdCompileAllVariants)->Unit(benchmark::kMillisecond)->Iterations(2);

// The 15 start-up programs on as many threads as the prewarm starts.
void BM_ColdCompileStartUpParallel(benchmark::State& state) {
    std::vector<tolm::ShaderJob> jobs = tolm::prewarmJobList();
    // The smallest of usable cores, job count and 8: with 15 jobs, 16 cores give 8 threads and 4
    // cores give 4.
    size_t threads = std::min<size_t>(std::min<size_t>(tolm::platform::usableCores(), jobs.size()), 8);
    for (auto _ : state) {
        // Declared inside the iteration so that every pass starts again at job 0 and compiles the
        // whole list.
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (size_t t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // fetch_add hands each index to exactly one thread, and a thread ends at its first
                // index past the list. With 15 jobs and 8 threads the counter therefore stops at
                // 23.
                for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
                    tolm::compileGlslFull(jobs[i].source.c_str(), jobs[i].kind, jobs[i].name);
            });
        // The threads hold references to next and jobs, so they must be joined before next goes
        // out of scope. The join also makes a pass last as long as its slowest thread.
        for (std::thread& t : pool) t.join();
    }
    state.counters["threads"] = static_cast<double>(threads);
}
// Wall-clock time is used because the compiling happens on the pool's threads, which the main
// thread's CPU time would not show.
BENCHMARK(BM_ColdCompileStartUpParallel)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Every variant read back from its cache file, header and hashes checked.
void BM_WarmStartFromDiskCache(benchmark::State& state) {
    ::unsetenv("NIRPO_NO_SHADER_CACHE");
    tolm::setShaderCacheDir(benchShaderDir().string());
    std::vector<tolm::ShaderJob> jobs = tolm::allShaderVariants();
    std::vector<std::string> keys;
    for (const tolm::ShaderJob& j : jobs) {
        keys.push_back(tolm::spvCacheKey(j.source.c_str(), j.kind));
        tolm::GlslCompileResult r = tolm::compileGlslFull(j.source.c_str(), j.kind, j.name);
        // Each file is written before timing starts, under the key the timed loop looks up, so the
        // loop itself compiles nothing.
        tolm::writeSpvCache(keys.back(), r.words);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        // Reset each pass, so the counter gives the size of one full start and not the sum over
        // all iterations.
        bytes = 0;
        for (const std::string& k : keys) {
            std::vector<uint32_t> words;
            if (!tolm::readSpvCache(k, words)) state.SkipWithError("cache file not read");
            bytes += words.size() * 4;
        }
    }
    state.counters["programs"] = static_cast<double>(keys.size());
    state.counters["spirv_kB"] = static_cast<double>(bytes) / 1024.0;
    tolm::setShaderCacheDir("");
}
BENCHMARK(BM_WarmStartFromDiskCache)->Unit(benchmark::kMicrosecond);

#if NIRPO_BENCH_GPU

// One device and the three render passes the pipelines are built against. When ok is false the
// passes are still null, so callers must test ok first.
struct BenchGpu {
    gputest::HeadlessGpu gpu;
    VkRenderPass scene = VK_NULL_HANDLE, post = VK_NULL_HANDLE, pyramid = VK_NULL_HANDLE;
    bool ok = false;
    BenchGpu() {
        std::string error;
        ok = gputest::createHeadlessGpu(gpu, &error);
        if (!ok) return;
        tolm::registerPushDevice(gpu.physicalDevice, gpu.device);
        // The 4 samples here have to agree with setPipelineSamples in createDesktopPipelines,
        // since Vulkan requires a pipeline's sample count to match its subpass attachments.
        scene = gputest::createTestRenderPass(gpu.device, {VK_FORMAT_R8G8B8A8_UNORM}, true,
                                              VK_SAMPLE_COUNT_4_BIT);
        post = gputest::createTestRenderPass(gpu.device, {VK_FORMAT_R8G8B8A8_UNORM}, true);
        pyramid = gputest::createTestRenderPass(gpu.device, {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_SFLOAT},
                                                false);
    }
};

BenchGpu& benchGpu() {
    // Built on the first call, so no device is created unless a GPU benchmark runs, and both
    // with_file cases share it.
    static BenchGpu g;
    return g;
}

// The pipelines the desktop view makes (at 4x MSAA), then destroyed again.
void createDesktopPipelines(BenchGpu& g, benchmark::State& state) {
    VkDevice d = g.gpu.device;
    std::vector<VkPipeline> pipes;
    std::vector<VkPipelineLayout> layouts;
    std::vector<VkDescriptorSetLayout> sets;
    VkPipeline p, p2, p3;
    VkPipelineLayout l;
    VkDescriptorSetLayout s;
    bool ok = true;
    tolm::setPipelineSamples(VK_SAMPLE_COUNT_4_BIT);
    // The create call is keep's argument, so it has already run and filled p and l when the body
    // stores them. A failure is remembered in ok without stopping the later keep calls.
    auto keep = [&](bool built) {
        ok = ok && built;
        pipes.push_back(p);
        layouts.push_back(l);
    };
    keep(tolm::createOpaquePointPipeline(d, g.scene, &p, &l, nullptr));
    keep(tolm::createPointBlendPipeline(d, g.scene, &p, &l, nullptr, true, 0));
    for (uint32_t mode = 1; mode <= 5; ++mode)
        keep(tolm::createPointBlendPipeline(d, g.scene, &p, &l, nullptr, false, mode));
    keep(tolm::createLineOverlayPipeline(d, g.scene, &p, &l, nullptr));
    keep(tolm::createLineOnTopPipeline(d, g.scene, &p, &l, nullptr));
    keep(tolm::createTrianglePipeline(d, g.scene, &p, &l, nullptr));
    keep(tolm::createSkyPipeline(d, g.scene, &p, &l, nullptr));
    for (bool blend : {false, true}) {
        keep(tolm::createPostPipeline(d, g.post, &s, &p, &l, nullptr, blend));
        sets.push_back(s);
    }
    // Here s is still the set layout from the second post pipeline, so this call must come before
    // createTexQuadSetLayout overwrites s.
    ok = ok && tolm::createPyramidPipelines(d, g.pyramid, s, &p, &p2, &p3, &l, nullptr);
    pipes.insert(pipes.end(), {p, p2, p3});
    layouts.push_back(l);
    ok = ok && tolm::createTexQuadSetLayout(d, &s, nullptr);
    sets.push_back(s);
    keep(tolm::createTexQuadPipeline(d, g.scene, s, &p, &l, nullptr));
    if (!ok) state.SkipWithError("a pipeline failed");
    // A full run counts 17: 11 for the scene pass, 2 post, 3 pyramid and 1 textured quad.
    state.counters["pipelines"] = static_cast<double>(pipes.size());
    // Destruction is inside the caller's timed loop, so the reported time covers creating and
    // destroying the objects.
    for (VkPipeline q : pipes)
        if (q) vkDestroyPipeline(d, q, nullptr);
    for (VkPipelineLayout q : layouts)
        if (q) vkDestroyPipelineLayout(d, q, nullptr);
    for (VkDescriptorSetLayout q : sets)
        if (q) vkDestroyDescriptorSetLayout(d, q, nullptr);
    tolm::setPipelineSamples(1);
}

// with_file 0: an empty pipeline cache (first start); 1: the cache read from "pipeline.bin"
// saved by an earlier run. SPIR-V comes from the memory cache in both.
void BM_PipelineCreation(benchmark::State& state) {
    BenchGpu& g = benchGpu();
    if (!g.ok) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::string file = (benchShaderDir() / "pipeline.bin").string();
    // The directory starts empty in each process, so the first with_file 1 run seeds the file with
    // one untimed creation pass. If the function is entered again, the existing file is reused.
    if (state.range(0) == 1 && !std::filesystem::exists(file)) {
        VkPipelineCache seed;
        tolm::createPipelineCacheFromFile(g.gpu.physicalDevice, g.gpu.device, file, &seed, nullptr);
        tolm::setPipelineCache(seed);
        createDesktopPipelines(g, state);
        tolm::releasePipelineCache(g.gpu.device, &seed, file, nullptr);
    } else {
        // Warm the SPIR-V memory cache so only pipeline creation is measured.
        createDesktopPipelines(g, state);
    }
    // Nothing here writes "missing.bin", so with_file 0 finds no saved data in any iteration.
    std::string path = state.range(0) == 1 ? file : (benchShaderDir() / "missing.bin").string();
    for (auto _ : state) {
        // A new cache object per iteration keeps pipelines built in one pass from speeding up the
        // next; loading it is part of the measured time.
        VkPipelineCache cache;
        tolm::createPipelineCacheFromFile(g.gpu.physicalDevice, g.gpu.device, path, &cache, nullptr);
        tolm::setPipelineCache(cache);
        createDesktopPipelines(g, state);
        // The shared setting is cleared before the handle is destroyed, so no later pipeline
        // creation can use a dead cache.
        tolm::setPipelineCache(VK_NULL_HANDLE);
        vkDestroyPipelineCache(g.gpu.device, cache, nullptr);
    }
    std::error_code ec;
    // The error_code overload does not throw when the file is absent, which is the normal case for
    // with_file 0; the counter then shows 0.
    uintmax_t fileBytes = std::filesystem::file_size(path, ec);
    state.counters["cache_file_bytes"] = ec ? 0.0 : static_cast<double>(fileBytes);
}
BENCHMARK(BM_PipelineCreation)
    ->ArgName("with_file")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#endif

}  // namespace

BENCHMARK_MAIN();
