// The VR tools' hot paths: the three upload plans of the cloud's GPU copy in a virtual session
// (MB/s and the stall of the frame that uploads; compare bench_view's BM_GpuCopyWhole), one
// slice of the selection overlay, a brush at its query cap, and snapping and line geometry
// rebuilds with 100,000 lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "cloudstore/loaded_octree.h"
#include "render/index_ranges.h"
#include "shell/vr_shared.h"
#include "vr/render/xr_cloud_plan.h"
#include "vr/tools/xr_tools.h"

namespace {

// n points on a 2D grid 1 cm apart in x-y (a dense floor), z jittered by a millimetre.
std::shared_ptr<tolm::LoadedOctree> vtFloor(size_t n) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    const size_t side = size_t(std::ceil(std::sqrt(double(n))));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.001f, 0.001f);
    c->points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        tolm::OctreePoint& p = c->points[i];
        p.x = 0.01f * float(i % side), p.y = 0.01f * float(i / side), p.z = u(rng);
        p.r = 200, p.g = 200, p.b = 200, p.intensity = 255;
    }
    c->boundsMin = {0.0f, 0.0f, -0.01f};
    c->boundsMax = {0.01f * float(side), 0.01f * float(side), 0.01f};
    return c;
}

struct VtRig {
    tolm::VrShared shared;
    std::shared_ptr<tolm::LoadedOctree> cloud;
    tolm::XrSessionLogic st;
    explicit VtRig(size_t n) : cloud(vtFloor(n)) {
        shared.resetSettings();
        shared.pointFlags.items.assign(cloud->points.size(), 0);
        const float d = glm::length(cloud->boundsMax - cloud->boundsMin);
        tolm::xrStartLogic(st, shared, *cloud, glm::mat4(1.0f), d, d);
        st.worldScale = st.scaleTarget = 1.0f;
        st.poseValid[0] = st.poseValid[1] = true;
        st.selectionBufferExists = true;
    }
};

// One 400,000-point slice of the overlay rebuild on a 5-million-point cloud, every point selected.
void BM_VrOverlaySlice(benchmark::State& state) {
    VtRig r(5000000);
    std::fill(r.shared.pointFlags.items.begin(), r.shared.pointFlags.items.end(), uint8_t(1));
    for (auto _ : state) {
        r.st.selectionCursor = 0;
        r.st.stepSelectionOverlay(400000, r.shared.pointFlags.items);
        benchmark::DoNotOptimize(r.st.selectionVertices.data());
    }
    state.counters["points_per_s"] = benchmark::Counter(400000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VrOverlaySlice)->Unit(benchmark::kMillisecond);

// A sphere brush over a 25 m floor of 1 cm points (6.25 M points, 4.19 M under the brush):
// one frame of the held brush, and the frames it takes to go over every point under it.
void BM_VrBrushAtCap(benchmark::State& state) {
    VtRig r(6250000);
    r.shared.ptSelMode.store(true);
    r.shared.ptSelRadius.store(2.0f);
    r.st.worldScale = 1.0f / 13.0f;  // 2 m of the room is 26 m of cloud: the whole floor
    r.st.cursor[1] = glm::vec3(12.5f, 12.5f, 0.0f);
    r.st.rightTriggerDown = true;
    r.st.selectionInBuffer.assign(r.cloud->points.size(), 0);
    size_t frames = 0, sweeps = 0, later = 0;
    double longest = 0.0, laterMs = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        r.st.pointSelectStep(r.shared);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        longest = std::max(longest, ms);
        if (sweeps > 0) laterMs += ms, ++later;
        ++frames;
        if (r.st.brushResume == 0) {
            ++sweeps;
            if (sweeps == 1) state.counters["frames_first_sweep"] = double(frames);
        }
    }
    state.counters["selected"] = double(r.shared.selectedPointCount.load());
    state.counters["longest_ms"] = longest;
    // Frames after the first sweep: every point under the brush is selected already.
    state.counters["held_ms"] = later ? laterMs / double(later) : 0.0;
}
BENCHMARK(BM_VrBrushAtCap)->Unit(benchmark::kMillisecond)->Iterations(80)->UseRealTime();

// The grid query alone at the brush's cap (the walk over the occupied cells).
void BM_VrBrushQueryAtCap(benchmark::State& state) {
    VtRig r(6250000);
    std::vector<uint32_t> out;
    for (auto _ : state) {
        r.st.pointGrid.indicesInRadius(glm::vec3(12.5f, 12.5f, 0.0f), 26.0f, out, 4194304);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["queried"] = double(out.size());
    state.counters["cells"] = double(r.st.pointGrid.occupied.size());
}
BENCHMARK(BM_VrBrushQueryAtCap)->Unit(benchmark::kMillisecond)->Iterations(5);

void vtLines(VtRig& r, size_t n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 20.0f);
    std::vector<tolm::LineSeg> lines(n);
    for (tolm::LineSeg& l : lines)
        for (int k = 0; k < 3; ++k) l.a[k] = double(u(rng)), l.b[k] = l.a[k] + 0.5;
    r.shared.lines.replace(std::move(lines));
}

