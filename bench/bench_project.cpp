// Project file speed: composing and reading a project with a large drawing and a large 3D
// surface (the usual bulk of a surveyor's project).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>

#include "project/project_reader.h"
#include "project/project_writer.h"

namespace {
void fillLargeProject(tolm::VrShared& s, size_t lines, size_t vertices) {
    std::vector<tolm::LineSeg> ls(lines);
    for (size_t i = 0; i < lines; ++i) {
        ls[i].a[0] = 512000.0 + static_cast<double>(i) * 0.013;
        ls[i].a[1] = 6170000.0 + static_cast<double>(i % 977) * 0.017;
        ls[i].b[2] = static_cast<double>(i % 31) * 0.1;
    }
    s.lines.replace(std::move(ls));
    tolm::Surface3D surf;
    const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(vertices)));
    for (size_t y = 0; y < side; ++y)
        for (size_t x = 0; x < side; ++x) {
            surf.vertices.push_back(512000.0 + static_cast<double>(x) * 0.25);
            surf.vertices.push_back(6170000.0 + static_cast<double>(y) * 0.25);
            surf.vertices.push_back(std::sin(static_cast<double>(x) * 0.1) * 3.0 + 100.0);
        }
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x) {
            uint32_t i = static_cast<uint32_t>(y * side + x);
            uint32_t s2 = static_cast<uint32_t>(side);
            surf.triangles.insert(surf.triangles.end(), {i, i + 1, i + s2, i + 1, i + s2 + 1, i + s2});
        }
    s.surfaces.replace({surf});
}

std::string benchPath() {
    return (std::filesystem::temp_directory_path() / ("nirpo_bench_" + std::to_string(::getpid()) + ".nirpo"))
        .string();
}

void BM_ProjectWrite(benchmark::State& state) {
    tolm::VrShared s;
    fillLargeProject(s, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const std::string path = benchPath();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        if (!tolm::writeProjectFile(path, s, "", "", &error, "", nullptr, "", nullptr, nullptr, nullptr))
            state.SkipWithError(error.c_str());
        bytes = std::filesystem::file_size(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    std::filesystem::remove(path);
}

void BM_ProjectRead(benchmark::State& state) {
    tolm::VrShared s;
    fillLargeProject(s, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const std::string path = benchPath();
    std::string error;
    tolm::writeProjectFile(path, s, "", "", &error, "", nullptr, "", nullptr, nullptr, nullptr);
    const size_t bytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        tolm::VrShared target;
        if (!tolm::readProjectFile(path, target, nullptr, nullptr, &error, nullptr, nullptr, nullptr, {},
                                   nullptr, nullptr, false, nullptr))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    std::filesystem::remove(path);
}
}  // namespace

BENCHMARK(BM_ProjectWrite)->Args({100000, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectRead)->Args({100000, 1000000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
