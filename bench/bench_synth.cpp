// The simulated scan job's hot paths: ray casts into the triangle tree, one station's scan on
// the worker threads, and a whole job written to disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

#include "synth/scan_job.h"
#include "synth/scan_simulation.h"

namespace {

using namespace tolm;

struct BenchWorld {
    ScanJobParams p;
    ScanModel model;
    TriBvh tree;
    std::vector<ScanStation> stations;
    BenchWorld() {
        std::mt19937_64 e(p.seed);
        buildScanModel(model, p, e);
        buildTriBvh(tree, model.triangles);
        placeScanStations(model, p, e, stations);
    }
};

const BenchWorld& benchWorld() {
    static BenchWorld w;
    return w;
}

void BM_TriBvhBuild(benchmark::State& st) {
    const BenchWorld& w = benchWorld();
    for (auto _ : st) {
        TriBvh t;
        buildTriBvh(t, w.model.triangles);
        benchmark::DoNotOptimize(t.nodes.data());
    }
    st.SetItemsProcessed(st.iterations() * int64_t(w.model.triangles.size()));
    st.counters["triangles"] = double(w.model.triangles.size());
}
BENCHMARK(BM_TriBvhBuild)->Unit(benchmark::kMillisecond);

// Nearest-hit casts of a full sphere of beams from a room station and from an outdoor one, on
// one thread: rays per second.
void BM_TriBvhRays(benchmark::State& st) {
    const BenchWorld& w = benchWorld();
    const ScanStation& s = w.stations[st.range(0) == 0 ? 0 : w.stations.size() - 1];
    const glm::dvec3 o(s.x, s.y, s.z);
    const int cols = 400, rows = 200;
    std::vector<glm::dvec3> dirs;
    for (int c = 0; c < cols; ++c)
        for (int k = 0; k < rows; ++k) {
            double f = c * 2 * std::numbers::pi / cols, v = -1.2 + 2.77 * (k + 0.5) / rows;
            dirs.push_back({std::cos(v) * std::cos(f), std::cos(v) * std::sin(f), std::sin(v)});
        }
    int64_t hits = 0;
    for (auto _ : st)
        for (const glm::dvec3& d : dirs) {
            double t;
            uint32_t tri;
            hits += raycastTriBvh(w.tree, o, d, 1e-4, 80, t, tri);
        }
    st.SetItemsProcessed(st.iterations() * int64_t(dirs.size()));
    st.counters["hit_fraction"] = double(hits) / double(st.iterations() * dirs.size());
    st.SetLabel(s.name);
}
BENCHMARK(BM_TriBvhRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One station's scan of about a million beams with every noise on, on the job's workers.
void BM_ScanStation(benchmark::State& st) {
    const BenchWorld& w = benchWorld();
    std::vector<ScanPoint> pts;
    const int workers = int(st.range(0));
    for (auto _ : st) {
        ScanCounters c;
        scanStation(w.tree, w.p, w.stations[0], 1414, 707, 1.0, 7, pts, c, workers);
        benchmark::DoNotOptimize(pts.data());
    }
    st.SetItemsProcessed(st.iterations() * 1414 * 707);
    st.counters["points"] = double(pts.size());
}
BENCHMARK(BM_ScanStation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole job: model, 48 stations of 50,000 points each, truth files, reference cloud and mesh.
void BM_ScanJob(benchmark::State& st) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nirpo_bench_scanjob_" + std::to_string(::getpid()));
    ScanJobParams p;
    p.pointsPerScan = int32_t(st.range(0));
    size_t points = 0;
    for (auto _ : st) {
        std::string summary, error;
        std::vector<std::string> files;
        if (!runSynthScanJob(dir.string(), p, SynthHooks{}, &summary, &error, &files)) {
            st.SkipWithError(error.c_str());
            break;
        }
        points = 0;
        for (const std::string& f : files) points += (std::filesystem::file_size(f) - 227) / 26;
    }
    std::filesystem::remove_all(dir);
    st.SetItemsProcessed(int64_t(st.iterations() * points));
    st.counters["scan_points"] = double(points);
    st.counters["workers"] = scanWorkerCount();
}
BENCHMARK(BM_ScanJob)->Arg(50000)->Arg(200000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