// The snap search over 100,000 lines (ends, midpoints and nearest points).
void BM_VrSnap100kLines(benchmark::State& state) {
    VtRig r(10000);
    vtLines(r, 100000);
    r.shared.snapMode.store(7);
    for (auto _ : state) {
        r.st.cursor[1] = glm::vec3(10.0f, 10.0f, 10.0f);
        r.st.snapCursor(r.shared);
        benchmark::DoNotOptimize(r.st.cursor[1]);
    }
}
BENCHMARK(BM_VrSnap100kLines)->Unit(benchmark::kMillisecond);

// A rebuild of the line strokes and tubes with 100,000 lines (the tube list stops at its
// capacity of 262,144 vertices).
void BM_VrTubeRebuild100kLines(benchmark::State& state) {
    VtRig r(10000);
    vtLines(r, 100000);
    for (auto _ : state) {
        r.shared.lines.revision.fetch_add(1);
        r.st.buildLineGeometry(r.shared);
        benchmark::DoNotOptimize(r.st.lineTubes.data());
    }
    state.counters["tube_vertices"] = double(r.st.lineTubes.size());
    state.counters["strokes"] = double(r.st.lineStrokes.size() / 2);
}
BENCHMARK(BM_VrTubeRebuild100kLines)->Unit(benchmark::kMillisecond);

#if NIRPO_BENCH_VR
// The three upload plans in a virtual session on lavapipe. Arguments: plan (0 changed ranges,
// one point in 1000; 1 NaN fill and visible ranges, the last fifth hidden; 2 full copy) and
// millions of points. The cloud is not drawn, so a frame costs its upload.
void BM_VrUploadPlan(benchmark::State& state) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    const int plan = int(state.range(0));
    auto cloud = vtFloor(size_t(state.range(1)) * 1000000);
    const size_t n = cloud->points.size();
    if (plan == 1)
        for (size_t i = n - n / 5; i < n; ++i) cloud->points[i].x = std::nanf("");
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < n; i += 1000) changed.push_back(i);
    const tolm::XrUploadWork work = tolm::xrPlanCloudUpload(plan == 0 ? changed : std::vector<uint32_t>{}, plan != 0,
                                                            cloud->points, n);
    const double bytes = work.plan == tolm::XrUploadPlan::FullCopy ? double(n) * 16.0
                                                                    : double(tolm::rangeTotal(work.ranges)) * 16.0;
    tolm::VrShared s;
    s.resetSettings();
    s.virtualVr.store(true);
    s.virtualDrive.frameRate.store(0);
    s.virtualDrive.viewWidth.store(64);
    s.virtualDrive.viewHeight.store(64);
    s.msaaSamples.store(1);
    s.cloudVisible.store(false);
    if (!s.startSession(cloud, 3.0f, 1.0f)) {
        state.SkipWithError("no session thread");
        return;
    }
    auto waitFrames = [&](uint64_t target) {
        while (s.framesRendered.load() < target && !s.ended.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    waitFrames(5);
    // A plain frame's time, then frames that upload.
    auto t0 = std::chrono::steady_clock::now();
    waitFrames(s.framesRendered.load() + 10);
    const double plainMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 10.0;
    double uploadMs = 0.0;
    for (auto _ : state) {
        tolm::markPointsChanged(s, n, changed.data(), plan == 0 ? changed.size() : 0, plan != 0);
        waitFrames(s.framesRendered.load() + 2);
        uploadMs += double(s.vrUploadMs.load());
    }
    if (s.ended.load()) state.SkipWithError(s.statusText().c_str());
    const double perUpload = uploadMs / double(state.iterations());
    state.counters["plan"] = double(int(work.plan));
    state.counters["MB"] = bytes / 1e6;
    state.counters["MB_per_s"] = bytes / 1e6 / std::max(1e-6, perUpload / 1000.0);
    state.counters["stall_ms"] = perUpload;
    state.counters["plain_frame_ms"] = plainMs;
    s.stopSession();
}
BENCHMARK(BM_VrUploadPlan)
    ->ArgNames({"plan", "Mpts"})
    ->Args({0, 5})
    ->Args({1, 5})
    ->Args({2, 5})
    ->Args({0, 20})
    ->Args({1, 20})
    ->Args({2, 20})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
