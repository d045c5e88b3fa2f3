// The VR session's frame on lavapipe in virtual VR: record, GPU and mirror time per frame for
// clouds of 1 and 5 million points, with and without level of detail, and the first upload's
// throughput. Compare with bench_view's desktop frame. BM_VrFrameDetail: the same block as a scan's
// octree folder the view holds as a reduced overview (a quarter of its points), the session
// drawing the folder's finer pieces near the headset once they have settled, against the same
// folder held whole.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "cloudstore/file_helpers.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/visible_las_writer.h"
#include "shell/vr_shared.h"

#if NIRPO_BENCH_VR
namespace {

// A 40 x 40 x 10 m block of points as an octree load gives it: a coarse root node first, then
// one node per 5 m cell, the points of each node contiguous.
std::shared_ptr<tolm::LoadedOctree> vrBenchCloud(size_t n) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int cells = 8;
    const size_t rootCount = n / 64, perCell = (n - rootCount) / size_t(cells * cells);
    c->points.reserve(n);
    auto add = [&](float x0, float y0, float edge, size_t count, uint8_t level) {
        tolm::LoadedNode node;
        node.first = uint32_t(c->points.size());
        node.count = uint32_t(count);
        node.minX = x0, node.minY = y0, node.minZ = 0.0f, node.edge = edge, node.level = level;
        node.spacing = edge / std::sqrt(float(std::max<size_t>(count, 1)));
        for (size_t k = 0; k < count; ++k) {
            tolm::OctreePoint p;
            p.x = x0 + edge * u(rng), p.y = y0 + edge * u(rng), p.z = 10.0f * u(rng);
            p.r = uint8_t(60 + 150 * u(rng)), p.g = 120, p.b = 180, p.intensity = 255;
            c->points.push_back(p);
        }
        c->nodes.push_back(node);
    };
    add(0.0f, 0.0f, 40.0f, rootCount, 0);
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) add(i * 5.0f, j * 5.0f, 5.0f, perCell, 1);
    c->boundsMin = {0, 0, 0};
    c->boundsMax = {40, 40, 10};
    return c;
}

// The frames of a session on cloud: record, GPU and mirror time, the pieces' points drawn; after
// settle (a wait for the reduced cloud's pieces to come) when given.
void vrFrames(benchmark::State& state, const std::shared_ptr<tolm::LoadedOctree>& cloud, bool lod,
              const std::function<bool(tolm::VrShared&)>& settled = nullptr) {
    tolm::VrShared s;
    s.resetSettings();
    s.virtualVr.store(true);
    s.virtualDrive.frameRate.store(0);  // as fast as frames render
    s.lodCulling.store(lod);
    if (!s.startSession(cloud, 3.0f, 1.0f)) {
        state.SkipWithError("no session thread");
        return;
    }
    auto waitFrames = [&](uint64_t target) {
        while (s.framesRendered.load() < target && !s.ended.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    waitFrames(5);
    if (s.ended.load()) {
        state.SkipWithError(s.statusText().c_str());
        s.stopSession();
        return;
    }
    s.worldScale.store(1.5f * 3.0f / 41.0f);  // the block a few metres across, around the viewer
    waitFrames(s.framesRendered.load() + 5);
    if (settled) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!settled(s) && !s.ended.load() && std::chrono::steady_clock::now() < until)
            waitFrames(s.framesRendered.load() + 1);
        waitFrames(s.framesRendered.load() + 5);
    }
    for (auto _ : state) waitFrames(s.framesRendered.load() + 1);
    if (s.ended.load()) state.SkipWithError(s.statusText().c_str());
    state.counters["record_ms"] = s.vrRecordMs.load();
    state.counters["gpu_ms"] = s.vrGpuMs.load();
    state.counters["mirror_ms"] = s.vrMirrorMs.load();
    const double mb = double(cloud->points.size()) * 16.0 / 1e6;
    state.counters["upload_MBps"] = mb / std::max(1e-6, double(s.vrUploadMs.load()) / 1000.0);
    state.counters["held_Mpts"] = double(cloud->points.size()) / 1e6;
    state.counters["detail_Mpts"] = double(s.vrDetailPoints.load()) / 1e6;
    s.stopSession();
}

void BM_VrFrame(benchmark::State& state) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    vrFrames(state, vrBenchCloud(size_t(state.range(0)) * 1000000), state.range(1) != 0);
}
BENCHMARK(BM_VrFrame)
    ->ArgNames({"Mpts", "lod"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// whole: 1 the folder held whole, 0 a quarter of it held (the pieces read near the headset).
void BM_VrFrameDetail(benchmark::State& state) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    const size_t n = size_t(state.range(0)) * 1000000;
    const char* tmp = std::getenv("NIRPO_BENCH_TMP");
    const std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") / "nirpo_bench_vr_detail";
    const std::string las = (dir / ("block_" + std::to_string(state.range(0)) + ".las")).string();
    const std::string folder = tolm::octreeDirFor(las);
    std::string err;
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(dir);
        tolm::OctreeBuildTuning quiet;
        quiet.syncFiles = false;
        if (!tolm::writeVisibleLas(las, *vrBenchCloud(n), &err) || !tolm::buildOctree(las, folder, nullptr, nullptr, &err, {}, quiet)) {
            state.SkipWithError(err.c_str());
            return;
        }
    }
    auto cloud = std::make_shared<tolm::LoadedOctree>();
    const bool whole = state.range(1) != 0;
    if (!tolm::loadOctree(folder, 99, whole ? ~uint64_t(0) : n / 4, cloud.get(), &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    vrFrames(state, cloud, true, [&](tolm::VrShared& s) { return whole || s.vrDetailPoints.load() > 0; });
}
BENCHMARK(BM_VrFrameDetail)
    ->ArgNames({"Mpts", "whole"})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
#endif

BENCHMARK_MAIN();
