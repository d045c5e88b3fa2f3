// What the project job pump costs a frame when no job runs and no request waits: it runs
// every frame, so its idle path must stay a handful of flag reads and closed pop-ups. And how
// long a frame stalls while a large project saves: the save runs on the GUI thread.
#include <benchmark/benchmark.h>

#if NIRPO_BENCH_APP
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench_large_project.h"
#include "shell/gui/app.h"
#include "support/headless_imgui.h"

// pump: 1 runs the job pump in each frame, 0 only the frame (the baseline to subtract).
static void BM_ProjectPumpIdle(benchmark::State& state) {
    const bool pump = state.range(0) != 0;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("nirpo_bench_pump_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    {
        auto app = std::make_unique<App>();
        for (auto _ : state) {
            ImGui::NewFrame();
            if (pump) app->projectMachinery();
            ImGui::EndFrame();
        }
    }
    nirpo_test::destroyHeadlessImGui(ctx);
    fs::remove_all(dir);
}
BENCHMARK(BM_ProjectPumpIdle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One frame in which File > Save writes the project (lines, surface vertices): the time is
// the stall the user sees. The counter gives the file size.
static void BM_ProjectSaveStall(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("nirpo_bench_save_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    {
        auto app = std::make_unique<App>();
        bench_project::fillLargeProject(app->shared, static_cast<size_t>(state.range(0)),
                                        static_cast<size_t>(state.range(1)));
        const std::string path = (dir / "large.nirpo").string();
        for (auto _ : state) {
            ImGui::NewFrame();
            std::string error;
            if (!app->writeProject(path, &error)) state.SkipWithError(error.c_str());
            ImGui::EndFrame();
        }
        std::error_code ec;
        state.counters["file_MB"] = static_cast<double>(fs::file_size(path, ec)) / 1e6;
    }
    nirpo_test::destroyHeadlessImGui(ctx);
    fs::remove_all(dir);
}
BENCHMARK(BM_ProjectSaveStall)->Args({100000, 1000000})->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

BENCHMARK_MAIN();
