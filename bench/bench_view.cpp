// The desktop 3D view on a headless device (lavapipe here): frame time at 1280 x 800 for clouds
// of 1, 5 and 20 million points, all of them drawn, the transfer rate of the GPU copy of a
// cloud through its staging buffers (whole copies, and the runs of a few changed points), and
// orthophotos: tiles and megapixels a second, a BigTIFF wider than 16k end to end with its
// peak memory, and the BigTIFF writer against tiffcp recompressing the same raster. CloudCompare's
// command-line rasterize of the same cloud at the same cell size is the whole job's reference.
#include <benchmark/benchmark.h>

#if NIRPO_BENCH_GPU

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

#include "cloudstore/file_helpers.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/visible_las_writer.h"
#include "exchange/image_io.h"
#include "exchange/bigtiff_writer.h"
#include "platform/platform.h"
#include "render/ortho_layout.h"
#include "render/gui/push_device.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"
#include "support/headless_gpu.h"
#include "platform/thread_budget.h"

namespace {

struct BenchGpu {
    gputest::HeadlessGpu gpu;
    VmaAllocator vma = VK_NULL_HANDLE;
    std::string error;
    bool ok = false;
    BenchGpu() {
        if (!gputest::createHeadlessGpu(gpu, &error, true)) return;
        tolm::registerPushDevice(gpu.physicalDevice, gpu.device);
        VmaAllocatorCreateInfo ai{};
        ai.instance = gpu.instance;
        ai.physicalDevice = gpu.physicalDevice;
        ai.device = gpu.device;
        ai.vulkanApiVersion = VK_API_VERSION_1_1;
        ok = vmaCreateAllocator(&ai, &vma) == VK_SUCCESS;
    }
    tolm::ViewDevice device() const {
        tolm::ViewDevice d;
        d.physicalDevice = gpu.physicalDevice;
        d.device = gpu.device;
        d.queue = gpu.queue;
        d.commandPool = gpu.commandPool;
        d.vma = vma;
        d.wideLines = gpu.enabledFeatures.wideLines == VK_TRUE;
        d.lineWidthRange[0] = gpu.properties.limits.lineWidthRange[0];
        d.lineWidthRange[1] = gpu.properties.limits.lineWidthRange[1];
        return d;
    }
};

BenchGpu& benchGpu() {
    static BenchGpu g;
    return g;
}

// A terrain of n points over 200 m x 200 m with a gentle relief, in 256 leaf nodes of 16 x 16
// cells whose points are stored node by node.
std::shared_ptr<tolm::LoadedOctree> terrainCloud(size_t n) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->points.resize(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int cells = 16;
    const float size = 200.0f, cell = size / cells;
    size_t next = 0;
    for (int cy = 0; cy < cells; ++cy)
        for (int cx = 0; cx < cells; ++cx) {
            const size_t end = n * size_t(cy * cells + cx + 1) / size_t(cells * cells);
            tolm::LoadedNode node;
            node.first = uint32_t(next);
            node.count = uint32_t(end - next);
            node.minX = float(cx) * cell;
            node.minY = float(cy) * cell;
            node.minZ = -10.0f;
            node.edge = cell;
            node.level = 4;
            node.leaf = 1;
            node.spacing = cell / std::sqrt(float(std::max<size_t>(node.count, 1)));
            for (; next < end; ++next) {
                tolm::OctreePoint& p = c->points[next];
                p.x = node.minX + u(rng) * cell;
                p.y = node.minY + u(rng) * cell;
                p.z = 3.0f * std::sin(p.x * 0.05f) * std::cos(p.y * 0.04f);
                p.r = uint8_t(100 + 100 * u(rng));
                p.g = 140;
                p.b = 90;
                p.intensity = uint8_t(255 * u(rng));
            }
            c->nodes.push_back(node);
        }
    c->boundsMin = glm::vec3(0.0f, 0.0f, -3.0f);
    c->boundsMax = glm::vec3(size, size, 3.0f);
    c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
    return c;
}

std::unique_ptr<SpectatorView> benchView() {
    auto v = std::make_unique<SpectatorView>();
    v->attachDevice(benchGpu().device());
    return v;
}

// A view with its pipelines made after setUp adjusted its settings; null, with the benchmark
// skipped, when there is no Vulkan device or a pipeline fails.
template <class SetUp>
std::unique_ptr<SpectatorView> readyView(benchmark::State& state, SetUp&& setUp) {
    if (!benchGpu().ok) {
        state.SkipWithError(("no Vulkan device: " + benchGpu().error).c_str());
        return nullptr;
    }
    auto view = benchView();
    setUp(*view);
    if (!view->ensurePipelines()) {
        state.SkipWithError(view->lastError.c_str());
        return nullptr;
    }
    return view;
}
std::unique_ptr<SpectatorView> readyView(benchmark::State& state) {
    return readyView(state, [](SpectatorView&) {});
}

// The fixed cost of a frame: a thousand points, every screen-space pass of the start-up settings
// (eye-dome lighting, ambient occlusion) over 1280 x 800 pixels.
void BM_FrameFixedCost(benchmark::State& state) {
    auto view = readyView(state, [&](SpectatorView& v) { v.settings.ssao = state.range(0) != 0; });
    if (!view) return;
    auto cloud = terrainCloud(1000);
    tolm::VrShared shared;
    view->renderFrame(shared, cloud.get(), 1280, 800);
    for (auto _ : state)
        if (!view->renderFrame(shared, cloud.get(), 1280, 800)) state.SkipWithError(view->lastError.c_str());
    view->shutdownView();
}
BENCHMARK(BM_FrameFixedCost)->ArgName("ssao")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frame time with every point drawn (level of detail off: the worst case of a cloud within the
// point budget). Argument: millions of points.
void BM_FrameAllPoints(benchmark::State& state) {
    auto view = readyView(state);
    if (!view) return;
    auto cloud = terrainCloud(size_t(state.range(0)) * 1000000);
    tolm::VrShared shared;
    shared.lodCulling = false;
    // Uploads take 256 MiB a frame: draw until the copy is complete.
    for (int i = 0; i < 8; ++i) view->renderFrame(shared, cloud.get(), 1280, 800);
    for (auto _ : state)
        if (!view->renderFrame(shared, cloud.get(), 1280, 800)) state.SkipWithError(view->lastError.c_str());
    state.counters["points_drawn"] = double(view->pointsDrawn);
    state.counters["Mpoints_per_s"] =
        benchmark::Counter(double(view->pointsDrawn) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    view->shutdownView();
}
BENCHMARK(BM_FrameAllPoints)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The same frames with level of detail on, the camera framing the whole cloud.
void BM_FrameLevelOfDetail(benchmark::State& state) {
    auto view = readyView(state, [&](SpectatorView& v) { v.settings.ortho = false; });
    if (!view) return;
    auto cloud = terrainCloud(size_t(state.range(0)) * 1000000);
    tolm::VrShared shared;
    for (int i = 0; i < 8; ++i) view->renderFrame(shared, cloud.get(), 1280, 800);
    // Closer in, so that level of detail keeps the nodes near the camera.
    view->live.camera.distance *= 0.25f;
    for (auto _ : state)
        if (!view->renderFrame(shared, cloud.get(), 1280, 800)) state.SkipWithError(view->lastError.c_str());
    state.counters["points_drawn"] = double(view->pointsDrawn);
    view->shutdownView();
}
BENCHMARK(BM_FrameLevelOfDetail)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Zoomed in on a dense scan (the camera a tenth of the cloud's size away, every node passing
// the size test): frame time with the View 3D point budget off (the frame draws every node in
// view) and at fixed budgets of 1 (Auto on a software renderer), 3 and 10 M points. Argument:
// the budget in millions, 0 for none. 20 M points.
void BM_FramePointBudget(benchmark::State& state) {
    auto view = readyView(state, [&](SpectatorView& v) { v.settings.ortho = false; });
    if (!view) return;
    auto cloud = terrainCloud(20000000);
    tolm::VrShared shared;
    shared.lodDetail = 4.0f;
    shared.drawBudgetM = state.range(0) == 0 ? 1e6f : float(state.range(0));
    for (int i = 0; i < 8; ++i) view->renderFrame(shared, cloud.get(), 1280, 800);
    view->live.camera.distance *= 0.1f;
    for (auto _ : state)
        if (!view->renderFrame(shared, cloud.get(), 1280, 800)) state.SkipWithError(view->lastError.c_str());
    state.counters["points_drawn"] = double(view->pointsDrawn);
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    view->shutdownView();
}
BENCHMARK(BM_FramePointBudget)
    ->ArgName("budget_M")
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// A reduced view zoomed in (its octree folder holds 16 times what the view holds, as a memory
// guard leaves it): the detail layer reads the folder's finer nodes near the camera within the
// point budget (1 M, Auto on a software renderer), and drops them when the camera leaves.
// Counters: the points the view holds, what a frame draws of them and of the detail pieces, and
// frame time with the pieces drawn. NIRPO_BENCH_IMAGES=folder writes the frames before and after
// the pieces came as PNG files, to look at.
void BM_FrameDetailLayer(benchmark::State& state) {
    auto view = readyView(state, [&](SpectatorView& v) { v.settings.ortho = false; });
    if (!view) return;
    const size_t n = size_t(state.range(0)) * 1000000;
    const std::string dir = "/tmp/nirpo_bench_detail_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string las = dir + "/terrain.las";
    std::string err;
    tolm::OctreeBuildTuning tuning;
    tuning.syncFiles = false;
    if (!tolm::writeVisibleLas(las, *terrainCloud(n), &err) ||
        !tolm::buildOctree(las, tolm::octreeDirFor(las), nullptr, nullptr, &err, {}, tuning)) {
        state.SkipWithError(err.c_str());
        return;
    }
    auto cloud = std::make_shared<tolm::LoadedOctree>();
    if (!tolm::loadOctree(tolm::octreeDirFor(las), 20, n / 16, cloud.get(), &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    tolm::VrShared shared;
    shared.lodDetail = 4.0f;
    shared.drawBudgetM = 1.0f;
    const char* images = std::getenv("NIRPO_BENCH_IMAGES");
    auto image = [&](const char* name) {
        std::vector<uint8_t> rgba;
        if (images && view->readFinalImage(rgba, &err))
            tolm::writePngFile(std::string(images) + "/" + name, view->live.width, view->live.height, rgba.data(), &err);
    };
    for (int i = 0; i < 8; ++i) view->renderFrame(shared, cloud.get(), 1280, 800);
    view->live.camera.distance *= 0.1f;
    view->renderFrame(shared, cloud.get(), 1280, 800);
    image("detail_before.png");
    std::vector<uint8_t> before;
    view->readFinalImage(before, &err);
    // Frames until the reader has brought what the camera wants.
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t last = ~uint64_t(0);
    for (int i = 0, still = 0; i < 400 && still < 5; ++i) {
        view->renderFrame(shared, cloud.get(), 1280, 800);
        still = view->detailPointsDrawn == last && view->detailReader && view->detailReader->idle() ? still + 1 : 0;
        last = view->detailPointsDrawn;
    }
    const double settle = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    image("detail_after.png");
    std::vector<uint8_t> after, whole;
    view->readFinalImage(after, &err);
    {
        // The folder whole under the same camera and budget, to hold the pieces against.
        auto all = std::make_shared<tolm::LoadedOctree>();
        if (tolm::loadOctree(tolm::octreeDirFor(las), 20, ~uint64_t(0), all.get(), &err)) {
            all->boundsMin = cloud->boundsMin, all->boundsMax = cloud->boundsMax;
            for (int i = 0; i < 8; ++i) view->renderFrame(shared, all.get(), 1280, 800);
            image("detail_whole.png");
            view->readFinalImage(whole, &err);
            view->releaseCloud(all.get());
        }
    }
    // Pixels that differ by more than a tenth of the range between the two.
    auto differing = [&](const std::vector<uint8_t>& a) {
        size_t n = 0;
        for (size_t i = 0; i + 3 < std::min(a.size(), whole.size()); i += 4)
            n += std::max({std::abs(a[i] - whole[i]), std::abs(a[i + 1] - whole[i + 1]), std::abs(a[i + 2] - whole[i + 2])}) > 25;
        return whole.empty() ? 1.0 : double(n) / double(whole.size() / 4);
    };
    state.counters["differ_from_whole"] = differing(after);
    state.counters["differ_before"] = differing(before);
    for (auto _ : state)
        if (!view->renderFrame(shared, cloud.get(), 1280, 800)) state.SkipWithError(view->lastError.c_str());
    state.counters["view_holds"] = double(cloud->points.size());
    state.counters["folder_points"] = double(cloud->totalPoints);
    state.counters["points_drawn"] = double(view->pointsDrawn);
    state.counters["detail_drawn"] = double(view->detailPointsDrawn);
    state.counters["settle_s"] = settle;
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    // The camera leaves: after the keep time no piece is held.
    view->live.camera.distance *= 100.0f;
    const auto t1 = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() < tolm::kDetailKeepSeconds + 1.0)
        view->renderFrame(shared, cloud.get(), 1280, 800);
    size_t held = 0;
    for (const auto& d : view->detailGpus) held += d->pieces.size();
    state.counters["pieces_after_leaving"] = double(held);
    view->shutdownView();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FrameDetailLayer)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Whole copies of a cloud through 64 MiB staging buffers (the path of uploads and whole
// refreshes). Argument: millions of points.
void BM_GpuCopyWhole(benchmark::State& state) {
    auto view = readyView(state);
    if (!view) return;
    auto cloud = terrainCloud(size_t(state.range(0)) * 1000000);
    tolm::VrShared shared;
    for (int i = 0; i < 8; ++i) view->renderFrame(shared, cloud.get(), 64, 64);
    for (auto _ : state) view->refreshCloud(cloud.get());
    const double bytes = double(cloud->points.size()) * 16.0;
    state.counters["MB_per_s"] =
        benchmark::Counter(bytes * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["staging_MiB"] = double(tolm::kStagingMaxBytes >> 20);
    view->shutdownView();
}
BENCHMARK(BM_GpuCopyWhole)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scattered edit of one point in 1000: only the runs of the changed points cross over.
void BM_GpuCopyChangedPoints(benchmark::State& state) {
    auto view = readyView(state);
    if (!view) return;
    auto cloud = terrainCloud(size_t(state.range(0)) * 1000000);
    tolm::VrShared shared;
    for (int i = 0; i < 8; ++i) view->renderFrame(shared, cloud.get(), 64, 64);
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < cloud->points.size(); i += 1000) changed.push_back(i);
    for (auto _ : state) view->refreshCloudIdx(cloud.get(), changed.data(), changed.size());
    state.counters["changed_points"] = double(changed.size());
    view->shutdownView();
}
BENCHMARK(BM_GpuCopyChangedPoints)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

double gOrthoSeconds50 = 0;  // the 5 cm orthophoto of the 10 M terrain, for the reference's ratio

// Orthophoto tiles of a 10-million-point terrain (200 m square) at 5 cm and 2 cm a pixel,
// rendered into one band buffer: tiles and megapixels a second.
void BM_OrthoTiles(benchmark::State& state) {
    auto view = readyView(state);
    if (!view) return;
    static std::shared_ptr<tolm::LoadedOctree> cloud = terrainCloud(10000000);
    tolm::VrShared shared;
    const double mpp = double(state.range(0)) / 1000.0;
    int32_t W = 0, H = 0;
    tolm::orthoImageSize(0, 0, 200, 200, mpp, &W, &H, nullptr);
    std::vector<uint8_t> band(size_t(W) * tolm::kOrthoTile * 4);
    uint64_t tiles = 0, pixels = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (int ty = 0; ty < tolm::orthoTileCount(H); ++ty)
            for (int tx = 0; tx < tolm::orthoTileCount(W); ++tx) {
                std::string e;
                if (!view->renderOrthoTile(shared, cloud.get(), 0, 200, mpp, W, H, tx, ty, band.data(), W,
                                           ty * tolm::kOrthoTile, &e))
                    state.SkipWithError(e.c_str());
                const tolm::OrthoTileRect r = tolm::orthoTileRect(W, H, tx, ty);
                ++tiles;
                pixels += uint64_t(r.tw) * uint64_t(r.th);
            }
    if (state.range(0) == 50)
        gOrthoSeconds50 = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["tiles/s"] = benchmark::Counter(double(tiles), benchmark::Counter::kIsRate);
    state.counters["MP/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
    state.counters["W"] = W;
    state.counters["H"] = H;
    view->shutdownView();
}
BENCHMARK(BM_OrthoTiles)->ArgName("mm_per_px")->Arg(50)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Peak resident memory in bytes since the last reset (VmHWM).
uint64_t peakRss() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// A BigTIFF 16 667 px wide (200 m at 12 mm) and 2500 px high, pumped frame by frame to its end
// as the program does; its peak memory above the start against four bands.
void BM_BigTiffEndToEnd(benchmark::State& state) {
    auto view = readyView(state);
    if (!view) return;
    static std::shared_ptr<tolm::LoadedOctree> cloud = terrainCloud(10000000);
    tolm::VrShared shared;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "nirpo_bench_ortho.tif";
    tolm::OrthoTiffRequest q;
    q.x0 = 0;
    q.x1 = 200;
    q.y1 = 200;
    q.y0 = 170;
    q.mpp = 0.012;
    q.path = path.string();
    double peakAbove = 0, width = 0;
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak
        const uint64_t base = peakRss();
        std::string e;
        if (!view->startOrthoTiff(shared, cloud, q, &e)) {
            state.SkipWithError(e.c_str());
            break;
        }
        width = view->orthoJob->width;
        while (view->orthoTiffActive()) {
            view->orthoTiffPump(shared, cloud.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        peakAbove = double(peakRss() - base);
    }
    const double band = width * tolm::kOrthoTile * 4;
    state.counters["W"] = width;
    state.counters["peak_MB"] = peakAbove / 1e6;
    state.counters["four_bands_MB"] = 4 * band / 1e6;
    state.SetLabel(view->orthoTiffMessage());
    view->shutdownView();
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a few MB in the temporary folder, of no further use
    std::filesystem::remove(std::filesystem::path(path).replace_extension(".tfw"), ec);
}
BENCHMARK(BM_BigTiffEndToEnd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The BigTIFF writer against tiffcp recompressing the same raster with the same compression
// (Deflate, horizontal predictor, 512-row strips); tiffcp also decodes its input, so the ratio
// favours it slightly.
void BM_BigTiffWriterVsTiffcp(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string src = (dir / "nirpo_bench_raster.tif").string(), out = (dir / "nirpo_bench_tiffcp.tif").string();
    const int W = 8192, H = 4096;
    std::vector<uint8_t> rows(size_t(W) * 512 * 4);
    std::mt19937 rng(3);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i / 4) % W / 32 + (rng() & 7));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        tolm::BigTiffWriter w;
        std::string e;
        bool ok = w.open(src, W, H, &e);
        for (int y = 0; ok && y < H; y += 512) ok = w.writeRows(rows.data(), 512, &e);
        ok = ok && w.close(&e);
        if (!ok) state.SkipWithError(e.c_str());
        auto t1 = std::chrono::steady_clock::now();
        const std::string cmd = "tiffcp -8 -c zip:2 -r 512 '" + src + "' '" + out + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("tiffcp failed");
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["tiffcp_s"] = theirs / double(state.iterations());
    state.counters["tiffcp/ours"] = ours > 0 ? theirs / ours : 0;
    std::filesystem::remove(src);
    std::filesystem::remove(out);
}
BENCHMARK(BM_BigTiffWriterVsTiffcp)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// CloudCompare's rasterize of the same 10 M terrain at 5 cm, timed as a process less its load
// alone. Debian's build has no GDAL, so it grids into a cloud (-OUTPUT_CLOUD) rather than an
// image: the gridding without the image file, a reference slightly in its favour.
void runCloudCompareRasterize() {
    if (!std::filesystem::exists("/usr/bin/CloudCompare") || gOrthoSeconds50 <= 0) {
        std::printf("CloudCompare rasterize not run (not installed, or no 5 cm orthophoto figure)\n");
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nirpo_bench_view_cc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path ply = dir / "terrain.ply";
    {
        const std::shared_ptr<tolm::LoadedOctree> cloud = terrainCloud(10000000);
        std::FILE* f = std::fopen(ply.c_str(), "wb");
        if (!f) return;
        std::fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n",
                     cloud->points.size());
        for (const tolm::OctreePoint& p : cloud->points) {
            std::fwrite(&p.x, sizeof(float), 3, f);
            const uint8_t rgb[3] = {p.r, p.g, p.b};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }
    auto cc = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {"/usr/bin/CloudCompare", "-SILENT", "-NO_TIMESTAMP", "-AUTO_SAVE", "OFF", "-O",
                                         ply.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto t0 = std::chrono::steady_clock::now();
        const tolm::platform::SpawnResult r = tolm::platform::spawnProcess(argv, 1800000);
        return r.exitCode == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
    const double load = cc({});
    const double raster = cc({"-RASTERIZE", "-GRID_STEP", "0.05", "-VERT_DIR", "2", "-PROJ", "MAX", "-OUTPUT_CLOUD"});
    std::printf("CloudCompare: load %.2f s, -RASTERIZE 0.05 m %.2f s; ours (5 cm orthophoto, 4000 x 4000) %.2f s; "
                "CloudCompare/ours %.2f\n",
                load, raster - load, gOrthoSeconds50, raster > load ? (raster - load) / gOrthoSeconds50 : 0.0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(tolm::platform::usableCores()));
    benchmark::RunSpecifiedBenchmarks();
    runCloudCompareRasterize();
    benchmark::Shutdown();
    return 0;
}

#else

int main() {
    std::printf("bench_view needs the GUI libraries (NIRPO_BUILD_GUI)\n");
    return 0;
}

#endif
