// The detection engines on survey-sized data: moving objects over four simulated stations of
// about five million points each, foliage over ten million points with normals, and the
// Restore match over a million stashed points. Peak memory is read from the process status.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "analysis/detect/detect_job.h"
#include "analysis/detect/detect_types.h"
#include "registration/engines/range_panorama.h"
#include "synth/lesson_shapes.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/tri_bvh.h"

namespace {

// The figure is the kernel's high-water mark for the whole process, so it never falls between
// benchmarks and includes the test data as well as the engine. Where the status file or its line
// is missing, the result is 0.
double peakMegabytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    // The loop strips the six characters of "VmHWM:"; stod then skips the blanks and stops at the
    // unit. The kernel gives kB, so 2097152 becomes 2048.
    return 0.0;
}

// Both vectors share one index: xyz[k] holds the flat x, y, z triples scanned from at[k].
struct Stations {
    std::vector<std::vector<float>> xyz;
    std::vector<glm::dvec3> at;
};

// The static is filled on the first call and shared afterwards. Callers fetch it before their
// timing loop, so the simulation is not counted in their times.
const Stations& fourStations() {
    static Stations s = [] {
        Stations out;
        std::vector<tolm::ScanTriangle> room;
        tolm::meshBox(room, {-12, -9, -0.2}, {12, 9, 0}, tolm::kMatFloor);
        tolm::meshBox(room, {-12, -9, 4}, {12, 9, 4.2}, tolm::kMatCeiling);
        tolm::meshBox(room, {-12.2, -9, 0}, {-12, 9, 4}, tolm::kMatWallInterior);
        tolm::meshBox(room, {12, -9, 0}, {12.2, 9, 4}, tolm::kMatWallInterior);
        tolm::meshBox(room, {-12, -9.2, 0}, {12, -9, 4}, tolm::kMatWallInterior);
        tolm::meshBox(room, {-12, 9, 0}, {12, 9.2, 4}, tolm::kMatWallInterior);
        const glm::dvec3 at[4] = {{-6, -4, 1.6}, {6, -4, 1.6}, {-6, 4, 1.6}, {6, 4, 1.6}};
        for (int k = 0; k < 4; ++k) {
            // Each station starts from a fresh copy of the bare room, so the cylinder of an
            // earlier station does not linger. Its x runs -3, -1, 1, 3 over the four stations,
            // which makes it the one thing that moves.
            auto tris = room;
            tolm::meshCylinder(tris, {-3.0 + 2.0 * k, 0.0, 0.0}, 0.25, 1.75, 16, tolm::kMatFabric, true);
            tolm::TriBvh tree;
            tolm::buildTriBvh(tree, tris);
            tolm::ScanJobParams p;
            tolm::ScanStation st;
            st.x = at[k].x;
            st.y = at[k].y;
            st.z = at[k].z;
            std::vector<tolm::ScanPoint> pts;
            tolm::ScanCounters counters;
            tolm::scanStation(tree, p, st, 3600, 1450, 1.0, 100 + uint64_t(k), pts, counters, 0);
            std::vector<float> xyz;
            xyz.reserve(pts.size() * 3);
            for (const tolm::ScanPoint& q : pts) xyz.insert(xyz.end(), {float(q.x), float(q.y), float(q.z)});
            out.xyz.push_back(std::move(xyz));
            out.at.push_back(at[k]);
        }
        return out;
    }();
    return s;
}

// The inputs borrow the float arrays of s, so s must outlive them and stay unchanged. The count is
// in points: 15 floats give 5.
std::vector<tolm::DetectCloudInput> inputsOf(const Stations& s) {
    std::vector<tolm::DetectCloudInput> in(s.xyz.size());
    for (size_t k = 0; k < in.size(); ++k) {
        in[k].points = s.xyz[k].data();
        in[k].count = s.xyz[k].size() / 3;
        for (int a = 0; a < 3; ++a) in[k].station[a] = s.at[k][a];
    }
    return in;
}

