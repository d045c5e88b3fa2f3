// The scan-grid attach of a large gridded scan, and ReCap scans written and read back: points
// a second and the peak memory (VmHWM; for the attach, its own above the fixture) as counters.
// No Debian package does the same job, so there is no reference run beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_format.h"
#include "formats/recap_reader.h"
#include "formats/recap_writer.h"
#include "formats/scan_grid_attach.h"
#include "../tests/formats/e57_test_writer.h"

namespace fs = std::filesystem;

namespace {

// A line of the process's status in MB ("VmHWM:" the peak, "VmRSS:" the present).
double bsgStatusMb(const char* key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0.0;
}
double bsgPeakMb() { return bsgStatusMb("VmHWM:"); }

// Sets the peak back to the present, so that a peak read later is the measured step's own.
void bsgResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

fs::path bsgDir(const char* name) {
    const fs::path d = fs::temp_directory_path() / (std::string("nirpo_bench_") + name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A scanner raster of rows x columns around the origin: every cell a point on a 20 m sphere
// with some relief, as an E57 and as the octree folder built from it (points.bin in cell order).
void bsgGridded(const fs::path& d, int rows, int cols) {
    std::vector<double> x, y, z, r, c;
    const size_t n = size_t(rows) * size_t(cols);
    x.reserve(n), y.reserve(n), z.reserve(n), r.reserve(n), c.reserve(n);
    std::string bin;
    bin.reserve(n * 16);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const double el = 1.2 - 2.4 * i / rows, az = 2 * M_PI * j / cols;
            const double range = 20.0 + std::sin(7 * az) * std::cos(5 * el);
            const double px = std::round(range * std::cos(el) * std::cos(az) * 1000) / 1000,
                         py = std::round(range * std::cos(el) * std::sin(az) * 1000) / 1000,
                         pz = std::round(range * std::sin(el) * 1000) / 1000;
            x.push_back(px), y.push_back(py), z.push_back(pz), r.push_back(i), c.push_back(j);
            tolm::OctreePoint p;
            p.x = float(px + 30), p.y = float(py + 30), p.z = float(pz + 30);
            bin.append(reinterpret_cast<const char*>(&p), 16);
        }
    e57test::Scan s = e57test::xyzScan("big", x, y, z);
    for (auto& f : s.fields) f.kind = e57test::Kind::Float64;
    s.fields.push_back(e57test::intField("rowIndex", 0, rows, r));
    s.fields.push_back(e57test::intField("columnIndex", 0, cols, c));
    s.hasBounds = true;
    s.rowMax = rows - 1;
    s.colMax = cols - 1;
    s.recordsPerPacket = 4000;
    e57test::File f;
    f.scans = {s};
    f.pageSize = 1 << 20;
    {
        const std::string bytes = e57test::buildE57(f).bytes;
        std::ofstream(d / "big.e57", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    fs::create_directories(d / "big.e57.octree");
    tolm::OctreeMetadata m;
    m.cloudMin[0] = m.cloudMin[1] = m.cloudMin[2] = -30.0;
    m.pointCount = n;
    std::ofstream(d / "big.e57.octree" / "metadata.json") << tolm::formatOctreeMetadata(m);
    std::ofstream(d / "big.e57.octree" / "points.bin", std::ios::binary).write(bin.data(), std::streamsize(bin.size()));
}

void BM_ScanGridAttach(benchmark::State& state) {
    const int rows = 2000, cols = int(state.range(0) / rows);
    // NIRPO_BENCH_KEEP set: the fixture stays in the temporary folder for the next run (it takes
    // longer to build than the attach takes).
    const bool keep = std::getenv("NIRPO_BENCH_KEEP") != nullptr;
    const fs::path d =
        keep ? fs::temp_directory_path() / ("nirpo_bench_grid_" + std::to_string(state.range(0)))
             : bsgDir("grid");
    if (!keep || !fs::exists(d / "big.e57.octree" / "points.bin")) {
        fs::remove_all(d);
        fs::create_directories(d);
        bsgGridded(d, rows, cols);
    }
    tolm::sg::AttachResult res;
    std::string err;
    // The fixture's peak is not the attach's: peak_MB is the peak during the attach, above what
    // the process held when it began (start_MB).
    const double startMb = bsgStatusMb("VmRSS:");
    bsgResetPeak();
    for (auto _ : state)
        if (!tolm::sg::attach((d / "big.e57").string(), (d / "big.e57.octree").string(), &res, &err, nullptr))
            state.SkipWithError(err.c_str());
    state.counters["points_per_s"] = benchmark::Counter(double(res.points), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["placed"] = double(res.placed);
    state.counters["read_s"] = res.readSeconds;
    state.counters["orient_s"] = res.orientSeconds;
    state.counters["index_s"] = res.indexSeconds;
    state.counters["match_s"] = res.matchSeconds;
    state.counters["read_cpu"] = res.readCpu;
    state.counters["orient_cpu"] = res.orientCpu;
    state.counters["index_cpu"] = res.indexCpu;
    state.counters["match_cpu"] = res.matchCpu;
    // The grid files' checksum, to tell that a faster attach still writes the same files.
    uint64_t h = 1469598103934665603ull;
    for (const char* name : {"grid.bin", "grid.txt"}) {
        std::ifstream f(d / "big.e57.octree" / name, std::ios::binary);
        for (char ch; f.get(ch);) h = (h ^ uint8_t(ch)) * 1099511628211ull;
    }
    state.counters["files_fnv_hi"] = double(h >> 32);
    state.counters["files_fnv_lo"] = double(h & 0xFFFFFFFFu);
    state.counters["start_MB"] = startMb;
    state.counters["peak_MB"] = bsgPeakMb() - startMb;
    if (!keep) fs::remove_all(d);
}
// The attach runs on several threads: CPU is the whole process's, the rate per wall second.
BENCHMARK(BM_ScanGridAttach)
    ->Arg(10000000)
    ->Arg(40000000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

std::vector<recap::WPt> bsgCloud(size_t n) {
    std::mt19937_64 e(3);
    std::uniform_int_distribution<int64_t> u(0, 200000);
    std::vector<recap::WPt> v(n);
    for (auto& p : v) {
        p.x = u(e) + 512000000;
        p.y = u(e) / 2 + 6200000000;
        p.z = u(e) / 8;
        p.red = uint8_t(p.x), p.green = uint8_t(p.y), p.blue = uint8_t(p.z), p.intensity = uint8_t(p.x >> 3);
        p.cls = 1;
    }
    return v;
}

void BM_RecapWriteAndRead(benchmark::State& state) {
    const std::vector<recap::WPt> pts = bsgCloud(size_t(state.range(0)));
    const fs::path d = bsgDir("recap");
    std::string err, id;
    double mn[3], mx[3], c[3];
    double writeS = 0, readS = 0;
    uint64_t kept = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!recap::writeRcsScan(d / "s.rcs", pts, 1, &err, id, mn, mx, c, {})) state.SkipWithError(err.c_str());
        auto t1 = std::chrono::steady_clock::now();
        fs::remove_all(d / "s.recap.octree");
        fs::path las;
        if (!recap::convertToLas(d / "s.rcs", &las, &err, {})) state.SkipWithError(err.c_str());
        auto t2 = std::chrono::steady_clock::now();
        writeS += std::chrono::duration<double>(t1 - t0).count();
        readS += std::chrono::duration<double>(t2 - t1).count();
        kept = (fs::file_size(las) - 227) / 26;
    }
    state.counters["write_points_per_s"] = double(pts.size()) / writeS * double(state.iterations());
    state.counters["read_points_per_s"] = double(kept) / readS * double(state.iterations());
    state.counters["kept"] = double(kept);
    state.counters["peak_MB"] = bsgPeakMb();
    fs::remove_all(d);
}
BENCHMARK(BM_RecapWriteAndRead)->Arg(10000000)->Arg(50000000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
