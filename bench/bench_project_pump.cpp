// What the project job pump costs a frame when no job runs and no request waits: it runs
// every frame, so its idle path must stay a handful of flag reads and closed pop-ups.
#include <benchmark/benchmark.h>

#if NIRPO_BENCH_APP
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
#endif

BENCHMARK_MAIN();