void BM_DetectMovingObjects(benchmark::State& state) {
    const Stations& s = fourStations();
    const auto in = inputsOf(s);
    uint64_t points = 0;
    for (const auto& c : in) points += c.count;
    // The summary is declared outside the loop because the counters below read it after the last
    // iteration.
    tolm::MovingSummary sum;
    for (auto _ : state) {
        std::vector<tolm::MovingCloudResult> r;
        tolm::detectMovingObjects(in, tolm::MovingParams(), nullptr, nullptr, &r, &sum);
        benchmark::DoNotOptimize(r);
    }
    state.counters["points"] = double(points);
    // The value is the work of one iteration; the library multiplies it by the iterations before
    // dividing by the time.
    state.counters["points_per_s"] = benchmark::Counter(double(points), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["objects"] = sum.objects;
    // Points a second through each stage (the panoramas see the station clouds once, the
    // visibility pass every point once).
    const char* names[3] = {"panoramas_pts_per_s", "visibility_pts_per_s", "objects_pts_per_s"};
    // A stage that recorded no time gets no counter, which avoids a division by zero.
    for (int k = 0; k < 3; ++k)
        if (sum.stageSeconds[k] > 0) state.counters[names[k]] = double(points) / sum.stageSeconds[k];
    state.counters["peak_MB"] = peakMegabytes();
}

// The panorama stage alone: one station's build from its points.
void BM_PanoramaBuild(benchmark::State& state) {
    const Stations& s = fourStations();
    const uint64_t n = s.xyz[0].size() / 3;
    // The cell shrinks with the square root of the point count: 5,000,000 points give sqrt(41253 /
    // 2,500,000), about 0.128. The lower limit takes over above roughly 8.25 million points, the
    // upper one below roughly 82,500.
    const double cell = std::clamp(std::sqrt(41253.0 / (double(n) / 2.0)), 0.1, 1.0);
    tolm::RangePanorama p;
    for (auto _ : state) {
        p.build(s.xyz[0].data(), n, 12, &s.at[0], cell, n);
        benchmark::DoNotOptimize(p.filled);
    }
    state.counters["points_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bins_MB"] = double(p.range.size() * sizeof(float)) / 1048576.0;
    state.counters["budget_MB"] = double(tolm::MovingParams().panoramaBudget * sizeof(float)) / 1048576.0;
}

// A point takes three floats in xyz but four bytes in normals, so point i starts at 3i in one and
// 4i in the other. Both must be appended together.
struct Yard {
    std::vector<float> xyz;
    std::vector<int8_t> normals;
};

// One seeded generator feeds the plate, the bushes and then the bush normals, so reordering these
// calls changes the data that later runs are compared on.
const Yard& tenMillion() {
    static Yard y = [] {
        Yard out;
        std::mt19937 e(4);
        std::normal_distribution<float> g(0.0f, 1.0f);
        tolm::PtList flat, bush;
        const tolm::Col grey{0.5, 0.5, 0.5};
        tolm::addPlate(flat, e, -40, -40, 40, 40, 0.0, 0.03, grey, 2, 0.1);
        // The bushes step 1.8 in x and cycle through five y rows: k = 0 lies at (-35, -24), k = 39
        // at (35.2, 24).
        for (int k = 0; k < 40; ++k)
            tolm::addBush(bush, e, -35.0 + 1.8 * k, (k % 5) * 12.0 - 24.0, 1.5, 0.6, 60000, 4);
        for (const tolm::Pt& p : flat) {
            out.xyz.insert(out.xyz.end(), {float(p.x), float(p.y), float(p.z)});
            out.normals.insert(out.normals.end(), {0, 0, 127, 1});
        }
        for (const tolm::Pt& p : bush) {
            out.xyz.insert(out.xyz.end(), {float(p.x), float(p.y), float(p.z)});
            // Three independent normal draws, scaled to unit length, give a direction with no
            // preferred axis. The small term added to the length keeps an all-zero draw from
            // dividing by zero.
            float v[3] = {g(e), g(e), g(e)};
            const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-6f;
            // The casts truncate toward zero, so (0, 3, 4) is stored as (0, 76, 101). No component
            // can exceed 127 in size, so each fits its byte.
            out.normals.insert(out.normals.end(), {int8_t(127 * v[0] / l), int8_t(127 * v[1] / l), int8_t(127 * v[2] / l), 1});
        }
        return out;
    }();
    return y;
}

void BM_DetectFoliage(benchmark::State& state) {
    const Yard& y = tenMillion();
    tolm::FoliageCloudInput in;
    in.points = y.xyz.data();
    in.count = y.xyz.size() / 3;
    in.normals = y.normals.data();
    in.station[0] = in.station[1] = 0.0;
    in.station[2] = 1.6;
    tolm::FoliageSummary sum;
    for (auto _ : state) {
        std::vector<tolm::FoliageCloudResult> r;
        tolm::detectFoliage({in}, tolm::FoliageParams(), nullptr, nullptr, &r, &sum);
        benchmark::DoNotOptimize(r);
    }
    state.counters["points"] = double(in.count);
    state.counters["points_per_s"] = benchmark::Counter(double(in.count), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["found"] = double(sum.pointsFound);
    state.counters["peak_MB"] = peakMegabytes();
}

// Restore: a million selected points matched against a million stashed ones.
void BM_RestoreMatch(benchmark::State& state) {
    const size_t n = 1000000;
    std::mt19937 e(9);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    std::vector<float> stash(n * 3), selected(n * 3);
    // Every selected point has its twin at the same index, 0.0005 off on each axis. Near 50,
    // neighbouring floats are about 0.000004 apart, so the shift survives rounding.
    for (size_t i = 0; i < n * 3; ++i) {
        stash[i] = u(e);
        selected[i] = stash[i] + 0.0005f;
    }
    const double offset[3] = {0, 0, 0};
    for (auto _ : state) {
        // The index is rebuilt inside the timed loop, so the reported rate covers building it as
        // well as matching.
        std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
        cells.max_load_factor(1.0f);
        // Reserve works from the load factor, which is therefore set first. With n buckets, even n
        // distinct cells cause no rehash.
        cells.reserve(n);
        for (uint32_t s = 0; s < n; ++s)
            cells[tolm::restoreCellKey(selected[s * 3], selected[s * 3 + 1], selected[s * 3 + 2])].push_back(s);
        std::vector<tolm::RestoreMatch> matches(n);
        tolm::matchStashEntries(cells, selected, stash.data(), n, offset, 0, 0, matches);
        benchmark::DoNotOptimize(matches);
    }
    state.counters["stashed_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Benchmarks run in the order registered here, which matters for peak_MB: the foliage figure also
// covers the stations built before it, unless a filter leaves those runs out. Fixed iteration
// counts spare the library's trial runs, and real time makes the rates count wall clock rather
// than the main thread's CPU time.
BENCHMARK(BM_PanoramaBuild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DetectMovingObjects)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DetectFoliage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RestoreMatch)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
