// Project file speed: composing and reading a project with a large drawing and a large 3D
// surface (the usual bulk of a surveyor's project).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "bench_large_project.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

namespace {
// Times the project writer and reader on the same generated project, each through one temporary
// file that it removes at the end. The process id in the file name keeps two runs at once from
// sharing a file. Generating the project stays outside the timed loops, and the file's size turns
// the times into bytes per second.
std::string benchPath() {
    return (std::filesystem::temp_directory_path() / ("nirpo_bench_" + std::to_string(::getpid()) + ".nirpo"))
        .string();
}

void BM_ProjectWrite(benchmark::State& state) {
    tolm::VrShared s;
    bench_project::fillLargeProject(s, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const std::string path = benchPath();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        if (!tolm::writeProjectFile(path, s, "", "", &error, "", nullptr, "", nullptr, nullptr, nullptr))
            state.SkipWithError(error.c_str());
        // Read from the finished file, so the throughput counts bytes on disk, not the project's
        // size in memory.
        bytes = std::filesystem::file_size(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    std::filesystem::remove(path);
}

void BM_ProjectRead(benchmark::State& state) {
    tolm::VrShared s;
    bench_project::fillLargeProject(s, static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const std::string path = benchPath();
    std::string error;
    tolm::writeProjectFile(path, s, "", "", &error, "", nullptr, "", nullptr, nullptr, nullptr);
    const size_t bytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        // A new target for each pass keeps one read from building on the last; constructing and
        // destroying it is part of the time.
        tolm::VrShared target;
        if (!tolm::readProjectFile(path, target, nullptr, nullptr, &error, nullptr, nullptr, nullptr, {},
                                   nullptr, nullptr, false, nullptr))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    std::filesystem::remove(path);
}
}  // namespace

// The arguments are lines, then surface vertices.
BENCHMARK(BM_ProjectWrite)->Args({100000, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectRead)->Args({100000, 1000000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
